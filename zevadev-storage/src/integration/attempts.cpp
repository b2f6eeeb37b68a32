/*
 * Guards paid provider calls against repeats and overspending, using attempt rows, idempotency
 * records and an in-memory limiter. claim_integration_call looks for an earlier call with the same
 * paid call key, then reserves a spend slot, then claims the record for the intent. An attempt row
 * starts as created, is marked dispatched and is finalized separately from its record; a paid
 * answer is reused only when the attempt is settled and the record succeeded. A slot is identified
 * by its time, so release needs the same time_ms, workspace and limiter key as reserve.
 */
#include "zevadev/storage/integration/attempts.hpp"

#include <algorithm>
#include <limits>

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Statement;
using model::StorageError;

namespace {

// Clamps where plain subtraction would overflow, which is undefined for signed integers. For
// example, the minimum plus 5, less 10, gives the minimum. The limiter uses it for cutoffs, so an
// extreme time or window cannot wrap round to the far end.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    if (b > 0 && a < std::numeric_limits<std::int64_t>::min() + b) {
        return std::numeric_limits<std::int64_t>::min();
    }
    if (b < 0 && a > std::numeric_limits<std::int64_t>::max() + b) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return a - b;
}

// Binds the texts to ?1, ?2 and so on in argument order, so that order has to follow the numbers
// in the SQL and not the column names. Other parameters are bound by the caller at the indexes
// after them. Once one bind fails, the fold skips the rest and the first error is returned.
template <class... Texts>
AttemptResult<Statement> prepare_bound(sqlite3* db, std::string_view sql, Texts... texts) {
    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    int index = 1;
    std::expected<void, StorageError> ok;
    ((ok = ok ? st->bind_text(index++, texts) : ok), ...);
    if (!ok) return std::unexpected(ok.error());
    return st;
}

// Reverses idempotency_status_name by comparing against its output, so the two cannot drift apart.
// A new status has to be added to this list as well, or rows holding it will fail to load as an
// invalid status.
std::optional<IdempotencyStatus> idempotency_status_from(std::string_view text) {
    for (auto s : {IdempotencyStatus::pending, IdempotencyStatus::succeeded,
                   IdempotencyStatus::failed, IdempotencyStatus::needs_review}) {
        if (idempotency_status_name(s) == text) return s;
    }
    return std::nullopt;
}

// Tells NULL, which is a success with an empty optional, from a bad number, which is an error. The
// range check has to come before the cast: 65536 would otherwise narrow to 0 and pass for a real
// value.
AttemptResult<std::optional<std::uint16_t>> read_status_column(const Statement& st, int column) {
    if (st.is_null(column)) return std::optional<std::uint16_t>{};
    const std::int64_t v = st.int64(column);
    if (v < 0 || v > 65535) return std::unexpected(StorageError::invalid_value("idempotency http status"));
    return std::optional<std::uint16_t>(static_cast<std::uint16_t>(v));
}

}  // namespace

