#pragma once

// What the run benchmarks share: an encrypted workspace store on tmpfs, a provider sender that
// answers at once and a commit counter for the writer's commit hook.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include "zevadev/desktop_runtime/enrichment/provider_call.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/store_connections.hpp"

namespace zevadev::desktop_runtime::bench {

// An encrypted workspace store in a fresh folder under /dev/shm, removed with it; `store` is
// null when it did not open.
struct TmpfsWorkspace {
    std::filesystem::path dir = std::filesystem::path("/dev/shm") / model::new_prefixed_id("bench");
    std::shared_ptr<storage::GuardedStore> store;

    TmpfsWorkspace() {
        std::filesystem::create_directories(dir);
        platform::SecretBytes key{32};
        auto opened =
            storage::open_workspace_database(dir / "ws_0123456789abcdef0123456789abcdef.sqlite3", key.view());
        if (opened) store = std::make_shared<storage::GuardedStore>(std::move(*opened));
    }
    ~TmpfsWorkspace() {
        store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    TmpfsWorkspace(const TmpfsWorkspace&) = delete;
    TmpfsWorkspace& operator=(const TmpfsWorkspace&) = delete;
};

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
