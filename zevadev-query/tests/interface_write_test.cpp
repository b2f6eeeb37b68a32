// Dashboard definition writer: the canonical object form, round trips through the readers,
// identical bytes from the text and value writers, and the revision token.

#include "zevadev/query/interface_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zevadev::query {
namespace {

namespace json = platform::json;

// Nests an "or" group inside the root, whose combinator stays at its default and is written as
// "and". The number defaults to 3, written as 3.0; NonFiniteNumbers passes NaN instead. One
// condition has a JSON path and the other has none, so both forms are written.
FilterSpec status_filter(double number = 3) {
    FilterSpec f;
    f.root.conditions.push_back({"status", FilterOperator::Is, {FilterValue::Text{"Won"}}, {}});
    FilterGroup inner;
    inner.combinator = FilterCombinator::Or;
    inner.conditions.push_back({"score", FilterOperator::Gt, {FilterValue::Number{number}}, "/a"});
    f.root.groups.push_back(inner);
    return f;
}

// With full unset the query has one count metric and no grouping, series, order or filter, and
// those members are then written as null. With full set they are all filled in.
AggregateSpec sample_query(bool full) {
    AggregateSpec q;
    q.source.table_id = "tbl_1";
    q.limit = 12;
    Metric count;
    count.label = "Rows";
    q.metrics.push_back(count);
    if (!full) return q;
    Metric ratio;
    ratio.label = "Ratio";
    ratio.operation = MetricOperation::Calculated;
    // Divides the sum of amount by 2.5. The constant is operands[1] of the expression, which
    // NonFiniteNumbers overwrites with infinity, so the order of the operands matters.
    ratio.expression = AggregateExpression::binary(
        AggregateBinaryOperator::Divide,
        AggregateExpression::aggregate(MetricOperation::Sum, "amount", "/v"),
        AggregateExpression::number(2.5));
    q.metrics.push_back(ratio);
    q.group_by = GroupBy{"created", std::nullopt, true, TimeBucket::Quarter};
    q.series = AggregateSeries{"region", "/r", 4};
    // Index 1 is the ratio, so the order refers to the calculated metric and not to the row count.
    q.order = AggregateOrder{AggregateOrder::By::Metric, 1, SortDirection::Ascending};
    q.filter = status_filter();
    return q;
}

InterfaceBlock block(std::string id, InterfaceBlockContent content, std::int64_t position) {
    InterfaceBlock b;
    b.id = std::move(id);
    // Reads b.id and not the parameter, which has been moved from by now.
    b.title = "Title " + b.id;
    b.position = position;
    b.content = std::move(content);
    return b;
}

// One block of every kind, each optional member set on one block and unset on another.
Interface sample_interface() {
    Interface i;
    i.id = "iface_1";
    i.workspace_id = "ws_1";
    i.name = "Sales";
    InterfacePage page;
    page.id = "page_1";
    page.name = "Overview";
    page.position = 0;
    page.filter = status_filter();

    // No display at all, which is written as "display":null. The full chart below sets one.
    InterfaceBlockContent::Chart bare{sample_query(false), std::nullopt};
    BlockDisplay display;
    display.chart_kind = ChartKind::Line;
    display.title = "Trend";
    display.group_label = "Quarter";
    display.hide_legend = false;
    display.color_style = ColorStyle::Blues;
    // The first series has palette slot 0 and an axis, the second has neither. Slot 0 and no slot
    // must stay distinct, and the revision test sets the second slot to 0 to prove it.
    display.series.push_back({"Rows", {ValueFormat::Style::Percent, 1, ""}, 0, SeriesAxis::Right});
    display.series.push_back({"Ratio", {ValueFormat::Style::Currency, std::nullopt, "EUR"},
                              std::nullopt, std::nullopt});
    InterfaceBlockContent::Chart full{sample_query(true), display};
    page.blocks.push_back(block("block_a", {bare}, 0));
    page.blocks.push_back(block("block_b", {full}, 1));
    // back() is still block_b here; these three settings have to come before the next push_back.
    // The section it names, block_s, is added further down.
    page.blocks.back().layout = BlockLayout{1, 2, 6, 3, true};
    page.blocks.back().use_page_filter = false;
    page.blocks.back().section_id = "block_s";

    // Unset view, filter and sort are written as null, and the default page size as 50.
    TableBlockSource plain{"tbl_1", {}, {}, {}, {}, kDefaultTablePageSize};
    // The empty SortSpec makes the optional hold a value, which the two pushes through rich.sort
    // rely on. One key has a path and the other none, as a key without a path leaves that member
    // out.
    TableBlockSource rich{"tbl_1", "view_1", {"f1", "f2"}, status_filter(), SortSpec{}, 25};
    rich.sort->keys.push_back({"f1", "/k", SortDirection::Descending});
    rich.sort->keys.push_back({"f2", std::nullopt, SortDirection::Ascending});
    page.blocks.push_back(block("block_t", {InterfaceBlockContent::Table{plain}}, 2));
    page.blocks.push_back(block("block_u", {InterfaceBlockContent::Table{rich}}, 3));
    // Quotes and a line break, so the text has to be escaped on writing and restored on reading.
    page.blocks.push_back(block("block_x", {InterfaceBlockContent::Text{"Hello \"you\"\n"}}, 4));
    page.blocks.push_back(block(
        "block_f", {FilterControlContent{{{"block_a", "tbl_1"}}, status_filter()}}, 5));
    // A section without a title or filter beside one with both, because the bare form leaves the
    // filter key out instead of writing null.
    page.blocks.push_back(block("block_s", {InterfaceBlockContent::Section{}}, 6));
    page.blocks.push_back(block(
        "block_r", {InterfaceBlockContent::Section{"About", status_filter()}}, 7));
    auto stored = json::parse(
        R"({"kind":"map","id":"old","title":"old","position":9,"layout":"wide","center":[1,2]})");
    // The id, title and position given here must win over "old" and 9 in the JSON. The layout
    // "wide" is not one the reader understands, so it stays as it is, and so does center. Tests
    // reach this block as index 8, which equals its position, as for the blocks before it.
    page.blocks.push_back(block("block_m", {InterfaceBlockContent::Unsupported{*stored}}, 8));
    i.pages.push_back(page);

    InterfacePage explorer;
    explorer.id = "page_2";
    explorer.name = "Records";
    // A page of the other type, with source ids set and no blocks, beside the dashboard page where
    // the source ids are unset.
    explorer.page_type = InterfacePageType::RecordExplorer;
    explorer.position = 1;
    explorer.source_table_id = "tbl_1";
    explorer.source_view_id = "view_1";
    i.pages.push_back(explorer);
    i.table_id = "tbl_1";
    return i;
}

// A failed write is recorded as a test failure and gives an empty string, so the caller goes on
// and its own comparison fails too.
std::string written(const Interface& i) {
    auto text = write_interface_text(i);
    EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message);
    return text ? *text : std::string{};
}

