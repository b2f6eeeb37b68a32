#pragma once

// What a provider call needs of its credential besides the request builder's part: an OAuth
// access token for client-credential providers, kept in one process-wide cache, and the list of
// secret texts that must never reach a stored answer.
//
// The cache maps (provider, instance URL, client id, SHA-256 of the client secret) to a token and
// its expiry; it holds a digest of the secret, never the secret. Its lock is held only to look
// up, insert or remove, never while a token is fetched. Entries are replaced for the same key and
// removed after a 401 answer; a token is checked like any credential text before it is cached, so
// a refused one never stays behind to fail every later call.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/connector_kit/integration/integration.hpp"
#include "zevadev/desktop_runtime/enrichment/provider_call.hpp"
#include "zevadev/platform/crypto.hpp"

namespace zevadev::desktop_runtime {

// Secret texts of one call, wiped when released.
class SecretTexts {
public:
    SecretTexts() = default;
    SecretTexts(SecretTexts&&) noexcept = default;
    SecretTexts& operator=(SecretTexts&&) noexcept;
    SecretTexts(const SecretTexts&) = delete;
    SecretTexts& operator=(const SecretTexts&) = delete;
    ~SecretTexts();
    void add(std::string text) { texts_.push_back(std::move(text)); }
    std::span<const std::string> texts() const noexcept { return texts_; }

private:
    std::vector<std::string> texts_;
};

struct OAuthClientCredential {
    std::string instance_url;
    std::string client_id;
    std::string client_secret;  // wiped on release
    OAuthClientCredential() = default;
    OAuthClientCredential(OAuthClientCredential&&) noexcept = default;
    OAuthClientCredential& operator=(OAuthClientCredential&&) noexcept = default;
    ~OAuthClientCredential();
};

// A stored connection text with instance_url, client_id and client_secret, or a JSON object of at
// most 4,096 bytes with "url", "key" and "secret" beside "v"; else InvalidValue "oauth credential".
std::expected<OAuthClientCredential, model::StorageError> oauth_credential_fields(
    std::string_view provider_id, std::string_view credential);

// The deferred authentication of a client-credential method.
struct DeferredOAuth {
    std::string provider_id;
    std::string token_endpoint;  // a full https address, or a path joined to the instance URL
};

struct OAuthCacheKey {
    std::string provider_id;
    std::string instance_url;
    std::string client_id;
    platform::Sha256Digest secret_digest{};
    friend bool operator==(const OAuthCacheKey&, const OAuthCacheKey&) = default;
};

struct LoadedOAuth {
    std::string access_token;  // wiped on release
    OAuthCacheKey key;
    LoadedOAuth() = default;
    LoadedOAuth(LoadedOAuth&&) noexcept = default;
    LoadedOAuth& operator=(LoadedOAuth&&) noexcept = default;
    ~LoadedOAuth();
};

// A cached token while the time is before its expiry, else a new one fetched, checked and cached
// until its lifetime less a minute.
std::expected<LoadedOAuth, model::StorageError> load_oauth_token(
    std::string_view provider_id, std::string_view token_endpoint, std::string_view credential,
    ProviderSender& sender, const connector_kit::CancellationToken& token);
// The same at a given time (UTC milliseconds).
std::expected<LoadedOAuth, model::StorageError> load_oauth_token_at(
    std::string_view provider_id, std::string_view token_endpoint, std::string_view credential,
    ProviderSender& sender, const connector_kit::CancellationToken& token, std::int64_t now_ms);
void evict_oauth_token(const OAuthCacheKey& key);

struct AuthorizedSend {
    SendResult result;
    std::optional<LoadedOAuth> oauth;
};
// Sends the request, first taking a token and applying it as "Authorization: Bearer" when the
// request needs one; a token failure is a failed send.
AuthorizedSend authorize_and_send(connector_kit::ProviderHttpRequest request,
                                  const std::optional<DeferredOAuth>& oauth,
                                  std::string_view credential, ProviderSender& sender,
                                  const connector_kit::CancellationToken& token);

// Every text of the credential that must not be stored: the secret connection fields of its
// provider's credential kind, the custom HTTP header values (and their bearer or basic tokens),
// the credential itself and the access token used. Never fails.
SecretTexts collect_credential_secrets(const connector_kit::Integration& integration,
                                       std::string_view credential,
                                       const std::optional<std::string>& access_token,
                                       const connector_kit::ProviderCatalog& catalog =
                                           connector_kit::provider_catalog());

}  // namespace zevadev::desktop_runtime
