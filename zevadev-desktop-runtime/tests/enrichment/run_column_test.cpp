/*
 * Drives run_with_workers over planned rows with scripted provider replies and checks how each
 * reply shapes the run's summary. A case queues replies on the store's sender before the run,
 * bundles the store and its parts into a RowDispatchContext, and passes it with a context bound to
 * a Recorded. The summary then gives row statuses, error codes and a stop reason, while Recorded
 * shows which rows were claimed, checkpointed and reported. The last test checks the helpers for
 * worker count, jitter and interruptible sleep directly, without a store.
 */
#include "zevadev/desktop_runtime/enrichment/run_column.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "run_fixture.hpp"

namespace zevadev::desktop_runtime {
namespace {

using testing::context;
using testing::DispatchStore;
using testing::parse;
using testing::Recorded;
using testing::rows;
using testing::statuses;
namespace kit = connector_kit;

TEST(RunColumn, RecordsByOutcome) {
    DispatchStore s;
    s.sender.answer(200, R"({"data":{"email":"x@y.co"}})");
    s.sender.answer(429, R"({"message":"slow"})");
    s.sender.answer(404, R"({"message":"none"})");
    // A 200 is not enough for success: this body does not have the expected shape, so the fourth
    // row fails as answer_mismatch.
    s.sender.answer(200, R"({"nothing":1})");
    // The sender returns an error instead of an answer, so whether the provider acted on the
    // request stays unknown. The row must end as provider_response_lost, not as a plain failure.
    s.sender.script.push_back([](const kit::ProviderHttpRequest&) -> SendResult {
        return model::StorageError::provider_transport(model::ProviderTransportKind::PostDispatchTimeout);
    });
    Recorded rec;
    auto planned = rows(5);
    planned.push_back(planned[0]);  // the first row again: replayed from its settled answer
    const RowDispatchContext dispatch{false, s.store, DispatchContext{s.integration, s.sender, s.credential, s.limiter, s.catalog}};
    // The second argument of context is the call budget. Six planned rows get a budget of six, so
    // no row here is skipped for lack of it.
    auto summary = run_with_workers(context(rec, planned.size()), planned, dispatch);
    ASSERT_TRUE(summary.has_value()) << summary.error().debug();
    EXPECT_EQ(statuses(*summary),
              (std::vector<std::string>{"succeeded", "failed", "failed", "failed", "failed", "replayed"}));
    const auto& r = summary->records;
    EXPECT_EQ(r[1].error_code, std::optional<std::string>("rate_limited"));
    EXPECT_EQ(r[1].http_status, std::optional<std::uint16_t>(429));
    EXPECT_EQ(r[2].error_code, std::optional<std::string>("invalid_input"));
    EXPECT_EQ(r[3].error_code, std::optional<std::string>("answer_mismatch"));
    EXPECT_EQ(r[4].error_code, std::optional<std::string>("provider_response_lost"));
    // A lost response still leaves a cell. It holds a JSON error envelope, so the problem class
    // can be read back from the table later.
    ASSERT_TRUE(r[4].cell && r[4].cell->is_json());
    EXPECT_EQ(storage::read_result_error_envelope(parse(r[4].cell->as_text()))->problem,
              storage::ProblemClass::provider_response_lost);
    // The replayed row must carry the same cell as the row that was really sent.
    EXPECT_EQ(r[5].cell, r[0].cell);
    // The 429 and the replay are not counted; the four others carried attempts.
    EXPECT_EQ(summary->dispatched, 4u);
    // Five replies were scripted for six rows, yet the three counts are six: the replayed row is
    // also claimed, checkpointed and reported.
    EXPECT_EQ(rec.reported.size(), 6u);
    EXPECT_EQ(rec.checkpointed.size(), 6u);
    EXPECT_EQ(rec.claimed.size(), 6u);
}

// Each block builds its own store and recorder, so queued replies and recorded rows do not leak
// from one case into the next.
TEST(RunColumn, StopsAndBudgets) {
    {
        DispatchStore s;
        Recorded rec;
        auto ctx = context(rec, 0);
        const RowDispatchContext dispatch{false, s.store, DispatchContext{s.integration, s.sender, s.credential, s.limiter, s.catalog}};
        // An empty plan is a valid run: it returns a summary with no records rather than an error.
        auto empty = run_with_workers(ctx, {}, dispatch);
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->records.empty());
        EXPECT_TRUE(rec.reported.empty());
    }
    {
        // A stop before the first dispatch: every row skipped and reported, none claimed.
        DispatchStore s;
        Recorded rec;
        auto ctx = context(rec, 3);
        ctx.stop_requested = [] { return true; };
        const RowDispatchContext dispatch{false, s.store, DispatchContext{s.integration, s.sender, s.credential, s.limiter, s.catalog}};
        auto stopped = run_with_workers(ctx, rows(3), dispatch);
        ASSERT_TRUE(stopped);
        EXPECT_EQ(statuses(*stopped), (std::vector<std::string>{"skipped", "skipped", "skipped"}));
        EXPECT_EQ(rec.reported.size(), 3u);
        EXPECT_TRUE(rec.claimed.empty());
        // A requested stop leaves stop_reason empty. The two cases below set one because the run
        // itself found the cause.
        EXPECT_FALSE(stopped->stop_reason);
    }
    {
        // A 403 stops the run: the row fails, the rest are skipped.
        DispatchStore s;
        // One reply is queued for three rows, since the second and third must not be sent after
        // the rejection.
        s.sender.answer(403, R"({"message":"no"})");
        Recorded rec;
        const RowDispatchContext dispatch{false, s.store, DispatchContext{s.integration, s.sender, s.credential, s.limiter, s.catalog}};
        auto rejected = run_with_workers(context(rec, 3), rows(3), dispatch);
        ASSERT_TRUE(rejected);
        EXPECT_EQ(statuses(*rejected), (std::vector<std::string>{"failed", "skipped", "skipped"}));
        EXPECT_EQ(rejected->stop_reason, std::optional<std::string>("credential_rejected"));
    }
    {
        // A spend cap skips its row and the rest without failing the run.
        DispatchStore s;
        // This limiter admits one call and refuses the next. It takes the place of s.limiter in
        // the dispatch context below, so three rows give one success and two skips.
        storage::SpendLimiter one(std::nullopt, 60'000, 1);
        s.sender.answer(200, R"({"data":{"email":"x@y.co"}})");
        Recorded rec;
        const RowDispatchContext dispatch{false, s.store, DispatchContext{s.integration, s.sender, s.credential, one, s.catalog}};
        auto capped = run_with_workers(context(rec, 3), rows(3), dispatch);
        ASSERT_TRUE(capped);
        EXPECT_EQ(statuses(*capped), (std::vector<std::string>{"succeeded", "skipped", "skipped"}));
        EXPECT_EQ(capped->stop_reason, std::optional<std::string>("spend_cap"));
    }
    {
        // Past the budget, rows are claimed and skipped one by one.
        DispatchStore s;
        s.sender.answer(200, R"({"data":{"email":"x@y.co"}})");
        Recorded rec;
        const RowDispatchContext dispatch{false, s.store, DispatchContext{s.integration, s.sender, s.credential, s.limiter, s.catalog}};
        auto budget = run_with_workers(context(rec, 1), rows(3), dispatch);
        ASSERT_TRUE(budget);
        EXPECT_EQ(statuses(*budget), (std::vector<std::string>{"succeeded", "skipped", "skipped"}));
        // With a budget of 1, rows two and three are skipped but still checkpointed, which gives
        // three checkpoints against a single request sent.
        EXPECT_EQ(rec.checkpointed.size(), 3u);
        EXPECT_EQ(s.sender.sent.size(), 1u);
    }
    {
        // A fatal error ends the run after the rows in flight.
        DispatchStore s;
        // The workspace id changes while the request is out, so the 200 comes back to a store that
        // no longer matches. The run must return an error instead of a summary.
        s.sender.script.push_back([&](const kit::ProviderHttpRequest&) -> SendResult {
            s.store->writer.set_workspace_id("other");
            return SentAnswer{200, parse(R"({"data":{}})"), {}};
        });
        Recorded rec;
        const RowDispatchContext dispatch{true, s.store, DispatchContext{s.integration, s.sender, s.credential, s.limiter, s.catalog}};
        auto failed = run_with_workers(context(rec, 2), rows(2), dispatch);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), model::StorageError::invalid_value("integration workspace changed"));
    }
}

