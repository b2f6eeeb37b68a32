// The quit with a cell editor open: its typed text is written on the quit thread, within the
// quit's deadline, before the workspace handles are locked.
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

class QuitWithAnOpenEditor : public ::testing::Test {
protected:
    void SetUp() override {
        bind_keys(h.app());
        auto made = testing::make_grid_test_store(0);
        ASSERT_TRUE(made.has_value()) << made.error();
        store = std::move(*made);
        for (const char* name : {"Initech", "Acme"})
            ASSERT_TRUE(
                storage::add_row(store->store(), store->table.id,
                                 {{store->table.fields.front().id, model::CellValue::text(name)}}));
        view =
            make_grid_view(h.app().executors(), store->workspace, store->access, store->table.id);
        h.open_window(view);
        settle();
    }
    void select_first_cell() {
        view.update([&](GridView& v, ui::EntityContext&) {
            v.select_cell(1, 0);
            h.window().focus(v.focus_handle());
        });
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            h.run_until_idle();
            h.draw();
        }
    }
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
        sqlite3_finalize(st);
        return out;
    }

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
    h.type(" Corp");
    settle();
    auto items = collect_quit_items(shell);
    ASSERT_EQ(items.work.size(), 1u);
    auto held = run_quit_routine(std::move(items), std::chrono::seconds(30));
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
    EXPECT_TRUE(collect_quit_items(shell).work.empty());  // the text is as it opened
    EXPECT_EQ(stored(), "Acme");
}

}  // namespace
}  // namespace zevadev::app
