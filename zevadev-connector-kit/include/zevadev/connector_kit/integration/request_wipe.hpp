#pragma once

// Releasing a provider request: its URL (query keys), header texts and body strings carry
// secrets, so they are zeroed over their whole capacity before the memory is freed.

#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::connector_kit {

// Zeroes the URL, every header name and value, and every string of the body; member names,
// numbers and the containers stay. The request is only fit to be freed afterwards.
void wipe_provider_request(ProviderHttpRequest& request) noexcept;

// A request that is wiped when it is released, on every path.
struct WipedProviderRequest {
    ProviderHttpRequest request;
    WipedProviderRequest() = default;
    WipedProviderRequest(const WipedProviderRequest&) = delete;
    WipedProviderRequest& operator=(const WipedProviderRequest&) = delete;
    ~WipedProviderRequest() { wipe_provider_request(request); }
};

// Zeroes and empties every string value inside `value` (object member names stay). Walks with
// an explicit stack, so a deeply nested value cannot exhaust the call stack.
void wipe_json_strings(platform::json::Value& value) noexcept;

}  // namespace zevadev::connector_kit
