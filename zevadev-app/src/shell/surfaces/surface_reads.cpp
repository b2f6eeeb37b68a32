/*
 * Reads the lists that the shell's pages show from the workspace database and returns plain values
 * or a StorageError. The three SQL reads share one path: prepare binds the workspace id first,
 * each_row steps the statement, and a lambda copies the columns into a result that is dropped if a
 * later step fails. Activity goes another way: it merges the histories that version storage
 * returns for each table, then filters, sorts and cuts them in memory. Nothing here keeps state
 * between calls.
 */
#include "shell/surfaces/surface_reads.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <set>

#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::app {
namespace {

using model::StorageError;

struct StatementCloser {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// A statement with text parameters bound in order.
std::expected<StatementPtr, StorageError> prepare(sqlite3* db, const char* sql,
                                                  std::initializer_list<std::string_view> texts) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    // Takes ownership before rc is checked, so a failed bind below still finalizes the statement
    // on return. A failed prepare leaves raw null, and unique_ptr does not call its deleter on
    // null.
    StatementPtr st(raw);
    if (rc != SQLITE_OK) return std::unexpected(model::storage_failed_from_sqlite(rc));
    int index = 1;
    for (std::string_view text : texts) {
        // SQLite numbers parameters from 1, so the first text fills ?1 and the second ?2.
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, because the statement
        // outlives this function and the viewed text need not.
        rc = sqlite3_bind_text(st.get(), index++, text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
        if (rc != SQLITE_OK) return std::unexpected(model::storage_failed_from_sqlite(rc));
    }
    return st;
}

std::string column_text(sqlite3_stmt* st, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    // The byte count is asked for after sqlite3_column_text, which may convert the value to UTF-8
    // and so change its length. SQL NULL becomes an empty string here.
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st, column)))
                : std::string();
}

std::optional<std::string> column_optional_text(sqlite3_stmt* st, int column) {
    // The type is checked before any text is fetched: column_text would turn NULL into an empty
    // string, and SQLite's reported type is unreliable once a conversion has happened.
    if (sqlite3_column_type(st, column) == SQLITE_NULL) return std::nullopt;
    return column_text(st, column);
}

// Steps through the rows, handing each to `row`; the first failing step ends the read.
template <class Row>
std::expected<void, StorageError> each_row(sqlite3_stmt* st, Row row) {
    while (true) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return std::unexpected(model::storage_failed_from_sqlite(rc));
        // Pointers to column data last only until the next step, so the callback has to copy
        // whatever it keeps.
        row(st);
    }
}

bool blank(std::string_view text) { return model::trim_white_space(text).empty(); }

}  // namespace

