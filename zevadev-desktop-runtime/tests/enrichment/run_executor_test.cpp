// Whole runs of an enrichment column through the executor against the in-process fake provider:
// the intent resolved into an approved request, the rows sent, checkpointed and settled, the run
// job and the registry left in their final states.

#include "zevadev/desktop_runtime/enrichment/run_executor.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "run_executor_fixture.hpp"
#include "zevadev/storage/integration/run_queue.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::desktop_runtime::enrichment {
namespace {

using desktop_runtime::testing::RunWorkspace;
using model::StorageError;
namespace kit = connector_kit;

template <class E>
std::vector<E> events_of(RunWorkspace& w) {
    // The lock is taken here and is not recursive, so a caller that already holds w.mutex must
    // filter the events itself. The copies keep the order in which the events arrived.
    std::lock_guard lock(w.mutex);
    std::vector<E> out;
    for (const auto& e : w.events)
        if (const auto* found = std::get_if<E>(&e)) out.push_back(*found);
    return out;
}

TEST(RunExecutor, ARunSendsEveryRowWritesItsCellsAndEndsSucceeded) {
    RunWorkspace w(3);
    for (int i = 0; i < 3; ++i)
        w.d.sender.answer(200, R"({"data":{"email":"found)" + std::to_string(i) + R"(@x.co"}})");
    // Approval plans the rows and stores the job under the intent id as "planned"; the provider
    // has not been asked yet.
    auto request = w.approved();
    EXPECT_EQ(request.approved_total, 3u);
    EXPECT_EQ(w.job(request.intent_id, "status"), "planned");

    auto result = run_enrichment_request(w.engine, w.d.store, request);
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->outcome, ActiveRunStatus::Succeeded);
    EXPECT_EQ(result->calls, 3u);
    EXPECT_EQ(result->cells_updated, 3u);
    EXPECT_EQ(result->needs_review, 0u);
    ASSERT_TRUE(result->summary_commit_id);

    EXPECT_EQ(w.d.sender.sent.size(), 3u);
    EXPECT_NE(w.cell("rec_1").find("found1@x.co"), std::string::npos) << w.cell("rec_1");
    EXPECT_EQ(w.job(request.intent_id, "status"), "succeeded");
    EXPECT_EQ(w.items(request.intent_id), "rec_0=succeeded rec_1=succeeded rec_2=succeeded");
    EXPECT_EQ(w.engine.registry->find(request.intent_id)->status, ActiveRunStatus::Succeeded);
    // One entry for three rows shows that the key is loaded once for the run and not again for
    // each row.
    EXPECT_EQ(w.secret_keys, std::vector<std::string>{"fakeprov"});

    const auto started = events_of<run_event::Started>(w);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].record_ids, (std::vector<std::string>{"rec_0", "rec_1", "rec_2"}));
    const auto settled = events_of<run_event::RowSettled>(w);
    ASSERT_EQ(settled.size(), 3u);
    EXPECT_TRUE(settled[0].cell.has_value()) << "an accepted answer carries its value";
    const auto finished = events_of<run_event::Finished>(w);
    ASSERT_EQ(finished.size(), 1u);
    // The flag tells listeners that cells were written. A run that ends before sending anything
    // reports false here.
    EXPECT_TRUE(finished[0].changed);

    ASSERT_EQ(w.lines_with(" started ").size(), 1u);
    EXPECT_EQ(w.lines_with(" started ")[0],
              "[zevadev-enrichment] run=" + request.intent_id + " provider=fakeprov method=lookup started rows=3 "
              "skipped=0");
    ASSERT_EQ(w.lines_with(" finished ").size(), 1u);
    EXPECT_NE(w.lines_with(" finished ")[0].find("status=Succeeded succeeded=3"), std::string::npos);

    // An unforced run of the same rows replays the stored answers instead of calling again.
    auto again = w.approved();
    auto replay = run_enrichment_request(w.engine, w.d.store, again);
    ASSERT_TRUE(replay) << replay.error().debug();
    // The count is still the three requests of the first run. No further reply was scripted, so
    // the second run has to live on stored answers.
    EXPECT_EQ(w.d.sender.sent.size(), 3u);
    EXPECT_EQ(replay->calls, 0u);
    EXPECT_EQ(w.items(again.intent_id), "rec_0=replayed rec_1=replayed rec_2=replayed");
}

