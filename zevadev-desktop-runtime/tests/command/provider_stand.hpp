#pragma once

// The guarded provider runner pointed at an HTTPS loopback stand-in: `host` resolves to
// 127.0.0.1, which counts as public while every other address stays refused, the test CA is the
// only trust anchor and port 443 goes to the stand-in.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/testing/loopback_server.hpp"

namespace zevadev::desktop_runtime::testing {

inline std::unique_ptr<connector_kit::ProviderHttpRuntime> loopback_provider_runtime(
    std::string host, const zevadev::testing::TestCa& ca,
    const zevadev::testing::LoopbackServer& server, connector_kit::ProviderHttpConfig config = {}) {
    using model::IpAddress;
    connector_kit::ProviderHttpTestHooks hooks{
        .resolver = [host](const std::string& asked, std::chrono::milliseconds) {
            using Answer = std::expected<std::vector<IpAddress>, connector_kit::ResolveFailure>;
            if (asked != host) return Answer(std::unexpected(connector_kit::ResolveFailure::Failed));
            return Answer(std::vector<IpAddress>{*IpAddress::parse("127.0.0.1")});
        },
        .is_non_public = [](const IpAddress& a) {
            return !(a.family == IpAddress::Family::V4 && a.bytes[0] == 127 && a.bytes[3] == 1);
        },
        .ca_pem = ca.certificate_pem(),
        .https_port = server.port(),
    };
    auto runtime = connector_kit::new_provider_http_runtime_for_tests(config, hooks);
    EXPECT_TRUE(runtime.has_value());
    return runtime ? std::move(*runtime) : nullptr;
}

}  // namespace zevadev::desktop_runtime::testing
