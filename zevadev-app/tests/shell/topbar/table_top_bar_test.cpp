// The table's top bar in a window over a real local workspace: its controls and their states,
// the run and gear menus, undo and redo, the search box and the auto-run switch with its
// confirmation.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "auto_run_fake.hpp"
#include "shell/shell.hpp"
#include "shell/status/plain_notice.hpp"
#include "shell/table/auto_run/auto_run_status.hpp"
#include "shell/topbar/auto_run.hpp"
#include "shell/table/search.hpp"
#include "shell/table/undo/undo_state.hpp"
#include "zevadev/app/deep_links.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/desktop_runtime/table/table_commands.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/testing/temp_dir.hpp"
#include "zevadev/ui/test_harness.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

namespace fs = std::filesystem;
namespace rt = desktop_runtime;

// Each test first builds its data with make_table, then calls open to show it in a window, and
// from there on works by clicks and keys. The workspace lies in a temporary folder, so the grant
// checks can open it a second time and read what the window has stored.
class TableTopBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Workspace keys go to memory and not to the credential store of the machine. It has to be
        // in place before make_table opens the workspace for the first time, and the same object
        // must serve the later openings, which need the same key.
        keys_ = std::make_shared<platform::MemoryCredentialStore>();
        storage::set_default_credential_store(keys_);
    }
    void TearDown() override {
        // The shell handle goes before the harness, whose app it belongs to. The credential store
        // is taken away last, when no window is left that could ask for a key.
        shell_ = {};
        h_.reset();
        storage::set_default_credential_store(nullptr);
    }

    // A table with `enrichments` enrichment columns and `rows` rows; its id.
    std::string make_table(int enrichments, int rows, const std::string& name = "Leads") {
        auto access = std::make_shared<rt::AccessState>();
        auto opened = open_local_workspace(folder_, *access);
        EXPECT_TRUE(opened.has_value());
        // The helper returns a value, so it cannot use ASSERT. It records the failure with EXPECT
        // and leaves with an empty id.
        if (!opened) return {};
        auto made = rt::create_table_command(opened->workspace, *access, name);
        EXPECT_TRUE(made.has_value());
        if (!made) return {};
        const std::string id = made->table_id;
        sqlite3* db = opened->workspace.writer->writer.connection();
        for (int i = 0; i < enrichments; ++i) {
            model::EnrichmentConfig config;
            config.provider_id = "hunter";
            config.method_id = "find_email";
            // The table name is part of the id, so two tables do not clash: the first column is
            // field_enrich_Leads0 in one and field_enrich_Accounts0 in the other.
            const std::string fid = "field_enrich_" + name + std::to_string(i);
            const std::string sql =
                "INSERT INTO local_fields (id, table_id, key, label, field_type_json, position, "
                "created_at_utc_ms, updated_at_utc_ms) VALUES ('" +
                fid + "', '" + id + "', '" + fid + "', 'Email " + std::to_string(i) + "', '" +
                storage::field_type_json_text(model::FieldType::enrichment(config)) + "', " +
                std::to_string(10 + i) + ", 1, 1)";
            // The columns are written with SQL, past the commands. The rows below do go through
            // the command, and the undo and history tests depend on this: each added row is a
            // change that can be taken back.
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        }
        const rt::WorkspaceConnection connection = rt::LocalConnection{opened->workspace, access};
        for (int i = 0; i < rows; ++i) {
            auto added = rt::add_row_command(connection, id, {});
            EXPECT_TRUE(added.has_value()) << (added ? "" : added.error().display());
        }
        return id;
    }

    // May be called again within a test: the old shell handle is let go before its harness is
    // replaced. Tables have to be made beforehand, since the shell loads the workspace while it is
    // being built and settled here.
    void open() {
        shell_ = {};
        h_ = std::make_unique<ui::TestHarness>();
        bind_keys(h_->app());
        auto startup = std::make_shared<StartupContext>();
        startup->data_folder = folder_;
        startup->links = std::make_shared<LinkHandlerState>();
        ui::Window& w = h_->open_window(ui::AnyView{});
        shell_ = build_shell(w, h_->app(), startup);
        w.set_root(ui::AnyView(shell_));
        settle();
    }
    // Two rounds, because drawing may itself queue work, such as a load for rows that have just
    // become visible. The second round runs that work and draws its outcome.
    void settle() {
        h_->run_until_idle();
        h_->draw();
        h_->run_until_idle();
        h_->draw();
    }
    template <class F>
    void change(F f) {
        // The notification makes the views draw again after f has changed plain fields of the
        // shell, which they would not notice by themselves. Since it settles before returning, the
        // checks after a call see the new state on screen.
        shell_.update([&](Shell& s, ui::EntityContext& cx) {
            f(s);
            cx.notify();
        });
        settle();
    }
    // Installs the grant store and reads the open table's auto-run state again.
    void with_auto_run_services() {
        change([&](Shell& s) {
            s.table_bar.auto_run_services = services_;
            load_auto_run_status_task(s, h_->app().executors());
        });
    }
    std::string text(std::string_view id) {
        auto e = h_->find(id);
        // A missing element gives a text naming its id instead of a null access, so a failed
        // comparison says at once what was not found.
        return e ? e->text : "<missing " + std::string(id) + ">";
    }
    std::vector<std::string> ids_with_prefix(std::string_view prefix) {
        std::vector<std::string> out;
        for (const auto& e : h_->find_prefix(prefix)) out.push_back(e.id);
        return out;
    }
    std::string grant_state() {
        // Opens the workspace anew with an access state of its own, so the answer comes from the
        // stored data and not from what the shell holds in memory. The text joins the state and
        // the batch size, as in active,10.
        rt::AccessState access;
        auto opened = open_local_workspace(folder_, access);
        if (!opened) return "<unopened>";
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(opened->workspace.writer->writer.connection(),
                           "SELECT state || ',' || max_rows_per_batch FROM table_auto_run_grants",
                           -1, &st, nullptr);
        std::string out = "<none>";
        if (sqlite3_step(st) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return out;
    }

    zevadev::testing::TempDir dir_;
    fs::path folder_ = dir_.path() / "app.zevadev.desktop";
    std::shared_ptr<platform::MemoryCredentialStore> keys_;
    std::shared_ptr<testing::FakeAutoRunServices> services_ =
        std::make_shared<testing::FakeAutoRunServices>();
    std::unique_ptr<ui::TestHarness> h_;
    ui::Entity<Shell> shell_;
};

