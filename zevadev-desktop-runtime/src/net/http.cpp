/*
 * Implements the HTTP client on libcurl, with a fresh easy handle for each request. A GET streams
 * its body to the caller's sinks, which can stop the transfer with an error of their own, while a
 * POST collects a bounded response and hands back the status. Both apply the shared options first
 * and then their own. Clients are built through the factory, which initializes libcurl once
 * beforehand.
 */
#include "zevadev/desktop_runtime/net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace zevadev::desktop_runtime::net {

namespace {

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
// Header lines can hold secrets: overwrite them before they are freed.
struct ListFree {
    void operator()(curl_slist* l) const {
        for (curl_slist* item = l; item; item = item->next) {
            if (item->data) std::fill(item->data, item->data + std::strlen(item->data), '\0');
        }
        curl_slist_free_all(l);
    }
};

// Lives on the stack of get and is reached by the write callback through a raw pointer, so it and
// both sinks must outlast the perform call.
struct GetState {
    CURL* curl = nullptr;
    const LengthSink* on_length = nullptr;
    const ChunkSink* on_chunk = nullptr;
    bool started = false;
    std::optional<HttpError> stopped{};
};

std::size_t on_get_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<GetState*>(user);
    const std::size_t n = size * count;
    HttpError error;
    if (!state->started) {
        state->started = true;
        // libcurl reports -1 when the size is unknown, as with a chunked response. The sink then
        // receives an empty optional instead of a number.
        curl_off_t length = -1;
        curl_easy_getinfo(state->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> announced;
        if (length >= 0) announced = static_cast<std::uint64_t>(length);
        // The length sink may be empty, in which case the transfer goes straight to the chunks.
        // Otherwise it runs once, before the first chunk, so it can refuse a download by its
        // announced size.
        if (*state->on_length && !(*state->on_length)(announced, error)) {
            state->stopped = std::move(error);
            return CURL_WRITEFUNC_ERROR;
        }
    }
    if (!(*state->on_chunk)(platform::ByteView(reinterpret_cast<const std::uint8_t*>(data), n),
                            error)) {
        state->stopped = std::move(error);
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}


class CurlClient final : public HttpClient {
public:
    explicit CurlClient(CurlClientOptions options) : options_(std::move(options)) {}

    std::expected<void, HttpError> get(const std::string& url, long timeout_seconds,
                                       const LengthSink& on_length,
                                       const ChunkSink& on_chunk) override {
        std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
        if (!curl) return std::unexpected(HttpError{HttpError::Kind::Other, "curl init failed"});
        const std::string target = options_.rewrite_url ? options_.rewrite_url(url) : url;
        GetState state{.curl = curl.get(), .on_length = &on_length, .on_chunk = &on_chunk};
        common(curl.get(), target);
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeout_seconds);
        curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
        // Makes a status of 400 or above a failed transfer, so an error page is not handed to the
        // sink as content.
        curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &on_get_data);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &state);
        const CURLcode rc = curl_easy_perform(curl.get());
        // Checked before rc, because a stop by a sink also makes the transfer fail and the sink's
        // own error would be lost behind a general write error.
        if (state.stopped) return std::unexpected(std::move(*state.stopped));
        if (rc != CURLE_OK) {
            return std::unexpected(HttpError{HttpError::Kind::Other, curl_easy_strerror(rc)});
        }
        // An empty body never reaches the write callback.
        if (!state.started && on_length) {
            HttpError error;
            if (!on_length(std::uint64_t{0}, error)) return std::unexpected(std::move(error));
        }
        return {};
    }

    // Any HTTP status counts as a completed call and is returned in the response; only transport
    // failures become errors. Redirects are not followed, so a 3xx status reaches the caller as it
    // is and the headers are not sent on to another address.
    std::expected<Response, HttpError> post(
        const std::string& url, std::string_view content_type, std::string_view body,
        const std::vector<std::pair<std::string, std::string>>& headers,
        std::size_t max_response) override {
        std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
        if (!curl) return std::unexpected(HttpError{HttpError::Kind::Other, "curl init failed"});
        const std::string target = options_.rewrite_url ? options_.rewrite_url(url) : url;
        common(curl.get(), target);
        std::string type_line = "Content-Type: " + std::string(content_type);
        curl_slist* list = curl_slist_append(nullptr, type_line.c_str());
        for (const auto& [name, value] : headers) {
            std::string line = name + ": " + value;
            // A failed append returns null and leaves the existing list intact, so the pointer is
            // replaced only on success.
            if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
            // Header values may be secrets (a bearer key): wipe the temporary copy.
            std::fill(line.begin(), line.end(), '\0');
        }
        // libcurl keeps a pointer to the list instead of copying it, so the owner has to live past
        // the perform call.
        std::unique_ptr<curl_slist, ListFree> header_list(list);
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, header_list.get());
        curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
        // The body is not copied either and must stay valid during the transfer. The explicit size
        // below is needed because a string_view need not end in a zero byte and may contain some.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body.size()));
        // Replaces the 10 seconds set by common, which is why common has to run first.
        curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 2L);
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 5L);
        curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
        Response response;
        struct Sink {
            std::string* body;
            // One byte beyond the limit is kept so that a caller can tell an oversized response
            // from one that just fits: with a limit of 100, a body of 101 bytes means there was
            // too much.
            std::size_t max;
        } sink{&response.body, max_response + 1};
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION,
                         +[](char* data, std::size_t size, std::size_t count, void* user) -> std::size_t {
                             auto* s = static_cast<Sink*>(user);
                             const std::size_t n = size * count;
                             // With max 101, 90 bytes stored and a chunk of 50, room is 11 and the
                             // other 39 bytes are dropped. The full n is still returned, since a
                             // smaller count would make libcurl abort the transfer.
                             const std::size_t room = s->max - std::min(s->max, s->body->size());
                             s->body->append(data, std::min(room, n));
                             return n;
                         });
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
        const CURLcode rc = curl_easy_perform(curl.get());
        if (rc != CURLE_OK) {
            return std::unexpected(HttpError{HttpError::Kind::Other, curl_easy_strerror(rc)});
        }
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
        return response;
    }

