/*
 * Moves registry entries into and out of a binding to a native cloud scope. Binding and adding
 * work on a WorkspaceRegistry the caller has loaded, while rebinding and releasing start from a
 * HeldRegistryEntry, a remembered copy of an entry that claim_native_entry has checked against the
 * document. A claim holds no lock between calls, so the later steps lock the registry again and go
 * through read_claimed, which refuses if the entry has changed since. The document is then written
 * under the same guard that covered the read.
 */
#include "zevadev/storage/registry_binding.hpp"

#include <algorithm>

#include "registry_paths.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
using model::StorageError;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}
std::unexpected<StorageError> failed() { return std::unexpected(StorageError::storage_failed()); }

// Compares the six fields that say who and what the scope is for. A rebind may change the rest of
// the scope, but not these.
bool same_except_origins(const NativeCloudScope& a, const NativeCloudScope& b) {
    return a.issuer == b.issuer && a.subject == b.subject && a.installation == b.installation &&
           a.workspace_id == b.workspace_id && a.instance_id == b.instance_id &&
           a.route_epoch == b.route_epoch;
}

// Under the guard: the checked document, which must still hold the claimed entry unchanged.
std::expected<LockedRegistryRead, StorageError> read_claimed(HeldRegistryEntry& held,
                                                             const RegistryLockGuard& guard) {
    if (auto ok = verify_registry_lock(guard); !ok) return std::unexpected(ok.error());
    auto read = read_registry_checked(held.data_folder);
    if (!read) return read;
    // registry_document_text writes version 3 as soon as one entry is native, so a document of
    // another version cannot be one it wrote with a native claimed entry in it.
    if (read->file.version != 3) return failed();
    auto it = std::find_if(read->file.workspaces.begin(), read->file.workspaces.end(),
                           [&](const WorkspaceEntry& e) { return e.id == held.entry.id; });
    // Finding the id is not enough: the whole entry has to compare equal to the held copy, so a
    // change made since the claim ends the operation here.
    if (it == read->file.workspaces.end() || !workspace_entry_eq(*it, held.entry)) return failed();
    // The callers that write pass this digest on in their WorkspaceRegistry, so it has to belong
    // to the document read just now and not to the one seen at claim time.
    held.digest = read->digest;
    return read;
}

}  // namespace

// Returns true when the entry already has exactly this scope, false when it may be bound to it,
// and an error when it may not. Nothing is changed here.
std::expected<bool, StorageError> check_entry_binding(const std::vector<WorkspaceEntry>& entries,
                                                      const fs::path& data_folder,
                                                      std::string_view workspace_id,
                                                      const NativeCloudScope& scope) {
    if (auto ok = scope.validate(); !ok) return std::unexpected(ok.error());
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const WorkspaceEntry& e) { return e.id == workspace_id; });
    if (it == entries.end()) return invalid("workspace not registered");
    const auto& entry = *it;
    if (entry.cloud) {
        if (entry.cloud->native_scope) {
            if (native_cloud_scope_eq(*entry.cloud->native_scope, scope)) return true;
            return invalid("workspace already cloud bound");
        }
        // A binding without a native scope may be upgraded if it points at the same workspace and
        // owner. A missing instance id is accepted, a different one is not. An entry without an
        // owner fails, because an empty optional never equals a subject.
        bool matches =
            entry.cloud->workspace_id == scope.workspace_id &&
            (!entry.cloud->instance_id || *entry.cloud->instance_id == scope.instance_id) &&
            entry.owner_subject == scope.subject;
        if (!matches) return invalid("workspace already cloud bound");
    } else if (entry.owner_subject && *entry.owner_subject != scope.subject) {
        return invalid("workspace cannot move to the cloud");
    }
    // The entry must use the database path that belongs to its id in this data folder; a database
    // kept elsewhere cannot be bound.
    if (!detail::same_path(entry.path, own_database_path(data_folder, entry.id))) {
        return invalid("workspace cannot move to the cloud");
    }
    for (const auto& other : entries) {
        if (other.id == entry.id) continue;
        bool owned = other.owner_subject == scope.subject;
        // The clash test covers three cases: another entry with this very scope, one of the same
        // owner for the same cloud workspace, and one of the same owner whose name differs at most
        // in ASCII case, such as "Plans" and "plans". Entries of other owners may share the name.
        if ((other.is_native() && native_cloud_scope_eq(*other.cloud->native_scope, scope)) ||
            (owned && other.cloud && other.cloud->workspace_id == scope.workspace_id) ||
            (owned && model::ascii_iequals(other.name, entry.name))) {
            return invalid("cloud workspace already bound");
        }
    }
    return false;
}

