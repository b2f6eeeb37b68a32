/*
 * Runs a list import job page by page: it asks a provider for one page of rows, stores the rows
 * together with the job's new state, and goes on until the list ends, a limit is reached, a stop
 * is requested or a failure comes up. run_local_list_import registers the run and hands it to
 * page_loop, whose dispatches call commit_list_import_page inside the transaction that settles the
 * call. The way the loop ended then decides between pausing and finishing the job. The stored job
 * is read again before every page, and the registry entry only mirrors its counters. Code that
 * takes both locks takes the store's before list_import_lock.
 */
#include "zevadev/desktop_runtime/enrichment/list_import.hpp"

#include <algorithm>
#include <random>
#include <thread>

#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/connector_kit/integration/send_policy.hpp"
#include "zevadev/desktop_runtime/enrichment/provider_dispatch.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/transaction.hpp"

namespace zevadev::desktop_runtime::enrichment {

namespace {

// A page's rows reach the search index through the backlog, outside the page's transaction; each
// batch takes the store lock on its own. A failed batch leaves the rest for the store's upkeep.
void index_queued_cells(storage::GuardedStore& store) {
    for (;;) {
        std::lock_guard lock(store.mutex);
        auto left = storage::drain_search_backlog(store.writer, storage::kSearchBacklogBatchRows);
        // An error ends the loop just like an empty backlog, and the caller does not hear of it,
        // because the page itself is already committed by then.
        if (!left || *left == 0) return;
    }
}

namespace json = platform::json;
namespace kit = connector_kit;
using model::StorageError;
using storage::LocalListImportJob;
using storage::ListPageToken;

// Bounds how long a stop request can go unnoticed during a wait: a wait of 250 ms is slept as 100,
// 100 and 50 ms, with a check before each slice.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);
// The fingerprint tag of a page request's input (the job's input with its paging parameters).
constexpr std::string_view kPageInputTag = "list_import_page_v1";

std::string run_label(const kit::ProviderCatalog& catalog, const LocalListImportJob& job) {
    return list_import_run_title(catalog, job.provider_id, job.operation);
}

// Changes the run's entry under the registry's lock and wakes its waiters; nothing without one.
template <class F>
void update_run(ListImportContext& engine, const std::string& run_id, F&& change) {
    update_list_import_run(engine.registry, run_id, std::forward<F>(change));
}

// The total is the job's row limit, not the length of the provider's list, so a run whose list
// ends early finishes with complete below total.
void set_counters(ActiveRun& run, const LocalListImportJob& job) {
    run.total = job.job.max_rows;
    run.complete = job.job.rows_added;
    run.pages_done = job.job.pages_done;
    run.pages_max = job.job.max_pages;
}

bool stop_requested(ListImportContext& engine, const std::string& run_id) {
    return engine.registry.is_stop_requested(run_id);
}

// A replacement for the sleep has to go with a clock that moves on, since wait_until leaves its
// loop only on a stop request or once engine.now() reaches the deadline.
void sleep_for(ListImportContext& engine, std::chrono::milliseconds ms) {
    if (engine.sleep) {
        engine.sleep(ms);
    } else {
        std::this_thread::sleep_for(ms);
    }
}

std::uint64_t draw_random(ListImportContext& engine) {
    if (engine.random) return engine.random();
    // One generator per thread, seeded on first use, so concurrent runs need no lock to draw their
    // re-send waits.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator();
}

void write_log(ListImportContext& engine, std::string line) {
    if (engine.log) {
        engine.log(std::move(line));
    } else {
        telemetry::append_log_line(std::move(line));
    }
}

// Waits until `deadline` in slices; false when a stop request came first.
bool wait_until(ListImportContext& engine, const std::string& run_id,
                std::chrono::steady_clock::time_point deadline) {
    while (true) {
        // The stop request is looked at before the deadline, so it wins even when there is no time
        // left to wait.
        if (stop_requested(engine, run_id)) return false;
        const auto now = engine.now();
        if (now >= deadline) return true;
        // The cast drops fractions of a millisecond, so the last bit before the deadline passes in
        // zero-length sleeps instead of the wait ending early.
        sleep_for(engine, std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                                   std::chrono::milliseconds(kWaitSlice)));
    }
}

// Gives the outcome class of a call that brought no answer. Class 3 covers DNS and connect
// failures as well as timeouts and I/O errors after dispatch, and judge_list_page_attempt may have
// it re-sent; class 2 lets the result stand. The other classes are 0 for an answer, 1 for an
// answer with a usable retry-after header and 4 for no exchange since page_loop last read the log.
std::uint8_t class_of_failure(const StorageError& error) {
    if (error.kind() != model::StorageErrorKind::ProviderTransport) return 2;
    switch (error.transport_kind()) {
        case model::ProviderTransportKind::PreDispatchDns:
        case model::ProviderTransportKind::PreDispatchConnect:
        case model::ProviderTransportKind::PostDispatchTimeout:
        case model::ProviderTransportKind::PostDispatchIo:
            return 3;
        default:
            return 2;
    }
}

// The request hooks of one page request: keeps the spacing of its key, sends nothing once the
// token is cancelled and records every exchange in the attempt log.
class RecordingSender final : public ProviderSender {
public:
    RecordingSender(ListImportContext& engine, ListAttemptLog& log, std::string spacing_key,
                    std::chrono::milliseconds spacing, std::string run_id)
        : engine_(engine),
          log_(log),
          key_(std::move(spacing_key)),
          spacing_(spacing),
          run_id_(std::move(run_id)) {}

