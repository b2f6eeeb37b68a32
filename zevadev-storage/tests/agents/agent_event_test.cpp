/*
 * Checks how agent event content is read from JSON, written back, and refused with an exact
 * message. Both table tests send their texts through one helper, which reads each text as stored
 * text and as a parsed value and expects the same outcome from both. Accepted content is then
 * written out, compared character by character and read again. Two smaller tests cover what the
 * tables leave out: the position attached to stored-text errors and the mapping between kinds and
 * their words.
 */
#include "zevadev/storage/agents/agent_event.hpp"

#include <gtest/gtest.h>

namespace zevadev::storage {
namespace {

namespace json = platform::json;
namespace aec = agent_event_content;

// Reads the text both ways (as stored text and as a parsed value) and expects one answer.
std::expected<AgentEventContent, std::string> read_both(std::string_view text) {
    auto from_text = AgentEventContent::from_json_text(text);
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    // The text has to be well-formed JSON, because the parsed value is dereferenced here. Texts
    // meant to be refused must fail on their shape, not on their syntax.
    auto from_value = AgentEventContent::from_json(*value);
    EXPECT_EQ(from_text.has_value(), from_value.has_value()) << text;
    // Contents are compared only when both readers succeed, since dereferencing a std::expected
    // that holds an error is undefined.
    if (from_text && from_value) {
        EXPECT_EQ(*from_text, *from_value);
    }
    // The error passed on is the one from the parsed value. The messages in the error table are
    // therefore checked for that reader, while the text reader is only expected to fail as well.
    if (!from_value) return std::unexpected(from_value.error().message);
    return *from_value;
}

// In the array form the tag comes first and the values follow in the written order, without names.
// The permission case has 11 values after the tag, ending with the formula preview, so the twelfth
// field, the credential list, may be missing at the end. The card inside it is positional too: "x"
// is the expression, and ["a","1",true] gives a row's label, output and error.
TEST(AgentEventContentTest, ReadsAndWritesBack) {
    struct Case {
        const char* name;
        const char* text;
        const char* written;
    };
    // The written form puts kind first and the fields in a fixed order, whatever order the input
    // used. The cases also settle how absent fields come out: a missing decision or affected_count
    // is written as null and a missing allow_session as false, but parent, formula_preview,
    // credential_options and max_credits are left out altogether.
    const Case cases[] = {
        {"unknown members are skipped", R"({"kind":"text","role":"user","text":"hi","extra":1})",
         R"({"kind":"text","role":"user","text":"hi"})"},
        {"kind may come last", R"({"role":"user","text":"hi","kind":"text"})",
         R"({"kind":"text","role":"user","text":"hi"})"},
        {"least permission",
         R"({"kind":"permission","event_id":"e","capability":"c","summary":"s"})",
         R"({"kind":"permission","event_id":"e","capability":"c","summary":"s","decision":null,)"
         R"("allow_session":false,"allow_always":false,"can_request_approval":false,)"
         R"("affected_count":null,"target_summary":null,"field_summary":null})"},
        {"tool without a parent keeps input and output as null",
         R"({"kind":"tool","name":"n","status":"done","summary":"s"})",
         R"({"kind":"tool","name":"n","status":"done","summary":"s","input":null,"output":null})"},
        {"tool with a parent", R"({"kind":"tool","name":"n","status":"ok","summary":"s",)"
                               R"("input":"i","output":null,"parent":"p"})",
         R"({"kind":"tool","name":"n","status":"ok","summary":"s","input":"i","output":null,)"
         R"("parent":"p"})"},
        {"empty preview rows are written", R"({"kind":"permission","event_id":"e",)"
                                           R"("capability":"c","summary":"s","affected_count":)"
                                           R"(4294967295,"formula_preview":{"rows":[],)"
                                           R"("expression":"1+1"}})",
         R"({"kind":"permission","event_id":"e","capability":"c","summary":"s","decision":null,)"
         R"("allow_session":false,"allow_always":false,"can_request_approval":false,)"
         R"("affected_count":4294967295,"target_summary":null,"field_summary":null,)"
         R"("formula_preview":{"expression":"1+1","rows":[]}})"},
        {"credential options without max_credits",
         R"({"kind":"permission","event_id":"e","capability":"c","summary":"s","decision":"ok",)"
         R"("credential_options":[{"option_id":"o","source":"vault","name":"Key",)"
         R"("max_credits":null},{"option_id":"p","source":"s","name":"n","max_credits":5,)"
         R"("selected":true}]})",
         R"({"kind":"permission","event_id":"e","capability":"c","summary":"s","decision":"ok",)"
         R"("allow_session":false,"allow_always":false,"can_request_approval":false,)"
         R"("affected_count":null,"target_summary":null,"field_summary":null,)"
         R"("credential_options":[{"option_id":"o","source":"vault","name":"Key",)"
         R"("selected":false},{"option_id":"p","source":"s","name":"n","max_credits":5,)"
         R"("selected":true}]})"},
        {"error", R"({"message":"m","code":"E1","kind":"error"})",
         R"({"kind":"error","code":"E1","message":"m"})"},
        {"status", R"({"kind":"status","state":"busy","message":""})",
         R"({"kind":"status","state":"busy","message":""})"},
        {"diagnostic", R"({"kind":"diagnostic","source":"adapter","message":"x"})",
         R"({"kind":"diagnostic","source":"adapter","message":"x"})"},
        {"array form", R"(["text","assistant","hello"])",
         R"({"kind":"text","role":"assistant","text":"hello"})"},
        {"array form with a card as an array",
         R"(["permission","e","c","s",null,true,false,false,2,null,null,["x",[["a","1",true]]]])",
         R"({"kind":"permission","event_id":"e","capability":"c","summary":"s","decision":null,)"
         R"("allow_session":true,"allow_always":false,"can_request_approval":false,)"
         R"("affected_count":2,"target_summary":null,"field_summary":null,)"
         R"("formula_preview":{"expression":"x","rows":[{"label":"a","output":"1",)"
         R"("error":true}]}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto content = read_both(c.text);
        ASSERT_TRUE(content.has_value()) << content.error();
        // An exact string match makes member order, and the choice between null and omission, part
        // of what is tested.
        EXPECT_EQ(content->to_json_text(), c.written);
        // What is written reads back as the same content.
        auto again = AgentEventContent::from_json_text(content->to_json_text());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *content);
    }
}

// Lengths in the array errors do not count the tag: ["permission","e","c"] is reported as length 2
// against 12 fields. A failure deeper down names the inner structure, so the row ["a"] gives
// length 1 against 3.
TEST(AgentEventContentTest, ReadingErrors) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    // The count limit is tried from both sides: 4294967295, which is 2^32 - 1, is accepted in the
    // table above, and 4294967296 is refused here. Whole numbers out of range give "invalid
    // value", while 3.5 gives "invalid type". Null is no substitute for a missing boolean or list,
    // although leaving those members out is accepted.
    const Case cases[] = {
        {"not an object", "7", "invalid type: integer `7`, expected internally tagged enum "
                               "AgentEventContent"},
        {"no kind", R"({"role":"user","text":"hi"})", "missing field `kind`"},
        {"two kinds", R"({"kind":"text","kind":"text","role":"u","text":"t"})",
         "duplicate field `kind`"},
        {"tags are lower case", R"({"kind":"Text","role":"u","text":"t"})",
         "unknown variant `Text`, expected one of `text`, `tool`, `permission`, `error`, "
         "`status`, `diagnostic`"},
        {"kind as a number", R"({"kind":3})",
         "invalid type: integer `3`, expected variant identifier"},
        {"permission without summary", R"({"kind":"permission","event_id":"e","capability":"c"})",
         "missing field `summary`"},
        {"repeated field", R"({"kind":"text","role":"u","role":"v","text":"t"})",
         "duplicate field `role`"},
        {"null for a boolean", R"({"kind":"permission","event_id":"e","capability":"c",)"
                               R"("summary":"s","allow_session":null})",
         "invalid type: unit value, expected a boolean"},
        {"null for the credential list", R"({"kind":"permission","event_id":"e",)"
                                         R"("capability":"c","summary":"s",)"
                                         R"("credential_options":null})",
         "invalid type: unit value, expected a sequence"},
        {"count over u32", R"({"kind":"permission","event_id":"e","capability":"c",)"
                           R"("summary":"s","affected_count":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"negative count", R"({"kind":"permission","event_id":"e","capability":"c",)"
                           R"("summary":"s","affected_count":-1})",
         "invalid value: integer `-1`, expected u32"},
        {"fractional count", R"({"kind":"permission","event_id":"e","capability":"c",)"
                             R"("summary":"s","affected_count":3.5})",
         "invalid type: floating point `3.5`, expected u32"},
        {"preview without rows", R"({"kind":"permission","event_id":"e","capability":"c",)"
                                 R"("summary":"s","formula_preview":{"expression":"x"}})",
         "missing field `rows`"},
        {"short array form", R"(["permission","e","c"])",
         "invalid length 2, expected struct variant AgentEventContent::Permission with 12 "
         "elements"},
        {"short card array", R"(["permission","e","c","s",null,false,false,false,null,null,)"
                             R"(null,["x",[["a"]]]])",
         "invalid length 1, expected struct FormulaPreviewCardRow with 3 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto content = read_both(c.text);
        ASSERT_FALSE(content.has_value());
        EXPECT_EQ(content.error(), c.message);
    }
}

TEST(AgentEventContentTest, StoredTextErrorsCarryPositions) {
    // The text reader is called directly because read_both hands back only the message and drops
    // the position. The text is valid JSON, so the failure comes from the type of role, on its
    // second line.
    auto content = AgentEventContent::from_json_text("{\n\"kind\":\"text\",\"role\":1}");
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().message, "invalid type: integer `1`, expected a string");
    EXPECT_TRUE(content.error().position.has_value());
}

TEST(AgentEventContentTest, KindWords) {
    // The bound covers the values 0 to 5, so a kind added after them is not tried until it grows.
    // Going to the word and back also shows that no two of these kinds share a word.
    for (std::size_t i = 0; i < 6; ++i) {
        const auto kind = static_cast<AgentEventKind>(i);
        EXPECT_EQ(parse_agent_event_kind(agent_event_kind_text(kind)), kind);
    }
    // Words match by exact case, and one that does not match gives nullopt, not a default kind.
    EXPECT_EQ(parse_agent_event_kind("Status"), std::nullopt);
    AgentEventContent content{aec::Diagnostic{"a", "b"}};
    EXPECT_EQ(content.kind(), AgentEventKind::diagnostic);
}

}  // namespace
}  // namespace zevadev::storage
