// OpenAI and Anthropic: input checks, bodies, answers with usage and cost, the schema check.

#include <gtest/gtest.h>

#include "ai_answers.hpp"
#include "openai/openai.hpp"
#include "provider_tables.hpp"

namespace zevadev::connectors {
namespace {

using namespace testing;

// Pasted as raw JSON into the inputs below. Expected request bodies repeat it in compact form, so
// a change here has to be made in those as well.
const char* object_schema =
    R"({"type": "object", "properties": {"name": {"type": "string"}}, "required": ["name"], "additionalProperties": false})";

// Wraps an output in a response whose status passes the first check. Both arguments are raw JSON,
// not text: `output` is normally an array, and `extra` adds top-level members and must begin with
// a comma.
std::string completed(const std::string& output, const std::string& extra = "") {
    return R"({"status": "completed", "output": )" + output + extra + "}";
}

// Builds the item through JSON values instead of pasting text, so quotes and line breaks in `text`
// are escaped. The fenced and schema cases depend on that.
std::string text_item(const std::string& text) {
    platform::json::Value part = J(R"({"type": "output_text"})");
    part.set("text", platform::json::Value::string(text));
    platform::json::Value item = J(R"({"type": "message"})");
    item.set("content", platform::json::Value::array({part}));
    return platform::json::to_compact(item);
}

TEST(AiAnswers, JsonInAnswerText) {
    struct Case {
        const char* text;
        const char* found;  // nullptr: nothing
    };
    // The JSON may be the whole text, sit in a fenced block or stand within prose. The brace
    // inside the string "x}y" must not end the object early. A bare 42 is not taken, as only
    // objects and arrays are found here. In the broken case the first brace opens something that
    // does not parse, and the expected result is nothing, not the later {"b": 1}.
    for (const Case& c : std::vector<Case>{
             {R"( {"a": 1} )", R"({"a":1})"},
             {"Here:\n```json\n[1, 2]\n```\ndone", "[1,2]"},
             {R"(The answer is {"a": "x}y", "b": {"c": 2}} as asked.)", R"({"a":"x}y","b":{"c":2}})"},
             {"42", nullptr},
             {R"(broken {"a": } then {"b": 1})", nullptr},
             {"no braces", nullptr}}) {
        // Found values are compared in compact form, so the spacing of the answer text does not
        // matter.
        const auto got = json_in_answer_text(c.text);
        if (!c.found) {
            EXPECT_FALSE(got) << c.text;
        } else {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(platform::json::to_compact(*got), c.found) << c.text;
        }
    }
}

TEST(OpenAi, Calls) {
    const openai::OpenAiIntegration openai(table_base);
    // The model name is trimmed but not held to a list, so my-model goes through. A blank
    // web_search means off and " TRUE " means on, while 1 and "yes" are refused instead of being
    // read as off. Search adds two things to the body: the tool itself and an `include` entry that
    // asks for the sources of each search. A schema goes under text.format, with strict set.
    expect_calls(openai, {
        {"blank model", "generate", R"({"model": " ", "input": "hi"})", "", "invalid model", ""},
        {"no input", "generate", R"({"model": "gpt-5"})", "", "invalid input", ""},
        {"any model, search off", "generate",
         R"({"model": " my-model ", "input": " hi ", "web_search": "  "})", "POST", "/v1/responses",
         R"({"model":"my-model","input":"hi"})"},
        {"extract with schema and search", "extract",
         std::string(R"({"model": "gpt-5", "input": "x", "web_search": " TRUE ", "schema": )") + object_schema + "}",
         "POST", "/v1/responses",
         R"({"model":"gpt-5","input":"x","text":{"format":{"type":"json_schema","name":"zevadev_extract","strict":true,"schema":{"type":"object","properties":{"name":{"type":"string"}},"required":["name"],"additionalProperties":false}}},"tools":[{"type":"web_search"}],"include":["web_search_call.action.sources"]})"},
        {"search as a number", "generate", R"({"model": "gpt-5", "input": "x", "web_search": 1})", "",
         "invalid web_search", ""},
        {"search of another word", "generate", R"({"model": "gpt-5", "input": "x", "web_search": "yes"})",
         "", "invalid web_search", ""},
    });
}

