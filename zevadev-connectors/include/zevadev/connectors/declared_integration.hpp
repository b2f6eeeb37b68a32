#pragma once

// The integration of one carried definition: every operation reads the provider's parsed
// definition (through its once-cell) and nothing else, so the object is immutable and may be
// shared by any number of threads. Providers whose definition needs code derive from it and
// replace single operations or fill its three hooks:
//   A `check_input`   — after the `one_of` check of validation;
//   B/C `request_body` — in place of the final field check of validation and of the declared
//                        placement of body and query fields when a request is built.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/connector_kit/integration/auth.hpp"
#include "zevadev/connector_kit/integration/integration.hpp"
#include "zevadev/connectors/carried.hpp"
#include "zevadev/connectors/definition.hpp"
#include "zevadev/connectors/method_fields.hpp"

namespace zevadev::connectors {

namespace kit = connector_kit;
using kit::ListPageToken;
using kit::PaginationKind;
using kit::ProviderHttpRequest;
template <class T>
using Result = std::expected<T, StorageError>;

connector_kit::ProviderHttpMethod http_method(Verb verb) noexcept;

// The definition's authentication in the request runner's form; a credential of the fields form
// is the vault's connection text of `provider`.
connector_kit::ProviderAuth kit_provider_auth(const ProviderAuth& auth, std::string_view provider);

// Both sides of one declared method.
struct DeclaredMethod {
    const MethodCatalogEntry* catalog = nullptr;
    const RequestDeclaration* request = nullptr;
};

class DeclaredIntegration : public connector_kit::Integration {
public:
    // Where the object finds its definition; the carried once-cells unless a test says otherwise.
    using DefinitionSource = const ConnectorDefinition* (*)(std::string_view provider);

    // `provider` must live as long as the program.
    explicit DeclaredIntegration(std::string_view provider,
                                 std::optional<std::string> base_url_override = std::nullopt,
                                 DefinitionSource source = connector_definition);

    kit::ProviderIdentity provider_identity() const override;
    std::vector<std::string> method_ids() const override;
    std::optional<platform::json::Value> ai_input_schema(std::string_view method) const override;
    Result<void> validate_input(std::string_view method,
                                const platform::json::Value& input) const override;
    Result<void> validate_method_input(std::string_view method,
                                       const platform::json::Value& input) const override;
    Result<platform::json::Value> prepare_input_with_connection(
        std::string_view method, const platform::json::Value& input,
        const std::optional<std::string>& instance_url) const override;
    Result<kit::PreparedInput> prepare_input_without_connection(
        std::string_view method, const platform::json::Value& input,
        const std::optional<std::string>& credential) const override;
    Result<kit::ProviderConnection> connection_from_credential(
        std::string_view credential) const override;
    Result<void> test_connection(std::string_view secret,
                                 const kit::RequestSender& send) const override;
    Result<ProviderHttpRequest> build_request(std::string_view method,
                                              const platform::json::Value& input) const override;
    Result<platform::json::Value> map_answer(std::string_view method, std::uint16_t status,
                                             const platform::json::Value& answer,
                                             const platform::json::Value& input) const override;
    Result<platform::json::Value> map_method_answer(std::string_view method, std::uint16_t status,
                                                    const platform::json::Value& answer,
                                                    const platform::json::Value& input) const override;
    std::vector<std::string_view> dropped_answer_paths(std::string_view method) const override;
    const kit::ResultDeclaration* method_results(std::string_view method) const override;
    std::vector<std::pair<std::string_view, std::optional<std::string_view>>> overlaid_answer_keys(
        std::string_view method) const override;
    bool answer_is_miss(std::string_view method, const platform::json::Value& mapped) const override;
    std::optional<std::string> answer_root(std::string_view method) const override;
    Result<std::optional<ListPageToken>> next_page_token(
        PaginationKind kind, const ListPageToken& current,
        const platform::json::Value& answer) const override;
    kit::ProblemClass failure_class(std::optional<std::uint16_t> status,
                                    const platform::json::Value* body) const override;
    bool method_is_removed(std::string_view method) const override;
    std::optional<std::string> provider_error_code(std::uint16_t status,
                                                   const platform::json::Value& body) const override;
    std::optional<std::string> provider_error_message(
        std::uint16_t status, const platform::json::Value& body) const override;

    // The definition, or InvalidValue "integration declaration".
    Result<const ConnectorDefinition*> definition() const;
    // Both sides of a declared method; "integration declaration" or "integration method".
    Result<DeclaredMethod> declared_method(std::string_view method) const;
    // `declared_method`, then InvalidValue "connector_method_removed" for a tombstoned method.
    Result<DeclaredMethod> check_method_not_removed(std::string_view method) const;
    const std::optional<std::string>& base_url_override() const noexcept { return override_; }

protected:
    // Hook A: the provider's own check after `one_of`; the default accepts.
    virtual Result<void> check_input(std::string_view method,
                                     const platform::json::Value& input) const;
    // Hooks B and C: none declines (declared fields apply); a value is the whole request body
    // (null: no body); an error refuses the call.
    virtual Result<std::optional<platform::json::Value>> request_body(
        std::string_view method, const platform::json::Value& input) const;
    // `build_request` after the method check, with the base address given (trailing slashes are
    // removed).
    Result<ProviderHttpRequest> build_request_at(const DeclaredMethod& method,
                                                 const platform::json::Value& input,
                                                 std::string base) const;
    // The override, else the definition's base address; trailing slashes removed.
    std::string base_address(const ConnectorDefinition& definition) const;

private:
    std::string_view provider_;
    std::optional<std::string> override_;
    DefinitionSource source_;
};

}  // namespace zevadev::connectors
