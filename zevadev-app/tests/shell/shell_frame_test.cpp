// The shell's frame on the headless harness over a real local workspace: the empty workspace,
// the tables home, tabs (reorder by drag, saved and restored), the status-bar table switcher,
// the grid area's banners and toasts, and the update path.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/edit/grid_view_editing.hpp"
#include "shell/background/quit_hook.hpp"
#include "shell/shell_window_fixture.hpp"
#include "shell/shell.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/app/deep_links.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/desktop_runtime/table/table_commands.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/testing/temp_dir.hpp"
#include "zevadev/ui/test_harness.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

// Covers both ways out of the name field that opens with a new table: Enter saves the typed name,
// a press elsewhere drops it. The checks read the sidebar, the tab, the grid title and the status
// bar, since each shows the name separately.
TEST_F(ShellFrameTest, EmptyWorkspaceOffersTheFirstTableAndCreatingItOpensIt) {
    open();
    EXPECT_EQ(text("tables-empty"), "No tables yet");
    ASSERT_TRUE(h_->click("create-first-table"));
    settle();
    ASSERT_TRUE(h_->find("dropdown-menu:create-first-table"));
    EXPECT_FALSE(h_->find("create-csv-table")->disabled);
    EXPECT_FALSE(h_->find("create-webhook-table")->disabled);
    ASSERT_TRUE(h_->click("create-blank-table"));
    settle();
    EXPECT_FALSE(h_->find("no-tables"));
    EXPECT_EQ(text("grid-table-name"), "Table 1");
    EXPECT_EQ(tab_labels(), std::vector<std::string>{"Table 1"});
    EXPECT_TRUE(h_->find("table-item:0")->selected);
    EXPECT_EQ(text("status-table"), "Table 1");
    EXPECT_TRUE(h_->find("grid-view")) << "the table's grid is shown";

    // The new table's name is being edited at once; Enter saves it.
    ASSERT_TRUE(h_->find("table-rename-input"));
    // Nothing clears the field first, so typing has to replace the suggested name: the result is
    // "Leads", not "Table 1Leads".
    h_->type("Leads");
    h_->keystroke("enter");
    settle();
    EXPECT_FALSE(h_->find("table-rename-input"));
    EXPECT_EQ(text("table:0"), "Leads");
    EXPECT_EQ(tab_labels(), std::vector<std::string>{"Leads"});
    EXPECT_EQ(text("status-rows"), "0 / 0 rows");

    // A second table: a press outside its name field keeps the store's name.
    ASSERT_TRUE(h_->click("add-table"));
    settle();
    ASSERT_TRUE(h_->click("create-blank-table"));
    settle();
    ASSERT_TRUE(h_->find("table-rename-input"));
    h_->type("Typed");
    // The grid's title lies outside the input, so this press ends the edit. "Typed" is lost and
    // the table keeps "Table 2", the name it was created with.
    ASSERT_TRUE(h_->click("grid-table-name"));
    settle();
    EXPECT_FALSE(h_->find("table-rename-input"));
    EXPECT_EQ(text("table:1"), "Table 2");
    EXPECT_EQ(text("grid-table-name"), "Table 2");
}

TEST_F(ShellFrameTest, ClosingTheLastTabShowsTheTablesHomeWhoseRowsOpenTables) {
    const auto ids = make_tables({"Leads", "Accounts"});
    open();
    EXPECT_EQ(text("grid-table-name"), "Leads");  // the first table opens with a tab
    // Only one tab is open here, so the plain id is enough to find its close button.
    ASSERT_TRUE(h_->click("tab-close"));
    settle();
    ASSERT_TRUE(h_->find("tables-home"));
    EXPECT_EQ(text("home-group:0"), "TODAYFilter by recency");
    EXPECT_TRUE(h_->find("home-table-" + ids[0]) && h_->find("home-table-" + ids[1]));

    ASSERT_TRUE(h_->click("home-search-input"));
    // The search ignores case: "acc" keeps Accounts and drops Leads. One more letter makes "accx",
    // which matches neither and brings up the empty message.
    h_->type("acc");
    settle();
    EXPECT_FALSE(h_->find("home-table-" + ids[0]));
    h_->type("x");
    settle();
    EXPECT_EQ(text("home-empty"), "No tables match \u201caccx\u201d.");

    // Back from a table, the home starts with an empty search.
    h_->keystroke("backspace");
    settle();
    ASSERT_TRUE(h_->click("home-table-" + ids[1]));
    settle();
    EXPECT_EQ(text("grid-table-name"), "Accounts");
    ASSERT_TRUE(h_->click("tab-close"));
    settle();
    // Leads does not match "acc", so its row can only be here if the old search text was dropped.
    EXPECT_TRUE(h_->find("home-table-" + ids[0])) << "search text should be gone";
}

