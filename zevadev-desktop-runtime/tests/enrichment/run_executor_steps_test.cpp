/*
 * Checks the small decisions of a run in isolation, with tables of cases and no store or provider.
 * They cover which intent ids are accepted, how a run is titled, when an upstream column's run
 * blocks a downstream one, and how a finished run maps to its outcome and log text. The upstream
 * guard is the one that needs state, so its test builds a fresh registry for each case.
 */
#include "zevadev/desktop_runtime/enrichment/run_executor_steps.hpp"

#include <gtest/gtest.h>

namespace zevadev::desktop_runtime::enrichment {
namespace {

using A = ActiveRunStatus;
namespace rm = model::run_mode;

TEST(RunExecutorStepsTest, IntentIds) {
    // The length limit is inclusive: 128 characters pass and 129 do not. An underscore is allowed,
    // while a dash, a space and the empty text are refused.
    const std::pair<std::string, bool> cases[] = {
        {"intent_0123abc", true},       {std::string(128, 'a'), true}, {"", false},
        {std::string(129, 'a'), false}, {"intent-1", false},           {"intent 1", false},
    };
    for (const auto& [id, ok] : cases) {
        auto checked = check_intent_id(id);
        EXPECT_EQ(checked.has_value(), ok) << id;
        if (!ok) {
            EXPECT_EQ(checked.error().label(), "intent") << id;
        }
    }
}

TEST(RunExecutorStepsTest, RunTitles) {
    struct Case {
        RunScope scope;
        const char* text;
    };
    // Force puts a word in front of the scope, so "all" becomes "force all". A single record shows
    // as "one row" without its id, and a list of new records shows just its size.
    const Case cases[] = {
        {NewRecordScope{{"r1", "r2", "r3"}}, "3 new rows"},
        {ModeScope{{rm::First{25}}, false}, "first 25"},
        {ModeScope{{rm::Range{3, 9}}, false}, "range 3-9"},
        {ModeScope{{rm::All{}}, false}, "all"},
        {ModeScope{{rm::All{}}, true}, "force all"},
        {ModeScope{{rm::Record{"r1"}}, false}, "one row"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_scope_text(c.scope), c.text) << c.text;
    EXPECT_EQ(run_title("no_such_provider", "find_email", ModeScope{{rm::All{}}, false}),
              "find_email \u00b7 all")
        << "a method the catalog does not know shows its id";
}

TEST(RunExecutorStepsTest, TheUpstreamGuardRefusesOnlyOverlappingOrUnpublishedRuns) {
    using Ids = std::vector<std::string>;
    // An empty pending means that the run has not yet published its rows, which differs from
    // having published a list.
    struct Case {
        const char* name;
        A status;
        std::optional<Ids> pending;
        bool refused;
    };
    // A running or stopping run blocks when its rows are unknown, because an overlap cannot be
    // ruled out. Once they are known, one shared row is enough: r2 and r9 meet the planned r1 and
    // r2 at r2, while r9 alone does not.
    const Case cases[] = {
        {"running, not yet published", A::Running, std::nullopt, true},
        {"running, holding a planned row", A::Running, Ids{"r2", "r9"}, true},
        {"running, other rows", A::Running, Ids{"r9"}, false},
        {"stopping, not yet published", A::Stopping, std::nullopt, true},
        {"queued is the scheduler's wait", A::Queued, std::nullopt, false},
        {"finished", A::Succeeded, std::nullopt, false},
    };
    for (const auto& c : cases) {
        ActiveRunRegistry registry;
        auto up = new_active_run("up", "t1", "f_up", false, "Up");
        up.status = c.status;
        // Left unset when the case gives no list, so that the guard sees an unpublished run and
        // not one with nothing pending.
        if (c.pending) up.pending_records.emplace(c.pending->begin(), c.pending->end());
        ASSERT_TRUE(registry.register_active_run(up));
        const Ids planned{"r1", "r2"};
        auto guard = check_upstream_guard(registry, "down", "t1", {"f_up"}, planned);
        EXPECT_EQ(!guard, c.refused) << c.name;
        if (c.refused) {
            EXPECT_EQ(guard.error().label(), "upstream run active") << c.name;
        }
    }
}

TEST(RunExecutorStepsTest, OutcomesAndLogLines) {
    struct Case {
        const char* name;
        bool job_failed;
        bool stopped;
        std::uint64_t review;
        A outcome;
    };
    // The order of precedence is failure, then stop, then review. A failed job stays Failed even
    // when stopped, and a stopped run stays Stopped with one row for review; without a stop, two
    // such rows make it Failed.
    const Case cases[] = {
        {"succeeded", false, false, 0, A::Succeeded},
        {"stopped", false, true, 0, A::Stopped},
        {"rows for review", false, false, 2, A::Failed},
        {"job failed while stopped", true, true, 0, A::Failed},
        {"stopped with rows for review", false, true, 1, A::Stopped},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_outcome(c.job_failed, c.stopped, c.review), c.outcome) << c.name;

    // A run with nothing to send still writes its started line, with rows=0 beside the four
    // skipped.
    EXPECT_EQ(run_started_log_line("intent_1", "acme", "find", 0, 4),
              "[zevadev-enrichment] run=intent_1 provider=acme method=find started rows=0 "
              "skipped=4");
    // The error part of the line is the error's label, here "preview token".
    EXPECT_EQ(run_failed_log_line("intent_1", "acme", "find",
                                  model::StorageError::invalid_value("preview token")),
              "[zevadev-enrichment] run=intent_1 provider=acme method=find failed "
              "error=preview token");
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
