/*
 * Removes a device's copies of a cloud workspace while guarding edits that have not reached the
 * cloud. The discard calls pick copies from the registry, open each store to read what they need,
 * and hand removal to forget_native_workspace last, so a refusal comes before that removal. A copy
 * whose store holds a seed record can become a local workspace instead: keep_moved_copy changes
 * the store first and the registry entry second. The marker it leaves in the store lets
 * discard_cloud_copies_unchecked finish the second half if that step did not happen.
 */
#include "zevadev/storage/cloud_copy_discard.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "sql.hpp"
#include "zevadev/storage/local_workspace_open.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/native_registration.hpp"
#include "zevadev/storage/native_workspace_open.hpp"
#include "zevadev/storage/registry_binding.hpp"
#include "zevadev/storage/registry_lock.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/tables/identity_reads.hpp"
#include "zevadev/storage/unsent_edits_export.hpp"
#include "zevadev/storage/workspace_registry.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
using detail::Statement;
using model::StorageError;

namespace {

constexpr const char* kUnsentRefusal = "the cloud copy on this device has unsent edits";

std::unexpected<StorageError> failed() { return std::unexpected(StorageError::storage_failed()); }

// Lets the discard calls treat a folder without workspaces.json as having nothing to discard,
// before the registry loader is asked for it.
bool registry_present(const fs::path& data_folder) {
    struct stat st {};
    return ::stat((data_folder / "workspaces.json").c_str(), &st) == 0;
}

// Copies of the cloud workspace bound to the account, whatever their kind and binding id.
bool loosely_a_copy_of(const WorkspaceEntry& entry, std::string_view subject,
                       std::string_view cloud_workspace_id) {
    // The account has to match twice, on the entry and inside its scope, and the presence checks
    // must stay ahead of the dereferences.
    return entry.owner_subject == subject && entry.cloud && entry.cloud->native_scope &&
           entry.cloud->native_scope->subject == subject &&
           entry.cloud->native_scope->workspace_id == cloud_workspace_id;
}

// Strict selection serves the clean check and loose selection the discard, so the discard can also
// cover copies that is_native_copy_of passes over. The scopes are copied out and stay usable once
// the registry value is gone.
std::vector<NativeCloudScope> select_scopes(const std::vector<WorkspaceEntry>& entries,
                                            std::string_view subject,
                                            std::string_view cloud_workspace_id, bool strict) {
    std::vector<NativeCloudScope> scopes;
    for (const auto& entry : entries) {
        bool selected = strict ? is_native_copy_of(entry, subject, cloud_workspace_id)
                               : loosely_a_copy_of(entry, subject, cloud_workspace_id);
        if (selected) scopes.push_back(*entry.cloud->native_scope);
    }
    return scopes;
}

// A seed event in the audit log is what makes discard_cloud_copies treat a copy as moved. The
// bound text keeps its inner double quotes because the column holds a JSON string, which SQL
// compares as plain text.
std::expected<bool, StorageError> holds_seed_record(const StoreHandle& writer) {
    auto stmt = Statement::prepare(
        writer.connection(), "SELECT EXISTS(SELECT 1 FROM audit_events WHERE action_json = ?1)");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(1, "\"CloudSeedCompleted\""); !ok) {
        return std::unexpected(ok.error());
    }
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // EXISTS yields one row holding 0 or 1, so the value gives the answer and the row test merely
    // guards the read.
    return *row && stmt->int64(0) != 0;
}

// The unsent rows of a copy the native open refused, read straight from its file under its key;
// none when there is no key or the file does not open (then nothing could be exported either).
struct UnopenedCopy {
    StoreHandle store;
    std::uint64_t unsent = 0;
    bool kept_local = false;  // a keep whose registry half never landed
};
std::optional<UnopenedCopy> inspect_unopened_copy(const WorkspaceEntry& entry,
                                                  const WorkspaceKeyReader& read_key) {
    auto key = read_key(data_key_account(entry));
    // The first test catches a key read that failed, the second a read that worked but found no
    // key.
    if (!key || !*key) return std::nullopt;
    StoreHandle file(entry.path.string(), nullptr, platform::UniqueFd(), std::move(**key), true);
    auto store = open_read_only(file);
    if (!store) return std::nullopt;
    auto count = count_unsent_outbox_rows(store->connection());
    // A copy too large to count holds unsent rows all the same.
    std::uint64_t unsent = count ? count->row_count : 1;
    // StorageFailed means the rows could not be read, so the copy counts as unreadable. Any other
    // count error keeps the 1 set above, which is enough to make the caller ask before removal.
    if (!count && count.error().kind() == model::StorageErrorKind::StorageFailed) {
        return std::nullopt;
    }
    auto kept = has_kept_local_marker(*store);
    auto scope = read_native_cloud_scope(store->connection());
    // This is exactly the state keep_moved_copy commits: marker present, native scope gone. A
    // marker beside a scope that still exists gives false, and so does an error in either read;
    // the unsent count then decides what happens.
    bool kept_local = kept && *kept && scope && !*scope;
    return UnopenedCopy{std::move(*store), unsent, kept_local};
}