// These texts are what the status column holds, and queries below repeat some of them as literals,
// such as 'pending' and 'succeeded'. Changing one here means changing those literals and dealing
// with rows already stored.
std::string_view idempotency_status_name(IdempotencyStatus status) noexcept {
    switch (status) {
    case IdempotencyStatus::pending: return "pending";
    case IdempotencyStatus::succeeded: return "succeeded";
    case IdempotencyStatus::failed: return "failed";
    case IdempotencyStatus::needs_review: return "needs_review";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return "pending";
}

// The claim queries match 'settled', 'dispatched' and 'needs_review' as literals, so a renamed
// text here would stop them from finding attempts finalized under the new name.
std::string_view attempt_status_name(AttemptStatus status) noexcept {
    switch (status) {
    case AttemptStatus::created: return "created";
    case AttemptStatus::dispatched: return "dispatched";
    case AttemptStatus::settled: return "settled";
    case AttemptStatus::failed: return "failed";
    case AttemptStatus::needs_review: return "needs_review";
    }
    return "created";
}

// ---- spend limiter

void SpendLimiter::drop_through(Times& list, std::int64_t cutoff) {
    std::erase_if(list.times, [&](std::int64_t t) { return t <= cutoff; });
    if (!list.dropped_through || *list.dropped_through < cutoff) list.dropped_through = cutoff;
}

// Takes out one entry even when several calls share the same millisecond, so one release frees one
// slot. A time that is not found still counts as removed if it lies at or before dropped_through,
// because it may simply have aged out; a later time that is missing returns false.
bool SpendLimiter::remove_last(Times& list, std::int64_t time_ms) {
    auto it = std::find(list.times.rbegin(), list.times.rend(), time_ms);
    if (it != list.times.rend()) {
        // A reverse iterator's base() points one element further on, so stepping once more before
        // converting lands on the element that was found.
        list.times.erase(std::next(it).base());
        return true;
    }
    return list.dropped_through && time_ms <= *list.dropped_through;
}

// Checks both the daily limit of the workspace and the window limit of the key before adding to
// either list, so a refusal holds no slot. With window_limit_ at 3, three times still inside the
// window make the fourth call fail.
AttemptResult<void> SpendLimiter::reserve(std::string_view workspace_id,
                                          std::string_view limiter_key, std::int64_t time_ms) {
    // The workspace mutex is taken before the keyed one, here and in release; taking them in
    // opposite orders could deadlock. It stays held to the end, which also keeps the daily pointer
    // usable until the push below.
    std::scoped_lock workspace_lock(workspace_mutex_);
    Times* daily = nullptr;
    if (daily_limit_) {
        auto it = workspace_calls_.find(workspace_id);
        if (it == workspace_calls_.end()) it = workspace_calls_.emplace(std::string(workspace_id), Times{}).first;
        daily = &it->second;
        // Aged-out times have to go before the count is compared, or old calls would keep using up
        // the limit.
        drop_through(*daily, saturating_sub(time_ms, kSpendDayMs));
        if (daily->times.size() >= *daily_limit_) {
            return std::unexpected(StorageError::integration_spend_cap_exceeded());
        }
    }
    std::scoped_lock keyed_lock(keyed_mutex_);
    auto key = std::make_pair(std::string(workspace_id), std::string(limiter_key));
    auto it = keyed_calls_.find(key);
    if (it == keyed_calls_.end()) it = keyed_calls_.emplace(std::move(key), Times{}).first;
    drop_through(it->second, saturating_sub(time_ms, window_ms_));
    if (it->second.times.size() >= window_limit_) {
        return std::unexpected(StorageError::integration_spend_cap_exceeded());
    }
    it->second.times.push_back(time_ms);
    if (daily != nullptr) daily->times.push_back(time_ms);
    return {};
}

AttemptResult<void> SpendLimiter::release(std::string_view workspace_id,
                                          std::string_view limiter_key, std::int64_t time_ms) {
    std::scoped_lock workspace_lock(workspace_mutex_);
    if (daily_limit_) {
        auto it = workspace_calls_.find(workspace_id);
        // A time that drop_through has already discarded passes as released, so a late release is
        // no error. An unknown workspace or a time that should still be listed is reported as a
        // storage failure.
        if (it == workspace_calls_.end() || !remove_last(it->second, time_ms)) {
            return std::unexpected(StorageError::storage_failed());
        }
    }
    std::scoped_lock keyed_lock(keyed_mutex_);
    auto it = keyed_calls_.find(std::make_pair(std::string(workspace_id), std::string(limiter_key)));
    if (it == keyed_calls_.end() || !remove_last(it->second, time_ms)) {
        return std::unexpected(StorageError::storage_failed());
    }
    return {};
}

AttemptResult<void> reserve_spend_slot(SpendLimiter& limiter, std::string_view workspace_id,
                                       std::string_view limiter_key, std::int64_t time_ms) {
    return limiter.reserve(workspace_id, limiter_key, time_ms);
}

AttemptResult<void> release_spend_slot(SpendLimiter& limiter, std::string_view workspace_id,
                                       std::string_view limiter_key, std::int64_t time_ms) {
    return limiter.release(workspace_id, limiter_key, time_ms);
}

// ---- records

AttemptResult<std::pair<json::Value, std::uint16_t>> idempotency_response_from_row(
    const std::optional<std::string>& response_json, std::optional<std::uint16_t> http_status) {
    json::Value response;
    if (response_json) {
        auto parsed = json::parse(*response_json);
        if (!parsed) return std::unexpected(StorageError::invalid_value("idempotency response"));
        response = std::move(*parsed);
    }
    if (!http_status) return std::unexpected(StorageError::invalid_value("idempotency http status"));
    return std::make_pair(std::move(response), *http_status);
}

// An empty optional means that no row exists, which claim_idempotency_record takes as leave to
// insert one; a failed read or an unknown status comes back as an error instead, so damage is not
// mistaken for a new intent.
AttemptResult<std::optional<IdempotencyRecord>> load_idempotency_record(
    sqlite3* db, std::string_view workspace_id, std::string_view provider_id,
    std::string_view intent_id) {
    auto st = prepare_bound(db,
                            "SELECT fingerprint, status, http_status, response_json, locked_at, "
                            "expires_at FROM integration_idempotency_records WHERE workspace_id = ?1 "
                            "AND provider_id = ?2 AND intent_id = ?3",
                            workspace_id, provider_id, intent_id);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<IdempotencyRecord>{};
    IdempotencyRecord record;
    // Column numbers follow the order of the SELECT list, so both have to change together.
    record.fingerprint = st->text(0);
    auto status = idempotency_status_from(st->text(1));
    if (!status) return std::unexpected(StorageError::invalid_value("idempotency status"));
    record.status = *status;
    auto http = read_status_column(*st, 2);
    if (!http) return std::unexpected(http.error());
    record.http_status = *http;
    record.response_json = st->optional_text(3);
    record.locked_at = st->int64(4);
    record.expires_at = st->int64(5);
    return std::optional<IdempotencyRecord>(std::move(record));
}

// Sets just the status and finalized_at, leaving a stored response in place. It does not check
// that a row matched; claim_idempotency_record calls it after loading that row in the same
// transaction.
AttemptResult<void> mark_idempotency_needs_review(sqlite3* db, std::string_view workspace_id,
                                                  std::string_view provider_id,
                                                  std::string_view intent_id, std::int64_t time_ms) {
    auto st = prepare_bound(db,
                            "UPDATE integration_idempotency_records SET status = 'needs_review', "
                            "finalized_at = ?4 WHERE workspace_id = ?1 AND provider_id = ?2 AND "
                            "intent_id = ?3",
                            workspace_id, provider_id, intent_id);
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_int64(4, time_ms); !ok) return ok;
    return st->run();
}

