/*
 * Drives the life of a paid call against an in-memory SQLite store: a claim writes a record for an
 * intent, an attempt is inserted and marked as dispatched, and then record and attempt are
 * finalized. Later claims read those rows and decide between a replay, a review, a refusal and a
 * new claim. The fixture opens a new store for each of its tests, while the limiter and key tests
 * need no database. Claims and spend slots take the time as an argument, so the boundary cases can
 * be set to the millisecond.
 */
#include "zevadev/storage/integration/attempts.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/integration/paid_call_key.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using model::StorageErrorKind;

// A base time in milliseconds that cases shift by exact offsets. It has to be positive, because a
// claim at time 0 is refused.
constexpr std::int64_t kNow = 1'700'000'000'000;

class Attempts : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_in_memory_store();
        // A fatal failure in SetUp keeps the test body from running, so db() is not reached with
        // an empty store_.
        ASSERT_TRUE(opened.has_value());
        store_.emplace(std::move(*opened));
    }
    sqlite3* db() { return store_->connection(); }
    // Reads the first column of the first row. The -1 stands for "no row", which keeps a failed
    // query apart from a real count of 0.
    std::int64_t count(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        std::int64_t v = -1;
        if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }
    // The two placeholders tell a missing row from a NULL column, so a failed comparison shows
    // which one it was.
    std::string text(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        std::string v = "<none>";
        if (sqlite3_step(st) == SQLITE_ROW) {
            const auto* t = sqlite3_column_text(st, 0);
            // The text is copied here because SQLite's pointer is no longer valid after
            // sqlite3_finalize.
            v = t ? reinterpret_cast<const char*>(t) : "<null>";
        }
        sqlite3_finalize(st);
        return v;
    }
    AttemptResult<ClaimResult> claim(std::string_view intent, std::string_view fp, std::int64_t at) {
        return claim_idempotency_record(db(), "ws", "prov", intent, fp, at);
    }
    // A call settled and succeeded with a paid-call key, as a dispatch leaves it.
    void settle_paid(std::string_view intent, const std::string& key, std::string_view response) {
        // A fatal assertion in a helper leaves only the helper, and the calling test continues.
        ASSERT_TRUE(claim(intent, "fp", kNow));
        auto id = insert_integration_attempt(db(), "ws", "prov", intent, "op", key);
        ASSERT_TRUE(id);
        ASSERT_TRUE(mark_attempt_dispatched(db(), *id));
        // Both rows matter for a later replay: the response is stored with the record, while the
        // key is stored with the attempt. Finalizing just one of them would leave the pair half
        // done.
        ASSERT_TRUE(finalize_idempotency_record(db(), "ws", "prov", intent, IdempotencyStatus::succeeded,
                                                std::string(response), 200));
        ASSERT_TRUE(finalize_attempt(db(), *id, AttemptStatus::settled, std::nullopt));
    }

    // Optional because the handle is opened in SetUp and not in a constructor.
    std::optional<StoreHandle> store_;
};

