/*
 * Makes a new table out of a kept version of an existing one, and writes it in one transaction
 * with its commit and its sync operations. fork_table_from_version leads: it checks the version,
 * draws new ids, and passes one map from old to new field ids to the helpers that rewrite field
 * types, cells and view queries. For a fork by view, all the version's rows are written first, the
 * view's query is run on the new table, and the rows it does not return are deleted before the
 * rest are renumbered. A refusal comes back as text inside a TableFork, a failure as an error.
 */
#include "zevadev/storage/vc/table_fork.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "commit_forms.hpp"
#include "reads/statement_values.hpp"
#include "sql.hpp"
#include "tables/filtered_reads.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/sync_operation.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/store_metadata.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/record_scan.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Statement;
using model::StorageError;

namespace {

StorageError failed() { return StorageError::storage_failed(); }

// At most `limit` bytes, cut at a UTF-8 character boundary, trailing white space removed.
std::string cut_name(std::string_view name, std::size_t limit) {
    // name[end] is the first byte left out; while it is a UTF-8 continuation byte the cut would
    // split a character, so it moves back. For the bytes 61 C3 A9 and a limit of 2, the cut falls
    // before A9, steps back to before C3 and leaves the single byte 61.
    std::size_t end = std::min(name.size(), limit);
    if (end < name.size()) {
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    }
    std::string out(name.substr(0, end));
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n' ||
                            out.back() == '\r' || out.back() == '\f' || out.back() == '\v')) {
        out.pop_back();
    }
    return out;
}

std::expected<void, StorageError> run(sqlite3* db, std::string_view sql,
                                      const std::vector<SqlValue>& values) {
    auto st = detail::prepare_bound(db, sql, values);
    if (!st) return std::unexpected(st.error());
    return st->run();
}

// Replaces strings that equal an old id as a whole, as values and as object keys at any depth; an
// id inside a longer string stays. It treats any equal string as an id, so it is used on field
// types and queries, while build_fork_rows remaps the cells' top keys alone and leaves record
// values as they are.
void remap_strings(json::Value& value, const FieldIdMap& map) {
    if (value.is_string()) {
        auto it = map.find(value.as_string());
        if (it != map.end()) value.as_string() = it->second;
        return;
    }
    if (value.is_array()) {
        json::Value out = json::Value::array();
        for (const auto& item : value.items()) {
            json::Value copy = item;
            remap_strings(copy, map);
            out.push_back(std::move(copy));
        }
        value = std::move(out);
        return;
    }
    if (value.is_object()) {
        json::Value out = json::Value::object();
        for (const auto& member : value.members()) {
            json::Value copy = member.value;
            remap_strings(copy, map);
            auto it = map.find(member.key);
            out.append(it != map.end() ? it->second : member.key, std::move(copy));
        }
        value = std::move(out);
    }
}

}  // namespace

// The type goes through its JSON form so that field ids held inside it are rewritten as well. The
// map must be complete before the call, since a type may name a field that comes later in the
// list.
std::expected<std::vector<Field>, StorageError> convert_version_fields(
    const std::vector<Field>& fields, const FieldIdMap& map) {
    std::vector<Field> out;
    for (const auto& field : fields) {
        auto id = map.find(field.id);
        // A field without a new id is left out. fork_table_from_version maps all the version's
        // fields, so there none is lost.
        if (id == map.end()) continue;
        auto type_json = json::parse(field_type_json_text(field.field_type));
        if (!type_json) return std::unexpected(failed());
        remap_strings(*type_json, map);
        auto type = field_type_from_json(json::to_compact(*type_json));
        if (!type) return std::unexpected(type.error());
        out.push_back(Field{id->second, field.key, field.label, std::move(*type)});
    }
    return out;
}

