// Dashboard definition readers: each case is read from text (positions on) and from a parsed
// tree, and must give the same record (compared through the canonical writer) or the same
// message in both.

#include "zevadev/query/interface_json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace zevadev::query {
namespace {

namespace json = platform::json;

// The outcome of a read: "=" followed by the record's compact written form, or the message.
using Render = std::function<std::string(const json::Reader&)>;

// Binds a reader and its writer into one function, so a case table can compare plain strings. The
// leading "=" keeps a successful read from being mistaken for a message. The writer must return a
// JSON value directly; writers that can fail are wrapped in unwrap first.
template <class Read, class Write>
Render render(Read read, Write write) {
    return [read, write](const json::Reader& r) -> std::string {
        auto record = read(r);
        // Only the message is kept. A text read may also carry a position, which a tree read
        // lacks, and comparing it would make the two differ.
        if (!record) return record.error().message;
        return "=" + json::to_compact(write(*record));
    };
}

// A failed write is recorded as a test failure and a default value is returned, so the remaining
// cases still run. The value is moved out of the by-value argument.
json::Value unwrap(std::expected<json::Value, ReadError> v) {
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message);
    return v ? std::move(*v) : json::Value{};
}

// The input is a bare pointer and the table does not own it. Inputs built at run time must
// therefore live in named strings until run_cases returns, while the expected text is owned and
// may be a temporary.
struct Case {
    const char* name;
    const char* input;
    std::string expected;  // "=" + written form, or the message
    // Where the text reader differs: it takes only null as a unit, a tree also an empty map.
    const char* text_expected = nullptr;
};

// A reader worded as the definition's entry points word theirs (null named "null", values
// judged as buffered ones).
json::Reader definition_reader(const json::Value& v, json::Source source,
                               std::string_view text = {}) {
    // Both sources are given the parsed value, but callers pass the raw input only with
    // Source::Text. The null word and the buffered wording change what the messages say, so the
    // expected texts in the tables hold only for a reader set up this way.
    return json::Reader(v, source, text)
        .with_null_word(json::NullWord::Null)
        .with_buffered_wording(true);
}

// Runs every case through the text reader and the tree reader.
void run_cases(const Render& read, std::initializer_list<Case> cases) {
    // Each input must be valid JSON, since it is parsed before either reader sees it. The ASSERT
    // returns from this helper, so one unparsable input ends the rest of its table but not the
    // test that called it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = json::parse(c.input);
        ASSERT_TRUE(tree.has_value()) << c.input;
        EXPECT_EQ(read(definition_reader(*tree, json::Source::Tree)), c.expected) << "tree";
        // Without a text_expected the text reader must give exactly what the tree reader gave.
        // With one, as for {"pie":{}}, the tree result is still held to expected and only this
        // check uses the other wording.
        EXPECT_EQ(read(definition_reader(*tree, json::Source::Text, c.input)),
                  c.text_expected ? std::string(c.text_expected) : c.expected)
            << "text";
    }
}

const Render kDisplay = render(read_block_display, write_block_display);
const Render kFormat = render(read_value_format, write_value_format);
const Render kSource = render(read_table_block_source, write_table_block_source);
// The aggregate writers return an expected, as they can refuse a number that is not finite, so
// they need unwrap. The display, format and source writers above return the value itself and are
// passed as they are.
const Render kAggregate = render(read_aggregate_spec, [](const AggregateSpec& s) {
    return unwrap(write_aggregate_spec(s));
});
const Render kExpression = render(read_aggregate_expression, [](const AggregateExpression& e) {
    return unwrap(write_aggregate_expression(e));
});
const Render kLayout = render(
    [](const json::Reader& r) { return read_block_layout_value(r); }, write_block_layout);

// Keys are accepted in camelCase or snake_case and written in snake_case. Giving both spellings of
// one key is a duplicate, even with equal values, and the message names the snake_case key.
TEST(InterfaceContentRead, ChartDisplays) {
    // In a positional record the length reported is the index of the first required element that
    // is missing. For ["bar"] the title and group label may be absent, so the fault is the series
    // at index 3 and the message says length 3. A palette slot must be written as an integer from
    // 0 to 255: 256 is an invalid value, and 2.0 an invalid type although it is whole.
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

// A style may be given by its index in the list number, percent, currency, duration_ms. Index 2 is
// therefore currency and demands a currency code, while 4 is the first index past the end.
TEST(InterfaceContentRead, ValueFormats) {
    // The tag may come after the other members, so these cannot be judged until the style is
    // known. The style also decides which keys are allowed: number refuses a currency, while
    // duration_ms lets any key pass and drops it. In the array form the tag is not counted, which
    // is why ["currency"] has length 0.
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
    // An absent page size becomes 50, but null is not the same as absent and is refused. Zero is
    // accepted, so a lower limit is not the reader's concern. Unset view, filter and sort are
    // written as null, unlike a display, whose unset members are left out. A sort key ["f","asc"]
    // may omit its path, but ["f"] lacks the direction at index 1.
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
         "invalid type: null, expected u32"},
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
    // These fragments are members without outer braces, so they can be joined in different orders
    // around the part under test.
    const std::string m = R"("metrics":[{"operation":"count","label":"Rows"}])";
    const std::string src = R"("source":{"kind":"table","table_id":"t"})";
    // The written metric names field_id and json_path as null although the input leaves them out.
    // The fragment ends with a comma because the filter always follows it.
    const std::string written_tail =
        R"("metrics":[{"operation":"count","field_id":null,"json_path":null,"label":"Rows"}],)";
    // The extra members must bring their own leading comma, or be empty as in s5, which is how the
    // missing limit is made.
    auto spec = [&](const std::string& more) { return "{" + src + "," + m + more + "}"; };
    // The numbered strings exist to keep the inputs alive: the cases hold c_str() pointers into
    // them, and a temporary would be gone before run_cases reads it.
    const std::string s1 = spec(R"(,"limit":5)");
    // Collects the alternative spellings in one query: the tag after its member and given as index
    // 0, camelCase keys, and an order named by a one-key object. The limit is 2^64-1, the largest
    // unsigned 64-bit value, which a pass through double would not keep. The false foundBy is not
    // written back.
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
    // The value 4294967296 is 2^32, one more than a u32 holds. The series limit is a u32 while the
    // query's own limit takes 64 bits, so the same number would be accepted there.
    const std::string s12 = spec(R"(,"series":{"field_id":"s","limit":4294967296},"limit":1)");
    const std::string s13 = spec(R"(,"series":{"field_id":"s","metricIndex":1},"limit":1)");
    // An order needs a direction, which is element 1, so ["group"] fails with length 1. The series
    // ["s"] further down reads, because its path and limit are both optional.
    const std::string s14 = spec(R"(,"order":["group"],"limit":1)");
    // A name given as an object must have exactly one key. The count of keys is what fails here,
    // as both names are valid by themselves.
    const std::string s15 = spec(R"(,"order":{"by":{"group":null,"metric":null},"direction":"asc"},"limit":1)");
    const std::string s16 = spec(R"(,"order":{"by":0,"direction":"asc"},"limit":1)");
    const std::string s17 = spec(R"(,"order":{"by":"group"},"limit":1)");
    const std::string s18 = spec(R"(,"order":{},"limit":1)");
    const std::string s19 = spec(R"(,"series":["s"],"limit":1)");
    // With both members missing, by is reported, so required members are checked in the record's
    // order and the first one absent gives the message.
    const std::string s20 = R"({"source":{"kind":1,"table_id":"t"},)" + m + R"(,"limit":1})";
    // A null found_by is refused because it is a plain boolean that defaults only when absent,
    // whereas group_by, series and order take null as unset. An unknown key is reported before a
    // missing one: the metric with name also lacks its label, but the message is about name.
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
        {"null metrics", s6.c_str(), "invalid type: null, expected a sequence"},
        {"null found_by", s7.c_str(), "invalid type: null, expected a boolean"},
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
        {"order by two names", s15.c_str(), "invalid value: map, expected map with a single key"},
        {"order by number", s16.c_str(), "invalid type: integer `0`, expected string or map"},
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

// An expression is a tagged tree whose kinds can be given as 0 number, 1 aggregate and 2 binary.
// The operand [0,1] is thus a positional node: kind number, value 1.
TEST(InterfaceContentRead, Expressions) {
    // A number too large for a double is refused, while 1e-400 is too small for one and simply
    // becomes 0.0. The array form is stricter than the object form: an aggregate object may leave
    // field_id out, but ["aggregate","count"] must hold a place for it, so it fails with length 1,
    // the tag not counted.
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

// Only the types and the shape are judged here, so column 0 and width 40 read although the page is
// 12 wide.
TEST(InterfaceContentRead, Layouts) {
    // A missing height becomes 2 and a missing new_row false, and a false new_row is not written.
    // The height must be absent for that; null is an error. Five elements are the whole record,
    // and a sixth gives "expected fewer elements in array", not the sequence wording used by the
    // content records.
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
         "invalid type: null, expected i64"},
        {"positional with new row", R"([1,1,3,2,true])",
         R"(={"column":1,"row":1,"width":3,"height":2,"new_row":true})"},
        {"positional six", R"([1,1,3,2,true,0])", "invalid length 6, expected fewer elements in array"},
    });
}

