/*
 * Brings data derived from the commits table back in line with it: missing short ids, the commit
 * list rows with their table scopes, and missing titles. The rebuild finds commits whose list row
 * is absent or disagrees, works out an entry from the stored JSON columns, and writes the entry
 * and its tables page by page in one transaction. A mark in storage_metadata records how far the
 * commits have been checked, so that a later run can start there. A commit that does not read is
 * skipped, while a database error ends the run.
 */
#include "zevadev/storage/commit_repairs.hpp"

#include <algorithm>

#include "commit_forms.hpp"
#include "sql.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/vc/commit_texts.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// Must hold the same 32 characters as the alphabet used for random short ids, since derived and
// random ids go into the same column.
constexpr std::string_view short_id_alphabet = "0123456789abcdefghjkmnpqrstvwxyz";
// Counts the derived candidate too: one derived id, then up to seven random ones.
constexpr int short_id_tries = 8;
// Bounds how many commits, with their JSON texts, are held in memory at once.
constexpr int rebuild_page_size = 256;
constexpr std::size_t max_message_bytes = 240;
constexpr std::int64_t kFirstTitledSchema = 67;

// The field order follows the column order of the query in read_page, which fills this struct by
// position.
struct CommitListRow {
    std::int64_t rowid = 0;
    std::string id;
    std::string workspace_id;
    std::string message;
    std::string kind_json;
    std::string scope_json;
    std::string summary_json;
};

// The metadata a commit gets, or nothing when its row cannot be read or breaks a limit.
struct CommitListEntry {
    std::string kind_name;
    std::optional<std::string> provider_id;
    detail::DurabilityTier tier = detail::DurabilityTier::primary;
    std::vector<std::string> table_ids;
    std::string title;
};

// Two kinds of failure are kept apart: an empty optional means this commit is unfit for the list
// and is to be skipped, an error means the database failed and the rebuild has to stop.
Result<std::optional<CommitListEntry>> list_entry_for(sqlite3* db, const CommitListRow& row) {
    std::optional<CommitListEntry> none;
    // The limit counts bytes, not characters: a message of 240 bytes passes, one of 241 does not.
    if (row.rowid < 1 || row.message.size() > max_message_bytes) return none;
    if (!detail::is_long_id(row.id) || !detail::is_long_id(row.workspace_id)) return none;
    auto kind = detail::parse_commit_kind_json(row.kind_json);
    auto scope = detail::parse_commit_scope_json(row.scope_json);
    auto summary = detail::parse_commit_summary_json(row.summary_json);
    if (!kind || !scope || !summary) return none;
    // Only a view change may name no table. The upper limit applies before duplicates are removed,
    // so 65 mentions of one table are refused.
    if ((scope->table_ids.empty() && *kind != detail::CommitKind::view_changed) ||
        scope->table_ids.size() > 64)
        return none;
    for (const auto& table_id : scope->table_ids) {
        if (!detail::is_long_id(table_id)) return none;
    }
    if (scope->provider_id && !detail::is_long_id(*scope->provider_id)) return none;

    CommitListEntry entry;
    entry.kind_name = std::string(detail::commit_kind_name(*kind));
    entry.provider_id = scope->provider_id;
    entry.table_ids = scope->table_ids;
    // std::unique drops only neighbouring repeats, hence the sort: b, a, b becomes a, b, b and
    // then a, b. Without this a table named twice would be inserted twice into the scope of the
    // same commit.
    std::sort(entry.table_ids.begin(), entry.table_ids.end());
    entry.table_ids.erase(std::unique(entry.table_ids.begin(), entry.table_ids.end()),
                          entry.table_ids.end());
    entry.tier = detail::commit_durability_tier(*kind, row.message, *summary);
    entry.title = stored_commit_title(*kind, row.message, scope->provider_id, *summary);
    // A job can commit its results several times. When a later commit of the same job includes all
    // the samples of this one, this one drops from primary to machinery; without a job id there is
    // nothing to compare and the tier stays.
    if (*kind == detail::CommitKind::provider_results_applied && scope->job_id) {
        auto samples = platform::json::Value::array();
        for (const auto& id : scope->record_sample_ids) {
            samples.push_back(platform::json::Value::string(id));
        }
        auto covered =
            later_job_commit_covers_samples(db, row.workspace_id, row.rowid, entry.kind_name,
                                            *scope->job_id, platform::json::to_compact(samples));
        if (!covered) return std::unexpected(covered.error());
        if (*covered) entry.tier = detail::DurabilityTier::machinery;
    }
    return std::optional<CommitListEntry>(std::move(entry));
}