// Goes through the value writer, so the expected strings check its member order as well as its
// values.
std::string block_text(const InterfaceBlock& b) {
    auto v = write_block_value(b);
    EXPECT_TRUE(v.has_value());
    return v ? json::to_compact(*v) : std::string{};
}

// Compares written text and not structs: reading the text and writing it again has to give the
// same bytes, which also shows that no member was lost on the way.
TEST(InterfaceWrite, RoundTripsThroughBothReaders) {
    const Interface original = sample_interface();
    const std::string text = written(original);
    auto from_text = read_interface_text(text);
    ASSERT_TRUE(from_text.has_value()) << from_text.error().text();
    EXPECT_EQ(written(*from_text), text);

    auto value = write_interface_value(original);
    ASSERT_TRUE(value.has_value());
    // Needs the value writer to insert members in the same order as the text writer puts them out,
    // as the compact form keeps that order.
    EXPECT_EQ(json::to_compact(*value), text);
    auto from_value = read_interface_value(*value);
    ASSERT_TRUE(from_value.has_value()) << from_value.error().message;
    EXPECT_EQ(written(*from_value), text);

    // The appending form leaves what the enclosing writer put first.
    std::string enclosing = R"({"interface":)";
    // This overload appends to the string it is given and does not clear it, so an outer document
    // can be built around the interface.
    ASSERT_TRUE(write_interface_text(original, enclosing).has_value());
    EXPECT_EQ(enclosing, R"({"interface":)" + text);
}

