#pragma once

// What the move of a local workspace to the cloud asks of the store: which workspace can move,
// what a workspace holds, and the two records that mark the seeding of its cloud copy in its own
// history. Nothing here writes to the registry.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/native_cloud_scope.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::storage {

class StoreHandle;
struct WorkspaceEntry;

struct WorkspaceSummary {
    std::string id;
    std::string name;
    std::string path;
    std::uint64_t table_count = 0;
    std::int64_t record_count = 0;
    friend bool operator==(const WorkspaceSummary&, const WorkspaceSummary&) = default;
};

struct NoCandidate {};
struct SingleCandidate {
    WorkspaceSummary summary;
};
struct SeveralCandidates {
    std::vector<WorkspaceSummary> summaries;  // display order
};
using MoveChoice = std::variant<NoCandidate, SingleCandidate, SeveralCandidates>;

// A local entry of the account (or of nobody) whose database file exists and is not empty.
bool is_movable_workspace(const WorkspaceEntry& entry, const std::optional<std::string>& subject);

// Opens the entry's database (making a key only for a workspace with nothing on disk) and counts
// its tables and their records.
std::expected<WorkspaceSummary, model::StorageError> workspace_summary(const WorkspaceEntry& entry);

// The summary of the local copy linked to the cloud workspace; none without one;
// InvalidValue("workspace not registered") when the entry went between the two reads.
std::expected<std::optional<WorkspaceSummary>, model::StorageError> cloud_copy_summary(
    const std::filesystem::path& data_folder, std::string_view cloud_workspace_id);

// InvalidValue("the chosen workspace cannot move") for a chosen id that is not a candidate; with
// several candidates the summaries that fail are left out unless all fail.
std::expected<MoveChoice, model::StorageError> choose_workspace_to_move(
    const std::filesystem::path& data_folder, const std::optional<std::string>& chosen_id,
    const std::optional<std::string>& subject);

// The audit event of a cloud seed step (CloudSeedRequested or CloudSeedCompleted).
std::expected<AuditEvent, model::StorageError> cloud_seed_audit_event(
    const NativeCloudScope& scope, std::string_view request_id, AuditAction action,
    std::optional<std::string> commit_id);

// The unwritten "sync_applied" commit naming the workspace's first 64 tables.
std::expected<CommitRow, model::StorageError> activation_commit_record(const StoreHandle& store,
                                                                       std::string message,
                                                                       std::string note,
                                                                       std::string job_id);

}  // namespace zevadev::storage
