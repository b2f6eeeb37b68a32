#pragma once

// The provider HTTP transport over libcurl: no proxy, no redirects, https only (tests may allow
// plain http to a loopback server). Every buffer of ours that held a credential (the header list,
// the URL with its query) is overwritten with zeros before it is freed.

#include <memory>

#include "zevadev/desktop_runtime/services/provider_services.hpp"

namespace zevadev::desktop_runtime {

struct CurlProviderTransportOptions {
    bool allow_http = false;
    long timeout_seconds = 30;
    std::size_t max_response_bytes = 1 << 20;
};

// Call net::init_http() once before threads start.
std::unique_ptr<ProviderTransport> make_curl_provider_transport(
    CurlProviderTransportOptions options = {});

}  // namespace zevadev::desktop_runtime
