/*
 * Connects a new shell to the app: the shutdown hooks first, then the appearance and activation
 * observers, the account task, the optional update check and network watch, and last the initial
 * theme. The two observers hold the shell weakly, so they do nothing to it once it is released.
 */
#include "shell/background/shell_tasks.hpp"

#include <utility>

#include "shell/background/link_tasks.hpp"
#include "shell/background/quit_hook.hpp"
#include "shell/background/ui_post.hpp"
#include "shell/shell.hpp"
#include "zevadev/app/launch.hpp"
#include "zevadev/desktop_runtime/update/updater.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

// Lives outside the shell, so it can be read without one; it holds 0 until the start-up code below
// stores the preference.
std::atomic<std::uint8_t>& app_link_color() {
    static std::atomic<std::uint8_t> color{0};
    return color;
}

void start_shell_tasks(const ui::Entity<Shell>& shell, ui::Window& window, ui::App& app,
                       ShellTaskOptions options) {
    const ui::WeakEntity<Shell> weak = shell.downgrade();
    install_shell_shutdown(shell, app);

    // The desktop switched between light and dark: a shell that follows the system follows it.
    app.on_appearance_changed([weak](ui::App& a, ui::Appearance system) {
        // Copied out so that the theme is set after the shell's update has ended; for a released
        // shell the theme is left alone.
        std::uint8_t appearance = 0, zoom = 10;
        const bool live = weak.update([&](Shell& s, ui::EntityContext&) {
                                  appearance = s.appearance;
                                  zoom = s.ui_zoom;
                              })
                              .has_value();
        if (live) set_theme_mode(appearance, zoom, system, a);
    });
    // Only compared with the active window, not dereferenced.
    ui::Window* own = &window;
    app.on_window_activated([weak, own](ui::App& a, ui::Window&) {
        (void)weak.update([&](Shell& s, ui::EntityContext&) {
            // Chat notifications are posted only while the window is in the background.
            s.window_inactive = a.active_window() != own;
        });
    });

    start_account_task(shell, app, std::move(options.account));

    if (options.update_check) {
        auto ui_post = std::make_shared<UiPost>(app);
        // Closes the post when the shell goes, even if the update checker still holds its share.
        shell.on_release([ui_post] { ui_post->close(); }).detach();
        (void)start_update_checker(shell, ui_post, std::move(options.update_check));
    }

    std::uint8_t appearance = 0, zoom = 10;
    shell.update([&](Shell& s, ui::EntityContext&) {
        if (options.network_watch) start_network_reactions(s, app);
        window.focus(s.focus_handle);
        appearance = s.appearance;
        zoom = s.ui_zoom;
        app_link_color().store(s.prefs.link_color);
    });
    // The observer above hears only later switches, so the system's present appearance is read and
    // applied once here.
    set_theme_mode(appearance, zoom, app.platform().appearance(), app);
}

}  // namespace zevadev::app
