/*
 * Installs an update that was downloaded earlier, at launch, and restarts into it.
 * apply_staged_update works out the install, folder and key, then apply_staged_update_with locks
 * the folder, picks the newest staged version, verifies it and hands the open artifact to the
 * AppImage or tarball installer. The old copy is kept beside the install until
 * remove_previous_install is called. Failures are logged and parked in a mutex-guarded slot, which
 * take_pending_launch_failure empties later in the same process.
 */
#include "zevadev/desktop_runtime/update/apply.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "zevadev/desktop_runtime/build_settings.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/desktop_runtime/update/archive.hpp"
#include "zevadev/desktop_runtime/update/check.hpp"
#include "zevadev/desktop_runtime/update/manifest.hpp"
#include "zevadev/desktop_runtime/update/staging.hpp"
#include "zevadev/platform/file_ops.hpp"
#include "zevadev/platform/json.hpp"

extern char** environ;

namespace zevadev::desktop_runtime::update {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

std::mutex pending_mutex;
// Holds one failure; a later one replaces it.
std::optional<PendingLaunchFailure> pending;

// Reads errno, so it must be called straight after the failing call, before anything else can
// change it.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

struct Failure {
    UpdateFailureKind kind;
    std::string detail;
};

std::string_view stage_label(UpdateFailureKind kind) {
    switch (kind) {
        case UpdateFailureKind::ManifestInvalid:
        case UpdateFailureKind::Unverified:
        case UpdateFailureKind::Integrity: return "stage_integrity";
        case UpdateFailureKind::InstallFailed: return "swap";
        default: return "launch_apply";
    }
}

// Tells which version a folder claims to hold, or nullopt if it is not a complete staged update
// for this platform. The claim is just used for choosing; verify_candidate later checks it against
// the manifest.
std::optional<std::string> staged_version(const fs::path& entry, const std::string& platform) {
    auto bytes = platform::read_file(entry / "zevadev-update.json", 4096, false);
    if (!bytes) return std::nullopt;
    auto value = json::parse(platform::as_text(*bytes));
    if (!value || !value->is_object()) return std::nullopt;
    const json::Value* version = value->find("version");
    if (!version || !version->is_string() || !is_dotted_number(version->as_string())) {
        return std::nullopt;
    }
    const auto artifact = artifact_file_name(platform, version->as_string());
    std::error_code ec;
    // symlink_status does not follow links, so an artifact that is a symlink is not accepted.
    if (!artifact || !fs::is_regular_file(fs::symlink_status(entry / *artifact, ec))) {
        return std::nullopt;
    }
    return version->as_string();
}

struct Verified {
    platform::UniqueFd artifact;  // positioned at offset 0, the same file that was hashed
    std::string version;
};

// Checks run from the manifest to the file: manifest against the public key, version, file type
// and size, then the hash. The returned descriptor is the one that was hashed, so installers must
// read from it and not reopen the path.
std::expected<Verified, Failure> verify_candidate(const ApplyContext& ctx, const fs::path& folder,
                                                  const std::string& version,
                                                  const std::string& platform_key) {
    auto manifest = platform::read_file(folder / "latest.json", kMaxManifestSize, false);
    if (!manifest || !json::is_valid_utf8(platform::as_text(*manifest))) {
        return std::unexpected(Failure{UpdateFailureKind::Integrity, "latest.json unreadable"});
    }
    auto selected = read_update_manifest(platform::as_text(*manifest), ctx.public_key,
                                         platform_key, ctx.now);
    if (!selected) {
        const UpdateFailure f = to_update_failure(selected.error());
        return std::unexpected(Failure{f.kind, f.detail});
    }
    const std::string mismatch = "the staged update no longer matches its signature";
    // The version names the artifact and the unpacked folder, so the folder's own claim must equal
    // the one in the manifest.
    if (selected->version != version) {
        return std::unexpected(Failure{UpdateFailureKind::Integrity, mismatch});
    }
    // Dereferenced without a test: staged_version has already obtained a name for this platform
    // and version.
    const fs::path artifact = folder / *artifact_file_name(platform_key, version);
    // One descriptor is hashed and then installed, so the file cannot change in between.
    auto fd = platform::open_file(artifact, {.flags = O_RDONLY, .follow_links = false});
    if (!fd) return std::unexpected(Failure{UpdateFailureKind::Integrity, fd.error().message()});
    struct stat st {};
    // Comparing the size first turns away a truncated or wrong file without hashing it.
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != selected->size) {
        return std::unexpected(Failure{UpdateFailureKind::Integrity, mismatch});
    }
    auto digest = sha256_of_fd(fd->get());
    if (!digest) return std::unexpected(Failure{UpdateFailureKind::Integrity, digest.error().message});
    if (*digest != selected->sha256) {
        return std::unexpected(Failure{UpdateFailureKind::Integrity, mismatch});
    }
    // Rewinds after hashing, because the installers read from the current offset; without this the
    // copy could start at the end and come out empty.
    if (::lseek(fd->get(), 0, SEEK_SET) != 0) {
        return std::unexpected(Failure{UpdateFailureKind::Integrity, errno_text("lseek")});
    }
    return Verified{std::move(*fd), version};
}

