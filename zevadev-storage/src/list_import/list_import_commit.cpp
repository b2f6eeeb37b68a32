/*
 * Turns a list import job whose rows are already in local_records into one commit: it works out
 * which rows deduplication removes, deletes them, writes the commit and, where the workspace
 * syncs, queues operations for the outbox. commit_list_import_job drives the work and first looks
 * for an existing commit, in the context's map and then in the commits table, so a repeated call
 * returns the same id. Local and cloud jobs part at the write step, and each path does its
 * database changes in one transaction. The job and its context are settled after that write
 * succeeds. Rows are tied to their job purely by the id prefix from list_import_row_prefix.
 */
#include "zevadev/storage/list_import/list_import_commit.hpp"

#include <charconv>
#include <limits>

#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/platform/uuid.hpp"
#include "zevadev/storage/reads/record_cells.hpp"
#include "zevadev/storage/statement.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/dedupe_import.hpp"
#include "zevadev/storage/tables/dedupe_match.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/transaction.hpp"
#include "zevadev/storage/version_store.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

namespace {

namespace json = platform::json;
using model::StorageError;

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// "<page>_<row>" after the prefix, each an unsigned 32-bit number with an optional "+".
bool is_page_row_suffix(std::string_view rest) {
    auto number = [](std::string_view text) {
        if (text.starts_with('+')) text.remove_prefix(1);
        if (text.empty()) return false;
        std::uint32_t value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Requiring the end pointer to reach the end of the text rejects trailing characters, and
        // a value such as 4294967296 fails through the error code because it does not fit 32 bits.
        return ec == std::errc{} && end == text.data() + text.size();
    };
    const auto cut = rest.find('_');
    return cut != std::string_view::npos && number(rest.substr(0, cut)) &&
           number(rest.substr(cut + 1));
}

// Id and position of a stored row, enough to rebuild consecutive runs before the cells are loaded.
struct JobRow {
    std::string id;
    std::int64_t position = 0;
};

// The table's records under the prefix in position order, at most `limit`.
std::expected<std::vector<JobRow>, StorageError> job_rows(sqlite3* db, std::string_view table_id,
                                                          std::string_view prefix,
                                                          std::int64_t limit) {
    // The prefix is compared with substr because it contains underscores, which LIKE would treat
    // as wildcards. The order by position is what record_run_operations relies on to find its
    // runs.
    auto st = Statement::prepare(
        db,
        "SELECT id, position FROM local_records WHERE table_id = ?1 AND substr(id, 1, "
        "length(?2)) = ?2 ORDER BY position, id LIMIT ?3");
    if (!st) return std::unexpected(st.error());
    std::expected<void, StorageError> ok;
    // The chain stops at the first bind that fails, leaving that error in ok.
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_text(2, prefix)) ||
        !(ok = st->bind_int64(3, limit)))
        return std::unexpected(ok.error());
    std::vector<JobRow> out;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        out.push_back({st->text(0), st->int64(1)});
    }
}

// Splits the removals in two: "added" holds this job's own rows that lost to a match, and
// "replaced" holds the record ids the matcher reports as replaced. A table without dedupe enabled
// yields two empty lists, so nothing is deleted later.
std::expected<ListImportRemovals, StorageError> dedupe_removals(sqlite3* db,
                                                                std::string_view table_id,
                                                                const std::string& prefix) {
    auto enabled = table_dedupe_enabled(db, table_id);
    if (!enabled) return std::unexpected(enabled.error());
    if (!*enabled) return ListImportRemovals{};
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    auto rows = job_rows(db, table_id, prefix, std::numeric_limits<std::int64_t>::max());
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> ids;
    for (const auto& row : *rows) ids.push_back(row.id);
    auto cells = load_all_record_cells(db, table_id, ids, field_type_map(*fields));
    if (!cells) return std::unexpected(cells.error());
    // A row with no loaded cells still needs an entry, because the matcher answers with indexes
    // into maps and those must line up with ids. The shared empty map fills the slot. The pointers
    // refer into cells, which has to outlive the match.
    static const CellMap kNone;
    std::vector<const CellMap*> maps;
    for (const auto& id : ids) {
        auto found = cells->find(id);
        maps.push_back(found == cells->end() ? &kNone : &found->second);
    }
    // The job's own rows are the batch: they never count as stored matches of themselves.
    auto outcome = match_dedupe_rows(db, table_id, maps, [&](std::string_view record_id) {
        return record_id.starts_with(prefix);
    });
    if (!outcome) return std::unexpected(outcome.error());
    ListImportRemovals removals;
    // Each dropped index is turned back into a record id; with ids {a, b, c} and dropped {1}, the
    // result is b.
    for (std::size_t i : outcome->dropped) removals.added.push_back(ids[i]);
    removals.replaced = std::move(outcome->replaced);
    return removals;
}