TEST(RunExecutor, RateLimitedAndFailedRowsEndTheRunForReview) {
    RunWorkspace w(3);
    w.d.sender.script.push_back([](const kit::ProviderHttpRequest&) -> SendResult {
        // The header asks for a pause of 20 ms, short enough for the test to wait out.
        return SentAnswer{429, desktop_runtime::testing::parse(R"({"message":"slow"})"), {{"retry-after-ms", "20"}}};
    });
    w.d.sender.answer(200, R"({"data":{"email":"a@x.co"}})");
    w.d.sender.answer(500, R"({"message":"down"})");
    auto request = w.approved();
    // A single worker keeps the replies in row order: the 429 goes to rec_0, the 200 to rec_1 and
    // the 500 to rec_2.
    request.max_workers = 1;
    auto result = run_enrichment_request(w.engine, w.d.store, request);
    // Failed rows are not an error of the call. The run returns a result, and its outcome says
    // Failed.
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->outcome, ActiveRunStatus::Failed);
    EXPECT_EQ(w.items(request.intent_id), "rec_0=failed rec_1=succeeded rec_2=failed");
    // This checks that the job has reached some final status, without fixing which one.
    EXPECT_TRUE(storage::is_final_run_status(
        storage::parse_run_job_status(w.job(request.intent_id, "status")).value()));
    EXPECT_NE(w.lines_with(" finished ")[0].find("rate_limited=1"), std::string::npos) << w.lines_with(" finished ")[0];
    // The slot is filed under the provider id and a colon, with nothing after the colon in this
    // run.
    EXPECT_TRUE(w.engine.rate_limits->next_call_slots.contains("fakeprov:")) << "the 429 slowed the key down";
    EXPECT_EQ(w.engine.registry->find(request.intent_id)->status, ActiveRunStatus::Failed);
}

TEST(RunExecutor, AStopBeforeTheFirstRowSendsNothingAndEndsStopped) {
    RunWorkspace w(3);
    auto request = w.approved();
    // Approval has already put the intent in the registry, so it can be stopped before the run
    // begins.
    ASSERT_TRUE(w.engine.registry->stop_active_run(request.intent_id));
    auto result = run_enrichment_request(w.engine, w.d.store, request);
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->outcome, ActiveRunStatus::Stopped);
    EXPECT_TRUE(w.d.sender.sent.empty());
    EXPECT_EQ(w.job(request.intent_id, "status"), "stopped");
    // No item may stay open. The count passes whether the items were ended or never written.
    EXPECT_EQ(w.d.count("SELECT count(*) FROM run_job_queue_items WHERE run_id = '" + request.intent_id +
                        "' AND status IN ('queued', 'dispatched')"),
              0);
    EXPECT_EQ(w.engine.registry->find(request.intent_id)->status, ActiveRunStatus::Stopped);
    // Listeners hear the end even of a run that sent nothing, with changed set to false because no
    // cell was written.
    EXPECT_FALSE(events_of<run_event::Finished>(w)[0].changed);
}

TEST(RunExecutor, AStopMidRunEndsTheRowsClaimedButNotSentStopped) {
    RunWorkspace w(5);
    auto request = w.approved();
    // One worker means that a single request is out when the stop arrives, so the other four rows
    // are claimed but unsent.
    request.max_workers = 1;
    // The user stops the run while its first row is with the provider; the others were claimed
    // ahead with it.
    w.d.sender.script.push_back([&](const kit::ProviderHttpRequest&) -> SendResult {
        EXPECT_TRUE(w.engine.registry->stop_active_run(request.intent_id));
        // The answer comes back after the stop and is still kept, which is why rec_0 ends as
        // succeeded in a stopped run.
        return SentAnswer{200, desktop_runtime::testing::parse(R"({"data":{"email":"a@x.co"}})"), {}};
    });
    auto result = run_enrichment_request(w.engine, w.d.store, request);
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->outcome, ActiveRunStatus::Stopped);
    EXPECT_EQ(w.d.sender.sent.size(), 1u);
    // The claimed rows must end as stopped. If they stayed open, the job would finish with rows
    // that still look in progress.
    EXPECT_EQ(w.items(request.intent_id),
              "rec_0=succeeded rec_1=stopped rec_2=stopped rec_3=stopped rec_4=stopped");
    EXPECT_EQ(w.job(request.intent_id, "status"), "stopped");
    // The reason tells a stop by the user from "runtime_error", which a refused run records.
    EXPECT_EQ(w.job(request.intent_id, "stop_reason"), "user");
}

