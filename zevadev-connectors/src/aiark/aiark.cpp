/*
 * Builds the body of AI Ark's two searches, decides when paging stops and recognises one plan
 * error. Body building and paging share a cap of 10,000 rows: aiark_search_body refuses a start
 * page beyond it, and next_page_token ends the search before the following page would cross it.
 * Pages count from 1 in the input and from 0 in the body. Whatever these rules don't settle goes
 * to DeclaredIntegration.
 */
#include "aiark/aiark.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "providers.hpp"

namespace zevadev::connectors::aiark {

namespace json = platform::json;
using json::Value;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}


}  // namespace

Result<std::int64_t> aiark_search_integer(const Value& input, std::string_view key,
                                          std::int64_t fallback) {
    const Value* v = input_value(input, key);
    // Only an absent or null member takes the fallback. A fraction or an empty text is an error,
    // so a mistyped size never turns silently into the default.
    if (!v || v->is_null()) return fallback;
    if (v->is_number()) {
        if (auto n = whole_number_value(*v)) return *n;
        return invalid("aiark search input");
    }
    if (!v->is_string()) return invalid("aiark search input");
    if (auto n = integer_text_value(trim_text(v->as_string()))) return *n;
    return invalid("aiark search input");
}

Result<std::optional<Value>> aiark_search_body(std::string_view method, const Value& input) {
    const bool people = method == "search_people";
    if (!people && method != "search_companies") return std::optional<Value>{};
    // The limit applies to the whole input in compact form, including members that never reach the
    // body.
    if (json::to_compact(input).size() > 32768) return invalid("aiark search input");
    Value body = Value::object();
    // The first key also names the error when no filter is left: "contact" for people, "account"
    // for companies.
    const char* keys[2] = {people ? "contact" : "account", people ? "account" : "lookalikeDomains"};
    for (const char* key : keys) {
        const Value* v = input_value(input, key);
        // An empty object counts as not given. This test comes before the type checks, so even
        // `lookalikeDomains` may be an empty object.
        if (!v || v->is_null() || (v->is_object() && v->size() == 0)) continue;
        const bool lookalike = std::string_view(key) == "lookalikeDomains";
        if (v->is_object()) {
            if (lookalike) return invalid("aiark search input");
            body.append(key, *v);
        } else if (v->is_array()) {
            if (!lookalike || v->size() > 5) return invalid("aiark search input");
            for (const Value& d : v->items())
                if (!d.is_string() || trim_text(d.as_string()).empty())
                    return invalid("aiark search input");
            // An empty list is accepted but not sent, so it doesn't count as a filter in the check
            // below.
            if (v->size() > 0) body.append(key, *v);
        } else {
            return invalid("aiark search input");
        }
    }
    if (body.size() == 0) return invalid(keys[0]);
    auto size = aiark_search_integer(input, "size", 100);
    if (!size) return std::unexpected(size.error());
    auto page = aiark_search_integer(input, "page", 1);
    if (!page) return std::unexpected(page.error());
    if (*size < 1 || *page < 1) return invalid("aiark search input");
    // A size above 100 is lowered, not refused. The page limit uses the lowered value: size 500
    // gives 100 rows and pages up to 100, while size 30 gives pages up to 333. Dividing instead of
    // multiplying keeps a huge page number from overflowing.
    const std::int64_t rows = std::min<std::int64_t>(*size, 100);
    if (*page > 10000 / rows) return invalid("aiark search input");
    body.append("page", Value::from_i64(*page - 1));
    body.append("size", Value::from_i64(rows));
    return std::optional<Value>(std::move(body));
}

Result<std::optional<Value>> AiArkIntegration::request_body(std::string_view method,
                                                            const Value& input) const {
    return aiark_search_body(method, input);
}

Result<std::optional<ListPageToken>> AiArkIntegration::next_page_token(
    PaginationKind kind, const ListPageToken& current, const Value& answer) const {
    using Next = std::optional<ListPageToken>;
    if (kind == PaginationKind::none) return Next{};
    if (answer.is_object()) {
        const auto is_true = [&](std::string_view key) {
            const Value* v = answer.find(key);
            return v && v->is_bool() && v->as_bool();
        };
        bool ended = is_true("last") || is_true("empty");
        const Value* number = answer.find("number");
        const Value* size = answer.find("size");
        const auto n = number ? whole_number_value(*number) : std::nullopt;
        const auto s = size ? whole_number_value(*size) : std::nullopt;
        // `number` is the zero-based page just read, so the next page ends at row (number + 2) ×
        // size. With size 100, number 98 gives 10,000 and paging goes on; number 99 gives 10,100
        // and it ends.
        if (n && s) {
            // (number + 2) × size, saturated to the signed 64-bit range.
            constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
            constexpr std::int64_t bottom = std::numeric_limits<std::int64_t>::min();
            std::int64_t next = 0, rows = 0;
            if (__builtin_add_overflow(*n, 2, &next)) next = *n > 0 ? top : bottom;
            // A product overflows upwards when both factors have the same sign, so the sign test
            // picks the end of the range to saturate to.
            if (__builtin_mul_overflow(next, *s, &rows))
                rows = (next > 0) == (*s > 0) ? top : bottom;
            if (rows > 10000) ended = true;
        }
        // The end found here binds only page paging; another kind still follows the declared
        // paging.
        if (ended && kind == PaginationKind::page) return Next{};
    }
    return DeclaredIntegration::next_page_token(kind, current, answer);
}

std::optional<std::string> AiArkIntegration::provider_error_code(std::uint16_t status,
                                                                 const Value& body) const {
    if (status != 403) return std::nullopt;
    const Value* text = kit::value_at_pointer(body, "/message");
    // `/error` is read only when `/message` is missing or no string. Another text in `/message` is
    // final, and the comparison is exact apart from the surrounding space.
    if (!text || !text->is_string()) text = kit::value_at_pointer(body, "/error");
    if (text && text->is_string() &&
        trim_text(text->as_string()) == "API access is not included in your plan")
        return "plan_without_api_access";
    return std::nullopt;
}

}  // namespace zevadev::connectors::aiark

namespace zevadev::connectors::detail {

IntegrationPtr make_aiark_integration(Override base) {
    return std::make_shared<const aiark::AiArkIntegration>(std::move(base));
}

}  // namespace zevadev::connectors::detail
