// Dashboard definition readers: each case is read from text (positions on) and from a parsed
// tree, and must give the same record (compared through the canonical writer) or the same
// message in both.

#include "zevadev/query/interface_json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zevadev::query {
namespace {

namespace json = platform::json;

// The outcome of a read: "=" followed by the record's compact written form, or the message.
using Render = std::function<std::string(const json::Reader&)>;

template <class Read, class Write>
Render render(Read read, Write write) {
    return [read, write](const json::Reader& r) -> std::string {
        auto record = read(r);
        if (!record) return record.error().message;
        return "=" + json::to_compact(write(*record));
    };
}

json::Value unwrap(std::expected<json::Value, ReadError> v) {
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message);
    return v ? std::move(*v) : json::Value{};
}

struct Case {
    const char* name;
    const char* input;
    std::string expected;  // "=" + written form, or the message
    // Where the text reader stops as a streaming parser would ("expected value").
    const char* text_expected = nullptr;
};

// Runs every case through the text reader and the tree reader.
void run_cases(const Render& read, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = json::parse(c.input);
        ASSERT_TRUE(tree.has_value()) << c.input;
        EXPECT_EQ(read(json::Reader(*tree, json::Source::Tree)), c.expected) << "tree";
        EXPECT_EQ(read(json::Reader(*tree, json::Source::Text, c.input)),
                  c.text_expected ? std::string(c.text_expected) : c.expected)
            << "text";
    }
}

const Render kDisplay = render(read_block_display, write_block_display);
const Render kFormat = render(read_value_format, write_value_format);
const Render kSource = render(read_table_block_source, write_table_block_source);
const Render kAggregate = render(read_aggregate_spec, [](const AggregateSpec& s) {
    return unwrap(write_aggregate_spec(s));
});
const Render kExpression = render(read_aggregate_expression, [](const AggregateExpression& e) {
    return unwrap(write_aggregate_expression(e));
});
const Render kLayout = render(
    [](const json::Reader& r) { return read_block_layout_value(r); }, write_block_layout);

TEST(InterfaceContentRead, ChartDisplays) {
    run_cases(kDisplay, {
        {"pie with defaults", R"({"chart_kind":"pie","series":[]})",
         R"(={"chart_kind":"pie","series":[]})"},
        {"aliases and every member",
         R"({"chartKind":"line","title":"T","groupLabel":"G","series":[{"label":"a",)"
         R"("format":{"style":"percent","precision":1},"paletteSlot":0,"axis":"right"}],)"
         R"("hideLegend":false,"colorStyle":"reds"})",
         R"(={"chart_kind":"line","title":"T","group_label":"G","series":[{"label":"a",)"
         R"("format":{"style":"percent","precision":1},"palette_slot":0,"axis":"right"}],)"
         R"("hide_legend":false,"color_style":"reds"})"},
        {"key and alias", R"({"chartKind":"bar","chart_kind":"bar","series":[]})",
         "duplicate field `chart_kind`"},
        {"no series", R"({"chart_kind":"bar"})", "missing field `series`"},
        {"kind checked first", R"({})", "missing field `chart_kind`"},
        {"unknown colour", R"({"chart_kind":"bar","series":[],"color_style":"pink"})",
         "unknown variant `pink`, expected one of `zevadev`, `greens`, `yellows`, `reds`, "
         "`blues`"},
        {"null legend is unset", R"({"chart_kind":"kpi","series":[],"hide_legend":null})",
         R"(={"chart_kind":"kpi","series":[]})"},
        {"unknown key", R"({"chart_kind":"kpi","series":[],"x":1})",
         "unknown field `x`, expected one of `chartKind`, `chart_kind`, `title`, `groupLabel`, "
         "`group_label`, `series`, `hideLegend`, `hide_legend`, `colorStyle`, `color_style`"},
        {"positional", R"(["bar",null,null,[],true,"blues"])",
         R"(={"chart_kind":"bar","series":[],"hide_legend":true,"color_style":"blues"})"},
        {"positional too short", R"(["bar"])",
         "invalid length 3, expected struct BlockDisplay with 6 elements"},
        {"one-key object kind", R"({"chart_kind":{"area":null},"series":[]})",
         R"(={"chart_kind":"area","series":[]})"},
        {"slot past u8", R"({"chart_kind":"bar","series":[{"label":"a","format":)"
                         R"({"style":"number"},"palette_slot":256}]})",
         "invalid value: integer `256`, expected u8"},
        {"slot 5 reads", R"({"chart_kind":"bar","series":[{"label":"a","format":)"
                         R"({"style":"number"},"palette_slot":5}]})",
         R"(={"chart_kind":"bar","series":[{"label":"a","format":{"style":"number"},)"
         R"("palette_slot":5}]})"},
        {"slot as float", R"({"chart_kind":"bar","series":[{"label":"a","format":)"
                          R"({"style":"number"},"palette_slot":2.0}]})",
         "invalid type: floating point `2.0`, expected u8"},
    });
}