// Decides what a caller may do with an intent. No row means a new pending record and Claimed; an
// existing row leads to InProgress, NeedsReview or Replay, or to an error when the fingerprint
// differs, because one intent id must not cover two different requests.
AttemptResult<ClaimResult> claim_idempotency_record(sqlite3* db, std::string_view workspace_id,
                                                    std::string_view provider_id,
                                                    std::string_view intent_id,
                                                    std::string_view fingerprint,
                                                    std::int64_t claim_time_ms) {
    if (model::is_blank(fingerprint)) return std::unexpected(StorageError::empty_value("fingerprint"));
    if (claim_time_ms <= 0) return std::unexpected(StorageError::invalid_value("utc timestamp millis"));
    // Lookup, insert and status change belong to one transaction, or one joined from the caller,
    // so the decision and the write it leads to stay together. The early error returns below leave
    // before commit.
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto record = load_idempotency_record(db, workspace_id, provider_id, intent_id);
    if (!record) return std::unexpected(record.error());

    ClaimResult result = Claimed{};
    std::optional<IdempotencyRecord> replay_from;
    if (!*record) {
        auto st = prepare_bound(db,
                                "INSERT INTO integration_idempotency_records (workspace_id, "
                                "provider_id, intent_id, fingerprint, status, locked_at, "
                                "expires_at) VALUES (?1, ?2, ?3, ?4, 'pending', ?5, ?6)",
                                workspace_id, provider_id, intent_id, fingerprint);
        if (!st) return std::unexpected(st.error());
        if (auto ok = st->bind_int64(5, claim_time_ms); !ok) return std::unexpected(ok.error());
        // The sum is not checked for overflow, so claim_time_ms has to be an ordinary UTC time in
        // milliseconds; zero and negative values were turned away above.
        if (auto ok = st->bind_int64(6, claim_time_ms + kIdempotencyLifetimeMs); !ok) {
            return std::unexpected(ok.error());
        }
        if (auto ok = st->run(); !ok) return std::unexpected(ok.error());
    } else {
        const IdempotencyRecord& found = **record;
        if (found.fingerprint != fingerprint) {
            return std::unexpected(StorageError::integration_parameter_mismatch());
        }
        switch (found.status) {
        case IdempotencyStatus::pending:
            // An age of exactly kPendingLockMs still counts as in progress. Beyond that the first
            // call's fate is unknown, so the record goes to review and the intent is not handed
            // out again, as a second send could repeat a paid call.
            if (claim_time_ms - found.locked_at <= kPendingLockMs) {
                result = InProgress{};
            } else {
                if (auto ok = mark_idempotency_needs_review(db, workspace_id, provider_id, intent_id,
                                                            claim_time_ms);
                    !ok) {
                    return std::unexpected(ok.error());
                }
                result = NeedsReview{};
            }
            break;
        case IdempotencyStatus::needs_review:
            result = NeedsReview{};
            break;
        case IdempotencyStatus::succeeded:
        case IdempotencyStatus::failed:
            // A stored response replays even after expiry. Without one, an unexpired record
            // replays an empty value with its status, and an expired one goes to review. Expiry
            // therefore does not make the intent claimable again.
            if (found.response_json || found.expires_at >= claim_time_ms) {
                replay_from = found;
            } else {
                result = NeedsReview{};
            }
            break;
        }
    }
    // Commit comes before the answer is decoded, so a response that fails to parse is reported
    // without holding this transaction open. replay_from is a copy for use after the switch.
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    if (replay_from) {
        auto replay = idempotency_response_from_row(replay_from->response_json, replay_from->http_status);
        if (!replay) return std::unexpected(replay.error());
        return ClaimResult(Replay{std::move(replay->first), replay->second});
    }
    return result;
}

