// The filter and sort rows as a view query: completeness, the number and date readings of a
// value text, the query built from the applied rows, the editors' texts copied into the rows
// and when a change of the rows is worth applying.
#include "shell/table/view_query/view_query.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zevadev::app {
namespace {

using Op = query::FilterOperator;
using query::FilterValue;

// Fields: Name (text), Amount (number), Due (date), Stage (single select), Tags (multi select),
// Site (url), Data (json), Done (boolean).
struct Fixture {
    // Rows name a field by its position in this list: 0 Name, 1 Amount, 2 Due, 3 Stage, 4 Tags, 5
    // Site, 6 Data, 7 Done. Inserting or reordering an entry shifts what the rows in the tests
    // point at, so a new field belongs at the end.
    std::vector<model::Field> fields;
    TableToolsState state;
    Fixture() {
        // One option set serves the single choice, the multi choice and the /status path, so Won
        // and Lost are known names in all three.
        model::SelectConfig stages{{{model::ChoiceColor::Blue, "cho_1", "Won"},
                                    {model::ChoiceColor::Red, "cho_2", "Lost"}}};
        fields = {
            {"fld_name", "", "Name", model::FieldType::text()},
            {"fld_amount", "", "Amount", model::FieldType::number()},
            {"fld_due", "", "Due", model::FieldType::date()},
            {"fld_stage", "", "Stage", model::FieldType::single_select(stages)},
            {"fld_tags", "", "Tags", model::FieldType::multi_select(stages)},
            {"fld_site", "", "Site", model::FieldType::url()},
            {"fld_data", "", "Data", model::FieldType::json()},
            {"fld_done", "", "Done", model::FieldType::boolean()},
        };
        // The state is sized for the fields before it is told their types; both steps take the
        // same list, so column positions and field positions agree.
        state = new_grid_view_state(fields.size());
        set_column_fields(state, fields);
        // Data offers one path with options of its own and one without.
        state.json_path_entries[6] = {
            {"/status", "Status", stages.choices, {Op::Is, Op::IsNot}},
            {"/note", "Note", std::nullopt, {Op::Contains}},
        };
    }
};

// The arguments are not in the struct's order, which starts with the group and ends with the
// operator. A missing group puts the row at the root of the filter. With no_field, the path
// carries a system field id such as _created_at instead of a JSON path.
FilterRow row(std::size_t field, Op op, std::string text = {},
              std::optional<std::string> path = std::nullopt,
              std::optional<std::size_t> group = std::nullopt) {
    return FilterRow{group, std::move(text), std::move(path), field, op};
}

// Three things must hold together: the field exists, the operator is allowed for it, and the text
// reads as the kind of value the operator wants. IsEmpty and IsTrue need no text. A JSON path with
// operators of its own accepts just those, while an unlisted path such as /n takes the reading
// from the operator, so Gt with "four" is refused.
TEST(ViewQuery, ARowIsCompleteWhenItsOperatorFitsAndItsValueReads) {
    const Fixture f;
    struct Case {
        const char* name;
        FilterRow row;
        bool complete;
    };
    // Lists and ranges treat gaps differently: "1, 2,,3" passes because blank items are dropped,
    // but "1.." fails because a range needs both ends. The impossible date 2026-02-30 falls
    // through to the relative tokens, matches none and fails. A date range must also run forwards.
    const Case cases[] = {
        {"text with a value", row(0, Op::Contains, "ac"), true},
        {"blank text", row(0, Op::Contains, "  "), false},
        {"empty test needs no value", row(0, Op::IsEmpty), true},
        {"number operator on text", row(0, Op::Gt, "3"), false},
        {"number", row(1, Op::Gt, " 3.5 "), true},
        {"not a number", row(1, Op::Gt, "3x"), false},
        {"infinite", row(1, Op::Gt, "inf"), false},
        {"range", row(1, Op::Between, "1..2"), true},
        {"range without an end", row(1, Op::Between, "1.."), false},
        {"number list", row(1, Op::IsAnyOf, "1, 2,,3"), true},
        {"number list with a word", row(1, Op::IsAnyOf, "1, two"), false},
        {"empty number list", row(1, Op::IsAnyOf, " , "), false},
        {"calendar date", row(2, Op::Before, "2026-03-01"), true},
        {"thirtieth of February is relative, and no token", row(2, Op::Before, "2026-02-30"),
         false},
        {"relative token", row(2, Op::Is, "today"), true},
        {"date range", row(2, Op::Between, "2026-01-01..2026-02-01"), true},
        {"date range backwards", row(2, Op::Between, "2026-02-01..2026-01-01"), false},
        {"choice list", row(3, Op::IsAnyOf, " ,Won"), true},
        {"blank choice list", row(3, Op::IsAnyOf, " , "), false},
        {"multi-choice operator on a single choice", row(3, Op::HasAnyOf, "Won"), false},
        {"domain on a link", row(5, Op::DomainIs, "example.com"), true},
        {"boolean", row(7, Op::IsTrue), true},
        {"system time field", row(no_field, Op::OnOrAfter, "2026-01-01", "_created_at"), true},
        {"path entry's own operators", row(6, Op::Is, "Won", "/status"), true},
        {"operator outside the path entry's", row(6, Op::Contains, "Won", "/status"), false},
        {"other path reads a number operator as a number", row(6, Op::Gt, "4", "/n"), true},
        {"other path, number operator, a word", row(6, Op::Gt, "four", "/n"), false},
        {"field past the list", row(99, Op::Contains, "x"), false},
    };
    // EXPECT lets the loop go on after a wrong case, and the case name tells which one it was.
    for (const auto& c : cases) {
        EXPECT_EQ(is_condition_complete(f.state, c.row), c.complete) << c.name;
    }
}

// Parsing is more lenient than the completeness check: a part that does not read becomes NaN or an
// empty end instead of an error, and it is is_condition_complete that refuses such a row.
TEST(ViewQuery, NumberAndDateTextsReadAsTheirValues) {
    // NaN is unequal even to itself, so EXPECT_EQ could not detect it.
    auto nan = [](double d) { return std::isnan(d); };
    // Split at commas and trimmed, the text gives 1, x, a blank, 2.5 and 1e999. The blank is
    // dropped, while x and the overflowing 1e999 keep their places as NaN, hence four values. If
    // bad items vanished too, a list with a typing error would look complete.
    auto list = parse_number_filter_value(Op::IsNoneOf, " 1, x ,, 2.5,1e999 ");
    ASSERT_NE(list.get<FilterValue::NumberList>(), nullptr);
    const auto& values = list.get<FilterValue::NumberList>()->values;
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0], 1);
    EXPECT_TRUE(nan(values[1]));
    EXPECT_EQ(values[2], 2.5);
    EXPECT_TRUE(nan(values[3])) << "an overflow is no finite number";

    // Each end is trimmed by itself, and the minus sign stays with its number: the ends are -1 and
    // 2.
    auto range = parse_number_filter_value(Op::Between, " -1 .. 2 ");
    ASSERT_NE(range.get<FilterValue::NumberRange>(), nullptr);
    EXPECT_EQ(range.get<FilterValue::NumberRange>()->start, -1);
    EXPECT_EQ(range.get<FilterValue::NumberRange>()->end, 2);
    // Without ".." the whole text is the start and the end is NaN, so "5" is not taken for a range
    // from 5 to 5.
    auto open = parse_number_filter_value(Op::Between, "5");
    EXPECT_EQ(open.get<FilterValue::NumberRange>()->start, 5);
    EXPECT_TRUE(nan(open.get<FilterValue::NumberRange>()->end));
    EXPECT_EQ(parse_number_filter_value(Op::Lt, " 7 ").get<FilterValue::Number>()->value, 7);

    struct DateCase {
        Op op;
        const char* text;
        FilterValue::Kind kind;
        const char* first;
        const char* second;
    };
    // Between gives a range even from a single date, with an empty text for the missing end. For
    // the other operators the text decides: a real calendar date becomes a Date, and both
    // 2026-02-30 and past_7_days become a RelativeDate holding the text.
    const DateCase dates[] = {
        {Op::Is, " 2026-03-01 ", FilterValue::Kind::Date, "2026-03-01", ""},
        {Op::Is, "2026-02-30", FilterValue::Kind::RelativeDate, "2026-02-30", ""},
        {Op::After, "past_7_days", FilterValue::Kind::RelativeDate, "past_7_days", ""},
        {Op::Between, "2026-01-01 .. 2026-02-01", FilterValue::Kind::DateRange, "2026-01-01",
         "2026-02-01"},
        {Op::Between, "2026-01-01", FilterValue::Kind::DateRange, "2026-01-01", ""},
    };
    for (const auto& c : dates) {
        SCOPED_TRACE(c.text);
        const auto value = parse_date_filter_value(c.op, c.text);
        // Each block below is skipped when the value is of another kind, so without this check a
        // wrong kind would pass unnoticed.
        ASSERT_EQ(value.kind(), c.kind);
        if (const auto* d = value.get<FilterValue::Date>()) {
            EXPECT_EQ(d->value, c.first);
        }
        if (const auto* d = value.get<FilterValue::RelativeDate>()) {
            EXPECT_EQ(d->value, c.first);
        }
        if (const auto* d = value.get<FilterValue::DateRange>()) {
            EXPECT_EQ(d->start, c.first);
            EXPECT_EQ(d->end, c.second);
        }
    }
}

