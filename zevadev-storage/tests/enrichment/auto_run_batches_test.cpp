/*
 * Checks how queued auto-run events are formed into batches, and how a run's queue status is read.
 * The fixture builds a table of dependent columns with one active grant, and the tests queue
 * events by raw SQL. Forming a batch picks one column and one source, marks the chosen events with
 * the batch id and updates the grant's counters. Accepting a batch clears its events, which lets
 * events of columns that read from it go ahead.
 */
#include "zevadev/storage/enrichment/auto_run_batches.hpp"

#include <gtest/gtest.h>

#include "zevadev/storage/integration/run_settlement.hpp"

#include "../integration/run_queue_fixture.hpp"

namespace zevadev::storage {
namespace {

using model::StorageError;
using testing::exec;
using testing::one;
namespace o = auto_run_outcome;

constexpr std::int64_t kDay = kAutoRunDayMs;
// Five milliseconds into day 20, so a reservation_day of 20 means today and adding kDay gives day
// 21.
constexpr std::int64_t kNow = 20 * kDay + 5;

// The single input binding is what makes this column depend on the field it reads.
model::Field enrichment(const std::string& id, const std::string& reads) {
    model::EnrichmentConfig c = testing::run_config();
    c.input_map = {{"name", model::InputBinding::field_id(reads)}};
    return testing::field(id, model::FieldType::enrichment(c));
}

// f_a reads f_text, f_b reads f_a, f_c reads f_text; with `cyclic` f_a reads f_b instead.
class AutoRunBatches : public ::testing::Test {
protected:
    explicit AutoRunBatches(bool cyclic = false)
        : s({testing::field("f_text", model::FieldType::text()),
             enrichment("f_a", cyclic ? "f_b" : "f_text"), enrichment("f_b", "f_a"),
             enrichment("f_c", "f_text")}) {
        for (int i = 0; i < 5; ++i) s.add("rec_" + std::to_string(i), i + 1);
        view_ = one(s.db(), "SELECT id FROM local_table_views WHERE table_id = '" + table() + "' LIMIT 1");
        // The grant has generation 3, allows 2 rows per batch and 500 per day, and expires far in
        // the future. The expectations below rest on these numbers.
        exec(s.db(), "INSERT INTO table_auto_run_grants (table_id, workspace_id, grant_id, generation, view_id, "
                     "field_ids_json, max_rows_per_batch, max_credits_per_batch, max_rows_per_day, "
                     "max_credits_per_day, expires_at_utc_ms, state, view_filter_hash, field_config_hashes_json, "
                     "enabled_by, enabled_at_utc_ms) VALUES ('" + table() + "', '" + s.store().workspace_id() +
                         "', 'grant_1', 3, '" + view_ + "', '[\"f_a\",\"f_b\"]', 2, 100, 500, 1000, 9999999999999, "
                         "'active', '" + std::string(64, 'a') + "', '{}', 'user_1', 1)");
    }
    const std::string& table() const { return s.table_id(); }
    // Grant events carry the grant's generation 3 and imports carry 0. The NULL is the batch id,
    // so the event starts out unbatched.
    void event(const std::string& field, const std::string& record, std::int64_t at,
               const std::string& source = "grant") {
        exec(s.db(), "INSERT INTO table_auto_run_events VALUES ('" + table() + "', '" + field + "', '" + record +
                         "', " + (source == "grant" ? "3" : "0") + ", '" + source + "', NULL, " +
                         std::to_string(at) + ")");
    }
    AutoRunBatch form(std::int64_t at = kNow) {
        auto formed = form_auto_run_batch(s.store(), table(), at);
        EXPECT_TRUE(formed) << formed.error();
        EXPECT_TRUE(formed && *formed);
        // A failed forming has already been reported, so an empty batch is returned and the test
        // goes on without reading an absent value.
        return formed && *formed ? **formed : AutoRunBatch{};
    }
    // Forming nothing is a success with an empty result, so an error fails this check as well.
    void nothing_formed() {
        auto formed = form_auto_run_batch(s.store(), table(), kNow);
        ASSERT_TRUE(formed) << formed.error();
        EXPECT_FALSE(*formed) << (*formed)->field_id;
    }
    void accept(const AutoRunBatch& batch) {
        ASSERT_TRUE(record_auto_run_batch_outcome(s.store(), {batch.batch_id, table()}, o::Accepted{}));
    }
    std::string grant(const std::string& columns) { return one(s.db(), "SELECT " + columns + " FROM table_auto_run_grants"); }
    std::string events_of(const std::string& batch_id) {
        return one(s.db(), "SELECT group_concat(field_id || ':' || record_id, ',') FROM table_auto_run_events "
                           "WHERE batch_id = '" + batch_id + "'");
    }