// Searches by paid call key within a workspace and provider, so an answer paid for under another
// intent id can be reused. When several match, the latest finalized attempt wins.
AttemptResult<std::optional<StoredResponse>> find_settled_paid_response(
    sqlite3* db, std::string_view workspace_id, std::string_view provider_id,
    std::string_view paid_call_key) {
    if (model::is_blank(paid_call_key)) return std::unexpected(StorageError::empty_value("paid call key"));
    auto st = prepare_bound(db,
                            "SELECT r.response_json, r.http_status FROM integration_attempts a "
                            "JOIN integration_idempotency_records r ON r.workspace_id = "
                            "a.workspace_id AND r.provider_id = a.provider_id AND r.intent_id = "
                            "a.intent_id WHERE a.workspace_id = ?1 AND a.provider_id = ?2 AND "
                            "a.paid_call_key = ?3 AND a.status = 'settled' AND r.status = "
                            "'succeeded' ORDER BY a.finalized_at DESC LIMIT 1",
                            workspace_id, provider_id, paid_call_key);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<StoredResponse>{};
    // A NULL here is an error and not an empty result: the call is recorded as settled, and
    // reporting no match would let the claim go on towards paying again.
    if (st->is_null(0)) return std::unexpected(StorageError::invalid_value("idempotency response"));
    if (st->is_null(1)) return std::unexpected(StorageError::invalid_value("idempotency http status"));
    auto http = read_status_column(*st, 1);
    if (!http) return std::unexpected(http.error());
    return std::optional<StoredResponse>(StoredResponse{st->text(0), **http});
}