std::expected<std::vector<ForkRow>, StorageError> build_fork_rows(
    const std::vector<std::string>& record_ids, const std::map<std::string, VersionRecord>& records,
    const FieldIdMap& map) {
    std::vector<ForkRow> out;
    out.reserve(record_ids.size());
    // In position order, so the new rows fill the id indexes in order.
    auto new_ids = model::new_sorted_prefixed_ids("record", record_ids.size());
    for (const auto& id : record_ids) {
        auto record = records.find(id);
        if (record == records.end()) return std::unexpected(failed());
        json::Value cells = json::Value::object();
        for (const auto& [field_id, value] : record->second.cells) {
            auto it = map.find(field_id);
            // A cell whose key is not in the map keeps that key, so values stored under no known
            // field are carried over too.
            cells.append(it != map.end() ? it->second : field_id, value);
        }
        // out.size() is the index of the row being added, which pairs the new ids with record_ids
        // one to one.
        out.push_back(ForkRow{std::move(new_ids[out.size()]), std::move(cells)});
    }
    return out;
}

std::expected<std::string, StorageError> remap_query_json(std::string_view text,
                                                          const FieldIdMap& map) {
    auto value = json::parse(text);
    if (!value) return std::unexpected(StorageError::invalid_value("view query"));
    remap_strings(*value, map);
    return json::to_compact(*value);
}

// Runs the kept query against the stored rows of the given table, so their fields and cells must
// be written before the call. The query is remapped first because the new table knows the new
// field ids only. The result is in the view's sort order, which later becomes the row order.
std::expected<std::vector<std::string>, StorageError> kept_view_record_ids(
    const StoreHandle& store, std::string_view table_id, std::string_view filter_json,
    std::string_view sort_json, const FieldIdMap& map) {
    auto filter_text = remap_query_json(filter_json, map);
    if (!filter_text) return std::unexpected(filter_text.error());
    auto sort_text = remap_query_json(sort_json, map);
    if (!sort_text) return std::unexpected(sort_text.error());
    auto filter = query::parse_filter_spec_json(*filter_text);
    auto sort = query::read_sort_spec(*sort_text);
    if (!filter || !sort) return std::unexpected(StorageError::invalid_value("view query"));
    return window_record_ids(store, table_id, *filter, sort->keys,
                             std::numeric_limits<std::int64_t>::max(), 0);
}

std::expected<void, StorageError> insert_fork_field(sqlite3* db, std::string_view table_id,
                                                    const Field& field, std::int64_t position,
                                                    std::int64_t now_utc_ms) {
    // All three checks come before the save, and the first to fail ends the call with its error.
    if (auto ok = check_field_label(field.label); !ok) return ok;
    if (auto ok = validate_field_definition(field); !ok) return ok;
    if (auto ok = check_table_fields(db, table_id, {field}); !ok) return ok;
    return save_table_field(db, table_id, field, position, now_utc_ms);
}

std::expected<void, StorageError> write_fork_cells(sqlite3* db, std::string_view table_id,
                                                   const std::vector<ForkRow>& rows,
                                                   std::int64_t now_utc_ms) {
    if (rows.empty()) return {};
    json::Value ids = json::Value::array();
    for (const auto& row : rows) ids.push_back(json::Value::string(row.id));
    std::string ids_json = json::to_compact(ids);
    // Even an empty array has the text [], so an empty string here means the ids could not be
    // written as JSON.
    if (ids_json.empty()) return std::unexpected(StorageError::invalid_value("record ids"));
    // The ids name the records being rewritten, and the update itself is handed over as a callback
    // that returns how many rows it changed. The callback updates existing rows and creates none,
    // so the records must have been inserted before.
    auto written = write_fields_with_search_index(
        db, SearchSource::records(ids_json), [&]() -> std::expected<std::int64_t, StorageError> {
            auto st = Statement::prepare(db,
                                         "UPDATE local_record_data SET fields = json(?2), "
                                         "updated_at_utc_ms = ?3 WHERE record_id = ?1 AND table_id = ?4");
            if (!st) return std::unexpected(st.error());
            std::int64_t changed = 0;
            for (const auto& row : rows) {
                // One prepared statement serves all the rows, and SQLite takes new bindings only
                // after a reset.
                st->reset();
                // The items of a braced list are evaluated from left to right, so the binds come
                // before run, and the temporary cells text still exists while run executes. The
                // results are looked at after all five calls.
                for (auto ok :
                     {st->bind_text(1, row.id), st->bind_text(2, json::to_compact(row.cells)),
                      st->bind_int64(3, now_utc_ms), st->bind_text(4, table_id), st->run()}) {
                    if (!ok) return std::unexpected(ok.error());
                }
                changed += sqlite3_changes64(db);
            }
            return changed;
        });
    if (!written) return std::unexpected(written.error());
    return {};
}

