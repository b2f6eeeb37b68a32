/*
 * Gets an access token with the OAuth client credentials grant and tests whether stored
 * credentials for a catalog provider work. A token request goes from URL building through one POST
 * to strict parsing of the answer, and the request is wiped right after sending. The connection
 * test picks its path from the provider's credential shape: a registered integration runs its own
 * test through a sender callback, or a token is requested and its instance compared with the
 * credential's. Bad input and bad answers come back as errors in the expected result.
 */
#include "zevadev/connector_kit/integration/oauth_token.hpp"

#include <utility>
#include <variant>

#include "zevadev/connector_kit/integration/integration.hpp"
#include "zevadev/connector_kit/integration/request_wipe.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/base64.hpp"
#include "zevadev/platform/bytes.hpp"

namespace zevadev::connector_kit {

namespace {

namespace json = platform::json;

constexpr std::size_t kMaxAccessTokenBytes = 4096;
// One day, the longest lifetime accepted from a token answer.
constexpr std::int64_t kMaxExpiresInSeconds = 86'400;

StorageError oauth_token_error() { return StorageError::invalid_value("oauth token"); }
StorageError no_connection_error() {
    return StorageError::invalid_value("provider takes no connection");
}

std::string trim_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

std::expected<std::string, StorageError> token_url(const OAuthCredential& credential,
                                                   std::string_view path) {
    std::string url;
    if (path.size() >= 8 && path.starts_with("https://")) {
        url = std::string(path);
    } else if (path.starts_with('/')) {
        url = trim_trailing_slashes(credential.instance_url()) + "/" + std::string(path.substr(1));
    } else {
        return std::unexpected(oauth_token_error());
    }
    if (!model::validate_custom_http_endpoint(url)) return std::unexpected(oauth_token_error());
    return url;
}

// Accepts a 2xx answer with an object body and a non-empty access token. The two other fields are
// optional, but a malformed one fails the whole answer instead of being dropped.
std::expected<OAuthToken, StorageError> read_token_answer(const ProviderStatusBody& answer) {
    if (answer.status < 200 || answer.status > 299 || !answer.body.is_object())
        return std::unexpected(oauth_token_error());
    const json::Value* access = answer.body.find("access_token");
    if (!access || !access->is_string()) return std::unexpected(oauth_token_error());
    const std::string& text = access->as_string();
    if (text.empty() || text.size() > kMaxAccessTokenBytes || model::has_control_character(text))
        return std::unexpected(oauth_token_error());
    OAuthToken out;
    if (const json::Value* expires = answer.body.find("expires_in")) {
        // A lifetime sent as text, such as "3600", or as a fraction is refused. The integer 3600
        // passes the range check and is stored as 3600000 milliseconds; the bound also keeps that
        // multiplication far from overflow.
        const auto seconds = expires->is_integer() ? expires->as_i64() : std::nullopt;
        if (!seconds || *seconds < 1 || *seconds > kMaxExpiresInSeconds)
            return std::unexpected(oauth_token_error());
        out.expires_in_ms = static_cast<std::uint64_t>(*seconds) * 1000;
    }
    // An explicit null counts as absent, while another non-string value is an error.
    if (const json::Value* instance = answer.body.find("instance_url");
        instance && !instance->is_null()) {
        if (!instance->is_string()) return std::unexpected(oauth_token_error());
        out.instance_url = instance->as_string();
    }
    out.access_token = text;
    return out;
}

// Compares without regard to ASCII case over the whole text, path included. Other bytes must match
// exactly.
bool same_instance(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The credential is wiped when the caller releases it, whatever the outcome.
std::expected<void, StorageError> test_oauth_client(const CatalogProvider& provider,
                                                    const OAuthCredential& credential,
                                                    ProviderHttpTransport& sender) {
    const ProviderAuth::OAuth* oauth = nullptr;
    // The first method that uses OAuth supplies the token path; later ones are not looked at.
    for (const auto& method : provider.methods) {
        oauth = std::get_if<ProviderAuth::OAuth>(&method.auth.kind);
        if (oauth) break;
    }
    if (!oauth) return std::unexpected(oauth_token_error());
    // A default cancellation token is passed, as the test has no caller token to forward.
    auto token = request_oauth_token(credential, oauth->token_path, sender, CancellationToken{});
    if (!token) return std::unexpected(token.error());
    // An answer that names no instance passes. When it names one, trailing slashes are cut from
    // the answer's URL before the comparison, so a token issued for a different instance fails the
    // test.
    if (token->instance_url &&
        !same_instance(trim_trailing_slashes(*token->instance_url), credential.instance_url()))
        return std::unexpected(oauth_token_error());
    return {};
}

}  // namespace

OAuthToken& OAuthToken::operator=(OAuthToken&& other) noexcept {
    // The self-check is needed because the wipe comes first: assigning a token to itself would
    // otherwise erase it. The old token is overwritten before the new one replaces it.
    if (this != &other) {
        platform::wipe_string(access_token);
        access_token = std::move(other.access_token);
        instance_url = std::move(other.instance_url);
        expires_in_ms = other.expires_in_ms;
    }
    return *this;
}

OAuthToken::~OAuthToken() { platform::wipe_string(access_token); }

// Sends the client id and secret in a Basic authorization header and the grant type as the body.
// Cancellation gives the same error as an unusable answer, while a transport error is passed on
// unchanged.
std::expected<OAuthToken, StorageError> request_oauth_token(const OAuthCredential& credential,
                                                            std::string_view token_path,
                                                            ProviderHttpTransport& sender,
                                                            const CancellationToken& token) {
    auto url = token_url(credential, token_path);
    if (!url) return std::unexpected(url.error());

    ProviderHttpRequest request;
    request.method = ProviderHttpMethod::Post;
    request.url = std::move(*url);
    {
        // The joined and encoded texts both reveal the secret, so each is wiped as soon as the
        // next form exists. The copy in the header has to live until the request is sent.
        std::string joined = credential.client_id() + ":" + credential.client_secret();
        std::string encoded = platform::base64_encode(platform::as_bytes(joined));
        platform::wipe_string(joined);
        request.headers.emplace_back("Authorization", "Basic " + encoded);
        platform::wipe_string(encoded);
    }
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.headers.emplace_back("Accept", "application/json");
    request.body = json::Value::string("grant_type=client_credentials");

    auto sent = sender.send_cancellable(request, token);
    // Wiped before the result is examined, so the error, cancelled and success returns below all
    // come after it.
    wipe_provider_request(request);
    if (!sent) return std::unexpected(sent.error());
    if (std::holds_alternative<Cancelled>(*sent)) return std::unexpected(oauth_token_error());
    return read_token_answer(std::get<ProviderStatusBody>(*sent));
}

std::expected<void, StorageError> test_provider_connection(const ProviderCatalog& catalog,
                                                           std::string_view provider_id,
                                                           std::string_view secret_text,
                                                           ProviderHttpTransport& sender) {
    // The provider is looked up only when the built-in catalog is installed; otherwise the test
    // ends as if the provider were unknown.
    const CatalogProvider* provider =
        catalog.built_in_installed() ? catalog.find_provider(provider_id) : nullptr;
    if (!provider) return std::unexpected(no_connection_error());

    std::expected<void, StorageError> outcome;
    switch (provider->credential_shape) {
        case CredentialShape::instance_url_token:
        case CredentialShape::fields: {
            auto integration = catalog.registered_integration(provider_id);
            if (!integration) return std::unexpected(no_connection_error());
            // The callback borrows the transport by reference, so it is valid only during this
            // call. It reduces each answer to status and body and passes transport errors through.
            const RequestSender send = [&](const ProviderHttpRequest& request)
                -> Result<ProviderAnswer> {
                auto answer = sender.send(request);
                if (!answer) return std::unexpected(answer.error());
                return ProviderAnswer{answer->status, std::move(answer->body)};
            };
            outcome = integration->test_connection(secret_text, send);
            break;
        }
        case CredentialShape::instance_url_key_secret: {
            // Errors from reading the credential return at once and so keep their own label,
            // unlike those stored in outcome.
            auto credential = read_oauth_credential(catalog, provider_id, secret_text);
            if (!credential) return std::unexpected(credential.error());
            outcome = test_oauth_client(*provider, *credential, sender);
            break;
        }
        default:
            return std::unexpected(no_connection_error());
    }
    // Invalid-value errors from either test path are merged under one label, which hides the step
    // that failed. Errors of other kinds, such as those a transport may report, reach the caller
    // as they are.
    if (!outcome && outcome.error().kind() == model::StorageErrorKind::InvalidValue)
        return std::unexpected(StorageError::invalid_value("connection test"));
    return outcome;
}

}  // namespace zevadev::connector_kit
