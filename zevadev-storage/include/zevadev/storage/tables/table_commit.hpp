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

// The version of the commit record format every row is written with.
inline constexpr std::int64_t kCommitSchemaVersion = 2;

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
    std::int64_t schema_version = kCommitSchemaVersion;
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

// What a change gathered for its commit; prepare_commit_record adds the short id and the schema
// version and checks the whole record.
struct NewCommit {
    std::string id;
    std::string actor_id;
    std::string message;
    std::vector<std::string> changed_object_ids;
    CommitScope scope;
    std::optional<std::string> expected_parent_id;
    std::optional<std::string> parent_id;
    CommitSummary summary;
    std::optional<std::string> snapshot_ref;
    model::CommitSource source;
    std::int64_t created_at_utc_ms = 0;
    CommitKind kind = CommitKind::manual_edit_batch;
};

// The first limit the record breaks, in a fixed order: schema version, blank id / actor /
// message, malformed id / actor / parent / snapshot ref, short id, message over 240 bytes,
// changed objects, scope, a note over 512 bytes, a time that is not after 1970.
std::expected<void, model::StorageError> validate_commit_row(const CommitRow& commit);

// ParentMismatch {expected, parent} when the two parents differ; else the checked record with a
// fresh short id.
std::expected<CommitRow, model::StorageError> prepare_commit_record(NewCommit input);

// Inserts the commit row, its commit-list row and its table scope and moves the workspace's head
// to it, inside the caller's transaction; the stored short id, which differs from the record's
// after a collision (a new one is drawn, at most 8 inserts in all). EmptyValue "project" for a
// blank workspace id; validate_commit_row's failures; InvalidValue "commit" for an
// ephemeral-tier commit; ParentMismatch {head, parent} when the head is no longer the commit's
// parent. The commit's kept versions are written with it.
std::expected<std::string, model::StorageError> store_commit(sqlite3* db,
                                                             std::string_view workspace_id,
                                                             const CommitRow& commit);
// store_commit for callers that go on with the record: its short id becomes the stored one.
std::expected<void, model::StorageError> write_commit(sqlite3* db, std::string_view workspace_id,
                                                      CommitRow& commit);
std::expected<void, model::StorageError> write_commit(sqlite3* db, std::string_view workspace_id,
                                                      const CommitRow& commit);

// What the sync operation builders take of a commit.
model::SyncCommit sync_commit_of(const CommitRow& commit);

}  // namespace zevadev::storage
