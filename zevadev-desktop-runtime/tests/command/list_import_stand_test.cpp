// List imports through the command layer, end to end: a list method whose pages come from an
// HTTPS stand-in, the guarded runner, a key saved in an encrypted workspace's vault, the local
// runner and its planning. Waits go through a test clock.

#include <gtest/gtest.h>

#include <numeric>

#include "command/encrypted_workspace.hpp"
#include "command/provider_stand.hpp"
#include "enrichment/fake_integration.hpp"
#include "zevadev/desktop_runtime/command/import_commands.hpp"
#include "zevadev/desktop_runtime/command/provider_commands.hpp"
#include "zevadev/desktop_runtime/enrichment/list_import.hpp"
#include "zevadev/desktop_runtime/services/catalog_provider_services.hpp"
#include "zevadev/desktop_runtime/services/local_list_imports.hpp"
#include "zevadev/desktop_runtime/services/run_engine.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/testing/loopback_server.hpp"

namespace zevadev::desktop_runtime {
namespace {

namespace kit = connector_kit;
namespace json = platform::json;
using enrichment::ActiveRunStatus;
using model::StorageError;

// Sets the real commands, engine and guarded transport on a loopback server, a fake integration
// and a clock that moves without waiting. A test queues replies for /people, plans a job with
// start, drives it with run, and then compares the requests sent, the rows stored, the waits and
// the run registry. The workspace, the access state and the current table_id come from the base
// class, and tests replace table_id when they need a table with no open job.
class ListImportStand : public testing::EncryptedWorkspace {
protected:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // One list method per paging kind: "people" pages by cursor, "people_pages" by page
    // number, "people_offsets" by offset.
    void SetUp() override {
        // First, because saving the key at the end of this method needs the base's workspace and
        // access state.
        EncryptedWorkspace::SetUp();
        kit::ProviderPack pack = testing::fake_pack();
        for (auto [id, paging] : {std::pair{"people", kit::PaginationKind::cursor},
                                  std::pair{"people_pages", kit::PaginationKind::page},
                                  std::pair{"people_offsets", kit::PaginationKind::offset}}) {
            kit::CatalogMethod method;
            method.id = id;
            method.label = "People search";
            // The saved key travels in this header; the first test looks for it on the server as
            // x-key.
            method.auth = kit::ProviderAuth{kit::ProviderAuth::Header{"X-Key", ""}};
            method.kind = kit::MethodKind::list_import;
            // Points at the array that the rows helper builds.
            method.result_path = "/items";
            method.pagination = paging;
            pack.providers[0].methods.push_back(method);
        }
        integration = std::make_shared<testing::FakeIntegration>();
        integration->url = [](const json::Value&) { return std::string("https://provider.test/people"); };
        // The answer passes through unmapped, so paging and the result path work on the stand's
        // own JSON.
        integration->map = [](std::uint16_t, const json::Value& answer) -> kit::Result<json::Value> {
            return answer;
        };
        // The stand's answers say where the next page starts: "next" (a cursor), "more" (the
        // following page number) or "next_offset".
        integration->next_page = [](kit::PaginationKind kind, const kit::ListPageToken& current,
                                    const json::Value& answer) -> kit::Result<std::optional<kit::ListPageToken>> {
            using Next = std::optional<kit::ListPageToken>;
            // Each branch needs both its field and its paging kind. An answer that matches none
            // falls through to the empty token, which ends the list.
            if (const json::Value* next = answer.find("next"); next && kind == kit::PaginationKind::cursor)
                return Next{kit::CursorToken{next->as_string()}};
            if (const json::Value* more = answer.find("more"); more && kind == kit::PaginationKind::page) {
                // The first page carries no page token and counts as 1, so the next one is 2; a
                // token of 2 leads to 3. The presence of "more" is what counts, its value is not
                // read.
                const auto* page = std::get_if<kit::PageToken>(&current);
                return Next{kit::PageToken{(page ? page->page : 1) + 1}};
            }
            // The 2 is the page size, which appears as "limit":2 in the next request.
            if (const json::Value* offset = answer.find("next_offset"); offset && kind == kit::PaginationKind::offset)
                return Next{kit::OffsetToken{offset->as_u64().value(), 2}};
            return Next{};
        };
        // The registry shares ownership of the same object the fixture keeps, so a test that
        // changes integration later changes what the engine uses.
        pack.registry = [shared = integration] { return kit::IntegrationList{{"fakeprov", shared}}; };
        ASSERT_TRUE(catalog.install_built_in_pack(std::move(pack)));

        transport = std::shared_ptr<kit::ProviderHttpTransport>(
            testing::loopback_provider_runtime("provider.test", ca, server));
        // The next line dereferences the pointer, so a failed setup has to stop here.
        ASSERT_TRUE(transport);
        // Kept for the restart test, which builds a context by hand.
        sender = std::make_unique<RunnerSender>(*transport);
        // The process's way in: the run engine's registry, pacing and limits, the catalog's
        // registered integration.
        auto made = make_local_list_imports(run_engine, &catalog, transport);
        ASSERT_TRUE(made.has_value()) << made.error().debug();
        // The engine works with this same context, so the replacements below take effect in its
        // runs.
        context = made->context;
        engine = made->engine;
        context->now = [this] { return clock; };
        context->sleep = [this](std::chrono::milliseconds ms) {
            // Every wait falls between provider calls: the store must be free for other commands.
            EXPECT_TRUE(workspace.writer->mutex.try_lock()) << "store held during a wait";
            // A successful try_lock holds the mutex, so it is given back at once.
            workspace.writer->mutex.unlock();
            waits.push_back(ms.count());
            // Moving the clock by the full wait lets a five-minute pause pass instantly while the
            // engine still sees the time as elapsed.
            clock += ms;
            // Runs last, when the wait is already recorded and the clock has moved.
            if (on_sleep) on_sleep();
        };
        // With no random part the waits are exact and can be compared as sums.
        context->random = [] { return 0; };
        context->log = [this](std::string line) { logs.push_back(std::move(line)); };

        auto services = make_catalog_provider_services(catalog);
        // Saved through the same command a user's key would take, after the pack is installed in
        // the catalog that the services are built on.
        auto saved = store_provider_api_key(workspace, access, *services, "fakeprov", "Team key",
                                            platform::SecretBytes(platform::as_bytes("sk-stand")));
        ASSERT_TRUE(saved.has_value()) << saved.error().display();
    }

