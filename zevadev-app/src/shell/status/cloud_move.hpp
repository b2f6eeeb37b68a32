#pragma once

// The state of moving the open workspace to the cloud as the status bar shows it, the sentences
// it reads as, and the entry points the move subsystem installs for the bar's button.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

struct CloudMoveStatus {
    static constexpr std::uint8_t kMoving = 0, kSynced = 1, kPaused = 2, kStopped = 3;
    std::uint8_t kind = kMoving;  // a value outside the four shows nothing
    // Stopped only: 0 the workspace was kept on this device, 2 sign-in needed, 4 no region chosen.
    std::uint8_t stop_reason = 0;
    std::uint16_t phase = 0;  // Moving: 0 to 3
    std::uint16_t items_done = 0, items_total = 0;
    std::uint64_t retry_delay_s = 0;  // Paused
};

// Installed by the move subsystem; an empty hook means the step is not available in this build.
struct CloudMoveHooks {
    std::function<void()> wake_move_worker;  // try again at once
    std::function<void(Shell&, ui::Window&)> open_cloud_copy;
};

// The move's progress in percent: phase 0 is 0, phase 1 the share of items done scaled to 90
// (items done capped at the total; 0 without items), phase 2 is 95, phase 3 is 99. None for
// another phase.
std::optional<std::uint32_t> cloud_move_percent(const CloudMoveStatus& status);
// "Syncing to cloud · 38%", "Synced to cloud", …; none for a kind outside the four.
std::optional<std::string> cloud_move_text(const CloudMoveStatus& status);
// The label of the button beside the text: "Retry" while paused, and for a stop with reason 0,
// 2 or 4 "Open cloud workspace", "Sign in" or "Choose a region"; none otherwise.
std::optional<std::string> cloud_move_action_label(const CloudMoveStatus& status);

// The button's click, by its label's meaning. Retry clears `cloud_move_error` and wakes the
// worker; Open cloud workspace and Sign in hand over to the account side; Choose a region
// shows the Settings surface. The caller redraws.
void run_cloud_move_action(Shell& shell, ui::Window& window);

}  // namespace zevadev::app