TEST_F(Attempts, ClaimOfAnIntentByRecordState) {
    struct Case {
        const char* name;
        const char* setup;  // record status, response, locked_at offset, expires_at offset
        std::int64_t locked_ago;
        std::int64_t expires_in;
        const char* status;
        std::optional<const char*> response;
        std::size_t expected;  // ClaimResult index
    };
    // Two boundaries are tested on both sides. A pending lock is still held at 120,000 ms and is
    // stale at 120,001. A record that expires exactly at kNow is not yet expired, while one that
    // expired 1 ms earlier is. Expiry matters only without a response: the succeeded and failed
    // rows that have one are replayed although they are expired.
    const std::vector<Case> cases = {
        {"pending 120,000 ms old", "a", 120'000, 1, "pending", std::nullopt, 1},
        {"pending 120,001 ms old", "b", 120'001, 1, "pending", std::nullopt, 2},
        {"needs review", "c", 0, 1, "needs_review", std::nullopt, 2},
        {"succeeded with response", "d", 0, -1, "succeeded", R"({"ok":1})", 3},
        {"succeeded without response, not expired", "e", 0, 0, "succeeded", std::nullopt, 3},
        {"succeeded without response, expired", "f", 0, -1, "succeeded", std::nullopt, 2},
        {"failed with response", "g", 0, -1, "failed", R"({"error":"x"})", 3},
    };
    for (const auto& c : cases) {
        // The setup letter serves only as a suffix, giving intent_a, intent_b and so on, so that
        // the rows of the cases do not meet.
        const std::string intent = std::string("intent_") + c.setup;
        sqlite3_stmt* st = nullptr;
        // The row is written directly, which lets status, lock time and expiry be combined freely
        // without going through claim.
        ASSERT_EQ(sqlite3_prepare_v2(db(),
                                     "INSERT INTO integration_idempotency_records (workspace_id, "
                                     "provider_id, intent_id, fingerprint, status, http_status, "
                                     "response_json, locked_at, expires_at) VALUES ('ws', 'prov', "
                                     "?1, 'fp', ?2, 200, ?3, ?4, ?5)",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(st, 1, intent.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, c.status, -1, SQLITE_TRANSIENT);
        // SQLite treats a parameter that was not bound as NULL, which is how the cases without a
        // response are stored.
        if (c.response) sqlite3_bind_text(st, 3, *c.response, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 4, kNow - c.locked_ago);
        sqlite3_bind_int64(st, 5, kNow + c.expires_in);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);

        auto result = claim(intent, "fp", kNow);
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().debug();
        EXPECT_EQ(result->index(), c.expected) << c.name;
        // A replay of a record without a response carries a JSON null, hence the "null" in the
        // comparison. Results of other kinds skip these checks; the index above has already judged
        // them.
        if (const auto* replay = std::get_if<Replay>(&*result)) {
            EXPECT_EQ(replay->http_status, 200) << c.name;
            EXPECT_EQ(json::to_compact(replay->response), c.response.value_or("null")) << c.name;
        }
    }
    // The stale pending lock was turned into needs_review, the fresh one kept.
    EXPECT_EQ(text("SELECT status FROM integration_idempotency_records WHERE intent_id = 'intent_b'"),
              "needs_review");
    EXPECT_EQ(text("SELECT status FROM integration_idempotency_records WHERE intent_id = 'intent_a'"),
              "pending");
}

TEST_F(Attempts, ClaimWritesAndRefuses) {
    auto first = claim("intent_1", "fp", kNow);
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<Claimed>(*first));
    // The record's expiry is derived from its lock time: expires_at is locked_at plus
    // kIdempotencyLifetimeMs.
    EXPECT_EQ(count("SELECT expires_at - locked_at FROM integration_idempotency_records"),
              kIdempotencyLifetimeMs);
    // Same intent, another input: refused, nothing written.
    auto changed = claim("intent_1", "fp_other", kNow + 1);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().kind(), StorageErrorKind::IntegrationParameterMismatch);
    // The query needs no filter, as intent_1 is still the only record. Its fingerprint must be the
    // first one.
    EXPECT_EQ(text("SELECT fingerprint FROM integration_idempotency_records"), "fp");

    // A fingerprint of one space counts as empty, and the time has to be above zero. The two cases
    // give different error kinds.
    EXPECT_EQ(claim("intent_2", " ", kNow).error().kind(), StorageErrorKind::EmptyValue);
    EXPECT_EQ(claim("intent_2", "fp", 0).error().kind(), StorageErrorKind::InvalidValue);

    // Inside the caller's transaction the claim joins it and leaves the commit to the caller.
    ASSERT_EQ(sqlite3_exec(db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // SQLite cannot start a transaction inside another, so the claim has to notice the open one.
    // If it committed by itself, the rollback below would not remove the row.
    ASSERT_TRUE(claim("intent_3", "fp", kNow));
    ASSERT_EQ(sqlite3_exec(db(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(count("SELECT count(*) FROM integration_idempotency_records WHERE intent_id = 'intent_3'"), 0);
}

// One limiter with a single slot runs through the whole test, so the order of the calls matters:
// the replay and the guarded call must leave that slot free for intent_y.
TEST_F(Attempts, PaidCallKeyReplayAndGuard) {
    // No daily cap, and one call for each limiter key in a 60,000 ms window.
    SpendLimiter limiter(std::nullopt, 60'000, 1);
    const std::string key = R"({"provider_id":"prov","record_id":"r1"})";
    settle_paid("intent_paid", key, R"({"email":"a@b.co"})");

    // Replay by paid-call key: no slot taken (the window limit of 1 stays free).
    auto replay = claim_integration_call(db(), "ws", "prov", "intent_new", "row", "fp", key, limiter, kNow);
    ASSERT_TRUE(replay);
    ASSERT_TRUE(std::holds_alternative<Replay>(*replay));
    EXPECT_EQ(json::to_compact(std::get<Replay>(*replay).response), R"({"email":"a@b.co"})");
    // The intent is new and only the key matches, so the replay must not leave a record behind for
    // intent_new.
    EXPECT_EQ(count("SELECT count(*) FROM integration_idempotency_records WHERE intent_id = 'intent_new'"), 0);

    // A dispatched attempt with another key blocks that key.
    const std::string open_key = R"({"record_id":"r2"})";
    ASSERT_TRUE(claim("intent_open", "fp", kNow));
    auto open_id = insert_integration_attempt(db(), "ws", "prov", "intent_open", "op", open_key);
    ASSERT_TRUE(open_id);
    // The attempt is left dispatched and not finalized, so its outcome is unknown. A second call
    // with the same key could be paid for twice, and the next claim therefore ends in a review.
    ASSERT_TRUE(mark_attempt_dispatched(db(), *open_id));
    auto guarded = claim_integration_call(db(), "ws", "prov", "intent_x", "row", "fp", open_key, limiter, kNow);
    ASSERT_TRUE(guarded);
    EXPECT_TRUE(std::holds_alternative<NeedsReview>(*guarded));

    // Without a key the intent claim takes the one slot; the next call is capped.
    auto claimed = claim_integration_call(db(), "ws", "prov", "intent_y", "row", "fp", std::nullopt, limiter, kNow);
    ASSERT_TRUE(claimed);
    EXPECT_TRUE(std::holds_alternative<Claimed>(*claimed));
    // Same limiter key and same time as the call for intent_y, so both fall into one window and
    // the limit of 1 is reached.
    auto capped = claim_integration_call(db(), "ws", "prov", "intent_z", "row", "fp", std::nullopt, limiter, kNow);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().kind(), StorageErrorKind::IntegrationSpendCapExceeded);

    // A key whose attempts all failed may be sent again.
    ASSERT_TRUE(finalize_attempt(db(), *open_id, AttemptStatus::failed, std::string("rate_limited")));
    auto again = paid_call_in_flight(db(), "ws", "prov", open_key);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    // A key of blanks is an error and not a plain "no", so a caller cannot take it for a key that
    // is free.
    EXPECT_EQ(paid_call_in_flight(db(), "ws", "prov", "  ").error().kind(), StorageErrorKind::EmptyValue);
}

TEST_F(Attempts, ReleaseUnsentLeavesNothing) {
    SpendLimiter limiter(std::uint32_t{5}, 60'000, 1);
    // The request repeats the workspace, provider, intent and limiter key of the claim below.
    // Together with the same kNow they lead the release to the record and to the slot that were
    // taken.
    DispatchRequest request;
    request.workspace_id = "ws";
    request.provider_id = "prov";
    request.intent_id = "intent_u";
    request.limiter_key = "row";
    auto claimed = claim_integration_call(db(), "ws", "prov", "intent_u", "row", "fp", std::nullopt, limiter, kNow);
    ASSERT_TRUE(claimed);
    auto id = insert_integration_attempt(db(), "ws", "prov", "intent_u", "op", std::nullopt);
    ASSERT_TRUE(id);
    // Undoes three things at once: the attempt row, the idempotency record and the spend slot.
    // With a window limit of 1, the reservation further down can succeed only if the slot was
    // really returned.
    const DispatchOutcome released = release_unsent_claim(db(), limiter, request, *id, "fp", kNow);
    ASSERT_TRUE(std::holds_alternative<NotDispatched>(released));
    // The attempt row is deleted, so the settlement has no id to refer to.
    EXPECT_FALSE(std::get<NotDispatched>(released).settlement.attempt_id);
    EXPECT_EQ(count("SELECT count(*) FROM integration_attempts"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM integration_idempotency_records"), 0);
    // The slot is free again.
    EXPECT_TRUE(reserve_spend_slot(limiter, "ws", "row", kNow));
    // A second release finds no attempt.
    const DispatchOutcome twice = release_unsent_claim(db(), limiter, request, *id, "fp", kNow);
    // The error arrives as one alternative of the outcome and not through a separate result type,
    // so callers have to test for it.
    ASSERT_TRUE(std::holds_alternative<model::StorageError>(twice));
}

// Finalizing a row that does not exist is an error, so a mistyped id does not pass unnoticed as an
// update of zero rows.
TEST_F(Attempts, FinalizeAndReviewClass) {
    ASSERT_EQ(finalize_attempt(db(), "attempt_none", AttemptStatus::settled, std::nullopt).error().kind(),
              StorageErrorKind::InvalidValue);
    ASSERT_EQ(finalize_idempotency_record(db(), "ws", "prov", "intent_none", IdempotencyStatus::failed,
                                          std::nullopt, std::nullopt)
                  .error()
                  .kind(),
              StorageErrorKind::InvalidValue);
    EXPECT_EQ(insert_integration_attempt(db(), "ws", "prov", "i", " ", std::nullopt).error().kind(),
              StorageErrorKind::EmptyValue);
    // An empty key is refused, whereas nullopt is accepted and means that the call has no key.
    EXPECT_EQ(insert_integration_attempt(db(), "ws", "prov", "i", "op", std::string("")).error().kind(),
              StorageErrorKind::EmptyValue);

    // Codes from before the dispatch keep their own name. The post-dispatch timeout and the
    // ambiguous code both become provider_response_lost, since the provider may have acted. Other
    // codes give no class, and neither does a body that is not an object, even when it contains a
    // known code.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"error":"provider_pre_dispatch_dns"})", "provider_pre_dispatch_dns"},
        {R"({"error":"provider_pre_dispatch_connect"})", "provider_pre_dispatch_connect"},
        {R"({"error":"provider_post_dispatch_timeout"})", "provider_response_lost"},
        {R"({"error":"provider_unknown_ambiguous"})", "provider_response_lost"},
        {R"({"error":"provider_response_lost"})", "provider_response_lost"},
        {R"({"error":"rate_limited"})", std::nullopt},
        {R"(["provider_post_dispatch_io"])", std::nullopt},
    };
    int n = 0;
    for (const auto& [response, expected] : cases) {
        const std::string intent = "intent_r" + std::to_string(n++);
        ASSERT_TRUE(claim(intent, "fp", kNow));
        ASSERT_TRUE(finalize_idempotency_record(db(), "ws", "prov", intent, IdempotencyStatus::needs_review,
                                                response, std::nullopt));
        // Two layers: the outer result says whether the lookup worked, the inner optional whether
        // a class was found. A missing record, checked after the loop, is a success with no class.
        auto code = stored_review_class(db(), "ws", "prov", intent);
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, expected) << response;
    }
    auto none = stored_review_class(db(), "ws", "prov", "intent_missing");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

// Limits are 4 calls a day for a workspace and 3 in 60,000 ms for a limiter key. Calls at +0, +1
// and +2 fill the window. At +59,999 the first is still inside and the call is refused; at +60,000
// it has left and the fourth succeeds. The refused call uses up nothing, otherwise the daily cap
// would already be reached there.
TEST(SpendLimiter, Windows) {
    SpendLimiter limiter(std::uint32_t{4}, 60'000, 3);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(limiter.reserve("ws", "k", kNow + i));
    auto fourth = limiter.reserve("ws", "k", kNow + 59'999);
    ASSERT_FALSE(fourth);
    EXPECT_EQ(fourth.error().kind(), StorageErrorKind::IntegrationSpendCapExceeded);
    // The first call's slot frees once its time is a full window old.
    EXPECT_TRUE(limiter.reserve("ws", "k", kNow + 60'000));
    // The daily cap (4) counts across limiter keys.
    auto other_key = limiter.reserve("ws", "other", kNow + 60'001);
    ASSERT_FALSE(other_key);
    // Another workspace has its own daily count, so the same limiter key and time succeed.
    EXPECT_TRUE(limiter.reserve("ws2", "other", kNow + 60'001));

    // Releasing a time pruned as expired counts as released; one never taken does not.
    EXPECT_TRUE(limiter.release("ws", "k", kNow));
    EXPECT_FALSE(limiter.release("ws", "k", kNow + 123'456'789));

    // A window limit of 0 means that no call is allowed, not that there is no limit.
    SpendLimiter closed(std::nullopt, 60'000, 0);
    EXPECT_FALSE(closed.reserve("ws", "k", kNow));
}

// The input hash depends on the content and not on the member order, so both objects hash alike.
// The record stays a separate part of the key, which keeps equal inputs of two rows apart.
TEST(PaidCallKey, Parts) {
    auto a = json::parse(R"({"email":"a@b.co","name":"A"})");
    auto b = json::parse(R"({"name":"A","email":"a@b.co"})");
    auto ka = prepare_paid_call_key("prov", "rec_1", *a, "cfg", std::nullopt);
    auto kb = prepare_paid_call_key("prov", "rec_2", *b, "cfg", std::nullopt);
    ASSERT_TRUE(ka && kb);
    EXPECT_EQ(ka->input_hash, kb->input_hash);
    EXPECT_NE(ka->record_id, kb->record_id);
    EXPECT_EQ(ka->input_hash.size(), 67u);
    EXPECT_EQ(paid_call_key_text(*ka), R"({"provider_id":"prov","record_id":"rec_1","input_hash":")" +
                                           ka->input_hash + R"(","config_hash":"cfg"})");

    // The salt is trimmed to s1, but the hash keeps its leading space. Without a salt even a blank
    // hash passes unchanged; it is prepare_paid_call_key that refuses it, as the "blank hash" case
    // below shows.
    EXPECT_EQ(*salted_config_hash(" cfg", std::string("  s1 ")), "force:s1: cfg");
    EXPECT_EQ(*salted_config_hash(" ", std::nullopt), " ");
    struct Case {
        const char* name;
        std::string provider;
        std::string record;
        std::string config;
        std::optional<std::string> salt;
        const char* label;
    };
    // Each row breaks one part and expects the label of that part. The last row leaves both
    // provider and record empty and expects "provider", which fixes the order of the checks.
    const std::vector<Case> cases = {
        {"blank salt", "p", "r", "c", std::string(" "), "force salt"},
        {"salted blank hash", "p", "r", " ", std::string("s"), "config hash"},
        {"blank hash", "p", "r", " ", std::nullopt, "config hash"},
        {"blank record", "p", " ", "c", std::nullopt, "record"},
        {"provider first", "", "", "c", std::nullopt, "provider"},
    };
    for (const auto& c : cases) {
        // The input is the same valid object throughout, so a refusal can only come from the other
        // parts.
        auto key = prepare_paid_call_key(c.provider, c.record, *a, c.config, c.salt);
        ASSERT_FALSE(key) << c.name;
        EXPECT_EQ(key.error(), model::StorageError::empty_value(c.label)) << c.name;
    }
}

}  // namespace
}  // namespace zevadev::storage
