/*
 * Prepares provider calls that need an OAuth token and gathers the secret texts of a credential.
 * authorize_and_send gets a token through load_oauth_token, puts it in the request's bearer
 * header, sends the request and wipes the headers. load_oauth_token_at parses the credential,
 * looks in a process-wide cache and, on a miss, asks the token endpoint through the same sender
 * the call itself uses. The cache is guarded by its own mutex, which is not held during the token
 * request. The types that own secret strings wipe them on destruction.
 */
#include "zevadev/desktop_runtime/enrichment/call_credentials.hpp"

#include <limits>
#include <map>
#include <mutex>
#include <tuple>

#include "zevadev/connector_kit/integration/auth.hpp"
#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connector_kit/integration/connection.hpp"
#include "zevadev/connector_kit/integration/connection_descriptor.hpp"
#include "zevadev/connector_kit/integration/oauth_token.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/integration/credential_check.hpp"

namespace zevadev::desktop_runtime {

namespace json = platform::json;
namespace kit = connector_kit;
using model::StorageError;

namespace {

StorageError oauth_credential_error() { return StorageError::invalid_value("oauth credential"); }

// The run's sender as the token request's transport.
class SenderTransport final : public kit::ProviderHttpTransport {
public:
    explicit SenderTransport(ProviderSender& sender) : sender_(sender) {}

    // Has no caller token to pass on, so it uses a fresh one; a request the sender did not send
    // becomes a PreDispatchCancelled transport error.
    std::expected<kit::ProviderStatusBody, StorageError> send(
        const kit::ProviderHttpRequest& request) override {
        auto sent = send_cancellable(request, kit::CancellationToken{});
        if (!sent) return std::unexpected(sent.error());
        if (auto* answer = std::get_if<kit::ProviderStatusBody>(&*sent)) return std::move(*answer);
        return std::unexpected(
            StorageError::provider_transport(model::ProviderTransportKind::PreDispatchCancelled));
    }
    std::expected<kit::ProviderHttpResponse, StorageError> send_with_headers(
        const kit::ProviderHttpRequest& request) override {
        auto answer = send(request);
        if (!answer) return std::unexpected(answer.error());
        return kit::ProviderHttpResponse{answer->status, {}, std::move(answer->body)};
    }
    // Turns the sender's three results into this interface: an error stays an error, NotSent
    // becomes Cancelled, and an answer keeps its status and body. A token already cancelled
    // returns before the sender is touched.
    std::expected<kit::CancellableResult, StorageError> send_cancellable(
        const kit::ProviderHttpRequest& request, const kit::CancellationToken& token) override {
        if (token.is_cancelled()) return kit::Cancelled{};
        SendResult sent = sender_.send(request, token);
        if (auto* error = std::get_if<StorageError>(&sent)) return std::unexpected(*error);
        if (std::holds_alternative<NotSent>(sent)) return kit::Cancelled{};
        auto& answer = std::get<SentAnswer>(sent);
        return kit::ProviderStatusBody{answer.status, std::move(answer.body)};
    }

private:
    ProviderSender& sender_;
};

// Stops at the largest value instead of overflowing: with b = 60 and a 10 below the maximum, the
// result is the maximum.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    return a + b;
}
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    if (b > 0 && a < std::numeric_limits<std::int64_t>::min() + b) return std::numeric_limits<std::int64_t>::min();
    return a - b;
}

// The destructor wipes the token, so erasing an entry from the map also clears its text.
struct CacheEntry {
    std::string token;
    std::int64_t expires_at = 0;
    ~CacheEntry() { platform::wipe_string(token); }
};

// All four fields take part, so a changed client secret gets its own entry and does not pick up
// the old secret's token.
struct KeyLess {
    bool operator()(const OAuthCacheKey& a, const OAuthCacheKey& b) const {
        return std::tie(a.provider_id, a.instance_url, a.client_id, a.secret_digest) <
               std::tie(b.provider_id, b.instance_url, b.client_id, b.secret_digest);
    }
};

struct TokenCache {
    std::mutex mutex;
    std::map<OAuthCacheKey, CacheEntry, KeyLess> entries;
};

// Made once on first use and never destroyed, so a thread still running at process exit does not
// find a destroyed cache.
TokenCache& token_cache() {
    static TokenCache* cache = new TokenCache();
    return *cache;
}

}  // namespace

