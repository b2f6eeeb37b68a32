/*
 * Reads a table's change history from the commits table, along with the live views, the stored
 * record count and whether a version was kept with a change. The commit queries share one column
 * order, which read_commit_row turns into a StoredCommit. table_changes then feeds the lists of
 * later and recent changes, while the full history runs its own query so that view changes stay in
 * it. Callers pass the rowid from find_commit to table_changes to ask what came after a commit.
 * Database failures come back as errors, whereas a missing row becomes an empty optional, zero or
 * false.
 */
#include <algorithm>

#include "vc/version_internals.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

using model::StorageError;

namespace detail {

namespace {

// read_commit_row reads these columns by position, 0 for rowid up to 12 for list_import_job_id.
// kTableCommits must list the same columns in the same order, so a column added or moved here has
// to change in all three places.
constexpr std::string_view kCommitColumns =
    "SELECT rowid, id, workspace_id, short_id, parent_id, actor_id, message, kind_json, "
    "scope_json, summary_json, snapshot_ref, created_at_utc_ms, list_import_job_id FROM commits ";

// The commits of table ?2 in workspace ?1, through the tables each commit names (written with the
// commit from its scope), so that only the table's own commits are read.
constexpr std::string_view kTableCommits =
    "SELECT c.rowid, c.id, c.workspace_id, c.short_id, c.parent_id, c.actor_id, c.message, "
    "c.kind_json, c.scope_json, c.summary_json, c.snapshot_ref, c.created_at_utc_ms, "
    "c.list_import_job_id FROM commit_table_scope AS s CROSS JOIN commits AS c "
    "ON c.id = s.commit_id AND c.workspace_id = s.workspace_id "
    "WHERE s.workspace_id = ?1 AND s.table_id = ?2 ";
// A kind is stored either as a bare JSON string or as an object keyed by the kind's name, so both
// shapes are tested. json_valid comes before json_type because json_type raises an error on
// malformed JSON. The text starts with AND and therefore only fits after an existing WHERE
// condition.
constexpr std::string_view kNotViewChange =
    "AND NOT (kind_json = '\"view_changed\"' OR (json_valid(kind_json) AND "
    "json_type(kind_json) = 'object' AND json_type(kind_json, '$.view_changed') IS NOT NULL)) ";

Result<StoredCommit> read_commit_row(const Statement& st) {
    StoredCommit c;
    c.rowid = st.int64(0);
    c.row.id = st.text(1);
    c.row.workspace_id = st.text(2);
    c.row.short_id = st.is_null(3) ? std::string() : st.text(3);
    c.row.parent_id = st.optional_text(4);
    c.row.expected_parent_id = c.row.parent_id;
    c.row.actor_id = st.text(5);
    c.row.message = st.text(6);
    auto kind = parse_commit_kind_json(st.text(7));
    auto scope = parse_commit_scope_json(st.text(8));
    auto summary = parse_commit_summary_json(st.text(9));
    // One unreadable kind, scope or summary fails the whole read. The list functions pass this
    // error on instead of skipping the row, so a gap in the history is not hidden.
    if (!kind || !scope || !summary) return std::unexpected(StorageError::storage_failed());
    c.row.kind = *kind;
    c.row.scope = std::move(*scope);
    // This copy has to come before the next line, which moves the parsed summary away.
    // undo_blocker later uses it to work out the commit's durability tier.
    c.tier_summary = *summary;
    c.row.summary = std::move(*summary);
    c.row.snapshot_ref = st.optional_text(10);
    c.row.created_at_utc_ms = st.int64(11);
    c.row.list_import_job_id = st.optional_text(12);
    return c;
}

}  // namespace

// Works in two passes: the views first, default view ahead of the others and then by name, each
// with an empty hidden list; then one prepared query, run again per view, fills in the hidden
// field ids.
Result<std::vector<SnapshotView>> read_live_views(sqlite3* db, std::string_view table_id) {
    auto st = Statement::prepare(db,
                                 "SELECT id, name, is_default, filter_json, sort_json FROM "
                                 "local_table_views WHERE table_id = ?1 "
                                 "ORDER BY is_default DESC, name, id");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    std::vector<SnapshotView> views;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        views.push_back(SnapshotView{
            st->text(0), st->text(1), st->int64(2) != 0, st->text(3), st->text(4), {}});
    }
    // A view without column rows of its own shows the table's default layout.
    auto hidden = Statement::prepare(
        db,
        "SELECT field_id FROM local_view_columns WHERE table_id = ?1 AND visible = 0 AND "
        "view_id = CASE WHEN EXISTS (SELECT 1 FROM local_view_columns WHERE table_id = ?1 AND "
        "view_id = ?2) THEN ?2 ELSE 'view_default_' || ?1 END ORDER BY position, field_id");
    if (!hidden) return std::unexpected(hidden.error());
    for (auto& view : views) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset must come before the binds. The CASE in the query looks for rows of either
        // visibility: a view whose own columns are all visible gets an empty list, while view v2
        // of table t1 with no rows at all reads those of view_default_t1.
        hidden->reset();
        for (auto ok : {hidden->bind_text(1, table_id), hidden->bind_text(2, view.id)}) {
            if (!ok) return std::unexpected(ok.error());
        }
        while (true) {
            auto row = hidden->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            view.hidden_field_ids.push_back(hidden->text(0));
        }
    }
    return views;
}