// Commits after `after_rowid` whose list row is missing or disagrees with the commit on its
// place, kind or provider: what a rebuild has to write.
Result<std::vector<CommitListRow>> read_page(sqlite3* db, std::int64_t after_rowid) {
    // The left join keeps commits without a list row, which then show a null m.commit_id. A kind
    // stored as {"sync_applied":null} fails the text comparison, but its key equals the list row's
    // kind, so it does not count as a disagreement. IS NOT is used because a provider may be null
    // on either side, where <> would give null and hide a difference. Tier, title and table scope
    // are not compared: changing how those are computed does not by itself make the rebuild
    // rewrite existing rows.
    auto stmt = Statement::prepare(
        db,
        "SELECT c.rowid, c.id, c.workspace_id, c.message, c.kind_json, c.scope_json, "
        "c.summary_json FROM commits AS c "
        "LEFT JOIN commit_list_metadata AS m "
        "  ON m.workspace_id = c.workspace_id AND m.commit_id = c.id "
        "WHERE c.rowid > ?1 AND (m.commit_id IS NULL OR m.append_seq <> c.rowid "
        // The texts the commit writer stores are compared as text first; only other forms are
        // parsed. Ids are identifier characters, so "provider_id": occurs only as the key.
        "   OR (c.kind_json <> '\"' || m.kind || '\"' "
        "       AND m.kind IS NOT (CASE WHEN json_valid(c.kind_json) THEN "
        "        CASE json_type(c.kind_json) WHEN 'text' THEN json_extract(c.kind_json, '$') "
        "        WHEN 'object' THEN (SELECT key FROM json_each(c.kind_json) LIMIT 1) END END)) "
        "   OR (instr(c.scope_json, '\"provider_id\":' || CASE WHEN m.provider_id IS NULL "
        "           THEN 'null' ELSE '\"' || m.provider_id || '\"' END) = 0 "
        "       AND m.provider_id IS NOT (CASE WHEN json_valid(c.scope_json) "
        "        THEN json_extract(c.scope_json, '$.provider_id') END))) "
        "ORDER BY c.rowid LIMIT ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_int64(1, after_rowid); !ok) return std::unexpected(ok.error());
    if (auto ok = stmt->bind_int64(2, rebuild_page_size); !ok) return std::unexpected(ok.error());
    // The page is gathered whole before the caller writes, because those writes change
    // commit_list_metadata, which this query reads.
    std::vector<CommitListRow> rows;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        rows.push_back(CommitListRow{stmt->int64(0), stmt->text(1), stmt->text(2), stmt->text(3),
                                     stmt->text(4), stmt->text(5), stmt->text(6)});
    }
    return rows;
}