// Goes through the three reasons for an unusable switch in turn: no grant store, a store but no
// enrichment column, and a status that cannot be read. The order matters, as the last step has to
// empty a state that the second one filled.
TEST_F(TableTopBarTest, PlainTableShowsEveryControlWithRunAndAutoRunDisabled) {
    make_table(0, 0);
    open();
    for (const char* id :
         {"search", "views", "table-interfaces", "filter", "sort", "fields", "auto-run",
          "table-undo", "table-redo", "history", "table-settings", "run"})
        EXPECT_TRUE(h_->find(id)) << id;
    EXPECT_FALSE(h_->find("search")->disabled);
    EXPECT_EQ(h_->find("search")->tooltip, "Search rows (the first 2,048 characters of each cell)");
    EXPECT_EQ(h_->find("table-interfaces")->tooltip, "Interfaces for Leads");
    EXPECT_EQ(h_->find("table-settings")->tooltip, "Table actions");
    EXPECT_EQ(text("filter"), "Filter");
    EXPECT_FALSE(h_->find("filter-count")) << "no badge without conditions";
    EXPECT_FALSE(h_->find("sort-count"));
    EXPECT_TRUE(h_->find("run")->disabled);
    EXPECT_EQ(h_->find("run")->tooltip, "Add an enrichment column to run it");
    // Without a grant store there is no status: off, disabled, and saying why.
    EXPECT_TRUE(h_->find("auto-run")->disabled);
    // Checked and disabled are tested apart, since a switch that is disabled but shown as on would
    // claim that auto-run is active.
    EXPECT_FALSE(h_->find("auto-run")->checked);
    EXPECT_EQ(h_->find("auto-run")->tooltip, "Auto-run isn't available in this version yet.");
    // A new table has nothing to undo.
    EXPECT_TRUE(h_->find("table-undo")->disabled);
    EXPECT_TRUE(h_->find("table-redo")->disabled);

    // Once read, a table without an enrichment column keeps the switch off with the reason.
    with_auto_run_services();
    EXPECT_TRUE(h_->find("auto-run")->disabled);
    EXPECT_EQ(h_->find("auto-run")->tooltip, "Add an enrichment column to run it");
    // An unreadable status empties the slot: the switch shows no state and cannot be used.
    services_->fail_reads = true;
    with_auto_run_services();
    // The failed read must clear the state loaded before it. Keeping the old one would show a
    // status nobody can vouch for.
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.table_bar.auto_run; }));
    ASSERT_TRUE(h_->find("auto-run"));
    EXPECT_TRUE(h_->find("auto-run")->disabled);
    EXPECT_FALSE(h_->find("auto-run")->checked);
}

