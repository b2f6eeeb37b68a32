/*
 * Keeps each view's column widths, visibility and order in local_view_columns, and reports changes
 * of that layout to the sync outbox. A view without column rows of its own is read through the
 * table's default view, and the first write to such a view copies the default rows before changing
 * one. Visibility and reorder requests are first turned into SetColumnLayout mutations in memory,
 * which set_column_layout then checks and stores in one transaction. It compares the layout text
 * before and after each mutation and calls queue_view_update when the two differ.
 */
#include "zevadev/storage/tables/view_columns.hpp"

#include <algorithm>
#include <set>

#include "sql.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_metadata.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

using model::is_blank;

// The index doubles as the fallback position of a field without a stored column row. No value
// means the id is not a field of this table, which the callers turn into an error.
std::optional<std::size_t> field_index(const TableDefinition& table, std::string_view id) {
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
        if (table.fields[i].id == id) return i;
    }
    return std::nullopt;
}

// The pointer refers into the caller's vector and dies with it. Null means that the field has no
// stored row, which the callers below treat as a visible column with a default width.
const ViewColumn* column_of(const std::vector<ViewColumn>& columns, std::string_view field_id) {
    for (const auto& column : columns) {
        if (column.field_id == field_id) return &column;
    }
    return nullptr;
}

}  // namespace

// Reads just the rows stored for this very view; a view without any gives an empty vector, not an
// error. The field_id in the ordering makes the result stable when two columns share a position.
std::expected<std::vector<ViewColumn>, StorageError> load_view_columns(sqlite3* db,
                                                                       std::string_view table_id,
                                                                       std::string_view view_id) {
    auto st = Statement::prepare(db,
                                 "SELECT table_id, field_id, width_px, visible, position FROM "
                                 "local_view_columns WHERE "
                                 "table_id = ?1 AND view_id = ?2 ORDER BY position, field_id");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_text(2, view_id))) {
        return std::unexpected(ok.error());
    }
    std::vector<ViewColumn> out;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        std::int64_t width = st->int64(2);
        // The database integer has 64 bits and the member 32, so the range is checked before the
        // cast. Without the check 4294967296 would wrap to 0. One bad width fails the whole load.
        if (width < 0 || width > 4'294'967'295LL) {
            return std::unexpected(StorageError::invalid_value("column width"));
        }
        out.push_back({st->text(0), st->text(1), static_cast<std::uint32_t>(width),
                       st->int64(3) != 0, st->int64(4)});
    }
    return out;
}

std::expected<std::vector<ViewColumn>, StorageError> load_view_columns_or_default(
    sqlite3* db, std::string_view table_id, std::string_view view_id) {
    auto columns = load_view_columns(db, table_id, view_id);
    // Three results are returned as they are: an error, a non-empty layout, and the default view's
    // own rows even if there are none, since the second query would then repeat the first.
    if (!columns || !columns->empty() || view_id == default_view_id(table_id)) return columns;
    return load_view_columns(db, table_id, default_view_id(table_id));
}

std::expected<bool, StorageError> view_has_columns(sqlite3* db, std::string_view table_id,
                                                   std::string_view view_id) {
    auto st = Statement::prepare(db,
                                 "SELECT EXISTS (SELECT 1 FROM local_view_columns "
                                 "WHERE table_id = ?1 AND view_id = ?2)");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_text(2, view_id))) {
        return std::unexpected(ok.error());
    }
    // SELECT EXISTS yields one row holding 0 or 1 whether or not anything matches, so the step is
    // checked for failure alone.
    if (auto row = st->step(); !row) return std::unexpected(row.error());
    return st->int64(0) != 0;
}

// Copies the rows inside the database, with a fresh timestamp. It is a plain INSERT, so a target
// that already holds one of the source's fields breaks the unique key; set_column_layout therefore
// asks view_has_columns first. A source without rows copies nothing. No transaction is opened
// here.
std::expected<void, StorageError> copy_view_columns(sqlite3* db, std::string_view table_id,
                                                    std::string_view source_view_id,
                                                    std::string_view target_view_id,
                                                    std::int64_t now_utc_ms) {
    auto st = Statement::prepare(db,
                                 "INSERT INTO local_view_columns (table_id, view_id, field_id, "
                                 "width_px, visible, "
                                 "position, updated_at_utc_ms) SELECT table_id, ?3, field_id, "
                                 "width_px, visible, position, "
                                 "?4 FROM local_view_columns WHERE table_id = ?1 AND view_id = ?2");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    // Each assignment keeps the latest result in ok, and the || chain stops at the first failure,
    // so ok holds exactly the error to return. The same pattern is used for the other bindings.
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_text(2, source_view_id)) ||
        !(ok = st->bind_text(3, target_view_id)) || !(ok = st->bind_int64(4, now_utc_ms))) {
        return ok;
    }
    return st->run();
}

