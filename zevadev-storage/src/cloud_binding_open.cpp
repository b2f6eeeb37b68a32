/*
 * Opens a registered workspace's database as a candidate for a cloud binding, and tells whether an
 * open store's local head is accounted for in sync. Opening runs from the registry entry and the
 * binding rules through the installation id, file modes and keyring key to the database, whose
 * recorded scope decides between NativeStore and LocalStore. Each step returns on failure, so the
 * key isn't read until the earlier checks have passed.
 */
#include "zevadev/storage/cloud_binding_open.hpp"

#include <sys/stat.h>

#include "sql.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/registry_binding.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
using detail::Statement;
using model::StorageError;

namespace {

std::unexpected<StorageError> failed() { return std::unexpected(StorageError::storage_failed()); }

// lstat looks at the path itself, so a symbolic link is refused instead of having its target
// changed. The mode is set when any group or other bit is on: 0755 & 077 leaves 055, so chmod
// runs, while 0600 leaves 0 and the file stays as it is.
std::expected<void, StorageError> tighten(const fs::path& path, mode_t mode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return failed();
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), mode) != 0) return failed();
    return {};
}

std::expected<platform::SecretBytes, StorageError> read_stored_key(const WorkspaceEntry& entry) {
    auto keyring = keyring_entry(data_key_account(entry));
    if (!keyring) return failed();
    auto stored = keyring->read();
    if (!stored || !*stored) return failed();
    std::string_view text(reinterpret_cast<const char*>((*stored)->data()), (*stored)->size());
    // The key is kept as 64 hex characters, which decode to 32 bytes. Text of another length isn't
    // decoded and is reported like bad hex.
    auto decoded = text.size() == 64 ? platform::from_hex(text) : std::nullopt;
    if (!decoded) return std::unexpected(StorageError::invalid_value("stored workspace data key"));
    platform::SecretBytes key(platform::ByteView(decoded->data(), decoded->size()));
    // The decoded buffer is wiped once key has been built from it, so this plain copy of the key
    // doesn't stay in memory.
    platform::secure_wipe(decoded->data(), decoded->size());
    return key;
}

// Binds one parameter and reads the first column of the first row. No row and a NULL column both
// give nullopt, so callers can't tell them apart.
std::expected<std::optional<std::string>, StorageError> one_optional_text(
    sqlite3* db, std::string_view sql, std::string_view parameter) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(1, parameter); !ok) return std::unexpected(ok.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>();
    return stmt->optional_text(0);
}

}  // namespace

// Takes the two folders above the file as the ones to tighten, outermost first. A path that is too
// shallow is refused so that the root folder's mode isn't changed: for /projects/w.db the outer
// folder would be /. The file has to exist, because a failed lstat is an error.
std::expected<void, StorageError> secure_workspace_folders(const fs::path& database) {
    fs::path projects = database.parent_path();
    fs::path data = projects.parent_path();
    if (projects.empty() || data.empty() || projects == projects.root_path() ||
        data == data.root_path()) {
        return failed();
    }
    if (auto ok = tighten(data, 0700); !ok) return ok;
    if (auto ok = tighten(projects, 0700); !ok) return ok;
    return tighten(database, 0600);
}