TEST(InterfaceWrite, CamelCaseAndPositionalInputWriteCanonically) {
    // Array forms follow the order in which members are written. The page is id, name, type,
    // position, source table, source view, filter, blocks; the layout is column, row, width,
    // height, new_row; the metric is operation, field, path, label.
    const std::string input =
        R"({"id":"i","workspaceId":"w","tableId":null,"containerId":"c","name":"N","pages":[)"
        R"(["p","P","dashboard",0,null,null,null,[{"id":"b","title":"T","position":1,)"
        R"("usePageFilter":false,"sectionId":"s","layout":[1,1,4,null,true],)"
        R"("query":{"source":["table","t"],"groupBy":["g",null,null],"metrics":[)"
        R"(["count",null,null,"Rows"]],"filter":null,"series":null,"order":null,"limit":3}}]]]})";
    auto read = read_interface_text(input);
    // A null height is no integer: the layout does not read and the block keeps its object.
    ASSERT_TRUE(read.has_value()) << read.error().text();
    // One unreadable member turns that block into an unsupported one. The page and the rest of the
    // interface still read.
    EXPECT_EQ(read->pages[0].blocks[0].content.kind(), InterfaceBlockContent::Kind::Unsupported);

    std::string fixed = input;
    // 17 is the length of the layout text searched for. If the input is edited so that find gives
    // npos, replace throws std::out_of_range.
    fixed.replace(fixed.find("[1,1,4,null,true]"), 17, "[1,1,4,2,true]");
    auto ok = read_interface_text(fixed);
    ASSERT_TRUE(ok.has_value());
    // Arrays and camel-case names come out as objects with snake-case names. use_page_filter and
    // section_id stand between position and layout because they are set here; blocks that leave
    // them unset do not write them.
    EXPECT_EQ(written(*ok),
              R"({"id":"i","workspace_id":"w","table_id":null,"container_id":"c","name":"N",)"
              R"("pages":[{"id":"p","name":"P","page_type":"dashboard","position":0,)"
              R"("source_table_id":null,"source_view_id":null,"filter":null,"blocks":[{)"
              R"("display":null,"query":{"source":{"kind":"table","table_id":"t"},"group_by":)"
              R"({"field_id":"g","json_path":null,"time_bucket":null},"metrics":[{"operation":)"
              R"("count","field_id":null,"json_path":null,"label":"Rows"}],"filter":null,)"
              R"("series":null,"order":null,"limit":3},"id":"b","title":"T","position":1,)"
              R"("use_page_filter":false,"section_id":"s","layout":{"column":1,"row":1,)"
              R"("width":4,"height":2,"new_row":true}}]}]})");
}

