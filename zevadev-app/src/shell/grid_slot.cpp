#include "shell/grid_slot.hpp"

#include "shell/shell.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

// Until the grid view joins the shell the slot only remembers which table it was asked for,
// and the grid area says that the table's records can't be shown yet.

void open_grid_table(Shell& shell, const std::string& table_id, bool, ui::App&) {
    shell.grid_table_id = table_id;
}

bool grid_shows(const Shell& shell, const std::string& table_id) {
    return !shell.grid_table_id.empty() && shell.grid_table_id == table_id;
}

void set_grid_zoom(Shell&, std::uint8_t) {}

void release_grid(Shell& shell) {
    shell.grid.reset();
    shell.grid_table_id.clear();
}

ui::Element grid_element(Shell& shell, ui::ViewContext<Shell>& cx) {
    if (shell.grid_table_id.empty()) return ui::Element::div();
    const ui::Theme& theme = cx.app().theme();
    return ui::Element::div()
        .id("grid")
        .flex_col()
        .items_center()
        .justify_center()
        .grow()
        .w_full()
        .min_h(ui::px(0))
        .child(ui::Element::text("This table's records can't be shown in this version yet.")
                   .id("grid-unavailable")
                   .text_color(theme.color("muted_text")));
}

}  // namespace zevadev::app
