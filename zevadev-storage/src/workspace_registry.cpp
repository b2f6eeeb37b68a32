// Loading, saving and adding to the workspace registry.

#include "zevadev/storage/workspace_registry.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "registry_paths.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/file_ops.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
using model::StorageError;

namespace {

constexpr const char* registry_name = "workspaces.json";

// Hashes the exact bytes of the registry file. Loading keeps this value and write_registry_locked
// compares it with the file on disk to notice a change made in between.
Sha256Bytes digest_of(std::string_view bytes) {
    return platform::sha256(platform::as_bytes(bytes));
}

bool optional_scope_eq(const std::optional<NativeCloudScope>& a,
                       const std::optional<NativeCloudScope>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Both sides are set or both are empty here, so an empty a means equal and otherwise both can
    // be dereferenced.
    return !a || native_cloud_scope_eq(*a, *b);
}

// The version rule of a read document; the entries' paths are still in document form.
std::expected<void, StorageError> check_version(const RegistryFile& file) {
    // Version 4 is refused as newer and 0 as unreadable. Versions 1 and 2 pass only when no entry
    // is native, and version 3 passes with either kind.
    if (file.version > 3) {
        return std::unexpected(StorageError::invalid_value(
            "workspace registry was written by a newer version of Zevadev"));
    }
    if (file.version == 0) {
        return std::unexpected(StorageError::invalid_value("workspace registry is unreadable"));
    }
    if (file.version < 3) {
        for (const auto& entry : file.workspaces) {
            if (entry.is_native()) {
                return std::unexpected(
                    StorageError::invalid_value("native cloud scope requires registry version 3"));
            }
        }
    }
    return {};
}

// Creates the data folder and its missing parents; a folder made here is private to the user.
std::expected<void, StorageError> ensure_data_folder(const fs::path& data_folder) {
    std::error_code ec;
    // A folder that already exists is accepted as it is and its permissions are not changed.
    if (fs::is_directory(data_folder, ec)) return {};
    if (!platform::create_private_folders(data_folder))
        return std::unexpected(StorageError::storage_failed());
    // chmod is not filtered by the process's umask, so the new folder itself ends with exactly
    // mode 0700.
    if (::chmod(data_folder.c_str(), 0700) != 0) {
        return std::unexpected(StorageError::storage_failed());
    }
    return {};
}

}  // namespace

bool workspace_entry_eq(const WorkspaceEntry& a, const WorkspaceEntry& b) {
    if (a.id != b.id || a.kind != b.kind || a.name != b.name ||
        !detail::same_path(a.path, b.path) || a.is_active != b.is_active ||
        a.owner_subject != b.owner_subject || a.last_opened_at_utc_ms != b.last_opened_at_utc_ms ||
        a.cloud.has_value() != b.cloud.has_value()) {
        return false;
    }
    // The comparison above has shown that both sides have a cloud binding or neither does, so
    // testing one side is enough before both are dereferenced.
    if (!a.cloud) return true;
    return a.cloud->workspace_id == b.cloud->workspace_id &&
           a.cloud->instance_id == b.cloud->instance_id &&
           optional_scope_eq(a.cloud->native_scope, b.cloud->native_scope);
}

// The file name comes from the id and not the display name, so two workspaces with the same name
// get different files. Id "ws_1" gives projects/ws_1.sqlite3.
fs::path own_database_path(const fs::path& data_folder, std::string_view workspace_id) {
    return data_folder / "projects" / (std::string(workspace_id) + ".sqlite3");
}

// Only the last path component is compared, so local.sqlite3 counts in whatever folder it lies.
bool is_legacy_database_path(const fs::path& path) {
    auto components = detail::path_components(path.native());
    return !components.parts.empty() && components.parts.back() == "local.sqlite3";
}

// Leaves at most one entry active, and never a native one. The first active entry that is not
// native wins; failing that, the first that is not native. For a native active entry followed by
// two inactive local ones, the first local one becomes active.
void normalize_active_workspace(std::vector<WorkspaceEntry>& entries) {
    auto chosen = std::find_if(entries.begin(), entries.end(), [](const WorkspaceEntry& e) {
        return e.is_active && !e.is_native();
    });
    if (chosen == entries.end()) {
        chosen = std::find_if(entries.begin(), entries.end(),
                              [](const WorkspaceEntry& e) { return !e.is_native(); });
    }
    // When every entry is native, or the list is empty, chosen is still end(), so no entry is
    // marked active.
    for (auto it = entries.begin(); it != entries.end(); ++it) it->is_active = it == chosen;
}