TEST(InterfaceWrite, ObjectFormsOfTheRecords) {
    const Interface i = sample_interface();
    const auto& blocks = i.pages[0].blocks;
    struct Case {
        const char* name;
        // An index into the first page of sample_interface(), so reordering the blocks there
        // breaks these cases.
        std::size_t block;
        const char* expected;
    };
    // Pins down which absent members are written as null and which are left out. A chart writes
    // null for its display and layout, while a sort key drops a missing path and a bare section
    // its filter. In the unsupported block the new id, title and position take the places of the
    // old ones, so the stored key order survives.
    const Case cases[] = {
        {"chart without kind or display", 0,
         R"({"display":null,"query":{"source":{"kind":"table","table_id":"tbl_1"},)"
         R"("group_by":null,"metrics":[{"operation":"count","field_id":null,"json_path":null,)"
         R"("label":"Rows"}],"filter":null,"series":null,"order":null,"limit":12},)"
         R"("id":"block_a","title":"Title block_a","position":0,"layout":null})"},
        {"plain table source", 2,
         R"({"kind":"table","source":{"table_id":"tbl_1","source_view_id":null,"field_ids":[],)"
         R"("filter":null,"sort":null,"page_size":50},"id":"block_t","title":"Title block_t",)"
         R"("position":2,"layout":null})"},
        {"sort keys leave out a missing path", 3,
         R"({"kind":"table","source":{"table_id":"tbl_1","source_view_id":"view_1","field_ids":)"
         R"(["f1","f2"],"filter":{"root":{"combinator":"and","items":[{"field_id":"status",)"
         R"("operator":"is","value":{"kind":"text","value":"Won"},"json_path":null}],"groups":)"
         R"([{"combinator":"or","items":[{"field_id":"score","operator":"gt","value":{"kind":)"
         R"("number","value":3.0},"json_path":"/a"}]}]}},"sort":{"keys":[{"field_id":"f1",)"
         R"("direction":"desc","json_path":"/k"},{"field_id":"f2","direction":"asc"}]},)"
         R"("page_size":25},"id":"block_u","title":"Title block_u","position":3,"layout":null})"},
        {"text", 4,
         R"({"kind":"text","text":"Hello \"you\"\n","id":"block_x","title":"Title block_x",)"
         R"("position":4,"layout":null})"},
        {"bare section has no filter key", 6,
         R"({"kind":"section","id":"block_s","title":"Title block_s","position":6,)"
         R"("layout":null})"},
        {"unsupported keeps what this version cannot read", 8,
         R"({"kind":"map","id":"block_m","title":"Title block_m","position":8,"layout":"wide",)"
         R"("center":[1,2]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(block_text(blocks[c.block]), c.expected);
    }
}

TEST(InterfaceWrite, UnsupportedBlockLayouts) {
    struct Case {
        const char* name;
        const char* stored;
        // The layout held by the block itself, as opposed to the one inside the stored JSON.
        std::optional<BlockLayout> own;
        const char* expected;
    };
    // The last member is false, and new_row is then left out of the written layout.
    const BlockLayout own{2, 3, 4, 2, false};
    // A stored layout that reads, null included, gives way to the block's own in the same place.
    // One that does not read stays and the block's own is dropped: {"span":"all"} remains although
    // 2, 3, 4, 2 was set. With no stored layout, the block's own is added at the end, or nothing
    // if it has none.
    const Case cases[] = {
        {"readable layout replaced", R"({"kind":"map","layout":[1,1,12]})", own,
         R"({"kind":"map","layout":{"column":2,"row":3,"width":4,"height":2},"id":"b",)"
         R"("title":"T","position":0})"},
        {"null layout replaced by none", R"({"kind":"map","layout":null})", std::nullopt,
         R"({"kind":"map","layout":null,"id":"b","title":"T","position":0})"},
        {"no layout anywhere", R"({"kind":"map","use_page_filter":7,"section_id":1})",
         std::nullopt,
         R"({"kind":"map","use_page_filter":7,"section_id":1,"id":"b","title":"T","position":0})"},
        {"no stored layout gets its own", R"({"kind":"map"})", own,
         R"({"kind":"map","id":"b","title":"T","position":0,"layout":{"column":2,"row":3,)"
         R"("width":4,"height":2}})"},
        {"unreadable layout kept", R"({"kind":"map","layout":{"span":"all"}})", own,
         R"({"kind":"map","layout":{"span":"all"},"id":"b","title":"T","position":0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InterfaceBlock b = block("b", {InterfaceBlockContent::Unsupported{*json::parse(c.stored)}}, 0);
        // Replaces the title that block() derives from the id, to match the expected strings.
        b.title = "T";
        b.layout = c.own;
        EXPECT_EQ(block_text(b), c.expected);
    }
    // The stored value is the number 1, which has no members to put id, title and position in, so
    // the writer must refuse it.
    InterfaceBlock broken = block("b", {InterfaceBlockContent::Unsupported{json::Value::from_i64(1)}}, 0);
    ASSERT_FALSE(write_block_value(broken).has_value());
    EXPECT_EQ(write_block_value(broken).error().message, kBlockNotObjectMessage);
}

TEST(InterfaceWrite, NonFiniteNumbers) {
    Interface i = sample_interface();
    // A reference into i, so both changes below act on the interface that is written.
    auto& chart = std::get<InterfaceBlockContent::Chart>(i.pages[0].blocks[1].content.v);
    // A filter number that is not finite is written as null and still has a token.
    chart.query.filter = status_filter(std::numeric_limits<double>::quiet_NaN());
    // The other filters in the sample keep the number 3.0, so a match can come only from the NaN.
    EXPECT_NE(written(i).find(R"("kind":"number","value":null)"), std::string::npos);
    // A null in a filter is an accepted written form, so the token can still be made from it.
    EXPECT_TRUE(interface_revision(i).has_value());
    // An expression number that is not finite fails the writer and the token.
    chart.query.metrics[1].expression->operands[1].value = INFINITY;
    auto text = write_interface_text(i);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message, kAggregateNumberMessage);
    // The writer names the cause, while the token function reports the general storage failure for
    // the same interface.
    EXPECT_EQ(interface_revision(i).error(), model::StorageError::storage_failed());
}

