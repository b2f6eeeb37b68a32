#pragma once

// Provider credentials from the integration settings: testing a stored key, testing and saving
// connection details, and storing a typed API key in the local credential vault. Every copy of a
// secret these commands make is wiped before it is released; none is logged or returned.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/services/provider_services.hpp"

namespace zevadev::desktop_runtime {

enum class KeyTestOutcome : std::uint8_t {
    Works = 0,
    Rejected = 1,
    RateLimited = 2,
    Failed = 3,
    NotTestable = 4,
};

// 2xx works; 401, 403 and a 400 whose "error_code" is "INVALID_API_KEY" are rejections; 429 is
// rate limiting; everything else failed.
KeyTestOutcome classify_key_test_answer(long status, std::string_view body);

// "custom_http", the catalogue's own id when it lists the provider, else "other".
std::string telemetry_provider_class(ProviderServices& services, std::string_view provider_id);

// For "prospeo" and "leadmagic": loads the key, applies it, audits the call, then sends it; a
// key whose audit record cannot be written is never sent. Other providers: NotTestable at once.
std::expected<KeyTestOutcome, CommandError> test_provider_key(
    OpenWorkspace& workspace, const AccessState& access, ProviderServices& services,
    ProviderTransport& transport, std::string provider_id,
    std::optional<std::string> credential_id);

// Tests the connection and stores it as a named local credential. A workspace whose credentials
// live in the cloud (cloud_primary, local_cache) is refused with AuthorizationRevoked before any
// secret is sent to the provider.
std::expected<void, CommandError> test_and_save_provider_connection(
    OpenWorkspace& workspace, const AccessState& access, ProviderServices& services,
    std::string provider_id, SecretFields submitted, std::string credential_name);

// The body of the command above, for the frame or the role fence that runs it.
std::expected<void, model::StorageError> test_and_save_provider_connection_body(
    OpenWorkspace& workspace, ProviderServices& services, const std::string& provider_id,
    const SecretFields& submitted, const std::string& credential_name);

// Saves a typed key of a plain-key provider in the local vault. AuthorizationRevoked for a
// synchronised workspace; InvalidValue "provider rejects api key store" for a provider that does
// not take a plain key; the vault's own refusals unchanged.
std::expected<void, CommandError> store_provider_api_key(
    OpenWorkspace& workspace, const AccessState& access, ProviderServices& services,
    std::string provider_id, std::string credential_name, platform::SecretBytes secret);

// The body of the command above; the caller holds the store lock.
std::expected<void, model::StorageError> store_provider_api_key_body(
    const storage::StoreHandle& store, ProviderServices& services, const std::string& provider_id,
    const std::string& credential_name, const platform::SecretBytes& secret);

}  // namespace zevadev::desktop_runtime
