#pragma once

// What the run benchmarks share: a provider sender that answers at once and a commit counter
// for the writer's commit hook.

#include <atomic>
#include <cstdint>

#include "zevadev/desktop_runtime/enrichment/provider_call.hpp"

namespace zevadev::desktop_runtime::bench {

class InstantSender final : public ProviderSender {
public:
    SendResult send(const connector_kit::ProviderHttpRequest&, const connector_kit::CancellationToken&) override {
        return SentAnswer{200, answer_, {}};
    }

private:
    platform::json::Value answer_ = *platform::json::parse(R"({"data":{"email":"x@y.co","score":9}})");
};

// For sqlite3_commit_hook with an std::atomic<std::uint64_t> as its argument.
inline int count_commits(void* counter) {
    static_cast<std::atomic<std::uint64_t>*>(counter)->fetch_add(1);
    return 0;
}

}  // namespace zevadev::desktop_runtime::bench
