#pragma once

class QInputMethodEvent;

namespace zevadev::ui {
class Window;
// Hands a Qt input-method event (commit, then pre-edit with its cursor) to the focused input.
void deliver_input_method_event(Window& w, const QInputMethodEvent& e);
}  // namespace zevadev::ui
