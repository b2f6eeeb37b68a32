#pragma once

// The launch callback and the main window: theme, key bindings, application menus, the window
// options and the window routines reused by the reopen callback.

#include "zevadev/ui/geometry.hpp"
#include "zevadev/ui/platform.hpp"
#include "zevadev/ui/window.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

struct LinkHandlerState;
struct StartupContext;

// The main window's options for the primary display (none: 1280 x 820 at the origin).
ui::WindowOptions main_window_options(const std::optional<ui::Bounds>& display);

// The four application menus.
std::vector<ui::Menu> application_menus();

// Writes the program's palette into the toolkit theme for its current mode.
void apply_theme(ui::App& app);

// The theme for the user's appearance choice (0 follows `system`, 1 light, 2 dark): the
// program's palette over the mode's defaults, every window's text size for `ui_zoom` tenths
// (16 px at 10), then every window redrawn.
void set_theme_mode(std::uint8_t appearance, std::uint8_t ui_zoom, ui::Appearance system,
                    ui::App& app);

// Opens a main window whose root view is a new shell; false when the platform could not.
bool open_main_window(ui::App& app, const std::shared_ptr<StartupContext>& startup);

// The desktop asked the running program to show itself.
void reopen_main_window(ui::App& app, const std::shared_ptr<StartupContext>& startup);

// The launch callback: kit, theme, bindings, menus, main window, window-closed observer, the
// command-line links and the launch report.
void on_launched(ui::App& app, const std::shared_ptr<StartupContext>& startup);

}  // namespace zevadev::app
