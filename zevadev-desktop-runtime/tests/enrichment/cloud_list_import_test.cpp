/*
 * Drives the start and the polling run of a cloud list import against a scripted cloud, a real
 * store and an in-memory registry of runs. A start asks the cloud for a job, writes a mirror row
 * and registers a run under the job's id; the run then polls, turns new pages into records and
 * ends by finalizing or dropping the mirror. The fixture replaces the engine's clock and sleep, so
 * hours of waiting pass at once and can be summed. Table tests share one fixture, so they must
 * clear the cloud, the active runs and any leftover mirrors between cases.
 */
#include "zevadev/desktop_runtime/enrichment/cloud_list_import.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <numeric>

#include "enrichment/dispatch_fixture.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/storage/integration/local_record.hpp"
#include "zevadev/storage/tables/table_commands.hpp"

namespace zevadev::desktop_runtime::enrichment {
namespace {

namespace json = platform::json;
namespace kit = connector_kit;
using desktop_runtime::testing::DispatchStore;
using desktop_runtime::testing::parse;
using model::StorageError;
using Kind = CloudJobError::Kind;
using Reply = std::expected<CloudListImportPages, CloudJobError>;

// A cloud that answers polls from a script (an empty script: still running, nothing new) and
// records what it was asked.
class FakeCloud final : public CloudListImportClient {
public:
    // Taken from the front, one per poll. Once it is empty the job looks as if it runs forever, so
    // a test needs a final reply, a stop or the time limit to end the run.
    std::deque<Reply> replies;
    // The page number passed with each poll. Its size also serves as the number of polls so far.
    std::vector<std::uint32_t> polled_after;
    std::vector<std::string> started;
    std::optional<CloudJobError> start_error;
    int stops = 0;
    // A refused stop still counts in `stops`, so tests can tell attempts from the one that was
    // accepted.
    bool accept_stop = true;
    int finalized = 0;
    // Runs inside a poll, after the poll is recorded and before the script is read. A hook
    // therefore counts the current poll and can push the very reply that this poll returns.
    std::function<void()> on_poll;
    // Becomes the run id in the registry and a part of the ids of the imported records, so two
    // jobs in one test need different values.
    std::string job_id = "cj_1";