TEST(RunExecutor, RefusalsBeforeAndAfterTheClaim) {
    // A case alters the request or the workspace between approval and run. The logged flag
    // separates a refusal before the run is claimed, which leaves no failure line and an untouched
    // job, from one after it, which settles the job.
    struct Case {
        const char* name;
        std::function<void(RunWorkspace&, EnrichmentRunRequest&)> change;
        StorageError error;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"an intent id with a dash",
         [](RunWorkspace&, EnrichmentRunRequest& r) { r.intent_id = "intent-1"; },
         StorageError::invalid_value("intent"), false},
        {"a token for another run",
         [](RunWorkspace& w, EnrichmentRunRequest& r) {
             // This token is resolved over the same rows and options but for another intent id, so
             // its refusal shows that a token is tied to its intent.
             r.preview_token = resolve_run_intent(w.engine, w.d.store, {w.table_id, "f_enr", std::nullopt},
                                                  "intent_other", {})
                                   ->preview_token;
         },
         StorageError::invalid_value("preview token"), true},
        {"an input cell changed after the preview",
         [](RunWorkspace& w, EnrichmentRunRequest&) {
             // The row count stays at three while one input differs from what was approved. That
             // gives a parameter mismatch and not a token error.
             w.set_cells("rec_1", R"({"f_email":"new@b.co"})");
         },
         StorageError::integration_parameter_mismatch(), true},
        {"a row fewer than approved",
         [](RunWorkspace& w, EnrichmentRunRequest&) {
             // Without its email rec_2 has nothing to send, which leaves two rows against the
             // three approved.
             w.set_cells("rec_2", "{}");
         },
         StorageError::invalid_value("preview token"), true},
        {"no key for a catalog provider",
         [](RunWorkspace& w, EnrichmentRunRequest&) { w.secret.reset(); },
         StorageError::invalid_value("provider credential"), true},
    };
    for (const auto& c : cases) {
        RunWorkspace w(3);
        auto request = w.approved();
        // Kept before the change, because the first case overwrites the id in the request while
        // the job remains stored under the planned one.
        const std::string planned = request.intent_id;
        c.change(w, request);
        auto result = run_enrichment_request(w.engine, w.d.store, request);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_TRUE(w.d.sender.sent.empty()) << c.name;
        EXPECT_EQ(w.lines_with(" failed error=").size(), c.logged ? 1u : 0u) << c.name;
        if (c.logged) {
            EXPECT_EQ(w.engine.registry->find(request.intent_id)->status, ActiveRunStatus::Failed) << c.name;
            // The job never started: the failure settlement stops it with the runtime error.
            EXPECT_EQ(w.job(request.intent_id, "status"), "stopped") << c.name;
            EXPECT_EQ(w.job(request.intent_id, "stop_reason"), "runtime_error") << c.name;
        } else {
            // The malformed id is refused before any job is touched, so the planned one can still
            // be run later.
            EXPECT_EQ(w.job(planned, "status"), "planned") << c.name;
        }
        // A refusal also tells listeners that the run is over. at(0) throws if that event is
        // missing.
        EXPECT_FALSE(events_of<run_event::Finished>(w).at(0).changed) << c.name;
    }
}

TEST(RunExecutor, RowsThePlanSettlesAreCountedWithoutACall) {
    RunWorkspace w(3);
    // Without an email there is no input to send, so the plan settles rec_0 by itself as skipped.
    w.set_cells("rec_0", "{}");
    w.d.sender.answer(200, R"({"data":{"email":"a@x.co"}})");
    w.d.sender.answer(200, R"({"data":{"email":"b@x.co"}})");
    auto request = w.approved();
    // The approved total counts the rows to be called, not the rows in scope: two of three.
    EXPECT_EQ(request.approved_total, 2u);
    auto result = run_enrichment_request(w.engine, w.d.store, request);
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->outcome, ActiveRunStatus::Succeeded);
    EXPECT_EQ(w.d.sender.sent.size(), 2u);
    // The settled row gets no queue item; it appears in the skipped count of the started line.
    EXPECT_EQ(w.items(request.intent_id), "rec_1=succeeded rec_2=succeeded");
    EXPECT_NE(w.lines_with(" started ")[0].find("rows=2 skipped=1"), std::string::npos);
    // The registry counts both kinds: two rows to call and one skipped make three.
    EXPECT_EQ(w.engine.registry->find(request.intent_id)->total, 3u);
}

