/*
 * Exercises the filter form at three levels: plain functions that split and rebuild filter groups,
 * the form's row state, and the drawn panel clicked by element id. A group is loaded into rows and
 * per-row editors, edited by row index, and turned back into a group by applying, clearing or
 * picking a date range. Field and operator picks are positions in lists, and the operator list
 * depends on the row's current field, so a test picks the field first. Groups are compared as JSON
 * text.
 */
#include "shell/surfaces/interfaces/filter_form.hpp"

#include <gtest/gtest.h>

#include "shell/table/controls/fields.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

using query::FilterCombinator;
using query::FilterCondition;
using query::FilterGroup;
using query::FilterOperator;
using query::FilterValue;

FilterCondition text_is(std::string field, std::string value) {
    return {std::move(field), FilterOperator::Is, {FilterValue::Text{std::move(value)}}, {}};
}
// Uses the id "fld_closed", which the FilterFormGroup tests pass as the range field, so this
// counts as a range condition there.
FilterCondition last_7_days() {
    return {"fld_closed", FilterOperator::Is, {FilterValue::RelativeDate{"past_7_days"}}, {}};
}
// A numeric bound on the same range field. The tests vary n to plant an old range that a rebuild
// has to drop or a split has to collect.
FilterCondition at_least(double n) {
    return {"fld_closed", FilterOperator::Gte, {FilterValue::Number{n}}, {}};
}

// Comparing serialized text covers the whole tree, nested groups included, and a failed
// expectation prints both groups in readable form.
std::string json(const FilterGroup& g) { return query::filter_spec_to_json(query::FilterSpec{g}); }

