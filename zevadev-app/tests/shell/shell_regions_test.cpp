// The shell's regions around the grid on the headless harness: the table list's hand-over when
// tables come and go, the table history rail, Restore and Fork of a version preview, and the
// surface slots' lifetimes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "shell/history/history_panel.hpp"
#include "shell/shell_window_fixture.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "store/local_workspace.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/storage/version_store.hpp"
#include "zevadev/ui/table.hpp"

namespace zevadev::app {
namespace {

using ShellRegionsTest = ShellFrameTest;

// The open workspace's tables as the store lists them now.
std::vector<storage::TableListEntry> stored_tables(Shell& s) {
    auto list = load_table_list(s.open_workspace->workspace, *s.access,
                                s.open_workspace->store_workspace_id);
    EXPECT_TRUE(list.has_value());
    return list.value_or(std::vector<storage::TableListEntry>{});
}

TEST_F(ShellRegionsTest, AppliedTableListKeepsMovesOrReplacesTheActiveTable) {
    const auto ids = make_tables({"A", "B", "C"});
    open();
    ASSERT_TRUE(h_->click("table:1"));
    settle();
    ASSERT_EQ(text("grid-table-name"), "B");
    ASSERT_EQ(tab_labels(), (std::vector<std::string>{"A", "B"}));

    // Renamed: the same table stays active and is not loaded again.
    std::uint64_t generation = 0;
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        generation = s.load_generation;
        auto renamed = desktop_runtime::rename_table_command(s.open_workspace->workspace, *s.access,
                                                             ids[1], "B2");
        ASSERT_TRUE(renamed.has_value()) << renamed.error().display();
        s.apply_table_list(std::move(*renamed), h_->app());
        cx.notify();
    });
    settle();
    EXPECT_EQ(text("grid-table-name"), "B2");
    EXPECT_EQ(shell_.read([](const Shell& s) { return s.load_generation; }), generation);

    // The active table is deleted: the first table opens and the deleted one's tab goes.
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        ASSERT_TRUE(
            desktop_runtime::delete_table_command(s.open_workspace->workspace, *s.access, ids[1])
                .has_value());
        s.apply_table_list(stored_tables(s), h_->app());
        cx.notify();
    });
    settle();
    EXPECT_EQ(text("grid-table-name"), "A");
    EXPECT_EQ(tab_labels(), std::vector<std::string>{"A"});
    EXPECT_TRUE(h_->find("grid-view"));

    // A wanted table that is not in the list is ignored.
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        s.pending_table_id = "no-such-table";
        s.apply_table_list(stored_tables(s), h_->app());
        EXPECT_FALSE(s.pending_table_id.has_value());
        cx.notify();
    });
    settle();
    EXPECT_EQ(text("grid-table-name"), "A");

    // The last tables go: no grid, no tab, the empty workspace's page.
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        for (const auto& id : {ids[0], ids[2]})
            ASSERT_TRUE(
                desktop_runtime::delete_table_command(s.open_workspace->workspace, *s.access, id)
                    .has_value());
        s.apply_table_list(stored_tables(s), h_->app());
        EXPECT_FALSE(s.grid.has_value());
        EXPECT_TRUE(s.table_tabs.empty());
        EXPECT_EQ(s.active_table, 0u);
        cx.notify();
    });
    settle();
    EXPECT_TRUE(h_->find("no-tables"));
    EXPECT_TRUE(tab_labels().empty());
}

TEST_F(ShellRegionsTest, AnOpenCellEditIsWrittenBeforeAnotherTableOpens) {
    make_tables({"A", "B"});
    open();
    ASSERT_TRUE(h_->click("add-row"));
    settle();
    auto first_cell = [&] {
        std::string text;
        shell_.update([&](Shell& s, ui::EntityContext&) {
            s.grid->update([&](GridView& g, ui::EntityContext&) {
                g.table().update([&](ui::Table& t, ui::EntityContext&) {
                    if (const auto* r = t.delegate_as<GridDelegate>().row_at(0))
                        text = r->display_text(0);
                });
            });
        });
        return text;
    };
    shell_.update([&](Shell& s, ui::EntityContext&) {
        s.grid->update([&](GridView& g, ui::EntityContext&) {
            g.select_cell(0, 0);
            h_->window().focus(g.focus_handle());
        });
    });
    settle();
    ASSERT_TRUE(h_->keystroke("enter"));
    settle();
    ASSERT_TRUE(h_->find("cell-editor"));
    h_->type("Ada");
    settle();

    // The switcher opens B; the typed text is in A's record, and no editor is left over B.
    ASSERT_TRUE(h_->click("status-table"));
    settle();
    ASSERT_TRUE(h_->click("status-table-option:1"));
    settle();
    EXPECT_EQ(text("grid-table-name"), "B");
    EXPECT_FALSE(h_->find("cell-editor"));
    ASSERT_TRUE(h_->click("table:0"));
    settle();
    EXPECT_EQ(first_cell(), "Ada");
    EXPECT_FALSE(h_->find("table-error"));
}