// Tells whether operations for this commit are already in the outbox, which is how a repeated call
// avoids queueing them twice.
std::expected<bool, StorageError> outbox_has_commit(sqlite3* db, std::string_view commit_id) {
    auto st = Statement::prepare(
        db, "SELECT EXISTS(SELECT 1 FROM sync_outbox WHERE local_commit_id = ?1)");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, commit_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row && st->int64(0) != 0;
}

// Guarantees exactly one table and a job id, so the cloud path can take table_ids.front() and
// dereference job_id without further checks.
std::expected<void, StorageError> check_list_import_commit(const CommitRow& commit) {
    if (commit.kind != CommitKind::list_import_applied || commit.scope.table_ids.size() != 1)
        return invalid("list import commit");
    if (!commit.scope.job_id) return invalid("list import job");
    return {};
}

// Record runs of consecutive positions, each carrying its rows' cells and its first position.
std::expected<std::vector<PendingOperation>, StorageError> record_run_operations(
    sqlite3* db, const std::string& sync_workspace, const CommitRow& commit,
    const std::string& table_id, const std::vector<JobRow>& rows) {
    std::vector<PendingOperation> out;
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    const FieldTypeMap types = field_type_map(*fields);
    const model::SyncCommit sync = sync_commit_of(commit);
    std::size_t start = 0;
    while (start < rows.size()) {
        std::size_t end = start + 1;
        while (end < rows.size() && rows[end].position == rows[end - 1].position + 1) ++end;
        std::vector<std::string> ids;
        for (std::size_t i = start; i < end; ++i) ids.push_back(rows[i].id);
        auto cells = load_all_record_cells(db, table_id, ids, types);
        if (!cells) return std::unexpected(cells.error());
        json::Value records = json::Value::array();
        for (const auto& id : ids) {
            auto found = cells->find(id);
            // Unlike in dedupe_removals, a row without a cell entry is an error here, so no record
            // goes into the payload with its cells unaccounted for.
            if (found == cells->end()) return std::unexpected(StorageError::storage_failed());
            json::Value record = json::Value::object();
            record.append("id", json::Value::string(id));
            json::Value values = json::Value::object();
            for (const auto& [field_id, value] : found->second) {
                auto stored = storage::cell_value_json(value);
                if (!stored) return std::unexpected(stored.error());
                // A value with no stored JSON form is left out of the record's cells instead of
                // being sent as null.
                if (*stored) values.append(field_id, std::move(**stored));
            }
            record.append("cells", std::move(values));
            records.push_back(std::move(record));
        }
        json::Value payload = json::Value::object();
        payload.append("kind", json::Value::string("insert_records"));
        payload.append("table_id", json::Value::string(table_id));
        payload.append("start_position", json::Value::from_i64(rows[start].position));
        payload.append("records", std::move(records));
        out.push_back(raw_commit_operation(sync, sync_workspace, table_id, std::move(payload)));
        start = end;
    }
    return out;
}

}  // namespace

// Job "abc" gives "li_abc_p", and its rows are then named like "li_abc_p0_12" for page 0, row 12.
// Changing this format would cut existing rows off from their job, because the prefix is the link
// used to find them.
std::string list_import_row_prefix(std::string_view job_id) {
    return "li_" + std::string(job_id) + "_p";
}

