/*
 * Derives the status bar's text, percentage and button label from a CloudMoveStatus, and carries
 * out the button's click. The move itself is not done here: a click wakes the worker, calls a
 * hook, starts the sign-in or opens Settings. The label and the click choose by the same kinds and
 * stop reasons, so a case added to one needs its match in the other.
 */
#include "shell/status/cloud_move.hpp"

#include <algorithm>

#include "shell/shell.hpp"
#include "shell/sidebar/account_actions.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

// The stop reasons that have a button; a stop with another value shows its text alone.
constexpr std::uint8_t kKeptOnDevice = 0, kSignInNeeded = 2, kNoRegion = 4;

}  // namespace

// Only the first working phase is measured; the later ones are fixed steps above its limit of 90.
// The result stays at 99 or below, so the text does not claim 100% while the move is still going
// on.
std::optional<std::uint32_t> cloud_move_percent(const CloudMoveStatus& status) {
    switch (status.phase) {
        case 0:
            return 0;
        case 1: {
            // Avoids dividing by zero when there are no items.
            if (status.items_total == 0) return 0;
            const std::uint32_t done = std::min(status.items_done, status.items_total);
            // Multiplied before dividing, as dividing first would give 0 for every unfinished
            // share: 19 of 45 is 1710 / 45 = 38. The counts have 16 bits, so the product is at
            // most 65535 * 90 = 5,898,150 and fits in 32 bits.
            return done * 90u / status.items_total;
        }
        case 2:
            return 95;
        case 3:
            return 99;
        default:
            return std::nullopt;
    }
}

std::optional<std::string> cloud_move_text(const CloudMoveStatus& status) {
    switch (status.kind) {
        case CloudMoveStatus::kMoving: {
            auto percent = cloud_move_percent(status);
            if (!percent) return std::nullopt;
            return "Syncing to cloud \u00b7 " + std::to_string(*percent) + "%";
        }
        case CloudMoveStatus::kSynced:
            return "Synced to cloud";
        case CloudMoveStatus::kPaused:
            return "Sync to cloud paused \u00b7 retrying in " +
                   std::to_string(status.retry_delay_s) + "s";
        case CloudMoveStatus::kStopped:
            // Only this reason has its own wording; the sign-in and region stops share the general
            // text and are told apart by the button's label.
            return status.stop_reason == kKeptOnDevice ? "Kept on this device"
                                                       : "Sync to cloud stopped";
        default:
            return std::nullopt;
    }
}

std::optional<std::string> cloud_move_action_label(const CloudMoveStatus& status) {
    if (status.kind == CloudMoveStatus::kPaused) return "Retry";
    if (status.kind != CloudMoveStatus::kStopped) return std::nullopt;
    switch (status.stop_reason) {
        case kKeptOnDevice:
            return "Open cloud workspace";
        case kSignInNeeded:
            return "Sign in";
        case kNoRegion:
            return "Choose a region";
        default:
            return std::nullopt;
    }
}

void run_cloud_move_action(Shell& shell, ui::Window& window) {
    if (!shell.cloud_move_status) return;
    // A copy, because the hooks and calls below are given the shell and could change its status
    // while this function still reads it.
    const CloudMoveStatus status = *shell.cloud_move_status;
    if (status.kind == CloudMoveStatus::kPaused) {
        shell.cloud_move_error.reset();
        // With no move worker installed there is nothing to wake; the error is cleared anyway.
        if (shell.cloud_move_hooks.wake_move_worker) shell.cloud_move_hooks.wake_move_worker();
        return;
    }
    if (status.kind != CloudMoveStatus::kStopped) return;
    switch (status.stop_reason) {
        case kKeptOnDevice:
            if (shell.cloud_move_hooks.open_cloud_copy)
                shell.cloud_move_hooks.open_cloud_copy(shell, window);
            else
                shell.action_error =
                    "Opening the cloud workspace isn't available in this version yet.";
            return;
        case kSignInNeeded:
            start_sign_in(shell, window.app());
            return;
        case kNoRegion:
            shell.activate_tab(TabKey::of_surface(kSettingsSurface), window.app());
            return;
        default:
            return;
    }
}

}  // namespace zevadev::app