// Expects the rows that remain in the fork, not all that were first inserted. The operations that
// create the table go in ahead of the rows', so the queue holds no cells for a table it has not
// yet announced. A workspace that does not sync queues nothing.
std::expected<void, StorageError> queue_fork_sync_operations(sqlite3* db, const CommitRow& commit,
                                                             const TableDefinition& table,
                                                             const std::vector<ForkRow>& rows) {
    auto syncs = workspace_syncs(db);
    if (!syncs) return std::unexpected(syncs.error());
    if (!*syncs) return {};
    model::SyncTable sync_table{table.id, table.name, table.fields};
    std::vector<PendingOperation> operations;
    for (auto& op : model::build_table_create_operations(commit.workspace_id,
                                                         sync_commit_of(commit), sync_table)) {
        operations.emplace_back(std::move(op));
    }
    model::SyncChangeContext context{commit.workspace_id, sync_commit_of(commit), table.id};
    for (const auto& row : rows) {
        // Read by the new fields' types, as the cells are stored: a date's integer is a date and
        // a Json cell's string its JSON text; keys that name no field stay local.
        auto decoded = decode_record_fields_json(json::to_compact(row.cells), table.fields);
        if (!decoded) return std::unexpected(decoded.error());
        model::sync_payload::RecordCells cells{row.id, {}};
        for (auto& [field_id, value] : *decoded) {
            if (std::any_of(table.fields.begin(), table.fields.end(),
                            [&](const Field& f) { return f.id == field_id; })) {
                cells.cells.push_back({field_id, std::move(value)});
            }
        }
        for (auto& op : model::build_record_cells_operation(context, cells)) {
            operations.emplace_back(std::move(op));
        }
    }
    return queue_commit_operations(db, commit, std::move(operations));
}

// Names the source by its own ids, not remapped ones; the text is stored as metadata under
// "table_fork:" and the new table's id.
std::string fork_provenance_json(std::string_view source_table_id, std::string_view commit_id,
                                 std::int64_t forked_at_utc_ms) {
    json::Value v = json::Value::object();
    v.append("source_table_id", json::Value::string(std::string(source_table_id)));
    v.append("commit_id", json::Value::string(std::string(commit_id)));
    v.append("forked_at_utc_ms", json::Value::from_i64(forked_at_utc_ms));
    return json::to_compact(v);
}

// At most 80 bytes: 73 from the source name and 7 for the suffix. The source name is cut rather
// than the result, so the suffix stays whole.
std::string fork_table_name(std::string_view source_name) {
    return cut_name(source_name, 73) + " (fork)";
}

