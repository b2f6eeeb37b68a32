/*
 * Turns a generate or extract input into a Messages API request and reads the answer back into
 * text, JSON, sources, usage and cost. build_request checks the input before DeclaredIntegration
 * builds the request, then adds the version header. On the way back, map_method_answer calls
 * map_answer, and for extract it also holds the parsed JSON against the schema in the input. The
 * schema is read again from the input at each stage, so no state is kept between request and
 * answer.
 */
#include "anthropic/anthropic.hpp"

#include <algorithm>
#include <cmath>

#include "ai_answers.hpp"
#include "answer_sources.hpp"
#include "providers.hpp"

namespace zevadev::connectors::anthropic {

namespace json = platform::json;
using json::Value;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}
std::unexpected<StorageError> transport(model::ProviderTransportKind kind) {
    return std::unexpected(StorageError::provider_transport(kind));
}

const Value* member(const Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

bool is_type(const Value& v, std::string_view type) {
    const Value* t = member(v, "type");
    return t && t->is_string() && t->as_string() == type;
}

// A JSON number or a text that reads as a decimal number.
std::optional<double> decimal(const Value& v) {
    // Numbers and numeric texts end up as the same finite double, so callers test ranges once for
    // both forms.
    if (v.is_number()) return v.as_finite_double();
    if (!v.is_string()) return std::nullopt;
    auto parsed = Value::number(std::string(trim_text(v.as_string())));
    if (!parsed) return std::nullopt;
    return parsed->as_finite_double();
}

}  // namespace

Result<std::int64_t> anthropic_max_searches(const Value& input) {
    const Value* v = input_value(input, "max_searches");
    if (!v || v->is_null() || (v->is_string() && trim_text(v->as_string()).empty())) return 3;
    const auto d = decimal(*v);
    // The range is tested before the cast, so the double always fits the integer. 3, 3.0 and "3"
    // all give 3, while 2.5 and 6 are refused.
    if (!d || std::trunc(*d) != *d || *d < 1 || *d > 5) return invalid("max_searches");
    return static_cast<std::int64_t>(*d);
}

// The checks run in a fixed order, so the first field at fault decides the error. `max_searches`
// is checked even when web search is off, and the schema only for extract.
Result<void> anthropic_check_input(std::string_view method, const Value& input) {
    if (auto m = required_input_text(input, "model"); !m) return std::unexpected(m.error());
    if (auto w = web_search_flag(input); !w) return std::unexpected(w.error());
    if (auto s = anthropic_max_searches(input); !s) return std::unexpected(s.error());
    if (auto i = required_input_text(input, "input"); !i) return std::unexpected(i.error());
    if (method == "extract")
        if (auto s = read_output_schema(input); !s) return std::unexpected(s.error());
    return {};
}

