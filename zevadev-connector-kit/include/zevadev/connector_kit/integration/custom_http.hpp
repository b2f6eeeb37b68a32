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
#include "zevadev/connector_kit/integration/integration.hpp"
#include "zevadev/model/custom_http_config.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::connector_kit {

// As an `Integration` it answers to the one method id of its configuration under the provider
// id "custom_http": no paging, no result rules, no connection of its own (its key is a vault
// credential bound to the endpoint's origin).
class CustomHttpIntegration final : public Integration {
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
    // The runner's classes by status (no status: provider_unavailable); the body is not read.
    static ProblemClass classify_custom_http_failure(std::optional<std::uint16_t> status);

    ProviderIdentity provider_identity() const override;
    std::vector<std::string> method_ids() const override;
    std::optional<platform::json::Value> ai_input_schema(std::string_view method) const override;
    Result<void> validate_input(std::string_view method,
                                const platform::json::Value& input) const override;
    Result<void> validate_method_input(std::string_view method,
                                       const platform::json::Value& input) const override;
    Result<platform::json::Value> prepare_input_with_connection(
        std::string_view method, const platform::json::Value& input,
        const std::optional<std::string>& instance_url) const override;
    Result<PreparedInput> prepare_input_without_connection(
        std::string_view method, const platform::json::Value& input,
        const std::optional<std::string>& credential) const override;
    // A custom HTTP key is never a connection: InvalidValue "custom http config".
    Result<ProviderConnection> connection_from_credential(std::string_view credential) const override;
    // Its keys are checked by the request they are bound to: InvalidValue "connection test".
    Result<void> test_connection(std::string_view secret, const RequestSender& send) const override;
    Result<ProviderHttpRequest> build_request(std::string_view method,
                                              const platform::json::Value& input) const override;
    Result<platform::json::Value> map_answer(std::string_view method, std::uint16_t status,
                                             const platform::json::Value& answer,
                                             const platform::json::Value& input) const override;
    Result<platform::json::Value> map_method_answer(std::string_view method, std::uint16_t status,
                                                    const platform::json::Value& answer,
                                                    const platform::json::Value& input) const override;
    std::vector<std::string_view> dropped_answer_paths(std::string_view method) const override;
    const ResultDeclaration* method_results(std::string_view method) const override;
    std::vector<std::pair<std::string_view, std::optional<std::string_view>>> overlaid_answer_keys(
        std::string_view method) const override;
    bool answer_is_miss(std::string_view method, const platform::json::Value& mapped) const override;
    Result<std::optional<ListPageToken>> next_page_token(
        PaginationKind kind, const ListPageToken& current,
        const platform::json::Value& answer) const override;
    ProblemClass failure_class(std::optional<std::uint16_t> status,
                               const platform::json::Value* body) const override;
    bool method_is_removed(std::string_view method) const override;
    std::optional<std::string> provider_error_code(std::uint16_t status,
                                                   const platform::json::Value& body) const override;
    std::optional<std::string> provider_error_message(
        std::uint16_t status, const platform::json::Value& body) const override;

private:
    model::CustomHttpMethodConfig config_;
};

}  // namespace zevadev::connector_kit
