/*
 * Builds one Interface value in memory from nested loops over pages and blocks. make_interface
 * fills the pages, make_block picks a block's kind from its index, and nested_filter supplies the
 * condition tree for the chart, table and filter control blocks. Everything derives from the page
 * and block indices, so each call builds the same definition and runs stay comparable. The using
 * directive and the json alias also reach files that open zevadev::bench, which can then name the
 * query types without qualifying them.
 */
#pragma once

// A full dashboard definition for the benchmarks: 8 pages of 24 blocks of every kind (charts
// with calculated metrics, series and orders; table sources with filters and sorts; filter
// controls with nested groups; sections; texts; unsupported blocks).

#include <string>

#include "zevadev/query/interface_json.hpp"

namespace zevadev::bench {

using namespace zevadev::query;
namespace json = platform::json;

// Three levels: a root condition, an Or group below it and a further group inside that one. Only
// the root's number depends on k; k = 6 gives 9.0.
inline FilterSpec nested_filter(int k) {
    FilterSpec f;
    f.root.conditions.push_back({"f" + std::to_string(k), FilterOperator::Gt,
                                 {FilterValue::Number{1.5 * k}}, std::nullopt});
    FilterGroup inner;
    inner.combinator = FilterCombinator::Or;
    inner.conditions.push_back({"s", FilterOperator::IsAnyOf, {FilterValue::TextList{{"a", "b"}}}, {}});
    FilterGroup innermost;
    innermost.conditions.push_back({"d", FilterOperator::After, {FilterValue::Date{"2026-01-01"}}, {}});
    // push_back stores a copy, so each group has to be complete before it goes into its parent.
    inner.groups.push_back(innermost);
    f.root.groups.push_back(inner);
    return f;
}

inline InterfaceBlock make_block(int page, int k) {
    InterfaceBlock b;
    b.id = "b" + std::to_string(page) + "_" + std::to_string(k);
    b.title = "B" + std::to_string(k);
    b.position = k;
    // The first number alternates between 1 and 7, and the second rises by one every two blocks: k
    // = 5 gives 7 and 3.
    b.layout = BlockLayout{1 + (k % 2) * 6, 1 + k / 2, 6, 2, false};
    // Six kinds over 24 blocks give four of each kind per page, and 32 of each over the 8 pages.
    switch (k % 6) {
    case 0: {
        InterfaceBlockContent::Chart c;
        c.query.source.table_id = "t1";
        c.query.limit = 10;
        c.query.metrics.push_back({"R", MetricOperation::Count, {}, {}, {}});
        Metric calc{"C", MetricOperation::Calculated, {}, {}, {}};
        // The calculated metric is the sum of "f" divided by the constant 2, so the definition
        // carries an expression tree as well as plain metrics.
        calc.expression = AggregateExpression::binary(
            AggregateBinaryOperator::Divide, AggregateExpression::aggregate(MetricOperation::Sum, "f"),
            AggregateExpression::number(2));
        c.query.metrics.push_back(calc);
        c.query.group_by = GroupBy{"g", {}, false, TimeBucket::Month};
        c.query.order = AggregateOrder{AggregateOrder::By::Metric, 0, SortDirection::Descending};
        c.query.filter = nested_filter(k);
        BlockDisplay d;
        d.series.push_back({"R", {}, 0, {}});
        d.series.push_back({"C", {ValueFormat::Style::Percent, 1, ""}, {}, {}});
        c.display = d;
        b.content.v = c;
        break;
    }
    case 1: {
        TableBlockSource s;
        s.table_id = "t1";
        s.field_ids = {"a", "b"};
        s.filter = nested_filter(k);
        s.sort = SortSpec{{{"a", std::nullopt, SortDirection::Descending}}};
        b.content.v = InterfaceBlockContent::Table{s};
        break;
    }
    case 2: b.content.v = InterfaceBlockContent::Text{"Notes"}; break;
    case 3:
        b.content.v = FilterControlContent{{{"b0", "t1"}}, nested_filter(k)};
        break;
    case 4: b.content.v = InterfaceBlockContent::Section{"S", std::nullopt}; break;
    default:
        // The block is carried as a parsed JSON value with its own fixed id, title and position,
        // independent of the ones set on b above.
        b.content.v = InterfaceBlockContent::Unsupported{
            *json::parse(R"({"kind":"map","id":"x","title":"M","position":0,"zoom":3})")};
    }
    return b;
}

inline Interface make_interface() {
    Interface i{"iface_1", "ws_1", std::nullopt, std::nullopt, "Bench", {}};
    for (int p = 0; p < 8; ++p) {
        InterfacePage page;
        page.id = "p" + std::to_string(p);
        page.name = "P";
        page.position = p;
        for (int k = 0; k < 24; ++k) page.blocks.push_back(make_block(p, k));
        i.pages.push_back(page);
    }
    return i;
}

}  // namespace zevadev::bench
