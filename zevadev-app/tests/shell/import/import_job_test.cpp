// The preparation and the apply of a CSV import, and the table list's changes, through each kind
// of store access: a local workspace, a cloud workspace behind its role fence, one still opening.

#include "shell/import/import_job.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "../table/cloud_test_store.hpp"
#include "../table/grid_test_store.hpp"
#include "shell/sidebar/table_menu.hpp"
#include "shell/table/quick_create.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::app {
namespace {

using testing::cloud_store;
using testing::CloudStore;

// Expected from changes tried through PreviewStoreAccess. Reading a table through that access
// still works, as the load test shows.
constexpr const char* kPreview =
    "This workspace is still opening. Changes are available once it has opened.";
// The general message, given when an import does not match its pin or when its job no longer
// exists.
constexpr const char* kCouldNot = "Zevadev could not complete that action.";

// Counts straight in the database, so the result does not rest on the import code under test. It
// returns -1 when the query yields no row; a failed prepare leaves a null statement, which
// SQLite's step rejects and its finalize accepts.
std::int64_t count_rows(sqlite3* db, const std::string& table_id) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        db, ("SELECT COUNT(*) FROM local_records WHERE table_id = '" + table_id + "'").c_str(), -1,
        &st, nullptr);
    std::int64_t out = -1;
    if (sqlite3_step(st) == SQLITE_ROW) out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return out;
}

// Holds one CSV file and a ready editor workspace for the import tests. The file has two data
// rows, so a finished import adds two records to the table's count.
class ImportJobTest : public ::testing::Test {
protected:
    // Written once: a prepared job refuses its claim when its file changed since.
    std::string csv() {
        const auto path = dir_.path() / "leads.csv";
        if (!std::filesystem::exists(path))
            std::ofstream(path, std::ios::binary) << "Company,Score\nAcme,10\nGlobex,n/a\n";
        return path.string();
    }
    // Two records, the editor role, and the role policy served, so that edits through the fence
    // can be allowed.
    CloudStore editor() {
        auto c = cloud_store(2, "editor");
        testing::serve_role_policy(c);
        return c;
    }
    zevadev::testing::TempDir dir_;
};

// Prepares the same file through four kinds of access. Success and refusal are told apart by
// auto_run, and the pin shows which access the service was tied to afterwards.
TEST_F(ImportJobTest, EachKindOfAccessPreparesOrRefuses) {
    auto local = testing::make_grid_test_store(2);
    ASSERT_TRUE(local.has_value());
    auto cloud = editor();
    ASSERT_TRUE(cloud.s);
    struct Case {
        const char* name;
        WorkspaceStoreAccess access;
        std::string table_id;
        std::optional<AutoRunValue> auto_run;  // none: refused
        std::string refusal;
        // The access the service must be held to once the job has run; a refused job must leave it
        // Unbound.
        JobAccessPin::Scope pin;
    };
    const std::vector<Case> cases = {
        {"local", local_store_access((*local)->workspace, (*local)->access), (*local)->table.id,
         AutoRunValue::Off, "", JobAccessPin::Scope::Local},
        {"role-fenced", cloud.fenced(), cloud.s->table.id, AutoRunValue::NotRead, "",
         JobAccessPin::Scope::Cloud},
        {"still opening", PreviewStoreAccess{cloud.s->workspace.writer}, cloud.s->table.id,
         std::nullopt, kPreview, JobAccessPin::Scope::Unbound},
        {"no workspace", std::monostate{}, "table_x", std::nullopt,
         "Workspace store is unavailable.", JobAccessPin::Scope::Unbound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)cloud.wake->wait_for(std::chrono::milliseconds(0));
        // A new service for each case, because preparing binds it to the access used and that pin
        // would carry over.
        auto service = std::make_shared<desktop_runtime::CsvImportService>();
        auto outcome = run_import_job({c.access, csv(), c.table_id, service});
        // Checked before the branch below, so it covers the refused cases as well.
        EXPECT_EQ(service->scope().scope(), c.pin);
        if (!c.auto_run) {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error(), c.refusal);
            EXPECT_EQ(service->registry().size(), 0u) << "nothing registered, the file unread";
            continue;
        }
        ASSERT_TRUE(outcome.has_value()) << outcome.error();
        // A local store reports the table's setting, here Off. Through the role fence the setting
        // is left as NotRead.
        EXPECT_EQ(outcome->auto_run, *c.auto_run);
        ASSERT_TRUE(outcome->summary.import_job_id.has_value());
        // One target for each CSV column, Company and Score.
        EXPECT_EQ(outcome->column_targets.size(), 2u);
        ASSERT_FALSE(outcome->fields.empty());
        EXPECT_EQ(outcome->fields.front().second, "Name") << "fields in position order";
        EXPECT_EQ(outcome->field_types.size(), outcome->fields.size());
        // The zero wait at the top of the loop takes up an earlier signal, so one found here was
        // raised by this job. It is expected only for the fenced workspace.
        EXPECT_EQ(cloud.wake->is_set(),
                  std::holds_alternative<desktop_cloud::FencedWorkspace>(c.access));
    }
}

