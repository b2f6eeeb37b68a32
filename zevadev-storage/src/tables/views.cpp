/*
 * Manages a table's views: reading them, choosing the active one, and creating, renaming, deleting
 * or requerying them. Create, rename and delete share one path: begin_view_change checks the
 * table, opens or joins a transaction and ensures the default view; then come the row change, the
 * commit row, the queued sync operation and the final commit. A query update takes no commit row
 * and reports through queue_view_update instead. The active view is remembered in the store
 * metadata under the key from active_key, and the readers differ in what they do when that view
 * cannot be loaded.
 */
#include "zevadev/storage/tables/views.hpp"

#include <algorithm>

#include "sql.hpp"
#include "zevadev/query/filter.hpp"
#include "zevadev/query/sort.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/reads/view_rows.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/store_metadata.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// Ends with a space so that callers can append their WHERE clause. Rows of this select go to
// read_view_row, so the column list has to match what that reader expects.
constexpr const char* kViewColumns =
    "SELECT id, table_id, name, is_default, filter_json, sort_json, "
    "created_at_utc_ms, "
    "updated_at_utc_ms FROM local_table_views ";

using model::is_blank;

// A stored value of the wrong type is a storage failure, not a view with empty texts.
std::expected<TableView, StorageError> view_from(const Statement& st) {
    // The statement must be standing on a row. The SQLite code of a failed read is carried over
    // into the storage error.
    auto row = read_view_row(st.get());
    if (!row) return std::unexpected(model::storage_failed_from_sqlite(row.error().code));
    return std::move(*row);
}

// Returns the first match. No match is an empty optional, while a row that cannot be read is an
// error. The second parameter is bound when b is given, so SQL that uses ?2 needs it.
std::expected<std::optional<TableView>, StorageError> one_view(
    sqlite3* db, const std::string& sql, std::string_view a,
    std::optional<std::string_view> b = {}) {
    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, a))) return std::unexpected(ok.error());
    if (b && !(ok = st->bind_text(2, *b))) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<TableView>{};
    auto view = view_from(*st);
    if (!view) return std::unexpected(view.error());
    return std::optional<TableView>{std::move(*view)};
}

// For table t1 the key is active_table_view:t1. delete_view builds the same key inside its SQL, so
// the prefix must be changed in both places.
std::string active_key(std::string_view table_id) {
    return "active_table_view:" + std::string(table_id);
}

// Blank ids, the table's workspace, the immediate transaction and the default
// view.
std::expected<Transaction, StorageError> begin_view_change(sqlite3* db,
                                                           std::string_view workspace_id,
                                                           std::string_view table_id,
                                                           std::int64_t now_utc_ms) {
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    if (auto ok = check_table_in_workspace(db, workspace_id, table_id); !ok) {
        return std::unexpected(ok.error());
    }
    // The transaction is handed to the caller, who has to commit it. The default view is ensured
    // inside it, so that row and the caller's own change are committed together.
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    if (auto ok = ensure_default_view(db, table_id, now_utc_ms); !ok)
        return std::unexpected(ok.error());
    return std::move(*tx);
}

// A non-null view queues an upsert with its name, filter and sort; null queues a deletion of
// deleted_view_id. In a workspace that does not sync, nothing is queued and the call succeeds.
std::expected<void, StorageError> queue_view_operation(sqlite3* db, const CommitRow& commit,
                                                       std::string_view workspace_id,
                                                       std::string_view table_id,
                                                       const TableView* view,
                                                       std::string_view deleted_view_id) {
    auto syncs = workspace_syncs(db);
    if (!syncs) return std::unexpected(syncs.error());
    if (!*syncs) return {};
    std::vector<PendingOperation> ops;
    if (view != nullptr) {
        ops.emplace_back(model::build_upsert_view_operation(workspace_id, sync_commit_of(commit),
                                                            table_id, view->id, view->name,
                                                            view->filter_json, view->sort_json));
    } else {
        // The delete payload is assembled as raw JSON, so the kind and the member names written
        // here are what ends up in the queued operation.
        json::Value payload = json::Value::object();
        payload.append("kind", json::Value::string("delete_view"));
        payload.append("table_id", json::Value::string(std::string(table_id)));
        payload.append("view_id", json::Value::string(std::string(deleted_view_id)));
        ops.push_back(raw_commit_operation(sync_commit_of(commit), workspace_id, table_id,
                                           std::move(payload)));
    }
    return queue_commit_operations(db, commit, std::move(ops));
}

