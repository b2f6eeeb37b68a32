/*
 * Checks how a list import job is closed by a commit, and what that commit queues for sync. The
 * fixture writes records straight into a test store and keeps the job's counters in step by hand.
 * Each commit call works on the fixture's own job and context, so what one call leaves in them is
 * the input of the next. Results are read back with plain SQL from the commit and outbox tables.
 */
#include "zevadev/storage/list_import/list_import_commit.hpp"

#include <gtest/gtest.h>

#include "reads/reads_fixture.hpp"

namespace zevadev::storage {
namespace {

using model::FieldType;
using model::StorageError;
using testing::field;
using testing::ReadsStore;

class CommitJob : public ::testing::Test {
protected:
    CommitJob() : s({field("n", FieldType::number())}) {
        job.job_id = "job_1";
        job.table_id = s.table_id();
        job.max_rows = 100;
        job.max_pages = 5;
    }
    // Job rows at the given positions; other records fill the gaps before them.
    void rows_at(std::int64_t first, std::int64_t last, std::uint32_t page) {
        // The number that ends the id is the table position, not an index within the page:
        // rows_at(25, 29, 2) adds li_job_1_p2_25 to li_job_1_p2_29, 5 to rows_added, and one page
        // and one call.
        for (std::int64_t p = first; p <= last; ++p) {
            s.add("li_job_1_p" + std::to_string(page) + "_" + std::to_string(p), p,
                  R"({"n":)" + std::to_string(p) + "}");
            ++job.rows_added;
        }
        ++job.pages_done;
        ++job.external_calls;
    }
    void others_at(std::int64_t first, std::int64_t last) {
        for (std::int64_t p = first; p <= last; ++p) s.add("r_" + std::to_string(p), p);
    }
    std::expected<std::optional<std::string>, StorageError> commit() {
        return commit_list_import_job(s.store(), s.store().workspace_id(), "user_alice", "prov_a",
                                      std::nullopt, job, context, job.job_id);
    }
    std::string one(const std::string& sql) { return testing::one(s.db(), sql); }

    ReadsStore s;
    ListImportJob job;
    ListImportApplyContext context;
};

TEST_F(CommitJob, NothingImportedWritesNoCommitAndSettles) {
    const auto commits = one("SELECT count(*) FROM commits");
    // An entry with no pages is enough to show that settling drops the job from the context.
    context.applied_pages.insert({"job_1", {}});
    EXPECT_EQ(commit().value(), std::nullopt);
    EXPECT_EQ(job.state, ListImportState::finalized);
    EXPECT_TRUE(context.applied_pages.empty());

    ListImportJob flagged = job;
    // The first commit left the job finalized, so it is opened again; the review mark alone now
    // makes the same empty job end in needs_review.
    flagged.state = ListImportState::open;
    context.jobs_for_review.insert("job_1");
    job = flagged;
    EXPECT_EQ(commit().value(), std::nullopt);
    EXPECT_EQ(job.state, ListImportState::needs_review);
    EXPECT_TRUE(context.jobs_for_review.empty());
    EXPECT_EQ(one("SELECT count(*) FROM commits"), commits);
}

TEST_F(CommitJob, OneCommitPerJobFoundAgainInContextOrStore) {
    rows_at(0, 2, 1);
    context.jobs_for_review.insert("job_1");
    auto first = commit();
    ASSERT_TRUE(first.has_value()) << first.error().debug();
    ASSERT_TRUE(*first);
    // 39 is the 7 characters of "commit_" plus 32 more.
    EXPECT_TRUE(first->value().starts_with("commit_") && first->value().size() == 39u) << **first;
    EXPECT_EQ(job.state, ListImportState::needs_review);
    EXPECT_EQ(context.job_commits.at("job_1"), **first);
    EXPECT_EQ(one("SELECT json_extract(kind_json, '$') || '|' || message || '|' || list_import_job_id FROM commits WHERE id = '" +
                  **first + "'"),
              "list_import_applied|Imported provider rows|job_1");
    EXPECT_EQ(one("SELECT head_commit_id FROM project_commit_heads"), **first);
    const auto commits = one("SELECT count(*) FROM commits");

    EXPECT_EQ(commit().value(), first.value());
    ListImportApplyContext fresh;
    // With an empty context the commit can be found only in the store, and finding it fills
    // job_commits again.
    context = fresh;
    EXPECT_EQ(commit().value(), first.value());
    EXPECT_EQ(context.job_commits.at("job_1"), **first);
    EXPECT_EQ(one("SELECT count(*) FROM commits"), commits);

    ListImportJob other = job;
    // No commit exists under job_2, in the context or the store, so its finalized state is
    // refused.
    other.job_id = "job_2";
    other.state = ListImportState::finalized;
    job = other;
    EXPECT_EQ(commit().error(), StorageError::invalid_value("list import job state"));
}

TEST_F(CommitJob, CloudCommitQueuesRunsOnceAndOnlyWhenSyncing) {
    job.authority = ListImportAuthority::cloud;
    // The foreign rows at 20 to 24 split the job's rows into two runs, 10 to 19 and 25 to 29.
    others_at(0, 9);
    rows_at(10, 19, 1);
    others_at(20, 24);
    rows_at(25, 29, 2);
    s.add("li_job_1_pX_1", 30);  // not a page row: left out of the sync

    testing::enable_sync(s.db());
    auto made = commit();
    ASSERT_TRUE(made.has_value()) << made.error().debug();
    const std::string id = made->value();
    const std::string ops = "SELECT count(*) FROM sync_outbox WHERE local_commit_id = '" + id + "'";
    EXPECT_EQ(one(ops), "3");  // two runs and the scope
    // group_concat skips nulls, so the scope entry, which has no start_position, drops out and the
    // two runs remain in queue order.
    EXPECT_EQ(one("SELECT group_concat(json_extract(payload_json, '$.payload.start_position'), ',') FROM "
                  "(SELECT payload_json FROM sync_outbox WHERE local_commit_id = '" + id +
                  "' ORDER BY rowid)"),
              "10,25");
    // The suffix counts from zero, so the last of three entries ends in _op2.
    EXPECT_EQ(one("SELECT idempotency_key FROM sync_outbox WHERE local_commit_id = '" + id +
                  "' ORDER BY rowid DESC LIMIT 1"),
              id + "_op2");

    // Verifying an existing commit must not queue its entries a second time.
    ASSERT_TRUE(verify_list_import_commit(s.store(), s.store().workspace_id(), id).has_value());
    EXPECT_EQ(one(ops), "3");
    EXPECT_EQ(verify_list_import_commit(s.store(), s.store().workspace_id(), "commit_missing").error(),
              StorageError::invalid_value("commit"));
    EXPECT_EQ(verify_list_import_commit(s.store(), "ws_other", id).error(),
              StorageError::invalid_value("commit workspace"));
}

TEST_F(CommitJob, CloudCommitInALocalOnlyWorkspaceQueuesNothing) {
    job.authority = ListImportAuthority::cloud;
    rows_at(0, 3, 1);
    auto made = commit();
    ASSERT_TRUE(made.has_value()) << made.error().debug();
    EXPECT_EQ(one("SELECT count(*) FROM sync_outbox"), "0");
    // Sync is not enabled here, yet the commit is still written and its summary counts positions 0
    // to 3 as 4 rows.
    EXPECT_EQ(one("SELECT json_extract(summary_json, '$.rows_added') FROM commits WHERE id = '" +
                  made->value() + "'"),
              "4");
}

}  // namespace
}  // namespace zevadev::storage
