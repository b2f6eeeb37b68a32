#pragma once

// Closing a list import job (or one stretch of it): the rows the table's dedupe rules reject are
// removed, one commit of kind list_import_applied covers everything the job added, a syncing
// workspace gets the change in its outbox, and the job is settled in the runner's context. A job
// has at most one commit per workspace; asking again returns it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/list_import/list_import_pages.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::size_t kMaxListImportSyncRows = 100'000;

// Rows the dedupe step drops: `added` were added by the job, `replaced` were in the table before.
struct ListImportRemovals {
    std::vector<std::string> added;
    std::vector<std::string> replaced;
};

// "li_" + job id + "_p".
std::string list_import_row_prefix(std::string_view job_id);

// EmptyValue "project" / "list import job" for blank ids; none when the job has no commit.
std::expected<std::optional<std::string>, model::StorageError> find_list_import_commit(
    sqlite3* db, std::string_view workspace_id, std::string_view job_id);

// Final state (needs_review when flagged), the job's pages and review flag forgotten, its commit
// remembered.
void settle_list_import_job(ListImportJob& job, ListImportApplyContext& context,
                            const std::string& commit_id, bool review);

// Deletes A then B from the commit's one table, renumbering positions; StorageFailed when fewer
// went than listed.
std::expected<void, model::StorageError> delete_list_import_removed_rows(
    sqlite3* db, const ListImportRemovals& removals, const std::vector<std::string>& table_ids);

// Deletes the removed rows, writes the commit and, in a syncing workspace, queues the deletions
// of B. In a transaction of its own or the caller's.
std::expected<void, model::StorageError> write_local_list_import_commit(
    const StoreHandle& store, std::string_view workspace_id, CommitRow& commit,
    const ListImportRemovals& removals);

// With removals: deletes them and writes the commit. In a syncing workspace without an outbox
// entry of the commit, queues B's deletions, the job's rows in runs of consecutive positions and
// the job's scope. True when operations were queued.
std::expected<bool, model::StorageError> queue_cloud_list_import_commit(
    const StoreHandle& store, std::string_view workspace_id, CommitRow& commit,
    const std::optional<ListImportRemovals>& removals);

// InvalidValue "commit" / "commit workspace"; then queues the commit when it is not queued yet.
std::expected<void, model::StorageError> verify_list_import_commit(
    const StoreHandle& store, std::string_view workspace_id, std::string_view commit_id);

// The job's commit id, none when nothing was imported. `job` names the commit's job and counts
// what it covers; `own_job_id` names the rows (the prefix of their ids).
std::expected<std::optional<std::string>, model::StorageError> commit_list_import_job(
    const StoreHandle& store, std::string_view workspace_id, std::string_view actor_id,
    std::string_view provider_id, const std::optional<std::string>& note, ListImportJob& job,
    ListImportApplyContext& context, std::string_view own_job_id);

}  // namespace zevadev::storage