// The panels share one place in the window, and a press outside an open form is used up by closing
// it. That is why sort has to be pressed twice here: once to close the filter form and once to
// open its own.
TEST_F(TableTopBarTest, ViewsFilterAndSortPanelsOpenFromTheirButtons) {
    make_table(0, 0);
    open();
    EXPECT_EQ(text("views"), "Default") << "the active view's name";
    ASSERT_TRUE(h_->click("views"));
    settle();
    EXPECT_EQ(text("view-name-0"), "Default");
    EXPECT_TRUE(h_->find("view-row-0")->selected);
    ASSERT_TRUE(h_->click("filter"));
    settle();
    EXPECT_TRUE(h_->find("filter-panel"));
    EXPECT_TRUE(h_->find("filter")->selected);
    // A press beside an open form closes it; the sort form then opens on its own.
    ASSERT_TRUE(h_->click("sort"));
    settle();
    EXPECT_FALSE(h_->find("filter-panel"));
    ASSERT_TRUE(h_->click("sort"));
    settle();
    EXPECT_TRUE(h_->find("sort-panel"));
    // The flags are checked besides the elements, so a panel that is merely not drawn does not
    // pass for a closed one.
    shell_.read([](const Shell& s) {
        EXPECT_TRUE(s.sort_panel_open);
        EXPECT_FALSE(s.filter_panel_open);
    });
}

// Seven rows are fewer than ten, so the first-ten entry reads Run first 7 while its id stays
// run-table-first-10. Two columns are needed to get the table ids.
TEST_F(TableTopBarTest, RunMenuListsTheTableEntriesForSeveralColumns) {
    make_table(2, 7);
    open();
    // Without the run engine the button says so and opens nothing.
    EXPECT_TRUE(h_->find("run")->disabled);
    EXPECT_EQ(h_->find("run")->tooltip, "Running enrichments isn't available in this version yet.");
    // The outcome of the click is left unchecked on purpose, as the button is disabled; what
    // counts is that no menu appears.
    h_->click("run");
    settle();
    EXPECT_FALSE(h_->find("dropdown-menu:run"));
    std::vector<TableRunScope::Kind> started;
    change([&](Shell& s) {
        // Setting this hook is what makes the button usable. It notes the kind of run in a local
        // list, so the test can tell which entry was passed on without running anything.
        s.table_bar.actions.start_table_run = [&](Shell&, const TableRunScope& scope,
                                                  const std::optional<std::string>&,
                                                  ui::Window&) { started.push_back(scope.kind); };
    });
    ASSERT_FALSE(h_->find("run")->disabled);
    ASSERT_TRUE(h_->click("run"));
    settle();
    ASSERT_TRUE(h_->find("dropdown-menu:run"));
    EXPECT_EQ(text("run-table-first-10"), "Run first 7");
    EXPECT_EQ(text("run-table-all"), "Run all rows \u00b7 7");
    EXPECT_EQ(text("run-table-range"), "Run rows\u2026");
    EXPECT_EQ(text("run-table-force-all"), "Force run all \u00b7 7");
    // Choosing an entry starts its run and clears an old run error.
    change([](Shell& s) { s.run_error = "old"; });
    ASSERT_TRUE(h_->click("run-table-all"));
    settle();
    shell_.read([](const Shell& s) { EXPECT_FALSE(s.run_error); });
    // Comparing the whole list also proves that the click started one run and not two.
    EXPECT_EQ(started, std::vector<TableRunScope::Kind>{TableRunScope::Kind::All});
    EXPECT_FALSE(h_->find("dropdown-menu:run"));
}