std::expected<CloudBindingCandidate, StorageError> open_workspace_for_cloud_binding(
    const std::vector<WorkspaceEntry>& entries, const fs::path& data_folder,
    std::string_view workspace_id, const NativeCloudScope& scope,
    const InstallationIdLoader& load_installation_id) {
    const WorkspaceEntry* found = nullptr;
    for (const auto& e : entries) {
        if (e.id == workspace_id) {
            found = &e;
            break;
        }
    }
    if (!found) return std::unexpected(StorageError::invalid_value("workspace not registered"));
    const WorkspaceEntry entry = *found;

    // The binding rules see a legacy entry at the file it will own; nothing is moved here.
    std::vector<WorkspaceEntry> rules = entries;
    if (is_legacy_database_path(entry.path)) {
        for (auto& e : rules) {
            if (e.id == workspace_id) e.path = own_database_path(data_folder, e.id);
        }
    }
    // An entry that is already bound ends the call here, before the keyring or the database is
    // opened.
    auto bound = check_entry_binding(rules, data_folder, workspace_id, scope);
    if (!bound) return std::unexpected(bound.error());
    if (*bound) return AlreadyBound{};

    auto installation = load_installation_id();
    if (!installation) return std::unexpected(installation.error());
    // Compared before any mode is changed or key read, so a scope meant for another installation
    // leaves the files as they were.
    if (*installation != scope.installation) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    if (auto ok = secure_workspace_folders(entry.path); !ok) return std::unexpected(ok.error());
    auto key = read_stored_key(entry);
    if (!key) return std::unexpected(key.error());
    auto store = open_workspace_database(entry.path, key->view());
    // Wiped before the result of the open is looked at, so a failed open doesn't leave the key
    // behind either.
    key->wipe();
    if (!store) return std::unexpected(store.error());
    // The registry id chose the file; this makes sure that the id stored inside it is the scope's
    // as well.
    if (store->workspace_id() != scope.workspace_id) {
        return std::unexpected(StorageError::invalid_value("cloud workspace"));
    }
    auto recorded = read_native_cloud_scope(store->connection());
    if (!recorded) return std::unexpected(recorded.error());
    // Covers a database that already has a scope recorded although the registry rules didn't
    // report the entry as bound. An equal scope gives NativeStore, a different one is refused.
    if (*recorded) {
        if (!native_cloud_scope_eq(**recorded, scope)) {
            return std::unexpected(StorageError::authorization_revoked());
        }
        return NativeStore{std::move(*store)};
    }
    auto mode = read_workspace_data_mode(store->connection());
    if (!mode) return std::unexpected(mode.error());
    // A database without a recorded mode is accepted; a mode that names another workspace isn't.
    if (*mode && (*mode)->workspace_id != store->workspace_id()) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    return LocalStore{std::move(*store)};
}

// Returns the pull cursor's cloud operation id if there is no head commit, if the head is of kind
// sync_applied, or if the head has a row in sync_outbox. Without a cursor the answer is unsynced,
// whatever the head is.
std::expected<std::string, StorageError> check_local_head_synced(const StoreHandle& store) {
    sqlite3* db = store.connection();
    const auto unsynced = [] {
        return std::unexpected(
            StorageError::invalid_value("cloud moved on and this device has unsynced local edits"));
    };
    auto cursor = one_optional_text(
        db, "SELECT last_cloud_operation_id FROM sync_pull_cursors WHERE workspace_id = ?1",
        store.workspace_id());
    if (!cursor) return std::unexpected(cursor.error());
    if (!*cursor) return unsynced();
    auto head = one_optional_text(
        db, "SELECT head_commit_id FROM project_commit_heads WHERE workspace_id = ?1",
        store.workspace_id());
    if (!head) return std::unexpected(head.error());
    if (!*head) return **cursor;
    // json_extract with '$' takes the JSON quotes off, so the result compares with the bare word
    // sync_applied. A missing commit row gives nullopt and falls through to the outbox test.
    auto kind = one_optional_text(
        db, "SELECT json_extract(kind_json, '$') FROM commits WHERE id = ?1", **head);
    if (!kind) return std::unexpected(kind.error());
    if (*kind && **kind == "sync_applied") return **cursor;
    // EXISTS yields the integer 0 or 1, which is read as text here, hence the comparison with "1".
    auto queued = one_optional_text(
        db, "SELECT EXISTS(SELECT 1 FROM sync_outbox WHERE local_commit_id = ?1)", **head);
    if (!queued) return std::unexpected(queued.error());
    if (*queued && **queued == "1") return **cursor;
    return unsynced();
}

}  // namespace zevadev::storage
