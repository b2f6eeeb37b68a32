/*
 * Imports many rows, and new columns with them, into one table in a single transaction.
 * import_rows checks the whole request and plans the dedupe first, then deletes replaced records,
 * saves the new fields, inserts the records in bulk and writes the commit and sync operations. The
 * bulk insert runs with triggers off, and their side rows are written afterwards from the range of
 * new rowids. That range is why the highest rowid is read before and after the insert and must
 * have grown by the record count. Search indexing of the new cells is only queued here.
 */
#include "zevadev/storage/tables/row_import.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "bulk_record_writes.hpp"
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

// Field keys follow the same form as identifiers.
bool is_field_key(std::string_view key) { return model::is_valid_identifier(key); }

// Builds a JSON array of strings for json_each: two ids a and b give ["a","b"], and an empty list
// gives []. Each id goes through the JSON writer, so quoting is handled there.
std::string ids_json(const std::vector<std::string>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out.push_back(',');
        json::write_string(ids[i], out);
    }
    out.push_back(']');
    return out;
}

// Checks the new fields by themselves and against each other. Clashes of id or key with the
// table's stored fields are looked for in import_rows, once those are loaded.
std::expected<void, StorageError> check_new_fields(const std::vector<Field>& fields) {
    std::set<std::string> ids, keys, labels;
    for (const auto& field : fields) {
        if (!model::is_valid_identifier(field.id)) return invalid("field");
        if (!is_field_key(field.key)) return invalid("field key");
        if (field.label.size() > kMaxLabelBytes) return invalid("field label");
        if (auto ok = model::validate_display_name("field label", field.label); !ok) return ok;
        if (!ids.insert(field.id).second) return invalid("field");
        if (!keys.insert(field.key).second) return invalid("field key");
        // Labels are compared by their field_label_key form, not by the raw text.
        if (!labels.insert(field_label_key(field.label)).second) return invalid("field label");
    }
    return {};
}

// Ties the commit to the request, so that history cannot describe another kind of change, another
// table or other counts than the ones asked for.
std::expected<void, StorageError> check_import_commit(const CommitRow& commit,
                                                      const ImportRequest& request) {
    if (commit.kind != CommitKind::import_applied) return invalid("commit kind");
    // The job id is required here because import_rows dereferences it later when it queues runs
    // after the import.
    if (!commit.scope.job_id) return invalid("commit scope");
    const auto& tables = commit.scope.table_ids;
    if (std::find(tables.begin(), tables.end(), request.table_id) == tables.end()) {
        return invalid("commit scope");
    }
    // The counts are those of the request as received. Records that the dedupe drops later are
    // reported in ImportOutcome.
    if (commit.summary.rows_added != request.records.size() ||
        commit.summary.fields_added != request.new_fields.size()) {
        return invalid("commit summary");
    }
    return {};
}

// Copies the actor, commit id and time from the commit, so each operation of one import carries
// the same origin and differs in its payload alone.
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
    // Fields go out before the records so that cells do not arrive ahead of the columns they
    // belong to. With 5 fields already in the table, the second new one gets position 6.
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
        // The last group may be short: 250 records in groups of 100 give operations of 100, 100
        // and 50.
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

