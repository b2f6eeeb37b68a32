// The pre-built picker lists: one build per field list, opening on a row with its choice
// selected, the operator list taken on opening, a confirm writing the row and naming the next
// control, and the shared list view with its search on the headless harness.
#include "shell/table/controls/field_pickers.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "shell/shell_window_fixture.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/view_query/view_query.hpp"
#include "zevadev/ui/test_harness.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using Op = query::FilterOperator;
using Control = FieldPickFocus::Control;

// The fixture calls the picker functions directly on its own state and cache, with no shell around
// them. That way a test can read the row written and the focus returned by the same call.
class FieldPickersTest : public ::testing::Test {
protected:
    // The state must hold its columns and rows before the pickers are refreshed, since the refresh
    // reads it. Two filter rows and one sort row leave later row numbers free for the refused
    // openings.
    void SetUp() override {
        state_ = new_grid_view_state(fields_.size());
        set_column_fields(state_, fields_);
        state_.filter_rows = {FilterRow{std::nullopt, "ac", std::nullopt, 0, Op::Contains},
                              FilterRow{std::nullopt, "", std::nullopt, 1, Op::Eq}};
        state_.sort_rows = {SortRow{std::nullopt, 1, true}};
        // The 1 is the key of this field list. The icon list has one entry for two fields, so the
        // second field, Amount, has to take the fallback icon.
        refresh_field_pickers(cache_, 1, fields_, {"type"}, state_);
    }
    // The matches are indices into the full label list, so they are resolved through it here. The
    // result is in display order, and a place in it is the position that a confirm takes.
    std::vector<std::string> labels_of(const ui::Entity<FieldPickerList>& list) {
        return list.read([](const FieldPickerList& l) {
            std::vector<std::string> out;
            for (auto i : l.picks().matches) out.push_back((*l.picks().options.labels)[i]);
            return out;
        });
    }
    // The selection is a position among the matches, not an index into all options. The two agree
    // only while the search leaves the list whole.
    std::optional<std::size_t> selected_of(const ui::Entity<FieldPickerList>& list) {
        return list.read([](const FieldPickerList& l) { return l.picks().selected; });
    }
    // Runs the confirm handler inside the list's own update, where an entity context is at hand.
    // No event is emitted, so the returned focus can be checked at once.
    FieldPickFocus confirm(const ui::Entity<FieldPickerList>& list, std::size_t position) {
        return list.update([&](FieldPickerList& l, ui::EntityContext& cx) {
            return on_field_pick_confirmed(cache_, state_, l, position, cx);
        });
    }
    // A label that is not shown gives the size of the list, a position past the matches. A confirm
    // there changes no row, so a missing label appears as a failed check on the row and not as a
    // bad access.
    std::size_t position_of(const ui::Entity<FieldPickerList>& list, const std::string& label) {
        const auto shown = labels_of(list);
        return static_cast<std::size_t>(std::find(shown.begin(), shown.end(), label) -
                                        shown.begin());
    }

    // Members are destroyed in reverse order, so the harness declared first outlives the cache and
    // the picker entities it holds. Keep it above them.
    ui::TestHarness h_;
    std::vector<model::Field> fields_ = {
        {"fld_name", "", "Name", model::FieldType::text()},
        {"fld_amount", "", "Amount", model::FieldType::number()},
    };
    TableToolsState state_;
    FieldPickerCache cache_;
};

