/*
 * Holds the steps around a call to an AI provider: reading the web search flag and the output
 * schema from the call's input, finding JSON in the answer text and checking it against the
 * schema, then adding token usage and an estimated cost to the mapped answer. The functions keep
 * no state; what they share is the constant price table and small helpers. Bad input comes back as
 * a StorageError, while an answer without usable JSON or a usage count that cannot be read gives
 * an empty optional.
 */
#include "ai_answers.hpp"

#include <algorithm>
#include <cmath>

#include "zevadev/connector_kit/integration/integration.hpp"
#include "zevadev/connectors/method_fields.hpp"
#include "zevadev/model/output_schema.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::connectors {

namespace json = platform::json;
using json::Value;
using model::StorageError;

namespace {

struct Price {
    std::string_view provider;
    std::string_view model;
    double input, cache_read, cache_write, output, web_search;
};

// US dollars per million tokens, and per web search request.
constexpr Price model_price_table[] = {
    {"openai", "gpt-5", 1.25, 0.125, 1.25, 10.0, 0.01},
    {"openai", "gpt-5-mini", 0.25, 0.025, 0.25, 2.0, 0.01},
    {"openai", "gpt-5-nano", 0.05, 0.005, 0.05, 0.4, 0.01},
    {"openai", "gpt-4.1-mini", 0.4, 0.1, 0.4, 1.6, 0.01},
    {"anthropic", "claude-sonnet-4-5", 3.0, 0.3, 3.75, 15.0, 0.01},
    {"anthropic", "claude-sonnet-4-6", 3.0, 0.3, 3.75, 15.0, 0.01},
    {"anthropic", "claude-haiku-4-5", 1.0, 0.1, 1.25, 5.0, 0.01},
    {"anthropic", "claude-opus-4-1", 15.0, 1.5, 18.75, 75.0, 0.01},
    {"anthropic", "claude-opus-4-5", 5.0, 0.5, 6.25, 25.0, 0.01},
};

// Bare strings, numbers and booleans are valid JSON too, but count as no answer here, so an answer
// such as `42` gives none.
std::optional<Value> object_or_array(std::string_view text) {
    auto parsed = json::parse(trim_text(text));
    if (parsed && (parsed->is_object() || parsed->is_array())) return std::move(*parsed);
    return std::nullopt;
}

}  // namespace

// Missing, null and blank all mean off, and text is matched trimmed and in any ASCII case, so "
// TRUE " is on. Anything else, such as the number 1 or "yes", is an error rather than a silent
// off.
std::expected<bool, StorageError> web_search_flag(const Value& input) {
    const Value* v = input_value(input, "web_search");
    if (!v || v->is_null()) return false;
    if (v->is_bool()) return v->as_bool();
    if (v->is_string()) {
        std::string t(trim_text(v->as_string()));
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (t == "true") return true;
        if (t == "false" || t.empty()) return false;
    }
    return std::unexpected(StorageError::invalid_value("web_search"));
}

// An empty optional means no schema was given; an error means one was given but cannot be used.
// The schema may be an object or its JSON text, and both go through the same compile step, so the
// caller receives the compiled form, not the one written.
std::expected<std::optional<Value>, StorageError> read_output_schema(const Value& input) {
    if (!input.is_object()) return std::optional<Value>{};
    const Value* v = input.find("schema");
    if (!v || v->is_null() || (v->is_string() && trim_text(v->as_string()).empty()))
        return std::optional<Value>{};
    if (v->is_string()) {
        auto parsed = json::parse(v->as_string());
        if (!parsed)
            return std::unexpected(StorageError::invalid_argument("schema", "the schema is not valid JSON"));
        if (!parsed->is_object())
            return std::unexpected(
                StorageError::invalid_argument("schema", "the schema must be a JSON object"));
        auto compiled = model::compile_output_schema(*parsed);
        if (!compiled)
            return std::unexpected(StorageError::invalid_argument(
                "schema", "this column's saved schema cannot run (" +
                              compiled.error().invalid_argument().reason +
                              "); edit this column's fields"));
        return std::optional<Value>(std::move(*compiled));
    }
    if (!v->is_object())
        return std::unexpected(StorageError::invalid_argument("schema", "the schema must be a JSON object"));
    auto compiled = model::compile_output_schema(*v);
    if (!compiled)
        return std::unexpected(StorageError::invalid_argument(
            "schema", "this column's saved schema cannot run (" +
                          compiled.error().invalid_argument().reason + "); edit this column's fields"));
    return std::optional<Value>(std::move(*compiled));
}

