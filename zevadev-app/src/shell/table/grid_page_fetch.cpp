#include "shell/table/grid_page_fetch.hpp"

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <type_traits>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/view_query.hpp"
#include "shell/table/grid_row_compute.hpp"
#include "zevadev/platform/json.hpp"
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

bool bind_param(sqlite3_stmt* st, int index, const query::SqlParam& param) {
    return std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, query::SqlText>) {
                return sqlite3_bind_text(st, index, value.value.data(),
                                         static_cast<int>(value.value.size()),
                                         SQLITE_TRANSIENT) == SQLITE_OK;
            } else if constexpr (std::is_same_v<T, query::SqlReal>) {
                return sqlite3_bind_double(st, index, value.value) == SQLITE_OK;
            } else {
                return sqlite3_bind_int64(st, index, value.value) == SQLITE_OK;
            }
        },
        param);
}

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
    const bool by_position = filter_is_empty(request.filter) && request.sorts.empty();
    query::SqlFragment where;
    std::string order_by = "r.position, r.id";
    std::vector<query::SqlParam> order_params;
    if (!by_position) {
        query::RelativeDateContext clock;
        clock.now_utc_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        auto compiled =
            query::compile_view_query(request.filter, request.sorts, request.fields, clock);
        if (!compiled) return std::unexpected(compiled.error().display());
        where = std::move(compiled->filter);
        order_by = std::move(compiled->order_by);
        order_params = std::move(compiled->order_params);
    }

    std::string sql =
        "SELECT r.id, r.position, coalesce(CAST(d.fields AS TEXT), '{}') FROM local_records r ";
    sql += query::kCellJoin;
    sql += " WHERE r.table_id = ?";
    if (by_position) {
        sql += " AND r.position >= ? AND r.position < ?";
    } else if (!where.sql.empty()) {
        sql += " AND (" + where.sql + ")";
    }
    sql += " ORDER BY " + order_by;
    if (!by_position) sql += " LIMIT ? OFFSET ?";

    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(store.connection(), sql.c_str(), -1, &raw, nullptr);
    StatementPtr st(raw);
    if (rc != SQLITE_OK) return std::unexpected(driver_error(rc));
    int index = 1;
    bool bound =
        sqlite3_bind_text(st.get(), index++, request.table_id.data(),
                          static_cast<int>(request.table_id.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    const auto start = static_cast<sqlite3_int64>(request.page_start);
    const auto size = static_cast<sqlite3_int64>(kGridPageSize);
    if (by_position) {
        bound = bound && sqlite3_bind_int64(st.get(), index++, start) == SQLITE_OK;
        bound = bound && sqlite3_bind_int64(st.get(), index++, start + size) == SQLITE_OK;
    } else {
        for (const auto& param : where.params)
            bound = bound && bind_param(st.get(), index++, param);
        for (const auto& param : order_params)
            bound = bound && bind_param(st.get(), index++, param);
        bound = bound && sqlite3_bind_int64(st.get(), index++, size) == SQLITE_OK;
        bound = bound && sqlite3_bind_int64(st.get(), index++, start) == SQLITE_OK;
    }
    if (!bound) return std::unexpected(driver_error(SQLITE_RANGE));

    out.records.reserve(kGridPageSize);
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        const auto stored = sqlite3_column_int64(st.get(), 1);
        // Filtered and sorted pages are windows of the view: their rows sit at the offset.
        const std::size_t position = by_position ? static_cast<std::size_t>(stored)
                                                 : request.page_start + out.records.size();
        if (by_position && stored < 0) continue;  // a record without a row
        out.records.push_back(
            {position, column_text(st.get(), 0), column_text(st.get(), 2)});
    }
    if (rc != SQLITE_DONE) return std::unexpected(driver_error(rc));
    return out;
}

std::expected<GridPageRecords, std::string> read_records_by_ids(const storage::StoreHandle& store,
                                                                const std::string& table_id,
                                                                const std::vector<std::string>& ids) {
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
    std::string sql =
        "SELECT r.id, coalesce(CAST(d.fields AS TEXT), '{}') FROM local_records r ";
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
        out.records.push_back({0, column_text(st.get(), 0), column_text(st.get(), 1)});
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
        auto cells = storage::decode_record_fields_json(record.fields_json, fields);
        if (!cells) return std::unexpected(cells.error().display());
        rows.push_back(
            PositionedRow{record.position, compute_grid_row(record.id, std::move(*cells), context)});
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