TEST(OpenAi, Answers) {
    const openai::OpenAiIntegration openai(table_base);
    // Maps an answer as if it came with status 200. The call's own input is passed along because
    // the schema that an answer must fit is read from there.
    const auto map = [&](const char* method, const std::string& answer, const std::string& input = "{}") {
        return openai.map_method_answer(method, 200, J(answer), J(input));
    };
    // Returns "mapped" on success, so an answer that should have been refused shows up as a plain
    // text mismatch.
    const auto error = [&](const char* method, const std::string& answer, const std::string& input = "{}") {
        const auto got = map(method, answer, input);
        return got ? "mapped" : error_text(got.error());
    };
    // The status is checked before the output: a missing one and an unknown one give different
    // errors. The match is exact in case, so "Completed" is unknown.
    EXPECT_EQ(error("generate", R"({"output": []})"), "invalid status");
    EXPECT_EQ(error("generate", R"({"status": "Completed", "output": []})"), "invalid unknown response status");
    EXPECT_EQ(error("generate", R"({"status": "failed"})"), "invalid openai failed response");
    EXPECT_EQ(error("generate", R"({"status": "incomplete", "incomplete_details": {"reason": "max_output_tokens"}})"),
              map("generate", R"({"status": "incomplete", "incomplete_details": {"reason": "max_output_tokens"}})")
                  .error().display());
    // An incomplete response is refused as a whole even when it gives no details about why.
    EXPECT_EQ(map("generate", R"({"status": "incomplete"})").error().invalid_argument().reason,
              "the answer is incomplete");
    // The refusal sits directly in the output list, not inside a message, and is reported with its
    // own reason although the response status is "completed".
    EXPECT_EQ(map("generate", completed(R"([{"type": "refusal"}])")).error().invalid_argument().reason,
              "the model refused the request");
    // The output has to be a list; an object in its place is refused before any text is looked
    // for.
    EXPECT_EQ(error("generate", completed(R"({})")), "invalid response output");
    EXPECT_EQ(error("generate", completed("[" + text_item("  ") + "]")), "response output_text cannot be empty");

    // Texts of separate message items are joined in order with nothing between them.
    const auto joined = map("generate", completed("[" + text_item("ab") + "," + text_item("cd") + "]"));
    ASSERT_TRUE(joined);
    EXPECT_EQ(platform::json::to_compact(*joined), R"({"text":"abcd","provider":"openai","operation":"generate"})");
    // The é takes two bytes in UTF-8, the 16,384th and 16,385th of this text. A cut at 16,384
    // bytes would split it, so the whole character is dropped and 16,383 letters remain.
    const auto cut = map("generate", completed("[" + text_item(std::string(16383, 'a') + "é" + std::string(3000, 'b')) + "]"));
    EXPECT_EQ(cut->find("text")->as_string(), std::string(16383, 'a'));
    // JSON found inside prose is added under `json` for generate too, without being asked for.
    const auto fenced = map("generate", completed("[" + text_item("Here\n```json\n{\"a\": 1}\n```") + "]"));
    EXPECT_EQ(platform::json::to_compact(*fenced->find("json")), R"({"a":1})");
    // The two methods treat a bare 42 differently. For generate it is ordinary text and gives no
    // `json`; extract, with no schema in its input, accepts any JSON value that the whole text
    // holds.
    EXPECT_FALSE(map("generate", completed("[" + text_item("42") + "]"))->find("json"));
    EXPECT_EQ(map("extract", completed("[" + text_item("42") + "]"))->find("json")->number_text(), "42");

    // With a schema the answer must be a JSON object that fits it.
    const std::string with_schema = std::string(R"({"schema": )") + object_schema + "}";
    const auto number = map("extract", completed("[" + text_item("42") + "]"), with_schema);
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error().kind(), model::StorageErrorKind::InvalidArgument);
    EXPECT_EQ(number.error().invalid_argument().argument, "answer");
    // Text that holds no JSON fails with this reason, so a caller sees that the shape of the
    // answer is wrong and not the request.
    EXPECT_EQ(map("extract", completed("[" + text_item("not json") + "]"), with_schema)
                  .error().invalid_argument().reason,
              "the answer is not a JSON object");
    EXPECT_TRUE(map("extract", completed("[" + text_item(R"({"name": "Ann"})") + "]"), with_schema));
    // The key is present but 5 is not a string, so property types are checked as well as required
    // names.
    EXPECT_FALSE(map("extract", completed("[" + text_item(R"({"name": 5})") + "]"), with_schema));

    // Sources: citations then search actions, once each, ten at most, https or http only.
    std::string notes;
    // Makes eleven addresses, s0 to s10, one more than the sources list may hold.
    for (int i = 0; i < 11; ++i)
        notes += std::string(i ? "," : "") + R"({"type": "url_citation", "url": "https://s)" + std::to_string(i) + ".com\"}";
    // The ftp citation comes first and the first search action repeats s0, so one answer exercises
    // the scheme filter, the removal of repeats and the limit. The second search call has no
    // action: it can add no source, yet it still counts as a search.
    const std::string answer = completed(
        R"([{"type": "message", "content": [{"type": "output_text", "text": "t", "annotations": [{"type": "url_citation", "url": "ftp://x.com"}, )" +
        notes + R"(]}]}, {"type": "web_search_call", "action": {"url": "https://s0.com"}}, {"type": "web_search_call"}])",
        R"(, "model": "gpt-5-mini-2025-08-07", "usage": {"input_tokens": 1000, "output_tokens": 500, "input_tokens_details": {"cached_tokens": 200}})");
    const auto rich = map("generate", answer);
    ASSERT_TRUE(rich) << error_text(rich.error());
    EXPECT_EQ(rich->find("sources")->size(), 10u);
    // s0 in first place shows that the ftp address was skipped without using up one of the ten
    // places.
    EXPECT_EQ(rich->find("sources")->items()[0].as_string(), "https://s0.com");
    // The cost adds four parts. 1000 input tokens less 200 cached leaves 800 at 0.25 dollars a
    // million, or 0.0002; the 200 cached at 0.025 give 0.000005; 500 output at 2 give 0.001; two
    // searches at 0.01 give 0.02. The sum is 0.021205. The comparison is exact, so a change in
    // rounding fails here as well as a change in prices.
    EXPECT_EQ(rich->find("cost_usd")->as_double(), 0.021205);
    EXPECT_TRUE(rich->find("cost_estimated")->as_bool());
    // input_tokens still includes the 200 cached ones, so adding cache_read_tokens to it would
    // count them twice. The number of searches comes from the web_search_call items, since the
    // provider's usage has no such field, and `raw` keeps that usage unchanged.
    EXPECT_EQ(platform::json::to_compact(*rich->find("usage")),
              R"({"input_tokens":1000,"output_tokens":500,"cache_read_tokens":200,"cache_write_tokens":0,"web_search_requests":2,"raw":{"input_tokens":1000,"output_tokens":500,"input_tokens_details":{"cached_tokens":200}}})");
    std::string undated = answer;
    // gpt-5-minimal begins with the priced name gpt-5-mini but is another model. Prices must
    // therefore not be matched by bare prefix; a dated name is accepted, and an unknown one gives
    // no cost instead of a wrong one.
    undated.replace(undated.find("gpt-5-mini-2025-08-07"), 21, "gpt-5-minimal");
    EXPECT_FALSE(map("generate", undated)->find("cost_usd"));
    EXPECT_EQ(openai.dropped_answer_paths("generate").size(), 2u);
    EXPECT_EQ(openai.overlaid_answer_keys("extract").front().second, "text_config");
}

}  // namespace
}  // namespace zevadev::connectors

