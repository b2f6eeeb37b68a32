#pragma once

// The integration object of a saved custom HTTP method: turns a call input into a provider
// request and reads the answer. The input's keys, all optional: "query" (object, appended as
// parameters), "extra_headers" (object of strings, sent as headers) and "body" (sent as JSON for
// POST, PUT and PATCH).
//
// Input comes from cells and agents, so the headers that decide where and how the request goes
// (Host, Content-Length, Transfer-Encoding, Connection) are refused here; the runner refuses
// names and values that would break the header block.

#include <expected>
#include <string_view>

#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/model/custom_http_config.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::connector_kit {

class CustomHttpIntegration {
public:
    explicit CustomHttpIntegration(model::CustomHttpMethodConfig config) : config_(std::move(config)) {}

    const model::CustomHttpMethodConfig& config() const noexcept { return config_; }

    // InvalidValue "custom http operation" for another method id; "custom http input" unless the
    // input is an object whose "body" is an object.
    std::expected<void, model::StorageError> validate_custom_http_input(
        std::string_view operation, const platform::json::Value& input) const;

    // The request of one call: the endpoint with the query appended, the extra headers in order
    // (then "Content-Type: application/json" when a body goes), the body for POST, PUT and PATCH.
    // InvalidValue "custom http operation"; "custom http input" for a header value that is not a
    // string or a header that steers the request.
    std::expected<ProviderHttpRequest, model::StorageError> build_custom_http_request(
        std::string_view operation, const platform::json::Value& input) const;

    // An object answer as it is; anything else as {"response": answer}.
    static platform::json::Value map_custom_http_answer(const platform::json::Value& answer);
    // True for an object whose "response" is null.
    static bool custom_http_answer_is_empty(const platform::json::Value& answer);

private:
    model::CustomHttpMethodConfig config_;
};

}  // namespace zevadev::connector_kit