// The query is built from the applied members of the state; the rows being edited play no part and
// are left empty here.
TEST(ViewQuery, TheQueryHoldsTheAppliedRowsGroupsCarriedGroupsAndSorts) {
    Fixture f;
    auto& s = f.state;
    // True stands for And and false for Or: the root and the second group become Or, the first
    // group And.
    s.applied_root_combinator = false;
    s.applied_group_combinators = {true, false};
    // A carried group is held as a finished query group rather than as rows, so it has to come out
    // unchanged.
    query::FilterGroup carried;
    carried.groups.resize(1);
    carried.groups[0].conditions = {{"fld_name", Op::IsEmpty, {}, std::nullopt}};
    s.carried_groups = {carried};
    // The last row belongs to the root although group rows stand before it, so rows are
    // distributed by their group number and keep their order within each group.
    s.applied_rows = {
        row(0, Op::Is, "Acme"),
        row(3, Op::IsAnyOf, " won , LOST, Pending"),  // option names, whatever their case
        row(0, Op::Gt, "3"),                          // not a text operator: left out
        row(99, Op::IsEmpty),                         // a field past the list: left out
        row(1, Op::Between, "1..2", std::nullopt, 0),
        row(no_field, Op::Is, "today", "_modified_at", 0),
        row(6, Op::Is, "lost", "/status", 1),  // the path entry's options
        row(7, Op::IsTrue),
    };
    // A sort row holds a path, a field position and an ascending flag. The first names a system
    // field through its path and the third a JSON path of Data. The second points past the list
    // and the fourth names no field at all, so neither can give a field id.
    s.applied_sort_rows = {{"_created_at", no_field, false},
                           {std::nullopt, 99, true},
                           {"/n", 6, true},
                           {std::nullopt, no_field, true}};
    const auto q = build_view_query(s, f.fields);

    const auto& root = q.filter.root;
    EXPECT_EQ(root.combinator, query::FilterCombinator::Or);
    // Five root rows go in; the Gt on a text field and the row for field 99 drop out, which leaves
    // Name, Stage and Done.
    ASSERT_EQ(root.conditions.size(), 3u);
    EXPECT_EQ(root.conditions[0].field_id, "fld_name");
    EXPECT_EQ(root.conditions[0].value.get<FilterValue::Text>()->value, "Acme");
    // A typed name takes the spelling of the option it matches, so won becomes Won and LOST
    // becomes Lost. Pending matches no option and stays as typed instead of being lost.
    EXPECT_EQ(root.conditions[1].value.get<FilterValue::TextList>()->values,
              (std::vector<std::string>{"Won", "Lost", "Pending"}));
    EXPECT_EQ(root.conditions[2].value.kind(), FilterValue::Kind::None);

    ASSERT_EQ(root.groups.size(), 3u) << "two UI groups, then the carried one";
    EXPECT_EQ(root.groups[0].combinator, query::FilterCombinator::And);
    ASSERT_EQ(root.groups[0].conditions.size(), 2u);
    EXPECT_EQ(root.groups[0].conditions[0].value.kind(), FilterValue::Kind::NumberRange);
    EXPECT_EQ(root.groups[0].conditions[1].field_id, "_modified_at");
    // The system id has moved from the row's path into field_id, so the path must be empty or the
    // condition would look like a JSON lookup.
    EXPECT_EQ(root.groups[0].conditions[1].json_path, std::nullopt);
    EXPECT_EQ(root.groups[0].conditions[1].value.kind(), FilterValue::Kind::RelativeDate);
    EXPECT_EQ(root.groups[1].combinator, query::FilterCombinator::Or);
    EXPECT_EQ(root.groups[1].conditions[0].json_path, std::optional<std::string>("/status"));
    EXPECT_EQ(root.groups[1].conditions[0].value.get<FilterValue::Text>()->value, "Lost");
    EXPECT_TRUE(query::filter_group_eq(root.groups[2], carried));

    ASSERT_EQ(q.sorts.size(), 2u) << "rows past the list or without a system id are dropped";
    EXPECT_EQ(q.sorts[0].field_id, "_created_at");
    EXPECT_EQ(q.sorts[0].json_path, std::nullopt);
    EXPECT_EQ(q.sorts[0].direction, query::SortDirection::Descending);
    EXPECT_EQ(q.sorts[1].field_id, "fld_data");
    EXPECT_EQ(q.sorts[1].json_path, std::optional<std::string>("/n"));

    // A UI group whose rows are all left out is omitted.
    s.applied_rows = {row(0, Op::Gt, "3", std::nullopt, 0)};
    // The carried group has to go too, or it would remain in the list and the check for no groups
    // would fail.
    s.carried_groups.clear();
    EXPECT_TRUE(build_view_query(s, f.fields).filter.root.groups.empty());
}

