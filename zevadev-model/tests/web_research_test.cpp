#include "zevadev/model/web_research.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadev::model {
namespace {

namespace json = platform::json;

const std::string kOutput = R"({"type":"object","properties":{"ceo":{"type":"string"}}})";

std::map<std::string, json::Value, std::less<>> keys(std::string_view web_research) {
    std::map<std::string, json::Value, std::less<>> out;
    auto v = json::parse(web_research);
    EXPECT_TRUE(v.has_value()) << web_research;
    if (v) out.emplace("web_research", std::move(*v));
    return out;
}

std::string object(std::string_view members) { return "{" + std::string(members) + "}"; }

const std::string kPrompt = R"("prompt":"Who runs {company}?")";
const std::string kModel = R"("model":{"provider":"openai","model":"gpt-x"})";
const std::string kBasic =
    kPrompt + R"(,"page":{"mode":"discover"},)" + kModel + R"(,"output":)" + kOutput;

TEST(WebResearchTest, ReadsBothForms) {
    EXPECT_FALSE(read_web_research_config({})->has_value());
    auto basic = read_web_research_config(keys(object(kBasic + R"(,"note":[1,2])")));
    ASSERT_TRUE(basic.has_value() && basic->has_value());
    const WebResearchConfig& c = **basic;
    EXPECT_EQ(c.tier, ResearchTier::Fast);
    EXPECT_EQ(c.search.kind, SearchChoice::Kind::Managed);
    EXPECT_EQ(c.model.provider, ModelProvider::Openai);
    EXPECT_EQ(c.page.kind, PageMode::Kind::Discover);

    auto array = read_web_research_config(keys(
        R"(["Who runs {company}?",["exact","site"],{"careful":null},["anthropic","m","key_1"],{"kind":"own_key","provider":2,"credential_id":null},null])"));
    ASSERT_TRUE(array.has_value() && array->has_value()) << array.error().invalid_argument().reason;
    EXPECT_EQ((*array)->page, (PageMode{PageMode::Kind::Exact, "site"}));
    EXPECT_EQ((*array)->tier, ResearchTier::Careful);
    EXPECT_EQ((*array)->model, (ModelChoice{ModelProvider::Anthropic, "m", "key_1"}));
    EXPECT_EQ((*array)->search,
              (SearchChoice{SearchChoice::Kind::OwnKey, SearchProvider::Exa, std::nullopt}));
    EXPECT_TRUE((*array)->output.is_null());
}

TEST(WebResearchTest, ReadingErrors) {
    struct Row {
        std::string value;
        std::string reason;
    };
    const std::string page = R"("page":{"mode":"discover"})";
    const std::vector<Row> rows = {
        {"null", "invalid type: unit value, expected struct WebResearchConfig"},
        {"7", "invalid type: number, expected struct WebResearchConfig"},
        {object(kModel + R"(,"output":1)"), "missing field `prompt`"},
        {object(kPrompt + "," + page), "missing field `model`"},
        {object(kBasic + R"(,"search":null)"),
         "invalid type: unit value, expected internally tagged enum SearchChoice"},
        {object(kBasic + R"(,"tier":"slow")"),
         "unknown variant `slow`, expected `fast` or `careful`"},
        {object(kBasic + R"(,"tier":5)"), "invalid type: number, expected string or map"},
        {object(kBasic + R"(,"tier":{})"), "invalid value: map, expected map with a single key"},
        {object(kBasic + R"(,"tier":{"fast":1})"), "invalid type: number, expected unit"},
        {object(kPrompt + R"(,"page":{"mode":"exact"},)" + kModel + R"(,"output":1)"),
         "missing field `field_id`"},
        {object(kPrompt + R"(,"page":{"mode":"all"},)" + kModel + R"(,"output":1)"),
         "unknown variant `all`, expected `discover` or `exact`"},
        {object(kPrompt + R"(,"page":{"mode":1},)" + kModel + R"(,"output":1)"),
         "invalid type: integer `1`, expected variant identifier"},
        {object(kPrompt + R"(,"page":{"mode":"exact","field_id":2.5},)" + kModel +
                R"(,"output":1)"),
         "invalid type: floating point `2.5`, expected a string"},
        {object(kPrompt + R"(,"page":["exact"],)" + kModel + R"(,"output":1)"),
         "invalid length 0, expected struct variant PageMode::Exact with 1 element"},
        {object(kPrompt + R"(,"page":"discover",)" + kModel + R"(,"output":1)"),
         "invalid type: string \"discover\", expected internally tagged enum PageMode"},
        {object(kPrompt + "," + page + R"(,"model":{"model":"m"},"output":1)"),
         "missing field `provider`"},
        {object(kPrompt + "," + page + R"(,"model":{"provider":"azure","model":"m"},"output":1)"),
         "unknown variant `azure`, expected one of `openai`, `anthropic`, `gemini`, `openrouter`, "
         "`managed`"},
        {object(kPrompt + "," + page + R"(,"model":{"provider":"openai","model":1},"output":1)"),
         "invalid type: number, expected a string"},
        {object(kPrompt + "," + page + R"(,"model":["openai"],"output":1)"),
         "invalid length 1, expected struct ModelChoice with 3 elements"},
        {object(kBasic + R"(,"search":{"kind":"own_key"})"), "missing field `provider`"},
        {object(kBasic + R"(,"search":{"kind":"own_key","provider":"bing"})"),
         "unknown variant `bing`, expected one of `parallel`, `serper`, `exa`"},
        {object(kBasic + R"(,"search":{"kind":"own_key","provider":3})"),
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {object(kBasic + R"(,"search":["own_key"])"),
         "invalid length 0, expected struct variant SearchChoice::OwnKey with 2 elements"},
        {object(kBasic + R"(,"search":{"provider":"exa"})"), "missing field `kind`"},
        {object(kBasic + R"(,"search":{"kind":"web"})"),
         "unknown variant `web`, expected one of `managed`, `own_key`, `none`"},
        {R"(["p",{"mode":"discover"},"fast",["openai","m"]])",
         "invalid length 5, expected struct WebResearchConfig with 6 elements"},
        {R"([])", "invalid length 0, expected struct WebResearchConfig with 6 elements"},
        {R"(["p"])", "invalid length 1, expected struct WebResearchConfig with 6 elements"},
        {R"(["p",{"mode":"discover"}])",
         "invalid length 3, expected struct WebResearchConfig with 6 elements"},
        {R"(["p",{"mode":"discover"},"fast",["openai","m"],{"kind":"none"},1,2])",
         "invalid length 7, expected fewer elements in array"},
    };
    for (const Row& row : rows) {
        auto r = read_web_research_config(keys(row.value));
        ASSERT_FALSE(r.has_value()) << row.value;
        EXPECT_EQ(r.error().invalid_argument().argument, "web_research");
        EXPECT_EQ(r.error().invalid_argument().reason, row.reason) << row.value;
    }
}

TEST(WebResearchTest, ChecksAgainstTheTable) {
    const std::set<std::string, std::less<>> fields = {"company", "site"};
    auto config = [&](std::string_view members) {
        auto r = read_web_research_config(keys(object(members)));
        EXPECT_TRUE(r.has_value() && r->has_value()) << members;
        return r && *r ? **r : WebResearchConfig{};
    };
    const std::string exact_none =
        R"("page":{"mode":"exact","field_id":"site"},"search":{"kind":"none"},)";
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "\u20ac";
    struct Row {
        std::string members;
        std::string argument;  // "" = passes
        std::string reason;
    };
    const std::vector<Row> rows = {
        {kBasic, "", ""},
        {R"("prompt":"Who runs it?","page":{"mode":"discover"},)" + kModel + R"(,"output":)" +
             kOutput,
         "prompt", "reference at least one field, as {field}"},
        {R"("prompt":"{nope}","page":{"mode":"discover"},)" + kModel + R"(,"output":)" + kOutput,
         "", "!"},
        {R"("prompt":"Read {site/url} for {company}",)" + exact_none + kModel + R"(,"output":)" +
             kOutput,
         "", ""},
        {R"("prompt":"Read {company}",)" + exact_none + kModel + R"(,"output":)" + kOutput, "page",
         "the exact page is a field the prompt references"},
        {R"("prompt":"{site}","page":{"mode":"exact","field_id":"site"},)" + kModel +
             R"(,"output":)" + kOutput,
         "search", "an exact page is read as given, so search is none"},
        {R"("prompt":"{site}","page":{"mode":"exact","field_id":"site"},"search":{"kind":"own_key","provider":"exa","credential_id":"k"},)" +
             kModel + R"(,"output":)" + kOutput,
         "search", "an exact page is read as given, so search is none"},
        {kBasic + R"(,"search":{"kind":"own_key","provider":"exa","credential_id":"bad-key"})",
         "search", "the key id is not valid"},
        {kPrompt + R"(,"page":{"mode":"discover"},"model":{"provider":"openai","model":")" +
             hundred + R"("},"output":)" + kOutput,
         "", ""},
        {kPrompt + R"(,"page":{"mode":"discover"},"model":{"provider":"openai","model":")" +
             std::string(101, 'm') + R"("},"output":)" + kOutput,
         "model", "name the model in up to 100 characters, without spaces"},
        {kPrompt +
             R"(,"page":{"mode":"discover"},"model":{"provider":"openai","model":"a\u00a0b"},"output":)" +
             kOutput,
         "model", "name the model in up to 100 characters, without spaces"},
        {kPrompt +
             R"(,"page":{"mode":"discover"},"model":{"provider":"openai","model":"a\u0085b"},"output":)" +
             kOutput,
         "model", "name the model in up to 100 characters, without spaces"},
        {kPrompt +
             R"(,"page":{"mode":"discover"},"model":{"provider":"managed","model":"m","credential_id":null},"output":)" +
             kOutput,
         "", ""},
        {kPrompt +
             R"(,"page":{"mode":"discover"},"model":{"provider":"managed","model":"m","credential_id":""},"output":)" +
             kOutput,
         "model", "Zevadev's model runs without a key of your own"},
        {kPrompt +
             R"(,"page":{"mode":"discover"},"model":{"provider":"openai","model":"m","credential_id":""},"output":)" +
             kOutput,
         "model", "the key id is not valid"},
        {kPrompt +
             R"(,"page":{"mode":"discover"},"model":{"provider":"openai","model":"m","credential_id":")" +
             std::string(128, 'k') + R"("},"output":)" + kOutput,
         "", ""},
        {kPrompt + R"(,"page":{"mode":"discover"},)" + kModel + R"(,"output":{"type":"array"})",
         "schema", R"(the schema must be an object ("type": "object"))"},
    };
    for (const Row& row : rows) {
        auto r = check_web_research_config(config(row.members), fields);
        if (row.reason.empty()) {
            EXPECT_TRUE(r.has_value()) << row.members << ": " << r.error().display();
        } else if (row.reason == "!") {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().display(), "invalid enrichment source field");
        } else {
            ASSERT_FALSE(r.has_value()) << row.members;
            EXPECT_EQ(r.error().display(), "invalid tool argument");
            EXPECT_EQ(r.error().invalid_argument().argument, row.argument);
            EXPECT_EQ(r.error().invalid_argument().reason, row.reason);
        }
    }
}

}  // namespace
}  // namespace zevadev::model
