#pragma once

// EmailBison runs at each customer's own instance: the definition names no host, the credential
// carries the instance address and an API token, and every request goes to the address checked
// into the call's input. The token is handed out only bound to the credential's instance origin,
// so a request built from an input that names another host never carries it.

#include <string>
#include <utility>

#include "zevadev/connector_kit/integration/connection.hpp"
#include "zevadev/connectors/declared_integration.hpp"

namespace zevadev::connectors::emailbison {

using connector_kit::normalize_instance_url;

struct EmailBisonConnection {
    std::string instance_url;  // origin
    std::string api_token;     // wiped on release
    EmailBisonConnection() = default;
    EmailBisonConnection(std::string url, std::string token)
        : instance_url(std::move(url)), api_token(std::move(token)) {}
    EmailBisonConnection(EmailBisonConnection&&) noexcept = default;
    EmailBisonConnection& operator=(EmailBisonConnection&&) noexcept = default;
    ~EmailBisonConnection();
};

// The stored connection text of the vault, else the short form {"v": 1, "url", "token"} or
// [1, url, token].
Result<EmailBisonConnection> parse_emailbison_connection(std::string_view credential);
Result<EmailBisonConnection> make_emailbison_connection(std::string url, std::string token);

// The request base of a call input's "instance_url": the origin, or the whole address of a mock
// instance below "/smoke/provider-mock-".
Result<std::string> check_emailbison_instance_url(const platform::json::Value& input);

// The whole request body of a method whose body is built in code: none for the declared
// methods, a JSON null for the methods that send none, or the refusal of the first input at fault.
Result<std::optional<platform::json::Value>> emailbison_request_body(
    std::string_view method, const platform::json::Value& input);

// The outputs built in code ("provider", "operation", then the method's members), or none for the
// methods whose outputs are declared.
std::optional<platform::json::Value> emailbison_code_answer(std::string_view method,
                                                            const platform::json::Value& answer);
bool emailbison_answer_is_miss(std::string_view method, const platform::json::Value& mapped);

class EmailBisonIntegration : public DeclaredIntegration {
public:
    explicit EmailBisonIntegration(std::optional<std::string> base_url_override = std::nullopt,
                                   DefinitionSource source = connector_definition);

    Result<void> validate_input(std::string_view method,
                                const platform::json::Value& input) const override;
    Result<platform::json::Value> prepare_input_with_connection(
        std::string_view method, const platform::json::Value& input,
        const std::optional<std::string>& instance_url) const override;
    Result<kit::PreparedInput> prepare_input_without_connection(
        std::string_view method, const platform::json::Value& input,
        const std::optional<std::string>& credential) const override;
    Result<kit::ProviderConnection> connection_from_credential(
        std::string_view credential) const override;
    Result<void> test_connection(std::string_view credential,
                                 const kit::RequestSender& send) const override;
    Result<ProviderHttpRequest> build_request(std::string_view method,
                                              const platform::json::Value& input) const override;

    Result<platform::json::Value> map_answer(std::string_view method, std::uint16_t status,
                                             const platform::json::Value& answer,
                                             const platform::json::Value& input) const override;
    bool answer_is_miss(std::string_view method, const platform::json::Value& mapped) const override;
    // "duplicate_email" for a 422 whose errors list the address as already taken.
    std::optional<std::string> provider_error_code(std::uint16_t status,
                                                   const platform::json::Value& body) const override;

protected:
    Result<void> check_input(std::string_view method,
                             const platform::json::Value& input) const override;
    Result<std::optional<platform::json::Value>> request_body(
        std::string_view method, const platform::json::Value& input) const override;

private:
    Result<void> check_query_values(const DeclaredMethod& method,
                                    const platform::json::Value& input) const;
};

}  // namespace zevadev::connectors::emailbison