WorkspaceEntry default_workspace_entry(const fs::path& data_folder) {
    WorkspaceEntry entry;
    entry.id = model::new_prefixed_id("ws");
    fs::path legacy = data_folder / "projects" / "local.sqlite3";
    std::error_code ec;
    // An existing local.sqlite3 is taken over so that its data stays reachable. If its presence
    // cannot be determined, the path built from the new id is used; the id must therefore be set
    // before this line.
    entry.path = fs::exists(legacy, ec) && !ec ? legacy : own_database_path(data_folder, entry.id);
    entry.kind = WorkspaceKind::Local;
    entry.name = "My Workspace";
    entry.is_active = true;
    return entry;
}

// Reads the registry without creating or saving anything: a missing file is an error here, where
// load_workspace_registry would write a default one. The version rule is not applied and the
// active flags stay as the document has them.
std::expected<LockedRegistryRead, StorageError> read_registry_checked(const fs::path& data_folder) {
    auto bytes = read_registry_bytes(data_folder);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return std::unexpected(StorageError::storage_failed());
    auto file = parse_registry_file(**bytes);
    if (!file) return std::unexpected(StorageError::storage_failed());
    LockedRegistryRead read{std::move(*file), false, digest_of(**bytes)};
    // Paths must be resolved before validation, which works on the resolved entries. The digest
    // above is of the raw bytes, so resolving does not affect it.
    auto absolute = resolve_registry_paths(data_folder, read.file.workspaces);
    if (!absolute) return std::unexpected(absolute.error());
    read.had_absolute_path = *absolute;
    if (auto ok = validate_registry_entries(data_folder, read.file.workspaces); !ok) {
        return std::unexpected(ok.error());
    }
    return read;
}

std::expected<WorkspaceRegistry, StorageError> load_workspace_registry(
    const fs::path& data_folder) {
    struct stat st {};
    // A first run gets a default registry, saved at once so that its new id lasts. If another
    // process creates the file after this test, the save finds bytes on disk but no loaded digest
    // and fails rather than overwrite them.
    if (::stat((data_folder / registry_name).c_str(), &st) != 0) {
        WorkspaceRegistry registry;
        registry.entries.push_back(default_workspace_entry(data_folder));
        if (auto ok = save_workspace_registry(registry, data_folder); !ok) {
            return std::unexpected(ok.error());
        }
        return registry;
    }
    auto bytes = read_registry_bytes(data_folder);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return std::unexpected(StorageError::storage_failed());
    auto file = parse_registry_file(**bytes);
    if (!file)
        return std::unexpected(StorageError::invalid_value("workspace registry is unreadable"));
    // The version is checked before any path is resolved, so a document from a newer version is
    // refused before its entries are interpreted.
    if (auto ok = check_version(*file); !ok) return std::unexpected(ok.error());
    auto absolute = resolve_registry_paths(data_folder, file->workspaces);
    if (!absolute) return std::unexpected(absolute.error());
    if (auto ok = validate_registry_entries(data_folder, file->workspaces); !ok) {
        return std::unexpected(ok.error());
    }
    if (file->workspaces.empty()) {
        return std::unexpected(StorageError::invalid_value("workspace registry is empty"));
    }
    // Must be computed before normalize_active_workspace, which clears the flag. Only this
    // correction is written back at once; other changes to the active flags stay in memory until
    // the next save.
    bool active_native =
        std::any_of(file->workspaces.begin(), file->workspaces.end(),
                    [](const WorkspaceEntry& e) { return e.is_active && e.is_native(); });
    WorkspaceRegistry registry;
    registry.entries = std::move(file->workspaces);
    normalize_active_workspace(registry.entries);
    // The digest describes the bytes on disk, not the normalized entries, because the next write
    // compares it with the file.
    registry.loaded_digest = digest_of(**bytes);
    // If the document held absolute paths, the next write first keeps the old text as a backup.
    registry.backup_pending = *absolute;
    if (active_native) {
        if (auto ok = save_workspace_registry(registry, data_folder); !ok) {
            return std::unexpected(ok.error());
        }
    }
    return registry;
}

std::expected<void, StorageError> save_workspace_registry(WorkspaceRegistry& registry,
                                                          const fs::path& data_folder) {
    // The folder comes before the lock because on a first run it may not exist yet. The guard is
    // then held while the file is read, compared and replaced.
    if (auto ok = ensure_data_folder(data_folder); !ok) return ok;
    auto guard = lock_workspace_registry(data_folder);
    if (!guard) return std::unexpected(guard.error());
    return write_registry_locked(registry, data_folder, *guard);
}

