/*
 * Keeps the shell's single `list_focus` in step with the pointer. Rows set it when entered, and
 * containers clear it when left or scrolled. Both reach the shell through a weak handle and ask
 * for a redraw only when the value changes.
 */
#include "shell/status/list_focus.hpp"

#include <utility>

#include "shell/shell.hpp"
#include "shell/update_shell.hpp"

namespace zevadev::app {

using ui::Element;

Element list_focus_row(Element row, std::string list, std::size_t position,
                       ui::WeakEntity<Shell> self) {
    row.on_hover([self, list, position](bool entered, ui::EventContext& ecx) {
        if (!entered) return;
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window&, ui::EntityContext& c) {
            // While a row is being dragged, the rows it passes over leave the focus as it was.
            if (s.list_drag) return;
            ListFocus f{list, position};
            if (s.list_focus == f) return;
            s.list_focus = std::move(f);
            c.notify();
        });
    });
    return row;
}

Element list_focus_container(Element container, std::string list, ui::WeakEntity<Shell> self) {
    auto clear = [self, list](ui::EventContext& ecx) {
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window&, ui::EntityContext& c) {
            // If a row of list B is entered before list A reports the pointer leaving, the focus
            // already names B, and A must not clear it.
            if (!s.list_focus || s.list_focus->list_id != list) return;
            s.list_focus.reset();
            c.notify();
        });
    };
    container.on_hover([clear](bool entered, ui::EventContext& ecx) {
        if (!entered) clear(ecx);
    });
    // Scrolling can move the rows under a resting pointer, so the recorded position may no longer
    // be the row beneath it.
    container.on_scroll_wheel(
        [clear](const ui::ScrollWheelEvent&, ui::EventContext& ecx) { clear(ecx); });
    return container;
}

}  // namespace zevadev::app