// `titled`: the list rows keep titles (schema 67 on); the repair also runs after the
// migrations of an older schema.
Result<void> write_entry(sqlite3* db, const CommitListRow& row, const CommitListEntry& entry,
                         bool titled) {
    // The conflict target is the commit id alone, so a list row filed under another workspace is
    // corrected in place. Two texts are needed because SQLite refuses to prepare a statement that
    // names a column the table lacks.
    auto upsert = Statement::prepare(
        db, titled ? "INSERT INTO commit_list_metadata "
                     "(commit_id, workspace_id, append_seq, kind, provider_id, durability_tier, "
                     "title) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                     "ON CONFLICT(commit_id) DO UPDATE SET workspace_id = excluded.workspace_id, "
                     "append_seq = excluded.append_seq, kind = excluded.kind, "
                     "provider_id = excluded.provider_id, "
                     "durability_tier = excluded.durability_tier, title = excluded.title"
                   : "INSERT INTO commit_list_metadata "
                     "(commit_id, workspace_id, append_seq, kind, provider_id, durability_tier) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                     "ON CONFLICT(commit_id) DO UPDATE SET workspace_id = excluded.workspace_id, "
                     "append_seq = excluded.append_seq, kind = excluded.kind, "
                     "provider_id = excluded.provider_id, "
                     "durability_tier = excluded.durability_tier");
    if (!upsert) return std::unexpected(upsert.error());
    if (auto ok = upsert->bind_text(1, row.id); !ok) return ok;
    if (auto ok = upsert->bind_text(2, row.workspace_id); !ok) return ok;
    // The commit's rowid becomes append_seq; read_page and the quick comparison in the rebuild
    // both test for this equality.
    if (auto ok = upsert->bind_int64(3, row.rowid); !ok) return ok;
    if (auto ok = upsert->bind_text(4, entry.kind_name); !ok) return ok;
    if (auto ok = upsert->bind_optional_text(5, entry.provider_id); !ok) return ok;
    if (auto ok = upsert->bind_text(6, detail::durability_tier_name(entry.tier)); !ok) return ok;
    // Parameter 7 exists only in the text with titles; binding it to the other one would fail as
    // out of range.
    if (titled)
        if (auto ok = upsert->bind_text(7, entry.title); !ok) return ok;
    if (auto ok = upsert->run(); !ok) return ok;

    // The commit's scope rows are removed before the current ones go in, so tables it no longer
    // names disappear and a repeated repair does not collide with its own earlier rows.
    auto clear = Statement::prepare(
        db, "DELETE FROM commit_table_scope WHERE workspace_id = ?1 AND commit_id = ?2");
    if (!clear) return std::unexpected(clear.error());
    if (auto ok = clear->bind_text(1, row.workspace_id); !ok) return ok;
    if (auto ok = clear->bind_text(2, row.id); !ok) return ok;
    if (auto ok = clear->run(); !ok) return ok;

    auto insert = Statement::prepare(
        db,
        "INSERT INTO commit_table_scope (workspace_id, commit_id, table_id) VALUES (?1, ?2, ?3)");
    if (!insert) return std::unexpected(insert.error());
    for (const auto& table_id : entry.table_ids) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset has to come before the binds. For a view change without tables the loop body does
        // not run.
        insert->reset();
        if (auto ok = insert->bind_text(1, row.workspace_id); !ok) return ok;
        if (auto ok = insert->bind_text(2, row.id); !ok) return ok;
        if (auto ok = insert->bind_text(3, table_id); !ok) return ok;
        if (auto ok = insert->run(); !ok) return ok;
    }
    return {};
}

// The row id is stored as decimal text; the rebuild casts it back to an integer when it reads the
// mark.
Result<void> mark_checked(sqlite3* db, std::int64_t rowid) {
    auto mark = Statement::prepare(
        db,
        "INSERT INTO storage_metadata (key, value) VALUES ('commit_list_checked_rowid', ?1) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!mark) return std::unexpected(mark.error());
    if (auto ok = mark->bind_text(1, std::to_string(rowid)); !ok) return ok;
    return mark->run();
}

}  // namespace

// Hashing makes the result repeatable: the same commit id gives the same short id on each run. The
// low five bits of each of the first seven digest bytes pick a character, so a byte 0xff gives 31
// and thus "z".
std::string derived_short_id(std::string_view commit_id) {
    auto digest = platform::sha256(platform::as_bytes(commit_id));
    std::string id;
    for (std::size_t i = 0; i < 7; ++i) id.push_back(short_id_alphabet[digest[i] & 31]);
    return id;
}

// No transaction is opened here, so unless the caller holds one, an error part way leaves the ids
// written so far. Running it again is fine: only commits whose short id is still null or empty are
// selected.
std::expected<void, StorageError> backfill_commit_short_ids(sqlite3* db) {
    std::vector<std::pair<std::string, std::string>> missing;
    {
        auto stmt = Statement::prepare(
            db, "SELECT id, workspace_id FROM commits WHERE short_id IS NULL OR short_id = ''");
        if (!stmt) return std::unexpected(stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            missing.emplace_back(stmt->text(0), stmt->text(1));
        }
    }
    if (missing.empty()) return {};
    auto update = Statement::prepare(
        db, "UPDATE commits SET short_id = ?1 WHERE id = ?2 AND workspace_id = ?3");
    if (!update) return std::unexpected(update.error());
    for (const auto& [id, workspace_id] : missing) {
        std::string candidate = derived_short_id(id);
        bool written = false;
        // The repeatable id is tried first; random ones follow only if the database refuses it,
        // for instance because another commit already has it.
        for (int attempt = 0; attempt < short_id_tries && !written; ++attempt) {
            if (attempt > 0) candidate = detail::new_short_id();
            update->reset();
            if (auto ok = update->bind_text(1, candidate); !ok) return ok;
            if (auto ok = update->bind_text(2, id); !ok) return ok;
            if (auto ok = update->bind_text(3, workspace_id); !ok) return ok;
            auto ran = update->run();
            // SQLite keeps the primary result code in the low byte of the extended one: a unique
            // violation is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT. Such a refusal leads to
            // the next candidate; another error, such as a full disk, is returned at once, since a
            // new id would not help.
            if (ran) {
                written = true;
            } else if ((update->extended_code() & 0xff) != SQLITE_CONSTRAINT) {
                return ran;
            }
        }
        if (!written) return std::unexpected(StorageError::storage_failed());
    }
    return {};
}