    // Builds one page of n people. The extra text goes inside the object after the array, so it
    // has to begin with a comma: two rows with ,"next":"c2" give
    // {"items":[{"name":"p0"},{"name":"p1"}],"next":"c2"}.
    static std::string rows(int n, const std::string& extra = "") {
        std::string body = R"({"items":[)";
        for (int i = 0; i < n; ++i) body += (i ? "," : "") + std::string(R"({"name":"p)") + std::to_string(i) + "\"}";
        return body + "]" + extra + "}";
    }
    void reply(int status, std::string body, Headers headers = {}) {
        server.queue_reply("/people", {status, std::move(body), std::move(headers)});
    }
    // Requests the stand has seen since the last call.
    std::vector<zevadev::testing::RecordedRequest> new_requests() {
        auto all = server.requests();
        // The server keeps its whole history, so the requests handed out earlier are skipped by
        // count.
        std::vector<zevadev::testing::RecordedRequest> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen),
                                                             all.end());
        seen = all.size();
        return fresh;
    }

    // Apart from the operation and the row limit the request is fixed, so calling this twice for
    // one table makes two equal requests, which is what the reuse check depends on.
    std::expected<ListImportStart, CommandError> start(std::string operation = "people",
                                                       std::uint32_t max_rows = 100) {
        ListImportRequest request;
        request.table_id = table_id;
        request.provider_id = "fakeprov";
        request.operation = std::move(operation);
        request.input_json = R"({"title":"cto"})";
        request.max_rows = max_rows;
        request.max_pages = 10;
        return start_list_import(workspace, access, *engine, state, request);
    }
    // The callback collects the committed count, a running total for the job and not the size of a
    // page.
    std::expected<ListImportRunResult, CommandError> run(const std::string& job_id) {
        return run_list_import(workspace, access, *engine, state, job_id,
                               [this](const ListImportProgress& p) { progress.push_back(p.committed); });
    }
    // Counts the rows straight from SQLite, so the result does not lean on what the engine
    // reports. It stays -1 when the query gives no row, which no test expects.
    std::int64_t records() {
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT count(*) FROM local_records WHERE table_id = '" + table_id + "'";
        EXPECT_EQ(sqlite3_prepare_v2(store().connection(), sql.c_str(), -1, &st, nullptr), SQLITE_OK);
        std::int64_t n = -1;
        if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return n;
    }

