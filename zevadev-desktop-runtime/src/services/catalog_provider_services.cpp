/*
 * Describes catalog providers to the desktop and moves their secrets between the credential store,
 * the connection code and outgoing requests. A lookup reduces a catalog entry to its credential
 * kind, base address and at most one plain-key auth form, which a caller can hand back with a
 * loaded secret to have a request authenticated. Connections take another path: the shape can be
 * checked, the submitted fields are turned into one secret text, and that text is tested over the
 * shared transport. The catalog is held by reference and must outlive the object made here; the
 * capture function and the transport may both be empty.
 */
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

// Shapes without a kind of their own leave the switch and become PlainKey, so a provider of shape
// fields also reports PlainKey and is told apart by the connection flag that catalog_provider
// sets. With no default label, a compiler can warn here when a shape is added.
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

// A plain key fills a header or a query parameter; the other forms need a connection.
bool plain_key_auth(const kit::ProviderAuth& auth) {
    return std::holds_alternative<kit::ProviderAuth::Header>(auth.kind) ||
           std::holds_alternative<kit::ProviderAuth::Query>(auth.kind);
}

// The address the integration sends to: its override, else its definition's, without trailing
// slashes; empty when the integration carries no declaration.
std::string api_base_url(const kit::Integration* integration) {
    // The cast gives null both for a null pointer and for an integration of another type, so a
    // provider without a registered integration needs no check at the call.
    const auto* declared = dynamic_cast<const connectors::DeclaredIntegration*>(integration);
    if (declared == nullptr) return {};
    std::string base;
    // An override that is present wins outright; the definition is asked only without one, and if
    // it has none either, base stays empty. Slashes are then dropped one at a time, so "host/v1//"
    // becomes "host/v1" and a base of "/" alone ends up empty.
    if (declared->base_url_override()) {
        base = *declared->base_url_override();
    } else if (auto definition = declared->definition()) {
        base = (*definition)->base_url;
    }
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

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
        // Either condition is enough, so an api_key provider that lists connection fields is
        // marked as well.
        provider.connection = listed->credential_shape == kit::CredentialShape::fields ||
                              !listed->connection_fields.empty();
        // Only the first method is looked at, so auth gets one entry or none. The empty check has
        // to come first because front() on an empty container is undefined.
        if (!listed->methods.empty() && plain_key_auth(listed->methods.front().auth)) {
            provider.auth.push_back(listed->methods.front().auth);
        }
        // The address comes back as its own string, so nothing here depends on the integration
        // staying alive after this statement.
        provider.api_base_url = api_base_url(catalog_.registered_integration(provider_id).get());
        // Without an address to send to, the key cannot be applied to anything.
        if (provider.api_base_url.empty()) provider.auth.clear();
        return provider;
    }

    bool catalog_loaded() override { return catalog_.built_in_installed(); }

    std::expected<void, StorageError> check_provider_connection_kind(
        std::string_view provider_id) override {
        const kit::CatalogProvider* listed = catalog_.find_provider(provider_id);
        // An unknown provider and one whose shape takes no connection get the same error.
        if (listed == nullptr || !takes_connection(listed->credential_shape))
            return std::unexpected(StorageError::invalid_value("provider takes no connection"));
        return {};
    }
    std::expected<platform::SecretBytes, StorageError> credential_connection_fields(
        std::string_view provider_id, const SecretFields& submitted) override {
        std::vector<std::pair<std::string, std::string>> pairs;
        // These are plain copies of the submitted secrets, made for the call below, so their
        // values have to be wiped on every way out.
        for (const auto& [name, value] : submitted)
            pairs.emplace_back(name, std::string(platform::as_text(value.view())));
        auto text = kit::credential_connection_fields(provider_id, pairs, catalog_);
        // Runs before the result is checked, so that a refused submission has its values wiped
        // too. The names are left as they are.
        for (auto& [name, value] : pairs) platform::wipe_string(value);
        if (!text) return std::unexpected(text.error());
        // The SecretBytes must be built before text is wiped; the other way round it would be
        // built from wiped text.
        platform::SecretBytes secret(platform::as_bytes(*text));
        platform::wipe_string(*text);
        return secret;
    }
    std::expected<void, StorageError> test_provider_connection(
        std::string_view provider_id, const platform::SecretBytes& connection) override {
        // Without a transport the test ends in an error here, since the call below dereferences
        // it.
        if (!transport_) return not_offered();
        return kit::test_provider_connection(catalog_, provider_id,
                                             platform::as_text(connection.view()), *transport_);
    }

    std::expected<platform::SecretBytes, StorageError> load_provider_secret(
        const storage::StoreHandle& store, std::string_view provider_id,
        const std::optional<std::string>& credential_id) override {
        // The view points into credential_id, which outlives the call. When no id is given, the
        // empty optional is passed on as it is.
        std::optional<std::string_view> id;
        if (credential_id) id = *credential_id;
        return storage::credentials::load_provider_secret(store, provider_id, id);
    }

    // The runner's checks apply (a token name not yet on the request, a non-empty value without
    // control characters); the caller wipes the request.
    std::expected<void, StorageError> apply_provider_auth(
        kit::ProviderHttpRequest& request, const kit::ProviderAuth& auth,
        const platform::SecretBytes& secret) override {
        // Other auth forms are refused before the request is touched, so this failure leaves it
        // unchanged.
        if (!plain_key_auth(auth))
            return std::unexpected(StorageError::invalid_value("provider authentication"));
        return kit::apply_provider_auth(request, auth, platform::as_text(secret.view()));
    }

    std::expected<std::string, StorageError> save_provider_credential(
        const storage::StoreHandle& store, std::string_view provider_id,
        std::string_view credential_name, const platform::SecretBytes& secret,
        const storage::AuditEvent& audit) override {
        return storage::credentials::save_provider_credential(
            store, provider_id, credential_name, platform::as_text(secret.view()), audit);
    }

    void capture(const telemetry::TelemetryEvent& event) override {
        // Calling an empty std::function throws, so events are dropped when no capture function
        // was given.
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