// Both 'dispatched' and 'needs_review' count, since in either state the provider may have received
// the call. An attempt that is still 'created' does not block.
AttemptResult<bool> paid_call_in_flight(sqlite3* db, std::string_view workspace_id,
                                        std::string_view provider_id,
                                        std::string_view paid_call_key) {
    if (model::is_blank(paid_call_key)) return std::unexpected(StorageError::empty_value("paid call key"));
    auto st = prepare_bound(db,
                            "SELECT 1 FROM integration_attempts WHERE workspace_id = ?1 AND "
                            "provider_id = ?2 AND paid_call_key = ?3 AND status IN ('dispatched', "
                            "'needs_review') LIMIT 1",
                            workspace_id, provider_id, paid_call_key);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row;
}

AttemptResult<ClaimResult> claim_integration_call(sqlite3* db, std::string_view workspace_id,
                                                  std::string_view provider_id,
                                                  std::string_view intent_id,
                                                  std::string_view limiter_key,
                                                  std::string_view fingerprint,
                                                  const std::optional<std::string>& paid_call_key,
                                                  SpendLimiter& limiter, std::int64_t time_ms) {
    // Both paid-key checks run before a slot is reserved, so replaying a settled answer or
    // stopping for review uses up no spend allowance. Without a paid call key, protection against
    // repeats rests on the intent record alone.
    if (paid_call_key) {
        auto settled = find_settled_paid_response(db, workspace_id, provider_id, *paid_call_key);
        if (!settled) return std::unexpected(settled.error());
        if (*settled) {
            auto replay = idempotency_response_from_row((*settled)->response_json, (*settled)->http_status);
            if (!replay) return std::unexpected(replay.error());
            return ClaimResult(Replay{std::move(replay->first), replay->second});
        }
        auto in_flight = paid_call_in_flight(db, workspace_id, provider_id, *paid_call_key);
        if (!in_flight) return std::unexpected(in_flight.error());
        if (*in_flight) return ClaimResult(NeedsReview{});
    }
    // The limiter comes before the record, so a call over the cap leaves no pending row behind
    // that would block its intent.
    if (auto ok = reserve_spend_slot(limiter, workspace_id, limiter_key, time_ms); !ok) {
        return std::unexpected(ok.error());
    }
    return claim_idempotency_record(db, workspace_id, provider_id, intent_id, fingerprint, time_ms);
}

// HTTP 429 means the provider turned the call away for its rate, so the slot is given back; other
// outcomes pass through unchanged. time_ms has to be the value used when reserving. If the release
// fails, its error replaces the provider's answer.
DispatchOutcome refund_rate_limited_call(DispatchOutcome outcome, SpendLimiter& limiter,
                                         const DispatchRequest& request, std::int64_t time_ms) {
    const auto* answered = std::get_if<Answered>(&outcome);
    if (answered == nullptr || answered->settlement.http_status != 429) return outcome;
    if (auto ok = release_spend_slot(limiter, request.workspace_id, request.limiter_key, time_ms); !ok) {
        return ok.error();
    }
    return outcome;
}

