#pragma once

// The grid's cell write routines: one background call per user action, each through the
// command layer under the write protocol, answering what the grid shows next or the failure's
// sentence. They take everything by value and never touch UI state, so a routine may outlive
// the view that started it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/regional_settings.hpp"

namespace zevadev::app {

using desktop_runtime::WorkspaceConnection;

// What a view shows of a failure: a refusal's sentence (never its code); a store error's
// guidance sentence when it has one, else its display text.
std::string write_failure_text(const desktop_runtime::CommandError& error);

struct CellWriteOutcome {
    std::string display_text;
    std::optional<std::int64_t> date_utc_ms;  // set when the stored value is a date
};

// The text a written value shows: without a field type its plain text; with one, formatted for
// the type with the workspace's regional settings filling what it leaves open.
CellWriteOutcome written_cell_outcome(const model::CellValue& value,
                                      const std::optional<model::FieldType>& type,
                                      const model::RegionalSettings& settings);

// Writes typed text to one cell ("Update cell").
std::expected<CellWriteOutcome, std::string> write_cell_text(
    WorkspaceConnection connection, std::string record_id, std::string field_id, std::string text,
    std::optional<model::FieldType> field_type);

// One action of a choice editor.
struct ChoiceAction {
    enum class Kind : std::uint8_t { Pick, Remove, Create } kind = Kind::Pick;
    std::string value;  // a choice id, or the typed name for Create
};

struct NextChoices {
    std::vector<std::string> choice_ids;
    std::optional<std::string> create_name;
};

// The choices to write after one action on a cell holding `current` (valid choice ids, in the
// cell's order): a second pick of a multi-select option removes it; a single-select pick holds
// that option alone; a create keeps a multi-select cell's ids and empties a single-select's.
NextChoices next_choice_ids(const std::vector<std::string>& current, const ChoiceAction& action,
                            bool multi_select);

// The display text after a choices write: the stored value's text for the field as it was
// before the write; a created name it does not show yet is appended with ", ".
std::string written_choices_text(const model::CellValue& value, const model::FieldType& type_before,
                                 const std::optional<std::string>& create_name);

// Writes a select cell's choices ("Update cell"); the new display text.
std::expected<std::string, std::string> write_cell_choices(WorkspaceConnection connection,
                                                           std::string record_id,
                                                           std::string field_id,
                                                           std::vector<std::string> choice_ids,
                                                           std::optional<std::string> create_name,
                                                           model::FieldType field_type);

// Empties one cell ("Clear cells").
std::expected<void, std::string> clear_cell(WorkspaceConnection connection, std::string table_id,
                                            std::string record_id, std::string field_id);

}  // namespace zevadev::app