// Covers both states that disable an export entry, a missing feature and a running export. They
// look alike except for the tooltip, which is filled in for the first and empty for the second.
TEST_F(TableTopBarTest, GearMenuHandsTheExportScopeOnAndIgnoresClicksDuringAnExport) {
    make_table(0, 3);
    open();
    // Without the dialogs and the export every entry is disabled and says why.
    change([](Shell& s) {
        s.table_bar.actions.open_dedupe_form = nullptr;
        s.table_bar.actions.open_csv_import = nullptr;
        s.table_bar.actions.spawn_table_export = nullptr;
    });
    ASSERT_TRUE(h_->click("table-settings"));
    settle();
    for (const char* id : {"dedupe", "import", "export-all", "export-view"}) {
        ASSERT_TRUE(h_->find(id)) << id;
        EXPECT_TRUE(h_->find(id)->disabled) << id;
        EXPECT_NE(h_->find(id)->tooltip.find("isn't available in this version yet."),
                  std::string::npos)
            << id;
    }
    // The click lands on a disabled entry and must do nothing at all, not even report an error in
    // the banner.
    h_->click("import");
    settle();
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.action_error; })) << "no banner";
    // Puts away a menu that is still open, so the next press on the button opens a fresh one built
    // with the new hook.
    h_->keystroke("escape");
    settle();

    std::vector<std::pair<std::string, ExportScope>> exported;
    // Just the export hook is set. Deduplicate and import stay without theirs, which shows that
    // the entries are enabled independently.
    change([&](Shell& s) {
        s.table_bar.actions.spawn_table_export = [&](Shell&, const std::string& table_id,
                                                     const ExportScope& scope, ui::Window&) {
            exported.emplace_back(table_id, scope);
        };
    });
    ASSERT_TRUE(h_->click("table-settings"));
    settle();
    ASSERT_TRUE(h_->find("dropdown-menu:table-settings"));
    EXPECT_TRUE(h_->find("export-all"));
    EXPECT_FALSE(h_->find("export-selected")) << "nothing ticked";
    ASSERT_TRUE(h_->click("export-view"));
    settle();
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].second.kind, ExportScope::Kind::ViewRows);

    // A menu opened just before an export started still offers the entries; a click does
    // nothing. Opened again, the menu disables the three export entries only.
    ASSERT_TRUE(h_->click("table-settings"));
    settle();
    // The state changes while the menu is open, as when an export is started elsewhere. The
    // entries on screen date from before it, so the click handler has to look at the state again.
    change([](Shell& s) { s.export_state = ExportRunning{}; });
    ASSERT_TRUE(h_->click("export-all"));
    settle();
    // Still the one export from before: the click on the stale entry was accepted and then
    // ignored.
    EXPECT_EQ(exported.size(), 1u);
    ASSERT_TRUE(h_->click("table-settings"));
    settle();
    EXPECT_TRUE(h_->find("export-all")->disabled);
    EXPECT_TRUE(h_->find("export-view")->disabled);
    EXPECT_TRUE(h_->find("export-all")->tooltip.empty()) << "busy, not missing";
}