TEST_F(FieldPickersTest, BuiltOncePerFieldListWithThirteenPickers) {
    // The pickers are made for the most rows a panel can have, 5 + 5 + 3 = 13, and not for the two
    // filter rows and one sort row present in the state.
    EXPECT_EQ(cache_.filter_field_pickers.size(), 5u);
    EXPECT_EQ(cache_.operator_pickers.size(), 5u);
    EXPECT_EQ(cache_.sort_field_pickers.size(), 3u);
    // The labels are held by shared pointer, so this compares the pointers. Two separate lists
    // with equal text would fail.
    EXPECT_EQ(cache_.filter_field_options.labels, cache_.sort_field_options.labels)
        << "one shared list";
    // The longest label, "Last modified time", has 18 characters, which still falls under the
    // lower bound of the width.
    EXPECT_EQ(cache_.popup_width, 200.0f);
    // The entity id tells a kept picker from a rebuilt one. Key 1 again keeps it, while key 2
    // replaces it although the fields are unchanged, so the key decides and not the contents.
    const auto first = cache_.filter_field_pickers[0].id();
    refresh_field_pickers(cache_, 1, fields_, {"type"}, state_);
    EXPECT_EQ(cache_.filter_field_pickers[0].id(), first) << "the same list: nothing rebuilt";
    refresh_field_pickers(cache_, 2, fields_, {"type"}, state_);
    EXPECT_NE(cache_.filter_field_pickers[0].id(), first) << "another list: built anew";
    // Icons past the table's list are the Text icon.
    EXPECT_EQ((*cache_.filter_field_options.icons)[1], "type");
}

TEST_F(FieldPickersTest, OpeningSelectsTheRowsChoiceOrDoesNothingPastThePickers) {
    struct Case {
        const char* name;
        PickerKind kind;
        std::size_t row;
        bool opens;
        std::vector<std::string> shown;  // checked when set
        std::optional<std::size_t> selected;
    } cases[] = {
        {"filter field of row 1", PickerKind::FilterField, 1, true,
         {"Name", "Amount", "Created time", "Last modified time"}, 1},
        {"sort field of row 0", PickerKind::SortField, 0, true, {}, 1},
        {"filter field past the rows", PickerKind::FilterField, 2, false, {}, {}},
        {"filter field row 5", PickerKind::FilterField, 5, false, {}, {}},
        {"sort field row 3", PickerKind::SortField, 3, false, {}, {}},
        {"operators of a row without a filter row", PickerKind::FilterOperator, 4, true,
         std::vector<std::string>{}, {}},
    };
    for (const auto& c : cases) {
        // Clears what the previous case opened. Otherwise a refused opening would still find a
        // picker marked as open, and the check below would fail for the wrong reason.
        cache_.open_picker.reset();
        auto opened = open_field_picker(cache_, state_, c.kind, c.row);
        // This has to be an assertion that ends the test, because the checks after it read through
        // the optional.
        ASSERT_EQ(opened.has_value(), c.opens) << c.name;
        EXPECT_EQ(cache_.open_picker.has_value(), c.opens) << c.name;
        // Openings are refused for two reasons: filter row 2 has a picker but no row in the state,
        // while filter row 5 and sort row 3 lie past the pickers themselves.
        if (!opened) continue;
        // An empty expected list means "not checked" for field pickers. For operators it is the
        // expectation itself: row 4 has a picker but no filter row, so it opens with nothing to
        // show.
        if (!c.shown.empty() || c.kind == PickerKind::FilterOperator) {
            EXPECT_EQ(labels_of(*opened), c.shown) << c.name;
        }
        // Filter row 1 and sort row 0 both stand on field 1, Amount, which is the second option
        // and so position 1.
        EXPECT_EQ(selected_of(*opened), c.selected) << c.name;
    }
    // An operator picker takes the row's list and selects its operator.
    auto ops = open_field_picker(cache_, state_, PickerKind::FilterOperator, 0);
    ASSERT_TRUE(ops);
    const auto shown = labels_of(*ops);
    ASSERT_FALSE(shown.empty());
    ASSERT_TRUE(selected_of(*ops));
    // The selection is looked up in the shown labels rather than compared with a number, so the
    // check does not depend on the order of the text operators.
    EXPECT_EQ(shown[*selected_of(*ops)], "Contains");
}

