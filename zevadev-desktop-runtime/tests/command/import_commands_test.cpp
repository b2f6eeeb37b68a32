/*
 * Tests the import commands against two fakes that record how they are called. For prepared
 * imports the order matters: claim the apply, take the job, apply it, remove it on success and
 * release it in either case. For list imports, reconciling sorts the stored jobs into paused ones
 * to restore, interrupted ones to prepare and live ones to leave alone. The fakes keep just enough
 * state for a second call to show whether the first one left the job in the right condition.
 */
#include "zevadev/desktop_runtime/command/import_commands.hpp"

#include <gtest/gtest.h>

#include <map>

#include "command/command_test_support.hpp"
#include "zevadev/desktop_runtime/import/import_job_registry.hpp"
#include "zevadev/desktop_runtime/services/run_engine.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;

// The fake's refusal for a job that is already taken, unknown or of another table; the tests
// compare against the same constant.
constexpr UserError kTaken{"ZEVADEV_IMPORT_UNAVAILABLE", "That import is no longer available."};

// An import service with one prepared job, "job_1" of "table_1", recording what happened to it.
class FakeImports : public ImportService {
public:
    // Whether this is set decides if claim_import_apply refuses; the text itself is not read.
    std::optional<std::string> marker;
    // True while the job is handed out, and for good once it has been consumed.
    bool taken = false;
    bool removed = false;
    int releases = 0;
    // When set, the apply fails before the job is marked consumed, so a release makes the job
    // available again.
    std::optional<StorageError> apply_error;
    std::optional<ImportIdentity> presented;

    std::expected<void, UserError> claim_import_apply() override {
        if (marker)
            return std::unexpected(
                UserError{"ZEVADEV_AUTH_UNAUTHORIZED", "Zevadev could not complete that action."});
        return {};
    }
    std::expected<std::unique_ptr<PreparedImport>, UserError> take_prepared_import(
        const ImportIdentity& identity, std::string_view table_id, std::string_view job_id,
        std::size_t) override {
        // Recorded before the checks, so a refused take leaves its identity here too.
        presented = identity;
        if (taken || job_id != "job_1" || table_id != "table_1") return std::unexpected(kTaken);
        taken = true;
        return std::make_unique<PreparedImport>("job_1", nullptr);
    }
    std::expected<ImportResult, StorageError> apply_prepared_import(
        const storage::StoreHandle&, PreparedImport& job, std::string_view,
        const std::vector<ImportMapping>&, ImportRunSetting) override {
        if (apply_error) return std::unexpected(*apply_error);
        // Read by release_prepared_import to tell a used job from one that may be tried again.
        job.consumed = true;
        return ImportResult{"desktop_1", 3, 0};
    }
    void remove_prepared_import(std::string_view) override { removed = true; }
    void release_prepared_import(std::unique_ptr<PreparedImport> job) override {
        ++releases;
        // Ownership of the job came in with the call and it is destroyed on return; what remains
        // of it is the taken flag, cleared for a job that was not consumed.
        if (!job->consumed) taken = false;
    }
};

class ImportCommands : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.writer = testing::make_guarded_store();
        access.fields.subject = "user_alice";
    }
    std::expected<ImportResult, CommandError> apply(std::string table = "table_1",
                                                    std::string job = "job_1") {
        // The mapping list is empty because the fake does not look at it.
        return apply_import_job(workspace, access, imports, std::move(table), std::move(job), {},
                                ImportRunSetting::FollowTable);
    }
    OpenWorkspace workspace;
    AccessState access;
    FakeImports imports;
};

TEST_F(ImportCommands, AppliedJobIsRemovedAndReleased) {
    auto result = apply();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->rows_added, 3u);
    // The subject signed in by SetUp is not what the command presents; it uses the fixed local
    // identity.
    EXPECT_EQ(imports.presented, kLocalImportIdentity);
    EXPECT_TRUE(imports.removed);
    EXPECT_EQ(imports.releases, 1);
    // Consumed: a second apply of the same job is refused by the take.
    EXPECT_EQ(apply().error().user(), kTaken);
}

// A failed apply must still release the job. Without that, taken would stay true and the second
// apply would end in kTaken.
TEST_F(ImportCommands, FailedApplyReleasesTheJobForAnotherTry) {
    imports.apply_error = StorageError::storage_failed();
    auto failed = apply();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().user(),
              (UserError{"ZEVADEV_STORAGE_ERROR", "Zevadev could not complete that action."}));
    EXPECT_EQ(imports.releases, 1);
    // Removal belongs to a successful apply; after a failure the job has to stay for the next try.
    EXPECT_FALSE(imports.removed);
    imports.apply_error.reset();
    EXPECT_TRUE(apply().has_value());  // the job was made available again
}