TEST_F(TableTopBarTest, ExportSelectedRowsTakesTheTickedRecords) {
    make_table(0, 3);
    open();
    std::vector<ExportScope> exported;
    change([&](Shell& s) {
        s.table_bar.actions.spawn_table_export = [&](Shell&, const std::string&,
                                                     const ExportScope& scope,
                                                     ui::Window&) { exported.push_back(scope); };
    });
    const auto gutters = h_->find_prefix("gutter");
    // The second match is used below, so at least two are needed. The pointer has to rest on that
    // gutter first, and then the tick box of row 1 can be clicked.
    ASSERT_GE(gutters.size(), 2u);
    h_->move_to(gutters[1].bounds.center());
    settle();
    ASSERT_TRUE(h_->click("row-check:1"));
    settle();
    ASSERT_TRUE(h_->click("table-settings"));
    settle();
    ASSERT_TRUE(h_->find("export-selected"));
    ASSERT_TRUE(h_->click("export-selected"));
    settle();
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].kind, ExportScope::Kind::SelectedRows);
    ASSERT_EQ(exported[0].record_ids.size(), 1u);
    // Searching backwards from position 0 matches at the very start or not at all, which makes
    // this a test for the prefix. It shows that a record id was handed over and not a row number.
    EXPECT_EQ(exported[0].record_ids[0].rfind("record_", 0), 0u) << exported[0].record_ids[0];
}

// The two rows were added one after the other and count as two changes, so one undo takes the grid
// from 2 rows to 1 and one redo brings it back to 2.
TEST_F(TableTopBarTest, UndoRevertsTheLastChangeAndRedoBringsItBack) {
    make_table(0, 2);
    open();
    EXPECT_EQ(text("status-rows"), "2 / 2 rows");
    ASSERT_FALSE(h_->find("table-undo")->disabled);
    // Redo has nothing to offer until something has been undone, even though the table already has
    // changes.
    EXPECT_TRUE(h_->find("table-redo")->disabled);
    EXPECT_EQ(h_->find("table-undo")->tooltip.rfind("Undo", 0), 0u);
    ASSERT_TRUE(h_->click("table-undo"));
    settle();
    EXPECT_EQ(text("status-rows"), "1 / 1 rows");
    ASSERT_FALSE(h_->find("table-redo")->disabled);
    ASSERT_TRUE(h_->click("table-redo"));
    settle();
    EXPECT_EQ(text("status-rows"), "2 / 2 rows");
    // The keys do the same.
    h_->keystroke("secondary-z");
    settle();
    EXPECT_EQ(text("status-rows"), "1 / 1 rows");
    h_->keystroke("secondary-shift-z");
    settle();
    EXPECT_EQ(text("status-rows"), "2 / 2 rows");
    // While a revert runs both buttons are disabled.
    change([](Shell& s) { s.revert_in_flight = true; });
    // Both directions are blocked, since a second revert started before the first has ended would
    // work from a history that is about to change.
    EXPECT_TRUE(h_->find("table-undo")->disabled);
    EXPECT_TRUE(h_->find("table-redo")->disabled);
}

TEST_F(TableTopBarTest, HistoryButtonOpensTheRailWithTheTablesChanges) {
    make_table(0, 1);
    open();
    EXPECT_FALSE(h_->find("history-rail"));
    ASSERT_TRUE(h_->click("history"));
    settle();
    EXPECT_TRUE(h_->find("history")->selected);
    ASSERT_TRUE(h_->find("history-rail"));
    shell_.read([](const Shell& s) {
        EXPECT_FALSE(s.history.loading);
        EXPECT_FALSE(s.history.entries.empty()) << "the rows added show as changes";
    });
    // The same button closes the rail again, so it works as a toggle and its selected look tells
    // which way the next press goes.
    ASSERT_TRUE(h_->click("history"));
    settle();
    EXPECT_FALSE(h_->find("history-rail"));
}