std::expected<void, StorageError> check_query_fields(const std::vector<Field>& fields,
                                                     const ViewQuery& query) {
    auto known = [&](const std::string& id) {
        return std::any_of(fields.begin(), fields.end(),
                           [&](const Field& f) { return f.id == id; });
    };
    // The query passed on has an empty sort, so query_field_ids lists the filter's fields alone.
    // That lets the error say whether the filter or the sort names an unknown field.
    for (const auto& id : query_field_ids(ViewQuery{query.filter, {}})) {
        if (!known(id)) return std::unexpected(StorageError::invalid_value("filter field"));
    }
    for (const auto& key : query.sort.keys) {
        if (!known(key.field_id)) {
            return std::unexpected(StorageError::invalid_value("sort field"));
        }
    }
    return {};
}

}  // namespace

// Finds the view in whatever table it belongs to; a caller working on one table must compare
// table_id, as resolve_view does.
std::expected<std::optional<TableView>, StorageError> load_view_by_id(sqlite3* db,
                                                                      std::string_view view_id) {
    if (is_blank(view_id)) return std::unexpected(StorageError::empty_value("view"));
    return one_view(db, std::string(kViewColumns) + "WHERE id = ?1", view_id);
}

std::expected<std::optional<TableView>, StorageError> load_default_view_row(
    sqlite3* db, std::string_view table_id) {
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    return one_view(db, std::string(kViewColumns) + "WHERE table_id = ?1 AND is_default = 1",
                    table_id);
}

// No row means no filter and no sort, so a table without a stored default view can still be read.
// A row whose filter or sort does not parse is an error and is not treated as an empty query.
std::expected<ViewQuery, StorageError> view_query_from_row(const std::optional<TableView>& row) {
    if (!row) return empty_view_query();
    auto filter = query::parse_filter_spec_json(row->filter_json);
    auto sort = query::read_sort_spec(row->sort_json);
    if (!filter || !sort) return std::unexpected(StorageError::invalid_value("table view"));
    return ViewQuery{std::move(*filter), std::move(*sort)};
}

// Gives the query to read a table with. Without a view id this is the default view's query, not
// that of the remembered active view; resolve_view_id is the one that considers the active view.
std::expected<ViewQuery, StorageError> resolve_view(sqlite3* db, std::string_view table_id,
                                                    std::optional<std::string_view> view_id) {
    if (view_id) {
        auto row = load_view_by_id(db, *view_id);
        if (!row) return std::unexpected(row.error());
        // The row must be tested before table_id is read. A view of another table is answered like
        // a missing one.
        if (!*row || (*row)->table_id != table_id) {
            return std::unexpected(StorageError::invalid_value("view"));
        }
        return view_query_from_row(*row);
    }
    auto row = load_default_view_row(db, table_id);
    if (!row) return std::unexpected(row.error());
    return view_query_from_row(*row);
}

// For callers that need the view to exist: no match is an error here, not an empty optional, and a
// view of another table counts as no match.
std::expected<TableView, StorageError> load_view_in_table(sqlite3* db, std::string_view table_id,
                                                          std::string_view view_id) {
    auto row = one_view(db, std::string(kViewColumns) + "WHERE id = ?1 AND table_id = ?2", view_id,
                        table_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::invalid_value("view"));
    return std::move(**row);
}

// Picks an id in this order: the given one, the remembered active one, the default. A given id
// that does not belong to the table is an error and does not fall back.
std::expected<std::string, StorageError> resolve_view_id(sqlite3* db, std::string_view table_id,
                                                         std::optional<std::string_view> view_id) {
    if (view_id) {
        auto view = load_view_in_table(db, table_id, *view_id);
        if (!view) return std::unexpected(view.error());
        return std::string(*view_id);
    }
    auto stored = read_metadata(db, active_key(table_id));
    if (!stored) return std::unexpected(stored.error());
    // Any failure to load the remembered view leads to the default id. That id is returned without
    // checking that its row exists, so a caller about to write must run ensure_default_view first.
    if (*stored && load_view_in_table(db, table_id, **stored)) return **stored;
    return default_view_id(table_id);
}