// Looks in all tables, not just the imported one, since record ids are matched without a table id.
std::expected<bool, StorageError> record_exists(sqlite3* db, std::string_view record_id) {
    auto st = Statement::prepare(db, "SELECT 1 FROM local_records WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, record_id); !ok) return std::unexpected(ok.error());
    // step answers true when there is a row, which is exactly the question asked.
    return st->step();
}

// A larger page cache for the length of the import's transaction, the old size back afterwards:
// the record and id indexes of a large import outgrow the store's usual cache, and every page
// that leaves the cache dirty is written to the WAL early and decrypted again when touched.
class ImportPageCache {
public:
    // `records`: the table's records after the import. Rows added to a large table land all over
    // its id indexes, so the cache follows the table's size, not the import's.
    static std::expected<ImportPageCache, StorageError> take(sqlite3* db, std::size_t records) {
        // The old size is read before it is changed, so that the destructor can put it back.
        auto was = detail::query_int64(db, "PRAGMA cache_size");
        if (!was) return std::unexpected(was.error());
        // About 1 KiB per record, between the usual size and 256 MiB.
        const std::int64_t wanted =
            -std::clamp<std::int64_t>(static_cast<std::int64_t>(records), 64'000, 262'144);
        // SQLite reads a negative cache_size as KiB and a positive one as pages. For 100,000
        // records wanted is -100000; a current -200000 is already larger, so nothing is changed
        // and the null handle tells the destructor to do nothing. A size given in pages is not
        // comparable and is replaced.
        if (*was < 0 && *was <= wanted) return ImportPageCache(nullptr, *was);
        if (auto ok = detail::exec(db, "PRAGMA cache_size = " + std::to_string(wanted)); !ok) {
            return std::unexpected(ok.error());
        }
        return ImportPageCache(db, *was);
    }
    // The source gives up its handle, so the old size is restored once, by the last owner.
    // import_rows needs the move to place the object in its optional.
    ImportPageCache(ImportPageCache&& other) noexcept : db_(other.db_), was_(other.was_) {
        other.db_ = nullptr;
    }
    ImportPageCache(const ImportPageCache&) = delete;
    ImportPageCache& operator=(const ImportPageCache&) = delete;
    ImportPageCache& operator=(ImportPageCache&&) = delete;
    ~ImportPageCache() {
        // A destructor has nowhere to report a failure, and a wrong cache size affects speed, not
        // data, so the result is dropped.
        if (db_ != nullptr) (void)detail::exec(db_, "PRAGMA cache_size = " + std::to_string(was_));
    }

private:
    ImportPageCache(sqlite3* db, std::int64_t was) : db_(db), was_(was) {}
    // Null when there is nothing to restore: the cache was large enough already, or this object
    // was moved from.
    sqlite3* db_;
    // Kept with its sign, because the sign decides whether SQLite counts pages or KiB.
    std::int64_t was_;
};

// What the insert triggers of local_record_data write for each new row, written once for the
// rows with rowids first..last (the import's rows, inserted with triggers off): the dedupe and
// match dirty marks of tables that keep such keys and the ordered values of the sorted fields.
// The search owner check of the insert trigger holds by construction (the import holds the
// owner). local_records has no insert trigger. The statements are those of the triggers with
// `new` ranging over the rows; a test compares the side tables with row-by-row inserts.
const std::string kImportTriggerRows[] = {
    "INSERT OR IGNORE INTO local_dedupe_dirty (table_id, record_id) "
    "SELECT d.table_id, d.record_id FROM local_record_data AS d "
    "WHERE d.rowid BETWEEN ?1 AND ?2 AND EXISTS (SELECT 1 FROM local_table_dedupe "
    "WHERE table_id = d.table_id AND enabled = 1) ORDER BY d.rowid",
    "INSERT OR IGNORE INTO local_match_dirty (table_id, record_id) "
    "SELECT d.table_id, d.record_id FROM local_record_data AS d "
    "WHERE d.rowid BETWEEN ?1 AND ?2 AND EXISTS (SELECT 1 FROM local_match_fields "
    "WHERE table_id = d.table_id) ORDER BY d.rowid",
    sorted_values_insert_sql("INSERT",
                             "local_record_data AS d JOIN local_sorted_value_fields AS e ON "
                             "e.table_id = d.table_id WHERE d.rowid BETWEEN ?1 AND ?2"),
};

// Runs each statement once over the whole rowid range, which must hold the imported rows and no
// others.
Result<void> write_import_trigger_rows(sqlite3* db, std::int64_t first_rowid,
                                       std::int64_t last_rowid) {
    // An import whose records were all dropped has a last rowid one below the first, and there is
    // nothing to write.
    if (last_rowid < first_rowid) return {};
    for (const std::string& sql : kImportTriggerRows) {
        auto st = Statement::prepare(db, sql);
        if (!st) return std::unexpected(st.error());
        Result<void> ok;
        if (!(ok = st->bind_int64(1, first_rowid)) || !(ok = st->bind_int64(2, last_rowid)) ||
            !(ok = st->run())) {
            return ok;
        }
    }
    return {};
}

// Rows per insert statement: one statement per row spends as much on opening its cursors and
// ending as on the row.
constexpr std::size_t kImportRowsPerStatement = 64;

// The two inserts of `rows` records: ?1 the table, ?2 the time, then per row its id and its
// position (records) or its cells text (data).
struct ImportInserts {
    Statement records;
    Statement data;
    // Zero means not prepared yet; insert_import_records compares it with the batch size to decide
    // whether to prepare.
    std::size_t rows = 0;

    // Builds both statements for a fixed number of rows and binds the table and the time, which
    // are the same for the whole import. The ids, positions and texts are left to the caller for
    // each batch.
    static Result<ImportInserts> prepare(sqlite3* db, std::string_view table_id, std::int64_t now,
                                         std::size_t rows) {
        std::string records_sql =
            "INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
            "updated_at_utc_ms) VALUES ";
        std::string data_sql =
            "INSERT INTO local_record_data (record_id, table_id, fields, updated_at_utc_ms) "
            "VALUES ";
        for (std::size_t k = 0; k < rows; ++k) {
            // Row k uses parameters 3 + 2k and 4 + 2k: row 0 has ?3 and ?4, row 63 has ?129 and
            // ?130. insert_import_records computes the same numbers when it binds, so the two must
            // change together.
            const std::string a = std::to_string(3 + 2 * k);
            const std::string b = std::to_string(4 + 2 * k);
            const char* comma = k == 0 ? "" : ",";
            // The parentheses are needed: without them the comma and the opening text would be two
            // plain character pointers, which cannot be added.
            records_sql += comma + ("(?" + a + ",?1,?" + b + ",?2,?2)");
            data_sql += comma + ("(?" + a + ",?1,?" + b + ",?2)");
        }
        ImportInserts out;
        out.rows = rows;
        auto records = Statement::prepare(db, records_sql);
        if (!records) return std::unexpected(records.error());
        auto data = Statement::prepare(db, data_sql);
        if (!data) return std::unexpected(data.error());
        out.records = std::move(*records);
        out.data = std::move(*data);
        Result<void> ok;
        // Bound once: reset keeps bindings.
        for (Statement* st : {&out.records, &out.data}) {
            // SQLITE_TRANSIENT makes SQLite copy the table id, so the statements do not depend on
            // the caller's text.
            if (int rc = sqlite3_bind_text64(st->get(), 1, table_id.data(), table_id.size(),
                                             SQLITE_TRANSIENT, SQLITE_UTF8);
                rc != SQLITE_OK) {
                return detail::sql_failure(rc);
            }
            if (!(ok = st->bind_int64(2, now))) return std::unexpected(ok.error());
        }
        return out;
    }
};

// Binds without a copy, to save one per row. The text must stay in place and unchanged until the
// statement has run and the parameter is bound again or the statement is destroyed.
Result<void> bind_static(const Statement& st, int index, std::string_view text) {
    if (int rc = sqlite3_bind_text64(st.get(), index, text.data(), text.size(), SQLITE_STATIC,
                                     SQLITE_UTF8);
        rc != SQLITE_OK) {
        return detail::sql_failure(rc);
    }
    return {};
}

}  // namespace

