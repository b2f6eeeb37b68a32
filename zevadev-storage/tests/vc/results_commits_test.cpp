/*
 * Exercises how results applied by a job are recorded in commits, how a later batch folds into
 * such a commit, and how one apply's collected cells reach their tables. The commit tests build
 * real commits in an encrypted store, each parented on the current head, then look them up by job
 * id, demote them or merge a batch into their stored summary and scope. The tally test needs no
 * store and checks how single cells are counted and combined. The last test drives the
 * pending-cell writer over two tables and shows its field-type cache at work.
 */
#include "zevadev/storage/vc/results_commits.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "sql.hpp"
#include "tables/table_store_fixture.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/transaction.hpp"

namespace zevadev::storage {
namespace {

using model::StorageError;
using testing::EncryptedStore;
using testing::exec;
using testing::one;

class ResultsCommits : public ::testing::Test {
protected:
    std::string ws() { return s.store().workspace_id(); }
    // Stores one provider-results commit for a job and makes it the new head. ASSERT_TRUE returns
    // from this helper only, so a failed store does not by itself stop the calling test.
    void results(const std::string& id, const std::string& job, std::uint64_t cells = 1) {
        NewCommit n;
        n.id = id;
        n.actor_id = "u_1";
        n.message = "Enrich email (hunter)";
        n.kind = CommitKind::provider_results_applied;
        n.scope.table_ids = {"t_1"};
        n.scope.job_id = job;
        n.scope.record_sample_ids = {"r_0"};
        n.summary.cells_updated = cells;
        n.created_at_utc_ms = 1000;
        // Both parent fields take the head as it stands now, so successive calls form a chain: c_2
        // gets c_1 as its parent and takes over as head.
        n.parent_id = read_head_commit(s.db(), ws()).value();
        n.expected_parent_id = n.parent_id;
        auto row = prepare_commit_record(std::move(n)).value();
        auto tx = Transaction::begin_or_join(s.db()).value();
        ASSERT_TRUE(store_commit(s.db(), ws(), row).has_value());
        ASSERT_TRUE(tx.commit().has_value());
    }
    EncryptedStore s;
};

TEST_F(ResultsCommits, FindAndDemote) {
    // The outer value() unwraps the error channel: a job with no commit is a successful lookup
    // holding nullopt, not an error.
    EXPECT_EQ(find_job_results_commit(s.store(), ws(), "job_a").value(), std::nullopt);
    results("c_1", "job_a");
    auto found = find_job_results_commit(s.store(), ws(), "job_a").value();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->commit_id, "c_1");
    EXPECT_TRUE(found->is_head);
    results("c_2", "job_b");
    found = find_job_results_commit(s.store(), ws(), "job_a").value();
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->is_head) << "another change made a newer head";

    ASSERT_TRUE(demote_commit_to_machinery(s.store(), ws(), "c_1").has_value());
    EXPECT_EQ(one(s.db(), "SELECT durability_tier FROM commit_list_metadata WHERE commit_id = 'c_1'"),
              "machinery");
    // Lookup by job passes over machinery commits, so c_1 no longer counts as the job's results
    // although its row is still there.
    EXPECT_EQ(find_job_results_commit(s.store(), ws(), "job_a").value(), std::nullopt);
    // Demotion is not idempotent. A second call fails with the same error as an unknown id, so the
    // error alone does not tell a caller which of the two happened.
    EXPECT_EQ(demote_commit_to_machinery(s.store(), ws(), "c_1").error(),
              StorageError::storage_failed())
        << "already machinery";
    EXPECT_EQ(demote_commit_to_machinery(s.store(), ws(), "c_none").error(),
              StorageError::storage_failed());
}

