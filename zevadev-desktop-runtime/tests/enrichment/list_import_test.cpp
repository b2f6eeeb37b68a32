/*
 * Tests a list import that fetches rows from a provider page by page and adds them to a table. The
 * first two suites call the rules directly: what to do after one attempt, how far apart calls are
 * spaced, and which request input a page token gives. The fixture tests run whole jobs: a job is
 * saved, answers are queued on a scripted sender, the import is started by job id, and the test
 * reads the outcome, the store, the run registry and the recorded waits. Time comes from a fake
 * clock, so an hour's wait costs nothing. The last test drives the same import through its
 * background thread.
 */
#include "zevadev/desktop_runtime/enrichment/list_import.hpp"

#include <future>

#include <gtest/gtest.h>

#include <numeric>

#include "enrichment/dispatch_fixture.hpp"
#include "zevadev/desktop_runtime/enrichment/list_import_thread.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/storage/list_import/list_import_pages.hpp"
#include "zevadev/storage/tables/table_commands.hpp"

namespace zevadev::desktop_runtime::enrichment {
namespace {

namespace json = platform::json;
namespace kit = connector_kit;
using desktop_runtime::testing::DispatchStore;
using desktop_runtime::testing::parse;
using model::StorageError;
using storage::LocalListImportJob;

// An attempt ends in one of three verdicts: send again after a wait, pause the job with a reason,
// or take the page result as it is. Attempts count from 0, so attempt 2 is the third send, and
// there a 429 or an unreachable provider turns into a pause.
TEST(ListImportAttempt, ResendsAndPausesFollowTheAnswer) {
    struct Case {
        const char* name;
        std::uint8_t cls;
        std::uint16_t status;
        std::uint64_t retry_after;
        std::uint32_t attempt;
        // When false, the 429 and 503 cases pause on the first attempt instead of waiting.
        bool resend;
        AttemptVerdict verdict;
    };
    // For a 429 the wait is the Retry-After value held between 1'000 and 300'000 ms: 10 becomes
    // 1'000 and 3'600'000 becomes 300'000. For 408, 503 and an unreachable provider it is the
    // random draw, here 1'234, modulo a window that grows with the attempt: 1'234 % 1'001 is 233
    // on attempt 0, and 1'234 % 2'001 is 1'234 on attempt 1.
    const std::vector<Case> cases = {
        {"429 without Retry-After", 0, 429, 0, 0, true, ResendAfter{1'000}},
        {"Retry-After 1 s", 1, 429, 1'000, 0, true, ResendAfter{1'000}},
        {"Retry-After too short", 1, 429, 10, 1, true, ResendAfter{1'000}},
        {"Retry-After 1 h", 1, 429, 3'600'000, 0, true, ResendAfter{300'000}},
        {"third 429", 1, 429, 1'000, 2, true, PauseWith{"provider_rate_limited"}},
        {"429 under never", 0, 429, 0, 0, false, PauseWith{"provider_rate_limited"}},
        {"503 backs off", 0, 503, 0, 1, true, ResendAfter{1'234 % 2'001}},
        {"408 backs off", 0, 408, 0, 0, true, ResendAfter{1'234 % 1'001}},
        {"503 under never", 0, 503, 0, 0, false, PauseWith{"provider_unavailable"}},
        {"unreachable", 3, 0, 0, 1, true, ResendAfter{1'234 % 2'001}},
        {"unreachable after re-sends", 3, 0, 0, 2, true, PauseWith{"provider_unreachable"}},
        {"401 is never re-sent", 0, 401, 0, 0, true, TakePageResult{}},
        {"no answer", 2, 0, 0, 0, true, TakePageResult{}},
        {"200", 0, 200, 0, 0, true, TakePageResult{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(judge_list_page_attempt(c.cls, c.status, c.retry_after, c.attempt, c.resend, 1'234),
                  c.verdict)
            << c.name;
    }
}

// Spacing is one minute divided by the calls allowed per minute, rounded up so that the limit is
// not exceeded: 60'000 / 120 is 500, and 60'000 / 7 is about 8'571.4, which gives 8'572. A missing
// limit and a limit of 0 both give 200 ms.
TEST(ListImportAttempt, SpacingAndPagingRules) {
    EXPECT_EQ(list_import_spacing_ms(120), 500u);
    EXPECT_EQ(list_import_spacing_ms(7), 8'572u);
    EXPECT_EQ(list_import_spacing_ms(std::nullopt), 200u);
    EXPECT_EQ(list_import_spacing_ms(0), 200u);

    using P = kit::PaginationKind;
    // Page number 1 fits a cursor method because it stands for the first page, when there is no
    // cursor to send yet. Number 2 is refused, since such a method can reach a later page only by
    // its cursor.
    EXPECT_TRUE(list_token_fits_paging(storage::ListPageNumber{1}, P::cursor));
    EXPECT_FALSE(list_token_fits_paging(storage::ListPageNumber{2}, P::cursor));
    EXPECT_TRUE(list_token_fits_paging(storage::ListPageNumber{2}, P::page));
    EXPECT_FALSE(list_token_fits_paging(storage::ListPageCursor{"c"}, P::offset));
    EXPECT_TRUE(list_token_fits_paging(storage::ListPageOffset{500, 500}, P::offset));

    LocalListImportJob job;
    // The input already has a "page" of 9, so the cases show when that field is overwritten and
    // when it is left alone.
    job.input = parse(R"({"q":"cto","page":9})");
    struct Case {
        storage::ListPageToken token;
        P paging;
        std::uint32_t pages_done;
        const char* want;  // compact input, or the error label
    };
    // A page number must be exactly one more than the pages already done: 3 fits after 2 but not
    // after 1, and 1 does not fit after 1. Page paging overwrites "page"; cursor and offset paging
    // leave the 9 and add their own fields. Offset 1000 with limit 500 goes with two pages done.
    const std::vector<Case> cases = {
        {storage::ListPageNumber{1}, P::page, 0, R"({"q":"cto","page":1})"},
        {storage::ListPageNumber{1}, P::cursor, 0, R"({"q":"cto","page":9})"},
        {storage::ListPageNumber{3}, P::page, 2, R"({"q":"cto","page":3})"},
        {storage::ListPageNumber{3}, P::page, 1, "list import page token"},
        {storage::ListPageNumber{1}, P::page, 1, "list import page token"},
        {storage::ListPageCursor{"c2"}, P::cursor, 1, R"({"q":"cto","page":9,"cursor":"c2"})"},
        {storage::ListPageOffset{1000, 500}, P::offset, 2,
         R"({"q":"cto","page":9,"offset":1000,"limit":500})"},
    };
    for (const auto& c : cases) {
        job.job.pages_done = c.pages_done;
        auto input = list_page_request_input(job, c.token, c.paging);
        // On an error whose text contains the wanted label, the expression yields the label itself
        // and the case passes. Otherwise it yields the full error text, so a failing case prints
        // what really came back.
        EXPECT_EQ(input ? json::to_compact(*input) : input.error().debug().find(c.want) != std::string::npos
                                                         ? std::string(c.want)
                                                         : input.error().debug(),
                  c.want);
    }
    // A job input that is not an object has nowhere to put the page fields, so it is refused even
    // with a token that fits.
    job.input = json::Value::array();
    EXPECT_EQ(list_page_request_input(job, storage::ListPageNumber{1}, P::page).error(),
              StorageError::invalid_value("list import input"));
}

// A list method "people" of the fake provider over a table with its origin field, a saved key
// and a stored job; waits run on a clock that the sleep advances.
class ListImportRun : public ::testing::Test {
protected:
    // The method is added to the fixture's base pack. Its result_path has to match the "items"
    // array that page() writes, so change the two together.
    static kit::ProviderPack pack(kit::PaginationKind paging) {
        kit::ProviderPack p = desktop_runtime::testing::fake_pack();
        kit::CatalogMethod people;
        people.id = "people";
        people.label = "People search";
        people.auth = kit::ProviderAuth{kit::ProviderAuth::Header{"X-Key", ""}};
        people.kind = kit::MethodKind::list_import;
        people.result_path = "/items";
        people.pagination = paging;
        p.providers[0].methods.push_back(people);
        return p;
    }
    // The table and its origin field have to exist before store_job(), which copies both ids into
    // the job. The engine callbacks capture this, so they are valid only as long as the fixture
    // lives.
    explicit ListImportRun(kit::PaginationKind paging = kit::PaginationKind::cursor)
        : d(pack(paging)),
          scope(model::Attribution::make(std::string_view("user_alice"),
                                         model::AttributionSource::desktop())) {
        const storage::StoreHandle& store = d.store->writer;
        table_id = storage::create_table(store, std::string("Leads")).value();
        origin = storage::ensure_list_import_origin_field(store, "ws", table_id, "Source").value().id;
        engine.load_secret = [this](const storage::StoreHandle&, std::string_view provider,
                                    const std::optional<std::string>& credential)
            -> std::expected<std::string, StorageError> {
            // Records each key lookup as provider:credential, with "default" when no credential is
            // named, so a test can count the lookups.
            secrets_asked.push_back(std::string(provider) + ":" + credential.value_or("default"));
            return std::string("sk-live");
        };
        d.integration.map = [](std::uint16_t, const json::Value& answer) -> kit::Result<json::Value> {
            return answer;
        };
        // Paging goes on only while the answer has a string under "next"; an empty optional means
        // there are no more pages. The previous token is ignored here, so a cursor that repeats
        // has to be noticed by the import itself.
        d.integration.next_page = [](kit::PaginationKind, const kit::ListPageToken&,
                                     const json::Value& answer) -> kit::Result<std::optional<kit::ListPageToken>> {
            const json::Value* next = answer.find("next");
            if (next == nullptr || !next->is_string()) return std::optional<kit::ListPageToken>{};
            return std::optional<kit::ListPageToken>{kit::CursorToken{next->as_string()}};
        };
        engine.integrations.emplace("fakeprov", &d.integration);
        engine.now = [this] { return clock; };
        // The wait is recorded and the clock moved before on_sleep runs, so a hook finds the
        // current wait already counted in waits.
        engine.sleep = [this](std::chrono::milliseconds ms) {
            waits.push_back(ms.count());
            clock += ms;
            if (on_sleep) on_sleep();
        };
        // A constant draw keeps any random part of a wait the same on every run.
        engine.random = [] { return 0; };
        engine.log = [this](std::string line) { logs.push_back(std::move(line)); };
    }
    // Starts from an empty job, so a pause reason or page counters left by an earlier case are
    // dropped. Record ids are built from the job id, so tests that store several jobs pass a
    // different id for each. The lock ends on return, before the test starts a run on the same
    // store.
    void store_job(std::uint32_t max_rows = 100, std::uint32_t max_pages = 10,
                   std::string job_id = "lij_00000000000000aa") {
        job = {};
        job.job.job_id = std::move(job_id);
        job.job.request_fingerprint = "fp_" + std::string(64, 'a');
        job.job.table_id = table_id;
        job.job.max_rows = max_rows;
        job.job.max_pages = max_pages;
        job.provider_id = "fakeprov";
        job.operation = "people";
        job.input = parse(R"({"title":"cto"})");
        job.origin_field_id = origin;
        job.created_at_utc_ms = 1;
        std::lock_guard lock(d.store->mutex);
        ASSERT_TRUE(storage::save_local_list_import_job(d.store->writer, job).has_value());
    }
    // A page of `n` rows, with a next cursor when given.
    void page(int n, std::optional<std::string> next = std::nullopt) {
        // For example, page(2, "c2") queues {"items":[{"name":"p0"},{"name":"p1"}],"next":"c2"}.
        // Without a cursor the "next" member is left out, which makes this the last page.
        std::string body = R"({"items":[)";
        for (int i = 0; i < n; ++i) body += (i ? "," : "") + std::string(R"({"name":"p)") + std::to_string(i) + "\"}";
        body += "]";
        if (next) body += R"(,"next":")" + *next + "\"";
        d.sender.answer(200, body + "}");
    }
    // Queues an answer with a small error body. Unlike page(), it can carry headers, which the
    // retry-after cases need.
    void status(std::uint16_t code, connector_kit::HeaderPairs headers = {}) {
        d.sender.script.push_back([code, headers](const kit::ProviderHttpRequest&) -> SendResult {
            return SentAnswer{code, parse(R"({"error":"x"})"), headers};
        });
    }
    // Runs on the calling thread and returns once the job has finished, paused or been refused.
    // The progress values are running totals of rows, not the size of each page.
    std::expected<ListImportOutcome, StorageError> run() {
        return start_local_list_import(engine, *d.store, job.job.job_id,
                                       [this](const ListImportProgress& e) { progress.push_back(e.rows_added); });
    }
    std::optional<LocalListImportJob> stored() {
        std::lock_guard lock(d.store->mutex);
        auto found = find_local_list_import_job(d.store->writer, job.job.job_id);
        return found ? std::optional(*found) : std::nullopt;
    }
    std::int64_t records() { return d.count("SELECT count(*) FROM local_records WHERE table_id = '" + table_id + "'"); }
    // Calling value() on a missing entry throws, so use this only after a run has been registered.
    ActiveRunStatus run_state() { return registry.find(job.job.job_id).value().status; }

    DispatchStore d;
    model::AttributionScope scope;
    ActiveRunRegistry registry;
    // Built from members of d and from registry. Members are initialised in the order they are
    // declared, so both must stay above this one.
    ListImportContext engine{d.catalog, d.sender, d.limiter, registry,
                             std::make_shared<ProviderRateLimits>()};
    std::string table_id;
    std::string origin;
    LocalListImportJob job;
    std::chrono::steady_clock::time_point clock{};
    std::vector<std::int64_t> waits;
    std::function<void()> on_sleep;
    std::vector<std::string> logs;
    std::vector<std::string> secrets_asked;
    std::vector<std::uint64_t> progress;
};

TEST_F(ListImportRun, PagesUntilTheCursorEndsThenCommitsOnce) {
    store_job();
    page(3, "c2");
    page(2, "c2");  // the same cursor again ends the import after this page
    auto outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
    EXPECT_EQ(outcome->state, ActiveRunStatus::Succeeded);
    EXPECT_EQ(outcome->rows_added, 5u);
    EXPECT_TRUE(outcome->commit_id.has_value());
    EXPECT_EQ(records(), 5);
    // The total is 3 after the first page and 3 + 2 after the second.
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{3, 5}));
    EXPECT_FALSE(stored().has_value());  // finished jobs leave the store
    EXPECT_EQ(run_state(), ActiveRunStatus::Succeeded);
    // The key is looked up again for each page and not kept for the whole run, hence two entries
    // for two calls.
    EXPECT_EQ(secrets_asked, (std::vector<std::string>{"fakeprov:default", "fakeprov:default"}));
    ASSERT_EQ(d.sender.sent.size(), 2u);
    EXPECT_EQ(d.sender.sent[0].body->find("cursor"), nullptr);  // page 1 of a cursor method
    EXPECT_EQ(json::to_compact(*d.sender.sent[1].body->find("cursor")), R"("c2")");
    // Record ids and audit request ids are built from the job id and the page number instead of
    // being random, so the test can name them in full.
    EXPECT_EQ(d.count("SELECT count(*) FROM local_records WHERE id = 'li_lij_00000000000000aa_p2_1'"), 1);
    EXPECT_EQ(d.text("SELECT group_concat(request_id, ' ') FROM audit_events WHERE action_json = "
                     "'\"ProviderCalled\"'"),
              "list_import_page_lij_00000000000000aa_1 list_import_page_lij_00000000000000aa_2");
    // The second call waited out the 200 ms spacing.
    EXPECT_EQ(std::accumulate(waits.begin(), waits.end(), std::int64_t{0}), 200);
}

TEST_F(ListImportRun, LimitsEndTheRunWithoutACall) {
    store_job(/*max_rows=*/4);
    page(3, "c2");
    // The row limit falls inside this page: 3 rows are already in, so 1 of these 3 brings the
    // total to 4. The cursor c3 is then not followed.
    page(3, "c3");
    auto outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
    EXPECT_EQ(outcome->rows_added, 4u);  // one row of the second page
    EXPECT_EQ(d.sender.sent.size(), 2u);

    // Stores the job again with two of two pages done and a cursor still waiting. Setting
    // rows_added back to 0 keeps the row limit out of play, so the page limit alone has to end
    // this run, and it must do so before anything is sent.
    job.job.pages_done = 2;
    job.job.max_pages = 2;
    job.job.rows_added = 0;
    job.job.next_page_token = storage::ListPageCursor{"c9"};
    {
        std::lock_guard lock(d.store->mutex);
        ASSERT_TRUE(storage::save_local_list_import_job(d.store->writer, job).has_value());
    }
    d.sender.sent.clear();
    auto at_limit = run();
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error().debug();
    EXPECT_EQ(at_limit->state, ActiveRunStatus::Succeeded);
    EXPECT_TRUE(d.sender.sent.empty());
}

TEST_F(ListImportRun, RateLimitsPauseAfterTwoResends) {
    // Re-sends happen only under a policy that allows them. With the fixture's default, a single
    // 503 pauses the job, as UnavailableUnderNeverPausesAtOnce shows.
    d.integration.resend = kit::ResendPolicy::until_received;
    store_job();
    page(2, "c2");
    status(429, {{"retry-after", "1"}});
    // The provider asks for an hour, but the wait is cut to 300 s.
    status(429, {{"retry-after", "3600"}});
    // This is the third 429 for the same page. Both re-sends are used up, so no wait follows and
    // the missing header makes no difference.
    status(429);
    auto outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
    EXPECT_EQ(outcome->state, ActiveRunStatus::Paused);
    EXPECT_EQ(run_state(), ActiveRunStatus::Paused);
    EXPECT_EQ(stored()->paused, "provider_rate_limited");
    // The rows of page 1 stay counted in the stored job while page 2 is paused.
    EXPECT_EQ(stored()->job.rows_added, 2u);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), "[zevadev-list-import] page 2 paused after 2 re-sends: provider_rate_limited");
    // 200 ms spacing before the second page; then 1 s and 300 s (each at least the spacing).
    std::int64_t total = std::accumulate(waits.begin(), waits.end(), std::int64_t{0});
    EXPECT_EQ(total, 200 + 1'000 + 300'000);
    // One send for page 1 and three for page 2.
    EXPECT_EQ(d.sender.sent.size(), 4u);

    // A paused job is not started again.
    EXPECT_EQ(run().error(), StorageError::invalid_value("list import paused"));
    // Stopping it finishes it as stopped, with the rows it has.
    auto stopped = stop_paused_list_import(engine, *d.store, job.job.job_id);
    ASSERT_TRUE(stopped.has_value()) << stopped.error().debug();
    EXPECT_EQ(stopped->state, ActiveRunStatus::Stopped);
    EXPECT_EQ(records(), 2);
    // The first stop finished the job and took it out of the store, so a second one finds no job.
    EXPECT_EQ(stop_paused_list_import(engine, *d.store, job.job.job_id).error(),
              StorageError::invalid_value("list import job"));
}

TEST_F(ListImportRun, UnavailableUnderNeverPausesAtOnce) {
    store_job();
    status(503);
    auto outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
    EXPECT_EQ(outcome->state, ActiveRunStatus::Paused);
    // The number in the log counts re-sends, not sends: one call went out and none was repeated.
    EXPECT_EQ(logs.back(), "[zevadev-list-import] page 1 paused after 0 re-sends: provider_unavailable");
    EXPECT_EQ(d.sender.sent.size(), 1u);
}

TEST_F(ListImportRun, AnUnimportedPageFailsTheJob) {
    d.integration.resend = kit::ResendPolicy::until_received;
    store_job();
    status(401);
    // The 401 is not sent again although the policy allows re-sends. The run still returns an
    // outcome, with the state Failed, so a caller that checks only has_value() would take this for
    // a success.
    auto outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
    EXPECT_EQ(outcome->state, ActiveRunStatus::Failed);  // the store alone would call it finished
    EXPECT_EQ(run_state(), ActiveRunStatus::Failed);
    EXPECT_EQ(d.sender.sent.size(), 1u);
    ASSERT_FALSE(logs.empty());
    // With position 0, rfind can match only at the very start, so this tests the beginning of the
    // line and leaves the rest unchecked.
    EXPECT_EQ(logs.back().rfind("[zevadev-list-import] page 1 stopped: outcome=completed http=401", 0), 0u)
        << logs.back();

}

TEST_F(ListImportRun, ABrokenPageKeepsEarlierRowsAndFails) {
    struct Case {
        const char* name;
        std::string items;
        const char* label;
        const char* job_id;
    };
    // One row more than a page may hold. A500RowPageIsTaken covers the other side of that limit.
    std::string rows501 = "[";
    for (int i = 0; i < 501; ++i) rows501 += (i ? ",{}" : "{}");
    rows501 += "]";
    const std::vector<Case> cases = {
        {"an object", R"({"name":"x"})", "list import result array", "lij_00000000000000a1"},
        {"501 rows", rows501, "list import result array", "lij_00000000000000a2"},
    };
    for (const auto& c : cases) {
        // Drops answers an earlier case may have left, which would otherwise be served to this
        // one.
        d.sender.script.clear();
        store_job(100, 10, c.job_id);
        page(2, "c2");
        d.sender.answer(200, R"({"items":)" + c.items + "}");
        auto outcome = run();
        // Unlike the 401, a page that cannot be read makes the run return an error. The registry
        // shows Failed either way.
        ASSERT_FALSE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome.error(), StorageError::invalid_value(c.label)) << c.name;
        EXPECT_EQ(run_state(), ActiveRunStatus::Failed) << c.name;
        EXPECT_FALSE(stored().has_value()) << c.name;  // finished with the rows of page 1
    }
    // Two cases with the two rows of page 1 each.
    EXPECT_EQ(records(), 4);
    // In LIKE an underscore matches any single character, so the pattern is wider than the real id
    // form. For a count of zero that only makes the check stricter.
    EXPECT_EQ(d.count("SELECT count(*) FROM local_records WHERE id LIKE '%_p2_%'"), 0);
}

TEST_F(ListImportRun, A500RowPageIsTaken) {
    // The row limit is well above 500, so it cannot cut the page and hide a page-size limit that
    // is too low.
    store_job(/*max_rows=*/1'000);
    page(500);
    auto outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
    EXPECT_EQ(outcome->rows_added, 500u);
    EXPECT_EQ(outcome->state, ActiveRunStatus::Succeeded);
}

TEST_F(ListImportRun, AStopDuringAResendWaitEndsTheRunStopped) {
    d.integration.resend = kit::ResendPolicy::until_received;
    store_job();
    status(429, {{"retry-after", "3600"}});
    on_sleep = [this] {
        // The long wait is taken in slices of at most 100 ms. The stop is requested from inside
        // the third one, so the run has to notice it between slices.
        if (waits.size() == 3) {
            EXPECT_TRUE(registry.stop_active_run(job.job.job_id));
        }
    };
    auto outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
    EXPECT_EQ(outcome->state, ActiveRunStatus::Stopped);
    EXPECT_EQ(waits.size(), 3u);  // seen at the next slice, not after the hour
    for (auto w : waits) EXPECT_LE(w, 100);
    EXPECT_EQ(d.sender.sent.size(), 1u);
}

TEST_F(ListImportRun, RefusalsEndTheRunWithTheirLabel) {
    store_job();
    // With no integration for the job's provider the run cannot go on. The job is not kept for a
    // later try: it leaves the store and its registry entry shows Failed.
    engine.integrations.clear();
    EXPECT_EQ(run().error(), StorageError::invalid_value("provider"));
    EXPECT_EQ(run_state(), ActiveRunStatus::Failed);
    EXPECT_FALSE(stored().has_value());

    EXPECT_EQ(start_local_list_import(engine, *d.store, "lij_0000000000000000", {}).error(),
              StorageError::invalid_value("list import job"));
}

TEST_F(ListImportRun, ASecondListImportOfTheTableIsRefused) {
    store_job();
    // Another run on the same table, under a different job id, is made to look active. The new
    // import must be refused before a request goes out. Its job stays stored, unlike one refused
    // for its provider.
    ActiveRun other = new_active_run("lij_00000000000000ff", table_id, std::nullopt, true, "x");
    other.status = ActiveRunStatus::Running;
    ASSERT_TRUE(registry.register_active_run(other).has_value());
    EXPECT_EQ(run().error(), StorageError::invalid_value("run already active"));
    EXPECT_TRUE(stored().has_value());
    EXPECT_TRUE(d.sender.sent.empty());
}

TEST_F(ListImportRun, APausedJobFoundLaterIsShownPaused) {
    store_job();
    // The reason is set only on the job in memory, not on the stored copy. The registry entry is
    // therefore built from the job that is passed in.
    job.paused = "provider_unavailable";
    job.job.rows_added = 0;
    record_paused_run(engine, job);
    auto entry = registry.find(job.job.job_id);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->status, ActiveRunStatus::Paused);
    EXPECT_EQ(entry->stop_reason, "provider_unavailable");
    // The label is the method's own label from the catalog with a fixed ending.
    EXPECT_EQ(entry->label, "People search · search job");
    EXPECT_EQ(entry->pages_max, 10u);
    EXPECT_TRUE(entry->list_import);
}

TEST_F(ListImportRun, TheBackgroundThreadStartsOrResumesAndReports) {
    struct Case {
        const char* name;
        std::optional<std::string> paused;  // the stored job's pause reason
        bool resume;
        bool with_completion;
        std::function<void()> script;
        telemetry::Outcome outcome;
        std::optional<ActiveRunStatus> completed;  // none: no completion call
    };
    // Resuming needs a paused job and starting needs one that is not paused, so the two mismatched
    // cases report Failed and never call the completion. A run that pauses again also reports
    // Failed, yet its completion is called with Paused. That paused run does not keep the last
    // case from starting on the same table.
    const std::vector<Case> cases = {
        {"resume a paused job", "provider_rate_limited", true, true, [this] { page(2); },
         telemetry::Outcome::Succeeded, ActiveRunStatus::Succeeded},
        {"resume a job that is not paused", std::nullopt, true, true, [] {},
         telemetry::Outcome::Failed, std::nullopt},
        {"start a paused job", "provider_unavailable", false, true, [] {},
         telemetry::Outcome::Failed, std::nullopt},
        {"paused again", std::nullopt, false, true, [this] { status(503); },
         telemetry::Outcome::Failed, ActiveRunStatus::Paused},
        {"no completion", std::nullopt, false, false, [this] { page(1); },
         telemetry::Outcome::Succeeded, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        d.sender.script.clear();
        // One digit is added to a 15-digit base, so each case gets its own id of the usual 16
        // digits.
        store_job(100, 10, "lij_00000000000000c" + std::to_string(n++));
        if (c.paused) {
            // Saved a second time because store_job() writes a job without a pause reason. The
            // lock ends with this block, before the thread is started.
            job.paused = c.paused;
            std::lock_guard lock(d.store->mutex);
            ASSERT_TRUE(storage::save_local_list_import_job(d.store->writer, job).has_value());
        }
        c.script();
        std::promise<telemetry::TelemetryEvent> reported;
        std::optional<ListImportOutcome> completed;
        std::string caller;
        // The thread holds the only reference to the completion; its release says the thread
        // has ended.
        std::promise<void> released;
        auto thread_ended = released.get_future();
        std::shared_ptr<const ListImportCompletion> completion;
        if (c.with_completion) {
            completion = std::shared_ptr<const ListImportCompletion>(
                new ListImportCompletion([&](const std::string& text, const ListImportOutcome& outcome) {
                    caller = text;
                    completed = outcome;
                }),
                [&released](const ListImportCompletion* f) {
                    delete f;
                    released.set_value();
                });
        }
        // The engine belongs to the fixture, so the shared pointer gets a deleter that does
        // nothing. The completion has to be moved in: a copy kept here would hold back its
        // release, and the wait below would never end.
        ASSERT_TRUE(spawn_list_import_thread(
            std::shared_ptr<ListImportContext>(&engine, [](ListImportContext*) {}), d.store,
            job.job.job_id, "card_7", std::move(completion), c.resume,
            [&](const telemetry::TelemetryEvent& event) { reported.set_value(event); }))
            << c.name;
        // Blocks until the thread reports, so a missing event shows up as a hang and not as a
        // failed check.
        const auto event = reported.get_future().get();
        const auto& finished_event = std::get<telemetry::events::ImportFinished>(event);
        EXPECT_EQ(finished_event.outcome, c.outcome) << c.name;
        EXPECT_EQ(finished_event.source, telemetry::events::ImportFinished::Source::List);
        // The event alone does not say that the completion has run. Waiting for its release means
        // that completed and caller are no longer being written when they are read below.
        if (c.with_completion) thread_ended.wait();
        EXPECT_EQ(completed ? std::optional(completed->state) : std::nullopt, c.completed) << c.name;
        if (completed) {
            EXPECT_EQ(caller, "card_7");
        }
    }
    EXPECT_EQ(records(), 3);  // the two runs that took a page
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