// Produces the text used both to detect layout changes and as the layout in the sync payload.
// Order is expressed by the place in the array, and width is left out. A visible column a followed
// by a hidden b gives [{"field_id":"a","hidden":false},{"field_id":"b","hidden":true}].
std::expected<std::string, StorageError> view_layout_json(sqlite3* db, std::string_view table_id,
                                                          std::string_view view_id) {
    auto has = view_has_columns(db, table_id, view_id);
    if (!has) return std::unexpected(has.error());
    // Applies the same fallback as load_view_columns_or_default. Copying the default rows into an
    // empty view therefore leaves this text unchanged.
    std::string view = *has ? std::string(view_id) : default_view_id(table_id);
    auto st = Statement::prepare(db,
                                 "SELECT field_id, visible FROM local_view_columns WHERE "
                                 "table_id = ?1 AND view_id = ?2 ORDER BY position, field_id");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_text(2, view))) {
        return std::unexpected(ok.error());
    }
    json::Value layout = json::Value::array();
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        json::Value entry = json::Value::object();
        entry.append("field_id", json::Value::string(st->text(0)));
        entry.append("hidden", json::Value::boolean(st->int64(1) == 0));
        layout.push_back(std::move(entry));
    }
    return json::to_compact(layout);
}

// Checks the whole batch before the transaction begins, then applies the mutations in order. An
// error at any mutation returns before the commit, so callers must not count on a part of the
// batch being stored.
std::expected<void, StorageError> set_column_layout(sqlite3* db, std::string_view workspace_id,
                                                    const std::vector<TableMutation>& mutations) {
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    if (mutations.empty()) return std::unexpected(StorageError::invalid_value("table mutation"));
    // The types of all entries are checked up front, so that the std::get calls in the later loops
    // cannot throw.
    for (const auto& mutation : mutations) {
        if (!std::holds_alternative<SetColumnLayout>(mutation)) {
            return std::unexpected(StorageError::invalid_value("table mutation"));
        }
    }
    for (const auto& mutation : mutations) {
        const auto& m = std::get<SetColumnLayout>(mutation);
        if (is_blank(m.table_id)) return std::unexpected(StorageError::empty_value("table"));
        if (is_blank(m.field_id)) return std::unexpected(StorageError::empty_value("field"));
        if (m.width_px < kMinColumnWidth || m.width_px > kMaxColumnWidth) {
            return std::unexpected(StorageError::invalid_value("column width"));
        }
        auto owner = table_workspace_id(db, m.table_id);
        if (!owner) return std::unexpected(owner.error());
        // The owner is an optional inside an expected: no value means that no such table was
        // found. That case and a table of another workspace give the same error.
        if (!*owner || **owner != workspace_id)
            return std::unexpected(StorageError::invalid_value("table"));
    }
    // Read once, so every row touched by the batch carries the same timestamp.
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto upsert =
        Statement::prepare(db,
                           "INSERT INTO local_view_columns (table_id, view_id, field_id, "
                           "width_px, visible, "
                           "position, updated_at_utc_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON "
                           "CONFLICT(table_id, "
                           "view_id, field_id) DO UPDATE SET width_px = excluded.width_px, "
                           "visible = "
                           "excluded.visible, position = excluded.position, updated_at_utc_ms = "
                           "excluded.updated_at_utc_ms");
    if (!upsert) return std::unexpected(upsert.error());
    for (const auto& mutation : mutations) {
        const auto& m = std::get<SetColumnLayout>(mutation);
        auto view = active_view_id(db, m.table_id);
        if (!view) return std::unexpected(view.error());
        // Taken before the default rows are copied and before the upsert, so the comparison below
        // sees the complete effect of this mutation.
        auto before = view_layout_json(db, m.table_id, *view);
        if (!before) return std::unexpected(before.error());
        if (*view != default_view_id(m.table_id)) {
            auto has = view_has_columns(db, m.table_id, *view);
            if (!has) return std::unexpected(has.error());
            // The fallback to the default view ends as soon as a view has one row of its own. If
            // the default has five rows and one width is changed here, an upsert without the copy
            // would leave the view with a single row, and the other four columns would lose their
            // stored layout.
            if (!*has) {
                if (auto ok =
                        copy_view_columns(db, m.table_id, default_view_id(m.table_id), *view, *now);
                    !ok) {
                    return ok;
                }
            }
        }
        // The statement is prepared once for the batch, and SQLite refuses new bindings on a
        // statement that has been stepped and not reset.
        upsert->reset();
        Result<void> ok;
        if (!(ok = upsert->bind_text(1, m.table_id)) || !(ok = upsert->bind_text(2, *view)) ||
            !(ok = upsert->bind_text(3, m.field_id)) || !(ok = upsert->bind_int64(4, m.width_px)) ||
            !(ok = upsert->bind_int64(5, m.visible ? 1 : 0)) ||
            !(ok = upsert->bind_int64(6, m.position)) || !(ok = upsert->bind_int64(7, *now)) ||
            !(ok = upsert->run())) {
            return ok;
        }
        auto after = view_layout_json(db, m.table_id, *view);
        if (!after) return std::unexpected(after.error());
        // Width is not part of the text, so a resize is stored locally and queues nothing, while a
        // change of order or visibility does. The check runs after the upsert because
        // queue_view_update reads the layout back from the database.
        if (*after != *before) {
            if (!(ok = queue_view_update(db, m.table_id, *view))) return ok;
        }
    }
    return tx->commit();
}