// A waterfall step is asked only for the rows nobody answered yet, unless the run is forced:
// f_enr is the first step and s2 the second of a waterfall whose rows were filled before.
TEST(RunExecutor, AWaterfallStepCallsOnlyForRowsNobodyAnswered) {
    using storage::OutcomeClass;
    const std::vector<std::string> steps{"f_enr", "s2"};
    // Both steps accept just a valid outcome, so a stored not_found counts as no answer and leaves
    // the row open for the next step.
    const std::vector<storage::AcceptList> accept(2, storage::AcceptList{OutcomeClass::valid});
    const auto texts = storage::waterfall_formula_texts(steps, storage::ResultCapability::email_finder, accept, {});
    // Step cells are stored as JSON text inside the record's cells object.
    const std::string found = R"("{\"_zevadev_outcome\":\"valid\",\"_zevadev_result\":{\"email\":\"x@y.co\"}}")";
    const std::string not_found = R"("{\"_zevadev_outcome\":\"not_found\",\"_zevadev_result\":{}}")";
    // The four rows cover the cases that matter: answered by the later step, answered by this
    // step, refused by the later step alone, and refused by both.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"rec_0", R"("s2":)" + found},                               // the later step answered
        {"rec_1", R"("f_enr":)" + found},                            // this step answered
        {"rec_2", R"("s2":)" + not_found},                           // nobody answered
        {"rec_3", R"("f_enr":)" + not_found + R"(,"s2":)" + not_found},  // nobody, this step too
    };
    // The run goes on to s2 over the rows f_enr leaves unanswered: the fake's answers are no
    // accepted answer of the waterfall, so every row f_enr is asked falls through to s2.
    struct Case {
        bool force;
        const char* first_step_items;
        std::vector<std::string> sent;  // the inputs of both steps' calls, sorted
    };
    // Unforced, rec_2 and rec_3 are each asked by both steps, which makes four calls. Forced, the
    // stored answers are ignored and four rows times two steps make eight.
    const Case cases[] = {
        {false, "rec_2=succeeded rec_3=succeeded", {"u2@b.co", "u2@b.co", "u3@b.co", "u3@b.co"}},
        {true,
         "rec_0=succeeded rec_1=succeeded rec_2=succeeded rec_3=succeeded",
         {"u0@b.co", "u0@b.co", "u1@b.co", "u1@b.co", "u2@b.co", "u2@b.co", "u3@b.co", "u3@b.co"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.force ? "forced" : "not forced");
        RunWorkspace w(4);
        auto step2 = desktop_runtime::testing::lookup_column();
        // The second step runs under the guard at index 1, its own place in the steps list. f_enr
        // is given no run condition here.
        step2.run_condition = model::RecordPredicate{*texts.guards[1], {}, {}};
        w.add_field("s2", model::FieldType::enrichment(step2), 12);
        // This formula column joins the two steps into one waterfall; its steps and accept lists
        // must match those used for the guards above.
        w.add_field("result",
                    model::FieldType::formula(storage::waterfall_formula_definition(
                        steps, storage::ResultCapability::email_finder, accept)),
                    13);
        for (std::size_t i = 0; i < rows.size(); ++i)
            w.set_cells(rows[i].first, R"({"f_email":"u)" + std::to_string(i) + R"(@b.co",)" + rows[i].second + "}");
        // One reply is queued for each expected call. They are identical, so it does not matter
        // which step or row takes which.
        for (std::size_t i = 0; i < c.sent.size(); ++i) w.d.sender.answer(200, R"({"data":{"email":"new@x.co"}})");

        model::EnrichmentRunOptions options;
        options.mode = {model::run_mode::All{}};
        options.force = c.force;
        auto request = w.approved(options);
        auto result = run_enrichment_request(w.engine, w.d.store, request);
        ASSERT_TRUE(result) << result.error().debug();
        // Just the first step's rows are listed under this run id; the calls of s2 do not show up
        // here.
        EXPECT_EQ(w.items(request.intent_id), c.first_step_items);
        // The approved total covers f_enr alone. As both steps ask the same rows, doubling it
        // gives the calls: 2 becomes 4, and 4 becomes 8.
        EXPECT_EQ(request.approved_total * 2, c.sent.size()) << "the preview counts what f_enr calls";
        std::vector<std::string> sent;
        for (const auto& r : w.d.sender.sent)
            if (r.body && r.body->find("email")) sent.push_back(r.body->find("email")->as_string());
        // Sorted because the order of calls across rows and steps is not part of what is tested.
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(sent, c.sent);
    }
}

// A custom HTTP method answered by the fake integration under the provider id "custom_http".
kit::ProviderPack custom_http_pack() {
    // The fake pack's first provider and method take new ids. The column's config and the fake
    // integration must use the same ones, or the run would not find its method.
    auto pack = desktop_runtime::testing::fake_pack(kit::ProviderAuth{kit::ProviderAuth::CredentialHeaders{}});
    pack.providers[0].id = "custom_http";
    pack.providers[0].methods[0].id = "m_1";
    return pack;
}

