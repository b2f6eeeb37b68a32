/*
 * Keeps the installation's identity on disk and in the credential store: a private id file, owner
 * lock files, credential entries and generated device keys. File helpers check what they opened
 * through the descriptor and not just by path. The Result functions report one and the same
 * storage failure whatever went wrong, so callers cannot tell causes apart. Absence of a
 * credential is not a failure and comes back as an empty optional.
 */
#include "zevadev/desktop_runtime/identity/identity.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "zevadev/platform/crypto.hpp"

namespace zevadev::desktop_runtime::identity {

namespace fs = std::filesystem;

namespace {

std::unexpected<model::StorageError> failed() {
    return std::unexpected(model::StorageError::storage_failed());
}

bool is_lower_hex(std::string_view s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The volatile writes keep the compiler from dropping the clearing of memory that is not read
// again.
void wipe(void* data, std::size_t size) {
    volatile auto* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

std::string text_of(const platform::SecretBytes& secret) {
    return std::string(platform::as_text(secret.view()));
}

}  // namespace

// Compares the path with the open descriptor by device and inode, so a file replaced after opening
// is noticed. The folder must still be the one first seen, and neither it nor the file may grant
// group or other access: mode 0600 passes, 0640 fails. A second hard link or a different owner
// also fails.
Result<void> check_installation_file(const fs::path& data_folder, const fs::path& file,
                                     const FolderIdentity& folder, int fd) {
    struct stat st {};
    if (::lstat(data_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_dev != folder.device || st.st_ino != folder.inode || (st.st_mode & 077) != 0) {
        return failed();
    }
    struct stat path_st {};
    if (::lstat(file.c_str(), &path_st) != 0 || !S_ISREG(path_st.st_mode)) return failed();
    struct stat fd_st {};
    if (::fstat(fd, &fd_st) != 0 || fd_st.st_dev != path_st.st_dev ||
        fd_st.st_ino != path_st.st_ino || (fd_st.st_mode & 077) != 0 || fd_st.st_nlink != 1 ||
        fd_st.st_uid != folder.owner) {
        return failed();
    }
    return {};
}

Result<std::string> load_installation_id(const fs::path& data_folder) {
    struct stat st {};
    if (::lstat(data_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        return failed();
    }
    // Remembered once and compared at each later check, so the folder cannot be exchanged halfway
    // through.
    const FolderIdentity identity{st.st_dev, st.st_ino, st.st_uid};
    // This descriptor is also needed at the end, to sync the directory entry of a new file.
    platform::UniqueFd dir(::open(data_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    struct stat dir_st {};
    if (!dir || ::fstat(dir.get(), &dir_st) != 0 || dir_st.st_dev != identity.device ||
        dir_st.st_ino != identity.inode) {
        return failed();
    }
    const fs::path file = data_folder / kInstallationFileName;
    bool created = false;
    // Tries the existing file first and creates it only on ENOENT. O_EXCL lets one process win the
    // creation; a loser gets EEXIST and opens the winner's file, so both end up with the same id.
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT) return failed();
        fd = platform::UniqueFd(
            ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) {
            created = true;
        } else if (errno == EEXIST) {
            fd = platform::UniqueFd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd) return failed();
        } else {
            return failed();
        }
    }
    if (auto ok = check_installation_file(data_folder, file, identity, fd.get()); !ok) return failed();

    // The file holds exactly 33 bytes: 16 random bytes as 32 lowercase hex digits, then a newline.
    char written[33] = {};
    if (created) {
        auto bytes = platform::random_array<16>();
        if (!bytes) return failed();
        const std::string hex = platform::to_hex(*bytes);
        wipe(bytes->data(), bytes->size());
        std::memcpy(written, hex.data(), 32);
        written[32] = '\n';
        // A write may be cut short or interrupted by a signal, so it continues from the bytes
        // already done.
        for (std::size_t done = 0; done < sizeof written;) {
            const ssize_t n = ::write(fd.get(), written + done, sizeof written - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return failed();
            }
            done += static_cast<std::size_t>(n);
        }
        // Synced before use, then rewound, because the read below shares the file offset and would
        // otherwise start at the end.
        if (::fsync(fd.get()) != 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0) return failed();
    }
    // One byte larger than a valid file, so an overlong file gives 34 bytes read and fails the
    // length test instead of passing as cut off.
    char content[34];
    std::size_t got = 0;
    while (got < sizeof content) {
        const ssize_t n = ::read(fd.get(), content + got, sizeof content - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed();
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Checked again after reading, so a change of path, links or mode during the read is not
    // missed.
    if (auto ok = check_installation_file(data_folder, file, identity, fd.get()); !ok) return failed();
    const std::string_view text(content, got);
    if (got != 33 || text[32] != '\n' || !is_lower_hex(text.substr(0, 32))) return failed();
    if (created && std::memcmp(written, content, 33) != 0) return failed();
    // Syncing the file does not cover its name. The directory is synced too, so that an id already
    // handed out is still found after a crash.
    if (created && ::fsync(dir.get()) != 0) return failed();
    return std::string(text.substr(0, 32));
}

// The lock does not block: if another holder has it, this fails at once. The lock belongs to the
// open descriptor, so the returned LockedFile must be kept for as long as the lock is needed.
Result<LockedFile> open_locked_file(const fs::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return failed();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
        return failed();
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return failed();
    return LockedFile(std::move(fd));
}

// Taking the file by value ends the caller's ownership, so the descriptor cannot be used after
// unlocking.
void release_locked_file(LockedFile file) {
    ::flock(file.fd(), LOCK_UN);
    // The descriptor closes when `file` goes.
}

Result<LockedFile> acquire_device_owner_lock(const fs::path& data_folder,
                                             std::string_view owner_digits) {
    // Exactly 64 lowercase hex digits are accepted, which also keeps path separators out of the
    // file name.
    if (owner_digits.size() != 64 || !is_lower_hex(owner_digits)) return failed();
    return open_locked_file(data_folder /
                            ("general-device-owner-" + std::string(owner_digits) + ".lock"));
}

// Hashing gives a name of fixed length and plain characters for any owner text: the prefix plus 64
// hex digits.
std::string device_records_entry_name(std::string_view owner) {
    return "general-device-records-v1-" +
           platform::to_hex(platform::sha256(platform::as_bytes(owner)));
}

Result<std::optional<std::string>> read_credential_entry(platform::CredentialStore& store,
                                                         std::string_view name) {
    auto secret = store.read(platform::kCredentialService, name);
    if (!secret) return failed();
    if (!*secret) return std::optional<std::string>{};
    return std::optional(text_of(**secret));
}

Result<std::optional<std::string>> read_device_records_entry(platform::CredentialStore& store,
                                                             std::string_view owner) {
    auto secret = store.read(platform::kCredentialService, device_records_entry_name(owner));
    if (!secret) return failed();
    if (!*secret) return std::optional<std::string>{};
    // An oversized entry is an error and not an absent one, so a caller does not mistake it for an
    // owner without records.
    if ((*secret)->size() > kMaxDeviceRecordsSize) return failed();
    return std::optional(text_of(**secret));
}

Result<void> delete_credential_entry(platform::CredentialStore& store, std::string_view name) {
    if (!store.remove(platform::kCredentialService, name)) return failed();
    return {};
}

Result<void> store_refresh_token_entry(platform::CredentialStore& store, std::string_view token) {
    if (!store.write(platform::kCredentialService, kRefreshTokenEntry, platform::as_bytes(token))) {
        return failed();
    }
    return {};
}

// The folder must exist, since canonical resolves symbolic links and fails on a missing path.
Result<fs::path> canonical_folder(fs::path path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec || !fs::is_directory(resolved, ec)) return failed();
    return resolved;
}

// 24 random bytes give 48 hex digits after the prefix. Each byte gives its high half first, so
// 0xa7 becomes "a7". The raw bytes and the digit buffer are wiped, but the returned string is the
// caller's to look after.
Result<std::string> generate_device_api_key() {
    std::array<std::uint8_t, 24> bytes{};
    if (!platform::random_bytes(bytes)) {
        wipe(bytes.data(), bytes.size());
        return failed();
    }
    static constexpr char kHex[] = "0123456789abcdef";
    char digits[48];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        digits[2 * i] = kHex[bytes[i] >> 4];
        digits[2 * i + 1] = kHex[bytes[i] & 0xf];
    }
    std::string key(kDeviceApiKeyPrefix);
    key.append(digits, sizeof digits);
    wipe(bytes.data(), bytes.size());
    wipe(digits, sizeof digits);
    return key;
}

Result<void> sync_parent_folder(const fs::path& file) {
    const fs::path parent = file.parent_path();
    // A bare file name such as "a.txt" has no parent path and is refused; the current directory is
    // not assumed.
    if (parent.empty()) return failed();
    platform::UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) return failed();
    return {};
}

// The first attempt comes before any look at the clock, so a free mutex is normally taken even
// when the deadline has passed. After that it polls every 2 ms and may overshoot the deadline
// slightly.
std::optional<std::unique_lock<std::mutex>> lock_with_deadline(
    std::mutex& mutex, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex, std::try_to_lock);
    while (!lock.owns_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        lock.try_lock();
    }
    return lock;
}

std::string_view refusal_reason_label(std::string_view code) noexcept {
    for (std::string_view label : {"forbidden", "key_paused", "workspace_mismatch", "rate_policy_missing"}) {
        // Returns the literal and not the argument, so the view stays valid after the caller's
        // text is gone. Unlisted codes collapse to "other", which keeps arbitrary text out of the
        // label.
        if (code == label) return label;
    }
    return "other";
}

}  // namespace zevadev::desktop_runtime::identity
