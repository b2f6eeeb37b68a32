#pragma once

// Overrides of computed cells: a formula field's cell stores nothing unless a user typed over
// the computed value; then it holds a wrapper with the user's value and the computed value it
// replaced.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {

class StoreHandle;

struct ComputedCellEdit {
    std::string table_id;
    std::string commit_id;
    model::CellValue value;  // what the formula now shows for the cell
};

// Sets the override of a formula cell to the trimmed text, or clears it for a missing or blank
// text. The computed source is read inside the write's transaction, so an edit of a source
// cell in between cannot leave the override with a stale source. A non-formula field:
// InvalidValue "computed field".
std::expected<ComputedCellEdit, model::StorageError> edit_computed_cell(
    const StoreHandle& store, std::string_view record_id, std::string_view field_id,
    std::optional<std::string_view> override_text);

inline constexpr std::size_t kMaxStaleOverrideRecords = 100'000;

// Clears, for the first 100,000 given records, every override whose source no longer matches
// what its formula computes now; the commit id, or none when nothing was stale. Records that do
// not exist are skipped.
std::expected<std::optional<std::string>, model::StorageError> clear_stale_overrides(
    const StoreHandle& store, std::string_view table_id,
    const std::vector<std::string>& record_ids);

}  // namespace zevadev::storage
