#pragma once

// The small modal in which a dashboard part gets a new name: one text input holding the current
// name, "Cancel" and "Rename" (Enter renames too). The dialog closes whatever the rename does;
// a failure shows on the dashboard.
//
// Element ids, from the prefix: "<prefix>" (the dialog), "<prefix>-body", "<prefix>-name" (the
// input), "<prefix>-cancel", "<prefix>-save".

#include <functional>
#include <string>

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

struct NameDialog {
    std::string id_prefix;
    std::string title;        // "Rename section"
    std::string placeholder;  // "Section name"
    std::string name;         // what the input shows first
};

// `rename` gets the input's text trimmed at both ends.
void open_name_dialog(ui::Window& window, NameDialog dialog,
                      std::function<void(std::string)> rename);

}  // namespace zevadev::app
