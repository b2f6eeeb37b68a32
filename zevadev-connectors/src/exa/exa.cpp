/*
 * Turns call inputs into the JSON bodies of three Exa methods and reduces the replies to small
 * mapped objects. Request building goes through exa_request_body, whose input helpers keep three
 * outcomes apart: an error for an unusable value, an empty optional for one left out, and a value
 * to send. On the way back, map_answer checks that the method is declared and exa_read_answer then
 * copies chosen members, cutting long texts. No state is kept between calls, and each direction
 * stops at the first fault it meets.
 */
#include "exa/exa.hpp"

#include <algorithm>
#include <charconv>

#include "answer_sources.hpp"
#include "providers.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::connectors::exa {

namespace json = platform::json;
using json::Value;

namespace {

// Callers pass the input's key or a fixed phrase as the label, so the error tells which input or
// reply was refused.
std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// Absent, null or a blank text.
bool absent(const Value* v) {
    // Only blank text gets this treatment: 0, false and an empty array count as present and go on
    // to the type checks of the caller.
    return !v || v->is_null() || (v->is_string() && trim_text(v->as_string()).empty());
}

// A trimmed text, none when absent; a wrong type refuses.
Result<std::optional<std::string>> text_input(const Value& input, const char* key) {
    const Value* v = input_value(input, key);
    // Absence is tested before the type, so a null is treated as left out and not refused as a
    // non-text.
    if (absent(v)) return std::optional<std::string>{};
    if (!v->is_string()) return invalid(key);
    return std::optional<std::string>(std::string(trim_text(v->as_string())));
}

// Accepts a JSON number or a text holding one, so 5 and " 5 " both give 5. Text that does not read
// as an integer refuses instead of counting as absent. Ranges are left to the callers, because
// some inputs are lowered to a limit and others are refused.
Result<std::optional<std::int64_t>> whole_input(const Value& input, const char* key) {
    const Value* v = input_value(input, key);
    if (absent(v)) return std::optional<std::int64_t>{};
    std::string_view t;
    if (v->is_number())
        t = v->number_text();
    else if (v->is_string())
        t = trim_text(v->as_string());
    else
        return invalid(key);
    if (auto n = integer_text_value(t)) return std::optional<std::int64_t>(*n);
    return invalid(key);
}

// Takes an array of texts or one text split at commas and line breaks: "a.com, b.com\r\n" gives
// two entries. When only blanks are left the result is none, so the caller leaves the member out
// of the body and does not send an empty list.
Result<std::optional<Value>> list_input(const Value& input, const char* key, std::size_t most) {
    const Value* v = input_value(input, key);
    if (absent(v)) return std::optional<Value>{};
    json::Array entries;
    const auto add = [&](std::string_view piece) -> bool {
        const std::string_view t = trim_text(piece);
        // A blank piece is skipped without an error, which lets a trailing comma or the gap
        // between \r and \n pass.
        if (t.empty()) return true;
        // The limit is in bytes and applies after trimming; one piece that is too long refuses the
        // whole input.
        if (t.size() > 2048) return false;
        entries.push_back(Value::string(std::string(t)));
        return true;
    };
    if (v->is_array()) {
        for (const Value& e : v->items())
            if (!e.is_string() || !add(e.as_string())) return invalid(key);
    } else if (v->is_string()) {
        std::string_view rest = v->as_string();
        while (true) {
            // At the last piece cut is npos, and substr then takes all that remains. The piece
            // must be added before the loop ends, or the final entry would be lost.
            const std::size_t cut = rest.find_first_of(",\r\n");
            if (!add(rest.substr(0, cut))) return invalid(key);
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 1);
        }
    } else {
        return invalid(key);
    }
    // Counted after blanks are dropped, with duplicates counted separately. A list over the limit
    // is refused, not shortened.
    if (entries.size() > most) return invalid(key);
    if (entries.empty()) return std::optional<Value>{};
    return std::optional<Value>(Value::array(std::move(entries)));
}

// Checks only the form, two ASCII letters, and sends them in upper case: " us " becomes "US".
// Whether the code names a real country is not tested.
Result<std::optional<std::string>> user_location(const Value& input) {
    auto text = text_input(input, "userLocation");
    // Passes both an error and an absent value on unchanged; past this line the text is present
    // and not blank.
    if (!text || !*text) return text;
    const std::string& t = **text;
    if (t.size() != 2 || !std::all_of(t.begin(), t.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        }))
        return invalid("userLocation");
    std::string upper = t;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return std::optional<std::string>(upper);
}

