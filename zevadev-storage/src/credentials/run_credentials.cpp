/*
 * Decides which saved key a run uses and which binding value represents it in the configuration
 * hash. A configuration is turned into a provider id, the provider's keys are searched, and the
 * match or its absence becomes the binding. Hashing stops at that point, while resolving for a run
 * also refuses missing keys and checks the endpoint of custom HTTP providers.
 */
#include "zevadev/storage/credentials/run_credentials.hpp"

#include "zevadev/model/ids.hpp"
#include "zevadev/model/run_mode.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/integration/run_fingerprints.hpp"
#include "zevadev/storage/credentials/custom_http_keys.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"

namespace zevadev::storage::credentials {

using model::StorageError;

namespace {

constexpr std::string_view kCustomHttp = "custom_http";

// Custom HTTP keys are stored per method: method "m1" becomes provider "custom_http_m1". The
// combined name is checked again because the prefix adds 12 characters to an id that passed by
// itself.
std::expected<std::string, StorageError> credential_provider(const model::EnrichmentConfig& config) {
    if (config.provider_id != kCustomHttp) return config.provider_id;
    if (!model::is_valid_identifier(config.method_id))
        return std::unexpected(StorageError::invalid_value("method"));
    std::string provider = "custom_http_" + config.method_id;
    if (!model::is_valid_identifier(provider))
        return std::unexpected(StorageError::invalid_value("provider"));
    return provider;
}

}  // namespace

// Finds the given credential, or the default one when no id is given. No match is an empty
// optional and not an error, so the caller decides whether a key is required.
std::expected<std::optional<std::string>, StorageError> find_provider_credential_id(
    const StoreHandle& store, std::string_view provider_id,
    const std::optional<std::string>& credential_id) {
    if (model::is_blank(provider_id)) return std::unexpected(StorageError::empty_value("provider id"));
    if (credential_id && !model::is_valid_identifier(*credential_id))
        return std::unexpected(StorageError::invalid_value("credential"));
    auto keys = list_provider_credentials(store, provider_id);
    if (!keys) return std::unexpected(keys.error());
    for (const auto& key : *keys) {
        if (credential_id ? key.id == *credential_id : key.is_default)
            return std::optional<std::string>(key.id);
    }
    return std::optional<std::string>{};
}

std::expected<RunCredential, StorageError> resolve_run_credential_binding(
    const StoreHandle& store, const model::EnrichmentConfig& config,
    const std::optional<std::string>& credential_id) {
    auto provider = credential_provider(config);
    if (!provider) return std::unexpected(provider.error());
    auto id = find_provider_credential_id(store, *provider, credential_id);
    if (!id) return std::unexpected(id.error());
    RunCredential found;
    found.credential_id = std::move(*id);
    // A found key binds by its id. Without one, custom HTTP gets the authless marker, and for
    // other providers the binding stays unset.
    if (found.credential_id)
        found.binding = found.credential_id;
    else if (config.provider_id == kCustomHttp)
        found.binding = std::string(kAuthlessBinding);
    return found;
}

// A missing key doesn't fail the hash; it is computed with the authless or unset binding instead.
std::expected<std::string, StorageError> column_config_hash(
    const StoreHandle& store, const model::EnrichmentConfig& config,
    const std::optional<std::string>& explicit_credential_id) {
    auto found = resolve_run_credential_binding(
        store, config, model::effective_credential_id(config, explicit_credential_id));
    if (!found) return std::unexpected(found.error());
    return config_fingerprint(config, found->binding);
}

std::expected<RunCredential, StorageError> resolve_run_credential(
    const StoreHandle& store, const model::EnrichmentConfig& config,
    const std::optional<std::string>& credential_id) {
    // The explicit argument wins over the configuration's credential, which wins over the one in
    // its custom HTTP settings.
    std::optional<std::string> wanted = credential_id;
    if (!wanted) wanted = config.credential_id;
    if (!wanted && config.custom_http) wanted = config.custom_http->credential_id;
    auto found = resolve_run_credential_binding(store, config, wanted);
    if (!found) return std::unexpected(found.error());
    const bool custom_http = config.provider_id == kCustomHttp;
    if (!found->credential_id) {
        if (config.credential_source == model::CredentialSource::Managed)
            return std::unexpected(StorageError::cloud_only_credential());
        // Running without a key is allowed only if none was asked for. A requested key that isn't
        // found is an error, so a run doesn't silently go out unauthenticated.
        if (custom_http && !wanted) return RunCredential{std::nullopt, std::string(kAuthlessBinding)};
        return std::unexpected(StorageError::invalid_value("provider credential"));
    }
    if (custom_http) {
        if (!config.custom_http)
            return std::unexpected(StorageError::invalid_value("custom http key origin"));
        // The key is returned only after this check has accepted it for the configured endpoint.
        if (auto ok =
                check_custom_http_key_origin(store, *found->credential_id, config.custom_http->endpoint);
            !ok)
            return std::unexpected(ok.error());
    }
    return found;
}

}  // namespace zevadev::storage::credentials
