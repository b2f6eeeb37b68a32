/*
 * Builds the request body for a Spider page fetch and reduces the answer to one page with its url,
 * status and content. spider_request_body requires a url and takes the choices from
 * spider_request_options, which refuses values outside fixed lists. map_answer reads the first
 * page only and turns a page-level error or a status outside 200 to 299 into an invalid-body
 * failure, so such a page is not passed on as content.
 */
#include "spider/spider.hpp"

#include <algorithm>
#include <array>

#include "providers.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::connectors::spider {

namespace json = platform::json;
using json::Value;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// Missing, blank and non-text values all count as not given, so a number under "proxy" is ignored
// while an unknown proxy name is refused.
std::optional<std::string> given_text(const Value& input, std::string_view key) {
    const Value* v = input_value(input, key);
    if (!v || !v->is_string()) return std::nullopt;
    const std::string_view t = trim_text(v->as_string());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// The match is exact and case-sensitive: "chrome" passes, "Chrome" does not.
template <std::size_t N>
bool one_of(const std::string& text, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), text) != names.end();
}

std::unexpected<StorageError> invalid_body() {
    return std::unexpected(
        StorageError::provider_transport(model::ProviderTransportKind::InvalidSuccessBody));
}

}  // namespace

Result<SpiderOptions> spider_request_options(const Value& input) {
    SpiderOptions out;
    if (auto request = given_text(input, "request")) {
        // "smart" is accepted but leaves the option unset, so the body carries no "request" key,
        // just as when nothing was given.
        if (*request != "smart") {
            if (!one_of(*request, std::array<std::string_view, 3>{"http", "chrome", "SmartMode"}))
                return invalid("request");
            out.request = std::move(*request);
        }
    }
    if (auto proxy = given_text(input, "proxy")) {
        if (!one_of(*proxy, std::array<std::string_view, 3>{"residential", "mobile", "isp"}))
            return invalid("proxy");
        out.proxy = std::move(*proxy);
    }
    // When no format is given, the value that SpiderOptions starts with stays in place, so the
    // body can always include this key.
    if (auto format = given_text(input, "return_format")) {
        if (!one_of(*format, std::array<std::string_view, 8>{"raw", "bytes", "text", "html2text",
                                                             "markdown", "commonmark", "xml",
                                                             "empty"}))
            return invalid("return_format");
        out.return_format = std::move(*format);
    }
    return out;
}

Result<Value> spider_request_body(const Value& input) {
    const auto url = given_text(input, "url");
    if (!url) return invalid("url");
    // The url is checked before the options, so a bad url is the error reported when both are
    // wrong.
    if (auto ok = model::validate_custom_http_endpoint(*url); !ok)
        return std::unexpected(ok.error());
    auto options = spider_request_options(input);
    if (!options) return std::unexpected(options.error());
    Value body = Value::object();
    body.append("url", Value::string(*url));
    if (options->request) body.append("request", Value::string(std::move(*options->request)));
    if (options->proxy) body.append("proxy", Value::string(std::move(*options->proxy)));
    body.append("return_format", Value::string(std::move(options->return_format)));
    return body;
}

Result<std::optional<Value>> SpiderIntegration::request_body(std::string_view,
                                                             const Value& input) const {
    auto body = spider_request_body(input);
    if (!body) return std::unexpected(body.error());
    return std::optional<Value>(std::move(*body));
}

Result<Value> SpiderIntegration::map_answer(std::string_view method, std::uint16_t,
                                            const Value& answer, const Value&) const {
    auto m = declared_method(method);
    if (!m) return std::unexpected(m.error());
    if (!answer.is_array() || answer.size() == 0) return invalid_body();
    const Value& page = answer.items().front();
    Value out = Value::object();
    out.append("provider", Value::string("spider"));
    out.append("operation", Value::string(std::string(method)));
    // A first item that is not an object still succeeds, with empty content and neither url nor
    // status.
    if (!page.is_object()) {
        out.append("content", Value::string(""));
        return out;
    }
    // A page can report its own failure inside a successful reply, so non-blank error text fails
    // the call whatever the page's status says.
    if (const Value* e = page.find("error"); e && e->is_string() && !trim_text(e->as_string()).empty())
        return invalid_body();
    const Value* status = page.find("status");
    if (status && status->is_number()) {
        const std::string& t = status->number_text();
        // Only a status written in plain digits is held to the range: 204 passes and 404 fails.
        // Digits too long for 64 bits give no number and fail as well.
        const bool digits =
            !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits) {
            const auto n = status->as_u64();
            if (!n || *n < 200 || *n > 299) return invalid_body();
        }
    }
    if (const Value* url = page.find("url"); url && url->is_string() && !url->as_string().empty())
        out.append("url", *url);
    if (status && status->is_number()) out.append("status", *status);
    const Value* content = page.find("content");
    // Missing or non-text content becomes empty text, so "content" is present in each successful
    // result. The view points into answer, which outlives it.
    const std::string_view text =
        content && content->is_string() ? std::string_view(content->as_string()) : "";
    out.append("content", Value::string(std::string(model::cut_at_char_boundary(text, 50000))));
    return out;
}

}  // namespace zevadev::connectors::spider

namespace zevadev::connectors::detail {

// Shares one const instance, so it is used through const methods only.
IntegrationPtr make_spider_integration(Override base) {
    return std::make_shared<const spider::SpiderIntegration>(std::move(base));
}

}  // namespace zevadev::connectors::detail
