/*
 * Builds and writes the single commit that sums up what a run put into its column.
 * prepare_run_summary_commit counts the run's items by status, loads the cells of the answered
 * records and fills in the commit, or returns an empty optional if there is nothing to record.
 * write_run_summary_commit stores that commit and, unless the workspace is local only, queues the
 * cells for sync. The two steps are separate so that the caller can prepare first and write in the
 * transaction that closes the run.
 */
#include "zevadev/storage/integration/run_summary.hpp"

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/sync_operation.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/integration/failure_texts.hpp"
#include "zevadev/storage/reads/record_cells.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

using detail::Statement;
using model::StorageError;

namespace {

template <class T>
using Result = std::expected<T, StorageError>;

// Falls back to the method id when no catalog is installed, the method is not in it or its label
// is empty, so the commit message has a name in each case.
std::string method_label(std::string_view provider_id, std::string_view method_id) {
    if (const CatalogView* view = installed_catalog_view()) {
        if (auto entry = view->find_method(provider_id, method_id); entry && !entry->label.empty())
            return entry->label;
    }
    return std::string(method_id);
}

// Recognises a run's commit by the job_id in its scope, which prepare_run_summary_commit sets to
// the run id. EXISTS yields a row in either case, so a missing row is an error.
Result<bool> run_has_commit(sqlite3* db, std::string_view workspace_id, std::string_view run_id) {
    auto st = Statement::prepare(db,
                                 "SELECT EXISTS(SELECT 1 FROM commits WHERE workspace_id = ?1 AND "
                                 "json_extract(scope_json, '$.job_id') = ?2)");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, workspace_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(2, run_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row || !*row) return std::unexpected(StorageError::storage_failed());
    return st->int64(0) != 0;
}

// Returns the id just when the manifest exists, so that a commit does not refer to a snapshot that
// was not taken.
Result<std::optional<std::string>> pre_run_snapshot(sqlite3* db, std::string_view workspace_id,
                                                    const std::string& manifest_id) {
    auto st = Statement::prepare(db,
                                 "SELECT manifest_id FROM vc_snapshot_manifests WHERE workspace_id "
                                 "= ?1 AND manifest_id = ?2 LIMIT 1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, workspace_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(2, manifest_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    return std::optional<std::string>(st->text(0));
}

}  // namespace

// Decides whether a stored value counts as a found answer. Blank text and false are empty, while a
// value of a kind not tested here, such as a number, is not, even if it is 0. JSON is compared as
// trimmed text: " {} " is empty, but "[]" is not.
bool is_empty_answer_value(const std::optional<model::CellValue>& value) {
    if (!value || value->is_null()) return true;
    if (value->is_text()) return model::is_blank(value->as_text());
    if (value->is_boolean()) return !value->as_boolean();
    if (value->is_json()) {
        const std::string_view t = model::trim_white_space(value->as_text());
        return t == "null" || t == "{}";
    }
    return false;
}

// An empty optional means that no commit is due: the run is unknown, already has one, or its
// column is gone or no longer an enrichment. Errors are kept for failed reads and an invalid run
// id. A run without any answered cell still gets a commit, with zero cells updated.
std::expected<std::optional<RunSummaryCommit>, StorageError> prepare_run_summary_commit(
    const StoreHandle& handle, std::string_view run_id) {
    if (!model::is_valid_identifier(run_id))
        return std::unexpected(StorageError::invalid_value("enrichment run"));
    sqlite3* db = handle.connection();
    const std::string& workspace_id = handle.workspace_id();
    auto run = Statement::prepare(db,
                                  "SELECT table_id, field_id FROM run_job_queue WHERE run_id = ?1 "
                                  "AND workspace_id = ?2");
    if (!run) return std::unexpected(run.error());
    if (auto ok = run->bind_text(1, run_id); !ok) return std::unexpected(ok.error());
    if (auto ok = run->bind_text(2, workspace_id); !ok) return std::unexpected(ok.error());
    auto found = run->step();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<RunSummaryCommit>{};
    RunSummaryCommit out;
    out.table_id = run->text(0);
    out.field_id = run->text(1);

    auto committed = run_has_commit(db, workspace_id, run_id);
    if (!committed) return std::unexpected(committed.error());
    // Keeps a run at one summary commit when settling is repeated.
    if (*committed) return std::optional<RunSummaryCommit>{};

    auto fields = load_table_fields(db, out.table_id);
    if (!fields) return std::unexpected(fields.error());
    const model::Field* field = nullptr;
    for (const auto& f : *fields) {
        if (f.id == out.field_id) field = &f;
    }
    if (field == nullptr || field->field_type.if_enrichment() == nullptr)
        return std::optional<RunSummaryCommit>{};
    // Refers into fields, which has to live until the commit is built.
    const model::EnrichmentConfig& config = field->field_type.enrichment_config();

    auto items = Statement::prepare(db,
                                    "SELECT record_id, status FROM run_job_queue_items WHERE "
                                    "run_id = ?1 ORDER BY ordinal");
    if (!items) return std::unexpected(items.error());
    if (auto ok = items->bind_text(1, run_id); !ok) return std::unexpected(ok.error());
    std::uint64_t total = 0, failed = 0, calls = 0;
    std::vector<std::string> answered;
    for (;;) {
        auto row = items->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        ++total;
        const std::string status = items->text(1);
        // The three tests overlap on purpose. With 3 succeeded, 2 replayed, 1 failed and 1 stopped
        // item, total is 7, answered 5, failed 1 and calls 4: a replayed item has an answer but
        // made no new call, and a failed one did make a call.
        if (status == "succeeded" || status == "replayed") answered.push_back(items->text(0));
        if (status == "failed" || status == "needs_review") ++failed;
        if (status == "succeeded" || status == "failed" || status == "needs_review") ++calls;
    }
    const FieldTypeMap types = field_type_map(*fields);
    // Limits the load to the run's own column, as no other cell goes into the commit.
    const std::vector<std::string> wanted = {out.field_id};
    auto cells = load_record_cells(db, out.table_id, answered, types, wanted);
    if (!cells) return std::unexpected(cells.error());
    std::uint64_t found_count = 0;
    // Walks the answered ids instead of the loaded map, so the cells keep the order of the run's
    // items.
    for (const auto& record_id : answered) {
        auto record = cells->find(record_id);
        if (record == cells->end()) continue;
        auto cell = record->second.find(out.field_id);
        // A record that is gone or a null cell is left out of the commit. A blank but non-null
        // cell is still recorded as updated, though it does not count as found.
        if (cell == record->second.end() || cell->second.is_null()) continue;
        if (!is_empty_answer_value(cell->second)) ++found_count;
        out.answered_cells.emplace_back(record_id, cell->second);
    }

    CommitSummary summary;
    summary.note = field->label;
    summary.cells_updated = out.answered_cells.size();
    summary.external_calls = calls;
    summary.outcomes_found = found_count;
    summary.outcomes_failed = failed;
    // Whatever neither failed nor gave a value counts as empty, stopped items included: total 7,
    // failed 1 and found 4 give 2. The comparison protects the unsigned subtraction, which would
    // wrap to a huge number below zero.
    summary.outcomes_empty = total > failed + found_count ? total - failed - found_count : 0;
    CommitScope scope;
    scope.table_ids = {out.table_id};
    scope.field_ids = {out.field_id};
    // run_has_commit searches for this value, so without it a second summary could be prepared for
    // the same run.
    scope.job_id = std::string(run_id);
    scope.provider_id = config.provider_id;
    const std::string provider =
        catalog_provider_name(config.provider_id).value_or(config.provider_id);
    std::string message = "Run " + provider + " " + method_label(config.provider_id, config.method_id);
    auto commit = prepare_desktop_commit(handle, false, std::move(message),
                                         CommitKind::provider_results_applied, std::move(scope),
                                         std::move(summary), false);
    if (!commit) return std::unexpected(commit.error());
    out.commit = std::move(*commit);
    // The snapshot is found by name: run "r1" belongs to manifest "snap_r1". Without such a
    // manifest the reference stays empty.
    auto snapshot = pre_run_snapshot(db, workspace_id, "snap_" + std::string(run_id));
    if (!snapshot) return std::unexpected(snapshot.error());
    out.commit.snapshot_ref = std::move(*snapshot);
    return std::optional<RunSummaryCommit>(std::move(out));
}

// Opens no transaction of its own, so the caller must hold one for the commit and its sync
// operations to be stored together.
std::expected<void, StorageError> write_run_summary_commit(RunSummaryCommit& summary, sqlite3* db,
                                                           std::string_view workspace_id) {
    if (auto ok = write_commit(db, workspace_id, summary.commit); !ok) return ok;
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    // A workspace with no mode row or in local only mode keeps the commit but queues nothing; both
    // are a success.
    if (!*mode || (*mode)->mode == DataMode::local_only) return {};
    // The operations are tied to the commit written above and carry the workspace id from the mode
    // row, not the one passed in.
    model::SyncChangeContext context{(*mode)->workspace_id, sync_commit_of(summary.commit),
                                     summary.table_id};
    std::vector<PendingOperation> operations;
    for (auto& op :
         model::build_field_cells_operations(context, summary.field_id, summary.answered_cells))
        operations.emplace_back(std::move(op));
    return queue_commit_operations(db, summary.commit, std::move(operations));
}

}  // namespace zevadev::storage