std::expected<std::vector<InterfaceSummary>, StorageError> list_interface_summaries(
    const storage::StoreHandle& store) {
    // The LEFT JOIN keeps interfaces that have no table, and also those whose table row is gone;
    // the latter come back with a table id but no table name. Ordering by id after name gives
    // equal names a fixed order. BINARY compares bytes, so "Zeta" sorts before "alpha".
    auto st =
        prepare(store.connection(),
                "SELECT i.id, i.name, i.table_id, t.name, i.updated_at_utc_ms "
                "FROM local_interfaces i LEFT JOIN local_tables t ON t.id = i.table_id "
                "WHERE i.workspace_id = ?1 ORDER BY i.name COLLATE BINARY, i.id COLLATE BINARY",
                {store.workspace_id()});
    if (!st) return std::unexpected(st.error());
    std::vector<InterfaceSummary> out;
    auto read = each_row(st->get(), [&](sqlite3_stmt* s) {
        out.push_back(InterfaceSummary{column_text(s, 0), column_text(s, 1),
                                       column_optional_text(s, 2), column_optional_text(s, 3),
                                       sqlite3_column_int64(s, 4)});
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

std::expected<InterfaceOutline, StorageError> read_interface_outline(
    const storage::StoreHandle& store, std::string_view interface_id) {
    if (blank(interface_id)) return std::unexpected(StorageError::empty_value("interface"));
    auto st = prepare(store.connection(),
                      "SELECT name, definition_json FROM local_interfaces "
                      "WHERE workspace_id = ?1 AND id = ?2",
                      {store.workspace_id(), interface_id});
    if (!st) return std::unexpected(st.error());
    std::optional<std::pair<std::string, std::string>> row;
    auto read = each_row(
        st->get(), [&](sqlite3_stmt* s) { row.emplace(column_text(s, 0), column_text(s, 1)); });
    if (!read) return std::unexpected(read.error());
    // An id that matches no row in this workspace gives the same error as a definition that is not
    // a JSON object, so callers cannot tell the two apart.
    if (!row) return std::unexpected(StorageError::invalid_value("interface"));
    auto definition = platform::json::parse(row->second);
    if (!definition || !definition->is_object())
        return std::unexpected(StorageError::invalid_value("interface"));
    InterfaceOutline out{std::string(interface_id), std::move(row->first), {}};
    // A definition whose "pages" is absent or not an array still succeeds, with no pages.
    if (const auto* pages = definition->find("pages"); pages && pages->is_array()) {
        for (const auto& page : pages->items()) {
            const auto* id = page.is_object() ? page.find("id") : nullptr;
            const auto* name = page.is_object() ? page.find("name") : nullptr;
            // One page without a string id fails the whole outline, while a missing or non-string
            // name only leaves that page's name empty.
            if (!id || !id->is_string())
                return std::unexpected(StorageError::invalid_value("interface"));
            out.pages.push_back(InterfacePageSummary{
                id->as_string(), name && name->is_string() ? name->as_string() : std::string()});
        }
    }
    return out;
}

std::expected<std::vector<SavedKey>, StorageError> list_saved_keys(
    const storage::StoreHandle& store) {
    // Selects only the descriptive columns of each credential. Keys are grouped by provider, and
    // is_default DESC puts a provider's default key ahead of its others, which follow by name.
    auto st = prepare(store.connection(),
                      "SELECT id, provider_id, name, is_default FROM provider_credential "
                      "WHERE workspace_id = ?1 "
                      "ORDER BY provider_id COLLATE BINARY, is_default DESC, name COLLATE BINARY",
                      {store.workspace_id()});
    if (!st) return std::unexpected(st.error());
    std::vector<SavedKey> out;
    auto read = each_row(st->get(), [&](sqlite3_stmt* s) {
        out.push_back(SavedKey{column_text(s, 0), column_text(s, 1), column_text(s, 2),
                               sqlite3_column_int(s, 3) != 0});
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

std::expected<std::vector<ActivityEntry>, StorageError> list_workspace_activity(
    const storage::StoreHandle& store, const std::vector<std::string>& table_ids,
    std::optional<std::int64_t> since_utc_ms, std::string_view search, std::size_t limit) {
    const std::string needle = model::unicode_lower(search);
    std::vector<ActivityEntry> out;
    std::set<std::string> seen;
    for (const auto& table_id : table_ids) {
        auto history = storage::list_table_history(store, table_id, limit);
        if (!history) return std::unexpected(history.error());
        for (auto& entry : *history) {
            if (since_utc_ms && entry.created_at_utc_ms < *since_utc_ms) continue;
            if (!needle.empty() &&
                model::unicode_lower(entry.message).find(needle) == std::string::npos)
                continue;
            // A commit found in several tables' histories is listed once, under the first table in
            // table_ids that yields it. The set copies the id, so moving it out of the entry below
            // is fine.
            if (!seen.insert(entry.commit_id).second) continue;
            out.push_back(ActivityEntry{std::move(entry.commit_id), std::move(entry.short_id),
                                        std::move(entry.message), table_id,
                                        entry.created_at_utc_ms});
        }
    }
    // Newest first. The stable sort leaves entries with equal times in the order they were
    // gathered. The cut to limit comes after sorting, so two tables with 10 entries each and a
    // limit of 10 give the 10 newest of the 20.
    std::stable_sort(out.begin(), out.end(), [](const ActivityEntry& a, const ActivityEntry& b) {
        return a.created_at_utc_ms > b.created_at_utc_ms;
    });
    if (out.size() > limit) out.resize(limit);
    return out;
}

}  // namespace zevadev::app
