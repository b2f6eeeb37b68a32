// A whole run whose process is killed while the provider holds some of its requests: reopening
// the workspace settles the run, keeps every answer that arrived and leaves no call in flight; a
// second run sends nothing for a row the provider already received.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "provider_stand_in.hpp"
#include "run_executor_fixture.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::enrichment {
namespace {

namespace kit = connector_kit;
using desktop_runtime::testing::FakeIntegration;
using desktop_runtime::testing::open_workspace_file;
using desktop_runtime::testing::RunWorkspace;

constexpr int kRecords = 12;
constexpr int kAnswered = 8;  // rows 0..7 are answered, 8..11 held by the provider

// The path doubles as the row's key at the provider: replies are set by it, and its request count
// shows whether that row arrived.
std::string row_path(int i) { return "/lookup/u" + std::to_string(i); }

// Each row asks under a path of its own ("/lookup/u<i>" for the email "u<i>@b.co").
void route_by_email(FakeIntegration& integration) {
    integration.url = [](const platform::json::Value& input) {
        const std::string email = input.find("email")->as_string();
        return "https://provider.test/lookup/" + email.substr(0, email.find('@'));
    };
}

// The workspace file is opened three times with the same key: to seed the table, by the child that
// runs, and by the parent after the kill. At most one process has it open at a time.
TEST(RunCrash, AKilledRunIsSettledOnReopenAndNoRowIsSentTwice) {
    zevadev::testing::TempDir dir;
    const auto file = dir.path() / "ws_0123456789abcdef0123456789abcdef.sqlite3";
    platform::SecretBytes key{32};
    std::string table_id;
    {
        // This scope closes the store before the fork. An SQLite connection must not be carried
        // into a child process, so the child opens its own.
        auto store = open_workspace_file(file, key);
        ASSERT_TRUE(store);
        RunWorkspace w(kRecords, desktop_runtime::testing::lookup_column(), desktop_runtime::testing::fake_pack(),
                       store);
        // The id is made when the table is created, so it is kept for the child and for the later
        // workspace that attaches to the same table.
        table_id = w.table_id;
    }
    desktop_runtime::testing::ProviderStandIn stand;
    for (int i = 0; i < kRecords; ++i) {
        zevadev::testing::Reply reply;
        if (i < kAnswered) reply.body = R"({"data":{"email":"found)" + std::to_string(i) + R"(@x.co"}})";
        else reply.hang = true;
        stand.server.set_reply(row_path(i), reply);
    }
    const kit::ProviderHttpTestHooks hooks = stand.hooks();

    // The provider is started before the fork and keeps running in the parent, so its request
    // counts survive the child's death.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit alone, so neither the test framework nor the parent's copied
    // objects are torn down twice. Codes 2 to 4 tell which setup step failed, and 5 means that the
    // run returned although it should still be waiting.
    if (child == 0) {
        auto store = open_workspace_file(file, key);
        auto runtime = kit::new_provider_http_runtime_for_tests({}, hooks);
        kit::ProviderCatalog catalog;
        if (!store || !runtime || !catalog.install_built_in_pack(desktop_runtime::testing::fake_pack())) ::_exit(2);
        FakeIntegration integration;
        route_by_email(integration);
        auto sender = std::make_shared<RunnerSender>(**runtime);
        EnrichmentEngine engine;
        engine.connectors.catalog = &catalog;
        engine.connectors.integration = [&](const model::EnrichmentConfig&) {
            // A shared_ptr with an empty owner does not free the integration. That object lives on
            // the child's stack for the whole run.
            return std::shared_ptr<const kit::Integration>(std::shared_ptr<void>(), &integration);
        };
        engine.connectors.sender = [&](const model::EnrichmentConfig&)
            -> std::expected<std::shared_ptr<ProviderSender>, model::StorageError> { return sender; };
        engine.connectors.load_secret = [](const storage::StoreHandle&, std::string_view,
                                           const std::optional<std::string>&)
            -> std::expected<platform::SecretBytes, model::StorageError> {
            const std::string secret = "sk_live_1";
            return platform::SecretBytes(
                platform::ByteView(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()));
        };
        engine.connectors.log = [](const std::string&) {};
        auto id = register_run_intent(engine, table_id, "f_enr");
        if (!id) ::_exit(3);
        auto request = resolve_run_intent(engine, store, {table_id, "f_enr", std::nullopt}, *id, {});
        if (!request) ::_exit(4);
        // A held request keeps its worker busy, so four workers are needed to have the four
        // unanswered rows with the provider at once. With fewer, the parent could wait until its
        // deadline.
        request->max_workers = 4;
        (void)run_enrichment_request(engine, store, *request);
        ::_exit(5);
    }

    // Kill the child once the provider holds every request it will not answer.
    auto held = [&] {
        // Counts requests that have arrived at the provider, which is what makes the kill fall
        // after the send and before any reply.
        std::size_t n = 0;
        for (int i = kAnswered; i < kRecords; ++i) n += stand.server.count(row_path(i));
        return n;
    };
    // The deadline keeps a stuck child from hanging the test; the assertion after the loop then
    // reports how many requests were held.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (held() < static_cast<std::size_t>(kRecords - kAnswered) && std::chrono::steady_clock::now() < give_up) {
        int status = 0;
        // With WNOHANG the call returns 0 while the child is running. The printed value is the raw
        // wait status, so on Linux an exit code of 3 shows as 768.
        if (::waitpid(child, &status, WNOHANG) == child) FAIL() << "the child ended early: " << status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(held(), static_cast<std::size_t>(kRecords - kAnswered));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child makes sure that the process is gone and its file locks are released
    // before the workspace is opened again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto store = open_workspace_file(file, key);  // the writer open settles what the killed process left
    ASSERT_TRUE(store);
    // The count of -1 attaches to the stored table without creating fields or records, which is
    // why table_id has to be set by hand.
    RunWorkspace w(-1, desktop_runtime::testing::lookup_column(), desktop_runtime::testing::fake_pack(), store);
    w.table_id = table_id;
    // No filter is needed, since at this point the killed run is the one job in the queue.
    const std::string run_id = w.d.text("SELECT run_id FROM run_job_queue");
    EXPECT_EQ(w.job(run_id, "status"), "stopped");
    EXPECT_EQ(w.job(run_id, "stop_reason"), "app_exit");
    EXPECT_EQ(w.d.count("SELECT count(*) FROM run_job_queue_items WHERE status IN ('queued', 'dispatched')"), 0);
    EXPECT_EQ(w.d.count("SELECT count(*) FROM run_job_queue_items WHERE status IN ('succeeded', 'replayed')"),
              kAnswered)
        << w.items(run_id);
    EXPECT_EQ(w.d.count("SELECT count(*) FROM integration_attempts WHERE status = 'dispatched'"), 0);
    for (int i = 0; i < kAnswered; ++i)
        EXPECT_NE(w.cell("rec_" + std::to_string(i)).find("found" + std::to_string(i) + "@x.co"), std::string::npos)
            << "rec_" << i << ": " << w.cell("rec_" + std::to_string(i));

    // A second, unforced run asks the provider nothing: answered rows replay, held ones are lost
    // calls for review.
    route_by_email(w.d.integration);
    auto again = w.approved();
    auto result = run_enrichment_request(w.engine, w.d.store, again);
    ASSERT_TRUE(result) << result.error().debug();
    // No reply is scripted for this sender, and none is needed: eight rows replay and four are
    // marked lost.
    EXPECT_TRUE(w.d.sender.sent.empty());
    EXPECT_EQ(w.d.count("SELECT count(*) FROM run_job_queue_items WHERE run_id = '" + again.intent_id +
                        "' AND status = 'replayed'"),
              kAnswered)
        << w.items(again.intent_id);
    for (int i = kAnswered; i < kRecords; ++i)
        EXPECT_NE(w.cell("rec_" + std::to_string(i)).find("provider_response_lost"), std::string::npos)
            << "rec_" << i << ": " << w.cell("rec_" + std::to_string(i));
    // The call itself succeeds, but four rows need review, so the outcome is Failed.
    EXPECT_EQ(result->outcome, ActiveRunStatus::Failed);
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
