// Whole runs end to end: the engine runs a column of the fake provider through the guarded
// provider request runner to the loopback provider stand-in over HTTPS, every row under a path
// of its own so each row meets its own script.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "provider_stand_in.hpp"
#include "run_executor_fixture.hpp"
#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/testing/loopback_server.hpp"

namespace zevadev::desktop_runtime::enrichment {
namespace {

namespace kit = connector_kit;
using desktop_runtime::testing::ProviderStandIn;
using desktop_runtime::testing::RunWorkspace;
using zevadev::testing::Reply;

Reply reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return {.status = status, .body = std::move(body), .headers = std::move(headers)};
}
Reply hang() { return {.hang = true}; }

const std::string kFound = R"({"data":{"email":"x@y.co"}})";
std::string row_path(int i) { return "/lookup/u" + std::to_string(i); }

TEST(RunLoopback, WholeRunsThroughTheRunner) {
    struct Case {
        const char* name;
        int rows;
        kit::ResendPolicy resend;
        // The script of row i: replies queued first, then the one it keeps getting.
        std::function<std::vector<Reply>(int)> first;
        Reply then;
        std::size_t requests;      // all the stand-in receives; calls count each row once
        std::string job;           // the run job's final status
        ActiveRunStatus outcome;
        std::string items;         // the run's items by status, "status=count ..."
        std::string stop_reason;   // of the run job
        std::int64_t lost = 0;     // calls whose answer never came, kept for review
    };
    const auto none = [](int) { return std::vector<Reply>{}; };
    const std::vector<Case> cases = {
        {"200 rows, every tenth slowed down once", 200, kit::ResendPolicy::until_received,
         [](int i) {
             return i % 10 == 0 ? std::vector<Reply>{reply(429, R"({"message":"slow down"})", {{"Retry-After", "0"}})}
                                : std::vector<Reply>{};
         },
         reply(200, kFound), 220, "succeeded", ActiveRunStatus::Succeeded, "succeeded=200", "<null>"},
        {"503 then 200, until received", 20, kit::ResendPolicy::until_received,
         [](int) { return std::vector<Reply>{reply(503, R"({"message":"busy"})")}; }, reply(200, kFound), 40,
         "succeeded", ActiveRunStatus::Succeeded, "succeeded=20", "<null>"},
        // The row and its call wait for review: the provider may have done the work, so no
        // later run sends it again.
        {"an answer that never comes", 4, kit::ResendPolicy::never, none, hang(), 4, "needs_review",
         ActiveRunStatus::Failed, "needs_review=4", "<null>", 4},
        {"401 rejects the credential", 20, kit::ResendPolicy::until_received, none,
         reply(401, R"({"message":"bad key"})"), 0, "stopped", ActiveRunStatus::Stopped, "", "credential_rejected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProviderStandIn stand;
        for (int i = 0; i < c.rows; ++i) {
            for (const auto& r : c.first(i)) stand.server.queue_reply(row_path(i), r);
            stand.server.set_reply(row_path(i), c.then);
        }
        auto runtime = kit::new_provider_http_runtime_for_tests({.default_timeout_ms = 300}, stand.hooks());
        ASSERT_TRUE(runtime);
        auto sender = std::make_shared<RunnerSender>(**runtime);

        RunWorkspace w(c.rows);
        w.d.integration.resend = c.resend;
        w.d.integration.url = [](const platform::json::Value& input) {
            const std::string& email = input.find("email")->as_string();
            return "https://provider.test/lookup/" + email.substr(0, email.find('@'));
        };
        w.engine.connectors.sender = [&](const model::EnrichmentConfig&)
            -> std::expected<std::shared_ptr<ProviderSender>, model::StorageError> { return sender; };
        // The catalog's default spacing (200 ms a call) would make a 200-row run take 40 s.
        w.engine.connectors.pacing = [](std::string_view, std::string_view) { return ProviderPacing{600'000, false}; };

        auto request = w.approved();
        request.max_workers = 8;
        auto result = run_enrichment_request(w.engine, w.d.store, request);
        ASSERT_TRUE(result) << result.error().debug();
        const std::string& run = request.intent_id;

        if (c.stop_reason == "<null>") {
            EXPECT_EQ(stand.server.requests().size(), c.requests);
        } else {
            EXPECT_LE(stand.server.requests().size(), 8u) << "dispatching stops at the first rejection";
        }
        EXPECT_EQ(result->outcome, c.outcome);
        EXPECT_EQ(w.job(run, "status"), c.job);
        EXPECT_EQ(w.job(run, "stop_reason"), c.stop_reason);
        if (!c.items.empty()) {
            EXPECT_EQ(w.d.text("SELECT group_concat(status || '=' || n, ' ') FROM (SELECT status, count(*) AS n FROM "
                               "run_job_queue_items WHERE run_id = '" + run + "' GROUP BY status ORDER BY status)"),
                      c.items);
        }
        EXPECT_EQ(w.d.count("SELECT count(*) FROM run_job_queue_items WHERE status IN ('queued', 'dispatched')"), 0)
            << w.items(run);
        EXPECT_EQ(w.d.count("SELECT count(*) FROM integration_attempts WHERE status = 'dispatched'"), 0);
        for (const auto& r : stand.server.requests()) EXPECT_EQ(r.headers.at("x-key"), "sk_live_1");
        if (c.job == "succeeded") {
            for (int i = 0; i < c.rows; ++i)
                ASSERT_NE(w.cell("rec_" + std::to_string(i)).find("x@y.co"), std::string::npos) << "rec_" << i;
            EXPECT_EQ(result->calls, static_cast<std::uint64_t>(c.rows));
        }
        EXPECT_EQ(w.d.count("SELECT count(*) FROM integration_attempts WHERE status = 'needs_review'"), c.lost);
        if (c.stop_reason == "<null>") EXPECT_EQ(result->needs_review, static_cast<std::uint32_t>(c.lost));
        if (c.lost > 0) EXPECT_NE(w.cell("rec_0").find("provider_response_lost"), std::string::npos) << w.cell("rec_0");
    }
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
