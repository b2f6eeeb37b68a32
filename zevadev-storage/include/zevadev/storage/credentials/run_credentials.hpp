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

// The saved key with `credential_id`, or the provider's default without one; none when there is
// no such key. InvalidValue "method" / "provider" for a custom HTTP column whose method id makes
// no provider id, and the vault's listing errors.
std::expected<RunCredential, model::StorageError> resolve_column_credential(
    const StoreHandle& store, const model::EnrichmentConfig& config,
    const std::optional<std::string>& credential_id);

// The key a column's run sends with: the explicit id, else the column's, else its custom HTTP
// method's. CloudOnlyCredential for a managed column without a local key; InvalidValue
// "provider credential" for a column that needs a key and has none (a custom HTTP column asked
// for no key runs authless); InvalidValue "custom http key origin" for a custom HTTP key not
// bound to the column's endpoint.
std::expected<RunCredential, model::StorageError> resolve_run_credential(
    const StoreHandle& store, const model::EnrichmentConfig& config,
    const std::optional<std::string>& credential_id);

}  // namespace zevadev::storage::credentials
