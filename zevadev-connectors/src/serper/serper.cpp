/*
 * Turns connector input into Serper request bodies and reshapes Serper's answers for search, maps
 * and reviews. Bodies come from serper_request_body, which request_body wraps; map_answer picks
 * the answer shape by method name. The plain methods keep the provider's lists whole, while the
 * "_row" ones return a capped list plus what is needed to ask for more. next_page_token works
 * apart from both, deriving the following token from the current one and an answer. No function
 * here keeps state between calls.
 */
#include "serper/serper.hpp"

#include <cmath>
#include <limits>

#include "providers.hpp"

namespace zevadev::connectors::serper {

namespace json = platform::json;
using json::Value;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// Present, not null and not a blank text.
void copy_given(Value& body, const Value& input, const char* key) {
    const Value* v = input_value(input, key);
    if (!v || v->is_null() || (v->is_string() && trim_text(v->as_string()).empty())) return;
    body.append(key, *v);
}

// Drops entries from the end while the list's compact text exceeds 24,576 bytes; one stays. The
// list's size is its brackets, its entries and the commas between them, so each entry is written
// once.
void shorten(json::Array& list) {
    // The total starts at 2 for the brackets. Three entries of 10,000 bytes make 2 + 30,000 + 2
    // commas = 30,004; dropping the last leaves 20,003, which fits.
    std::vector<std::size_t> sizes;
    sizes.reserve(list.size());
    std::size_t total = 2;
    std::string text;
    for (const Value& entry : list) {
        text.clear();
        json::write_compact(entry, text);
        sizes.push_back(text.size());
        total += text.size();
    }
    total += list.empty() ? 0 : list.size() - 1;
    while (list.size() > 1 && total > 24576) {
        // The extra 1 is the comma before the dropped entry, which exists because the loop runs
        // only with two or more entries.
        total -= sizes.back() + 1;
        sizes.pop_back();
        list.pop_back();
    }
}

// Absent and null keys are left out of the result, but blank text is copied, unlike in copy_given.
void copy_present(Value& out, const Value& from, std::initializer_list<const char*> keys) {
    if (!from.is_object()) return;
    for (const char* key : keys)
        if (const Value* v = from.find(key); v && !v->is_null()) out.append(key, *v);
}

Value begin_answer(std::string_view method) {
    Value out = Value::object();
    out.append("provider", Value::string("serper"));
    out.append("operation", Value::string(std::string(method)));
    return out;
}

// Returns up to ten entries, with the first entry's chosen fields repeated at the top level. A
// missing, empty or non-array list gives an empty list and no next_page, so a caller can tell
// there is nothing further to fetch.
Value row_answer(std::string_view method, const Value& answer, const char* list_key,
                 std::initializer_list<const char*> top) {
    Value out = begin_answer(method);
    const Value* list = answer.is_object() ? answer.find(list_key) : nullptr;
    if (!list || !list->is_array() || list->size() == 0) {
        out.append(list_key, Value::array());
        return out;
    }
    json::Array kept(list->items().begin(),
                     list->items().begin() + std::min<std::size_t>(list->size(), 10));
    // A single entry is kept whatever its size, so measuring it would be wasted work. Since
    // shorten leaves at least one entry, front() below is valid.
    if (list->size() > 1) shorten(kept);
    copy_present(out, kept.front(), top);
    // The next page follows the page echoed in the answer: 3 gives 4. Without a usable echoed
    // number, or with a negative one, it stays 2, as if the first page had been read. The largest
    // 64-bit value is kept as it is, because adding 1 would wrap to 0.
    std::uint64_t next = 2;
    if (const Value* page = kit::value_at_pointer(answer, "/searchParameters/page")) {
        const std::string& t = page->is_number() ? page->number_text() : std::string();
        if (auto n = page->is_number() && !t.empty() && t.front() != '-' ? page->as_u64() : std::nullopt)
            next = *n == std::numeric_limits<std::uint64_t>::max() ? *n : *n + 1;
    }
    out.append("next_page", Value::from_u64(next));
    out.append(list_key, Value::array(std::move(kept)));
    return out;
}

}  // namespace

