#include "shell/table/grid_page_fetch.hpp"

#include <sqlite3.h>

#include <limits>
#include <memory>
#include <span>

#include "shell/table/grid_row_compute.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/view_query.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/reads/view_window.hpp"
#include "zevadev/storage/regional_settings_store.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/record_scan.hpp"

namespace zevadev::app {

namespace {

struct StatementCloser {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementCloser>;

std::string driver_error(int rc) { return model::storage_failed_from_sqlite(rc).display(); }

bool group_is_empty(const query::FilterGroup& group) {
    if (!group.conditions.empty()) return false;
    for (const auto& child : group.groups) {
        if (!group_is_empty(child)) return false;
    }
    return true;
}

std::string column_text(sqlite3_stmt* st, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st, column)))
                : std::string();
}

}  // namespace

bool filter_is_empty(const query::FilterSpec& filter) { return group_is_empty(filter.root); }

std::expected<GridPageRecords, std::string> read_grid_page_records(
    const storage::StoreHandle& store, const GridPageRequest& request) {
    GridPageRecords out;
    auto settings = storage::read_regional_settings(store);
    if (!settings) return std::unexpected(settings.error().display());
    out.settings = std::move(*settings);
    if (request.page_start > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(std::string("Row position"));
    }
    const auto start = static_cast<std::int64_t>(request.page_start);
    out.records.reserve(kGridPageSize);

    if (!filter_is_empty(request.filter) || !request.sorts.empty()) {
        storage::QueryStore reads(store);
        auto page =
            storage::query_window(reads, request.table_id, request.filter, request.sorts,
                                  kGridPageSize, storage::PageStart::at(start), std::nullopt,
                                  std::span<const model::Field>(request.fields));
        if (!page) return std::unexpected(page.error().display());
        for (auto& row : page->rows) {
            if (row.query_position < 0) continue;  // a record without a row
            out.records.push_back({static_cast<std::size_t>(row.query_position),
                                   std::move(row.record.id), std::move(row.record.cells)});
        }
        return out;
    }

    // Positions are dense, so the page is one index range whatever its depth.
    std::string sql =
        "SELECT r.id, r.position, coalesce(CAST(d.fields AS TEXT), '{}') FROM local_records r ";
    sql += query::kCellJoin;
    sql +=
        " WHERE r.table_id = ?1 AND r.position >= ?2 AND r.position < ?3 ORDER BY r.position, r.id";
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(store.connection(), sql.c_str(), -1, &raw, nullptr);
    StatementPtr st(raw);
    if (rc != SQLITE_OK) return std::unexpected(driver_error(rc));
    const auto size = static_cast<sqlite3_int64>(kGridPageSize);
    if (sqlite3_bind_text(st.get(), 1, request.table_id.data(),
                          static_cast<int>(request.table_id.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_int64(st.get(), 2, start) != SQLITE_OK ||
        sqlite3_bind_int64(st.get(), 3, start + size) != SQLITE_OK) {
        return std::unexpected(driver_error(SQLITE_RANGE));
    }
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        const auto stored = sqlite3_column_int64(st.get(), 1);
        if (stored < 0) continue;  // a record without a row
        auto cells = storage::decode_record_fields_json(column_text(st.get(), 2), request.fields);
        if (!cells) return std::unexpected(cells.error().display());
        out.records.push_back(
            {static_cast<std::size_t>(stored), column_text(st.get(), 0), std::move(*cells)});
    }
    if (rc != SQLITE_DONE) return std::unexpected(driver_error(rc));
    return out;
}

std::expected<GridPageRecords, std::string> read_records_by_ids(
    const storage::StoreHandle& store, const std::string& table_id,
    const std::vector<model::Field>& fields, const std::vector<std::string>& ids) {
    GridPageRecords out;
    auto settings = storage::read_regional_settings(store);
    if (!settings) return std::unexpected(settings.error().display());
    out.settings = std::move(*settings);
    if (ids.empty()) return out;
    // The ids travel as one JSON array parameter, so no record id is ever part of the SQL text.
    std::string array = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) array += ',';
        platform::json::write_string(ids[i], array);
    }
    array += ']';
    std::string sql = "SELECT r.id, coalesce(CAST(d.fields AS TEXT), '{}') FROM local_records r ";
    sql += query::kCellJoin;
    sql += " WHERE r.table_id = ?1 AND r.id IN (SELECT value FROM json_each(?2))";
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(store.connection(), sql.c_str(), -1, &raw, nullptr);
    StatementPtr st(raw);
    if (rc != SQLITE_OK) return std::unexpected(driver_error(rc));
    if (sqlite3_bind_text(st.get(), 1, table_id.data(), static_cast<int>(table_id.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_text(st.get(), 2, array.data(), static_cast<int>(array.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        return std::unexpected(driver_error(SQLITE_RANGE));
    }
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        auto cells = storage::decode_record_fields_json(column_text(st.get(), 1), fields);
        if (!cells) return std::unexpected(cells.error().display());
        out.records.push_back({0, column_text(st.get(), 0), std::move(*cells)});
    }
    if (rc != SQLITE_DONE) return std::unexpected(driver_error(rc));
    return out;
}

std::expected<std::vector<PositionedRow>, std::string> compute_grid_page(
    const GridPageRecords& records, const std::vector<model::Field>& fields) {
    const RowComputeContext context = make_row_compute_context(fields, records.settings);
    std::vector<PositionedRow> rows;
    rows.reserve(records.records.size());
    for (const auto& record : records.records) {
        rows.push_back(
            PositionedRow{record.position, compute_grid_row(record.id, record.cells, context)});
    }
    return rows;
}

std::expected<std::vector<PositionedRow>, std::string> fetch_grid_page(
    const storage::StoreHandle& store, const GridPageRequest& request) {
    auto records = read_grid_page_records(store, request);
    if (!records) return std::unexpected(records.error());
    return compute_grid_page(*records, request.fields);
}

}  // namespace zevadev::app
