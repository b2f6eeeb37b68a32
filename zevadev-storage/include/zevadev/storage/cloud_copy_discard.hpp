#pragma once

// Discarding this device's copies of a cloud workspace: their registry entries, database files
// and keys, and the agent adapters' files of their sessions.
//
// Edits made here that never reached the cloud would be lost with a copy, so:
//  - the checked discard reads every copy's sync position first and removes nothing while any
//    copy holds unsent rows;
//  - a copy that holds the record of its own move to the cloud (a "CloudSeedCompleted" audit
//    event) can be kept: before anything is removed it becomes a plain local workspace of the
//    account again (its store loses the native scope and gets the kept-local marker, then its
//    entry loses the cloud binding), so the removal no longer selects it;
//  - the unchecked discard drops copies it cannot open, but never one whose database still
//    shows unsent rows unless the caller was offered their export and chose to discard.
// At most one copy is open at a time, and every copy is closed before the registry is rewritten.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/native_cloud_scope.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;
struct OpenWorkspace;
struct WorkspaceEntry;

struct SyncPosition {
    std::optional<std::string> last_cloud_operation_id;
    std::uint64_t unsent_count = 0;  // outbox rows not acknowledged, each counted once
};

struct DiscardOutcome {
    bool blocked = false;
    std::uint64_t count = 0;  // unsent rows when blocked, else entries removed
};

// What a caller decides when a copy that cannot be opened still holds unsent edits.
enum class UnsentCopyDecision : std::uint8_t { KeepCopy, DiscardCopy };

struct DiscardServices {
    WorkspaceKeyReader read_key = read_workspace_data_key;
    WorkspaceKeyDeleter delete_key = delete_workspace_data_key;
    // Removes the agent adapters' files of the sessions and the cloud workspace's agent folders.
    std::function<void(const std::filesystem::path& data_folder,
                       std::string_view cloud_workspace_id,
                       const std::vector<std::string>& session_ids)>
        remove_agent_workspace_files;
    // Offered the copy's store (read-only) and its unsent row count, for the "Unsent edits.jsonl"
    // export, before an unopenable copy with unsent edits is discarded. Without it such a copy is
    // never discarded.
    std::function<UnsentCopyDecision(const WorkspaceEntry& entry, const StoreHandle& store,
                                     std::uint64_t unsent_rows)>
        offer_unsent_export;
};

// The pull cursor of the copy's native workspace and its unsent outbox rows.
std::expected<SyncPosition, model::StorageError> read_sync_position(const OpenWorkspace& copy);

// The provider session ids of the store's agent chats, by chat id, at most 10,000.
std::expected<std::vector<std::string>, model::StorageError> list_agent_provider_sessions(
    sqlite3* db);

// True when no copy of the scope's account and cloud workspace holds unsent edits;
// AuthorizationRevoked when there is no copy; the opens' and reads' errors.
std::expected<bool, model::StorageError> cloud_copies_are_clean(
    const std::filesystem::path& data_folder, const WorkspaceKeyReader& read_key,
    const NativeCloudScope& scope);

// The checked discard; `keep_moved_copies` keeps the copies this device moved to the cloud.
std::expected<DiscardOutcome, model::StorageError> discard_cloud_copies(
    const std::filesystem::path& data_folder, const DiscardServices& services,
    std::string_view subject, std::string_view cloud_workspace_id, bool keep_moved_copies);

// The clean check and the checked discard (keeping moved copies); InvalidValue("the cloud copy on
// this device has unsent edits") for either refusal.
std::expected<std::uint64_t, model::StorageError> discard_cloud_copies_if_clean(
    const std::filesystem::path& data_folder, const DiscardServices& services,
    const NativeCloudScope& scope);

// Removes the copies even when they cannot be opened; InvalidValue("the cloud copy on this device
// has unsent edits") with nothing removed when an unopenable copy with unsent edits was not
// released by the export offer.
std::expected<std::uint64_t, model::StorageError> discard_cloud_copies_unchecked(
    const std::filesystem::path& data_folder, const DiscardServices& services,
    std::string_view subject, std::string_view cloud_workspace_id);

// Turns the copy of (subject, cloud workspace) with the native instance into a local workspace of
// the account that stays on this device.
std::expected<void, model::StorageError> keep_moved_copy(const std::filesystem::path& data_folder,
                                                         const DiscardServices& services,
                                                         std::string_view subject,
                                                         std::string_view cloud_workspace_id,
                                                         std::string_view instance_id);

}  // namespace zevadev::storage
