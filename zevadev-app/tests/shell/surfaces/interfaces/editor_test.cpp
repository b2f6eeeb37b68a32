#include "shell/surfaces/interfaces/editor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadev::app {
namespace {

using model::FieldType;
using query::InterfaceBlock;
using query::MetricOperation;
using Content = query::InterfaceBlockContent;
using Tables = std::vector<std::pair<std::string, std::string>>;

std::vector<model::Field> deal_fields() {
    return {{"fld_amount", "amount", "Amount", FieldType::number()},
            {"fld_stage", "stage", "Stage", FieldType::text()},
            {"fld_closed", "closed", "Closed date", FieldType::date()},
            {"fld_data", "data", "Data", FieldType::json()}};
}

query::Metric metric(std::string label, MetricOperation op,
                     std::optional<std::string> field = std::nullopt) {
    query::Metric m;
    m.label = std::move(label);
    m.operation = op;
    m.field_id = std::move(field);
    return m;
}

InterfaceBlock chart_block(std::vector<query::Metric> metrics, std::string table = "tbl_deals") {
    InterfaceBlock b;
    b.id = "block_1";
    b.title = "Pipeline";
    query::AggregateSpec spec;
    spec.source.table_id = std::move(table);
    spec.limit = 20;
    spec.metrics = std::move(metrics);
    spec.group_by = query::GroupBy{"fld_stage", std::nullopt, false, std::nullopt};
    b.content.v = Content::Chart{std::move(spec), std::nullopt};
    // A bar chart: the default display is a KPI card, which takes no grouping.
    auto display = chart_display_or_default(b);
    display.chart_kind = query::ChartKind::Bar;
    std::get<Content::Chart>(b.content.v).display = display;
    return b;
}

// SUM(Amount) / COUNT(), as stored.
InterfaceBlock calculated_block() {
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
    const auto generation = e.select_source_table("tbl_deals");
    EXPECT_TRUE(e.apply_source_fields(generation, deal_fields()));
    return e;
}

TEST(BlockEditorTest, ANewDraftHoldsItsDefaults) {
    const BlockEditor e;
    EXPECT_FALSE(e.block);
    EXPECT_EQ(e.limit_text, "20");
    EXPECT_EQ(e.currency_text, "USD");
    EXPECT_EQ(e.table_source.page_size, 50u);
    EXPECT_TRUE(e.use_page_filter);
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
    EXPECT_FALSE(e.apply_source_fields(first, deal_fields()));
    EXPECT_FALSE(e.fields);
    EXPECT_TRUE(e.apply_source_fields(second, std::unexpected(std::string("Table was deleted."))));
    EXPECT_FALSE(e.fields);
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
        const auto generation = e.load_block(calculated_block(), 0);
        ASSERT_TRUE(generation);
        EXPECT_EQ(e.formula_text, "");
        EXPECT_FALSE(e.build_block());
        if (c.typed) e.set_formula_text(c.typed);
        ASSERT_TRUE(e.apply_source_fields(*generation, deal_fields()));
        EXPECT_EQ(e.formula_text, c.formula);
        auto built = e.build_block();
        ASSERT_TRUE(built) << built.error();
        EXPECT_EQ(built->id, "block_1");
    }
}

TEST(BlockEditorTest, AStoredFormulaOverMissingFieldsStaysEmpty) {
    auto e = editor_with_fields();
    auto block = calculated_block();
    std::get<Content::Chart>(block.content.v).query.metrics[0].expression->operands[0].field_id =
        "fld_gone";
    EXPECT_FALSE(e.load_block(block, 0));  // same table: no new load
    EXPECT_EQ(e.formula_text, "");
    EXPECT_FALSE(e.build_block());
}

TEST(BlockEditorTest, LoadingTheSecondOfThreeMetrics) {
    auto e = editor_with_fields();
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
    display.series = {{"Deals", {}, 0, std::nullopt},
                      {"Total", money, 1, query::SeriesAxis::Right},
                      {"Largest", {}, 2, std::nullopt}};
    std::get<Content::Chart>(block.content.v).display = display;
    EXPECT_FALSE(e.load_block(block, 1));
    EXPECT_EQ(e.label_text, "Total");
    EXPECT_EQ(e.metric_field_id, "fld_amount");
    EXPECT_EQ(e.operation, static_cast<std::uint8_t>(MetricOperation::Sum));
    EXPECT_EQ(e.chart_type, 2);
    EXPECT_EQ(e.axis, 1);
    EXPECT_EQ(e.color_style, 1);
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
    EXPECT_EQ(chart.query.metrics[1].label, "Sum of Amount");
    EXPECT_EQ(chart.query.metrics[2].label, "Largest");
    EXPECT_EQ(chart.display->series[2].palette_slot, 2);
    EXPECT_EQ(built->title, "Pipeline");
}

