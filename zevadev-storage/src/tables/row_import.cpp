#include "zevadev/storage/tables/row_import.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/dedupe_import.hpp"
#include "zevadev/storage/tables/record_fields_json.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::FieldType;
using model::StorageError;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

bool is_field_key(std::string_view key) { return model::is_valid_identifier(key); }

std::string ids_json(const std::vector<std::string>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out.push_back(',');
        json::write_string(ids[i], out);
    }
    out.push_back(']');
    return out;
}

std::expected<void, StorageError> check_new_fields(const std::vector<Field>& fields) {
    std::set<std::string> ids, keys, labels;
    for (const auto& field : fields) {
        if (!model::is_valid_identifier(field.id)) return invalid("field");
        if (!is_field_key(field.key)) return invalid("field key");
        if (field.label.size() > kMaxLabelBytes) return invalid("field label");
        if (auto ok = model::validate_display_name("field label", field.label); !ok) return ok;
        if (!ids.insert(field.id).second) return invalid("field");
        if (!keys.insert(field.key).second) return invalid("field key");
        if (!labels.insert(field_label_key(field.label)).second) return invalid("field label");
    }
    return {};
}

std::expected<void, StorageError> check_import_commit(const CommitRow& commit,
                                                      const ImportRequest& request) {
    if (commit.kind != CommitKind::import_applied) return invalid("commit kind");
    if (!commit.scope.job_id) return invalid("commit scope");
    const auto& tables = commit.scope.table_ids;
    if (std::find(tables.begin(), tables.end(), request.table_id) == tables.end()) {
        return invalid("commit scope");
    }
    if (commit.summary.rows_added != request.records.size() ||
        commit.summary.fields_added != request.new_fields.size()) {
        return invalid("commit summary");
    }
    return {};
}

model::SyncOperation import_operation(const std::string& sync_workspace, const CommitRow& commit,
                                      std::string_view table_id,
                                      model::SyncOperationPayload payload) {
    model::SyncOperation op;
    op.workspace_id = sync_workspace;
    op.table_id = std::string(table_id);
    op.actor_id = commit.actor_id;
    op.commit_id = commit.id;
    op.created_at_utc_ms = commit.created_at_utc_ms;
    op.payload = std::move(payload);
    return op;
}

// One "upsert_field" per new field, then the records in groups of at most 100.
std::vector<PendingOperation> build_import_operations(const std::string& sync_workspace,
                                                      const CommitRow& commit,
                                                      const ImportRequest& request,
                                                      std::int64_t first_field_position) {
    std::vector<PendingOperation> out;
    for (std::size_t i = 0; i < request.new_fields.size(); ++i) {
        const Field& field = request.new_fields[i];
        model::sync_payload::UpsertField payload{
            request.table_id, field.id,
            field.key,        field.label,
            field.field_type, static_cast<std::uint64_t>(first_field_position) + i};
        out.emplace_back(import_operation(sync_workspace, commit, request.table_id, {payload}));
    }
    for (std::size_t start = 0; start < request.records.size();
         start += kImportRecordsPerOperation) {
        model::sync_payload::UpsertCells cells{request.table_id, {}};
        const std::size_t end =
            std::min(request.records.size(), start + kImportRecordsPerOperation);
        for (std::size_t i = start; i < end; ++i) {
            const NewRecord& record = request.records[i];
            model::sync_payload::RecordCells change{record.id, {}};
            for (const auto& [field_id, value] : record.cells) {
                change.cells.push_back({field_id, value});
            }
            cells.records.push_back(std::move(change));
        }
        out.emplace_back(
            import_operation(sync_workspace, commit, request.table_id, {std::move(cells)}));
    }
    return out;
}

