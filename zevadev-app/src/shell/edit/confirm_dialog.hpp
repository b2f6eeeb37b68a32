#pragma once

// The shared confirm dialog "confirm": a title, an optional message, a cancel button and the
// confirm button. Confirming runs the confirm action; dismissing (the cancel button or Escape)
// runs the cancel action; either closes the dialog.

#include <functional>
#include <optional>
#include <string>

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

struct ConfirmRequest {
    std::string title;
    std::string confirm_caption;
    std::optional<std::string> message;
    // The confirm button removes data (a delete): it takes the destructive button style.
    bool destructive = false;
    std::function<void(ui::Window&)> on_confirm;
    std::function<void()> on_cancel;
};

// Pushes the dialog as the window's top modal. Element ids: "confirm", "confirm-title",
// "confirm-message", "confirm-cancel", "confirm-ok".
void open_confirm_dialog(ui::Window& window, ConfirmRequest request);

}  // namespace zevadev::app