// Inserts the records in batches, then writes what the triggers would have, the auto-run events
// and the stats. It must run inside the caller's transaction, and first_rowid must be one above
// the highest rowid in the record data, because the side rows are selected by that range.
std::expected<void, StorageError> insert_import_records(sqlite3* db, const ImportRequest& request,
                                                        std::int64_t first_position,
                                                        std::int64_t first_rowid, std::int64_t now,
                                                        bool skip_auto_run) {
    Result<void> ok;
    {
        // The enclosing block limits this to the two bulk inserts; the statements after it run
        // with the guard gone.
        auto triggers_off = TriggersOff::take(db);
        if (!triggers_off) return std::unexpected(triggers_off.error());
        // One buffer per row of a batch, declared before the statements so that it outlives their
        // uncopied bindings. The vector is not resized, so the strings stay where they are while
        // batches reuse them.
        std::vector<std::string> texts(kImportRowsPerStatement);
        for (auto& text : texts) text.reserve(512);
        // Two statement pairs are enough because only the last batch can be short. 150 records
        // make batches of 64, 64 and 22: full is prepared once and used twice, tail is prepared
        // once for 22.
        ImportInserts full;
        ImportInserts tail;
        const std::size_t count = request.records.size();
        for (std::size_t start = 0; start < count; start += kImportRowsPerStatement) {
            const std::size_t rows = std::min(kImportRowsPerStatement, count - start);
            ImportInserts& inserts = rows == kImportRowsPerStatement ? full : tail;
            if (inserts.rows != rows) {
                auto prepared = ImportInserts::prepare(db, request.table_id, now, rows);
                if (!prepared) return std::unexpected(prepared.error());
                inserts = std::move(*prepared);
            }
            // SQLite refuses to bind to a statement that has run and was not reset, so both are
            // reset before the new values go in.
            sqlite3_reset(inserts.records.get());
            sqlite3_reset(inserts.data.get());
            for (std::size_t k = 0; k < rows; ++k) {
                const NewRecord& record = request.records[start + k];
                if (!(ok = write_fields_json(record.cells, texts[k]))) return ok;
                // The first of this row's two parameters, following the numbering in
                // ImportInserts::prepare.
                const int at = 3 + 2 * static_cast<int>(k);
                // Positions continue across batches: with first_position 10, row 1 of the third
                // batch gets 10 + 128 + 1 = 139.
                if (!(ok = bind_static(inserts.records, at, record.id)) ||
                    !(ok = inserts.records.bind_int64(
                          at + 1, first_position + static_cast<std::int64_t>(start + k))) ||
                    !(ok = bind_static(inserts.data, at, record.id)) ||
                    !(ok = bind_static(inserts.data, at + 1, texts[k]))) {
                    return ok;
                }
            }
            // The records go in before their data, and a failure of the first statement keeps the
            // second from running.
            if (!(ok = inserts.records.run()) || !(ok = inserts.data.run())) {
                // An id already in the store: the import never overwrites an existing
                // record.
                if ((inserts.records.extended_code() & 0xff) == SQLITE_CONSTRAINT) {
                    // A statement of many rows does not say which one clashed, so each id of the
                    // batch is looked up. The failed insert took back its own rows, so an id found
                    // now was there before it. If none is found, or a lookup fails, the original
                    // error is returned.
                    for (std::size_t k = 0; k < rows; ++k) {
                        auto known = record_exists(db, request.records[start + k].id);
                        if (known && *known) return invalid("record");
                    }
                }
                return ok;
            }
        }
    }
    // Both ends are included: a first rowid of 101 and 150 records give 250.
    const std::int64_t last_rowid =
        first_rowid + static_cast<std::int64_t>(request.records.size()) - 1;
    // Must come after the inserts, since the statements read the new rows back from
    // local_record_data.
    if (!(ok = write_import_trigger_rows(db, first_rowid, last_rowid))) return ok;
    // Skipped at the caller's wish. Runs asked for explicitly are queued apart from this, in
    // queue_run_after_import.
    if (!skip_auto_run && !(ok = raise_auto_run_events_for_rows(db, request.table_id, first_rowid,
                                                                last_rowid, now))) {
        return ok;
    }
    // Both numbers grow by the records inserted, so the next append continues right after the last
    // imported row.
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
    // A table without a stats row changes nothing here, and that fails the import instead of
    // leaving its counts unrecorded.
    if (sqlite3_changes(db) != 1) return std::unexpected(StorageError::storage_failed());
    return {};
}

