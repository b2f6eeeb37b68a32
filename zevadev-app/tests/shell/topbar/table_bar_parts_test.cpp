// The top bar's pieces that hold no window: run captions and menus, the gear menu, export
// scopes, the auto-run switch's look, undo availability, and the auto-run
// change job over a real store.
#include <gtest/gtest.h>

#include "../table/grid_test_store.hpp"
#include "auto_run_fake.hpp"
#include "shell/table/row_page_cache.hpp"
#include "shell/topbar/auto_run.hpp"
#include "shell/topbar/gear_menu.hpp"
#include "shell/topbar/run_menu.hpp"
#include "shell/table/undo/undo_state.hpp"
#include "shell/topbar/table_top_bar.hpp"
#include "zevadev/desktop_runtime/command/auto_run.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::app {
namespace {

namespace rt = desktop_runtime;
using Kind = TableRunScope::Kind;

// "id caption" per entry, "---" for a separator.
std::vector<std::string> menu_lines(const std::vector<ui::MenuEntry>& menu) {
    std::vector<std::string> out;
    // A disabled entry gets a suffix, so comparing the lines checks order, ids, captions and the
    // enabled state at once. Icons and tooltips are not part of a line and need checks of their
    // own.
    for (const auto& e : menu)
        out.push_back(e.separator ? "---"
                                  : e.id + " " + e.caption + (e.enabled ? "" : " (disabled)"));
    return out;
}

// The first-ten caption shows the smaller of the row count and ten, so 9 rows give 9 and 12345
// rows give 10. Zero rows is the exception: it falls back to 10 instead of offering to run 0. The
// two whole-table captions drop their count at zero and group the digits by thousands otherwise.
TEST(TableBarRunMenu, CaptionsFollowTheRowCount) {
    struct Case {
        TableRunScope scope;
        std::uint64_t rows;
        const char* caption;
    };
    for (const auto& c : std::vector<Case>{
             {{Kind::FirstTen}, 0, "Run first 10"},
             {{Kind::FirstTen}, 1, "Run first 1"},
             {{Kind::FirstTen}, 9, "Run first 9"},
             {{Kind::FirstTen}, 10, "Run first 10"},
             {{Kind::FirstTen}, 12345, "Run first 10"},
             {{Kind::All}, 0, "Run all rows"},
             {{Kind::All}, 12345, "Run all rows \u00b7 12,345"},
             {{Kind::ForceAll}, 0, "Force run all"},
             {{Kind::ForceAll}, 1234567, "Force run all \u00b7 1,234,567"},
             {{Kind::Range, 3, 9}, 100, "Run rows 3\u20139"},
         })
        EXPECT_EQ(run_scope_caption(c.scope, c.rows), c.caption) << c.caption;
}

// The captions are the same for one column and for several; what differs is the ids, which gain a
// table part from two columns on. Whoever handles a click can tell from the id alone whether one
// column or the whole table is meant.
TEST(TableBarRunMenu, OneColumnGetsItsOwnMenuSeveralTheTableMenu) {
    const std::vector<EnrichmentColumn> one{{"field_email", "Email"}};
    EXPECT_EQ(menu_lines(build_table_run_menu(one, 7, {})),
              (std::vector<std::string>{"run-first-10 Run first 7", "run-all Run all rows \u00b7 7",
                                        "run-range Run rows\u2026", "---",
                                        "run-force-all Force run all \u00b7 7"}));
    const std::vector<EnrichmentColumn> two{{"field_email", "Email"}, {"field_phone", "Phone"}};
    EXPECT_EQ(menu_lines(build_table_run_menu(two, 7, {})),
              (std::vector<std::string>{"run-table-first-10 Run first 7",
                                        "run-table-all Run all rows \u00b7 7",
                                        "run-table-range Run rows\u2026", "---",
                                        "run-table-force-all Force run all \u00b7 7"}));
    // The menu is built again with no rows, so the missing icons are also checked on the captions
    // that carry no count.
    for (const auto& e : build_table_run_menu(two, 0, {})) EXPECT_TRUE(e.icon.empty()) << e.id;
}

// A separator on an empty menu is dropped, and one after another separator is dropped too. The
// final size of 2 is the plain entry and a single separator, although three were asked for in all.
// Callers can therefore append one before each group without knowing whether the group before it
// was empty.
TEST(TableBarRunMenu, SeparatorIsNeverFirstNorDoubled) {
    std::vector<ui::MenuEntry> menu;
    append_separator(menu);
    EXPECT_TRUE(menu.empty());
    menu.push_back(ui::MenuEntry{});
    append_separator(menu);
    append_separator(menu);
    EXPECT_EQ(menu.size(), 2u);
}

TEST(TableBarGearMenu, EntriesByExportSelectionAndWhatThisBuildHas) {
    // The dialogs and the export this build has, in the order dedupe, import, export.
    const auto with = [](bool running, bool ticked, bool dedupe, bool import, bool exporting) {
        // The constructor list takes just the two states of the moment; the three feature flags
        // are set by name below it, so that they cannot be mixed up by position.
        GearMenuContext c{{}, running, ticked};
        c.can_dedupe = dedupe;
        c.can_import = import;
        c.can_export = exporting;
        return c;
    };
    struct Case {
        const char* name;
        GearMenuContext context;
        std::vector<std::string> lines;
    };
    // The selected-rows entry is there only when rows are ticked, whereas a running export or a
    // missing feature leaves an entry in place and disables it. A running export blocks the three
    // export entries and leaves deduplicate and import usable.
    for (const auto& c : std::vector<Case>{
             {"idle, nothing ticked",
              with(false, false, true, true, true),
              {"dedupe Deduplicate\u2026", "import Import CSV\u2026", "---",
               "export-all Export all rows", "export-view Export rows in view"}},
             {"idle, rows ticked",
              with(false, true, true, true, true),
              {"dedupe Deduplicate\u2026", "import Import CSV\u2026", "---",
               "export-all Export all rows", "export-view Export rows in view",
               "export-selected Export selected rows"}},
             {"export running",
              with(true, true, true, true, true),
              {"dedupe Deduplicate\u2026", "import Import CSV\u2026", "---",
               "export-all Export all rows (disabled)",
               "export-view Export rows in view (disabled)",
               "export-selected Export selected rows (disabled)"}},
             {"nothing of it in this build",
              with(false, true, false, false, false),
              {"dedupe Deduplicate\u2026 (disabled)", "import Import CSV\u2026 (disabled)", "---",
               "export-all Export all rows (disabled)",
               "export-view Export rows in view (disabled)",
               "export-selected Export selected rows (disabled)"}},
         })
        EXPECT_EQ(menu_lines(gear_menu(c.context)), c.lines) << c.name;
    // The separator counts as an entry: 0 is deduplicate, 1 import, 2 the separator, 3 export all
    // and 4 export view. The index checks from here on rely on that order.
    const auto menu = gear_menu(with(false, false, true, true, true));
    EXPECT_EQ(menu[0].icon, "copy-minus");
    EXPECT_EQ(menu[1].icon, "upload");
    EXPECT_TRUE(menu[3].icon.empty());
    for (const auto& e : menu) EXPECT_TRUE(e.tooltip.empty()) << e.id;
    // A missing feature says so on its entry, and nothing else does.
    const auto bare = gear_menu(with(true, false, false, false, false));
    // This context has an export running as well as no export feature, and the missing feature
    // wins: the entries explain themselves instead of staying silent as they do when merely busy.
    EXPECT_EQ(bare[0].tooltip, "Deduplicating isn't available in this version yet.");
    EXPECT_EQ(bare[1].tooltip, "Importing CSV files isn't available in this version yet.");
    EXPECT_EQ(bare[3].tooltip, "Exporting rows isn't available in this version yet.");
    EXPECT_EQ(bare[4].tooltip, "Exporting rows isn't available in this version yet.");
    EXPECT_TRUE(gear_menu(with(true, false, true, true, true))[3].tooltip.empty())
        << "an export running is no missing feature";
}

// The scope is worked out when an entry is clicked, from the selection as it is then. An empty
// optional means there is nothing to export, which must not be mistaken for a wish to export all
// rows.
TEST(TableBarGearMenu, ExportScopeOfEachEntry) {
    RowSelection rows;
    rows.record_ids = {"rec_a", "rec_b"};
    RowSelection all;
    // Select-all is a flag with a count and lists no record ids. Treating it like ticked rows
    // would give an empty id list, so it has to become the view scope.
    all.all_records = true;
    all.matched_count = 40;
    const RowSelection none;
    using S = ExportScope::Kind;
    struct Case {
        const char* name;
        ExportEntry entry;
        const RowSelection* selection;
        std::optional<ExportScope> scope;
    };
    // The first two entries pay no heed to the selection: all rows stays all rows with two records
    // ticked, and the view needs no selection object at all.
    for (const auto& c : std::vector<Case>{
             {"all rows", ExportEntry::All, &rows, ExportScope{S::AllRows, {}}},
             {"rows in view", ExportEntry::View, nullptr, ExportScope{S::ViewRows, {}}},
             {"ticked rows", ExportEntry::Selected, &rows,
              ExportScope{S::SelectedRows, {"rec_a", "rec_b"}}},
             {"select-all exports the view now", ExportEntry::Selected, &all,
              ExportScope{S::ViewRows, {}}},
             {"selection cleared meanwhile", ExportEntry::Selected, &none, std::nullopt},
             {"no grid", ExportEntry::Selected, nullptr, std::nullopt},
         })
        EXPECT_EQ(export_scope_for(c.entry, c.selection), c.scope) << c.name;
}

TEST(TableBarSwitch, AutoRunLookByStateAndTable) {
    const std::string active = "tbl_a";
    // All values but the table id are plain flags, in the order ready, on, runnable. The result is
    // wrapped in an optional because that is how the look function takes a state that may not have
    // been loaded.
    auto state = [](std::string table, bool ready, bool on, bool runnable) {
        TableAutoRunState s;
        s.table_id = std::move(table);
        s.ready = ready;
        s.on = on;
        s.runnable = runnable;
        return std::optional<TableAutoRunState>(std::move(s));
    };
    // The look shared by the cases in which no state applies to the active table. Its first value
    // is true, unlike the look of an unreadable status, so the two can be told apart although both
    // are off and unusable.
    const AutoRunSwitchLook off_disabled{true, false, false, "Run enrichment columns on new rows",
                                         std::nullopt};
    struct Case {
        const char* name;
        std::optional<TableAutoRunState> state;
        const std::string* active;
        AutoRunSwitchLook look;
    };
    // The state of tbl_b has all its flags set and still gives the disabled look, since tbl_a is
    // active. Without the comparison of ids, a table just opened would briefly show the switch of
    // the table before it.
    for (const auto& c : std::vector<Case>{
             {"no state", std::nullopt, &active, off_disabled},
             {"another table's state", state("tbl_b", true, true, true), &active, off_disabled},
             {"no active table", state("tbl_a", true, true, true), nullptr, off_disabled},
             {"unreadable status",
              state("tbl_a", false, false, false),
              &active,
              {false, false, false, "Run enrichment columns on new rows", std::nullopt}},
             {"on",
              state("tbl_a", true, true, true),
              &active,
              {true, true, true, "Run enrichment columns on new rows", std::nullopt}},
             {"off, can run",
              state("tbl_a", true, false, true),
              &active,
              {true, false, true, "Run enrichment columns on new rows", std::nullopt}},
             {"off, no enrichment column",
              state("tbl_a", true, false, false),
              &active,
              {true, false, false, "Add an enrichment column to run it",
               "Auto-run: Add an enrichment column to run it"}},
         })
        EXPECT_EQ(auto_run_switch_look(c.state, c.active), c.look) << c.name;
}

// Undo needs three things at once: an active table, a target, and a target that was read for that
// same table. The cases take away one of them at a time, so each failure points at one condition.
TEST(TableBarSwitch, UndoAndRedoNeedATargetOfTheActiveTable) {
    const std::string active = "tbl_a";
    using Id = std::optional<std::string>;
    struct Case {
        const char* name;
        Id held_for, target;
        const std::string* active;
        bool available;
    };
    for (const Case& c : {
             Case{"target of the active table", "tbl_a", "c1", &active, true},
             Case{"no target", "tbl_a", std::nullopt, &active, false},
             Case{"the table just left", "tbl_b", "c1", &active, false},
             Case{"never read", std::nullopt, "c1", &active, false},
             Case{"no active table", "tbl_a", "c1", nullptr, false},
         })
        EXPECT_EQ(undo_target_available(c.held_for, c.target, c.active), c.available) << c.name;
}

TEST(TableBarAutoRun, StartingRequestIsModestAndExpires) {
    // The time is passed in and not read from a clock, so the expiry can be compared exactly:
    // seven days later, which is 604,800,000 milliseconds.
    const std::int64_t now = 1'800'000'000'000;
    const auto r = starting_auto_run_request("view_a", {"field_x"}, now);
    EXPECT_EQ(r.view_id, "view_a");
    EXPECT_EQ(r.field_ids, std::vector<std::string>{"field_x"});
    EXPECT_EQ(r.expires_at_utc_ms, now + 7LL * 24 * 3600 * 1000);
    // Accepted by the policy, and far from the largest values it allows.
    EXPECT_TRUE(rt::validate_auto_run_policy(r, 1).has_value());
    // The starting values are 10 rows and 100 credits a batch, and 100 rows and 1,000 credits a
    // day. The comparisons are strict, so raising one of them to the bound given here fails.
    EXPECT_LT(r.max_rows_per_batch, 100u);
    EXPECT_LT(r.max_credits_per_batch, 10'000'000u);
    EXPECT_LT(r.max_rows_per_day, 1'000'000u);
    EXPECT_LT(r.max_credits_per_day, 100'000'000u);
    EXPECT_LT(r.expires_at_utc_ms, 253370764800000);
    // The message spells the limits out in words, so a change to the starting request has to be
    // made here too, or users would confirm numbers that are not the ones stored.
    EXPECT_EQ(auto_run_confirm_message(2),
              "New rows in this view will run 2 enrichment columns: at most 10 rows at a time, "
              "100 rows and 1,000 credits a day. Auto-run turns itself off after 7 days.");
}

TEST(TableBarAutoRun, ErrorTextNamesTheAutoRunFailure) {
    using model::StorageError;
    struct Case {
        const char* name;
        rt::CommandError error;
        const char* text;
    };
    // The first two errors are both invalid values and differ only in the text they carry, policy
    // or field. That text decides the message, so renaming it where the error is raised would send
    // the case to the general sentence.
    for (const auto& c : std::vector<Case>{
             {"policy", StorageError::invalid_value("auto-run policy"),
              "These auto-run limits aren't allowed. Lower them and try again."},
             {"column", StorageError::invalid_value("auto-run field"),
              "Auto-run can only run enrichment columns of this table. Reload the table and try "
              "again."},
             {"pair", rt::user_errors::kRevoked,
              "Access changed before this could run. Try again."},
             {"other store failure", StorageError::storage_failed(),
              "Couldn't change auto-run for this table. Try again."},
         }) {
        EXPECT_EQ(auto_run_error_text(c.error), c.text) << c.name;
        // Guards against falling back to the wording of a failed enrichment run, which would
        // mislead someone who had only used the switch.
        EXPECT_NE(auto_run_error_text(c.error), "Could not run this enrichment.") << c.name;
    }
}

// Runs the change job directly against a real store, with no window. The job writes through
// connection and the tests read the grant back through the store itself, so they check what was
// stored and not just what the job returned.
class TableBarAutoRunJob : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<model::Field> fields;
        // Eleven columns are one more than the ten a grant may cover, so the same fixture serves
        // the accepted cases and the refusal for too many.
        for (int i = 0; i < 11; ++i) {
            model::EnrichmentConfig config;
            config.provider_id = "hunter";
            config.method_id = "find_email";
            const std::string id = "field_enrich_" + std::to_string(i);
            fields.push_back(
                {id, id, "Email " + std::to_string(i), model::FieldType::enrichment(config)});
            enrichment_ids.push_back(id);
        }
        // A failed ASSERT in SetUp keeps the test body from running, so the tests may use store
        // without checking it.
        auto made = testing::make_grid_test_store(0, fields);
        ASSERT_TRUE(made) << made.error();
        store = std::move(*made);
        connection = rt::LocalConnection{store->workspace, store->access};
        view_id = "view_default_" + store->table.id;
    }
    std::string grant(const std::string& column) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(store->db(),
                           ("SELECT " + column + " FROM table_auto_run_grants").c_str(), -1, &st,
                           nullptr);
        std::string out = "<none>";
        if (sqlite3_step(st) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        // The text was copied into out before this point. The pointer SQLite hands out for a
        // column is no longer valid once the statement is finalized.
        sqlite3_finalize(st);
        return out;
    }
    // n must not be above eleven, the number of ids made in SetUp; the iterator would otherwise
    // run past the end.
    std::vector<std::string> first(std::size_t n) {
        return {enrichment_ids.begin(), enrichment_ids.begin() + static_cast<long>(n)};
    }

    std::unique_ptr<testing::GridTestStore> store;
    std::shared_ptr<testing::FakeAutoRunServices> services =
        std::make_shared<testing::FakeAutoRunServices>();
    rt::WorkspaceConnection connection;
    std::vector<std::string> enrichment_ids;
    std::string view_id;
};