    kit::ProviderCatalog catalog;
    std::shared_ptr<testing::FakeIntegration> integration;
    // Declared before server, whose initializer issues its certificate from it.
    zevadev::testing::TestCa ca;
    zevadev::testing::LoopbackServer server{
        zevadev::testing::LoopbackOptions{.tls = ca.issue({"provider.test"}, {})}};
    std::shared_ptr<kit::ProviderHttpTransport> transport;
    std::unique_ptr<RunnerSender> sender;
    storage::SpendLimiter limiter{std::nullopt, 60'000, 1u << 30};
    LocalRunEngine run_engine = make_local_run_engine();
    // A reference into run_engine, which therefore has to be declared first and live as long.
    RunEngineState& state = *run_engine.state;
    std::shared_ptr<enrichment::ListImportContext> context;
    std::shared_ptr<ListImportEngine> engine;
    // Stands still except when the engine waits or a test adds to it.
    std::chrono::steady_clock::time_point clock{};
    std::vector<std::int64_t> waits;
    // Lets a test act in the middle of a run, between two provider calls; empty means nothing
    // extra happens.
    std::function<void()> on_sleep;
    std::vector<std::string> logs;
    std::vector<std::uint64_t> progress;
    std::size_t seen = 0;
};

TEST_F(ListImportStand, EachPagingKindPagesThroughTheStandWithTheSavedKey) {
    struct Case {
        const char* operation;
        std::string first_extra;
        std::string second_request;  // the second page's request body
    };
    // The first answer's extra field leads to the second request's body. For pages, no token
    // counts as page 1, so "more" asks for 2; for offsets, next_offset 2 comes back with the page
    // size 2. The second answer has no such field, so the list ends after 2 + 1 = 3 rows.
    const Case cases[] = {
        {"people", R"(,"next":"c2")", R"({"title":"cto","cursor":"c2"})"},
        {"people_pages", R"(,"more":true)", R"({"title":"cto","page":2})"},
        {"people_offsets", R"(,"next_offset":2)", R"({"title":"cto","offset":2,"limit":2})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        reply(200, rows(2, c.first_extra));
        reply(200, rows(1));

        auto started = start(c.operation);
        ASSERT_TRUE(started.has_value()) << started.error().display();
        EXPECT_FALSE(started->reused);
        auto again = start(c.operation);  // the same request finds the table's open job
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->job_id, started->job_id);
        EXPECT_TRUE(again->reused);

        auto result = run(started->job_id);
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->state, "succeeded");
        EXPECT_EQ(result->rows_added, 3u);
        EXPECT_TRUE(result->commit_id.has_value());
        // Running totals: 2 after the first page, then 2 + 1 = 3.
        EXPECT_EQ(progress, (std::vector<std::uint64_t>{2, 3}));
        EXPECT_EQ(records(), 3);

        const auto sent = new_requests();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].headers.at("x-key"), "sk-stand");
        EXPECT_EQ(sent[1].body, c.second_request);
        auto jobs = engine->list_local_list_import_jobs(workspace);
        ASSERT_TRUE(jobs.has_value());
        EXPECT_TRUE(jobs->empty());  // a finished job leaves the store

        // A fresh table for the next paging kind.
        table_id = storage::create_table(store(), std::string("Leads ") + c.operation).value();
        // The fixture lives through all three cases, so the totals of this one would otherwise run
        // into the next.
        progress.clear();
    }
}