TEST_F(TableTopBarTest, ControlsThatDoNotFitMoveIntoTheMoreMenuAndKeepTheirActions) {
    make_table(0, 1);
    open();
    // A fixed size makes the outcome repeatable: at this width the bar fits beside the sidebar but
    // no longer when the agent panel takes its share.
    h_->window().resize({1024, 720});
    settle();
    EXPECT_FALSE(h_->find("table-bar-more")) << "everything fits beside the sidebar";

    change([](Shell& s) { s.agent_panel_open = true; });
    ASSERT_TRUE(h_->find("table-bar-more"));
    // Copied out of the lookup, so its bounds stay at hand while other elements are looked up.
    const auto bar = *h_->find("table-top-bar");
    // The more button must itself lie within the bar. If its own width were left out of the sum,
    // it would be pushed over the edge by the controls it is meant to relieve.
    EXPECT_LE(h_->find("table-bar-more")->bounds.right(), bar.bounds.right());
    for (const char* id : {"table-redo", "history", "table-settings", "run"})
        EXPECT_FALSE(h_->find(id)) << id << " is in the closed menu";

    ASSERT_TRUE(h_->click("table-bar-more"));
    settle();
    // The suffix includes the parent, so a control counts only when it is drawn inside the menu.
    // Looking for the bare id would also be satisfied by one still in the bar.
    for (const char* id : {"table-redo", "history", "table-settings", "run"})
        EXPECT_TRUE(h_->find_suffix(std::string("table-bar-more-menu/") + id)) << id;
    EXPECT_EQ(h_->find("table-settings")->tooltip, "Table actions");
    ASSERT_TRUE(h_->click("table-settings"));
    settle();
    EXPECT_TRUE(h_->find("dropdown-menu:table-settings")) << "its own drop-down opens";
    ASSERT_TRUE(h_->click("history"));
    settle();
    EXPECT_TRUE(h_->find("history-rail"));

    // The history rail opened by the last click takes up width as well, so both panels are closed
    // to get back to the room the bar had at the start.
    change([](Shell& s) {
        s.agent_panel_open = false;
        s.history_panel_open = false;
    });
    EXPECT_FALSE(h_->find("table-bar-more"));
    // Looked up under the bar this time, which proves that the controls have moved back and are
    // not just still findable.
    for (const char* id : {"table-redo", "history", "table-settings", "run"})
        EXPECT_TRUE(h_->find_suffix(std::string("table-top-bar/") + id)) << id;
}

