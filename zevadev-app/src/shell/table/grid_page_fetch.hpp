#pragma once

// The store read behind one grid page: at most 200 records from a page start, prepared for
// drawing (display texts, select names) so that drawing never reads the store.
//
// A view without filter or sort reads by position (positions are dense, so the page is one
// index range and its cost does not depend on the depth); otherwise the view's compiled query
// runs with the page's offset. This is the one function the command layer's read path may
// replace; it runs on a background thread with the caller holding the store's lock.

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "shell/table/row_page_cache.hpp"
#include "zevadev/model/field_type.hpp"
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

// The rows of the page with their positions in the view; the store error's display text on
// failure.
std::expected<std::vector<PositionedRow>, std::string> fetch_grid_page(
    const storage::StoreHandle& store, const GridPageRequest& request);

}  // namespace zevadev::app
