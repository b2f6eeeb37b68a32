#pragma once

// The read through which agents look at a table: one page of rows in the order of the table's
// shown view (or of a filter and sort given for this read), each row's visible cells as plain
// text with formula columns computed and select choices by name, the filtered and total counts,
// the neighbouring cursors, a descriptor per column and the workspace's tables. Only reads.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/table/window_columns.hpp"
#include "zevadev/formula/plan.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/storage/reads/record_paging.hpp"

namespace zevadev::desktop_runtime {

struct TableSummary {
    std::string table_id;
    std::string name;
    std::int64_t updated_at_utc_ms = 0;
};

struct WindowRow {
    std::vector<std::string> skipped_by_condition;  // enrichments whose run condition is false
    std::string record_id;
    std::int64_t query_position = 0;
    std::map<std::string, std::string> cells;  // no entry for a field without a value
};

struct TableWindow {
    std::string table_id;
    std::string table_name;
    std::vector<TableSummary> tables;
    std::vector<WindowColumn> visible_columns;
    std::vector<WindowColumn> columns;
    query::FilterSpec filter;
    query::SortSpec sort;
    std::vector<WindowRow> rows;
    std::optional<std::string> previous_cursor;
    std::optional<std::string> next_cursor;
    std::int64_t row_count = 0;
    std::int64_t total_row_count = 0;
    std::uint64_t page_size = 0;
    std::int64_t first_position = 0;
    std::int64_t end_position = 0;
    bool has_next = false;
};

struct ViewQueryPair {
    query::FilterSpec filter;
    query::SortSpec sort;
};

// The filter and sort of the shown view; empty when the table has no view at all. InvalidValue
// "table view" for stored text that does not read.
std::expected<ViewQueryPair, model::StorageError> read_view_query(storage::QueryStore& store,
                                                                  std::string_view table_id);

// Without `filter` and `sort` the shown view's query applies; with either, the given ones (a
// missing one empty). Cursors are record cursors on the plain path (no condition, no sort key)
// and query cursors otherwise. EmptyValue / InvalidValue "table"; "row count" and "row position"
// for negative counts and positions; the page read's and column sources' errors.
std::expected<TableWindow, model::StorageError> read_table_window(
    storage::QueryStore& store, ColumnSourceServices& services, std::string_view table_id,
    const storage::PageStart& start, std::uint64_t limit,
    const std::optional<query::FilterSpec>& filter, const std::optional<query::SortSpec>& sort);

std::expected<std::vector<WindowRow>, model::StorageError> render_window_rows(
    const std::vector<storage::PageRow>& rows, const formula::FormulaPlan& plan,
    const storage::TableDefinition& table, const std::vector<std::string>& hidden_field_ids);

std::expected<std::vector<TableSummary>, model::StorageError> list_table_summaries(
    storage::QueryStore& store);

}  // namespace zevadev::desktop_runtime