// ---- blocks ----

std::string chart_query() {
    // Gives a bare member with no braces and no trailing comma, so the caller places the comma
    // before it and closes the object. It names no kind, which lets one case check that a block
    // with a query and no kind is a chart.
    return R"("query":{"source":{"kind":"table","table_id":"t"},"metrics":[{"operation":"count",)"
           R"("label":"Rows"}],"limit":1})";
}

// Reads the block from text and from the tree, requires both to succeed, and compares them through
// the block writer. Only the text result is returned, since by then the two have been shown to
// write the same.
InterfaceBlock read_block_ok(const std::string& text) {
    auto tree = json::parse(text);
    EXPECT_TRUE(tree.has_value()) << text;
    auto from_text = read_interface_block(definition_reader(*tree, json::Source::Text, text));
    auto from_tree = read_interface_block(definition_reader(*tree, json::Source::Tree));
    EXPECT_TRUE(from_text.has_value()) << (from_text ? "" : from_text.error().text());
    EXPECT_TRUE(from_tree.has_value());
    // The failures were already recorded above. Returning an empty block avoids dereferencing a
    // failed result, and the caller's own checks then fail as well instead of crashing.
    if (!from_text || !from_tree) return {};
    EXPECT_EQ(json::to_compact(unwrap(write_block_value(*from_text))),
              json::to_compact(unwrap(write_block_value(*from_tree))));
    return std::move(*from_text);
}

// The mirror of read_block_ok: both readers must refuse the block with the same message, which is
// returned once for the caller to compare. Positions are left out of the comparison.
std::string read_block_error(const std::string& text) {
    auto tree = json::parse(text);
    EXPECT_TRUE(tree.has_value()) << text;
    auto from_tree = read_interface_block(definition_reader(*tree, json::Source::Tree));
    auto from_text = read_interface_block(definition_reader(*tree, json::Source::Text, text));
    EXPECT_FALSE(from_tree.has_value());
    EXPECT_FALSE(from_text.has_value());
    // Calling error() on a result that holds a value is undefined, so a block that was wrongly
    // accepted leaves here with an empty message, which matches none of the expected ones.
    if (from_tree || from_text) return {};
    EXPECT_EQ(from_tree.error().message, from_text.error().message);
    return from_tree.error().message;
}

using K = InterfaceBlockContent::Kind;

TEST(InterfaceBlockRead, BlocksThatDoNotReadStayUnsupported) {
    // The head ends with a comma, so each case must add at least one member and the closing brace.
    // Id, title and position are the same throughout, which is why the loop can check them against
    // constants.
    const std::string head = R"({"id":"b","title":"T","position":3,)";
    struct BlockCase {
        // The last two members default to what a block has when it names neither: the page filter
        // applies and there is no section. Only the cases that set them need to list them.
        const char* name;
        std::string input;
        K kind;
        std::optional<BlockLayout> layout;
        bool use_page_filter = true;
        std::optional<std::string> section = std::nullopt;
    };
    // The height of 2 is not in the input of the case that uses this layout. It is the default the
    // layout reader fills in.
    const BlockLayout six{1, 1, 6, 2, false};
    // Two outcomes are kept apart: content that does not read makes the block Unsupported but
    // keeps its metadata, and a metadata member of the wrong type is dropped as well, so "wide"
    // leaves no layout. An absent kind means a chart, but a null kind does not. For the layout and
    // the page filter flag, null counts as absent and the block stays a text block.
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
            // The block keeps the entire input object, id and title included, and not just the
            // members that failed to read. The comparison is with a fresh parse of the same input.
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
    // Id, title and position must be readable, or the block is refused and not kept as
    // Unsupported. They are asked for in that order: {"position":1} reports the id. Optional
    // metadata given twice also refuses the block, even with equal values. An array of three
    // passes as metadata, since the other three elements are optional, and is refused only for not
    // being an object; with one element it already fails for the title at index 1.
    const RefusedCase cases[] = {
        {"array block", R"(["b","T",1])", "interface block must be an object"},
        {"short array block", R"(["b"])", "invalid length 1, expected struct Metadata with 6 elements"},
        {"long array block", R"(["b","T",1,null,true,null,7])",
         "invalid length 7, expected fewer elements in array"},
        {"null id", R"({"id":null,"title":"T","position":1})", "invalid type: null, expected a string"},
        {"null position", R"({"id":"b","title":"T","position":null})",
         "invalid type: null, expected i64"},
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
        // A block that is wrongly accepted fails twice, inside the helper and here against the
        // empty message it returns.
        EXPECT_EQ(read_block_error(c.input), c.message);
    }
}

// A text block padded to exactly `bytes` of compact text.
std::string block_of_size(std::size_t bytes) {
    // The head is 57 bytes and the tail 2, so a block of 100 bytes gets 41 filler letters. The
    // size asked for must be at least 59, as the subtraction is unsigned and would wrap to a huge
    // count. The letter x needs no escape, so one letter is one byte of text.
    const std::string head = R"({"id":"b","title":"T","position":0,"kind":"text","text":")";
    const std::string tail = "\"}";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

std::string nested_arrays(int n) {
    // No block kind has a member named deep, so a block within the bounds reads as Unsupported.
    // That lets the caller tell a depth that was accepted from one that was refused.
    return R"({"id":"b","title":"T","position":0,"deep":)" + std::string(n, '[') + "1" +
           std::string(n, ']') + "}";
}

TEST(InterfaceBlockRead, Bounds) {
    // The limit itself is allowed and one byte more is not. A block out of bounds is refused
    // outright and not kept as Unsupported, so an oversized value is never stored.
    EXPECT_EQ(read_block_ok(block_of_size(kMaxBlockBytes)).content.kind(), K::Text);
    EXPECT_EQ(read_block_error(block_of_size(kMaxBlockBytes + 1)), kBlockBoundsMessage);
    // The key's value is level 1, so 31 arrays put the number at level 32 and 32 at 33.
    EXPECT_EQ(read_block_ok(nested_arrays(31)).content.kind(), K::Unsupported);
    EXPECT_EQ(read_block_error(nested_arrays(32)), kBlockBoundsMessage);
}