// Reduces a review to at most four fields. "snippet" wins over "text", and the nested user name
// over "author"; the choice depends on presence, so a null snippet still hides "text". A review
// that is not an object becomes an empty object.
Value serper_review_fields(const Value& review) {
    Value out = Value::object();
    if (!review.is_object()) return out;
    if (const Value* v = review.find("rating")) out.append("rating", *v);
    if (const Value* v = review.find("snippet"))
        out.append("snippet", *v);
    else if (const Value* t = review.find("text"))
        out.append("snippet", *t);
    if (const Value* v = review.find("isoDate")) out.append("isoDate", *v);
    if (const Value* v = kit::value_at_pointer(review, "/user/name"))
        out.append("author", *v);
    else if (const Value* a = review.find("author"))
        out.append("author", *a);
    return out;
}

// Any method other than the four search and maps names is built as a reviews request, so the name
// itself is not checked here. A missing required field fails with that field's key as the label.
Result<Value> serper_request_body(std::string_view method, const Value& input) {
    Value body = Value::object();
    // Sends the trimmed text, so " pizza " goes out as "pizza". Optional fields go through
    // copy_given instead and keep their spaces.
    const auto required = [&](const char* key) -> Result<void> {
        const Value* v = input_value(input, key);
        if (!v || !v->is_string() || trim_text(v->as_string()).empty()) return invalid(key);
        body.append(key, Value::string(std::string(trim_text(v->as_string()))));
        return {};
    };
    if (method == "search" || method == "search_row" || method == "maps" || method == "maps_row") {
        if (auto ok = required("q"); !ok) return std::unexpected(ok.error());
        const bool maps = method.starts_with("maps");
        for (const char* key : {"page", maps ? "ll" : "num", "gl", "hl"}) copy_given(body, input, key);
        return body;
    }
    if (auto ok = required("placeId"); !ok) return std::unexpected(ok.error());
    for (const char* key : {"cid", "hl", "limit"}) copy_given(body, input, key);
    // Works on the copy already in the body, so a limit of 800 is sent as 500 and the input stays
    // unchanged. Limits given as text, and numbers that yield no whole value, pass through as they
    // are.
    if (Value* limit = body.find("limit"); limit && limit->is_number()) {
        if (auto n = whole_number_value(*limit); n && *n > 500) *limit = Value::from_i64(500);
    }
    // The two reviews methods read the token from different input keys, but both send it as
    // nextPageToken.
    if (method == "reviews_row") {
        copy_given(body, input, "nextPageToken");
    } else if (const Value* cursor = input_value(input, "cursor"); cursor && cursor->is_string()) {
        body.append("nextPageToken", *cursor);
    }
    return body;
}

Result<std::optional<Value>> SerperIntegration::request_body(std::string_view method,
                                                             const Value& input) const {
    auto body = serper_request_body(method, input);
    if (!body) return std::unexpected(body.error());
    return std::optional<Value>(std::move(*body));
}

