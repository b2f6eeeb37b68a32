#pragma once

// The local list-import runner: one stored job (a provider's list method paged into a table)
// executed on this device, page after page, each page sent through the provider dispatch with
// spacing and re-sends and written by the page step inside the dispatch's settling transaction.
//
// Design notes
// - A run is a list-import entry of the active-run registry under the job id: running from the
//   start, stopping when someone stops it, then paused, stopped, succeeded or failed. The
//   registry refuses a second active list import of the table.
// - The job is re-read from the store before every page, so a pause or stop written elsewhere is
//   seen at the next page. The store mutex is held only while reading or writing the job, never
//   during a provider call; the page step runs inside the dispatch's transaction under the
//   engine's list-import lock. Lock order: store mutex, list-import lock, run-table lock.
// - Rate limiting, unavailability and transport failures that outlive the re-sends pause the job
//   (it can be resumed); a page whose answer was not imported sets the job's `failed` flag, and a
//   job with that flag set always ends failed, whatever state the store gives it.
// - Calls are paced on the engine's shared slots (one pace per provider and credential); waits
//   (pacing, re-sends) go through the context's clock and sleep, in slices of at most 100 ms
//   between which the stop request is read.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connector_kit/integration/integration.hpp"
#include "zevadev/desktop_runtime/enrichment/provider_call.hpp"
#include "zevadev/desktop_runtime/enrichment/provider_rate_limits.hpp"
#include "zevadev/desktop_runtime/enrichment/run_registry.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/integration/attempts.hpp"
#include "zevadev/storage/list_import/local_jobs.hpp"
#include "zevadev/storage/maintenance.hpp"

namespace zevadev::desktop_runtime::enrichment {

// What one page request's sends leave for the runner: the class of the last exchange (0 an
// answer without a usable Retry-After, 1 with one, 2 no answer for a reason other than the
// network, 3 the provider was not reachable, 4 nothing recorded), the Retry-After wait, the
// status and the answer headers (wiped when replaced or dropped).
struct ListAttemptLog {
    std::mutex mutex;
    std::uint8_t outcome_class = 4;
    std::uint64_t retry_after_ms = 0;
    std::uint16_t status = 0;
    connector_kit::HeaderPairs headers;
    ~ListAttemptLog();
};

// What follows one dispatched page request.
struct ResendAfter {
    std::uint64_t wait_ms = 0;
    friend bool operator==(const ResendAfter&, const ResendAfter&) = default;
};
struct PauseWith {
    std::string reason;
    friend bool operator==(const PauseWith&, const PauseWith&) = default;
};
struct TakePageResult {
    friend bool operator==(const TakePageResult&, const TakePageResult&) = default;
};
using AttemptVerdict = std::variant<ResendAfter, PauseWith, TakePageResult>;

// `attempt` counts the re-sends so far; `random` is reduced modulo the back-off range. 429 waits
// 1 s, or its Retry-After clamped to 1 s..5 min; 408, 5xx and unreachable providers back off at
// random up to 1000 * 2^attempt ms; at most two re-sends, none unless `resend_allowed`. What is
// not re-sent pauses ("provider_rate_limited", "provider_unavailable", "provider_unreachable")
// or goes to the page result.
AttemptVerdict judge_list_page_attempt(std::uint8_t outcome_class, std::uint16_t status,
                                       std::uint64_t retry_after_ms, std::uint32_t attempt,
                                       bool resend_allowed, std::uint64_t random);

// ceil(60000 / r) ms for a declared rate of r requests a minute, else 200 ms.
std::uint64_t list_import_spacing_ms(std::optional<std::uint32_t> requests_per_minute);

// Whether a token belongs to the method's paging: an offset needs offset paging, a cursor cursor
// paging, a page number above 1 numbered pages.
bool list_token_fits_paging(const storage::ListPageToken& token,
                            connector_kit::PaginationKind paging);

// The job's input with the token's paging parameters ("cursor"; "page" on numbered pages;
// "offset" and "limit"). InvalidValue "list import input" for an input that is not an object,
// "list import page token" for a page number out of sequence.
std::expected<platform::json::Value, model::StorageError> list_page_request_input(
    const storage::LocalListImportJob& job, const storage::ListPageToken& token,
    connector_kit::PaginationKind paging);

// The run engine as list imports use it. Borrowed members outlive every run.
struct ListImportContext {
    ListImportContext(const connector_kit::ProviderCatalog& catalog, ProviderSender& sender,
                      storage::SpendLimiter& limiter, ActiveRunRegistry& registry,
                      std::shared_ptr<ProviderRateLimits> pacing)
        : catalog(catalog),
          sender(sender),
          limiter(limiter),
          registry(registry),
          pacing(std::move(pacing)) {}

