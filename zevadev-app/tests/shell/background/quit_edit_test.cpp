// The quit with a cell editor open: its typed text is written on the quit thread, within the
// quit's deadline, before the workspace handles are locked; a write that fails is reported, and
// said in the window when one is still open.
#include <gtest/gtest.h>

#include "../table/grid_test_store.hpp"
#include "shell/background/quit_hook.hpp"
#include "shell/shell.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/ui/test_harness.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

// A grid over a real store, shown in the harness window. The shell is never shown: a test assigns
// the view to shell.grid, and that is how collect_quit_items() gets to the open editor.
class QuitWithAnOpenEditor : public ::testing::Test {
protected:
    void SetUp() override {
        bind_keys(h.app());
        auto made = testing::make_grid_test_store(0);
        ASSERT_TRUE(made.has_value()) << made.error();
        store = std::move(*made);
        // Positions count from 0, so Acme is at position 1, the row that select_first_cell() and
        // stored() work on.
        for (const char* name : {"Initech", "Acme"})
            ASSERT_TRUE(
                storage::add_row(store->store(), store->table.id,
                                 {{store->table.fields.front().id, model::CellValue::text(name)}}));
        view =
            make_grid_view(h.app().executors(), store->workspace, store->access, store->table.id);
        h.open_window(view);
        settle();
    }
    // Selects row 1, column 0, the Acme row. The focus is what sends the later keystrokes to the
    // grid.
    void select_first_cell() {
        view.update([&](GridView& v, ui::EntityContext&) {
            v.select_cell(1, 0);
            h.window().focus(v.focus_handle());
        });
        settle();
    }
    // Drawing can start work whose result only a later draw shows, so one round may not be enough.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            h.run_until_idle();
            h.draw();
        }
    }
    // Reads the id from the database and not from the view. The text is empty when no row has that
    // position, which the caller checks before it deletes.
    std::string record_at(int position) {
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT id FROM local_records WHERE table_id = '" +
                                store->table.id + "' AND position = " + std::to_string(position);
        sqlite3_prepare_v2(store->db(), sql.c_str(), -1, &st, nullptr);
        std::string out;
        if (sqlite3_step(st) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return out;
    }
    // A row's values are one JSON object keyed by field id. A field that is missing gives SQL
    // NULL, for which sqlite3_column_text returns a null pointer; the extra check keeps a
    // std::string from being built from it.
    std::string stored() {
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT json_extract(d.fields, '$." +
                                store->table.fields.front().id +
                                "') FROM local_records r JOIN local_record_data d ON d.record_id "
                                "= r.id WHERE r.table_id = '" +
                                store->table.id + "' AND r.position = 1";
        sqlite3_prepare_v2(store->db(), sql.c_str(), -1, &st, nullptr);
        std::string out;
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        // The column text belongs to the statement, so it has to be copied into out before this
        // call.
        sqlite3_finalize(st);
        return out;
    }

    // Members are destroyed in reverse order: the shell and the view go before the store they work
    // on, and the harness goes last.
    ui::TestHarness h;
    std::unique_ptr<testing::GridTestStore> store;
    ui::Entity<GridView> view;
    Shell shell{nullptr, UiPrefs{}, std::nullopt};
};

TEST_F(QuitWithAnOpenEditor, TheTypedTextIsWrittenBeforeTheEnd) {
    select_first_cell();
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    ASSERT_TRUE(h.find("cell-editor"));
    shell.grid = view;
    // The text lands behind what the cell held, so "Acme" becomes "Acme Corp".
    h.type(" Corp");
    settle();
    auto items = collect_quit_items(shell);
    ASSERT_EQ(items.work.size(), 1u);
    auto held = run_quit_routine(std::move(items), std::chrono::seconds(30));
    // Read right after the routine returns, so the write must have reached the database by then.
    EXPECT_EQ(stored(), "Acme Corp");
}

TEST_F(QuitWithAnOpenEditor, AWindowClosedFirstTakesTheSameWrite) {
    select_first_cell();
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    ASSERT_TRUE(h.find("cell-editor"));
    shell.grid = view;
    h.type(" Ltd");
    settle();
    // What the shell's release leaves for the last window's exit.
    auto shutdown = released_shell_shutdown(shell);
    // The callable takes no argument: what it needs for the write was gathered from the shell when
    // it was made.
    shutdown();
    EXPECT_EQ(stored(), "Acme Ltd");
}

TEST_F(QuitWithAnOpenEditor, NothingIsWrittenWithoutAChange) {
    shell.grid = view;
    EXPECT_TRUE(collect_quit_items(shell).work.empty());  // no editor open
    select_first_cell();
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    ASSERT_TRUE(h.find("cell-editor"));
    // An open editor alone is no work; only text that differs from the stored value gives an item.
    // Otherwise each quit would write the row again.
    EXPECT_TRUE(collect_quit_items(shell).work.empty());  // the text is as it opened
    EXPECT_EQ(stored(), "Acme");
}

TEST_F(QuitWithAnOpenEditor, AFailedWriteIsReportedNotDropped) {
    select_first_cell();
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    ASSERT_TRUE(h.find("cell-editor"));
    shell.grid = view;
    h.type(" Corp");
    settle();
    // The row went away under the editor: the write at quit cannot land.
    const std::string record = record_at(1);
    ASSERT_FALSE(record.empty());
    // Deleted through the store and not through the grid, so the editor stays open with its text
    // for a record that is gone.
    ASSERT_TRUE(storage::delete_rows(store->store(), store->table.id, {record}));
    auto items = collect_quit_items(shell);
    ASSERT_EQ(items.work.size(), 1u);
    // items is moved into the routine below, so the shared report has to be taken out first.
    auto report = items.report;
    auto held = run_quit_routine(std::move(items), std::chrono::seconds(30));
    // The quit thread writes the report, so it is read under its mutex.
    std::lock_guard lock(report->mutex);
    ASSERT_TRUE(report->edit_failure);
    EXPECT_FALSE(report->edit_failure->empty());
}

// The warning needs three things together: a failed write, a window, and a quit not asked for by a
// signal. The first case has all three, and each of the others lacks one.
TEST(QuitEnd, AnUnsavedEditIsSaidBeforeTheEndWhileTheWindowStands) {
    ui::TestHarness h;
    h.open_window(ui::make_entity<Shell>(nullptr, UiPrefs{}, std::nullopt));
    QuitReport failed;
    failed.edit_failure = "The row was deleted";
    const QuitReport fine;
    struct Case {
        const char* name;
        const QuitReport* report;
        bool by_signal;
        bool window;
        bool warned;
    };
    const Case cases[] = {
        {"failed write, window open", &failed, false, true, true},
        {"failed write, asked by a signal", &failed, true, true, false},
        {"failed write, no window", &failed, false, false, false},
        {"write done", &fine, false, true, false},
    };
    for (const auto& c : cases) {
        // One harness serves all the cases, so a prompt left from the case before would be counted
        // again.
        h.platform().prompts.clear();
        int ended = 0;
        // A null app stands for a quit without a window.
        finish_quit(c.window ? &h.app() : nullptr, *c.report, c.by_signal, [&] { ++ended; });
        // The end must run exactly once in each case, with or without a warning: a lost edit
        // doesn't stop the quit.
        EXPECT_EQ(ended, 1) << c.name;
        ASSERT_EQ(h.platform().prompts.size(), c.warned ? 1u : 0u) << c.name;
        if (!c.warned) continue;
        const auto& prompt = h.platform().prompts.front();
        EXPECT_EQ(prompt.level, ui::PromptLevel::Warning);
        EXPECT_EQ(prompt.message, "Your last edit wasn't saved");
        // The failure text goes into the sentence as it stands and the period is added behind it,
        // which is why "The row was deleted" has none of its own.
        EXPECT_EQ(prompt.detail,
                  "The text you typed couldn't be written: The row was deleted. "
                  "Zevadev is closing, so that text is lost.");
    }
}

}  // namespace
}  // namespace zevadev::app