// Returns the count kept in the stats table without counting records. A table with no stats row
// gives 0, which the caller cannot tell from a stored 0.
Result<std::int64_t> stored_record_count(sqlite3* db, std::string_view table_id) {
    auto st =
        Statement::prepare(db, "SELECT record_count FROM local_table_stats WHERE table_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row ? st->int64(0) : 0;
}

Result<std::optional<StoredCommit>> find_commit(sqlite3* db, std::string_view commit_id) {
    auto st = Statement::prepare(db, std::string(kCommitColumns) + "WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, commit_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // An unknown id is not an error here. Callers such as list_later_table_changes turn the empty
    // optional into invalid_value themselves.
    if (!*row) return std::optional<StoredCommit>{};
    auto commit = read_commit_row(*st);
    if (!commit) return std::unexpected(commit.error());
    return std::optional<StoredCommit>{std::move(*commit)};
}

// Checks the scope parsed from the commit's own JSON, whereas table_changes finds commits through
// the commit_table_scope rows.
bool names_table(const CommitRow& commit, std::string_view table_id) {
    return std::find(commit.scope.table_ids.begin(), commit.scope.table_ids.end(), table_id) !=
           commit.scope.table_ids.end();
}

// The sign of after_rowid picks both range and order. With changes at rowids 5, 8 and 9, passing 5
// gives 8, 9 (oldest first) and passing -1 gives 9, 8, 5 (newest first). Undo relies on this: the
// front of the first form is the change right after the given one, and the front of the second is
// the latest. View changes are dropped before the limit counts.
Result<std::vector<StoredCommit>> table_changes(sqlite3* db, std::string_view workspace_id,
                                                std::string_view table_id, std::int64_t after_rowid,
                                                std::size_t limit) {
    std::string sql = std::string(kTableCommits) + std::string(kNotViewChange);
    sql += after_rowid >= 0 ? "AND c.rowid > ?3 ORDER BY c.rowid LIMIT ?4"
                            : "ORDER BY c.rowid DESC LIMIT ?4";
    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    // Without a lower bound the query has no ?3, so an empty Result<void> stands in as a
    // successful bind. The limit stays at ?4 in both forms.
    for (auto ok : {st->bind_text(1, workspace_id), st->bind_text(2, table_id),
                    after_rowid >= 0 ? st->bind_int64(3, after_rowid) : Result<void>{},
                    st->bind_int64(4, static_cast<std::int64_t>(limit))}) {
        if (!ok) return std::unexpected(ok.error());
    }
    std::vector<StoredCommit> out;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto commit = read_commit_row(*st);
        if (!commit) return std::unexpected(commit.error());
        out.push_back(std::move(*commit));
    }
    return out;
}

// Counts only manifests stored under the commit's own id. kKeptManifest also accepts the manifest
// named by the snapshot reference, so the two can differ for a commit that has such a reference.
Result<bool> version_kept(sqlite3* db, std::string_view workspace_id, std::string_view commit_id,
                          std::string_view table_id) {
    auto st = Statement::prepare(db,
                                 "SELECT EXISTS(SELECT 1 FROM vc_snapshot_manifests WHERE "
                                 "workspace_id = ?1 AND commit_id = ?2 AND table_id = ?3)");
    if (!st) return std::unexpected(st.error());
    for (auto ok : {st->bind_text(1, workspace_id), st->bind_text(2, commit_id),
                    st->bind_text(3, table_id)}) {
        if (!ok) return std::unexpected(ok.error());
    }
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row && st->int64(0) != 0;
}

}  // namespace detail

using detail::Statement;
using model::is_blank;

namespace {

// The table's snapshot kept with the commit: under the commit's id, or the one its snapshot
// reference names (table commits leave the reference empty).
std::expected<std::optional<std::string>, StorageError> kept_manifest(
    Statement& st, std::string_view workspace_id, std::string_view table_id,
    const CommitRow& commit) {
    // The statement is shared by all changes in a list. SQLite keeps bindings across a reset, so
    // each parameter is bound again; a reference left over from the previous commit could
    // otherwise match that commit's manifest.
    st.reset();
    for (auto ok : {st.bind_text(1, workspace_id), st.bind_text(2, table_id),
                    st.bind_text(3, commit.id), st.bind_optional_text(4, commit.snapshot_ref)}) {
        if (!ok) return std::unexpected(ok.error());
    }
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    return *row ? std::optional<std::string>(st.text(0)) : std::nullopt;
}

// Both conditions can match different manifests, so the ordering makes the choice the same on each
// call: the lowest manifest id wins.
constexpr std::string_view kKeptManifest =
    "SELECT manifest_id FROM vc_snapshot_manifests WHERE workspace_id = ?1 AND table_id = ?2 AND "
    "(commit_id = ?3 OR manifest_id = ?4) ORDER BY manifest_id LIMIT 1";

}  // namespace

