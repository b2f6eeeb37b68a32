/*
 * Builds OpenAI Responses API requests for plain text and for JSON extraction, and turns the reply
 * into one mapped object. Input is checked before the shared request builder runs, and the body is
 * then made from the same inputs. A reply passes through status, refusal and text checks before
 * its JSON, sources and token usage are collected. When an extraction has a schema, the parsed
 * JSON is also checked against it, and the errors for bad JSON depend on a label shared between
 * the reading step and the schema step.
 */
#include "openai/openai.hpp"

#include "ai_answers.hpp"
#include "answer_sources.hpp"
#include "providers.hpp"

namespace zevadev::connectors::openai {

namespace json = platform::json;
using json::Value;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}
std::unexpected<StorageError> answer_error(const char* reason) {
    return std::unexpected(StorageError::invalid_argument("answer", reason));
}

// Returns null for anything but an object, which lets the readers below walk an unexpected answer
// without testing each level's type.
const Value* member(const Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

bool is_type(const Value& v, std::string_view type) {
    const Value* t = member(v, "type");
    return t && t->is_string() && t->as_string() == type;
}

// Makes two passes over the output so that the URLs cited in the answer text are added before the
// ones a search merely visited or listed. Items of an unexpected shape are skipped, because
// missing sources are no reason to fail the answer.
json::Array sources_of(const Value& answer) {
    std::vector<std::string> sources;
    const Value* output = member(answer, "output");
    if (output && output->is_array()) {
        for (const Value& item : output->items()) {
            const Value* content = member(item, "content");
            if (!content || !content->is_array()) continue;
            for (const Value& part : content->items()) {
                const Value* notes = member(part, "annotations");
                if (!notes || !notes->is_array()) continue;
                for (const Value& note : notes->items())
                    if (is_type(note, "url_citation")) add_source_url(sources, member(note, "url"));
            }
        }
        for (const Value& item : output->items()) {
            if (!is_type(item, "web_search_call")) continue;
            const Value* action = member(item, "action");
            if (!action) continue;
            add_source_url(sources, member(*action, "url"));
            if (const Value* list = member(*action, "sources"); list && list->is_array())
                for (const Value& s : list->items()) add_source_url(sources, member(s, "url"));
        }
    }
    json::Array out;
    for (std::string& s : sources) out.push_back(Value::string(std::move(s)));
    return out;
}

}  // namespace

// Stops at the first bad input, in the order model, prompt, search flag, schema. The schema is
// read just for `extract`, so a malformed one does not matter to other methods.
Result<void> openai_check_input(std::string_view method, const Value& input) {
    if (auto m = required_input_text(input, "model"); !m) return std::unexpected(m.error());
    if (auto i = required_input_text(input, "input"); !i) return std::unexpected(i.error());
    if (auto w = web_search_flag(input); !w) return std::unexpected(w.error());
    if (method == "extract")
        if (auto s = read_output_schema(input); !s) return std::unexpected(s.error());
    return {};
}

// Reads the inputs again instead of relying on `openai_check_input` having run, so it fails with
// an error of its own when called directly.
Result<Value> openai_request_body(std::string_view method, const Value& input) {
    auto model_name = required_input_text(input, "model");
    if (!model_name) return std::unexpected(model_name.error());
    auto prompt = required_input_text(input, "input");
    if (!prompt) return std::unexpected(prompt.error());
    Value body = Value::object();
    body.append("model", Value::string(std::move(*model_name)));
    body.append("input", Value::string(std::move(*prompt)));
    if (method == "extract") {
        auto schema = read_output_schema(input);
        if (!schema) return std::unexpected(schema.error());
        // Two layers are tested: the result above says whether the schema could be read, and the
        // optional here whether one was given. Without a schema, `extract` sends no format and the
        // model is held to JSON only when its answer is read.
        if (*schema) {
            Value format = Value::object();
            format.append("type", Value::string("json_schema"));
            format.append("name", Value::string("zevadev_extract"));
            format.append("strict", Value::boolean(true));
            format.append("schema", std::move(**schema));
            Value text = Value::object();
            text.append("format", std::move(format));
            body.append("text", std::move(text));
        }
    }
    auto search = web_search_flag(input);
    if (!search) return std::unexpected(search.error());
    if (*search) {
        Value tool = Value::object();
        tool.append("type", Value::string("web_search"));
        body.append("tools", Value::array({std::move(tool)}));
        // Asks for the list of pages the search consulted, which `sources_of` later reads from
        // `action/sources`.
        body.append("include", Value::array({Value::string("web_search_call.action.sources")}));
    }
    return body;
}