// Builds one mutation per field and writes nothing; the result is meant for set_column_layout.
// Position and width are carried over from the stored row, because a mutation replaces the whole
// row and not just the visible flag.
std::expected<std::vector<TableMutation>, StorageError> column_visibility_changes(
    const TableDefinition& table, const std::vector<ViewColumn>& columns,
    const std::vector<std::string>& field_ids, bool visible) {
    // Between 1 and 120 fields are accepted.
    if (field_ids.empty() || field_ids.size() > 120) {
        return std::unexpected(StorageError::invalid_value("fields"));
    }
    // The set holds views into field_ids, which outlives it. A failed insert reveals a repeated
    // id.
    std::set<std::string_view> given;
    for (const auto& id : field_ids) {
        if (!given.insert(id).second) return std::unexpected(StorageError::invalid_value("field"));
    }
    // Hiding must leave at least one column on screen. With fields a, b and c, where c is already
    // hidden, hiding a and b counts zero remaining columns and is refused; hiding a alone still
    // counts b and passes. A field without a row counts as shown.
    if (!visible) {
        std::size_t shown = 0;
        for (const auto& field : table.fields) {
            if (given.contains(field.id)) continue;
            const ViewColumn* column = column_of(columns, field.id);
            if (column == nullptr || column->visible) ++shown;
        }
        if (shown == 0) return std::unexpected(StorageError::invalid_value("column visibility"));
    }
    std::vector<TableMutation> out;
    for (const auto& id : field_ids) {
        auto index = field_index(table, id);
        if (!index) return std::unexpected(StorageError::invalid_value("field"));
        const ViewColumn* column = column_of(columns, id);
        // A field without a row gets its index in the table as position and a width of 180.
        out.emplace_back(SetColumnLayout{
            table.id, id, column ? column->position : static_cast<std::int64_t>(*index),
            column ? column->width_px : 180u, visible});
    }
    return out;
}

// The place in field_ids becomes the position: for c, a, b the mutations carry 0, 1 and 2. Width
// and visibility are kept from the stored row, or default to 180 and visible. Fields missing from
// the list get no mutation, so their rows stay as they are.
std::expected<std::vector<TableMutation>, StorageError> column_layout_for_field_order(
    const TableDefinition& table, const std::vector<ViewColumn>& columns,
    const std::vector<std::string>& field_ids) {
    std::vector<TableMutation> out;
    for (std::size_t i = 0; i < field_ids.size(); ++i) {
        if (!field_index(table, field_ids[i]))
            return std::unexpected(StorageError::invalid_value("field"));
        const ViewColumn* column = column_of(columns, field_ids[i]);
        out.emplace_back(SetColumnLayout{table.id, field_ids[i], static_cast<std::int64_t>(i),
                                         column ? column->width_px : 180u,
                                         column ? column->visible : true});
    }
    return out;
}

// Gives one placement per field in the order of fields, not sorted by position, so the caller can
// pair both vectors by index. The first bool tells whether a stored row supplied the values.
std::vector<ColumnPlacement> merge_fields_with_columns(const std::vector<model::Field>& fields,
                                                       const std::vector<ViewColumn>& columns) {
    std::vector<ColumnPlacement> out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (const ViewColumn* column = column_of(columns, fields[i].id)) {
            out.push_back({column->position, column->width_px, true, column->visible});
            continue;
        }
        const std::string& key = fields[i].key;
        // The match is on the exact key. These three keys get 220 and other fields 160, as long as
        // no row is stored.
        bool wide = key == "first_name" || key == "last_name" || key == "company";
        out.push_back({static_cast<std::int64_t>(i), wide ? 220u : 160u, false, true});
    }
    return out;
}

