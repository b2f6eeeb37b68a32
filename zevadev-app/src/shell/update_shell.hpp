#pragma once

// The one path by which event handlers change the shell: upgrade the weak handle, run the
// action once with the shell, the window and the shell's update context. A released shell
// makes it a silent no-op. Background results do not come this way: they update the shell
// through the executor's completion on the UI thread.

#include <functional>

#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/events.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

using ShellAction = std::function<void(Shell&, ui::Window&, ui::EntityContext&)>;

// Must not be called from inside another update of the shell (the toolkit's lease forbids it).
void update_shell_weak(const ui::WeakEntity<Shell>& shell, ui::Window& window,
                       const ShellAction& action);

// A click handler that runs `f(shell, window)` through `update_shell_weak` and redraws. It holds
// only the shell's weak handle and the values `f` copied at draw time.
template <class F>
std::function<void(const ui::ClickEvent&, ui::EventContext&)> on_shell_click(
    ui::WeakEntity<Shell> self, F f) {
    return [self = std::move(self), f = std::move(f)](const ui::ClickEvent&,
                                                      ui::EventContext& ecx) {
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
            f(s, w);
            c.notify();
        });
    };
}

}  // namespace zevadev::app
