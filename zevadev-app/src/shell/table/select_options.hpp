#pragma once

// The select options editor: a modal in which the choices of a single- or multi-select field
// are renamed, recoloured, reordered, added and removed, then saved as one change. The store
// previews the save first; when cells would lose every choice they hold, the modal says how
// many and the second click ("Clear and save") writes.
//
// Design notes: the form lives in the modal's view. pending_clear: none -> n (a save found n
// cells to clear) -> none (any row action) or consumed (the next save skips the preview). Typing
// in a name changes neither `pending_clear` nor `error`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

namespace select_options {

struct SelectOptionRow {
    std::optional<std::string> id;  // the existing choice the row edits; none for a new one
    ui::Entity<ui::TextInput> name;
    model::SelectColor color = model::SelectColor::Blue;
};

struct Form {
    std::optional<std::uint64_t> pending_clear;
    std::vector<SelectOptionRow> rows;
    std::optional<std::string> error;
    bool saving = false;
};

// "Blue" … "Gray" in palette order; the key is the label in lower case.
std::string_view select_color_label(model::SelectColor color);
std::string select_color_key(model::SelectColor color);

// "3 cells use a deleted option and will be cleared. Undo restores them."
std::string clear_warning(std::uint64_t cells);

}  // namespace select_options

// Opens the editor for column (field index) `column` of the active table; nothing unless a
// workspace is open and the field is a select field.
void open_select_options_editor(Shell& shell, std::size_t column, ui::Window& window);

}  // namespace zevadev::app