std::expected<bool, StorageError> record_exists(sqlite3* db, std::string_view record_id) {
    auto st = Statement::prepare(db, "SELECT 1 FROM local_records WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, record_id); !ok) return std::unexpected(ok.error());
    return st->step();
}

// The record rows, their cells and the statistics, with statements prepared
// once.
std::expected<void, StorageError> insert_import_records(sqlite3* db, const ImportRequest& request,
                                                        std::int64_t first_position,
                                                        std::int64_t now, bool skip_auto_run) {
    auto record_row =
        Statement::prepare(db,
                           "INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
                           "updated_at_utc_ms) VALUES (?1, ?2, ?3, ?4, ?4)");
    if (!record_row) return std::unexpected(record_row.error());
    auto data_row = Statement::prepare(db,
                                       "INSERT INTO local_record_data (record_id, "
                                       "table_id, fields, updated_at_utc_ms) "
                                       "VALUES (?1, ?2, ?3, ?4)");
    if (!data_row) return std::unexpected(data_row.error());
    Result<void> ok;
    std::int64_t position = first_position;
    for (const NewRecord& record : request.records) {
        auto fields_text = cell_map_to_fields_json(record.cells);
        if (!fields_text) return std::unexpected(fields_text.error());
        record_row->reset();
        data_row->reset();
        if (!(ok = record_row->bind_text(1, record.id)) ||
            !(ok = record_row->bind_text(2, request.table_id)) ||
            !(ok = record_row->bind_int64(3, position)) || !(ok = record_row->bind_int64(4, now)) ||
            !(ok = record_row->run()) || !(ok = data_row->bind_text(1, record.id)) ||
            !(ok = data_row->bind_text(2, request.table_id)) ||
            !(ok = data_row->bind_text(3, *fields_text)) || !(ok = data_row->bind_int64(4, now)) ||
            !(ok = data_row->run())) {
            // An id already in the store: the import never overwrites an existing
            // record.
            if ((record_row->extended_code() & 0xff) == SQLITE_CONSTRAINT) {
                auto known = record_exists(db, record.id);
                if (known && *known) return invalid("record");
            }
            return ok;
        }
        if (!skip_auto_run) {
            if (!(ok = raise_auto_run_events(db, request.table_id, record.id, now))) return ok;
        }
        ++position;
    }
    auto stats =
        Statement::prepare(db,
                           "UPDATE local_table_stats SET record_count = record_count + ?2, "
                           "next_position = "
                           "next_position + ?2, updated_at_utc_ms = ?3 WHERE table_id = ?1");
    if (!stats) return std::unexpected(stats.error());
    if (!(ok = stats->bind_text(1, request.table_id)) ||
        !(ok = stats->bind_int64(2, static_cast<std::int64_t>(request.records.size()))) ||
        !(ok = stats->bind_int64(3, now)) || !(ok = stats->run())) {
        return ok;
    }
    if (sqlite3_changes(db) != 1) return std::unexpected(StorageError::storage_failed());
    return {};
}

std::expected<void, StorageError> queue_run_after_import(sqlite3* db, const ImportRequest& request,
                                                         const std::string& job_id,
                                                         const std::vector<std::string>& field_ids,
                                                         const std::string& record_ids_json,
                                                         std::int64_t now) {
    if (!model::is_valid_identifier(job_id)) return invalid("import job");
    auto st =
        Statement::prepare(db,
                           "INSERT OR IGNORE INTO table_auto_run_events ("
                           "table_id, field_id, record_id, generation, source, created_at_utc_ms) "
                           "SELECT ?1, f.value, r.value, 0, ?4, ?5 "
                           "FROM json_each(?2) f, json_each(?3) r");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, request.table_id)) ||
        !(ok = st->bind_text(2, ids_json(field_ids))) ||
        !(ok = st->bind_text(3, record_ids_json)) || !(ok = st->bind_text(4, "import:" + job_id)) ||
        !(ok = st->bind_int64(5, now))) {
        return ok;
    }
    return st->run();
}

}  // namespace

