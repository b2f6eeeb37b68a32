/*
 * Finds the user's data directory from XDG_DATA_HOME, then HOME, then the password database, and
 * names the application's folder inside it without creating anything.
 */
#include "zevadev/platform/data_home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zevadev::platform {

std::optional<std::filesystem::path> data_home() {
    // The XDG base directory specification says to ignore relative paths, so those fall through to
    // HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return std::filesystem::path(home) / ".local" / "share";
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry still returns 0, with `found` null, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0')
        return std::filesystem::path(found->pw_dir) / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> data_folder() {
    auto home = data_home();
    if (!home) return std::nullopt;
    return *home / kApplicationId;
}

}  // namespace zevadev::platform
