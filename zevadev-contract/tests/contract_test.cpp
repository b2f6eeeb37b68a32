// The contract writer's block objects and key conversion, and the agent provider and channel
// helpers.

#include "zevadev/contract/agent_provider.hpp"
#include "zevadev/contract/interface.hpp"

#include <gtest/gtest.h>

#include "zevadev/query/interface_json.hpp"

namespace zevadev::contract {
namespace {

namespace json = platform::json;
using query::InterfaceBlock;
using query::InterfaceBlockContent;

// A parse failure is recorded but does not stop the test: the caller goes on with a default value,
// so a typo in a case's JSON shows up with its text instead of crashing on an empty result.
json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? std::move(*v) : json::Value{};
}

// The fixed id, title and position explain the members that recur in the expected texts. Section
// id and page filter keep their defaults, which the writer leaves out of the text, so a case that
// needs them sets them afterwards.
InterfaceBlock block_of(InterfaceBlockContent content, std::optional<query::BlockLayout> layout) {
    InterfaceBlock b;
    b.id = "block_1";
    b.title = "T";
    b.position = 2;
    b.layout = layout;
    b.content = std::move(content);
    return b;
}

TEST(ContractBlocks, KindsAndLayouts) {
    // Column 1, row 2, width 3, height 2. The closing false flag leaves no member in the written
    // layout.
    const query::BlockLayout own{1, 2, 3, 2, false};
    query::InterfaceBlockContent::Chart chart;
    chart.query.source.table_id = "t";
    struct Case {
        const char* name;
        InterfaceBlock block;
        const char* expected;  // compact text, or the error message
    };
    // Built apart from the table because block_of has no parameter for these two fields. Both are
    // written between position and layout.
    InterfaceBlock opted_out = block_of({InterfaceBlockContent::Text{""}}, std::nullopt);
    opted_out.use_page_filter = false;
    opted_out.section_id = "block_s";
    // A supported block ends with its layout, null when there is none. An unsupported block keeps
    // its stored members in front, and its layout stays where it was: the stored [1,1,2] is
    // readable and gives way to the block's own layout, "wide" is kept although a layout was
    // passed, and a missing one is not added.
    const Case cases[] = {
        {"chart begins with display", block_of({chart}, std::nullopt),
         R"({"display":null,"query":{"source":{"kind":"table","table_id":"t"},"group_by":null,)"
         R"("metrics":[],"filter":null,"series":null,"order":null,"limit":10},"id":"block_1",)"
         R"("title":"T","position":2,"layout":null})"},
        {"bare section", block_of({InterfaceBlockContent::Section{}}, own),
         R"({"kind":"section","id":"block_1","title":"T","position":2,"layout":{"column":1,)"
         R"("row":2,"width":3,"height":2}})"},
        {"control without bindings", block_of({query::FilterControlContent{}}, std::nullopt),
         R"({"kind":"filter_control","bindings":[],"filter":{"root":{"combinator":"and",)"
         R"("items":[]}},"id":"block_1","title":"T","position":2,"layout":null})"},
        {"opted out of the page filter", opted_out,
         R"({"kind":"text","text":"","id":"block_1","title":"T","position":2,)"
         R"("use_page_filter":false,"section_id":"block_s","layout":null})"},
        {"unsupported with a readable layout",
         block_of({InterfaceBlockContent::Unsupported{parsed(R"({"kind":"map","layout":[1,1,2]})")}},
                  own),
         R"({"kind":"map","layout":{"column":1,"row":2,"width":3,"height":2},"id":"block_1",)"
         R"("title":"T","position":2})"},
        {"unsupported with an unreadable layout",
         block_of({InterfaceBlockContent::Unsupported{parsed(R"({"kind":"map","layout":"wide"})")}},
                  own),
         R"({"kind":"map","layout":"wide","id":"block_1","title":"T","position":2})"},
        {"unsupported without layout",
         block_of({InterfaceBlockContent::Unsupported{parsed(R"({"kind":"map"})")}}, std::nullopt),
         R"({"kind":"map","id":"block_1","title":"T","position":2})"},
        {"unsupported stored as an array",
         block_of({InterfaceBlockContent::Unsupported{parsed("[1]")}}, std::nullopt),
         "interface block must be an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = block_contract_value(c.block);
        // One comparison serves both outcomes: the compact text when writing succeeds, the error
        // message when it fails.
        EXPECT_EQ(v ? json::to_compact(*v) : v.error().message, c.expected);
        // The contract block is the stored definition's block object.
        auto stored = query::write_block_value(c.block);
        // Both writers must agree on failure as well as on success; only the values are compared,
        // not the two error messages.
        EXPECT_EQ(stored.has_value(), v.has_value());
        if (v && stored) {
            EXPECT_EQ(*stored, *v);
        }
    }

    json::Value page = json::Value::object();
    const std::vector<InterfaceBlock> blocks = {
        block_of({InterfaceBlockContent::Text{"a"}}, std::nullopt),
        block_of({InterfaceBlockContent::Unsupported{parsed("7")}}, std::nullopt)};
    // The first block is fine and the second is not, yet nothing may reach the page: the member is
    // added only when all blocks can be written. The next call reuses the same page, so it starts
    // from that untouched state.
    EXPECT_FALSE(write_blocks_member(page, blocks).has_value());
    EXPECT_EQ(page.size(), 0u);
    ASSERT_TRUE(write_blocks_member(page, {blocks[0]}).has_value());
    EXPECT_EQ(page.find("blocks")->size(), 1u);
}

TEST(ContractBlocks, StoredLayouts) {
    struct Case {
        const char* layout;
        bool readable;
    };
    // Null counts as readable, height may be missing, and the array form is accepted. Unreadable
    // are an unknown key, both spellings of one member together, 3.0 where an integer is needed,
    // an array of two, and a plain string.
    const Case cases[] = {
        {"null", true},
        {R"({"column":1,"row":1,"width":3})", true},
        {R"([1,1,3,2,true])", true},
        {R"({"column":1,"row":1,"width":3,"span":2})", false},
        {R"({"column":1,"row":1,"width":3,"new_row":true,"newRow":true})", false},
        {R"({"column":1,"row":1,"width":3.0})", false},
        {R"([1,1])", false},
        {R"("wide")", false},
    };
    for (const auto& c : cases) EXPECT_EQ(stored_layout_is_readable(parsed(c.layout)), c.readable) << c.layout;
}

TEST(ContractKeys, CamelCase) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // Underscores vanish and the next character is uppercased, also after a leading or double
    // underscore: "_x" gives "X", "a__b" gives "aB". Uppercasing is Unicode aware and can lengthen
    // the key, as "ß_ß" gives "ßSS". When two keys collide, the first one's place and the last
    // one's value remain, so newRow comes first with 3. String values such as record_explorer are
    // untouched.
    const Case cases[] = {
        {R"({"a__b":1,"_x":2,"x_":3,"_1":4,"ß_ß":5})", R"({"aB":1,"X":2,"x":3,"1":4,"ßSS":5})"},
        {R"({"new_row":1,"kind":2,"newRow":3})", R"({"newRow":3,"kind":2})"},
        {R"({"page_type":"record_explorer","blocks":[{"use_page_filter":false}]})",
         R"({"pageType":"record_explorer","blocks":[{"usePageFilter":false}]})"},
        {R"({"a_é":{"b_c":{"d_e":[{"f_g":null}]}}})", R"({"aÉ":{"bC":{"dE":[{"fG":null}]}}})"},
    };
    for (const auto& c : cases) {
        json::Value v = parsed(c.input);
        camel_case_keys(v);
        EXPECT_EQ(json::to_compact(v), c.expected) << c.input;
    }
}

TEST(ContractAgents, ProvidersAndChannels) {
    // The numbers pin the enumerators' underlying values, so reordering the enum fails here.
    // Matching is exact: other case, a leading space or an empty text finds nothing.
    EXPECT_EQ(parse_agent_provider_kind("grok"), AgentProviderKind{5});
    EXPECT_EQ(parse_agent_provider_kind("antigravity"), AgentProviderKind{6});
    for (const char* text : {"Grok", " grok", "github-copilot", "claude", ""})
        EXPECT_FALSE(parse_agent_provider_kind(text).has_value()) << text;

    using S = model::AttributionSource;
    struct Case {
        S source;
        const char* label;
        std::optional<std::string> ref;
    };
    // An agent's reference joins two parts with a colon, and a missing part leaves its side empty:
    // "codex:" or ":s1". With both parts missing there is no reference at all. An empty first part
    // gives the same form as a missing one would. The cloud worker's "w" is not exposed.
    const Case cases[] = {
        {S::desktop(), "ui", std::nullopt},
        {S::agent(std::nullopt, std::nullopt), "agent", std::nullopt},
        {S::agent("", "s1"), "agent", ":s1"},
        {S::agent("codex", std::nullopt), "agent", "codex:"},
        {S::agent("codex", "s1"), "agent", "codex:s1"},
        {S::api("key 1"), "api", "key 1"},
        {S::mcp(), "mcp", std::nullopt},
        {S::auto_run("run_1"), "auto_run", "run_1"},
        {S::cloud_worker("w"), "sync", std::nullopt},
        {S::local(), "unknown", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(attribution_channel_label(c.source), c.label);
        EXPECT_EQ(attribution_channel_ref(c.source), c.ref) << c.label;
    }
}

}  // namespace
}  // namespace zevadev::contract