    std::expected<std::string, CloudJobError> start(const CloudListImportRequest& request, std::string_view table_id,
                                                    std::string_view origin_field_id, json::Value,
                                                    std::uint32_t) override {
        // Recorded before the error check, so a start that the cloud refuses is counted too.
        started.push_back(request.operation + ":" + std::string(table_id) + ":" + std::string(origin_field_id));
        if (start_error) return std::unexpected(*start_error);
        return job_id;
    }
    bool stop(std::string_view) override {
        ++stops;
        return accept_stop;
    }
    Reply fetch_pages(std::string_view, std::uint32_t after_page) override {
        polled_after.push_back(after_page);
        if (on_poll) on_poll();
        if (replies.empty()) return CloudListImportPages{{}, false, CloudListImportStatus::Running};
        Reply next = std::move(replies.front());
        replies.pop_front();
        return next;
    }
    // The mirror must already be in the finalizing state when it is handed over; a call made
    // earlier fails the test here.
    void finalize(storage::GuardedStore&, const storage::CloudListImportMirror& mirror) override {
        EXPECT_EQ(mirror.job.state, storage::ListImportState::finalizing);
        ++finalized;
    }
};

// Names rows by page and index: page(1, 2) holds p1-0 and p1-1, so a record can be traced back to
// its place in the reply.
CloudListImportPage page(std::uint32_t number, int rows, std::uint16_t status = 200) {
    CloudListImportPage p;
    p.page = number;
    // 64 hex digits, the form that the page check accepts. All pages share it, so pages are told
    // apart by number and not by digest.
    p.response_digest = std::string(64, 'a');
    for (int i = 0; i < rows; ++i) p.rows.push_back(parse(R"({"name":"p)" + std::to_string(number) + "-" + std::to_string(i) + "\"}"));
    p.http_status = status;
    return p;
}
Reply pages(std::vector<CloudListImportPage> list, CloudListImportStatus status = CloudListImportStatus::Running,
            bool more = false) {
    return CloudListImportPages{std::move(list), more, status};
}
Reply failure(Kind kind) { return std::unexpected(cloud_job_error(kind)); }

class CloudListImport : public ::testing::Test {
protected:
    // Adds a list import method to the first provider of the fake pack. Its id is what request()
    // names as the operation, and its label reappears in the label of the registered run.
    static kit::ProviderPack pack() {
        kit::ProviderPack p = desktop_runtime::testing::fake_pack();
        kit::CatalogMethod people;
        people.id = "people";
        people.label = "People search";
        people.kind = kit::MethodKind::list_import;
        people.result_path = "/items";
        p.providers[0].methods.push_back(people);
        return p;
    }
    CloudListImport()
        : d(pack()),
          scope(model::Attribution::make(std::string_view("user_alice"), model::AttributionSource::desktop())) {
        // Mirrors belong to a workspace row of the store.
        d.store->writer.set_workspace_id(d.text("SELECT id FROM workspaces LIMIT 1"));
        table_id = storage::create_table(d.store->writer, std::string("Leads")).value();
        engine.now = [this] { return clock; };
        // Sleeping only moves the fake clock and notes the length. The hook comes last, so it sees
        // the wait that has just ended in both `waits` and `clock`.
        engine.sleep = [this](std::chrono::milliseconds ms) {
            waits.push_back(ms.count());
            clock += ms;
            if (on_sleep) on_sleep();
        };
    }
    // A request that passes the start checks; the refusal cases change one part of it or the state
    // around it. The subject equals the user of the fixture's attribution scope.
    CloudListImportRequest request() {
        CloudListImportRequest r;
        r.provider_id = "fakeprov";
        r.operation = "people";
        r.intent_id = "intent_0123";
        r.table_id = table_id;
        r.subject = "user_alice";
        r.input = parse(R"({"title":"cto","region":"eu"})");
        r.target_rows = 1'000;
        r.target_pages = 20;
        return r;
    }
    // A failed start is reported without ending the test, because a function that returns a value
    // cannot use ASSERT. The caller then goes on with an empty mirror.
    storage::CloudListImportMirror start() {
        auto mirror = start_cloud_list_import(engine, *d.store, cloud, request());
        EXPECT_TRUE(mirror.has_value());
        return mirror ? *mirror : storage::CloudListImportMirror{};
    }
    std::expected<CloudListImportOutcome, StorageError> run(storage::CloudListImportMirror mirror) {
        return run_cloud_list_import(engine, *d.store, cloud, std::move(mirror));
    }
    std::int64_t records() { return d.count("SELECT count(*) FROM local_records WHERE table_id = '" + table_id + "'"); }
    std::int64_t mirrors() { return d.count("SELECT count(*) FROM cloud_list_import_mirrors"); }
    std::string mirror_state() { return d.text("SELECT json_extract(job_json, '$.state') FROM cloud_list_import_mirrors"); }
    // Looks up the run of the current cloud job, so after reset() it no longer finds the earlier
    // one. A missing entry throws and fails the test.
    ActiveRun entry() { return registry.find(cloud.job_id).value(); }
    // Between the cases of a table: a new cloud with a job id of its own, and every run of the
    // last case over.
    void reset() {
        // Drops the script, the hooks and the counters together. `waits` and `on_sleep` belong to
        // the fixture and stay, so a test that sums waits per case clears them itself.
        cloud = {};
        cloud.job_id = "cj_" + std::to_string(++jobs);
        // A list import that is still active would hold the table and make the next start fail as
        // busy.
        for (const auto& run : registry.snapshot()) registry.set_active_run_status(run.run_id, ActiveRunStatus::Failed);
    }