AttemptResult<std::string> insert_integration_attempt(sqlite3* db, std::string_view workspace_id,
                                                      std::string_view provider_id,
                                                      std::string_view intent_id,
                                                      std::string_view operation,
                                                      const std::optional<std::string>& paid_call_key) {
    if (model::is_blank(operation)) return std::unexpected(StorageError::empty_value("operation"));
    // The paid-key lookups refuse a blank key, so a blank one is refused here too; leaving the key
    // out is allowed and stores NULL.
    if (paid_call_key && model::is_blank(*paid_call_key)) {
        return std::unexpected(StorageError::empty_value("paid call key"));
    }
    std::string id = model::new_prefixed_id("attempt");
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    // operation is bound before intent_id, following ?4 and ?5 and not this function's parameter
    // order. Swapping them would still run, as both are texts. The id goes in as a view because
    // prepare_bound takes its arguments by value, and a string would bind a copy that ends with
    // that call.
    auto st = prepare_bound(db,
                            "INSERT INTO integration_attempts (id, workspace_id, provider_id, "
                            "operation, intent_id, paid_call_key, status, created_at) VALUES (?1, "
                            "?2, ?3, ?4, ?5, ?6, 'created', ?7)",
                            std::string_view(id), workspace_id, provider_id, operation, intent_id);
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_optional_text(6, paid_call_key); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_int64(7, *now); !ok) return std::unexpected(ok.error());
    if (auto ok = st->run(); !ok) return std::unexpected(ok.error());
    return id;
}

// Once this is stored, paid_call_in_flight reports the attempt's key as busy, which is what holds
// back a second call while the first is out.
AttemptResult<void> mark_attempt_dispatched(sqlite3* db, std::string_view attempt_id) {
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    auto st = prepare_bound(db,
                            "UPDATE integration_attempts SET status = 'dispatched', dispatched_at "
                            "= ?2 WHERE id = ?1",
                            attempt_id);
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_int64(2, *now); !ok) return ok;
    if (auto ok = st->run(); !ok) return ok;
    // An UPDATE that matches no row is still a success to SQLite, so the change count is what
    // reveals an unknown id.
    if (sqlite3_changes(db) == 0) return std::unexpected(StorageError::invalid_value("attempt id"));
    return {};
}

// Undoes a claim whose call was not sent: the attempt and its pending record are deleted together,
// the slot is given back, and the intent can then be claimed afresh. The fingerprint is just
// passed on into the cancelled settlement, not compared with the stored one.
DispatchOutcome release_unsent_claim(sqlite3* db, SpendLimiter& limiter,
                                     const DispatchRequest& request, std::string_view attempt_id,
                                     std::string_view fingerprint, std::int64_t time_ms) {
    {
        auto tx = Transaction::begin_or_join(db);
        if (!tx) return tx.error();
        auto attempt = prepare_bound(db,
                                     "DELETE FROM integration_attempts WHERE id = ?1 AND "
                                     "workspace_id = ?2 AND provider_id = ?3 AND intent_id = ?4",
                                     attempt_id, std::string_view(request.workspace_id),
                                     std::string_view(request.provider_id),
                                     std::string_view(request.intent_id));
        if (!attempt) return attempt.error();
        if (auto ok = attempt->run(); !ok) return ok.error();
        if (sqlite3_changes(db) != 1) return StorageError::invalid_value("attempt id");
        // The 'pending' condition keeps a finalized or reviewed record from being deleted. In that
        // case the change count is 0 and the function returns before commit, so the attempt's
        // deletion is not committed here either.
        auto record = prepare_bound(db,
                                    "DELETE FROM integration_idempotency_records WHERE workspace_id "
                                    "= ?1 AND provider_id = ?2 AND intent_id = ?3 AND status = "
                                    "'pending'",
                                    std::string_view(request.workspace_id),
                                    std::string_view(request.provider_id),
                                    std::string_view(request.intent_id));
        if (!record) return record.error();
        if (auto ok = record->run(); !ok) return ok.error();
        if (sqlite3_changes(db) != 1) return StorageError::invalid_value("idempotency intent");
        if (auto ok = tx->commit(); !ok) return ok.error();
    }
    if (auto ok = release_spend_slot(limiter, request.workspace_id, request.limiter_key, time_ms); !ok) {
        return ok.error();
    }
    Settlement settlement;
    settlement.fingerprint = std::string(fingerprint);
    settlement.claim = ClaimState::cancelled;
    return NotDispatched{std::move(settlement)};
}

