#pragma once

// Kept versions of tables: encrypted, content-addressed snapshots taken before a change, and
// what history reads and writes through them (restore check, undo state and undo, version rows,
// the table's change list). Forks are in vc/table_fork.hpp.
//
// Layout. A snapshot is one `vc_snapshot_manifests` row (manifest id "snap_" + commit id, or
// "snap_" + commit id + "_" + table id when the commit names several tables; commit id and table
// id columns) whose `manifest_json` lists its chunks: the table's schema, its views and pages of
// kSnapshotRowsPerPage rows (vc/snapshot_format.hpp), each stored once per workspace in the
// content-addressed chunk store (vc/snapshot_chunks.hpp). Versions kept by earlier releases,
// {"format":1,...} with HMAC-named chunks, are still read.
//
// Invariants.
//  1. The snapshot kept with commit C for table T is the state of T right before C: it is
//     prepared with C (before C's transaction) and written by write_commit inside it, so a
//     snapshot exists only for a commit that landed, and write_commit's parent check makes it
//     agree with C's parent state.
//  2. The version of T right after C is the snapshot kept with the next change of T written
//     after C (view changes do not count); with no later change it is the live table.
//  3. No snapshot is taken without the data key, or of a table holding more than
//     kMaxVersionedRecords records.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/commit_kind.hpp"
#include "zevadev/storage/tables/schema_change.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/vc/snapshot_chunks.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::int64_t kMaxVersionedRecords = 100000;
inline constexpr std::size_t kMaxLaterChanges = 5000;
inline constexpr std::size_t kMaxConfirmationItems = 50;

// The fixed sentences of refused history operations.
namespace version_sentences {
inline constexpr std::string_view kNotThisTable = "This change is not a change to this table.";
inline constexpr std::string_view kRunWriting =
    "An enrichment run is still writing this table. Try again when it finishes.";
inline constexpr std::string_view kTooManyLater =
    "More than 5,000 later changes to this table were made, so this version cannot be restored.";
inline constexpr std::string_view kAlreadyCurrent = "This is already the current version.";
inline constexpr std::string_view kAfterNotKept =
    "The version right after this change was not kept, so it cannot be restored.";
inline constexpr std::string_view kTooLarge =
    "No version of the table was kept for this change. Versions are kept for tables up to "
    "100,000 rows, and this table now has more.";
inline constexpr std::string_view kEnrichmentNotKept =
    "Enrichment results are not kept for undo. Run the column again or clear its cells.";
inline constexpr std::string_view kNotSignificant =
    "Only Significant changes (imports, rows added or deleted, fields) can be undone.";
inline constexpr std::string_view kBeforeNotKept =
    "No version of the table from before this change was kept, so it cannot be undone.";
}  // namespace version_sentences

// One table's snapshot, encrypted and ready to be written inside a commit's transaction.
struct PreparedSnapshot {
    std::string manifest_id;
    std::string commit_id;
    std::string table_id;
    std::string manifest_json;
    std::string manifest_hash;
    std::int64_t row_count = 0;
    std::int64_t field_count = 0;
    std::int64_t created_at_utc_ms = 0;
    // The record change number the records were read at (0: unknown); writing the snapshot lets
    // the change rows of its table up to it go.
    std::int64_t change_seq = 0;
    std::vector<SealedChunk> chunks;  // schema, views, then the row pages
};

// "snap_" + commit id, with "_" + table id when the commit names several tables.
std::string snapshot_id_for(std::string_view commit_id, std::string_view table_id,
                            bool several_tables);

// Whether a commit keeps the versions of its tables from before the change: when its writer asks
// for it, or for the significant kinds (imports, rows added or deleted, fields, undo, restore).
bool keeps_table_version(CommitKind kind, const CommitSummary& summary, bool requested) noexcept;

// The table's present state, encrypted; none when the table does not exist, holds more than
// kMaxVersionedRecords records, or the store has no data key. The sealed record chunks are kept
// in memory for the table's next snapshot, which reads again only the records changed since
// (the schema numbers every change of a record's stored cells in `local_record_changes`), so an
// edit of a large table pays for the chunks it touched, the record order and the header. Writing
// the snapshot (write_prepared_snapshot) deletes the change rows up to its read, which keeps that
// table bounded by the records changed since the table's last kept version.
std::expected<std::optional<PreparedSnapshot>, model::StorageError> prepare_table_snapshot(
    const StoreHandle& store, std::string_view table_id, std::string_view commit_id,
    std::string snapshot_id);

// Drops the record chunks kept for reuse; the next snapshot of every table reads it whole.
void forget_reusable_snapshot_chunks();

// In an immediate transaction: deletes the record change rows of the tables no version is kept
// of (more than kMaxVersionedRecords records, tables gone, or a store without a data key) and
// raises the floors of the tables that exist to the change clock; the number of rows deleted.
std::expected<std::int64_t, model::StorageError> drop_unversioned_change_rows(
    const StoreHandle& store);

// Inside the caller's transaction: the chunks the workspace does not hold yet and the manifest.
std::expected<void, model::StorageError> write_prepared_snapshot(sqlite3* db,
                                                                 std::string_view workspace_id,
                                                                 const PreparedSnapshot& snapshot);

// The version of `table_id` kept with `commit_id` (the state right before it), or none.
// StorageFailed when a chunk is missing, does not decrypt or does not match its hash.
std::expected<std::optional<TableVersion>, model::StorageError> read_kept_version(
    const StoreHandle& store, std::string_view commit_id, std::string_view table_id);

// A commit row by its full id, or none.
std::expected<std::optional<CommitRow>, model::StorageError> load_commit(
    sqlite3* db, std::string_view commit_id);

