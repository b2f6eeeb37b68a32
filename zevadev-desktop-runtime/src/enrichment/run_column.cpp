/*
 * Sends the rows of one enrichment column to its provider on a pool of worker threads while the
 * calling thread coordinates. run_with_workers joins the two sides with a job queue and a result
 * queue: ColumnRun claims rows, paces them and pushes jobs, a worker sends each job with its
 * retries, and the outcome comes back to be turned into a row record, checkpointed and reported.
 * Counters, claims and errors belong to the calling thread alone, so they need no lock. The job
 * queue must be closed before the workers are joined.
 */
#include "zevadev/desktop_runtime/enrichment/run_column.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/storage/integration/answer_trim.hpp"
#include "zevadev/storage/integration/failure_texts.hpp"

namespace zevadev::desktop_runtime {

namespace json = platform::json;
using model::StorageError;
using model::StorageErrorKind;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// The longest single sleep or timed wait, so a stop request is noticed within about 100 ms even
// during a long delay.
constexpr milliseconds kSlice{100};
// Rows claimed ahead of sending, so a claim commit serves many rows; the claimed rows a stop
// leaves unsent end stopped one by one.
constexpr std::size_t kClaimAhead = 64;

// An unbounded FIFO queue with blocking and timed receives.
template <class T>
class Queue {
public:
    void push(T item) {
        {
            std::scoped_lock lock(mutex_);
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
    }
    // Items still queued are handed out after closing; pop gives nothing only once the queue is
    // both closed and empty.
    void close() {
        {
            std::scoped_lock lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }
    std::optional<T> try_pop() {
        std::scoped_lock lock(mutex_);
        return take();
    }
    // Blocks until an item comes or the queue is closed and empty.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || closed_; });
        return take();
    }
    // An empty answer means either that the time ran out or that the queue is closed and empty;
    // the caller cannot tell which.
    std::optional<T> pop_for(milliseconds wait) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, wait, [&] { return !items_.empty() || closed_; });
        return take();
    }

private:
    // The caller must hold mutex_.
    std::optional<T> take() {
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool closed_ = false;
};

struct RowJob {
    std::size_t index = 0;
    std::expected<storage::DispatchRequest, StorageError> request;
};
// Results arrive in the order calls finish, so the index is what ties an outcome back to its row.
struct RowResult {
    std::size_t index = 0;
    storage::DispatchOutcome outcome;
};

// Separates errors that end the whole run from those that fail one row. InvalidValue is fatal for
// one label only, and that label is compared as text, so it must stay equal to the text used where
// the error is raised.
bool fatal_error(const StorageError& e) {
    switch (e.kind()) {
    case StorageErrorKind::InvalidSchemaVersion:
    case StorageErrorKind::SchemaTooNew:
    case StorageErrorKind::StorageFailed:
    case StorageErrorKind::StorageRecoveryRequired:
    case StorageErrorKind::AuthorizationRevoked: return true;
    case StorageErrorKind::InvalidValue: return e.label() == "integration workspace changed";
    default: return false;
    }
}

std::expected<void, StorageError> check_job_ids(const storage::DispatchRequest& r) {
    if (model::is_blank(r.workspace_id)) return std::unexpected(StorageError::empty_id("project"));
    if (model::is_blank(r.provider_id)) return std::unexpected(StorageError::empty_id("provider"));
    if (model::is_blank(r.intent_id)) return std::unexpected(StorageError::empty_id("intent"));
    return {};
}

// The config hash and the salt go into both the paid call key and the fingerprint domain, so the
// two must be built from the same context values.
std::expected<storage::DispatchRequest, StorageError> prepare_job(const RunColumnContext& ctx, const RunRow& row) {
    auto parts = storage::prepare_paid_call_key(ctx.provider_id, row.record_id, row.input, ctx.config_hash,
                                                ctx.force_salt);
    if (!parts) return std::unexpected(parts.error());
    storage::DispatchRequest request;
    request.purpose = storage::EnrichmentRowPurpose{std::move(*parts)};
    request.workspace_id = ctx.project_id;
    request.provider_id = ctx.provider_id;
    request.intent_id = model::new_prefixed_id("intent");
    if (auto ok = check_job_ids(request); !ok) return std::unexpected(ok.error());
    request.operation = ctx.operation;
    request.limiter_key = ctx.limiter_key;
    request.input = row.input;
    auto domain = storage::salted_config_hash(ctx.config_hash, ctx.force_salt);
    if (!domain) return std::unexpected(domain.error());
    request.fingerprint_domain = std::move(*domain);
    return request;
}

bool holds_member(const std::optional<json::Value>& v, std::string_view key) {
    return v && v->is_object() && v->find(key) != nullptr;
}

struct BuiltRecord {
    RowRecord record;
    // Adds one to dispatched_, which is what uses up the dispatch budget.
    bool counted = false;
    // Such a row is still checkpointed but not reported, and its error becomes the run's error.
    bool fatal = false;
    bool spend_cap = false;
    bool credential_rejected = false;
    bool attempt = false;
    bool answered_429 = false;
};

// Maps an outcome to the row's record plus the flags handle_one acts on. The branches are ordered:
// a storage error first, then an answer or a replay, then a cancelled claim, then a recorded
// failure code, and last a bare failure.
BuiltRecord record_for(const RunColumnContext& ctx, const RunRow& row, const storage::DispatchOutcome& outcome) {
    BuiltRecord out;
    out.record.record_id = row.record_id;
    RowRecord& r = out.record;
    if (const auto* error = std::get_if<StorageError>(&outcome)) {
        if (error->kind() == StorageErrorKind::IntegrationSpendCapExceeded) {
            r.status = "skipped";
            out.spend_cap = true;
        } else if (fatal_error(*error)) {
            r.status = "failed";
            out.fatal = true;
        } else {
            r.status = "failed";
            r.error_code = "internal";
            r.cell = failure_cell(storage::ProblemClass::internal, ctx.provider_id);
        }
        return out;
    }
    // The StorageError alternative has returned above; the code relies on the other alternatives
    // having a settlement.
    const storage::Settlement& s = *storage::outcome_settlement(outcome);
    out.attempt = s.attempt_id.has_value();
    const auto* answered = std::get_if<storage::Answered>(&outcome);
    const auto* not_sent = std::get_if<storage::NotDispatched>(&outcome);
    // A replay sent nothing now but carries an earlier answer, so it is read like an answer. The
    // checks for 429 and for a rejected credential still look only at fresh answers.
    const bool replay = not_sent != nullptr && not_sent->settlement.claim == storage::ClaimState::replay;
    if (answered != nullptr || replay) {
        // A missing status becomes 0, which lies outside 200 to 299, so it cannot pass as a
        // success by status.
        const std::uint16_t status = s.http_status.value_or(0);
        r.http_status = s.http_status;
        out.counted = out.attempt;
        if (answered != nullptr && status == 429) {
            r.cell = failure_cell(storage::ProblemClass::rate_limited, ctx.provider_id);
            r.status = "failed";
            r.error_code = "rate_limited";
            // A rate-limited call does not use up the budget.
            out.counted = false;
            out.answered_429 = true;
        } else if (s.failure_code) {
            // A failure code outranks the status: a 200 that carries one still fails the row.
            r.status = "failed";
            r.error_code = s.failure_code;
            if (holds_member(s.stored_value, "_zevadev_error")) {
                r.cell = model::cell_value_from_json(*s.stored_value);
            } else {
                r.cell = failure_cell(storage::problem_class_from_code(*s.failure_code)
                                          .value_or(storage::ProblemClass::internal),
                                      ctx.provider_id);
            }
        } else if ((status >= 200 && status <= 299) || holds_member(s.stored_value, "_zevadev_outcome")) {
            // A stored outcome member counts as success whatever the status, so a 404 with that
            // member ends as "succeeded", or as "replayed" when nothing was sent.
            r.status = replay ? "replayed" : "succeeded";
            r.cell = storage::stored_success_answer(s.stored_value.value_or(json::Value{}), status);
        } else {
            r.status = "failed";
            r.cell = holds_member(s.stored_value, "_zevadev_error")
                         ? model::cell_value_from_json(*s.stored_value)
                         : std::optional<model::CellValue>(failure_cell(
                               storage::problem_class_for_http_status(status), ctx.provider_id));
        }
        // Only a fresh answer speaks for the credential in use now; a replayed 401 must not stop
        // the run.
        if (answered != nullptr && (status == 401 || status == 402 || status == 403)) {
            out.credential_rejected = true;
        }
        return out;
    }
    if (not_sent != nullptr && not_sent->settlement.claim == storage::ClaimState::cancelled) {
        r.status = "stopped";
        return out;
    }
    // A row that was not dispatched gets here only with a needs_review claim; with another claim
    // it falls through to the plain failure below.
    if (s.failure_code && (not_sent == nullptr || not_sent->settlement.claim == storage::ClaimState::needs_review)) {
        r.status = "failed";
        r.error_code = s.failure_code;
        // The prefix of the code picks the class: codes starting with "provider_pre_dispatch" show
        // the provider as unavailable, the rest show a lost response.
        r.cell = failure_cell(s.failure_code->starts_with("provider_pre_dispatch")
                                  ? storage::ProblemClass::provider_unavailable
                                  : storage::ProblemClass::provider_response_lost,
                              ctx.provider_id);
        out.counted = out.attempt;
        return out;
    }
    r.status = "failed";
    return out;
}

// The run's coordination on the calling thread.
class ColumnRun {
public:
    ColumnRun(const RunColumnContext& ctx, std::span<const RunRow> rows, std::size_t workers,
              Queue<RowJob>& jobs, Queue<RowResult>& results)
        : ctx_(ctx), rows_(rows), workers_(workers), jobs_(jobs), results_(results),
          records_(rows.size()), generations_(rows.size()), not_before_(Clock::now()) {}

