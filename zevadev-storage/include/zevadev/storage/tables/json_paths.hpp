#pragma once

// Reading one JSON path out of the documents a Json or enrichment field holds, a page of rows at
// a time, for agents that page through a table's provider answers.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/filter_spec.hpp"

namespace zevadev::storage {

class StoreHandle;

// Rows examined per page at most.
inline constexpr std::int64_t kMaxExtractRows = 200;
// Values longer than this many characters come back cut.
inline constexpr std::size_t kExtractValueChars = 300;
// Id and value bytes one page holds at most (the first value always fits).
inline constexpr std::size_t kExtractPageBytes = 40960;

struct JsonPathPage {
    bool more = false;             // further rows may follow
    std::uint64_t next_offset = 0;  // where the next page starts
    std::vector<std::pair<std::string, platform::json::Value>> values;  // (record id, value)
    std::int64_t skipped = 0;  // rows without a value at the path
    std::int64_t cut = 0;      // values shortened to 300 characters
};

// The values at `json_path` (a JSON Pointer) in the field's cells of the table's records that
// match `filter`, in record order, from row `offset` for up to `limit` (1 to 200) rows. Errors:
// the path's ("json path"), InvalidValue "extract limit", EmptyValue "table"/"field",
// InvalidValue "field" (no such field) or "field type" (not Json or enrichment), "offset",
// the filter's; StorageFailed. A row whose cell is missing, not JSON or has nothing at the path
// counts as skipped and never fails the call.
std::expected<JsonPathPage, model::StorageError> extract_json_path_values(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::string_view json_path, const query::FilterSpec& filter, std::int64_t limit,
    std::uint64_t offset);

}  // namespace zevadev::storage
