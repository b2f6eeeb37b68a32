/*
 * Sends one provider request over HTTPS, or also over HTTP when the options allow it, with a new
 * curl handle for each call. Query values and headers may hold credentials, so the URL text and
 * header entries are wiped after the transfer, while the response is collected up to a byte limit.
 * Failures become transport kinds that separate requests that never left from those that may have.
 * An HTTP error status is not a failure: it comes back as an ordinary response.
 */
#include "zevadev/desktop_runtime/services/curl_provider_transport.hpp"

#include <curl/curl.h>

#include <cstring>

#include "services/curl_header_list.hpp"

namespace zevadev::desktop_runtime {

namespace {

using model::StorageError;

struct Sink {
    std::string body;
    std::size_t limit = 0;
    bool too_long = false;
};

// curl aborts the transfer when the return value differs from the size offered, so 0 stops an
// oversized response. A total equal to the limit passes: with a limit of 10 and 8 bytes held, a
// chunk of 2 is kept and a chunk of 3 is refused whole.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->body.size() + n > sink->limit) {
        sink->too_long = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

// curl uses one code for connect and transfer timeouts, so both count as post-dispatch. Codes not
// listed are also treated as possibly sent.
model::ProviderTransportKind kind_of(CURLcode rc) {
    using K = model::ProviderTransportKind;
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return K::PreDispatchDns;
        case CURLE_COULDNT_CONNECT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_OUT_OF_MEMORY:
            return K::PreDispatchConnect;
        case CURLE_OPERATION_TIMEDOUT:
            return K::PostDispatchTimeout;
        default:
            return K::PostDispatchIo;
    }
}

// A text that held a credential, wiped when released.
struct WipedText {
    std::string text;
    ~WipedText() { platform::secure_wipe(text.data(), text.size()); }
};

class CurlProviderTransport : public ProviderTransport {
public:
    explicit CurlProviderTransport(CurlProviderTransportOptions options) : options_(options) {}

    std::expected<ProviderResponse, StorageError> send(const ProviderRequest& request) override {
        CURL* curl = curl_easy_init();
        if (curl == nullptr) {
            return std::unexpected(
                StorageError::provider_transport(model::ProviderTransportKind::PreDispatchConnect));
        }
        WipedText url{request.base_url + request.path};
        for (std::size_t i = 0; i < request.query.size(); ++i) {
            const auto& [name, value] = request.query[i];
            char* escaped_name = curl_easy_escape(curl, name.data(), static_cast<int>(name.size()));
            std::string_view secret = platform::as_text(value.view());
            char* escaped_value =
                curl_easy_escape(curl, secret.data(), static_cast<int>(secret.size()));
            if (escaped_name != nullptr && escaped_value != nullptr) {
                // The first pair opens the query string, so base_url and path must not carry one
                // already. Name "q" with value "a b" gives "?q=a%20b".
                url.text += i == 0 ? "?" : "&";
                url.text += escaped_name;
                url.text += "=";
                url.text += escaped_value;
            }
            if (escaped_value != nullptr) {
                platform::secure_wipe(escaped_value, std::strlen(escaped_value));
            }
            curl_free(escaped_name);
            curl_free(escaped_value);
        }
        detail::CurlHeaderList headers;
        bool headers_ok = true;
        for (const auto& [name, value] : request.headers) {
            // After one failed append the rest are skipped, and the transfer below is not started
            // with a partial list.
            headers_ok = headers_ok && headers.append(name, platform::as_text(value.view()));
        }
        Sink sink{{}, options_.max_response_bytes, false};
        const char* protocols = options_.allow_http ? "http,https" : "https";
        curl_easy_setopt(curl, CURLOPT_URL, url.text.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
        // Provider calls never go through a proxy and never follow a redirect.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, options_.timeout_seconds);
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_data);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        CURLcode rc = headers_ok ? curl_easy_perform(curl) : CURLE_OUT_OF_MEMORY;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        // curl keeps a pointer to this list instead of copying it, so the text may be wiped only
        // after the transfer.
        headers.wipe();
        // Checked before rc, because the aborted write also makes curl return an error, which
        // kind_of would report as PostDispatchIo.
        if (sink.too_long) {
            return std::unexpected(
                StorageError::provider_transport(model::ProviderTransportKind::ResponseTooLarge));
        }
        if (rc != CURLE_OK) return std::unexpected(StorageError::provider_transport(kind_of(rc)));
        return ProviderResponse{status, std::move(sink.body)};
    }

private:
    CurlProviderTransportOptions options_;
};

}  // namespace

std::unique_ptr<ProviderTransport> make_curl_provider_transport(
    CurlProviderTransportOptions options) {
    return std::make_unique<CurlProviderTransport>(options);
}

}  // namespace zevadev::desktop_runtime