TEST(InterfaceWrite, WhatIsWrittenAlwaysReads) {
    // A filter nested 20 groups deep puts values past the block's 32 levels.
    FilterSpec deep;
    FilterGroup* g = &deep.root;
    // Goes down one group per step by following the reference that emplace_back returns. Each
    // group adds two JSON levels, its "groups" array and its object, so 20 groups add 40 and pass
    // the limit of 32.
    for (int k = 0; k < 20; ++k) g = &g->groups.emplace_back();
    g->conditions.push_back({"f", FilterOperator::IsEmpty, {FilterValue::None{}}, {}});

    Interface i = sample_interface();
    // Block 6 is the bare section block_s, which had no filter before.
    std::get<InterfaceBlockContent::Section>(i.pages[0].blocks[6].content.v).filter = deep;
    auto text = write_interface_text(i);
    ASSERT_FALSE(text.has_value());
    // The text writer has to fail here, since the text it would give could not be read back as
    // this block.
    EXPECT_EQ(text.error().message, kBlockBoundsMessage);
    // The reader refuses the same block for the same reason.
    auto v = write_block_value(i.pages[0].blocks[6]);
    // The value writer does not apply the bound, which is why the value can be built here and
    // handed to the reader.
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(read_interface_block(json::Reader(*v, json::Source::Tree)).error().message,
              kBlockBoundsMessage);

    // A page filter has no block bound, but the document's depth holds.
    Interface page_deep = sample_interface();
    FilterSpec very;
    g = &very.root;
    // 70 groups add 140 JSON levels to the page filter. With no block bound in the way, the error
    // is that of the document's own depth.
    for (int k = 0; k < 70; ++k) g = &g->groups.emplace_back();
    page_deep.pages[0].filter = very;
    auto page_text = write_interface_text(page_deep);
    ASSERT_FALSE(page_text.has_value());
    EXPECT_EQ(page_text.error().message, "recursion limit exceeded");
}