TEST(BlockEditorTest, BuildingTheChartQuery) {
    struct Case {
        const char* name;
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
             e.operation = 3;
             e.metric_field_id = "fld_amount";
         },
         true, 20, "Amount"},
        {"a label is trimmed", [](BlockEditor& e) { e.label_text = "  Deals  "; }, true, 20,
         "Deals"},
        {"sum without a field", [](BlockEditor& e) { e.operation = 3; }, false},
        {"a pie keeps at most 8 groups",
         [](BlockEditor& e) {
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
             e.operation = 3;
             e.metric_field_id = "fld_data";
             e.metric_path_text = "total";
         },
         false},
        {"an empty formula", [](BlockEditor& e) { e.operation = 8; }, false},
        {"a formula of 4,097 bytes",
         [](BlockEditor& e) {
             e.operation = 8;
             e.set_formula_text("COUNT()" + std::string(4090, ' '));
         },
         false},
        {"a formula of 4,096 bytes",
         [](BlockEditor& e) {
             e.operation = 8;
             e.set_formula_text("COUNT()" + std::string(4089, ' '));
         },
         true, 20, "Calculation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = editor_with_fields();
        c.edit(e);
        auto spec = e.build_aggregate_spec();
        ASSERT_EQ(spec.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(spec.error(), "Check this block's fields and chart settings.");
            continue;
        }
        EXPECT_EQ(spec->limit, c.limit);
        EXPECT_EQ(spec->metrics.at(0).label, c.label);
    }
}

TEST(BlockEditorTest, APieWithoutOrderIsOrderedByValueDescending) {
    auto e = editor_with_fields();
    e.chart_type = 4;
    e.group_field_id = "fld_stage";
    auto spec = e.build_aggregate_spec();
    ASSERT_TRUE(spec);
    ASSERT_TRUE(spec->order);
    EXPECT_EQ(spec->order->by, query::AggregateOrder::By::Metric);
    EXPECT_EQ(spec->order->metric_index, 0u);
    EXPECT_EQ(spec->order->direction, query::SortDirection::Descending);
}

TEST(BlockEditorTest, MetricTabs) {
    auto e = editor_with_fields();
    e.label_text = "Deals";
    e.add_metric();  // a new KPI card becomes a bar chart of two metrics
    ASSERT_TRUE(e.block);
    auto& chart = std::get<Content::Chart>(e.block->content.v);
    ASSERT_EQ(chart.query.metrics.size(), 2u);
    EXPECT_EQ(chart.query.metrics[1].label, "Metric 2");
    EXPECT_EQ(chart.display->chart_kind, query::ChartKind::Bar);
    EXPECT_EQ(e.metric_index, 1u);
    EXPECT_FALSE(e.value_format);

    // Removing the metric an order names sets the order to metric 0; removing an earlier one
    // moves it down.
    auto three = chart_block({metric("A", MetricOperation::Count), metric("B", MetricOperation::Count),
                              metric("C", MetricOperation::Count)});
    struct Case {
        std::size_t removed;
        std::uint64_t ordered;
        std::uint64_t after;
        std::size_t selected;
    };
    for (const Case c : {Case{0, 2, 1, 0}, Case{2, 2, 0, 1}, Case{1, 0, 0, 1}}) {
        SCOPED_TRACE(c.removed);
        auto block = three;
        std::get<Content::Chart>(block.content.v).query.order =
            query::AggregateOrder{query::AggregateOrder::By::Metric, c.ordered,
                                  query::SortDirection::Descending};
        auto f = editor_with_fields();
        (void)f.load_block(block, c.removed);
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
    EXPECT_EQ(e.label_text, "Notes");
    EXPECT_EQ(e.title_text, "Notes");

    InterfaceBlock filter;
    filter.id = "block_f";
    filter.title = "Stage";
    filter.content.v = Content::FilterControl{};
    (void)e.load_block(filter, 0);
    EXPECT_EQ(e.kind, BlockEditorKind::Filter);
    EXPECT_FALSE(e.filter_target);

    // A section sets only the index, the page-filter flag and the title.
    InterfaceBlock section;
    section.id = "block_s";
    section.title = "Later";
    section.use_page_filter = false;
    section.content.v = Content::Section{};
    (void)e.load_block(section, 0);
    EXPECT_EQ(e.block->id, "block_f");
    EXPECT_EQ(e.title_text, "Later");
    EXPECT_FALSE(e.use_page_filter);
}

}  // namespace
}  // namespace zevadev::app
