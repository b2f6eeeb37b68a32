// The filter and sort panels prepared from a cell: the condition of each cell value and value
// kind, the panel's rows reset to what is applied, the cap on rows added, and the sort row of a
// column found, added or capped.
#include "shell/table/controls/filter.hpp"

#include <gtest/gtest.h>

namespace zevadev::app {
namespace {

using Op = query::FilterOperator;
using model::CellValue;
using K = ValueKind;

TEST(FilterFromCell, EachCellValueAndKindGivesItsCondition) {
    struct Case {
        const char* name;
        // No value at all means that the record has no entry for the field, which gives no
        // condition. An entry holding null is an empty cell, and may give one.
        std::optional<CellValue> cell;
        K kind;
        std::optional<std::pair<Op, std::string>> row;
    };
    const auto none = std::nullopt;
    // The text defaults to empty, for operators without a value and for values that cannot be
    // turned into a choice.
    auto is = [](Op op, std::string text = {}) {
        return std::optional<std::pair<Op, std::string>>(std::pair{op, std::move(text)});
    };
    // Both dates are day boundaries in milliseconds. One hour into 2026-01-01 still gives that
    // day, and -1 must round down to 1969-12-31, where cutting toward zero would give 1970-01-01.
    // In a boolean field anything but true becomes IsFalse. Spaces alone count as empty, yet "
    // Acme " keeps its spaces.
    const Case cases[] = {
        {"no entry for the field", std::nullopt, K::Text, none},
        {"empty boolean", CellValue::null(), K::Boolean, is(Op::IsFalse)},
        {"empty, not filterable", CellValue::null(), K::Formula, none},
        {"empty text", CellValue::null(), K::Text, is(Op::IsEmpty)},
        {"empty, found-by only offers no empty test", CellValue::null(), K::Waterfall, none},
        {"text in a boolean", CellValue::text("yes"), K::Boolean, is(Op::IsFalse)},
        {"spaces only", CellValue::text("  "), K::Text, is(Op::IsEmpty)},
        {"text kept as stored", CellValue::text(" Acme "), K::Text, is(Op::Is, " Acme ")},
        {"text with a domain", CellValue::text("a.com"), K::Link, is(Op::Is, "a.com")},
        {"text in a number field", CellValue::text("12x"), K::Number, none},
        {"text in a json field", CellValue::text("k"), K::Json, is(Op::Contains, "k")},
        {"single choice", CellValue::text("Won"), K::SingleSelect, is(Op::Is, "Won")},
        {"multiple choices", CellValue::json("[\"A\",\"B\"]"), K::MultiSelect,
         is(Op::IsExactly, "A, B")},
        {"choices without strings", CellValue::json("[1]"), K::SingleSelect, is(Op::IsEmpty)},
        {"number", CellValue::number(42), K::Number, is(Op::Eq, "42")},
        {"fraction", CellValue::number(0.25), K::Number, is(Op::Eq, "0.25")},
        {"true", CellValue::boolean(true), K::Boolean, is(Op::IsTrue)},
        {"false", CellValue::boolean(false), K::Boolean, is(Op::IsFalse)},
        {"number in a boolean", CellValue::number(1), K::Boolean, is(Op::IsFalse)},
        {"date", CellValue::date(1767225600000 + 3600000), K::Date, is(Op::Is, "2026-01-01")},
        {"date before 1970", CellValue::date(-1), K::Date, is(Op::Is, "1969-12-31")},
        {"number in a single choice", CellValue::number(3), K::SingleSelect, is(Op::Is)},
        {"boolean in a multi choice", CellValue::boolean(true), K::MultiSelect, is(Op::IsExactly)},
        {"number in a text field", CellValue::number(3), K::Text, none},
        {"json", CellValue::json("{\"a\":1}"), K::Json, is(Op::Contains, "{\"a\":1}")},
        {"json in a text field", CellValue::json("{}"), K::Text, none},
    };
    for (const auto& c : cases) {
        const auto row = filter_row_from_cell(c.cell, c.kind, 3);
        // The presence must agree before going on, because the checks below read through the
        // expected row as well.
        ASSERT_EQ(row.has_value(), c.row.has_value()) << c.name;
        if (!row) continue;
        EXPECT_EQ(row->op, c.row->first) << c.name;
        EXPECT_EQ(row->value_text, c.row->second) << c.name;
        // The index is the 3 passed in, so the row stands on the column the cell came from.
        EXPECT_EQ(row->field_index, 3u);
        EXPECT_EQ(row->group, std::nullopt);
        EXPECT_EQ(row->path, std::nullopt);
    }
}

TEST(FilterFromCell, ThePanelStartsFromTheAppliedRowsAndTakesAtMostFive) {
    auto state = new_grid_view_state(3);
    state.column_value_kinds = {K::Formula, K::Number, K::Text};
    // The panel follows the display order 0, 2, 1. Field 0 is a formula and offers no operator, so
    // field 2 is chosen, ahead of field 1 although its index is higher.
    state.view_column_order = {0, 2, 1};
    state.json_path_entries.assign(3, {});
    // Nothing applied: one row on the first shown field that offers an operator.
    reset_filter_rows(state);
    ASSERT_EQ(state.filter_rows.size(), 1u);
    EXPECT_EQ(state.filter_rows[0].field_index, 2u);
    EXPECT_EQ(state.filter_rows[0].op, Op::Contains);
    // A cell's row replaces it.
    ASSERT_TRUE(add_cell_filter_row(state, FilterRow{std::nullopt, "x", std::nullopt, 1, Op::Eq}));
    // With nothing applied the starting row is only a placeholder, so the cell's row takes its
    // place and the count stays at one.
    EXPECT_EQ(state.filter_rows.size(), 1u);
    EXPECT_EQ(state.filter_rows[0].op, Op::Eq);

    // With applied rows the panel shows them and appends up to five.
    state.applied_rows.assign(2, FilterRow{std::nullopt, "a", std::nullopt, 2, Op::Is});
    // The combinator has to be restored together with the rows, or the same conditions could be
    // joined in another way than the applied ones.
    state.applied_root_combinator = false;
    reset_filter_rows(state);
    EXPECT_EQ(state.filter_rows, state.applied_rows);
    EXPECT_FALSE(state.root_combinator);
    const FilterRow more{std::nullopt, "b", std::nullopt, 2, Op::Is};
    // Two applied rows and three added ones make five. The fourth call is refused and leaves the
    // count unchanged.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(add_cell_filter_row(state, more));
    EXPECT_FALSE(add_cell_filter_row(state, more));
    EXPECT_EQ(state.filter_rows.size(), 5u);
}

TEST(FilterFromCell, TheSortPanelFindsAddsOrCapsTheColumnsRow) {
    auto state = new_grid_view_state(5);
    reset_sort_rows(state, true);
    // With nothing applied, the reset leaves one starting row on field 0.
    EXPECT_EQ(state.sort_rows, (std::vector<SortRow>{{std::nullopt, 0, true}}));
    EXPECT_EQ(sort_row_for_field(state, 3), 0u) << "nothing applied: the only row";
    // The starting row is moved to field 3 rather than joined by a second one, which would leave
    // an unwanted sort by field 0 ahead of it.
    EXPECT_EQ(state.sort_rows, (std::vector<SortRow>{{std::nullopt, 3, true}}));

    // The rows from the call before are dropped in favour of the applied ones: field 1 is found at
    // 0. Field 2 appears only with a path, so the plain column is a new key and goes to index 2.
    state.applied_sort_rows = {{std::nullopt, 1, false}, {std::string("/p"), 2, true}};
    EXPECT_EQ(sort_row_for_field(state, 1), 0u) << "found";
    EXPECT_EQ(sort_row_for_field(state, 2), 2u) << "a path row is another key: added";
    EXPECT_EQ(state.sort_rows.size(), 3u);
    // With all three rows applied, the call for field 4 starts at the cap.
    state.applied_sort_rows = state.sort_rows;
    EXPECT_EQ(sort_row_for_field(state, 4), 2u) << "three rows: the last, nothing added";
    EXPECT_EQ(state.sort_rows.size(), 3u);
}

}  // namespace
}  // namespace zevadev::app