// The registry half of keeping a copy: the entry, still exactly as read, loses its cloud binding
// and becomes an inactive local workspace of its account.
std::expected<void, StorageError> keep_entry_local(const fs::path& data_folder,
                                                   const WorkspaceEntry& entry) {
    // The lock is taken before the registry is read again and is still held for the write, so the
    // comparison below and the change apply to the same contents.
    auto guard = lock_workspace_registry(data_folder);
    if (!guard) return std::unexpected(guard.error());
    auto read = read_registry_checked(data_folder);
    if (!read) return std::unexpected(read.error());
    WorkspaceRegistry current{std::move(read->file.workspaces), read->digest,
                              read->had_absolute_path};
    auto kept = std::find_if(current.entries.begin(), current.entries.end(),
                             [&](const WorkspaceEntry& e) { return e.id == entry.id; });
    // Comparing the whole entry, not just its id, makes the call fail when anything about the
    // entry changed since the caller read it, rather than overwrite that change.
    if (kept == current.entries.end() || !workspace_entry_eq(*kept, entry)) return failed();
    kept->kind = WorkspaceKind::Local;
    kept->cloud.reset();
    kept->is_active = false;
    // Runs after the kept entry has lost its active flag, so the list is normalized with that
    // change already in it.
    normalize_active_workspace(current.entries);
    return write_registry_locked(current, data_folder, *guard);
}

}  // namespace

// Combines the pull cursor with the outbox totals of one open copy. The store must belong to the
// workspace named in the copy's scope; a mismatch is reported as revoked authorization, not as bad
// input.
std::expected<SyncPosition, StorageError> read_sync_position(const OpenWorkspace& copy) {
    const StoreHandle& writer = copy.writer;
    if (!is_short_cloud_id(copy.scope.workspace_id)) {
        return std::unexpected(StorageError::invalid_value("workspace"));
    }
    if (writer.workspace_id() != copy.scope.workspace_id) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    auto stmt = Statement::prepare(
        writer.connection(),
        "SELECT last_cloud_operation_id FROM sync_pull_cursors WHERE workspace_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(1, copy.scope.workspace_id); !ok) {
        return std::unexpected(ok.error());
    }
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    SyncPosition position;
    // A copy that has not recorded a cursor has no row here, which is not an error: the operation
    // id keeps its default.
    if (*row) position.last_cloud_operation_id = stmt->text(0);
    auto summary = outbox_summary(writer);
    if (!summary) return std::unexpected(summary.error());
    // Everything not yet confirmed counts as unsent, including rows in flight or quarantined. With
    // 2 pending, 1 in flight, 0 failed and 1 quarantined the count is 4, and a discard that checks
    // it is refused.
    position.unsent_count = static_cast<std::uint64_t>(summary->pending + summary->inflight +
                                                       summary->failed + summary->quarantined);
    return position;
}

// Collects the ids handed to the agent file cleanup. Threads without a session are skipped, at
// most 10000 ids come back, lowest thread id first, and any SQL error is reduced to a storage
// failure.
std::expected<std::vector<std::string>, StorageError> list_agent_provider_sessions(sqlite3* db) {
    auto stmt = Statement::prepare(db,
                                   "SELECT provider_session_id FROM agent_threads WHERE "
                                   "provider_session_id IS NOT NULL ORDER BY id LIMIT 10000");
    if (!stmt) return failed();
    std::vector<std::string> ids;
    for (;;) {
        auto row = stmt->step();
        if (!row) return failed();
        if (!*row) return ids;
        ids.push_back(stmt->text(0));
    }
}