TEST_F(ImportCommands, RefusalsBeforeTheJobIsTaken) {
    const UserError invalid{"ZEVADEV_INVALID_INPUT", "Zevadev could not complete that action."};
    struct Case {
        const char* name;
        std::string table;
        std::string job;
        UserError error;
    };
    // The first three ids are malformed and get the input error, which the fake never returns, so
    // they are refused ahead of the take. The last pair is well formed and is refused by the take
    // itself.
    for (const auto& c : std::vector<Case>{
             {"job id of 129 characters", "table_1", std::string(129, 'j'), invalid},
             {"hyphen in the job id", "table_1", "job-1", invalid},
             {"hyphen in the table id", "table-1", "job_1", invalid},
             {"another table's job", "table_2", "job_1", kTaken},
         }) {
        auto result = apply(c.table, c.job);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().user(), c.error) << c.name;
    }
    // The ids are valid here, so the refusal comes from the claim. That taken stays false shows
    // the claim runs before the take, and zero releases show that a job which was never handed out
    // is not given back.
    imports.marker = "cloud apply in progress";
    EXPECT_EQ(apply().error().user().code, "ZEVADEV_AUTH_UNAUTHORIZED");
    EXPECT_FALSE(imports.taken);
    EXPECT_EQ(imports.releases, 0);
}

// Jobs as the store lists them; records which were restored and prepared.
class FakeListImports : public ListImportEngine {
public:
    std::vector<ListImportJob> jobs;
    // Ids for which resume_list_import_job fails; they are not added to prepared.
    std::set<std::string> failing;
    std::vector<std::string> restored;
    std::vector<std::string> prepared;

    std::expected<ListImportStart, StorageError> start_list_import_job(RunEngineState&,
                                                                       OpenWorkspace&,
                                                                       const ListImportRequest&,
                                                                       bool) override {
        return ListImportStart{"job_new"};
    }
    std::expected<ListImportRunResult, StorageError> run_list_import_job(
        RunEngineState&, OpenWorkspace&, std::string_view,
        const std::function<void(const ListImportProgress&)>&) override {
        return ListImportRunResult{};
    }
    std::expected<PreparedListImportRun, StorageError> resume_paused_list_import(
        RunEngineState&, OpenWorkspace&, std::string_view job_id) override {
        // Refuses a listed job that is not paused; an id missing from the list passes.
        for (const auto& job : jobs) {
            if (job.id == job_id && !job.paused) {
                return std::unexpected(StorageError::invalid_value("list import not paused"));
            }
        }
        return PreparedListImportRun{std::string(job_id)};
    }
    std::expected<PreparedListImportRun, StorageError> resume_list_import_job(
        RunEngineState&, OpenWorkspace&, std::string_view job_id) override {
        if (failing.contains(std::string(job_id))) {
            return std::unexpected(StorageError::storage_failed());
        }
        prepared.emplace_back(job_id);
        return PreparedListImportRun{std::string(job_id)};
    }
    std::expected<void, StorageError> restore_paused_list_import_run(
        RunEngineState&, OpenWorkspace&, const ListImportJob& job) override {
        restored.push_back(job.id);
        return {};
    }
    std::expected<std::vector<ListImportJob>, StorageError> list_local_list_import_jobs(
        OpenWorkspace&) override {
        return jobs;
    }
};

TEST_F(ImportCommands, ReconcileRestoresPausedAndPreparesInterruptedJobs) {
    FakeListImports engine;
    RunEngineState state;
    // The third value is the paused flag. Order matters as well: job_running comes first, so its
    // failure later in the test happens before job_second is reached.
    engine.jobs = {{"job_running", "p", false, 0, 0},
                   {"job_paused", "p", true, 0, 0},
                   {"job_live", "p", false, 0, 0},
                   {"job_second", "p", false, 0, 0}};
    // A job already active in this session's registry must not be started twice, so job_live is
    // expected in neither list.
    ASSERT_TRUE(state.runs->register_active_run(
        enrichment::new_active_run("job_live", "tbl_1", std::nullopt, true, "Running")));
    auto runs = reconcile_list_imports(workspace, access, engine, state);
    ASSERT_TRUE(runs.has_value());
    EXPECT_EQ(engine.restored, std::vector<std::string>{"job_paused"});
    EXPECT_EQ(engine.prepared, (std::vector<std::string>{"job_running", "job_second"}));
    // The returned runs are the two prepared jobs; the paused one is restored for display but not
    // handed back to run.
    EXPECT_EQ(runs->size(), 2u);

    engine.prepared.clear();
    engine.failing = {"job_running"};
    auto failed = reconcile_list_imports(workspace, access, engine, state);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().storage(), StorageError::storage_failed());
    EXPECT_TRUE(engine.prepared.empty());  // later jobs are not prepared

    // job_running is still set to fail with a storage error, so this different error shows that
    // resuming by hand goes through the paused check first.
    auto resumed = resume_list_import(workspace, access, engine, state, "job_running");
    ASSERT_FALSE(resumed.has_value());
    EXPECT_EQ(resumed.error().storage(), StorageError::invalid_value("list import not paused"));
}

}  // namespace
}  // namespace zevadev::desktop_runtime
