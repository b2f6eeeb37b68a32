/*
 * Checks how scheduled column runs are reported, budgeted, chained and made to wait. Functions
 * that only compute a value are checked with tables of cases. For waterfalls, a lambda stands in
 * for running a step: it answers from a script and records the field, finished steps and budget it
 * was given, so order and folding can be checked without running a real column. The upstream wait
 * is driven by a shared registry, where threads change a run's status or stop the waiting run to
 * end it.
 */
#include "zevadev/desktop_runtime/enrichment/scheduled_runs.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "command/command_test_support.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::desktop_runtime::enrichment {
namespace {

using A = ActiveRunStatus;
using model::StorageError;

// The changed flag follows the number of updated cells and not the outcome: a run stopped after 2
// cells reports a change, one that succeeded with 0 does not. Telemetry folds the statuses into
// three words, so Stopped and CancellationPending both become cancelled, and NeedsReview counts as
// failed.
TEST(ScheduledRunsTest, TheFinishedEventAndTheTelemetryOutcome) {
    using Result = std::expected<EnrichmentRunResult, StorageError>;
    struct Case {
        const char* name;
        Result result;
        bool changed;
        std::string_view outcome;
    };
    // Only the updated cells and the outcome vary, since these are the values the cases turn on.
    auto with = [](std::uint32_t cells, A outcome) {
        return Result(EnrichmentRunResult{"intent_1", std::nullopt, 1, 1, cells, 0, outcome});
    };
    const Case cases[] = {
        {"an error", std::unexpected(StorageError::invalid_value("preview token")), false,
         "failed"},
        {"succeeded with cells", with(3, A::Succeeded), true, "succeeded"},
        {"succeeded without a cell", with(0, A::Succeeded), false, "succeeded"},
        {"stopped after some cells", with(2, A::Stopped), true, "cancelled"},
        {"cancellation pending", with(0, A::CancellationPending), false, "cancelled"},
        {"failed", with(1, A::Failed), true, "failed"},
        {"needs review", with(0, A::NeedsReview), false, "failed"},
    };
    // The event takes its ids from the request, because an error result carries no run id.
    EnrichmentRunRequest request;
    request.intent_id = "intent_1";
    request.table_id = "t1";
    for (const auto& c : cases) {
        EXPECT_EQ(run_finished_event(request, c.result),
                  (run_event::Finished{"intent_1", "t1", c.changed}))
            << c.name;
        EXPECT_EQ(run_telemetry_outcome(c.result), c.outcome) << c.name;
    }
}

// The id doubles as the field's key, so formulas can refer to the column by the same name. Without
// a credential source or a run condition the config keeps its defaults.
model::Field enrichment_field(std::string id, std::string provider,
                              std::optional<model::CredentialSource> source = std::nullopt,
                              std::optional<std::string> run_condition = std::nullopt) {
    model::EnrichmentConfig config;
    config.provider_id = std::move(provider);
    config.method_id = "find";
    config.credential_source = source;
    if (run_condition) config.run_condition = model::RecordPredicate{*run_condition, {}, {}};
    return model::Field{id, id, "Label " + id, model::FieldType::enrichment(std::move(config))};
}

// The facts depend on the whole field list as well as the column itself, since a waterfall step is
// recognised through its relation to the other fields.
TEST(ScheduledRunsTest, TelemetryFactsOfAColumn) {
    using storage::OutcomeClass;
    const std::vector<std::string> steps{"s1", "s2"};
    const std::vector<storage::AcceptList> accept{{OutcomeClass::valid}, {OutcomeClass::valid}};
    // A two-step waterfall as the store writes it: the result formula and the later step's guard.
    const auto texts = storage::waterfall_formula_texts(
        steps, storage::ResultCapability::email_finder, accept, {});
    // The columns s1, s2 and single share an unknown provider. What sets s2 apart is its guard and
    // its place in the result formula, so it must report waterfall where single reports single.
    std::vector<model::Field> fields{
        enrichment_field("s1", "no_such_provider"),
        enrichment_field("s2", "no_such_provider", model::CredentialSource::Managed,
                         texts.guards[1]),
        enrichment_field("http", "custom_http", model::CredentialSource::Byok),
        enrichment_field("ai", "openai"),
        enrichment_field("single", "no_such_provider"),
        model::Field{"result", "result", "Email",
                     model::FieldType::formula(storage::waterfall_formula_definition(
                         steps, storage::ResultCapability::email_finder, accept))},
    };
    struct Case {
        const char* field;
        std::optional<RunTelemetryFacts> facts;
    };
    // An unknown provider is reported as other instead of by its own name, and a column without a
    // credential source counts as byok. The formula column and an id that is not in the list give
    // no facts.
    const Case cases[] = {
        {"s2", RunTelemetryFacts{"other", "waterfall", "managed", "agent"}},
        {"http", RunTelemetryFacts{"custom_http", "http", "byok", "agent"}},
        {"single", RunTelemetryFacts{"other", "single", "byok", "agent"}},
        {"result", std::nullopt},
        {"deleted", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(enrichment_run_telemetry_facts(fields, c.field, "agent"), c.facts) << c.field;
    // The ai kind comes from the provider alone here, as this column has the same method as the
    // others.
    EXPECT_EQ(enrichment_run_telemetry_facts(fields, "ai", "manual")->column_kind, "ai");
    auto store = testing::make_guarded_store();
    // This overload reads the fields from the store, and a table that is not there gives no facts
    // instead of an error.
    EXPECT_EQ(enrichment_run_telemetry_facts(store->writer, "tbl_gone", "s2", "manual"),
              std::nullopt);
}

// The budget is the approved calls times the remaining steps plus one for the first, less the
// calls used, and never below zero. For 50 approved, 2 remaining and 20 used that is 50 * 3 - 20 =
// 130; for 10, 1 and 25 it is 20 - 25, held at 0. In the overflow case the product is capped at
// the maximum before 1 is taken off.
TEST(ScheduledRunsTest, WaterfallBudgets) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        std::uint64_t approved, remaining, used, budget;
    };
    const Case cases[] = {
        {"three steps, 20 used", 50, 2, 20, 130},
        {"more used than approved", 10, 1, 25, 0},
        {"overflow saturates", kMax / 2, 3, 1, kMax - 1},
        {"nothing approved", 0, 4, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(waterfall_budget(c.approved, c.remaining, c.used), c.budget) << c.name;
}

// Runs waterfall steps with scripted results, recording what each step was given.
class WaterfallTest : public ::testing::Test {
protected:
    // The set is copied at each call, so a record shows the steps finished at that moment and not
    // those finished later.
    struct Call {
        std::string field_id;
        std::set<std::string> done;
        std::uint64_t budget;
    };
    // The result of step s1, which has already run when the waterfall continues. Its 3 rows and 4
    // cells are the base that later steps add to.
    EnrichmentRunResult first_result(std::uint64_t calls, A outcome = A::Succeeded) {
        return {"intent_first", "commit_1", calls, 3, 4, 0, outcome};
    }
    // Continues after s1 with 50 approved calls per step. A step without a script entry succeeds
    // with 40 calls, 1 row and 1 cell.
    EnrichmentRunResult run(const std::vector<std::string>& steps, EnrichmentRunResult first) {
        return run_waterfall_steps(
            engine_, request_, steps, std::move(first), 50,
            [&](const IntentRecord& intent, const std::string& run_id,
                const std::set<std::string>& done,
                std::uint64_t budget) -> std::expected<EnrichmentRunResult, StorageError> {
                calls_.push_back({intent.field_id, done, budget});
                engine_.registry->set_active_run_status(run_id, A::Running);
                if (auto s = script_.find(intent.field_id); s != script_.end()) {
                    // An entry that holds no value means the step fails to start, which differs
                    // from having no entry at all.
                    if (!s->second)
                        return std::unexpected(StorageError::invalid_value("upstream run active"));
                    auto r = *s->second;
                    // Scripted results are written without a run id, so the id handed to this step
                    // is filled in here.
                    r.run_id = run_id;
                    // The stop is requested before the final status is set, as when a user stops a
                    // run that still goes on to report success.
                    if (stop_after_ == intent.field_id) engine_.registry->stop_active_run(run_id);
                    engine_.registry->set_active_run_status(run_id, r.outcome);
                    return r;
                }
                engine_.registry->set_active_run_status(run_id, A::Succeeded);
                return EnrichmentRunResult{run_id, std::nullopt, 40, 1, 1, 0, A::Succeeded};
            },
            [&](std::string line) { log_.push_back(std::move(line)); });
    }
    EnrichmentEngine engine_;
    // The request names s1, so the steps that follow s1 in the list are the ones left to run.
    EnrichmentRunRequest request_ = [] {
        EnrichmentRunRequest r;
        r.table_id = "t1";
        r.field_id = "s1";
        return r;
    }();
    std::map<std::string, std::optional<EnrichmentRunResult>> script_;  // none: fails to start
    std::optional<std::string> stop_after_;
    std::vector<Call> calls_;
    std::vector<std::string> log_;
};

// The budget is shared and shrinks: 50 * 3 - 20 = 130 for s2, then 130 - 40 = 90 for s3. The
// totals add up to 20 + 40 + 40 = 100 calls, 3 + 1 + 1 = 5 rows and 4 + 1 + 1 = 6 cells, while the
// run id and commit stay those of the first step.
TEST_F(WaterfallTest, LaterStepsRunInOrderWithinTheBudgetAndFoldIntoTheFirstResult) {
    auto result = run({"s1", "s2", "s3"}, first_result(20));
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].field_id, "s2");
    EXPECT_EQ(calls_[0].budget, 130u);
    EXPECT_EQ(calls_[0].done, (std::set<std::string>{"s1"}));
    EXPECT_EQ(calls_[1].field_id, "s3");
    EXPECT_EQ(calls_[1].budget, 90u);
    EXPECT_EQ(result,
              (EnrichmentRunResult{"intent_first", "commit_1", 100, 5, 6, 0, A::Succeeded}));
    EXPECT_TRUE(log_.empty());
}

// A stop ends the waterfall, but a step that cannot start only marks the result as failed and lets
// the next one run. Nothing runs when s1 is last or is not among the steps.
TEST_F(WaterfallTest, StopsFailuresAndExcludedSteps) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::set<std::string> excluded;
        std::map<std::string, std::optional<EnrichmentRunResult>> script;
        std::optional<std::string> stop_after;
        std::vector<std::string> ran;
        A outcome;
        std::vector<std::string> log;
    };
    // The two results differ only in their outcome. The second reports success, so only the stop
    // request in the registry can turn the waterfall's outcome into Stopped.
    const EnrichmentRunResult stopped{"", std::nullopt, 5, 0, 0, 0, A::Stopped};
    const EnrichmentRunResult user_stopped{"", std::nullopt, 5, 0, 0, 0, A::Succeeded};
    const Case cases[] = {
        {"a column outside the steps", {"x1", "x2"}, {}, {}, {}, {}, A::Succeeded, {}},
        {"the last step", {"s0", "s1"}, {}, {}, {}, {}, A::Succeeded, {}},
        {"excluded steps are left out",
         {"s1", "s2", "s3", "s4"},
         {"s3"},
         {},
         {},
         {"s2", "s4"},
         A::Succeeded,
         {}},
        {"a stopped step ends the waterfall",
         {"s1", "s2", "s3"},
         {},
         {{"s2", stopped}},
         {},
         {"s2"},
         A::Stopped,
         {}},
        {"a user's stop of a step ends it",
         {"s1", "s2", "s3"},
         {},
         {{"s2", user_stopped}},
         "s2",
         {"s2"},
         A::Stopped,
         {}},
        {"a step that cannot start is logged; the next runs",
         {"s1", "s2", "s3"},
         {},
         {{"s2", std::nullopt}},
         {},
         {"s2", "s3"},
         A::Failed,
         {"[zevadev-enrichment] waterfall step=s2 could not start error=upstream run active"}},
    };
    for (const auto& c : cases) {
        // A new registry for each case keeps the runs and stop requests of earlier cases out of
        // the next one.
        EnrichmentEngine fresh;
        engine_.registry = fresh.registry;
        calls_.clear();
        log_.clear();
        script_ = c.script;
        stop_after_ = c.stop_after;
        request_.excluded_steps = c.excluded;
        auto result = run(c.steps, first_result(0));
        std::vector<std::string> ran;
        for (const auto& call : calls_) ran.push_back(call.field_id);
        EXPECT_EQ(ran, c.ran) << c.name;
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(result.run_id, "intent_first") << c.name;
        EXPECT_EQ(log_, c.log) << c.name;
        // Every step is told the steps already run and the excluded ones.
        for (const auto& call : calls_) {
            EXPECT_TRUE(call.done.contains("s1")) << c.name;
            for (const auto& e : c.excluded) EXPECT_TRUE(call.done.contains(e)) << c.name;
        }
    }
}

