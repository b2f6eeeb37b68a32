/*
 * Checks the sort form first as plain state, then through its drawn panel. Loading keeps the
 * sortable fields, as ids and labels in step, and fills two row lists: the applied rows and the
 * pending ones being edited. A pending row names its field by index into those lists, and the add,
 * choose and remove calls return whether they changed anything. Applying turns the pending rows
 * into sort keys and closes the form; reopening starts again from the applied rows. The panel
 * reports applied keys as an event.
 */
#include "shell/surfaces/interfaces/sort_form.hpp"

#include <gtest/gtest.h>

#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

using query::SortDirection;

// The label differs from the id by its "L", so a mix-up of the two lists would show.
model::Field field(std::string id, model::FieldType type = model::FieldType::text()) {
    return {id, id, "L" + id, std::move(type)};
}

model::FieldType formula() {
    model::FormulaDefinition d;
    d.expression = "1";
    return model::FieldType::formula(d);
}

// Reads the pending rows, in row order; the applied ones are checked separately.
std::vector<std::size_t> pending_fields(const SortForm& f) {
    std::vector<std::size_t> out;
    for (const auto& r : f.edit_state.sort_rows) out.push_back(r.field_index);
    return out;
}

query::SortKey key(std::string id, SortDirection d = SortDirection::Ascending) {
    return {std::move(id), std::nullopt, d};
}

// "id asc" per key, so lists compare and print.
std::vector<std::string> texts(const std::vector<query::SortKey>& keys) {
    std::vector<std::string> out;
    for (const auto& k : keys)
        out.push_back(k.field_id + (k.json_path ? *k.json_path : "") +
                      (k.direction == SortDirection::Ascending ? " asc" : " desc"));
    return out;
}