// The name only selects between two fixed statements and does not become part of the SQL; another
// name is an error.
std::expected<std::int64_t, StorageError> count_commit_rows(sqlite3* db, std::string_view table) {
    if (table == "commits") return detail::query_int64(db, "SELECT count(*) FROM commits");
    if (table == "commit_list_metadata") {
        return detail::query_int64(db, "SELECT count(*) FROM commit_list_metadata");
    }
    return std::unexpected(StorageError::storage_failed());
}

// True if a commit with a higher rowid in the same workspace, of the same kind and job, lists
// every given sample. If commit 10 has samples a and b, a commit 14 with a, b and c covers it, but
// one with a and c does not, as b is left over. An empty sample array has nothing left over, so a
// later matching commit covers it whatever its own array holds.
std::expected<bool, StorageError> later_job_commit_covers_samples(
    sqlite3* db, std::string_view workspace_id, std::int64_t rowid, std::string_view kind_name,
    std::string_view job_id, std::string_view sample_ids_json) {
    // json_extract raises an error on malformed text, which would fail the whole query. The CASE
    // tests json_valid first and otherwise gives null, which equals nothing, so such a commit does
    // not match on kind or job. The samples travel as one JSON parameter, which keeps the
    // statement the same for any number of them.
    auto stmt = Statement::prepare(
        db,
        "SELECT EXISTS(SELECT 1 FROM commits AS n "
        "WHERE n.workspace_id = ?1 AND n.rowid > ?2 "
        "  AND (CASE WHEN json_valid(n.kind_json) THEN json_extract(n.kind_json, '$') END) = ?3 "
        "  AND (CASE WHEN json_valid(n.scope_json) "
        "       THEN json_extract(n.scope_json, '$.job_id') END) = ?4 "
        "  AND json_type(n.scope_json, '$.record_sample_ids') = 'array' "
        "  AND NOT EXISTS (SELECT 1 FROM json_each(?5) AS s WHERE s.value NOT IN "
        "      (SELECT t.value FROM json_each(n.scope_json, '$.record_sample_ids') AS t)))");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(1, workspace_id); !ok) return std::unexpected(ok.error());
    if (auto ok = stmt->bind_int64(2, rowid); !ok) return std::unexpected(ok.error());
    if (auto ok = stmt->bind_text(3, kind_name); !ok) return std::unexpected(ok.error());
    if (auto ok = stmt->bind_text(4, job_id); !ok) return std::unexpected(ok.error());
    if (auto ok = stmt->bind_text(5, sample_ids_json); !ok) return std::unexpected(ok.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // SELECT EXISTS yields one row holding 0 or 1, so it is the value that answers, not the
    // presence of a row.
    return *row && stmt->int64(0) != 0;
}