Result<Value> SerperIntegration::map_answer(std::string_view method, std::uint16_t,
                                            const Value& answer, const Value&) const {
    // Rejecting undeclared names first matters because the code at the end handles whatever name
    // is left as reviews_row.
    if (auto m = declared_method(method); !m) return std::unexpected(m.error());
    if (method == "search" || method == "maps") {
        Value out = begin_answer(method);
        const char* key = method == "search" ? "organic" : "places";
        // The list is passed on uncapped and unfiltered; if the answer lacks it, the key is left
        // out rather than set to an empty list.
        if (const Value* list = answer.is_object() ? answer.find(key) : nullptr)
            out.append(key, *list);
        return out;
    }
    if (method == "reviews") {
        Value out = begin_answer(method);
        const Value* reviews = answer.is_object() ? answer.find("reviews") : nullptr;
        // Only an array is reduced review by review. Another type is handed on untouched, and a
        // missing value becomes an empty list.
        if (reviews && reviews->is_array()) {
            json::Array kept;
            for (const Value& r : reviews->items()) kept.push_back(serper_review_fields(r));
            out.append("reviews", Value::array(std::move(kept)));
        } else if (reviews) {
            out.append("reviews", *reviews);
        } else {
            out.append("reviews", Value::array());
        }
        if (const Value* token = answer.is_object() ? answer.find("nextPageToken") : nullptr)
            out.append("nextPageToken", *token);
        return out;
    }
    if (method == "search_row") return row_answer(method, answer, "organic", {"title", "link", "snippet"});
    if (method == "maps_row")
        return row_answer(method, answer, "places",
                          {"title", "address", "phoneNumber", "website", "rating", "ratingCount",
                           "placeId"});
    // reviews_row
    Value out = begin_answer(method);
    const Value* reviews = answer.is_object() ? answer.find("reviews") : nullptr;
    json::Array kept;
    if (reviews && reviews->is_array() && reviews->size() > 0) {
        // At most 20 reviews are taken, and shorten may then drop more from the end to meet the
        // byte limit.
        for (std::size_t i = 0; i < reviews->size() && i < 20; ++i) {
            const Value& r = reviews->items()[i];
            Value fields = serper_review_fields(r);
            if (const Value* date = r.is_object() ? r.find("date") : nullptr)
                fields.append("date", *date);
            kept.push_back(std::move(fields));
        }
        if (reviews->size() > 1) shorten(kept);
    }
    // Counted after shortening and before kept is moved away below: 35 reviews cut to 20 and then
    // to 12 report 12.
    out.append("reviews_returned", Value::from_u64(kept.size()));
    if (const Value* token = answer.is_object() ? answer.find("nextPageToken") : nullptr;
        token && token->is_string() && !trim_text(token->as_string()).empty() && !kept.empty())
        out.append("next_page_token", *token);
    out.append("reviews", Value::array(std::move(kept)));
    return out;
}

// An empty optional means the listing has ended, while an error means the token or the answer
// could not be used.
Result<std::optional<ListPageToken>> SerperIntegration::next_page_token(
    PaginationKind kind, const ListPageToken& current, const Value& answer) const {
    using Next = std::optional<ListPageToken>;
    switch (kind) {
        case PaginationKind::none:
            return Next{};
        case PaginationKind::page: {
            const auto* page = std::get_if<kit::PageToken>(&current);
            if (!page) return invalid("serper page token");
            if (auto ok = kit::validate_list_page_token(current); !ok)
                return std::unexpected(ok.error());
            if (!answer.is_object()) return invalid("serper pagination response");
            const Value* list = nullptr;
            // The first key present decides, even if its value is not an array, in which case the
            // check below fails.
            for (const char* key : {"organic", "places", "reviews"})
                if ((list = answer.find(key))) break;
            if (!list || !list->is_array()) return invalid("serper pagination response");
            // Ending is signalled only by an empty list, so a short last page still leads to one
            // more request. This comes before the limit check, so an empty answer on the highest
            // page ends normally.
            if (list->size() == 0) return Next{};
            if (page->page == 4294967295u) return invalid("serper page token");
            return Next{kit::PageToken{page->page + 1}};
        }
        case PaginationKind::cursor: {
            if (auto ok = kit::validate_list_page_token(current); !ok)
                return std::unexpected(ok.error());
            if (!answer.is_object()) return invalid("serper pagination response");
            const Value* reviews = answer.find("reviews");
            // An answer with other members but no reviews ends the listing; a completely empty
            // object is treated as an error.
            if (!reviews) {
                if (answer.size() == 0) return invalid("serper pagination response");
                return Next{};
            }
            if (!reviews->is_array()) return invalid("serper pagination response");
            const Value* token = answer.find("nextPageToken");
            // A token that arrives with no reviews is ignored, so a run of empty pages cannot keep
            // the listing going.
            if (!token || !token->is_string() || trim_text(token->as_string()).empty() ||
                reviews->size() == 0)
                return Next{};
            auto next = kit::cursor_page_token(token->as_string());
            if (!next) return std::unexpected(next.error());
            return Next{std::move(*next)};
        }
        // No request body built here carries an offset, so this kind is refused.
        case PaginationKind::offset:
            return invalid("serper pagination model");
    }
    return Next{};
}

}  // namespace zevadev::connectors::serper

namespace zevadev::connectors::detail {

IntegrationPtr make_serper_integration(Override base) {
    return std::make_shared<const serper::SerperIntegration>(std::move(base));
}

}  // namespace zevadev::connectors::detail