TEST_F(ShellRegionsTest, ALaterGoodLoadClearsALoadFailureButNotAWorkspaceNotice) {
    const auto ids = make_tables({"A"});
    open();
    auto finish = [&](std::optional<std::string> error) {
        shell_.update([&](Shell& s, ui::EntityContext&) {
            ASSERT_TRUE(s.grid.has_value());
            s.grid->update([&](GridView&, ui::EntityContext& cx) {
                cx.emit_event(GridLoadFinished{ids[0], error, 4, 2});
            });
        });
        settle();
    };
    finish("The view's filter names a field that is gone.");
    ASSERT_TRUE(h_->find("sidebar-error"));
    finish(std::nullopt);
    EXPECT_FALSE(h_->find("sidebar-error"));
    EXPECT_EQ(text("status-rows"), "2 / 4 rows");

    // A notice of the workspace's own data stays until it is dismissed.
    change([](Shell& s) {
        s.sidebar_error = "Couldn't read the tables.";
        s.open_failure_kind = Shell::OpenFailureKind::Other;
    });
    finish(std::nullopt);
    EXPECT_TRUE(h_->find("sidebar-error"));
}

TEST(HistoryDayLabel, FollowsTheLocalCalendarDay) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "America/New_York", 1);
    tzset();
    // 2026-03-10 12:00 local (16:00 UTC).
    const std::int64_t now = 1773158400000;
    const std::int64_t hour = 3600000;
    struct Case {
        const char* name;
        std::int64_t at;
        const char* label;
    } cases[] = {
        {"earlier today", now - 11 * hour, "Today"},
        // 23:30 local on the 9th is still the 10th in UTC.
        {"before local midnight", now - 12 * hour - 30 * 60000, "Yesterday"},
        {"two days back", now - 48 * hour, "Mar 8"},
        {"another month", now - 40 * 24 * hour, "Jan 29"},
    };
    for (const auto& c : cases) EXPECT_EQ(history_day_label(c.at, now), c.label) << c.name;
    if (old) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(ShellRegionsTest, HistoryRailListsTheOpenTablesChangesAndFollowsTheTable) {
    const auto ids = make_tables({"A", "B"});
    open();
    EXPECT_FALSE(h_->find("history-rail"));
    change([](Shell& s) { s.history_panel_open = true; });
    ASSERT_TRUE(h_->find("history-rail"));
    auto rows = h_->find_prefix("history-row:");
    ASSERT_FALSE(rows.empty());
    EXPECT_FALSE(text("history-title:0").empty());
    EXPECT_EQ(text("day-header:0"), "TODAY");
    EXPECT_FALSE(h_->find("history-empty"));
    // The short reference copies the whole commit id.
    ASSERT_TRUE(h_->click("history-ref:0"));
    const std::string commit =
        shell_.read([](const Shell& s) { return s.history.entries.front().commit_id; });
    EXPECT_EQ(h_->platform().clipboard, commit);
    EXPECT_NE(text("history-ref:0"), commit);

    // Another table: its own list, never the previous table's rows.
    ASSERT_TRUE(h_->click("table:1"));
    settle();
    ASSERT_TRUE(h_->find("history-rail"));
    EXPECT_NE(text("history-rail").find("B"), std::string::npos);
    shell_.update([&](Shell& s, ui::EntityContext&) {
        EXPECT_EQ(s.history.table_id, ids[1]);
        EXPECT_FALSE(s.history.loading);
    });

    // Another surface hides the rail; the close button closes it.
    change([](Shell& s) { s.active_surface = kSettingsSurface; });
    EXPECT_FALSE(h_->find("history-rail"));
    change([](Shell& s) { s.active_surface = kTableSurface; });
    ASSERT_TRUE(h_->click("history-close"));
    settle();
    EXPECT_FALSE(h_->find("history-rail"));
}