TEST(RunExecutor, AKeylessCustomHttpColumnSendsWithoutAnyCredentialText) {
    auto config = desktop_runtime::testing::lookup_column("custom_http", "m_1");
    // The inputs of a custom method come from its bindings, so the plain input map is emptied to
    // show that it is not needed.
    config.input_map.clear();
    config.custom_http = model::CustomHttpMethodConfig{};
    config.custom_http->method_id = "m_1";
    config.custom_http->endpoint = "https://provider.test/lookup";
    config.custom_http->bindings = {model::Binding{model::BindingLocation::Body, "email",
                                                   model::BindingSource::column("f_email"), true}};
    RunWorkspace w(1, config, custom_http_pack());
    w.d.integration.provider = "custom_http";
    // With the secret gone the loader returns an error, so a run that asked for a key would fail
    // instead of succeeding.
    w.secret.reset();  // the vault has no key for it
    // An answer holding empty objects, which a "{}" secret would have cut out.
    w.d.sender.answer(200, R"({"data":{"email":"a@x.co","meta":{},"tags":"%7B%7D"}})");
    auto request = w.approved();
    auto result = run_enrichment_request(w.engine, w.d.store, request);
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->outcome, ActiveRunStatus::Succeeded);
    EXPECT_TRUE(w.secret_keys.empty()) << "no key is loaded";
    ASSERT_EQ(w.d.sender.sent.size(), 1u);
    EXPECT_EQ(platform::json::to_compact(*w.d.sender.sent[0].body),
              R"({"body":{"email":"u0@b.co"},"query":{},"extra_headers":{}})");
    const std::string cell = w.cell("rec_0");
    // The empty object and its percent-encoded form must both reach the cell unchanged, which
    // shows that nothing was cut out of the answer as if it were a secret.
    EXPECT_NE(cell.find(R"("meta":{})"), std::string::npos) << cell;
    EXPECT_NE(cell.find("%7B%7D"), std::string::npos) << cell;
    EXPECT_EQ(w.items(request.intent_id), "rec_0=succeeded")
        << "the checkpoint recomputes the custom HTTP input and accepts it";
}

TEST(RunExecutor, AScheduledRunResolvesItsIntentAndRefusesAnOverBudgetPlan) {
    RunWorkspace w(3);
    for (int i = 0; i < 3; ++i) w.d.sender.answer(200, R"({"data":{"email":"a@x.co"}})");
    const RunProgressSink sink(w.engine);
    auto id = register_run_intent(w.engine, w.table_id, "f_enr").value();
    // The cap of 2 lies below the three planned rows, so the run is refused before anything is
    // sent. The other limit is at its maximum and cannot be the cause.
    auto refused = run_scheduled_column(w.engine, w.d.store, {w.table_id, "f_enr", std::nullopt}, id, {}, 2,
                                        std::numeric_limits<std::uint64_t>::max(), sink);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), StorageError::invalid_value("approved total"));
    EXPECT_TRUE(w.d.sender.sent.empty());

    auto next = register_run_intent(w.engine, w.table_id, "f_enr");
    ASSERT_FALSE(next) << "the refused intent is still queued for this column";
    // A column takes one open intent at a time. Marking the refused one as failed closes it, and
    // the next registration goes through.
    w.engine.registry->set_active_run_status(id, ActiveRunStatus::Failed);
    id = register_run_intent(w.engine, w.table_id, "f_enr").value();
    // The cap is inclusive: three planned rows fit a cap of 3.
    auto result = run_scheduled_column(w.engine, w.d.store, {w.table_id, "f_enr", std::nullopt}, id, {}, 3,
                                       std::numeric_limits<std::uint64_t>::max(), sink);
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->outcome, ActiveRunStatus::Succeeded);
    EXPECT_EQ(w.items(id), "rec_0=succeeded rec_1=succeeded rec_2=succeeded");
    // The engine's listeners hear the run end (the refused one never started, so nothing of it).
    std::lock_guard lock(w.mutex);
    // Filtered by hand because the lock is already held here, and events_of would try to take it a
    // second time.
    std::vector<run_event::Finished> finished;
    for (const auto& e : w.events)
        if (const auto* f = std::get_if<run_event::Finished>(&e)) finished.push_back(*f);
    // Exactly one end is heard, for the second intent, with changed set to true.
    EXPECT_EQ(finished, (std::vector<run_event::Finished>{{id, w.table_id, true}}));
    // The end must also be the last event, so a listener can treat it as the close of the run.
    EXPECT_TRUE(std::holds_alternative<run_event::Finished>(w.events.back()));
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
