#pragma once

// The table bar's panels: fields (show, hide, drag into order), sort, filter (conditions and
// one level of groups) and the views list. Each is drawn from the shell's state on every frame
// and keeps nothing of its own; a handler changes the grid's table tools state, redraws, and
// leaves the store writes to the column layout, view query and view command tasks.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/table/panels/value_pickers.hpp"
#include "zevadev/ui/calendar.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class App;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

// What the panels keep in the shell between frames.
struct TablePanelsState {
    // The sortable row under the pointer while nothing is dragged: list key and position.
    std::optional<std::pair<std::string, std::size_t>> hovered_row;
    // The view whose name is being edited, and its input.
    std::optional<std::string> renaming_view_id;
    std::optional<ui::Entity<ui::TextInput>> view_rename_input;
    std::vector<ui::Subscription> view_rename_events;
    // The pointer is over the rename editor: a focus loss then comes from a press on its own
    // buttons, which decide themselves.
    bool pointer_in_rename = false;
    // The focus of the sort and filter forms, whose keys work while it is inside them.
    ui::FocusHandle form_focus = ui::FocusHandle::make();
    // The focus of an open operator list or date picker, which have no input of their own.
    ui::FocusHandle picker_focus = ui::FocusHandle::make();
    // Per filter row: the highlighted entry of its choice or date picker, and whether the date
    // picker shows its calendar instead of the presets.
    struct ValuePickerKeys {
        std::optional<PickerHighlight> highlight;
        bool calendar = false;
    };
    std::vector<ValuePickerKeys> value_keys;
    // The calendar of the open date picker: its row and the view; a range's first pick.
    std::optional<std::pair<std::size_t, ui::Entity<ui::Calendar>>> calendar;
    std::optional<ui::CalendarDate> range_start;
};

ui::Element render_fields_panel(Shell& shell, ui::ViewContext<Shell>& cx);
ui::Element render_sort_panel(Shell& shell, ui::ViewContext<Shell>& cx);
ui::Element render_filter_panel(Shell& shell, ui::ViewContext<Shell>& cx);
ui::Element render_views_list(Shell& shell, ui::ViewContext<Shell>& cx);

// Opens the filter panel on what the view applies: the pending rows reloaded, the value
// editors loaded with them, the sort panel closed.
void open_filter_panel(Shell& shell, ui::Window& window);
// The value editors resized to the pending filter rows and given their values.
void rebuild_filter_inputs(Shell& shell, ui::App& app);

// The views list's rename: the input takes the view's name and the focus; commit sends the
// trimmed name when it is new and not empty; both close the editor.
void start_view_rename(Shell& shell, const std::string& view_id, ui::Window& window);
void commit_view_rename(Shell& shell, ui::App& app);
void cancel_view_rename(Shell& shell);

}  // namespace zevadev::app
