/*
 * Picks the workspaces on this machine that can be moved, counts what they hold, and builds the
 * audit event and commit record for a cloud seed. choose_workspace_to_move filters the listed
 * entries through is_movable_workspace and opens the remaining databases through
 * workspace_summary. cloud_copy_summary starts from a cloud workspace id instead and reaches the
 * same kind of summary through the matching local entry. Failures travel back as StorageError
 * values, while "nothing to move" and "no local copy" are successful results.
 */
#include "zevadev/storage/workspace_moves.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "sql.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/reads/table_block_page.hpp"
#include "zevadev/storage/registry_operations.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/workspace_registry.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
using detail::Statement;
using model::StorageError;

namespace {

constexpr std::size_t kActivationTables = 64;

// An unknown id, an entry that is not movable and a missing registry all give this same answer, so
// a caller cannot tell them apart.
std::unexpected<StorageError> cannot_move() {
    return std::unexpected(StorageError::invalid_value("the chosen workspace cannot move"));
}

// The seed's actor: the account itself when its subject is a valid actor id, else this process's
// default actor.
std::string seed_actor(std::string_view subject) {
    // The empty check is needed because std::all_of is true for an empty range. Length is counted
    // in bytes. For example "user_42" is used as it stands, while "user-42" fails on the hyphen
    // and gets the default actor.
    bool valid = !subject.empty() && subject.size() <= 128 &&
                 std::all_of(subject.begin(), subject.end(), [](char c) {
                     return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '_';
                 });
    if (valid) return std::string(subject);
    return model::Attribution::make(std::nullopt, model::AttributionSource::local()).actor_id;
}

}  // namespace

bool is_movable_workspace(const WorkspaceEntry& entry, const std::optional<std::string>& subject) {
    if (entry.cloud) return false;
    // An entry without an owner passes for every subject. An owned entry needs the same subject,
    // and an absent subject never equals a present owner, so owned entries are not movable when no
    // account is given.
    if (entry.owner_subject && entry.owner_subject != subject) return false;
    struct stat st {};
    // A missing or zero-byte database file has nothing to move. stat follows symbolic links, so
    // the size tested is that of the link's target.
    return ::stat(entry.path.c_str(), &st) == 0 && st.st_size != 0;
}

std::expected<WorkspaceSummary, StorageError> workspace_summary(const WorkspaceEntry& entry) {
    auto key = get_or_create_data_key(data_key_account(entry), entry.path);
    if (!key) return std::unexpected(key.error());
    auto store = open_workspace_database(entry.path, key->view());
    // The key is needed only to open the database, so it is wiped before the result is checked and
    // both outcomes pass through this line.
    key->wipe();
    if (!store) return std::unexpected(store.error());
    auto tables = list_tables(*store, store->workspace_id());
    if (!tables) return std::unexpected(tables.error());
    WorkspaceSummary summary{entry.id, entry.name, entry.path.string(), tables->size(), 0};
    for (const auto& table : *tables) {
        // One table that cannot be counted fails the whole summary, so a partial record total is
        // never returned.
        auto count = table_record_count(store->connection(), table.id);
        if (!count) return std::unexpected(count.error());
        summary.record_count += *count;
    }
    return summary;
}

std::expected<std::optional<WorkspaceSummary>, StorageError> cloud_copy_summary(
    const fs::path& data_folder, std::string_view cloud_workspace_id) {
    auto local_id = find_local_workspace_for_cloud(data_folder, cloud_workspace_id);
    if (!local_id) return std::unexpected(local_id.error());
    // An empty optional inside a successful result means that this cloud workspace has no local
    // copy. A local id that is found but has no registry entry is an error further down.
    if (!*local_id) return std::optional<WorkspaceSummary>();
    auto registry = load_workspace_registry(data_folder);
    if (!registry) return std::unexpected(registry.error());
    auto it = std::find_if(registry->entries.begin(), registry->entries.end(),
                           [&](const WorkspaceEntry& e) { return e.id == **local_id; });
    if (it == registry->entries.end()) {
        return std::unexpected(StorageError::invalid_value("workspace not registered"));
    }
    auto summary = workspace_summary(*it);
    if (!summary) return std::unexpected(summary.error());
    return std::optional<WorkspaceSummary>(std::move(*summary));
}