    const connector_kit::ProviderCatalog& catalog;
    std::map<std::string, const connector_kit::Integration*, std::less<>> integrations;
    ProviderSender& sender;
    storage::SpendLimiter& limiter;
    ActiveRunRegistry& registry;
    std::shared_ptr<ProviderRateLimits> pacing;
    // A declared request rate of a provider's method; none gives the default spacing.
    std::function<std::optional<std::uint32_t>(std::string_view provider, std::string_view method)>
        rate_limit = [](std::string_view, std::string_view) { return std::nullopt; };
    // The provider's secret under the saved key (the default key without one); the vault's
    // unless replaced.
    std::function<std::expected<std::string, model::StorageError>(
        const storage::StoreHandle& store, std::string_view provider,
        const std::optional<std::string>& credential_id)>
        load_secret;
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    std::function<void(std::chrono::milliseconds)> sleep;  // defaults to sleeping the thread
    std::function<std::uint64_t()> random;                  // defaults to a seeded engine
    std::function<void(std::string)> log;                   // defaults to the application log

    // Held by the page step, pause and finish.
    std::mutex list_import_lock;
    storage::ListImportApplyContext ledger;
};

// The run's end: the commit of its last pause or finish, the rows it added and its final state
// (Paused, Stopped, Succeeded or Failed).
struct ListImportOutcome {
    std::string job_id;
    std::optional<std::string> commit_id;
    std::uint32_t rows_added = 0;
    ActiveRunStatus state = ActiveRunStatus::Succeeded;
};

// Changes a list import's registry entry under the registry's lock, refreshes its updated time
// and wakes the registry's waiters; nothing without an entry.
template <class F>
void update_list_import_run(ActiveRunRegistry& registry, std::string_view run_id, F&& change) {
    {
        std::lock_guard lock(registry.mutex());
        auto& runs = registry.runs_locked();
        auto it = runs.find(run_id);
        if (it == runs.end()) return;
        change(it->second);
        it->second.updated_at_utc_ms = registry.now_ms();
    }
    registry.changed().notify_all();
}

// A list import's run title: the method's catalog label (the operation id without one) and
// " · search job".
std::string list_import_run_title(const connector_kit::ProviderCatalog& catalog,
                                  std::string_view provider_id, std::string_view operation);

// The stored local job of that id; InvalidValue "list import job" when there is none.
std::expected<storage::LocalListImportJob, model::StorageError> find_local_list_import_job(
    const storage::StoreHandle& store, std::string_view job_id);

// One "page" stage event: the job id and the rows it has added.
struct ListImportProgress {
    std::string job_id;
    std::uint32_t rows_added = 0;
    std::uint32_t pages_done = 0;
};
using ListImportProgressSink = std::function<void(const ListImportProgress&)>;

// Finds the job and runs it; InvalidValue "list import paused" for a paused job.
std::expected<ListImportOutcome, model::StorageError> start_local_list_import(
    ListImportContext& engine, storage::GuardedStore& store, std::string_view job_id,
    const ListImportProgressSink& progress);

// Runs the job until it ends, pauses or is stopped; `progress` hears a "page" event after every
// committed page.
std::expected<ListImportOutcome, model::StorageError> run_local_list_import(
    ListImportContext& engine, storage::GuardedStore& store, storage::LocalListImportJob job,
    const ListImportProgressSink& progress);

// Commits what the job imported and removes it; the state is Failed when the job's `failed`
// flag is set (also set here when `ended_with_error`) or the store settles it for review,
// Stopped after a stop request, else Succeeded.
std::expected<ListImportOutcome, model::StorageError> finish_local_list_import(
    ListImportContext& engine, storage::GuardedStore& store, std::string_view job_id,
    bool ended_with_error);

// Commits what was imported so far and records the pause reason; the run shows as paused.
std::expected<ListImportOutcome, model::StorageError> pause_local_list_import(
    ListImportContext& engine, storage::GuardedStore& store, std::string_view job_id,
    std::string_view reason);

// Shows a stored paused job as paused in the registry, entering it when it has no entry.
void record_paused_run(ListImportContext& engine, const storage::LocalListImportJob& job);

// Clears a paused job's pause in the store and returns the job, ready to run; InvalidValue
// "list import not paused" for any other.
std::expected<storage::LocalListImportJob, model::StorageError> resume_paused_local_list_import(
    storage::GuardedStore& store, std::string_view job_id);

// Finishes a paused job as stopped; InvalidValue "list import not paused" for any other.
std::expected<ListImportOutcome, model::StorageError> stop_paused_list_import(
    ListImportContext& engine, storage::GuardedStore& store, std::string_view job_id);

}  // namespace zevadev::desktop_runtime::enrichment