// True when each strictly matching copy opens and has no unsent rows. The first copy with unsent
// rows ends the loop with false, so a later copy that would not open goes unnoticed; one that
// comes earlier returns its error instead.
std::expected<bool, StorageError> cloud_copies_are_clean(const fs::path& data_folder,
                                                         const WorkspaceKeyReader& read_key,
                                                         const NativeCloudScope& scope) {
    auto registry = load_workspace_registry(data_folder);
    if (!registry) return std::unexpected(registry.error());
    auto scopes = select_scopes(registry->entries, scope.subject, scope.workspace_id, true);
    // No matching copy is an error, not a clean result, so a caller cannot take a scope absent
    // from the registry as permission to go on.
    if (scopes.empty()) return std::unexpected(StorageError::authorization_revoked());
    for (const auto& copy_scope : scopes) {
        auto copy = open_native_cloud_workspace(data_folder, read_key, copy_scope);
        if (!copy) return std::unexpected(copy.error());
        auto position = read_sync_position(*copy);
        if (!position) return std::unexpected(position.error());
        if (position->unsent_count != 0) return false;
    }
    return true;
}

// Turns one copy into a local workspace in two steps, store then registry. The instance id singles
// out one copy where several share the account and cloud workspace.
std::expected<void, StorageError> keep_moved_copy(const fs::path& data_folder,
                                                  const DiscardServices& services,
                                                  std::string_view subject,
                                                  std::string_view cloud_workspace_id,
                                                  std::string_view instance_id) {
    auto registry = load_workspace_registry(data_folder);
    if (!registry) return std::unexpected(registry.error());
    auto it = std::find_if(registry->entries.begin(), registry->entries.end(), [&](const auto& e) {
        return loosely_a_copy_of(e, subject, cloud_workspace_id) &&
               e.cloud->native_scope->instance_id == instance_id;
    });
    if (it == registry->entries.end()) return failed();
    {
        auto copy =
            open_native_cloud_workspace(data_folder, services.read_key, *it->cloud->native_scope);
        if (!copy) return std::unexpected(copy.error());
        // The store first: a copy whose entry is still native but whose store is local any more
        // fails every native open, so no discard removes it without reading it.
        sqlite3* db = copy->writer.connection();
        // Removing the scope, setting the marker and switching the data mode commit together. A
        // failure in between returns without a commit, so the store does not end up with the
        // marker but its old scope.
        auto tx = Transaction::begin_or_join(db);
        if (!tx) return std::unexpected(tx.error());
        auto unbind = Statement::prepare(db, "DELETE FROM storage_metadata WHERE key = ?1");
        if (!unbind) return std::unexpected(unbind.error());
        if (auto ok = unbind->bind_text(1, "native_cloud_scope_v1"); !ok) return ok;
        if (auto ok = unbind->run(); !ok) return ok;
        auto mark = Statement::prepare(
            db, "INSERT OR REPLACE INTO storage_metadata (key, value) VALUES (?1, '1')");
        if (!mark) return std::unexpected(mark.error());
        if (auto ok = mark->bind_text(1, kKeptLocalMarkerKey); !ok) return ok;
        if (auto ok = mark->run(); !ok) return ok;
        if (auto ok = set_workspace_data_mode(copy->writer, copy->writer.workspace_id(),
                                              DataMode::local_only);
            !ok) {
            return ok;
        }
        if (auto ok = tx->commit(); !ok) return ok;
    }
    // The block above has closed the store by now. If this step fails, the committed marker
    // remains and discard_cloud_copies_unchecked can complete the keep.
    return keep_entry_local(data_folder, *it);
}

// Works in two passes: the first only reads, the second changes things. Unsent rows are summed
// over the copies to be removed, so a single unsent row in one of them blocks the removal of all.
std::expected<DiscardOutcome, StorageError> discard_cloud_copies(
    const fs::path& data_folder, const DiscardServices& services, std::string_view subject,
    std::string_view cloud_workspace_id, bool keep_moved_copies) {
    if (!registry_present(data_folder)) return DiscardOutcome{};
    auto registry = load_workspace_registry(data_folder);
    if (!registry) return std::unexpected(registry.error());
    std::uint64_t unsent = 0;
    std::vector<std::string> sessions;
    std::vector<std::string> kept_instances;
    for (const auto& scope : select_scopes(registry->entries, subject, cloud_workspace_id, false)) {
        auto copy = open_native_cloud_workspace(data_folder, services.read_key, scope);
        if (!copy) return std::unexpected(copy.error());
        if (keep_moved_copies) {
            auto moved = holds_seed_record(copy->writer);
            if (!moved) return std::unexpected(moved.error());
            if (*moved) {
                kept_instances.push_back(scope.instance_id);
                // A moved copy is kept, so its unsent rows do not block and its sessions are not
                // listed for cleanup. With 5 unsent rows in a moved copy and 0 in another, the
                // total stays 0 and the discard proceeds.
                continue;
            }
        }
        auto position = read_sync_position(*copy);
        if (!position) return std::unexpected(position.error());
        unsent += position->unsent_count;
        auto ids = list_agent_provider_sessions(copy->writer.connection());
        if (!ids) return std::unexpected(ids.error());
        sessions.insert(sessions.end(), ids->begin(), ids->end());
    }
    if (unsent != 0) return DiscardOutcome{true, unsent};
    // Keeping comes before removal because a kept entry loses its cloud binding. If one keep
    // fails, the call ends with nothing removed, and copies already kept are no longer selected on
    // a repeat.
    for (const auto& instance : kept_instances) {
        if (auto ok = keep_moved_copy(data_folder, services, subject, cloud_workspace_id, instance);
            !ok) {
            return std::unexpected(ok.error());
        }
    }
    auto removed =
        forget_native_workspace(data_folder, services.delete_key, subject, cloud_workspace_id);
    if (!removed) return std::unexpected(removed.error());
    if (*removed != 0 && services.remove_agent_workspace_files) {
        services.remove_agent_workspace_files(data_folder, cloud_workspace_id, sessions);
    }
    return DiscardOutcome{false, *removed};
}

