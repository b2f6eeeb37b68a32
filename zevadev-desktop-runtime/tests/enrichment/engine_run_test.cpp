// The engine's pieces around the landed row workers, against the in-process fake provider: the
// observed sender, the run's hooks and the row progress in the registry and to listeners.

#include <gtest/gtest.h>

#include "dispatch_fixture.hpp"
#include "zevadev/desktop_runtime/enrichment/run_row_steps.hpp"

namespace zevadev::desktop_runtime::enrichment {
namespace {

using desktop_runtime::testing::DispatchStore;
using desktop_runtime::testing::parse;
namespace kit = connector_kit;

// Joins the engine's registry and rate limits to the dispatch fixture's store and sender. SetUp
// registers the run "intent_1" with three rows and a listener; run() then sends those rows through
// the workers, and settled_ collects the record ids in the order the listener hears of them.
class EngineRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine_.registry->register_active_run(
            new_active_run("intent_1", "t1", "f1", false, "Find email \u00b7 all")));
        for (int i = 0; i < 3; ++i)
            rows_.push_back({"rec_" + std::to_string(i),
                             parse(R"({"email":"u)" + std::to_string(i) + R"(@b.co"})")});
        std::vector<std::string> ids;
        for (const auto& r : rows_) ids.push_back(r.record_id);
        // Comes after the registration above, as progress is kept under the intent id of a
        // registered run.
        engine_.registry->start_active_run_progress("intent_1", ids, 0);
        add_run_listener(engine_, [&](const RunEvent& e) {
            // std::get throws for another kind of event, so the listener also insists that the run
            // publishes nothing but settled rows.
            settled_.push_back(std::get<run_event::RowSettled>(e).record_id);
            return true;
        });
    }

    // Wires a column run the way the tests need it: claiming is faked, while the hooks, the
    // observed sender and the row reports use the real engine.
    RunResult<RunColumnSummary> run(std::uint32_t workers) {
        RunColumnContext ctx;
        ctx.project_id = "ws";
        ctx.provider_id = "fakeprov";
        ctx.operation = "lookup";
        ctx.config_hash = "cfg";
        // One dispatch for each of the three rows, so the budget cannot be what stops a run here.
        ctx.dispatch_budget = rows_.size();
        ctx.concurrency = workers;
        // The hooks get the same rate limits and the same key "fakeprov:" as the observed sender
        // below. With different ones, a 429 seen by the sender would not slow the rows that the
        // hooks pace.
        install_run_hooks(ctx, {engine_.rate_limits, engine_.registry, "intent_1",
                                "fakeprov:", std::chrono::milliseconds(0), workers,
                                std::chrono::steady_clock::now() + std::chrono::hours(2)});
        ctx.claim_rows =
            [](std::span<const RunRow> batch) -> RunResult<std::vector<std::uint64_t>> {
            // One entry per row of the batch, so each row counts as claimed.
            return std::vector<std::uint64_t>(batch.size(), 1);
        };
        ctx.checkpoint_row = [&](const RowRecord&, std::uint64_t) -> RunResult<void> {
            // The flag is shared through row_context_, the same context that report_row publishes
            // with.
            row_context_.accepted->store(true);
            return {};
        };
        ctx.report_row = [&](const RowRecord& row) -> RunResult<void> {
            publish_row_outcome(row_context_, row);
            return {};
        };
        // Wraps the scripted sender, so replies pass through the rate limit observation before
        // dispatch sees them.
        ObservedTransport observed(s_.sender, engine_.rate_limits, "fakeprov:", workers);
        const RowDispatchContext dispatch{false, s_.store,
                                          DispatchContext{s_.integration, observed, s_.credential,
                                                          *engine_.spend_limiter, s_.catalog}};
        return run_with_workers(ctx, rows_, dispatch);
    }

    // Declaration order matters: sink_ is built from engine_, and row_context_ points at both, so
    // they are created before it and destroyed after it.
    DispatchStore s_;
    EnrichmentEngine engine_;
    RunProgressSink sink_{engine_};
    RowContext row_context_{
        &engine_, "intent_1", std::make_shared<std::atomic<bool>>(false), &sink_, "ws", "t1", "f1"};
    std::vector<RunRow> rows_;
    std::vector<std::string> settled_;
};

// Replies are matched to rows by order alone, which holds because run(1) uses a single worker:
// rec_0 gets the 429, rec_1 and rec_2 the two successes.
TEST_F(EngineRunTest, A429SlowsTheKeyAndEveryRowStillSettlesAndReachesTheListeners) {
    s_.sender.script.push_back([](const kit::ProviderHttpRequest&) -> SendResult {
        // Queued by hand because answer() cannot attach the retry-after-ms header.
        return SentAnswer{429, parse(R"({"message":"slow"})"), {{"retry-after-ms", "30"}}};
    });
    s_.sender.answer(200, R"({"data":{"email":"x@y.co"}})");
    s_.sender.answer(200, R"({"data":{"email":"z@y.co"}})");

    auto summary = run(1);
    ASSERT_TRUE(summary) << summary.error().debug();
    // The refused row keeps its place in the summary, and the rows after it still run.
    ASSERT_EQ(summary->records.size(), 3u);
    EXPECT_EQ(summary->records[0].error_code, "rate_limited");
    EXPECT_EQ(summary->records[1].status, "succeeded");

    // The 429 made an adaptive limit (step doubled, the slot pushed by the named 30 ms); the
    // success after it brought the key of a one-worker run back to normal.
    EXPECT_TRUE(engine_.rate_limits->adaptive_limits.empty());
    // The slot entry outlives the adaptive limit; recovery clears the slowdown but not the record
    // of when the key may next be called.
    EXPECT_TRUE(engine_.rate_limits->next_call_slots.contains("fakeprov:"));

    auto entry = engine_.registry->find("intent_1");
    // The count of 3 includes rec_0: a row that ended in rate_limited is complete too.
    EXPECT_EQ(entry->complete, 3u);
    EXPECT_TRUE(entry->pending_records->empty());
    EXPECT_EQ(settled_, (std::vector<std::string>{"rec_0", "rec_1", "rec_2"}));
    EXPECT_FALSE(run_includes_record("t1", "f1", "rec_0"));
}

TEST_F(EngineRunTest, AUserStopInTheRegistryEndsDispatchingBeforeTheFirstRow) {
    // Stopped before run() starts, so the stop has to be found in the registry by the hooks,
    // before a worker sends anything.
    ASSERT_TRUE(engine_.registry->stop_active_run("intent_1"));
    auto summary = run(4);
    ASSERT_TRUE(summary);
    for (const auto& row : summary->records) EXPECT_EQ(row.status, "skipped");
    // No reply is scripted, but a row that was sent would still show up in this list.
    EXPECT_TRUE(s_.sender.sent.empty());
    EXPECT_EQ(settled_.size(), 3u) << "skipped rows still reach the listeners";
    EXPECT_EQ(engine_.registry->find("intent_1")->complete, 0u) << "skipped rows are not counted";
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