std::expected<WorkspaceEntry, StorageError> bind_entry_to_native_scope(
    WorkspaceRegistry& registry, const fs::path& data_folder, std::string_view workspace_id,
    const NativeCloudScope& scope) {
    auto bound = check_entry_binding(registry.entries, data_folder, workspace_id, scope);
    if (!bound) return std::unexpected(bound.error());
    auto it = std::find_if(registry.entries.begin(), registry.entries.end(),
                           [&](const WorkspaceEntry& e) { return e.id == workspace_id; });
    // The search above cannot miss, since check_entry_binding has refused an unknown id. An entry
    // already bound is returned as it is, without a save, so repeating the call does no harm.
    if (*bound) return *it;
    // The change is made on a copy, so a failed save leaves the caller's registry as it was.
    WorkspaceRegistry candidate = registry;
    // The iterator belongs to the original vector; its offset picks the same entry in the copy.
    auto& entry = candidate.entries[static_cast<std::size_t>(it - registry.entries.begin())];
    entry.kind = WorkspaceKind::Cloud;
    // A newly bound entry is cloud, inactive and native, which is the state claim_native_entry
    // asks for.
    entry.is_active = false;
    entry.owner_subject = scope.subject;
    entry.cloud = CloudBinding{scope.workspace_id, scope.instance_id, scope};
    WorkspaceEntry changed = entry;
    if (auto ok = save_workspace_registry(candidate, data_folder); !ok) {
        return std::unexpected(ok.error());
    }
    registry = std::move(candidate);
    return changed;
}

std::expected<WorkspaceEntry, StorageError> add_native_cloud_entry(WorkspaceRegistry& registry,
                                                                   const fs::path& data_folder,
                                                                   std::string_view name,
                                                                   const NativeCloudScope& scope) {
    if (auto ok = scope.validate(); !ok) return std::unexpected(ok.error());
    for (const auto& entry : registry.entries) {
        bool same_scope =
            entry.is_native() && native_cloud_scope_eq(*entry.cloud->native_scope, scope);
        // An older binding has no native scope to compare, so owner and workspace id decide. The
        // instance id is not looked at: an older binding to another instance of the same workspace
        // also blocks the new entry.
        bool older_binding = entry.cloud && !entry.cloud->native_scope &&
                             entry.cloud->workspace_id == scope.workspace_id &&
                             entry.owner_subject == scope.subject;
        if (same_scope || older_binding) return invalid("cloud workspace already bound");
    }
    return add_workspace_entry(registry, data_folder, name, scope.subject,
                               CloudBinding{scope.workspace_id, scope.instance_id, scope});
}

bool is_native_copy_of(const WorkspaceEntry& entry, std::string_view subject,
                       std::string_view cloud_workspace_id) {
    // The subject and workspace id must agree both in the entry and inside its native scope. The
    // order matters, as the tests for cloud and native_scope come before the lines that
    // dereference them.
    return entry.kind == WorkspaceKind::Cloud && entry.owner_subject == subject && entry.cloud &&
           entry.cloud->workspace_id == cloud_workspace_id && entry.cloud->native_scope &&
           entry.cloud->native_scope->subject == subject &&
           entry.cloud->native_scope->workspace_id == cloud_workspace_id;
}

std::expected<AdoptedEntryCandidate, StorageError> prepare_adopted_entry(
    const WorkspaceRegistry& registry, const fs::path& data_folder, std::string_view workspace_id) {
    auto it = std::find_if(registry.entries.begin(), registry.entries.end(),
                           [&](const WorkspaceEntry& e) { return e.id == workspace_id; });
    if (it == registry.entries.end()) return invalid("workspace not registered");
    // Works on a copy of the registry and saves nothing; the caller gets the copy together with
    // the position of the entry in it.
    AdoptedEntryCandidate candidate{registry,
                                    static_cast<std::size_t>(it - registry.entries.begin())};
    auto& entry = candidate.registry.entries[candidate.position];
    const fs::path own = own_database_path(data_folder, entry.id);
    if (detail::same_path(entry.path, own)) return candidate;
    // A legacy path is pointed at the entry's own database path, in the candidate only. No file is
    // moved here.
    if (is_legacy_database_path(entry.path)) {
        entry.path = own;
        return candidate;
    }
    return invalid("workspace is not the adopted store");
}

