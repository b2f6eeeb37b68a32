#pragma once

// One page of a table as a dashboard table block (or the dashboard's record explorer) shows it:
// through a saved view or the block's own filter and sort, narrowed by the page's filter, with
// the totals the block shows and a start position held to the last page.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/query/interface.hpp"
#include "zevadev/storage/reads/record_paging.hpp"
#include "zevadev/storage/tables/tables.hpp"

struct sqlite3;

namespace zevadev::storage {

class QueryStore;

inline constexpr std::uint32_t kMaxBlockPageSize = 200;
inline constexpr std::size_t kMaxBlockFieldIds = 256;

// The dashboard model's own source record: the table, a saved view or the block's own filter
// and sort, the fields shown (empty: every field) and the rows per page.
using TableBlockSource = query::TableBlockSource;

struct TableBlockQuery {
    query::FilterSpec filter;
    std::vector<query::SortKey> sort_keys;
};

struct TableBlockPage {
    TableDefinition table;
    std::vector<std::string> field_ids;
    std::vector<TableRecord> records;  // query order; shown fields and their formula inputs
    query::FilterSpec filter;          // effective: view or block filter and the page filter
    std::vector<query::SortKey> sort_keys;
    std::optional<std::string> previous_cursor;
    std::optional<std::string> next_cursor;
    std::int64_t total_count = 0;         // records passing the filter
    std::int64_t table_record_count = 0;  // the table's stored count
    std::uint64_t first_position = 0;
};

// The count kept in local_table_stats. EmptyValue "table", InvalidValue "record count" for a
// negative count, StorageFailed without a row.
std::expected<std::int64_t, model::StorageError> table_record_count(sqlite3* db,
                                                                    std::string_view table_id);

// The source's rules: table id ("table"), page size 1..200 and at most 256 field ids
// ("interface table source"), the view id ("interface source view"), a view together with
// fields, filter or sort ("interface table source"), every field id a field once ("interface
// table field"), then the own filter validated and the own sort compiled.
std::expected<void, model::StorageError> check_table_block_source(
    const TableBlockSource& source, std::span<const model::Field> fields);

// Both when both hold conditions; the one that does; an empty filter otherwise.
query::FilterSpec merge_filter_specs(const std::optional<query::FilterSpec>& first,
                                     const std::optional<query::FilterSpec>& second);

// The block's page from a start position (InvalidValue "query position" when negative).
std::expected<TableBlockPage, model::StorageError> read_table_block_page(
    QueryStore& store, std::string_view workspace_id, const TableBlockSource& source,
    const std::optional<query::FilterSpec>& page_filter,
    const std::optional<std::vector<query::SortKey>>& sort_override, std::int64_t start_position);

// Totals, the start held to the last page, and the page through the windowed query. A page size
// of 0 is InvalidValue "interface table source".
std::expected<TableBlockPage, model::StorageError> query_table_page(
    QueryStore& store, const TableDefinition& table, std::vector<std::string> field_ids,
    const TableBlockQuery& query, std::uint32_t page_size, PageStart start);

}  // namespace zevadev::storage