TEST_F(ListImportStand, RateLimitsUnavailabilityAndRefusalsEndAsTheAnswerSays) {
    struct Case {
        const char* name;
        kit::ResendPolicy resend;
        std::vector<zevadev::testing::Reply> replies;
        std::string state;
        std::optional<std::string> paused;
        std::size_t sends;
        std::int64_t waited_ms;
    };
    using H = Headers;
    // A Retry-After of 1 waits 1,000 ms, and 3600 seconds is cut to 300,000 ms, so the first case
    // waits 301,000 ms in all. Without the header, the two waits between three sends add up to
    // 2,000 ms, and the third 429 pauses the job without another wait. Under the never policy the
    // 503 is sent once and not waited for.
    const Case cases[] = {
        {"429 waits its Retry-After, clamped to five minutes",
         kit::ResendPolicy::until_received,
         {{429, "{}", H{{"Retry-After", "1"}}}, {429, "{}", H{{"Retry-After", "3600"}}},
          {200, rows(1)}},
         "succeeded", std::nullopt, 3, 1'000 + 300'000},
        {"the third 429 pauses", kit::ResendPolicy::until_received,
         {{429, "{}"}, {429, "{}"}, {429, "{}"}}, "paused", "provider_rate_limited", 3, 2'000},
        {"503 under never pauses at once", kit::ResendPolicy::never,
         {{503, "{}"}}, "paused", "provider_unavailable", 1, 0},
        {"401 fails the job", kit::ResendPolicy::until_received, {{401, "{}"}}, "failed",
         std::nullopt, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the run, since the answer to a 503 depends on it.
        integration->resend = c.resend;
        for (const auto& r : c.replies) server.queue_reply("/people", r);
        auto started = start();
        ASSERT_TRUE(started.has_value()) << started.error().display();
        // Drops the waits of earlier cases, so the sum below covers this run alone.
        waits.clear();
        auto result = run(started->job_id);
        // Pausing and failing are outcomes of a run, so they arrive as a state in the result and
        // not as an error.
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->state, c.state);
        EXPECT_EQ(new_requests().size(), c.sends);
        EXPECT_EQ(std::accumulate(waits.begin(), waits.end(), std::int64_t{0}), c.waited_ms);
        auto jobs = engine->list_local_list_import_jobs(workspace);
        ASSERT_TRUE(jobs.has_value());
        // A paused job stays in the store so it can be resumed; a succeeded or failed one is gone
        // from the list.
        if (c.paused) {
            ASSERT_EQ(jobs->size(), 1u);
            EXPECT_TRUE(jobs->front().paused);
            EXPECT_EQ(state.runs->find(started->job_id)->stop_reason, c.paused);
            // Paused jobs run only after a resume; the resumed run picks up where it stopped.
            EXPECT_EQ(run(started->job_id).error().storage(),
                      StorageError::invalid_value("list import paused"));
            auto resumed = resume_list_import(workspace, access, *engine, state, started->job_id);
            ASSERT_TRUE(resumed.has_value()) << resumed.error().display();
            reply(200, rows(2));
            auto rerun = run(started->job_id);
            ASSERT_TRUE(rerun.has_value()) << rerun.error().display();
            EXPECT_EQ(rerun->state, "succeeded");
            // The job paused before it had stored anything, so the two rows are those of the
            // resumed run.
            EXPECT_EQ(records(), 2);
            // Called for its side effect: it marks the resumed run's request as seen, so the next
            // case counts from zero.
            new_requests();
        } else {
            EXPECT_TRUE(jobs->empty());
        }
        // A new table keeps the next case's row count apart from this one's.
        table_id = storage::create_table(store(), std::string("Leads ") + c.name).value();
        clock += std::chrono::seconds(1);  // the provider's pace is shared by every job
    }
}

TEST_F(ListImportStand, AStopDuringTheSpacingEndsTheRunStoppedWithItsRows) {
    reply(200, rows(2, R"(,"next":"c2")"));
    reply(200, rows(2));
    auto started = start();
    ASSERT_TRUE(started.has_value()) << started.error().display();
    // The hook fires in the wait between the first and second page, when the first page's rows are
    // already stored. The second reply stays queued and unused, which the request count of 1
    // confirms.
    on_sleep = [&] { (void)state.runs->stop_active_run(started->job_id); };
    auto result = run(started->job_id);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    // A stop is a normal end of the run, so the result has a value and the committed rows stay.
    EXPECT_EQ(result->state, "stopped");
    EXPECT_EQ(server.count("/people"), 1u);
    EXPECT_EQ(records(), 2);
    EXPECT_EQ(snapshot_run_record(state, started->job_id)->status, ActiveRunStatus::Stopped);
}

// The run holds neither lock across its pages; access is compared with the creating snapshot
// before the first page and after every page.
TEST_F(ListImportStand, AnAccessChangeStopsTheRunWithoutHoldingTheAccessLock) {
    // Also called from the progress callback during a run. If the run still held the access lock
    // there, this lock could not be taken and the test would hang instead of passing.
    auto bump = [this] {
        std::unique_lock lock(access.mutex);  // a sign-out takes the access lock to write
        ++access.fields.account_epoch;
    };
    // Changed between creating the job and running it: refused before any page.
    const AccessSnapshot creating = snapshot_workspace_access(access);
    auto request_of = [this] {
        ListImportRequest request;
        request.table_id = table_id;
        request.provider_id = "fakeprov";
        request.operation = "people";
        request.input_json = R"({"title":"cto"})";
        request.max_rows = 100;
        request.max_pages = 10;
        return request;
    };
    auto started = start_list_import_from(creating, workspace, access, *engine, state, request_of());
    ASSERT_TRUE(started.has_value()) << started.error().display();
    // The epoch now differs from the one in creating, so the run below must be refused.
    bump();
    auto refused = run_list_import_from(creating, workspace, access, *engine, state,
                                        started->job_id, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().user().code, user_errors::kRevoked.code);
    EXPECT_EQ(server.count("/people"), 0u);

    // Changed during the run: the access lock is free while pages run, the job stops after the
    // page that saw the change, and that page's rows stay.
    reply(200, rows(2, R"(,"next":"c2")"));
    reply(200, rows(2, R"(,"next":"c3")"));
    reply(200, rows(2));
    on_sleep = [&] {
        // Proves the lock is free during the wait, then gives it back at once.
        EXPECT_TRUE(access.mutex.try_lock()) << "access held during a wait";
        access.mutex.unlock();
    };
    // A new snapshot taken after the bump matches the current state again, so the job refused
    // above can now start.
    const AccessSnapshot running = snapshot_workspace_access(access);
    std::vector<std::uint64_t> heard;
    auto stopped = run_list_import_from(running, workspace, access, *engine, state,
                                        started->job_id, [&](const ListImportProgress& p) {
                                            heard.push_back(p.committed);
                                            // Raises the epoch right after the first page is
                                            // reported. The comparison after the second page finds
                                            // the difference and ends the run.
                                            bump();
                                        });
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().user().code, user_errors::kRevoked.code);
    // The second page was under way when the change was made; the third is never asked for.
    EXPECT_EQ(heard, (std::vector<std::uint64_t>{2})) << "no progress after the change";
    EXPECT_EQ(server.count("/people"), 2u);
    // Both fetched pages count, 2 + 2 = 4, although progress was reported for the first one only.
    EXPECT_EQ(records(), 4);
    EXPECT_EQ(snapshot_run_record(state, started->job_id)->status, ActiveRunStatus::Stopped);
}

