#pragma once

// The HTTP client of telemetry, crash reporting and the self-update: GETs that stream their body
// and JSON POSTs. Proxies come from the environment. libcurl stays behind this header.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/platform/bytes.hpp"

namespace zevadev::desktop_runtime::net {

struct HttpError {
    enum class Kind {
        Other,        // connection, time-out, HTTP status, disk
        InvalidData,  // what arrived failed a size or integrity check
    };
    Kind kind = Kind::Other;
    std::string message{};
};

// Called once before the first chunk with the announced content length; false stops the
// transfer with the error the callback left in `error`.
using LengthSink = std::function<bool(std::optional<std::uint64_t> length, HttpError& error)>;
// Called per body chunk; false stops the transfer with the error left in `error`.
using ChunkSink = std::function<bool(platform::ByteView chunk, HttpError& error)>;

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // GET with a whole-request time limit. A connection failure, time-out or a final status of
    // 400 to 599 is an error of kind Other. Redirects are followed.
    virtual std::expected<void, HttpError> get(const std::string& url, long timeout_seconds,
                                               const LengthSink& on_length,
                                               const ChunkSink& on_chunk) = 0;

    // POST with a content type: connect time-out 2 s, total 5 s, no redirects. The status and at
    // most `max_response` bytes of the answer (one more marks it as longer).
    struct Response {
        long status = 0;
        std::string body;
    };
    virtual std::expected<Response, HttpError> post(
        const std::string& url, std::string_view content_type, std::string_view body,
        const std::vector<std::pair<std::string, std::string>>& headers,
        std::size_t max_response) = 0;

    // POST of a JSON body; success for a 2xx answer only.
    bool post_json(const std::string& url, std::string_view body,
                   const std::vector<std::pair<std::string, std::string>>& headers);
};

struct CurlClientOptions {
    // Only https:// is allowed, for the request and for redirects.
    bool https_only = true;
    // Rewrites every URL before it is requested (tests point release hosts at a local server).
    std::function<std::string(const std::string&)> rewrite_url;
};

// Initialises libcurl's global state; call once from the main thread before threads start
// (later calls do nothing).
void init_http();

std::unique_ptr<HttpClient> make_curl_client(CurlClientOptions options = {});

// Reads at most `max_bytes` of a GET's body.
std::expected<std::string, HttpError> get_capped(HttpClient& client, const std::string& url,
                                                 long timeout_seconds, std::size_t max_bytes);

}  // namespace zevadev::desktop_runtime::net
