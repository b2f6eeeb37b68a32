#pragma once

// The staged update applied at launch: choose the newest staged version, verify it again from
// what lies on disk, replace the installed copy and restart into it. Every failure is logged and
// remembered for the updater thread; start-up then goes on with the running version.
//
// Per staged folder: listed -> deleted (not newer) | skipped (incomplete) | ignored (a newer
// one wins) | deleted (failed verification) | kept (install failed, retried next launch) |
// deleted (installed). The installed copy changes only at the final rename (AppImage) or the
// exchange (release folder). The copy it replaced stays beside it as ".<name>.previous-install"
// until the new version has started once (remove_previous_install), so that a broken release
// can still be rolled back by hand.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/update/policy.hpp"

namespace zevadev::desktop_runtime::update {

struct PendingLaunchFailure {
    std::string message;  // the failure kind's user message
    std::string stage;    // "stage_integrity", "swap" or "launch_apply"
};

// Empties the process-wide slot and returns what it held.
std::optional<PendingLaunchFailure> take_pending_launch_failure();

// Swaps what the two paths name: renameat2 with RENAME_EXCHANGE, or three renames through
// ".<name of b>.previous" where the file system cannot exchange.
std::expected<void, std::string> exchange_paths(const std::filesystem::path& a,
                                                const std::filesystem::path& b);
// The three-rename form alone (what file systems without the exchange get).
std::expected<void, std::string> exchange_paths_by_renames(const std::filesystem::path& a,
                                                           const std::filesystem::path& b);

struct ApplyContext {
    InstallKind install;
    std::filesystem::path updates_folder;
    std::string public_key;
    std::string running_version;
    std::chrono::system_clock::time_point now;
    // Replaces the process image with the executable; returns only when that failed.
    std::function<void(const std::filesystem::path& executable)> restart;
};

enum class ApplyOutcome {
    NothingToInstall,
    Installed,  // restart was called and returned
    Failed,     // logged and put into the pending slot
};

// The apply over explicit inputs; the folder lock of `updates_folder` is taken and kept.
ApplyOutcome apply_staged_update_with(const ApplyContext& context);

// The apply of the running program (detect_install, updates_folder, the build's feed, the
// running version, exec with this process's arguments). Never fails towards its caller; on a
// successful restart it does not return. Installed: the new version is in place but the exec
// failed, so this process runs from a replaced install and must not go on.
ApplyOutcome apply_staged_update(std::string_view running_version);

// Replaces the process image with `executable`, passing this process's own arguments; returns
// only when that failed (logged).
void exec_with_own_arguments(const std::filesystem::path& executable);

// Where the replaced copy of an install is kept until the new version has started.
std::filesystem::path previous_install_path(const InstallKind& install);

// Deletes the kept previous copy; call once the new version's window has opened.
void remove_previous_install();

}  // namespace zevadev::desktop_runtime::update