// Gives an empty optional when the job has no commit yet, which is a normal answer and distinct
// from an error. Blank workspace ids and empty job ids are refused before the query.
std::expected<std::optional<std::string>, StorageError> find_list_import_commit(
    sqlite3* db, std::string_view workspace_id, std::string_view job_id) {
    if (model::is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    if (job_id.empty()) return std::unexpected(StorageError::empty_value("list import job"));
    auto st = Statement::prepare(
        db, "SELECT id FROM commits WHERE workspace_id = ?1 AND list_import_job_id = ?2");
    if (!st) return std::unexpected(st.error());
    std::expected<void, StorageError> ok;
    if (!(ok = st->bind_text(1, workspace_id)) || !(ok = st->bind_text(2, job_id)))
        return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    return std::optional<std::string>{st->text(0)};
}

// Brings the in-memory state in line with a commit that exists. A job already finalized or
// awaiting review keeps its state, and the pending page and review entries are dropped. The
// job_commits entry lets the next call answer without querying for the commit.
void settle_list_import_job(ListImportJob& job, ListImportApplyContext& context,
                            const std::string& commit_id, bool review) {
    if (job.state != ListImportState::finalized && job.state != ListImportState::needs_review)
        job.state = review ? ListImportState::needs_review : ListImportState::finalized;
    std::erase_if(context.applied_pages,
                  [&](const auto& entry) { return entry.first == job.job_id; });
    context.jobs_for_review.erase(job.job_id);
    context.job_commits[job.job_id] = commit_id;
}

// Deletes both kinds of removal in one call, so the position gaps are closed once for the whole
// set. With nothing to remove it returns before checking the tables; otherwise exactly one table
// id is required.
std::expected<void, StorageError> delete_list_import_removed_rows(
    sqlite3* db, const ListImportRemovals& removals, const std::vector<std::string>& table_ids) {
    std::vector<std::string> ids = removals.added;
    ids.insert(ids.end(), removals.replaced.begin(), removals.replaced.end());
    if (ids.empty()) return {};
    if (table_ids.size() != 1) return invalid("list import commit");
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    auto deleted = delete_records_and_close_gaps(db, table_ids.front(), ids, *now);
    if (!deleted) return std::unexpected(deleted.error());
    // Fewer deletions than ids means that some listed row was not there, so the removals no longer
    // fit the table and the import must not go on.
    if (*deleted < ids.size()) return std::unexpected(StorageError::storage_failed());
    return {};
}

// Deletes the rows, writes the commit and queues any sync work inside one transaction, so the
// commit and the row changes it describes are stored together. The imported rows themselves are
// not queued on this path, just the deletions of replaced records.
std::expected<void, StorageError> write_local_list_import_commit(const StoreHandle& store,
                                                                 std::string_view workspace_id,
                                                                 CommitRow& commit,
                                                                 const ListImportRemovals& removals) {
    sqlite3* db = store.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    if (auto ok = delete_list_import_removed_rows(db, removals, commit.scope.table_ids); !ok)
        return ok;
    if (auto ok = write_commit(db, workspace_id, commit); !ok) return ok;
    // Rows in "added" need no deletion operation, since they came from this same import. An absent
    // data mode is handled like local_only and queues nothing.
    if (!removals.replaced.empty()) {
        auto mode = read_workspace_data_mode(db);
        if (!mode) return std::unexpected(mode.error());
        if (*mode && (*mode)->mode != DataMode::local_only) {
            std::string tables;
            // Replaced rows exist here, so the delete step above has already insisted on a single
            // table, and the joined string is simply that table's id.
            for (const auto& id : commit.scope.table_ids) tables += id;
            if (auto ok = queue_commit_operations(
                    db, commit,
                    delete_records_operations((*mode)->workspace_id, commit, tables,
                                              removals.replaced));
                !ok)
                return ok;
        }
    }
    return tx->commit();
}

// Serves two callers. With removals it deletes rows, writes the commit and queues its operations;
// without them the commit is taken as already stored, and operations are queued just when the
// outbox has none for it. The result says whether this call queued anything.
std::expected<bool, StorageError> queue_cloud_list_import_commit(
    const StoreHandle& store, std::string_view workspace_id, CommitRow& commit,
    const std::optional<ListImportRemovals>& removals) {
    if (auto ok = check_list_import_commit(commit); !ok) return std::unexpected(ok.error());
    sqlite3* db = store.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    if (removals) {
        if (auto ok = delete_list_import_removed_rows(db, *removals, commit.scope.table_ids); !ok)
            return std::unexpected(ok.error());
    }
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    const bool syncs = *mode && (*mode)->mode != DataMode::local_only;
    auto queued = outbox_has_commit(db, commit.id);
    if (!queued) return std::unexpected(queued.error());
    const std::string& table_id = commit.scope.table_ids.front();
    std::vector<JobRow> rows;
    // Rows are read after the deletions, so the positions sent are those left once the gaps are
    // closed, and dropped duplicates are not included.
    if (syncs && !*queued) {
        const std::string prefix = list_import_row_prefix(*commit.scope.job_id);
        auto gathered =
            job_rows(db, table_id, prefix, static_cast<std::int64_t>(kMaxListImportSyncRows) + 1);
        if (!gathered) return std::unexpected(gathered.error());
        if (gathered->size() > kMaxListImportSyncRows) return invalid("list import rows");
        for (auto& row : *gathered) {
            // A bare prefix match can catch another job's rows. For job "a" the prefix "li_a_p"
            // also matches "li_a_p1_p0_3" from job "a_p1", but the remainder "1_p0_3" is not a
            // page and row pair, so that row is skipped.
            if (is_page_row_suffix(std::string_view(row.id).substr(prefix.size())))
                rows.push_back(std::move(row));
        }
    }
    if (removals) {
        if (auto ok = write_commit(db, workspace_id, commit); !ok) return std::unexpected(ok.error());
    }
    const bool queue = syncs && !*queued;
    if (queue) {
        const std::string& sync_workspace = (*mode)->workspace_id;
        std::vector<PendingOperation> operations;
        if (removals)
            operations = delete_records_operations(sync_workspace, commit, table_id, removals->replaced);
        auto runs = record_run_operations(db, sync_workspace, commit, table_id, rows);
        if (!runs) return std::unexpected(runs.error());
        for (auto& op : *runs) operations.push_back(std::move(op));
        json::Value scope = json::Value::object();
        scope.append("kind", json::Value::string("list_import_scope"));
        scope.append("job_id", json::Value::string(*commit.scope.job_id));
        if (commit.scope.provider_id)
            scope.append("provider_id", json::Value::string(*commit.scope.provider_id));
        operations.push_back(
            raw_commit_operation(sync_commit_of(commit), sync_workspace, table_id, std::move(scope)));
        if (auto ok = queue_commit_operations(db, commit, std::move(operations)); !ok)
            return std::unexpected(ok.error());
    }
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return queue;
}

// Confirms that the commit exists and belongs to this workspace, then passes it through the
// queueing step without removals. That fills in missing outbox operations and leaves the commit
// and the table's rows as they are.
std::expected<void, StorageError> verify_list_import_commit(const StoreHandle& store,
                                                            std::string_view workspace_id,
                                                            std::string_view commit_id) {
    auto commit = load_commit(store.connection(), commit_id);
    if (!commit) return std::unexpected(commit.error());
    if (!*commit) return invalid("commit");
    auto st = Statement::prepare(
        store.connection(), "SELECT EXISTS(SELECT 1 FROM commits WHERE id = ?1 AND workspace_id = ?2)");
    if (!st) return std::unexpected(st.error());
    std::expected<void, StorageError> ok;
    if (!(ok = st->bind_text(1, commit_id)) || !(ok = st->bind_text(2, workspace_id)))
        return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || st->int64(0) == 0) return invalid("commit workspace");
    auto queued = queue_cloud_list_import_commit(store, workspace_id, **commit, std::nullopt);
    if (!queued) return std::unexpected(queued.error());
    return {};
}