    testing::ReadsStore s;
    std::string view_;
};

TEST_F(AutoRunBatches, BatchesFollowDependenciesTimeAndSource) {
    event("f_b", "rec_0", 100);                    // waits for f_a's rec_0
    event("f_a", "rec_0", 200);
    event("f_a", "rec_1", 150, "import:list_1");  // earliest eligible
    event("f_a", "rec_2", 160, "import:list_1");
    event("f_a", "rec_3", 170);
    event("f_a", "rec_4", 180);

    // The event at 100 is the oldest but has to wait for f_a on the same row. The next is rec_1 at
    // 150, and rec_2 joins it because column and source are the same.
    const AutoRunBatch first = form();
    EXPECT_EQ(first.field_id, "f_a");
    EXPECT_EQ(first.source, "import:list_1");
    EXPECT_EQ(first.generation, 0);
    EXPECT_EQ(first.record_ids, (std::vector<std::string>{"rec_1", "rec_2"}));
    EXPECT_FALSE(first.run_id);
    EXPECT_EQ(first.batch_id.size(), 36u);
    EXPECT_EQ(first.batch_id.rfind("arb_", 0), 0u);
    // The id is derived from table, column, source, generation and record list. The same input
    // gives the same id, and changing the generation alone gives another.
    EXPECT_EQ(first.batch_id, auto_run_batch_id(table(), "f_a", "import:list_1", 0, R"(["rec_1","rec_2"])"));
    EXPECT_NE(first.batch_id, auto_run_batch_id(table(), "f_a", "import:list_1", 1, R"(["rec_1","rec_2"])"));
    EXPECT_EQ(events_of(first.batch_id), "f_a:rec_1,f_a:rec_2");
    EXPECT_EQ(oldest_open_auto_run_batch(s.store(), table()).value(), first);

    // A grant batch takes the grant's rows per batch and counts them against the day.
    const AutoRunBatch second = form(kNow + 1);
    EXPECT_EQ(second.source, "grant");
    EXPECT_EQ(second.generation, 3);
    EXPECT_EQ(second.record_ids, (std::vector<std::string>{"rec_3", "rec_4"}));
    // Two rows were reserved by this batch. The two events still pending are those of rec_0, one
    // in f_a and one in f_b.
    EXPECT_EQ(grant("rows_today || ',' || pending_event_count || ',' || state"), "2,2,active");

    const AutoRunBatch third = form(kNow + 2);
    EXPECT_EQ(third.record_ids, std::vector<std::string>{"rec_0"});
    EXPECT_EQ(third.field_id, "f_a");
    // f_b's row waits while f_a's event of the row is batched, and runs once it is gone.
    nothing_formed();
    EXPECT_EQ(grant("pending_event_count"), "1");
    accept(third);
    const AutoRunBatch downstream = form(kNow + 3);
    EXPECT_EQ(downstream.field_id, "f_b");
    EXPECT_EQ(downstream.record_ids, std::vector<std::string>{"rec_0"});
    // The grant batches took 2 + 1 + 1 = 4 rows. The import batch is not counted.
    EXPECT_EQ(grant("rows_today || ',' || pending_event_count"), "4,0");

    // The oldest open batch comes first, whatever was formed later.
    EXPECT_EQ(oldest_open_auto_run_batch(s.store(), table()).value()->batch_id, first.batch_id);
}

TEST_F(AutoRunBatches, DayLimitHoldsGrantEventsButNotImports) {
    for (int i = 5; i < 125; ++i) s.add("rec_" + std::to_string(i), i + 1);
    // The imports are queued at 1000 to 1124, later than the grant event at 10. They still go
    // first, because the day's rows are used up.
    for (int i = 0; i < 125; ++i) event("f_c", "rec_" + std::to_string(i), 1000 + i, "import:list_1");
    event("f_a", "rec_0", 10);
    // 500 is the daily limit, and day 20 is the day of kNow, so the counter is not reset yet.
    exec(s.db(), "UPDATE table_auto_run_grants SET rows_today = 500, reservation_day = 20");

    const AutoRunBatch imports = form();
    EXPECT_EQ(imports.field_id, "f_c");
    // The grant's 2 rows per batch do not apply to imports. They go out in batches of up to 100,
    // so 125 events make 100 and then 25.
    EXPECT_EQ(imports.record_ids.size(), 100u);
    EXPECT_EQ(grant("state || ',' || rows_today || ',' || pending_event_count"), "paused_until_reset,500,1");
    EXPECT_EQ(form().record_ids.size(), 25u);
    nothing_formed();

    // The next UTC day starts from zero and the grant is active again.
    auto next_day = form_auto_run_batch(s.store(), table(), kNow + kDay);
    ASSERT_TRUE(next_day && *next_day);
    EXPECT_EQ((*next_day)->source, "grant");
    // The count starts again at zero and the one waiting event brings it to 1.
    EXPECT_EQ(grant("state || ',' || rows_today || ',' || reservation_day"), "active,1,21");
}

TEST_F(AutoRunBatches, GrantEventsWaitUnlessTheGrantIsOn) {
    for (const char* state : {"disabled", "configuration_changed", "expired"}) {
        exec(s.db(), std::string("UPDATE table_auto_run_grants SET state = '") + state + "'");
        event("f_a", "rec_0", 10);
        nothing_formed();
        EXPECT_EQ(grant("state || ',' || pending_event_count"), std::string(state) + ",1");
        // The next round queues the same event again, so the queue is emptied first.
        exec(s.db(), "DELETE FROM table_auto_run_events");
    }
    // Without a grant row the grant events still wait, while an import needs no grant and goes
    // ahead.
    exec(s.db(), "DELETE FROM table_auto_run_grants");
    event("f_a", "rec_0", 10);
    nothing_formed();
    event("f_a", "rec_1", 20, "import:list_1");
    EXPECT_EQ(form().source, "import:list_1");
}

TEST_F(AutoRunBatches, TiesGoToTheColumnEarlierInDependencyOrderAndDeletedRowsDrop) {
    // f_c is queued first at the same time, so the order of insertion cannot be what puts f_a
    // first. The events of rec_gone are older, but the table has no such row, so forming removes
    // them in both columns.
    event("f_c", "rec_1", 50);
    event("f_a", "rec_1", 50);
    event("f_a", "rec_gone", 10);
    event("f_c", "rec_gone", 10);
    const AutoRunBatch batch = form();
    EXPECT_EQ(batch.field_id, "f_a");
    EXPECT_EQ(batch.record_ids, std::vector<std::string>{"rec_1"});
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM table_auto_run_events WHERE record_id = 'rec_gone'"), "0");
    EXPECT_EQ(form().field_id, "f_c");
}

TEST_F(AutoRunBatches, NothingQueuedStillRefreshesTheCount) {
    // The wrong count of 40 shows that forming counts the events anew and does not adjust the
    // stored number.
    exec(s.db(), "UPDATE table_auto_run_grants SET pending_event_count = 40");
    nothing_formed();
    EXPECT_EQ(grant("pending_event_count"), "0");
    EXPECT_EQ(form_auto_run_batch(s.store(), "tbl_none", kNow).error(), StorageError::invalid_value("table"));
    EXPECT_EQ(oldest_open_auto_run_batch(s.store(), "t-1").error(), StorageError::invalid_value("table"));
    EXPECT_FALSE(*oldest_open_auto_run_batch(s.store(), table()));
    // The record list holds a number where ids are text, so reading the batch must give an error
    // and not a batch with a bad id.
    exec(s.db(), "INSERT INTO table_auto_run_batches VALUES ('arb_x', '" + table() +
                     "', 'f_a', 0, 'import:list_1', '[1]', 'pending', NULL, NULL, 1, 1)");
    EXPECT_EQ(oldest_open_auto_run_batch(s.store(), table()).error(), StorageError::invalid_value("auto-run batch"));
}

class CyclicAutoRunBatches : public AutoRunBatches {
protected:
    // Makes f_a read f_b while f_b reads f_a, so no dependency order exists.
    CyclicAutoRunBatches() : AutoRunBatches(true) {}
};

TEST_F(CyclicAutoRunBatches, ACycleRefusesAnAdmittedGrantAndFormsNothing) {
    event("f_a", "rec_0", 10, "import:list_1");
    event("f_b", "rec_1", 10, "import:list_1");
    // A grant that is already off keeps its state, and only an active one is moved to refused. The
    // imports form no batch either way, although they need no grant.
    exec(s.db(), "UPDATE table_auto_run_grants SET state = 'disabled'");
    nothing_formed();
    EXPECT_EQ(grant("state"), "disabled");
    exec(s.db(), "UPDATE table_auto_run_grants SET state = 'active'");
    nothing_formed();
    EXPECT_EQ(grant("state || ',' || refusal_reason"), "refused,dependency_cycle");
}

TEST(AutoRunQueueStatus, StatusWithTheReasonTheRunEnded) {
    testing::RunStore r;
    r.running("run_live", 2);
    EXPECT_EQ(run_queue_status(r.store(), "run_live").value(), (RunQueueState{RunJobStatus::running, std::nullopt}));
    ASSERT_TRUE(plan_enrichment_run(r.store(), r.plan("run_planned", 1)));
    EXPECT_EQ(run_queue_status(r.store(), "run_planned")->status, RunJobStatus::planned);

    // Settling gives the running run a final status, and the reason is read back with it.
    ASSERT_TRUE(settle_interrupted_run(r.store(), "run_live", 5000, false));
    const auto exited = run_queue_status(r.store(), "run_live");
    ASSERT_TRUE(exited);
    EXPECT_TRUE(is_final_run_status(exited->status));
    EXPECT_EQ(exited->stop_reason, "app_exit");

    // A well-formed id without a run is a failed lookup, while the hyphen in the second id makes
    // it invalid from the start.
    EXPECT_EQ(run_queue_status(r.store(), "run_none").error().kind(), model::StorageErrorKind::StorageFailed);
    EXPECT_EQ(run_queue_status(r.store(), "run-1").error(), StorageError::invalid_value("enrichment run"));
}

}  // namespace
}  // namespace zevadev::storage
