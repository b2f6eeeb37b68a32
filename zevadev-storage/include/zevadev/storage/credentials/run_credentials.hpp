#pragma once

// Which saved key an enrichment column's provider calls use. A custom HTTP column's keys are the
// vault credentials of the provider "custom_http_" + its method id and are bound to their
// endpoint's origin; a custom HTTP column may also run without a key.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::storage::credentials {

// The binding identity of a custom HTTP column that runs without a key.
inline constexpr std::string_view kAuthlessBinding = "authless_v1";

struct RunCredential {
    std::optional<std::string> credential_id;  // the key to send with
    std::optional<std::string> binding;        // the same id, kAuthlessBinding, or none
    friend bool operator==(const RunCredential&, const RunCredential&) = default;
};

// The saved key of the provider with `credential_id`, or its default key without one; none when
// there is no such key. EmptyValue "provider id" for a blank provider, InvalidValue "credential"
// for an id that breaks the identifier rule.
std::expected<std::optional<std::string>, model::StorageError> find_provider_credential_id(
    const StoreHandle& store, std::string_view provider_id,
    const std::optional<std::string>& credential_id);

// The column's key (find_provider_credential_id of its provider key: "custom_http_" + method id
// for a custom HTTP column) and the binding its configuration fingerprint is computed with: the
// key's id, kAuthlessBinding for a custom HTTP column without a key, else none. InvalidValue
// "method" / "provider" for a custom HTTP column whose method id makes no provider id.
std::expected<RunCredential, model::StorageError> resolve_run_credential_binding(
    const StoreHandle& store, const model::EnrichmentConfig& config,
    const std::optional<std::string>& credential_id);

// The one configuration fingerprint of a column: run, preview, salvage and the inspector all
// name a column's paid calls by it. The binding comes from resolve_run_credential_binding with
// the credential id the column's run would use (effective_credential_id).
std::expected<std::string, model::StorageError> column_config_hash(
    const StoreHandle& store, const model::EnrichmentConfig& config,
    const std::optional<std::string>& explicit_credential_id);

// The key a column's run sends with: the explicit id, else the column's, else its custom HTTP
// method's. CloudOnlyCredential for a managed column without a local key; InvalidValue
// "provider credential" for a column that needs a key and has none (a custom HTTP column asked
// for no key runs authless); InvalidValue "custom http key origin" for a custom HTTP key not
// bound to the column's endpoint.
std::expected<RunCredential, model::StorageError> resolve_run_credential(
    const StoreHandle& store, const model::EnrichmentConfig& config,
    const std::optional<std::string>& credential_id);

}  // namespace zevadev::storage::credentials
