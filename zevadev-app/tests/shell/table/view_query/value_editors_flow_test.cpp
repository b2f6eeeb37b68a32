// The focus among the table tools' query controls on an open table: rows and columns clamped,
// a value column that a row does not have, the picker asked for, the value editor a row's
// kind calls for, and "Filter on this column" from the header menu.
#include <gtest/gtest.h>

#include "../table_flow_fixture.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/view_query/value_editors.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {
namespace {

using Op = query::FilterOperator;

// Puts filter rows straight into the grid's state, moves the focus among their controls, and
// checks which control ends up focused and which picker is asked for. The picker hooks are
// replaced with recorders, so a request shows up in opened_ and a close in cleared_ without a real
// picker. set_rows has to run before a test reads an editor by row, because it also brings the
// editor pools in line with the rows. A focus is a pair of row and column, where column 0 is the
// field, 1 the operator and 2 the value.
class QueryControlsFlowTest : public TableFlowTest {
protected:
    struct Opened {
        QueryPickerKind kind;
        std::size_t row;
        // Lets EXPECT_EQ compare whole vectors of requests, order and number included.
        bool operator==(const Opened&) const = default;
    };
    void SetUp() override {
        TableFlowTest::SetUp();
        make_leads({"Acme"});
        open();
        // The hooks are an app-wide global, so the reference taken here changes what the shell
        // calls.
        auto& hooks = h_->app().global<QueryPickerHooks>();
        hooks.open_field_picker = [this](Shell&, QueryPickerKind kind, std::size_t row,
                                         ui::Window&) { opened_.push_back({kind, row}); };
        hooks.clear_open_picker = [this](Shell&) { ++cleared_; };
    }
    void set_rows(std::vector<FilterRow> rows, bool applied) {
        change([&](Shell& s) {
            s.grid->update([&](GridView& g, ui::EntityContext&) {
                g.column_state().filter_rows = rows;
                // Rows that are not applied leave applied_rows empty, the state in which the
                // header menu may rename a row and the focus goes to the field column.
                g.column_state().applied_rows = applied ? rows : std::vector<FilterRow>{};
            });
            // Runs after the rows are written, since it reads them back through view_state().
            load_filter_value_editors(h_->app(), s.grid->read([](const GridView& g) {
                return g.view_state();
            }));
        });
    }
    void focus(QueryRows rows, std::size_t row, std::uint8_t column, bool open) {
        change([&](Shell& s) { focus_query_control(s, rows, row, column, open, h_->window()); });
    }
    TableToolsState tools() {
        return shell_.read(
            [](const Shell& s) { return s.grid->read([](const GridView& g) { return g.view_state(); }); });
    }
    // Empty when the focused control has no handle of its own, as with a date value.
    std::optional<ui::FocusHandle> target() {
        return shell_.read([](const Shell& s) { return s.query_controls_focus; });
    }
    // Indexes the pool without a check, so the row has to exist.
    ui::FocusHandle input_handle(std::size_t row) {
        return filter_value_inputs(h_->app())[row].read(
            [](const ui::TextInput& t) { return t.focus_handle(); });
    }
    bool date_open(std::size_t row) {
        return filter_date_values(h_->app())[row].read([](const DateValueState& d) { return d.open; });
    }
    std::vector<Opened> opened_;
    int cleared_ = 0;
};

FilterRow row(Op op, std::string text = "") {
    return FilterRow{std::nullopt, std::move(text), std::nullopt, 0, op};
}
// Names a column by path, with no_field in place of an index, and takes a text of the form
// start..end.
FilterRow created_between(std::string text) {
    return FilterRow{std::nullopt, std::move(text), std::string("_created_at"), no_field,
                     Op::Between};
}

TEST_F(QueryControlsFlowTest, TheFocusIsClampedAndAValuelessRowOffersItsOperator) {
    set_rows({row(Op::Contains, "ac"), row(Op::IsEmpty), row(Op::Contains, "me")}, true);
    struct Case {
        const char* name;
        QueryRows rows;
        std::size_t row;
        std::uint8_t column;
        bool open;
        std::pair<std::uint64_t, std::uint8_t> focus;
        std::vector<Opened> opened;
    };
    // Row 7 of three rows is clamped to 2, and row 4 of no sort rows to 0. Column 2 falls back to
    // column 1 on the IsEmpty row and asks for the operator picker; on a sort row it falls back
    // too, but asks for none.
    for (const auto& c : {
             Case{"past the last row", QueryRows::Filter, 7, 0, false, {2, 0}, {}},
             Case{"a row without a value gets its operator", QueryRows::Filter, 1, 2, true,
                  {1, 1}, {{QueryPickerKind::FilterOperator, 1}}},
             Case{"the field picker", QueryRows::Filter, 0, 0, true, {0, 0},
                  {{QueryPickerKind::FilterField, 0}}},
             Case{"no sort rows: row 0", QueryRows::Sort, 4, 0, true, {0, 0},
                  {{QueryPickerKind::SortField, 0}}},
             Case{"a sort row has no value column", QueryRows::Sort, 0, 2, true, {0, 1}, {}},
         }) {
        SCOPED_TRACE(c.name);
        opened_.clear();
        // Compared as a difference, because the counter runs on across the cases.
        const int cleared = cleared_;
        focus(c.rows, c.row, c.column, c.open);
        const auto t = tools();
        // Filter and sort rows keep separate focus pairs, so the one the case moved is picked
        // here.
        EXPECT_EQ(c.rows == QueryRows::Filter ? t.filter_focus : t.sort_focus, c.focus);
        EXPECT_EQ(opened_, c.opened);
        EXPECT_EQ(cleared_, cleared + 1) << "the open picker is closed first";
    }
}

TEST_F(QueryControlsFlowTest, AValueColumnOpensTheEditorOfItsKind) {
    set_rows({row(Op::Contains, "ac"), created_between("2024-01-05..2024-02-01")}, true);

    focus(QueryRows::Filter, 0, 2, true);
    EXPECT_EQ(target(), input_handle(0)) << "a text value focuses its input";
    // The stored target and the window's real focus are separate, so both are checked.
    EXPECT_TRUE(h_->window().is_focused(input_handle(0)));

    focus(QueryRows::Filter, 1, 2, true);
    EXPECT_EQ(target(), std::nullopt) << "a date value has no focus target";
    ASSERT_TRUE(date_open(1));
    // The row's text has been read into the calendar: the part before ".." is the start, the part
    // after it the end.
    filter_date_values(h_->app())[1].read([](const DateValueState& d) {
        EXPECT_TRUE(d.range);
        EXPECT_EQ(d.calendar.start, std::chrono::year{2024} / 1 / 5);
        EXPECT_EQ(d.calendar.end, std::chrono::year{2024} / 2 / 1);
    });

    // Moves to another row with open false, so the calendar of row 1 has to close because of the
    // move itself.
    focus(QueryRows::Filter, 0, 0, false);
    EXPECT_FALSE(date_open(1)) << "every move closes the value pop-ups";
    EXPECT_EQ(target(), shell_.read([](const Shell& s) { return s.table_panels.form_focus; }))
        << "the form's own focus, where its keys work";
}

TEST_F(QueryControlsFlowTest, TheLastFilterRowGetsTheControlItsStateCallsFor) {
    struct Case {
        const char* name;
        std::vector<FilterRow> rows;
        bool applied;
        std::pair<std::uint64_t, std::uint8_t> focus;
        bool input_focused;
        bool calendar_open;
    };
    // The last row is chosen first, then the column: 0 while nothing is applied, otherwise 2 if
    // the operator takes a value and 1 if it does not. With two rows and IsNotEmpty last, that
    // gives {1, 1}.
    for (const auto& c : {
             Case{"nothing applied: the field", {row(Op::Contains, "a"), row(Op::Contains)},
                  false, {1, 0}, false, false},
             Case{"a text value: its input", {row(Op::IsEmpty), row(Op::Contains, "a")}, true,
                  {1, 2}, true, false},
             Case{"no value: the operator", {row(Op::Contains, "a"), row(Op::IsNotEmpty)}, true,
                  {1, 1}, false, false},
             Case{"a date range: focused, not opened", {created_between("2024-01-05..")}, true,
                  {0, 2}, false, false},
         }) {
        SCOPED_TRACE(c.name);
        set_rows(c.rows, c.applied);
        change([&](Shell& s) { focus_last_filter_row(s, h_->window()); });
        EXPECT_EQ(tools().filter_focus, c.focus);
        // Checked for date rows too: their focus is on column 2, but the text input in the same
        // position stays unfocused.
        EXPECT_EQ(h_->window().is_focused(input_handle(c.rows.size() - 1)), c.input_focused);
        EXPECT_EQ(date_open(c.rows.size() - 1), c.calendar_open);
    }
}

TEST_F(QueryControlsFlowTest, FilterOnThisColumnNamesItWhileNothingIsApplied) {
    const auto fields = grid_fields();
    ASSERT_FALSE(fields.empty());
    set_rows({row(Op::IsEmpty), row(Op::Contains)}, false);
    change([](Shell& s) {
        // Gives row 0 a path and no index, so naming a column has to set the index and also clear
        // the path.
        s.grid->update([](GridView& g, ui::EntityContext&) {
            g.column_state().filter_rows[0].field_index = no_field;
            g.column_state().filter_rows[0].path = "_created_at";
        });
    });
    menu_on(fields[0].label);
    pick("column-filter");
    EXPECT_TRUE(
        shell_.read([](const Shell& s) { return s.filter_panel_open && !s.sort_panel_open; }));
    auto t = tools();
    // The column goes into an existing row; none is added.
    ASSERT_EQ(t.filter_rows.size(), 2u);
    EXPECT_EQ(t.filter_rows[0].field_index, 0u);
    EXPECT_EQ(t.filter_rows[0].path, std::nullopt);
    EXPECT_EQ(filter_value_inputs(h_->app()).size(), 2u) << "one editor per row";
    // Row 0 received the column, yet the focus goes to the last row, on its field because nothing
    // is applied.
    EXPECT_EQ(t.filter_focus, (std::pair<std::uint64_t, std::uint8_t>{1, 0}));

    set_rows({created_between("2024-01-05..2024-02-01")}, true);
    // With an applied row the same action leaves the rows alone. It moves the focus to the last
    // row's value, since Between takes one.
    change([&](Shell& s) { open_filter_on_column(s, 0, h_->window()); });
    t = tools();
    ASSERT_EQ(t.filter_rows.size(), 1u);
    EXPECT_EQ(t.filter_rows[0].field_index, no_field) << "an applied row stays";
    EXPECT_EQ(t.filter_focus, (std::pair<std::uint64_t, std::uint8_t>{0, 2}));
}

}  // namespace
}  // namespace zevadev::app