namespace {

// Queues one event for each pair of field and record, so 2 fields and 3 records give 6. The two
// JSON arrays let a single statement with five parameters cover lists of any length, and a pair
// that conflicts with a stored event is ignored.
std::expected<void, StorageError> queue_run_after_import(sqlite3* db, const ImportRequest& request,
                                                         const std::string& job_id,
                                                         const std::vector<std::string>& field_ids,
                                                         const std::string& record_ids_json,
                                                         std::int64_t now) {
    // The job id becomes part of the event's source text, "import:" and the id, so its form is
    // checked first.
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

// Checks run from cheap to costly and finish before the transaction begins, so a refused request
// holds no write lock opened here. After that each failure returns ahead of tx->commit(). The
// outcome lists the ids that were written, with the numbers dropped and replaced.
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
        // The views point into the request's records, which do not change during the call. A
        // repeated id must be caught here, because the insert reports a clash as an id already in
        // the store.
        std::unordered_set<std::string_view> seen;
        seen.reserve(request.records.size());
        // The ids' form is the record check's, below.
        for (const NewRecord& record : request.records) {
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
    // Adding is all an import does to fields: a new field that shares an id or a key with a stored
    // one is refused, not merged.
    for (const Field& field : request.new_fields) {
        for (const Field& old : *existing) {
            if (old.id == field.id || old.key == field.key) return invalid("field");
        }
    }
    if (auto ok = check_table_fields(db, request.table_id, request.new_fields); !ok) {
        return std::unexpected(ok.error());
    }
    {
        // Each named field must be a stored Enrichment field and be named once. Fields that this
        // same import adds do not qualify, because the search covers the existing ones alone.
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
    // Stored fields first and new ones after them, so cells may refer to columns that this import
    // is about to create.
    std::vector<Field> all_fields = *existing;
    all_fields.insert(all_fields.end(), request.new_fields.begin(), request.new_fields.end());
    // Holds fields with at least one value that is not null. A column of nulls stays out, so it
    // needs no search slot, and nulls for a computed column are accepted.
    std::set<std::string> written_fields;
    // Built once from the full field list and reused for each record.
    const NewRecordCheck check_record(all_fields);
    for (const NewRecord& record : request.records) {
        if (auto ok = check_record(record); !ok) return std::unexpected(ok.error());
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
    // Declared at this level because written may point to it until the end of the function.
    ImportRequest kept_request;
    const ImportRequest* written = &request;
    // The records are copied only when some were dropped; otherwise the caller's request is used
    // as it is.
    if (*dedupe && !(*dedupe)->dropped.empty()) {
        kept_request = ImportRequest{request.table_id, request.new_fields,
                                     kept_import_records(request.records, (*dedupe)->dropped)};
        written = &kept_request;
    }
    // Gives the reference below something to bind to when the table has no dedupe plan.
    const std::vector<std::string> no_records;
    const std::vector<std::string>& replaced = *dedupe ? (*dedupe)->replaced : no_records;

    // Ids of the records that are really written, without the dropped ones. They are used for the
    // runs after the import and then returned.
    std::vector<std::string> record_ids;
    record_ids.reserve(written->records.size());
    for (const NewRecord& record : written->records) record_ids.push_back(record.id);

    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    // Locals are destroyed in reverse order, so declaring it ahead of the transaction makes the
    // old size come back after the transaction object is gone.
    std::optional<ImportPageCache> page_cache;  // outlives the transaction
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    Result<void> ok;
    // Runs before the next position is read. If that was 100 and 3 records are replaced, the gaps
    // close first and the imported rows start at 97.
    if (!replaced.empty()) {
        auto removed = delete_records_and_close_gaps(db, request.table_id, replaced, *now);
        if (!removed) return std::unexpected(removed.error());
        // A shortfall means that a stored match has gone since the plan was made, so the plan no
        // longer fits the table.
        if (*removed != replaced.size()) return std::unexpected(StorageError::storage_failed());
    }

    // New fields follow the stored ones: with 5 stored, they take positions 5, 6 and so on, the
    // same numbers that the sync operations carry.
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
        // Positions are dense after the deletes, so the next position stands for the rows already
        // there; adding the new ones gives the table's final size.
        auto cache = ImportPageCache::take(
            db, static_cast<std::size_t>(*first_position) + written->records.size());
        if (!cache) return std::unexpected(cache.error());
        // Placed with emplace because the class forbids assignment.
        page_cache.emplace(std::move(*cache));
    }
    {
        auto search_owner = SearchWriteOwner::take(db);
        if (!search_owner) return std::unexpected(search_owner.error());
        // One slot for each field that received a value, made ready before the rows go in.
        std::vector<std::pair<std::string, std::string>> slots;
        for (const auto& id : written_fields) slots.emplace_back(request.table_id, id);
        // The imported rows are the record data rows above the highest rowid before them. Their
        // cells are indexed after the commit, in bounded batches: trigram indexing of millions
        // of cells inside this transaction would hold the writer for minutes.
        auto last_rowid = last_record_data_rowid(db);
        // Read after the deletes and right before the insert, so that the rows to come start at
        // one above it.
        if (!last_rowid) return std::unexpected(last_rowid.error());
        if (!(ok = ensure_search_field_slots(db, slots)) ||
            !(ok = insert_import_records(db, *written, *first_position, *last_rowid + 1, *now,
                                         skip_auto_run))) {
            return std::unexpected(ok.error());
        }
        // Read again to prove the assumption: a highest rowid of 100 before and 150 records must
        // give 250 now.
        auto imported_rowid = last_record_data_rowid(db);
        if (!imported_rowid) return std::unexpected(imported_rowid.error());
        // The side rows above were written for this range: the rows must have taken it.
        if (*imported_rowid - *last_rowid != static_cast<std::int64_t>(written->records.size())) {
            return std::unexpected(StorageError::storage_failed());
        }
        // Without a single value that is not null there is no text to index, so no backlog is
        // queued.
        if (!written_fields.empty() &&
            !(ok = queue_search_backlog(db, *last_rowid + 1, *imported_rowid))) {
            return std::unexpected(ok.error());
        }
        // Released by hand so that a failure is seen and stops the import.
        if (!(ok = search_owner->release())) return std::unexpected(ok.error());
    }
    // The keys were worked out with the plan, and are stored only when the table has a dedupe
    // rule.
    if (*dedupe && !(ok = write_dedupe_keys(db, request.table_id, (*dedupe)->keys))) {
        return std::unexpected(ok.error());
    }
    // The dereference of the job id relies on check_import_commit, which refused a commit without
    // one.
    if (!run_after_import_field_ids.empty() &&
        !(ok = queue_run_after_import(db, request, *commit.scope.job_id, run_after_import_field_ids,
                                      ids_json(record_ids), *now))) {
        return std::unexpected(ok.error());
    }
    // The commit row and the optional audit event belong to the same transaction as the rows they
    // describe.
    if (!(ok = write_commit(db, workspace_id, commit)) ||
        (audit_event && !(ok = append_audit_event(db, *audit_event)))) {
        return std::unexpected(ok.error());
    }
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    // The queue follows the order of the local writes: deletes of replaced records, then fields,
    // then the kept records. A local-only workspace, or one with no recorded mode, queues nothing.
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
    // Until this succeeds, the import has not been reported as done and no outcome is returned.
    if (!(ok = tx->commit())) return std::unexpected(ok.error());
    // The ids are moved out, since this is their last use; the dropped count is 0 when the table
    // has no dedupe rule.
    return ImportOutcome{commit, std::move(record_ids), *dedupe ? (*dedupe)->dropped.size() : 0,
                         replaced.size()};
}

}  // namespace zevadev::storage