    SendResult send(const kit::ProviderHttpRequest& request,
                    const kit::CancellationToken& token) override {
        // Both early returns leave the log untouched, so after page_loop has reset the class to 4
        // an attempt that sends nothing still reads as 4.
        if (token.is_cancelled()) return NotSent{};
        if (!keep_spacing()) return NotSent{};
        SendResult result = engine_.sender.send(request, token);
        std::lock_guard lock(log_.mutex);
        // Clearing alone would leave the header text of the previous exchange in memory, so it is
        // overwritten first.
        kit::wipe_header_pairs(log_.headers);
        log_.headers.clear();
        log_.retry_after_ms = 0;
        log_.status = 0;
        if (const auto* answer = std::get_if<SentAnswer>(&result)) {
            log_.status = answer->status;
            log_.headers = answer->headers;
            log_.outcome_class = 0;
            // Retry-After may hold a date instead of a number of seconds, and a date becomes a
            // wait only when compared with the present time. If the clock cannot be read the
            // header is passed over and the class stays 0.
            const auto wall = model::now_utc_ms();
            for (const auto& [name, value] : answer->headers) {
                // The comparison is exact, so only a name in lower case matches. With several
                // readable values the last one counts.
                if (name != "retry-after" || !wall) continue;
                if (auto ms = kit::parse_retry_after_ms(value, *wall)) {
                    log_.outcome_class = 1;
                    log_.retry_after_ms = *ms;
                }
            }
        } else if (const auto* error = std::get_if<StorageError>(&result)) {
            log_.outcome_class = class_of_failure(*error);
        } else {
            log_.outcome_class = 2;
        }
        return result;
    }

    // True when a stop request ended the pacing wait before the request went out.
    bool stopped_before_send() const { return stopped_before_send_; }

private:
    // Waits for the key's pacing slot; false when stopped meanwhile.
    bool keep_spacing() {
        // Reserving the slot fixes this call's turn under the key before any waiting starts. When
        // no wait comes back the call is given up without raising stopped_before_send_, so
        // page_loop does not take it for a stop request.
        auto wait = reserve_call_slot(*engine_.pacing, key_, spacing_, engine_.now());
        if (!wait) return false;
        if (wait_until(engine_, run_id_,
                       engine_.now() + std::chrono::duration_cast<std::chrono::milliseconds>(*wait))) {
            return true;
        }
        stopped_before_send_ = true;
        return false;
    }

