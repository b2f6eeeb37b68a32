#pragma once

// The store side of one page of a list import (a provider's result list pulled into a table page
// after page): how a page is named and recognised a second time, the checks of a job's counters
// and limits, provider rows turned into records, one page's rows written, the page patch a
// cloud runner receives, and the table's origin field.
//
// A job moves here only between open and fetching (fetching while its page is written); its
// counters grow only after a successful write. Jobs and the apply context are plain values: the
// runner that owns them holds its own lock around these calls.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/integration/list_import_checks.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::size_t kMaxListPageRows = 500;
inline constexpr std::uint32_t kMaxListImportLimit = 100'000;
inline constexpr std::string_view kListImportOriginKey = "list_import_origin";

enum class ListImportAuthority : std::uint8_t { local, cloud };
enum class ListImportState : std::uint8_t {
    open,
    fetching,
    stopping,
    finalizing,
    finalized,
    needs_review
};

struct ListPageNumber {
    std::uint32_t page = 0;
};
struct ListPageCursor {
    std::string cursor;
};
struct ListPageOffset {
    std::uint64_t next_offset = 0;
    std::uint32_t page_size = 0;
};
using ListPageToken = std::variant<ListPageNumber, ListPageCursor, ListPageOffset>;

// A list import's limits, counters, next page and state.
struct ListImportJob {
    std::string job_id;
    std::string request_fingerprint;  // "fp_" and 64 hex digits
    std::string table_id;
    std::uint32_t max_rows = 0;
    std::uint32_t max_pages = 0;
    std::uint32_t rows_added = 0;
    std::uint32_t pages_done = 0;
    std::uint32_t external_calls = 0;
    std::optional<ListPageToken> next_page_token;
    ListImportAuthority authority = ListImportAuthority::local;
    ListImportState state = ListImportState::open;
};


// A page number of at least 1; a cursor of 1 to 1,024 bytes without control characters or
// surrounding white space; an offset page size of 1 to 500 whose end does not overflow.
// InvalidValue "list import page".
std::expected<void, model::StorageError> check_list_page_token(const ListPageToken& token);

using ListPageDigest = std::array<std::uint8_t, 32>;

struct ListImportApplyContext {
    std::set<std::pair<std::string, ListPageDigest>> applied_pages;
    std::set<std::string> jobs_for_review;
    std::map<std::string, std::string> job_commits;  // job id to its commit id
};

// A provider value's place in the row and the field it fills.
struct ListImportRow {
    std::string record_id;
    std::string table_id;
    std::map<std::string, model::CellValue> cells;  // ascending field id
    std::int64_t position = 0;
};

struct ListPagePatch {
    std::string kind;
    std::string workspace_id;
    std::string job_id;
    std::string intent_id;
    std::string response_digest;
    std::uint32_t page = 0;
    std::vector<platform::json::Value> rows;
    std::uint32_t row_count = 0;
    std::uint16_t http_status = 0;
};

struct ListPageApplied {
    std::uint32_t rows = 0;
    bool applied = false;
    friend bool operator==(const ListPageApplied&, const ListPageApplied&) = default;
};

// SHA-256 of the page form: "page:" + 4 bytes big-endian, "cursor:" + the text, "offset:" + 8
// bytes big-endian + the page size's 4 bytes big-endian.
std::expected<ListPageDigest, model::StorageError> list_page_token_digest(
    const ListPageToken& token);

// "list_import_page_sha256:" + hex SHA-256 of provider, operation, input JSON, page form and
// scope joined by 0x00 bytes: the intent key of the provider call for that page.
std::expected<std::string, model::StorageError> list_import_page_call_key(
    std::string_view provider_id, std::string_view operation, std::string_view input_json,
    const ListPageToken& token, std::string_view scope);

// Trimmed; InvalidValue "list import page call key" when nothing is left.
std::expected<std::string, model::StorageError> normalize_page_call_key_part(std::string_view text);

std::expected<bool, model::StorageError> is_list_import_page_applied(
    const ListImportApplyContext& context, std::string_view job_id, const ListPageToken& token);

// InvalidValue "list import job id" for an id blank after trimming.
std::expected<void, model::StorageError> flag_list_import_job_for_review(
    ListImportApplyContext& context, std::string_view job_id);

// The first failing check as InvalidValue: "list import patch kind", "list import job id",
// "list import workspace id", "list import intent id", "list import page", "list import digest",
// "list import row_count", "list import rows".
std::expected<void, model::StorageError> check_list_import_page_patch(
    const ListPagePatch& patch, std::string_view workspace_id, std::string_view intent_id,
    const ListImportJob& job);

// The mapped cells; a later mapping to one field replaces an earlier one, a path with nothing
// there sets nothing. "json path" for a bad pointer, "list import value" for a value no cell
// can hold.
std::expected<std::map<std::string, model::CellValue>, model::StorageError>
map_list_import_row_cells(const platform::json::Value& row,
                          const std::vector<ListFieldMapping>& mappings);

// "li_" + job id + "_p" + page + "_" + row number; InvalidValue "list import record id" beyond 64
// characters.
std::expected<std::string, model::StorageError> list_import_record_id(std::string_view job_id,
                                                                      std::uint32_t page,
                                                                      std::uint32_t row);

// InvalidValue "table" / "record" for ids that are not 1 to 128 letters, digits and "_".
std::expected<ListImportRow, model::StorageError> new_list_import_row(std::string_view table_id,
                                                                      std::string_view record_id);

// Writes one page of at most 500 rows at `next_position` (the table's next position, read by the
// caller) in a transaction of its own, or inside the caller's. A page applied before gives
// (0, false) and changes nothing. The job and the context change in place, only on success.
std::expected<ListPageApplied, model::StorageError> apply_list_import_page(
    const StoreHandle& store, ListImportJob& job, ListImportApplyContext& context,
    const ListPageToken& token, const std::vector<ListImportRow>& rows,
    std::int64_t next_position, bool review);

// The table's Json field keyed "list_import_origin", made as its first field under its own
// commit when it has none; an existing one is returned whatever the label.
std::expected<model::Field, model::StorageError> ensure_list_import_origin_field(
    const StoreHandle& store, std::string_view workspace_id, std::string_view table_id,
    std::string_view label);

}  // namespace zevadev::storage