TEST(InterfaceRevision, TokenFollowsContentNotKeyOrder) {
    const Interface i = sample_interface();
    auto token = interface_revision(i);
    ASSERT_TRUE(token.has_value());
    // 68 is the opening quote, "i_", 64 hex digits and the closing quote: 1 + 2 + 64 + 1. The
    // quotes belong to the token.
    ASSERT_EQ(token->size(), 68u);
    EXPECT_EQ(token->substr(0, 3), "\"i_");
    EXPECT_EQ(token->back(), '"');
    // Starting after the prefix at index 3, the 64 digits fill 3 to 66, so the first character
    // that is no hex digit must be the closing quote at 67.
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef", 3), 67u);
    EXPECT_EQ(interface_revision(i), token);

    // The same definition read back, and its unsupported block stored with its keys reordered.
    auto reread = read_interface_text(written(i));
    ASSERT_TRUE(reread.has_value());
    // Reading back changes how the unsupported block is stored, as its id, title and position are
    // now those of the block. The token must not notice.
    EXPECT_EQ(interface_revision(*reread), token);
    Interface reordered = i;
    // The old id, title and position in this JSON do not count, as the block's own replace them on
    // writing. What is left to differ is the order of the keys.
    reordered.pages[0].blocks[8].content = {InterfaceBlockContent::Unsupported{*json::parse(
        R"({"center":[1,2],"layout":"wide","position":9,"title":"old","id":"old","kind":"map"})")}};
    EXPECT_EQ(interface_revision(reordered), token);

    Interface slot = i;
    auto& display = *std::get<InterfaceBlockContent::Chart>(slot.pages[0].blocks[1].content.v).display;
    // Goes from unset to 0. A token that took the two for the same would miss this edit.
    display.series[1].palette_slot = 0;
    EXPECT_NE(interface_revision(slot), token);
    Interface renamed = i;
    renamed.pages[1].name = "Rows";
    EXPECT_NE(interface_revision(renamed), token);
}

// A draft has an empty id and position 0. The rest is filled in from the arguments, with limit and
// order chosen by chart kind.
TEST(InterfaceDraft, DraftChartBlocks) {
    const GroupBy by_stage{"stage", std::nullopt, false, std::nullopt};
    const InterfaceBlock bar = new_draft_chart_block(
        "tbl_1", std::string(70, 'x'), ChartKind::Bar, MetricOperation::Sum,
        DraftField{"amount", "Amount"}, by_stage);
    // 64 is the longest title that the validation test accepts, so the draft cuts 70 characters
    // down to it.
    EXPECT_EQ(bar.title, std::string(64, 'x'));
    // The field's label "Amount" serves both the metric and the series, which keeps the two lists
    // the same length. The grouped bar is ordered by metric 0, largest first, with a limit of 24.
    EXPECT_EQ(block_text(bar),
              R"({"display":{"chart_kind":"bar","series":[{"label":"Amount","format":)"
              R"({"style":"number"}}]},"query":{"source":{"kind":"table","table_id":"tbl_1"},)"
              R"("group_by":{"field_id":"stage","json_path":null,"time_bucket":null},"metrics":)"
              R"([{"operation":"sum","field_id":"amount","json_path":null,"label":"Amount"}],)"
              R"("filter":null,"series":null,"order":{"by":"metric","direction":"desc",)"
              R"("metric_index":0},"limit":24},"id":"","title":")" + std::string(64, 'x') +
                  R"(","position":0,"layout":null})");

    const InterfaceBlock kpi = new_draft_chart_block("tbl_1", "Ünïcode", ChartKind::Kpi,
                                                     MetricOperation::Count, {}, {});
    const auto& q = std::get<InterfaceBlockContent::Chart>(kpi.content.v).query;
    // An ungrouped KPI gives a single row, so its limit is 1 and it has no order. A count without
    // a field takes the label "Rows".
    EXPECT_EQ(q.limit, 1u);
    EXPECT_FALSE(q.order.has_value());
    EXPECT_EQ(q.metrics[0].label, "Rows");
    EXPECT_EQ(kpi.title, "Ünïcode");
    // Titles are cut by characters, not bytes.
    std::string accents;
    // Each é takes two bytes in UTF-8, so 70 make 140 bytes and the 64 kept make 128. A cut at 64
    // bytes would leave 32 characters.
    for (int k = 0; k < 70; ++k) accents += "é";
    EXPECT_EQ(new_draft_chart_block("t", accents, ChartKind::Kpi, MetricOperation::Count, {}, {})
                  .title,
              accents.substr(0, 128));
}

}  // namespace
}  // namespace zevadev::query
