/*
 * Checks the input of two Apify methods before a request is built and writes the JSON body of one
 * of them. The place limit of maps_search and the page limit of website_contacts go through the
 * same bounded reader, so a number and its text form are held to one range. The integration class
 * lays these rules over DeclaredIntegration: build_request looks for a removed method, then checks
 * the input, and only then hands over to the base. On the answer side it reclassifies one status
 * and extracts one error text. No state is kept between calls.
 */
#include "apify/apify.hpp"

#include <charconv>
#include <cmath>

#include "providers.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::connectors::apify {

namespace json = platform::json;
using json::Value;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

}  // namespace

Result<std::optional<std::int64_t>> bounded_whole_input(const Value& input, const char* key,
                                                        std::int64_t highest) {
    using Out = std::optional<std::int64_t>;
    const Value* v = input_value(input, key);
    // Out{} is a success that holds no number, which leaves the caller to decide whether the input
    // is optional: apify_check_input refuses it for max_places, while apify_request_body falls
    // back to 5 for max_pages.
    if (!v || v->is_null()) return Out{};
    std::optional<std::int64_t> n;
    if (v->is_string()) {
        std::string_view t = trim_text(v->as_string());
        if (t.empty()) return Out{};
        n = integer_text_value(t);
        if (!n) return invalid(key);
    } else if (v->is_number()) {
        n = whole_number_value(*v);
        if (!n) return invalid(key);
    } else {
        return invalid(key);
    }
    if (*n < 1 || *n > highest) return invalid(key);
    return n;
}

Result<void> apify_check_input(std::string_view method, const Value& input) {
    if (method != "maps_search") return {};
    const Value* terms = input_value(input, "search_terms");
    if (!terms) return invalid("search_terms");
    std::size_t count = 0;
    if (terms->is_array()) {
        // Entries that are blank or not strings are passed over rather than refused, so ["cafe",
        // "", 7] counts as one term.
        for (const Value& t : terms->items())
            if (t.is_string() && !trim_text(t.as_string()).empty()) ++count;
    } else if (terms->is_string()) {
        std::string_view rest = terms->as_string();
        // Blank pieces do not count, so "a,,b," gives two terms. With no comma left, substr(0,
        // npos) takes the whole rest, which is why the last piece is counted before the loop ends.
        while (true) {
            const std::size_t comma = rest.find(',');
            if (!trim_text(rest.substr(0, comma)).empty()) ++count;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    } else {
        return invalid("search_terms");
    }
    if (count == 0 || count > 3) return invalid("search_terms");
    auto places = bounded_whole_input(input, "max_places", 50);
    // The Result may hold an error or an empty optional; both end in the same refusal, which makes
    // max_places mandatory.
    if (!places || !*places) return invalid("max_places");
    return {};
}

Result<std::optional<Value>> apify_request_body(std::string_view method, const Value& input) {
    if (method != "website_contacts") return std::optional<Value>{};
    const Value* website = input_value(input, "website");
    if (!website || !website->is_string()) return invalid("website");
    const std::string_view site = trim_text(website->as_string());
    if (site.empty() || has_white_space_inside(site)) return invalid("website");
    const std::string start =
        site.find("://") != std::string_view::npos ? std::string(site) : "https://" + std::string(site);
    auto pages = bounded_whole_input(input, "max_pages", 20);
    if (!pages) return std::unexpected(pages.error());
    const std::int64_t count = pages->value_or(5);
    Value url = Value::object();
    url.append("url", Value::string(start));
    Value body = Value::object();
    body.append("startUrls", Value::array({std::move(url)}));
    // There is one start URL, so the cap per URL and the overall cap carry the same number.
    body.append("maxRequestsPerStartUrl", Value::from_i64(count));
    body.append("maxRequests", Value::from_i64(count));
    body.append("maxDepth", Value::from_i64(1));
    body.append("sameDomain", Value::boolean(true));
    body.append("mergeContacts", Value::boolean(true));
    body.append("considerChildFrames", Value::boolean(false));
    Value proxy = Value::object();
    proxy.append("useApifyProxy", Value::boolean(true));
    body.append("proxyConfig", std::move(proxy));
    return std::optional<Value>(std::move(body));
}

Result<void> ApifyIntegration::check_input(std::string_view method, const Value& input) const {
    return apify_check_input(method, input);
}

Result<std::optional<Value>> ApifyIntegration::request_body(std::string_view method,
                                                            const Value& input) const {
    return apify_request_body(method, input);
}

Result<ProviderHttpRequest> ApifyIntegration::build_request(std::string_view method,
                                                            const Value& input) const {
    auto m = check_method_not_removed(method);
    if (!m) return std::unexpected(m.error());
    if (auto ok = apify_check_input(method, input); !ok) return std::unexpected(ok.error());
    return DeclaredIntegration::build_request(method, input);
}

kit::ProblemClass ApifyIntegration::failure_class(std::optional<std::uint16_t> status,
                                                  const Value* body) const {
    // An empty status compares unequal to 408, so a call that got no status is left to the base
    // class.
    if (status == 408) return kit::ProblemClass::provider_response_lost;
    return DeclaredIntegration::failure_class(status, body);
}

std::optional<std::string> ApifyIntegration::provider_error_message(std::uint16_t status,
                                                                    const Value& body) const {
    if (status != 400) return std::nullopt;
    const Value* message = kit::value_at_pointer(body, "/error/message");
    if (!message || !message->is_string()) return std::nullopt;
    const std::string_view t = trim_text(message->as_string());
    // A blank message gives nothing rather than an empty string, the same as a missing one.
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace zevadev::connectors::apify

namespace zevadev::connectors::detail {

IntegrationPtr make_apify_integration(Override base) {
    return std::make_shared<const apify::ApifyIntegration>(std::move(base));
}

}  // namespace zevadev::connectors::detail
