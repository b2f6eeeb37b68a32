/*
 * Checks how a block editor's draft is filled, edited and turned into a stored block or a chart
 * query, without a window or a store. Choosing a table yields a generation number, and the field
 * list must be applied with that number before field choices can be resolved. The tests then set
 * the draft's members as the inputs would and read the result of build_aggregate_spec, build_block
 * or save_block_draft. load_block goes the other way, from a stored block to a draft. The later
 * tests also cover the functions behind the kind tabs, the menus and the texts they show.
 */
#include "shell/surfaces/interfaces/editor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/surfaces/interfaces/pick_popover.hpp"

namespace zevadev::app {
namespace {

using model::FieldType;
using query::InterfaceBlock;
using query::MetricOperation;
using Content = query::InterfaceBlockContent;
using Tables = std::vector<std::pair<std::string, std::string>>;

// One field for each way the editor treats a type: a number to sum, a text to group or split by, a
// date that takes a time bucket, and JSON that needs a path. The visible field tests expect ids in
// this order.
std::vector<model::Field> deal_fields() {
    return {{"fld_amount", "amount", "Amount", FieldType::number()},
            {"fld_stage", "stage", "Stage", FieldType::text()},
            {"fld_closed", "closed", "Closed date", FieldType::date()},
            {"fld_data", "data", "Data", FieldType::json()}};
}

// The field is optional because a plain count and a calculated metric name none.
query::Metric metric(std::string label, MetricOperation op,
                     std::optional<std::string> field = std::nullopt) {
    query::Metric m;
    m.label = std::move(label);
    m.operation = op;
    m.field_id = std::move(field);
    return m;
}

// A stored chart grouped by stage, with the fixed id and title that later tests look for after a
// rebuild.
InterfaceBlock chart_block(std::vector<query::Metric> metrics, std::string table = "tbl_deals") {
    InterfaceBlock b;
    b.id = "block_1";
    b.title = "Pipeline";
    query::AggregateSpec spec;
    spec.source.table_id = std::move(table);
    spec.limit = 20;
    spec.metrics = std::move(metrics);
    spec.group_by = query::GroupBy{"fld_stage", std::nullopt, false, std::nullopt};
    // The display starts out empty so that the call below supplies the default one, which is then
    // changed and written back.
    b.content.v = Content::Chart{std::move(spec), std::nullopt};
    // A bar chart: the default display is a KPI card, which takes no grouping.
    auto display = chart_display_or_default(b);
    display.chart_kind = query::ChartKind::Bar;
    std::get<Content::Chart>(b.content.v).display = display;
    return b;
}

// SUM(Amount) / COUNT(), as stored.
InterfaceBlock calculated_block() {
    // A calculated metric carries an expression in place of a field id. The editor shows this one
    // as "(SUM({fld_amount}) / COUNT())".
    auto m = metric("Average deal", MetricOperation::Calculated);
    m.expression = query::AggregateExpression::binary(
        query::AggregateBinaryOperator::Divide,
        query::AggregateExpression::aggregate(MetricOperation::Sum, "fld_amount"),
        query::AggregateExpression::aggregate(MetricOperation::Count));
    return chart_block({m});
}

// An editor as the dashboard opens it on the deals table, its fields answered.
BlockEditor editor_with_fields() {
    BlockEditor e(Tables{{"tbl_deals", "Deals"}});
    // The generation ties an answer to the selection that asked for it; apply_source_fields
    // accepts only the current one.
    const auto generation = e.select_source_table("tbl_deals");
    EXPECT_TRUE(e.apply_source_fields(generation, deal_fields()));
    return e;
}

TEST(BlockEditorTest, ANewDraftHoldsItsDefaults) {
    // Built without tables or fields, so these values come from the editor itself and not from a
    // loaded block.
    const BlockEditor e;
    EXPECT_FALSE(e.block);
    EXPECT_EQ(e.limit_text, "20");
    EXPECT_EQ(e.currency_text, "USD");
    EXPECT_EQ(e.table_source.page_size, 50u);
    EXPECT_TRUE(e.use_page_filter);
    // The menus' choices are held as numbers. Further tests show some of them: chart type 0 is a
    // KPI card, 1 a bar, 2 a line and 4 a pie; operation 0 is a count, 3 a sum and 8 a formula;
    // axis 1 is the right one.
    EXPECT_EQ(e.axis, 2);
    EXPECT_EQ(e.chart_type, 0);
    EXPECT_EQ(e.operation, 0);
    EXPECT_EQ(e.order_key, 2);
    EXPECT_EQ(e.time_bucket, 5);
    EXPECT_EQ(e.kind, BlockEditorKind::Chart);
}

TEST(BlockEditorTest, AFieldLoadOfAnEarlierTableIsDropped) {
    BlockEditor e(Tables{{"tbl_a", "A"}, {"tbl_b", "B"}});
    const auto first = e.select_source_table("tbl_a");
    const auto second = e.select_source_table("tbl_b");
    // Choosing the second table made the first generation stale, so its answer is refused and
    // changes nothing. Otherwise a slow load of table A could put A's fields under table B.
    EXPECT_FALSE(e.apply_source_fields(first, deal_fields()));
    // No field list at all means still loading; an empty list means the load has ended with
    // nothing to offer.
    EXPECT_FALSE(e.fields);
    // A failed load still counts as the current answer: the call returns true, the list becomes
    // empty and the message is kept for the user.
    EXPECT_TRUE(e.apply_source_fields(second, std::unexpected(std::string("Table was deleted."))));
    ASSERT_TRUE(e.fields) << "a failed load is no longer loading";
    EXPECT_TRUE(e.fields->empty());
    EXPECT_EQ(e.error_text, "Table was deleted.");
}

// The editor opens before the stored block's fields arrive; a calculated metric must still show
// its formula once they do, and "Update block" must then work without retyping it.
TEST(BlockEditorTest, AStoredFormulaAppearsWhenItsFieldsArrive) {
    struct Case {
        const char* name;
        const char* typed;  // typed before the fields arrive; nullptr: untouched
        const char* formula;
    };
    const Case cases[] = {
        {"untouched", nullptr, "(SUM({fld_amount}) / COUNT())"},
        {"typed meanwhile", "MAX({fld_amount})", "MAX({fld_amount})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockEditor e(Tables{{"tbl_deals", "Deals"}});
        // Metric 0 is selected. A generation comes back because this editor has no fields for the
        // block's table yet.
        const auto generation = e.load_block(calculated_block(), 0);
        ASSERT_TRUE(generation);
        // The stored expression is not shown before the fields are known, and until then the block
        // cannot be built, so an early update cannot save an empty formula.
        EXPECT_EQ(e.formula_text, "");
        EXPECT_FALSE(e.build_block());
        // Text typed while the fields load must win; filling in the stored formula afterwards
        // would erase the user's work.
        if (c.typed) e.set_formula_text(c.typed);
        ASSERT_TRUE(e.apply_source_fields(*generation, deal_fields()));
        EXPECT_EQ(e.formula_text, c.formula);
        auto built = e.build_block();
        ASSERT_TRUE(built) << built.error();
        // The id of the loaded block survives, so the result replaces that block and does not add
        // another.
        EXPECT_EQ(built->id, "block_1");
    }
}

TEST(BlockEditorTest, AStoredFormulaOverMissingFieldsStaysEmpty) {
    auto e = editor_with_fields();
    auto block = calculated_block();
    // operands[0] is the SUM side of the division. Its field is changed to an id that
    // deal_fields() does not have.
    std::get<Content::Chart>(block.content.v).query.metrics[0].expression->operands[0].field_id =
        "fld_gone";
    EXPECT_FALSE(e.load_block(block, 0));  // same table: no new load
    // The fields are already there, yet the formula cannot be shown, and with an empty text the
    // build is refused until a new formula is typed.
    EXPECT_EQ(e.formula_text, "");
    EXPECT_FALSE(e.build_block());
}

TEST(BlockEditorTest, LoadingTheSecondOfThreeMetrics) {
    auto e = editor_with_fields();
    // The selected metric is the middle one, so an edit that touched a neighbour on either side
    // would show.
    auto block = chart_block({metric("Deals", MetricOperation::Count),
                              metric("Total", MetricOperation::Sum, "fld_amount"),
                              metric("Largest", MetricOperation::Max, "fld_amount")});
    query::BlockDisplay display;
    display.chart_kind = query::ChartKind::Line;
    display.color_style = query::ColorStyle::Greens;
    query::ValueFormat money;
    money.style = query::ValueFormat::Style::Currency;
    money.precision = 2;
    money.currency = "EUR";
    // The series stand in the order of the metrics, each with its own palette slot; only "Total"
    // has a money format and the right axis.
    display.series = {{"Deals", {}, 0, std::nullopt},
                      {"Total", money, 1, query::SeriesAxis::Right},
                      {"Largest", {}, 2, std::nullopt}};
    std::get<Content::Chart>(block.content.v).display = display;
    // The editor already holds the fields of this table, so nothing is loaded again and no
    // generation comes back.
    EXPECT_FALSE(e.load_block(block, 1));
    EXPECT_EQ(e.label_text, "Total");
    EXPECT_EQ(e.metric_field_id, "fld_amount");
    // The draft holds the operation as the enum's own number, so the order of MetricOperation's
    // values matters to the editor.
    EXPECT_EQ(e.operation, static_cast<std::uint8_t>(MetricOperation::Sum));
    EXPECT_EQ(e.chart_type, 2);
    EXPECT_EQ(e.axis, 1);
    EXPECT_EQ(e.color_style, 1);
    // Format inputs come from the selected metric's series: EUR with 2 decimals replaces the
    // draft's default of USD.
    EXPECT_EQ(e.currency_text, "EUR");
    EXPECT_EQ(e.precision_text, "2");
    EXPECT_EQ(e.group_field_id, "fld_stage");

    // Editing it keeps the other metrics, their palette slots and the stored title.
    e.label_text = "Sum of Amount";
    auto built = e.build_block();
    ASSERT_TRUE(built) << built.error();
    const auto& chart = std::get<Content::Chart>(built->content.v);
    ASSERT_EQ(chart.query.metrics.size(), 3u);
    EXPECT_EQ(chart.query.metrics[0].label, "Deals");
    // Only the metric at the selected index takes the new label; its neighbours are carried over
    // from the stored block.
    EXPECT_EQ(chart.query.metrics[1].label, "Sum of Amount");
    EXPECT_EQ(chart.query.metrics[2].label, "Largest");
    EXPECT_EQ(chart.display->series[2].palette_slot, 2);
    EXPECT_EQ(built->title, "Pipeline");
}

TEST(BlockEditorTest, BuildingTheChartQuery) {
    // The limit and the label are compared only when `ok` is true, so failing rows leave them out.
    struct Case {
        const char* name;
        // A plain function pointer is enough because none of the edits captures anything.
        void (*edit)(BlockEditor&);
        bool ok;
        std::uint64_t limit = 0;
        const char* label = "";
    };
    const Case cases[] = {
        {"count ignores a chosen field",
         [](BlockEditor& e) { e.metric_field_id = "fld_amount"; }, true, 20, "Count"},
        {"sum takes the field's label",
         [](BlockEditor& e) {
             // Operation 3 is a sum. With no label typed, the metric takes the label of its field,
             // "Amount".
             e.operation = 3;
             e.metric_field_id = "fld_amount";
         },
         true, 20, "Amount"},
        {"a label is trimmed", [](BlockEditor& e) { e.label_text = "  Deals  "; }, true, 20,
         "Deals"},
        {"sum without a field", [](BlockEditor& e) { e.operation = 3; }, false},
        {"a pie keeps at most 8 groups",
         [](BlockEditor& e) {
             // Chart type 4 is a pie. The typed 50 is cut to 8 without an error, while the bar
             // chart below keeps its 50.
             e.chart_type = 4;
             e.limit_text = "50";
             e.group_field_id = "fld_stage";
         },
         true, 8, "Count"},
        {"a bar keeps 50",
         [](BlockEditor& e) {
             e.chart_type = 1;
             e.limit_text = "50";
             e.group_field_id = "fld_stage";
         },
         true, 50, "Count"},
        {"a plus sign", [](BlockEditor& e) { e.limit_text = "+12"; }, true, 12, "Count"},
        {"a minus sign", [](BlockEditor& e) { e.limit_text = "-3"; }, false},
        {"trailing letters", [](BlockEditor& e) { e.limit_text = "12a"; }, false},
        {"limit zero", [](BlockEditor& e) { e.limit_text = "0"; }, false},
        {"no table", [](BlockEditor& e) { e.source_table_id.clear(); }, false},
        {"a JSON path without a slash",
         [](BlockEditor& e) {
             // The JSON path must start with a slash, so "total" fails where "/total" would have
             // the right form.
             e.operation = 3;
             e.metric_field_id = "fld_data";
             e.metric_path_text = "total";
         },
         false},
        {"an empty formula", [](BlockEditor& e) { e.operation = 8; }, false},
        {"a formula of 4,097 bytes",
         [](BlockEditor& e) {
             // "COUNT()" is 7 bytes, and 7 + 4090 spaces make 4,097, one too many. The spaces
             // count towards the limit, so the length is checked on the text as typed.
             e.operation = 8;
             e.set_formula_text("COUNT()" + std::string(4090, ' '));
         },
         false},
        {"a formula of 4,096 bytes",
         [](BlockEditor& e) {
             // 7 + 4089 = 4,096 bytes, the longest formula accepted. A formula without a typed
             // label is called "Calculation".
             e.operation = 8;
             e.set_formula_text("COUNT()" + std::string(4089, ' '));
         },
         true, 20, "Calculation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh editor for each row, so no edit leaks into the next one.
        auto e = editor_with_fields();
        c.edit(e);
        auto spec = e.build_aggregate_spec();
        ASSERT_EQ(spec.has_value(), c.ok);
        if (!c.ok) {
            // Every refused row gives this one message, whichever input is at fault.
            EXPECT_EQ(spec.error(), "Check this block's fields and chart settings.");
            continue;
        }
        EXPECT_EQ(spec->limit, c.limit);
        EXPECT_EQ(spec->metrics.at(0).label, c.label);
    }
}

// A Json field takes the typed pointer; an enrichment field one of its parts, the first when the
// typed text names none; any other field no path, whatever was typed.
TEST(BlockEditorTest, PathsOfJsonAndEnrichmentFields) {
    struct Case {
        const char* name;
        const char* group_field;
        const char* group_path;
        // An empty string is not the same as nothing: the query is built, but its group has no
        // path.
        std::optional<std::string> expected;  // the group's path; nothing: the build fails
    };
    const Case cases[] = {
        {"a pointer is trimmed", "fld_data", "  /stage ", "/stage"},
        {"a Json field needs a pointer", "fld_data", "", std::nullopt},
        {"a Json path starts with a slash", "fld_data", "stage", std::nullopt},
        {"an enrichment part", "fld_verify", "/_zevadev_error/class", "/_zevadev_error/class"},
        {"no part typed: the outcome", "fld_verify", "", "/_zevadev_outcome"},
        {"an unknown part: the outcome", "fld_verify", "/stage", "/_zevadev_outcome"},
        {"a text field takes no path", "fld_stage", "/stage", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockEditor e(Tables{{"tbl_deals", "Deals"}});
        auto fields = deal_fields();
        fields.push_back({"fld_verify", "verify", "Verified", FieldType::enrichment({})});
        // The selection returns the generation that the very same line answers, so the fields are
        // in place before the group is chosen.
        ASSERT_TRUE(e.apply_source_fields(e.select_source_table("tbl_deals"), fields));
        e.chart_type = 1;
        e.group_field_id = c.group_field;
        e.group_path_text = c.group_path;
        auto spec = e.build_aggregate_spec();
        ASSERT_EQ(spec.has_value(), c.expected.has_value());
        // A row that expects a failure ends here; the assertion above has already compared the
        // outcome.
        if (!spec) continue;
        ASSERT_TRUE(spec->group_by);
        // A missing path reads as the empty string, which is how the text field's row says that
        // its typed "/stage" was ignored.
        EXPECT_EQ(spec->group_by->json_path.value_or(""), *c.expected);
    }
    // A metric over an enrichment field reads its outcome unless another part is typed.
    BlockEditor e(Tables{{"tbl_deals", "Deals"}});
    ASSERT_TRUE(e.apply_source_fields(e.select_source_table("tbl_deals"),
                                      std::vector<model::Field>{{"fld_verify", "verify", "Verified",
                                                                 FieldType::enrichment({})}}));
    // No path is typed for the metric, so the default part has to come from the type of its field.
    e.operation = 2;
    e.metric_field_id = "fld_verify";
    auto spec = e.build_aggregate_spec();
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->metrics.at(0).json_path, "/_zevadev_outcome");
}

// Formulas count by their result: a date result takes a time bucket, a text result splits
// bars; a blank formula does neither.
TEST(BlockEditorTest, FormulaFieldsByTheirResult) {
    // The id also serves as the field's name and label; only the expression differs between the
    // fields made here.
    auto formula = [](std::string id, std::string expression) {
        model::FormulaDefinition d;
        d.expression = std::move(expression);
        return model::Field{id, id, id, FieldType::formula(d)};
    };
    BlockEditor e(Tables{{"tbl_deals", "Deals"}});
    auto fields = deal_fields();
    fields.push_back(formula("fld_closed_copy", "{fld_closed}"));
    fields.push_back(formula("fld_stage_copy", "{fld_stage}"));
    fields.push_back(formula("fld_blank", ""));
    ASSERT_TRUE(e.apply_source_fields(e.select_source_table("tbl_deals"), fields));
    e.chart_type = 1;
    // A bucket is chosen for all rows, so whether the query has one depends only on the group
    // field's result type.
    e.time_bucket = 2;
    struct Case {
        const char* group;
        const char* series;
        bool bucket;
        bool split;
    };
    // Row one groups by a formula that yields a date and splits by one that yields text, so both
    // settings apply. In row two the series is a date and does not split. Text, number and blank
    // formula in the last two rows give neither.
    const Case cases[] = {
        {"fld_closed_copy", "fld_stage_copy", true, true},
        {"fld_closed", "fld_closed_copy", true, false},
        {"fld_stage", "fld_amount", false, false},
        {"fld_blank", "fld_blank", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        e.group_field_id = c.group;
        e.series_field_id = c.series;
        auto spec = e.build_aggregate_spec();
        // A choice that does not fit is left out of the query; it does not make the build fail.
        ASSERT_TRUE(spec) << spec.error();
        EXPECT_EQ(spec->group_by->time_bucket.has_value(), c.bucket);
        EXPECT_EQ(spec->series.has_value(), c.split);
    }
    std::vector<std::string> offered;
    // The split menu follows the same rule as the query: of the seven fields only the text field
    // and the formula with a text result are offered, in field order.
    for (const auto& [id, label] : split_by_fields(*e.fields)) offered.push_back(id);
    EXPECT_EQ(offered, (std::vector<std::string>{"fld_stage", "fld_stage_copy"}));
}

TEST(BlockEditorTest, APieWithoutOrderIsOrderedByValueDescending) {
    auto e = editor_with_fields();
    e.chart_type = 4;
    e.group_field_id = "fld_stage";
    auto spec = e.build_aggregate_spec();
    ASSERT_TRUE(spec);
    ASSERT_TRUE(spec->order);
    // The test sets no order, so this one comes from the chart type: the largest slice of metric 0
    // first.
    EXPECT_EQ(spec->order->by, query::AggregateOrder::By::Metric);
    EXPECT_EQ(spec->order->metric_index, 0u);
    EXPECT_EQ(spec->order->direction, query::SortDirection::Descending);
}

TEST(BlockEditorTest, MetricTabs) {
    auto e = editor_with_fields();
    e.label_text = "Deals";
    e.add_metric();  // a new KPI card becomes a bar chart of two metrics
    // A new draft has no block; adding a metric has to create one to hold the first metric next to
    // the second.
    ASSERT_TRUE(e.block);
    auto& chart = std::get<Content::Chart>(e.block->content.v);
    ASSERT_EQ(chart.query.metrics.size(), 2u);
    EXPECT_EQ(chart.query.metrics[1].label, "Metric 2");
    EXPECT_EQ(chart.display->chart_kind, query::ChartKind::Bar);
    // The added metric becomes the selected one, and it starts without the value format of the
    // metric before it.
    EXPECT_EQ(e.metric_index, 1u);
    EXPECT_FALSE(e.value_format);

    // Removing the metric an order names sets the order to metric 0; removing an earlier one
    // moves it down.
    auto three = chart_block({metric("A", MetricOperation::Count), metric("B", MetricOperation::Count),
                              metric("C", MetricOperation::Count)});
    // `removed` is the selected metric that goes, `ordered` the index the order names before,
    // `after` the index it must name then, and `selected` the tab that is open afterwards.
    struct Case {
        std::size_t removed;
        std::uint64_t ordered;
        std::uint64_t after;
        std::size_t selected;
    };
    // Without A, C moves from 2 to 1 and the order follows it. Removing C, which the order names,
    // resets the order to 0 and selects the last one left, 1. Removing B leaves an order on A
    // alone, and index 1 is now C.
    for (const Case c : {Case{0, 2, 1, 0}, Case{2, 2, 0, 1}, Case{1, 0, 0, 1}}) {
        SCOPED_TRACE(c.removed);
        auto block = three;
        std::get<Content::Chart>(block.content.v).query.order =
            query::AggregateOrder{query::AggregateOrder::By::Metric, c.ordered,
                                  query::SortDirection::Descending};
        auto f = editor_with_fields();
        (void)f.load_block(block, c.removed);
        // Takes no index: it removes the metric that load_block selected just above.
        f.remove_metric();
        EXPECT_FALSE(f.error_text) << *f.error_text;
        const auto& q = std::get<Content::Chart>(f.block->content.v).query;
        EXPECT_EQ(q.metrics.size(), 2u);
        EXPECT_EQ(q.order->metric_index, c.after);
        EXPECT_EQ(f.metric_index, c.selected);
    }

    // The last metric is never removed.
    auto one = editor_with_fields();
    (void)one.load_block(chart_block({metric("A", MetricOperation::Count)}), 0);
    // Asking to remove the only metric leaves the block as it is, since a chart needs at least
    // one.
    one.remove_metric();
    EXPECT_EQ(std::get<Content::Chart>(one.block->content.v).query.metrics.size(), 1u);
}

TEST(BlockEditorTest, OtherKindsLoadTheirOwnSettings) {
    auto e = editor_with_fields();
    InterfaceBlock text;
    text.id = "block_t";
    text.title = "Notes";
    text.content.v = Content::Text{"Hello"};
    EXPECT_FALSE(e.load_block(text, 0));
    EXPECT_EQ(e.kind, BlockEditorKind::Text);
    EXPECT_EQ(e.body_text, "Hello");
    // A text block has no metric, so the label input shows its title as well.
    EXPECT_EQ(e.label_text, "Notes");
    EXPECT_EQ(e.title_text, "Notes");

    InterfaceBlock filter;
    filter.id = "block_f";
    filter.title = "Stage";
    filter.content.v = Content::FilterControl{};
    (void)e.load_block(filter, 0);
    EXPECT_EQ(e.kind, BlockEditorKind::Filter);
    // This stored control has no bindings, so there is no target to show, and loading it does not
    // pick a default one.
    EXPECT_FALSE(e.filter_target);

    // A section sets only the index, the page-filter flag and the title.
    InterfaceBlock section;
    section.id = "block_s";
    section.title = "Later";
    section.use_page_filter = false;
    section.content.v = Content::Section{};
    (void)e.load_block(section, 0);
    // The filter loaded before is still the draft's block: loading a section changes the title but
    // does not take the section as the block being edited.
    EXPECT_EQ(e.block->id, "block_f");
    EXPECT_EQ(e.title_text, "Later");
    EXPECT_FALSE(e.use_page_filter);
}

// ---- saving table, text and filter drafts; kind tabs; the table and filter selects

query::FilterSpec stage_is_won() {
    query::FilterSpec spec;
    query::FilterCondition c;
    c.field_id = "fld_stage";
    c.op = query::FilterOperator::IsNotEmpty;
    spec.root.conditions.push_back(c);
    return spec;
}

// An editor of `kind` on the deals table; its candidates a chart and a table on deals and a chart
// on another table.
BlockEditor kind_editor(BlockEditorKind kind) {
    auto e = editor_with_fields();
    // Each entry is a block id, its table's id and its title. The block on another table comes
    // first on purpose of the default: picking simply the first entry would be wrong.
    e.filter_targets = {{"block_other", "tbl_other", "Elsewhere"},
                        {"block_chart", "tbl_deals", "Pipeline"},
                        {"block_list", "tbl_deals", "Deal list"}};
    // The kind is set after the candidates because switching to a filter picks its default target
    // from them.
    set_block_kind(e, kind);
    return e;
}

TEST(BlockDraftSaveTest, WhichDraftsCanBeSaved) {
    struct Case {
        const char* name;
        // A std::function, since the helpers below return lambdas that capture their text.
        std::function<void(BlockEditor&)> change;
        BlockEditorKind kind;
        bool can_save;
    };
    // The blank row contains a tab and a no-break space besides the ordinary one, so a check for
    // plain spaces alone would wrongly let it be saved.
    const auto text = [](std::string body) {
        return [body](BlockEditor& e) { e.body_text = body; };
    };
    // Decimals may be empty or a whole number of at most 20, with a plus sign allowed: "20" and
    // "+7" pass, "21", "-1", "+" and "1.5" do not.
    const auto decimals = [](std::string t) {
        return [t](BlockEditor& e) { e.precision_text = t; };
    };
    // Sets the format as well as the input, so the draft really is a currency one. The rows accept
    // three capital letters and refuse small letters, two letters and four.
    const auto currency = [](std::string code) {
        return [code](BlockEditor& e) {
            e.value_format = query::ValueFormat{query::ValueFormat::Style::Currency, 2, code};
            e.currency_text = code;
        };
    };
    const Case cases[] = {
        {"blank text", text(" \t\u00a0"), BlockEditorKind::Text, false},
        {"one word", text("Hello"), BlockEditorKind::Text, true},
        {"table with fields", [](BlockEditor&) {}, BlockEditorKind::Table, true},
        {"table while fields load", [](BlockEditor& e) { e.fields.reset(); },
         BlockEditorKind::Table, false},
        {"table without a table", [](BlockEditor& e) { e.select_source_table(""); },
         BlockEditorKind::Table, false},
        {"filter with its default target", [](BlockEditor&) {}, BlockEditorKind::Filter, true},
        {"filter without a target", [](BlockEditor& e) { e.filter_target.reset(); },
         BlockEditorKind::Filter, false},
        {"count needs no field", [](BlockEditor&) {}, BlockEditorKind::Chart, true},
        {"sum without a field", [](BlockEditor& e) { e.operation = 3; }, BlockEditorKind::Chart,
         false},
        {"sum of amount",
         [](BlockEditor& e) {
             e.operation = 3;
             e.metric_field_id = "fld_amount";
         },
         BlockEditorKind::Chart, true},
        {"decimals empty", decimals(""), BlockEditorKind::Chart, true},
        {"decimals 20", decimals("20"), BlockEditorKind::Chart, true},
        {"decimals +7", decimals("+7"), BlockEditorKind::Chart, true},
        {"decimals 21", decimals("21"), BlockEditorKind::Chart, false},
        {"decimals -1", decimals("-1"), BlockEditorKind::Chart, false},
        {"decimals +", decimals("+"), BlockEditorKind::Chart, false},
        {"decimals 1.5", decimals("1.5"), BlockEditorKind::Chart, false},
        {"decimals 300", decimals("300"), BlockEditorKind::Chart, false},
        {"currency USD", currency("USD"), BlockEditorKind::Chart, true},
        {"currency usd", currency("usd"), BlockEditorKind::Chart, false},
        {"currency US", currency("US"), BlockEditorKind::Chart, false},
        {"currency USDD", currency("USDD"), BlockEditorKind::Chart, false},
    };
    for (const auto& c : cases) {
        auto e = kind_editor(c.kind);
        // The change comes after the kind is set, so it can undo what the switch filled in, such
        // as the filter's default target.
        c.change(e);
        EXPECT_EQ(block_draft_can_save(e), c.can_save) << c.name;
        // A draft that cannot be saved is never built.
        if (!c.can_save) EXPECT_FALSE(save_block_draft(e)) << c.name;
    }
}

TEST(BlockDraftSaveTest, TableTextAndFilterBlocks) {
    auto table = kind_editor(BlockEditorKind::Table);
    table.table_source.filter = stage_is_won();  // stored before; the record filter is empty
    table.table_source.page_size = 25;
    table.label_text = "  Open deals ";
    // The draft is saved twice without a change between, to show that saving does not store the
    // new id in the draft.
    auto first = save_block_draft(table);
    auto second = save_block_draft(table);
    ASSERT_TRUE(first && second);
    // 6 characters of "block_" and 32 more make 38.
    EXPECT_EQ(first->id.size(), 38u);
    EXPECT_EQ(first->id.rfind("block_", 0), 0u);
    EXPECT_NE(first->id, second->id) << "each save of a new draft draws a fresh id";
    // A block's title keeps the spaces around it, unlike a metric's label, which is trimmed when
    // the query is built.
    EXPECT_EQ(first->title, "  Open deals ");
    // A new block has no layout yet; an edited one keeps its own, as the filter control below
    // shows.
    EXPECT_FALSE(first->layout);
    const auto& source = std::get<Content::Table>(first->content.v).source;
    EXPECT_EQ(source.table_id, "tbl_deals");
    EXPECT_EQ(source.page_size, 25u);
    EXPECT_FALSE(source.filter) << "an empty record filter stores none";

    auto text = kind_editor(BlockEditorKind::Text);
    text.body_text = "Quarterly notes";
    // A label of spaces only counts as no label, and the title falls back to "Block".
    text.label_text = "   ";
    text.use_page_filter = false;
    auto note = save_block_draft(text);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->title, "Block");
    EXPECT_FALSE(note->use_page_filter);
    EXPECT_EQ(std::get<Content::Text>(note->content.v).text, "Quarterly notes");

    // Editing a control with three bindings replaces only the first.
    InterfaceBlock stored;
    stored.id = "block_ctl";
    stored.title = "Stage";
    stored.layout = query::BlockLayout{1, 2, 4, 2, false};
    Content::FilterControl control;
    // The first binding names a block that is not among the candidates; the other two are on other
    // tables and must come through the save untouched.
    control.bindings = {{"block_gone", "tbl_deals"}, {"block_b", "tbl_x"}, {"block_c", "tbl_y"}};
    stored.content.v = control;
    // The editor starts as a chart on purpose: loading the stored control has to change the kind
    // by itself.
    auto filter = kind_editor(BlockEditorKind::Chart);
    (void)filter.load_block(stored, 0);
    (void)filter.select_source_table("tbl_deals");
    // Uses the generation the editor holds, since the value returned by the selection above was
    // dropped.
    ASSERT_TRUE(filter.apply_source_fields(filter.load_generation, deal_fields()));
    filter.filter_target = "block_list";
    filter.custom_filter = stage_is_won();
    auto saved = save_block_draft(filter);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->id, "block_ctl");
    // Id and layout come from the stored block, so saving an edit neither moves the control nor
    // makes a new one.
    EXPECT_EQ(saved->layout, stored.layout);
    const auto& bindings = std::get<Content::FilterControl>(saved->content.v).bindings;
    // Only the first entry changes, from block_gone to the chosen block_list, and the order of the
    // others stays.
    const std::vector<query::FilterBinding> want{
        {"block_list", "tbl_deals"}, {"block_b", "tbl_x"}, {"block_c", "tbl_y"}};
    EXPECT_EQ(bindings, want);
    EXPECT_EQ(std::get<Content::FilterControl>(saved->content.v).filter.root.conditions.size(), 1u);

    // A new control binds exactly its target on the source table, with an empty filter.
    auto fresh = kind_editor(BlockEditorKind::Filter);
    // No target is chosen by hand here; the binding comes from the default that kind_editor's
    // switch to a filter has set.
    auto made = save_block_draft(fresh);
    ASSERT_TRUE(made);
    const auto& made_control = std::get<Content::FilterControl>(made->content.v);
    EXPECT_EQ(made_control.bindings,
              (std::vector<query::FilterBinding>{{"block_chart", "tbl_deals"}}));
    EXPECT_TRUE(made_control.filter.root.conditions.empty());
}

TEST(BlockDraftSaveTest, FilterTargetCandidates) {
    // The first candidate on the source table becomes the default target.
    auto e = kind_editor(BlockEditorKind::Filter);
    // block_other stands first in the list but belongs to tbl_other, so it is passed over.
    EXPECT_EQ(e.filter_target, "block_chart");
    EXPECT_EQ(filter_target_text(e), "Pipeline");
    const auto candidates = next_target_candidate(e);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[1].block_id, "block_list");

    // Editing a block never offers the block itself, nor keeps it as its shown target.
    InterfaceBlock chart = chart_block({metric("Count", MetricOperation::Count)});
    // Takes the id of a candidate, so the block being edited is one of its own possible targets.
    chart.id = "block_chart";
    auto editing = kind_editor(BlockEditorKind::Chart);
    (void)editing.load_block(chart, 0);
    set_block_kind(editing, BlockEditorKind::Filter);
    // block_chart would be the default, but it is the block being edited, so the next one on the
    // table is taken.
    EXPECT_EQ(editing.filter_target, "block_list");
    // Forces the block's own id in as the target; the text must then ask for a choice and not show
    // the block's title.
    editing.filter_target = "block_chart";
    EXPECT_EQ(filter_target_text(editing), "Choose a target block");

    // A table without candidates: no target, and the menu's one line names the table.
    auto lonely = kind_editor(BlockEditorKind::Chart);
    lonely.filter_targets = {{"block_other", "tbl_other", "Elsewhere"}};
    set_block_kind(lonely, BlockEditorKind::Filter);
    EXPECT_FALSE(lonely.filter_target);
    EXPECT_EQ(filter_target_text(lonely), "Choose a target block");
    EXPECT_EQ(empty_target_text(lonely), "No chart or table on Deals yet. Add one first.");
    // With no tables the name cannot be looked up, and the line says "this table" instead of
    // "Deals".
    lonely.tables.clear();
    EXPECT_EQ(empty_target_text(lonely), "No chart or table on this table yet. Add one first.");
}

// The draft holds the settings of all kinds side by side. Switching must not reset them, or a look
// at another tab would lose the user's choices.
TEST(BlockDraftSaveTest, SwitchingKindsKeepsEachKindsSettings) {
    auto e = kind_editor(BlockEditorKind::Chart);
    e.operation = 3;
    e.metric_field_id = "fld_amount";
    set_block_kind(e, BlockEditorKind::Table);
    // Changed while the table tab is open and checked after leaving it, so the test covers both
    // directions.
    e.table_source.page_size = 100;
    set_block_kind(e, BlockEditorKind::Chart);
    EXPECT_EQ(e.operation, 3);
    EXPECT_EQ(e.metric_field_id, "fld_amount");
    EXPECT_EQ(e.table_source.page_size, 100u);
}

TEST(BlockDraftSaveTest, VisibleFields) {
    using Ids = std::vector<std::string>;
    // An empty list before the click means that every field is shown.
    struct Case {
        const char* name;
        Ids before;
        std::string clicked;
        Ids after;
    };
    const Case cases[] = {
        {"all shown, one hidden", {}, "fld_stage", {"fld_amount", "fld_closed", "fld_data"}},
        {"the last one stays", {"fld_stage"}, "fld_stage", {"fld_stage"}},
        {"a hidden one is appended", {"fld_closed", "fld_amount"}, "fld_stage",
         {"fld_closed", "fld_amount", "fld_stage"}},
        {"a shown one is removed", {"fld_closed", "fld_amount"}, "fld_closed", {"fld_amount"}},
    };
    for (const auto& c : cases) {
        auto e = kind_editor(BlockEditorKind::Table);
        e.table_source.field_ids = c.before;
        // Hiding a field of an empty list first has to name all the others. Hiding the only one
        // left is refused, because the list would become empty and so show every field. A field
        // shown again goes to the end, not back to its place in the table.
        toggle_visible_field(e, c.clicked);
        EXPECT_EQ(e.table_source.field_ids, c.after) << c.name;
    }

    auto e = kind_editor(BlockEditorKind::Table);
    EXPECT_EQ(visible_fields_text(e), "All fields");
    e.table_source.field_ids = {"fld_stage", "fld_amount"};
    // The text counts the listed ids; "All fields" stands for the empty list.
    EXPECT_EQ(visible_fields_text(e), "2 fields");
    show_all_fields(e);
    EXPECT_TRUE(e.table_source.field_ids.empty()) << "inline fields: every field is the empty list";

    // A saved view lists every field and drops the block's own filter and sort; leaving it for
    // inline fields keeps them as they are then.
    e.views = {{"view_won", "Won deals"}};
    // A filter and a sort are set first, so that choosing the view has something to drop.
    e.custom_filter = stage_is_won();
    e.table_source.sort = query::SortSpec{{query::SortKey{"fld_amount"}}};
    EXPECT_EQ(saved_view_text(e), "Inline fields");
    choose_saved_view(e, "view_won");
    EXPECT_EQ(saved_view_text(e), "Won deals");
    // With a view the ids are written out, in the order of the table's fields, where inline fields
    // would leave the list empty.
    EXPECT_EQ(e.table_source.field_ids, (Ids{"fld_amount", "fld_stage", "fld_closed", "fld_data"}));
    EXPECT_FALSE(e.custom_filter);
    EXPECT_FALSE(e.table_source.sort);
    e.table_source.field_ids = {"fld_stage"};
    show_all_fields(e);
    EXPECT_EQ(e.table_source.field_ids.size(), 4u) << "with a saved view every field is named";
    choose_inline_fields(e);
    EXPECT_EQ(saved_view_text(e), "Inline fields");
    // Leaving the view does not turn the full list back into the empty one, and the filter dropped
    // earlier does not come back.
    EXPECT_EQ(e.table_source.field_ids.size(), 4u);
    EXPECT_FALSE(e.custom_filter);

    // A saved view id that names no view of the table reads as inline fields.
    e.table_source.source_view_id = "view_gone";
    // An id without a view in the list is shown as no view at all, and an unknown table below
    // likewise falls back to its prompt.
    EXPECT_EQ(saved_view_text(e), "Inline fields");
    EXPECT_EQ(source_table_text(e), "Deals");
    e.source_table_id = "tbl_gone";
    EXPECT_EQ(source_table_text(e), "Choose a table");
}

TEST(BlockDraftSaveTest, NumberFormatFromItsInputs) {
    using Style = query::ValueFormat::Style;
    struct Case {
        const char* name;
        // Tells the two ways into the format apart: a pick from the menu, or typing in the inputs
        // with no style chosen.
        std::optional<Style> chosen;  // the format menu's pick, none for typing only
        std::string decimals, currency;
        query::ValueFormat want;
    };
    // Text that is no valid precision gives a format without one: "256", "-1" and "1.5" all end as
    // nothing, while "+3" reads as 3 and "007" as 7. Refusing to save such a draft is the task of
    // block_draft_can_save. Only the currency style takes the typed code, so the duration row
    // drops its "EUR".
    const Case cases[] = {
        {"typing alone gives Number", std::nullopt, "3", "", {Style::Number, 3, ""}},
        {"percent keeps the decimals", Style::Percent, "2", "", {Style::Percent, 2, ""}},
        {"256 is no precision", Style::Percent, "256", "", {Style::Percent, std::nullopt, ""}},
        {"+3", Style::Number, "+3", "", {Style::Number, 3, ""}},
        {"007", Style::Number, "007", "", {Style::Number, 7, ""}},
        {"-1", Style::Number, "-1", "", {Style::Number, std::nullopt, ""}},
        {"1.5", Style::Number, "1.5", "", {Style::Number, std::nullopt, ""}},
        {"currency takes the typed code", Style::Currency, "", "EUR",
         {Style::Currency, std::nullopt, "EUR"}},
        {"an empty code stays empty", Style::Currency, "", "", {Style::Currency, std::nullopt, ""}},
        {"duration", Style::DurationMs, "", "EUR", {Style::DurationMs, std::nullopt, ""}},
    };
    for (const auto& c : cases) {
        auto e = editor_with_fields();
        // The inputs are filled before the call, because both functions read the decimals and the
        // code from them.
        e.precision_text = c.decimals;
        e.currency_text = c.currency;
        if (c.chosen)
            choose_value_format(e, *c.chosen);
        else
            apply_format_inputs(e);
        ASSERT_TRUE(e.value_format) << c.name;
        EXPECT_EQ(*e.value_format, c.want) << c.name;
    }

    // Currency, Number, Currency again: the code comes from the input each time.
    auto e = editor_with_fields();
    EXPECT_EQ(value_format_text(e), "Number") << "no format chosen yet";
    e.currency_text = "GBP";
    choose_value_format(e, Style::Currency);
    choose_value_format(e, Style::Number);
    // Switching to Number clears the code in the format, but the input keeps its text for a later
    // switch back.
    EXPECT_EQ(e.value_format->currency, "");
    e.currency_text = "JPY";
    choose_value_format(e, Style::Currency);
    // The new code comes from the input, so the GBP of the first round is not remembered.
    EXPECT_EQ(e.value_format->currency, "JPY");
    EXPECT_EQ(value_format_text(e), "Currency");
}

TEST(BlockDraftSaveTest, OrderRows) {
    auto e = editor_with_fields();
    EXPECT_EQ(order_row(e), 0u) << "Default";
    // Goes through each row of the menu and back: the row chosen must be the row shown, or the
    // menu would mark the wrong entry.
    for (std::size_t row = 0; row < std::size(kOrderRows); ++row) {
        choose_order_row(e, row);
        EXPECT_EQ(order_row(e), row);
        EXPECT_EQ(e.order_key, kOrderRows[row].first);
        // Only row 0, the default, leaves the direction unset; that is how the draft tells it from
        // a chosen order.
        EXPECT_EQ(e.order_descending.has_value(), row != 0);
    }
    // "High to low" orders a bar chart's groups by value, largest first.
    e.chart_type = 1;
    // The order sorts groups, so the chart needs a group field before the choice can show in the
    // query.
    e.group_field_id = "fld_stage";
    choose_order_row(e, 3);
    auto spec = e.build_aggregate_spec();
    ASSERT_TRUE(spec);
    ASSERT_TRUE(spec->order);
    EXPECT_EQ(spec->order->by, query::AggregateOrder::By::Metric);
    EXPECT_EQ(spec->order->direction, query::SortDirection::Descending);
}

}  // namespace
}  // namespace zevadev::app