private:
    void common(CURL* curl, const std::string& url) const {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
        const char* protocols = options_.https_only ? "https" : "http,https";
        // The protocol limit covers redirects too, so an https_only client cannot be led to plain
        // http by a redirect.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    }

    CurlClientOptions options_;
};

}  // namespace

void init_http() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::unique_ptr<HttpClient> make_curl_client(CurlClientOptions options) {
    init_http();
    return std::make_unique<CurlClient>(std::move(options));
}

// Reduces the outcome to whether a 2xx status came back. Transport failures and other statuses
// both give false, and the response body is not used.
bool HttpClient::post_json(const std::string& url, std::string_view body,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
    auto response = post(url, "application/json", body, headers, 0);
    return response && response->status >= 200 && response->status <= 299;
}

// Returns at most max_bytes from the start of the body. A result of exactly that size may be
// complete or cut off, and the caller cannot tell which.
std::expected<std::string, HttpError> get_capped(HttpClient& client, const std::string& url,
                                                 long timeout_seconds, std::size_t max_bytes) {
    std::string body;
    bool full = false;
    auto result = client.get(
        url, timeout_seconds, {},
        [&](platform::ByteView chunk, HttpError&) {
            // The body never grows past max_bytes, so the subtraction cannot wrap. With a cap of
            // 10 and 8 bytes stored, a chunk of 5 adds 2, sets full and stops the transfer.
            const std::size_t room = max_bytes - body.size();
            body.append(reinterpret_cast<const char*>(chunk.data()), std::min(room, chunk.size()));
            full = body.size() == max_bytes;
            return !full;
        });
    // Stopping at the cap is how a capped read ends, not a failure.
    if (!result && !full) return std::unexpected(result.error());
    return body;
}

}  // namespace zevadev::desktop_runtime::net
