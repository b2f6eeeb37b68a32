/*
 * Reads the records of one grid page from the store and turns them into positioned rows for
 * display. Reading and computing are separate steps joined by a plain record bundle, which also
 * carries the regional settings the computing step needs. Filtered or sorted views go through the
 * query window, and plain views read by stored position. A further read fetches records by id.
 * Store errors come back as display text.
 */
#include "shell/table/grid_page_fetch.hpp"

#include <limits>
#include <span>

#include "shell/table/grid_row_compute.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/view_query.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/reads/view_window.hpp"
#include "zevadev/storage/regional_settings_store.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/record_scan.hpp"

namespace zevadev::app {

// Judges the filter by its root group alone; sorts are checked separately by the caller.
bool filter_is_empty(const query::FilterSpec& filter) {
    return query::filter_group_is_empty(filter.root);
}

std::expected<GridPageRecords, std::string> read_grid_page_records(
    const storage::StoreHandle& store, const GridPageRequest& request) {
    GridPageRecords out;
    auto settings = storage::read_regional_settings(store);
    if (!settings) return std::unexpected(settings.error().display());
    out.settings = std::move(*settings);
    // The store takes signed positions, and a larger value would not fit the cast below.
    if (request.page_start > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(std::string("Row position"));
    }
    const auto start = static_cast<std::int64_t>(request.page_start);
    out.records.reserve(kGridPageSize);

    // A sort alone is enough to take this path, because rows then stand at their place in the
    // query result and not at their stored position.
    if (!filter_is_empty(request.filter) || !request.sorts.empty()) {
        storage::QueryStore reads(store);
        auto page =
            storage::query_window(reads, request.table_id, request.filter, request.sorts,
                                  kGridPageSize, storage::PageStart::at(start), std::nullopt,
                                  std::span<const model::Field>(request.fields));
        if (!page) return std::unexpected(page.error().display());
        for (auto& row : page->rows) {
            // Tested before the cast, since -1 would otherwise become a huge unsigned position.
            if (row.query_position < 0) continue;  // a record without a row
            out.records.push_back({static_cast<std::size_t>(row.query_position),
                                   std::move(row.record.id), std::move(row.record.cells)});
        }
        return out;
    }

    // Without filter or sorts the stored positions are the grid positions, so a range read
    // replaces the query.
    auto records = storage::read_records_in_positions(store.connection(), request.table_id, start,
                                                      static_cast<std::int64_t>(kGridPageSize),
                                                      request.fields);
    if (!records) return std::unexpected(records.error().display());
    for (auto& record : *records) {
        if (record.position < 0) continue;  // a record without a row
        out.records.push_back({static_cast<std::size_t>(record.position), std::move(record.id),
                               std::move(record.cells)});
    }
    return out;
}

std::expected<GridPageRecords, std::string> read_records_by_ids(
    const storage::StoreHandle& store, const std::string& table_id,
    const std::vector<model::Field>& fields, const std::vector<std::string>& ids) {
    GridPageRecords out;
    auto settings = storage::read_regional_settings(store);
    if (!settings) return std::unexpected(settings.error().display());
    out.settings = std::move(*settings);
    // The settings are read first, so an empty id list still returns them, with no records.
    if (ids.empty()) return out;
    auto records = storage::read_records_with_ids(store.connection(), table_id, ids, fields);
    if (!records) return std::unexpected(records.error().display());
    for (auto& record : *records) {
        // Lookup by id yields no grid position, so 0 is filled in for each record; match these to
        // rows by id, not by position.
        out.records.push_back({0, std::move(record.id), std::move(record.cells)});
    }
    return out;
}

// Works on the copied records alone and needs no store. `fields` should be the list the records
// were read with.
std::expected<std::vector<PositionedRow>, std::string> compute_grid_page(
    const GridPageRecords& records, const std::vector<model::Field>& fields) {
    // Built once and shared by all rows of the page.
    const RowComputeContext context = make_row_compute_context(fields, records.settings);
    std::vector<PositionedRow> rows;
    rows.reserve(records.records.size());
    for (const auto& record : records.records) {
        rows.push_back(
            PositionedRow{record.position, compute_grid_row(record.id, record.cells, context)});
    }
    return rows;
}

// Does both steps in one call; a failed read returns its text unchanged and nothing is computed.
std::expected<std::vector<PositionedRow>, std::string> fetch_grid_page(
    const storage::StoreHandle& store, const GridPageRequest& request) {
    auto records = read_grid_page_records(store, request);
    if (!records) return std::unexpected(records.error());
    return compute_grid_page(*records, request.fields);
}

}  // namespace zevadev::app