std::expected<std::uint64_t, StorageError> discard_cloud_copies_if_clean(
    const fs::path& data_folder, const DiscardServices& services, const NativeCloudScope& scope) {
    if (auto ok = scope.validate(); !ok) return std::unexpected(ok.error());
    auto clean = cloud_copies_are_clean(data_folder, services.read_key, scope);
    if (!clean) return std::unexpected(clean.error());
    if (!*clean) return std::unexpected(StorageError::invalid_value(kUnsentRefusal));
    auto outcome =
        discard_cloud_copies(data_folder, services, scope.subject, scope.workspace_id, true);
    if (!outcome) return std::unexpected(outcome.error());
    // The copies are counted again inside the discard, so edits made after the first check, or
    // held by a copy that only the loose selection finds, still lead to a refusal.
    if (outcome->blocked) return std::unexpected(StorageError::invalid_value(kUnsentRefusal));
    return outcome->count;
}

// Removes copies without checking unsent rows in those that open normally. Only a copy the native
// open refuses is inspected: a half-finished keep is completed, unsent rows are offered for
// export, and an unreadable copy goes with the rest.
std::expected<std::uint64_t, StorageError> discard_cloud_copies_unchecked(
    const fs::path& data_folder, const DiscardServices& services, std::string_view subject,
    std::string_view cloud_workspace_id) {
    if (!registry_present(data_folder)) return 0;
    auto registry = load_workspace_registry(data_folder);
    if (!registry) return std::unexpected(registry.error());
    std::vector<std::string> sessions;
    for (const auto& entry : registry->entries) {
        if (!is_native_copy_of(entry, subject, cloud_workspace_id)) continue;
        auto copy =
            open_native_cloud_workspace(data_folder, services.read_key, *entry.cloud->native_scope);
        if (copy) {
            // A failed session read is ignored here, so it leaves some agent files out of the
            // cleanup but does not stop the discard.
            if (auto ids = list_agent_provider_sessions(copy->writer.connection())) {
                sessions.insert(sessions.end(), ids->begin(), ids->end());
            }
            continue;
        }
        auto unopened = inspect_unopened_copy(entry, services.read_key);
        if (!unopened) continue;
        if (unopened->kept_local) {
            // The user kept this copy on the device: finish the keep instead of removing it.
            if (auto ok = keep_entry_local(data_folder, entry); !ok) {
                return std::unexpected(ok.error());
            }
            continue;
        }
        if (unopened->unsent == 0) continue;
        // Without an export callback the answer is a refusal, as it is for any decision other than
        // DiscardCopy. Nothing has been removed at this point, though keeps finished for earlier
        // entries stand.
        if (!services.offer_unsent_export ||
            services.offer_unsent_export(entry, unopened->store, unopened->unsent) !=
                UnsentCopyDecision::DiscardCopy) {
            return std::unexpected(StorageError::invalid_value(kUnsentRefusal));
        }
    }
    auto removed =
        forget_native_workspace(data_folder, services.delete_key, subject, cloud_workspace_id);
    if (!removed) return std::unexpected(removed.error());
    // Unlike discard_cloud_copies, this runs the cleanup even when the removed count is 0.
    if (services.remove_agent_workspace_files) {
        services.remove_agent_workspace_files(data_folder, cloud_workspace_id, sessions);
    }
    return *removed;
}

}  // namespace zevadev::storage
