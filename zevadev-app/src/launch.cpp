/*
 * Takes the program from a running toolkit to an open main window, and supplies the window
 * geometry, menus and colours used on the way. on_launched is the entry: it prepares components,
 * theme, keys and menus, opens the window, then drains waiting deep links and reports the launch
 * time. The StartupContext is shared by pointer, so the first opening and a later reopen build the
 * shell from the same state. A theme change goes through set_theme_mode, which rebuilds the
 * defaults and lays the program's colours over them again.
 */
#include "zevadev/app/launch.hpp"

#include "zevadev/app/deep_links.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/app/quit.hpp"
#include "zevadev/app/startup.hpp"
#include "shell/shell.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/platform/data_home.hpp"
#include "zevadev/ui/app.hpp"

#include <algorithm>

namespace zevadev::app {

// Centres a window of at most 1280 by 820 on the given display. On a 1920 by 1080 display at the
// origin, the left edge is (1920 - 1280) / 2 = 320 and the top (1080 - 820) / 2 = 130.
ui::WindowOptions main_window_options(const std::optional<ui::Bounds>& display) {
    ui::WindowOptions o;
    o.app_id = platform::kApplicationId;
    o.title = "Zevadev";
    if (display) {
        // A smaller display caps the size, which also keeps the centring offset below from going
        // negative.
        const double w = std::min(1280.0, display->size.width);
        const double h = std::min(820.0, display->size.height);
        // The display's own origin is added because a display need not start at zero when several
        // are joined.
        o.bounds = ui::Bounds{{display->origin.x + (display->size.width - w) / 2,
                               display->origin.y + (display->size.height - h) / 2},
                              {w, h}};
    } else {
        // With no display known there is nothing to centre on, so the full default size is placed
        // at the origin.
        o.bounds = ui::Bounds{{0, 0}, {1280, 820}};
    }
    o.min_size = {1024, 720};
    o.transparent_titlebar = true;
    o.window_controls_position = {9, 9};
    return o;
}

// Items name their actions by string, as the key table does, so renaming an action means changing
// both. The Edit items also carry a role that marks them as the standard editing commands.
std::vector<ui::Menu> application_menus() {
    using ui::EditRole;
    using ui::MenuItem;
    return {
        {"Zevadev",
         {MenuItem::item("About Zevadev", "zevadev::About"), MenuItem::divider(),
          MenuItem::item("Quit Zevadev", "zevadev::Quit")}},
        {"Edit",
         {MenuItem::item("Undo", "input::Undo", EditRole::Undo),
          MenuItem::item("Redo", "input::Redo", EditRole::Redo), MenuItem::divider(),
          MenuItem::item("Cut", "input::Cut", EditRole::Cut),
          MenuItem::item("Copy", "input::Copy", EditRole::Copy),
          MenuItem::item("Paste", "input::Paste", EditRole::Paste),
          MenuItem::item("Select All", "input::SelectAll", EditRole::SelectAll)}},
        {"Window",
         {MenuItem::item("Minimize", "zevadev::MinimizeWindow"),
          MenuItem::item("Zoom", "zevadev::ZoomWindow")}},
        {"Help",
         {MenuItem::item("Contact Support", "zevadev::ContactSupport"),
          MenuItem::item("Report a Security Issue", "zevadev::ReportSecurityIssue"),
          MenuItem::item("What's New", "zevadev::WhatsNew"),
          MenuItem::item("Star Zevadev on GitHub", "zevadev::StarOnGitHub"),
          MenuItem::item("Check for Updates\u2026", "zevadev::CheckForUpdates"),
          MenuItem::item("Third-Party Notices", "zevadev::ThirdPartyNotices"), MenuItem::divider(),
          MenuItem::item("Create Diagnostic Bundle\u2026", "zevadev::CreateDiagnosticBundle")}},
    };
}

// Overrides selected slots of the current theme and leaves the others at their defaults. It reads
// the mode from the theme itself, so the theme must already have the right mode when this runs.
void apply_theme(ui::App& app) {
    ui::Theme& theme = app.theme();
    const bool dark = theme.mode == ui::Appearance::Dark;
    const ui::Rgba danger = ui::rgb(234, 60, 51);
    const ui::Rgba white = ui::rgb(255, 255, 255);
    theme.set("danger", danger);
    // The pressed and hover shades are the same red at 16 and 8 percent opacity, so they take on
    // the colour beneath them; the button slots below stay solid.
    theme.set("danger.active", danger.with_alpha(0.16f));
    theme.set("danger.hover", danger.with_alpha(0.08f));
    theme.set("danger.foreground", white);
    theme.set("danger_button", danger);
    theme.set("danger_button.active", danger);
    theme.set("danger_button.hover", danger);
    theme.set("danger_button.foreground", white);
    // These slots share one green in both modes, which is why the text colours set after the loop
    // do not depend on the mode either.
    for (const char* slot : {"success", "success.active", "success.hover", "success.muted",
                             "success.border", "success.background", "success.strong"})
        theme.set(slot, ui::rgb(119, 190, 59));
    theme.set("success.foreground", ui::rgb(31, 31, 31));
    theme.set("success.muted_foreground", ui::rgb(31, 31, 31));
    for (const char* slot : {"warning", "warning.active", "warning.hover"})
        theme.set(slot, ui::rgb(251, 180, 32));
    theme.set("background", dark ? ui::rgb(19, 20, 18) : ui::rgb(241, 242, 239));
    theme.set("surface", dark ? ui::rgb(30, 36, 26) : ui::rgb(224, 232, 218));
    theme.set("border", dark ? ui::rgb(45, 46, 44) : ui::rgb(212, 213, 210));
    theme.set("overlay", ui::rgb(0, 0, 0, dark ? 0.65f : 0.5f));
    theme.set("text", dark ? ui::rgb(236, 237, 234) : ui::rgb(31, 31, 31));
    theme.set("muted_text", dark ? ui::rgb(160, 163, 157) : ui::rgb(105, 108, 102));
}

// An appearance of 2 forces dark and 1 forces light; other values, 0 included, follow the system.
void set_theme_mode(std::uint8_t appearance, std::uint8_t ui_zoom, ui::Appearance system,
                    ui::App& app) {
    const ui::Appearance mode = appearance == 2   ? ui::Appearance::Dark
                                : appearance == 1 ? ui::Appearance::Light
                                                  : system;
    // Assigning fresh defaults discards the earlier overrides, so apply_theme has to follow at
    // once.
    app.theme() = ui::Theme::defaults(mode);
    apply_theme(app);
    // The zoom is counted in tenths: 10 gives 16, and 12 gives 19.2. Only windows open at this
    // moment are resized.
    for (ui::Window* window : app.windows()) window->set_rem_size(16.0 * ui_zoom / 10.0);
    app.refresh_windows();
}

bool open_main_window(ui::App& app, const std::shared_ptr<StartupContext>& startup) {
    // The builder holds its own share of the startup state but only a reference to the App, which
    // must therefore outlive it.
    auto opened = app.open_window(main_window_options(app.platform().primary_display()),
                                  [&app, startup](ui::Window& window) {
                                      return build_shell_window(window, app, startup);
                                  });
    return opened.has_value();
}

// Keeps to one main window: if any window exists it is brought forward, and a new one is opened
// only when there is none.
void reopen_main_window(ui::App& app, const std::shared_ptr<StartupContext>& startup) {
    if (!app.windows().empty()) {
        activate_windows(app);
        return;
    }
    // A failure here is logged and the program keeps running, unlike at launch, where it is fatal.
    if (!open_main_window(app, startup))
        desktop_runtime::telemetry::append_log_line("window not reopened");
}

// The order matters: the theme and bindings are set before the window is built, and links are
// drained only once it exists.
void on_launched(ui::App& app, const std::shared_ptr<StartupContext>& startup) {
    app.init_component_kit();
    apply_theme(app);
    bind_keys(app);
    app.set_menus(application_menus());
    if (!open_main_window(app, startup)) exit_with_message("failed to open window");
    // The toolkit's own quit on last window closed is switched off in run_program, so this
    // callback has to end the program.
    app.on_window_closed([](ui::App& a) {
        // Other windows may still be open; only the closing of the last one goes on to the
        // shutdown.
        if (!a.windows().empty()) return;
        // Closing the last window takes the same shutdown as a quit.
        run_shutdown_work();
        quit_watchdog(0);
    });
    drain_deep_links(app, startup->links);
    // Measured from the start of run_program, so it includes the work done before the toolkit ran.
    // The lower bound of zero keeps a negative duration out of the report.
    const auto launch = std::max(std::chrono::steady_clock::now() - startup->started,
                                 std::chrono::steady_clock::duration::zero());
    // The client holds the report back while the consent question is open.
    if (auto client = desktop_runtime::telemetry::telemetry_client())
        client->report_launch(desktop_runtime::telemetry::Duration::of(launch));
    // The cast drops fractions: 812.9 ms is logged as 812.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(launch).count();
    desktop_runtime::telemetry::append_log_line("[zevadev] window open launch_ms=" +
                                                std::to_string(ms));
}

}  // namespace zevadev::app
