// OpenAI and Anthropic: input checks, bodies, answers with usage and cost, the schema check.

#include <gtest/gtest.h>

#include "ai_answers.hpp"
#include "openai/openai.hpp"
#include "provider_tables.hpp"

namespace zevadev::connectors {
namespace {

using namespace testing;

const char* object_schema =
    R"({"type": "object", "properties": {"name": {"type": "string"}}, "required": ["name"], "additionalProperties": false})";

std::string completed(const std::string& output, const std::string& extra = "") {
    return R"({"status": "completed", "output": )" + output + extra + "}";
}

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
    for (const Case& c : std::vector<Case>{
             {R"( {"a": 1} )", R"({"a":1})"},
             {"Here:\n```json\n[1, 2]\n```\ndone", "[1,2]"},
             {R"(The answer is {"a": "x}y", "b": {"c": 2}} as asked.)", R"({"a":"x}y","b":{"c":2}})"},
             {"42", nullptr},
             {R"(broken {"a": } then {"b": 1})", nullptr},
             {"no braces", nullptr}}) {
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
    const auto map = [&](const char* method, const std::string& answer, const std::string& input = "{}") {
        return openai.map_method_answer(method, 200, J(answer), J(input));
    };
    const auto error = [&](const char* method, const std::string& answer, const std::string& input = "{}") {
        const auto got = map(method, answer, input);
        return got ? "mapped" : error_text(got.error());
    };
    EXPECT_EQ(error("generate", R"({"output": []})"), "invalid status");
    EXPECT_EQ(error("generate", R"({"status": "Completed", "output": []})"), "invalid unknown response status");
    EXPECT_EQ(error("generate", R"({"status": "failed"})"), "invalid openai failed response");
    EXPECT_EQ(error("generate", R"({"status": "incomplete", "incomplete_details": {"reason": "max_output_tokens"}})"),
              map("generate", R"({"status": "incomplete", "incomplete_details": {"reason": "max_output_tokens"}})")
                  .error().display());
    EXPECT_EQ(map("generate", R"({"status": "incomplete"})").error().invalid_argument().reason,
              "the answer is incomplete");
    EXPECT_EQ(map("generate", completed(R"([{"type": "refusal"}])")).error().invalid_argument().reason,
              "the model refused the request");
    EXPECT_EQ(error("generate", completed(R"({})")), "invalid response output");
    EXPECT_EQ(error("generate", completed("[" + text_item("  ") + "]")), "response output_text cannot be empty");

    const auto joined = map("generate", completed("[" + text_item("ab") + "," + text_item("cd") + "]"));
    ASSERT_TRUE(joined);
    EXPECT_EQ(platform::json::to_compact(*joined), R"({"text":"abcd","provider":"openai","operation":"generate"})");
    const auto cut = map("generate", completed("[" + text_item(std::string(16383, 'a') + "é" + std::string(3000, 'b')) + "]"));
    EXPECT_EQ(cut->find("text")->as_string(), std::string(16383, 'a'));
    const auto fenced = map("generate", completed("[" + text_item("Here\n```json\n{\"a\": 1}\n```") + "]"));
    EXPECT_EQ(platform::json::to_compact(*fenced->find("json")), R"({"a":1})");
    EXPECT_FALSE(map("generate", completed("[" + text_item("42") + "]"))->find("json"));
    EXPECT_EQ(map("extract", completed("[" + text_item("42") + "]"))->find("json")->number_text(), "42");

    // With a schema the answer must be a JSON object that fits it.
    const std::string with_schema = std::string(R"({"schema": )") + object_schema + "}";
    const auto number = map("extract", completed("[" + text_item("42") + "]"), with_schema);
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error().kind(), model::StorageErrorKind::InvalidArgument);
    EXPECT_EQ(number.error().invalid_argument().argument, "answer");
    EXPECT_EQ(map("extract", completed("[" + text_item("not json") + "]"), with_schema)
                  .error().invalid_argument().reason,
              "the answer is not a JSON object");
    EXPECT_TRUE(map("extract", completed("[" + text_item(R"({"name": "Ann"})") + "]"), with_schema));
    EXPECT_FALSE(map("extract", completed("[" + text_item(R"({"name": 5})") + "]"), with_schema));

    // Sources: citations then search actions, once each, ten at most, https or http only.
    std::string notes;
    for (int i = 0; i < 11; ++i)
        notes += std::string(i ? "," : "") + R"({"type": "url_citation", "url": "https://s)" + std::to_string(i) + ".com\"}";
    const std::string answer = completed(
        R"([{"type": "message", "content": [{"type": "output_text", "text": "t", "annotations": [{"type": "url_citation", "url": "ftp://x.com"}, )" +
        notes + R"(]}]}, {"type": "web_search_call", "action": {"url": "https://s0.com"}}, {"type": "web_search_call"}])",
        R"(, "model": "gpt-5-mini-2025-08-07", "usage": {"input_tokens": 1000, "output_tokens": 500, "input_tokens_details": {"cached_tokens": 200}})");
    const auto rich = map("generate", answer);
    ASSERT_TRUE(rich) << error_text(rich.error());
    EXPECT_EQ(rich->find("sources")->size(), 10u);
    EXPECT_EQ(rich->find("sources")->items()[0].as_string(), "https://s0.com");
    EXPECT_EQ(rich->find("cost_usd")->as_double(), 0.021205);
    EXPECT_TRUE(rich->find("cost_estimated")->as_bool());
    EXPECT_EQ(platform::json::to_compact(*rich->find("usage")),
              R"({"input_tokens":1000,"output_tokens":500,"cache_read_tokens":200,"cache_write_tokens":0,"web_search_requests":2,"raw":{"input_tokens":1000,"output_tokens":500,"input_tokens_details":{"cached_tokens":200}}})");
    std::string undated = answer;
    undated.replace(undated.find("gpt-5-mini-2025-08-07"), 21, "gpt-5-minimal");
    EXPECT_FALSE(map("generate", undated)->find("cost_usd"));
    EXPECT_EQ(openai.dropped_answer_paths("generate").size(), 2u);
    EXPECT_EQ(openai.overlaid_answer_keys("extract").front().second, "text_config");
}

}  // namespace
}  // namespace zevadev::connectors