TEST_F(TableTopBarTest, SearchBoxOpensFocusedAndClosesOnEscapeOrWhenLeftEmpty) {
    make_table(0, 0);
    open();
    // Presses the search button, whatever the state. With no box it opens one, with a box out of
    // focus it focuses the input, and with the input focused it closes the box. The calls further
    // down use it for all three.
    const auto open_box = [&] {
        ASSERT_TRUE(h_->click("search"));
        settle();
    };
    open_box();
    ASSERT_TRUE(h_->find("search-input"));
    EXPECT_TRUE(h_->find("search-input")->focused);
    EXPECT_TRUE(h_->find("search")) << "the button stays beside the box";
    EXPECT_FALSE(h_->find("search-count")) << "no counter without results";
    // The results are put in by hand, so the counter and the arrows can be checked without a table
    // that has matches. One hit out of one gives 1/1, and both arrows are disabled.
    change([](Shell& s) {
        SearchResults r;
        r.hits.resize(1);
        r.total = 1;
        s.table_bar.search.results = r;
    });
    EXPECT_EQ(text("search-count"), "1/1");
    EXPECT_TRUE(h_->find("search-prev")->disabled) << "one match: nothing to step to";
    EXPECT_TRUE(h_->find("search-next")->disabled);
    h_->type("acme");
    h_->keystroke("escape");
    settle();
    EXPECT_FALSE(h_->find("search-input"));
    EXPECT_TRUE(h_->find("search"));
    // Closing has to drop the results and the typed text too. Otherwise the box would open again
    // with an old query and its count.
    shell_.read([](const Shell& s) {
        EXPECT_FALSE(s.table_bar.search.results);
        EXPECT_TRUE(s.table_bar.search_input->read([](const ui::TextInput& t) {
            return t.text().empty();
        })) << "closing empties the input";
    });

    // Enter with a query runs the search: nothing matches in an empty table, and no banner.
    // An empty input that loses the focus closes the box.
    open_box();
    h_->type("acme");
    h_->keystroke("enter");
    settle();
    // A search that has run and found nothing shows 0/0, unlike a box without results, which shows
    // no counter. Finding nothing is not an error.
    EXPECT_EQ(text("search-count"), "0/0");
    EXPECT_FALSE(h_->find("table-action-error"));
    h_->keystroke("escape");
    settle();
    open_box();
    ASSERT_TRUE(h_->find("search-input"));
    // The table name serves as a place to press that takes the focus away from the input without
    // doing anything to the search.
    ASSERT_TRUE(h_->click("grid-table-name"));
    settle();
    EXPECT_FALSE(h_->find("search-input"));

    // With the focus elsewhere the button focuses the input again; with the input focused the
    // search key closes the box.
    open_box();
    h_->type("acme");
    ASSERT_TRUE(h_->click("grid-table-name"));
    settle();
    ASSERT_TRUE(h_->find("search-input")) << "a box with text stays open without the focus";
    EXPECT_FALSE(h_->find("search-input")->focused);
    // The text is still there, so this press must focus the input and not close the box.
    open_box();
    EXPECT_TRUE(h_->find("search-input")->focused);
    // The action is sent directly, without a key, so the check does not depend on which key is
    // bound to it.
    ASSERT_TRUE(h_->dispatch("zevadev::FocusSearch"));
    settle();
    EXPECT_FALSE(h_->find("search-input"));

    // A second press of the button closes the box, with or without text; a press elsewhere
    // first leaves the next press to focus the input again.
    for (const char* typed : {"", "acme"}) {
        SCOPED_TRACE(typed);
        open_box();
        h_->type(typed);
        ASSERT_TRUE(h_->find("search-input")->focused);
        // The press on the button takes the focus from the input before it counts as a click. An
        // empty box could thus be closed by losing the focus and then opened again by the same
        // press, which is why the empty text is tried as well.
        open_box();
        EXPECT_FALSE(h_->find("search-input"));
    }
    open_box();
    h_->type("acme");
    ASSERT_TRUE(h_->click("grid-table-name"));
    settle();
    open_box();
    ASSERT_TRUE(h_->find("search-input"));
    // The press on the table name came first, so the input was out of focus when the button was
    // pressed. The next press finds it focused and closes the box.
    EXPECT_TRUE(h_->find("search-input")->focused);
    open_box();
    EXPECT_FALSE(h_->find("search-input"));
    // A press elsewhere that closed the empty box leaves nothing behind: the button opens it.
    open_box();
    ASSERT_TRUE(h_->click("grid-table-name"));
    settle();
    EXPECT_FALSE(h_->find("search-input"));
    // The box closed itself a moment ago because it was empty. Had the button remembered that as
    // its own closing, this press would be swallowed.
    open_box();
    EXPECT_TRUE(h_->find("search-input"));
}

// Turning on goes through a confirmation that states the limits; turning off does not, since it
// spends nothing. The stored grant is read after each step, so the switch cannot merely look
// right.
TEST_F(TableTopBarTest, AutoRunAsksFirstThenTurnsOnWithTheStartingLimitsAndOffAtOnce) {
    make_table(2, 0);
    open();
    with_auto_run_services();
    ASSERT_FALSE(h_->find("auto-run")->disabled);
    EXPECT_FALSE(h_->find("auto-run")->checked);

    // Cancelling the confirmation changes nothing.
    ASSERT_TRUE(h_->click("auto-run"));
    settle();
    ASSERT_TRUE(h_->find("confirm"));
    EXPECT_NE(text("confirm-body").find("at most 10 rows at a time"), std::string::npos);
    ASSERT_TRUE(h_->click("cancel"));
    settle();
    // No row at all, not a disabled one: the grant must not be written before the confirmation has
    // been accepted.
    EXPECT_EQ(grant_state(), "<none>");
    EXPECT_FALSE(h_->find("auto-run")->checked);

    ASSERT_TRUE(h_->click("auto-run"));
    settle();
    ASSERT_TRUE(h_->click("ok"));
    settle();
    EXPECT_TRUE(h_->find("auto-run")->checked);
    EXPECT_EQ(grant_state(), "active,10");

    // Turning off needs no confirmation.
    ASSERT_TRUE(h_->click("auto-run"));
    settle();
    EXPECT_FALSE(h_->find("confirm"));
    EXPECT_FALSE(h_->find("auto-run")->checked);
    // The row from turning on is still there with its batch size of 10, and its state alone has
    // changed.
    EXPECT_EQ(grant_state(), "disabled,10");
}

