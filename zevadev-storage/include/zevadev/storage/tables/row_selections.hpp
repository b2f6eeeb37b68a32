#pragma once

// Turning a description of rows into concrete records: the deletion of a select-all selection
// of a view, the subset of given records a view's filter keeps, one page of a view's record
// ids, and every row of a table for the commands that rewrite them all.
//
// A select-all selection is pinned by what the user was shown: the number of rows and a digest
// of their ids. The deletion recomputes both and refuses when either differs, so a row added
// after a row was removed (same count, other rows) is never deleted unseen.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/storage/tables/record_scan.hpp"
#include "zevadev/storage/tables/row_commands.hpp"

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::size_t kMaxSubsetRecordIds = 100;
inline constexpr std::int64_t kMaxPageRecordIds = 5'000;
inline constexpr std::size_t kMaxFullTableRows = 1'000'000;

// What a select-all showed: the row count and the SHA-256 (lower-case hex) of the selected ids.
struct RowSelection {
    std::uint64_t expected_count = 0;
    std::string ids_digest;
    friend bool operator==(const RowSelection&, const RowSelection&) = default;
};

// The digest of a set of record ids, independent of their order.
std::string record_ids_digest(std::vector<std::string> ids);

// The selection the filter makes now, to be handed back to delete_selected_rows.
std::expected<RowSelection, model::StorageError> select_all_rows(
    const StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<query::SortKey>& sort_keys);

// Deletes the rows the filter keeps when they are exactly those of `shown`; InvalidValue
// "selection: rows changed since select all" otherwise, with nothing deleted.
std::expected<DeleteRowsResult, model::StorageError> delete_selected_rows(
    const StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<query::SortKey>& sort_keys, const RowSelection& shown);

// The given ids (at most 100) that the view's filter keeps, in table order.
std::expected<std::vector<std::string>, model::StorageError> view_record_ids_among(
    const StoreHandle& store, std::string_view table_id, std::optional<std::string_view> view_id,
    const std::vector<std::string>& record_ids);

struct RecordIdsPage {
    std::vector<std::string> record_ids;  // view order
    std::uint64_t total = 0;              // rows the filter keeps
    bool has_more = false;
    friend bool operator==(const RecordIdsPage&, const RecordIdsPage&) = default;
};

// At most 5,000 ids (also the default) from `offset` (default 0; negative: InvalidValue
// "offset").
std::expected<RecordIdsPage, model::StorageError> read_record_ids_page(
    const StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<query::SortKey>& sort_keys, std::optional<std::int64_t> limit,
    std::optional<std::int64_t> offset);

// Every row in table order; InvalidValue "seed record limit" beyond 1,000,000 rows.
std::expected<std::vector<ScannedRecord>, model::StorageError> read_all_table_rows(
    const StoreHandle& store, std::string_view table_id);

}  // namespace zevadev::storage