// Whether the table holds more records than a version is kept of, by its statistics row (none:
// false).
std::expected<bool, model::StorageError> table_exceeds_snapshot_limit(const StoreHandle& store,
                                                                      std::string_view table_id);

// A version that can be restored: the commit and the table as it was right after it.
struct TableRestorePoint {
    CommitRow commit;
    TableVersion version;
};
// A refusal sentence or the restore point.
using RestoreCheck = std::variant<std::string, TableRestorePoint>;

// Whether an enrichment run is about to write the table: active cloud runs or local run items
// hold records of it, or a local run of it is planned, running or stopping.
std::expected<bool, model::StorageError> table_has_active_enrichment(const StoreHandle& store,
                                                                     std::string_view table_id);

// Whether the version kept with `later` (the first change of the table after `commit`) can stand
// for the table right after `commit`: it exists, and no enrichment result landed in the table
// between the two changes (results of `later`'s own run excepted, when its snapshot is younger
// than `commit`).
std::expected<bool, model::StorageError> find_restore_point(const StoreHandle& store,
                                                            std::string_view table_id,
                                                            const CommitRow& commit,
                                                            const CommitRow& later);

// Whether the table can go back to its state right after the commit. EmptyValue "table" for a
// blank table id, InvalidValue "commit" when no such commit exists; refusals in this order: not a
// change of the table, a run still writing it, more than 5,000 later changes, no later change,
// no version kept on a table now over 100,000 rows, the version right after not kept or not
// trusted (find_restore_point).
std::expected<RestoreCheck, model::StorageError> check_table_restore(const StoreHandle& store,
                                                                     std::string_view table_id,
                                                                     std::string_view commit_id);

struct TableUndoState {
    std::optional<std::string> undo_commit_id;  // what Undo would revert
    std::optional<std::string> redo_commit_id;  // the newest change, when it is an undo
};

// EmptyValue "table" for a blank id. View changes do not count as changes of a table; a change
// reverted by an undo that is itself not undone is skipped, and the table's creation is never
// what Undo reverts (deleting the table is its own command).
std::expected<TableUndoState, model::StorageError> table_undo_state(const StoreHandle& store,
                                                                    std::string_view table_id);

// None when the change can be undone, else the sentence why not. InvalidValue "commit" when no
// such commit exists.
std::expected<std::optional<std::string>, model::StorageError> undo_blocker(
    const StoreHandle& store, std::string_view table_id, std::string_view commit_id);

struct CellRef {
    std::string record_id;
    std::string field_id;
    friend bool operator==(const CellRef&, const CellRef&) = default;
};

struct RevertRefused {
    std::string sentence;
};
// Nothing was written; exactly one list is filled.
struct RevertNeedsConfirmation {
    std::vector<CellRef> conflicts;           // merge possible, cells changed again since
    std::vector<std::string> later_messages;  // no merge, these later changes go too
};
struct RevertApplied {
    std::string commit_id;
};
using RevertOutcome = std::variant<RevertRefused, RevertNeedsConfirmation, RevertApplied>;

// Undoes one change of the table (see the header of vc/table_undo.cpp for the merge). Writes a
// `local_undo` commit "Undo: " + message, or "Redo" when the change was an undo. EmptyValue
// "table" / "commit" for blank ids, InvalidValue "commit" for an unknown commit.
std::expected<RevertOutcome, model::StorageError> revert_table_change(const StoreHandle& store,
                                                                      std::string_view table_id,
                                                                      std::string_view commit_id,
                                                                      bool confirmed);

struct VersionRow {
    std::string id;
    platform::json::Value cells;  // an object keyed by field id
};
using VersionRowsResult = std::variant<std::string, std::vector<VersionRow>>;

// The rows of the table as kept right after the commit, or check_table_restore's refusal.
std::expected<VersionRowsResult, model::StorageError> version_rows(const StoreHandle& store,
                                                                   std::string_view table_id,
                                                                   std::string_view commit_id);

// A change of the table written after a given commit, with the version kept with it.
struct LaterChange {
    std::string commit_id;
    std::string message;
    CommitKind kind = CommitKind::manual_edit_batch;
    CommitScope scope;
    std::int64_t created_at_utc_ms = 0;
    std::optional<std::string> manifest_id;  // the table's snapshot kept with the change
};
// The table's changes after `commit_id`, oldest first, view changes left out; none when there
// are more than kMaxLaterChanges. InvalidValue "commit" for an unknown commit.
std::expected<std::optional<std::vector<LaterChange>>, model::StorageError>
list_later_table_changes(const StoreHandle& store, std::string_view table_id,
                         std::string_view commit_id);

struct RecentChange {
    std::string commit_id;
    std::string message;
    CommitKind kind = CommitKind::manual_edit_batch;
    std::optional<std::string> job_id;  // an undo's: the undone change; a restore's: its version
    std::optional<std::string> manifest_id;
    std::int64_t created_at_utc_ms = 0;
};
// The table's newest kMaxLaterChanges changes, newest first, view changes left out.
std::expected<std::vector<RecentChange>, model::StorageError> list_recent_table_changes(
    const StoreHandle& store, std::string_view table_id);

// One change of a table in the history list.
struct TableHistoryEntry {
    std::string commit_id;
    std::string short_id;
    std::string message;
    CommitKind kind = CommitKind::manual_edit_batch;
    std::string actor_id;
    std::int64_t created_at_utc_ms = 0;
    bool version_kept = false;  // a version from before the change is kept
};

// The table's changes, newest first, at most `limit`; view changes included.
std::expected<std::vector<TableHistoryEntry>, model::StorageError> list_table_history(
    const StoreHandle& store, std::string_view table_id, std::size_t limit);

}  // namespace zevadev::storage