// Keeps the order and the repeats of ids and silently drops what is not allowed; an empty allowed
// list gives an empty result.
std::vector<std::string> keep_listed_ids(const std::vector<std::string>& ids,
                                         const std::vector<std::string>& allowed) {
    std::vector<std::string> out;
    for (const auto& id : ids) {
        if (std::find(allowed.begin(), allowed.end(), id) != allowed.end()) out.push_back(id);
    }
    return out;
}

std::expected<void, StorageError> mark_waterfall_reordered(sqlite3* db, std::string_view table_id,
                                                           std::string_view field_id,
                                                           std::string_view commit_id) {
    if (!model::is_valid_identifier(commit_id))
        return std::unexpected(StorageError::invalid_value("commit"));
    if (!model::is_valid_identifier(table_id))
        return std::unexpected(StorageError::invalid_value("table"));
    if (!model::is_valid_identifier(field_id))
        return std::unexpected(StorageError::invalid_value("field"));
    // Both ids become part of the key, for example cloud_waterfall_reordered:t1:f1, and the value
    // is the commit id. All three are validated before anything is written.
    return put_metadata(
        db, "cloud_waterfall_reordered:" + std::string(table_id) + ":" + std::string(field_id),
        commit_id);
}

// Queues the complete current state of a view: name, filter, sort and layout. It reads that state
// from the database, so the caller must have written its change first, and should still hold the
// transaction so that change and queue entry commit together.
std::expected<void, StorageError> queue_view_update(sqlite3* db, std::string_view table_id,
                                                    std::string_view view_id) {
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    // With no recorded mode, or in local_only mode, nothing is queued and the call succeeds.
    if (!*mode || (*mode)->mode == DataMode::local_only) return {};
    auto view = load_view_in_table(db, table_id, view_id);
    if (!view) return std::unexpected(view.error());
    auto layout = view_layout_json(db, table_id, view_id);
    if (!layout) return std::unexpected(layout.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    model::SyncOperation op;
    op.workspace_id = (*mode)->workspace_id;
    op.table_id = std::string(table_id);
    op.actor_id = model::current_attribution().actor_id;
    op.created_at_utc_ms = *now;
    op.payload.payload = model::sync_payload::UpsertView{view->id, view->name, view->filter_json,
                                                         view->sort_json, *layout};

    // A burst of layout or query changes to one view travels as its newest state
    // only.
    auto newest = Statement::prepare(db,
                                     "SELECT id, push_state, local_commit_id IS NULL, "
                                     "json_extract(payload_json, "
                                     "'$.payload.kind'), json_extract(payload_json, "
                                     "'$.payload.view_id') FROM sync_outbox "
                                     "ORDER BY rowid DESC LIMIT 1");
    if (!newest) return std::unexpected(newest.error());
    auto row = newest->step();
    if (!row) return std::unexpected(row.error());
    // Merging needs all of these: the newest entry is pending, has no local commit, and is an
    // upsert of this same view. With changes to A, B and A again, the newest entry is B's, so the
    // second A becomes a new operation instead of being moved ahead of B.
    if (*row && newest->text(1) == "pending" && newest->int64(2) != 0 &&
        newest->text(3) == "upsert_view" && newest->text(4) == view_id) {
        // The merged operation keeps the id of the row it replaces, and with it the idempotency
        // key.
        op.id = newest->text(0);
        op.idempotency_key = op.id;
        auto previous = Statement::prepare(db,
                                           "SELECT json_extract(payload_json, "
                                           "'$.parent_commit_id') FROM sync_outbox WHERE id = ?1");
        if (!previous) return std::unexpected(previous.error());
        if (auto ok = previous->bind_text(1, op.id); !ok) return ok;
        if (auto r = previous->step(); !r) return std::unexpected(r.error());
        // The payload is rebuilt from scratch, so the parent link has to be read back from the old
        // one. Taking latest_outbox_id here would make the operation its own parent.
        op.parent_commit_id = previous->optional_text(0);
        // The pending condition is repeated in the statement, so a row in any other push state is
        // left alone.
        auto update = Statement::prepare(db,
                                         "UPDATE sync_outbox SET payload_json = ?1 WHERE "
                                         "id = ?2 AND push_state = 'pending'");
        if (!update) return std::unexpected(update.error());
        Result<void> ok;
        if (!(ok = update->bind_text(1, model::sync_operation_to_json_text(op))) ||
            !(ok = update->bind_text(2, op.id))) {
            return ok;
        }
        return update->run();
    }
    // Read before the new operation is enqueued, so that it names the preceding entry as parent.
    auto parent = latest_outbox_id(db);
    if (!parent) return std::unexpected(parent.error());
    op.id = model::new_prefixed_id("op");
    op.idempotency_key = op.id;
    op.parent_commit_id = *parent;
    return enqueue_sync_operation(db, {PendingOperation(std::move(op))});
}

}  // namespace zevadev::storage