// The comparison is case-sensitive, so "Auto" is refused where "auto" is listed. An absent value
// leaves the member out of the body.
Result<void> add_choice(Value& body, const Value& input, const char* key,
                        std::initializer_list<std::string_view> choices) {
    auto text = text_input(input, key);
    if (!text) return std::unexpected(text.error());
    if (!*text) return {};
    if (std::find(choices.begin(), choices.end(), **text) == choices.end()) return invalid(key);
    body.append(key, Value::string(**text));
    return {};
}

Result<void> add_text(Value& body, const Value& input, const char* key) {
    auto text = text_input(input, key);
    if (!text) return std::unexpected(text.error());
    if (*text) body.append(key, Value::string(**text));
    return {};
}

Result<std::string> page_url(const Value& input) {
    const Value* v = input_value(input, "url");
    if (!v || !v->is_string()) return invalid("url");
    std::string url(trim_text(v->as_string()));
    if (url.empty()) return invalid("url");
    if (url.find("://") == std::string::npos) url = "https://" + url;
    // The lower-case copy serves only to compare the scheme. The returned address keeps its case,
    // since paths can be case-sensitive.
    std::string lower = url;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t rest = 0;
    if (lower.starts_with("https://"))
        rest = 8;
    else if (lower.starts_with("http://"))
        rest = 7;
    else
        return invalid("url");
    const std::size_t end = url.find_first_of("/?#", rest);
    const std::string_view host = std::string_view(url).substr(rest, end == std::string::npos ? std::string::npos : end - rest);
    // The required dot refuses bare names such as "localhost". A colon is allowed for a port,
    // while "@" and brackets are not, so user names and bracketed IPv6 hosts are refused.
    const bool host_ok = !host.empty() && host.find('.') != std::string_view::npos &&
                         std::all_of(host.begin(), host.end(), [](char c) {
                             return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                    (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
                         });
    // Refuses ASCII spaces and control characters anywhere in the address. The cast to unsigned
    // matters: where char is signed, the bytes of non-ASCII text would be negative and be refused
    // as well.
    const bool clean = std::none_of(url.begin(), url.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b <= 32 || b == 127;
    });
    if (!host_ok || !clean || url.size() > 2048) return invalid("url");
    // A Unicode space inside (no-break, ideographic) is white space too.
    if (has_white_space_inside(url)) return invalid("url");
    return url;
}

// "schema" is read first, and "outputSchema" only when the former is missing or null. The key
// follows the choice, so an error names the input that was really read.
Result<std::optional<Value>> output_schema(const Value& input) {
    const char* key = "schema";
    const Value* v = input_value(input, "schema");
    if (!v || v->is_null()) {
        key = "outputSchema";
        v = input_value(input, "outputSchema");
    }
    if (absent(v)) return std::optional<Value>{};
    if (v->is_object()) return std::optional<Value>(*v);
    if (v->is_string()) {
        // A schema given as text must parse to a JSON object; a valid array or number is refused
        // like broken JSON.
        auto parsed = json::parse(trim_text(v->as_string()));
        if (parsed && parsed->is_object()) return std::optional<Value>(std::move(*parsed));
    }
    return invalid(key);
}

// The value must already be known to be a text, since as_string is called without a check. The
// limit counts bytes, and the cut falls on a character boundary so that no multi-byte character is
// split.
Value cut_text(const Value& v, std::size_t bytes) {
    return Value::string(std::string(model::cut_at_char_boundary(v.as_string(), bytes)));
}

// Adds nothing when the source is not an object or the member is not a text, so callers can pass
// provider records unchecked.
void copy_cut(Value& out, const Value& from, const char* key, std::size_t bytes) {
    if (const Value* v = from.is_object() ? from.find(key) : nullptr; v && v->is_string())
        out.append(key, cut_text(*v, bytes));
}

}  // namespace