TEST_F(FieldPickersTest, AConfirmWritesTheRowAndNamesTheNextControl) {
    // A number field for a Contains row: its first operator; the operator control opens next.
    auto fields = *open_field_picker(cache_, state_, PickerKind::FilterField, 0);
    // Looking the position up by label keeps the test independent of the option order. Here Amount
    // is at 1.
    auto focus = confirm(fields, position_of(fields, "Amount"));
    EXPECT_EQ(state_.filter_rows[0].field_index, 1u);
    EXPECT_EQ(state_.filter_rows[0].op, Op::Eq);
    EXPECT_EQ(focus.control, Control::Operator);
    EXPECT_EQ(focus.row, 0u);
    EXPECT_TRUE(focus.open);
    EXPECT_FALSE(cache_.open_picker);

    // An operator needing a value: its editor opens. One taking none: apply, then the operator.
    state_.filter_rows[0] = FilterRow{std::nullopt, "ac", std::nullopt, 0, Op::Contains};
    // The row is back on the text field, whose operators include both "Is empty" and "Contains".
    // On Amount, where the first pick left it, "Contains" would not be found.
    auto ops = *open_field_picker(cache_, state_, PickerKind::FilterOperator, 0);
    focus = confirm(ops, position_of(ops, "Is empty"));
    EXPECT_EQ(state_.filter_rows[0].op, Op::IsEmpty);
    EXPECT_EQ(state_.filter_rows[0].value_text, "") << "no value kept for a no-value operator";
    EXPECT_EQ(focus.control, Control::Operator);
    EXPECT_TRUE(focus.apply_first);
    EXPECT_FALSE(focus.open);
    // The picker is opened again because the confirm closed it, and the opening takes the operator
    // list from the row as it now stands.
    ops = *open_field_picker(cache_, state_, PickerKind::FilterOperator, 0);
    focus = confirm(ops, position_of(ops, "Contains"));
    EXPECT_EQ(focus.control, Control::Value);
    EXPECT_TRUE(focus.open);

    // A sort field: the row's direction control, not opened.
    auto sort = *open_field_picker(cache_, state_, PickerKind::SortField, 0);
    focus = confirm(sort, position_of(sort, "Created time"));
    // A system time has no field index: the row carries no_field and names the time by its path.
    // The last value, true, is the one set up for the row, so the pick leaves it alone.
    EXPECT_EQ(state_.sort_rows[0], (SortRow{std::string("_created_at"), no_field, true}));
    EXPECT_EQ(focus.control, Control::SortDirection);
    EXPECT_FALSE(focus.open);

    // A position past the matches changes nothing but still closes and clears the search.
    auto again = *open_field_picker(cache_, state_, PickerKind::FilterField, 1);
    // "am" matches both "Amount" and "Name", so the list still has entries and 99 is past them.
    // The query must be non-empty here, or the later check that it was cleared would prove
    // nothing.
    again.update([](FieldPickerList& l, ui::EntityContext&) { search_field_picks(l.picks(), "am"); });
    const auto before = state_.filter_rows;
    focus = confirm(again, 99);
    EXPECT_EQ(state_.filter_rows, before);
    EXPECT_FALSE(cache_.open_picker);
    EXPECT_EQ(again.read([](const FieldPickerList& l) { return l.picks().query; }), "");
    // With the rows gone meanwhile the move goes to the last one there is.
    state_.filter_rows.resize(1);
    // The list was opened for row 1, but one row is left, so the focus is clamped to row 0 instead
    // of naming a row that no longer exists.
    EXPECT_EQ(confirm(again, 0).row, 0u);
}