std::expected<std::optional<TableView>, StorageError> load_active_view(sqlite3* db,
                                                                      std::string_view table_id) {
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    auto stored = read_metadata(db, active_key(table_id));
    if (!stored) return std::unexpected(stored.error());
    if (*stored) {
        // A remembered view that is gone or unreadable falls back to the default view.
        if (auto view = load_view_in_table(db, table_id, **stored))
            return std::optional<TableView>{std::move(*view)};
    }
    // Can still be empty, when the table has no default row.
    return load_default_view_row(db, table_id);
}

// Stricter than resolve_view_id: a remembered view that cannot be loaded is an error.
// set_column_layout relies on this id for its writes, so it stops instead of changing the layout
// of a different view.
std::expected<std::string, StorageError> active_view_id(sqlite3* db, std::string_view table_id) {
    auto stored = read_metadata(db, active_key(table_id));
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return default_view_id(table_id);
    auto view = load_view_in_table(db, table_id, **stored);
    if (!view) return std::unexpected(view.error());
    return **stored;
}

std::expected<void, StorageError> set_active_view(sqlite3* db, std::string_view table_id,
                                                  std::string_view view_id) {
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    if (is_blank(view_id)) return std::unexpected(StorageError::empty_value("view"));
    // The view is loaded just to prove that it belongs to this table, so that another table's view
    // is never remembered here.
    if (auto view = load_view_in_table(db, table_id, view_id); !view) {
        return std::unexpected(view.error());
    }
    return put_metadata(db, active_key(table_id), view_id);
}

// Stores the id without any check. create_view uses it right after inserting the row; other
// callers must know that the view belongs to the table.
std::expected<void, StorageError> put_active_view(sqlite3* db, std::string_view table_id,
                                                  std::string_view view_id) {
    return put_metadata(db, active_key(table_id), view_id);
}

std::expected<std::vector<TableView>, StorageError> list_views(sqlite3* db,
                                                               std::string_view table_id) {
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    // The default view comes first, then the others by age, with the id deciding between equal
    // timestamps. This is the result whenever no usable stored order exists.
    auto st = Statement::prepare(db, std::string(kViewColumns) +
                                         "WHERE table_id = ?1 ORDER BY is_default DESC, "
                                         "created_at_utc_ms ASC, id ASC");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    std::vector<TableView> views;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto view = view_from(*st);
        if (!view) return std::unexpected(view.error());
        views.push_back(std::move(*view));
    }
    auto stored = read_metadata(db, "table_view_order:" + std::string(table_id));
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return views;
    auto order = json::parse(**stored);
    // A stored order that does not parse, is not an array or holds something other than strings is
    // ignored as a whole, and the SQL order stands.
    if (!order || !order->is_array()) return views;
    for (const auto& item : order->items()) {
        if (!item.is_string()) return views;
    }
    std::vector<TableView> out;
    // Marks the views already placed, so an id repeated in the stored order cannot list a view
    // twice. With views D, A, B and the order ["B","X","B"], B is placed first, X matches nothing,
    // the second B finds its view taken, and the result is B, D, A.
    std::vector<bool> taken(views.size(), false);
    for (const auto& item : order->items()) {
        for (std::size_t i = 0; i < views.size(); ++i) {
            if (!taken[i] && views[i].id == item.as_string()) {
                taken[i] = true;
                out.push_back(views[i]);
                break;
            }
        }
    }
    // Views the stored order does not mention, such as ones created later, follow in SQL order.
    for (std::size_t i = 0; i < views.size(); ++i) {
        if (!taken[i]) out.push_back(views[i]);
    }
    return out;
}

// Two fallbacks in a row: an unusable remembered view gives the default id, and a view without
// column rows gives the default view's rows.
std::expected<std::vector<ViewColumn>, StorageError> opening_view_columns(
    sqlite3* db, std::string_view table_id) {
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    auto view = resolve_view_id(db, table_id, std::nullopt);
    if (!view) return std::unexpected(view.error());
    return load_view_columns_or_default(db, table_id, *view);
}