// Takes one prepared job through a series of refusals and then applies it. Each refusal must leave
// the job in place, or the last apply would find nothing to import.
TEST_F(ImportJobTest, ACloudApplyHoldsToThePinAndTheRoleAndReleasesARefusedClaim) {
    auto cloud = editor();
    ASSERT_TRUE(cloud.s);
    const std::string table = cloud.s->table.id;
    auto service = std::make_shared<desktop_runtime::CsvImportService>();
    // Preparing also binds the service to this cloud access, which the later applies have to
    // match.
    auto outcome = run_import_job({cloud.fenced(), csv(), table, service});
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    // Reused for the whole test; between attempts run_after and the fence's role change, while the
    // job id stays the same.
    ImportApplyInput input{cloud.fenced(),          table,   *outcome->summary.import_job_id,
                           outcome->column_targets, service, RunAfterImport::Run};
    // Scans the whole file here by hand, as the dialog would have done before an apply.
    ASSERT_TRUE(desktop_runtime::scan_import_job(service->registry(), input.job_id).has_value());

    // Asking whether enrichments run is refused before anything is read.
    auto asked = apply_import_job(input);
    ASSERT_FALSE(asked.has_value());
    EXPECT_EQ(asked.error(), "Cloud device credentials are unavailable.");

    // Drops the request to run enrichments, so the next attempts get as far as the role and the
    // pin.
    input.run_after = RunAfterImport::NotAsked;
    // A member who may not edit: refused, and the job can be applied once the role allows it.
    cloud.fence->member_role = "viewer";
    auto refused = apply_import_job(input);
    ASSERT_FALSE(refused.has_value());
    // The refusal must give a reason of its own, not the general message.
    EXPECT_NE(refused.error(), kCouldNot);
    // Still the two records the workspace began with, so the refused apply wrote nothing.
    EXPECT_EQ(count_rows(cloud.s->db(), table), 2);
    cloud.fence->member_role = "editor";

    // An import already held to another cloud access, or to the local one, is refused.
    for (bool local_pin : {false, true}) {
        SCOPED_TRACE(local_pin ? "pinned local" : "pinned to another access");
        auto pinned = std::make_shared<desktop_runtime::CsvImportService>();
        // A copy of the real claim that differs only in its account epoch, which is enough to
        // count as another access.
        auto other = cloud.claim;
        other.account_epoch += 1;
        ASSERT_TRUE(local_pin ? pinned->scope().bind_local()
                              : pinned->scope().bind_cloud(other, true));
        auto prepared = run_import_job({cloud.fenced(), csv(), table, pinned});
        ASSERT_FALSE(prepared.has_value());
        EXPECT_EQ(prepared.error(), kCouldNot);
        // Copied so that input keeps its own service, whose pin matches, for the apply that has to
        // succeed below.
        auto held = input;
        held.job_access = pinned;
        ASSERT_FALSE(apply_import_job(held).has_value());
    }

    (void)cloud.wake->wait_for(std::chrono::milliseconds(0));
    // Succeeds with the job id that was refused earlier, which shows that the claim was released.
    // Two records and two imported rows make four.
    auto applied = apply_import_job(input);
    ASSERT_TRUE(applied.has_value()) << applied.error();
    EXPECT_EQ(count_rows(cloud.s->db(), table), 4);
    EXPECT_TRUE(cloud.wake->is_set()) << "the push loop is woken";
    EXPECT_EQ(service->registry().size(), 0u) << "the job is gone after the import";
    // The job left the registry with the import, so a repeated apply gets the general message and
    // the count stays at four instead of growing to six.
    auto again = apply_import_job(input);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), kCouldNot);
    EXPECT_EQ(count_rows(cloud.s->db(), table), 4);
}

// Prepares with local access, then applies first through a workspace still opening and then
// through the local one.
TEST_F(ImportJobTest, ALocalApplyImportsAndAWorkspaceStillOpeningRefuses) {
    auto local = testing::make_grid_test_store(1);
    ASSERT_TRUE(local.has_value());
    auto& s = **local;
    auto service = std::make_shared<desktop_runtime::CsvImportService>();
    const auto access = local_store_access(s.workspace, s.access);
    auto outcome = run_import_job({access, csv(), s.table.id, service});
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    // Starts with the preview access on purpose: the job itself is ready, so the refusal can come
    // only from the kind of access.
    ImportApplyInput input{PreviewStoreAccess{s.workspace.writer},
                           s.table.id,
                           *outcome->summary.import_job_id,
                           outcome->column_targets,
                           service,
                           RunAfterImport::NotAsked};
    ASSERT_TRUE(desktop_runtime::scan_import_job(service->registry(), input.job_id).has_value());
    auto preview = apply_import_job(input);
    ASSERT_FALSE(preview.has_value());
    EXPECT_EQ(preview.error(), kPreview);

    // Only the access changes. The preview refusal did not use up the job, so the same id now
    // imports two rows beside the one already there.
    input.access = access;
    ASSERT_TRUE(apply_import_job(input).has_value());
    EXPECT_EQ(count_rows(s.db(), s.table.id), 3);
    EXPECT_EQ(service->registry().size(), 0u);
}

