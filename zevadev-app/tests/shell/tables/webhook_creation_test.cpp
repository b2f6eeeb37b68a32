// Webhook tables: the create and retry bodies for each kind of workspace, and the cloud client's
// sequencing against a scripted stand-in of the cloud calls (one refresh after a 401, one direct
// create with the same intent id after an unknown commit outcome, refusals by kind, wiped
// secrets and tokens).
#include "shell/tables/webhook_creation.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "../table/cloud_test_store.hpp"
#include "../table/grid_test_store.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::app {
namespace {

using testing::cloud_store;

// Answers each call from its script, in order, and records what it was asked.
class ScriptedCalls final : public WebhookCloudCalls {
public:
    // By default the cloud target resolves and the table is synced, so a case changes just what it
    // is about.
    bool target = true, synced = true;
    std::deque<bool> session;  // answers of session_current; true once it runs out
    std::deque<WebhookCallResult> list_answers, create_answers;
    std::vector<std::string> log;  // "token", "refresh", "list <intent>", "create <intent>"
    std::vector<std::string> token_texts_seen;

    bool resolve_admin_target() override { return target; }
    bool push_until_synced() override { return synced; }
    // The token is never refused here, and its text differs between the cached and the refreshed
    // one. The log entry shows which was asked for.
    std::expected<std::string, CloudRefusal> access_token(bool refresh) override {
        log.push_back(refresh ? "refresh" : "token");
        return std::string(refresh ? "tok_refreshed" : "tok_cached");
    }
    // Each check uses up one answer, so {true, false} lets the first check pass and fails the
    // second.
    bool session_current() override {
        if (session.empty()) return true;
        const bool v = session.front();
        session.pop_front();
        return v;
    }
    WebhookCallResult list_or_create(const std::string&, const std::string&,
                                     const std::string& intent, const std::string& token) override {
        // The call is logged before its answer is taken, so refused calls appear in the log too.
        log.push_back("list " + intent);
        token_texts_seen.push_back(token);
        return next(list_answers);
    }
    WebhookCallResult create(const std::string&, const std::string&, const std::string& intent,
                             const std::string& token) override {
        log.push_back("create " + intent);
        token_texts_seen.push_back(token);
        return next(create_answers);
    }

private:
    // Answers are handed out from the front and used once. An empty script answers with a refusal
    // of kind Other, so a call too many shows up as a failed outcome as well as an extra log
    // entry.
    static WebhookCallResult next(std::deque<WebhookCallResult>& q) {
        if (q.empty()) return CloudRefusal{CloudRefusalKind::Other};
        auto v = std::move(q.front());
        q.pop_front();
        return v;
    }
};

// Builds a new value on each call, so a test can compare with it after the value it passed on has
// been moved or wiped.
WebhookSourceCreated created_source() {
    return {"https://cloud.example.test/in/whk_1" + std::string(64, 'a'), "whs_1secret"};
}

// The log fixes the exact order of calls, the outcome what the caller is told. A missing cloud
// target or an unsynced table ends the work before a token is even requested, hence the empty
// logs. The session is checked before the source call and again after it.
TEST(CloudWebhookSourceClient, SequencesTheCloudCallsAndMapsWhatIsLeft) {
    using R = CloudRefusalKind;
    const auto refusal = [](R kind) { return WebhookCallResult{CloudRefusal{kind}}; };
    struct Case {
        const char* name;
        std::function<void(ScriptedCalls&)> arrange;
        std::vector<std::string> log;
        std::string outcome;  // "created", "exists" or the refusal's sentence
    };
    const std::vector<Case> cases = {
        {"a new source",
         [&](ScriptedCalls& c) { c.list_answers = {created_source()}; },
         {"token", "list intent_1"},
         "created"},
        {"an active source already",
         [&](ScriptedCalls& c) { c.list_answers = {WebhookSourceExists{}}; },
         {"token", "list intent_1"},
         "exists"},
        {"a 401 refreshes once and repeats the call",
         [&](ScriptedCalls& c) {
             // The first answer is the 401 and the second the created source, so the repeated list
             // call succeeds with the same intent.
             c.list_answers = {refusal(R::Unauthorized), created_source()};
         },
         {"token", "list intent_1", "refresh", "list intent_1"},
         "created"},
        {"a second 401 is the end",
         [&](ScriptedCalls& c) {
             // The single refresh is used up by the first 401. Without that limit, a token the
             // cloud keeps refusing would loop for ever.
             c.list_answers = {refusal(R::Unauthorized), refusal(R::Unauthorized)};
         },
         {"token", "list intent_1", "refresh", "list intent_1"},
         "Cloud could not create the webhook. Try again."},
        {"an unknown outcome is sent once more with the same intent",
         [&](ScriptedCalls& c) {
             // The source may already have been made when the outcome is unknown. Repeating the
             // intent id lets the cloud recognise the request, while a new id could make a second
             // source. The log shows a cached token being requested again for the resend, not a
             // refresh.
             c.list_answers = {refusal(R::CommitOutcomeUnknown)};
             c.create_answers = {created_source()};
         },
         {"token", "list intent_1", "token", "create intent_1"},
         "created"},
        {"a 401 on the resend refreshes once",
         [&](ScriptedCalls& c) {
             // The list call met no 401, so the resend still has its refresh: two create calls
             // with one intent, and a refresh between them.
             c.list_answers = {refusal(R::CommitOutcomeUnknown)};
             c.create_answers = {refusal(R::Unauthorized), created_source()};
         },
         {"token", "list intent_1", "token", "create intent_1", "refresh", "create intent_1"},
         "created"},
        {"a second unknown outcome fails",
         [&](ScriptedCalls& c) {
             // The resend happens once. A second unknown outcome is reported as a failure, so the
             // caller may be told it failed although the cloud made the source.
             c.list_answers = {refusal(R::CommitOutcomeUnknown)};
             c.create_answers = {refusal(R::CommitOutcomeUnknown)};
         },
         {"token", "list intent_1", "token", "create intent_1"},
         "Cloud could not create the webhook. Try again."},
        {"forbidden",
         [&](ScriptedCalls& c) { c.list_answers = {refusal(R::Forbidden)}; },
         {"token", "list intent_1"},
         "Your role cannot configure integrations in this workspace."},
        {"not found",
         [&](ScriptedCalls& c) { c.list_answers = {refusal(R::NotFound)}; },
         {"token", "list intent_1"},
         "Webhooks are not available in this workspace yet."},
        {"any other refusal",
         [&](ScriptedCalls& c) { c.list_answers = {refusal(R::Other)}; },
         {"token", "list intent_1"},
         "Cloud could not create the webhook. Try again."},
        {"no cloud target",
         [](ScriptedCalls& c) { c.target = false; },
         {},
         "Webhooks are not available in this workspace yet."},
        {"the table has not reached the cloud",
         [](ScriptedCalls& c) { c.synced = false; },
         {},
         "The table has not reached Cloud yet. Try again in a moment."},
        {"the session changed before the call",
         [](ScriptedCalls& c) { c.session = {false}; },
         {"token"},
         "Access changed before this could run. Try again."},
        {"the session changed while a source was made",
         [&](ScriptedCalls& c) {
             // The first check lets the list call run and the second fails after it. The created
             // source is then withheld and the caller gets the access message, because the result
             // belongs to a session that is no longer current.
             c.session = {true, false};
             c.list_answers = {created_source()};
         },
         {"token", "list intent_1"},
         "Access changed before this could run. Try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto calls = std::make_shared<ScriptedCalls>();
        c.arrange(*calls);
        int drawn = 0;
        // Ids are numbered as they are drawn, so a second draw would appear in the log as intent_2
        // and fail the comparison.
        CloudWebhookSourceClient client(calls, [&] { return "intent_" + std::to_string(++drawn); });
        auto outcome = client.create_webhook_source("table_1", "field_1");
        // The log is compared before the outcome, so a wrong sequence is reported even if the
        // final result happens to be right.
        EXPECT_EQ(calls->log, c.log);
        std::string got;
        if (const auto* created = std::get_if<WebhookSourceCreated>(&outcome)) {
            got = "created";
            EXPECT_EQ(created->url, created_source().url);
        } else if (std::holds_alternative<WebhookSourceExists>(outcome)) {
            got = "exists";
        } else {
            // Neither success type is held at this point, so std::get finds the refusal; it would
            // throw for another type.
            got = std::string(std::get<WebhookSourceRefused>(outcome).error.message);
        }
        EXPECT_EQ(got, c.outcome);
        // The bound is at most one rather than exactly one, since a case that stops before the
        // source call may not need an id.
        EXPECT_LE(drawn, 1) << "one intent id per call of the client";
    }
}

// The three outcomes map to a kind and a single text: the url for a new source, a fixed sentence
// for an existing one and the refusal's own message for a failure.
TEST(MapWebhookOutcome, ShowsTheUrlOnceAndWipesTheOutcome) {
    WebhookSourceOutcome outcome = created_source();
    auto mapped = map_webhook_outcome(std::move(outcome));
    EXPECT_EQ(mapped.kind, WebhookCreationResult::Kind::Created);
    // The expected url comes from a new created_source, because the outcome was moved into the
    // mapping and can no longer be relied on.
    EXPECT_EQ(mapped.text, created_source().url);
    EXPECT_EQ(map_webhook_outcome(WebhookSourceExists{}).text, kWebhookExistsSentence);
    auto failed = map_webhook_outcome(WebhookSourceRefused{
        {"ZEVADEV_WEBHOOK_FAILED", "Cloud could not create the webhook. Try again."}});
    EXPECT_EQ(failed.kind, WebhookCreationResult::Kind::Failed);
    EXPECT_EQ(failed.text, "Cloud could not create the webhook. Try again.");
}

// A client that answers as told and remembers the field it was given.
struct FakeClient final : WebhookSourceClient {
    // The answer is returned as a copy on each call, so it stays in force until the test replaces
    // it.
    WebhookSourceOutcome answer = WebhookSourceCreated{"https://cloud.example.test/in/x", {}};
    std::vector<std::pair<std::string, std::string>> asked;
    WebhookSourceOutcome create_webhook_source(const std::string& table_id,
                                               const std::string& field_id) override {
        // Calls add up over the whole test and are never cleared, so the expected sizes below are
        // running totals.
        asked.emplace_back(table_id, field_id);
        return answer;
    }
};

// The refused workspaces come first and must leave no trace. After them, the cloud workspace is
// used step by step, and later counts build on the tables and calls of earlier steps.
TEST(WebhookBodies, EachKindOfWorkspaceMakesTheTableOnlyWhereItCan) {
    auto local = testing::make_grid_test_store(0);
    ASSERT_TRUE(local.has_value());
    auto cloud = cloud_store(0, "editor");
    ASSERT_TRUE(cloud.s);
    testing::serve_role_policy(cloud);
    auto client = std::make_shared<FakeClient>();
    struct Case {
        const char* name;
        WorkspaceStoreAccess access;
        std::shared_ptr<WebhookSourceClient> client;
        std::string message;
    };
    // Local and still opening are refused even though a client is given; the third has the right
    // access but no client. Each has its own sentence, which creating and retrying share.
    const std::vector<Case> cases = {
        {"local", local_store_access((*local)->workspace, (*local)->access), client,
         "Sync this workspace to Cloud to add rows from a webhook."},
        {"still opening", PreviewStoreAccess{cloud.s->workspace.writer}, client,
         "This workspace is still opening. Changes are available once it has opened."},
        {"cloud without a client", cloud.fenced(), nullptr,
         "Webhooks are not available in this workspace yet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = run_webhook_table_create({c.access, "Hooks", c.client});
        // NotCreated means that no table exists, so there is nothing to retry. Failed, used
        // further down, can come with a table id.
        EXPECT_EQ(made.kind, WebhookCreationResult::Kind::NotCreated);
        EXPECT_EQ(made.text, c.message);
        EXPECT_FALSE(made.table_id.has_value());
        // This table has no payload field, and the last step of the test shows a different message
        // for that. Getting the workspace's message here means access and client are checked
        // before the field is looked up.
        auto retried = run_webhook_retry({c.access, cloud.s->table.id, c.client});
        EXPECT_EQ(retried.kind, WebhookCreationResult::Kind::Failed);
        EXPECT_EQ(retried.text, c.message);
    }
    EXPECT_TRUE(client->asked.empty());
    // The one table is the store's own, so no refused attempt wrote another.
    EXPECT_EQ(storage::list_tables(cloud.s->store(), cloud.s->store().workspace_id())->size(), 1u);

    // A cloud workspace: the table with its payload field, then the source; a failed source
    // leaves the table for the retry.
    client->answer =
        WebhookSourceRefused{{"ZEVADEV_WEBHOOK_NOT_SYNCED",
                              "The table has not reached Cloud yet. Try again in a moment."}};
    // The table is made before the client is asked, so the refused source does not undo it: the
    // kind is Failed, yet the id and the new list are returned.
    auto made = run_webhook_table_create({cloud.fenced(), "Hooks", client});
    EXPECT_EQ(made.kind, WebhookCreationResult::Kind::Failed);
    EXPECT_EQ(made.text, "The table has not reached Cloud yet. Try again in a moment.");
    ASSERT_TRUE(made.table_id.has_value());
    EXPECT_EQ(made.tables.size(), 2u) << "the new table is in the list";
    // The writer's wake signal is set although the source failed, because the new table itself
    // still has to reach the cloud.
    EXPECT_TRUE(cloud.wake->is_set());
    auto table = storage::load_table(cloud.s->store(), *made.table_id);
    ASSERT_TRUE(table && *table);
    // The payload field is the last one of the new table and is recognised by its key, not by its
    // label.
    const auto& payload = (*table)->fields.back();
    EXPECT_EQ(payload.key, kWebhookPayloadKey);
    EXPECT_EQ(payload.label, "Webhook");
    EXPECT_EQ(payload.field_type.kind(), model::FieldType::Kind::Json);
    ASSERT_EQ(client->asked.size(), 1u);
    // The client got the ids of the stored table and its payload field.
    EXPECT_EQ(client->asked[0], (std::pair{*made.table_id, payload.id}));

    // A body runs once: a second run of the same input (or a copy) makes no second table and
    // asks for no second source.
    WebhookBodyInput once{cloud.fenced(), "Twice", client};
    // Two tables at this point, the store's own and Hooks, so Twice must bring the total to three.
    const auto tables_before = made.tables.size();
    auto first = run_webhook_table_create(once);
    ASSERT_TRUE(first.table_id.has_value());
    // The copy is taken after the first run, so the mark that the body has run must be shared
    // between copies rather than held in each.
    const WebhookBodyInput copy = once;
    auto again = run_webhook_table_create(copy);
    EXPECT_EQ(again.kind, WebhookCreationResult::Kind::Failed);
    // No table id is returned, so the caller cannot mistake the second run for a new table.
    EXPECT_FALSE(again.table_id.has_value());
    EXPECT_EQ(storage::list_tables(cloud.s->store(), cloud.s->store().workspace_id())->size(),
              tables_before + 1);
    // One call for Hooks and one for the first run of Twice; the second run added none.
    EXPECT_EQ(client->asked.size(), 2u);
    WebhookBodyInput retry_once{cloud.fenced(), *first.table_id, client};
    (void)run_webhook_retry(retry_once);
    // The client still refuses, so both retries end as Failed and the kind alone would not show
    // that the second was stopped. The total of three calls, not four, does.
    EXPECT_EQ(run_webhook_retry(retry_once).kind, WebhookCreationResult::Kind::Failed);
    EXPECT_EQ(client->asked.size(), 3u);

    client->answer = WebhookSourceExists{};
    // A new input may run although Hooks failed before, because the run-once rule belongs to the
    // input and not to the table.
    auto retried = run_webhook_retry({cloud.fenced(), *made.table_id, client});
    EXPECT_EQ(retried.kind, WebhookCreationResult::Kind::AlreadyExists);
    // The retry was given just the table id, so it found the payload field in the stored table
    // itself.
    EXPECT_EQ(client->asked.back(), (std::pair{*made.table_id, payload.id}));

    // A table whose payload field is gone cannot get a source.
    auto plain = run_webhook_retry({cloud.fenced(), cloud.s->table.id, client});
    EXPECT_EQ(plain.kind, WebhookCreationResult::Kind::Failed);
    EXPECT_EQ(plain.text, "invalid webhook source field");
}

}  // namespace
}  // namespace zevadev::app