// Follows the tab order from the drag to the preferences file and back into a new window. The
// middle part pins down when that file is written: after a quiet delay, once for a burst of
// changes, and at the quit if a save is still waiting.
TEST_F(ShellFrameTest, DraggedTabOrderIsSavedAndComesBackWithTheTabs) {
    const auto ids = make_tables({"A", "B", "C"});
    open();
    ASSERT_TRUE(h_->click("table:1"));
    settle();
    ASSERT_TRUE(h_->click("table:2"));
    settle();
    ASSERT_EQ(tab_labels(), (std::vector<std::string>{"A", "B", "C"}));

    // Across two neighbours in one drag: two moves, the second from where the first left it.
    ASSERT_TRUE(h_->drag("tab:0", centre_of("tab:2")));
    settle();
    EXPECT_EQ(tab_labels(), (std::vector<std::string>{"B", "C", "A"}));

    // The file is parsed as plain JSON instead of through read_ui_prefs, so the stored key names
    // and value forms are checked too. Entries of tabOrder carry a "table:" prefix, while
    // activeTableId is the bare id.
    auto saved = platform::json::parse(prefs_text());
    ASSERT_TRUE(saved.has_value()) << prefs_text();
    const auto* entry = saved->find("workspaces");
    ASSERT_TRUE(entry && entry->is_object() && entry->members().size() == 1u) << prefs_text();
    const auto& tabs = entry->members()[0].value;
    std::vector<std::string> order;
    for (const auto& k : tabs.find("tabOrder")->items()) order.push_back(k.as_string());
    EXPECT_EQ(order,
              (std::vector<std::string>{"table:" + ids[1], "table:" + ids[2], "table:" + ids[0]}));
    // C was opened last and stays active: dragging A's tab moves it without activating it.
    EXPECT_EQ(tabs.find("activeTableId")->as_string(), ids[2]);

    // A drawing without a change writes nothing.
    fs::remove(folder_ / kUiPrefsFileName);
    change([](Shell&) {});
    EXPECT_FALSE(fs::exists(folder_ / kUiPrefsFileName));
    change([](Shell& s) { s.ui_zoom = 11; });
    EXPECT_FALSE(fs::exists(folder_ / kUiPrefsFileName)) << "the save waits for its timer";
    h_->advance_clock(Shell::kPrefsSaveDelay);
    ASSERT_TRUE(fs::exists(folder_ / kUiPrefsFileName));

    // Changes within the wait make one write, of the last state.
    fs::remove(folder_ / kUiPrefsFileName);
    // The three waits add up to about one whole delay after the first change, yet no file may
    // appear in the loop. The full delay after it then brings out 14, the last value, in a single
    // write.
    for (std::uint8_t zoom : {12, 13, 14}) {
        change([zoom](Shell& s) { s.ui_zoom = zoom; });
        h_->advance_clock(Shell::kPrefsSaveDelay / 3);
        EXPECT_FALSE(fs::exists(folder_ / kUiPrefsFileName)) << int(zoom);
    }
    h_->advance_clock(Shell::kPrefsSaveDelay);
    EXPECT_EQ(read_ui_prefs(folder_ / kUiPrefsFileName).ui_zoom, 14);
    // A save still waiting at the quit is written by the quit's work.
    change([](Shell& s) { s.ui_zoom = 15; });
    // The clock has not moved since the change to 15, so the timer cannot have written it. The
    // work is collected inside the shell's update and run after that update has returned.
    auto items = shell_.update([](Shell& s, ui::EntityContext&) { return collect_quit_items(s); });
    for (auto& work : items.work) work();
    EXPECT_EQ(read_ui_prefs(folder_ / kUiPrefsFileName).ui_zoom, 15);

    // A new window opens only the active table; the others come back at their saved places.
    open();
    EXPECT_EQ(tab_labels(), std::vector<std::string>{"C"});
    EXPECT_EQ(text("grid-table-name"), "C");
    // The saved order is B, C, A. With only C open, A goes to its right; B, opened after A, still
    // goes to the left of C. The sidebar keeps its own order, so table:0 is still A after the
    // drag.
    ASSERT_TRUE(h_->click("table:0"));
    settle();
    EXPECT_EQ(tab_labels(), (std::vector<std::string>{"C", "A"}));
    ASSERT_TRUE(h_->click("table:1"));
    settle();
    EXPECT_EQ(tab_labels(), (std::vector<std::string>{"B", "C", "A"}));
}