    // Each turn takes a finished result before it starts new rows, so the pace, the budget count
    // and the stop reason are current at the next dispatch. After an error no more rows start, but
    // results in flight are still collected before the error is returned.
    RunResult<RunColumnSummary> run() {
        std::optional<RowResult> pending;
        while (true) {
            std::size_t cap = workers_;
            if (ctx_.deadline_passed && ctx_.in_flight_limit) {
                // The limit is read again on each turn and kept between 1 and workers_; a limit of
                // 0 would otherwise halt the run. clamp needs workers_ to be at least 1, which
                // run_worker_count ensures.
                cap = std::clamp<std::size_t>(ctx_.in_flight_limit(), 1, workers_);
            }
            if (!pending) pending = results_.try_pop();
            std::optional<Clock::time_point> start_at;
            if (!pending && next_ < rows_.size() && !first_error_) {
                if (stop_reason_ || (ctx_.stop_requested && ctx_.stop_requested())) {
                    skip_remaining();
                } else {
                    start_at = dispatch_batch(cap);
                }
            }
            if (pending) {
                handle_results(std::move(*pending), cap);
                pending.reset();
            }
            const bool more = next_ < rows_.size() && !first_error_;
            if (in_flight_ == 0 && !start_at && !more) break;
            // With no call in flight no worker will push a result, so waiting on the queue here
            // would block for good.
            if (in_flight_ == 0 && (start_at || more)) {
                // Nothing to wait for but time: a pending start moment or a skipped row.
                if (start_at) std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, *start_at - Clock::now()));
                continue;
            }
            if (more) {
                // While rows remain, the wait is cut to one slice so that the stop flag and the
                // limit are looked at again. A start 30 ms away waits 30 ms, one 5 s away waits
                // 100 ms.
                milliseconds wait = kSlice;
                if (start_at) {
                    wait = std::clamp(std::chrono::duration_cast<milliseconds>(*start_at - Clock::now()),
                                      milliseconds(0), kSlice);
                }
                pending = results_.pop_for(wait);
            } else {
                // All rows are handed out, so only results in flight are left and no timeout is
                // needed. Nothing comes back only from a closed queue, which would leave those
                // rows without an outcome.
                pending = results_.pop();
                if (!pending) return std::unexpected(StorageError::storage_failed());
            }
        }
        if (first_error_) return std::unexpected(*first_error_);
        RunColumnSummary summary;
        // records_ is indexed by row, so the summary follows row order and not the order of the
        // answers.
        for (auto& record : records_) {
            if (record) summary.records.push_back(std::move(*record));
        }
        summary.dispatch_budget = ctx_.dispatch_budget;
        summary.dispatched = dispatched_;
        summary.stop_reason = stop_reason_;
        return summary;
    }