// Overwrites the outcome whatever the present status is. For a succeeded record pass both the
// response and the HTTP status, since find_settled_paid_response treats NULL in either one as an
// error.
AttemptResult<void> finalize_idempotency_record(sqlite3* db, std::string_view workspace_id,
                                                std::string_view provider_id,
                                                std::string_view intent_id,
                                                IdempotencyStatus status,
                                                const std::optional<std::string>& response_json,
                                                std::optional<std::uint16_t> http_status) {
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    auto st = prepare_bound(db,
                            "UPDATE integration_idempotency_records SET status = ?4, response_json "
                            "= ?5, http_status = ?6, finalized_at = ?7 WHERE workspace_id = ?1 AND "
                            "provider_id = ?2 AND intent_id = ?3",
                            workspace_id, provider_id, intent_id, idempotency_status_name(status));
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_optional_text(5, response_json); !ok) return ok;
    // An absent status is written as NULL and not as 0, because read_status_column would accept 0
    // as a real value.
    if (auto ok = http_status ? st->bind_int64(6, *http_status) : st->bind_null(6); !ok) return ok;
    if (auto ok = st->bind_int64(7, *now); !ok) return ok;
    if (auto ok = st->run(); !ok) return ok;
    if (sqlite3_changes(db) == 0) return std::unexpected(StorageError::invalid_value("idempotency intent"));
    return {};
}

// Leaving failure_code empty writes NULL and so clears an earlier code. The idempotency record is
// not touched: a paid answer becomes reusable once this row is settled and
// finalize_idempotency_record has stored succeeded.
AttemptResult<void> finalize_attempt(sqlite3* db, std::string_view attempt_id, AttemptStatus status,
                                     const std::optional<std::string>& failure_code) {
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    auto st = prepare_bound(db,
                            "UPDATE integration_attempts SET status = ?2, error_class = ?3, "
                            "finalized_at = ?4 WHERE id = ?1",
                            attempt_id, attempt_status_name(status));
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_optional_text(3, failure_code); !ok) return ok;
    if (auto ok = st->bind_int64(4, *now); !ok) return ok;
    if (auto ok = st->run(); !ok) return ok;
    if (sqlite3_changes(db) == 0) return std::unexpected(StorageError::invalid_value("attempt id"));
    return {};
}

// Recovers why a record is under review from the "error" member of its stored response. An empty
// result covers a missing record, another status, no response, unreadable JSON and an unfamiliar
// code; just a failed load is returned as an error.
AttemptResult<std::optional<std::string>> stored_review_class(sqlite3* db,
                                                              std::string_view workspace_id,
                                                              std::string_view provider_id,
                                                              std::string_view intent_id) {
    auto record = load_idempotency_record(db, workspace_id, provider_id, intent_id);
    if (!record) return std::unexpected(record.error());
    if (!*record || (*record)->status != IdempotencyStatus::needs_review || !(*record)->response_json) {
        return std::optional<std::string>{};
    }
    auto parsed = json::parse(*(*record)->response_json);
    if (!parsed || !parsed->is_object()) return std::optional<std::string>{};
    const json::Value* error = parsed->find("error");
    if (error == nullptr || !error->is_string()) return std::optional<std::string>{};
    const std::string& code = error->as_string();
    // The two pre-dispatch codes are returned as they are and tested first, so they are not folded
    // into the general lost-response class below.
    if (code == "provider_pre_dispatch_dns" || code == "provider_pre_dispatch_connect") {
        return std::optional<std::string>(code);
    }
    // The transport codes recognized by the model collapse into one class, so callers need not
    // tell them apart.
    if (code == "provider_response_lost" || model::provider_transport_kind_from_code(code)) {
        return std::optional<std::string>("provider_response_lost");
    }
    return std::optional<std::string>{};
}

}  // namespace zevadev::storage
