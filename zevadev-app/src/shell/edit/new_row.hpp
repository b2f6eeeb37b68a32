#pragma once

// The "New row" button below the grid: adds one record that matches the view's filter where
// the filter pins a value, then the grid reloads. A record the view's filter hides is still
// shown once, as the trailing row after the view's rows.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/ui/element.hpp"

namespace zevadev::ui {
class Executors;
struct Theme;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

struct NewRowResult {
    std::string table_id;
    std::string record_id;
    bool in_view = false;        // shown in its place after the reload
    bool keep_trailing = false;  // the grid keeps the trailing row: hidden by the view, or no sort
};

// Adds the row on the background executor and hands the result (or the failure's sentence) to
// `done` on the UI thread.
void spawn_add_row(ui::Executors& executors, desktop_runtime::WorkspaceConnection connection,
                   std::string table_id, query::FilterSpec filter, bool view_has_sort,
                   std::function<void(std::expected<NewRowResult, std::string>)> done);

// The button "add-row" labelled "New row".
ui::Element render_new_row_button(const ui::Theme& theme,
                                  std::function<void(ui::Window&)> on_click);

}  // namespace zevadev::app