TEST_F(FieldPickersTest, TheListViewSearchesAsTypedAndConfirmsByEnterOrClick) {
    auto list = *open_field_picker(cache_, state_, PickerKind::FilterField, 0);
    std::vector<std::size_t> confirmed;
    // The subscriber records positions and does not call the confirm handler, so what is tested is
    // the view's event. The vector is declared before the subscription and so outlives it.
    auto sub = list.subscribe<FieldPickConfirmed>(
        [&](const FieldPickConfirmed& e) { confirmed.push_back(e.position); });
    h_.open_window(ui::AnyView(list));
    h_.draw();
    EXPECT_EQ(h_.find("field-option:0")->text, "Name");
    EXPECT_TRUE(h_.find("field-option:0")->selected) << "the row's choice";
    // The click puts the focus in the search box, so that the text typed next goes there.
    ASSERT_TRUE(h_.click("field-option-search"));
    // "lmt" takes one letter from each word of "Last modified time". No other label here has such
    // a chain, so a single option remains.
    h_.type("lmt");
    // The typed text is processed first and the window drawn after it, so that the lookups below
    // see the filtered options.
    h_.run_until_idle();
    h_.draw();
    EXPECT_EQ(h_.find("field-option:0")->text, "Last modified time");
    EXPECT_FALSE(h_.find("field-option:1"));
    // Enter confirms the selected match. The event carries 0, the position among the matches,
    // although "Last modified time" is option 3 of the full list.
    h_.keystroke("enter");
    h_.run_until_idle();
    EXPECT_EQ(confirmed, std::vector<std::size_t>{0});
    ASSERT_TRUE(h_.click("field-option:0"));
    h_.run_until_idle();
    EXPECT_EQ(confirmed, (std::vector<std::size_t>{0, 0}));
    // No label contains "zzz", so the list shows its empty notice whether or not the earlier query
    // is still in the box.
    h_.type("zzz");
    h_.run_until_idle();
    h_.draw();
    EXPECT_TRUE(h_.find("field-option-empty"));
}

// The shell's pickers over a real table: built for the grid's load, a confirm written into the
// grid's rows, a no-value operator applied at once.
class ShellFieldPickersTest : public ShellFrameTest {};

TEST_F(ShellFieldPickersTest, AConfirmedOperatorReachesTheGridsRowsAndIsApplied) {
    make_tables({"Leads"});
    open();
    // The row is written straight into the grid's state, so that row 0 exists when the operator
    // picker opens and has a text operator to replace.
    change([](Shell& s) {
        s.grid->update([](GridView& g, ui::EntityContext&) {
            g.column_state().filter_rows = {
                FilterRow{std::nullopt, "ac", std::nullopt, 0, Op::Contains}};
        });
    });
    auto list = shell_.update([&](Shell& s, ui::EntityContext&) {
        return open_shell_field_picker(s, h_->app(), PickerKind::FilterOperator, 0);
    });
    ASSERT_TRUE(list);
    EXPECT_TRUE(shell_.read([](const Shell& s) { return s.field_pickers.open_picker.has_value(); }));
    const auto shown = list->read([](const FieldPickerList& l) {
        std::vector<std::string> out;
        for (auto i : l.picks().matches) out.push_back((*l.picks().options.labels)[i]);
        return out;
    });
    const auto at = std::find(shown.begin(), shown.end(), "Is empty");
    ASSERT_NE(at, shown.end());
    // Emits the event as the view would, instead of calling the handler. This tests the shell's
    // own subscription, from the picker list to the grid's rows.
    list->update([&](FieldPickerList&, ui::EntityContext& cx) {
        cx.emit_event(FieldPickConfirmed{static_cast<std::size_t>(at - shown.begin())});
    });
    // The event's effects must have run before the applied rows are read.
    settle();
    const auto rows = shell_.read([](const Shell& s) {
        // Reads the applied rows, not the edited ones. An operator written into the panel but
        // never applied would fail here.
        return s.grid->read([](const GridView& g) { return g.view_state().applied_rows; });
    });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].op, Op::IsEmpty);
    EXPECT_EQ(rows[0].value_text, "");
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.field_pickers.open_picker.has_value(); }));
    // The same load keeps its pickers.
    const bool rebuilt = shell_.update(
        [&](Shell& s, ui::EntityContext&) { return refresh_shell_field_pickers(s, h_->app()); });
    EXPECT_FALSE(rebuilt);
}

}  // namespace
}  // namespace zevadev::app