TEST_F(TableBarAutoRunJob, TurnsOnWithTheStartingLimitsAndOffAgain) {
    const auto request = starting_auto_run_request(view_id, first(2), 1'800'000'000'000);
    auto on = auto_run_change_job(connection, services, store->table.id, request);
    ASSERT_TRUE(on) << on.error();
    EXPECT_TRUE(on->ready);
    EXPECT_TRUE(on->on);
    EXPECT_TRUE(on->runnable);
    EXPECT_EQ(on->table_id, store->table.id);
    EXPECT_EQ(grant("state"), "active");
    // The four limits are read as one string, in the order rows and credits per batch, then rows
    // and credits per day.
    EXPECT_EQ(grant("max_rows_per_batch || ',' || max_credits_per_batch || ',' || "
                    "max_rows_per_day || ',' || max_credits_per_day"),
              "10,100,100,1000");
    EXPECT_EQ(grant("expires_at_utc_ms"), std::to_string(1'800'000'000'000 + 604'800'000));

    // No request means turn off. The grant row stays and its state changes from active to
    // disabled, so the earlier limits remain in the table.
    auto off = auto_run_change_job(connection, services, store->table.id, std::nullopt);
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(off->on);
    EXPECT_TRUE(off->runnable) << "the switch stays usable after a local change";
    EXPECT_EQ(grant("state"), "disabled");
}