// The editor lists are indexed by the row's position in filter_rows, and the row's field and
// operator decide which list is read. A list may be shorter than the rows.
TEST(ViewQuery, EditorTextsAreCopiedIntoTheRowsByPosition) {
    Fixture f;
    auto& s = f.state;
    s.filter_rows = {
        row(0, Op::IsEmpty, "stale"),  // no value: emptied
        row(3, Op::Is, "old"),         // single choice: the first known name only
        row(4, Op::HasAnyOf, "old"),   // a list operator: every known name
        row(2, Op::Is, "old"),         // date: the date editor's text
        row(0, Op::Contains, "old"),   // the text input's
        row(0, Op::Contains, "kept"),  // past the text inputs: kept
    };
    FilterEditorTexts editors;
    // Row 1 has "typed" in its text input, but as a choice row it takes its value from
    // choice_names, so that text must not show up.
    editors.text_inputs = {"", "typed", "", "", "acme"};
    // Gone is no option of either field and is skipped. Row 1 therefore takes Lost, the first
    // known name, and row 2 joins Won and Lost in the order picked.
    editors.choice_names = {std::nullopt, std::vector<std::string>{"Gone", "Lost", "Won"},
                            std::vector<std::string>{"Won", "Gone", "Lost"}};
    editors.date_texts = {std::nullopt, std::nullopt, std::nullopt, "2026-05-01"};
    sync_filter_value_texts(s, editors);
    std::vector<std::string> texts;
    for (const auto& r : s.filter_rows) texts.push_back(r.value_text);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"", "Lost", "Won, Lost", "2026-05-01", "acme", "kept"}));
}