// Replaces the registry file only if it is still the one this registry was loaded from. The caller
// must already hold the lock in guard. On failure loaded_digest and backup_pending keep their
// values; on success both are updated, so the same object can be saved again.
std::expected<void, StorageError> write_registry_locked(WorkspaceRegistry& registry,
                                                        const fs::path& data_folder,
                                                        RegistryLockGuard& guard) {
    // A held claim keeps the lock between writes; each write takes its turn among this
    // process's writers and gives it back afterwards.
    const bool had_turn = guard.has_write_turn();
    if (auto ok = guard.take_write_turn(); !ok) return ok;
    // Gives the turn back on every return path below, early errors included. If the caller already
    // had the turn, had_turn is true and it stays with the caller.
    struct TurnRelease {
        RegistryLockGuard& guard;
        bool keep;
        ~TurnRelease() {
            if (!keep) guard.release_write_turn();
        }
    } turn_release{guard, had_turn};

    auto current = read_registry_bytes(data_folder);
    if (!current) return std::unexpected(current.error());
    if (*current) {
        // A file that exists although none was loaded, or whose bytes have changed since loading,
        // belongs to another writer. Overwriting it would lose that writer's entries. The branch
        // below refuses the reverse case, where a loaded file has since disappeared.
        if (!registry.loaded_digest || *registry.loaded_digest != digest_of(**current)) {
            return std::unexpected(StorageError::storage_failed());
        }
    } else if (registry.loaded_digest) {
        return std::unexpected(StorageError::storage_failed());
    }
    auto text = registry_document_text(registry.entries);
    if (!text) return std::unexpected(text.error());
    // The backup holds the bytes as they were on disk and must be written before the replacement.
    // The flag is cleared after a successful write, so later saves do not overwrite the backup
    // with newer text.
    if (*current && registry.backup_pending) {
        if (auto ok = write_file_synced(data_folder / "workspaces.json.bak", **current); !ok) {
            return ok;
        }
    }
    // The new text goes to a temporary file first, so a failed write leaves workspaces.json as it
    // was.
    const fs::path temporary = data_folder / "workspaces.json.tmp";
    if (auto ok = write_file_synced(temporary, *text); !ok) return ok;
    // The lock is checked again right before the replacement because the reads and synced writes
    // above take time.
    if (auto ok = verify_registry_lock(guard); !ok) return ok;
    if (auto ok = replace_file_synced(temporary, data_folder / registry_name); !ok) return ok;
    // Without this update the next save from the same object would see its own bytes as another
    // writer's and fail.
    registry.loaded_digest = digest_of(*text);
    registry.backup_pending = false;
    guard.record_written_digest(*registry.loaded_digest);
    return {};
}

std::expected<WorkspaceEntry, StorageError> add_workspace_entry(
    WorkspaceRegistry& registry, const fs::path& data_folder, std::string_view name,
    std::optional<std::string> owner_subject, std::optional<CloudBinding> cloud) {
    auto trimmed = model::trim_white_space(name);
    if (trimmed.empty()) return std::unexpected(StorageError::empty_value("workspace name"));
    // The limit counts code points, not bytes: 120 letters "é" pass although they take 240 bytes
    // in UTF-8.
    if (model::count_code_points(trimmed) > 120) {
        return std::unexpected(StorageError::invalid_value("workspace name is too long"));
    }
    if (registry.entries.size() >= max_workspace_entries) {
        return std::unexpected(StorageError::invalid_value("workspace limit reached"));
    }
    for (const auto& entry : registry.entries) {
        // Names are unique per owner, ignoring ASCII case. "Notes" and "notes" clash for one
        // owner, but two owners may each have one. Entries without an owner count as sharing the
        // same owner.
        if (entry.owner_subject == owner_subject && model::ascii_iequals(entry.name, trimmed)) {
            return std::unexpected(StorageError::invalid_value("workspace name already in use"));
        }
    }
    WorkspaceEntry entry;
    entry.id = model::new_prefixed_id("ws");
    entry.kind = cloud ? WorkspaceKind::Cloud : WorkspaceKind::Local;
    entry.name = std::string(trimmed);
    entry.path = own_database_path(data_folder, entry.id);
    // Adding a workspace does not switch to it; the active entry stays as it was.
    entry.is_active = false;
    entry.owner_subject = std::move(owner_subject);
    entry.cloud = std::move(cloud);

    // The change is made on a copy, so a failed save leaves the caller's registry untouched. The
    // copy carries the loaded digest that the save needs, and moving it back hands the caller the
    // new digest.
    WorkspaceRegistry candidate = registry;
    candidate.entries.push_back(entry);
    if (auto ok = save_workspace_registry(candidate, data_folder); !ok) {
        return std::unexpected(ok.error());
    }
    registry = std::move(candidate);
    return entry;
}

}  // namespace zevadev::storage
