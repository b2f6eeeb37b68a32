/*
 * Moves one registered workspace from the legacy database local.sqlite3 into a file of its own and
 * then renames the legacy file aside. The order of steps protects the data: the key is stored for
 * the workspace, the database is copied and the copy compared, the registry is pointed at it while
 * the legacy store is held in a transaction, and only then is the old file renamed. If a step
 * before the registry change fails, the entry still names the legacy file and the next call starts
 * again. If only the rename fails, a later call finishes it.
 */
#include "zevadev/storage/legacy_store_split.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "registry_paths.hpp"
#include "sql.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/storage/cloud_binding_open.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/registry_binding.hpp"
#include "zevadev/storage/registry_lock.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_files.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/workspace_data_keys.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
using model::StorageError;
using platform::SecretBytes;

namespace {

constexpr std::string_view kLegacyAccount = "local-data-key-v1";

std::unexpected<StorageError> failed() { return std::unexpected(StorageError::storage_failed()); }

// Uses lstat, so a symbolic link does not count as a plain file, and neither does a missing path.
bool is_plain_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only a view: it avoids another copy of the secret and must not outlive the bytes.
std::string_view text_of(const SecretBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The legacy key, stored also under the workspace's own account; that account may already hold
// it, but never another key.
std::expected<SecretBytes, StorageError> legacy_key_for(std::string_view workspace_id) {
    auto legacy = read_workspace_data_key(kLegacyAccount);
    if (!legacy) return std::unexpected(legacy.error());
    // Fails instead of making a new key, since a new key could not open the existing database.
    if (!*legacy) return failed();
    SecretBytes key = std::move(**legacy);
    const std::string account = "workspace-data-key-v1." + std::string(workspace_id);
    auto entry = keyring_entry(account);
    if (!entry) return failed();
    auto stored = entry->read();
    if (!stored) return failed();
    // Writes only when the account is empty, so a key that is already there is never replaced.
    if (!*stored) {
        std::string hex = platform::to_hex(key.view());
        SecretBytes text(platform::as_bytes(hex));
        // The hex text now lives in SecretBytes, so the ordinary string that held it is wiped.
        platform::secure_wipe(hex.data(), hex.size());
        if (!entry->write(text.view())) return failed();
        // Reads the entry back so that the comparison below tests what the keyring holds and not
        // what was sent to it.
        stored = entry->read();
        if (!stored || !*stored) return failed();
    }
    auto matches = stored_key_matches(text_of(**stored), key.view());
    if (!matches) return std::unexpected(matches.error());
    if (!*matches) return failed();
    return key;
}

// A small set of facts read from both the legacy store and its copy; all three must agree before
// the copy is used. Two stores without a head commit count as equal on that point.
struct StoreFacts {
    std::string workspace_id;
    std::optional<std::string> head;
    std::size_t table_count = 0;
};

std::expected<StoreFacts, StorageError> facts_of(const StoreHandle& store) {
    StoreFacts facts{store.workspace_id(), std::nullopt, 0};
    auto head = read_head_commit(store.connection(), facts.workspace_id);
    if (!head) return std::unexpected(head.error());
    facts.head = *head;
    auto tables = list_tables(store, facts.workspace_id);
    if (!tables) return std::unexpected(tables.error());
    facts.table_count = tables->size();
    return facts;
}

// Appends to the full name and replaces no extension: "a.sqlite3" with "-wal" gives
// "a.sqlite3-wal".
fs::path with_suffix(const fs::path& path, std::string_view suffix) {
    fs::path out = path;
    out += std::string(suffix);
    return out;
}

// Points the entry at its own file, inside the legacy store's immediate transaction: no write
// reached the legacy file since the copy when the head is still the copied one.
std::expected<WorkspaceEntry, StorageError> repoint_entry_if_head_unchanged(
    const StoreHandle& legacy, const std::optional<std::string>& copied_head,
    const fs::path& data_folder, std::string_view workspace_id) {
    // Must begin before the head is read, or a commit could land between the comparison and the
    // registry save and be missing from the copy. Nothing is written to the legacy store here; the
    // transaction serves to hold it still.
    auto tx = Transaction::begin_or_join(legacy.connection());
    if (!tx) return std::unexpected(tx.error());
    auto head = read_head_commit(legacy.connection(), legacy.workspace_id());
    if (!head) return std::unexpected(head.error());
    if (*head != copied_head) return failed();
    auto registry = load_workspace_registry(data_folder);
    if (!registry) return std::unexpected(registry.error());
    auto candidate = prepare_adopted_entry(*registry, data_folder, workspace_id);
    if (!candidate) return std::unexpected(candidate.error());
    WorkspaceEntry entry = candidate->registry.entries[candidate->position];
    const auto& before = registry->entries[candidate->position];
    // When the entry already has this path, the registry file is not written again.
    if (!detail::same_path(before.path, entry.path)) {
        if (auto ok = save_workspace_registry(candidate->registry, data_folder); !ok) {
            return std::unexpected(ok.error());
        }
    }
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return entry;
}

}  // namespace

std::expected<fs::path, StorageError> move_legacy_aside(const fs::path& database) {
    fs::path base = database;
    // Turns local.sqlite3 into local.sqlite3.migrated, the name prefix that
    // sweep_migrated_legacy_copies looks for.
    base.replace_extension("sqlite3.migrated");
    // Tries the bare name first, then .1, .2 and so on up to .9999, and gives up after that.
    for (unsigned n = 0; n < 10'000; ++n) {
        fs::path target = n == 0 ? base : with_suffix(base, "." + std::to_string(n));
        // Never over an earlier moved-aside copy.
        if (::renameat2(AT_FDCWD, database.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
            0) {
            // Syncing the folder makes the rename itself durable. A bare file name has no parent
            // path, so the current folder stands in.
            fs::path folder = database.parent_path();
            if (!platform::fsync_directory(folder.empty() ? fs::path(".") : folder)) {
                return failed();
            }
            return target;
        }
        // Only a taken name is worth another try; other errors would repeat with each number.
        if (errno != EEXIST) return failed();
    }
    return failed();
}

std::expected<WorkspaceEntry, StorageError> relocate_legacy_store(const fs::path& data_folder,
                                                                  std::string_view workspace_id) {
    const fs::path projects = data_folder / "projects";
    const fs::path legacy_path = projects / "local.sqlite3";
    const fs::path target = own_database_path(data_folder, workspace_id);
    // Lies in the same folder as the target, so putting it in place needs no move between file
    // systems.
    const fs::path staging = with_suffix(target, ".relocating");

    auto registry = load_workspace_registry(data_folder);
    if (!registry) return std::unexpected(registry.error());
    auto it = std::find_if(registry->entries.begin(), registry->entries.end(),
                           [&](const WorkspaceEntry& e) { return e.id == workspace_id; });
    if (it == registry->entries.end()) {
        return std::unexpected(StorageError::invalid_value("workspace not registered"));
    }
    if (!is_legacy_database_path(it->path)) {
        // Already split; finish a move aside that an earlier call could not do.
        bool legacy_in_use =
            std::any_of(registry->entries.begin(), registry->entries.end(),
                        [](const auto& e) { return is_legacy_database_path(e.path); });
        // The legacy file may be renamed only when this entry uses its own file and no other entry
        // still points at the legacy one; otherwise another workspace would lose its database.
        if (detail::same_path(it->path, target) && !legacy_in_use && is_plain_file(legacy_path)) {
            if (auto moved = move_legacy_aside(legacy_path); !moved) {
                return std::unexpected(moved.error());
            }
        }
        return *it;
    }

    auto key = legacy_key_for(workspace_id);
    if (!key) return std::unexpected(key.error());
    if (auto ok = secure_workspace_folders(legacy_path); !ok) return std::unexpected(ok.error());
    // The entry still names the legacy file, so anything at these paths is left from an unfinished
    // attempt. An old -wal file must go too, because SQLite could apply it to the new database.
    for (const auto& leftover :
         {staging, target, with_suffix(target, "-wal"), with_suffix(target, "-shm")}) {
        if (::unlink(leftover.c_str()) != 0 && errno != ENOENT) return failed();
    }

    // Declared outside the block so that the result survives it, while both database handles close
    // at its end, before the legacy file is renamed.
    std::optional<WorkspaceEntry> entry;
    {
        auto legacy = open_workspace_database(legacy_path, key->view());
        if (!legacy) return std::unexpected(legacy.error());
        auto facts = facts_of(*legacy);
        if (!facts) return std::unexpected(facts.error());
        if (auto ok = copy_database_file(*legacy, staging); !ok) return std::unexpected(ok.error());
        if (auto ok = replace_file_synced(staging, target); !ok) return std::unexpected(ok.error());
        {
            // Opening the finished file with the same key proves it can be decrypted before the
            // registry depends on it.
            auto copy = open_workspace_database(target, key->view());
            if (!copy) return std::unexpected(copy.error());
            auto copied = facts_of(*copy);
            if (!copied) return std::unexpected(copied.error());
            if (copied->workspace_id != facts->workspace_id || copied->head != facts->head ||
                copied->table_count != facts->table_count) {
                return failed();
            }
        }
        auto repointed =
            repoint_entry_if_head_unchanged(*legacy, facts->head, data_folder, workspace_id);
        if (!repointed) return std::unexpected(repointed.error());
        entry = std::move(*repointed);
    }
    if (auto moved = move_legacy_aside(legacy_path); !moved) return std::unexpected(moved.error());
    return *entry;
}

}  // namespace zevadev::storage