// The picks "Acme, Inc." and "Beta" join to the text "Acme, Inc., Beta", which would read as three
// names if split at commas. The picked names therefore have to travel with the row beside its
// text.
TEST(ViewQuery, PickedChoiceNamesHoldingCommasReachTheQueryWhole) {
    model::SelectConfig firms{{{model::ChoiceColor::Blue, "cho_a", "Acme, Inc."},
                               {model::ChoiceColor::Red, "cho_b", "Beta"}}};
    std::vector<model::Field> fields = {
        {"fld_firm", "", "Firm", model::FieldType::multi_select(firms)}};
    auto state = new_grid_view_state(fields.size());
    set_column_fields(state, fields);
    state.filter_rows = {row(0, Op::HasAnyOf)};
    FilterEditorTexts editors;
    editors.text_inputs = {""};
    editors.choice_names = {std::vector<std::string>{"Acme, Inc.", "Beta"}};
    sync_filter_value_texts(state, editors);
    ASSERT_TRUE(is_condition_complete(state, state.filter_rows[0]));
    // The query reads the applied rows, so the edited ones are copied over directly, without
    // promote_complete_rows.
    state.applied_rows = state.filter_rows;
    const auto q = build_view_query(state, fields);
    ASSERT_EQ(q.filter.root.conditions.size(), 1u);
    const std::vector<std::string> whole = {"Acme, Inc.", "Beta"};
    EXPECT_EQ(q.filter.root.conditions[0].value.get<FilterValue::TextList>()->values, whole);

    // Saved and loaded again, the names stay whole.
    load_tools_from_query(state, fields, q.filter, {});
    // Loading refills the edited rows from the query's list, where the name with a comma is one
    // item; they are applied again before the query is rebuilt.
    state.applied_rows = state.filter_rows;
    EXPECT_EQ(build_view_query(state, fields).filter.root.conditions[0]
                  .value.get<FilterValue::TextList>()->values,
              whole);

    // A text typed over the picks is read as typed: the picks no longer stand for it.
    state.applied_rows[0].value_text = "Beta";
    // If the old picks still counted, the query would hold both names instead of Beta alone.
    EXPECT_EQ(build_view_query(state, fields).filter.root.conditions[0]
                  .value.get<FilterValue::TextList>()->values,
              (std::vector<std::string>{"Beta"}));
}

