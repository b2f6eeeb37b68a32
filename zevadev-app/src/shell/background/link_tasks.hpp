#pragma once

// What the shell does with the links handed over by the link queue, and its reaction to a
// network change or a wake from sleep. All of it runs on the UI thread inside an update of the
// shell.

#include <memory>
#include <optional>
#include <string>

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class Shell;

// Overwrites a string's whole buffer, its text and spare capacity, with zero bytes; the string
// is left empty with its buffer.
void wipe_string_buffer(std::string& text) noexcept;
// Wipes a held code's whole buffer, then releases it.
void wipe_invite_code(std::optional<std::string>& code) noexcept;

// Keeps `code` for the settings page (wiping a code already waiting) and brings the settings
// surface to the front.
void apply_invite_code(Shell& shell, std::string code);

// Shows interface `interface_id` on the interfaces surface and brings that surface to the front;
// the title waits for the new dashboard to publish its own.
void open_interface(Shell& shell, std::string interface_id);
// Shows the interfaces hub the same way.
void open_interfaces_hub(Shell& shell);

// The cloud-run state of the open cloud workspace as the network reaction needs it: re-arms the
// watching of runs whose watch stopped. May wait on network work, so it never runs on the UI
// thread.
class CloudRunRearm {
public:
    virtual ~CloudRunRearm() = default;
    virtual void rearm_stalled_runs() = 0;
};

// Raises `network_generation` and, when a cloud-run state is installed, starts its re-arm on the
// background executor.
void on_network_change(Shell& shell, ui::App& app);

// Starts the route watch (its handle lives in the shell) and registers the wake observer; both
// run `on_network_change` through the shell's weak handle. A watch that cannot start is logged
// and only the wake observer remains.
void start_network_reactions(Shell& shell, ui::App& app);

}  // namespace zevadev::app