#include "anthropic/anthropic.hpp"

namespace zevadev::connectors {
namespace {

using namespace testing;

TEST(Anthropic, Calls) {
    const anthropic::AnthropicIntegration claude(table_base);
    // Members without the outer braces, so each case can add its own after them. The spaces around
    // "hi" are there to be trimmed.
    const std::string m = R"("model": "claude-haiku-4-5", "input": " hi ")";
    // Left without its closing brace: each expected body adds further members or just the brace.
    // 4096 is the max_tokens sent when the input gives no usable value.
    const std::string base_body = R"({"model":"claude-haiku-4-5","max_tokens":4096,"messages":[{"role":"user","content":"hi"}])";
    // Bad options are treated in two ways. max_tokens given as text or as 5000 falls back to 4096,
    // and a blank or numeric system prompt is dropped, both without an error. A bad temperature or
    // max_searches is refused, the latter even with search off. A null temperature counts as not
    // given, the text "0.5" becomes a number, and 5.0 searches are sent as the whole number 5.
    std::vector<CallCase> cases = {
        {"defaults", "generate", "{" + m + "}", "POST", "/v1/messages", base_body + "}"},
        {"tokens 1024", "generate", "{" + m + R"(, "max_tokens": 1024})", "POST", "/v1/messages",
         R"({"model":"claude-haiku-4-5","max_tokens":1024,"messages":[{"role":"user","content":"hi"}]})"},
        {"tokens as text", "generate", "{" + m + R"(, "max_tokens": "1024", "system": "  ", "temperature": null})",
         "POST", "/v1/messages", base_body + "}"},
        {"tokens 5000", "generate", "{" + m + R"(, "max_tokens": 5000, "system": 5})", "POST",
         "/v1/messages", base_body + "}"},
        {"temperature as text", "generate", "{" + m + R"(, "temperature": "0.5", "system": " be brief "})",
         "POST", "/v1/messages", base_body + R"(,"system":"be brief","temperature":0.5})"},
        {"temperature 1", "generate", "{" + m + R"(, "temperature": 1})", "POST", "/v1/messages",
         base_body + R"(,"temperature":1})"},
        {"temperature 1.5", "generate", "{" + m + R"(, "temperature": 1.5})", "", "invalid temperature", ""},
        {"temperature warm", "generate", "{" + m + R"(, "temperature": "warm"})", "", "invalid temperature", ""},
        {"temperature blank", "generate", "{" + m + R"(, "temperature": " "})", "", "invalid temperature", ""},
        {"searches 0, search off", "generate", "{" + m + R"(, "max_searches": 0})", "", "invalid max_searches", ""},
        {"searches 2.5", "generate", "{" + m + R"(, "max_searches": 2.5})", "", "invalid max_searches", ""},
        {"searches two", "generate", "{" + m + R"(, "max_searches": "two"})", "", "invalid max_searches", ""},
        {"searches true", "generate", "{" + m + R"(, "max_searches": true})", "", "invalid max_searches", ""},
        {"searches 5.0 with search", "generate", "{" + m + R"(, "max_searches": 5.0, "web_search": true})",
         "POST", "/v1/messages",
         base_body + R"(,"tools":[{"type":"web_search_20250305","name":"web_search","max_uses":5}]})"},
        {"extract, schema as output format", "extract",
         "{" + m + R"(, "schema": )" + object_schema + "}", "POST", "/v1/messages",
         base_body + R"(,"output_config":{"format":{"type":"json_schema","schema":{"type":"object","properties":{"name":{"type":"string"}},"required":["name"],"additionalProperties":false}}}})"},
        {"no model", "generate", R"({"input": "x"})", "", "invalid model", ""},
    };
    expect_calls(claude, cases);
    // With search on, the schema cannot be seen in output_config: it is written into the prompt
    // after the user's text instead. The earlier extract case, without search, uses output_config.
    const auto request = claude.build_request(
        "extract", J("{" + m + R"(, "web_search": true, "schema": )" + object_schema + "}"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->headers.front(), (std::pair<std::string, std::string>{"anthropic-version", "2023-06-01"}));
    const auto& content = request->body->find("messages")->items()[0].find("content")->as_string();
    // Checks just the start, up to the schema's opening brace, so the way the schema is printed is
    // left open.
    EXPECT_TRUE(content.starts_with("hi\n\nReply with only a JSON object that follows this JSON schema:\n{"));
    EXPECT_FALSE(request->body->find("output_config"));
}

TEST(Anthropic, Answers) {
    const anthropic::AnthropicIntegration claude(table_base);
    const auto map = [&](const std::string& answer, const char* method = "generate",
                         const std::string& input = "{}") {
        return claude.map_method_answer(method, 200, J(answer), J(input));
    };
    const auto error = [&](const std::string& answer) {
        const auto got = map(answer);
        return got ? "mapped" : error_text(got.error());
    };
    // The text "{}" would be usable by itself, but an answer stopped at the token limit is refused
    // whatever it holds.
    EXPECT_EQ(error(R"({"stop_reason": "max_tokens", "content": [{"type": "text", "text": "{}"}]})"),
              "provider_response_too_large");
    EXPECT_EQ(error(R"({"stop_reason": "refusal", "content": [{"type": "text", "text": "no"}]})"),
              "provider_invalid_success_body");
    EXPECT_EQ(error(R"({"type": "error", "stop_reason": "end_turn", "content": []})"),
              "provider_invalid_success_body");
    // The text "a" comes before the search result and nothing follows it. Text ahead of the last
    // tool block does not count as the answer, so this one has none.
    EXPECT_EQ(error(R"({"stop_reason": "end_turn", "content": [{"type": "text", "text": "a"}, {"type": "web_search_tool_result", "content": []}]})"),
              "provider_invalid_success_body");
    EXPECT_EQ(error(R"({"stop_reason": "end_turn", "content": [{"type": "text", "text": "  "}]})"),
              "provider_invalid_success_body");

    // One answer for several rules: "first" precedes the tool blocks and is left out, while "a"
    // and "b" after them are joined. The model name carries a date and must still find its price.
    const auto last_texts = map(
        R"({"stop_reason": "end_turn", "model": "claude-haiku-4-5-20251001",
            "content": [{"type": "text", "text": "first"}, {"type": "server_tool_use"},
                        {"type": "web_search_tool_result", "content": [{"url": "https://r.com"}]},
                        {"type": "text", "text": "a", "citations": [{"url": "https://c.com"}]},
                        {"type": "text", "text": "b"}],
            "usage": {"input_tokens": 1000, "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0,
                      "output_tokens": 200, "server_tool_use": {"web_search_requests": 1}}})");
    ASSERT_TRUE(last_texts) << error_text(last_texts.error());
    EXPECT_EQ(last_texts->find("text")->as_string(), "ab");
    EXPECT_EQ(last_texts->find("output")->as_string(), "ab");
    // Citations go ahead of search results, although the result block comes earlier in the answer.
    EXPECT_EQ(platform::json::to_compact(*last_texts->find("sources")), R"(["https://c.com","https://r.com"])");
    // 1000 input tokens at 1 dollar a million and 200 output tokens at 5 give 0.001 each, and one
    // search adds 0.01, which makes 0.012.
    EXPECT_EQ(last_texts->find("cost_usd")->as_double(), 0.012);
    // The provider sent no count of reasoning tokens, so the key is left out and not reported as
    // 0.
    EXPECT_FALSE(last_texts->find("usage")->find("reasoning_tokens"));

    const std::string schema_input = std::string(R"({"schema": )") + object_schema + "}";
    // Prose under a schema gives the same reason as it does for OpenAI, so callers can handle both
    // providers alike.
    const auto prose = map(R"({"stop_reason": "end_turn", "content": [{"type": "text", "text": "no json here"}]})",
                           "extract", schema_input);
    EXPECT_EQ(prose.error().invalid_argument().reason, "the answer is not a JSON object");
    EXPECT_TRUE(map(R"({"stop_reason": "end_turn", "content": [{"type": "text", "text": "{\"name\": \"Ann\"}"}]})",
                    "extract", schema_input));
}

}  // namespace
}  // namespace zevadev::connectors