TEST(RunColumn, RetriesUntilReceived) {
    DispatchStore s;
    // The resend policy is what allows the 503 to be followed by a second request for the same
    // row.
    s.integration.resend = kit::ResendPolicy::until_received;
    s.sender.answer(503, R"({"message":"busy"})");
    s.sender.answer(200, R"({"data":{"email":"x@y.co"}})");
    s.sender.answer(401, R"({"message":"bad key"})");
    Recorded rec;
    const RowDispatchContext dispatch{false, s.store, DispatchContext{s.integration, s.sender, s.credential, s.limiter, s.catalog}};
    auto summary = run_with_workers(context(rec, 2), rows(2), dispatch);
    ASSERT_TRUE(summary);
    EXPECT_EQ(statuses(*summary), (std::vector<std::string>{"succeeded", "failed"}));
    // 503 then 200 for the first row; the 401 is never retried.
    EXPECT_EQ(s.sender.sent.size(), 3u);
    // A resend gets an intent id of its own: two sends for the first row and one for the second
    // give three distinct ids.
    EXPECT_EQ(s.count("SELECT count(DISTINCT intent_id) FROM integration_attempts"), 3);
}

TEST(RunColumn, WorkersAndJitter) {
    struct Case {
        std::uint32_t concurrency;
        std::size_t rows;
        std::size_t workers;
    };
    // The worker count is the smaller of concurrency and rows, but at least one: 8 and 3 give 3, 2
    // and 10 give 2, and a zero on either side gives 1.
    for (const auto& c : std::vector<Case>{{8, 3, 3}, {0, 5, 1}, {4, 0, 1}, {2, 10, 2}}) {
        EXPECT_EQ(run_worker_count(c.concurrency, c.rows), c.workers) << c.concurrency << " " << c.rows;
    }
    // A set drops duplicates, so a size of 100 proves that no draw repeated. A chance repeat among
    // 100 values of 64 bits is negligible.
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 100; ++i) seen.insert(jitter_random_u64());
    EXPECT_EQ(seen.size(), 100u);
    // True means the sleep was cut short by the stop. Without a check of the stop function this
    // line would block for a full minute.
    EXPECT_TRUE(sleep_unless_stopped(std::chrono::milliseconds(60'000), [] { return true; }));
    // A null stop function is accepted, and a wait that runs to its end returns false.
    EXPECT_FALSE(sleep_unless_stopped(std::chrono::milliseconds(0), nullptr));
}

}  // namespace
}  // namespace zevadev::desktop_runtime
