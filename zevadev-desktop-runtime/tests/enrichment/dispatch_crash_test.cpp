// A process that dies while its provider call is on the network: the claim, the attempt and its
// dispatched mark were committed before the request left, so after reopening the store a new
// dispatch of the same row sends nothing and asks for review.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dispatch_fixture.hpp"
#include "provider_stand_in.hpp"
#include "zevadev/desktop_runtime/enrichment/provider_call.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime {
namespace {

namespace kit = connector_kit;
using testing::FakeIntegration;
using testing::ProviderStandIn;
using testing::ScriptedSender;

const std::string kSecret = "sk/live 123";

// Every text of every row of every table that holds `needle`, as "table: text".
std::vector<std::string> rows_holding(sqlite3* db, const std::string& needle) {
    std::vector<std::string> tables;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    std::vector<std::string> found;
    for (const auto& table : tables) {
        const std::string sql = "SELECT * FROM \"" + table + "\"";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) continue;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* text = sqlite3_column_blob(st, i);
                const int size = sqlite3_column_bytes(st, i);
                if (text == nullptr) continue;
                const std::string value(static_cast<const char*>(text), static_cast<std::size_t>(size));
                if (value.find(needle) != std::string::npos) found.push_back(table + ": " + value);
            }
        }
        sqlite3_finalize(st);
    }
    return found;
}

TEST(DispatchCrash, AKilledCallerLeavesAReviewNotASecondCall) {
    zevadev::testing::TempDir dir;
    const auto file = dir.path() / "ws_0123456789abcdef0123456789abcdef.sqlite3";
    platform::SecretBytes key{32};
    {
        auto created = testing::open_workspace_file(file, key);
        ASSERT_TRUE(created);
    }
    ProviderStandIn stand;
    auto& server = stand.server;
    server.set_reply("/lookup", {.hang = true});  // holds the request until the server stops
    const kit::ProviderHttpTestHooks hooks = stand.hooks();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child dispatches one row and never gets its answer.
        auto store = testing::open_workspace_file(file, key);
        auto runtime = kit::new_provider_http_runtime_for_tests({}, hooks);
        if (!store || !runtime) ::_exit(2);
        kit::ProviderCatalog catalog;
        if (!catalog.install_built_in_pack(testing::fake_pack())) ::_exit(3);
        FakeIntegration integration;
        RunnerSender sender(**runtime);
        storage::SpendLimiter limiter(std::nullopt, 60'000, 10);
        const RowDispatchContext ctx{false, store,
                                     DispatchContext{integration, sender, kSecret, limiter, catalog}};
        (void)dispatch_row_call(ctx, testing::DispatchStore::request());
        ::_exit(4);
    }
    // Kill the child once the stand-in holds its request.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server.count("/lookup") == 0 && std::chrono::steady_clock::now() < give_up) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) FAIL() << "the child ended early: " << status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(server.count("/lookup"), 1u);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(server.requests()[0].headers.at("x-key"), kSecret);

    auto store = testing::open_workspace_file(file, key);
    ASSERT_TRUE(store);
    kit::ProviderCatalog catalog;
    ASSERT_TRUE(catalog.install_built_in_pack(testing::fake_pack()));
    FakeIntegration integration;
    ScriptedSender sender;
    storage::SpendLimiter limiter(std::nullopt, 60'000, 10);
    const RowDispatchContext ctx{false, store, DispatchContext{integration, sender, kSecret, limiter, catalog}};
    const auto outcome = dispatch_row_call(ctx, testing::DispatchStore::request());  // a new run: a new intent
    EXPECT_TRUE(sender.sent.empty());
    ASSERT_TRUE(std::holds_alternative<storage::NotDispatched>(outcome));
    const auto& settlement = std::get<storage::NotDispatched>(outcome).settlement;
    EXPECT_EQ(settlement.claim, storage::ClaimState::needs_review);
    EXPECT_EQ(settlement.failure_code, std::optional<std::string>("provider_response_lost"));
    EXPECT_EQ(server.count("/lookup"), 1u);
    EXPECT_EQ(rows_holding(store->writer.connection(), kSecret), std::vector<std::string>{});
}

}  // namespace
}  // namespace zevadev::desktop_runtime
