#pragma once

// The application's one confirmation dialog, asked before every destructive or far-reaching
// step: a warning icon with the question, an optional sentence on what will happen, and the
// buttons "Cancel", the optional alternative and the confirming one. The caller gives every text
// but "Cancel".
//
// Element ids: "confirm" (the dialog), "confirm-message", "confirm-body" (only with a body),
// "cancel", "confirm-alternative" (only with an alternative), "ok".
// Each press runs its action once: "ok" runs `on_confirm` and then closes, "cancel" runs
// `on_cancel` and then closes, the alternative closes first and then runs. Closing by the modal
// layer (Escape) runs `on_cancel`.

#include <functional>
#include <optional>
#include <string>

#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using DialogAction = std::function<void(ui::Window&)>;

struct ConfirmAlternative {
    std::string label;
    DialogAction action;
};

struct ConfirmDialog {
    std::string message;  // the one-line question
    std::string confirm_label;
    std::optional<std::string> body;
    // The confirm button removes data (a delete): it takes the destructive button style.
    bool destructive = false;
    DialogAction on_confirm;
    DialogAction on_cancel;  // may be empty: nothing to do
    std::optional<ConfirmAlternative> alternative;
};

// Pushes the dialog above everything else in the window and returns at once; a second dialog
// stacks above the first.
ui::ModalHandle open_confirm_dialog(ui::Window& window, ConfirmDialog dialog);

}  // namespace zevadev::app