// Takes no workspace: the owner is looked up just to prove that the table exists, and this happens
// before ensure_default_view may write a row for it.
std::expected<void, StorageError> ensure_table_default_view(sqlite3* db,
                                                            std::string_view table_id) {
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto owner = table_workspace_id(db, table_id);
    if (!owner) return std::unexpected(owner.error());
    if (!*owner) return std::unexpected(StorageError::invalid_value("table"));
    if (auto ok = ensure_default_view(db, table_id, *now); !ok) return ok;
    return tx->commit();
}

// Returns the trimmed name, and callers must store that and not their own input. The limit applies
// to code points after trimming, so accented letters count once however many bytes they take.
std::expected<std::string, StorageError> validate_view_name(std::string_view name) {
    std::string_view trimmed = model::trim_white_space(name);
    if (trimmed.empty() || model::count_code_points(trimmed) > kMaxViewNameChars) {
        return std::unexpected(StorageError::invalid_value("view name"));
    }
    std::size_t pos = 0;
    while (pos < trimmed.size()) {
        // next_code_point moves pos forward, which is what ends the loop. Control characters are
        // refused by code point and not by byte: É is stored as the UTF-8 bytes C3 89, and 89 on
        // its own would fall into the refused range 7F to 9F.
        char32_t c = model::next_code_point(trimmed, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            return std::unexpected(StorageError::invalid_value("view name"));
        }
    }
    return std::string(trimmed);
}

// Succeeds when the name is free and fails when a view of this table has it. The same name in
// another table does not matter.
std::expected<void, StorageError> view_name_taken(sqlite3* db, std::string_view table_id,
                                                  std::string_view name) {
    auto st =
        Statement::prepare(db, "SELECT 1 FROM local_table_views WHERE table_id = ?1 AND name = ?2");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_text(2, name))) return ok;
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) return std::unexpected(StorageError::invalid_value("view name"));
    return {};
}

// Adds the row and nothing else: making the view active, writing the commit and queueing the
// operation are left to the caller. The count and the name are checked before the INSERT, so the
// caller should hold a transaction that keeps them true.
std::expected<TableView, StorageError> insert_view(sqlite3* db, std::string_view table_id,
                                                   std::string_view name,
                                                   std::string_view filter_json,
                                                   std::string_view sort_json,
                                                   std::int64_t now_utc_ms) {
    auto count =
        Statement::prepare(db, "SELECT count(*) FROM local_table_views WHERE table_id = ?1");
    if (!count) return std::unexpected(count.error());
    if (auto ok = count->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    if (auto row = count->step(); !row) return std::unexpected(row.error());
    // The count includes the default view. The test runs before the insert, hence >=: with
    // kMaxTableViews rows present one more is refused, with one fewer it is accepted.
    if (count->int64(0) >= static_cast<std::int64_t>(kMaxTableViews)) {
        return std::unexpected(StorageError::invalid_value("view count"));
    }
    if (auto ok = view_name_taken(db, table_id, name); !ok) return std::unexpected(ok.error());
    // Random ids: views made on two devices of one synchronised workspace must
    // never collide.
    TableView view{
        model::new_prefixed_id("view"), std::string(table_id),  std::string(name), false,
        std::string(filter_json),       std::string(sort_json), now_utc_ms,        now_utc_ms};
    // is_default is fixed at 0, so this path cannot produce a second default view. ?6 fills both
    // timestamps, matching the TableView that is returned.
    auto st = Statement::prepare(db,
                                 "INSERT INTO local_table_views (id, table_id, "
                                 "name, is_default, filter_json, sort_json, "
                                 "created_at_utc_ms, updated_at_utc_ms) VALUES "
                                 "(?1, ?2, ?3, 0, ?4, ?5, ?6, ?6)");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, view.id)) || !(ok = st->bind_text(2, table_id)) ||
        !(ok = st->bind_text(3, name)) || !(ok = st->bind_text(4, filter_json)) ||
        !(ok = st->bind_text(5, sort_json)) || !(ok = st->bind_int64(6, now_utc_ms)) ||
        !(ok = st->run())) {
        return std::unexpected(ok.error());
    }
    return view;
}

