/*
 * Tests the path of one provider call, from its claim in the store through the send to the settled
 * result, along with the credentials it uses. The dispatch tests queue answers on a scripted
 * sender, dispatch a request and compare the outcome with two tables: integration_attempts for the
 * attempt itself and integration_idempotency_records for the answer that a later call can replay.
 * The rows are written before the request goes out, and the way the send ends decides whether they
 * are settled, marked failed, held for review or removed. Two smaller suites cover the OAuth token
 * cache and the secret texts taken from a credential.
 */
#include "zevadev/desktop_runtime/enrichment/provider_dispatch.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "dispatch_fixture.hpp"

namespace zevadev::desktop_runtime {
namespace {

using testing::DispatchStore;
using testing::parse;
using model::StorageError;
using model::StorageErrorKind;
namespace json = platform::json;
namespace kit = connector_kit;

// Returns the settlement of an outcome; keep the outcome alive while the reference is in use. If
// there is none, the test is marked as failed with the stored error's text, and an empty static
// settlement is returned so that the caller's next checks do not read through a null pointer.
const storage::Settlement& settled(const storage::DispatchOutcome& outcome) {
    const storage::Settlement* s = storage::outcome_settlement(outcome);
    EXPECT_NE(s, nullptr) << (std::holds_alternative<StorageError>(outcome)
                                  ? std::get<StorageError>(outcome).debug()
                                  : std::string());
    static const storage::Settlement none;
    return s != nullptr ? *s : none;
}

// No stored row may hold the call's secret in any of its forms.
void expect_no_secret(DispatchStore& s, const std::string& secret) {
    // In SQL, joining text to NULL gives NULL, and group_concat skips NULL values. The coalesce
    // therefore keeps an attempt without a paid_call_key in the searched text, along with its
    // error_class.
    for (const char* sql : {"SELECT group_concat(response_json, ' ') FROM integration_idempotency_records",
                            "SELECT group_concat(coalesce(paid_call_key, '') || error_class, ' ') FROM integration_attempts"}) {
        const std::string stored = s.text(sql);
        EXPECT_EQ(stored.find(secret), std::string::npos) << stored;
        // The slash in the fixture's key can turn into %2F in a URL or into \/ in JSON. These two
        // patterns are fixed and are searched whichever secret the caller passes.
        EXPECT_EQ(stored.find("sk%2Flive"), std::string::npos) << stored;
        EXPECT_EQ(stored.find("sk\\/live"), std::string::npos) << stored;
    }
}

TEST(ProviderDispatch, SettlesAnsweredCalls) {
    struct Case {
        const char* name;
        std::uint16_t status;
        std::string body;
        std::optional<std::string> failure_code;
        const char* attempt_status;
        const char* record_status;
        std::function<void(const json::Value&)> check;
    };
    // In the case that echoes the key in a success, sk/live 123 comes back percent-encoded as
    // sk%2Flive%20123. The whole encoded text has to be replaced, so a search for the plain key
    // would not be enough.
    const std::vector<Case> cases = {
        {"contract success", 200, R"({"data":{"email":"x@y.co"},"extra":1})", std::nullopt, "settled",
         "succeeded",
         [](const json::Value& v) {
             // The email sits under "data" in the answer but at the top level of the stored value,
             // next to the outcome and the HTTP status that are added to it.
             EXPECT_EQ(v.find("_zevadev_outcome")->as_string(), "found");
             EXPECT_EQ(v.find("email")->as_string(), "x@y.co");
             EXPECT_EQ(v.find("http_status")->as_u64(), 200u);
         }},
        {"2xx that does not map", 200, R"({"nothing":1})", std::string("answer_mismatch"), "failed",
         "failed",
         [](const json::Value& v) {
             // A status of 200 is not enough for success. When the answer does not map, the call
             // is settled as failed and the stored value becomes an error envelope, which can be
             // read back with its label.
             EXPECT_EQ(v.find("error")->as_string(), "answer_mismatch");
             EXPECT_EQ(storage::read_result_error_envelope(v)->label, "Unusable answer");
         }},
        {"failure echoing the key", 400, R"({"message":"bad key sk/live 123"})",
         std::string("invalid_input"), "failed", "failed",
         [](const json::Value& v) {
             // Exactly two members means that the provider's message, which repeats the key, was
             // not copied into the envelope.
             EXPECT_EQ(v.members().size(), 2u);
             EXPECT_EQ(v.find("error")->as_string(), "invalid_input");
         }},
        {"success echoing the key is redacted", 200,
         R"({"data":{"email":"x@y.co"},"echo":"key=sk%2Flive%20123"})", std::nullopt, "settled",
         "succeeded",
         [](const json::Value& v) { EXPECT_EQ(v.find("echo")->as_string(), "key=[REDACTED]"); }},
        {"over-large answer is trimmed", 200,
         R"({"data":{"email":"x@y.co"},"blob":")" + std::string(70'000, 'b') + R"(","small":1})",
         std::nullopt, "settled", "succeeded",
         [](const json::Value& v) {
             // The 70'000-character member is dropped and a marker records that something was cut.
             // What is left has to fit the storage limit, marker included.
             EXPECT_EQ(v.find("blob"), nullptr);
             EXPECT_NE(v.find("_zevadev_trimmed"), nullptr);
             EXPECT_LE(json::to_compact(v).size(), storage::kStoredAnswerLimit);
         }},
        {"provider unavailable", 503, R"({"message":"down"})", std::string("provider_unavailable"),
         "failed", "failed", [](const json::Value&) {}},
    };
    for (const auto& c : cases) {
        // Each case gets a new store, so each table holds a single row and the queries below need
        // no filter.
        DispatchStore s;
        s.sender.answer(c.status, c.body);
        const auto outcome = s.dispatch(s.request());
        // A refusal by the provider is still an answer. The 400 and the 503 arrive as Answered
        // too, and failure_code is what tells them from a success.
        ASSERT_TRUE(std::holds_alternative<storage::Answered>(outcome)) << c.name;
        const auto& st = settled(outcome);
        EXPECT_EQ(st.failure_code, c.failure_code) << c.name;
        EXPECT_EQ(st.http_status, c.status) << c.name;
        ASSERT_TRUE(st.stored_value) << c.name;
        c.check(*st.stored_value);
        EXPECT_EQ(s.text("SELECT status FROM integration_attempts"), c.attempt_status) << c.name;
        EXPECT_EQ(s.text("SELECT status FROM integration_idempotency_records"), c.record_status) << c.name;
        // The caller gets the same value that was stored. Both sides are compared as parsed JSON,
        // so spacing in the stored text does not matter.
        EXPECT_EQ(parse(s.text("SELECT response_json FROM integration_idempotency_records")), *st.stored_value)
            << c.name;
        ASSERT_EQ(s.sender.sent.size(), 1u);
        // The request has to carry the key unchanged; redaction applies to what is stored, not to
        // what is sent.
        EXPECT_EQ(s.sender.sent[0].headers, (kit::HeaderPairs{{"X-Key", "sk/live 123"}})) << c.name;
        expect_no_secret(s, "sk/live 123");
    }
}

TEST(ProviderDispatch, ResultsRuleAcceptsA404) {
    DispatchStore s;
    kit::ResultDeclaration declaration;
    declaration.fields = {{"email", "/email"}};
    // A 404 counts as a valid result only if /code is NOT_FOUND. The second answer has the same
    // status but another code, so the rule does not match and the call fails with invalid_input.
    declaration.settled = {kit::SettledRule{404, kit::Match{"/code", "NOT_FOUND"}, storage::ResultClass::not_found}};
    s.integration.results = declaration;
    s.sender.answer(404, R"({"code":"NOT_FOUND"})");
    s.sender.answer(404, R"({"code":"OTHER"})");
    // The two dispatches use different records, so the second cannot be answered by replaying the
    // first.
    const auto accepted = s.dispatch(s.request("rec_1"));
    ASSERT_TRUE(std::holds_alternative<storage::Answered>(accepted));
    EXPECT_FALSE(settled(accepted).failure_code);
    EXPECT_EQ(json::to_compact(*settled(accepted).stored_value->find("_zevadev_result")),
              R"({"outcome":"not_found"})");
    const auto refused = s.dispatch(s.request("rec_2"));
    EXPECT_EQ(settled(refused).failure_code, std::optional<std::string>("invalid_input"));
}

// A method whose outputs read under a pointer of the answer is classified on that part too: its
// rules are written against it, so against the whole answer every found address read "not found".
TEST(ProviderDispatch, ResultsReadThePartOfTheAnswerTheOutputsRead) {
    struct Case {
        const char* name;
        std::optional<std::string> root;
        const char* body;
        const char* result;
    };
    // A root that the answer lacks is not an error: with /contact the whole answer is read, it has
    // no top-level email, and the result is not_found although "data" holds an address. Without a
    // root, /email applies to the whole answer as well, and there the top-level address is found.
    const Case cases[] = {
        {"under the root", "/data", R"({"data":{"email":"x@y.co"}})",
         R"({"verdict":"valid","outcome":"valid","email":"x@y.co"})"},
        {"nothing under the root", "/data", R"({"data":{"email":" "}})",
         R"({"verdict":"not_found","outcome":"not_found"})"},
        {"a root the answer lacks reads the whole answer", "/contact", R"({"data":{"email":"x@y.co"}})",
         R"({"verdict":"not_found","outcome":"not_found"})"},
        {"no root", std::nullopt, R"({"email":"x@y.co","data":{"email":"x@y.co"}})",
         R"({"verdict":"valid","outcome":"valid","email":"x@y.co"})"},
    };
    for (const auto& c : cases) {
        DispatchStore s;
        kit::ResultDeclaration declaration;
        declaration.capability = storage::ResultCapability::email_validation;
        declaration.fields = {{"email", "/email"}};
        // The two rules split the cases between them. A single space does not count as present,
        // and an email that is missing altogether gives the same not_found.
        declaration.rules = {{"/email", storage::RuleTest::blank, "", false, storage::ResultClass::not_found, false},
                             {"/email", storage::RuleTest::present, "", false, storage::ResultClass::valid, true}};
        s.integration.results = declaration;
        s.integration.root = c.root;
        s.sender.answer(200, c.body);
        const auto outcome = s.dispatch(s.request());
        ASSERT_TRUE(std::holds_alternative<storage::Answered>(outcome)) << c.name;
        const json::Value* result = settled(outcome).stored_value->find("_zevadev_result");
        ASSERT_NE(result, nullptr) << c.name;
        // Compared as compact text, so the order of members counts as well. The email is part of
        // the result only in the valid cases.
        EXPECT_EQ(json::to_compact(*result), c.result) << c.name;
    }
}

TEST(ProviderDispatch, TransportKinds) {
    using K = model::ProviderTransportKind;
    struct Case {
        K kind;
        bool unreached;
        const char* attempt_status;
        const char* stored;
    };
    // Only a failed name lookup or a failed connection shows that the provider never received the
    // request. The other kinds, even a cancel classed as before dispatch, are treated as possibly
    // received and perhaps charged, so they are held for review under one shared code.
    const std::vector<Case> cases = {
        {K::PreDispatchDns, true, "failed", "provider_pre_dispatch_dns"},
        {K::PreDispatchConnect, true, "failed", "provider_pre_dispatch_connect"},
        {K::PreDispatchCancelled, false, "needs_review", "provider_response_lost"},
        {K::PostDispatchTimeout, false, "needs_review", "provider_response_lost"},
        {K::PostDispatchIo, false, "needs_review", "provider_response_lost"},
        {K::PostDispatchCancelled, false, "needs_review", "provider_response_lost"},
        {K::ResponseTooLarge, false, "needs_review", "provider_response_lost"},
        {K::InvalidSuccessBody, false, "needs_review", "provider_response_lost"},
        {K::UnknownAmbiguous, false, "needs_review", "provider_response_lost"},
    };
    for (const auto& c : cases) {
        DispatchStore s;
        s.sender.script.push_back([&](const kit::ProviderHttpRequest&) -> SendResult {
            return StorageError::provider_transport(c.kind);
        });
        const auto outcome = s.dispatch(s.request());
        const std::string code(model::provider_transport_code(c.kind));
        EXPECT_EQ(std::holds_alternative<storage::TransportUnreached>(outcome), c.unreached) << code;
        EXPECT_EQ(std::holds_alternative<storage::TransportUnresolved>(outcome), !c.unreached) << code;
        EXPECT_EQ(settled(outcome).failure_code, std::optional<std::string>(c.stored)) << code;
        // The attempt keeps the exact transport code, while the caller and the record get the
        // broader one. A PostDispatchTimeout, for instance, is told apart from a PostDispatchIo
        // only here.
        EXPECT_EQ(s.text("SELECT status || ' ' || error_class FROM integration_attempts"),
                  std::string(c.attempt_status) + " " + code);
        // The record is needs_review for the two unreached kinds as well, although their attempt
        // is marked failed.
        EXPECT_EQ(s.text("SELECT status || ' ' || response_json FROM integration_idempotency_records"),
                  std::string("needs_review {\"error\":\"") + c.stored + "\"}");
        // A later dispatch of the same row sends nothing while the paid call awaits review.
        const auto again = s.dispatch(s.request());
        if (!c.unreached) {
            ASSERT_TRUE(std::holds_alternative<storage::NotDispatched>(again)) << code;
            EXPECT_EQ(settled(again).failure_code, std::optional<std::string>("provider_response_lost"));
            EXPECT_EQ(s.sender.sent.size(), 1u) << code;
        }
    }
    // Any other sender error is an ambiguous send.
    DispatchStore s;
    // storage_failed is not a transport kind and says nothing about whether the request went out,
    // so it is handled like the unresolved kinds above.
    s.sender.script.push_back([](const kit::ProviderHttpRequest&) -> SendResult { return StorageError::storage_failed(); });
    const auto other = s.dispatch(s.request());
    EXPECT_TRUE(std::holds_alternative<storage::TransportUnresolved>(other));
    EXPECT_EQ(s.text("SELECT error_class FROM integration_attempts"), "provider_unknown_ambiguous");
}

TEST(ProviderDispatch, ReplayAndReview) {
    DispatchStore s;
    s.sender.answer(200, R"({"data":{"email":"x@y.co"}})");
    const auto first = s.dispatch(s.request());
    ASSERT_TRUE(std::holds_alternative<storage::Answered>(first));
    // Same record and input under a new intent: answered from the settled call.
    const auto replay = s.dispatch(s.request());
    ASSERT_TRUE(std::holds_alternative<storage::NotDispatched>(replay));
    EXPECT_EQ(settled(replay).claim, storage::ClaimState::replay);
    EXPECT_EQ(settled(replay).stored_value, settled(first).stored_value);
    EXPECT_EQ(s.sender.sent.size(), 1u);

    // A paid call left dispatched (no stored code) still tells the row why it has no answer.
    auto parts = std::get<storage::EnrichmentRowPurpose>(s.request("rec_9").purpose).parts;
    const std::string key = storage::paid_call_key_text(*parts);
    auto open = storage::insert_integration_attempt(s.db(), "ws", "fakeprov", "intent_lost", "lookup", key);
    ASSERT_TRUE(open);
    ASSERT_TRUE(storage::mark_attempt_dispatched(s.db(), *open));
    const auto lost = s.dispatch(s.request("rec_9"));
    ASSERT_TRUE(std::holds_alternative<storage::NotDispatched>(lost));
    EXPECT_EQ(settled(lost).claim, storage::ClaimState::needs_review);
    EXPECT_EQ(settled(lost).failure_code, std::optional<std::string>("provider_response_lost"));
}

TEST(ProviderDispatch, RefusalsAndUnsentCalls) {
    {
        DispatchStore s;
        kit::CancellationToken token;
        token.cancel();
        DispatchContext ctx{s.integration, s.sender, s.credential, s.limiter, s.catalog};
        // Called directly and not through the fixture so that the test can pass its own token. The
        // token is already cancelled, and the dispatch has to stop before it writes an attempt or
        // a record.
        const auto cancelled = dispatch_integration_call(*s.store, ctx, s.request(), token);
        ASSERT_TRUE(std::holds_alternative<storage::NotDispatched>(cancelled));
        EXPECT_FALSE(settled(cancelled).attempt_id);
        EXPECT_EQ(s.count("SELECT count(*) FROM integration_idempotency_records"), 0);
    }
    {
        // The sender reports nothing sent: both rows go and the slot is free again.
        class Unsent final : public ProviderSender {
            SendResult send(const kit::ProviderHttpRequest&, const kit::CancellationToken&) override {
                return NotSent{};
            }
        } unsent;
        DispatchStore s;
        // The last argument allows a single call. If the unsent call kept its slot, the second
        // dispatch below would return the spend cap error, as the third one does in
        // RateLimitedCallGivesItsSlotBack.
        storage::SpendLimiter one(std::nullopt, 60'000, 1);
        RowDispatchContext ctx{false, s.store, DispatchContext{s.integration, unsent, s.credential, one, s.catalog}};
        const auto first = dispatch_row_call(ctx, s.request());
        ASSERT_TRUE(std::holds_alternative<storage::NotDispatched>(first));
        // Nothing was sent, so nothing may stay behind: an attempt still marked as dispatched
        // would hold later calls for this record for review.
        EXPECT_EQ(s.count("SELECT count(*) FROM integration_attempts"), 0);
        EXPECT_EQ(s.count("SELECT count(*) FROM integration_idempotency_records"), 0);
        EXPECT_TRUE(std::holds_alternative<storage::NotDispatched>(dispatch_row_call(ctx, s.request())));
    }
    // In both modes provider calls may not leave from the local machine. The refusal has to come
    // before the send, which the empty sent list checks.
    for (const char* mode : {"local_cache", "cloud_primary"}) {
        DispatchStore s;
        ASSERT_EQ(sqlite3_exec(s.db(),
                               (std::string("INSERT INTO sync_workspace_state (workspace_id, data_mode) VALUES ('ws', '") +
                                mode + "')")
                                   .c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        const auto refused = s.dispatch(s.request());
        ASSERT_TRUE(std::holds_alternative<StorageError>(refused));
        EXPECT_EQ(std::get<StorageError>(refused),
                  StorageError::invalid_value("provider_http_cloud_mode_no_local_egress"));
        EXPECT_TRUE(s.sender.sent.empty());
    }
    {
        DispatchStore s;
        // The integration handed to the dispatch has to be for the provider that the request
        // names.
        s.integration.provider = "other";
        EXPECT_EQ(std::get<StorageError>(s.dispatch(s.request())), StorageError::invalid_value("integration provider"));
        s.integration.provider = "fakeprov";
        auto r = s.request();
        // The method has to be known too. This check and the provider check both come before the
        // claim, so neither refusal leaves a record.
        r.operation = "unknown";
        EXPECT_EQ(std::get<StorageError>(s.dispatch(r)), StorageError::invalid_value("integration method"));
        EXPECT_EQ(s.count("SELECT count(*) FROM integration_idempotency_records"), 0);
    }
}

TEST(ProviderDispatch, WorkspaceSwitchWhileOnTheNetwork) {
    // The flag must make no difference here: the store is unlocked during the send with either
    // value.
    for (const bool release_lock : {true, false}) {
        SCOPED_TRACE(release_lock ? "release flag" : "no release flag");
        DispatchStore s;
        bool store_free = false;
        s.sender.script.push_back([&](const kit::ProviderHttpRequest&) -> SendResult {
            // The request runs with the store unlocked: other workers can claim meanwhile.
            std::thread([&] {
                // The probe needs a thread of its own, because trying a mutex from a thread that
                // might already hold it would prove nothing. The join makes sure that store_free
                // is set before the send returns.
                std::unique_lock probe(s.store->mutex, std::try_to_lock);
                store_free = probe.owns_lock();
            }).join();
            // The workspace changes between the claim and the settling. The answer belongs to a
            // call claimed under "ws", so it must not be settled while the writer is on "other".
            s.store->writer.set_workspace_id("other");
            return SentAnswer{200, parse(R"({"data":{"email":"x@y.co"}})"), {}};
        });
        const auto outcome = s.dispatch(s.request(), release_lock);
        EXPECT_TRUE(store_free);
        ASSERT_TRUE(std::holds_alternative<StorageError>(outcome));
        EXPECT_EQ(std::get<StorageError>(outcome), StorageError::invalid_value("integration workspace changed"));
        // Although the provider answered 200, neither row is settled: the attempt stays dispatched
        // and the record stays pending.
        EXPECT_EQ(s.text("SELECT status FROM integration_attempts"), "dispatched");
        EXPECT_EQ(s.text("SELECT status FROM integration_idempotency_records"), "pending");
    }
}

TEST(ProviderDispatch, RateLimitedCallGivesItsSlotBack) {
    DispatchStore s;
    // One slot serves the whole sequence: the 429 for rec_1 gives it back, the 200 for rec_2 keeps
    // it, and rec_3 then meets the cap.
    storage::SpendLimiter one(std::nullopt, 60'000, 1);
    RowDispatchContext ctx{false, s.store, DispatchContext{s.integration, s.sender, s.credential, one, s.catalog}};
    s.sender.answer(429, R"({"message":"slow down"})");
    s.sender.answer(200, R"({"data":{"email":"x@y.co"}})");
    // Each call uses its own record, so none is answered by replay and each one has to ask the
    // limiter.
    const auto limited = dispatch_row_call(ctx, s.request("rec_1"));
    EXPECT_EQ(settled(limited).failure_code, std::optional<std::string>("rate_limited"));
    const auto next = dispatch_row_call(ctx, s.request("rec_2"));
    ASSERT_TRUE(std::holds_alternative<storage::Answered>(next));
    EXPECT_FALSE(settled(next).failure_code);
    // Answered calls other than 429 keep their slot.
    const auto capped = dispatch_row_call(ctx, s.request("rec_3"));
    // The cap comes back as a StorageError and not as a settled failure, so failure_code cannot be
    // used to detect it.
    ASSERT_TRUE(std::holds_alternative<StorageError>(capped));
    EXPECT_EQ(std::get<StorageError>(capped).kind(), StorageErrorKind::IntegrationSpendCapExceeded);
}

TEST(ProviderDispatch, OAuthTokenEvictedAfter401) {
    DispatchStore s(testing::fake_pack({kit::ProviderAuth::OAuth{"/oauth/token"}}));
    // The token request goes to the credential's url joined with the path from the provider's
    // auth, here /oauth/token. The client key is used by this test alone, because cached tokens
    // can outlive a test.
    s.credential = R"({"v":1,"url":"https://inst.test","key":"client_401","secret":"cs_1"})";
    // The four answers are served in order: token, refused call, new token, good call. Had tok_1
    // stayed cached for its 600 s, the call for rec_2 would have used it and received the second
    // token answer as its result.
    s.sender.answer(200, R"({"access_token":"tok_1","expires_in":600})");
    s.sender.answer(401, R"({"message":"expired"})");
    s.sender.answer(200, R"({"access_token":"tok_2","expires_in":600})");
    s.sender.answer(200, R"({"data":{"email":"x@y.co"}})");
    // The 401 ends this dispatch as auth_failed without a second try. The new token is fetched
    // only by the next dispatch.
    EXPECT_EQ(settled(s.dispatch(s.request("rec_1"))).failure_code, std::optional<std::string>("auth_failed"));
    EXPECT_FALSE(settled(s.dispatch(s.request("rec_2"))).failure_code);
    ASSERT_EQ(s.sender.sent.size(), 4u);
    EXPECT_EQ(s.sender.sent[0].url, "https://inst.test/oauth/token");
    EXPECT_EQ(s.sender.sent[1].headers, (kit::HeaderPairs{{"Authorization", "Bearer tok_1"}}));
    EXPECT_EQ(s.sender.sent[3].headers, (kit::HeaderPairs{{"Authorization", "Bearer tok_2"}}));
    // Both the fetched token and the client secret used to get it count as secrets of the call.
    expect_no_secret(s, "tok_1");
    expect_no_secret(s, "cs_1");
}

TEST(OAuthTokens, CacheLifetimeAndRefusedTokens) {
    testing::ScriptedSender sender;
    const kit::CancellationToken token;
    // The loader is given no cache object, so its tokens live in state shared across calls. A
    // client key used elsewhere could bring back a token that another test loaded.
    const std::string credential = R"({"v":1,"url":"https://inst.test","key":"client_life","secret":"cs"})";
    // The time is an argument, so expiry can be tested to the millisecond without waiting.
    constexpr std::int64_t t0 = 1'700'000'000'000;
    sender.answer(200, R"({"access_token":"life_1","expires_in":600})");
    sender.answer(200, R"({"access_token":"life_2","expires_in":600})");
    EXPECT_EQ(load_oauth_token_at("p", "https://t.test/token", credential, sender, token, t0)->access_token, "life_1");
    // A token stated to last 600 s is reused for only 540 s. At t0 + 539'999 ms the cached one is
    // returned, and at t0 + 540'000 ms a new one is requested, so no token is handed out in its
    // last minute.
    EXPECT_EQ(load_oauth_token_at("p", "https://t.test/token", credential, sender, token, t0 + 539'999)->access_token,
              "life_1");
    EXPECT_EQ(load_oauth_token_at("p", "https://t.test/token", credential, sender, token, t0 + 540'000)->access_token,
              "life_2");
    // Three loads but two requests: the middle one came from the cache.
    EXPECT_EQ(sender.sent.size(), 2u);

    // A changed client secret is another key.
    sender.answer(200, R"({"access_token":"other_secret"})");
    const std::string changed = R"({"v":1,"url":"https://inst.test","key":"client_life","secret":"cs2"})";
    // At t0 + 1 the cached life_2 has not run out, so getting other_secret shows that the client
    // secret is part of the cache key.
    EXPECT_EQ(load_oauth_token_at("p", "https://t.test/token", changed, sender, token, t0 + 1)->access_token,
              "other_secret");

    // A refused token is never cached: the next call asks again.
    const std::string refused = R"({"v":1,"url":"https://inst.test","key":"client_refused","secret":"cs"})";
    // The JSON escape \n becomes a real line break inside the token, and such a text cannot be
    // sent as a header value.
    sender.answer(200, R"({"access_token":"bad\ntoken"})");
    sender.answer(200, R"({"access_token":"good"})");
    auto first = load_oauth_token_at("p", "/token", refused, sender, token, t0);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), StorageError::invalid_value("oauth token"));
    // The time is still t0, so the good token comes from a new request and not from an expiry.
    EXPECT_EQ(load_oauth_token_at("p", "/token", refused, sender, token, t0)->access_token, "good");

    EXPECT_FALSE(oauth_credential_fields("p", R"({"url":"u","key":"k","secret":"s"})"));
}

TEST(CallCredentials, SecretTextsInOrder) {
    kit::ProviderCatalog catalog;
    testing::FakeIntegration custom;
    custom.provider = "custom_http";
    // The first value has outer spaces, a lower-case scheme and a space inside the token, so its
    // raw, trimmed and scheme-free forms all differ.
    const std::string credential = R"({"Authorization":" bearer tok en ","X-Other":"Token abc"})";
    const SecretTexts secrets = collect_credential_secrets(custom, credential, std::string("oauth_tok"), catalog);
    // The order is part of the check: the bare token, the trimmed value and the raw value, then
    // the next header, the whole credential and the OAuth token. Equal forms are listed once, so
    // "Token abc", which has no outer spaces, appears a single time.
    EXPECT_EQ(std::vector<std::string>(secrets.texts().begin(), secrets.texts().end()),
              (std::vector<std::string>{"tok en", "bearer tok en", " bearer tok en ", "Token abc", credential,
                                        "oauth_tok"}));
    testing::FakeIntegration unlisted;
    // The catalog is empty and the credential is not JSON, so there are no headers to take apart.
    // The whole text still counts as a secret, and the absent OAuth token adds no entry.
    const SecretTexts plain = collect_credential_secrets(unlisted, "not json", std::nullopt, catalog);
    EXPECT_EQ(std::vector<std::string>(plain.texts().begin(), plain.texts().end()),
              (std::vector<std::string>{"not json"}));
}

}  // namespace
}  // namespace zevadev::desktop_runtime