std::expected<void, StorageError> check_answer_against_schema(const Value& schema,
                                                              const Value& answer) {
    return model::validate_answer(schema, answer, "");
}

// Tries three readings in turn: the whole text, the first fenced block, then the first balanced
// `{...}`. A reading that does not parse falls through to the next.
std::optional<Value> json_in_answer_text(std::string_view text) {
    if (auto whole = object_or_array(text)) return whole;
    if (const std::size_t open = text.find("```"); open != std::string_view::npos) {
        // Skips the rest of the opening fence line, such as a `json` tag. With
        // "```json\n{\"a\":1}\n```" the line ends at 7 and the closing fence is at 16, so the 8
        // bytes from 8 are parsed.
        const std::size_t line = text.find('\n', open + 3);
        if (line != std::string_view::npos) {
            const std::size_t close = text.find("```", line + 1);
            if (close != std::string_view::npos)
                if (auto block = object_or_array(text.substr(line + 1, close - line - 1))) return block;
        }
    }
    const std::size_t start = text.find('{');
    if (start == std::string_view::npos) return std::nullopt;
    int depth = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        // Braces inside a string must not change the depth: in {"a":"}"} the first `}` is text. An
        // escaped quote does not end the string.
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            // The first balanced object decides: if it does not parse, later braces are not tried.
            return object_or_array(text.substr(start, i - start + 1));
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> known_usage_count(const Value& usage, std::string_view pointer) {
    const Value* v = connector_kit::value_at_pointer(usage, pointer);
    if (!v || !v->is_number()) return std::nullopt;
    const std::string& t = v->number_text();
    // Requires plain digits, so -1, 1.5 and 1e3 are unknown rather than rounded or converted.
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return v->as_u64();
}

// Unknown becomes 0 here; use `known_usage_count` where a missing count must differ from zero.
std::uint64_t usage_count(const Value& usage, std::string_view pointer) {
    return known_usage_count(usage, pointer).value_or(0);
}

// Usage is always appended, but the cost only when the model is known and priced, so a missing
// `cost_usd` means no estimate, not a free call.
void usage_and_cost(Value& mapped, std::string_view provider, const std::optional<std::string>& model,
                    const TokenUsage& u, const Value& raw) {
    Value usage = Value::object();
    usage.append("input_tokens", Value::from_u64(u.input));
    usage.append("output_tokens", Value::from_u64(u.output));
    usage.append("cache_read_tokens", Value::from_u64(u.cache_read));
    usage.append("cache_write_tokens", Value::from_u64(u.cache_write));
    usage.append("web_search_requests", Value::from_u64(u.web_search_requests));
    usage.append("raw", raw);
    if (u.reasoning) usage.append("reasoning_tokens", Value::from_u64(*u.reasoning));
    mapped.append("usage", std::move(usage));
    if (!model) return;
    const Price* price = nullptr;
    // Besides the exact name, a name continuing with "-20" matches, which covers dated names:
    // "gpt-5-2025-08-07" takes the gpt-5 price, while "gpt-5-mini" does not.
    for (const Price& p : model_price_table)
        if (p.provider == provider &&
            (*model == p.model || std::string_view(*model).starts_with(std::string(p.model) + "-20")))
            price = &p;
    if (!price) return;
    // Stops at zero, as unsigned subtraction would wrap to a huge count when the cache counts
    // exceed the input.
    const auto minus = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
    // Cached tokens are taken out of the input count because they are charged at their own rates
    // below. For gpt-5-mini with input 10,000, cache_read 4,000, output 1,000 and 2 searches,
    // 6,000 are uncached and the cost is 0.0015 + 0.0001 + 0.002 + 0.02 = 0.0236.
    const std::uint64_t uncached = minus(minus(u.input, u.cache_read), u.cache_write);
    const double cost = static_cast<double>(uncached) * price->input / 1e6 +
                        static_cast<double>(u.cache_read) * price->cache_read / 1e6 +
                        static_cast<double>(u.cache_write) * price->cache_write / 1e6 +
                        static_cast<double>(u.output) * price->output / 1e6 +
                        static_cast<double>(u.web_search_requests) * price->web_search;
    // Rounded to a millionth of a dollar, so a very small call can show 0.
    mapped.append("cost_usd", Value::from_double(std::round(cost * 1e6) / 1e6));
    mapped.append("cost_estimated", Value::boolean(true));
}

std::string cut_answer_text(std::string text, std::size_t bytes) {
    // Only the length of the cut view is used, so resizing the string it looks into does no harm.
    text.resize(model::cut_at_char_boundary(text, bytes).size());
    return text;
}

}  // namespace zevadev::connectors
