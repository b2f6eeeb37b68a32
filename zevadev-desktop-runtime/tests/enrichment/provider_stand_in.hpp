#pragma once

// The provider stand-in for run tests: an HTTPS loopback server under a test CA answering for
// "provider.test", and the guarded runner's test hooks that reach it with the guard on (only
// 127.0.0.1 counts as public).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/testing/loopback_server.hpp"

namespace zevadev::desktop_runtime::testing {

struct ProviderStandIn {
    zevadev::testing::TestCa ca;
    zevadev::testing::LoopbackServer server{zevadev::testing::LoopbackOptions{
        .tls = ca.issue({"provider.test"}, {}), .keep_alive = true}};

    connector_kit::ProviderHttpTestHooks hooks() const {
        using model::IpAddress;
        return {
            .resolver = [](const std::string& host, std::chrono::milliseconds)
                -> std::expected<std::vector<IpAddress>, connector_kit::ResolveFailure> {
                if (host == "provider.test") return std::vector{*IpAddress::parse("127.0.0.1")};
                return std::unexpected(connector_kit::ResolveFailure::Failed);
            },
            .is_non_public = [](const IpAddress& a) {
                return !(a.family == IpAddress::Family::V4 && a.bytes[0] == 127 &&
                         a.bytes[1] == 0 && a.bytes[2] == 0 && a.bytes[3] == 1);
            },
            .ca_pem = ca.certificate_pem(),
            .https_port = server.port(),
        };
    }
    std::unique_ptr<connector_kit::ProviderHttpRuntime> runtime() const {
        auto made = connector_kit::new_provider_http_runtime_for_tests({}, hooks());
        EXPECT_TRUE(made.has_value());
        return made ? std::move(*made) : nullptr;
    }
};

}  // namespace zevadev::desktop_runtime::testing