// Copies from the current offset of from until end of file. The inner loop is there because write
// may take fewer bytes than offered.
std::expected<void, std::string> copy_fd_to(int from, int to) {
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text("read"));
        }
        if (n == 0) return {};
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errno_text("write"));
            }
            done += w;
        }
    }
}

// Keeps `current` under `kept` (a hard link, so the install path never goes missing).
void keep_previous(const fs::path& current, const fs::path& kept) {
    std::error_code ec;
    // link fails if the name already exists, so an older kept copy goes first. A failure to link
    // is just logged, and the update goes on without a previous copy.
    fs::remove_all(kept, ec);
    if (::link(current.c_str(), kept.c_str()) != 0) {
        telemetry::append_log_line("[zevadev] update could not keep the previous copy error=" +
                                   std::string(std::strerror(errno)));
    }
}

// Writes the new image to a hidden file beside the target, for example /opt/.a.AppImage.update for
// /opt/a.AppImage. Being in the same folder lets the final rename replace the target in one step,
// so until then the old image stays usable.
std::expected<void, std::string> install_appimage(const AppImageInstall& install, int artifact) {
    const fs::path& target = install.appimage;
    if (target.filename().empty()) return std::unexpected(std::string("no file name"));
    const fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".update");
    std::error_code ec;
    // A leftover from an interrupted run would make the O_EXCL open below fail.
    fs::remove(tmp, ec);
    const auto attempt = [&]() -> std::expected<void, std::string> {
        auto out = platform::open_file(tmp, {.flags = O_WRONLY | O_CREAT | O_EXCL, .mode = 0600,
                                             .follow_links = false});
        if (!out) return std::unexpected(out.error().message());
        if (auto copied = copy_fd_to(artifact, out->get()); !copied) return copied;
        // The file stays at 0600 while it is incomplete and becomes executable after the copy has
        // succeeded.
        if (::fchmod(out->get(), 0755) != 0) return std::unexpected(errno_text("chmod"));
        // Forces the data to disk before the rename, so that a crash cannot leave the install name
        // on a file whose contents were not written.
        if (::fsync(out->get()) != 0) return std::unexpected(errno_text("fsync"));
        // Closed before the restart, since Linux refuses to execute a file that is still open for
        // writing.
        out->reset();
        // Must come before the rename: the link has to catch the old file while the target name
        // still refers to it.
        keep_previous(target, previous_install_path(install));
        if (::rename(tmp.c_str(), target.c_str()) != 0) return std::unexpected(errno_text("rename"));
        return {};
    };
    auto result = attempt();
    if (!result) fs::remove(tmp, ec);
    return result;
}