// Inputs are read in a fixed order and the first fault returns, so with several bad inputs the
// error names the one read earliest.
Result<Value> exa_request_body(std::string_view method, const Value& input) {
    Value body = Value::object();
    const auto fail = [](const Result<void>& r) { return std::unexpected(r.error()); };
    if (method == "answer" || method == "search") {
        auto query = text_input(input, "query");
        if (!query) return std::unexpected(query.error());
        if (!*query) return invalid("query");
        body.append("query", Value::string(**query));
    }
    if (method == "answer") {
        if (auto r = add_choice(body, input, "model", {"exa", "exa-pro", "exa-fast", "exa-research"}); !r)
            return fail(r);
        if (auto r = add_text(body, input, "systemPrompt"); !r) return fail(r);
        auto location = user_location(input);
        if (!location) return std::unexpected(location.error());
        if (*location) body.append("userLocation", Value::string(**location));
        auto schema = output_schema(input);
        if (!schema) return std::unexpected(schema.error());
        if (*schema) body.append("outputSchema", std::move(**schema));
        return body;
    }
    if (method == "contents") {
        auto url = page_url(input);
        if (!url) return std::unexpected(url.error());
        body.append("urls", Value::array({Value::string(*url)}));
        auto chars = whole_input(input, "maxCharacters");
        if (!chars) return std::unexpected(chars.error());
        if (*chars && **chars < 1) return invalid("maxCharacters");
        Value text = Value::object();
        // Too large a value is lowered while one below 1 was refused above: 80000 sends 50000, 0
        // is an error, and an absent input sends 20000.
        text.append("maxCharacters", Value::from_i64(*chars ? std::min<std::int64_t>(**chars, 50000) : 20000));
        body.append("text", std::move(text));
        auto summary = text_input(input, "summaryQuery");
        if (!summary) return std::unexpected(summary.error());
        if (*summary) {
            Value s = Value::object();
            s.append("query", Value::string(**summary));
            body.append("summary", std::move(s));
        }
        auto subpages = whole_input(input, "subpages");
        if (!subpages) return std::unexpected(subpages.error());
        if (*subpages) {
            // Zero is valid and is sent as 0; 25 is lowered to 10, the same number of subpages
            // that exa_read_answer keeps.
            if (**subpages < 0) return invalid("subpages");
            body.append("subpages", Value::from_i64(std::min<std::int64_t>(**subpages, 10)));
        }
        auto target = list_input(input, "subpageTarget", 100);
        if (!target) return std::unexpected(target.error());
        if (*target) body.append("subpageTarget", std::move(**target));
        auto age = whole_input(input, "maxAgeHours");
        if (!age) return std::unexpected(age.error());
        if (*age) {
            // Here both ends refuse and nothing is lowered: -1 and 720 pass, -2 and 721 do not.
            if (**age < -1 || **age > 720) return invalid("maxAgeHours");
            body.append("maxAgeHours", Value::from_i64(**age));
        }
        return body;
    }
    if (method == "search") {
        if (auto r = add_choice(body, input, "type", {"auto", "lite", "fast", "instant"}); !r)
            return fail(r);
        auto count = whole_input(input, "numResults");
        if (!count) return std::unexpected(count.error());
        if (*count && **count < 1) return invalid("numResults");
        // The count is sent even when the input is absent, as 10; 500 is lowered to 100.
        body.append("numResults", Value::from_i64(*count ? std::min<std::int64_t>(**count, 100) : 10));
        for (const char* key : {"includeDomains", "excludeDomains"}) {
            auto list = list_input(input, key, 1200);
            if (!list) return std::unexpected(list.error());
            if (*list) body.append(key, std::move(**list));
        }
        // These texts are trimmed and sent as given; the form of the dates and the category is not
        // checked here.
        for (const char* key : {"startPublishedDate", "endPublishedDate", "category", "objective"})
            if (auto r = add_text(body, input, key); !r) return fail(r);
        auto location = user_location(input);
        if (!location) return std::unexpected(location.error());
        if (*location) body.append("userLocation", Value::string(**location));
        if (const Value* m = input_value(input, "moderation"); !absent(m)) {
            // The empty optional separates a value that is not understood from a real false:
            // "FALSE" sends false, while "yes" or the number 1 is refused.
            std::optional<bool> on;
            if (m->is_bool()) {
                on = m->as_bool();
            } else if (m->is_string()) {
                std::string t(trim_text(m->as_string()));
                for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (t == "true") on = true;
                if (t == "false") on = false;
            }
            if (!on) return invalid("moderation");
            body.append("moderation", Value::boolean(*on));
        }
        return body;
    }
    return invalid("exa operation");
}