    ListImportContext& engine_;
    ListAttemptLog& log_;
    std::string key_;
    std::chrono::milliseconds spacing_;
    std::string run_id_;
    // Is not lowered again once raised; as a sender serves a single page, the flag cannot reach
    // the next one.
    bool stopped_before_send_ = false;
};

// Each branch yields a value, which is why callers dereference the result without a check. The
// stored next_offset and the kit's offset are the same number, carried over unchanged in both
// directions.
std::optional<kit::ListPageToken> to_kit_token(const ListPageToken& token) {
    if (const auto* p = std::get_if<storage::ListPageNumber>(&token)) return kit::PageToken{p->page};
    if (const auto* c = std::get_if<storage::ListPageCursor>(&token)) return kit::CursorToken{c->cursor};
    const auto& o = std::get<storage::ListPageOffset>(token);
    return kit::OffsetToken{o.next_offset, o.page_size};
}

ListPageToken from_kit_token(const kit::ListPageToken& token) {
    if (const auto* p = std::get_if<kit::PageToken>(&token)) return storage::ListPageNumber{p->page};
    if (const auto* c = std::get_if<kit::CursorToken>(&token)) return storage::ListPageCursor{c->cursor};
    const auto& o = std::get<kit::OffsetToken>(token);
    return storage::ListPageOffset{o.offset, o.page_size};
}

bool same_token(const ListPageToken& a, const ListPageToken& b) {
    // Tokens of different kinds are unequal, and this check is also what lets the std::get calls
    // on b below succeed instead of throwing.
    if (a.index() != b.index()) return false;
    if (const auto* p = std::get_if<storage::ListPageNumber>(&a)) {
        return p->page == std::get<storage::ListPageNumber>(b).page;
    }
    if (const auto* c = std::get_if<storage::ListPageCursor>(&a)) {
        return c->cursor == std::get<storage::ListPageCursor>(b).cursor;
    }
    const auto& x = std::get<storage::ListPageOffset>(a);
    const auto& y = std::get<storage::ListPageOffset>(b);
    return x.next_offset == y.next_offset && x.page_size == y.page_size;
}

// What the page step tells the runner.
enum class PageCommit : std::uint8_t { WithRows = 0, Empty = 1, NotCommitted = 2 };

// Carries what the page commit needs besides the connection and the answer. Most of it is held by
// reference, so it must not outlive its round of page_loop, and job is the loop's own variable: a
// committed page moves that variable forward for the code after the dispatch.
struct PageStepContext {
    const storage::StoreHandle& store;
    std::string result_path;
    ListAttemptLog& log;
    const kit::Integration& integration;
    kit::PaginationKind paging;
    ListPageToken token;
    ListImportContext& engine;
    LocalListImportJob& job;
    std::string workspace_id;
    // Changes only as the last step of commit_list_import_page, so an early return there leaves
    // NotCommitted for page_loop to handle.
    PageCommit commit = PageCommit::NotCommitted;
};

// Stores one answered page: rows, next token, job state and audit event go through the connection
// the dispatch hands in. The answer, the token and the counters are checked before the first
// write, so an answer of the wrong shape is refused with no rows applied.
std::expected<void, StorageError> commit_list_import_page(PageStepContext& ctx, sqlite3* db,
                                                          const json::Value& answer,
                                                          std::string_view call_reference) {
    if (auto ok = model::validate_json_path(ctx.result_path); !ok) return ok;
    auto at = model::json_value_at_path(answer, ctx.result_path);
    if (!at) return std::unexpected(at.error());
    // Nothing at the result path is an error, whereas an empty array there is a valid last page; a
    // missing member must not pass for the end of the list.
    if (*at == nullptr) return std::unexpected(StorageError::invalid_value("json path"));
    const json::Value& items = **at;
    // A page over the row limit is refused whole instead of being cut, which would drop rows
    // without notice.
    if (!items.is_array() || items.size() > storage::kMaxListPageRows) {
        return std::unexpected(StorageError::invalid_value("list import result array"));
    }
    kit::HeaderPairs headers;
    {
        std::lock_guard lock(ctx.log.mutex);
        // Moving the headers out keeps the lock short, and the clear gives the moved-from
        // container a known empty state.
        headers = std::move(ctx.log.headers);
        ctx.log.headers.clear();
    }
    // The integration reads paging from the answer body; the headers only had to leave the log.
    kit::wipe_header_pairs(headers);
    auto next = ctx.integration.next_page_token(ctx.paging, *to_kit_token(ctx.token), answer);
    if (!next) return std::unexpected(next.error());

    // Held until the function returns, so the check for applied pages and the later replacement of
    // the ledger see no change by another job in between.
    std::lock_guard engine_lock(ctx.engine.list_import_lock);
    std::optional<ListPageToken> next_token;
    if (*next) next_token = from_kit_token(**next);
    // A provider that hands back the token just used would keep the loop on one page, so that
    // counts as the end of the list.
    if (next_token && same_token(*next_token, ctx.token)) next_token.reset();
    if (next_token) {
        // Catches longer circles too: if page A led to B and B's answer points to A again, A is
        // found as applied and B becomes the last page.
        auto seen = storage::is_list_import_page_applied(ctx.engine.ledger, ctx.job.job.job_id,
                                                          *next_token);
        if (!seen) return std::unexpected(seen.error());
        if (*seen) next_token.reset();
    }
    // Without this check the addition below would wrap around to page 0.
    if (ctx.job.job.pages_done == UINT32_MAX) {
        return std::unexpected(StorageError::invalid_value("list import pages"));
    }
    const std::uint32_t page = ctx.job.job.pages_done + 1;
    // The comparison comes first because the subtraction is unsigned and would wrap once the limit
    // is passed. With max_rows 500 and rows_added 480 the page may add 20 rows, even if the answer
    // holds 100.
    const std::uint32_t allowed = ctx.job.job.rows_added >= ctx.job.job.max_rows
                                      ? 0
                                      : ctx.job.job.max_rows - ctx.job.job.rows_added;
    std::vector<json::Value> rows(items.items().begin(), items.items().end());
    auto records = storage::list_import_page_records(rows, allowed, ctx.job, page);
    if (!records) return std::unexpected(records.error());
    auto position = storage::read_next_position(db, ctx.job.job.table_id);
    if (!position) return std::unexpected(position.error());

    // The dispatch's settling transaction holds the store; the page joins it.
    LocalListImportJob advanced = ctx.job;
    // Job and ledger are changed as copies, so that a failed apply or save leaves the ones in
    // memory as they were.
    storage::ListImportApplyContext ledger = ctx.engine.ledger;
    const storage::StoreHandle& store = ctx.store;
    // Rows are written through the store and the audit event through db; only if both are the same
    // connection do they belong to one transaction.
    if (store.connection() != db) return std::unexpected(StorageError::storage_failed());
    auto applied = storage::apply_list_import_page(store, advanced.job, ledger, ctx.token, *records,
                                                   *position, false);
    if (!applied) return std::unexpected(applied.error());
    // This is where the next round or a resumed run picks up. An empty token together with
    // finished pages means the list has ended.
    advanced.job.next_page_token = next_token;
    if (auto ok = storage::save_local_list_import_job(store, advanced); !ok) return ok;
    ctx.job = std::move(advanced);
    ctx.engine.ledger = std::move(ledger);

    storage::AuditEvent event;
    event.actor_id = model::current_attribution().actor_id;
    event.workspace_id = ctx.workspace_id;
    event.capability = storage::AuditCapability::ProviderCall;
    event.action = storage::AuditAction::ProviderCalled;
    event.object_ids = {ctx.job.job.job_id, std::string(call_reference)};
    if (ctx.job.input.is_object()) {
        // Only the names of the input's fields go into the event, not their values.
        for (const auto& member : ctx.job.input.members()) event.egress_fields.push_back(member.key);
    }
    event.request_id = "list_import_page_" + ctx.job.job.job_id + "_" +
                       std::to_string(ctx.job.job.pages_done);
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    event.created_at_utc_ms = *now;
    json::Value metadata = json::Value::object();
    metadata.append("provider_id", json::Value::string(ctx.job.provider_id));
    metadata.append("operation", json::Value::string(ctx.job.operation));
    metadata.append("rows", json::Value::from_u64(records->size()));
    event.redacted_metadata_json = json::to_compact(metadata);
    if (auto ok = storage::append_audit_event(db, event); !ok) return ok;
    // Counts the items of the answer, not the records kept, so a page that adds no rows because
    // the allowance is used up is still not an empty one.
    ctx.commit = items.size() == 0 ? PageCommit::Empty : PageCommit::WithRows;
    return {};
}

// Describes an outcome for the log line of a page that was not committed. A replayed call leaves
// the switch and is worded like a completed one, for example "completed http=200 replayed=true".
// page_loop returns on a StorageError before it gets here.
std::string outcome_text(const storage::DispatchOutcome& outcome) {
    const storage::Settlement* s = storage::outcome_settlement(outcome);
    if (std::holds_alternative<storage::NotDispatched>(outcome)) {
        switch (s->claim) {
            case storage::ClaimState::cancelled: return "cancelled";
            case storage::ClaimState::in_progress: return "in_flight";
            case storage::ClaimState::needs_review: return "needs_review";
            case storage::ClaimState::replay: break;
        }
    }
    if (std::holds_alternative<storage::TransportUnresolved>(outcome) ||
        std::holds_alternative<storage::TransportUnreached>(outcome)) {
        return "proceed";
    }
    const bool replayed = std::holds_alternative<storage::NotDispatched>(outcome);
    return "completed http=" + std::to_string(s->http_status.value_or(0)) +
           " replayed=" + (replayed ? "true" : "false");
}

// How the page loop ended.
struct LoopEnd {
    // At most one of the two is set. With both empty, finish_local_list_import works out the final
    // state from the stored job and the stop request.
    std::optional<std::string> pause;
    std::optional<StorageError> error;
};

std::expected<std::string, StorageError> vault_secret(const storage::StoreHandle& store,
                                                      std::string_view provider,
                                                      const std::optional<std::string>& credential_id) {
    auto secret = storage::credentials::load_provider_secret(
        store, provider,
        credential_id ? std::optional<std::string_view>(*credential_id) : std::nullopt);
    if (!secret) return std::unexpected(secret.error());
    return std::string(reinterpret_cast<const char*>(secret->data()), secret->size());
}

// Reads the job and its secret under one hold of the store lock, so they belong together. As this
// happens for each page, a changed job or secret takes effect with the next page. workspace_id is
// written only on success.
std::expected<std::pair<LocalListImportJob, std::optional<std::string>>, StorageError> read_page_state(
    ListImportContext& engine, storage::GuardedStore& store, const LocalListImportJob& job,
    std::string& workspace_id) {
    std::lock_guard lock(store.mutex);
    auto found = find_local_list_import_job(store.writer, job.job.job_id);
    if (!found) return std::unexpected(found.error());
    auto secret = engine.load_secret
                      ? engine.load_secret(store.writer, found->provider_id, found->credential_id)
                      : vault_secret(store.writer, found->provider_id, found->credential_id);
    if (!secret) return std::unexpected(secret.error());
    workspace_id = store.writer.workspace_id();
    return std::pair{std::move(*found), std::optional<std::string>(std::move(*secret))};
}

void wipe(std::optional<std::string>& secret) {
    if (!secret) return;
    std::fill(secret->begin(), secret->end(), '\0');
    // Assigning as many zeros as the capacity stays within the same buffer and also covers bytes
    // beyond the current length. The reset has to come last, since it gives the buffer back.
    secret->assign(secret->capacity(), '\0');
    secret.reset();
}

// Sets the flag on a freshly read job, so the save carries the stored state and not the loop's
// copy. finish_local_list_import later turns the flag into a Failed run.
std::expected<void, StorageError> store_failed(storage::GuardedStore& store,
                                               const std::string& job_id) {
    std::lock_guard lock(store.mutex);
    auto found = find_local_list_import_job(store.writer, job_id);
    if (!found) return std::unexpected(found.error());
    found->failed = true;
    return storage::save_local_list_import_job(store.writer, *found);
}

// Handles one page per round: read the stored job, check the limits, build the request and its
// call key, dispatch with possible re-sends, then publish the progress. The job passed in serves
// for its id and is replaced by the stored one in the first round.
LoopEnd page_loop(ListImportContext& engine, storage::GuardedStore& store, LocalListImportJob job,
                  const ListImportProgressSink& progress) {
    const std::string run_id = job.job.job_id;
    const std::string run_key = std::string(storage::kLocalListImportKeyPrefix) + run_id;
    while (true) {
        if (stop_requested(engine, run_id)) return {};
        std::string workspace_id;
        auto state = read_page_state(engine, store, job, workspace_id);
        if (!state) return {std::nullopt, state.error()};
        job = std::move(state->first);
        std::optional<std::string> secret = std::move(state->second);
        // Clears the secret on every way out of the round. Being declared after the secret, the
        // guard is destroyed first, while the secret still exists.
        struct Wipe {
            std::optional<std::string>& s;
            ~Wipe() { wipe(s); }
        } wipe_secret{secret};

        // A new job has no token and starts with page 1, whatever paging its method uses. No token
        // after at least one finished page means that the list is done.
        ListPageToken token = storage::ListPageNumber{1};
        if (job.job.next_page_token) {
            token = *job.job.next_page_token;
        } else if (job.job.pages_done > 0) {
            return {};
        }
        // Checked on the stored counters before anything is sent, so a job resumed with 10 of 10
        // pages done ends without another call.
        if (job.job.pages_done >= job.job.max_pages || job.job.rows_added >= job.job.max_rows) {
            return {};
        }
        const kit::CatalogMethod* method = engine.catalog.find_method(job.provider_id, job.operation);
        if (method == nullptr || method->kind != kit::MethodKind::list_import || !method->result_path ||
            method->result_path->empty()) {
            return {std::nullopt, StorageError::invalid_value("list import method")};
        }
        // A stored token can stop matching the catalog, such as a cursor for a method that now
        // pages by offset. The run then ends without an error instead of sending a request the
        // method does not understand.
        if (!list_token_fits_paging(token, method->pagination)) return {};
        auto integration = engine.integrations.find(job.provider_id);
        if (integration == engine.integrations.end() || integration->second == nullptr) {
            return {std::nullopt, StorageError::invalid_value("provider")};
        }
        const kit::Integration& provider = *integration->second;
        if (auto ok = kit::validate_list_page_token(*to_kit_token(token)); !ok) {
            return {std::nullopt, ok.error()};
        }
        auto input = list_page_request_input(job, token, method->pagination);
        if (!input) return {std::nullopt, input.error()};

        // The key is built from the job's own input, without the paging parameters, and from the
        // token and the run key. The same page of an unchanged job therefore gets the same key for
        // each attempt and after a resume, while two jobs with equal input get different ones.
        auto call_key = [&]() -> std::expected<std::string, StorageError> {
            auto scope = storage::normalize_page_call_key_part(run_key);
            if (!scope) return std::unexpected(scope.error());
            auto provider_part = storage::normalize_page_call_key_part(job.provider_id);
            if (!provider_part) return std::unexpected(provider_part.error());
            auto operation_part = storage::normalize_page_call_key_part(job.operation);
            if (!operation_part) return std::unexpected(operation_part.error());
            const std::string canonical = json::to_canonical_json(job.input);
            if (!job.input.is_object() || canonical == "{}") {
                return std::unexpected(StorageError::invalid_value("list import input"));
            }
            return storage::list_import_page_call_key(*provider_part, *operation_part, canonical,
                                                      token, *scope);
        }();
        if (!call_key) return {std::nullopt, call_key.error()};

        const auto spacing = std::chrono::milliseconds(
            list_import_spacing_ms(engine.rate_limit(job.provider_id, job.operation)));
        // Pacing goes by provider and credential, not by job, so imports that share a credential
        // also share its call slots.
        const std::string spacing_key = limiter_key(job.provider_id, job.credential_id.value_or(""));
        const bool resend_allowed =
            provider.provider_identity().resend == kit::ResendPolicy::until_received;
        // Cursor and offset tokens have no page number and pass 1 here; their pages are told apart
        // by the token inside the call key.
        const std::uint32_t page_number = std::holds_alternative<storage::ListPageNumber>(token)
                                              ? std::get<storage::ListPageNumber>(token).page
                                              : 1;

        // One log and one sender serve all attempts at this page, so a stop noted during any of
        // them can still be seen after the inner loop.
        ListAttemptLog log;
        RecordingSender sender(engine, log, spacing_key, spacing, run_id);
        PageStepContext page{store.writer, *method->result_path, log, provider, method->pagination, token,
                             engine, job, workspace_id};
        const PageStep step = [&page](sqlite3* db, const json::Value& mapped, std::string_view attempt) {
            return commit_list_import_page(page, db, mapped, attempt);
        };
        storage::DispatchOutcome outcome;
        std::uint32_t attempt = 0;
        while (true) {
            storage::DispatchRequest request;
            request.purpose = storage::ImportPagePurpose{*call_key, page_number};
            request.workspace_id = workspace_id;
            request.provider_id = job.provider_id;
            // Each attempt gets a new intent id, while the call key in the purpose stays the same.
            request.intent_id = model::new_prefixed_id("intent");
            request.operation = job.operation;
            request.fingerprint_domain = kPageInputTag;
            request.limiter_key = run_key;
            request.input = *input;
            const kit::CancellationToken cancel;
            DispatchContext context{provider, sender, secret, engine.limiter, engine.catalog};
            outcome = dispatch_integration_call(store, context, request, cancel, &step);
            // Done right after the call, ahead of the returns below, so none of them leaves the
            // credential in the context.
            wipe(context.credential);
            if (const auto* error = std::get_if<StorageError>(&outcome)) return {std::nullopt, *error};

            std::uint8_t cls;
            std::uint16_t status;
            std::uint64_t retry_after;
            {
                // Reading and resetting under one lock hands each exchange to a single verdict.
                // Without the reset, an attempt that sends nothing would be judged by the answer
                // before it.
                std::lock_guard lock(log.mutex);
                cls = log.outcome_class;
                status = log.status;
                retry_after = log.retry_after_ms;
                log.outcome_class = 4;
                log.status = 0;
                log.retry_after_ms = 0;
            }
            const storage::Settlement* settled = storage::outcome_settlement(outcome);
            const bool completed = std::holds_alternative<storage::Answered>(outcome) &&
                                   settled != nullptr && !settled->failure_code;
            // With class 4 there is no exchange to judge, and a completed call must not be sent
            // again.
            if (cls == 4 || completed) break;
            AttemptVerdict verdict = judge_list_page_attempt(cls, status, retry_after, attempt,
                                                             resend_allowed, draw_random(engine));
            if (const auto* again = std::get_if<ResendAfter>(&verdict)) {
                ++attempt;
                // A stop during this wait leaves the job without the failed flag, so the run can
                // end as Stopped and not as Failed.
                if (!wait_until(engine, run_id,
                                engine.now() + std::chrono::milliseconds(again->wait_ms))) {
                    return {};
                }
                continue;
            }
            if (const auto* pause = std::get_if<PauseWith>(&verdict)) {
                // attempt counts the re-sends and not the first request, so "after 2 re-sends"
                // stands for three requests.
                write_log(engine, "[zevadev-list-import] page " +
                                      std::to_string(job.job.pages_done + 1) + " paused after " +
                                      std::to_string(attempt) + " re-sends: " + pause->reason);
                return {pause->reason, std::nullopt};
            }
            break;
        }

        // Stopped while waiting for the pacing slot: nothing was sent, so the page did not fail.
        if (page.commit == PageCommit::NotCommitted && sender.stopped_before_send()) return {};
        if (page.commit == PageCommit::NotCommitted) {
            const storage::Settlement* settled = storage::outcome_settlement(outcome);
            const std::optional<std::string> failure =
                settled != nullptr ? settled->failure_code : std::nullopt;
            write_log(engine, "[zevadev-list-import] page " + std::to_string(job.job.pages_done + 1) +
                                  " stopped: outcome=" + outcome_text(outcome) +
                                  " failure=" + failure.value_or("-"));
            // The reason goes to the registry entry only; the stored job gets nothing but the
            // failed flag.
            engine.registry.set_active_run_stop_reason(run_id, failure.value_or("provider_failed"));
            if (auto ok = store_failed(store, run_id); !ok) return {std::nullopt, ok.error()};
            return {};
        }
        // The counters are updated before the sink is called, so a sink that looks at the registry
        // finds the numbers it was given.
        update_run(engine, run_id, [&](ActiveRun& run) { set_counters(run, job); });
        if (page.commit != PageCommit::Empty) index_queued_cells(store);
        if (progress) progress(ListImportProgress{run_id, job.job.rows_added, job.job.pages_done});
        // An empty page ends the import even if the provider named a next one, otherwise a
        // provider that keeps sending cursors with no rows would be asked until max_pages.
        if (page.commit == PageCommit::Empty || !job.job.next_page_token) return {};
    }
}

}  // namespace