// Unpacks into a folder beside the install root, so the swap is a rename and not a copy across
// file systems. The live root is not touched until the new tree is shown to contain its
// executable.
std::expected<void, std::string> install_release(const TarballInstall& install, int artifact,
                                                 const std::string& version) {
    // A path with a trailing slash has an empty file name, so /opt/zevadev/ is first reduced to
    // /opt/zevadev.
    const fs::path root = install.root.filename().empty() ? install.root.parent_path() : install.root;
    const fs::path parent = root.parent_path();
    if (parent.empty() || root.filename().empty()) {
        return std::unexpected(std::string("no install parent"));
    }
    std::error_code ec;
    // Clears unpack folders left by earlier runs. Symlinks with a matching name are left alone.
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        if (entry.path().filename().string().starts_with(".zevadev-update-") &&
            entry.is_directory(ec) && !entry.is_symlink(ec)) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
    const fs::path unpack = parent / (".zevadev-update-" + std::to_string(::getpid()));
    // mkdir fails if the name exists, so the archive is unpacked into a folder made by this call.
    if (::mkdir(unpack.c_str(), 0777) != 0) return std::unexpected(errno_text("mkdir"));

    const auto attempt = [&]() -> std::expected<void, std::string> {
        if (auto extracted = extract_tar_gz(artifact, unpack); !extracted) return extracted;
        const fs::path new_root =
            unpack / ("zevadev-" + version + "-linux-" + std::string(build_architecture()));
        const fs::path exe = new_root / "bin" / std::string(kReleaseExecutableName);
        if (!fs::is_regular_file(fs::symlink_status(exe, ec))) {
            return std::unexpected(std::string("no zevadev-app in the update"));
        }
        if (auto swapped = exchange_paths(new_root, root); !swapped) return swapped;
        // The old version now sits at new_root; keep it until the new one has started.
        const fs::path kept = previous_install_path(install);
        fs::remove_all(kept, ec);
        // Must happen before the unpack folder is removed below, since the old version would be
        // deleted along with it.
        if (::rename(new_root.c_str(), kept.c_str()) != 0) {
            telemetry::append_log_line("[zevadev] update could not keep the previous copy error=" +
                                       std::string(std::strerror(errno)));
        }
        return {};
    };
    auto result = attempt();
    // Runs on success and failure alike; after a successful move, just the remains of unpacking
    // are left in it.
    fs::remove_all(unpack, ec);
    return result;
}

std::vector<std::string> own_arguments() {
    // Linux lists the arguments here separated by NUL bytes, hence the getline delimiter. If it
    // cannot be opened, the result is empty.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

// Records a failure twice: in the log at once, and in pending for whoever asks for it later in
// this process.
void fail(UpdateFailureKind kind) {
    const std::string message(update_failure_message(kind));
    const std::string stage(stage_label(kind));
    telemetry::append_log_line("[zevadev] update install failed at launch: " + stage + ": " +
                               message);
    std::lock_guard lock(pending_mutex);
    pending = PendingLaunchFailure{message, stage};
}

// The static vector keeps the lock objects alive after apply_staged_update_with returns; as locals
// they would be destroyed there.
std::vector<update::FolderLock>& held_locks() {
    static std::vector<update::FolderLock> locks;
    return locks;
}

}  // namespace

std::optional<PendingLaunchFailure> take_pending_launch_failure() {
    // Empties the slot while reading it, so a failure is handed out once.
    std::lock_guard lock(pending_mutex);
    return std::exchange(pending, std::nullopt);
}

// Swaps through a third name: b goes to a hidden sibling, a becomes b, then the sibling becomes a.
// Unlike the kernel exchange, this leaves a short moment in which b does not exist.
std::expected<void, std::string> exchange_paths_by_renames(const fs::path& a, const fs::path& b) {
    if (b.filename().empty()) return std::unexpected(std::string("no install name"));
    const fs::path sibling = b.parent_path() / ("." + b.filename().string() + ".previous");
    if (::rename(b.c_str(), sibling.c_str()) != 0) return std::unexpected(errno_text("rename"));
    if (::rename(a.c_str(), b.c_str()) != 0) {
        const std::string error = errno_text("rename");
        // Puts the original back under b. The message was saved first, because this rename can
        // change errno.
        [[maybe_unused]] const int ignored = ::rename(sibling.c_str(), b.c_str());
        return std::unexpected(error);
    }
    if (::rename(sibling.c_str(), a.c_str()) != 0) return std::unexpected(errno_text("rename"));
    return {};
}

std::expected<void, std::string> exchange_paths(const fs::path& a, const fs::path& b) {
    // c_str ends at the first NUL, so such a path would reach the kernel shortened and name
    // something else.
    if (a.native().find('\0') != std::string::npos || b.native().find('\0') != std::string::npos) {
        return std::unexpected(std::string("path holds a NUL"));
    }
    if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
        return {};
    }
    // ENOSYS means the kernel lacks the call, and EINVAL can mean the file system does not support
    // the exchange flag. These two go to the plain renames, and other errors are real failures.
    if (errno != ENOSYS && errno != EINVAL) return std::unexpected(errno_text("renameat2"));
    return exchange_paths_by_renames(a, b);
}

// A hidden sibling of the install, for example /opt/.zevadev.previous-install for /opt/zevadev.
// Both installers and remove_previous_install must agree on this name, and the shared folder is
// what lets a hard link or rename reach it.
fs::path previous_install_path(const InstallKind& install) {
    fs::path path = std::holds_alternative<AppImageInstall>(install)
                        ? std::get<AppImageInstall>(install).appimage
                        : std::get<TarballInstall>(install).root;
    if (path.filename().empty()) path = path.parent_path();
    return path.parent_path() / ("." + path.filename().string() + ".previous-install");
}

