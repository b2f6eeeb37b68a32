#pragma once

// The history rail's filter and sort forms: the shared commit-list forms hosted by the shell's
// `TableHistory`, reloading the rail through `refresh_history_panel`. While either is open the
// window's click-away backdrop closes both.

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class Shell;

// Opening copies the applied filter (or sort) into the working copy and closes the other form.
void set_history_filter_open(Shell& shell, bool open);
void set_history_sort_open(Shell& shell, bool open);

// Apply closes the form; Clear leaves it open with one blank row (or the default sort).
void apply_history_filter(Shell& shell, ui::App& app);
void clear_history_filter(Shell& shell, ui::App& app);
void apply_history_sort(Shell& shell, ui::App& app);
void clear_history_sort(Shell& shell, ui::App& app);

// The header's "history-filter" and "history-sort" buttons with their badges and popovers.
ui::Element render_history_filter_button(Shell& shell, ui::ViewContext<Shell>& cx);
ui::Element render_history_sort_button(Shell& shell, ui::ViewContext<Shell>& cx);

}  // namespace zevadev::app