Result<Value> exa_read_answer(std::string_view method, const Value& answer) {
    if (method != "answer" && method != "search" && method != "contents")
        return invalid("exa operation");
    if (!answer.is_object()) return invalid("exa response");
    Value out = Value::object();
    if (method == "answer") {
        const Value* a = answer.find("answer");
        // The answer may be a text or an object, and either is passed on whole, without a cut.
        if (!a || !(a->is_string() || a->is_object())) return invalid("exa response");
        out.append("answer", *a);
        std::vector<std::string> sources;
        if (const Value* citations = answer.find("citations"); citations && citations->is_array())
            for (const Value& c : citations->items())
                add_source_url(sources, c.is_object() ? c.find("url") : nullptr);
        json::Array list;
        for (std::string& s : sources) list.push_back(Value::string(std::move(s)));
        out.append("sources", Value::array(std::move(list)));
        return out;
    }
    const Value* results = answer.find("results");
    if (method == "search") {
        if (!results || !results->is_array()) return invalid("exa response");
        json::Array kept;
        for (const Value& r : results->items()) {
            // An entry is added even for a result that is not an object, so the mapped list keeps
            // the length and order of the provider's. Members of another type than those handled
            // below are left out.
            Value entry = Value::object();
            if (r.is_object())
                for (const char* key : {"url", "title", "publishedDate", "author", "score"}) {
                    const Value* v = r.find(key);
                    if (!v) continue;
                    if (v->is_string())
                        entry.append(key, cut_text(*v, 2048));
                    else if (v->is_number() || v->is_null())
                        entry.append(key, *v);
                }
            kept.push_back(std::move(entry));
        }
        out.append("results", Value::array(std::move(kept)));
        return out;
    }
    const Value* statuses = answer.find("statuses");
    const bool has_results = results && results->is_array();
    // Either list is enough, because a page that could not be read may be reported through
    // "statuses" alone.
    if (!has_results && !(statuses && statuses->is_array())) return invalid("exa response");
    if (has_results && results->size() > 0) {
        // The request names exactly one address, so only the first result is read.
        const Value& page = results->items().front();
        copy_cut(out, page, "url", 2048);
        copy_cut(out, page, "title", 2048);
        copy_cut(out, page, "text", 60000);
        copy_cut(out, page, "summary", 8000);
        if (const Value* subs = page.is_object() ? page.find("subpages") : nullptr; subs && subs->is_array()) {
            json::Array kept;
            for (std::size_t i = 0; i < subs->size() && i < 10; ++i) {
                Value entry = Value::object();
                copy_cut(entry, subs->items()[i], "url", 2048);
                copy_cut(entry, subs->items()[i], "title", 2048);
                copy_cut(entry, subs->items()[i], "text", 8000);
                kept.push_back(std::move(entry));
            }
            out.append("subpages", Value::array(std::move(kept)));
        }
        return out;
    }
    // Reached when there is no result: the first status marked "error" supplies the address and
    // the tag, and later ones are ignored. With no such status the mapped object stays empty.
    if (statuses && statuses->is_array())
        for (const Value& s : statuses->items()) {
            const Value* status = s.is_object() ? s.find("status") : nullptr;
            if (!status || !status->is_string() || status->as_string() != "error") continue;
            if (const Value* id = s.find("id"); id && id->is_string()) out.append("url", cut_text(*id, 2048));
            const Value* tag = kit::value_at_pointer(s, "/error/tag");
            out.append("error_tag", tag && tag->is_string() ? cut_text(*tag, 64)
                                                            : Value::string("CRAWL_UNKNOWN_ERROR"));
            break;
        }
    return out;
}

Result<std::optional<Value>> ExaIntegration::request_body(std::string_view method,
                                                          const Value& input) const {
    // A body is built for each accepted method, so the optional is filled on success; other
    // methods end in an error.
    auto body = exa_request_body(method, input);
    if (!body) return std::unexpected(body.error());
    return std::optional<Value>(std::move(*body));
}

Result<Value> ExaIntegration::map_answer(std::string_view method, std::uint16_t,
                                         const Value& answer, const Value&) const {
    if (auto m = declared_method(method); !m) return std::unexpected(m.error());
    return exa_read_answer(method, answer);
}

}  // namespace zevadev::connectors::exa

namespace zevadev::connectors::detail {

IntegrationPtr make_exa_integration(Override base) {
    return std::make_shared<const exa::ExaIntegration>(std::move(base));
}

}  // namespace zevadev::connectors::detail