// A condition counts as the range only when field, operator and value kind all fit: Is with a
// relative date, Gte with a number, or Between with a date range.
TEST(FilterFormGroup, RangeConditionsAreTheThreeForms) {
    struct Case {
        FilterCondition condition;
        bool range;
    };
    // Identical to the accepted first case except for the path, so the path alone must cause the
    // refusal.
    FilterCondition with_path = last_7_days();
    with_path.json_path = "/a";
    // The refused cases each miss on one point: a fixed day instead of a relative date, the right
    // form on another field, and a JSON path on an otherwise valid condition.
    const std::vector<Case> cases = {
        {last_7_days(), true},
        {at_least(3), true},
        {{"fld_closed", FilterOperator::Between, {FilterValue::DateRange{"2024-01-01", "2024-02-01"}}, {}},
         true},
        {{"fld_closed", FilterOperator::Is, {FilterValue::Date{"2024-01-01"}}, {}}, false},
        {{"fld_other", FilterOperator::Gte, {FilterValue::Number{3}}, {}}, false},
        {with_path, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_range_condition(c.condition, "fld_closed"), c.range) << json({FilterCombinator::And, {c.condition}, {}});
}

// The range has to narrow whatever the user built. Added straight into an Or root it would widen
// the result to "A or B or in range", so such a root is nested whole under a new And.
TEST(FilterFormGroup, RangeSitsBesideTheUsersRoot) {
    const std::optional<std::string> field = "fld_closed";
    const std::vector<FilterCondition> range = {last_7_days()};
    struct Case {
        const char* name;
        FilterGroup root;
        FilterGroup expected;
    };
    // Also serves below as the root that must come back untouched when there is no range to add.
    const FilterGroup a_or_b{FilterCombinator::Or, {text_is("f", "A"), text_is("f", "B")}, {}};
    const FilterGroup nested{FilterCombinator::And, {text_is("f", "A")},
                             {FilterGroup{FilterCombinator::Or, {text_is("g", "x"), text_is("g", "y")}, {}}}};
    // In the flat case at_least(1) is taken out and last_7_days() goes after f = A, with no extra
    // nesting. In the last case at_least(5) leaves the Or root, and the remainder stays a nested
    // Or even with one condition left. An empty root adds no empty nested group.
    const std::vector<Case> cases = {
        {"flat and: one group",
         {FilterCombinator::And, {text_is("f", "A"), at_least(1)}, {}},
         {FilterCombinator::And, {text_is("f", "A"), last_7_days()}, {}}},
        {"or stays or",
         a_or_b,
         {FilterCombinator::And, {last_7_days()}, {a_or_b}}},
        {"nested groups stay",
         nested,
         {FilterCombinator::And, {last_7_days()}, {nested}}},
        {"empty root: the range alone",
         {FilterCombinator::Or, {}, {}},
         {FilterCombinator::And, {last_7_days()}, {}}},
        {"an old range inside an or root is replaced",
         {FilterCombinator::Or, {text_is("f", "A"), at_least(5)}, {}},
         {FilterCombinator::And, {last_7_days()}, {FilterGroup{FilterCombinator::Or, {text_is("f", "A")}, {}}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json(build_filter_group(c.root, field, range)), json(c.expected)) << c.name;

    // Without a range field or conditions the root is the group in force.
    EXPECT_EQ(json(build_filter_group(a_or_b, std::nullopt, range)), json(a_or_b));
    // A range field with no conditions must not produce an And wrapper around the root.
    EXPECT_EQ(json(build_filter_group(a_or_b, field, {})), json(a_or_b));

    // Both conditions on the range field are collected, not just the first: three go in, two land
    // in range and f = A stays in rest.
    const auto split = split_range_conditions(
        {FilterCombinator::And, {text_is("f", "A"), at_least(2), last_7_days()}, {}}, "fld_closed");
    EXPECT_EQ(split.range.size(), 2u);
    EXPECT_EQ(split.rest.conditions.size(), 1u);
}


// ---- the form's rows

model::Field make_field(std::string id, model::FieldType type) {
    // The label differs from the id by its "L" prefix, so the panel test can tell that the tooltip
    // shows the label: "name" appears as "Lname".
    return {id, id, "L" + id, std::move(type)};
}

model::SelectConfig stages() {
    model::SelectConfig config;
    // Ids and names differ on purpose for the tests below: filter values hold the name "Won", not
    // "c_won". The order matters too, since the panel test clicks choice 0 and expects Won.
    config.choices = {{model::ChoiceColor::Green, "c_won", "Won"},
                      {model::ChoiceColor::Red, "c_lost", "Lost"},
                      {model::ChoiceColor::Blue, "c_open", "Open"}};
    return config;
}

// name (text), amount (number), closed (date), stage (single select), done (checkbox).
std::vector<model::Field> deal_fields() {
    // The order must match the enum below. The second text field, "note", is there for the
    // text-to-text pick.
    return {make_field("name", model::FieldType::text()),
            make_field("amount", model::FieldType::number()),
            make_field("closed", model::FieldType::date()),
            make_field("stage", model::FieldType::single_select(stages())),
            make_field("done", model::FieldType::boolean()), make_field("note", model::FieldType::text())};
}

// Positions in deal_fields(), used directly as positions in the form's field options. That works
// because the form adds no system fields; an extra option in front would shift every pick.
enum : std::size_t { kName, kAmount, kClosed, kStage, kDone, kNote };

// Goes through the row's text editor, not through filter_rows, so the tests also cover how the
// form takes over what an editor holds. at() throws if the row has no editor.
void set_input(FilterForm& f, std::size_t row, const std::string& text) {
    f.value_inputs.at(row).update([&](ui::TextInput& t, ui::EntityContext& cx) { t.set_text(text, true, cx); });
}
// A Between row holds both days in one string as "start..end"; an Is row holds a single day.
void set_date(FilterForm& f, std::size_t row, const std::string& text) {
    f.date_values.at(row).update([&](DateValueState& d, ui::EntityContext&) { d.text = text; });
}
std::string input_text(const FilterForm& f, std::size_t row) {
    return f.value_inputs.at(row).read([](const ui::TextInput& t) { return t.text(); });
}
// The position of `op` in the row's operator list.
std::size_t op_position(const FilterForm& f, std::size_t row, FilterOperator op) {
    // Must be computed after the row's field is chosen, because the list belongs to that row as it
    // stands now.
    const auto options = filter_row_operator_options(f.edit_state, row);
    for (std::size_t i = 0; i < options.operators.size(); ++i)
        if (options.operators[i] == op) return i;
    // The ASSERT macros return void and so cannot be used in a function with a result. This marks
    // the test as failed, and the 0 only lets it run on.
    ADD_FAILURE() << "operator not offered";
    return 0;
}

TEST(FilterFormRows, LoadShowsTheGroupAndEditorsFollowTheRows) {
    // The second argument decides whether the form sets a date range aside. With false, a date
    // condition is an ordinary row even though the fields include a date.
    FilterForm f("rail-filter", false);
    // Two root conditions and one nested group make three rows: the nested group is shown as a row
    // of its own, after the conditions.
    const FilterGroup group{FilterCombinator::Or,
                            {text_is("name", "Ada"), {"amount", FilterOperator::Gt, {FilterValue::Number{5}}, {}}},
                            {FilterGroup{FilterCombinator::And, {text_is("note", "x")}, {}}}};
    load_filter_form(f, deal_fields(), group);
    ASSERT_EQ(f.edit_state.applied_rows.size(), 3u);
    EXPECT_EQ(f.edit_state.filter_rows, f.edit_state.applied_rows);
    // Each row has one editor of every kind, whatever its field type, so a single row index is
    // valid in all three lists.
    EXPECT_EQ(f.value_inputs.size(), 3u);
    EXPECT_EQ(f.date_values.size(), 3u);
    EXPECT_EQ(f.choice_values.size(), 3u);
    EXPECT_EQ(input_text(f, 0), "Ada");
    EXPECT_EQ(input_text(f, 1), "5");
    EXPECT_EQ(f.field_options.size(), deal_fields().size()) << "no system fields among the options";
    // What is in force is built back unchanged.
    EXPECT_EQ(json(build_filter_group(f)), json(group));
    EXPECT_FALSE(f.range_field_id) << "only the page filter has a range field";

    // Removing row 1 of 3 keeps rows 0 and 2 with what their editors held.
    set_input(f, 0, "Bea");
    // The editors have to be removed at the same index as the row. The note row then moves from 2
    // to 1 and still shows "x", while the unapplied "Bea" in row 0 survives.
    ASSERT_TRUE(remove_filter_condition(f, 1));
    ASSERT_EQ(f.edit_state.filter_rows.size(), 2u);
    EXPECT_EQ(input_text(f, 0), "Bea");
    EXPECT_EQ(input_text(f, 1), "x");
    EXPECT_EQ(f.value_inputs.size(), 2u);
}

// A field pick keeps the operator if the new field offers it and otherwise takes the first one
// offered. The value text is cleared only where the resulting operator takes none.
TEST(FilterFormRows, FieldAndOperatorPicks) {
    struct Case {
        const char* name;
        std::size_t to_field;
        FilterOperator op_after;
        std::string value_after;
    };
    // "Ada" stays as the text of a number row: changing the field does not check whether the old
    // value fits the new type.
    const std::vector<Case> cases = {
        {"text to checkbox: its only operators, no value", kDone, FilterOperator::IsTrue, ""},
        {"text to text keeps operator and value", kNote, FilterOperator::Is, "Ada"},
        {"text to number: its first operator, value kept", kAmount, FilterOperator::Eq, "Ada"},
    };
    for (const auto& c : cases) {
        FilterForm f("f", false);
        load_filter_form(f, deal_fields(), {FilterCombinator::And, {text_is("name", "Ada")}, {}});
        ASSERT_TRUE(choose_filter_field(f, 0, c.to_field)) << c.name;
        EXPECT_EQ(f.edit_state.filter_rows[0].op, c.op_after) << c.name;
        EXPECT_EQ(f.edit_state.filter_rows[0].value_text, c.value_after) << c.name;
        // The row state and its editor hold the text separately, so a cleared value must also
        // vanish from the editor.
        EXPECT_EQ(input_text(f, 0), c.value_after) << c.name << ": the editor follows";
    }
    FilterForm f("f", false);
    load_filter_form(f, deal_fields(), {FilterCombinator::And, {text_is("name", "Ada")}, {}});
    ASSERT_TRUE(choose_filter_operator(f, 0, op_position(f, 0, FilterOperator::IsEmpty)));
    EXPECT_EQ(f.edit_state.filter_rows[0].value_text, "") << "Is empty takes no value";
    // Positions outside the lists are refused with false, not with an exception.
    EXPECT_FALSE(choose_filter_operator(f, 0, 99)) << "out of the list";
    EXPECT_FALSE(choose_filter_field(f, 7, 0)) << "past the rows";
    EXPECT_FALSE(choose_filter_field(f, 0, 99)) << "past the options";
}

// Runs in sequence on one form: the two rows applied in the middle are what the later reopening
// and the row limit start from.
TEST(FilterFormRows, ApplyNeedsEveryRowCompleteAndEmitsTheGroup) {
    FilterForm f("f", false);
    load_filter_form(f, deal_fields(), {});
    filter_form_open_changed(f, true);
    ASSERT_EQ(f.edit_state.filter_rows.size(), 1u) << "an empty form opens on one row";
    EXPECT_EQ(f.edit_state.filter_rows[0].op, FilterOperator::Contains);
    EXPECT_FALSE(apply_filter_form(f)) << "Contains with no value";
    EXPECT_TRUE(f.open);

    set_input(f, 0, "Ada");
    ASSERT_TRUE(add_filter_condition(f));
    // Field before operator: the Gte position is looked up in the number field's list, and a field
    // change may replace the operator.
    ASSERT_TRUE(choose_filter_field(f, 1, kAmount));
    ASSERT_TRUE(choose_filter_operator(f, 1, op_position(f, 1, FilterOperator::Gte)));
    set_input(f, 1, "10");
    // False selects Or, true selects And, as the expected group below shows.
    set_filter_combinator(f, false);
    const auto group = apply_filter_form(f);
    ASSERT_TRUE(group);
    EXPECT_FALSE(f.open);
    EXPECT_EQ(json(*group),
              json({FilterCombinator::Or,
                    {{"name", FilterOperator::Contains, {FilterValue::Text{"Ada"}}, {}},
                     {"amount", FilterOperator::Gte, {FilterValue::Number{10}}, {}}},
                    {}}));
    EXPECT_EQ(f.edit_state.applied_rows.size(), 2u) << "the trigger's count";

    // A combinator chosen but not applied is forgotten at the next opening.
    filter_form_open_changed(f, true);
    // The choice stays pending in root_combinator until applied. Closing and reopening must empty
    // it, or a later Apply would use a choice the user had abandoned.
    set_filter_combinator(f, true);
    filter_form_open_changed(f, false);
    filter_form_open_changed(f, true);
    EXPECT_FALSE(f.edit_state.root_combinator);

    // Five rows at most.
    while (f.edit_state.filter_rows.size() < kMaxFormConditions) ASSERT_TRUE(add_filter_condition(f));
    // The refused add must leave the editors alone too, hence the check on their count.
    EXPECT_FALSE(add_filter_condition(f));
    EXPECT_EQ(f.value_inputs.size(), kMaxFormConditions);

    // The last row cannot be removed.
    FilterForm one("g", false);
    // Loading an empty group already gives one row, without opening the panel first.
    load_filter_form(one, deal_fields(), {});
    EXPECT_FALSE(remove_filter_condition(one, 0));
    EXPECT_EQ(one.edit_state.filter_rows.size(), 1u);
}

TEST(FilterFormRows, DateRowsAreCheckedAsTheyAreDrawn) {
    struct Case {
        FilterOperator op;
        std::string text;
        std::optional<std::string> message;
    };
    // An open-ended "2024-03-01.." counts as a missing end date. Blank text on an Is row gives no
    // message, and this test does not go on to apply it.
    const std::vector<Case> cases = {
        {FilterOperator::Between, "2024-03-31..2024-03-01", "End is before start"},
        {FilterOperator::Between, "2024-03-01..", "Pick both dates"},
        {FilterOperator::Between, "2024-03-01..2024-03-31", std::nullopt},
        {FilterOperator::Is, "2024-03-05", std::nullopt},
        {FilterOperator::Is, "  ", std::nullopt},
    };
    for (const auto& c : cases) {
        FilterForm f("f", false);
        load_filter_form(f, deal_fields(), {});
        ASSERT_TRUE(choose_filter_field(f, 0, kClosed));
        ASSERT_TRUE(choose_filter_operator(f, 0, op_position(f, 0, c.op)));
        set_date(f, 0, c.text);
        EXPECT_EQ(filter_row_date_message(f, 0), c.message) << c.text;
        if (c.message) {
            EXPECT_FALSE(apply_filter_form(f)) << c.text << " cannot be applied";
        }
    }
}

TEST(FilterFormRows, ChoiceRowsTakeTheChosenNames) {
    FilterForm f("f", false);
    load_filter_form(f, deal_fields(), {});
    ASSERT_TRUE(choose_filter_field(f, 0, kStage));
    ASSERT_TRUE(choose_filter_operator(f, 0, op_position(f, 0, FilterOperator::IsAnyOf)));
    // A name that is no choice of the field is dropped from the value.
    f.choice_values[0].update([](ChoiceValueState& c, ui::EntityContext&) {
        // The result "Lost, Won" follows the order of selection, not the field's own order, where
        // Won comes first.
        c.selected = {"Lost", "Gone", "Won"};
    });
    const auto group = apply_filter_form(f);
    ASSERT_TRUE(group);
    ASSERT_EQ(group->conditions.size(), 1u);
    EXPECT_EQ(filter_value_text(group->conditions[0].value), "Lost, Won");
}

TEST(FilterFormRows, ClearAndTheDateRange) {
    const FilterGroup stored{FilterCombinator::And,
                             {text_is("name", "Ada"), {"closed", FilterOperator::Is, {FilterValue::RelativeDate{"past_7_days"}}, {}}},
                             {}};
    // With true, the form takes the date field "closed" as its range field and moves the stored
    // past_7_days condition out of the rows into range_conditions.
    FilterForm page("page-filter", true);
    load_filter_form(page, deal_fields(), stored);
    EXPECT_EQ(page.range_field_id, std::optional<std::string>("closed"));
    ASSERT_EQ(page.range_conditions.size(), 1u);
    EXPECT_EQ(page.edit_state.applied_rows.size(), 1u) << "the range is not a row";

    // Clear keeps the range; an ordinary form's Clear is an empty "and" group.
    EXPECT_EQ(json(clear_filter_form(page)),
              json({FilterCombinator::And, {page.range_conditions[0]}, {}}));
    FilterForm plain("f", false);
    load_filter_form(plain, deal_fields(), stored);
    // Here the date condition was an ordinary row, so Clear removes it together with the name.
    EXPECT_EQ(json(clear_filter_form(plain)), json({FilterCombinator::And, {}, {}}));
    EXPECT_TRUE(plain.edit_state.applied_rows.empty());
    // Nothing is applied any more, yet one row remains to edit.
    EXPECT_EQ(plain.edit_state.filter_rows.size(), 1u);

    // A span picked backwards is stored earlier day first; a form without a date field ignores it.
    const auto picked = filter_form_date_range_picked(page, "2024-03-31", "2024-03-01");
    ASSERT_TRUE(picked);
    // Depends on the Clear above: the name condition is already gone, so only the range is left.
    // The picked span replaces past_7_days instead of joining it.
    EXPECT_EQ(json(*picked),
              json({FilterCombinator::And,
                    {{"closed", FilterOperator::Between, {FilterValue::DateRange{"2024-03-01", "2024-03-31"}}, {}}},
                    {}}));
    EXPECT_FALSE(filter_form_date_range_picked(plain, "2024-03-01", "2024-03-31"));
    // A span with only one end picked yields no group.
    EXPECT_FALSE(filter_form_date_range_picked(page, "2024-03-01", ""));
}

// The panel driven by element id: the field and operator menus, the choice picker, Apply.
TEST(FilterFormPanel, PickAChoiceAndApply) {
    ui::TestHarness h;
    auto form = ui::make_entity<FilterForm>(std::string("interface-control-filter"), false);
    form.update([](FilterForm& f, ui::EntityContext&) { load_filter_form(f, deal_fields(), {}); });
    // Declared before the subscription, whose callback holds a reference to it, so it is destroyed
    // after the subscription.
    std::vector<FilterGroup> emitted;
    auto sub = form.subscribe<FilterFormChanged>([&](const FilterFormChanged& c) { emitted.push_back(c.group); });
    // A minimal root view for the window that does nothing but give the form a fixed space to draw
    // in.
    struct Host {
        ui::Entity<FilterForm> form;
        ui::Element render(ui::ViewContext<Host>&) {
            return ui::Element::div().size(ui::px(900)).child(ui::Element::view(form));
        }
    };
    h.open_window(ui::make_entity<Host>(Host{form}));
    h.draw();
    EXPECT_FALSE(h.find("interface-control-filter-panel"));
    ASSERT_TRUE(h.click("interface-control-filter-trigger"));
    h.draw();
    ASSERT_TRUE(h.find("interface-control-filter-panel"));
    EXPECT_EQ(h.find("interface-control-filter-field-0")->tooltip, "Filter field: Lname");
    const auto trash = h.find("interface-control-filter-trash-0");
    ASSERT_TRUE(trash);
    EXPECT_TRUE(trash->disabled) << "the only row";

    ASSERT_TRUE(h.click("interface-control-filter-field-0"));
    h.draw();
    // Option 3 is kStage in deal_fields(). Moving from text to a single select turns the operator
    // from Contains into Is.
    ASSERT_TRUE(h.click("interface-control-filter-field-0-option-3"));  // stage
    h.draw();
    EXPECT_EQ(h.find("interface-control-filter-operator-0")->tooltip, "Filter operator: Is");
    ASSERT_TRUE(h.find("interface-control-filter-choice-0"));
    EXPECT_TRUE(h.find_text("Pick a value"));
    ASSERT_TRUE(h.click("interface-control-filter-choice-0"));
    h.draw();
    ASSERT_TRUE(h.find("interface-control-filter-choice-0-menu"));
    ASSERT_TRUE(h.click("choice-value-choice:0"));  // Won; a single pick closes the pop-up
    h.draw();
    EXPECT_FALSE(h.find("interface-control-filter-choice-0-menu"));
    ASSERT_TRUE(h.click("interface-control-filter-apply"));
    h.draw();
    // One event in total: the field and choice picks change only the form's state, and Apply alone
    // emits a group.
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(json(emitted[0]), json({FilterCombinator::And, {text_is("stage", "Won")}, {}}));
    EXPECT_FALSE(h.find("interface-control-filter-panel")) << "Apply closes the panel";
    EXPECT_TRUE(h.find_text("1")) << "the count badge";
}

}  // namespace
}  // namespace zevadev::app
