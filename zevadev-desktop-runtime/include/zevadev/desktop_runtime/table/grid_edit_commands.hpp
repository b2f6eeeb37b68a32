#pragma once

// The grid's writes to the open workspace: one cell from typed text, a select cell's choices,
// cleared cells, row deletion, and the row counts read again after a deletion. Each runs on a
// background thread through the command frame (access snapshot, store lock, authorisation,
// live access check, the member's attribution) and answers the store's result or the refusal.
//
// `WorkspaceConnection` is what a grid task clones of the open workspace. A workspace still
// opening from the cloud is `CloudPreview`: every write of this file refuses it before anything
// is read.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/regional_settings.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/storage/tables/row_selections.hpp"

namespace zevadev::desktop_runtime {

struct LocalConnection {
    OpenWorkspace workspace;
    std::shared_ptr<const AccessState> access;  // the application's access state
};
// A cloud workspace whose local copy is still opening: nothing may be written.
struct CloudPreviewConnection {};

using WorkspaceConnection = std::variant<LocalConnection, CloudPreviewConnection>;

namespace user_errors {
inline constexpr UserError kCloudPreviewReadOnly{
    "ZEVADEV_CLOUD_PREVIEW_READ_ONLY",
    "This workspace is still opening. Changes are available once it has opened."};
}  // namespace user_errors

// ---- one cell from typed text

struct CellTextWritten {
    std::string table_id;
    model::CellValue value;            // as stored
    model::RegionalSettings settings;  // read before the write, under the same lock
};

// Reads the regional settings, then converts the text for the field's type and stores it
// ("Update cell"; a formula cell takes the text as its override). The settings are read first
// so that a failure to read them refuses the write instead of following a done one.
std::expected<CellTextWritten, CommandError> update_cell_from_text_command(
    const WorkspaceConnection& connection, std::string record_id, std::string field_id,
    std::string text);

// ---- a select cell's choices

struct CellChoicesWritten {
    std::string table_id;
    model::CellValue value;
    model::FieldType field_type;  // the field as stored after the write (a created option in it)
};

// Sets a single- or multi-select cell to the given choice ids (a repeated id once). With
// `create_name`, an option whose name equals it after trimming and lower-casing is reused, else a
// new choice is added to the field first; a single-select cell then holds only that choice, a
// multi-select cell gets it appended. Another field kind: InvalidValue "field".
std::expected<CellChoicesWritten, CommandError> update_cell_choices_command(
    const WorkspaceConnection& connection, std::string record_id, std::string field_id,
    std::vector<std::string> choice_ids, std::optional<std::string> create_name);

// ---- cleared cells

// Empties the (record id, field id) cells under one "Clear cells" commit.
std::expected<void, CommandError> clear_cells_command(
    const WorkspaceConnection& connection, std::string table_id,
    std::vector<std::pair<std::string, std::string>> cells);

// ---- row deletion

// What a deletion takes from the ticked rows. `AllMatching` is the snapshot of a select-all:
// the view's query and what it showed (the count and the digest of the ids, from
// `storage::select_all_rows`), so a different set of rows of the same size is not deleted.
struct RowScope {
    struct Rows {
        std::vector<std::string> record_ids;
    };
    struct AllMatching {
        query::FilterSpec filter;
        std::vector<query::SortKey> sorts;
        storage::RowSelection shown;
    };
    std::variant<Rows, AllMatching> scope;
};

inline constexpr std::size_t kMaxDeleteRowIds = 5'000;

// Deletes the rows of the scope in one "Delete rows" commit. `Rows`: more than 5,000 ids fail
// with InvalidValue "records". `AllMatching`: the matching rows are read again under the same
// lock; a count or digest other than the one shown fails with InvalidValue "selection: rows
// changed since select all" and nothing is deleted. The number deleted.
std::expected<std::uint64_t, CommandError> delete_rows_command(
    const WorkspaceConnection& connection, std::string table_id, RowScope scope);

// ---- a new row

struct AddedRow {
    std::string record_id;
    bool in_view = false;  // the view's count grew: the row shows in its place
};

// Adds one record, pre-filled with the cells the view's filter pins to one value, in one "Add
// row" commit; whether it belongs to the view is read from the view's count before and after.
// On success the "rows_added" event is recorded (consent permitting).
std::expected<AddedRow, CommandError> add_row_command(const WorkspaceConnection& connection,
                                                      std::string table_id,
                                                      query::FilterSpec filter);

struct TableRowCounts {
    std::uint64_t matching = 0;
    std::uint64_t total = 0;
};

// The table's record count and the rows matching the filter (the total when it has no
// condition), under the read capability.
std::expected<TableRowCounts, CommandError> count_table_rows(const WorkspaceConnection& connection,
                                                             std::string table_id,
                                                             query::FilterSpec filter);

}  // namespace zevadev::desktop_runtime
