#pragma once

// Pasting a block of spreadsheet text (cells split by tabs, rows by line breaks, quotes around
// cells that hold either) onto the rows of a view from a start position, as one "Paste" commit.
// Values that do not fit their field are written empty and counted; formula and enrichment
// columns are skipped. Nothing is written unless every cell converts and the whole batch is
// written in one transaction.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/filter_spec.hpp"

namespace zevadev::desktop_runtime {

inline constexpr std::size_t kMaxPasteRows = 5'000;
inline constexpr std::size_t kMaxPasteCells = 10'000;

using PastedGrid = std::vector<std::vector<std::string>>;

// One pass over the text: a final line break (LF, then CR) is dropped; TAB ends a cell, LF or
// CRLF a row; a quote opening a cell quotes it until a lone quote ("" stands for one quote).
PastedGrid parse_pasted_text(std::string_view text);

struct PasteResult {
    std::string commit_id;
    std::size_t cells_written = 0;
    std::vector<std::string> json_hint_field_ids;  // text fields that were pasted JSON
    std::size_t values_not_fitting = 0;            // written empty
};

// The ids of at most `limit` records in view order from `start_position` (InvalidValue "offset"
// when negative): by stored position when the view has no condition and no sort key, else in the
// filtered and sorted order.
std::expected<std::vector<std::string>, model::StorageError> resolve_paste_targets(
    const storage::StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<query::SortKey>& sort, std::int64_t start_position, std::size_t limit);

std::expected<PasteResult, model::StorageError> paste_into_table(
    const storage::StoreHandle& store, std::string_view table_id, const query::FilterSpec& filter,
    const std::vector<query::SortKey>& sort, std::int64_t start_position,
    const std::vector<std::string>& target_field_ids, std::string_view text);

// The grid's paste, capability 1.
std::expected<PasteResult, CommandError> paste_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    query::FilterSpec filter, std::vector<query::SortKey> sort, std::int64_t start_position,
    std::vector<std::string> target_field_ids, std::string text);

// The grid's sentence for values left empty; empty for none.
std::string paste_not_fitting_text(std::size_t count);

}  // namespace zevadev::desktop_runtime