private:
    void note_error(const StorageError& e) {
        if (!first_error_) first_error_ = e;
    }
    void report(const RowRecord& record) {
        if (ctx_.report_row) {
            if (auto ok = ctx_.report_row(record); !ok) note_error(ok.error());
        }
    }
    // Checkpointed when claimed; reported when the checkpoint held.
    void finish(std::size_t index, RowRecord record, bool reportable = true) {
        bool ok = true;
        // A row without a generation has no claimed item to write, so it goes straight to the
        // report.
        if (generations_[index] && ctx_.checkpoint_row) {
            if (auto done = ctx_.checkpoint_row(record, *generations_[index]); !done) {
                note_error(done.error());
                ok = false;
            }
        }
        if (ok && reportable) report(record);
        records_[index] = std::move(record);
    }
    RowRecord skipped(std::size_t index) const {
        RowRecord r;
        r.record_id = rows_[index].record_id;
        r.status = "skipped";
        return r;
    }
    // Moves next_ to the end of the rows, which lets run() finish once the calls in flight are
    // back. A failed checkpoint leaves the loop early, and the noted error then ends the run.
    void skip_remaining() {
        for (; next_ < rows_.size(); ++next_) {
            RowRecord r = skipped(next_);
            if (generations_[next_] && ctx_.checkpoint_row) {
                // Claimed ahead but never sent: the item ends stopped, as the unclaimed rest does.
                RowRecord stopped = r;
                stopped.status = "stopped";
                if (auto done = ctx_.checkpoint_row(stopped, *generations_[next_]); !done) {
                    note_error(done.error());
                    return;
                }
            }
            report(r);
            records_[next_] = std::move(r);
        }
    }
    // Claims the rows up to `end` (and up to kClaimAhead more) unless claimed already.
    bool ensure_claimed(std::size_t end) {
        if (!ctx_.claim_rows || end <= claimed_) return true;
        // With 200 rows, none claimed and end 4, this claims 64; with 192 claimed and end 196, it
        // claims the last 8. end must not exceed the row count, or the claim would fall short of
        // it.
        const std::size_t n = std::min(std::max(end - claimed_, kClaimAhead), rows_.size() - claimed_);
        auto claimed = ctx_.claim_rows(rows_.subspan(claimed_, n));
        if (!claimed) {
            note_error(claimed.error());
            return false;
        }
        // Generations are matched to rows by position, so an answer of another length cannot be
        // used.
        if (claimed->size() != n) {
            note_error(StorageError::storage_failed());
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) generations_[claimed_ + i] = (*claimed)[i];
        claimed_ += n;
        return true;
    }
    // Returns a moment only when the next row must wait for the pace or a permit. An empty answer
    // covers the rest: rows sent, no free place, a row skipped, or an error left in first_error_.
    std::optional<Clock::time_point> dispatch_batch(std::size_t cap) {
        if (in_flight_ >= cap) return std::nullopt;
        const std::size_t free = cap - in_flight_;
        // The counted calls have used the budget, so one row per turn ends as skipped. It is
        // claimed first so that finish can checkpoint it.
        if (dispatched_ >= ctx_.dispatch_budget) {
            const std::size_t index = next_++;
            (void)ensure_claimed(index + 1);
            finish(index, skipped(index));
            return std::nullopt;
        }
        // Calls in flight may still count. With a budget of 10, 7 counted and 3 in flight, nothing
        // starts; if one of them ends uncounted, 7 + 2 leaves room for one more row.
        if (dispatched_ + in_flight_ >= ctx_.dispatch_budget) return std::nullopt;
        // A permit already taken is kept in permit_at_ until it is used, so turns spent waiting
        // for it do not acquire another.
        if (!permit_at_ && ctx_.acquire_permit) {
            auto wait = ctx_.acquire_permit();
            if (!wait) {
                note_error(wait.error());
                return std::nullopt;
            }
            permit_at_ = Clock::now() + *wait;
        }
        const Clock::time_point start = std::max(not_before_, permit_at_.value_or(not_before_));
        if (start > Clock::now()) return start;

        // The batch size is the smallest of the budget left, the free places and the rows left.
        std::size_t k = std::min({static_cast<std::size_t>(ctx_.dispatch_budget - dispatched_ - in_flight_), free,
                                  rows_.size() - next_});
        // The first row's permit is already in hand. If the one for i = 2 comes with a 300 ms
        // wait, two rows go now and that permit is kept for the next batch.
        for (std::size_t i = 1; i < k && ctx_.acquire_permit; ++i) {
            auto wait = ctx_.acquire_permit();
            if (!wait) {
                note_error(wait.error());
                return std::nullopt;
            }
            if (wait->count() > 0) {
                permit_at_ = Clock::now() + *wait;
                k = i;
                break;
            }
        }
        // Drops the permit just used; one that lies in the future belongs to the next batch and
        // stays.
        if (k > 0 && (!ctx_.acquire_permit || permit_at_ <= Clock::now())) permit_at_.reset();

        // The whole batch is prepared before a row is claimed or pushed, so a fatal preparation
        // error leaves nothing sent and next_ unmoved.
        std::vector<RowJob> batch;
        for (std::size_t i = 0; i < k; ++i) {
            RowJob job{next_ + i, prepare_job(ctx_, rows_[next_ + i])};
            if (!job.request && fatal_error(job.request.error())) {
                note_error(job.request.error());
                return std::nullopt;
            }
            batch.push_back(std::move(job));
        }
        if (!ensure_claimed(next_ + k)) return std::nullopt;
        // Claiming can take time, so the stop request is checked once more before the batch goes
        // out.
        const bool stop = ctx_.stop_requested && ctx_.stop_requested();
        for (RowJob& job : batch) {
            if (!job.request) {
                RowRecord r;
                r.record_id = rows_[job.index].record_id;
                r.status = "failed";
                r.error_code = "internal";
                r.cell = failure_cell(storage::ProblemClass::internal, ctx_.provider_id);
                finish(job.index, std::move(r));
            } else if (stop) {
                finish(job.index, skipped(job.index));
            } else {
                ++in_flight_;
                jobs_.push(std::move(job));
            }
        }
        next_ += k;
        return std::nullopt;
    }
    void handle_one(RowResult result) {
        --in_flight_;
        BuiltRecord built = record_for(ctx_, rows_[result.index], result.outcome);
        if (built.spend_cap && !stop_reason_) stop_reason_ = "spend_cap";
        if (built.credential_rejected && !stop_reason_) stop_reason_ = "credential_rejected";
        if (built.fatal) note_error(std::get<StorageError>(result.outcome));
        if (built.counted) ++dispatched_;
        // With pace_attempts_only, a row that made no attempt, such as a replay, and a fresh 429
        // leave the start moment alone. Otherwise the next row may start no sooner than one pace
        // after this result.
        const bool keeps_pace = ctx_.pace_attempts_only && (!built.attempt || built.answered_429);
        if (!keeps_pace) not_before_ = Clock::now() + ctx_.pace;
        finish(result.index, std::move(built.record), !built.fatal);
    }
    // Gathers results that are already waiting, up to cap more, so that they can share one
    // checkpoint group.
    void handle_results(RowResult first, std::size_t cap) {
        std::vector<RowResult> group;
        group.push_back(std::move(first));
        for (std::size_t n = 0; n < cap; ++n) {
            auto more = results_.try_pop();
            if (!more) break;
            group.push_back(std::move(*more));
        }
        // The body moves the results out and lowers in_flight_, so the hook must run it exactly
        // once and before returning; skipped, run() would wait for results that were already
        // taken.
        const auto body = [&] {
            for (RowResult& result : group) handle_one(std::move(result));
        };
        if (group.size() > 1 && ctx_.checkpoint_together) {
            if (auto ok = ctx_.checkpoint_together(body); !ok) note_error(ok.error());
        } else {
            body();
        }
    }

    const RunColumnContext& ctx_;
    std::span<const RunRow> rows_;
    std::size_t workers_;
    Queue<RowJob>& jobs_;
    Queue<RowResult>& results_;
    std::vector<std::optional<RowRecord>> records_;
    std::vector<std::optional<std::uint64_t>> generations_;
    std::size_t next_ = 0;
    std::size_t claimed_ = 0;  // rows before this index are claimed
    // Jobs pushed whose results have not been handled yet.
    std::size_t in_flight_ = 0;
    std::uint64_t dispatched_ = 0;
    std::optional<std::string> stop_reason_;
    std::optional<StorageError> first_error_;
    Clock::time_point not_before_;
    // When the permit in hand becomes usable; empty when none is held.
    std::optional<Clock::time_point> permit_at_;
};