std::expected<MoveChoice, StorageError> choose_workspace_to_move(
    const fs::path& data_folder, const std::optional<std::string>& chosen_id,
    const std::optional<std::string>& subject) {
    struct stat st {};
    // lstat does not follow links, so a workspaces.json that is a link or a folder counts as no
    // registry. Without a chosen id that is simply NoCandidate, but a caller who named a workspace
    // gets an error.
    if (::lstat((data_folder / "workspaces.json").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (chosen_id) return cannot_move();
        return NoCandidate{};
    }
    auto listed = list_workspaces(data_folder);
    if (!listed) return std::unexpected(listed.error());
    std::vector<WorkspaceEntry> candidates;
    for (const auto& entry : *listed) {
        if (is_movable_workspace(entry, subject)) candidates.push_back(entry);
    }
    if (chosen_id) {
        // The id is looked up among the filtered candidates, not the full list, so naming a
        // workspace that is in the cloud or has another owner fails here.
        auto it = std::find_if(candidates.begin(), candidates.end(),
                               [&](const WorkspaceEntry& e) { return e.id == *chosen_id; });
        if (it == candidates.end()) return cannot_move();
        auto summary = workspace_summary(*it);
        if (!summary) return std::unexpected(summary.error());
        return SingleCandidate{std::move(*summary)};
    }
    if (candidates.empty()) return NoCandidate{};
    if (candidates.size() == 1) {
        auto summary = workspace_summary(candidates.front());
        if (!summary) return std::unexpected(summary.error());
        return SingleCandidate{std::move(*summary)};
    }
    SeveralCandidates several;
    // With several candidates, one unreadable database does not hide the others. Of three
    // candidates where one fails, the result holds two summaries; of two where one fails, it is
    // still SeveralCandidates, with one.
    std::optional<StorageError> first_failure;
    for (const auto& entry : candidates) {
        auto summary = workspace_summary(entry);
        if (summary) {
            several.summaries.push_back(std::move(*summary));
        } else if (!first_failure) {
            first_failure = summary.error();
        }
    }
    // The dereference is valid because at least two candidates were tried and each one either
    // added a summary or left an error in first_failure.
    if (several.summaries.empty()) return std::unexpected(*first_failure);
    return several;
}

// Only fills in the event and returns it; storing it is left to the caller. Reading the clock is
// the one step that can fail, so it comes first.
std::expected<AuditEvent, StorageError> cloud_seed_audit_event(
    const NativeCloudScope& scope, std::string_view request_id, AuditAction action,
    std::optional<std::string> commit_id) {
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    AuditEvent event;
    event.actor_id = seed_actor(scope.subject);
    event.workspace_id = scope.workspace_id;
    event.object_ids = {scope.workspace_id};
    event.request_id = std::string(request_id);
    event.redacted_metadata_json = "{}";
    event.commit_id = std::move(commit_id);
    event.created_at_utc_ms = *now;
    event.decision = AuditDecision::Approved;
    event.capability = AuditCapability::Sync;
    event.action = action;
    return event;
}

std::expected<CommitRow, StorageError> activation_commit_record(const StoreHandle& store,
                                                                std::string message,
                                                                std::string note,
                                                                std::string job_id) {
    auto tables = list_tables(store, store.workspace_id());
    if (!tables) return std::unexpected(tables.error());
    CommitScope scope;
    // The scope names at most kActivationTables tables, in the order list_tables gives them. With
    // 70 tables the first 64 are named and the rest are left out without an error.
    for (const auto& table : *tables) {
        if (scope.table_ids.size() == kActivationTables) break;
        scope.table_ids.push_back(table.id);
    }
    scope.job_id = std::move(job_id);
    CommitSummary summary;
    summary.note = std::move(note);
    return prepare_desktop_commit(store, false, std::move(message), CommitKind::sync_applied,
                                  std::move(scope), std::move(summary), true);
}

}  // namespace zevadev::storage
