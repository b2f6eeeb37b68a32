// A new user shapes a table's columns from the header menus, on the real store through the
// headless harness: insert, rename in the header, change a type through its preview, hide,
// move and freeze selected columns, delete; then a restart finds it all kept.
#include <gtest/gtest.h>

#include "../table_flow_fixture.hpp"
#include "shell/table/columns/column_actions.hpp"
#include "shell/table/columns/column_menu.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/storage/tables/field_removal.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/ui/table.hpp"

namespace zevadev::app {
namespace {

// Adds to the table flow fixture the helpers that read what a user sees and select columns by
// label. The tests alternate a gesture on the headless harness with two kinds of check: headers()
// gives the columns as drawn, while grid_fields() also includes hidden columns and keeps field
// order when a column is moved. Labels serve as handles for clicks and menus, so a test works with
// columns whose labels differ and are on screen.
class ColumnFlowTest : public TableFlowTest {
protected:
    // The shown headers' labels, left to right.
    std::vector<std::string> headers() {
        std::vector<ui::ElementRecord> cells = h_->find_prefix("th:");
        // The "th:" prefix also matches elements inside a header, so ids with a '/' and paths
        // through a "th-" element are dropped. What remains is one entry per header cell; without
        // this, nested elements would appear as extra columns.
        std::erase_if(cells, [](const ui::ElementRecord& e) {
            return e.id.find('/') != std::string::npos || e.path.find("th-") != std::string::npos;
        });
        // Order comes from the drawn left edge, not from the order in which the harness lists
        // elements, so moves and hides show up in the result.
        std::sort(cells.begin(), cells.end(),
                  [](const auto& a, const auto& b) { return a.bounds.left() < b.bounds.left(); });
        std::vector<std::string> out;
        for (const auto& c : cells) out.push_back(c.text);
        return out;
    }
    std::optional<std::string> banner() {
        return shell_.read([](const Shell& s) { return s.table_error; });
    }
    // Gives the count of the first entry in the freeze map, or 0 when there is none. It does not
    // look up the active table, so it suits tests in which at most one table has frozen columns.
    std::uint64_t frozen() {
        return shell_.read([](const Shell& s) {
            return s.table_freeze.empty() ? 0 : s.table_freeze.begin()->second;
        });
    }
    // The first click is plain and starts the selection; later ones hold the secondary modifier
    // and extend it. A failed assertion leaves this helper but not the calling test, which goes on
    // with a partial selection.
    void select_headers(const std::vector<std::string>& labels) {
        for (std::size_t i = 0; i < labels.size(); ++i) {
            ui::Modifiers m;
            m.secondary = i > 0;
            ASSERT_TRUE(h_->click(header_id(labels[i]), ui::MouseButton::Left, m));
            settle();
        }
    }
};

TEST_F(ColumnFlowTest, ANewUserShapesTheColumnsAndARestartKeepsThem) {
    // Two of these values parse as numbers and one does not, which gives the type preview further
    // down its counts of 2 and 1.
    make_leads({"12", "n/a", "7"});
    open();
    const auto first = headers();
    ASSERT_FALSE(first.empty());
    const std::string name = first.front();

    // The header menu opens at the pointer with the column's items.
    menu_on(name);
    ASSERT_TRUE(h_->find("context-menu:th-menu:0"));
    EXPECT_EQ(text("column-rename"), "Rename column");
    EXPECT_EQ(text("column-delete"), "Delete column");

    // Insert a Number column right of it.
    ASSERT_TRUE(h_->hover("insert-right"));
    settle();
    pick("insert-right-number");
    EXPECT_FALSE(h_->find("context-menu:th-menu:0")) << "a pick closes the menu";
    auto fields = grid_fields();
    ASSERT_EQ(fields.size(), first.size() + 1);
    // Index 1 is the place directly right of the column whose menu was used, so the new field is
    // found by position before its label is known.
    EXPECT_EQ(fields[1].field_type.kind(), model::FieldType::Kind::Number);
    const std::string number_label = fields[1].label;

    // Rename it in its header: Enter stores the trimmed label.
    menu_on(number_label);
    pick("column-rename");
    ASSERT_TRUE(h_->find("column-rename-input"));
    // Selects the current label so that typing replaces it. Without this the typed text would be
    // combined with the old name.
    h_->keystroke("secondary-a");
    h_->type("  Amount ");
    h_->keystroke("enter");
    settle();
    EXPECT_FALSE(h_->find("column-rename-input"));
    EXPECT_EQ(grid_fields()[1].label, "Amount");
    // A label over 80 bytes is refused and the banner says so.
    menu_on("Amount");
    pick("column-rename");
    h_->keystroke("secondary-a");
    h_->type(std::string(81, 'x'));
    h_->keystroke("enter");
    settle();
    EXPECT_EQ(banner(), "invalid field label");
    EXPECT_EQ(grid_fields()[1].label, "Amount");
    // Escape drops the typed name, also when a table is opened afterwards.
    menu_on("Amount");
    pick("column-rename");
    h_->keystroke("secondary-a");
    h_->type("Dropped");
    h_->keystroke("escape");
    settle();
    EXPECT_FALSE(h_->find("column-rename-input"));
    change([&](Shell& s) { s.open_table_at(s.active_table, true, h_->app()); });
    EXPECT_EQ(grid_fields()[1].label, "Amount");

    // Change the text column to Number through the preview.
    menu_on(name);
    ASSERT_TRUE(h_->hover("change-type"));
    settle();
    pick("change-type-number");
    ASSERT_TRUE(h_->find("confirm"));
    EXPECT_EQ(text("confirm-message"), "Change \u201c" + name + "\u201d to Number?");
    // Samples of values that become empty come first, the others in record order.
    const std::string body = text("confirm-body");
    // rfind with position 0 matches only at the start, so the counts and the first sample are
    // pinned: "n/a" leads although it is the second record. The two find checks below accept the
    // other samples anywhere in the text.
    EXPECT_EQ(body.rfind("2 values convert, 1 becomes empty. n/a \u2192 empty, ", 0), 0u) << body;
    EXPECT_NE(body.find("12 \u2192 12"), std::string::npos) << body;
    EXPECT_NE(body.find("7 \u2192 7"), std::string::npos) << body;
    EXPECT_TRUE(body.ends_with(". Undo restores them.")) << body;
    pick("ok");
    EXPECT_FALSE(h_->find("confirm"));
    EXPECT_EQ(grid_fields()[0].field_type.kind(), model::FieldType::Kind::Number);
    EXPECT_EQ(banner(), std::nullopt) << "the reload clears the banner";

    // Insert a third column, then freeze the first two as a selection, and move one.
    menu_on("Amount");
    ASSERT_TRUE(h_->hover("insert-right"));
    settle();
    pick("insert-right-text");
    fields = grid_fields();
    ASSERT_EQ(fields.size(), first.size() + 2);
    // The insert was made right of Amount, at index 1, so the new field sits at index 2.
    const std::string third = fields[2].label;
    select_headers({name, "Amount"});
    menu_on("Amount");
    EXPECT_EQ(text("columns-freeze"), "Freeze 2 columns");
    pick("columns-freeze");
    EXPECT_EQ(frozen(), 2u);
    // Selecting the third column alone first ends the earlier pair, so Amount is outside the
    // selection when the next call clicks it. The first column must not be part of the block that
    // moves.
    select_headers({third});
    select_headers({"Amount", third});
    menu_on(third);
    // The two selected columns move as one block by one place: first, Amount, third becomes
    // Amount, third, first.
    pick("columns-move-left");
    auto order = headers();
    // Checked before the resize, which would otherwise pad a short list with empty strings. Any
    // columns beyond these three are left out of the comparison.
    ASSERT_GE(order.size(), 3u);
    order.resize(3);
    EXPECT_EQ(order, (std::vector<std::string>{"Amount", third, name}));

    // Hide one column from its menu; delete another after the dialog.
    menu_on(name);
    pick("column-hide");
    auto shown = headers();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), name), 0);
    menu_on(third);
    pick("column-delete");
    EXPECT_EQ(text("confirm-message"), "Delete \u201c" + third + "\u201d?");
    EXPECT_EQ(text("confirm-body"), "Its values are removed from every row.");
    pick("cancel");
    // The count still includes the column hidden above, since hiding changes the layout and not
    // the fields.
    EXPECT_EQ(grid_fields().size(), first.size() + 2) << "cancel deletes nothing";
    menu_on(third);
    pick("column-delete");
    pick("ok");
    EXPECT_EQ(grid_fields().size(), first.size() + 1);

    // A restart finds the fields, the layout and the frozen count kept.
    const auto before = headers();
    open();
    EXPECT_EQ(headers(), before);
    // Amount is now drawn first but is still at index 1 here, because the move changed the layout
    // and not the order of the fields.
    EXPECT_EQ(grid_fields()[1].label, "Amount");
    // The stored count is still 2 although one column was since hidden and another deleted;
    // neither action lowers it.
    EXPECT_EQ(frozen(), 2u);
    shown = headers();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), name), 0) << "still hidden";
}