// Loads a view for renaming or deletion, both of which the default view refuses. Its query can
// still be changed, because update_view_query does not come through here.
std::expected<TableView, StorageError> load_changeable_view(sqlite3* db, std::string_view table_id,
                                                            std::string_view view_id) {
    auto view = load_view_in_table(db, table_id, view_id);
    if (!view) return std::unexpected(view.error());
    if (view->is_default) return std::unexpected(StorageError::invalid_value("view"));
    return view;
}

// The new view starts with an empty filter and sort and becomes the active one. It gets no column
// rows, so it shows the default view's layout until set_column_layout first changes it.
std::expected<TableView, StorageError> create_view(const StoreHandle& store,
                                                   std::string_view workspace_id,
                                                   std::string_view table_id, std::string_view name,
                                                   const CommitRow& commit) {
    // Checked before the transaction begins, so a bad name touches nothing in the database.
    auto trimmed = validate_view_name(name);
    if (!trimmed) return std::unexpected(trimmed.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    sqlite3* db = store.connection();
    auto tx = begin_view_change(db, workspace_id, table_id, *now);
    if (!tx) return std::unexpected(tx.error());
    auto view = insert_view(db, table_id, *trimmed, kEmptyFilterJson, kEmptySortJson, *now);
    if (!view) return std::unexpected(view.error());
    Result<void> ok;
    // The steps run in this order and stop at the first failure, which leaves the transaction
    // uncommitted. The commit row is written before the operation that is built from the same
    // commit.
    if (!(ok = put_active_view(db, table_id, view->id)) ||
        !(ok = write_commit(db, workspace_id, commit)) ||
        !(ok = queue_view_operation(db, commit, workspace_id, table_id, &*view, {})) ||
        !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return view;
}

// Replaces the filter and sort of the given view or, without an id, of the active one. The input
// is parsed and checked completely before the transaction starts, so a refused query writes
// nothing.
std::expected<void, StorageError> update_view_query(
    const StoreHandle& store, std::string_view workspace_id, std::string_view table_id,
    std::optional<std::string_view> view_id, const json::Value& filter, const json::Value& sort) {
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    sqlite3* db = store.connection();
    if (auto ok = check_table_in_workspace(db, workspace_id, table_id); !ok) return ok;
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    // The parsers read text, so the JSON value is serialised first. The same parser later reads
    // the stored form.
    auto parsed_filter = query::parse_filter_spec_json(json::to_compact(filter));
    if (!parsed_filter) return std::unexpected(StorageError::invalid_value("filter"));
    auto parsed_sort = query::read_sort_spec(json::to_compact(sort));
    if (!parsed_sort) return std::unexpected(StorageError::invalid_value("sort"));
    // Runs before the full validation so that an unknown field is reported by its own error, as a
    // filter field or a sort field.
    if (auto ok = check_query_fields(*fields, ViewQuery{*parsed_filter, *parsed_sort}); !ok)
        return ok;
    // The full rules of the query engine: operators against field types, depth, sizes.
    if (auto ok = query::validate_filter_spec(*parsed_filter, *fields); !ok) return ok;
    if (auto ok = query::validate_sort_keys(parsed_sort->keys, *fields); !ok) return ok;
    // Stored in the one writer form, so equal queries are equal text.
    std::string filter_json = query::filter_spec_to_json(*parsed_filter);
    std::string sort_json = query::sort_spec_to_json(*parsed_sort);

    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // Has to come before resolve_view_id, which can return the default id without looking for the
    // row. Without this step the UPDATE could match nothing.
    if (auto ok = ensure_default_view(db, table_id, *now); !ok) return ok;
    auto target = resolve_view_id(db, table_id, view_id);
    if (!target) return std::unexpected(target.error());
    auto st = Statement::prepare(db,
                                 "UPDATE local_table_views SET filter_json = "
                                 "?2, sort_json = ?3, updated_at_utc_ms = ?4 "
                                 "WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, *target)) || !(ok = st->bind_text(2, filter_json)) ||
        !(ok = st->bind_text(3, sort_json)) || !(ok = st->bind_int64(4, *now)) ||
        !(ok = st->run())) {
        return ok;
    }
    // Must directly follow the UPDATE, as sqlite3_changes reports on the latest completed change.
    // SQLite counts a matched row even if its values stay the same, so saving an identical query
    // passes and a missing row fails.
    if (sqlite3_changes(db) != 1) return std::unexpected(StorageError::storage_failed());
    // Reads the view back from the database to build its payload, so it has to follow the UPDATE
    // and stay inside the transaction.
    if (!(ok = queue_view_update(db, table_id, *target))) return ok;
    return tx->commit();
}

// Changes the name and the timestamp; filter, sort, layout and the remembered active view are
// keyed by or stored with the id and stay as they are.
std::expected<TableView, StorageError> rename_view(
    const StoreHandle& store, std::string_view workspace_id, std::string_view table_id,
    std::string_view view_id, std::string_view new_name, const CommitRow& commit) {
    auto trimmed = validate_view_name(new_name);
    if (!trimmed) return std::unexpected(trimmed.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    sqlite3* db = store.connection();
    auto tx = begin_view_change(db, workspace_id, table_id, *now);
    if (!tx) return std::unexpected(tx.error());
    auto view = load_changeable_view(db, table_id, view_id);
    if (!view) return std::unexpected(view.error());
    // The lookup does not exclude the view being renamed, so its current name counts as taken as
    // well.
    if (auto ok = view_name_taken(db, table_id, *trimmed); !ok) return std::unexpected(ok.error());
    auto st = Statement::prepare(db,
                                 "UPDATE local_table_views SET name = ?2, "
                                 "updated_at_utc_ms = ?3 WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, view->id)) || !(ok = st->bind_text(2, *trimmed)) ||
        !(ok = st->bind_int64(3, *now)) || !(ok = st->run())) {
        return std::unexpected(ok.error());
    }
    // The loaded copy is brought in line with the row, because queue_view_operation takes the name
    // from it and the caller receives it.
    view->name = *trimmed;
    view->updated_at_utc_ms = *now;
    if (!(ok = write_commit(db, workspace_id, commit)) ||
        !(ok = queue_view_operation(db, commit, workspace_id, table_id, &*view, {})) ||
        !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return view;
}

// Removes the view, its column rows and the memory of it as active view in one transaction. A
// stored view order may keep the id; list_views passes over ids that match no view.
std::expected<void, StorageError> delete_view(const StoreHandle& store,
                                              std::string_view workspace_id,
                                              std::string_view table_id, std::string_view view_id,
                                              const CommitRow& commit) {
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    sqlite3* db = store.connection();
    auto tx = begin_view_change(db, workspace_id, table_id, *now);
    if (!tx) return std::unexpected(tx.error());
    auto view = load_changeable_view(db, table_id, view_id);
    if (!view) return std::unexpected(view.error());
    Result<void> ok;
    // All three statements take the view id as ?1 and the table id as ?2, so one loop can bind
    // them. The last one clears the active view if it is this one; otherwise active_view_id would
    // fail on the deleted id instead of returning the default.
    for (const char* sql : {"DELETE FROM local_table_views WHERE id = ?1 AND table_id = ?2",
                            "DELETE FROM local_view_columns WHERE view_id = ?1 AND table_id = ?2",
                            "DELETE FROM storage_metadata WHERE key = 'active_table_view:' || ?2 "
                            "AND value = ?1"}) {
        auto st = Statement::prepare(db, sql);
        if (!st) return std::unexpected(st.error());
        if (!(ok = st->bind_text(1, view->id)) || !(ok = st->bind_text(2, table_id)) ||
            !(ok = st->run())) {
            return ok;
        }
    }
    // The null view selects the delete operation. The id comes from the copy loaded earlier, since
    // the row itself is gone by now.
    if (!(ok = write_commit(db, workspace_id, commit)) ||
        !(ok = queue_view_operation(db, commit, workspace_id, table_id, nullptr, view->id))) {
        return ok;
    }
    return tx->commit();
}

}  // namespace zevadev::storage