// An empty optional means there are too many later changes to list, while an empty vector means
// there are none. The query asks for one more than kMaxLaterChanges so that exactly the maximum
// can be told from more than the maximum.
std::expected<std::optional<std::vector<LaterChange>>, StorageError> list_later_table_changes(
    const StoreHandle& store, std::string_view table_id, std::string_view commit_id) {
    sqlite3* db = store.connection();
    auto commit = detail::find_commit(db, commit_id);
    if (!commit) return std::unexpected(commit.error());
    if (!*commit) return std::unexpected(StorageError::invalid_value("commit"));
    auto changes = detail::table_changes(db, store.workspace_id(), table_id, (*commit)->rowid,
                                         kMaxLaterChanges + 1);
    if (!changes) return std::unexpected(changes.error());
    if (changes->size() > kMaxLaterChanges) return std::optional<std::vector<LaterChange>>{};
    auto manifest = Statement::prepare(db, kKeptManifest);
    if (!manifest) return std::unexpected(manifest.error());
    std::vector<LaterChange> out;
    out.reserve(changes->size());
    for (auto& change : *changes) {
        // The lookup reads the change's id and snapshot reference, so it must run before the
        // fields are moved into the result below.
        auto kept = kept_manifest(*manifest, store.workspace_id(), table_id, change.row);
        if (!kept) return std::unexpected(kept.error());
        out.push_back(LaterChange{std::move(change.row.id), std::move(change.row.message),
                                  change.row.kind, std::move(change.row.scope),
                                  change.row.created_at_utc_ms, std::move(*kept)});
    }
    return std::optional<std::vector<LaterChange>>{std::move(out)};
}

// Newest first, cut at kMaxLaterChanges with no sign that older changes were left out. The job id
// is passed along because for an undo it holds the id of the commit that was reverted, as
// table_undo_state reads it.
std::expected<std::vector<RecentChange>, StorageError> list_recent_table_changes(
    const StoreHandle& store, std::string_view table_id) {
    sqlite3* db = store.connection();
    auto changes = detail::table_changes(db, store.workspace_id(), table_id, -1, kMaxLaterChanges);
    if (!changes) return std::unexpected(changes.error());
    auto manifest = Statement::prepare(db, kKeptManifest);
    if (!manifest) return std::unexpected(manifest.error());
    std::vector<RecentChange> out;
    out.reserve(changes->size());
    for (auto& change : *changes) {
        auto kept = kept_manifest(*manifest, store.workspace_id(), table_id, change.row);
        if (!kept) return std::unexpected(kept.error());
        out.push_back(RecentChange{std::move(change.row.id), std::move(change.row.message),
                                   change.row.kind, std::move(change.row.scope.job_id),
                                   std::move(*kept), change.row.created_at_utc_ms});
    }
    return out;
}

// Unlike the two lists above, this one leaves out kNotViewChange, so view changes appear, and the
// caller sets the limit. Entries come newest first.
std::expected<std::vector<TableHistoryEntry>, StorageError> list_table_history(
    const StoreHandle& store, std::string_view table_id, std::size_t limit) {
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    auto st = Statement::prepare(
        store.connection(), std::string(detail::kTableCommits) + "ORDER BY c.rowid DESC LIMIT ?3");
    if (!st) return std::unexpected(st.error());
    for (auto ok : {st->bind_text(1, store.workspace_id()), st->bind_text(2, table_id),
                    st->bind_int64(3, static_cast<std::int64_t>(limit))}) {
        if (!ok) return std::unexpected(ok.error());
    }
    std::vector<TableHistoryEntry> out;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto commit = detail::read_commit_row(*st);
        if (!commit) return std::unexpected(commit.error());
        out.push_back(TableHistoryEntry{commit->row.id, commit->row.short_id, commit->row.message,
                                        commit->row.kind, commit->row.actor_id,
                                        commit->row.created_at_utc_ms, false});
    }
    // The false stored above is only a placeholder until this pass, which runs one version_kept
    // query per entry. A failure here discards the whole list.
    for (auto& entry : out) {
        auto kept = detail::version_kept(store.connection(), store.workspace_id(), entry.commit_id,
                                         table_id);
        if (!kept) return std::unexpected(kept.error());
        entry.version_kept = *kept;
    }
    return out;
}

}  // namespace zevadev::storage
