#pragma once

// Pages of a table's records in stored order (position, then id) by keyset paging: a page is
// found from an opaque record cursor naming the (position, id) of a boundary row, so no page
// costs more than the rows it returns. The page types are shared with the windowed view query.
//
// Record cursor: unpadded base64url of {"v":1,"after":{"position":P,"id":"ID"}} written without
// white space in that key order.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/reads/record_cells.hpp"

namespace zevadev::storage {

class QueryStore;

inline constexpr std::uint64_t kDefaultPageSize = 50;
inline constexpr std::uint64_t kMaxPageSize = 200;

// 50 for 0, else at most 200.
std::uint64_t effective_page_size(std::uint64_t requested) noexcept;

struct PageStart {
    enum class Kind : std::uint8_t { Top, After, Before, At };
    Kind kind = Kind::Top;
    std::string cursor;         // After, Before
    std::int64_t position = 0;  // At

    static PageStart top() { return {}; }
    static PageStart after(std::string cursor) { return {Kind::After, std::move(cursor), 0}; }
    static PageStart before(std::string cursor) { return {Kind::Before, std::move(cursor), 0}; }
    static PageStart at(std::int64_t position) { return {Kind::At, {}, position}; }
};

struct TableRecord {
    std::string id;
    std::string table_id;
    std::int64_t position = 0;
    CellMap cells;  // a field without a stored value has no entry
    friend bool operator==(const TableRecord&, const TableRecord&) = default;
};

struct PageRow {
    std::int64_t query_position = 0;
    TableRecord record;
};

struct RecordPage {
    std::vector<PageRow> rows;  // ascending
    std::optional<std::string> previous_cursor;
    std::optional<std::string> next_cursor;
    std::uint64_t page_size = kDefaultPageSize;
    std::int64_t first_position = 0;  // 0 for an empty page
    std::int64_t end_position = 0;    // last row's position + 1; 0 for an empty page
    bool has_previous = false;
    bool has_next = false;
    // Rows whose stored cells do not read (damaged data): on the page without cells, listed here
    // so that the reader can say which records they are.
    std::vector<std::string> undecodable_record_ids;
};

// One page in stored order. `requested_field_ids` absent loads every stored cell, present and
// empty none; `fields` absent loads the table's fields when cells are wanted. EmptyValue "table"
// for a blank id, InvalidValue "record position" for a negative At, the cursor errors of
// decode_record_cursor, EmptyValue "cursor id" / InvalidValue "cursor position" for a boundary
// row that no cursor can name.
std::expected<RecordPage, model::StorageError> page_records_by_position(
    QueryStore& store, std::string_view table_id, std::uint64_t limit, const PageStart& start,
    const std::optional<std::vector<std::string>>& requested_field_ids,
    std::optional<std::span<const model::Field>> fields);

// The first 50 records with only the cells of their Json and Enrichment fields; no statement
// for a table without such fields.
std::expected<std::vector<TableRecord>, model::StorageError> sample_json_records(
    QueryStore& store, std::string_view table_id, std::span<const model::Field> fields);

std::expected<std::string, model::StorageError> encode_record_cursor(std::int64_t position,
                                                                     std::string_view id);
struct RecordCursor {
    std::string id;  // as written, untrimmed
    std::int64_t position = 0;
};
// InvalidValue "cursor" for a text over 4096 bytes, bad base64url, bytes that are not UTF-8 or a
// version other than 1; StorageFailed for JSON that does not read as a cursor; EmptyValue
// "cursor id" for a blank id; InvalidValue "cursor position" for a negative position.
std::expected<RecordCursor, model::StorageError> decode_record_cursor(std::string_view text);

}  // namespace zevadev::storage
