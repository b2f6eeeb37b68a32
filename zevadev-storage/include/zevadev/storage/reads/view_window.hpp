#pragma once

// One page of a table in a view's order and under its filter, every row numbered by its query
// position (its 0-based rank among the records that pass the filter). The first page and every
// cursor page run the plain ordered query with LIMIT; only a page that starts At a position above
// 0 numbers rows with ROW_NUMBER. Cursors name the boundary row by query position, sort values
// and record id, so the next page continues from it without counting the rows before.
//
// Long sort texts travel in a cursor as text references (SHA-256 of the table, record, sort spec,
// key index and text), resolved from the record's current cells when the cursor comes back.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/cursor.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/storage/reads/record_paging.hpp"

namespace zevadev::storage {

class QueryStore;

// `wanted_fields` absent loads every stored cell; present, those cells only (sort fields and
// the inputs of formula sort fields are read for the cursors and then cut away). EmptyValue
// "table" for a blank id; InvalidValue "query position" for a negative At; "cursor" or "record"
// for a cursor that does not decode, does not fit the sort keys or names a record that is gone
// (without sort keys); the compile errors of the filter and sort keys.
std::expected<RecordPage, model::StorageError> query_window(
    QueryStore& store, std::string_view table_id, const query::FilterSpec& filter,
    std::span<const query::SortKey> sort_keys, std::uint64_t page_size, const PageStart& start,
    const std::optional<std::vector<std::string>>& wanted_fields,
    std::optional<std::span<const model::Field>> fields);

// The cursor of a page row: its query position, its value for each sort key, its record id.
std::expected<std::string, model::StorageError> build_query_cursor(
    const PageRow& row, std::span<const query::SortKey> sort_keys,
    std::span<const model::Field> fields);

// Decodes and checks a cursor text; text references are resolved against the cursor's record
// (one cell load). InvalidValue "cursor" (or "record" for a bad record id).
std::expected<query::QueryCursor, model::StorageError> decode_query_cursor(
    QueryStore& store, std::string_view table_id, std::span<const query::SortKey> sort_keys,
    std::span<const model::Field> fields, std::string_view text);

// The value of a row for one sort key, as the view's ORDER BY sorts it: null for no value and
// for the time columns (the keyset reads those from the record), a choice's place for select
// fields, the number of a date. InvalidValue "cursor" for a value that does not fit its field.
std::expected<query::CursorValue, model::StorageError> row_sort_value(
    const query::SortKey& key, std::span<const model::Field> fields, const CellMap& cells);

std::expected<std::string, model::StorageError> text_reference_digest(
    std::string_view table_id, std::string_view record_id,
    std::span<const query::SortKey> sort_keys, std::size_t key_index, std::string_view text);

}  // namespace zevadev::storage