// The store has no table t1, so no steps can be read from it. That must not turn the finished
// first step into an error: its result comes back unchanged.
TEST_F(WaterfallTest, AColumnOfATableThatIsGoneKeepsItsResult) {
    auto store = testing::make_guarded_store();
    bool ran = false;
    auto result = continue_waterfall(
        engine_, *store, request_, first_result(7), 50,
        [&](auto&&...) -> std::expected<EnrichmentRunResult, StorageError> {
            ran = true;
            return EnrichmentRunResult{};
        },
        [](std::string) {});
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, first_result(7));
    EXPECT_FALSE(ran);
}

// Of 250 ready rows the first 100 form the batch, and the other 150 go ahead of the two rows
// already queued, which gives 152. Index 149 therefore holds the last ready row, r249, with w1 and
// w2 after it.
TEST(ScheduledRunsTest, TheFirstBatchTakesAHundredReadyRowsAndQueuesTheRestFirst) {
    std::vector<std::string> ready;
    for (int i = 0; i < 250; ++i) ready.push_back("r" + std::to_string(i));
    RunQueue queue{"w1", "w2"};
    auto batch = take_first_batch(ready, queue);
    EXPECT_EQ(batch, std::vector<std::string>(ready.begin(), ready.begin() + 100));
    ASSERT_EQ(queue.size(), 152u);
    EXPECT_EQ(queue.front(), "r100");
    EXPECT_EQ(queue[149], "r249");
    EXPECT_EQ(queue.back(), "w2");

    // With fewer ready rows than the limit the batch takes them all and nothing is added to the
    // queue.
    RunQueue empty;
    EXPECT_EQ(take_first_batch({"a", "b"}, empty), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(empty.empty());
}

// The wait has three kinds of end: true once the upstream run has finished, false when the waiting
// run is stopped, and an error when time runs out or the waiting run is not registered.
TEST(ScheduledRunsTest, AWriteBackColumnWaitsForItsUpstreamColumnsAsAWhole) {
    ActiveRunRegistry registry;
    ASSERT_TRUE(
        registry.register_active_run(new_active_run("down", "t1", "f_send", false, "Queued")));
    auto up = new_active_run("up", "t1", "f_up", false, "Up");
    up.status = A::Running;
    up.pending_records.emplace();  // even with nothing pending the whole run is waited for
    ASSERT_TRUE(registry.register_active_run(up));
    const UpstreamSet upstream{"f_up"};
    const FieldLabels labels{{"f_up", "Email"}};

    // The empty last argument leaves no time for the upstream run to finish. The waiting label is
    // set even so, and it names the column through the labels map.
    auto timed_out = wait_for_upstream_columns(registry, "down", "t1", upstream, labels, {});
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().label(), "upstream run active");
    EXPECT_EQ(registry.find("down")->label, "Waiting for Email");

    // The status may change before or after the wait begins, and both orders must return true.
    std::thread finish([&] { registry.set_active_run_status("up", A::Succeeded); });
    EXPECT_EQ(wait_for_upstream_columns(registry, "down", "t1", upstream, labels), true);
    finish.join();

    // The upstream run is made active again, otherwise the next wait would return true before the
    // stop could matter.
    registry.set_active_run_status("up", A::Running);
    std::thread stop([&] { registry.stop_active_run("down"); });
    EXPECT_EQ(wait_for_upstream_columns(registry, "down", "t1", upstream, labels), false);
    stop.join();

    auto gone = wait_for_upstream_columns(registry, "nobody", "t1", upstream, labels);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().label(), "run");
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