// Deletes the fallback copy, so it belongs after the new version has proved that it starts. A
// missing copy is not an error.
void remove_previous_install() {
    const auto install = detect_install();
    if (!install) return;
    std::error_code ec;
    fs::remove_all(previous_install_path(*install), ec);
}

// NothingToInstall covers the cases where no candidate was tried, including a lock that could not
// be had; Failed means a candidate was chosen and did not pass or install.
ApplyOutcome apply_staged_update_with(const ApplyContext& ctx) {
    auto lock = lock_folder(ctx.updates_folder);
    auto* held = std::get_if<FolderLock>(&lock);
    if (!held) return ApplyOutcome::NothingToInstall;
    held_locks().push_back(std::move(*held));

    const std::string key = platform_key(ctx.install);
    std::error_code ec;
    fs::directory_iterator it(ctx.updates_folder, ec);
    if (ec) return ApplyOutcome::NothingToInstall;
    std::optional<std::pair<fs::path, std::string>> best;
    for (const auto& entry : it) {
        const auto version = staged_version(entry.path(), key);
        if (!version) continue;
        // Versions equal to or older than the running one are deleted, which also clears the
        // folder of an update that is already in place.
        if (!(parse_version_triple(*version) > parse_version_triple(ctx.running_version))) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
            continue;
        }
        // The strict comparison keeps the first folder found when two hold the same version.
        if (!best || parse_version_triple(*version) > parse_version_triple(best->second)) {
            best.emplace(entry.path(), *version);
        }
    }
    if (!best) return ApplyOutcome::NothingToInstall;
    // These names refer into best, which must stay unchanged while they are in use.
    const auto& [folder, version] = *best;

    auto verified = verify_candidate(ctx, folder, version, key);
    if (!verified) {
        // A candidate that fails verification is deleted, so the next launch does not try it
        // again. After a failed install further down, the folder stays and can be retried.
        fs::remove_all(folder, ec);
        fail(verified.error().kind);
        return ApplyOutcome::Failed;
    }
    const auto installed =
        std::holds_alternative<AppImageInstall>(ctx.install)
            ? install_appimage(std::get<AppImageInstall>(ctx.install), verified->artifact.get())
            : install_release(std::get<TarballInstall>(ctx.install), verified->artifact.get(),
                              version);
    if (!installed) {
        fail(UpdateFailureKind::InstallFailed);
        return ApplyOutcome::Failed;
    }
    verified->artifact.reset();
    fs::remove_all(folder, ec);
    // A restart that succeeds replaces the process, so the return below is reached when there is
    // no restart callback or when it came back.
    if (ctx.restart) ctx.restart(restart_executable_path(ctx.install));
    return ApplyOutcome::Installed;
}

ApplyOutcome apply_staged_update(std::string_view running_version) {
    const auto install = detect_install();
    const auto updates = updates_folder();
    const auto feed = build_update_feed();
    if (!install || !updates || !feed) return ApplyOutcome::NothingToInstall;
    const fs::path location = std::holds_alternative<AppImageInstall>(*install)
                                  ? std::get<AppImageInstall>(*install).appimage
                                  : std::get<TarballInstall>(*install).root;
    // Tested before the folder is locked or scanned, so an install this user cannot write to is
    // skipped without being reported as a failure.
    if (!install_location_writable(location)) return ApplyOutcome::NothingToInstall;
    return apply_staged_update_with({
        .install = *install,
        .updates_folder = *updates,
        .public_key = feed->public_key,
        .running_version = std::string(running_version),
        .now = std::chrono::system_clock::now(),
        .restart = [](const fs::path& executable) { exec_with_own_arguments(executable); },
    });
}

// Returns only if execve fails; the old process then carries on after logging the error.
void exec_with_own_arguments(const std::filesystem::path& executable) {
    std::vector<std::string> args = own_arguments();
    // Guarantees an element 0 to overwrite when the command line could not be read. The other
    // arguments are passed on unchanged.
    if (args.empty()) args.emplace_back();
    args[0] = executable.string();
    // These pointers lead into the strings of args, so args must not change from here on. execve
    // needs the closing null pointer to find the end.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execve(executable.c_str(), argv.data(), environ);
    telemetry::append_log_line("[zevadev] update restart failed error=" +
                               std::string(std::strerror(errno)));
}

}  // namespace zevadev::desktop_runtime::update
