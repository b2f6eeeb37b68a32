/*
 * Builds the JSON body of a Parallel search request from a loosely typed input object, and reduces
 * the JSON answer to an array of plain result objects. The two free functions do the work and keep
 * no state; the ParallelIntegration overrides hand their arguments to them and pass any error back
 * unchanged. Unusable queries, an unknown mode or a malformed answer end in an invalid_value
 * error, while optional fields of the wrong type are skipped.
 */
#include "parallel/parallel.hpp"

#include <algorithm>

#include "providers.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::connectors::parallel {

namespace json = platform::json;
using json::Value;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// A JSON number written as plain digits that fits 64 unsigned bits.
std::optional<std::uint64_t> plain_count(const Value* v) {
    // The digit check on the raw text turns away forms such as -5, 2.5 and 1e3, so callers treat
    // them like an absent value.
    if (!v || !v->is_number()) return std::nullopt;
    const std::string& t = v->number_text();
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return v->as_u64();
}

}  // namespace

Result<Value> parallel_request_body(const Value& input) {
    const Value* source = input_value(input, "search_queries");
    // An absent or null search_queries falls back to query, but an empty array does not: it stays
    // the source and fails the emptiness check below.
    if (!source || source->is_null()) source = input_value(input, "query");
    if (!source) return invalid("search_queries");
    json::Array queries;
    // Trims first, so blank entries never count as queries; input made up of nothing else is
    // rejected below.
    const auto add = [&](std::string_view q) {
        const std::string_view t = trim_text(q);
        if (!t.empty()) queries.push_back(Value::string(std::string(t)));
    };
    if (source->is_array()) {
        for (const Value& q : source->items())
            if (q.is_string()) add(q.as_string());
    } else if (source->is_string()) {
        // A single string holds one query per line: "a\n\n b" yields "a" and "b".
        std::string_view rest = source->as_string();
        while (true) {
            const std::size_t nl = rest.find('\n');
            add(rest.substr(0, nl));
            // Must come before remove_prefix: on the last line nl is npos, and nl + 1 would wrap
            // to 0, so the loop would never end.
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
    } else {
        return invalid("search_queries");
    }
    if (queries.empty()) return invalid("search_queries");
    Value body = Value::object();
    body.append("search_queries", Value::array(std::move(queries)));
    if (const Value* o = input_value(input, "objective"); o && o->is_string()) {
        const std::string_view t = trim_text(o->as_string());
        if (!t.empty()) body.append("objective", Value::string(std::string(t)));
    }
    if (const Value* m = input_value(input, "mode"); m && m->is_string()) {
        const std::string mode(trim_text(m->as_string()));
        if (!mode.empty()) {
            // A non-string or blank mode is left out, but an unknown word fails the whole request.
            // The match is case-sensitive, so "Fast" is refused.
            if (mode != "turbo" && mode != "fast" && mode != "basic" && mode != "advanced")
                return invalid("mode");
            body.append("mode", Value::string(mode));
        }
    }
    if (auto chars = plain_count(input_value(input, "max_chars_total")))
        body.append("max_chars_total", Value::from_u64(*chars));
    const auto max = plain_count(input_value(input, "max_results"));
    Value settings = Value::object();
    // The setting is sent even when the caller gives none, and is capped at 10: 25 becomes 10, 3
    // stays 3, and a missing value or 2.5 gives 10.
    settings.append("max_results", Value::from_u64(max ? std::min<std::uint64_t>(*max, 10) : 10));
    body.append("advanced_settings", std::move(settings));
    return body;
}

Result<Value> parallel_read_answer(const Value& answer) {
    if (!answer.is_object()) return invalid("parallel response");
    // An object whose type is "error" is refused even if it also carries results.
    if (const Value* type = answer.find("type"); type && type->is_string() && type->as_string() == "error")
        return invalid("parallel response");
    const Value* results = answer.find("results");
    if (!results || !results->is_array()) return invalid("parallel response");
    json::Array out;
    for (const Value& r : results->items()) {
        // An entry that is not an object still yields an empty item, so the output keeps the
        // length and order of results.
        Value item = Value::object();
        if (r.is_object()) {
            for (const char* key : {"url", "title", "publish_date"})
                if (const Value* v = r.find(key)) item.append(key, *v);
            if (const Value* excerpts = r.find("excerpts"); excerpts && excerpts->is_array()) {
                json::Array texts;
                for (const Value& e : excerpts->items())
                    if (e.is_string())
                        texts.push_back(Value::string(
                            std::string(model::cut_at_char_boundary(e.as_string(), 4000))));
                item.append("excerpts", Value::array(std::move(texts)));
            }
        }
        out.push_back(std::move(item));
    }
    return Value::array(std::move(out));
}

Result<std::optional<Value>> ParallelIntegration::request_body(std::string_view,
                                                               const Value& input) const {
    auto body = parallel_request_body(input);
    if (!body) return std::unexpected(body.error());
    return std::optional<Value>(std::move(*body));
}

Result<Value> ParallelIntegration::map_answer(std::string_view method, std::uint16_t,
                                              const Value& answer, const Value&) const {
    // An undeclared method fails here, before the answer is looked at.
    if (auto m = declared_method(method); !m) return std::unexpected(m.error());
    return parallel_read_answer(answer);
}

}  // namespace zevadev::connectors::parallel

namespace zevadev::connectors::detail {

IntegrationPtr make_parallel_integration(Override base) {
    return std::make_shared<const parallel::ParallelIntegration>(std::move(base));
}

}  // namespace zevadev::connectors::detail
