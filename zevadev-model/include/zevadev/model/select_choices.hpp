#pragma once

// Select choices: the rules of a choice list, rebuilding a list from the user's edits, reading
// the choice ids of a cell back as texts and names, and translating between names and ids.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {

inline constexpr std::size_t kMaxSelectChoices = 500;

// The id of the choice whose name equals the trimmed input without regard to case (Unicode
// lower-casing), or UnknownChoice with the trimmed input and every choice name.
std::expected<std::string_view, StorageError> choice_id_by_name(
    std::span<const SelectChoice> choices, std::string_view input);

// An exact id match first, then the name match of choice_id_by_name.
std::expected<std::string, StorageError> choice_id_for_input(std::span<const SelectChoice> choices,
                                                             std::string_view input);
std::optional<std::string_view> find_choice_id(std::span<const SelectChoice> choices,
                                               std::string_view text);
std::optional<std::string_view> choice_name_by_id(std::span<const SelectChoice> choices,
                                                  std::string_view id);

// One entry of a row an agent writes: a field id and one text, a list of texts, or a value of
// another kind (left alone here).
struct RowCellInput {
    std::string field_id;
    std::variant<std::string, std::vector<std::string>, platform::json::Value> value;
};
// Replaces the choice names of select fields' entries by choice ids; the first UnknownChoice
// stops it (earlier entries stay replaced in the caller's copy).
std::expected<void, StorageError> resolve_row_choice_inputs(std::vector<RowCellInput>& row,
                                                            std::span<const Field> fields);

// At most 500 choices ("select choices"); valid, unique ids; non-blank, trimmed names of at most
// 255 bytes, unique without case, 65,536 bytes in all ("select choice").
std::expected<void, StorageError> validate_select_choices(std::span<const SelectChoice> choices);

struct ChoiceEdit {
    std::string name;
    std::optional<std::string> id;  // the existing choice this entry keeps
    ChoiceColor color = ChoiceColor::Blue;
};
// The new list in edit order: kept ids for entries that carry one, fresh "choice_" ids for the
// others; choices no edit carries are dropped.
std::expected<std::vector<SelectChoice>, StorageError> build_select_choices(
    std::span<const SelectChoice> existing, std::vector<ChoiceEdit> edits);

// The ids a select cell holds: a Text's text, a Json array of strings, else nothing.
std::vector<std::string> cell_choice_texts(const CellValue& cell);
// The names of the cell's choices joined by ", " (unknown ids skipped); nothing when none.
std::optional<std::string> choice_names_text(std::span<const SelectChoice> choices,
                                             const CellValue& cell);

}  // namespace zevadev::model