TEST_F(ResultsCommits, FoldsABatchIntoTheStoredCommit) {
    results("c_1", "job_a", 2);
    ResultTally tally;
    tally.state = ResultTally::State::one;
    tally.found = 3;
    tally.empty = 1;
    tally.run_outcome = "completed";
    BatchResults batch;
    batch.rows_added = 1;
    batch.cells_updated = 4;
    batch.tally = tally;
    // The repeated field id must collapse to one entry in the merged scope.
    batch.field_ids = {"f_1", "f_1"};
    // Offers r_0 to r_39 to a scope that already samples r_0. The merge skips the duplicate and
    // stops at 32 entries, so r_0 to r_31 remain and the last eight ids are dropped without an
    // error.
    for (int i = 0; i < 40; ++i) batch.record_ids.push_back("r_" + std::to_string(i));
    // The merged pair is returned, not written back: the stored summary still reads rows_added 0
    // afterwards, which the UPDATE further down depends on. Cells add up to 2 + 4 = 6.
    auto merged = merge_results_into_commit(s.store(), "c_1", batch);
    ASSERT_TRUE(merged.has_value()) << merged.error();
    const auto& [summary, scope] = *merged;
    EXPECT_EQ(summary.cells_updated, 6u);
    EXPECT_EQ(summary.rows_added, 1u);
    EXPECT_EQ(summary.outcomes_found, 3u);
    EXPECT_EQ(summary.outcomes_empty, 1u);
    EXPECT_EQ(summary.run_outcome, "completed");
    EXPECT_EQ(scope.field_ids, std::vector<std::string>{"f_1"});
    ASSERT_EQ(scope.record_sample_ids.size(), 32u);
    EXPECT_EQ(scope.record_sample_ids[0], "r_0") << "kept once";
    EXPECT_EQ(scope.record_sample_ids[31], "r_31");

    // Complete counts replace the stored ones; sums saturate.
    exec(s.db(), "UPDATE commits SET summary_json = replace(summary_json, '\"rows_added\":0', "
                 "'\"rows_added\":18446744073709551615') WHERE id = 'c_1'");
    // With complete outcomes the batch's own counters replace the stored ones and the tally is not
    // added in: it still says found 3, yet outcomes_found ends at 0. Rows are still summed, so the
    // maximum plus 1 stays at the maximum.
    batch.complete_outcomes = true;
    batch.outcomes_failed = 7;
    merged = merge_results_into_commit(s.store(), "c_1", batch);
    ASSERT_TRUE(merged.has_value()) << merged.error();
    EXPECT_EQ(merged->first.rows_added, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(merged->first.outcomes_failed, 7u);
    EXPECT_EQ(merged->first.outcomes_found, 0u);

    // Too many field ids fail the whole merge, unlike record samples, which are cut to fit.
    BatchResults wide = batch;
    wide.field_ids.clear();
    for (int i = 0; i < 65; ++i) wide.field_ids.push_back("f_" + std::to_string(i));
    EXPECT_EQ(merge_results_into_commit(s.store(), "c_1", wide).error(),
              StorageError::invalid_value("commit scope"));
    // A batch must carry a tally even when its outcome counts are marked complete.
    BatchResults untallied = batch;
    untallied.tally.reset();
    EXPECT_EQ(merge_results_into_commit(s.store(), "c_1", untallied).error(),
              StorageError::storage_failed());
    EXPECT_EQ(merge_results_into_commit(s.store(), "c_none", batch).error(),
              StorageError::storage_failed());
}

TEST(ResultTallies, CellsOfOneColumnAddUpAndAnythingElseMixes) {
    model::EnrichmentConfig email;
    email.provider_id = "hunter";
    email.method_id = "find_email";
    model::EnrichmentConfig phone = email;
    phone.method_id = "find_phone";
    FieldTypesById types;
    types.emplace("f_email", model::FieldType::enrichment(email));
    types.emplace("f_phone", model::FieldType::enrichment(phone));
    types.emplace("f_text", model::FieldType::text());
    const std::optional<std::string> job = "job_1";
    auto cell = [&](const char* field, bool value) {
        return tally_enrichment_result(field, value, types, job, "upsert");
    };
    // Plain columns and ids absent from the type map give no tally at all, which is distinct from
    // a tally of zero.
    EXPECT_EQ(cell("f_text", true), std::nullopt);
    EXPECT_EQ(cell("f_missing", true), std::nullopt);
    auto one_cell = cell("f_email", false);
    ASSERT_TRUE(one_cell.has_value());
    EXPECT_EQ(one_cell->empty, 1u);
    EXPECT_EQ(one_cell->found, 0u);

    using S = ResultTally::State;
    ResultTally sum;
    // A default tally takes on the column of the first cell and stays in state one while later
    // cells match it. The values true, true, false give found 2 and empty 1.
    for (bool value : {true, true, false}) sum = merge_result_tally(sum, cell("f_email", value));
    EXPECT_EQ(sum.state, S::one);
    EXPECT_EQ(sum.found, 2u);
    EXPECT_EQ(sum.empty, 1u);
    EXPECT_EQ(merge_result_tally(sum, cell("f_phone", true)).state, S::mixed);
    // Merging nullopt also turns the sum mixed, so a plain cell is not simply ignored.
    EXPECT_EQ(merge_result_tally(sum, cell("f_text", true)).state, S::mixed);
    // Mixed is final: a further email cell does not bring the sum back to one.
    EXPECT_EQ(merge_result_tally(merge_result_tally(sum, cell("f_text", true)), cell("f_email", true))
                  .state,
              S::mixed);
    ResultTally full = sum;
    full.found = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(merge_result_tally(full, cell("f_email", true)).found,
              std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace zevadev::storage

namespace zevadev::storage {
namespace {

// The apply's collected cells go table by table, each checked against the field types it reads
// once per apply; the collection is empty afterwards, also when a write is refused.
TEST(SyncApplyCellsTest, PendingCellsAreWrittenPerTableWithCachedFieldTypes) {
    testing::EncryptedStore s;
    const auto people = testing::make_table(s.store(), "People");
    const auto places = testing::make_table(s.store(), "Places");
    const std::string name = people.fields.at(0).id;
    const std::string place = places.fields.at(0).id;
    auto person = add_row(s.store(), people.id, {});
    auto town = add_row(s.store(), places.id, {});
    ASSERT_TRUE(person && town);

    auto types = load_field_types_by_id(s.store(), people.id);
    ASSERT_TRUE(types.has_value()) << types.error();
    EXPECT_EQ(types->size(), people.fields.size());
    EXPECT_TRUE(types->contains(name));
    EXPECT_EQ(load_field_types_by_id(s.store(), " ").error().display(), "table cannot be empty");

    SyncApplyCells apply;
    // Cell values are JSON texts, hence the inner quotes; json_extract below returns the bare
    // string.
    apply.pending[people.id] = {RecordCellWrites{*person, {CellWrite{name, "\"Ada\""}}}};
    apply.pending[places.id] = {RecordCellWrites{*town, {CellWrite{place, "\"Oslo\""}}}};
    ASSERT_TRUE(write_pending_sync_cells(apply, s.store(), 5).has_value());
    EXPECT_TRUE(apply.pending.empty());
    EXPECT_EQ(apply.field_types.size(), 2u);
    EXPECT_EQ(testing::one(s.db(), "SELECT json_extract(fields, '$.\"" + name +
                                       "\"') FROM local_record_data WHERE record_id = '" +
                                       *person + "'"),
              "Ada");
    EXPECT_EQ(testing::one(s.db(), "SELECT json_extract(fields, '$.\"" + place +
                                       "\"') FROM local_record_data WHERE record_id = '" + *town +
                                       "'"),
              "Oslo");

    // The cached types stand for the apply: a field they do not hold is refused.
    apply.field_types[people.id].erase(name);
    // The table itself still has the field, so the refusal shows that the cached map is used and
    // not reloaded.
    apply.pending[people.id] = {RecordCellWrites{*person, {CellWrite{name, "\"Bea\""}}}};
    EXPECT_FALSE(write_pending_sync_cells(apply, s.store(), 6).has_value());
    EXPECT_TRUE(apply.pending.empty());
}

}  // namespace
}  // namespace zevadev::storage
