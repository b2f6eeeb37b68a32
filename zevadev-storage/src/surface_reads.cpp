/*
 * Runs read-only queries for interfaces, their pages and saved keys, limited to the store's
 * workspace. The three public functions take the same path: prepare binds the workspace id first
 * and any other text after it, each_row steps the statement, and a lambda copies the columns out
 * by position. The SELECT column order and the indexes in the lambda must therefore change
 * together. Database errors go back to the caller unchanged.
 */
#include "zevadev/storage/surface_reads.hpp"

#include <algorithm>
#include <memory>
#include <set>

#include "sql.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/query/interface_json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::storage {
namespace {

using detail::Statement;
using model::StorageError;

// A statement with text parameters bound in order.
std::expected<Statement, StorageError> prepare(sqlite3* db, std::string_view sql,
                                               std::initializer_list<std::string_view> texts) {
    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    // SQLite numbers parameters from 1, so the first text fills ?1 and the second ?2.
    int index = 1;
    for (std::string_view text : texts)
        if (auto ok = st->bind_text(index++, text); !ok) return std::unexpected(ok.error());
    return st;
}

// Steps through the rows, handing each to `row`; the first failing step ends the read.
template <class Row>
std::expected<void, StorageError> each_row(Statement& st, Row row) {
    // A step yields true for a row, false at the end and an error on failure. The callback runs
    // only in the first case, so it can read columns without checking.
    while (true) {
        auto more = st.step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        row(st);
    }
}

bool blank(std::string_view text) { return model::trim_white_space(text).empty(); }

}  // namespace

std::expected<std::vector<InterfaceSummary>, StorageError> list_interface_summaries(
    const StoreHandle& store, std::optional<std::string_view> table_id) {
    // No table id lists the whole workspace, while one that is present but blank is an error, so
    // an empty string can't widen the list by accident.
    if (table_id && blank(*table_id)) return std::unexpected(StorageError::empty_value("table"));
    // The LEFT JOIN keeps interfaces whose table id is null or matches no table; their table name
    // comes back null, which is why both columns are read as optional. The id in the ORDER BY
    // settles ties between equal names.
    auto st = table_id
                  ? prepare(store.connection(),
                            "SELECT i.id, i.name, i.table_id, t.name, i.updated_at_utc_ms "
                            "FROM local_interfaces i LEFT JOIN local_tables t ON t.id = i.table_id "
                            "WHERE i.workspace_id = ?1 AND i.table_id = ?2 "
                            "ORDER BY i.name COLLATE BINARY, i.id COLLATE BINARY",
                            {store.workspace_id(), *table_id})
                  : prepare(store.connection(),
                            "SELECT i.id, i.name, i.table_id, t.name, i.updated_at_utc_ms "
                            "FROM local_interfaces i LEFT JOIN local_tables t ON t.id = i.table_id "
                            "WHERE i.workspace_id = ?1 "
                            "ORDER BY i.name COLLATE BINARY, i.id COLLATE BINARY",
                            {store.workspace_id()});
    if (!st) return std::unexpected(st.error());
    std::vector<InterfaceSummary> out;
    auto read = each_row(*st, [&](const Statement& s) {
        out.push_back(InterfaceSummary{s.text(0), s.text(1), s.optional_text(2), s.optional_text(3),
                                       s.int64(4)});
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

std::expected<InterfaceOutline, StorageError> read_interface_outline(
    const StoreHandle& store, std::string_view interface_id) {
    if (blank(interface_id)) return std::unexpected(StorageError::empty_value("interface"));
    auto st = prepare(store.connection(),
                      "SELECT name, definition_json FROM local_interfaces "
                      "WHERE workspace_id = ?1 AND id = ?2",
                      {store.workspace_id(), interface_id});
    if (!st) return std::unexpected(st.error());
    // Stays empty when the id is not found in this workspace. That is reported as an invalid
    // interface, the same error as for a definition that can't be read.
    std::optional<std::pair<std::string, std::string>> row;
    auto read = each_row(*st, [&](const Statement& s) { row.emplace(s.text(0), s.text(1)); });
    if (!read) return std::unexpected(read.error());
    if (!row) return std::unexpected(StorageError::invalid_value("interface"));
    auto definition = query::read_interface_text(row->second);
    if (!definition) return std::unexpected(StorageError::invalid_value("interface"));
    InterfaceOutline out{std::string(interface_id), std::move(row->first), {}};
    for (auto& page : definition->pages)
        out.pages.push_back(InterfacePageSummary{std::move(page.id), std::move(page.name)});
    return out;
}

std::expected<std::vector<SavedKey>, StorageError> list_saved_keys(const StoreHandle& store) {
    // Within a provider the default key sorts first, because is_default is compared in descending
    // order before the name.
    auto st = prepare(store.connection(),
                      "SELECT id, provider_id, name, is_default FROM provider_credential "
                      "WHERE workspace_id = ?1 "
                      "ORDER BY provider_id COLLATE BINARY, is_default DESC, name COLLATE BINARY",
                      {store.workspace_id()});
    if (!st) return std::unexpected(st.error());
    std::vector<SavedKey> out;
    auto read = each_row(*st, [&](const Statement& s) {
        out.push_back(SavedKey{s.text(0), s.text(1), s.text(2), s.int64(3) != 0});
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

}  // namespace zevadev::storage
