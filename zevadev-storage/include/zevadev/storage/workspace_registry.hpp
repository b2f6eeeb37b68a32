#pragma once

// The workspace registry: "workspaces.json" in the data folder, one entry per local workspace.
//
// Life of a registry value: load (or create with a first workspace), change the entries in
// memory, save. A WorkspaceRegistry is tied by `loaded_digest` to the exact bytes it last read or
// wrote; a save under the lock refuses a file that changed since, so concurrent changers never
// lose each other's work silently. "workspaces.json" is always either the old or the complete
// new document (written to ".tmp", synced, renamed over it, folder synced); ".bak" is written
// only by the first save after a document with absolute entry paths was loaded.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/native_cloud_scope.hpp"
#include "zevadev/storage/registry_lock.hpp"

namespace zevadev::storage {

enum class WorkspaceKind : std::uint8_t { Local, Cloud };

struct CloudBinding {
    std::string workspace_id;
    std::optional<std::string> instance_id;
    std::optional<NativeCloudScope> native_scope;
};

struct WorkspaceEntry {
    std::string id;
    WorkspaceKind kind = WorkspaceKind::Local;
    std::string name;
    std::filesystem::path path;  // absolute in memory; "projects/<file>" in the document
    bool is_active = false;
    std::optional<std::string> owner_subject;
    std::optional<CloudBinding> cloud;
    std::optional<std::int64_t> last_opened_at_utc_ms;

    // Bound to its cloud copy under a native scope.
    bool is_native() const noexcept { return cloud && cloud->native_scope; }
};

// All fields equal; paths component by component, scopes by native_cloud_scope_eq.
bool workspace_entry_eq(const WorkspaceEntry& a, const WorkspaceEntry& b);

// The document as read: its version and entries with their paths still in document form.
struct RegistryFile {
    std::uint32_t version = 0;
    std::vector<WorkspaceEntry> workspaces;
};

struct WorkspaceRegistry {
    std::vector<WorkspaceEntry> entries;
    std::optional<Sha256Bytes> loaded_digest;
    bool backup_pending = false;
};

inline constexpr std::size_t max_workspace_entries = 32;

// Parses the document strictly: types, required keys, no key twice in one object, no unlisted
// key inside a native scope, only white space after the value. Nothing for any failure.
std::optional<RegistryFile> parse_registry_file(std::string_view bytes);

// The exact document text for the entries (version 3 when any entry is native, else 2).
// StorageFailed for a path without a plain UTF-8 file name; InvalidValue "workspace registry
// exceeds limit" past 131,072 bytes.
std::expected<std::string, model::StorageError> registry_document_text(
    const std::vector<WorkspaceEntry>& entries);

// Rewrites every path to the data folder's "projects/<file>"; true when any was absolute.
std::expected<bool, model::StorageError> resolve_registry_paths(
    const std::filesystem::path& data_folder, std::vector<WorkspaceEntry>& entries);

// The entry rules, checked against the data folder; the first broken rule's error.
std::expected<void, model::StorageError> validate_registry_entries(
    const std::filesystem::path& data_folder, const std::vector<WorkspaceEntry>& entries);

// Reads, checks and resolves the registry; creates it with a default entry when absent.
std::expected<WorkspaceRegistry, model::StorageError> load_workspace_registry(
    const std::filesystem::path& data_folder);

// Saves under the registry lock with the conflict check; on success `loaded_digest` is the new
// file's and `backup_pending` is false. A failure leaves the registry value unchanged.
std::expected<void, model::StorageError> save_workspace_registry(
    WorkspaceRegistry& registry, const std::filesystem::path& data_folder);

// As save_workspace_registry, for a caller that holds the lock.
std::expected<void, model::StorageError> write_registry_locked(
    WorkspaceRegistry& registry, const std::filesystem::path& data_folder,
    RegistryLockGuard& guard);

// Adds and saves a new inactive workspace. EmptyValue "workspace name", InvalidValue "workspace
// name is too long", "workspace limit reached" or "workspace name already in use".
std::expected<WorkspaceEntry, model::StorageError> add_workspace_entry(
    WorkspaceRegistry& registry, const std::filesystem::path& data_folder, std::string_view name,
    std::optional<std::string> owner_subject, std::optional<CloudBinding> cloud);

// The first workspace of a new registry: "My Workspace", active, on "projects/local.sqlite3"
// when that legacy file exists, else on its own database file.
WorkspaceEntry default_workspace_entry(const std::filesystem::path& data_folder);

// Exactly one non-native entry active (the first active one, else the first one); a native
// entry is never active.
void normalize_active_workspace(std::vector<WorkspaceEntry>& entries);

// The path's last component is the legacy database name "local.sqlite3".
bool is_legacy_database_path(const std::filesystem::path& path);

// The entry's own database path: "<data folder>/projects/<id>.sqlite3".
std::filesystem::path own_database_path(const std::filesystem::path& data_folder,
                                        std::string_view workspace_id);

// Reading the file under the lock for the cloud-binding operations: the document parsed (any
// failure StorageFailed), its paths resolved and its entries validated.
struct LockedRegistryRead {
    RegistryFile file;
    bool had_absolute_path = false;
    Sha256Bytes digest{};
};
std::expected<LockedRegistryRead, model::StorageError> read_registry_checked(
    const std::filesystem::path& data_folder);

}  // namespace zevadev::storage
