#pragma once

// Carrying out an approved run of one enrichment column, and the engine's ways in.
//
// `execute_enrichment_run` claims the run in the registry, loads the column, selects and plans
// its rows, refuses while an upstream run holds them, checks the preview token against the plan
// it just computed, loads the key, starts the run job and hands the rows to the row workers batch
// by batch (rows released later by upstream runs join as further items), then finishes the job
// and leaves the final status in the registry. Every failure after the claim goes one way: one
// log line, `settle_failed_run`, status failed, the error returned.
//
// Locks: the reads of the start and of each later batch run on the workspace's reader when it has
// one (see run_stores.hpp); the writer lock is held for the start's writes, each later batch's
// enqueue, the claims, the checkpoints and the finish, never while rows are sent; the registry
// lock only for single operations, store lock first.

#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/enrichment/run_request.hpp"
#include "zevadev/desktop_runtime/enrichment/run_stores.hpp"
#include "zevadev/desktop_runtime/enrichment/scheduled_runs.hpp"
#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/run_mode.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/integration/run_queue.hpp"
#include "zevadev/storage/integration/run_rows_select.hpp"
#include "zevadev/storage/tables/table_methods.hpp"

namespace zevadev::storage {
struct GuardedStore;
class StoreHandle;
}  // namespace zevadev::storage

namespace zevadev::desktop_runtime::enrichment {

// What a run of an enrichment column needs of it.
struct ColumnRunContext {
    std::vector<model::Field> fields;  // the table's fields
    model::EnrichmentConfig config;
    bool waterfall_step = false;
    // The column's default rows: the first min(a, b).
    std::uint32_t default_count_a = 0;
    std::uint32_t default_count_b = 0;
};

// InvalidValue "table" for a missing table, "field" for a field that is missing or no
// enrichment column; the store's errors as they are.
std::expected<ColumnRunContext, model::StorageError> load_column_run_context(
    const storage::StoreHandle& store, std::string_view table_id, std::string_view field_id);

// select_run_rows, then plan_enrichment_rows for the column.
std::expected<storage::RowPlan, model::StorageError> select_and_plan_rows(
    const storage::StoreHandle& store, std::string_view table_id, std::string_view field_id,
    const ColumnRunContext& column, const model::EnrichmentRunOptions& options);

// An intent planned on a read connection and not yet recorded: its run job (with the
// ProviderRunPlanned record) and the complete request, whose fresh preview token approves
// exactly that plan.
struct PlannedRunIntent {
    std::string workspace_id;  // of the connection the plan was read on
    storage::RunJobPlan job;
    EnrichmentRunRequest request;
};

// The read step of resolving an intent: loads the column, selects and plans its rows and their
// paid-call lookups, mints the token. Writes nothing, so it may run on the reader.
std::expected<PlannedRunIntent, model::StorageError> plan_run_intent(
    EnrichmentEngine& engine, const storage::StoreHandle& store, const IntentRecord& intent,
    const std::string& run_id, const std::set<std::string>& done_steps);

// The write step: records the planned job on the writer and answers its request.
// AuthorizationRevoked when the writer now holds another workspace than the plan was read from;
// the plan's refusals as they are (a record deleted since the read fails the items' record
// trigger, and nothing is written). Called under the writer lock.
std::expected<EnrichmentRunRequest, model::StorageError> record_run_intent(
    const storage::StoreHandle& store, const PlannedRunIntent& planned);

// Both steps, each under its own lock (taken here): the plan on the reader, the record on the
// writer. Answers the complete request: the run's approved total (the plan's inputs) and its row
// budget with the token.
std::expected<EnrichmentRunRequest, model::StorageError> resolve_run_intent(
    EnrichmentEngine& engine, const RunStores& stores, const IntentRecord& intent,
    const std::string& run_id, const std::set<std::string>& done_steps);

// Runs the request to its end on the calling thread. Its start re-plans and checks the token on
// the reader, then takes the writer to start the job; an input edited in between is caught by
// the row's checkpoint, which sends that row to review.
std::expected<EnrichmentRunResult, model::StorageError> execute_enrichment_run(
    EnrichmentEngine& engine, const RunStores& stores, const EnrichmentRunRequest& request,
    const RunProgressSink& sink);

// The executor, then the later steps of the column's waterfall, then the Finished event (also
// after an error, with changed false).
std::expected<EnrichmentRunResult, model::StorageError> run_enrichment_request(
    EnrichmentEngine& engine, const RunStores& stores, const EnrichmentRunRequest& request);

// Whether the column is one of the built-in provider's table methods, which write rows of other
// tables (or look rows up) in the store instead of calling out.
bool is_write_back_column(const model::Field& field);

// Runs a table-method column over the rows its options choose, under the store lock throughout.
// InvalidValue "table" / "field" for a bad id, "field" for a missing column or one of another
// provider, "integration method" for a method the catalog does not list; the selection's and the
// table method's errors as they are.
std::expected<storage::TableMethodOutcome, model::StorageError> run_write_back_column(
    storage::GuardedStore& store, const connector_kit::ProviderCatalog& catalog,
    std::string_view table_id, std::string_view field_id,
    const std::optional<model::EnrichmentRunOptions>& options);

// Runs an intent registered earlier: waits for the upstream columns to free its rows, resolves
// the first 100 ready ones (the rest wait in the run queue) and executes the run. InvalidValue
// "approved total" when the resolved run would use more calls than `budget`. A table-method
// column waits until no upstream column runs at all, then writes in one go, with no calls.
std::expected<EnrichmentRunResult, model::StorageError> run_scheduled_column(
    EnrichmentEngine& engine, const RunStores& stores, const IntentRecord& intent,
    const std::string& run_id, const std::set<std::string>& done_steps, std::uint64_t budget,
    std::uint64_t worker_cap, const RunProgressSink& sink);

}  // namespace zevadev::desktop_runtime::enrichment