SecretTexts& SecretTexts::operator=(SecretTexts&& other) noexcept {
    if (this != &other) {
        for (auto& t : texts_) platform::wipe_string(t);
        texts_ = std::move(other.texts_);
    }
    return *this;
}
SecretTexts::~SecretTexts() {
    for (auto& t : texts_) platform::wipe_string(t);
}
OAuthClientCredential::~OAuthClientCredential() {
    platform::wipe_string(client_secret);
    platform::wipe_string(client_id);
}
LoadedOAuth::~LoadedOAuth() { platform::wipe_string(access_token); }

// Relies on the parts coming in the order instance URL, client id, client secret; a blank one
// makes the whole credential invalid.
std::expected<OAuthClientCredential, StorageError> oauth_credential_fields(std::string_view provider_id,
                                                                           std::string_view credential) {
    auto parts = kit::oauth_credential_parts(provider_id, credential);
    if (!parts) return std::unexpected(parts.error());
    OAuthClientCredential out;
    out.instance_url = std::move((*parts)[0].second);
    out.client_id = std::move((*parts)[1].second);
    out.client_secret = std::move((*parts)[2].second);
    if (model::is_blank(out.instance_url) || model::is_blank(out.client_id) ||
        model::is_blank(out.client_secret)) {
        return std::unexpected(oauth_credential_error());
    }
    return out;
}