TEST_F(TableBarAutoRunJob, RefusalsChangeNothingAndSayWhy) {
    struct Case {
        const char* name;
        rt::WorkspaceConnection connection;
        std::optional<rt::AutoRunGrantRequest> request;
        const char* text;
    };
    // Just the batch size is raised, to 101, in a request that is otherwise acceptable, so the
    // refusal can come from nothing else.
    auto too_many_rows = starting_auto_run_request(view_id, first(1), 0);
    too_many_rows.max_rows_per_batch = 101;
    // The cases share one store and run one after the other. That works because a refusal must
    // leave no row behind: a grant written by one case would also spoil the count of those after
    // it.
    for (const auto& c : std::vector<Case>{
             {"no column", connection, starting_auto_run_request(view_id, {}, 0),
              "Add an enrichment column to run it."},
             {"eleven columns", connection, starting_auto_run_request(view_id, first(11), 0),
              "Auto-run can run at most 10 enrichment columns. Hide some of them in this view and "
              "try again."},
             {"beyond the policy", connection, too_many_rows,
              "These auto-run limits aren't allowed. Lower them and try again."},
             {"not an enrichment column", connection,
              starting_auto_run_request(view_id, {store->table.fields.front().id}, 0),
              "Auto-run can only run enrichment columns of this table. Reload the table and try "
              "again."},
             {"cloud workspace still opening", rt::CloudPreviewConnection{},
              starting_auto_run_request(view_id, first(1), 0),
              "This workspace is still opening. Changes are available once it has opened."},
         }) {
        auto result = auto_run_change_job(c.connection, services, store->table.id, c.request);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.text) << c.name;
        EXPECT_EQ(grant("COUNT(*)"), "0") << c.name;
    }
    // Without a grant store the switch has nothing to change.
    auto none = auto_run_change_job(connection, nullptr, store->table.id, std::nullopt);
    // Even turning off, which needs no limits or columns, is refused when there is no store to
    // write to.
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Auto-run isn't available in this version yet.");
}

}  // namespace
}  // namespace zevadev::app
