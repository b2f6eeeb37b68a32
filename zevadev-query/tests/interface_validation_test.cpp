// Dashboard validation over a fake workspace of one table: each case changes one thing of a
// valid definition and expects success or one label.

#include "zevadev/query/interface_validation.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zevadev::query {
namespace {

using model::Field;
using model::FieldType;
using model::StorageError;

// Stands in for the workspace behind TableFieldCache, which validate_interface reads through. It
// knows table tbl_1 with a number and a text field, and view_1; other ids are refused with the
// labels "table" and "view". A case that expects "table" can get that label from here, while a
// missing view is expected as "interface source view", so the validator has to put its own label
// in place of this one.
class OneTable : public InterfaceTables {
public:
    std::expected<std::vector<Field>, StorageError> table_fields(std::string_view id) override {
        // Counted before the id is checked, so a refused lookup also adds to reads.
        ++reads;
        if (id != "tbl_1") return std::unexpected(StorageError::invalid_value("table"));
        return std::vector<Field>{{"f_n", "n", "N", FieldType::number()},
                                  {"f_t", "t", "T", FieldType::text()}};
    }
    std::expected<ViewQuery, StorageError> view_query(std::string_view,
                                                      std::string_view view) override {
        if (view != "view_1") return std::unexpected(StorageError::invalid_value("view"));
        return ViewQuery{};
    }
    int reads = 0;
};

// Builds a KPI chart over tbl_1 with one metric and one display series. The two counts have to
// stay equal: a case below adds a second metric alone and expects "chart series".
InterfaceBlock chart(std::string id, std::int64_t position) {
    InterfaceBlock b;
    b.id = std::move(id);
    b.title = "Chart";
    b.position = position;
    InterfaceBlockContent::Chart c;
    c.query.source.table_id = "tbl_1";
    Metric m;
    m.label = "Rows";
    c.query.metrics.push_back(m);
    BlockDisplay d;
    d.chart_kind = ChartKind::Kpi;
    d.series.push_back({"Rows", {}, std::nullopt, std::nullopt});
    c.display = d;
    b.content.v = c;
    return b;
}

// Takes id, title and position from chart() and then replaces the whole content, so nothing of the
// chart's query or display remains.
InterfaceBlock table_block(std::string id, std::int64_t position) {
    InterfaceBlock b = chart(std::move(id), position);
    TableBlockSource s;
    s.table_id = "tbl_1";
    s.field_ids = {"f_n"};
    b.content.v = InterfaceBlockContent::Table{s};
    return b;
}

// The order of the blocks matters: the cases reach the chart as block 0, the table as block 1 and
// the filter control as block 2. A block put in front of them would make the std::get calls below
// throw.
Interface valid() {
    Interface i;
    i.id = "iface_1";
    i.workspace_id = "ws_1";
    i.name = "Sales";
    InterfacePage p;
    p.id = "page_1";
    p.name = "Overview";
    p.blocks = {chart("block_c", 0), table_block("block_t", 1)};
    InterfaceBlock control = chart("block_f", 2);
    // The binding names both the block and the table it reads. It points at block_c, so cases may
    // swap the content of block 1 without breaking it.
    control.content.v = FilterControlContent{{{"block_c", "tbl_1"}}, {}};
    p.blocks.push_back(control);
    i.pages.push_back(p);
    return i;
}

// Returns a reference into the interface passed in, so a case edits its own copy. std::get throws
// std::bad_variant_access if block 0 no longer holds a chart.
auto& chart_of(Interface& i) {
    return std::get<InterfaceBlockContent::Chart>(i.pages[0].blocks[0].content.v);
}
auto& source_of(Interface& i) {
    return std::get<InterfaceBlockContent::Table>(i.pages[0].blocks[1].content.v).source;
}

TEST(InterfaceValidation, OneChangeEach) {
    struct Case {
        const char* name;
        std::function<void(Interface&)> change;
        const char* label;  // nullptr: passes
    };
    // Limits are tested on both sides: a title of 64 passes and 65 fails. The nine pages are
    // copies that repeat page and block ids too, yet the label expected is "interface pages" and
    // not "interface block id", so the page count has to be reported first.
    const Case cases[] = {
        {"valid", [](Interface&) {}, nullptr},
        {"no pages", [](Interface& i) { i.pages.clear(); }, nullptr},
        {"nine pages", [](Interface& i) { i.pages.resize(9, i.pages[0]); }, "interface pages"},
        {"bad workspace", [](Interface& i) { i.workspace_id = "ws 1"; }, "workspace"},
        {"title of 64", [](Interface& i) { i.pages[0].blocks[0].title = std::string(64, 't'); },
         nullptr},
        {"title of 65", [](Interface& i) { i.pages[0].blocks[0].title = std::string(65, 't'); },
         "interface name"},
        {"title with a tab", [](Interface& i) { i.pages[0].blocks[0].title = "a\tb"; },
         "interface name"},
        {"same block id twice", [](Interface& i) { i.pages[0].blocks[1].id = "block_c"; },
         "interface block id"},
        {"layout past the grid width is allowed",
         [](Interface& i) { i.pages[0].blocks[0].layout = BlockLayout{5, 1, 12, 2, false}; },
         nullptr},
        {"height 9", [](Interface& i) { i.pages[0].blocks[0].layout = BlockLayout{1, 1, 3, 9, false}; },
         "block layout"},
        {"kpi grouped",
         [](Interface& i) { chart_of(i).query.group_by = GroupBy{"f_t", {}, false, {}}; },
         "kpi grouping"},
        {"bar with two metrics and one series",
         [](Interface& i) {
             chart_of(i).display->chart_kind = ChartKind::Bar;
             // Leaves two metrics against the one series from chart(). Pushing an element of the
             // same vector works even when it reallocates, as the standard requires of push_back.
             chart_of(i).query.metrics.push_back(chart_of(i).query.metrics[0]);
         },
         "chart series"},
        {"lower-case currency",
         [](Interface& i) {
             // The precision stays unset here, so the lower-case code is the one thing out of
             // line. The next case turns this round, with "EUR" and a precision of 21.
             chart_of(i).display->series[0].format = {ValueFormat::Style::Currency, {}, "eur"};
         },
         "format currency"},
        {"precision 21",
         [](Interface& i) {
             chart_of(i).display->series[0].format = {ValueFormat::Style::Currency, 21, "EUR"};
         },
         "format precision"},
        {"view without fields",
         [](Interface& i) {
             // view_1 exists in the fake, so the failure comes from the empty field list and not
             // from the view lookup.
             source_of(i).source_view_id = "view_1";
             source_of(i).field_ids.clear();
         },
         "interface table source"},
        {"view that is gone", [](Interface& i) { source_of(i).source_view_id = "view_2"; },
         "interface source view"},
        {"field the table lacks", [](Interface& i) { source_of(i).field_ids = {"f_x"}; },
         "interface table field"},
        {"binding to a block elsewhere",
         [](Interface& i) {
             // The table id in the binding stays tbl_1; block_z is the id of no block in the
             // interface.
             std::get<FilterControlContent>(i.pages[0].blocks[2].content.v).bindings[0].block_id =
                 "block_z";
         },
         "interface filter binding"},
        {"text of 16,384 bytes",
         [](Interface& i) {
             i.pages[0].blocks[1].content.v = InterfaceBlockContent::Text{std::string(16384, 'x')};
         },
         nullptr},
        {"text of 16,385 bytes",
         [](Interface& i) {
             i.pages[0].blocks[1].content.v = InterfaceBlockContent::Text{std::string(16385, 'x')};
         },
         "interface text"},
        {"section that is not one",
         [](Interface& i) { i.pages[0].blocks[1].section_id = "block_c"; }, "interface section"},
        {"table of another workspace",
         [](Interface& i) { chart_of(i).query.source.table_id = "tbl_2"; }, "table"},
        {"new unsupported block",
         [](Interface& i) {
             // An empty object, checked with no stored copy. The same kind of content passes in
             // the update test below, where the stored interface already holds it.
             i.pages[0].blocks[1].content.v =
                 InterfaceBlockContent::Unsupported{platform::json::Value::object()};
         },
         "unsupported interface block"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new interface, fake and cache for each case, so neither an edit nor a cached field
        // list carries over to the next.
        Interface i = valid();
        c.change(i);
        OneTable tables;
        TableFieldCache cache(tables);
        // The null second argument means there is no stored interface to compare with.
        auto r = validate_interface(i, nullptr, cache);
        if (!c.label) {
            EXPECT_TRUE(r.has_value()) << r.error();
        } else {
            // Has to be an ASSERT, because error() may not be read from a result that holds a
            // value. A failure here ends the whole test, so later cases do not run.
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), StorageError::invalid_value(c.label));
        }
    }
}

