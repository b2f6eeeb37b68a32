#include "shell/table/grid_page_fetch.hpp"

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <type_traits>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/view_query.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/record_scan.hpp"

namespace zevadev::app {

namespace {

using model::FieldType;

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

// The names a select cell holds: one for a single select, the JSON array's strings (or the
// comma-separated text) for a multi select.
std::vector<std::string> select_names_of(const model::CellValue& cell, FieldType::Kind kind) {
    std::vector<std::string> names;
    std::string text = model::cell_value_to_plain_text(cell);
    if (text.empty()) return names;
    if (kind == FieldType::Kind::SingleSelect) {
        names.push_back(std::move(text));
        return names;
    }
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t comma = text.find(',', from);
        if (comma == std::string::npos) comma = text.size();
        std::string part = text.substr(from, comma - from);
        const auto first = part.find_first_not_of(' ');
        const auto last = part.find_last_not_of(' ');
        if (first != std::string::npos) names.push_back(part.substr(first, last - first + 1));
        from = comma + 1;
    }
    return names;
}

std::expected<GridRow, std::string> prepare_row(std::string record_id, std::string_view fields_json,
                                                const std::vector<model::Field>& fields) {
    auto cells = storage::decode_record_fields_json(fields_json, fields);
    if (!cells) return std::unexpected(cells.error().display());
    GridRow row;
    row.record_id = std::move(record_id);
    row.display_texts.resize(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto cell = cells->find(fields[i].id);
        if (cell == cells->end()) continue;
        row.display_texts[i] = model::cell_value_to_plain_text(cell->second);
        const auto kind = fields[i].field_type.kind();
        if (kind == FieldType::Kind::SingleSelect || kind == FieldType::Kind::MultiSelect) {
            row.select_names.emplace_back(i, select_names_of(cell->second, kind));
        }
    }
    return row;
}

std::string column_text(sqlite3_stmt* st, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st, column)))
                : std::string();
}

}  // namespace

bool filter_is_empty(const query::FilterSpec& filter) { return group_is_empty(filter.root); }

std::expected<std::vector<PositionedRow>, std::string> fetch_grid_page(
    const storage::StoreHandle& store, const GridPageRequest& request) {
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

    std::vector<PositionedRow> rows;
    rows.reserve(kGridPageSize);
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        auto row = prepare_row(column_text(st.get(), 0), column_text(st.get(), 2), request.fields);
        if (!row) return std::unexpected(row.error());
        // Filtered and sorted pages are windows of the view: their rows sit at the offset.
        const std::size_t position =
            by_position ? static_cast<std::size_t>(sqlite3_column_int64(st.get(), 1))
                        : request.page_start + rows.size();
        rows.push_back(PositionedRow{position, std::move(*row)});
    }
    if (rc != SQLITE_DONE) return std::unexpected(driver_error(rc));
    return rows;
}

}  // namespace zevadev::app