// Content read directly has none of the block reader's tolerance: a missing kind is an error here
// and not a chart, and an unknown kind is refused where a block would become Unsupported.
TEST(InterfaceBlockRead, ContentsOutsideTheBlockReader) {
    // The writer used here takes a whole block, so the content is put into an empty one. That is
    // where the empty id and title, position 0 and null layout in the expected texts come from.
    const Render content = render(read_block_content, [](const InterfaceBlockContent& c) {
        InterfaceBlock b;
        b.content = c;
        return unwrap(write_block_value(b));
    });
    // A numeric kind is refused as the wrong type, unlike a value format or an expression, whose
    // tag may be an index. Filter bindings may mix objects and pairs, where a pair is block first,
    // then table: ["c","u"] is written as block c, table u.
    run_cases(content, {
        {"no kind", R"({"text":"x"})", "missing field `kind`"},
        {"not an object", R"(7)",
         "invalid type: integer `7`, expected internally tagged enum InterfaceBlockContent"},
        {"kind not a text", R"({"kind":1})", "invalid type: number, expected variant identifier"},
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

// ---- every message of the content, display, source, aggregate, expression, filter and sort
// records, through both readers ----

const Render kContent = render(read_block_content, [](const InterfaceBlockContent& c) {
    // Writes the content alone, so the expected texts in this group lack the id, title, position
    // and layout that write_block_value adds.
    return unwrap(write_block_content(c));
});
const Render kFilter = render(read_filter_spec, write_filter_spec);
const Render kSort = render(read_sort_spec_value, write_sort_spec_value);
// The bindings are written as part of a filter control, so they are wrapped in one with an empty
// filter and the member is taken out again. The lambda returns by value, which copies the member
// before the temporary written object is destroyed.
const Render kBindings = render(read_filter_bindings, [](const std::vector<FilterBinding>& b) {
    InterfaceBlockContent c;
    c.v = FilterControlContent{b, {}};
    return *unwrap(write_block_content(c)).find("bindings");
});
// A filter value is written inside its condition; the render shows the value alone.
const Render kFilterValue = render(read_filter_value, [](const FilterValue& v) {
    // The field f and the operator are only a carrier for the value. The chain of lookups is
    // unchecked and relies on the writer always giving root, items and value, with the single
    // condition at index 0.
    FilterSpec spec;
    spec.root.conditions.push_back(FilterCondition{"f", FilterOperator::Eq, v, std::nullopt});
    return *write_filter_spec(spec).find("root")->find("items")->items()[0].find("value");
});

TEST(InterfaceDefinitionMessages, Contents) {
    // The smallest query that reads: an empty metrics list is accepted. The string below is the
    // same query as written, with each unset member spelled out as null, so one is used for inputs
    // and the other for expected texts.
    const std::string q = R"({"source":{"kind":"table","table_id":"t"},"metrics":[],"limit":1})";
    const std::string qw = R"({"source":{"kind":"table","table_id":"t"},"group_by":null,)"
                           R"("metrics":[],"filter":null,"series":null,"order":null,"limit":1})";
    const std::string chart = R"({"kind":"chart","query":)" + q + "}";
    const std::string chart_null = R"({"kind":"chart","query":)" + q + R"(,"display":null})";
    // A chart writes its missing display as null, so leaving it out and giving null end in the
    // same text. A section does the opposite and leaves its unset members out.
    const std::string chart_written = R"(={"kind":"chart","query":)" + qw + R"(,"display":null})";
    // The value is 2^64, one past the largest u64. It is refused for its size before the unknown
    // key x is reported; the string named fits holds 2^64-1 and gets as far as the key.
    const std::string wide = R"({"kind":"text","text":"a","x":18446744073709551616})";
    // One below the smallest i64, and placed before the kind. The number is reported although the
    // kind is bad too, which shows that members read ahead of the tag are checked first.
    const std::string wide_first = R"({"x":-9223372036854775809,"kind":"pie"})";
    // The value is 2^128, one past the largest u128. From there on the number is taken as a float,
    // so it no longer trips the integer check and the unknown key is what fails.
    const std::string widest = R"({"kind":"text","text":"a","x":[340282366920938463463374607431768211456]})";
    const std::string fits = R"({"kind":"text","text":"a","x":18446744073709551615})";
    // The keys allowed depend on the kind, so text is a stray key in a section. An unknown key is
    // reported before a missing one: a chart with only limit complains about limit and not about
    // its query. The kind unsupported is refused like any unknown name, as it is a state of the
    // block in memory and not a kind that can be written in a definition.
    run_cases(kContent, {
        {"empty text", R"({"kind":"text","text":""})", R"(={"kind":"text","text":""})"},
        {"kind last", R"({"text":"a","kind":"text"})", R"(={"kind":"text","text":"a"})"},
        {"chart without display", chart.c_str(), chart_written},
        {"chart with null display", chart_null.c_str(), chart_written},
        {"bare section", R"({"kind":"section"})", R"(={"kind":"section"})"},
        {"section of nulls", R"({"kind":"section","description":null,"filter":null})",
         R"(={"kind":"section"})"},
        {"section with a description", R"({"kind":"section","description":""})",
         R"(={"kind":"section","description":""})"},
        {"control without filter", R"({"kind":"filter_control","bindings":[]})",
         "missing field `filter`"},
        {"control without bindings",
         R"({"kind":"filter_control","filter":{"root":{"combinator":"and","items":[]}}})",
         "missing field `bindings`"},
        {"control with no bindings",
         R"({"kind":"filter_control","bindings":[],"filter":{"root":{"combinator":"and","items":[]}}})",
         R"(={"kind":"filter_control","bindings":[],"filter":{"root":{"combinator":"and","items":[]}}})"},
        {"control with a null filter", R"({"kind":"filter_control","bindings":[],"filter":null})",
         "invalid type: null, expected struct FilterSpec"},
        {"table alone", R"({"kind":"table"})", "missing field `source`"},
        {"chart with only a display", R"({"kind":"chart","display":{"chart_kind":"bar","series":[]}})",
         "missing field `query`"},
        {"text alone", R"({"kind":"text"})", "missing field `text`"},
        {"stray member", R"({"kind":"text","text":"a","extra":1})",
         "unknown field `extra`, expected `text`"},
        {"member of another kind", R"({"kind":"section","text":"a"})",
         "unknown field `text`, expected `description` or `filter`"},
        {"chart keys", R"({"kind":"chart","limit":1})", "unknown field `limit`, expected `query` or `display`"},
        {"text not a string", R"({"kind":"text","text":5})", "invalid type: integer `5`, expected a string"},
        {"kind pie", R"({"kind":"pie"})",
         "unknown variant `pie`, expected one of `chart`, `table`, `text`, `filter_control`, `section`"},
        {"kind in capitals", R"({"kind":"Chart"})",
         "unknown variant `Chart`, expected one of `chart`, `table`, `text`, `filter_control`, `section`"},
        {"kind unsupported", R"({"kind":"unsupported"})",
         "unknown variant `unsupported`, expected one of `chart`, `table`, `text`, `filter_control`, "
         "`section`"},
        {"kind null", R"({"kind":null})", "invalid type: null, expected variant identifier"},
        {"kind a number", R"({"kind":3})", "invalid type: number, expected variant identifier"},
        {"kind twice", R"({"kind":"text","kind":"table","text":"a"})", "duplicate field `kind`"},
        {"past 64 bits", wide.c_str(),
         "invalid type: integer `18446744073709551616` as u128, expected any value"},
        {"past 64 bits before the kind", wide_first.c_str(),
         "invalid type: integer `-9223372036854775809` as i128, expected any value"},
        {"past 128 bits is a float", widest.c_str(), "unknown field `x`, expected `text`"},
        {"the largest u64", fits.c_str(), "unknown field `x`, expected `text`"},
    });
    // Unsupported content has no written form by itself, so the content writer refuses it. The
    // block writer does accept such a block, as read_block_ok relies on when it compares the two
    // reads.
    InterfaceBlockContent unsupported;
    unsupported.v = InterfaceBlockContent::Unsupported{json::Value::object()};
    auto written = write_block_content(unsupported);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message,
              "the enum variant InterfaceBlockContent::Unsupported cannot be serialized");
}

TEST(InterfaceDefinitionMessages, DisplaysSeriesAndFormats) {
    // A member equal to its default is not always dropped: the default palette is left out, but
    // hide_legend false is kept because it differs from unset. A null palette is refused, since
    // only absence selects the default. Faults in members that are present come first, so a bad
    // title is reported before the missing kind. An array that is too long gets its full length in
    // the message, 7 here, and not an index.
    run_cases(kDisplay, {
        {"defaults", R"({"chart_kind":"bar","series":[]})", R"(={"chart_kind":"bar","series":[]})"},
        {"default palette left out", R"({"chart_kind":"bar","series":[],"color_style":"zevadev"})",
         R"(={"chart_kind":"bar","series":[]})"},
        {"null palette", R"({"chart_kind":"bar","series":[],"color_style":null})",
         "invalid type: null, expected string or map"},
        {"nulls are unset", R"({"chart_kind":"bar","series":[],"title":null,"group_label":null})",
         R"(={"chart_kind":"bar","series":[]})"},
        {"legend false kept", R"({"chart_kind":"bar","series":[],"hide_legend":false})",
         R"(={"chart_kind":"bar","series":[],"hide_legend":false})"},
        {"kind as empty object", R"({"chart_kind":{"pie":{}},"series":[]})",
         R"(={"chart_kind":"pie","series":[]})", "invalid type: map, expected unit"},
        {"kind object with a value", R"({"chart_kind":{"pie":1},"series":[]})",
         "invalid type: integer `1`, expected unit"},
        {"kind empty object", R"({"chart_kind":{},"series":[]})",
         "invalid value: map, expected map with a single key"},
        {"kind two names", R"({"chart_kind":{"pie":null,"bar":null},"series":[]})",
         "invalid value: map, expected map with a single key"},
        {"kind in capitals", R"({"chart_kind":"Pie","series":[]})",
         "unknown variant `Pie`, expected one of `kpi`, `bar`, `line`, `area`, `pie`"},
        {"bad value before a missing kind", R"({"title":3})",
         "invalid type: integer `3`, expected a string"},
        {"not a record", R"("bar")", "invalid type: string \"bar\", expected struct BlockDisplay"},
        {"series not an array", R"({"chart_kind":"bar","series":{}})",
         "invalid type: map, expected a sequence"},
        {"series element", R"({"chart_kind":"bar","series":[7]})",
         "invalid type: integer `7`, expected struct BlockSeries"},
        {"series unknown key", R"({"chart_kind":"bar","series":[{"label":"a","colour":1}]})",
         "unknown field `colour`, expected one of `label`, `format`, `paletteSlot`, `palette_slot`, `axis`"},
        {"slot 255", R"({"chart_kind":"bar","series":[{"label":"a","format":{"style":"number"},"palette_slot":255}]})",
         R"(={"chart_kind":"bar","series":[{"label":"a","format":{"style":"number"},"palette_slot":255}]})"},
        {"slot negative", R"({"chart_kind":"bar","series":[{"label":"a","format":{"style":"number"},"palette_slot":-1}]})",
         "invalid value: integer `-1`, expected u8"},
        {"slot as text", R"({"chart_kind":"bar","series":[{"label":"a","format":{"style":"number"},"palette_slot":"2"}]})",
         "invalid type: string \"2\", expected u8"},
        {"series without format", R"({"chart_kind":"bar","series":[{"label":"a"}]})",
         "missing field `format`"},
        {"axis unknown", R"({"chart_kind":"bar","series":[{"label":"a","format":{"style":"number"},"axis":"top"}]})",
         "unknown variant `top`, expected `left` or `right`"},
        {"legend as text", R"({"chart_kind":"bar","series":[],"hide_legend":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {"positional line", R"(["line",null,null,[]])", R"(={"chart_kind":"line","series":[]})"},
        {"positional empty", R"([])", "invalid length 0, expected struct BlockDisplay with 6 elements"},
        {"positional too long", R"(["line",null,null,[],null,"reds",1])",
         "invalid length 7, expected 6 elements in sequence"},
        {"positional series", R"({"chart_kind":"bar","series":[["a",{"style":"number"}]]})",
         R"(={"chart_kind":"bar","series":[{"label":"a","format":{"style":"number"}}]})"},
        {"positional series alone", R"({"chart_kind":"bar","series":[["a"]]})",
         "invalid length 1, expected struct BlockSeries with 4 elements"},
        {"positional series empty", R"({"chart_kind":"bar","series":[[]]})",
         "invalid length 0, expected struct BlockSeries with 4 elements"},
        {"positional series too long", R"({"chart_kind":"bar","series":[["a",{"style":"number"},1,"left",2]]})",
         "invalid length 5, expected 4 elements in sequence"},
    });
    // A negative index is an invalid type while 4 is an invalid value, so the two are worded
    // apart. In an array the tag is not counted, so ["number",1,2] has length 2. A duration
    // ignores extra members in an object but accepts no extra elements in an array. The unknown
    // style is reported although precision stands first, as the tag is settled before the members
    // are judged.
    run_cases(kFormat, {
        {"currency by position", R"({"style":2,"currency":"USD"})",
         R"(={"style":"currency","currency":"USD"})"},
        {"style before precision", R"({"precision":1,"style":"bogus"})",
         "unknown variant `bogus`, expected one of `number`, `percent`, `currency`, `duration_ms`"},
        {"duration ignores everything", R"({"style":"duration_ms","precision":2,"anything":true})",
         R"(={"style":"duration_ms"})"},
        {"currency missing", R"({"style":"currency"})", "missing field `currency`"},
        {"empty currency", R"({"style":"currency","currency":""})",
         R"(={"style":"currency","currency":""})"},
        {"currency keys", R"({"style":"currency","currency":"EUR","unit":1})",
         "unknown field `unit`, expected `currency` or `precision`"},
        {"style twice", R"({"style":"number","style":"percent"})", "duplicate field `style`"},
        {"style negative", R"({"style":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {"not a record", R"(null)", "invalid type: null, expected internally tagged enum ValueFormat"},
        {"positional number too long", R"(["number",1,2])", "invalid length 2, expected 1 element in sequence"},
        {"positional currency alone", R"(["currency"])",
         "invalid length 0, expected struct variant ValueFormat::Currency with 2 elements"},
        {"positional currency too long", R"(["currency","EUR",1,2])",
         "invalid length 3, expected 2 elements in sequence"},
        {"positional duration too long", R"(["duration_ms",1])",
         "invalid length 1, expected 0 elements in sequence"},
        {"positional empty", R"([])", "missing field `style`"},
        {"precision past u8", R"({"style":"percent","precision":300})",
         "invalid value: integer `300`, expected u8"},
    });
}

TEST(InterfaceDefinitionMessages, SourcesAndBindings) {
    // The page size must be written as an integer: 50.0 and 5e1 are both whole but count as
    // floating point, and both are quoted as 50.0. The largest u32, 4294967295, reads and the next
    // number does not. Only the table is required, so ["t"] is a complete source and the other
    // five elements take their defaults.
    run_cases(kSource, {
        {"camelCase names", R"({"tableId":"t","pageSize":20,"fieldIds":["a","b"]})",
         R"(={"table_id":"t","source_view_id":null,"field_ids":["a","b"],"filter":null,"sort":null,)"
         R"("page_size":20})"},
        {"name and alias", R"({"tableId":"t","table_id":"u"})", "duplicate field `table_id`"},
        {"largest page size", R"({"table_id":"t","page_size":4294967295})",
         R"(={"table_id":"t","source_view_id":null,"field_ids":[],"filter":null,"sort":null,)"
         R"("page_size":4294967295})"},
        {"page size past u32", R"({"table_id":"t","page_size":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"page size with a fraction", R"({"table_id":"t","page_size":50.0})",
         "invalid type: floating point `50.0`, expected u32"},
        {"page size with an exponent", R"({"table_id":"t","page_size":5e1})",
         "invalid type: floating point `50.0`, expected u32"},
        {"null fields", R"({"table_id":"t","field_ids":null})",
         "invalid type: null, expected a sequence"},
        {"field not a text", R"({"table_id":"t","field_ids":["a",1]})",
         "invalid type: integer `1`, expected a string"},
        {"nulls are absent", R"({"table_id":"t","source_view_id":null,"filter":null,"sort":null})",
         R"(={"table_id":"t","source_view_id":null,"field_ids":[],"filter":null,"sort":null,)"
         R"("page_size":50})"},
        {"no table", R"({"page_size":5})", "missing field `table_id`"},
        {"null table", R"({"table_id":null})", "invalid type: null, expected a string"},
        {"positional table", R"(["t"])",
         R"(={"table_id":"t","source_view_id":null,"field_ids":[],"filter":null,"sort":null,)"
         R"("page_size":50})"},
        {"positional whole", R"(["t","v",["a"],null,null,10])",
         R"(={"table_id":"t","source_view_id":"v","field_ids":["a"],"filter":null,"sort":null,)"
         R"("page_size":10})"},
        {"positional empty", R"([])", "invalid length 0, expected struct TableBlockSource with 6 elements"},
        {"positional too long", R"(["t",null,[],null,null,1,2])",
         "invalid length 7, expected 6 elements in sequence"},
        {"not a record", R"(true)", "invalid type: boolean `true`, expected struct TableBlockSource"},
    });
    // Both members of a binding are required and the block is asked for first. The list itself may
    // be empty but not null, and {} is refused as a map, not taken as an empty list.
    run_cases(kBindings, {
        {"none", R"([])", R"(=[])"},
        {"camelCase names", R"([{"tableId":"t","blockId":"b"}])", R"(=[{"block_id":"b","table_id":"t"}])"},
        {"positional", R"([["b","t"]])", R"(=[{"block_id":"b","table_id":"t"}])"},
        {"positional short", R"([["b"]])", "invalid length 1, expected struct FilterBinding with 2 elements"},
        {"positional long", R"([["b","t","x"]])", "invalid length 3, expected 2 elements in sequence"},
        {"no block", R"([{}])", "missing field `block_id`"},
        {"no table", R"([{"block_id":"b"}])", "missing field `table_id`"},
        {"unknown key", R"([{"block":"b"}])",
         "unknown field `block`, expected one of `blockId`, `block_id`, `tableId`, `table_id`"},
        {"not an array", R"({})", "invalid type: map, expected a sequence"},
        {"null", R"(null)", "invalid type: null, expected a sequence"},
        {"element not a record", R"([1])", "invalid type: integer `1`, expected struct FilterBinding"},
    });
}

TEST(InterfaceDefinitionMessages, AggregateSpecs) {
    // The source and metrics are passed as ready members, and the spec lambda below adds the
    // braces. As before, whatever is appended must begin with a comma.
    const std::string src = R"("source":{"kind":"table","table_id":"t"})";
    const std::string m = R"("metrics":[{"operation":"count","label":"n"}])";
    auto spec = [&](const std::string& more) { return "{" + src + "," + m + more + "}"; };
    // Builds a query as an array. The elements go in the order source, group_by, metrics, filter,
    // series, order, limit, so the third element is the metrics list and the seventh the limit.
    auto positional = [&](const std::string& items) { return "[" + items + "]"; };
    const std::string srcv = R"({"kind":"table","table_id":"t"})";
    // The cases refer to these inputs by index, so a new one belongs at the end; inserted earlier,
    // it would shift the later cases onto the wrong input. The vector is const and outlives the
    // run, which keeps the c_str() pointers valid.
    const std::vector<std::string> texts = {
        spec(R"(,"group_by":{"field_id":"f"},"groupBy":{"field_id":"f"},"limit":1)"),
        spec(R"(,"group_by":{"field_id":"f","found_by":true},"limit":1)"),
        spec(R"(,"limit":0)"),
        spec(R"(,"limit":null)"),
        spec(R"(,"limit":"10")"),
        spec(R"(,"group_by":{"field_id":"f","time_bucket":{"quarter":null}},"limit":1)"),
        spec(R"(,"group_by":{"field_id":"f","time_bucket":{"quarter":1}},"limit":1)"),
        spec(R"(,"group_by":{"field_id":"f","time_bucket":{}},"limit":1)"),
        "{" + src + R"(,"metrics":[{"operation":"avg","label":"n"}],"limit":1})",
        R"({"source":{"kind":"table","table_id":"t","view_id":"v"},)" + m + R"(,"limit":1})",
        spec(R"(,"query":1)"),
        positional(srcv + R"(,null,[])"),
        positional(srcv + R"(,null,[],null,null,null)"),
        positional(srcv + R"(,null,[],null,null,null,3)"),
        positional(srcv + R"(,null,[],null,null,null,3,4)"),
        spec(R"(,"group_by":["f",null],"limit":1)"),
        spec(R"(,"group_by":["f",null,"day"],"limit":1)"),
        spec(R"(,"group_by":["f",null,"day",true,1],"limit":1)"),
        "{" + src + R"(,"metrics":[["count",null,null]],"limit":1})",
        "{" + src + R"(,"metrics":[["count",null,null,"n"]],"limit":1})",
        "{" + src + R"(,"metrics":[[]],"limit":1})",
        "{" + src + R"(,"metrics":[["count",null,null,"n",null,1]],"limit":1})",
        spec(R"(,"series":[],"limit":1)"),
        spec(R"(,"series":["s",null,1,2],"limit":1)"),
        spec(R"(,"order":["metric","desc"],"limit":1)"),
        spec(R"(,"order":["metric","desc",0,1],"limit":1)"),
        R"({"source":{"table_id":"t"},)" + m + R"(,"limit":1})",
        R"({"source":["table"],)" + m + R"(,"limit":1})",
        R"({"source":["table","t","u"],)" + m + R"(,"limit":1})",
        R"({"source":"t",)" + m + R"(,"limit":1})",
        R"({"source":{"kind":"view","table_id":"t"},)" + m + R"(,"limit":1})",
        spec(R"(,"group_by":7,"limit":1)"),
        "{" + src + R"(,"metrics":[7],"limit":1})",
        "{" + src + R"(,"metrics":[{}],"limit":1})",
        spec(R"(,"order":{"by":"rank","direction":"asc"},"limit":1)"),
    };
    // Unlike the written tail in the other aggregate test, this fragment has no trailing comma, so
    // the text that follows it in the expected strings starts with one.
    const std::string written_metric = R"("metrics":[{"operation":"count","field_id":null,"json_path":null,"label":"n"}])";
    const std::string written_empty = R"(={"source":{"kind":"table","table_id":"t"},"group_by":null,"metrics":[],)"
                                      R"("filter":null,"series":null,"order":null,"limit":3})";
    // Three elements and six give the same message, length 6: filter, series and order may be
    // absent, so the first required element missing is the limit at index 6. In the same way a
    // group needs its bucket place at index 2 and a metric its label at index 3. An order of two
    // is complete, as the metric index is optional. A source array does not count its tag, so
    // ["table"] has length 0. A limit of 0 reads and is kept.
    run_cases(kAggregate, {
        {"name and alias", texts[0].c_str(), "duplicate field `group_by`"},
        {"found_by true written last", texts[1].c_str(),
         "={" + src + R"(,"group_by":{"field_id":"f","json_path":null,"time_bucket":null,"found_by":true},)" +
             written_metric + R"(,"filter":null,"series":null,"order":null,"limit":1})"},
        {"limit 0 reads", texts[2].c_str(),
         "={" + src + R"(,"group_by":null,)" + written_metric + R"(,"filter":null,"series":null,"order":null,"limit":0})"},
        {"null limit", texts[3].c_str(), "invalid type: null, expected usize"},
        {"limit as text", texts[4].c_str(), "invalid type: string \"10\", expected usize"},
        {"bucket as object", texts[5].c_str(),
         "={" + src + R"(,"group_by":{"field_id":"f","json_path":null,"time_bucket":"quarter"},)" +
             written_metric + R"(,"filter":null,"series":null,"order":null,"limit":1})"},
        {"bucket object with a value", texts[6].c_str(), "invalid type: integer `1`, expected unit"},
        {"bucket empty object", texts[7].c_str(), "invalid value: map, expected map with a single key"},
        {"unknown operation", texts[8].c_str(),
         "unknown variant `avg`, expected one of `count`, `count_non_empty`, `count_distinct`, `sum`, "
         "`average`, `min`, `max`, `median`, `calculated`"},
        {"source with an extra member", texts[9].c_str(), "unknown field `view_id`, expected `tableId` or `table_id`"},
        {"unknown member", texts[10].c_str(),
         "unknown field `query`, expected one of `source`, `groupBy`, `group_by`, `metrics`, `filter`, "
         "`series`, `order`, `limit`"},
        {"positional three", texts[11].c_str(), "invalid length 6, expected struct AggregateSpec with 7 elements"},
        {"positional six", texts[12].c_str(), "invalid length 6, expected struct AggregateSpec with 7 elements"},
        {"positional seven", texts[13].c_str(), written_empty},
        {"positional eight", texts[14].c_str(), "invalid length 8, expected 7 elements in sequence"},
        {"group of two", texts[15].c_str(), "invalid length 2, expected struct GroupBy with 4 elements"},
        {"group of three", texts[16].c_str(),
         "={" + src + R"(,"group_by":{"field_id":"f","json_path":null,"time_bucket":"day"},)" +
             written_metric + R"(,"filter":null,"series":null,"order":null,"limit":1})"},
        {"group of five", texts[17].c_str(), "invalid length 5, expected 4 elements in sequence"},
        {"metric of three", texts[18].c_str(), "invalid length 3, expected struct Metric with 5 elements"},
        {"metric of four", texts[19].c_str(),
         "={" + src + R"(,"group_by":null,)" + written_metric + R"(,"filter":null,"series":null,"order":null,"limit":1})"},
        {"metric empty", texts[20].c_str(), "invalid length 0, expected struct Metric with 5 elements"},
        {"metric of six", texts[21].c_str(), "invalid length 6, expected 5 elements in sequence"},
        {"series empty", texts[22].c_str(), "invalid length 0, expected struct AggregateSeries with 3 elements"},
        {"series of four", texts[23].c_str(), "invalid length 4, expected 3 elements in sequence"},
        {"order of two", texts[24].c_str(),
         "={" + src + R"(,"group_by":null,)" + written_metric +
             R"(,"filter":null,"series":null,"order":{"by":"metric","direction":"desc","metric_index":null},"limit":1})"},
        {"order of four", texts[25].c_str(), "invalid length 4, expected 3 elements in sequence"},
        {"source without kind", texts[26].c_str(), "missing field `kind`"},
        {"source tag alone", texts[27].c_str(),
         "invalid length 0, expected struct variant AggregateSource::Table with 1 element"},
        {"source too long", texts[28].c_str(), "invalid length 2, expected 1 element in sequence"},
        {"source not a record", texts[29].c_str(),
         "invalid type: string \"t\", expected internally tagged enum AggregateSource"},
        {"source kind unknown", texts[30].c_str(), "unknown variant `view`, expected `table`"},
        {"group not a record", texts[31].c_str(), "invalid type: integer `7`, expected struct GroupBy"},
        {"metric not a record", texts[32].c_str(), "invalid type: integer `7`, expected struct Metric"},
        {"metric without both", texts[33].c_str(), "missing field `operation`"},
        {"order by unknown", texts[34].c_str(), "unknown variant `rank`, expected `group` or `metric`"},
    });
}

TEST(InterfaceDefinitionMessages, Expressions) {
    // A one followed by 400 zeros is 1e400 written as an integer. It is far above the largest
    // double, about 1.8e308, and must be refused with the same message as the exponent form.
    const std::string digits400 = R"({"kind":"number","value":1)" + std::string(400, '0') + "}";
    // Integers are written back with a fraction, 2 as 2.0, because the value is held as a double.
    // An object in place of a number has two messages, one when it has a member and another when
    // it is empty. Operands are read as full expressions, so a null left is refused as an
    // expression and not as a missing member. An empty array lacks its tag and reports the kind,
    // not a length.
    run_cases(kExpression, {
        {"number written with a fraction", R"({"kind":"number","value":2})",
         R"(={"kind":"number","value":2.0})"},
        {"tag after the value", R"({"value":0.1,"kind":"number"})", R"(={"kind":"number","value":0.1})"},
        {"400 digits", digits400.c_str(), "aggregate number must be finite"},
        {"number as an object", R"({"kind":"number","value":{"a":1}})", "expected field with custom name"},
        {"number as an empty object", R"({"kind":"number","value":{}})",
         "invalid type: map, expected a JSON number"},
        {"null number", R"({"kind":"number","value":null})", "invalid type: null, expected a JSON number"},
        {"leaf by alias", R"({"kind":"aggregate","operation":"sum","fieldId":"f"})",
         R"(={"kind":"aggregate","operation":"sum","field_id":"f","json_path":null})"},
        {"count leaf", R"({"kind":"aggregate","operation":"count"})",
         R"(={"kind":"aggregate","operation":"count","field_id":null,"json_path":null})"},
        {"null operation", R"({"kind":"aggregate","operation":null})",
         "invalid type: null, expected string or map"},
        {"leaf unknown key", R"({"kind":"aggregate","operation":"sum","label":"x"})",
         "unknown field `label`, expected one of `operation`, `fieldId`, `field_id`, `jsonPath`, `json_path`"},
        {"binary unknown key", R"({"kind":"binary","op":"add"})",
         "unknown field `op`, expected one of `operator`, `left`, `right`"},
        {"unknown operator", R"({"kind":"binary","operator":"modulo","left":["number",1],"right":["number",2]})",
         "unknown variant `modulo`, expected one of `add`, `subtract`, `multiply`, `divide`"},
        {"operator as object", R"({"kind":"binary","operator":{"add":{}},"left":["number",1],"right":["number",2]})",
         R"(={"kind":"binary","operator":"add","left":{"kind":"number","value":1.0},"right":{"kind":"number","value":2.0}})", "invalid type: map, expected unit"},
        {"operator object with a value", R"({"kind":"binary","operator":{"add":1},"left":["number",1],"right":["number",2]})",
         "invalid type: integer `1`, expected unit"},
        {"null left", R"({"kind":"binary","operator":"add","left":null,"right":["number",2]})",
         "invalid type: null, expected internally tagged enum AggregateExpression"},
        {"kind in capitals", R"({"kind":"Number","value":1})",
         "unknown variant `Number`, expected one of `number`, `aggregate`, `binary`"},
        {"kind by position", R"({"kind":0,"value":1})", R"(={"kind":"number","value":1.0})"},
        {"negative kind", R"({"kind":-1,"value":1})", "invalid type: integer `-1`, expected variant identifier"},
        {"kind twice", R"({"kind":"number","kind":"number","value":1})", "duplicate field `kind`"},
        {"not a node", R"("x")", "invalid type: string \"x\", expected internally tagged enum AggregateExpression"},
        {"positional number", R"(["number",5])", R"(={"kind":"number","value":5.0})"},
        {"positional leaf", R"(["aggregate","count",null])",
         R"(={"kind":"aggregate","operation":"count","field_id":null,"json_path":null})"},
        {"positional number too long", R"(["number",1,2])", "invalid length 2, expected 1 element in sequence"},
        {"positional number alone", R"(["number"])",
         "invalid length 0, expected struct variant AggregateExpression::Number with 1 element"},
        {"positional binary short", R"(["binary","add",["number",1]])",
         "invalid length 2, expected struct variant AggregateExpression::Binary with 3 elements"},
        {"positional leaf too long", R"(["aggregate","count",null,null,1])",
         "invalid length 4, expected 3 elements in sequence"},
        {"positional empty", R"([])", "missing field `kind`"},
    });
    // JSON text cannot hold a NaN, so the node is built by hand to reach the writer's own check.
    // It uses the same message the reader gives for a number that is too large.
    AggregateExpression nan;
    nan.kind = AggregateExpression::Kind::Number;
    nan.value = std::numeric_limits<double>::quiet_NaN();
    auto written = write_aggregate_expression(nan);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message, "aggregate number must be finite");
}

TEST(InterfaceDefinitionMessages, FiltersAndSorts) {
    // Places one condition, or several joined with commas, in the items of an otherwise minimal
    // filter. The texts that fail in the condition therefore fail for nothing else.
    auto cond = [](const std::string& c) {
        return R"({"root":{"combinator":"and","items":[)" + c + "]}}";
    };
    const std::string ops[] = {
        "is_empty", "is_not_empty", "is", "is_not", "contains", "does_not_contain", "starts_with",
        "ends_with", "domain_is", "is_any_of", "is_none_of", "eq", "ne", "lt", "lte", "gt", "gte",
        "is_true", "is_false", "before", "after", "on_or_before", "on_or_after", "between",
        "has_any_of", "has_all_of", "has_none_of", "is_exactly", "found_by"};
    // Each condition is spelled just as the writer spells it, with a null json_path included, so
    // the joined text serves as both the input and the expected output. The value kind none is
    // used for every operator: the reader does not check that an operator and its value belong
    // together.
    std::string all_ops;
    for (const auto& op : ops)
        all_ops += (all_ops.empty() ? "" : ",") + std::string(R"({"field_id":"f","operator":")") + op +
                   R"(","value":{"kind":"none"},"json_path":null})";
    const std::string every_operator = cond(all_ops);
    // Starts with one group and wraps it nine times, which gives ten levels. The members stand in
    // the writer's order, and the innermost group has no groups key because an empty list is not
    // written, so the text must come back unchanged.
    std::string deep = R"({"combinator":"and","items":[]})";
    for (int i = 0; i < 9; ++i) deep = R"({"combinator":"or","items":[],"groups":[)" + deep + "]}";
    const std::string ten_deep = R"({"root":)" + deep + "}";
    const std::string c1 = cond(R"({"fieldId":"f","operator":"is","value":{"kind":"text","value":"a"},"jsonPath":"/x"})");
    // The two spellings carry equal values here and different ones in the next string. Both are
    // refused, so the reader never has to choose between them.
    const std::string c2 = cond(R"({"fieldId":"f","field_id":"f","operator":"is","value":{"kind":"none"}})");
    const std::string c3 = cond(R"({"field_id":"f","operator":"is","value":{"kind":"none"},"json_path":"/a","jsonPath":"/b"})");
    const std::string c4 = cond(R"({"field_id":"f","operator":"is"})");
    const std::string c5 = cond(R"({})");
    // Three elements are enough because the path at index 3 is optional. The next string adds a
    // fifth element, one more than the record has.
    const std::string c6 = cond(R"(["f","is",{"kind":"none"}])");
    const std::string c7 = cond(R"(["f","is",{"kind":"none"},null,1])");
    const std::string c8 = cond(R"({"field_id":"f","operator":"equals","value":{"kind":"none"}})");
    const std::string c9 = cond(R"({"field_id":"f","operator":"is","value":{"kind":"none"},"path":"/x"})");
    const std::string c10 = cond(R"({"field_id":1,"operator":"is","value":{"kind":"none"}})");
    const std::string c11 = cond(R"(["f"])");
    const std::string c12 = cond(R"(7)");
    const std::string every_written = "=" + every_operator;
    // A group may omit its groups, but neither groups nor items may be null. Nesting in arrays is
    // easy to misread: the filter is an array of one element, its root, and the root written as an
    // array is ["or",[]]. The combinator follows the rule for other names given as an object:
    // exactly one key, and in these cases {} as its value is refused by both readers.
    run_cases(kFilter, {
        {"empty group", R"({"root":{"combinator":"and","items":[]}})",
         R"(={"root":{"combinator":"and","items":[]}})"},
        {"camelCase names written snake", c1.c_str(),
         R"(={"root":{"combinator":"and","items":[{"field_id":"f","operator":"is","value":)"
         R"({"kind":"text","value":"a"},"json_path":"/x"}]}})"},
        {"field named twice", c2.c_str(), "duplicate field `field_id`"},
        {"path named twice", c3.c_str(), "duplicate field `json_path`"},
        {"no value", c4.c_str(), "missing field `value`"},
        {"empty condition", c5.c_str(), "missing field `field_id`"},
        {"positional condition", c6.c_str(),
         R"(={"root":{"combinator":"and","items":[{"field_id":"f","operator":"is","value":)"
         R"({"kind":"none"},"json_path":null}]}})"},
        {"positional condition of five", c7.c_str(), "invalid length 5, expected 4 elements in sequence"},
        {"positional condition short", c11.c_str(), "invalid length 1, expected struct FilterCondition with 4 elements"},
        {"condition not a record", c12.c_str(), "invalid type: integer `7`, expected struct FilterCondition"},
        {"unknown operator", c8.c_str(),
         "unknown variant `equals`, expected one of `is_empty`, `is_not_empty`, `is`, `is_not`, "
         "`contains`, `does_not_contain`, `starts_with`, `ends_with`, `domain_is`, `is_any_of`, "
         "`is_none_of`, `eq`, `ne`, `lt`, `lte`, `gt`, `gte`, `is_true`, `is_false`, `before`, `after`, "
         "`on_or_before`, `on_or_after`, `between`, `has_any_of`, `has_all_of`, `has_none_of`, "
         "`is_exactly`, `found_by`"},
        {"unknown condition key", c9.c_str(),
         "unknown field `path`, expected one of `fieldId`, `field_id`, `operator`, `value`, `jsonPath`, "
         "`json_path`"},
        {"field not a text", c10.c_str(), "invalid type: integer `1`, expected a string"},
        {"every operator", every_operator.c_str(), every_written},
        {"ten levels", ten_deep.c_str(), "=" + ten_deep},
        {"groups null", R"({"root":{"combinator":"and","items":[],"groups":null}})",
         "invalid type: null, expected a sequence"},
        {"items null", R"({"root":{"combinator":"and","items":null}})",
         "invalid type: null, expected a sequence"},
        {"group element", R"({"root":{"combinator":"and","items":[],"groups":[1]}})",
         "invalid type: integer `1`, expected struct FilterGroup"},
        {"combinator in capitals", R"({"root":{"combinator":"AND","items":[]}})",
         "unknown variant `AND`, expected `and` or `or`"},
        {"combinator as object", R"({"root":{"combinator":{"or":{}},"items":[]}})", "invalid type: map, expected unit"},
        {"combinator of two names", R"({"root":{"combinator":{"or":null,"and":null},"items":[]}})",
         "invalid value: map, expected map with a single key"},
        {"group without both", R"({"root":{}})", "missing field `combinator`"},
        {"unknown group key", R"({"root":{"combinator":"and","items":[],"not":[]}})",
         "unknown field `not`, expected one of `combinator`, `items`, `groups`"},
        {"positional group", R"({"root":["or",[]]})", R"(={"root":{"combinator":"or","items":[]}})"},
        {"positional group short", R"({"root":["or"]})",
         "invalid length 1, expected struct FilterGroup with 3 elements"},
        {"positional group long", R"({"root":["or",[],[],1]})", "invalid length 4, expected 3 elements in sequence"},
        {"positional filter", R"([{"combinator":"and","items":[]}])",
         R"(={"root":{"combinator":"and","items":[]}})"},
        {"positional filter empty", R"([])", "invalid length 0, expected struct FilterSpec with 1 element"},
        {"positional filter long", R"([{"combinator":"and","items":[]},1])", "invalid length 2, expected 1 element in sequence"},
        {"root twice", R"({"root":{"combinator":"and","items":[]},"root":{"combinator":"or","items":[]}})",
         "duplicate field `root`"},
        {"no root", R"({})", "missing field `root`"},
        {"unknown filter key", R"({"root":{"combinator":"and","items":[]},"x":1})",
         "unknown field `x`, expected `root`"},
        {"null filter", R"(null)", "invalid type: null, expected struct FilterSpec"},
    });
    // A null path is left out of a written sort key, whereas a filter condition writes it as null.
    // In array form [[]] is a sort with one element, an empty list of keys, and reads; [] has no
    // element at all and fails with length 0.
    run_cases(kSort, {
        {"no keys", R"({"keys":[]})", R"(={"keys":[]})"},
        {"key without path", R"({"keys":[{"fieldId":"f","direction":"asc","jsonPath":null}]})",
         R"(={"keys":[{"field_id":"f","direction":"asc"}]})"},
        {"key of a field only", R"({"keys":[{"field_id":"f"}]})", "missing field `direction`"},
        {"key without both", R"({"keys":[{}]})", "missing field `field_id`"},
        {"direction spelt out", R"({"keys":[{"field_id":"f","direction":"ascending"}]})",
         "unknown variant `ascending`, expected `asc` or `desc`"},
        {"key names twice", R"({"keys":[{"field_id":"f","fieldId":"g","direction":"asc"}]})",
         "duplicate field `field_id`"},
        {"unknown key member", R"({"keys":[{"field_id":"f","direction":"asc","nulls":"last"}]})",
         "unknown field `nulls`, expected one of `fieldId`, `field_id`, `direction`, `jsonPath`, `json_path`"},
        {"positional key", R"({"keys":[["f","desc"]]})", R"(={"keys":[{"field_id":"f","direction":"desc"}]})"},
        {"positional key long", R"({"keys":[["f","desc","/a",1]]})", "invalid length 4, expected 3 elements in sequence"},
        {"key not a record", R"({"keys":[1]})", "invalid type: integer `1`, expected struct SortKey"},
        {"positional sort", R"([[]])", R"(={"keys":[]})"},
        {"positional sort empty", R"([])", "invalid length 0, expected struct SortSpec with 1 element"},
        {"positional sort long", R"([[],[]])", "invalid length 2, expected 1 element in sequence"},
        {"keys twice", R"({"keys":[],"keys":[]})", "duplicate field `keys`"},
        {"no keys member", R"({})", "missing field `keys`"},
        {"keys not an array", R"({"keys":{}})", "invalid type: map, expected a sequence"},
        {"not a record", R"("f")", "invalid type: string \"f\", expected struct SortSpec"},
    });
}

// Values are read by kind, and the kind may come last, so the members have to wait for it. A bad
// kind is reported before a bad value even when the value is an object.
TEST(InterfaceDefinitionMessages, FilterValues) {
    // Numbers are held as doubles: 9007199254740993 is 2^53+1 and comes back as 9007199254740992,
    // and -0 keeps its sign. In a number list the types of the elements are checked before their
    // range, so [1e400,"2"] complains about the text and not the first element. The order of a
    // range is not checked. The none kind drops extra members in an object but refuses extra
    // elements in an array.
    run_cases(kFilterValue, {
        {"kind last", R"({"value":"Acme","kind":"text"})", R"(={"kind":"text","value":"Acme"})"},
        {"whole number", R"({"kind":"number","value":5})", R"(={"kind":"number","value":5.0})"},
        {"past 53 bits", R"({"kind":"number","value":9007199254740993})",
         R"(={"kind":"number","value":9007199254740992.0})"},
        {"too small is zero", R"({"kind":"number","value":1e-400})", R"(={"kind":"number","value":0.0})"},
        {"negative zero", R"({"kind":"number","value":-0})", R"(={"kind":"number","value":-0.0})"},
        {"too large", R"({"kind":"number","value":1e400})", "filter number"},
        {"quoted number", R"({"kind":"number","value":"5"})", "invalid type: string \"5\", expected a JSON number"},
        {"number as an object", R"({"kind":"number","value":{"a":1}})", "expected field with custom name"},
        {"quoted boolean", R"({"kind":"boolean","value":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {"none ignores members", R"({"kind":"none","value":"x"})", R"(={"kind":"none"})"},
        {"positional none", R"(["none"])", R"(={"kind":"none"})"},
        {"positional none with more", R"(["none",1])", "invalid length 1, expected struct variant FilterValue::None with 0 elements"},
        {"positional range", R"(["number_range",1,2])", R"(={"kind":"number_range","start":1.0,"end":2.0})"},
        {"positional range short", R"(["number_range",1])",
         "invalid length 1, expected struct variant FilterValue::NumberRange with 2 elements"},
        {"positional text long", R"(["text","a","b"])", "invalid length 2, expected struct variant FilterValue::Text with 1 element"},
        {"positional date range long", R"(["date_range","a","b","c"])", "invalid length 3, expected struct variant FilterValue::DateRange with 2 elements"},
        {"positional text empty", R"(["text"])",
         "invalid length 0, expected struct variant FilterValue::Text with 1 element"},
        {"positional list empty", R"(["text_list"])",
         "invalid length 0, expected struct variant FilterValue::TextList with 1 element"},
        {"positional relative empty", R"(["relative_date"])",
         "invalid length 0, expected struct variant FilterValue::RelativeDate with 1 element"},
        {"text without value", R"({"kind":"text"})", "missing field `value`"},
        {"range without start", R"({"kind":"number_range","end":3})", "missing field `start`"},
        {"range without end", R"({"kind":"date_range","start":"a"})", "missing field `end`"},
        {"text with values", R"({"kind":"text","value":"a","values":[]})",
         "unknown field `values`, expected `value`"},
        {"list with value", R"({"kind":"number_list","value":1})", "unknown field `value`, expected `values`"},
        {"range with value", R"({"kind":"number_range","value":1})",
         "unknown field `value`, expected `start` or `end`"},
        {"value twice", R"({"kind":"text","value":"a","value":"b"})", "duplicate field `value`"},
        {"kind in capitals", R"({"kind":"Text","value":"a"})",
         "unknown variant `Text`, expected one of `text`, `number`, `boolean`, `text_list`, `number_range`, "
         "`number_list`, `none`, `date`, `date_range`, `relative_date`"},
        {"kind twice", R"({"kind":"text","value":"a","kind":7})", "duplicate field `kind`"},
        {"kind before the value", R"({"kind":"bogus","value":{}})",
         "unknown variant `bogus`, expected one of `text`, `number`, `boolean`, `text_list`, `number_range`, "
         "`number_list`, `none`, `date`, `date_range`, `relative_date`"},
        {"kind not a text", R"({"kind":true})", "invalid type: boolean `true`, expected variant identifier"},
        {"empty list", R"({"kind":"text_list","values":[]})", R"(={"kind":"text_list","values":[]})"},
        {"list type fault first", R"({"kind":"number_list","values":[1e400,"2"]})",
         "invalid type: string \"2\", expected a JSON number"},
        {"list range fault", R"({"kind":"number_list","values":[1,1e400]})", "filter number"},
        {"list not an array", R"({"kind":"text_list","values":"a"})",
         "invalid type: string \"a\", expected a sequence"},
        {"list element", R"({"kind":"text_list","values":[1]})", "invalid type: integer `1`, expected a string"},
        {"null", R"(null)", "invalid type: null, expected internally tagged enum FilterValue"},
        {"a string", R"("a")", "invalid type: string \"a\", expected internally tagged enum FilterValue"},
        {"no kind", R"({"value":1})", "missing field `kind`"},
        {"empty array", R"([])", "missing field `kind`"},
        {"reversed ranges", R"({"kind":"date_range","start":"b","end":"a"})",
         R"(={"kind":"date_range","start":"b","end":"a"})"},
    });
}

// ---- whole definitions ----

TEST(InterfaceRead, DefinitionsAndPages) {
    // The interface writer can fail, so it goes through unwrap. The cases here use the same reader
    // setup as the smaller records; the two public entry points are checked in the tests that
    // follow.
    const Render iface = render(read_interface, [](const Interface& i) {
        return unwrap(write_interface_value(i));
    });
    // For ["i","w"] the table and container may be absent, so the missing name at index 4 gives
    // length 4. A page position may be negative, and 9223372036854775808 is 2^63, one past the
    // largest i64. A block that merely fails to read stays on its page as Unsupported, but one
    // refused for its metadata fails the whole interface, here for its missing position.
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
    // White space is allowed before and after the definition, while any other character after it
    // is refused.
    auto ok = read_interface_text(" {\"id\":\"i\",\"workspace_id\":\"w\",\"name\":\"D\",\"pages\":[]}\n");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->name, "D");

    auto trailing = read_interface_text(R"({"id":"i","workspace_id":"w","name":"D","pages":[]} x)");
    ASSERT_FALSE(trailing.has_value());
    EXPECT_EQ(trailing.error().message, "trailing characters");

    // A missing member is known only once the object ends, so the position is that of its closing
    // brace. The second line is 22 characters long and the brace is the last of them.
    auto missing = read_interface_text("{\"id\":\"i\",\n\"name\":\"D\",\"pages\":[]}");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "missing field `workspace_id` at line 2 column 22");

    // 127 levels read; 128 do not, from text or from a tree.
    auto nested = [](int levels) {
        // The outer object is the first level, so one array fewer than the levels asked for is
        // added. The count must be at least 1. The key x is unknown, so such a definition fails at
        // any depth and only the message tells which check stopped it.
        return R"({"id":"i","workspace_id":"w","name":"D","pages":[],"x":)" +
               std::string(static_cast<std::size_t>(levels - 1), '[') +
               std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
    };
    // Past the bound the parser stops; below it the unknown key is what fails.
    EXPECT_NE(read_interface_text(nested(127)).error().message, "recursion limit exceeded");
    EXPECT_EQ(read_interface_text(nested(128)).error().message, "recursion limit exceeded");
    // The parser is given a higher limit so that it yields a tree 128 levels deep. The refusal
    // that follows therefore comes from the tree entry point's own check and not from the parser.
    auto deep = json::parse(nested(128), json::ParseOptions{.max_depth = 1000});
    ASSERT_TRUE(deep.has_value());
    EXPECT_EQ(read_interface_value(*deep).error().message, "recursion limit exceeded");
}