TEST(InterfaceValidation, UpdatesAgainstTheStoredCopy) {
    // Gives the block the id block_u and position 3 whatever id the JSON itself carries. The JSON
    // must parse, as the result is dereferenced unchecked.
    auto stored_block = [](const char* json) {
        InterfaceBlock b = chart("block_u", 3);
        b.content.v = InterfaceBlockContent::Unsupported{*platform::json::parse(json)};
        return b;
    };
    Interface stored = valid();
    // These become blocks 3 and 4 of the stored page. The chart in block 4 is then pointed at
    // tbl_2, which the fake refuses, so the stored copy would not pass as a new definition.
    stored.pages[0].blocks.push_back(
        stored_block(R"({"kind":"map","id":"block_u","title":"Old","zoom":3})"));
    stored.pages[0].blocks.push_back(chart("block_gone", 4));
    std::get<InterfaceBlockContent::Chart>(stored.pages[0].blocks[4].content.v).query.source.table_id =
        "tbl_2";

    OneTable tables;
    TableFieldCache cache(tables);
    // Moved and renamed unsupported block, chart whose table is gone unchanged: passes.
    Interface moved = stored;
    // Key order, title and id differ from the stored JSON while kind and zoom agree, and this has
    // to count as the same content. Position 0 is also that of block_c, so equal positions are
    // accepted.
    moved.pages[0].blocks[3] = stored_block(R"({"zoom":3,"title":"New","kind":"map","id":"x"})");
    moved.pages[0].blocks[3].position = 0;
    moved.pages[0].blocks[3].layout = BlockLayout{1, 1, 3, 2, false};
    EXPECT_TRUE(validate_interface_update(moved, stored, cache).has_value());

    Interface changed = stored;
    // zoom goes from 3 to 4, a member outside the block's own id, title, position and layout, so
    // the content counts as changed.
    changed.pages[0].blocks[3] = stored_block(R"({"kind":"map","id":"block_u","zoom":4})");
    EXPECT_EQ(validate_interface_update(changed, stored, cache).error(),
              StorageError::invalid_value("unsupported interface block"));

    Interface touched = stored;
    // A new title is enough to lose the exemption for unchanged blocks: the chart is checked in
    // full and its lookup of tbl_2 fails.
    touched.pages[0].blocks[4].title = "Renamed";
    EXPECT_EQ(validate_interface_update(touched, stored, cache).error(),
              StorageError::invalid_value("table"));

    Interface other = stored;
    // Two things are wrong at once, the workspace and the empty name. The label expected shows
    // that identity is compared before names are checked.
    other.workspace_id = "ws_2";
    other.name = "";
    EXPECT_EQ(validate_interface_update(other, stored, cache).error(),
              StorageError::invalid_value("interface identity"));

    // Three blocks read one table: it is read once per run.
    OneTable counted;
    // A new fake and cache, since the ones above have already been read. The chart, the table
    // block and the filter binding all name tbl_1, and the cache has to turn that into one read.
    TableFieldCache fresh(counted);
    ASSERT_TRUE(validate_interface(valid(), nullptr, fresh).has_value());
    EXPECT_EQ(counted.reads, 1);
}

}  // namespace
}  // namespace zevadev::query