// Returns the commit id, or an empty optional when the job did nothing worth committing. The job's
// state may move to finalizing before a later step fails; a retry still gets through, because
// finalizing is an accepted state.
std::expected<std::optional<std::string>, StorageError> commit_list_import_job(
    const StoreHandle& store, std::string_view workspace_id, std::string_view actor_id,
    std::string_view provider_id, const std::optional<std::string>& note, ListImportJob& job,
    ListImportApplyContext& context, std::string_view own_job_id) {
    const bool cloud = job.authority == ListImportAuthority::cloud;
    if (auto known = context.job_commits.find(job.job_id); known != context.job_commits.end()) {
        if (cloud) {
            if (auto ok = verify_list_import_commit(store, workspace_id, known->second); !ok)
                return std::unexpected(ok.error());
        }
        return std::optional<std::string>{known->second};
    }
    auto stored = find_list_import_commit(store.connection(), workspace_id, job.job_id);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) {
        if (cloud) {
            if (auto ok = verify_list_import_commit(store, workspace_id, **stored); !ok)
                return std::unexpected(ok.error());
        }
        settle_list_import_job(job, context, **stored, context.jobs_for_review.contains(job.job_id));
        return *stored;
    }
    // Reached when no commit was found, so a finalized job has nothing to return and is refused. A
    // job in needs_review is allowed to continue.
    if (job.state == ListImportState::finalized) return invalid("list import job state");
    if (job.state == ListImportState::open || job.state == ListImportState::fetching ||
        job.state == ListImportState::stopping)
        job.state = ListImportState::finalizing;
    // Read before settling, which erases the job from jobs_for_review.
    const bool review = context.jobs_for_review.contains(job.job_id);
    // No rows and no finished pages means no commit, so the job is closed here and gets no
    // job_commits entry. A job with finished pages but no added rows still gets a commit.
    if (job.rows_added == 0 && job.pages_done == 0) {
        if (job.state == ListImportState::finalizing)
            job.state = review ? ListImportState::needs_review : ListImportState::finalized;
        std::erase_if(context.applied_pages,
                      [&](const auto& entry) { return entry.first == job.job_id; });
        context.jobs_for_review.erase(job.job_id);
        return std::optional<std::string>{};
    }

    sqlite3* db = store.connection();
    auto removals = dedupe_removals(db, job.table_id, list_import_row_prefix(own_job_id));
    if (!removals) return std::unexpected(removals.error());
    auto head = read_head_commit(db, workspace_id);
    if (!head) return std::unexpected(head.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    const model::Attribution attribution = model::current_attribution();

    NewCommit input;
    std::string uuid = platform::new_uuid_v4();
    std::erase(uuid, '-');
    input.id = "commit_" + uuid;
    input.actor_id = std::string(actor_id);
    input.source = model::commit_source_of(attribution.source);
    input.created_at_utc_ms = *now;
    input.kind = CommitKind::list_import_applied;
    input.message = "Imported provider rows";
    input.changed_object_ids = {job.table_id};
    input.scope.table_ids = {job.table_id};
    input.scope.job_id = job.job_id;
    input.scope.provider_id = std::string(provider_id);
    // With 10 rows added, 3 of them dropped and 2 stored rows replaced, the summary shows 7 added,
    // 2 deleted and 5 duplicates removed. The comparison keeps the count at zero when the drops
    // reach or exceed the job's own count, where an unsigned subtraction could wrap.
    input.summary.rows_added =
        job.rows_added > removals->added.size() ? job.rows_added - removals->added.size() : 0;
    input.summary.rows_deleted = removals->replaced.size();
    input.summary.external_calls = job.external_calls;
    input.summary.duplicates_removed = removals->added.size() + removals->replaced.size();
    input.summary.note = note;
    input.expected_parent_id = *head;
    input.parent_id = *head;
    auto commit = prepare_commit_record(std::move(input));
    if (!commit) return std::unexpected(commit.error());
    commit->workspace_id = std::string(workspace_id);
    commit->list_import_job_id = job.job_id;
    // The snapshot is prepared before the write step deletes anything, while the replaced records
    // are still in the table. Without replaced records no snapshot is made.
    if (!removals->replaced.empty()) {
        auto snapshot = prepare_table_snapshot(store, job.table_id, commit->id,
                                               snapshot_id_for(commit->id, job.table_id, false));
        if (!snapshot) return std::unexpected(snapshot.error());
        if (*snapshot) {
            // The manifest id has to be copied before the snapshot is moved into kept_versions on
            // the next statement.
            commit->snapshot_ref = (*snapshot)->manifest_id;
            commit->kept_versions.push_back(
                std::make_shared<const PreparedSnapshot>(std::move(**snapshot)));
        }
    }
    if (cloud) {
        auto queued = queue_cloud_list_import_commit(store, workspace_id, *commit, *removals);
        if (!queued) return std::unexpected(queued.error());
    } else if (auto ok = write_local_list_import_commit(store, workspace_id, *commit, *removals); !ok) {
        return std::unexpected(ok.error());
    }
    // Settling comes last, so a failed write leaves the pages, the review mark and job_commits
    // untouched for another attempt.
    settle_list_import_job(job, context, commit->id, review);
    return std::optional<std::string>{commit->id};
}

}  // namespace zevadev::storage
