#pragma once

// Cloud list imports: a provider's list method run as a job of the cloud service, which the
// desktop starts, then follows by polling the pages the job produced, writing each reply's pages
// into the table in one transaction, and closes locally when the job ends.
//
// Design notes
// - Three records follow one import: the cloud job, the workspace's mirror row (the runner's
//   working copy: job counters, `after_page`, state) and the run's registry entry (list import,
//   `runner_started` = 1 marks it as a cloud run).
// - Runner states: polling -> (failed polls: backing off, reason "reconnecting") -> polling ->
//   ending. It ends when the cloud reports succeeded, failed or stopped; when a failure the
//   cloud will not get over arrives (permission denied, cloud jobs off, client too old); when
//   six hours pass without an end; or when a reply's pages cannot be written.
// - A reply's pages are written in one immediate transaction on copies of the mirror and the
//   page ledger, which replace the runner's only after the commit: a failed reply leaves the
//   table, the mirror row and the runner as they were.
// - Locks: the store mutex for a whole reply and for the end steps; the registry lock only for
//   single updates; never both at once; no lock during a cloud call.
// - A normal end leaves the mirror row "finalizing" for the cloud side to finish; an abandoned
//   run or a failed reply removes it, keeps the rows written so far and stops the cloud job.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/desktop_runtime/enrichment/run_registry.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/list_import/cloud_mirror.hpp"
#include "zevadev/storage/maintenance.hpp"

namespace zevadev::desktop_runtime::enrichment {

// The cloud job's state as the wire names it: "queued" or "pending", "running", "succeeded",
// "failed", "stopped"; any other text is Other, which the runner treats as still running.
enum class CloudListImportStatus : std::uint8_t { Queued, Running, Succeeded, Failed, Stopped, Other };
CloudListImportStatus cloud_list_import_status(std::string_view wire) noexcept;

// One page the cloud job produced: its number (from 1), the digest of the provider answer, the
// answer's rows and the answer's HTTP status.
struct CloudListImportPage {
    std::uint32_t page = 0;
    std::string response_digest;
    std::vector<platform::json::Value> rows;
    std::uint16_t http_status = 200;
};

struct CloudListImportPages {
    std::vector<CloudListImportPage> pages;
    bool more = false;  // further pages are already waiting
    CloudListImportStatus status = CloudListImportStatus::Running;
};

// The cloud job failures the runner and the start tell apart; `reason` is the wire code.
struct CloudJobError {
    enum class Kind : std::uint8_t {
        PermissionDenied,      // "permission_denied"
        CloudJobsNotEnabled,   // "cloud_jobs_not_enabled"
        UpdateRequired,        // "update_zevadev_to_use_the_cloud"
        BusyTable,             // "a_search_job_is_already_running_on_this_table"
        Refused,               // "cloud_refused_the_request"
        Unavailable,           // anything else: the cloud could not be reached or answered badly
    };
    Kind kind = Kind::Unavailable;
    std::string reason;
    friend bool operator==(const CloudJobError&, const CloudJobError&) = default;
};
CloudJobError cloud_job_error(CloudJobError::Kind kind);

// What the start tool asks for.
struct CloudListImportRequest {
    std::string provider_id;
    std::string operation;
    std::string intent_id;  // the approved preview's intent
    std::string table_id;
    std::vector<storage::ListFieldMapping> mappings;
    std::string subject;  // the signed-in subject: 1 to 128 ASCII letters, digits or "_"
    platform::json::Value input = platform::json::Value::object();
    std::uint32_t target_rows = 0;
    std::uint32_t target_pages = 0;
    std::uint32_t start_option = 0;  // handed to the cloud start unchanged
};

// The cloud's list-import job operations. The cloud jobs client will implement it; until it is
// built only tests do.
class CloudListImportClient {
public:
    virtual ~CloudListImportClient() = default;
    // The new job's id.
    virtual std::expected<std::string, CloudJobError> start(const CloudListImportRequest& request,
                                                            std::string_view table_id,
                                                            std::string_view origin_field_id,
                                                            platform::json::Value input,
                                                            std::uint32_t start_option) = 0;
    // True when the cloud accepted the stop.
    virtual bool stop(std::string_view job_id) = 0;
    // The job's pages after `after_page`.
    virtual std::expected<CloudListImportPages, CloudJobError> fetch_pages(
        std::string_view job_id, std::uint32_t after_page) = 0;
    // Hands a finished import, its mirror "finalizing", to the cloud side.
    virtual void finalize(storage::GuardedStore& store,
                          const storage::CloudListImportMirror& mirror) = 0;
};

// The run engine as cloud list imports use it. Borrowed members outlive every run.
struct CloudListImportContext {
    CloudListImportContext(const connector_kit::ProviderCatalog& catalog,
                           ActiveRunRegistry& registry)
        : catalog(catalog), registry(registry) {}
    const connector_kit::ProviderCatalog& catalog;
    ActiveRunRegistry& registry;
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    std::function<void(std::chrono::milliseconds)> sleep;  // defaults to sleeping the thread
};

// The run's end: the job, the commit the local finish wrote, the job's counters and the state
// given to the registry entry (Succeeded, Stopped or Failed).
struct CloudListImportOutcome {
    std::string job_id;
    std::optional<std::string> commit_id;
    std::uint32_t rows_added = 0;
    std::uint32_t pages_done = 0;
    ActiveRunStatus state = ActiveRunStatus::Succeeded;
};

inline constexpr std::string_view kCloudListImportIncomplete =
    "The cloud job did not finish; rows so far were kept.";

// Starts the cloud job and writes what follows it: the table's source field, the mirror row and
// a running registry entry. Failures before the cloud start leave the cloud alone; failures after
// it stop the cloud job. Errors: the busy-table kind for a table whose latest entry is an
// unfinished list import, the cloud start's own kind, the refused kind for everything local.
std::expected<storage::CloudListImportMirror, CloudJobError> start_cloud_list_import(
    CloudListImportContext& engine, storage::GuardedStore& store, CloudListImportClient& client,
    const CloudListImportRequest& request);

// Follows the job until it ends (see the design notes). InvalidValue "list import finalize
// receipt" at once for a mirror already finalizing. Errors of the end steps are returned; the
// registry entry then keeps its last state.
std::expected<CloudListImportOutcome, model::StorageError> run_cloud_list_import(
    CloudListImportContext& engine, storage::GuardedStore& store, CloudListImportClient& client,
    storage::CloudListImportMirror mirror);

// The runner on a detached thread named "zevadev-agent-cloud-list-import", under the caller's
// attribution; `completion` hears (caller text, commit id) when the run wrote a commit. False
// when the system refused to start a thread.
bool spawn_cloud_list_import_thread(
    std::shared_ptr<CloudListImportContext> engine, std::shared_ptr<storage::GuardedStore> store,
    std::shared_ptr<CloudListImportClient> client, storage::CloudListImportMirror mirror,
    std::string caller_text,
    std::function<void(const std::string& caller_text, const std::string& commit_id)> completion);

}  // namespace zevadev::desktop_runtime::enrichment