TEST_F(TableTopBarTest, AutoRunFailureShowsInTheTableErrorBannerAndKeepsTheSwitch) {
    make_table(2, 0);
    open();
    with_auto_run_services();
    // A change that fails (the grant store went away after the switch was clicked): the banner
    // says why, the switch stays on.
    change([&](Shell& s) {
        // The switch is set on in memory only, and the store is removed in the same update that
        // starts the change. The request is empty, which asks for turning off, so a switch that
        // changed before the job had succeeded would show as off.
        s.table_bar.auto_run->on = true;
        s.table_bar.auto_run_services = nullptr;
        spawn_auto_run_change(s, std::nullopt, h_->app().executors());
    });
    settle();
    EXPECT_NE(text("table-error").find("Auto-run isn't available in this version yet."),
              std::string::npos);
    // The failed change leaves the old state in place, so the switch keeps showing what was true
    // before the click.
    EXPECT_TRUE(h_->find("auto-run")->checked);
}

TEST_F(TableTopBarTest, AutoRunFailureAfterATableSwitchIsDropped) {
    make_table(1, 0, "Leads");
    make_table(1, 0, "Accounts");
    open();
    // Without a grant store every change fails; one started before a switch says nothing.
    for (const bool switch_first : {false, true}) {
        change([&](Shell& s) {
            // Clears the error left by the first pass, which is expected to fail visibly. Without
            // this the second pass would find the old message and fail for the wrong reason.
            s.table_error.reset();
            spawn_auto_run_change(s, std::nullopt, h_->app().executors());
            // The switch happens in the same update as the start of the change, so the failure
            // arrives when the other table is already active. Shown there, the message would be
            // blamed on the wrong table.
            if (switch_first) s.select_table(s.active_table == 0 ? 1 : 0, h_->app());
        });
        // The first pass expects an error and the second none. Having both shows that the silence
        // comes from the table switch and not from a change that never ran.
        shell_.read([&](const Shell& s) {
            EXPECT_EQ(s.table_error.has_value(), !switch_first) << switch_first;
        });
    }
}

TEST_F(TableTopBarTest, AutoRunResultForAnotherTableIsDropped) {
    make_table(1, 0);
    open();
    with_auto_run_services();
    change([&](Shell& s) {
        TableAutoRunState other;
        other.table_id = "tbl_elsewhere";
        // All three flags are set, the opposite of a table whose auto-run is off, so a wrongly
        // accepted result would show at once as a checked switch.
        other.ready = other.on = other.runnable = true;
        // The result is applied directly, with no job behind it, which makes the late arrival
        // certain and not a matter of timing.
        apply_auto_run_result(s, "tbl_elsewhere", other);
    });
    shell_.read([](const Shell& s) {
        // The state loaded for the open table must still be there: dropping a foreign result means
        // leaving the slot alone, not emptying it.
        ASSERT_TRUE(s.table_bar.auto_run);
        EXPECT_NE(s.table_bar.auto_run->table_id, "tbl_elsewhere");
    });
    EXPECT_FALSE(h_->find("auto-run")->checked);
}

}  // namespace
}  // namespace zevadev::app