TEST_F(ColumnFlowTest, HidingTheOnlyVisibleColumnIsRefusedAndShownAgain) {
    make_leads({"a"});
    open();
    const auto first = headers();
    ASSERT_EQ(first.size(), 1u) << "a new table has one field";
    menu_on(first.front());
    pick("column-hide");
    // This message belongs to hiding a single column. Hiding a selection that leaves nothing
    // visible gives a different text, checked in the selection test below.
    EXPECT_EQ(banner(), "invalid column visibility");
    EXPECT_EQ(headers(), first) << "the stored layout shows the column again";
}

// Where a failure is told depends on the table open when the change ends. In the rename test the
// same refusal lands in the banner; here the user has moved on, so it goes to action_error with
// the name of the table it concerns.
TEST_F(ColumnFlowTest, AFailureAfterATableSwitchIsToldInTheToastNamingItsTable) {
    make_leads({"a"});
    make_tables({"Deals"});
    open();
    const std::string field = grid_fields().front().id;
    struct Case {
        const char* name;
        std::string label;
        // The expected action_error after the change; nullopt means that a stored change says
        // nothing.
        std::optional<std::string> toast;
    };
    const Case cases[] = {
        {"refused", std::string(81, 'x'),
         "Couldn't save the change to \u201cLeads\u201d: invalid field label"},
        {"stored", "Company", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The refused case leaves its toast behind, so it is cleared before the next case, which
        // expects none. Each case also ends on Deals, hence the return to table 0.
        change([](Shell& s) { s.action_error.reset(); });
        change([&](Shell& s) { s.select_table(0, h_->app()); });
        // The change starts on Leads, and the user opens Deals before it ends.
        shell_.update([&](Shell& s, ui::EntityContext& cx) {
            // Start and switch share one update with no settle between them, so the outcome is
            // handled when Deals is already active. The callable owns copies of the field id and
            // label and receives the table id as an argument, so it does not depend on which table
            // is open when it runs.
            start_field_change(s, h_->app(), FieldChangeKind::Edit,
                               [field, label = c.label](const storage::StoreHandle& store,
                                                        const std::string& table_id) {
                                   return storage::rename_column(store, table_id, field, label);
                               });
            s.select_table(1, h_->app());
            cx.notify();
        });
        settle();
        EXPECT_EQ(shell_.read([](const Shell& s) { return s.action_error; }), c.toast);
        EXPECT_EQ(banner(), std::nullopt) << "the other table's banner is untouched";
        EXPECT_EQ(shell_.read([](const Shell& s) { return s.active_table; }), 1u);
    }
}

TEST_F(ColumnFlowTest, SelectOptionsAreEditedAndAClearingSaveAsksFirst) {
    make_leads({"a", "b", "c"});
    open();
    const std::string name = headers().front();
    // A Single select column, then its options: two added rows, the second recoloured.
    menu_on(name);
    ASSERT_TRUE(h_->hover("insert-right"));
    settle();
    pick("insert-right-single-select");
    const std::string select = grid_fields()[1].label;
    menu_on(select);
    EXPECT_EQ(text("column-edit-options"), "Edit options\u2026");
    pick("column-edit-options");
    ASSERT_TRUE(h_->find("select-options-modal"));
    EXPECT_FALSE(h_->find("select-option-name:0")) << "no choices yet";
    pick("select-option-add");
    // No click comes before the typing: adding a row puts the focus in its name input.
    h_->type(" Lead ");
    pick("select-option-add");
    h_->type("Customer");
    settle();
    // The first row cannot go up and the last cannot go down. With two rows, these are row 0 and
    // row 1.
    EXPECT_TRUE(h_->find("select-option-up:0")->disabled);
    EXPECT_TRUE(h_->find("select-option-down:1")->disabled);
    pick("select-option-color:1");
    EXPECT_TRUE(h_->find("select-color-cyan")->checked) << "the second row starts Cyan";
    pick("select-color-red");
    pick("select-options-save");
    EXPECT_FALSE(h_->find("select-options-modal")) << "nothing to clear: saved at once";
    auto type = grid_fields()[1].field_type;
    ASSERT_TRUE(type.if_select());
    ASSERT_EQ(type.select_config().choices.size(), 2u);
    EXPECT_EQ(type.select_config().choices[0].name, "Lead") << "names are trimmed";
    EXPECT_EQ(type.select_config().choices[1].color, model::SelectColor::Red);

    // Two cells hold "Lead"; removing it asks before they are cleared.
    const std::string select_id = grid_fields()[1].id;
    // The cells are filled through the runtime command instead of the grid's editor, using row ids
    // the grid already holds. Two of the three rows get "Lead", which is the count the warning
    // must show. The assertions leave this lambda only, not the test.
    shell_.update([&](Shell& s, ui::EntityContext&) {
        desktop_runtime::WorkspaceConnection connection =
            desktop_runtime::LocalConnection{s.open_workspace->workspace, s.access};
        auto ids = s.grid->read([](const GridView& g) {
            auto table = g.table();
            return table.update([](ui::Table& t, ui::EntityContext&) {
                return t.delegate_as<GridDelegate>().held_row_ids();
            });
        });
        ASSERT_GE(ids.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i)
            ASSERT_TRUE(desktop_runtime::update_cell_from_text_command(connection, ids[i],
                                                                       select_id, "Lead")
                            .has_value());
    });
    menu_on(select);
    pick("column-edit-options");
    pick("select-option-delete:0");
    // The first save with cells to clear stores nothing: it keeps the modal open, shows the
    // warning and relabels the button. A second save while the warning stands carries it out.
    pick("select-options-save");
    ASSERT_TRUE(h_->find("select-options-modal"));
    EXPECT_EQ(text("select-options-confirm"),
              "2 cells use a deleted option and will be cleared. Undo restores them.");
    EXPECT_EQ(text("select-options-save"), "Clear and save");
    // A row action takes the warning back; typing does not.
    pick("select-option-color:0");
    pick("select-color-blue");
    EXPECT_FALSE(h_->find("select-options-confirm"));
    EXPECT_EQ(text("select-options-save"), "Save");
    // The recolouring withdrew the warning, so this save raises it again. The typing that follows
    // leaves it standing, and the next save therefore goes through and stores "Customer!".
    pick("select-options-save");
    ASSERT_TRUE(h_->click("select-option-name:0"));
    h_->type("!");
    settle();
    EXPECT_TRUE(h_->find("select-options-confirm"));
    pick("select-options-save");
    EXPECT_FALSE(h_->find("select-options-modal"));
    type = grid_fields()[1].field_type;
    ASSERT_EQ(type.select_config().choices.size(), 1u);
    EXPECT_EQ(type.select_config().choices[0].name, "Customer!");

    // A name repeated in another case is refused inside the modal, which keeps the rows.
    menu_on(select);
    pick("column-edit-options");
    pick("select-option-add");
    h_->type("CUSTOMER!");
    pick("select-options-save");
    EXPECT_EQ(text("select-options-error"), "invalid select choice");
    EXPECT_TRUE(h_->find("select-option-name:1"));
    pick("select-options-cancel");
    EXPECT_FALSE(h_->find("select-options-modal"));
}

TEST_F(ColumnFlowTest, SelectedColumnsAreHiddenKeepingOneAndDeletedAfterTheDialog) {
    make_leads({"a"});
    open();
    const std::string name = headers().front();
    // Both inserts go directly right of the same column, so the second lands before the first: the
    // order becomes original, Number, Text.
    for (const char* side : {"insert-right-text", "insert-right-number"}) {
        menu_on(name);
        ASSERT_TRUE(h_->hover("insert-right"));
        settle();
        pick(side);
    }
    const auto all = headers();
    ASSERT_EQ(all.size(), 3u);
    // All three selected: the right-most stays visible, without a message.
    select_headers(all);
    // Opening the menu on a header inside the selection keeps the selection, and the items then
    // act on all of it with a count in their labels.
    menu_on(all[1]);
    EXPECT_EQ(text("columns-hide"), "Hide 3 columns");
    pick("columns-hide");
    EXPECT_EQ(headers(), (std::vector<std::string>{all[2]}));
    EXPECT_EQ(banner(), std::nullopt);
    // A selection whose only visible column is the last one left: nothing can be hidden.
    const auto fields = grid_fields();
    // Set directly on the delegate because the first column is hidden and has no header to click.
    // The selection pairs that hidden column with the visible Text column, leaving out the hidden
    // Number column.
    shell_.update([&](Shell& s, ui::EntityContext&) {
        auto table = s.grid->read([](const GridView& g) { return g.table(); });
        table.update([&](ui::Table& t, ui::EntityContext& c) {
            t.delegate_as<GridDelegate>().column_selection = {fields[0].id, fields[2].id};
            c.notify();
        });
    });
    settle();
    menu_on(all[2]);
    pick("columns-hide");
    EXPECT_EQ(banner(), "Keep at least one column visible.");
    EXPECT_EQ(headers(), (std::vector<std::string>{all[2]}));
    // Deleting the selection asks first, with the count.
    menu_on(all[2]);
    pick("columns-delete");
    // The hidden column counts too: the selection holds two fields, although one header is drawn.
    EXPECT_EQ(text("confirm-message"), "Delete 2 columns?");
    EXPECT_EQ(text("confirm-body"), "Their values are removed from every row.");
    pick("ok");
    ASSERT_EQ(grid_fields().size(), 1u);
    // The survivor is the Number column, the one field outside the selection.
    EXPECT_EQ(grid_fields()[0].id, fields[1].id);
}

TEST_F(ColumnFlowTest, AColumnOfAChosenTypeIsAddedAtTheEndAndNamedByTheStore) {
    make_leads({"a"});
    open();
    const auto before = grid_fields();
    // Calls the action directly, without a menu and without passing a label, so the label checked
    // below is not one the test supplied.
    change([&](Shell& s) { add_column_of_type(s, model::FieldType::email(), h_->app()); });
    const auto after = grid_fields();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back().field_type.kind(), model::FieldType::Kind::Email);
    EXPECT_FALSE(after.back().label.empty());
    EXPECT_EQ(banner(), std::nullopt);
}