// promote_complete_rows copies the complete rows and the combinators to their applied counterparts
// and returns whether the query has to be applied again. Its result depends on what was promoted
// before, so the order of the steps below matters.
TEST(ViewQuery, OnlyAChangeOfTheCompleteRowsOrTheRootCombinatorIsWorthApplying) {
    Fixture f;
    auto& s = f.state;
    // Both sides start equal, so the first result comes from the new row alone.
    s.group_combinators = {true};
    s.applied_group_combinators = {true};
    s.filter_rows = {row(0, Op::Contains, "ac")};
    EXPECT_TRUE(promote_complete_rows(s)) << "a new complete row";
    EXPECT_EQ(s.applied_rows, s.filter_rows);

    s.filter_rows.push_back(row(1, Op::Gt, ""));
    EXPECT_FALSE(promote_complete_rows(s)) << "an incomplete row changes nothing applied";
    // Gt wants one number, so "1.." is as incomplete as the blank text. The row stays among the
    // edited rows while the applied ones still number one.
    s.filter_rows[1].value_text = "1..";
    EXPECT_FALSE(promote_complete_rows(s));
    EXPECT_EQ(s.applied_rows.size(), 1u);

    // The applied value is updated although the result is false, so a caller must not read false
    // as "nothing was copied".
    s.group_combinators = {false};
    EXPECT_FALSE(promote_complete_rows(s)) << "a group's control applies by itself";
    EXPECT_EQ(s.applied_group_combinators, std::vector<bool>{false});

    // The rows are the same as before; the changed root combinator alone makes the result true.
    s.root_combinator = false;
    EXPECT_TRUE(promote_complete_rows(s));
    EXPECT_FALSE(s.applied_root_combinator);

    // Rows are compared by content, not by number: there is still one complete row, but "ac" has
    // become "acme".
    s.filter_rows[0].value_text = "acme";
    EXPECT_TRUE(promote_complete_rows(s)) << "an applied row's value changed";
}

}  // namespace
}  // namespace zevadev::app
