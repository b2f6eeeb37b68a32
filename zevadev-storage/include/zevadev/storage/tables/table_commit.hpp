#pragma once

// The version-control commit of a table edit, prepared before the edit's
// transaction and written inside it.
//
// A prepared commit lives in memory only: the operation that makes the change
// writes it with write_commit inside its own immediate transaction, or drops
// it. Its parent is the workspace's head at preparation time; write_commit
// refuses it when the head moved since, so two edits prepared against the same
// head cannot both land and fork the history.
//
// A commit that keeps versions (version_store.hpp) carries the encrypted
// snapshots of its tables as they were at preparation time; write_commit
// stores them with the commit row, so a snapshot exists only for a commit that
// landed.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/attribution.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/model/sync_operation.hpp"
#include "zevadev/storage/commit_kind.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;
struct PreparedSnapshot;

struct CommitSummary {
    std::uint64_t rows_added = 0;
    std::uint64_t rows_updated = 0;
    std::uint64_t rows_deleted = 0;
    std::uint64_t fields_added = 0;
    std::uint64_t fields_updated = 0;
    std::uint64_t cells_updated = 0;
    std::uint64_t external_calls = 0;
    std::uint64_t outcomes_found = 0;
    std::uint64_t outcomes_empty = 0;
    std::uint64_t outcomes_skipped = 0;
    std::uint64_t outcomes_needs_review = 0;
    std::uint64_t outcomes_failed = 0;
    std::uint64_t duplicates_removed = 0;
    std::optional<std::string> note;
    std::optional<std::string> run_outcome;
};

struct CommitRow {
    std::string id;
    std::string workspace_id;
    std::string short_id;
    std::optional<std::string> parent_id;
    std::optional<std::string> expected_parent_id;
    std::string actor_id;
    model::CommitSource source;
    std::string message;
    std::vector<std::string> changed_object_ids;
    CommitKind kind = CommitKind::manual_edit_batch;
    CommitScope scope;
    CommitSummary summary;
    std::optional<std::string> snapshot_ref;
    std::int64_t created_at_utc_ms = 0;
    std::optional<std::string> list_import_job_id;
    // The versions of the scoped tables from before the change, written with the commit.
    std::vector<std::shared_ptr<const PreparedSnapshot>> kept_versions;
};

std::string_view commit_kind_text(CommitKind kind) noexcept;

// The workspace's head commit id, or none; EmptyValue "project" for a blank
// workspace id.
std::expected<std::optional<std::string>, model::StorageError> read_head_commit(
    sqlite3* db, std::string_view workspace_id);

// Prepares the commit of a change to the tables of `scope` before the change's
// transaction: id "desktop_" + 32 random hex digits, the thread's attribution,
// the head as parent, at most 64 changed object ids (table ids, then field
// ids), a fresh short id. When the commit keeps versions (`take_snapshot`, or
// a significant kind, keeps_table_version) each scoped table that exists is
// snapshotted now and the commit names the first snapshot.
std::expected<CommitRow, model::StorageError> prepare_desktop_commit(
    const StoreHandle& store, bool agent_change, std::string message, CommitKind kind,
    CommitScope scope, CommitSummary summary, bool take_snapshot);

// Inserts the commit row and moves the workspace's head to it, inside the
// caller's transaction. EmptyValue "project" for a blank workspace id;
// ParentMismatch when the head is no longer the commit's expected parent;
// InvalidValue "commit" for an ephemeral-tier commit. The commit's kept versions
// are written with it.
std::expected<void, model::StorageError> write_commit(sqlite3* db, std::string_view workspace_id,
                                                      const CommitRow& commit);

// What the sync operation builders take of a commit.
model::SyncCommit sync_commit_of(const CommitRow& commit);

}  // namespace zevadev::storage