// ---- SipHash-1-3 over the clock reading

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The additions are meant to wrap. The order of the steps is part of the algorithm, and a swap
// would change the hash.
void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const std::uint8_t* data, std::size_t len) {
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
    const std::size_t whole = len - len % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        for (int b = 0; b < 8; ++b) m |= std::uint64_t(data[i + b]) << (8 * b);
        v3 ^= m;
        sip_round(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The last block carries the length in its top byte and the leftover bytes below it. For 12
    // bytes, 8 go through the loop and the last block holds 12 on top of the other 4.
    std::uint64_t last = std::uint64_t(len & 0xff) << 56;
    for (std::size_t b = 0; b < len % 8; ++b) last |= std::uint64_t(data[whole + b]) << (8 * b);
    v3 ^= last;
    sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

// The retry loop of one row under the provider's resend policy.
storage::DispatchOutcome dispatch_with_retries(const RunColumnContext& ctx, const RowDispatchContext& dispatch,
                                               storage::DispatchRequest request, bool until_received) {
    std::uint8_t attempts = 0;
    while (true) {
        storage::DispatchOutcome outcome = dispatch_row_call(dispatch, request);
        if (!until_received) return outcome;
        std::optional<std::uint64_t> bound;
        if (const auto* answered = std::get_if<storage::Answered>(&outcome)) {
            const std::uint16_t s = answered->settlement.http_status.value_or(0);
            if ((s >= 200 && s <= 299) || (s >= 401 && s <= 403)) return outcome;
            // A 429 is sent again until the deadline, with no limit on the count; its wait comes
            // from the permit below and not from a random delay.
            if (s == 429) {
                if (!ctx.deadline_passed || ctx.deadline_passed()) return outcome;
                bound.reset();
            } else {
                if (attempts > 2 || !(s == 408 || (s >= 500 && s <= 599))) return outcome;
                // The upper bounds are 1000, 2000 and 4000 ms, after which attempts is 3 and the
                // outcome stands. Unreached sends share the same count.
                bound = 1000ULL << attempts;
                ++attempts;
            }
        } else if (std::holds_alternative<storage::TransportUnreached>(outcome)) {
            if (attempts > 2) return outcome;
            bound = std::min<std::uint64_t>(1000ULL << attempts, 8000);
            ++attempts;
        } else {
            return outcome;
        }
        if (bound) {
            // The delay is drawn from 0 to the bound inclusive, so workers that failed together do
            // not all resend together.
            const milliseconds delay(jitter_random_u64() % (*bound + 1));
            if (sleep_unless_stopped(delay, ctx.stop_requested)) return outcome;
        }
        if (ctx.acquire_permit) {
            auto wait = ctx.acquire_permit();
            if (!wait) return outcome;
            if (sleep_unless_stopped(*wait, ctx.stop_requested)) return outcome;
        }
        // Each resend goes out under a new intent id, while the paid call key in its purpose stays
        // the same.
        request.intent_id = model::new_prefixed_id("intent");
        if (auto ok = check_job_ids(request); !ok) return ok.error();
    }
}

}  // namespace

// The result is dereferenced unchecked, so the envelope built here must remain one that
// cell_value_from_json accepts.
model::CellValue failure_cell(storage::ProblemClass problem, std::string_view provider_id) {
    json::Value value = json::Value::object();
    value.append("error", json::Value::string(std::string(storage::problem_class_name(problem))));
    value = storage::write_error_envelope(std::move(value), storage::problem_for_class(problem, provider_id));
    return *model::cell_value_from_json(value);
}

// Gives at least 1 and no more workers than rows: concurrency 8 with 3 rows gives 3, and 0 rows
// gives 1.
std::size_t run_worker_count(std::uint32_t concurrency, std::size_t rows) noexcept {
    if (concurrency == 0) return 1;
    return std::min<std::size_t>(concurrency, std::max<std::size_t>(rows, 1));
}

// Returns true if a stop was requested. Even a zero duration checks once; 250 ms is slept as 100,
// 100 and 50.
bool sleep_unless_stopped(milliseconds duration, const std::function<bool()>& stop_requested) {
    const auto end = Clock::now() + duration;
    if (stop_requested && stop_requested()) return true;
    while (true) {
        const auto now = Clock::now();
        if (now >= end) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, end - now));
        if (stop_requested && stop_requested()) return true;
    }
}

