#pragma once

// What the provider commands use of the provider catalogue, the credential vault and the provider
// HTTP transport. Owned elsewhere; tests use stand-ins. Secrets travel in wiping buffers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/connector_kit/integration/auth.hpp"
#include "zevadev/connector_kit/integration/provider_request.hpp"
#include "zevadev/desktop_runtime/telemetry/events.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/audit_log.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::desktop_runtime {

struct CatalogProvider {
    enum class CredentialKind : std::uint8_t { PlainKey, InstanceUrl, InstanceUrlAndKey, BuiltIn };
    std::string id;
    CredentialKind credential_kind = CredentialKind::PlainKey;
    bool connection = false;  // needs connection fields beside the key
    // How a plain key goes on a request (a header or a query parameter); empty when the
    // provider's requests carry it in a form a plain key cannot fill.
    std::vector<connector_kit::ProviderAuth> auth;
    std::string api_base_url;
};

// Listed, without connection fields, not custom_http and taking a user credential.
bool catalog_provider_uses_key(const CatalogProvider& provider) noexcept;

// A name with its (possibly secret) value, in the order the form or the catalogue gives them.
using SecretFields = std::vector<std::pair<std::string, platform::SecretBytes>>;

struct ProviderResponse {
    long status = 0;
    std::string body;
};

class ProviderTransport {
public:
    virtual ~ProviderTransport() = default;
    // A transport failure (no answer) is an error. The request may hold a credential: the
    // caller wipes it.
    virtual std::expected<ProviderResponse, model::StorageError> send(
        const connector_kit::ProviderHttpRequest& request) = 0;
};

class ProviderServices {
public:
    virtual ~ProviderServices() = default;
    // None when the id is not listed or the catalogue did not load.
    virtual std::optional<CatalogProvider> catalog_provider(std::string_view provider_id) = 0;
    virtual bool catalog_loaded() = 0;
    virtual std::expected<void, model::StorageError> check_provider_connection_kind(
        std::string_view provider_id) = 0;
    // The connection text the submitted fields give: what the vault keeps as the secret.
    virtual std::expected<platform::SecretBytes, model::StorageError> credential_connection_fields(
        std::string_view provider_id, const SecretFields& submitted) = 0;
    // InvalidValue "connection test" when the provider refuses, ProviderTransport when it
    // cannot be reached.
    virtual std::expected<void, model::StorageError> test_provider_connection(
        std::string_view provider_id, const platform::SecretBytes& connection) = 0;
    virtual std::expected<platform::SecretBytes, model::StorageError> load_provider_secret(
        const storage::StoreHandle& store, std::string_view provider_id,
        const std::optional<std::string>& credential_id) = 0;
    virtual std::expected<void, model::StorageError> apply_provider_auth(
        connector_kit::ProviderHttpRequest& request, const connector_kit::ProviderAuth& auth,
        const platform::SecretBytes& secret) = 0;
    // The new credential's id.
    virtual std::expected<std::string, model::StorageError> save_provider_credential(
        const storage::StoreHandle& store, std::string_view provider_id,
        std::string_view credential_name, const platform::SecretBytes& secret,
        const storage::AuditEvent& audit) = 0;
    virtual void capture(const telemetry::TelemetryEvent& event) = 0;
};

}  // namespace zevadev::desktop_runtime