// Reading needs less than changing: a viewer and a workspace still opening both get the table. A
// failure comes from a table id that does not exist or from having no store.
TEST(LoadTableThroughAccess, ReadsTheTableForEveryKindAndSaysWhyNot) {
    auto cloud = cloud_store(1, "viewer");
    ASSERT_TRUE(cloud.s);
    auto local = testing::make_grid_test_store(1);
    ASSERT_TRUE(local.has_value());
    struct Case {
        const char* name;
        WorkspaceStoreAccess access;
        std::string table_id;
        std::string error;  // empty: read
    };
    const std::vector<Case> cases = {
        {"local", local_store_access((*local)->workspace, (*local)->access), (*local)->table.id,
         ""},
        {"role-fenced", cloud.fenced(), cloud.s->table.id, ""},
        {"still opening", PreviewStoreAccess{cloud.s->workspace.writer}, cloud.s->table.id, ""},
        {"a table that is not there", cloud.fenced(), "table_gone", "invalid table"},
        {"no workspace", std::monostate{}, "table_x", "Workspace store is unavailable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = load_table_through_access(c.access, c.table_id);
        // An expected error ends the case here, before the table is read through the result.
        if (!c.error.empty()) {
            ASSERT_FALSE(table.has_value());
            EXPECT_EQ(table.error(), c.error);
            continue;
        }
        ASSERT_TRUE(table.has_value()) << table.error();
        EXPECT_EQ(table->id, c.table_id);
        EXPECT_EQ(table->fields.front().label, "Name");
    }
}

// Runs create, rename and delete in turn on one new table beside the one the workspace already
// has, then tries the same jobs through a preview access.
TEST(TableJobs, ACloudWorkspaceChangesItsTablesThroughTheRoleFence) {
    auto cloud = cloud_store(0, "editor");
    ASSERT_TRUE(cloud.s);
    testing::serve_role_policy(cloud);
    const auto access = cloud.fenced();

    // An empty name asks for a default one. With one table present, the new one becomes "Table 2"
    // and is last in the list.
    auto created = run_table_create_job(access, "");
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_EQ(created->tables.size(), 2u);
    EXPECT_EQ(created->tables.back().name, "Table 2");
    // Waiting for zero time also takes up the signal, so the same check after the rename proves
    // that the rename raised its own.
    EXPECT_TRUE(cloud.wake->wait_for(std::chrono::milliseconds(0)));

    auto renamed = run_table_rename_job(access, created->table_id, "Leads");
    ASSERT_TRUE(renamed.has_value()) << renamed.error();
    EXPECT_EQ(renamed->back().name, "Leads");
    EXPECT_TRUE(cloud.wake->wait_for(std::chrono::milliseconds(0)));

    // 81 characters are over the length a table name may have. The role would allow the change, so
    // the name alone is the reason for the refusal.
    auto too_long = run_table_rename_job(access, created->table_id, std::string(81, 'x'));
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error(), "invalid table name");

    // The role changes on the fence after access was made, and the delete is refused all the same,
    // so the role is looked up when the job runs.
    cloud.fence->member_role = "viewer";
    auto refused = run_table_delete_job(access, created->table_id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "This workspace role cannot make that change. Ask an admin for edit access.");
    cloud.fence->member_role = "editor";

    auto deleted = run_table_delete_job(access, created->table_id);
    ASSERT_TRUE(deleted.has_value()) << deleted.error();
    EXPECT_EQ(deleted->tables.size(), 1u);
    // With the new table gone, the first table is the one left to show next.
    EXPECT_EQ(deleted->next_table_id, cloud.s->table.id);

    for (const auto& preview :
         {WorkspaceStoreAccess{PreviewStoreAccess{cloud.s->workspace.writer}}}) {
        // The error is read directly, which is valid only because these calls must fail. The
        // rename and the delete name a table that exists, so the refusal comes from the access.
        EXPECT_EQ(run_table_create_job(preview, "x").error(), kPreview);
        EXPECT_EQ(run_table_rename_job(preview, cloud.s->table.id, "x").error(), kPreview);
        EXPECT_EQ(run_table_delete_job(preview, cloud.s->table.id).error(), kPreview);
    }
}

}  // namespace
}  // namespace zevadev::app