// Of four keys, "f" is a formula and "gone" names no field, so both are dropped; the other two
// keep their order and directions.
TEST(SortForm, LoadKeepsSortableKeysOnly) {
    SortForm f("rail-sort");
    load_sort_form(f, {field("a"), field("f", formula()), field("b")},
                   {key("f"), key("gone"), key("b", SortDirection::Descending), key("_created_at")});
    EXPECT_EQ(f.field_ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(f.field_labels, (std::vector<std::string>{"La", "Lb"}));
    // `_created_at` has no entry in field_ids and still takes an applied row, hence 2 rows.
    ASSERT_EQ(f.edit_state.applied_sort_rows.size(), 2u);
    EXPECT_EQ(texts(sort_form_keys(f)), (std::vector<std::string>{"b desc", "_created_at asc"}))
        << "the system key is emitted again";
    EXPECT_EQ(f.edit_state.sort_rows, f.edit_state.applied_sort_rows);

    // Nothing in force: one pending ascending row on the first field.
    load_sort_form(f, {field("a")}, {});
    // The second load replaces everything from the first. The starting row is just a suggestion:
    // it is pending, not applied.
    EXPECT_EQ(pending_fields(f), (std::vector<std::size_t>{0}));
    EXPECT_TRUE(f.edit_state.applied_sort_rows.empty());
}

// The third case shows that running out of unused fields does not refuse: both fields are taken,
// so the new row falls back to field 0. The refusal comes from already having three rows.
TEST(SortForm, AddTakesTheLowestUnusedField) {
    struct Case {
        std::size_t fields;
        std::vector<std::size_t> rows;
        std::optional<std::size_t> added;  // none: refused
    };
    const std::vector<Case> cases = {
        {3, {1}, 0},
        {3, {0, 1}, 2},
        {2, {0, 1}, 0},
        {3, {0, 1, 2}, std::nullopt},
    };
    for (const auto& c : cases) {
        SortForm f("s");
        std::vector<model::Field> fields;
        for (std::size_t i = 0; i < c.fields; ++i) fields.push_back(field(std::to_string(i)));
        load_sort_form(f, fields, {});
        // Loading without keys leaves a row on field 0; it is removed so the case holds exactly
        // its own rows.
        f.edit_state.sort_rows.clear();
        for (auto i : c.rows) f.edit_state.sort_rows.push_back({std::nullopt, i, true});
        EXPECT_EQ(add_sort_key(f), c.added.has_value());
        if (c.added) {
            EXPECT_EQ(pending_fields(f).back(), *c.added);
        }
        EXPECT_LE(f.edit_state.sort_rows.size(), 3u);
    }
}

// The steps build on each other, so their order matters: each opening starts from what the last
// apply or clear left.
TEST(SortForm, ApplyClearAndReopen) {
    SortForm f("s");
    load_sort_form(f, {field("a"), field("b")}, {});
    sort_form_open_changed(f, true);
    EXPECT_TRUE(f.open);
    ASSERT_TRUE(add_sort_key(f));
    ASSERT_TRUE(choose_sort_field(f, 1, 0));  // two rows on one field both stay
    // Direction option 1 is descending. Row 1 was added on "b", moved to "a" above, and now reads
    // "a desc".
    ASSERT_TRUE(choose_sort_direction(f, 1, 1));
    // Field 7 of two and row 5 of two are out of range; both are refused and leave the rows as
    // they were, as the applied keys show.
    EXPECT_FALSE(choose_sort_field(f, 1, 7));
    EXPECT_FALSE(choose_sort_direction(f, 5, 0));
    EXPECT_EQ(texts(apply_sort_form(f)), (std::vector<std::string>{"a asc", "a desc"}));
    EXPECT_FALSE(f.open);

    // An edit closed without Apply is forgotten at the next opening.
    sort_form_open_changed(f, true);
    ASSERT_TRUE(choose_sort_direction(f, 0, 1));
    sort_form_open_changed(f, false);
    sort_form_open_changed(f, true);
    EXPECT_TRUE(f.edit_state.sort_rows[0].ascending);

    // Two rows are pending here. Removing row 0 leaves "a desc" alone, and that one cannot be
    // removed.
    EXPECT_FALSE(remove_sort_key(f, 9));
    EXPECT_TRUE(remove_sort_key(f, 0));
    EXPECT_FALSE(remove_sort_key(f, 0)) << "the last row stays";

    EXPECT_TRUE(clear_sort_form(f).empty());
    EXPECT_TRUE(f.edit_state.applied_sort_rows.empty());
    sort_form_open_changed(f, true);
    EXPECT_EQ(pending_fields(f), (std::vector<std::size_t>{0}));
    // Ascending tells the fresh starting row from the leftover "a desc", which would also be on
    // field 0.
    EXPECT_TRUE(f.edit_state.sort_rows[0].ascending);
}

TEST(SortForm, OnlyFormulasOffersNothing) {
    SortForm f("s");
    load_sort_form(f, {field("f", formula())}, {});
    EXPECT_TRUE(f.field_ids.empty());
    // Even option 0 is out of range when no field is offered.
    EXPECT_FALSE(choose_sort_field(f, 0, 0));
    EXPECT_TRUE(apply_sort_form(f).empty()) << "a row naming no field is left out";
}

// The panel by element id: a picker's trigger pressed again closes its menu, a pick closes it and
// changes only the pending row, Apply emits the keys.
TEST(SortFormPanel, PickersToggleAndPickCloses) {
    // The form's name prefixes its element ids, as in "rail-sort-trigger". Each click is followed
    // by a draw, because menus and options can be found only once drawn.
    ui::TestHarness h;
    auto form = ui::make_entity<SortForm>(std::string("rail-sort"));
    form.update([](SortForm& f, ui::EntityContext&) {
        load_sort_form(f, {field("a"), field("b")}, {});
    });
    std::vector<std::vector<std::string>> emitted;
    auto sub = form.subscribe<SortFormChanged>(
        [&](const SortFormChanged& c) { emitted.push_back(texts(c.keys)); });
    // Gives the panel a 900 px area to draw in and holds the same form entity that the test
    // subscribes to.
    struct Host {
        ui::Entity<SortForm> form;
        ui::Element render(ui::ViewContext<Host>&) {
            return ui::Element::div().size(ui::px(900)).child(ui::Element::view(form));
        }
    };
    h.open_window(ui::make_entity<Host>(Host{form}));
    h.draw();
    ASSERT_TRUE(h.click("rail-sort-trigger"));
    h.draw();
    ASSERT_TRUE(h.click("rail-sort-field-0"));
    h.draw();
    ASSERT_TRUE(h.find("rail-sort-field-0-menu"));
    ASSERT_TRUE(h.click("rail-sort-field-0"));
    h.draw();
    EXPECT_FALSE(h.find("rail-sort-field-0-menu")) << "pressing the open trigger closes it";

    ASSERT_TRUE(h.click("rail-sort-field-0"));
    h.draw();
    ASSERT_TRUE(h.click("rail-sort-field-0-option-1"));
    h.draw();
    EXPECT_FALSE(h.find("rail-sort-field-0-menu"));
    ASSERT_TRUE(h.click("rail-sort-direction-0"));
    h.draw();
    ASSERT_TRUE(h.click("rail-sort-direction-0-option-1"));
    h.draw();
    EXPECT_FALSE(h.find("rail-sort-direction-0-menu"));
    EXPECT_TRUE(emitted.empty()) << "nothing applies before Apply";
    ASSERT_TRUE(h.click("rail-sort-apply"));
    h.draw();
    ASSERT_EQ(emitted.size(), 1u);
    // Option 1 is "b" in the field menu and descending in the direction menu; both picks arrive
    // together in the one event.
    EXPECT_EQ(emitted[0], (std::vector<std::string>{"b desc"}));
}

}  // namespace
}  // namespace zevadev::app
