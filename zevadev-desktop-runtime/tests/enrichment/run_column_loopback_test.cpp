// Column runs end to end: 50 rows, 8 workers, every call through the guarded provider request
// runner to the loopback provider stand-in over HTTPS (the guard stays on; only 127.0.0.1 counts
// as public).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "provider_stand_in.hpp"
#include "run_fixture.hpp"
#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/desktop_runtime/enrichment/provider_call.hpp"
#include "zevadev/testing/loopback_server.hpp"

namespace zevadev::desktop_runtime {
namespace {

namespace kit = connector_kit;
using testing::context;
using testing::DispatchStore;
using testing::ProviderStandIn;
using testing::Recorded;
using testing::rows;

constexpr std::size_t kRows = 50;

zevadev::testing::Reply reply(int status, std::string body,
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
    return {.status = status, .body = std::move(body), .headers = std::move(headers)};
}

const std::string kFound = R"({"data":{"email":"x@y.co"}})";

TEST(RunColumnLoopback, FiftyRowsThroughTheRunner) {
    struct Case {
        const char* name;
        kit::ResendPolicy resend;
        std::optional<zevadev::testing::Reply> first;  // queued once per row
        zevadev::testing::Reply then;
        std::size_t requests;
        std::size_t succeeded;
        std::optional<std::string> error_code;  // of every failed row
        std::optional<std::string> stop_reason;
        std::uint32_t slots = kRows;  // calls the spend limiter allows in its window
    };
    const std::vector<Case> cases = {
        {"503 then 200, until received", kit::ResendPolicy::until_received,
         reply(503, R"({"message":"busy"})"), reply(200, kFound), 2 * kRows, kRows, std::nullopt,
         std::nullopt, 2 * kRows},
        {"503, never", kit::ResendPolicy::never, std::nullopt, reply(503, R"({"message":"busy"})"),
         kRows, 0, "provider_unavailable", std::nullopt},
        {"429 with Retry-After, until received", kit::ResendPolicy::until_received,
         reply(429, R"({"message":"slow down"})", {{"Retry-After", "0"}}), reply(200, kFound),
         2 * kRows, kRows, std::nullopt, std::nullopt},
        {"401 rejects the credential", kit::ResendPolicy::until_received, std::nullopt,
         reply(401, R"({"message":"bad key"})"), 0, 0, "auth_failed",
         "credential_rejected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProviderStandIn stand;
        // Each row has a path of its own, so each row meets its own script.
        for (std::size_t i = 0; i < kRows; ++i) {
            const std::string path = "/lookup/u" + std::to_string(i);
            if (c.first) stand.server.queue_reply(path, *c.first);
            stand.server.set_reply(path, c.then);
        }
        auto runtime = stand.runtime();
        ASSERT_TRUE(runtime);
        RunnerSender sender(*runtime);
        DispatchStore s;
        s.integration.resend = c.resend;
        s.integration.url = [](const platform::json::Value& input) {
            const std::string& email = input.find("email")->as_string();
            return "https://provider.test/lookup/" + email.substr(0, email.find('@'));
        };
        // A 503 keeps its slot; a 429 gives it back, so as many slots as rows serve that case.
        storage::SpendLimiter limiter(std::nullopt, 600'000, c.slots);
        Recorded rec;
        RunColumnContext ctx = context(rec, 2 * kRows, 8);
        ctx.deadline_passed = [] { return false; };
        const RowDispatchContext dispatch{
            false, s.store, DispatchContext{s.integration, sender, s.credential, limiter, s.catalog}};

        auto summary = run_with_workers(ctx, rows(kRows), dispatch);
        ASSERT_TRUE(summary) << summary.error();

        const std::size_t sent = stand.server.requests().size();
        if (c.stop_reason) {
            // Dispatching stops at the first rejection; rows in flight still finish.
            EXPECT_GE(sent, 1u);
            EXPECT_LE(sent, 8u);
            EXPECT_EQ(summary->stop_reason, c.stop_reason);
        } else {
            EXPECT_EQ(sent, c.requests);
            EXPECT_EQ(summary->records.size(), kRows);
            EXPECT_FALSE(summary->stop_reason);
        }
        std::size_t succeeded = 0;
        for (const auto& r : summary->records) {
            if (r.status == "succeeded") {
                ++succeeded;
                ASSERT_TRUE(r.cell && r.cell->is_json());
                EXPECT_NE(r.cell->as_text().find("x@y.co"), std::string::npos);
            } else if (!c.error_code) {
                ADD_FAILURE() << r.record_id << " " << r.status << " " << r.error_code.value_or("-");
            } else if (r.status == "failed") {
                EXPECT_EQ(r.error_code, c.error_code) << r.record_id;
            }
        }
        EXPECT_EQ(succeeded, c.succeeded);
        // Every request carried the credential; every one of them left an attempt row.
        std::map<std::string, std::size_t> per_row;
        for (const auto& r : stand.server.requests()) {
            EXPECT_EQ(r.headers.at("x-key"), "sk/live 123");
            ++per_row[r.target];
        }
        if (!c.stop_reason) {
            EXPECT_EQ(per_row.size(), kRows);
            for (const auto& [target, n] : per_row) EXPECT_EQ(n, c.requests / kRows) << target;
        }
        EXPECT_EQ(s.count("SELECT count(*) FROM integration_attempts"), static_cast<std::int64_t>(sent));
        EXPECT_EQ(s.count("SELECT count(*) FROM integration_attempts WHERE status = 'dispatched'"), 0);
    }
}

}  // namespace
}  // namespace zevadev::desktop_runtime