TEST_F(ShellFrameTest, ClosingTheActiveTabActivatesTheTabOpenedLast) {
    make_tables({"A", "B", "C"});
    open();
    ASSERT_TRUE(h_->click("table:2"));
    settle();
    ASSERT_TRUE(h_->click("table:1"));
    settle();
    ASSERT_TRUE(h_->click("table:0"));
    settle();
    // Opened A, C, B (then A was shown again): closing A leaves B, opened last.
    ASSERT_TRUE(h_->find_suffix("tab:0/tab-close"));
    const auto close_a = h_->find_suffix("tab:0/tab-close")->bounds.center();
    h_->click_at(close_a);
    settle();
    EXPECT_EQ(text("grid-table-name"), "B");
    // C was opened before B, yet B stands first: the strip's order is separate from the opening
    // order that chooses the next active tab.
    EXPECT_EQ(tab_labels(), (std::vector<std::string>{"B", "C"}));
}

TEST_F(ShellFrameTest, StatusBarSwitcherListsTheTablesAndOpensTheChosenOne) {
    make_tables({"A", "B"});
    open();
    ASSERT_TRUE(h_->click("status-table"));
    settle();
    ASSERT_TRUE(h_->find("status-table-menu"));
    EXPECT_TRUE(h_->find("status-table")->selected);
    EXPECT_TRUE(h_->find("status-table-option:0")->selected);
    // Choosing the active table only closes the list.
    ASSERT_TRUE(h_->click("status-table-option:0"));
    settle();
    EXPECT_FALSE(h_->find("status-table-menu"));
    // Read after the first choice, so the step of exactly one at the end belongs to opening B
    // alone. A second load of the same table would make it two.
    const auto generation = shell_.read([](const Shell& s) { return s.load_generation; });

    ASSERT_TRUE(h_->click("status-table"));
    settle();
    ASSERT_TRUE(h_->click("status-table-option:1"));
    settle();
    EXPECT_FALSE(h_->find("status-table-menu"));
    EXPECT_EQ(text("status-table"), "B");
    EXPECT_EQ(tab_labels(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(shell_.read([](const Shell& s) { return s.load_generation; }), generation + 1);
}

TEST_F(ShellFrameTest, TopBarSurfacesGetTabsAndInterfacesClearsTheDashboard) {
    make_tables({"A"});
    open();
    ASSERT_TRUE(h_->click("enrichments"));
    settle();
    ASSERT_TRUE(h_->click("integrations"));  // straight from one surface to the other
    settle();
    EXPECT_TRUE(h_->find("integrations-page"));
    EXPECT_EQ(tab_labels(), (std::vector<std::string>{"A", "Enrichments", "Integrations"}));
    // Pressing the button of the surface already shown leaves it and returns to the table.
    ASSERT_TRUE(h_->click("integrations"));
    settle();
    EXPECT_EQ(text("grid-table-name"), "A");
    EXPECT_EQ(tab_labels().size(), 3u) << "a surface keeps its tab when left";

    change([](Shell& s) {
        s.active_surface = kInterfacesSurface;
        s.open_dashboard = "dash";
    });
    EXPECT_TRUE(h_->find("interface-dash"));
    // The first press leaves the interfaces for table A and the second comes back. Finding the hub
    // there, and not interface-dash, shows that open_dashboard was cleared on the way.
    ASSERT_TRUE(h_->click("interfaces"));
    settle();
    EXPECT_EQ(text("grid-table-name"), "A");
    ASSERT_TRUE(h_->click("interfaces"));
    settle();
    EXPECT_TRUE(h_->find("interfaces-hub"));
    EXPECT_EQ(h_->find("agent")->tooltip, "Show agent panel");
}

// Sets the shell's error and export fields directly, so no disk failure or real export is needed.
// Each banner depends on its own field, which is why dismissing the save error must leave the run
// error in place.
TEST_F(ShellFrameTest, BannersAndTheExportToastFollowTheShellState) {
    make_tables({"A"});
    open();
    change([](Shell& s) {
        s.table_error = "disk full";
        s.run_error = "no key";
    });
    const auto save = h_->find("table-error"), run = h_->find("run-error");
    ASSERT_TRUE(save && run);
    EXPECT_LT(save->bounds.origin.y, run->bounds.origin.y) << "the save error comes first";
    ASSERT_TRUE(h_->click("table-error-dismiss"));
    settle();
    EXPECT_FALSE(h_->find("table-error"));
    EXPECT_TRUE(h_->find("run-error"));

    // The progress object is shared between the shell and whoever runs the export, and its
    // cancelled flag is how a stop is asked for.
    auto progress = [](bool cancelled) {
        auto p = std::make_shared<desktop_runtime::ExportProgress>();
        p->cancelled = cancelled;
        return p;
    };
    struct Case {
        const char* name;
        ExportState state;
        const char* detail;
        const char* title_part;
    };
    // ExportRunning takes the total before the rows done, so 1234567 and 0 read "0 of 1,234,567
    // rows". Once cancelled is set, "Stopping" replaces the count, and 3 of 10 is not shown. A
    // null detail leaves the detail text unchecked, and an unknown failure code falls back to the
    // general message.
    const Case cases[] = {
        {"running", ExportRunning{progress(false), 1'234'567, 0, {}}, "0 of 1,234,567 rows",
         "Exporting CSV"},
        {"stopping", ExportRunning{progress(true), 10, 3, {}}, "Stopping", "Exporting CSV"},
        {"one row", ExportDone{"/tmp/out/leads.csv", 1}, "leads.csv", "Exported 1 row"},
        {"no name", ExportDone{"/tmp/out/..", 1000}, nullptr, "Exported 1,000 rows"},
        {"too large", ExportFailed{"ZEVADEV_EXPORT_TOO_LARGE"},
         "Exports stop at 100,000 rows and 50 MB. Filter the view, then try again.",
         "Couldn't export"},
        {"unknown code", ExportFailed{"ZEVADEV_SOMETHING"}, "Something went wrong. Try again.",
         "Couldn't export"},
    };
    for (const auto& c : cases) {
        change([&](Shell& s) { s.export_state = c.state; });
        ASSERT_TRUE(h_->find("export-toast")) << c.name;
        // The title is searched for within the toast's text, because that text also holds the
        // detail.
        EXPECT_NE(text("export-toast").find(c.title_part), std::string::npos)
            << c.name << ": " << text("export-toast");
        if (c.detail) {
            EXPECT_EQ(text("export-toast-detail"), c.detail) << c.name;
        }
    }
    // Cancel asks the export to stop; the toast stays until the export ends.
    auto stop = progress(false);
    change([&](Shell& s) { s.export_state = ExportRunning{stop, 5, 1, {}}; });
    ASSERT_TRUE(h_->click("export-cancel"));
    settle();
    EXPECT_TRUE(stop->cancelled.load());
    EXPECT_EQ(text("export-toast-detail"), "Stopping");
    // No export is running that could end, so its end is set by hand. The toast then offers a
    // dismiss button, which removes it.
    change([](Shell& s) { s.export_state = ExportFailed{"x"}; });
    ASSERT_TRUE(h_->click("export-dismiss"));
    settle();
    EXPECT_FALSE(h_->find("export-toast"));
}

TEST_F(ShellFrameTest, TickedRowsShowTheSelectionBarAndAreDeletedAfterTheConfirmation) {
    make_tables({"A"});
    open();
    // Three rows through the "New row" button; the counts follow each reload.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(h_->click("add-row"));
        settle();
    }
    EXPECT_EQ(text("status-rows"), "3 / 3 rows");
    EXPECT_FALSE(h_->find("selection-bar"));

    // Hovering a row's gutter shows its box.
    auto tick = [&](std::size_t position) {
        const auto gutters = h_->find_prefix("gutter");
        ASSERT_GT(gutters.size(), position);
        h_->move_to(gutters[position].bounds.center());
        settle();
        ASSERT_TRUE(h_->click("row-check:" + std::to_string(position))) << position;
        settle();
    };
    // Rows 0 and 2 are not neighbours, so the second tick must add to the selection without
    // replacing it or filling the gap. Deleting both leaves one row of three.
    tick(0);
    tick(2);
    EXPECT_EQ(text("selection-count"), "2 rows selected");
    EXPECT_EQ(text("status-selection"), "2 rows selected");

    ASSERT_TRUE(h_->click("delete-rows"));
    settle();
    EXPECT_EQ(text("confirm-message"), "Delete 2 rows?");
    ASSERT_TRUE(h_->click("ok"));
    settle();
    EXPECT_FALSE(h_->find("selection-bar"));
    EXPECT_EQ(text("status-rows"), "1 / 1 rows");

    // The remaining row has moved up to position 0. Clearing removes both the bar and the status
    // text, this time without deleting anything.
    tick(0);
    EXPECT_EQ(text("selection-count"), "1 row selected");
    ASSERT_TRUE(h_->click("clear-rows"));
    settle();
    EXPECT_FALSE(h_->find("selection-bar"));
    EXPECT_FALSE(h_->find("status-selection"));
}

TEST_F(ShellFrameTest, GridWriteFailuresAndEditNotesReachTheirOwnPlaces) {
    make_tables({"A"});
    open();
    // Emits the event from the grid's own context, as the grid itself would, so the shell's
    // handling is tested without a failing disk. Events are delivered before the checks by the
    // settle that follows the update.
    auto emit = [&](auto event) {
        shell_.update([&](Shell& s, ui::EntityContext&) {
            ASSERT_TRUE(s.grid.has_value());
            s.grid->update([&](GridView&, ui::EntityContext& cx) { cx.emit_event(event); });
        });
        settle();
    };
    emit(GridWriteFailed{std::string(), "A: disk full"});
    ASSERT_TRUE(h_->find("table-error"));
    EXPECT_NE(h_->find("table-error")->text.find("A: disk full"), std::string::npos);
    // A note of a finished paste clears the error and never shows under it.
    emit(GridEditNotice{true, std::string("2 cells didn't fit and were left empty")});
    EXPECT_FALSE(h_->find("table-error"));
    EXPECT_EQ(text("status-edit-note"), "2 cells didn't fit and were left empty");
}

// A saved id that matches no table must not leave the window without a grid: the first table opens
// in its place, with the only tab.
TEST_F(ShellFrameTest, SavedActiveTableThatIsGoneOpensTheFirstTable) {
    make_tables({"A", "B"});
    fs::create_directories(folder_);
    // Saved tabs are keyed by workspace id, so the workspace is opened once just to learn it. The
    // temporary result is released when the lambda returns, before the window opens the same
    // folder.
    auto registry_open = [&] {
        desktop_runtime::AccessState access;
        return open_local_workspace(folder_, access)->id;
    };
    const std::string workspace = registry_open();
    // The unnamed stream is closed at the end of this statement, so the whole text is on disk
    // before open() reads it.
    std::ofstream(folder_ / kUiPrefsFileName)
        << R"({"workspaces":{")" << workspace << R"(":{"activeTableId":"deleted"}}})";
    open();
    EXPECT_EQ(text("grid-table-name"), "A");
    EXPECT_EQ(tab_labels(), std::vector<std::string>{"A"});
}

TEST_F(ShellFrameTest, SidebarVersionLineAndUpdateNoticeFollowTheUpdater) {
    open();
    using U = UpdateStatus;
    struct Case {
        const char* name;
        UpdateStatus status;
        bool deferred;
        const char* line;  // null: the update notice stands in its place
        bool check;
    };
    // The status holds the state, the percentage, the new version and a message, so 42 and "0.2.0"
    // give "Downloading 0.2.0… 42%". Ready has two faces: the notice at first, and a plain line
    // once deferred. The check button goes only with Idle and UpToDate.
    const Case cases[] = {
        {"idle", {U::Idle, 0, "", ""}, false, "v0.1.70", true},
        {"up to date", {U::UpToDate, 0, "", ""}, false, "v0.1.70 \u00b7 Up to date", true},
        {"downloading",
         {U::Downloading, 42, "0.2.0", ""},
         false,
         "v0.1.70 \u00b7 Downloading 0.2.0\u2026 42%",
         false},
        {"ready", {U::Ready, 0, "0.2.0", ""}, false, nullptr, false},
        {"ready, later",
         {U::Ready, 0, "0.2.0", ""},
         true,
         "v0.1.70 \u00b7 0.2.0 installs on restart",
         false},
        {"managed",
         {U::Unavailable, 0, "", "Updates are managed by your organization."},
         false,
         "v0.1.70 \u00b7 Updates managed by your organization",
         false},
        {"other reason", {U::Unavailable, 0, "", "whatever"}, false, "v0.1.70", false},
    };
    for (const auto& c : cases) {
        // Both fields are set for each case, since the shell is shared and a deferral left from
        // the case before would hide the notice.
        change([&](Shell& s) {
            s.update_status = c.status;
            s.update_deferred = c.deferred;
        });
        if (!c.line) {
            EXPECT_FALSE(h_->find("sidebar-version")) << c.name;
            EXPECT_EQ(text("sidebar-update-version"), "Update to 0.2.0") << c.name;
            continue;
        }
        EXPECT_EQ(text("sidebar-version"), c.line) << c.name;
        EXPECT_EQ(h_->find("sidebar-version-check").has_value(), c.check) << c.name;
    }
    // The loop ended on an unavailable updater, so the ready state is set again to bring back the
    // notice with its Later button.
    change([](Shell& s) {
        s.update_status = {U::Ready, 0, "0.2.0", ""};
        s.update_deferred = false;
    });
    ASSERT_TRUE(h_->click("sidebar-update-later"));
    settle();
    EXPECT_FALSE(h_->find("sidebar-update"));
    EXPECT_TRUE(shell_.read([](const Shell& s) { return s.update_deferred; }));
}

TEST_F(ShellFrameTest, AgentPanelLeavesTheWindowRoomWithinItsLimits) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / kUiPrefsFileName) << R"({"agentPanelWidth":600})";
    struct Case {
        double window;
        double panel;
    };
    // At 1300 the saved 600 fits and leaves 700. At 1000 it is cut to 480, leaving 520. At 700 the
    // panel still takes 360, so its lower limit wins over the room left. Having 1300 last also
    // shows that the narrowed widths did not replace the saved one.
    for (const Case c : {Case{1000, 480}, Case{700, 360}, Case{1300, 600}}) {
        open({c.window, 820});
        change([](Shell& s) { s.agent_panel_open = true; });
        ASSERT_TRUE(h_->find("agent-panel")) << c.window;
        EXPECT_DOUBLE_EQ(h_->find("agent-panel")->bounds.size.width, c.panel) << c.window;
    }
}

TEST_F(ShellFrameTest, HandlersOfAReleasedShellDoNothing) {
    open();
    auto weak = shell_.downgrade();
    ui::Window& w = h_->window();
    int ran = 0;
    // The first call proves that the handler runs while the shell lives, and at once, since ran is
    // read straight after. Without it, the unchanged count at the end would prove nothing.
    update_shell_weak(weak, w, [&](Shell&, ui::Window&, ui::EntityContext&) { ++ran; });
    EXPECT_EQ(ran, 1);
    // The window's root view and the fixture's handle are both let go, because a strong handle
    // left in either would keep the shell alive and the weak one valid.
    w.set_root(ui::AnyView{});
    shell_ = {};
    settle();
    update_shell_weak(weak, w, [&](Shell&, ui::Window&, ui::EntityContext&) { ++ran; });
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace zevadev::app
