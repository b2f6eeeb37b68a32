#pragma once

// The default key bindings and the application-level action handlers.

#include <optional>
#include <string_view>
#include <vector>

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

struct DefaultBinding {
    std::string_view keystroke;
    std::string_view action;  // action name
    std::optional<std::string_view> context;
};

// The program's fixed bindings, in installation order.
const std::vector<DefaultBinding>& default_key_bindings();

// Installs the application-level handlers (Quit, About, window and help actions), then adds
// the default bindings to the keymap in one call. A binding that does not parse is an invariant
// failure.
void bind_keys(ui::App& app);

}  // namespace zevadev::app
