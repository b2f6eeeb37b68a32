/*
 * Draws the option checkbox of the tool modals and completes a successful change, after the caller
 * has checked that its window still exists.
 */
#include "shell/table/tool_modal.hpp"

#include <algorithm>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/chrome/history_state.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

ui::Element tool_checkbox(std::string id, std::string label, bool on) {
    return ui::Element::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .gap(ui::px(8))
        .checked(on)
        .cursor(ui::CursorStyle::Pointer)
        .child(ui::Element::icon(on ? "square-check" : "square").size(ui::px(14)))
        .child(ui::Element::text(std::move(label)));
}

// Compares addresses without following `window`, so the pointer of a closed window may be passed.
bool window_still_open(ui::App& app, const ui::Window* window) {
    const auto open = app.windows();
    return std::find(open.begin(), open.end(), window) != open.end();
}

void finish_tool_change(ui::App& app, ui::Window& window, ui::ModalHandle modal,
                        const ui::WeakEntity<Shell>& shell) {
    // Closing comes first and does not depend on the shell: if that is gone, the modal still
    // closes and only the reload is skipped.
    window.close_modal(modal);
    (void)shell.update([&](Shell& s, ui::EntityContext& cx) {
        reload_active_table(s, app);
        refresh_history_state(s, app);
        cx.notify();
    });
}

}  // namespace zevadev::app