// The two entry points word a refused definition alike; only the text one adds a position.
TEST(InterfaceRead, EntryPointsWordAlike) {
    // The pages are passed as raw JSON and not only as an array, so a case can put null in their
    // place.
    const auto doc = [](const std::string& pages) {
        return R"({"id":"i","workspace_id":"w","name":"D","pages":)" + pages + "}";
    };
    // The members must include the blocks, as nothing here adds them. Everything else on the page
    // is valid, which leaves the inserted part as the only fault.
    const auto page = [&](const std::string& members) {
        return doc(R"([{"id":"p","name":"P","page_type":"dashboard","position":0,)" + members +
                   "}]");
    };
    const auto block = [&](const std::string& b) { return page(R"("blocks":[)" + b + "]"); };
    struct EntryCase {
        const char* name;
        std::string input;
        std::string message;
    };
    // These inputs are owned strings, so unlike the other tables they may be built in place. Each
    // fault sits at a different depth, from the interface's id down to a condition inside a page
    // filter, to show that the wording stays the same wherever the reader is when it fails.
    const EntryCase cases[] = {
        {"null id", R"({"id":null,"workspace_id":"w","name":"D","pages":[]})",
         "invalid type: null, expected a string"},
        {"null pages", doc("null"), "invalid type: null, expected a sequence"},
        {"null page position",
         doc(R"([{"id":"p","name":"P","page_type":"dashboard","position":null,"blocks":[]}])"),
         "invalid type: null, expected i64"},
        {"null blocks", page(R"("blocks":null)"), "invalid type: null, expected a sequence"},
        {"page filter with null items",
         page(R"("filter":{"root":{"combinator":"and","items":null}},"blocks":[])"),
         "invalid type: null, expected a sequence"},
        {"page filter null root", page(R"("filter":{"root":null},"blocks":[])"),
         "invalid type: null, expected struct FilterGroup"},
        {"block with null title", block(R"({"id":"b","title":null,"position":0})"),
         "invalid type: null, expected a string"},
        {"block with null position", block(R"({"id":"b","title":"T","position":null})"),
         "invalid type: null, expected i64"},
        {"long array block", block(R"(["b","T",0,null,true,null,7])"),
         "invalid length 7, expected fewer elements in array"},
        {"null page type",
         doc(R"([{"id":"p","name":"P","page_type":null,"position":0,"blocks":[]}])"),
         "invalid type: null, expected string or map"},
        {"page type of two names",
         doc(R"([{"id":"p","name":"P","page_type":{"dashboard":null,"record_explorer":null},)"
             R"("position":0,"blocks":[]}])"),
         "invalid value: map, expected map with a single key"},
        {"page filter condition of five",
         page(R"("filter":{"root":{"combinator":"and","items":[["f","eq",)"
              R"({"kind":"text","value":"x"},null,1]]}},"blocks":[])"),
         "invalid length 5, expected 4 elements in sequence"},
        {"page filter combinator of no name",
         page(R"("filter":{"root":{"combinator":{},"items":[]}},"blocks":[])"),
         "invalid value: map, expected map with a single key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto from_text = read_interface_text(c.input);
        // The error is read only after this check, since error() must not be called on a result
        // that holds a value. The ASSERT leaves the whole test, so later cases are not run after
        // such a failure.
        ASSERT_FALSE(from_text.has_value());
        EXPECT_EQ(from_text.error().message, c.message);
        // A text read must say where the fault is. The tree below was built by the parser before
        // the read and has no place in the text to give, so its error must carry no position.
        EXPECT_TRUE(from_text.error().position.has_value());
        auto tree = json::parse(c.input);
        ASSERT_TRUE(tree.has_value());
        auto from_value = read_interface_value(*tree);
        ASSERT_FALSE(from_value.has_value());
        EXPECT_EQ(from_value.error().message, c.message);
        EXPECT_FALSE(from_value.error().position.has_value());
    }
}

// An id is its kind, an underscore and 32 lowercase hexadecimal digits, which makes 33 characters
// beyond the kind: an iface id has 5+33=38.
TEST(InterfaceIds, FreshIdsOfThreeKinds) {
    for (std::string_view kind : {"iface", "page", "block"}) {
        auto a = new_interface_entity_id(kind);
        auto b = new_interface_entity_id(kind);
        ASSERT_TRUE(a && b);
        EXPECT_NE(*a, *b);
        // This is an ASSERT because the checks below take parts of the string by offset. An id
        // shorter than its prefix would make substr give less than expected and leave the digit
        // search nothing to look at.
        ASSERT_EQ(a->size(), kind.size() + 33);
        EXPECT_EQ(a->substr(0, kind.size() + 1), std::string(kind) + "_");
        // The search starts after the underscore and looks for the first character that is not a
        // lowercase hexadecimal digit, so npos means that all 32 are digits.
        EXPECT_EQ(a->find_first_not_of("0123456789abcdef", kind.size() + 1), std::string::npos);
    }
    // Only the kinds of entity are accepted. A chart is a kind of block content and has no ids of
    // its own, so asking for one is an error and not an id with an odd prefix.
    auto bad = new_interface_entity_id("chart");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), model::StorageError::invalid_value("interface id kind"));
}

}  // namespace
}  // namespace zevadev::query