TEST_F(ListImportStand, AfterARestartPausedJobsShowPausedAndInterruptedOnesRunAgain) {
    // Makes a single 503 pause the job, with no waits or resends to queue replies for.
    integration->resend = kit::ResendPolicy::never;
    reply(503, "{}");
    auto paused = start();
    ASSERT_TRUE(paused.has_value());
    ASSERT_EQ(run(paused->job_id)->state, "paused");
    // On the same table the second start would find the paused job and reuse it, so a second job
    // needs a table of its own.
    table_id = storage::create_table(store(), std::string("Other")).value();
    auto interrupted = start();  // planned, never run: as if the program ended meanwhile
    ASSERT_TRUE(interrupted.has_value());

    RunEngineState fresh;  // the next session's registry
    // Catalog, sender and workspace are carried over, while the run registry and the rate limits
    // start empty. What is known about the two jobs can therefore come only from the store.
    auto context2 = std::make_shared<enrichment::ListImportContext>(
        catalog, *sender, limiter, *fresh.runs, std::make_shared<enrichment::ProviderRateLimits>());
    auto engine2 = new_local_list_import_engine(context2);
    auto prepared = reconcile_list_imports(workspace, access, *engine2, fresh);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().display();
    // The interrupted job alone is handed back to run; the paused one waits for a resume by the
    // user.
    ASSERT_EQ(prepared->size(), 1u);
    EXPECT_EQ(prepared->front().job_id, interrupted->job_id);
    auto shown = snapshot_run_record(fresh, paused->job_id);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->status, ActiveRunStatus::Paused);
    // The new registry never saw the pause happen, so the reason must have been saved with the
    // job.
    EXPECT_EQ(shown->stop_reason, "provider_unavailable");
}

}  // namespace
}  // namespace zevadev::desktop_runtime
