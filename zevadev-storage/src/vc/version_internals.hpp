#pragma once

// What the files of kept versions share: the first format's keys (vc/snapshot_keys.cpp), the
// manifest reader (vc/snapshot_read.cpp), and the commit reads of history
// (vc/version_commits.cpp). See version_store.hpp for the layout and invariants.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commit_forms.hpp"
#include "sql.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::storage::detail {

// Versions of the first format: two keys derived from the workspace data key, one naming chunks
// (HMAC), one sealing them. Only read now.
struct SnapshotKeys {
    platform::SecretBytes hash_key;
    platform::SecretBytes cipher_key;
};
Result<SnapshotKeys> derive_snapshot_keys(const platform::SecretBytes& data_key);
// The stored chunk's text; StorageFailed when it is missing, does not open or does not match.
Result<std::string> open_chunk(sqlite3* db, const SnapshotKeys& keys, std::string_view workspace_id,
                               std::string_view hash);

// The version a manifest of formats 2 to 4 keeps, after its checks (vc/snapshot_read.cpp).
Result<TableVersion> read_snapshot_version(sqlite3* db, platform::ByteView data_key,
                                           std::string_view workspace_id,
                                           std::string_view manifest_json,
                                           std::string_view manifest_hash);

std::vector<std::string> read_string_array(const platform::json::Value* value);
// A record's stored fields object as (field id, value) pairs in stored order.
Result<std::vector<std::pair<std::string, platform::json::Value>>> parse_cells(
    std::string_view text);
std::string record_fields_text(const VersionRecord& record);

// A commit row with its place in the write order and the counters its tier is judged by.
struct StoredCommit {
    CommitRow row;
    std::int64_t rowid = 0;
    CommitSummary tier_summary;
};
Result<std::optional<StoredCommit>> find_commit(sqlite3* db, std::string_view commit_id);
bool names_table(const CommitRow& commit, std::string_view table_id);
// Changes of the table, view changes left out: written after `after_rowid` oldest first, or
// (after_rowid < 0) every change newest first; at most `limit`.
Result<std::vector<StoredCommit>> table_changes(sqlite3* db, std::string_view workspace_id,
                                                std::string_view table_id, std::int64_t after_rowid,
                                                std::size_t limit);
// A version from before the commit is kept for the table.
Result<bool> version_kept(sqlite3* db, std::string_view workspace_id, std::string_view commit_id,
                          std::string_view table_id);
// The table's stored record count, 0 without a stats row.
Result<std::int64_t> stored_record_count(sqlite3* db, std::string_view table_id);
// The table's views as a version keeps them, the default first.
Result<std::vector<SnapshotView>> read_live_views(sqlite3* db, std::string_view table_id);

// The undo's three-way merge of the version before a change (B), right after it (A) and now
// (C): the merged table, and the items the change touched that changed again since (a field:
// empty record id; a record: empty field id), fields first, then records in order.
struct UndoMerge {
    TableVersion target;
    std::vector<CellRef> conflicts;
};
UndoMerge merge_undo_state(const TableVersion& before, const TableVersion& after,
                           const TableVersion& now);

}  // namespace zevadev::storage::detail