    DispatchStore d;
    model::AttributionScope scope;
    // Starts at 1 because the first cloud already uses cj_1; the first reset() gives cj_2.
    int jobs = 1;
    // Every entry change gets a later time, so "the latest entry" is well defined.
    ActiveRunRegistry registry{[tick = std::make_shared<std::atomic<std::uint64_t>>(1'000)] { return ++*tick; }};
    // Built from the catalog and the registry, so it is declared after both and destroyed before
    // them.
    CloudListImportContext engine{d.catalog, registry};
    FakeCloud cloud;
    std::string table_id;
    std::chrono::steady_clock::time_point clock{};
    std::vector<std::int64_t> waits;
    std::function<void()> on_sleep;
};

TEST_F(CloudListImport, AStartWritesTheMirrorAndARunningCloudEntry) {
    auto mirror = start_cloud_list_import(engine, *d.store, cloud, request());
    ASSERT_TRUE(mirror.has_value()) << mirror.error().reason;
    EXPECT_EQ(mirror->run_id, "cj_1");
    EXPECT_EQ(mirror->job.authority, storage::ListImportAuthority::cloud);
    EXPECT_EQ(mirror->job.max_rows, 1'000u);
    EXPECT_EQ(mirrors(), 1);
    EXPECT_EQ(mirror_state(), "open");
    ASSERT_EQ(cloud.started.size(), 1u);
    EXPECT_EQ(cloud.started[0], "people:" + table_id + ":" + mirror->origin_field_id);
    const ActiveRun run = entry();
    EXPECT_EQ(run.status, ActiveRunStatus::Running);
    EXPECT_TRUE(run.list_import);
    EXPECT_EQ(run.runner_started, 1);
    EXPECT_EQ(run.label, "People search · search job");
    EXPECT_EQ(run.total, 1'000u);
    EXPECT_EQ(run.pages_max, 20u);

    // The intent is fingerprinted canonically: the input's key order does not matter.
    CloudListImportRequest reordered = request();
    reordered.input = parse(R"({"region":"eu","title":"cto"})");
    // The first run has to end and its mirror has to go before a second start: the run would hold
    // the table, and the fake hands out cj_1 again.
    registry.set_active_run_status("cj_1", ActiveRunStatus::Succeeded);
    d.count("DELETE FROM cloud_list_import_mirrors");
    auto again = start_cloud_list_import(engine, *d.store, cloud, reordered);
    ASSERT_TRUE(again.has_value()) << again.error().reason;
    EXPECT_EQ(again->request_fingerprint, mirror->request_fingerprint);
}

TEST_F(CloudListImport, StartRefusals) {
    struct Case {
        const char* name;
        // May change the request, the registry or the cloud; it runs just before the start.
        std::function<void(CloudListImportRequest&)> arrange;
        CloudJobError error;
        // Shows how far the start got: 0 means it was refused before the cloud was asked, 1 means
        // a cloud job was requested first.
        std::size_t cloud_starts;
        int stops;
        std::int64_t mirrors_after;
    };
    const CloudJobError refused = cloud_job_error(Kind::Refused);
    const CloudJobError busy = cloud_job_error(Kind::BusyTable);
    const Case cases[] = {
        {"a subject of 129 characters", [](auto& r) { r.subject = std::string(129, 's'); }, refused, 0, 0, 0},
        {"a subject with a hyphen", [](auto& r) { r.subject = "user-alice"; }, refused, 0, 0, 0},
        {"a paused list import on the table",
         [this](auto&) {
             // Paused is not finished: such a run still holds the table, and the start fails as
             // busy without reaching the cloud.
             auto run = new_active_run("li_paused", table_id, std::nullopt, true, "Search");
             run.status = ActiveRunStatus::Paused;
             ASSERT_TRUE(registry.register_active_run(run));
         },
         busy, 0, 0, 0},
        {"a table that does not exist", [](auto& r) { r.table_id = "tbl_missing"; }, refused, 0, 0, 0},
        {"the cloud refuses the start", [this](auto&) { cloud.start_error = cloud_job_error(Kind::PermissionDenied); },
         cloud_job_error(Kind::PermissionDenied), 1, 0, 0},
        {"an older list import still active behind a newer enrichment run",
         [this](auto&) {
             // The search gets the earlier time and the column run the later one, so the table's
             // latest entry is not a list import. The start gets past the point where the paused
             // case was refused, and fails only once the cloud job exists.
             auto search = new_active_run("li_other", table_id, std::nullopt, true, "Other", registry.now_ms());
             search.status = ActiveRunStatus::Running;
             ASSERT_TRUE(registry.register_active_run(search));
             auto column = new_active_run("run_col", table_id, "fld_1", false, "Column", registry.now_ms());
             column.status = ActiveRunStatus::Running;
             ASSERT_TRUE(registry.register_active_run(column));
         },
         refused, 1, 1, 1},  // the cloud job is stopped; the mirror written before stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudListImportRequest r = request();
        c.arrange(r);
        auto result = start_cloud_list_import(engine, *d.store, cloud, r);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(cloud.started.size(), c.cloud_starts);
        EXPECT_EQ(cloud.stops, c.stops);
        EXPECT_EQ(mirrors(), c.mirrors_after);
        cloud = {};
        reset();
        // The last case leaves a mirror behind on purpose. Clearing after each case lets
        // `mirrors_after` be an absolute count.
        d.count("DELETE FROM cloud_list_import_mirrors");
    }
    // A finished list import does not hold the table.
    auto done = new_active_run("li_done", table_id, std::nullopt, true, "Search");
    done.status = ActiveRunStatus::Succeeded;
    done.runner_value = 1;
    ASSERT_TRUE(registry.register_active_run(done));
    EXPECT_TRUE(start_cloud_list_import(engine, *d.store, cloud, request()).has_value());
}

TEST_F(CloudListImport, RepliesApplyNewPagesInOrderAndTheEndFinalizes) {
    auto mirror = start();
    // The last argument says that more pages are ready, so the next poll must follow at once,
    // asking for pages after 1.
    cloud.replies.push_back(pages({page(1, 2)}, CloudListImportStatus::Running, true));
    // Out of order, with page 1 again: only 2 and 3 are new.
    cloud.replies.push_back(pages({page(3, 1), page(1, 2), page(2, 1)}, CloudListImportStatus::Succeeded));
    auto outcome = run(mirror);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
    EXPECT_EQ(outcome->state, ActiveRunStatus::Succeeded);
    // 2 rows of page 1, 1 of page 2 and 1 of page 3; the repeated page 1 adds nothing.
    EXPECT_EQ(outcome->rows_added, 4u);
    EXPECT_EQ(outcome->pages_done, 3u);
    EXPECT_TRUE(outcome->commit_id.has_value());
    EXPECT_EQ(cloud.polled_after, (std::vector<std::uint32_t>{0, 1}));  // `more`: no wait
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(records(), 4);
    // Page 2's record comes before page 3's.
    EXPECT_LT(d.count("SELECT position FROM local_records WHERE id = 'li_cj_1_p2_0'"),
              d.count("SELECT position FROM local_records WHERE id = 'li_cj_1_p3_0'"));
    // A record id is made of the run id, the page and the row index from 0, so this is the second
    // row of page 1.
    auto record = storage::find_local_record(d.store->writer, "li_cj_1_p1_1").value();
    ASSERT_TRUE(record.has_value());
    const auto origin = record->cells.find(mirror.origin_field_id);
    ASSERT_NE(origin, record->cells.end());
    // The origin cell keeps the provider's row and adds a source mark made of the provider id and
    // the run id.
    EXPECT_EQ(origin->second, model::CellValue::json(R"({"name":"p1-1","zevadev_source":"list:fakeprov:cj_1"})"));
    // The stored position is the highest page applied, not the last one in the reply's own order,
    // which was page 2.
    EXPECT_EQ(d.count("SELECT after_page FROM cloud_list_import_mirrors"), 3);
    EXPECT_EQ(mirror_state(), "finalizing");  // left for the cloud side
    EXPECT_EQ(cloud.finalized, 1);
    // A job that ended by itself needs no stop.
    EXPECT_EQ(cloud.stops, 0);
    EXPECT_EQ(entry().status, ActiveRunStatus::Succeeded);
    EXPECT_EQ(entry().complete, 4u);
}

TEST_F(CloudListImport, AFailedReplyKeepsEarlierRowsStopsTheJobAndDropsTheMirror) {
    struct Case {
        const char* name;
        CloudListImportPage bad;
        StorageError why;  // what the page check says (not reported by the run)
    };
    CloudListImportPage too_many = page(2, 501);
    CloudListImportPage bad_digest = page(2, 1);
    bad_digest.response_digest = "xyz";
    const Case cases[] = {
        {"a page of 501 rows", too_many, StorageError::invalid_value("list import rows")},
        {"a digest that is not 64 hex digits", bad_digest, StorageError::invalid_value("list import digest")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mirror = start();
        // This reply is applied and committed before the bad one arrives, so its two rows must
        // survive the failure.
        cloud.replies.push_back(pages({page(1, 2)}, CloudListImportStatus::Running, true));
        // Page 3 is valid by itself. It shares a reply with the bad page, and a reply is applied
        // as a whole or not at all.
        cloud.replies.push_back(pages({page(3, 1), c.bad}));
        auto outcome = run(mirror);
        ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
        EXPECT_EQ(outcome->state, ActiveRunStatus::Failed);
        EXPECT_EQ(outcome->rows_added, 2u);
        EXPECT_EQ(records(), 2);  // page 3 of the failed reply was rolled back with it
        EXPECT_EQ(cloud.stops, 1);
        EXPECT_EQ(cloud.finalized, 0);
        EXPECT_EQ(mirrors(), 0);
        EXPECT_EQ(entry().status, ActiveRunStatus::Failed);
        EXPECT_EQ(entry().stop_reason, std::string(kCloudListImportIncomplete));
        cloud = {};
        reset();
        // records() counts by table, and the rows kept from this case would be added to the next
        // count. A new table starts again at 0.
        table_id = storage::create_table(d.store->writer, std::string("Leads ") + c.name).value();
    }
}

// A page with status 404 and no rows still counts as done and moves the stored position to 2.
// Otherwise the import would ask for it again.
TEST_F(CloudListImport, APageTheProviderRefusedIsStillHandedOn) {
    auto mirror = start();
    cloud.replies.push_back(pages({page(1, 2), page(2, 0, 404)}, CloudListImportStatus::Succeeded));
    auto outcome = run(mirror);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
    EXPECT_EQ(outcome->pages_done, 2u);
    EXPECT_EQ(d.count("SELECT after_page FROM cloud_list_import_mirrors"), 2);
}

TEST_F(CloudListImport, FailedPollsBackOffAndAStopGoesOutWithinASecond) {
    auto mirror = start();
    // Six failures use up the waits of 1 to 32 s, 63 s in total; the seventh starts the 60 s wait
    // that the stop interrupts.
    for (int i = 0; i < 7; ++i) cloud.replies.push_back(failure(Kind::Unavailable));
    on_sleep = [&] {
        // 1+2+4+8+16+32 s of back-off, then 3 s into the 60 s wait.
        if (std::accumulate(waits.begin(), waits.end(), std::int64_t{0}) == 66'000) {
            EXPECT_EQ(entry().stop_reason, "reconnecting");
            EXPECT_TRUE(registry.stop_active_run("cj_1"));
        }
    };
    cloud.accept_stop = false;  // refused once: tried again on the next pass
    cloud.replies.push_back(pages({}, CloudListImportStatus::Running));
    cloud.on_poll = [&] {
        // Reached on the poll after the first stop was refused, so the next pass can succeed.
        if (cloud.stops == 1) cloud.accept_stop = true;
        // Pushed from inside the poll, so this same poll returns it. The cloud reports the job as
        // stopped only after it has accepted the stop.
        if (cloud.stops == 2 && cloud.replies.empty()) cloud.replies.push_back(pages({}, CloudListImportStatus::Stopped));
    };
    auto outcome = run(mirror);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
    EXPECT_EQ(outcome->state, ActiveRunStatus::Stopped);
    // The stop is noticed when the current slice ends, at 66 s. The one further second lies
    // between the refused stop and the second try.
    EXPECT_EQ(std::accumulate(waits.begin(), waits.end(), std::int64_t{0}), 66'000 + 1'000);
    for (auto w : waits) EXPECT_EQ(w, 1'000);  // one-second slices
    EXPECT_EQ(cloud.stops, 2);                 // once refused, once accepted, then never again
    EXPECT_EQ(mirror_state(), "finalizing");
    EXPECT_EQ(entry().status, ActiveRunStatus::Stopped);
}

TEST_F(CloudListImport, TheReconnectingReasonClearsOnlyItself) {
    struct Case {
        const char* name;
        std::optional<std::string> set_meanwhile;
        std::optional<std::string> after;
    };
    const Case cases[] = {
        {"reconnecting is cleared by the next reply", std::nullopt, std::nullopt},
        {"another reason set meanwhile stays", "spend_cap", "spend_cap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mirror = start();
        cloud.replies.push_back(failure(Kind::Unavailable));
        // Two levels: the outer one is empty if the third poll never came, the inner one if the
        // run had no stop reason at that moment.
        std::optional<std::optional<std::string>> seen;
        on_sleep = [&] {
            if (c.set_meanwhile) registry.set_active_run_stop_reason(cloud.job_id, *c.set_meanwhile);
        };
        cloud.on_poll = [&] {
            // The first poll fails and sets the reason, the second one's reply clears it, so the
            // third is the first poll that can see the result.
            if (cloud.polled_after.size() == 3) seen = entry().stop_reason;
        };
        cloud.replies.push_back(pages({}, CloudListImportStatus::Running));
        cloud.replies.push_back(pages({}, CloudListImportStatus::Succeeded));
        ASSERT_TRUE(run(mirror).has_value());
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(*seen, c.after);
        cloud = {};
        reset();
        d.count("DELETE FROM cloud_list_import_mirrors");
    }
}

// Final failures end the run at the first poll, while a status the client does not know keeps it
// polling until six hours have passed, 6 x 3,600 x 1,000 = 21,600,000 ms. Both ways stop the cloud
// job and drop the mirror.
TEST_F(CloudListImport, TheRunIsAbandonedForFinalFailuresAndAfterSixHours) {
    struct Case {
        const char* name;
        std::vector<Reply> script;  // then: running forever
        std::size_t polls;           // 0: not checked
    };
    const Case cases[] = {
        {"permission denied", {failure(Kind::PermissionDenied)}, 1},
        {"cloud jobs not enabled", {failure(Kind::CloudJobsNotEnabled)}, 1},
        {"client update required", {failure(Kind::UpdateRequired)}, 1},
        {"a status of its own keeps it polling", {pages({}, cloud_list_import_status("paused_by_ops"))}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mirror = start();
        for (const auto& r : c.script) cloud.replies.push_back(r);
        // reset() keeps the waits of earlier cases, which would spoil the six-hour sum.
        waits.clear();
        auto outcome = run(mirror);
        ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
        EXPECT_EQ(outcome->state, ActiveRunStatus::Failed);
        if (c.polls) EXPECT_EQ(cloud.polled_after.size(), c.polls);
        else EXPECT_EQ(std::accumulate(waits.begin(), waits.end(), std::int64_t{0}), 21'600'000);
        EXPECT_EQ(cloud.stops, 1);
        EXPECT_EQ(mirrors(), 0);
        EXPECT_EQ(entry().stop_reason, std::string(kCloudListImportIncomplete));
        cloud = {};
        reset();
    }
}

TEST_F(CloudListImport, AFinalizingMirrorIsRefusedWithoutWriting) {
    auto mirror = start();
    // Changes only the copy in memory; the stored row stays open. The run must refuse on what it
    // is handed, before it polls or touches the store or the registry entry.
    mirror.job.state = storage::ListImportState::finalizing;
    EXPECT_EQ(run(mirror).error(), StorageError::invalid_value("list import finalize receipt"));
    EXPECT_TRUE(cloud.polled_after.empty());
    EXPECT_EQ(mirror_state(), "open");
    EXPECT_EQ(entry().status, ActiveRunStatus::Running);
}

TEST_F(CloudListImport, TheThreadRunsUnderTheStartersAttributionAndReportsTheCommit) {
    auto mirror = start();
    // The thread shares ownership of its client and context, so neither depends on how long this
    // function's own handles live.
    auto client = std::make_shared<FakeCloud>();
    client->replies.push_back(pages({page(1, 1)}, CloudListImportStatus::Succeeded));
    // A context of its own, without the fixture's fake clock. The single reply already ends the
    // job, so the test does not depend on waiting.
    auto context = std::make_shared<CloudListImportContext>(d.catalog, registry);
    std::promise<std::pair<std::string, std::string>> reported;
    ASSERT_TRUE(spawn_cloud_list_import_thread(context, d.store, client, mirror, "agent:1",
                                               [&](const std::string& caller, const std::string& commit) {
                                                   reported.set_value({caller, commit});
                                               }));
    // Blocks until the thread reports its commit. Only then can the commit be read, and
    // `reported`, which the callback holds by reference, go out of scope.
    auto [caller, commit] = reported.get_future().get();
    EXPECT_EQ(caller, "agent:1");
    // The caller label is only passed back to the callback; the commit itself belongs to the user
    // who started the import.
    EXPECT_EQ(d.text("SELECT actor_id FROM commits WHERE id = '" + commit + "'"), "user_alice");
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
