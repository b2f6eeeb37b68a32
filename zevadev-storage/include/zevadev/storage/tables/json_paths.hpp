#pragma once

// Reading one JSON path out of the documents a Json or enrichment field holds, a page of rows at
// a time, for agents that page through a table's provider answers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/json_shape.hpp"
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

// The JSON source among a table's fields. With a reference, the field it names by id or label
// (whatever its type); without one, the only Json or enrichment field, or the only Json field
// among several. UnresolvedName with the reference (or "source_field_id") and the labels of
// the Json and enrichment fields otherwise.
std::expected<const model::Field*, model::StorageError> resolve_json_source_field(
    const std::vector<model::Field>& fields, const std::optional<std::string>& reference);

// (record id, document) of each record, in order, whose cell of the field is a Json cell
// holding parseable JSON; other records are left out.
std::vector<std::pair<std::string, platform::json::Value>> collect_json_samples(
    const std::vector<model::RecordRow>& records, std::string_view field_id);

}  // namespace zevadev::storage