std::expected<ImportOutcome, StorageError> import_rows(
    const StoreHandle& store, std::string_view workspace_id, const ImportRequest& request,
    const CommitRow& commit, const std::optional<AuditEvent>& audit_event,
    const std::vector<std::string>& run_after_import_field_ids, bool skip_auto_run) {
    if (model::trim_white_space(workspace_id).empty()) {
        return std::unexpected(StorageError::empty_value("project"));
    }
    if (!model::is_valid_identifier(request.table_id)) return invalid("table");
    if (request.records.empty() || request.records.size() > kMaxImportRecords) {
        return invalid("import rows");
    }
    if (request.new_fields.size() > kMaxImportNewFields) return invalid("import columns");
    if (auto ok = check_new_fields(request.new_fields); !ok) return std::unexpected(ok.error());
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(request.records.size());
        for (const NewRecord& record : request.records) {
            if (!model::is_valid_identifier(record.id)) return invalid("record");
            if (record.table_id != request.table_id) return invalid("record table");
            if (!seen.insert(record.id).second) return invalid("record");
            if (record.cells.size() > kMaxImportCellsPerRecord) return invalid("import columns");
        }
    }
    if (auto ok = check_import_commit(commit, request); !ok) return std::unexpected(ok.error());
    sqlite3* db = store.connection();
    auto owner = table_workspace_id(db, request.table_id);
    if (!owner) return std::unexpected(owner.error());
    if (!*owner || **owner != workspace_id) return invalid("table");

    auto existing = load_table_fields(db, request.table_id);
    if (!existing) return std::unexpected(existing.error());
    for (const Field& field : request.new_fields) {
        for (const Field& old : *existing) {
            if (old.id == field.id || old.key == field.key) return invalid("field");
        }
    }
    if (auto ok = check_table_fields(db, request.table_id, request.new_fields); !ok) {
        return std::unexpected(ok.error());
    }
    {
        std::set<std::string> named;
        if (run_after_import_field_ids.size() > kMaxRunAfterImportFields) {
            return invalid("run after import fields");
        }
        for (const auto& id : run_after_import_field_ids) {
            auto it = std::find_if(existing->begin(), existing->end(),
                                   [&](const Field& f) { return f.id == id; });
            if (it == existing->end() || it->field_type.kind() != FieldType::Kind::Enrichment ||
                !named.insert(id).second) {
                return invalid("run after import fields");
            }
        }
    }
    std::vector<Field> all_fields = *existing;
    all_fields.insert(all_fields.end(), request.new_fields.begin(), request.new_fields.end());
    std::set<std::string> written_fields;
    for (const NewRecord& record : request.records) {
        if (auto ok = validate_new_record(record, all_fields); !ok) {
            return std::unexpected(ok.error());
        }
        for (const auto& [field_id, value] : record.cells) {
            if (!value.is_null()) written_fields.insert(field_id);
        }
    }
    // Imported cells are stored values only: computed columns are filled by their
    // own engines.
    for (const Field& field : all_fields) {
        const auto kind = field.field_type.kind();
        if (written_fields.contains(field.id) &&
            (kind == FieldType::Kind::Formula || kind == FieldType::Kind::Enrichment)) {
            return invalid("field");
        }
    }
    // The table's dedupe rule (one indexed lookup when it has none): the records it drops stay
    // out, the stored records it replaces are deleted first inside the transaction.
    auto dedupe = plan_import_dedupe(db, request.table_id, request.records);
    if (!dedupe) return std::unexpected(dedupe.error());
    ImportRequest kept_request;
    const ImportRequest* written = &request;
    if (*dedupe && !(*dedupe)->dropped.empty()) {
        kept_request = ImportRequest{request.table_id, request.new_fields,
                                     kept_import_records(request.records, (*dedupe)->dropped)};
        written = &kept_request;
    }
    const std::vector<std::string> no_records;
    const std::vector<std::string>& replaced = *dedupe ? (*dedupe)->replaced : no_records;

    std::vector<std::string> record_ids;
    record_ids.reserve(written->records.size());
    for (const NewRecord& record : written->records) record_ids.push_back(record.id);
    const std::string record_ids_json = ids_json(record_ids);

    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    Result<void> ok;
    if (!replaced.empty()) {
        auto removed = delete_records_and_close_gaps(db, request.table_id, replaced, *now);
        if (!removed) return std::unexpected(removed.error());
        if (*removed != replaced.size()) return std::unexpected(StorageError::storage_failed());
    }

    const auto first_field_position = static_cast<std::int64_t>(existing->size());
    for (std::size_t i = 0; i < request.new_fields.size(); ++i) {
        if (!(ok = save_table_field(db, request.table_id, request.new_fields[i],
                                    first_field_position + static_cast<std::int64_t>(i), *now))) {
            return std::unexpected(ok.error());
        }
    }
    auto first_position = read_next_position(db, request.table_id);
    if (!first_position) return std::unexpected(first_position.error());
    {
        auto search_owner = SearchWriteOwner::take(db);
        if (!search_owner) return std::unexpected(search_owner.error());
        std::vector<std::pair<std::string, std::string>> slots;
        for (const auto& id : written_fields) slots.emplace_back(request.table_id, id);
        // The imported rows are the record data rows above the highest rowid before them. Their
        // cells are indexed after the commit, in bounded batches: trigram indexing of millions
        // of cells inside this transaction would hold the writer for minutes.
        auto last_rowid = last_record_data_rowid(db);
        if (!last_rowid) return std::unexpected(last_rowid.error());
        if (!(ok = ensure_search_field_slots(db, slots)) ||
            !(ok = insert_import_records(db, *written, *first_position, *now, skip_auto_run))) {
            return std::unexpected(ok.error());
        }
        auto imported_rowid = last_record_data_rowid(db);
        if (!imported_rowid) return std::unexpected(imported_rowid.error());
        if (!written_fields.empty() &&
            !(ok = queue_search_backlog(db, *last_rowid + 1, *imported_rowid))) {
            return std::unexpected(ok.error());
        }
        if (!(ok = search_owner->release())) return std::unexpected(ok.error());
    }
    if (*dedupe && !(ok = write_dedupe_keys(db, request.table_id, (*dedupe)->keys))) {
        return std::unexpected(ok.error());
    }
    if (!run_after_import_field_ids.empty() &&
        !(ok = queue_run_after_import(db, request, *commit.scope.job_id, run_after_import_field_ids,
                                      record_ids_json, *now))) {
        return std::unexpected(ok.error());
    }
    if (!(ok = write_commit(db, workspace_id, commit)) ||
        (audit_event && !(ok = append_audit_event(db, *audit_event)))) {
        return std::unexpected(ok.error());
    }
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    if (*mode && (*mode)->mode != DataMode::local_only) {
        auto operations =
            delete_records_operations((*mode)->workspace_id, commit, request.table_id, replaced);
        for (auto& op : build_import_operations((*mode)->workspace_id, commit, *written,
                                                first_field_position)) {
            operations.push_back(std::move(op));
        }
        if (!(ok = queue_commit_operations(db, commit, std::move(operations)))) {
            return std::unexpected(ok.error());
        }
    }
    if (!(ok = tx->commit())) return std::unexpected(ok.error());
    return ImportOutcome{commit, std::move(record_ids), *dedupe ? (*dedupe)->dropped.size() : 0,
                         replaced.size()};
}

}  // namespace zevadev::storage