// The order of the checks decides which error is reported. The status comes first, since a failed
// or incomplete response may have no usable output, then a refusal, and the text last. A status
// outside the known set is an error and is not treated as finished.
Result<Value> openai_read_answer(std::string_view method, const Value& answer) {
    const Value* status = member(answer, "status");
    if (!status || !status->is_string() || status->as_string().empty()) return invalid("status");
    const std::string& state = status->as_string();
    if (state == "failed") return invalid("openai failed response");
    if (state == "incomplete") {
        const Value* reason = kit::value_at_pointer(answer, "/incomplete_details/reason");
        if (reason && reason->is_string() && reason->as_string() == "max_output_tokens")
            return answer_error("the answer was cut short (max_output_tokens)");
        return answer_error("the answer is incomplete");
    }
    if (state != "completed") return invalid("unknown response status");
    const Value* output = member(answer, "output");
    if (!output || !output->is_array()) return invalid("response output");
    for (const Value& item : output->items())
        if (is_type(item, "refusal")) return answer_error("the model refused the request");
    std::string text;
    for (const Value& item : output->items()) {
        const Value* content = member(item, "content");
        if (!content || !content->is_array()) continue;
        for (const Value& part : content->items()) {
            const Value* t = member(part, "text");
            // Bytes past the limit are cut below anyway; a few are kept to find the boundary.
            if (is_type(part, "output_text") && t && t->is_string() && text.size() < 16384)
                text.append(t->as_string(), 0, 16384 + 4 - text.size());
        }
    }
    text = cut_answer_text(std::move(text), 16384);
    // Text made up of white space alone counts as no answer.
    if (trim_text(text).empty())
        return std::unexpected(StorageError::empty_value("response output_text"));
    Value out = Value::object();
    std::optional<Value> parsed;
    if (method == "extract") {
        // `extract` needs the entire text to be JSON, while other methods take JSON found in the
        // text and may have none. `map_method_answer` matches the label used here, so the two must
        // change together.
        auto whole = json::parse(text);
        if (!whole) return invalid("response output_text");
        parsed = std::move(*whole);
    } else {
        parsed = json_in_answer_text(text);
    }
    out.append("text", Value::string(text));
    if (parsed) out.append("json", std::move(*parsed));
    if (json::Array sources = sources_of(answer); !sources.empty())
        out.append("sources", Value::array(std::move(sources)));
    if (const Value* usage = member(answer, "usage"); usage && usage->is_object()) {
        TokenUsage u;
        u.input = usage_count(*usage, "/input_tokens");
        u.output = usage_count(*usage, "/output_tokens");
        u.cache_read = usage_count(*usage, "/input_tokens_details/cached_tokens");
        u.cache_write = usage_count(*usage, "/input_tokens_details/cache_write_tokens");
        u.reasoning = known_usage_count(*usage, "/output_tokens_details/reasoning_tokens");
        // Searches are counted from the output items, not read from the usage object.
        for (const Value& item : output->items())
            if (is_type(item, "web_search_call")) ++u.web_search_requests;
        const Value* model_name = member(answer, "model");
        usage_and_cost(out, "openai",
                       model_name && model_name->is_string() ? std::optional(model_name->as_string())
                                                             : std::nullopt,
                       u, *usage);
    }
    out.append("provider", Value::string("openai"));
    out.append("operation", Value::string(std::string(method)));
    return out;
}

Result<void> OpenAiIntegration::check_input(std::string_view method, const Value& input) const {
    return openai_check_input(method, input);
}

Result<std::optional<Value>> OpenAiIntegration::request_body(std::string_view method,
                                                             const Value& input) const {
    auto body = openai_request_body(method, input);
    if (!body) return std::unexpected(body.error());
    return std::optional<Value>(std::move(*body));
}

// A bad input is refused here, before `DeclaredIntegration` assembles the request.
Result<ProviderHttpRequest> OpenAiIntegration::build_request(std::string_view method,
                                                             const Value& input) const {
    auto m = check_method_not_removed(method);
    if (!m) return std::unexpected(m.error());
    if (auto ok = openai_check_input(method, input); !ok) return std::unexpected(ok.error());
    return DeclaredIntegration::build_request(method, input);
}

Result<Value> OpenAiIntegration::map_answer(std::string_view method, std::uint16_t,
                                            const Value& answer, const Value&) const {
    if (auto m = declared_method(method); !m) return std::unexpected(m.error());
    return openai_read_answer(method, answer);
}

// The schema is read before the answer, so a malformed schema is reported whatever the model
// returned. Without one, the result of `map_answer` is passed on as it is, errors included.
Result<Value> OpenAiIntegration::map_method_answer(std::string_view method, std::uint16_t status,
                                                   const Value& answer, const Value& input) const {
    if (auto m = declared_method(method); !m) return std::unexpected(m.error());
    std::optional<Value> schema;
    if (method == "extract") {
        auto read = read_output_schema(input);
        if (!read) return std::unexpected(read.error());
        schema = std::move(*read);
    }
    auto mapped = map_answer(method, status, answer, input);
    if (!schema) return mapped;
    if (!mapped) {
        // Text that failed to parse gets a clearer error here, recognised by its kind and label.
        // The label alone is not enough, because `openai_read_answer` also uses it for empty text,
        // and that error should pass through unchanged.
        if (mapped.error().kind() == model::StorageErrorKind::InvalidValue &&
            mapped.error().label() == "response output_text")
            return answer_error("the answer is not a JSON object");
        return mapped;
    }
    const Value* parsed = mapped->find("json");
    if (!parsed) return answer_error("the answer is not a JSON object");
    if (auto ok = check_answer_against_schema(*schema, *parsed); !ok) return std::unexpected(ok.error());
    return mapped;
}

// The search sources named here are already gathered into `sources` by `sources_of`.
std::vector<std::string_view> OpenAiIntegration::dropped_answer_paths(std::string_view) const {
    return {"/output/*/encrypted_content", "/output/*/action/sources"};
}

std::vector<std::pair<std::string_view, std::optional<std::string_view>>>
OpenAiIntegration::overlaid_answer_keys(std::string_view) const {
    // The mapped answer has a `text` of its own, while the Responses API uses that name for its
    // text settings, so the key is paired with the separate name `text_config`. `usage` is paired
    // with no other name.
    return {{"text", "text_config"}, {"usage", std::nullopt}};
}

}  // namespace zevadev::connectors::openai

namespace zevadev::connectors::detail {

IntegrationPtr make_openai_integration(Override base) {
    return std::make_shared<const openai::OpenAiIntegration>(std::move(base));
}

}  // namespace zevadev::connectors::detail
