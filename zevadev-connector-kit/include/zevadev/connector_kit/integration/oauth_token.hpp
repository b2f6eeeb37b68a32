#pragma once

// Access tokens of an OAuth client (the client credentials grant, Basic-authenticated, form
// body) and the test of a saved provider connection.
//
// No error text holds the client id, the secret, the token or any part of the answer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connector_kit/integration/catalog_connections.hpp"
#include "zevadev/connector_kit/integration/http.hpp"

namespace zevadev::connector_kit {

inline constexpr std::uint64_t kDefaultOAuthTokenLifetimeMs = 7'200'000;

struct OAuthToken {
    std::string access_token;  // wiped when released
    std::optional<std::string> instance_url;  // as the token endpoint gave it
    std::uint64_t expires_in_ms = kDefaultOAuthTokenLifetimeMs;

    OAuthToken() = default;
    OAuthToken(OAuthToken&&) noexcept = default;
    OAuthToken& operator=(OAuthToken&& other) noexcept;
    OAuthToken(const OAuthToken&) = delete;
    OAuthToken& operator=(const OAuthToken&) = delete;
    ~OAuthToken();
};

// The token path is either a whole "https://" address or a path below the credential's
// instance; either must pass the custom endpoint guard. A refused answer, a cancelled token or
// a bad path is InvalidValue "oauth token"; a failure of the transport comes back unchanged.
std::expected<OAuthToken, StorageError> request_oauth_token(const OAuthCredential& credential,
                                                            std::string_view token_path,
                                                            ProviderHttpTransport& sender,
                                                            const CancellationToken& token);

// Runs the provider's own connection test, or for an OAuth client provider obtains a token
// and checks that it was issued for the configured instance. Any InvalidValue becomes
// InvalidValue "connection test"; other errors come back unchanged. InvalidValue "provider takes
// no connection" for a provider that is not listed, has no integration or takes no connection.
std::expected<void, StorageError> test_provider_connection(const ProviderCatalog& catalog,
                                                           std::string_view provider_id,
                                                           std::string_view secret_text,
                                                           ProviderHttpTransport& sender);

}  // namespace zevadev::connector_kit
