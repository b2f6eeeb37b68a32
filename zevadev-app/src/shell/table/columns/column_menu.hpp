#pragma once

// The column header menu of one column and the menu for several selected columns: which items
// they hold, in which order, with which ids, labels and icons. Built anew at every opening from
// what the shell holds then; each action keeps only the shell's weak handle and the values it
// captured (an action whose shell is gone does nothing).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/table/grid_columns.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/menu.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

struct FieldTypeChoice {
    std::string_view key;
    std::string_view label;
    std::string_view description;
    std::string_view icon;
    model::FieldType::Kind kind;
};

// Text, Number, Date, URL, Email, Phone, Single select, Multi select, Boolean, JSON: the types
// the change-type and insert submenus and the add-column menu offer.
extern const std::array<FieldTypeChoice, 10> FIELD_TYPE_CHOICES;

// The field type a choice creates: default options, select types without choices.
model::FieldType field_type_of_choice(const FieldTypeChoice& choice);

// The action of one "change-type-<key>" entry of the column menu.
struct ChangeTypeEntry {
    model::FieldType target;  // plain, without options
    std::string label;        // the type choice's label
    std::size_t column = 0;   // field index in the open table
};

// Starts the type change of the entry's column to a copy of its target (the change decides
// what an index that no longer names a column does).
void run_change_type_entry(const ChangeTypeEntry& entry, Shell& shell, ui::Window& window);

enum class InsertSide : std::uint8_t { Left = 0, Right = 1 };

// What the single-column menu reads of column (field index) `column`.
struct ColumnMenuInput {
    std::size_t column = 0;
    std::optional<std::string> field_id;  // none when the index names no field
    model::FieldType field_type;
    ColumnFormulaKind formula_kind = ColumnFormulaKind::None;
    std::uint64_t row_count = 0;   // rows the grid shows for the active view
    std::string currency;          // the workspace currency code
    std::size_t frozen_count = 0;  // 0 unless the column is frozen, else the frozen count
    bool is_enrichment = false;
    bool is_waterfall = false;
};

// The single-column menu, the waterfall item included when `is_waterfall`.
// A menu entry whose pick runs `action` as an update of the shell and redraws it.
ui::MenuEntry shell_menu_entry(std::string id, std::string label, std::string icon,
                               ui::WeakEntity<Shell> shell,
                               std::function<void(Shell&, ui::Window&)> action);

std::vector<ui::MenuEntry> build_column_menu(const ColumnMenuInput& input,
                                             ui::WeakEntity<Shell> shell);

// Appends the submenu "Insert 1 column right"/"left": the ten types, "Formula", "Enrichment".
void insert_column_submenu(std::vector<ui::MenuEntry>& menu, std::size_t column, InsertSide side,
                           std::string label, ui::WeakEntity<Shell> shell);

// What the selection menu reads: the selected field ids, the display order as field ids and
// the grid's frozen count.
struct SelectionMenuInput {
    std::vector<std::string> selected;
    std::vector<std::string> display;
    std::size_t frozen_count = 0;
};

// "columns-freeze"/"columns-unfreeze" (only for a selection of exactly the leading columns),
// "columns-move-left", "columns-move-right", "columns-hide", "columns-delete".
std::vector<ui::MenuEntry> build_selection_menu(const SelectionMenuInput& input,
                                                ui::WeakEntity<Shell> shell);

}  // namespace zevadev::app