TEST(InterfaceContentRead, ValueFormats) {
    run_cases(kFormat, {
        {"duration ignores other keys", R"({"precision":2,"style":"duration_ms"})",
         R"(={"style":"duration_ms"})"},
        {"number refuses currency", R"({"style":"number","currency":"EUR"})",
         "unknown field `currency`, expected `precision`"},
        {"style by position needs currency", R"({"style":2})", "missing field `currency`"},
        {"style by position", R"({"style":2,"currency":"EUR","precision":0})",
         R"(={"style":"currency","currency":"EUR","precision":0})"},
        {"position past the styles", R"({"style":4})",
         "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {"no style", R"({"precision":1})", "missing field `style`"},
        {"unknown style", R"({"style":"money"})",
         "unknown variant `money`, expected one of `number`, `percent`, `currency`, "
         "`duration_ms`"},
        {"not an object", R"("number")",
         "invalid type: string \"number\", expected internally tagged enum ValueFormat"},
        {"positional currency", R"(["currency","USD"])", R"(={"style":"currency","currency":"USD"})"},
        {"positional currency short", R"(["currency"])",
         "invalid length 0, expected struct variant ValueFormat::Currency with 2 elements"},
    });
}

TEST(InterfaceContentRead, TableSourcesAndSorts) {
    run_cases(kSource, {
        {"table only", R"({"table_id":"t"})",
         R"(={"table_id":"t","source_view_id":null,"field_ids":[],"filter":null,"sort":null,)"
         R"("page_size":50})"},
        {"aliases", R"({"tableId":"t","sourceViewId":"v","fieldIds":["a","b"],"pageSize":0,)"
                    R"("sort":{"keys":[["f","asc"],{"fieldId":"g","direction":"desc","jsonPath":"/x"}]}})",
         R"(={"table_id":"t","source_view_id":"v","field_ids":["a","b"],"filter":null,)"
         R"("sort":{"keys":[{"field_id":"f","direction":"asc"},{"field_id":"g",)"
         R"("direction":"desc","json_path":"/x"}]},"page_size":0})"},
        {"null page size", R"({"table_id":"t","page_size":null})",
         "invalid type: unit value, expected u32"},
        {"negative page size", R"({"table_id":"t","page_size":-1})",
         "invalid value: integer `-1`, expected u32"},
        {"unknown key", R"({"table_id":"t","limit":3})",
         "unknown field `limit`, expected one of `tableId`, `table_id`, `sourceViewId`, "
         "`source_view_id`, `fieldIds`, `field_ids`, `filter`, `sort`, `pageSize`, `page_size`"},
        {"empty sort object", R"({"table_id":"t","sort":{}})", "missing field `keys`"},
        {"sort key alone", R"({"table_id":"t","sort":{"keys":[["f"]]}})",
         "invalid length 1, expected struct SortKey with 3 elements"},
        {"filter root without items", R"({"table_id":"t","filter":{"root":{"combinator":"and"}}})",
         "missing field `items`"},
        {"combinator in capitals",
         R"({"table_id":"t","filter":{"root":{"combinator":"AND","items":[]}}})",
         "unknown variant `AND`, expected `and` or `or`"},
    });
}

TEST(InterfaceContentRead, Aggregates) {
    const std::string m = R"("metrics":[{"operation":"count","label":"Rows"}])";
    const std::string src = R"("source":{"kind":"table","table_id":"t"})";
    const std::string written_tail =
        R"("metrics":[{"operation":"count","field_id":null,"json_path":null,"label":"Rows"}],)";
    auto spec = [&](const std::string& more) { return "{" + src + "," + m + more + "}"; };
    const std::string s1 = spec(R"(,"limit":5)");
    const std::string s2 = "{\"source\":{\"tableId\":\"t\",\"kind\":0}," + m +
                           R"(,"groupBy":{"fieldId":"f","timeBucket":"week","foundBy":false},)"
                           R"("series":{"fieldId":"s","limit":null},"order":{"by":{"metric":null},)"
                           R"("direction":"asc","metricIndex":0},"filter":null,"limit":18446744073709551615})";
    const std::string s3 = spec(R"(,"limit":-1)");
    const std::string s4 = spec(R"(,"limit":1.5)");
    const std::string s5 = spec("");
    const std::string s6 = "{" + src + R"(,"metrics":null,"limit":1})";
    const std::string s7 = spec(R"(,"group_by":{"field_id":"f","found_by":null},"limit":1)");
    const std::string s8 = spec(R"(,"group_by":{"field_id":"f","time_bucket":"weekly"},"limit":1)");
    const std::string s9 = "{" + src + R"(,"metrics":[{"operation":"sum","name":"x"}],"limit":1})";
    const std::string s10 = "{" + src + R"(,"metrics":[{"operation":"sum","field_id":"f"}],"limit":1})";
    const std::string s11 = R"({"source":{"kind":"table","tableId":"t","table_id":"t"},)" + m +
                            R"(,"limit":1})";
    const std::string s12 = spec(R"(,"series":{"field_id":"s","limit":4294967296},"limit":1)");
    const std::string s13 = spec(R"(,"series":{"field_id":"s","metricIndex":1},"limit":1)");
    const std::string s14 = spec(R"(,"order":["group"],"limit":1)");
    const std::string s15 = spec(R"(,"order":{"by":{"group":null,"metric":null},"direction":"asc"},"limit":1)");
    const std::string s16 = spec(R"(,"order":{"by":0,"direction":"asc"},"limit":1)");
    const std::string s17 = spec(R"(,"order":{"by":"group"},"limit":1)");
    const std::string s18 = spec(R"(,"order":{},"limit":1)");
    const std::string s19 = spec(R"(,"series":["s"],"limit":1)");
    const std::string s20 = R"({"source":{"kind":1,"table_id":"t"},)" + m + R"(,"limit":1})";
    run_cases(kAggregate, {
        {"minimal", s1.c_str(),
         "={" + src + R"(,"group_by":null,)" + written_tail +
             R"("filter":null,"series":null,"order":null,"limit":5})"},
        {"aliases, positions and 64 bits", s2.c_str(),
         R"(={"source":{"kind":"table","table_id":"t"},"group_by":{"field_id":"f",)"
         R"("json_path":null,"time_bucket":"week"},)" + written_tail +
             R"("filter":null,"series":{"field_id":"s","json_path":null,"limit":null},)"
             R"("order":{"by":"metric","direction":"asc","metric_index":0},)"
             R"("limit":18446744073709551615})"},
        {"negative limit", s3.c_str(), "invalid value: integer `-1`, expected usize"},
        {"fractional limit", s4.c_str(), "invalid type: floating point `1.5`, expected usize"},
        {"no limit", s5.c_str(), "missing field `limit`"},
        {"null metrics", s6.c_str(), "invalid type: unit value, expected a sequence"},
        {"null found_by", s7.c_str(), "invalid type: unit value, expected a boolean"},
        {"unknown bucket", s8.c_str(),
         "unknown variant `weekly`, expected one of `day`, `week`, `month`, `quarter`, `year`"},
        {"unknown metric key", s9.c_str(),
         "unknown field `name`, expected one of `operation`, `fieldId`, `field_id`, "
         "`jsonPath`, `json_path`, `label`, `expression`"},
        {"metric without label", s10.c_str(), "missing field `label`"},
        {"source key and alias", s11.c_str(), "duplicate field `table_id`"},
        {"series limit past u32", s12.c_str(), "invalid value: integer `4294967296`, expected u32"},
        {"series refuses metricIndex", s13.c_str(),
         "unknown field `metricIndex`, expected one of `fieldId`, `field_id`, `jsonPath`, "
         "`json_path`, `limit`"},
        {"order array too short", s14.c_str(),
         "invalid length 1, expected struct AggregateOrder with 3 elements"},
        {"order by two names", s15.c_str(), "invalid value: map, expected map with a single key",
         "expected value"},
        {"order by number", s16.c_str(), "invalid type: integer `0`, expected string or map",
         "expected value"},
        {"order without direction", s17.c_str(), "missing field `direction`"},
        {"order without both", s18.c_str(), "missing field `by`"},
        {"series by position", s19.c_str(),
         "={" + src + R"(,"group_by":null,)" + written_tail +
             R"("filter":null,"series":{"field_id":"s","json_path":null,"limit":null},)"
             R"("order":null,"limit":1})"},
        {"source kind past the kinds", s20.c_str(),
         "invalid value: integer `1`, expected variant index 0 <= i < 1"},
    });
}

TEST(InterfaceContentRead, Expressions) {
    run_cases(kExpression, {
        {"number too large", R"({"kind":"number","value":1e400})",
         "aggregate number must be finite"},
        {"number too small is zero", R"({"kind":"number","value":1e-400})",
         R"(={"kind":"number","value":0.0})"},
        {"number as text", R"({"kind":"number","value":"12"})",
         "invalid type: string \"12\", expected a JSON number"},
        {"no kind", R"({"value":1})", "missing field `kind`"},
        {"unknown kind", R"({"kind":"ratio"})",
         "unknown variant `ratio`, expected one of `number`, `aggregate`, `binary`"},
        {"kind by position", R"({"operation":"sum","kind":1,"fieldId":"f"})",
         R"(={"kind":"aggregate","operation":"sum","field_id":"f","json_path":null})"},
        {"kind past the kinds", R"({"kind":3})",
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"number with label", R"({"kind":"number","value":1,"label":"x"})",
         "unknown field `label`, expected `value`"},
        {"leaf key and alias", R"({"kind":"aggregate","operation":"sum","field_id":"a","fieldId":"b"})",
         "duplicate field `field_id`"},
        {"leaf without operation", R"({"kind":"aggregate"})", "missing field `operation`"},
        {"binary without right", R"({"kind":"binary","operator":"add","left":[0,1]})",
         "missing field `right`"},
        {"binary without anything", R"({"kind":"binary"})", "missing field `operator`"},
        {"operator in capitals", R"({"kind":"binary","operator":"Add","left":[0,1],"right":[0,2]})",
         "unknown variant `Add`, expected one of `add`, `subtract`, `multiply`, `divide`"},
        {"positional nodes", R"(["binary","divide",["aggregate","count",null],["number",2.5]])",
         R"(={"kind":"binary","operator":"divide","left":{"kind":"aggregate","operation":)"
         R"("count","field_id":null,"json_path":null},"right":{"kind":"number","value":2.5}})"},
        {"positional leaf without field", R"(["aggregate","count"])",
         "invalid length 1, expected struct variant AggregateExpression::Aggregate with 3 "
         "elements"},
    });
}

TEST(InterfaceContentRead, Layouts) {
    run_cases(kLayout, {
        {"height and new row default", R"({"column":1,"row":1,"width":3})",
         R"(={"column":1,"row":1,"width":3,"height":2})"},
        {"positional", R"([1,1,3])", R"(={"column":1,"row":1,"width":3,"height":2})"},
        {"camel new row", R"({"column":1,"row":1,"width":6,"newRow":true})",
         R"(={"column":1,"row":1,"width":6,"height":2,"new_row":true})"},
        {"ranges are not the reader's", R"({"column":0,"row":99,"width":40})",
         R"(={"column":0,"row":99,"width":40,"height":2})"},
        {"no width", R"({"column":1,"row":1})", "missing field `width`"},
        {"both new row keys", R"({"column":1,"row":1,"width":6,"new_row":true,"newRow":true})",
         "duplicate field `new_row`"},
        {"fractional", R"({"column":1.5,"row":1,"width":6})", "invalid number"},
        {"null height", R"({"column":1,"row":1,"width":6,"height":null})",
         "invalid type: unit value, expected i64"},
    });
}

// ---- blocks ----

std::string chart_query() {
    return R"("query":{"source":{"kind":"table","table_id":"t"},"metrics":[{"operation":"count",)"
           R"("label":"Rows"}],"limit":1})";
}

InterfaceBlock read_block_ok(const std::string& text) {
    auto tree = json::parse(text);
    EXPECT_TRUE(tree.has_value()) << text;
    auto from_text = read_interface_block(json::Reader(*tree, json::Source::Text, text));
    auto from_tree = read_interface_block(json::Reader(*tree, json::Source::Tree));
    EXPECT_TRUE(from_text.has_value()) << (from_text ? "" : from_text.error().text());
    EXPECT_TRUE(from_tree.has_value());
    if (!from_text || !from_tree) return {};
    EXPECT_EQ(json::to_compact(unwrap(write_block_value(*from_text))),
              json::to_compact(unwrap(write_block_value(*from_tree))));
    return std::move(*from_text);
}

std::string read_block_error(const std::string& text) {
    auto tree = json::parse(text);
    EXPECT_TRUE(tree.has_value()) << text;
    auto from_tree = read_interface_block(json::Reader(*tree, json::Source::Tree));
    auto from_text = read_interface_block(json::Reader(*tree, json::Source::Text, text));
    EXPECT_FALSE(from_tree.has_value());
    EXPECT_FALSE(from_text.has_value());
    if (from_tree || from_text) return {};
    EXPECT_EQ(from_tree.error().message, from_text.error().message);
    return from_tree.error().message;
}

using K = InterfaceBlockContent::Kind;

TEST(InterfaceBlockRead, BlocksThatDoNotReadStayUnsupported) {
    const std::string head = R"({"id":"b","title":"T","position":3,)";
    struct BlockCase {
        const char* name;
        std::string input;
        K kind;
        std::optional<BlockLayout> layout;
        bool use_page_filter = true;
        std::optional<std::string> section = std::nullopt;
    };
    const BlockLayout six{1, 1, 6, 2, false};
    const BlockCase cases[] = {
        {"no kind is a chart", head + chart_query() + "}", K::Chart, {}},
        {"null kind", head + R"("kind":null,)" + chart_query() + "}", K::Unsupported, {}},
        {"query is no kind", head + R"("kind":"query",)" + chart_query() + "}", K::Unsupported,
         {}},
        {"extra key keeps the metadata",
         head + R"("layout":{"column":1,"row":1,"width":6},"usePageFilter":false,)"
                R"("sectionId":"s","foo":1,)" + chart_query() + "}",
         K::Unsupported, six, false, "s"},
        {"text layout", head + R"("layout":"wide","kind":"text","text":"x"})", K::Unsupported,
         {}},
        {"null layout", head + R"("layout":null,"kind":"text","text":"x"})", K::Text, {}},
        {"both new row keys",
         head + R"("layout":{"column":1,"row":1,"width":6,"new_row":true,"newRow":true},)"
                R"("kind":"text","text":"x"})",
         K::Unsupported, {}},
        {"flag not a boolean", head + R"("use_page_filter":"yes","kind":"text","text":"x"})",
         K::Unsupported, {}},
        {"null flag", head + R"("use_page_filter":null,"kind":"text","text":"x"})", K::Text, {}},
        {"camel flag", head + R"("usePageFilter":false,"kind":"text","text":"x"})", K::Text, {},
         false},
        {"section not a text", head + R"("section_id":7,"kind":"text","text":"x"})",
         K::Unsupported, {}},
        {"bare section", head + R"("kind":"section"})", K::Section, {}},
        {"control without filter", head + R"("kind":"filter_control","bindings":[]})",
         K::Unsupported, {}},
        {"table content", head + R"("kind":"table","source":{"table_id":"t"}})", K::Table, {}},
        {"unknown kind", head + R"("kind":"map","center":[0,0]})", K::Unsupported, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const InterfaceBlock b = read_block_ok(c.input);
        EXPECT_EQ(b.content.kind(), c.kind);
        EXPECT_EQ(b.id, "b");
        EXPECT_EQ(b.title, "T");
        EXPECT_EQ(b.position, 3);
        EXPECT_EQ(b.layout, c.layout);
        EXPECT_EQ(b.use_page_filter, c.use_page_filter);
        EXPECT_EQ(b.section_id, c.section);
        if (c.kind == K::Unsupported) {
            EXPECT_EQ(std::get<InterfaceBlockContent::Unsupported>(b.content.v).value,
                      *json::parse(c.input));
        }
    }
}

TEST(InterfaceBlockRead, RefusedBlocks) {
    struct RefusedCase {
        const char* name;
        std::string input;
        std::string message;
    };
    const RefusedCase cases[] = {
        {"array block", R"(["b","T",1])", "interface block must be an object"},
        {"short array block", R"(["b"])", "invalid length 1, expected struct Metadata with 6 elements"},
        {"not a record", R"("b")", "invalid type: string \"b\", expected struct Metadata"},
        {"id first", R"({"position":1})", "missing field `id`"},
        {"then title", R"({"id":"b","position":1})", "missing field `title`"},
        {"then position", R"({"id":"b","title":"T"})", "missing field `position`"},
        {"position fraction", R"({"id":"b","title":"T","position":1.5})", "invalid number"},
        {"position text", R"({"id":"b","title":"T","position":"1"})",
         "invalid type: string \"1\", expected i64"},
        {"flag twice", R"({"id":"b","title":"T","position":1,"use_page_filter":true,)"
                       R"("usePageFilter":true})",
         "duplicate field `use_page_filter`"},
        {"section twice", R"({"id":"b","title":"T","position":1,"sectionId":"a",)"
                          R"("section_id":"a"})",
         "duplicate field `section_id`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_block_error(c.input), c.message);
    }
}

// A text block padded to exactly `bytes` of compact text.
std::string block_of_size(std::size_t bytes) {
    const std::string head = R"({"id":"b","title":"T","position":0,"kind":"text","text":")";
    const std::string tail = "\"}";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

std::string nested_arrays(int n) {
    return R"({"id":"b","title":"T","position":0,"deep":)" + std::string(n, '[') + "1" +
           std::string(n, ']') + "}";
}

TEST(InterfaceBlockRead, Bounds) {
    EXPECT_EQ(read_block_ok(block_of_size(kMaxBlockBytes)).content.kind(), K::Text);
    EXPECT_EQ(read_block_error(block_of_size(kMaxBlockBytes + 1)), kBlockBoundsMessage);
    // The key's value is level 1, so 31 arrays put the number at level 32 and 32 at 33.
    EXPECT_EQ(read_block_ok(nested_arrays(31)).content.kind(), K::Unsupported);
    EXPECT_EQ(read_block_error(nested_arrays(32)), kBlockBoundsMessage);
}

TEST(InterfaceBlockRead, ContentsOutsideTheBlockReader) {
    const Render content = render(read_block_content, [](const InterfaceBlockContent& c) {
        InterfaceBlock b;
        b.content = c;
        return unwrap(write_block_value(b));
    });
    run_cases(content, {
        {"no kind", R"({"text":"x"})", "missing field `kind`"},
        {"not an object", R"(7)",
         "invalid type: integer `7`, expected internally tagged enum InterfaceBlockContent"},
        {"kind not a text", R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
        {"unknown kind", R"({"kind":"map"})",
         "unknown variant `map`, expected one of `chart`, `table`, `text`, `filter_control`, "
         "`section`"},
        {"section keys", R"({"kind":"section","note":"x"})",
         "unknown field `note`, expected `description` or `filter`"},
        {"control keys", R"({"kind":"filter_control","filter":{"root":{"combinator":"and",)"
                         R"("items":[]}}})",
         "missing field `bindings`"},
        {"bindings by alias",
         R"({"kind":"filter_control","bindings":[{"blockId":"b","tableId":"t"},["c","u"]],)"
         R"("filter":{"root":{"combinator":"or","items":[]}}})",
         R"(={"kind":"filter_control","bindings":[{"block_id":"b","table_id":"t"},)"
         R"({"block_id":"c","table_id":"u"}],"filter":{"root":{"combinator":"or","items":[]}},)"
         R"("id":"","title":"","position":0,"layout":null})"},
        {"positional content", R"(["text","hello"])",
         R"(={"kind":"text","text":"hello","id":"","title":"","position":0,"layout":null})"},
    });
}

// ---- whole definitions ----

TEST(InterfaceRead, DefinitionsAndPages) {
    const Render iface = render(read_interface, [](const Interface& i) {
        return unwrap(write_interface_value(i));
    });
    run_cases(iface, {
        {"minimal workspace interface", R"({"id":"i","workspaceId":"w","name":"D","pages":[]})",
         R"(={"id":"i","workspace_id":"w","table_id":null,"container_id":null,"name":"D",)"
         R"("pages":[]})"},
        {"unknown key", R"({"id":"i","workspace_id":"w","name":"D","pages":[],"owner":"x"})",
         "unknown field `owner`, expected one of `id`, `workspaceId`, `workspace_id`, `tableId`, "
         "`table_id`, `containerId`, `container_id`, `name`, `pages`"},
        {"explorer page by alias",
         R"({"id":"i","workspace_id":"w","name":"D","pages":[{"id":"p","name":"P",)"
         R"("pageType":"record_explorer","position":-2,"sourceTableId":"t","blocks":[]}]})",
         R"(={"id":"i","workspace_id":"w","table_id":null,"container_id":null,"name":"D",)"
         R"("pages":[{"id":"p","name":"P","page_type":"record_explorer","position":-2,)"
         R"("source_table_id":"t","source_view_id":null,"filter":null,"blocks":[]}]})"},
        {"unknown page type",
         R"({"id":"i","workspace_id":"w","name":"D","pages":[{"id":"p","name":"P",)"
         R"("page_type":"grid","position":0,"blocks":[]}]})",
         "unknown variant `grid`, expected `dashboard` or `record_explorer`"},
        {"page position past i64",
         R"({"id":"i","workspace_id":"w","name":"D","pages":[{"id":"p","name":"P",)"
         R"("page_type":"dashboard","position":9223372036854775808,"blocks":[]}]})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"positional interface stops at name", R"(["i","w"])",
         "invalid length 4, expected struct Interface with 6 elements"},
        {"a refused block fails the page",
         R"({"id":"i","workspace_id":"w","name":"D","pages":[{"id":"p","name":"P",)"
         R"("page_type":"dashboard","position":0,"blocks":[{"id":"b","title":"T"}]}]})",
         "missing field `position`"},
        {"not a record", R"(true)", "invalid type: boolean `true`, expected struct Interface"},
    });
}

TEST(InterfaceRead, TextEntryPoint) {
    auto ok = read_interface_text(" {\"id\":\"i\",\"workspace_id\":\"w\",\"name\":\"D\",\"pages\":[]}\n");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->name, "D");

    auto trailing = read_interface_text(R"({"id":"i","workspace_id":"w","name":"D","pages":[]} x)");
    ASSERT_FALSE(trailing.has_value());
    EXPECT_EQ(trailing.error().message, "trailing characters");

    auto missing = read_interface_text("{\"id\":\"i\",\n\"name\":\"D\",\"pages\":[]}");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "missing field `workspace_id` at line 2 column 22");

    // 127 levels read; 128 do not, from text or from a tree.
    auto nested = [](int levels) {
        return R"({"id":"i","workspace_id":"w","name":"D","pages":[],"x":)" +
               std::string(static_cast<std::size_t>(levels - 1), '[') +
               std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
    };
    // Past the bound the parser stops; below it the unknown key is what fails.
    EXPECT_NE(read_interface_text(nested(127)).error().message, "recursion limit exceeded");
    EXPECT_EQ(read_interface_text(nested(128)).error().message, "recursion limit exceeded");
    auto deep = json::parse(nested(128), json::ParseOptions{.max_depth = 1000});
    ASSERT_TRUE(deep.has_value());
    EXPECT_EQ(read_interface_value(*deep).error().message, "recursion limit exceeded");
}

TEST(InterfaceIds, FreshIdsOfThreeKinds) {
    for (std::string_view kind : {"iface", "page", "block"}) {
        auto a = new_interface_entity_id(kind);
        auto b = new_interface_entity_id(kind);
        ASSERT_TRUE(a && b);
        EXPECT_NE(*a, *b);
        ASSERT_EQ(a->size(), kind.size() + 33);
        EXPECT_EQ(a->substr(0, kind.size() + 1), std::string(kind) + "_");
        EXPECT_EQ(a->find_first_not_of("0123456789abcdef", kind.size() + 1), std::string::npos);
    }
    auto bad = new_interface_entity_id("chart");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), model::StorageError::invalid_value("interface id kind"));
}

}  // namespace
}  // namespace zevadev::query