TEST_F(ShellRegionsTest, ForkOfAVersionOpensTheNewTableAndRestoreAsksFirst) {
    const auto ids = make_tables({"Leads"});
    open();
    // The table's only change is its current version, which can't be forked.
    std::string commit;
    shell_.update([&](Shell& s, ui::EntityContext&) {
        auto history = desktop_runtime::run_command(
            s.open_workspace->workspace, *s.access, desktop_runtime::WorkspaceCapability::Read,
            [&](const storage::StoreHandle& store) {
                return storage::list_table_history(store, ids[0], 50);
            });
        ASSERT_TRUE(history && !history->empty());
        commit = history->back().commit_id;
    });
    auto preview = [&] {
        change([&](Shell& s) {
            VersionPreview v;
            v.table_id = ids[0];
            v.commit_id = commit;
            v.label = "abc1234";
            s.version_preview = v;
        });
    };
    preview();
    ASSERT_TRUE(h_->find("version-banner"));

    // Restore asks first; cancelling changes nothing.
    ASSERT_TRUE(h_->click("version-restore"));
    settle();
    EXPECT_EQ(text("confirm-message"), "Restore to abc1234?");
    ASSERT_TRUE(h_->click("cancel"));
    settle();
    EXPECT_TRUE(h_->find("version-banner"));

    // Fork asks which rows the new table takes, all rows first.
    auto fork = [&](const char* rows) {
        ASSERT_TRUE(h_->click("version-fork"));
        settle();
        ASSERT_TRUE(h_->find("fork-dialog"));
        EXPECT_NE(text("fork-dialog").find("Fork from abc1234"), std::string::npos);
        EXPECT_TRUE(h_->find("fork-rows-all")->checked);
        ASSERT_TRUE(h_->click(rows));
        ASSERT_TRUE(h_->click("fork-submit"));
        settle();
    };
    // A refusal stays in the dialog, which stays open; another choice clears it.
    fork("fork-rows-all");
    ASSERT_TRUE(h_->find("fork-error"));
    EXPECT_NE(text("fork-error").find("already the current version"), std::string::npos);
    ASSERT_TRUE(h_->click("fork-rows-none"));
    settle();
    EXPECT_FALSE(h_->find("fork-error"));
    EXPECT_TRUE(h_->find("fork-rows-none")->checked);
    ASSERT_TRUE(h_->click("fork-cancel"));
    settle();
    EXPECT_FALSE(h_->find("fork-dialog"));

    // Once the table changed, its first version forks into a new table, which opens.
    shell_.update([&](Shell& s, ui::EntityContext&) {
        ASSERT_TRUE(desktop_runtime::rename_table_command(s.open_workspace->workspace, *s.access,
                                                          ids[0], "Contacts")
                        .has_value());
    });
    fork("fork-rows-none");
    EXPECT_FALSE(h_->find("fork-dialog")) << "a success closes the dialog";
    EXPECT_EQ(text("grid-table-name"), "Contacts (fork)");
    EXPECT_EQ(tab_labels(), (std::vector<std::string>{"Contacts", "Contacts (fork)"}));
}

TEST_F(ShellRegionsTest, SurfacesLiveWhileTheirSlotIsDrawnAndStartAfresh) {
    make_tables({"A"});
    open();
    ASSERT_TRUE(h_->click("enrichments"));
    settle();
    ASSERT_TRUE(h_->find("enrichments-page"));
    ASSERT_TRUE(h_->click("catalog-search"));
    h_->type("acme");
    settle();
    EXPECT_NE(text("catalog-search").find("acme"), std::string::npos);

    // The other kind is another catalog; coming back makes a fresh one.
    ASSERT_TRUE(h_->click("integrations"));
    settle();
    ASSERT_TRUE(h_->find("integrations-page"));
    EXPECT_EQ(text("catalog-search").find("acme"), std::string::npos);
    ASSERT_TRUE(h_->click("enrichments"));
    settle();
    ASSERT_TRUE(h_->find("enrichments-page"));
    EXPECT_EQ(text("catalog-search").find("acme"), std::string::npos);

    // Each interface has a dashboard of its own; the hub shows without one.
    change([](Shell& s) {
        s.active_surface = kInterfacesSurface;
        s.open_dashboard = "one";
    });
    EXPECT_TRUE(h_->find("interface-one"));
    change([](Shell& s) { s.open_dashboard = "two"; });
    EXPECT_TRUE(h_->find("interface-two"));
    EXPECT_FALSE(h_->find("interface-one"));
    change([](Shell& s) { s.open_dashboard.reset(); });
    EXPECT_TRUE(h_->find("interfaces-hub"));

    // Version control always opens on the last seven days; settings name the workspace.
    change([](Shell& s) { s.active_surface = kVersionControlSurface; });
    EXPECT_EQ(text("vc-date-label"), "Last 7 days");
    change([](Shell& s) { s.active_surface = kSettingsSurface; });
    EXPECT_TRUE(h_->find("settings-page"));
    EXPECT_TRUE(h_->find("settings-workspace-name"));
}

}  // namespace
}  // namespace zevadev::app
