#pragma once

// Facts about the running copy that start-up and the self-update depend on: the single-instance
// lock of a folder, how the executable was installed, where updates are staged, and what
// "newer" means for version texts.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "zevadev/platform/file_ops.hpp"

namespace zevadev::desktop_runtime::update {

// An exclusive advisory lock on "<folder>/.instance.lock", held while this object lives. The
// descriptor is close-on-exec, so a restart by exec drops it and the new image locks again.
class FolderLock {
public:
    explicit FolderLock(platform::FileLock lock) noexcept : lock_(std::move(lock)) {}
    bool held() const noexcept { return lock_.held(); }

private:
    platform::FileLock lock_;
};

struct HeldElsewhere {};

// The lock, HeldElsewhere when another process holds it, or the I/O error. Creates the folder.
std::variant<FolderLock, HeldElsewhere, std::error_code> lock_folder(
    const std::filesystem::path& folder);

// The fatal start-up texts for the two failures of lock_folder.
inline constexpr std::string_view kLockIoErrorMessage =
    "Zevadev could not lock its data folder, so it did not open.";
inline constexpr std::string_view kAlreadyOpenMessage =
    "Zevadev is already open. Switch to its window: two copies would write the same workspaces.";

struct AppImageInstall {
    std::filesystem::path appimage;
};
struct TarballInstall {
    std::filesystem::path root;
};
using InstallKind = std::variant<AppImageInstall, TarballInstall>;

// The executable's file name inside a release folder's "bin".
inline constexpr std::string_view kReleaseExecutableName = "zevadev-app";

// "x86_64" or "aarch64".
std::string_view build_architecture();

// "linux-<arch>", with "-appimage" for an AppImage install.
std::string platform_key(const std::optional<InstallKind>& install);

// How the running executable was installed; none for a copy that is not an installed release.
std::optional<InstallKind> detect_install();
// The same decision for a given executable path and environment values (for tests).
std::optional<InstallKind> detect_install_at(const std::filesystem::path& executable,
                                             const char* appimage_env, const char* appdir_env);

// <data folder>/updates, or the error "no app data dir". Not created.
std::expected<std::filesystem::path, std::string> updates_folder();

// True when a new file can be created in the folder that contains `path`.
bool install_location_writable(const std::filesystem::path& path);

std::filesystem::path restart_executable_path(const InstallKind& install);

// True exactly when ZEVADEV_DISABLE_AUTO_UPDATE is "1"; read once per process.
bool auto_update_disabled();

// "1", "0.1.70", "10.2.3.4": non-empty runs of ASCII digits separated by single dots.
bool is_dotted_number(std::string_view text);

using VersionTriple = std::array<std::uint32_t, 3>;
// The first three dot-separated pieces as unsigned numbers (optional "+"); a bad piece reads 0.
VersionTriple parse_version_triple(std::string_view text);

}  // namespace zevadev::desktop_runtime::update