// The caller passes now_ms, so the expiry check and the stored expiry use one clock reading.
// Nothing is cached unless the fetched token passes the credential check.
std::expected<LoadedOAuth, StorageError> load_oauth_token_at(std::string_view provider_id,
                                                             std::string_view token_endpoint,
                                                             std::string_view credential,
                                                             ProviderSender& sender,
                                                             const kit::CancellationToken& token,
                                                             std::int64_t now_ms) {
    auto parts = oauth_credential_fields(provider_id, credential);
    if (!parts) return std::unexpected(parts.error());
    LoadedOAuth loaded;
    loaded.key.provider_id = std::string(provider_id);
    loaded.key.instance_url = parts->instance_url;
    loaded.key.client_id = parts->client_id;
    // The cache key keeps a digest of the client secret, not the secret itself.
    loaded.key.secret_digest = platform::sha256(platform::as_bytes(parts->client_secret));
    {
        TokenCache& cache = token_cache();
        std::scoped_lock lock(cache.mutex);
        // An entry is used only strictly before expires_at; the token is copied out under the
        // lock, since another thread may replace or evict it afterwards.
        if (auto it = cache.entries.find(loaded.key); it != cache.entries.end() && now_ms < it->second.expires_at) {
            loaded.access_token = it->second.token;
            return loaded;
        }
    }
    // The lock is released by now, so a slow token request does not hold up other callers; two
    // that miss together both fetch, and the one that stores last wins.
    auto client = kit::build_oauth_credential(parts->instance_url, parts->client_id,
                                              parts->client_secret);
    if (!client) return std::unexpected(client.error());
    SenderTransport transport(sender);
    auto fetched = kit::request_oauth_token(*client, token_endpoint, transport, token);
    if (!fetched) return std::unexpected(fetched.error());
    // Checked before caching: a refused token must not stay cached for later calls.
    auto checked = storage::check_provider_credential_text(std::move(fetched->access_token));
    if (!checked) return std::unexpected(checked.error());
    {
        TokenCache& cache = token_cache();
        std::scoped_lock lock(cache.mutex);
        CacheEntry& entry = cache.entries[loaded.key];
        platform::wipe_string(entry.token);
        entry.token = *checked;
        // Entries end 60 seconds early, so a token is not handed out just before it expires: with
        // now_ms 1,000,000 and a lifetime of 3,600,000 the entry ends at 4,540,000. A lifetime of
        // 60 seconds or less ends at or before now_ms, so a later call fetches again.
        entry.expires_at = saturating_sub(saturating_add(now_ms, static_cast<std::int64_t>(fetched->expires_in_ms)), 60'000);
    }
    loaded.access_token = std::move(*checked);
    return loaded;
}

std::expected<LoadedOAuth, StorageError> load_oauth_token(std::string_view provider_id,
                                                          std::string_view token_endpoint,
                                                          std::string_view credential,
                                                          ProviderSender& sender,
                                                          const kit::CancellationToken& token) {
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    return load_oauth_token_at(provider_id, token_endpoint, credential, sender, token, *now);
}

void evict_oauth_token(const OAuthCacheKey& key) {
    TokenCache& cache = token_cache();
    std::scoped_lock lock(cache.mutex);
    cache.entries.erase(key);
}

// Without oauth the request goes out as given. Otherwise the result also carries the loaded token
// and its key, which evict_oauth_token takes; failures before sending carry neither.
AuthorizedSend authorize_and_send(kit::ProviderHttpRequest request,
                                  const std::optional<DeferredOAuth>& oauth,
                                  std::string_view credential, ProviderSender& sender,
                                  const kit::CancellationToken& token) {
    if (!oauth) return AuthorizedSend{sender.send(request, token), std::nullopt};
    auto loaded = load_oauth_token(oauth->provider_id, oauth->token_endpoint, credential, sender, token);
    if (!loaded) return AuthorizedSend{loaded.error(), std::nullopt};
    kit::ProviderAuth bearer{kit::ProviderAuth::Header{"Authorization", "Bearer "}};
    if (auto ok = kit::apply_provider_auth(request, bearer, loaded->access_token); !ok) {
        kit::wipe_header_pairs(request.headers);
        return AuthorizedSend{ok.error(), std::nullopt};
    }
    SendResult result = sender.send(request, token);
    // The headers now hold the token, so they are wiped once the send has returned and no longer
    // needs them.
    kit::wipe_header_pairs(request.headers);
    return AuthorizedSend{std::move(result), std::move(*loaded)};
}

// Collects the forms in which a credential's secrets can show up: the parts picked by the
// provider's credential shape, the custom_http header values, the whole credential and the access
// token. A credential that does not parse still adds its whole text.
SecretTexts collect_credential_secrets(const kit::Integration& integration, std::string_view credential,
                                       const std::optional<std::string>& access_token,
                                       const kit::ProviderCatalog& catalog) {
    SecretTexts out;
    const std::string_view provider_id = integration.provider_identity().provider;
    if (const kit::CatalogProvider* provider = catalog.find_provider(provider_id)) {
        switch (provider->credential_shape) {
        case kit::CredentialShape::instance_url_token:
            if (auto fields = kit::parse_connection_blob(provider_id, credential)) {
                if (const std::string* token = fields->find("api_token")) out.add(*token);
            }
            break;
        case kit::CredentialShape::instance_url_key_secret:
            if (auto parts = oauth_credential_fields(provider_id, credential)) out.add(parts->client_secret);
            break;
        case kit::CredentialShape::fields:
            if (auto fields = kit::parse_connection_blob(provider_id, credential)) {
                for (const auto& field : provider->connection_fields) {
                    if (field.kind != kit::CatalogConnectionField::Kind::secret) continue;
                    if (const std::string* value = fields->find(field.name)) out.add(*value);
                }
            }
            break;
        default: break;
        }
    }
    if (provider_id == "custom_http") {
        if (auto headers = model::parse_provider_credential_fields(credential)) {
            for (auto& header : *headers) {
                const std::string_view trimmed = model::trim_white_space(header.value);
                std::size_t pos = 0;
                std::size_t word_end = trimmed.size();
                while (pos < trimmed.size()) {
                    const std::size_t at = pos;
                    // next_code_point moves pos past the character, so at the break word_end is
                    // where the first white space starts and pos is just after it. With none,
                    // word_end stays at the end and there is no scheme to split off.
                    if (model::is_white_space(model::next_code_point(trimmed, pos))) {
                        word_end = at;
                        break;
                    }
                }
                if (word_end < trimmed.size()) {
                    const std::string_view word = trimmed.substr(0, word_end);
                    if (model::ascii_iequals(word, "basic") || model::ascii_iequals(word, "bearer")) {
                        // For "Bearer abc" this adds abc alone, so the token is listed even where
                        // it appears without its scheme; the extra trim handles several spaces.
                        out.add(std::string(model::trim_white_space(trimmed.substr(pos))));
                    }
                }
                if (trimmed != header.value) out.add(std::string(trimmed));
                out.add(header.value);
                platform::wipe_string(header.value);
            }
        }
    }
    out.add(std::string(credential));
    if (access_token) out.add(*access_token);
    return out;
}

}  // namespace zevadev::desktop_runtime