std::expected<HeldRegistryEntry, StorageError> claim_native_entry(const fs::path& data_folder,
                                                                  const WorkspaceEntry& entry) {
    if (entry.kind != WorkspaceKind::Cloud || entry.is_active || !entry.is_native())
        return failed();
    HeldRegistryEntry held{entry, data_folder, {}};
    // The digest starts out empty and is filled in by this check.
    if (auto ok = verify_held_entry(held); !ok) return std::unexpected(ok.error());
    return held;
}

// Confirms the claim and refreshes held.digest. The guard ends with this function, so success
// describes the document at that moment and a later write has to check again.
std::expected<void, StorageError> verify_held_entry(HeldRegistryEntry& held) {
    auto guard = lock_workspace_registry(held.data_folder);
    if (!guard) return std::unexpected(guard.error());
    auto read = read_claimed(held, *guard);
    if (!read) return std::unexpected(read.error());
    return {};
}

std::expected<void, StorageError> rebind_registry_native_scope(HeldRegistryEntry held,
                                                               const NativeCloudScope& scope) {
    if (auto ok = scope.validate(); !ok) return ok;
    if (!held.entry.is_native()) return failed();
    // Only the origins may differ. A scope for another subject, installation, workspace, instance
    // or route epoch is reported as revoked authorization, before the registry is locked.
    if (!same_except_origins(*held.entry.cloud->native_scope, scope)) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    auto guard = lock_workspace_registry(held.data_folder);
    if (!guard) return std::unexpected(guard.error());
    auto read = read_claimed(held, *guard);
    if (!read) return std::unexpected(read.error());
    // Built from the document just read, not from an earlier copy, so changes made to other
    // entries since the claim are kept.
    WorkspaceRegistry registry{std::move(read->file.workspaces), held.digest,
                               read->had_absolute_path};
    auto it = std::find_if(registry.entries.begin(), registry.entries.end(),
                           [&](const WorkspaceEntry& e) { return e.id == held.entry.id; });
    if (it == registry.entries.end() || !it->cloud) return failed();
    it->cloud->native_scope = scope;
    return write_registry_locked(registry, held.data_folder, *guard);
}

std::expected<void, StorageError> release_unseeded_native_entry(HeldRegistryEntry held,
                                                                const StoreHandle& store) {
    if (!held.entry.is_native()) return failed();
    const auto& scope = *held.entry.cloud->native_scope;
    // The store is checked before the registry lock is taken: it must be the file the entry names,
    // carry the scope's workspace and instance ids, and still be local_only. Otherwise the entry
    // stays.
    if (auto ok = check_store_file_identity(store); !ok) return ok;
    std::error_code ec;
    // Resolves symlinks and needs the file to exist; a missing database ends in failure and not in
    // a removed entry.
    fs::path canonical = fs::canonical(held.entry.path, ec);
    if (ec) return failed();
    if (!detail::same_path(canonical, store.path())) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    if (store.workspace_id() != scope.workspace_id) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    auto instance = workspace_instance_id(store);
    if (!instance) return std::unexpected(instance.error());
    if (!*instance || **instance != scope.instance_id) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    auto mode = read_workspace_data_mode(store.connection());
    if (!mode) return std::unexpected(mode.error());
    if (!*mode || (*mode)->workspace_id != scope.workspace_id ||
        (*mode)->mode != DataMode::local_only) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    auto guard = lock_workspace_registry(held.data_folder);
    if (!guard) return std::unexpected(guard.error());
    auto read = read_claimed(held, *guard);
    if (!read) return std::unexpected(read.error());
    WorkspaceRegistry registry{std::move(read->file.workspaces), held.digest,
                               read->had_absolute_path};
    std::erase_if(registry.entries, [&](const WorkspaceEntry& e) { return e.id == held.entry.id; });
    // The last entry cannot be released: the call fails and the document on disk keeps it.
    if (registry.entries.empty()) return failed();
    return write_registry_locked(registry, held.data_folder, *guard);
}

}  // namespace zevadev::storage
