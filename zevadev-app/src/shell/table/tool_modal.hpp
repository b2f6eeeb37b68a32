#pragma once

// What the view tools' modals share: their option checkbox, and the end of a change that
// succeeded (its own modal closed by handle, the table reloaded, undo read again).

#include <string>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class Shell;

// A ticked or clear box with its label; the caller adds the click.
ui::Element tool_checkbox(std::string id, std::string label, bool on);

// Whether `window` is still one of the app's windows.
bool window_still_open(ui::App& app, const ui::Window* window);

// Closes `modal` (only that one, wherever it is in the stack), then reloads the shell's active
// table and its undo state.
void finish_tool_change(ui::App& app, ui::Window& window, ui::ModalHandle modal,
                        const ui::WeakEntity<Shell>& shell);

}  // namespace zevadev::app
