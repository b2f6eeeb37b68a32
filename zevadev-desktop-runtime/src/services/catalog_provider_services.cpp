#include "zevadev/desktop_runtime/services/catalog_provider_services.hpp"

#include "zevadev/connector_kit/integration/auth.hpp"
#include "zevadev/connector_kit/integration/connection_descriptor.hpp"
#include "zevadev/connector_kit/integration/oauth_token.hpp"
#include "zevadev/connector_kit/integration/request_wipe.hpp"
#include "zevadev/connectors/declared_integration.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"

namespace zevadev::desktop_runtime {

namespace {

namespace kit = connector_kit;
using model::StorageError;

std::unexpected<StorageError> not_offered() {
    return std::unexpected(StorageError::invalid_value("provider connection"));
}

CatalogProvider::CredentialKind credential_kind(kit::CredentialShape shape) {
    switch (shape) {
        case kit::CredentialShape::instance_url_token: return CatalogProvider::CredentialKind::InstanceUrl;
        case kit::CredentialShape::instance_url_key_secret:
            return CatalogProvider::CredentialKind::InstanceUrlAndKey;
        case kit::CredentialShape::built_in: return CatalogProvider::CredentialKind::BuiltIn;
        case kit::CredentialShape::api_key:
        case kit::CredentialShape::fields: break;
    }
    return CatalogProvider::CredentialKind::PlainKey;
}

// The shapes whose saved credential is a connection the desktop can test and keep.
bool takes_connection(kit::CredentialShape shape) {
    return shape == kit::CredentialShape::instance_url_token ||
           shape == kit::CredentialShape::instance_url_key_secret ||
           shape == kit::CredentialShape::fields;
}

// The command layer's form of a catalog method's key placement; none for the forms it cannot
// carry (a header prefix other than a bearer's, Basic, connection fields), which the commands
// then refuse as declaring no authentication.
std::optional<AuthDeclaration> declaration_of(const kit::ProviderAuth& auth) {
    if (const auto* header = std::get_if<kit::ProviderAuth::Header>(&auth.kind)) {
        if (header->prefix.empty()) return AuthDeclaration{AuthDeclaration::Kind::Header, header->name};
        if (header->prefix == "Bearer ") return AuthDeclaration{AuthDeclaration::Kind::Bearer, header->name};
        return std::nullopt;
    }
    if (const auto* query = std::get_if<kit::ProviderAuth::Query>(&auth.kind)) {
        return AuthDeclaration{AuthDeclaration::Kind::Query, query->name};
    }
    return std::nullopt;
}

kit::ProviderAuth kit_auth(const AuthDeclaration& auth) {
    switch (auth.kind) {
        case AuthDeclaration::Kind::Header: return {kit::ProviderAuth::Header{auth.name, ""}};
        case AuthDeclaration::Kind::Bearer: return {kit::ProviderAuth::Header{auth.name, "Bearer "}};
        case AuthDeclaration::Kind::Query: break;
    }
    return {kit::ProviderAuth::Query{auth.name}};
}

// The address the integration sends to: its override, else its definition's, without trailing
// slashes; empty when the integration carries no declaration.
std::string api_base_url(const kit::Integration* integration) {
    const auto* declared = dynamic_cast<const connectors::DeclaredIntegration*>(integration);
    if (declared == nullptr) return {};
    std::string base;
    if (declared->base_url_override()) {
        base = *declared->base_url_override();
    } else if (auto definition = declared->definition()) {
        base = (*definition)->base_url;
    }
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// Releases a runner request only after wiping it.
struct WipedRequest {
    kit::ProviderHttpRequest request;
    ~WipedRequest() { kit::wipe_provider_request(request); }
};

class CatalogProviderServices final : public ProviderServices {
public:
    CatalogProviderServices(const kit::ProviderCatalog& catalog,
                            std::function<void(const telemetry::TelemetryEvent&)> capture,
                            std::shared_ptr<kit::ProviderHttpTransport> transport)
        : catalog_(catalog), capture_(std::move(capture)), transport_(std::move(transport)) {}

    std::optional<CatalogProvider> catalog_provider(std::string_view provider_id) override {
        const kit::CatalogProvider* listed = catalog_.find_provider(provider_id);
        if (listed == nullptr) return std::nullopt;
        CatalogProvider provider;
        provider.id = listed->id;
        provider.credential_kind = credential_kind(listed->credential_shape);
        provider.connection = listed->credential_shape == kit::CredentialShape::fields ||
                              !listed->connection_fields.empty();
        if (!listed->methods.empty()) {
            if (auto auth = declaration_of(listed->methods.front().auth)) {
                provider.auth.push_back(std::move(*auth));
            }
        }
        provider.api_base_url = api_base_url(catalog_.registered_integration(provider_id).get());
        // Without an address to send to, the key cannot be applied to anything.
        if (provider.api_base_url.empty()) provider.auth.clear();
        return provider;
    }

    bool catalog_loaded() override { return catalog_.built_in_installed(); }

    std::expected<void, StorageError> check_provider_connection_kind(
        std::string_view provider_id) override {
        const kit::CatalogProvider* listed = catalog_.find_provider(provider_id);
        if (listed == nullptr || !takes_connection(listed->credential_shape))
            return std::unexpected(StorageError::invalid_value("provider takes no connection"));
        return {};
    }
    std::expected<platform::SecretBytes, StorageError> credential_connection_fields(
        std::string_view provider_id, const SecretFields& submitted) override {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const auto& [name, value] : submitted)
            pairs.emplace_back(name, std::string(platform::as_text(value.view())));
        auto text = kit::credential_connection_fields(provider_id, pairs, catalog_);
        for (auto& [name, value] : pairs) platform::wipe_string(value);
        if (!text) return std::unexpected(text.error());
        platform::SecretBytes secret(platform::as_bytes(*text));
        platform::wipe_string(*text);
        return secret;
    }
    std::expected<void, StorageError> test_provider_connection(
        std::string_view provider_id, const platform::SecretBytes& connection) override {
        if (!transport_) return not_offered();
        return kit::test_provider_connection(catalog_, provider_id,
                                             platform::as_text(connection.view()), *transport_);
    }

    std::expected<platform::SecretBytes, StorageError> load_provider_secret(
        const storage::StoreHandle& store, std::string_view provider_id,
        const std::optional<std::string>& credential_id) override {
        std::optional<std::string_view> id;
        if (credential_id) id = *credential_id;
        return storage::credentials::load_provider_secret(store, provider_id, id);
    }

    // The runner's checks apply (a token name not yet on the request, a non-empty value without
    // control characters); the key then travels in wiping buffers only.
    std::expected<void, StorageError> apply_provider_auth(
        ProviderRequest& request, const AuthDeclaration& auth,
        const platform::SecretBytes& secret) override {
        WipedRequest checked;
        checked.request.url = "https://key.check";
        for (const auto& [name, value] : request.headers) {
            checked.request.headers.emplace_back(name, std::string(platform::as_text(value.view())));
        }
        const std::size_t before = checked.request.headers.size();
        if (auto ok = kit::apply_provider_auth(checked.request, kit_auth(auth),
                                               platform::as_text(secret.view()));
            !ok) {
            return ok;
        }
        if (auth.kind == AuthDeclaration::Kind::Query) {
            for (const auto& [name, value] : request.query) {
                if (name == auth.name) {
                    return std::unexpected(StorageError::invalid_value("provider authentication"));
                }
            }
            request.query.emplace_back(auth.name, secret.clone());
            return {};
        }
        for (std::size_t i = before; i < checked.request.headers.size(); ++i) {
            const auto& [name, value] = checked.request.headers[i];
            request.headers.emplace_back(name, platform::SecretBytes(platform::as_bytes(value)));
        }
        return {};
    }

    std::expected<std::string, StorageError> save_provider_credential(
        const storage::StoreHandle& store, std::string_view provider_id,
        std::string_view credential_name, const platform::SecretBytes& secret,
        const storage::AuditEvent& audit) override {
        return storage::credentials::save_provider_credential(
            store, provider_id, credential_name, platform::as_text(secret.view()), audit);
    }

    void capture(const telemetry::TelemetryEvent& event) override {
        if (capture_) capture_(event);
    }

private:
    const kit::ProviderCatalog& catalog_;
    std::function<void(const telemetry::TelemetryEvent&)> capture_;
    std::shared_ptr<kit::ProviderHttpTransport> transport_;
};

}  // namespace

std::unique_ptr<ProviderServices> make_catalog_provider_services(
    const kit::ProviderCatalog& catalog,
    std::function<void(const telemetry::TelemetryEvent&)> capture,
    std::shared_ptr<connector_kit::ProviderHttpTransport> transport) {
    return std::make_unique<CatalogProviderServices>(catalog, std::move(capture),
                                                     std::move(transport));
}

}  // namespace zevadev::desktop_runtime
