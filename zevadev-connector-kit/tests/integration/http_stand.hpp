#pragma once

// The provider stand-in for runner tests: an HTTPS loopback server with a certificate from a
// CA made for the test, and a runtime whose guard stays on with test hooks: names resolve
// through a table, 127.0.0.1 counts as public and 127.0.0.2 as private, the CA is the only trust
// anchor and port 443 is redirected to the server.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/testing/loopback_server.hpp"

namespace zevadev::connector_kit::test {

using model::IpAddress;

inline IpAddress ip(const char* text) { return *IpAddress::parse(text); }

inline bool test_non_public(const IpAddress& address) {
    if (address.family == IpAddress::Family::V4 && address.bytes[0] == 127 &&
        address.bytes[1] == 0 && address.bytes[2] == 0) {
        return address.bytes[3] != 1;
    }
    return model::is_non_public_ip(address);
}

// Answers of the test resolver: each host's answers in turn, the last one repeated.
class ResolverTable {
public:
    void set(const std::string& host, std::vector<std::vector<IpAddress>> answers) {
        std::lock_guard lock(mutex_);
        answers_[host] = std::move(answers);
    }
    std::expected<std::vector<IpAddress>, ResolveFailure> lookup(const std::string& host) {
        std::lock_guard lock(mutex_);
        ++lookups_[host];
        auto it = answers_.find(host);
        if (it == answers_.end() || it->second.empty()) return std::unexpected(ResolveFailure::Failed);
        auto answer = it->second.front();
        if (it->second.size() > 1) it->second.erase(it->second.begin());
        return answer;
    }
    int lookups(const std::string& host) {
        std::lock_guard lock(mutex_);
        return lookups_[host];
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<std::vector<IpAddress>>> answers_;
    std::map<std::string, int> lookups_;
};

struct Stand {
    testing::TestCa ca;
    testing::LoopbackServer server;
    std::shared_ptr<ResolverTable> names = std::make_shared<ResolverTable>();

    explicit Stand(bool keep_alive = true)
        : server(testing::LoopbackOptions{
              .tls = ca.issue({"provider.test", "*.provider.test"}, {"127.0.0.1"}),
              .keep_alive = keep_alive}) {
        names->set("provider.test", {{ip("127.0.0.1")}});
    }

    ProviderHttpTestHooks hooks() const {
        auto table = names;
        return ProviderHttpTestHooks{
            .resolver = [table](const std::string& host,
                                std::chrono::milliseconds) { return table->lookup(host); },
            .is_non_public = &test_non_public,
            .ca_pem = ca.certificate_pem(),
            .https_port = server.port(),
        };
    }

    std::unique_ptr<ProviderHttpRuntime> runtime(ProviderHttpConfig config = {}) const {
        auto made = new_provider_http_runtime_for_tests(config, hooks());
        EXPECT_TRUE(made.has_value());
        return std::move(*made);
    }
};

inline ProviderHttpRequest get(std::string url) {
    ProviderHttpRequest request;
    request.url = std::move(url);
    return request;
}

}  // namespace zevadev::connector_kit::test
