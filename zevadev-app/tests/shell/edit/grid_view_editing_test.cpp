// Editing on the real grid view over a store-backed table: Enter, typing, Escape, Delete and
// paste reach the grid's editing through its keys and actions.
#include "shell/edit/grid_view_editing.hpp"

#include <gtest/gtest.h>

#include "../table/grid_test_store.hpp"
#include "shell/edit/grid_editing.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/table.hpp"
#include "zevadev/ui/test_harness.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

class GridViewEditingTest : public ::testing::Test {
protected:
    void SetUp() override {
        bind_keys(h.app());
        auto made = testing::make_grid_test_store(0);
        ASSERT_TRUE(made.has_value()) << made.error();
        store = std::move(*made);
        // Rows through the store's own command, as the New row button adds them.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(storage::add_row(store->store(), store->table.id,
                                         {{store->table.fields.front().id,
                                           model::CellValue::text("Name " + std::to_string(i))}}));
        }
        view =
            make_grid_view(h.app().executors(), store->workspace, store->access, store->table.id);
        // A notice can clear earlier failures and carry a message of its own, so both parts are
        // handled. The failures list thus holds only what was reported since the last clear.
        notices = view.subscribe<GridEditNotice>([this](const GridEditNotice& n) {
            if (n.clear_error) failures.clear();
            if (n.notice) notice = n.notice;
        });
        errors = view.subscribe<GridWriteFailed>(
            [this](const GridWriteFailed& e) { failures.push_back(e.text); });
        h.open_window(view);
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            h.run_until_idle();
            h.draw();
        }
    }
    // Moves the cursor and gives the grid the focus; without the focus the next keystroke would
    // not reach it.
    void select(std::size_t row, std::size_t column) {
        view.update([&](GridView& v, ui::EntityContext&) {
            v.select_cell(row, column);
            h.window().focus(v.focus_handle());
        });
        settle();
    }
    // The text held by the grid's delegate, empty when the row is not held. Compare it with
    // stored, which asks the database, to see whether a write reached both sides.
    std::string shown(std::size_t row) {
        return view.update([&](GridView& v, ui::EntityContext&) {
            std::string text;
            v.table().update([&](ui::Table& t, ui::EntityContext&) {
                if (const auto* r = t.delegate_as<GridDelegate>().row_at(row))
                    text = r->display_text(0);
            });
            return text;
        });
    }
    // Finds the row by its position, which matches the grid's row index here because the rows are
    // added in order and not moved. A value that is absent from the JSON comes back as an empty
    // string.
    std::string stored(std::size_t row) {
        return query("SELECT json_extract(d.fields, '$." + store->table.fields.front().id +
                     "') FROM local_records r JOIN local_record_data d ON d.record_id = r.id "
                     "WHERE r.table_id = '" +
                     store->table.id + "' AND r.position = " + std::to_string(row));
    }
    std::string query(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(store->db(), sql.c_str(), -1, &st, nullptr);
        std::string out;
        // A NULL column gives a null pointer, which must not be turned into a string. With no row,
        // out stays empty.
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        // The column text belongs to the statement, so it is copied into out before this call
        // releases it.
        sqlite3_finalize(st);
        return out;
    }

    ui::TestHarness h;
    std::unique_ptr<testing::GridTestStore> store;
    ui::Entity<GridView> view;
    ui::Subscription notices, errors;
    std::vector<std::string> failures;
    std::optional<std::string> notice;
};

TEST_F(GridViewEditingTest, EnterEditsTheCursorCellAndTheRowShowsTheValue) {
    ASSERT_EQ(shown(1), "Name 1");
    select(1, 0);
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    ASSERT_TRUE(h.find("cell-editor").has_value());
    // Enter opened the editor with the cell's text kept, so "!" turns "Name 1" into "Name 1!".
    h.type("!");
    settle();
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    EXPECT_FALSE(h.find("cell-editor").has_value());
    EXPECT_EQ(shown(1), "Name 1!");
    // The grid's copy and the database are checked separately, since the shown value alone would
    // not prove a write.
    EXPECT_EQ(stored(1), "Name 1!");
    EXPECT_TRUE(failures.empty()) << (failures.empty() ? "" : failures.front());
}

TEST_F(GridViewEditingTest, TypingEscapeDeleteAndPaste) {
    select(0, 0);
    // No Enter first: a printable key over the cursor cell opens the editor by itself.
    h.type("x");
    settle();
    ASSERT_TRUE(h.find("cell-editor").has_value());
    ASSERT_TRUE(h.keystroke("escape"));
    settle();
    EXPECT_FALSE(h.find("cell-editor").has_value());
    EXPECT_EQ(stored(0), "Name 0") << "Escape writes nothing";

    // Escape closed only the editor. The cursor is still on row 0, so Delete clears that cell
    // without a new select.
    ASSERT_TRUE(h.keystroke("delete"));
    settle();
    EXPECT_EQ(shown(0), "");
    EXPECT_EQ(stored(0), "");

    select(1, 0);
    // The paste starts at the cursor in row 1 and puts one line in each row, filling rows 1 and 2,
    // the last of the three. The final newline leads to no notice.
    h.platform().clipboard = "P1\nP2\n";
    ASSERT_TRUE(h.keystroke("secondary-v"));
    settle();
    EXPECT_EQ(stored(1), "P1");
    EXPECT_EQ(stored(2), "P2");
    EXPECT_EQ(shown(2), "P2") << "the grid reloads after a paste";
    EXPECT_FALSE(notice.has_value());
}

TEST_F(GridViewEditingTest, ATableSwitchWritesTheOpenEditFirst) {
    auto editor_open = [&] {
        return view.update(
            [](GridView& v, ui::EntityContext&) { return v.editing().editor_open(); });
    };
    struct Case {
        const char* name;
        bool with_window;
    };
    for (const auto& c : {Case{"the editor closes at once", true},
                          Case{"without a window it closes once written", false}}) {
        SCOPED_TRACE(c.name);
        select(0, 0);
        ASSERT_TRUE(h.keystroke("enter"));
        settle();
        const std::string before = stored(0);
        h.type("?");
        // There is no settle after typing, so the commit has to pick up text that was entered just
        // before the switch.
        view.update([&](GridView& v, ui::EntityContext& cx) {
            commit_edit_before_switch(v, c.with_window ? &h.window() : nullptr, cx);
        });
        // Checked before settle to catch the difference: with a window the editor is already
        // closed, without one it stays open until the write has finished.
        EXPECT_EQ(editor_open(), !c.with_window);
        settle();
        EXPECT_FALSE(editor_open());
        EXPECT_EQ(stored(0), before + "?");
    }
    // Nothing open: nothing happens.
    view.update(
        [&](GridView& v, ui::EntityContext& cx) { commit_edit_before_switch(v, nullptr, cx); });
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace zevadev::app