// Covers headers still held when no commit took them out of the log, for example after a refused
// request.
ListAttemptLog::~ListAttemptLog() { kit::wipe_header_pairs(headers); }

// Decides what follows an attempt that did not complete. attempt is the number of re-sends so far,
// so attempts 0 and 1 may be followed by another and a page takes at most three requests. The
// function reads no clock and draws no random number itself, so equal arguments give equal
// verdicts.
AttemptVerdict judge_list_page_attempt(std::uint8_t outcome_class, std::uint16_t status,
                                       std::uint64_t retry_after_ms, std::uint32_t attempt,
                                       bool resend_allowed, std::uint64_t random) {
    const bool answered = outcome_class == 0 || outcome_class == 1;
    const bool rate_limited = answered && status == 429;
    const bool unavailable = answered && (status == 408 || (status >= 500 && status <= 599));
    const bool unreachable = outcome_class == 3;
    if (resend_allowed && attempt < 2) {
        if (rate_limited) {
            // With no usable retry-after the wait is one second. Otherwise the provider's value is
            // kept between 1 and 300 seconds: 0 becomes 1,000 ms and 600,000 becomes 300,000 ms.
            if (outcome_class == 0) return ResendAfter{1'000};
            return ResendAfter{std::clamp<std::uint64_t>(retry_after_ms, 1'000, 300'000)};
        }
        if (unavailable || unreachable) {
            // The wait is drawn from 0 to 1,000 ms for the first re-send and from 0 to 2,000 ms
            // for the second, which spreads out clients that failed together. On attempt 1 a
            // random value of 5,000 gives 5,000 % 2,001 = 998 ms.
            const std::uint64_t range = 1'000ULL << attempt;
            return ResendAfter{random % (range + 1)};
        }
    }
    // Reached when re-sends are not allowed or used up. These conditions may pass with time, so
    // the job is paused and can be resumed; anything else, such as a 404, falls through and leaves
    // the page to its settled outcome.
    if (rate_limited) return PauseWith{"provider_rate_limited"};
    if (unavailable) return PauseWith{"provider_unavailable"};
    if (unreachable) return PauseWith{"provider_unreachable"};
    return TakePageResult{};
}

std::uint64_t list_import_spacing_ms(std::optional<std::uint32_t> requests_per_minute) {
    if (!requests_per_minute || *requests_per_minute == 0) return 200;
    // Rounds up, as rounding down would exceed the limit: 7 requests a minute give 60,006 / 7 =
    // 8,572 ms, where 8,571 would be slightly too short. A limit of 0 is handled above and never
    // becomes the divisor.
    return (60'000 + *requests_per_minute - 1) / *requests_per_minute;
}

bool list_token_fits_paging(const ListPageToken& token, kit::PaginationKind paging) {
    if (std::holds_alternative<storage::ListPageOffset>(token)) return paging == kit::PaginationKind::offset;
    if (std::holds_alternative<storage::ListPageCursor>(token)) return paging == kit::PaginationKind::cursor;
    // Page 1 fits any paging because page_loop uses it as the starting token of every new job;
    // later page numbers need a method that pages by number.
    return paging == kit::PaginationKind::page || std::get<storage::ListPageNumber>(token).page == 1;
}

std::expected<json::Value, StorageError> list_page_request_input(const LocalListImportJob& job,
                                                                 const ListPageToken& token,
                                                                 kit::PaginationKind paging) {
    if (!job.input.is_object()) return std::unexpected(StorageError::invalid_value("list import input"));
    // The paging parameters go into a copy. The job's input has to stay free of them, since the
    // call key is built from it.
    json::Value input = job.input;
    auto set = [&input](std::string key, json::Value value) { input.set(std::move(key), std::move(value)); };
    if (const auto* cursor = std::get_if<storage::ListPageCursor>(&token)) {
        set("cursor", json::Value::string(cursor->cursor));
    } else if (const auto* page = std::get_if<storage::ListPageNumber>(&token)) {
        // A page token must follow directly on the finished pages: with 3 done only page 4 is
        // accepted, so no page is skipped or imported twice.
        if (page->page != job.job.pages_done + 1) {
            return std::unexpected(StorageError::invalid_value("list import page token"));
        }
        // For cursor and offset methods the first request goes out without any paging parameter,
        // and the provider's answer then supplies the real token.
        if (paging == kit::PaginationKind::page) set("page", json::Value::from_u64(page->page));
    } else {
        const auto& offset = std::get<storage::ListPageOffset>(token);
        set("offset", json::Value::from_u64(offset.next_offset));
        set("limit", json::Value::from_u64(offset.page_size));
    }
    return input;
}

std::string list_import_run_title(const kit::ProviderCatalog& catalog, std::string_view provider_id,
                                  std::string_view operation) {
    const kit::CatalogMethod* method = catalog.find_method(provider_id, operation);
    // A method that is gone from the catalog or has no label is shown by its operation name, so
    // older jobs still get a title.
    return (method != nullptr && !method->label.empty() ? method->label : std::string(operation)) +
           " · search job";
}

// Searches all stored jobs one by one and reports an unknown id as an error, not as an empty
// result. The callers here hold the store lock around it.
std::expected<LocalListImportJob, StorageError> find_local_list_import_job(
    const storage::StoreHandle& store, std::string_view job_id) {
    auto jobs = storage::list_local_list_import_jobs(store);
    if (!jobs) return std::unexpected(jobs.error());
    for (auto& job : *jobs) {
        if (job.job.job_id == job_id) return std::move(job);
    }
    return std::unexpected(StorageError::invalid_value("list import job"));
}

std::expected<ListImportOutcome, StorageError> start_local_list_import(
    ListImportContext& engine, storage::GuardedStore& store, std::string_view job_id,
    const ListImportProgressSink& progress) {
    // The lock is held for the lookup only, because the run takes it again for its own steps and
    // may last for many pages.
    std::expected<LocalListImportJob, StorageError> job = [&] {
        std::lock_guard lock(store.mutex);
        return find_local_list_import_job(store.writer, job_id);
    }();
    if (!job) return std::unexpected(job.error());
    if (job->paused) return std::unexpected(StorageError::invalid_value("list import paused"));
    return run_local_list_import(engine, store, std::move(*job), progress);
}

// Runs the job on the calling thread and returns once it is paused, finished or failed. The run is
// registered before the first page, so a refused registration means that nothing was sent.
std::expected<ListImportOutcome, StorageError> run_local_list_import(
    ListImportContext& engine, storage::GuardedStore& store, LocalListImportJob job,
    const ListImportProgressSink& progress) {
    const std::string run_id = job.job.job_id;
    ActiveRun entry = new_active_run(run_id, job.job.table_id, std::nullopt, true,
                                     run_label(engine.catalog, job), engine.registry.now_ms());
    set_counters(entry, job);
    entry.status = ActiveRunStatus::Running;
    if (auto ok = engine.registry.register_active_run(std::move(entry)); !ok) {
        return std::unexpected(ok.error());
    }
    LoopEnd end = page_loop(engine, store, std::move(job), progress);
    if (end.pause) {
        auto paused = pause_local_list_import(engine, store, run_id, *end.pause);
        // A successful pause has already set the run's status; only a failed one needs it set
        // here.
        if (!paused) engine.registry.set_active_run_status(run_id, ActiveRunStatus::Failed);
        return paused;
    }
    // The job is closed in the store even after an error in the loop. That first error is the one
    // the caller gets, also when closing fails as well.
    auto finished = finish_local_list_import(engine, store, run_id, end.error.has_value());
    engine.registry.set_active_run_status(
        run_id, end.error || !finished ? ActiveRunStatus::Failed : finished->state);
    if (end.error) return std::unexpected(*end.error);
    return finished;
}

// Closes the job in the store and derives the run's final state, but leaves the registry entry to
// the caller.
std::expected<ListImportOutcome, StorageError> finish_local_list_import(
    ListImportContext& engine, storage::GuardedStore& store, std::string_view job_id,
    bool ended_with_error) {
    std::lock_guard lock(store.mutex);
    std::lock_guard engine_lock(engine.list_import_lock);
    auto job = find_local_list_import_job(store.writer, job_id);
    if (!job) return std::unexpected(job.error());
    if (ended_with_error && !job->failed) {
        // Saved ahead of the transaction begun below, so the mark is not part of what a failed
        // closing undoes.
        job->failed = true;
        if (auto ok = storage::save_local_list_import_job(store.writer, *job); !ok) {
            return std::unexpected(ok.error());
        }
    }
    const std::string label = run_label(engine.catalog, *job);
    const model::Attribution who = model::current_attribution();
    storage::ListImportApplyContext ledger = engine.ledger;
    auto tx = storage::Transaction::begin_or_join(store.writer.connection());
    if (!tx) return std::unexpected(tx.error());
    auto finished = storage::finish_local_list_import_job(store.writer, *job, ledger, who, label);
    if (!finished) return std::unexpected(finished.error());
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    // The shared ledger is replaced only after the commit, so it does not run ahead of the store
    // when an earlier step returns an error.
    engine.ledger = std::move(ledger);

    ListImportOutcome outcome{job->job.job_id, finished->commit_id, job->job.rows_added,
                              ActiveRunStatus::Succeeded};
    // A page that was not imported fails the job even when the store closed it cleanly.
    if (finished->state == storage::ListImportState::needs_review || job->failed) {
        outcome.state = ActiveRunStatus::Failed;
    } else if (stop_requested(engine, outcome.job_id)) {
        outcome.state = ActiveRunStatus::Stopped;
    }
    return outcome;
}

// Stores the pause with its reason and, unlike finishing, updates the registry as well. The ledger
// is worked on as a copy and replaced only if the store accepted the pause.
std::expected<ListImportOutcome, StorageError> pause_local_list_import(
    ListImportContext& engine, storage::GuardedStore& store, std::string_view job_id,
    std::string_view reason) {
    std::lock_guard lock(store.mutex);
    std::lock_guard engine_lock(engine.list_import_lock);
    auto job = find_local_list_import_job(store.writer, job_id);
    if (!job) return std::unexpected(job.error());
    const std::string label = run_label(engine.catalog, *job);
    storage::ListImportApplyContext ledger = engine.ledger;
    auto paused = storage::pause_local_list_import_job(store.writer, *job, ledger,
                                                       model::current_attribution(), label, reason);
    if (!paused) return std::unexpected(paused.error());
    engine.ledger = std::move(ledger);
    record_paused_run(engine, *job);
    return ListImportOutcome{job->job.job_id, paused->commit_id, job->job.rows_added,
                             ActiveRunStatus::Paused};
}

void record_paused_run(ListImportContext& engine, const LocalListImportJob& job) {
    const std::string& run_id = job.job.job_id;
    // A paused job may have no entry, for instance when it was paused in an earlier process, so
    // one is made before the status is set. If it cannot be registered, the stored job is still
    // paused and only the entry is missing.
    if (!engine.registry.find(run_id)) {
        ActiveRun entry = new_active_run(run_id, job.job.table_id, std::nullopt, true,
                                         run_label(engine.catalog, job), engine.registry.now_ms());
        if (!engine.registry.register_active_run(std::move(entry))) return;
    }
    update_run(engine, run_id, [&](ActiveRun& run) {
        run.status = ActiveRunStatus::Paused;
        run.stop_reason = job.paused;
        set_counters(run, job);
    });
}

// Only takes the pause mark off; the returned job still has to be run. Check and save happen under
// one lock, so of two resumes of the same pause the second one is refused.
std::expected<LocalListImportJob, StorageError> resume_paused_local_list_import(
    storage::GuardedStore& store, std::string_view job_id) {
    std::lock_guard lock(store.mutex);
    auto found = find_local_list_import_job(store.writer, job_id);
    if (!found) return found;
    if (!found->paused) return std::unexpected(StorageError::invalid_value("list import not paused"));
    found->paused.reset();
    if (auto ok = storage::save_local_list_import_job(store.writer, *found); !ok) {
        return std::unexpected(ok.error());
    }
    return found;
}

// Ends a paused job for good, keeping the rows it has imported. No loop is running that could
// notice a stop request, so the job is finished directly.
std::expected<ListImportOutcome, StorageError> stop_paused_list_import(
    ListImportContext& engine, storage::GuardedStore& store, std::string_view job_id) {
    std::expected<LocalListImportJob, StorageError> job = [&] {
        std::lock_guard lock(store.mutex);
        return find_local_list_import_job(store.writer, job_id);
    }();
    if (!job) return std::unexpected(job.error());
    if (!job->paused) return std::unexpected(StorageError::invalid_value("list import not paused"));
    auto finished = finish_local_list_import(engine, store, job_id, false);
    if (!finished) return finished;
    if (engine.registry.find(finished->job_id)) {
        engine.registry.set_active_run_status(finished->job_id, ActiveRunStatus::Stopped);
    }
    // Overrides the state worked out by finishing, which would be Succeeded for a job with no stop
    // request on record.
    finished->state = ActiveRunStatus::Stopped;
    return finished;
}

}  // namespace zevadev::desktop_runtime::enrichment