std::expected<TableFork, StorageError> fork_table_from_version(const StoreHandle& store,
                                                               std::string_view table_id,
                                                               std::string_view commit_id,
                                                               const ForkRows& choice) {
    auto refused = [](std::string_view s) { return TableFork{std::nullopt, std::string(s)}; };
    auto check = check_table_restore(store, table_id, commit_id);
    if (!check) return std::unexpected(check.error());
    // A refusal is an answer for the caller, not a failure, so it is returned as a value.
    if (auto* refusal = std::get_if<std::string>(&*check)) return refused(*refusal);
    const auto& point = std::get<TableRestorePoint>(*check);
    const TableVersion& version = point.version;

    // The live table gives its name; the fields and rows come from the version, whatever the table
    // holds now.
    auto source = load_table(store, table_id);
    if (!source) return std::unexpected(source.error());
    if (!*source) return std::unexpected(StorageError::invalid_value("table"));

    const SnapshotView* view = nullptr;
    if (choice.kind == ForkRows::Kind::InView) {
        // A malformed view id is an error, while a well-formed one that the version does not hold
        // is a refusal.
        if (!detail::is_long_id(choice.view_id))
            return std::unexpected(StorageError::invalid_value("view"));
        for (const auto& kept : version.views) {
            if (kept.id == choice.view_id) view = &kept;
        }
        if (view == nullptr) return refused(kForkViewMissing);
        // Both query texts are needed to pick the rows. read_snapshot_version leaves hidden_listed
        // false for format 2, so views from such a manifest are refused here.
        if (!view->hidden_listed || view->filter_json.empty() || view->sort_json.empty())
            return refused(kForkViewNotKept);
    }

    FieldIdMap map;
    // Filled for all fields before the first one is converted, as their types may refer to one
    // another.
    for (const auto& field : version.fields) map[field.id] = model::new_prefixed_id("field");
    TableDefinition table;
    table.id = model::new_prefixed_id("table");
    table.name = fork_table_name((*source)->name);
    if (table.name.size() > kMaxTableNameBytes) {
        return std::unexpected(StorageError::invalid_value("table name"));
    }
    if (auto ok = model::validate_display_name("table name", table.name); !ok) {
        return std::unexpected(ok.error());
    }
    auto fields = convert_version_fields(version.fields, map);
    if (!fields) return std::unexpected(fields.error());
    table.fields = std::move(*fields);
    // A named empty list of the same type lets the choice below yield a reference in both cases,
    // so the version's ids are not copied.
    static const std::vector<std::string> no_rows;
    auto rows = build_fork_rows(
        choice.kind == ForkRows::Kind::NoRows ? no_rows : version.record_ids, version.records, map);
    if (!rows) return std::unexpected(rows.error());

    CommitScope scope;
    scope.table_ids = {table.id};
    CommitSummary summary;
    // Counts all the version's rows for now; a fork by view corrects it before the commit is
    // written.
    summary.rows_added = rows->size();
    summary.fields_added = table.fields.size();
    std::string message = "Forked from " + cut_name((*source)->name, kMaxTableNameBytes) + " at " +
                          point.commit.short_id;
    auto commit =
        prepare_desktop_commit(store, false, std::move(message), CommitKind::table_created,
                               std::move(scope), summary, true);
    if (!commit) return std::unexpected(commit.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    sqlite3* db = store.connection();
    // All inserts and updates from here on belong to this transaction, and an early return leaves
    // before the commit at the end.
    auto tx = Transaction::begin(db);
    if (!tx) return std::unexpected(tx.error());
    std::expected<void, StorageError> ok =
        run(db,
            "INSERT INTO local_tables (id, workspace_id, name, created_at_utc_ms, "
            "updated_at_utc_ms) VALUES (?1, ?2, ?3, ?4, ?4)",
            {table.id, store.workspace_id(), table.name, *now});
    if (!ok) return std::unexpected(ok.error());
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
        if (!(ok = insert_fork_field(db, table.id, table.fields[i], static_cast<std::int64_t>(i),
                                     *now))) {
            return std::unexpected(ok.error());
        }
    }
    // In these chains the first failing call stops the rest and leaves its error in ok. The stats
    // row must exist by the time the record count is set near the end, since that is an UPDATE.
    if (!(ok = ensure_table_stats(db, table.id, *now)) ||
        !(ok = ensure_default_view(db, table.id, *now))) {
        return std::unexpected(ok.error());
    }
    // Rows take positions 0 to n - 1 in the version's order, including those a view will leave
    // out, because the view's query can only pick from stored rows.
    for (std::size_t i = 0; i < rows->size(); ++i) {
        if (!model::is_valid_identifier((*rows)[i].id)) {
            return std::unexpected(StorageError::invalid_value("record"));
        }
        if (!(ok = insert_record(db, (*rows)[i].id, table.id, static_cast<std::int64_t>(i), *now,
                                 true))) {
            return std::unexpected(ok.error());
        }
    }
    if (!(ok = write_fork_cells(db, table.id, *rows, *now))) return std::unexpected(ok.error());

    std::vector<ForkRow> kept = std::move(*rows);
    if (view != nullptr) {
        auto ids = kept_view_record_ids(store, table.id, view->filter_json, view->sort_json, map);
        if (!ids) return std::unexpected(ids.error());
        const auto n = static_cast<std::int64_t>(kept.size());
        // The set answers whether a row is shown; ids keeps the order in which the rows are shown.
        std::set<std::string> shown(ids->begin(), ids->end());
        json::Value hidden = json::Value::array();
        for (const auto& row : kept) {
            if (!shown.contains(row.id)) hidden.push_back(json::Value::string(row.id));
        }
        // The index is handled while the hidden records still exist, before the DELETE below
        // removes them.
        if (hidden.size() != 0 &&
            !(ok = index_search_cells(db, SearchSource::records(json::to_compact(hidden)), true))) {
            return std::unexpected(ok.error());
        }
        for (const auto& row : kept) {
            if (shown.contains(row.id)) continue;
            if (!(ok = run(db, "DELETE FROM local_records WHERE id = ?1", {row.id}))) {
                return std::unexpected(ok.error());
            }
        }
        // Past every old position first, so no two rows ever share one.
        for (std::size_t i = 0; i < ids->size(); ++i) {
            // With n = 5 and three rows shown from old positions 4, 0 and 2, they move to 5, 6 and
            // 7, clear of the old 0 to 4, and the next statement brings them down to 0, 1 and 2.
            if (!(ok = run(db, "UPDATE local_records SET position = ?2 WHERE id = ?1",
                           {(*ids)[i], static_cast<std::int64_t>(i) + n}))) {
                return std::unexpected(ok.error());
            }
        }
        // Takes n off all the table's rows, which is right only because the hidden ones are gone
        // and the others were all raised by n.
        if (!(ok = run(db, "UPDATE local_records SET position = position - ?2 WHERE table_id = ?1",
                       {table.id, n}))) {
            return std::unexpected(ok.error());
        }
        std::map<std::string, ForkRow> by_id;
        // The map's pair builds its key first, so the id is copied before the row is moved from.
        for (auto& row : kept) by_id.emplace(row.id, std::move(row));
        kept.clear();
        // From here kept follows the view's order, so the sync operations list the rows as the
        // fork shows them.
        for (const auto& id : *ids) kept.push_back(std::move(by_id.at(id)));
    }
    // Positions run from 0 to k - 1, so the count is also the next free position: after three rows
    // the next one goes to 3. Without rows both are 0.
    const auto k = static_cast<std::int64_t>(kept.size());
    if (!(ok = run(db,
                   "UPDATE local_table_stats SET record_count = ?2, next_position = ?2 "
                   "WHERE table_id = ?1",
                   {table.id, k})) ||
        !(ok = insert_metadata(db, "table_fork:" + table.id,
                               fork_provenance_json(table_id, commit_id, *now)))) {
        return std::unexpected(ok.error());
    }
    // Must come before write_commit, or the commit would count the rows the view left out.
    commit->summary.rows_added = kept.size();
    // The transaction is committed last and only if the commit row and the queued operations were
    // both written, so the table, its commit and its sync operations are kept together.
    if (!(ok = write_commit(db, store.workspace_id(), *commit)) ||
        !(ok = queue_fork_sync_operations(db, *commit, table, kept)) || !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return TableFork{table.id, std::nullopt};
}

}  // namespace zevadev::storage
