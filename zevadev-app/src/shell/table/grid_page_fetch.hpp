#pragma once

// The store read behind one grid page: at most 200 records from a page start, prepared for
// drawing (display texts, formula values, select choices, overrides) so that drawing never
// reads the store.
//
// A view without filter or sort reads by position (positions are dense, so the page is one
// index range and its cost does not depend on the depth); otherwise the windowed view query
// reads the page at its query position. This is the one function the command layer's read path may
// replace; it runs on a background thread. Only the read holds the store's lock.

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "shell/table/row_page_cache.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/regional_settings.hpp"
#include "zevadev/query/filter_spec.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::app {

struct GridPageRequest {
    std::string table_id;
    std::vector<model::Field> fields;  // the table's fields in field order
    query::FilterSpec filter;
    std::vector<query::SortKey> sorts;
    std::size_t page_start = 0;  // a multiple of kGridPageSize
};

// True when the filter holds no condition at any depth.
bool filter_is_empty(const query::FilterSpec& filter);

// The stored records of a page as read under the store's lock: cells are computed afterwards,
// without it.
struct GridPageRecord {
    std::size_t position = 0;
    std::string id;
    std::map<std::string, model::CellValue> cells;  // stored cells by field id
};
struct GridPageRecords {
    std::vector<GridPageRecord> records;
    model::RegionalSettings settings;
};

std::expected<GridPageRecords, std::string> read_grid_page_records(
    const storage::StoreHandle& store, const GridPageRequest& request);
// The stored records with these ids (positions left 0), for a refresh of held rows.
std::expected<GridPageRecords, std::string> read_records_by_ids(
    const storage::StoreHandle& store, const std::string& table_id,
    const std::vector<model::Field>& fields, const std::vector<std::string>& ids);

// Rows by field index, formula fields evaluated for each record.
std::expected<std::vector<PositionedRow>, std::string> compute_grid_page(
    const GridPageRecords& records, const std::vector<model::Field>& fields);

// Both steps: the rows of the page with their positions in the view; the store error's display
// text on failure.
std::expected<std::vector<PositionedRow>, std::string> fetch_grid_page(
    const storage::StoreHandle& store, const GridPageRequest& request);

}  // namespace zevadev::app