TEST_F(ColumnFlowTest, SortFromTheMenuKeepsOneKeyAndIsStoredWithTheView) {
    make_leads({"b", "c", "a"});
    open();
    const std::string name = headers().front();
    // Descending runs first, so the ascending pass shows that a second sort on the column replaces
    // the key instead of adding one. The order also matters at the end: ascending is the last
    // choice and the one expected after reopening.
    for (const char* item : {"column-sort-desc", "column-sort-asc"}) {
        SCOPED_TRACE(item);
        menu_on(name);
        pick(item);
        const auto sorts = shell_.read([](const Shell& s) {
            return s.grid->read([](const GridView& g) { return g.view_state().sorts; });
        });
        ASSERT_EQ(sorts.size(), 1u);
        EXPECT_EQ(sorts[0].field_id, grid_fields()[0].id);
        EXPECT_EQ(sorts[0].direction, std::string_view(item) == "column-sort-asc"
                                          ? query::SortDirection::Ascending
                                          : query::SortDirection::Descending);
        EXPECT_EQ(banner(), std::nullopt);
    }
    open();  // read again from the store
    const auto sorts = shell_.read([](const Shell& s) {
        return s.grid->read([](const GridView& g) { return g.view_state().sorts; });
    });
    ASSERT_EQ(sorts.size(), 1u);
    EXPECT_EQ(sorts[0].direction, query::SortDirection::Ascending);
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

TEST_F(ColumnFlowTest, AChangeTypeEntryHandsItsColumnOnAndStaysUsable) {
    make_leads({"12"});
    open();
    // The last member is the column's index. 99 is far past the single column here, so running the
    // entry must open no dialog and raise no banner.
    const ChangeTypeEntry stale{model::FieldType::number(), "Number", 99};
    change([&](Shell& s) { run_change_type_entry(stale, s, h_->window()); });
    EXPECT_FALSE(h_->find("confirm")) << "an index past the columns changes nothing";
    EXPECT_EQ(banner(), std::nullopt);

    const ChangeTypeEntry entry{model::FieldType::number(), "Number", 0};
    // The same entry object runs twice, which shows that a run does not use up its type or column.
    // Cancelling both times leaves the field as Text.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        change([&](Shell& s) { run_change_type_entry(entry, s, h_->window()); });
        ASSERT_TRUE(h_->find("confirm"));
        EXPECT_NE(text("confirm-message").find("to Number?"), std::string::npos);
        pick("cancel");
        EXPECT_FALSE(h_->find("confirm"));
    }
    EXPECT_EQ(grid_fields()[0].field_type.kind(), model::FieldType::Kind::Text);
}

}  // namespace
}  // namespace zevadev::app
