#pragma once

// Reading one JSON path out of the documents a Json or enrichment field holds, a page of rows at
// a time, for agents that page through a table's provider answers.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/json_shape.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/storage/tables/promote.hpp"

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

// A column asked for out of a JSON source: its label, and the path when the asker chose one.
struct LookupArg {
    std::string label;
    std::optional<std::string> json_path;
};

inline constexpr std::size_t kMaxLookupCandidates = 20;

// One promote request per lookup, in order, or that lookup's own error: the path reader's for
// a bad path; UnresolvedName with the label and up to 20 candidate paths when the name is
// ambiguous or matches nothing closely; UnresolvedName with no candidates when no sample holds
// a value at the path (the caller's sample record is taken as it is). Reads nothing.
std::vector<std::expected<PromotePathRequest, model::StorageError>> resolve_lookup_requests(
    const std::vector<LookupArg>& lookups, std::span<const model::JsonShapePath> paths,
    const std::optional<std::string>& sample_record_id,
    const std::vector<std::pair<std::string, platform::json::Value>>& samples,
    std::string_view table_id, std::string_view source_field_id);

// Columns worth reading out of a table's JSON source, at most this many.
inline constexpr std::size_t kMaxRecommendedColumns = 20;
// Records sampled, in position order.
inline constexpr std::int64_t kRecommendSampleRows = 50;

struct RecommendedColumn {
    std::string label;
    std::string json_path;  // a JSON Pointer
    friend bool operator==(const RecommendedColumn&, const RecommendedColumn&) = default;
};

// The source's paths worth a lookup column: the provider method's declared outputs that the
// sampled rows hold, then the scalar paths at least half the sample holds (a list wildcard read
// as its first item), leaving out paths a lookup column of the source already reads and the
// application's own "/_zevadev" keys. Labels come from the last segment, or the last two where
// that would repeat another chosen label or an existing field's (in any letter case).
// InvalidValue "table"; resolve_json_source_field's UnresolvedName; the load's errors.
std::expected<std::vector<RecommendedColumn>, model::StorageError> recommend_extraction_columns(
    const StoreHandle& store, std::string_view table_id, const std::optional<std::string>& source);

// A display label from the last `segments` segments of a JSON Pointer that are not list
// indexes (an index alone when there is nothing else): "_" and "-" runs as one space, words
// capitalised, segments joined by a space; "Field" when nothing is left.
std::string label_from_json_path(std::string_view path, std::size_t segments);

}  // namespace zevadev::storage
