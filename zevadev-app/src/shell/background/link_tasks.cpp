/*
 * Applies links and network events to the shell. The invite, interface and hub functions all end
 * in one helper that records the telemetry event, adds a missing tab and switches the active
 * surface. A network change arrives from the route watch thread or the resume observer, both
 * through a weak handle, and raises the shared counter before the slow re-arm is handed to an
 * executor.
 */
#include "shell/background/link_tasks.hpp"

#include <algorithm>
#include <utility>

#include "shell/background/network_watch.hpp"
#include "shell/shell.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

namespace {

namespace tm = desktop_runtime::telemetry;

// The active surface is compared before it is overwritten, so asking for the surface already in
// front records no event.
void bring_surface_to_front(Shell& shell, std::uint8_t code,
                            tm::events::SurfaceOpened::Surface event_surface) {
    if (shell.active_surface != code)
        tm::capture_event_if_enabled(tm::events::SurfaceOpened{event_surface});
    if (std::find(shell.surface_tabs.begin(), shell.surface_tabs.end(), code) ==
        shell.surface_tabs.end())
        shell.surface_tabs.push_back(code);
    shell.active_surface = code;
}

}  // namespace

void wipe_string_buffer(std::string& text) noexcept {
    // Spare capacity may hold an older, longer code: wipe up to the capacity, not the size.
    // Growing to the capacity never reallocates.
    text.resize(text.capacity());
    // Must come before clear(), which sets the size to 0: the wipe would then cover no bytes.
    platform::secure_wipe(text.data(), text.size());
    text.clear();
}

void wipe_invite_code(std::optional<std::string>& code) noexcept {
    if (!code) return;
    wipe_string_buffer(*code);
    code.reset();
}

void apply_invite_code(Shell& shell, std::string code) {
    // Assigning over a waiting code could free its buffer with the text still in it, so it is
    // wiped first.
    wipe_invite_code(shell.pending_invite_code);
    shell.pending_invite_code = std::move(code);
    bring_surface_to_front(shell, kSettingsSurface, tm::events::SurfaceOpened::Surface::Settings);
}

void open_interface(Shell& shell, std::string interface_id) {
    shell.open_interface_name.reset();
    shell.open_interface_page_name.reset();
    shell.open_dashboard = std::move(interface_id);
    bring_surface_to_front(shell, kInterfacesSurface,
                           tm::events::SurfaceOpened::Surface::Interfaces);
}

void open_interfaces_hub(Shell& shell) {
    shell.open_interface_name.reset();
    shell.open_interface_page_name.reset();
    // The hub shares its surface code with single interfaces; an empty id is what tells it apart.
    shell.open_dashboard.reset();
    bring_surface_to_front(shell, kInterfacesSurface,
                           tm::events::SurfaceOpened::Surface::Interfaces);
}

void on_network_change(Shell& shell, ui::App& app) {
    // Comes before the early return, so the counter moves even when no cloud-run state is
    // installed.
    network_generation().fetch_add(1);
    if (!shell.run_budget) return;
    // The re-arm may wait for a cloud client's network work: keep it off the UI thread.
    app.executors()
        .spawn([state = shell.run_budget] { state->rearm_stalled_runs(); }, [] {})
        .detach();
}

void start_network_reactions(Shell& shell, ui::App& app) {
    const ui::WeakEntity<Shell> weak = shell.self;
    auto& foreground = app.executors().foreground();
    // Called on the watch thread with the channel's lock held, so it only posts; the shell is
    // touched later, on the UI thread.
    auto started = start_network_watch([weak, &foreground, &app] {
        foreground.post([weak, &app] {
            (void)weak.update([&](Shell& s, ui::EntityContext&) { on_network_change(s, app); });
        });
    });
    if (started) {
        // The handle's destructor closes the channel, so the watch lasts only as long as this
        // pointer is held.
        shell.network_watch = std::shared_ptr<NetworkWatchHandle>(std::move(*started));
    } else {
        tm::append_log_line("network watch not started: " + started.error());
    }
    // A wake can leave the local addresses unchanged, which the route watch would not report.
    app.on_resumed([weak](ui::App& a) {
        (void)weak.update([&](Shell& s, ui::EntityContext&) { on_network_change(s, a); });
    });
}

}  // namespace zevadev::app