Result<Value> anthropic_request_body(std::string_view method, const Value& input) {
    auto model_name = required_input_text(input, "model");
    if (!model_name) return std::unexpected(model_name.error());
    auto search = web_search_flag(input);
    if (!search) return std::unexpected(search.error());
    std::optional<Value> schema;
    if (method == "extract") {
        auto read = read_output_schema(input);
        if (!read) return std::unexpected(read.error());
        schema = std::move(*read);
    }
    auto prompt = required_input_text(input, "input");
    if (!prompt) return std::unexpected(prompt.error());
    // With web search on, the schema travels as an instruction in the prompt; without it, as
    // `output_config` further down. The two conditions exclude each other, so a schema is sent in
    // exactly one way.
    if (*search && schema)
        *prompt += "\n\nReply with only a JSON object that follows this JSON schema:\n" +
                   json::to_compact(*schema);
    std::uint64_t max_tokens = 4096;
    if (const Value* m = input_value(input, "max_tokens"); m && m->is_number()) {
        const std::string& t = m->number_text();
        // The input can only lower the cap of 4096. 1000 is used as given, while 5000, a negative
        // number or a fraction leaves 4096 in place without an error.
        if (!t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
            if (auto n = m->as_u64(); n && *n < 4096) max_tokens = *n;
    }
    Value body = Value::object();
    body.append("model", Value::string(std::move(*model_name)));
    body.append("max_tokens", Value::from_u64(max_tokens));
    Value message = Value::object();
    message.append("role", Value::string("user"));
    message.append("content", Value::string(std::move(*prompt)));
    body.append("messages", Value::array({std::move(message)}));
    if (const Value* s = input_value(input, "system"); s && s->is_string() && !trim_text(s->as_string()).empty())
        body.append("system", Value::string(std::string(trim_text(s->as_string()))));
    if (const Value* t = input_value(input, "temperature"); t && !t->is_null()) {
        const auto d = decimal(*t);
        if (!d || *d < 0 || *d > 1) return invalid("temperature");
        // A number is passed on as it was written; a text such as "0.5" is converted, so the body
        // always carries a JSON number.
        body.append("temperature", t->is_number() ? *t : Value::from_double(*d));
    }
    if (!*search && schema) {
        Value format = Value::object();
        format.append("type", Value::string("json_schema"));
        // This empties the schema, which is possible because the prompt no longer needs it at this
        // point.
        format.append("schema", std::move(*schema));
        Value config = Value::object();
        config.append("format", std::move(format));
        body.append("output_config", std::move(config));
    }
    if (*search) {
        auto uses = anthropic_max_searches(input);
        if (!uses) return std::unexpected(uses.error());
        Value tool = Value::object();
        tool.append("type", Value::string("web_search_20250305"));
        tool.append("name", Value::string("web_search"));
        tool.append("max_uses", Value::from_i64(*uses));
        body.append("tools", Value::array({std::move(tool)}));
    }
    return body;
}

Result<Value> anthropic_read_answer(const Value& answer) {
    using model::ProviderTransportKind;
    const auto refused = [] { return transport(ProviderTransportKind::InvalidSuccessBody); };
    if (!answer.is_object() || is_type(answer, "error")) return refused();
    const Value* stop = answer.find("stop_reason");
    if (!stop || !stop->is_string()) return refused();
    // An answer stopped by the token cap is incomplete, so it gets its own error kind instead of
    // being returned as a result. Any stop reason other than "end_turn" is refused below.
    if (stop->as_string() == "max_tokens") return transport(ProviderTransportKind::ResponseTooLarge);
    if (stop->as_string() != "end_turn") return refused();
    const Value* content = answer.find("content");
    if (!content || !content->is_array()) return refused();
    // Finds the run of text blocks after the last block of another type. For text,
    // server_tool_use, web_search_tool_result, text, text, `first` ends at 3, so the remark before
    // the search stays out of the answer. Empty content, or content ending in a non-text block,
    // leaves `first` equal to the size and is refused.
    std::size_t first = 0;
    for (std::size_t i = 0; i < content->size(); ++i)
        if (!is_type(content->items()[i], "text")) first = i + 1;
    if (first == content->size()) return refused();
    std::string text;
    for (std::size_t i = first; i < content->size(); ++i) {
        const Value* t = member(content->items()[i], "text");
        // Bytes past the limit are cut below anyway; a few are kept to find the boundary.
        if (t && t->is_string() && text.size() < 1000000)
            text.append(t->as_string(), 0, 1000000 + 4 - text.size());
    }
    if (trim_text(text).empty()) return refused();
    text = cut_answer_text(std::move(text), 1000000);
    Value out = Value::object();
    // JSON is optional here: an answer without any still succeeds, and map_method_answer decides
    // whether that is an error. It is parsed from the cut text, so `json` and `text` come from the
    // same bytes.
    if (auto parsed = json_in_answer_text(text)) out.append("json", std::move(*parsed));
    out.append("text", Value::string(text));
    out.append("output", Value::string(text));
    std::vector<std::string> sources;
    // Citations of the final text go in first because the list is capped at 10; search results
    // from all blocks fill only the places left.
    for (std::size_t i = first; i < content->size(); ++i)
        if (const Value* cites = member(content->items()[i], "citations"); cites && cites->is_array())
            for (const Value& c : cites->items()) add_source_url(sources, member(c, "url"));
    for (const Value& block : content->items())
        if (is_type(block, "web_search_tool_result"))
            if (const Value* results = member(block, "content"); results && results->is_array())
                for (const Value& r : results->items()) add_source_url(sources, member(r, "url"));
    if (!sources.empty()) {
        json::Array list;
        for (std::string& s : sources) list.push_back(Value::string(std::move(s)));
        out.append("sources", Value::array(std::move(list)));
    }
    if (const Value* usage = answer.find("usage"); usage && usage->is_object()) {
        const std::uint64_t input = usage_count(*usage, "/input_tokens");
        const std::uint64_t created = usage_count(*usage, "/cache_creation_input_tokens");
        const std::uint64_t read = usage_count(*usage, "/cache_read_input_tokens");
        TokenUsage u;
        // The input total includes both cache counts, which are also kept apart below. With 100
        // input, 20 created and 300 read, `input` is 420, `cache_read` 300 and `cache_write` 20.
        u.input = input + created + read;
        u.output = usage_count(*usage, "/output_tokens");
        u.cache_read = read;
        u.cache_write = created;
        u.web_search_requests = usage_count(*usage, "/server_tool_use/web_search_requests");
        // The model named in the answer, not the one asked for, is used for the cost. Without a
        // name, none is passed on.
        const Value* model_name = answer.find("model");
        usage_and_cost(out, "anthropic",
                       model_name && model_name->is_string() ? std::optional(model_name->as_string())
                                                             : std::nullopt,
                       u, *usage);
    }
    return out;
}

Result<void> AnthropicIntegration::check_input(std::string_view method, const Value& input) const {
    return anthropic_check_input(method, input);
}

Result<std::optional<Value>> AnthropicIntegration::request_body(std::string_view method,
                                                                const Value& input) const {
    auto body = anthropic_request_body(method, input);
    if (!body) return std::unexpected(body.error());
    return std::optional<Value>(std::move(*body));
}

Result<ProviderHttpRequest> AnthropicIntegration::build_request(std::string_view method,
                                                                const Value& input) const {
    // A removed method is reported before any fault in its input.
    auto m = check_method_not_removed(method);
    if (!m) return std::unexpected(m.error());
    if (auto ok = anthropic_check_input(method, input); !ok) return std::unexpected(ok.error());
    auto request = DeclaredIntegration::build_request(method, input);
    if (!request) return request;
    // The API version goes before the content type.
    request->headers.insert(request->headers.begin(), {"anthropic-version", "2023-06-01"});
    return request;
}

// Status and input play no part in the mapping; only the method name is checked before the answer
// is read.
Result<Value> AnthropicIntegration::map_answer(std::string_view method, std::uint16_t,
                                               const Value& answer, const Value&) const {
    if (auto m = declared_method(method); !m) return std::unexpected(m.error());
    return anthropic_read_answer(answer);
}

Result<Value> AnthropicIntegration::map_method_answer(std::string_view method, std::uint16_t status,
                                                      const Value& answer, const Value& input) const {
    if (auto m = declared_method(method); !m) return std::unexpected(m.error());
    auto mapped = map_answer(method, status, answer, input);
    // A failed mapping is returned as it is, and methods other than extract need no schema check.
    if (!mapped || method != "extract") return mapped;
    auto schema = read_output_schema(input);
    if (!schema) return std::unexpected(schema.error());
    // Without a schema, an extract answer passes even when no JSON was found in it.
    if (!*schema) return mapped;
    const Value* parsed = mapped->find("json");
    if (!parsed)
        return std::unexpected(StorageError::invalid_argument("answer", "the answer is not a JSON object"));
    // `parsed` points into `mapped`, so `mapped` must stay unchanged until this check is done.
    if (auto ok = check_answer_against_schema(**schema, *parsed); !ok) return std::unexpected(ok.error());
    return mapped;
}

}  // namespace zevadev::connectors::anthropic

namespace zevadev::connectors::detail {

// The instance is shared as const, which fits the const methods above: they hold no state for a
// single call.
IntegrationPtr make_anthropic_integration(Override base) {
    return std::make_shared<const anthropic::AnthropicIntegration>(std::move(base));
}

}  // namespace zevadev::connectors::detail
