/*
 * Reports whether a cloud scope is registered in the data folder, moves a registered copy to new
 * origins, and removes copies for good. Removal is journalled: the copies are listed in a
 * tombstone file, the registry is rewritten without them, and then each copy's files and key are
 * deleted and its line struck out. Work that stops midway is taken up by retry_forgotten_copies,
 * which each later removal of a registered subject's workspace also runs first. Reads and writes
 * of the tombstone happen under the registry lock, while the deletions themselves run without it.
 */
#include "zevadev/storage/native_registration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/storage/native_scoped_store.hpp"
#include "zevadev/storage/native_workspace_open.hpp"
#include "zevadev/storage/registry_binding.hpp"
#include "zevadev/storage/registry_lock.hpp"
#include "zevadev/storage/workspace_registry.hpp"
#include "zevadev/storage/workspace_removal.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
using model::StorageError;

namespace {

// Lives beside workspaces.json and holds one line per copy: file name, one space, key account.
constexpr std::string_view kTombstone = "workspaces.forgotten";

std::unexpected<StorageError> failed() { return std::unexpected(StorageError::storage_failed()); }

// Uses lstat, so a symbolic link under this name counts as no registry, just like a missing file.
// The callers then answer "not registered" or false instead of reporting an error.
bool registry_is_regular_file(const fs::path& data_folder) {
    struct stat st {};
    return ::lstat((data_folder / "workspaces.json").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Accepts 1 to max characters. The ranges are spelled out so that the result does not depend on
// the locale, as it would with isalnum.
bool is_id_text(std::string_view text, std::size_t max) {
    if (text.empty() || text.size() > max) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

// Puts both origins of b into a copy of a and compares the whole, so a difference in another
// compared field still shows. Equal scopes pass too, which is why adopt_native_scope_origins tests
// for inequality separately.
bool differ_only_in_origins(const NativeCloudScope& a, const NativeCloudScope& b) {
    NativeCloudScope moved = a;
    moved.claim_origin = b.claim_origin;
    moved.sync_origin = b.sync_origin;
    return native_cloud_scope_eq(moved, b);
}

// One copy still to remove: its database file name in "projects" and its key account.
struct ForgottenCopy {
    std::string file;
    std::string account;
};

// A file name of "projects" without a path step, and an account without white space.
bool sound_copy(const ForgottenCopy& copy) {
    // White space would break the "file account" line format, and a slash or ".." could lead the
    // removal out of "projects". Both parts go through the same test.
    auto plain = [](std::string_view text) {
        return !text.empty() && text != "." && text != ".." &&
               text.find_first_of("/ \t\r\n") == std::string_view::npos &&
               text.find('\0') == std::string_view::npos;
    };
    return plain(copy.file) && plain(copy.account);
}

std::expected<std::vector<ForgottenCopy>, StorageError> read_tombstone(
    const fs::path& data_folder) {
    std::vector<ForgottenCopy> copies;
    const fs::path path = data_folder / kTombstone;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // No tombstone is the normal state and means an empty list. Other lstat errors are
        // reported, since treating them as empty would hide removals that are still pending.
        if (errno == ENOENT) return copies;
        return failed();
    }
    auto fd = platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return failed();
    if (auto ok = verify_open_file(fd.get(), path); !ok) return std::unexpected(ok.error());
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed();
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Tested after each chunk, so the text grows at most one buffer past the limit before the
        // read is given up.
        if (text.size() > registry_size_limit) return failed();
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a line break is still read; start then lands past the end of the
        // text and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        // Splits at the first space: "a.db k1" gives file "a.db" and account "k1". In "a.db k 1"
        // the account becomes "k 1", which sound_copy refuses. One bad line fails the whole read,
        // so nothing is deleted on the strength of a list that was only partly understood.
        auto space = line.find(' ');
        if (space == std::string_view::npos) return failed();
        ForgottenCopy copy{std::string(line.substr(0, space)), std::string(line.substr(space + 1))};
        if (!sound_copy(copy)) return failed();
        copies.push_back(std::move(copy));
    }
    return copies;
}

// Replaces the tombstone durably; an empty list removes it.
std::expected<void, StorageError> write_tombstone(const fs::path& data_folder,
                                                  const std::vector<ForgottenCopy>& copies) {
    const fs::path path = data_folder / kTombstone;
    if (copies.empty()) {
        // A tombstone that is already gone counts as removed. The directory is synced afterwards
        // because the unlink alone may not survive a crash.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed();
        if (!platform::fsync_directory(data_folder)) return failed();
        return {};
    }
    std::string text;
    for (const auto& copy : copies) text += copy.file + " " + copy.account + "\n";
    fs::path temporary = path;
    temporary += ".tmp";
    // Clears what an interrupted earlier write may have left under the temporary name.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return failed();
    if (auto ok = write_file_synced(temporary, text); !ok) return ok;
    // The swap comes only after the full text was written under the temporary name, so a failed
    // write leaves the old list in place.
    return replace_file_synced(temporary, path);
}

// Files first, then the key: a key is never deleted while its database may still be on disk.
std::expected<void, StorageError> remove_copy(const fs::path& data_folder,
                                              const ForgottenCopy& copy,
                                              const WorkspaceKeyDeleter& delete_key) {
    const fs::path database = data_folder / "projects" / copy.file;
    if (auto ok = remove_database_files(database); !ok) return ok;
    const fs::path lock = workspace_copy_lock_path(database);
    // A missing lock file is no error, so a repeated run can get past this step and still reach
    // the key.
    if (::unlink(lock.c_str()) != 0 && errno != ENOENT) return failed();
    return delete_key(copy.account);
}

// Works the list off in order; strikes each finished copy from the tombstone under the lock.
std::expected<void, StorageError> remove_copies(const fs::path& data_folder,
                                                const std::vector<ForgottenCopy>& copies,
                                                const WorkspaceKeyDeleter& delete_key) {
    for (const auto& copy : copies) {
        // Stops at the first failure. The failed copy and those after it keep their lines in the
        // tombstone for a later retry.
        if (auto ok = remove_copy(data_folder, copy, delete_key); !ok) return ok;
        auto guard = lock_workspace_registry(data_folder);
        if (!guard) return std::unexpected(guard.error());
        // Read afresh for each copy, because the lock was free during the deletion and another
        // process may have added lines. Writing back the caller's own list would lose them.
        auto pending = read_tombstone(data_folder);
        if (!pending) return std::unexpected(pending.error());
        // Strikes every line with this file and account, which also clears duplicates:
        // forget_native_workspace appends without looking for lines that are already there.
        std::erase_if(*pending, [&](const ForgottenCopy& p) {
            return p.file == copy.file && p.account == copy.account;
        });
        if (auto ok = write_tombstone(data_folder, *pending); !ok) return ok;
    }
    return {};
}

}  // namespace

// An exact scope match ends the search at once. An entry without a scope but with the same
// workspace id only sets LinkedWithoutScope, and the loop goes on, since a later entry may match
// exactly. An entry that carries a different scope counts for nothing, even if its workspace id is
// the same.
std::expected<NativeScopeRegistration, StorageError> native_scope_registration(
    const fs::path& data_folder, const NativeCloudScope& scope) {
    if (auto ok = scope.validate(); !ok) return std::unexpected(ok.error());
    if (!registry_is_regular_file(data_folder)) return NativeScopeRegistration::NotRegistered;
    auto registry = load_workspace_registry(data_folder);
    if (!registry) return std::unexpected(registry.error());
    auto result = NativeScopeRegistration::NotRegistered;
    for (const auto& entry : registry->entries) {
        if (entry.owner_subject != scope.subject || !entry.cloud) continue;
        if (entry.cloud->native_scope) {
            if (native_cloud_scope_eq(*entry.cloud->native_scope, scope)) {
                return NativeScopeRegistration::Registered;
            }
        } else if (entry.cloud->workspace_id == scope.workspace_id) {
            result = NativeScopeRegistration::LinkedWithoutScope;
        }
    }
    return result;
}

// Returns false when no entry qualifies and true once store and registry both carry the new scope.
// The store is changed before the registry. If the registry step fails, the entry still shows the
// old scope, so a repeated call finds it again, and rebind_store_native_scope accepts a store that
// has already moved.
std::expected<bool, StorageError> adopt_native_scope_origins(const fs::path& data_folder,
                                                             const WorkspaceKeyReader& read_key,
                                                             const NativeCloudScope& new_scope,
                                                             std::string_view default_api_origin) {
    if (auto ok = new_scope.validate(); !ok) return std::unexpected(ok.error());
    if (!registry_is_regular_file(data_folder)) return false;
    auto registry = load_workspace_registry(data_folder);
    if (!registry) return std::unexpected(registry.error());
    auto it = std::find_if(registry->entries.begin(), registry->entries.end(), [&](const auto& e) {
        if (!e.is_native() || e.owner_subject != new_scope.subject) return false;
        const auto& old = *e.cloud->native_scope;
        // Each origin must already be the new one or still be the default. With default D and new
        // origin N, an old origin of D or N qualifies, while a third origin X leaves the entry
        // alone.
        return !native_cloud_scope_eq(old, new_scope) && differ_only_in_origins(old, new_scope) &&
               (old.claim_origin == new_scope.claim_origin ||
                old.claim_origin == default_api_origin) &&
               (old.sync_origin == new_scope.sync_origin || old.sync_origin == default_api_origin);
    });
    if (it == registry->entries.end()) return false;
    auto claim = claim_native_entry(data_folder, *it);
    if (!claim) return std::unexpected(claim.error());
    // An open copy works under its old scope; it is moved once it is closed.
    auto copy_lock = lock_workspace_copy(claim->entry.path, false);
    if (!copy_lock) return std::unexpected(copy_lock.error());
    auto key = read_key(data_key_account(claim->entry));
    if (!key) return std::unexpected(key.error());
    if (!*key) return failed();
    // The result is looked at only after the key is wiped, so the wipe also happens when the
    // rebind fails.
    auto in_store = rebind_store_native_scope(claim->entry.path, (*key)->view(),
                                              *claim->entry.cloud->native_scope, new_scope);
    (*key)->wipe();
    if (!in_store) return std::unexpected(in_store.error());
    if (auto ok = rebind_registry_native_scope(std::move(*claim), new_scope); !ok) {
        return std::unexpected(ok.error());
    }
    return true;
}

// Takes the list under the registry lock, then lets the lock go before deleting, because
// remove_copies takes it again for each copy.
std::expected<void, StorageError> retry_forgotten_copies(const fs::path& data_folder,
                                                         const WorkspaceKeyDeleter& delete_key) {
    std::vector<ForgottenCopy> pending;
    {
        auto guard = lock_workspace_registry(data_folder);
        if (!guard) return std::unexpected(guard.error());
        auto read = read_tombstone(data_folder);
        if (!read) return std::unexpected(read.error());
        pending = std::move(*read);
        if (pending.empty()) return {};
        // A copy the registry lists again (its removal from the registry never landed) stays.
        auto registry = read_registry_checked(data_folder);
        if (!registry) return std::unexpected(registry.error());
        auto listed = [&](const ForgottenCopy& copy) {
            return std::any_of(
                registry->file.workspaces.begin(), registry->file.workspaces.end(),
                [&](const WorkspaceEntry& e) { return e.path.filename().string() == copy.file; });
        };
        // Struck from the file before any deletion starts, so the tombstone and the list worked
        // off below agree.
        if (std::erase_if(pending, listed) > 0) {
            if (auto ok = write_tombstone(data_folder, pending); !ok) return ok;
        }
    }
    return remove_copies(data_folder, pending, delete_key);
}

// Returns the number of entries removed, 0 when none match. The order of writes makes a crash
// recoverable. If it stops between tombstone and registry, the copy is in both, and a retry keeps
// it because the registry still lists it. If it stops after the registry write, only the tombstone
// names the copy, and a retry deletes it.
std::expected<std::uint64_t, StorageError> forget_native_workspace(
    const fs::path& data_folder, const WorkspaceKeyDeleter& delete_key, std::string_view subject,
    std::string_view cloud_workspace_id) {
    struct stat st {};
    if (::stat((data_folder / "workspaces.json").c_str(), &st) != 0) return 0;
    auto registry = load_workspace_registry(data_folder);
    if (!registry) return std::unexpected(registry.error());
    if (!is_id_text(subject, 256)) {
        return std::unexpected(StorageError::invalid_value("invalid workspace account subject"));
    }
    if (!is_id_text(cloud_workspace_id, 64)) {
        return std::unexpected(StorageError::invalid_value("native workspace"));
    }
    // What an earlier call left half done goes first; a leftover that still fails stays listed
    // and does not hold this removal back.
    (void)retry_forgotten_copies(data_folder, delete_key);

    std::vector<WorkspaceEntry> removed;
    // The registry lock is not held between the load and the write, so the candidate takes the
    // digest from the load along to write_registry_locked.
    WorkspaceRegistry candidate{{}, registry->loaded_digest, registry->backup_pending};
    for (const auto& entry : registry->entries) {
        if (is_native_copy_of(entry, subject, cloud_workspace_id)) {
            removed.push_back(entry);
        } else {
            candidate.entries.push_back(entry);
        }
    }
    if (removed.empty()) return 0;
    // An empty list is not written out: open_native_cloud_workspace refuses a registry without
    // workspaces.
    if (candidate.entries.empty())
        candidate.entries.push_back(default_workspace_entry(data_folder));
    normalize_active_workspace(candidate.entries);

    // Every copy must be closed; the locks are kept until its files are gone.
    std::vector<WorkspaceCopyLock> locks;
    std::vector<ForgottenCopy> copies;
    for (const auto& entry : removed) {
        // Does not wait. If one copy is open elsewhere, the call ends here, before the tombstone
        // or the registry has been changed for this removal.
        auto lock = lock_workspace_copy(entry.path, false);
        if (!lock) return std::unexpected(lock.error());
        locks.push_back(std::move(*lock));
        copies.push_back({entry.path.filename().string(), data_key_account(entry)});
    }
    {
        auto guard = lock_workspace_registry(data_folder);
        if (!guard) return std::unexpected(guard.error());
        auto pending = read_tombstone(data_folder);
        if (!pending) return std::unexpected(pending.error());
        // Kept so that a failed registry write can put the tombstone back as it was, with the
        // leftovers of earlier calls still in it.
        std::vector<ForgottenCopy> before = *pending;
        pending->insert(pending->end(), copies.begin(), copies.end());
        if (auto ok = write_tombstone(data_folder, *pending); !ok)
            return std::unexpected(ok.error());
        if (auto ok = write_registry_locked(candidate, data_folder, *guard); !ok) {
            // The registry still lists the copies: nothing is to be removed yet.
            (void)write_tombstone(data_folder, before);
            return std::unexpected(ok.error());
        }
    }
    // An error from here on means the workspace has already left the registry; what could not be
    // deleted stays in the tombstone.
    if (auto ok = remove_copies(data_folder, copies, delete_key); !ok) {
        return std::unexpected(ok.error());
    }
    return removed.size();
}

}  // namespace zevadev::storage
