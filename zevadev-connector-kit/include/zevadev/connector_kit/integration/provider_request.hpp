#pragma once

// The one request type of a provider call: built by the integrations, sent by the runner.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/platform/json.hpp"

namespace zevadev::connector_kit {

// (name, value) pairs in wire order; a name may repeat.
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The verb of a provider request, in its one-byte order.
enum class ProviderHttpMethod : std::uint8_t { Get = 0, Post = 1, Put = 2, Patch = 3, Delete = 4 };
using HttpVerb = ProviderHttpMethod;

std::string_view http_method_name(ProviderHttpMethod method) noexcept;  // "GET", ...
// POST, PUT and PATCH carry a JSON body; GET and DELETE none.
bool http_method_takes_body(ProviderHttpMethod method) noexcept;

// One provider request as the runner takes it. It owns every text; headers keep their order and
// a name may repeat. Header values may hold a secret once the credential is applied.
struct ProviderHttpRequest {
    std::optional<std::uint64_t> timeout_ms{};  // total time-out; the runtime's default if none
    std::string url{};                          // absolute, query included
    HeaderPairs headers{};                      // sent in order
    std::optional<platform::json::Value> body{};  // a string is sent as its bytes, else compact
    ProviderHttpMethod method = ProviderHttpMethod::Get;
};
using ProviderRequest = ProviderHttpRequest;

}  // namespace zevadev::connector_kit
