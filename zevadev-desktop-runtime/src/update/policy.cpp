/*
 * Finds out how the running program was installed and supplies the update rules that depend on it.
 * Detection turns the executable's path and two environment variables into an AppImage install, a
 * tarball install or nothing, and that result then picks the platform key and the path to restart
 * from. The tarball branch shares its strict version check with callers, while the version parser
 * is lenient and turns bad pieces into zero. The remaining functions answer separate questions
 * about folders, locks and whether updates are switched off.
 */
#include "zevadev/desktop_runtime/update/policy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "zevadev/platform/data_home.hpp"
#include "zevadev/platform/file_ops.hpp"

namespace zevadev::desktop_runtime::update {

// The folder is made first because the lock file lives inside it. A lock held elsewhere is a
// normal outcome with its own type, not an error. On success the lock moves into the returned
// FolderLock, so the caller owns it from then on.
std::variant<FolderLock, HeldElsewhere, std::error_code> lock_folder(
    const std::filesystem::path& folder) {
    // An error_code with value 0 reads as success, so a failure that carries no error number is
    // reported as EIO.
    if (auto made = platform::create_private_folders(folder); !made)
        return std::error_code(made.error().error_number ? made.error().error_number : EIO,
                               std::generic_category());
    auto lock = platform::FileLock::try_acquire(folder / ".instance.lock");
    if (lock) return FolderLock(std::move(*lock));
    if (lock.error().kind == platform::FileErrorKind::WouldBlock) return HeldElsewhere{};
    return std::error_code(lock.error().error_number ? lock.error().error_number : EIO,
                           std::generic_category());
}

std::string_view build_architecture() {
#if defined(__aarch64__)
    return "aarch64";
#else
    return "x86_64";
#endif
}

std::string platform_key(const std::optional<InstallKind>& install) {
    std::string key = "linux-";
    key += build_architecture();
    if (install && std::holds_alternative<AppImageInstall>(*install)) key += "-appimage";
    return key;
}

namespace {

// Whole-component containment: /a/bc is not inside /a/b.
bool path_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
        // stray continuation byte such as 0x80 matches no pattern and gives 0, which is refused.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        i += len;
    }
    return true;
}

}  // namespace

std::optional<InstallKind> detect_install_at(const std::filesystem::path& executable,
                                             const char* appimage_env, const char* appdir_env) {
    if (appimage_env != nullptr && appdir_env != nullptr) {
        const std::filesystem::path appimage(appimage_env);
        std::error_code ec;
        // The executable must also lie inside the mounted folder, because a program started from
        // some other AppImage inherits both variables without being that AppImage. When a
        // condition fails, the tarball layout is still tried.
        if (appimage.is_absolute() && std::filesystem::is_regular_file(appimage, ec) &&
            path_inside(executable, std::filesystem::path(appdir_env)))
            return AppImageInstall{appimage};
    }
    if (!executable.has_parent_path()) return std::nullopt;
    const auto bin = executable.parent_path();
    if (!bin.has_parent_path() || bin == bin.root_path()) return std::nullopt;
    const auto root = bin.parent_path();
    if (executable.filename() != kReleaseExecutableName || bin.filename() != "bin" ||
        !root.is_absolute())
        return std::nullopt;
    const std::string name = root.filename().string();
    if (!valid_utf8(name)) return std::nullopt;
    const std::string prefix = "zevadev-";
    const std::string suffix = "-linux-" + std::string(build_architecture());
    // The length test keeps prefix and suffix from sharing a hyphen. On x86_64,
    // "zevadev-linux-x86_64" has 20 characters and passes both text tests, but 8 + 13 is 21;
    // without this test the version length below would wrap around.
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return std::nullopt;
    const std::string_view version =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (!is_dotted_number(version)) return std::nullopt;
    return TarballInstall{root};
}

std::optional<InstallKind> detect_install() {
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return detect_install_at(executable, std::getenv("APPIMAGE"), std::getenv("APPDIR"));
}

std::expected<std::filesystem::path, std::string> updates_folder() {
    auto folder = platform::data_folder();
    if (!folder) return std::unexpected(std::string("no app data dir"));
    return *folder / "updates";
}

// Creating a file tests the parent folder itself, since replacing an entry by rename needs write
// permission there and not on the entry.
bool install_location_writable(const std::filesystem::path& path) {
    if (!path.has_parent_path()) return false;
    const auto probe = path.parent_path() /
                       (".zevadev-update-probe-" + std::to_string(static_cast<long>(::getpid())));
    // O_EXCL makes an existing file of this name fail the probe, so the unlink below removes only
    // a file created here.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

std::filesystem::path restart_executable_path(const InstallKind& install) {
    if (const auto* appimage = std::get_if<AppImageInstall>(&install)) return appimage->appimage;
    return std::get<TarballInstall>(install).root / "bin" / std::string(kReleaseExecutableName);
}

bool auto_update_disabled() {
    // The variable is read on the first call and the answer kept, so later changes to the
    // environment have no effect. Values other than exactly "1" leave updates on.
    static const bool disabled = [] {
        const char* value = std::getenv("ZEVADEV_DISABLE_AUTO_UPDATE");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return disabled;
}

// Each dot must follow a digit and the text must end in one: "1.20" passes, while ".1", "1..2" and
// "1." fail.
bool is_dotted_number(std::string_view text) {
    if (text.empty()) return false;
    bool in_run = false;
    for (char c : text) {
        if (c == '.') {
            if (!in_run) return false;
            in_run = false;
        } else if (c >= '0' && c <= '9') {
            in_run = true;
        } else {
            return false;
        }
    }
    return in_run;
}

VersionTriple parse_version_triple(std::string_view text) {
    VersionTriple out{0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        // from_chars does not accept a plus sign, so one is dropped here; a second one still makes
        // the piece 0.
        if (piece.starts_with('+')) piece.remove_prefix(1);
        std::uint32_t value = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        out[i] = (ec == std::errc() && end == piece.data() + piece.size() && !piece.empty()) ? value : 0;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return out;
}

}  // namespace zevadev::desktop_runtime::update
