// An agent's run on a thread of its own: the run under the agent's attribution, its telemetry
// event and the completion observer.

#include "zevadev/desktop_runtime/enrichment/run_agent_thread.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <future>

#include "run_executor_fixture.hpp"

namespace zevadev::desktop_runtime::enrichment {
namespace {

using desktop_runtime::testing::RunWorkspace;
using Finished = telemetry::events::EnrichmentRunFinished;

// Workspace plus the places where a run's callbacks leave their results. The closures it makes
// point back into this object, so it must stay in place and outlive the run.
struct AgentRun {
    RunWorkspace w{3};
    std::vector<telemetry::TelemetryEvent> captured;
    std::vector<std::pair<std::string, std::string>> completed;

    AgentRunClosure closure(EnrichmentRunRequest request) {
        AgentRunClosure c;
        // The aliasing constructor with an empty owner gives a pointer that owns nothing:
        // releasing it does not delete the engine, which remains a member of w.
        c.engine = std::shared_ptr<EnrichmentEngine>(std::shared_ptr<void>(), &w.engine);
        c.store = w.d.store;
        c.request = std::move(request);
        c.attribution = model::Attribution::make("agent_7", model::AttributionSource::agent("codex", "s1"));
        c.completion = std::make_shared<const AgentRunCompletion>(
            [this](const std::string& text, const std::string& commit) { completed.emplace_back(text, commit); });
        c.context_text = "tool call 12";
        c.telemetry = [this](const telemetry::TelemetryEvent& event) { captured.push_back(event); };
        return c;
    }
};

// The thread's body is called directly on the test's own thread, so it has finished when the call
// returns and the vectors can be read without synchronization. It also lets the test check that
// the caller's attribution is restored.
TEST(AgentRunThread, RunsUnderTheAgentsAttributionThenReportsAndCompletes) {
    AgentRun a;
    // One answer for each of the workspace's three rows.
    for (int i = 0; i < 3; ++i) a.w.d.sender.answer(200, R"({"data":{"email":"a@x.co"}})");
    auto request = a.w.approved();
    run_agent_enrichment_thread(a.closure(request));

    EXPECT_EQ(a.w.items(request.intent_id), "rec_0=succeeded rec_1=succeeded rec_2=succeeded");
    EXPECT_EQ(a.w.d.text("SELECT actor_id FROM audit_events WHERE request_id LIKE 'enrichment_approve_%'"),
              "agent_7");
    EXPECT_EQ(model::current_attribution().actor_id, model::kLocalActorId) << "the thread's own is back";
    ASSERT_EQ(a.captured.size(), 1u);
    const auto& event = std::get<Finished>(a.captured[0]);
    EXPECT_EQ(event.outcome, telemetry::Outcome::Succeeded);
    EXPECT_EQ(event.trigger, Finished::Trigger::Agent);
    EXPECT_EQ(event.rows, 3u);
    EXPECT_EQ(event.column_kind, telemetry::ColumnKind::Single);
    EXPECT_EQ(event.key_source, Finished::KeySource::Byok);
    ASSERT_EQ(a.completed.size(), 1u);
    EXPECT_EQ(a.completed[0].first, "tool call 12");
    EXPECT_EQ(a.w.d.count("SELECT count(*) FROM commits WHERE id = '" + a.completed[0].second + "'"), 1)
        << "the run's summary commit";
}

TEST(AgentRunThread, AFailedRunReportsFailedAndCompletesNothing) {
    struct Case {
        const char* name;
        // Applied after approval and before the run, so the request was valid when it was made.
        std::function<void(AgentRun&, EnrichmentRunRequest&)> spoil;
        bool telemetry;
    };
    // The forged token still yields a Failed event with zero rows, while with the column deleted
    // no event is sent at all.
    const std::vector<Case> cases = {
        {"a refused preview token", [](AgentRun&, EnrichmentRunRequest& r) { r.preview_token = "forged"; }, true},
        {"a column gone before the run", [](AgentRun& a, EnrichmentRunRequest&) {
             a.w.exec("DELETE FROM local_fields WHERE id = 'f_enr'");
         }, false},
    };
    for (const auto& c : cases) {
        AgentRun a;
        auto request = a.w.approved();
        c.spoil(a, request);
        run_agent_enrichment_thread(a.closure(request));
        EXPECT_TRUE(a.completed.empty()) << c.name;
        ASSERT_EQ(a.captured.size(), c.telemetry ? 1u : 0u) << c.name << ": no facts, no event";
        // With no event captured there is no first element to read.
        if (!c.telemetry) continue;
        const auto& event = std::get<Finished>(a.captured[0]);
        EXPECT_EQ(event.outcome, telemetry::Outcome::Failed) << c.name;
        EXPECT_EQ(event.rows, 0u) << c.name;
        EXPECT_EQ(event.rows_with_result, 0u) << c.name;
    }
}

TEST(AgentRunThread, StartsOnANamedThreadOfItsOwn) {
    AgentRun a;
    for (int i = 0; i < 3; ++i) a.w.d.sender.answer(200, R"({"data":{"email":"a@x.co"}})");
    // The completion callback runs on the new thread, and get() below blocks until it has set the
    // name.
    std::promise<std::string> name;
    auto closure = a.closure(a.w.approved());
    closure.completion = std::make_shared<const AgentRunCompletion>([&](const std::string&, const std::string&) {
        // Linux limits a thread name to 15 characters and a terminating null, which is what the
        // buffer holds; "zevadev-agent-e" fills it exactly.
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name.set_value(buffer);
    });
    // A fatal assertion, because if no thread started, nothing would fulfil the promise and get()
    // would block forever.
    ASSERT_TRUE(start_agent_enrichment_thread(std::move(closure)));
    EXPECT_EQ(name.get_future().get(), "zevadev-agent-e");
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
