/*
 * Exercises what happens to the rows of a run: classifying and tallying their outcomes, publishing
 * a settled row, releasing rows, and the hooks a run uses for pacing and stopping. Classification
 * and tallies work on plain row records. The progress tests share a fixture in which a published
 * row updates the run's entry in the registry and reaches a listener through the sink. The hook
 * test instead holds the registry and rate limits itself and changes them after installing the
 * hooks.
 */
#include "zevadev/desktop_runtime/enrichment/run_row_steps.hpp"

#include <gtest/gtest.h>

namespace zevadev::desktop_runtime::enrichment {
namespace {

using model::CellValue;

// Takes the status before the cell, the reverse of their order in RowRecord, so that the cell and
// the error can both be left out.
RowRecord row(std::string id, std::string status, std::optional<CellValue> cell = std::nullopt,
              std::optional<std::string> error = std::nullopt) {
    return RowRecord{std::move(id), std::move(cell), std::move(status), std::move(error), {}};
}

CellValue envelope(std::string_view outcome) {
    return CellValue::json(R"({"email":"a@b.c","_zevadev_outcome":")" + std::string(outcome) +
                           R"("})");
}

TEST(RunRowStepsTest, FoundOutcomesCountOnlyAnsweredRowsOfAFoundClass) {
    struct Case {
        const char* name;
        RowRecord outcome;
        bool found;
    };
    // A row counts when its status is succeeded or replayed and its JSON object carries a listed
    // class as text. "invalid" counts because it is still an answer, whereas a failed row does
    // not, even with the class "valid".
    const Case cases[] = {
        {"valid", row("r", "succeeded", envelope("valid")), true},
        {"replayed catch-all", row("r", "replayed", envelope("catch_all")), true},
        {"invalid is an answer", row("r", "succeeded", envelope("invalid")), true},
        {"already exists", row("r", "succeeded", envelope("already_exists")), true},
        {"not found", row("r", "succeeded", envelope("not_found")), false},
        {"unknown", row("r", "succeeded", envelope("unknown")), false},
        {"rejected", row("r", "succeeded", envelope("rejected")), false},
        {"an unlisted class", row("r", "succeeded", envelope("maybe")), false},
        {"failed row", row("r", "failed", envelope("valid")), false},
        {"no class", row("r", "succeeded", CellValue::json(R"({"email":"a"})")), false},
        {"class not a text", row("r", "succeeded", CellValue::json(R"({"_zevadev_outcome":1})")),
         false},
        {"an array", row("r", "succeeded", CellValue::json(R"(["valid"])")), false},
        {"a text cell", row("r", "succeeded", CellValue::text("valid")), false},
        {"no value", row("r", "succeeded"), false},
    };
    // Each row is passed as a span of one, so the count is either 0 or 1 and a failure names its
    // case.
    for (const auto& c : cases)
        EXPECT_EQ(count_found_outcomes(std::span(&c.outcome, 1)), c.found ? 1u : 0u) << c.name;
}

TEST(RunRowStepsTest, TheFinishedLineTalliesByErrorCodeElseStatus) {
    // r2 and r5 are tallied under their error codes, r4 under its status, and r1 and r3 together
    // as succeeded=2. The tallies come out in alphabetical order, not row order:
    // credential_rejected precedes rate_limited although r2 comes before r5.
    const std::vector<RowRecord> outcomes{row("r1", "succeeded"),
                                          row("r2", "failed", std::nullopt, "rate_limited"),
                                          row("r3", "succeeded"), row("r4", "skipped"),
                                          row("r5", "failed", std::nullopt, "credential_rejected")};
    EXPECT_EQ(
        run_finished_log_line("intent_1", "acme", "find", outcomes, ActiveRunStatus::Succeeded),
        "[zevadev-enrichment] run=intent_1 provider=acme method=find finished "
        "status=Succeeded credential_rejected=1 rate_limited=1 skipped=1 succeeded=2");
    // With no rows the line still ends in the space that follows the status.
    EXPECT_EQ(run_finished_log_line("intent_1", "acme", "find", {}, ActiveRunStatus::NeedsReview),
              "[zevadev-enrichment] run=intent_1 provider=acme method=find finished "
              "status=NeedsReview ");
    EXPECT_EQ(count_skipped_outcomes(outcomes), 1u);
}

class RowProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine_.registry->register_active_run(
            new_active_run("intent_1", "t1", "f1", false, "Run")));
        // These three ids become the run's pending set, which the tests below shrink.
        engine_.registry->start_active_run_progress("intent_1", {"r1", "r2", "r3"}, 0);
        // std::get throws on any other kind of event, so tests using this fixture may only cause
        // RowSettled events.
        add_run_listener(engine_, [&](const RunEvent& e) {
            events_.push_back(std::get<run_event::RowSettled>(e));
            return true;
        });
        context_.engine = &engine_;
        context_.run_id = "intent_1";
        context_.sink = &sink_;
        context_.workspace_id = "ws_1";
        context_.table_id = "t1";
        context_.field_id = "f1";
    }
    EnrichmentEngine engine_;
    // Built from engine_, so it must stay declared after it.
    RunProgressSink sink_{engine_};
    RowContext context_;
    std::vector<run_event::RowSettled> events_;
};

TEST_F(RowProgressTest, ASettledRowIsCountedDroppedAndSentWithItsValueOnlyWhenAccepted) {
    // The flag is set once, for r1 only. Publishing r1 clears it, so r2 is sent without its value
    // although it succeeded and has a cell.
    context_.accepted->store(true);
    publish_row_outcome(context_, row("r1", "succeeded", CellValue::text("a")));
    publish_row_outcome(context_, row("r2", "succeeded", CellValue::text("b")));  // not accepted
    publish_row_outcome(context_, row("r3", "skipped"));

    auto run = engine_.registry->find("intent_1");
    // r1 and r2 are counted; r3 is skipped, yet it still leaves the pending set and still produces
    // an event.
    EXPECT_EQ(run->complete, 2u) << "a skipped row is not counted here";
    EXPECT_TRUE(run->pending_records->empty());
    ASSERT_EQ(events_.size(), 3u);
    EXPECT_EQ(events_[0],
              (run_event::RowSettled{"ws_1", "t1", "f1", "intent_1", "r1", CellValue::text("a")}));
    EXPECT_EQ(events_[1].cell, std::nullopt);
    EXPECT_FALSE(context_.accepted->load()) << "publishing clears the flag";

    // The event goes out even when the run's entry is gone.
    context_.run_id = "intent_gone";
    publish_row_outcome(context_, row("r9", "succeeded"));
    EXPECT_EQ(events_.size(), 4u);
}

TEST_F(RowProgressTest, ReleasedRowsCountTheirSkipsAndLeaveThePendingSetUnlessSent) {
    // One skip is added to the completed count. Of the released rows r1 and r2, the last argument
    // marks r2 as sent, so only r1 leaves the pending set; r3 was not released and stays.
    note_released_rows(*engine_.registry, "intent_1", 1, {"r1", "r2"}, {"r2"});
    auto run = engine_.registry->find("intent_1");
    EXPECT_EQ(run->complete, 1u);
    EXPECT_EQ(*run->pending_records, (std::set<std::string, std::less<>>{"r2", "r3"}));
    // An unknown run id must leave the other run's count untouched.
    note_released_rows(*engine_.registry, "intent_gone", 1, {"r3"}, {});
    EXPECT_EQ(engine_.registry->find("intent_1")->complete, 1u);
}

TEST(RunRowStepsTest, TheRunsHooksReadTheRegistryAndTheRateLimits) {
    // The limits and the registry are shared with the hooks, so changes made through these
    // pointers after installation show up in what the hooks return.
    auto limits = std::make_shared<ProviderRateLimits>();
    auto registry = std::make_shared<ActiveRunRegistry>();
    ASSERT_TRUE(registry->register_active_run(new_active_run("intent_1", "t1", "f1", false, "R")));
    RunColumnContext context;
    install_run_hooks(context,
                      {limits, registry, "intent_1", "acme:", std::chrono::milliseconds(250), 8,
                       std::chrono::steady_clock::now() + std::chrono::hours(2)});

    EXPECT_EQ(context.limiter_key, "acme:");
    EXPECT_EQ(*context.acquire_permit(), std::chrono::milliseconds(0));
    // The bound is 249 rather than the full 250 ms spacing because a little time passes between
    // the two calls.
    EXPECT_GE(*context.acquire_permit(), std::chrono::milliseconds(249))
        << "the second call waits about one spacing";
    EXPECT_EQ(context.in_flight_limit(), 8u);
    // A 429 answer reported under the hooks' own limiter key halves the in-flight limit from 8 to
    // 4.
    observe_answer(*limits, "acme:", 429, {}, 1, std::chrono::steady_clock::now(), 8, 0);
    EXPECT_EQ(context.in_flight_limit(), 4u);

    EXPECT_FALSE(context.stop_requested());
    registry->stop_active_run("intent_1");
    EXPECT_TRUE(context.stop_requested());

    EXPECT_FALSE(context.deadline_passed());
    RunColumnContext late;
    // The deadline is the moment of installation. The steady clock never runs backwards, so the
    // check that follows happens at or after it.
    install_run_hooks(
        late, {limits, registry, "intent_1", "acme:", {}, 8, std::chrono::steady_clock::now()});
    EXPECT_TRUE(late.deadline_passed());
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