// Returns the ids of the commits left out. A skipped commit that has no list row keeps the two row
// counts unequal, so the next run starts from 0 again and reports it again.
std::expected<std::vector<std::string>, StorageError> rebuild_commit_list_metadata(sqlite3* db) {
    std::vector<std::string> skipped;
    // Commits up to the checked row id agreed with their list rows at the last rebuild, and the
    // commit writer keeps the rows it writes in agreement; while the two tables still hold as
    // many rows up to the same last place, only the commits after it are read.
    auto checked = detail::query_int64(
        db, "SELECT COALESCE((SELECT CAST(value AS INTEGER) FROM storage_metadata "
            "WHERE key = 'commit_list_checked_rowid'), 0)");
    if (!checked) return std::unexpected(checked.error());
    // IS makes two empty tables agree, since both maxima are then null and = would give null
    // instead of 1. With 500 rows in each table, both ending at 500, and a mark of 480, reading
    // starts after 480; with one list row gone, it starts from 0.
    auto whole = detail::query_int64(
        db, "SELECT (SELECT count(*) FROM commits) = (SELECT count(*) FROM commit_list_metadata) "
            "AND (SELECT max(rowid) FROM commits) IS (SELECT max(append_seq) FROM "
            "commit_list_metadata)");
    if (!whole) return std::unexpected(whole.error());
    const std::int64_t from = *whole != 0 ? *checked : 0;
    auto last = detail::query_int64(db, "SELECT COALESCE(max(rowid), 0) FROM commits");
    if (!last) return std::unexpected(last.error());

    // The first page is read before a transaction is begun, so a store with nothing to repair does
    // not need one.
    auto first = read_page(db, from);
    if (!first) return std::unexpected(first.error());
    if (first->empty()) {
        // Nothing to repair: moving the mark on only saves the next open some reading, so a
        // store that cannot be written now (a full disk opens read-only) still opens.
        if (*last != *checked) (void)mark_checked(db, *last);
        return skipped;
    }

    auto version = detail::query_int64(db, "PRAGMA user_version");
    if (!version) return std::unexpected(version.error());
    const bool titled = *version >= kFirstTitledSchema;
    // Rows of all pages and the new mark are committed together. An error return before the commit
    // must not leave a mark that vouches for rows which were not written.
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    std::optional<std::vector<CommitListRow>> page = std::move(*first);
    for (;;) {
        if (page->empty()) break;
        for (const auto& row : *page) {
            auto entry = list_entry_for(db, row);
            if (!entry) return std::unexpected(entry.error());
            if (!*entry) {
                // A bad stored row must not keep the workspace from opening: it stays out of
                // the commit list and is reported to the caller.
                skipped.push_back(row.id);
                continue;
            }
            if (auto ok = write_entry(db, row, **entry, titled); !ok)
                return std::unexpected(ok.error());
        }
        // The next page starts after the last commit of this one, even if that commit was skipped.
        // Skipped commits still match the query, so without moving past them the loop could read
        // the same page for ever.
        auto next = read_page(db, page->back().rowid);
        if (!next) return std::unexpected(next.error());
        page = std::move(*next);
    }
    // The mark takes the highest rowid as read before the repair began, and is set only after the
    // last page has been dealt with.
    if (auto ok = mark_checked(db, *last); !ok) return std::unexpected(ok.error());
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return skipped;
}

// Needs the title column, so the schema must already have it. The result counts the list rows
// updated, including those given an empty title.
std::expected<std::size_t, StorageError> fill_commit_list_titles(sqlite3* db) {
    struct Missing {
        std::string commit_id;
        std::string title;
    };
    std::vector<Missing> missing;
    {
        // The inner join leaves out a list row that has no matching commit; its title stays null.
        auto stmt = Statement::prepare(
            db,
            "SELECT m.commit_id, c.message, c.kind_json, c.scope_json, c.summary_json "
            "FROM commit_list_metadata AS m JOIN commits AS c "
            "ON c.workspace_id = m.workspace_id AND c.id = m.commit_id WHERE m.title IS NULL");
        if (!stmt) return std::unexpected(stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            const std::string message = stmt->text(1);
            auto kind = detail::parse_commit_kind_json(stmt->text(2));
            auto scope = detail::parse_commit_scope_json(stmt->text(3));
            auto summary = detail::parse_commit_summary_json(stmt->text(4));
            // A commit that does not read is given an empty title, which no search matches, so
            // that it is not read again on every open.
            std::string title;
            // The title comes from the same function and the same four inputs as in
            // list_entry_for, so a title filled in here equals the one a rebuild would write.
            if (kind && scope && summary)
                title = stored_commit_title(*kind, message, scope->provider_id, *summary);
            missing.push_back({stmt->text(0), std::move(title)});
        }
    }
    // Returning before the transaction begins means a store whose titles are all present is not
    // written to.
    if (missing.empty()) return std::size_t{0};
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // The commit id alone identifies the row: the upsert above uses it as its conflict target,
    // which SQLite allows only for a unique column.
    auto update =
        Statement::prepare(db, "UPDATE commit_list_metadata SET title = ?2 WHERE commit_id = ?1");
    if (!update) return std::unexpected(update.error());
    for (const auto& m : missing) {
        update->reset();
        if (auto ok = update->bind_text(1, m.commit_id); !ok) return std::unexpected(ok.error());
        if (auto ok = update->bind_text(2, m.title); !ok) return std::unexpected(ok.error());
        if (auto ok = update->run(); !ok) return std::unexpected(ok.error());
    }
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return missing.size();
}

}  // namespace zevadev::storage
