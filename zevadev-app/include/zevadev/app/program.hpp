#pragma once

// Program entry: the name-resolution mode, the single-instance lock of the data folder, the
// staged update, the crash hook, then the UI toolkit's event loop.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::desktop_runtime::update {
enum class ApplyOutcome;
}

namespace zevadev::app {

inline constexpr std::string_view kRestartAfterUpdateMessage =
    "Zevadev was updated but could not restart. Open Zevadev again to use the new version.";

// Runs the program; returns only for the ordinary exits of the name-resolution mode.
int run_program(int argc, char** argv);

// Start-up after the staged update: an update that was installed yet not started (its exec
// failed) ends the process with `kRestartAfterUpdateMessage` and status 1, since this process
// runs from an install that was replaced. Any other outcome returns.
void continue_after_staged_update(desktop_runtime::update::ApplyOutcome outcome);

// The data folder's permissions tightened to the owner's bits (0o755 becomes 0o700).
void tighten_data_folder(const std::filesystem::path& folder);

}  // namespace zevadev::app