std::uint64_t jitter_random_u64() {
    thread_local std::optional<std::array<std::uint64_t, 2>> keys;
    if (!keys) {
        std::array<std::uint8_t, 16> seed{};
        if (!platform::random_bytes(seed)) {
            std::fputs("operating system random source failed\n", stderr);
            std::abort();
        }
        std::array<std::uint64_t, 2> k{};
        for (int i = 0; i < 16; ++i) k[i / 8] |= std::uint64_t(seed[i]) << (8 * (i % 8));
        keys = k;
    }
    const std::uint64_t k0 = (*keys)[0];
    const std::uint64_t k1 = (*keys)[1];
    (*keys)[0] += 1;
    const auto since = Clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const std::uint64_t seconds = static_cast<std::uint64_t>(secs.count());
    const std::uint32_t nanos = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
    std::uint8_t bytes[12];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(seconds >> (8 * i));
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<std::uint8_t>(nanos >> (8 * i));
    return siphash13(k0, k1, bytes, sizeof bytes);
}

RunResult<RunColumnSummary> run_with_workers(const RunColumnContext& context, std::span<const RunRow> rows,
                                             const RowDispatchContext& dispatch) {
    const bool until_received =
        dispatch.dispatch.integration.provider_identity().resend == connector_kit::ResendPolicy::until_received;
    Queue<RowJob> jobs;
    Queue<RowResult> results;
    const std::size_t workers = run_worker_count(context.concurrency, rows.size());
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    // The workers hold references to the queues and the context, so they must be joined before
    // this function returns. A worker pushes one result for each job, which the count in flight
    // depends on.
    for (std::size_t i = 0; i < workers; ++i) {
        pool.emplace_back([&] {
            while (auto job = jobs.pop()) {
                storage::DispatchOutcome outcome =
                    job->request ? dispatch_with_retries(context, dispatch, std::move(*job->request), until_received)
                                 : storage::DispatchOutcome(job->request.error());
                results.push(RowResult{job->index, std::move(outcome)});
            }
        });
    }
    auto summary = ColumnRun(context, rows, workers, jobs, results).run();
    // Closing makes the idle workers' pop return nothing; without it, clearing the pool would wait
    // for them without end.
    jobs.close();
    pool.clear();
    return summary;
}

}  // namespace zevadev::desktop_runtime
