/*
 * Builds, checks and stores the rows of a workspace's commit history, a chain in which a new
 * commit names the current head as its parent. A CommitRow is first prepared in memory, either
 * from the caller's attribution and the head read at that moment or from a ready NewCommit, and is
 * stored later through write_commit. Storing validates the row again, compares its parent with the
 * head as it is then, and writes the commit, its list row, the new head and the kept table
 * versions. It opens no transaction of its own, so callers must hold one for these writes to stand
 * or fall together.
 */
#include "zevadev/storage/tables/table_commit.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "commit_forms.hpp"
#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/vc/commit_texts.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

using model::is_blank;

// Counts inserts, not retries: the first try with the prepared short id is one of the eight.
constexpr int kShortIdAttempts = 8;
// Measured with size(), so in bytes and not characters: 80 three-byte UTF-8 characters make 240
// and pass, 81 make 243 and are refused.
constexpr std::size_t kMaxMessageBytes = 240;
constexpr std::size_t kMaxNoteBytes = 512;
// Applies separately to the scope's table ids, its field ids and the commit's changed objects.
// prepare_desktop_commit cuts the changed objects at the same number, written there as a literal
// 64, so the two must change together.
constexpr std::size_t kMaxScopeIds = 64;
constexpr std::size_t kMaxRecordSamples = 32;

using detail::is_long_id;

// Checks sizes before contents, so an oversized list is refused without looking at its ids. Every
// kind except view_changed must name at least one table; field ids, record samples, job and
// provider may be absent.
bool scope_is_valid(const CommitScope& scope, CommitKind kind) {
    const bool tables_ok = scope.table_ids.size() <= kMaxScopeIds &&
                           (!scope.table_ids.empty() || kind == CommitKind::view_changed);
    if (!tables_ok || scope.field_ids.size() > kMaxScopeIds ||
        scope.record_sample_ids.size() > kMaxRecordSamples) {
        return false;
    }
    // The three lists share one type, so a braced list of pointers walks them without copying; one
    // malformed id refuses the whole scope.
    for (const auto* list : {&scope.table_ids, &scope.field_ids, &scope.record_sample_ids}) {
        for (const auto& id : *list) {
            if (!is_long_id(id)) return false;
        }
    }
    // Here *id is the optional and **id the string in it: an absent job or provider passes, a
    // present one must be a long id.
    for (const auto* id : {&scope.job_id, &scope.provider_id}) {
        if (*id && !is_long_id(**id)) return false;
    }
    return true;
}

// The only unique index of `commits` whose violation names short_id.
bool is_short_id_collision(sqlite3* db) {
    // Extended codes keep the primary code in the low byte: SQLITE_CONSTRAINT_UNIQUE is 2067, and
    // 2067 & 0xff gives 19, SQLITE_CONSTRAINT. The error belongs to the connection's latest call,
    // so this has to be asked before another statement runs on it.
    if ((sqlite3_extended_errcode(db) & 0xff) != SQLITE_CONSTRAINT) return false;
    // A constraint failure alone is not enough: a duplicate commit id also raises one, and a fresh
    // short id would not cure that.
    return std::string_view(sqlite3_errmsg(db)).find("short_id") != std::string_view::npos;
}

// Must run directly after the insert into `commits`: append_seq is taken from last_insert_rowid(),
// and another insert on the same connection in between would give the list row a foreign sequence
// number. Rows inserted by triggers do not disturb it, since SQLite restores the value when a
// trigger ends.
Result<void> insert_list_rows(sqlite3* db, std::string_view workspace_id, const CommitRow& commit,
                              detail::DurabilityTier tier) {
    auto st = Statement::prepare(db,
                                 "INSERT INTO commit_list_metadata (commit_id, workspace_id, "
                                 "append_seq, kind, provider_id, durability_tier, title) "
                                 "VALUES (?1, ?2, last_insert_rowid(), ?3, ?4, ?5, ?6)");
    if (!st) return std::unexpected(st.error());
    // Each step assigns ok and the chain stops at the first failure, so ok holds the error of the
    // step that failed and later steps do not run.
    Result<void> ok;
    if (!(ok = st->bind_text(1, commit.id)) || !(ok = st->bind_text(2, workspace_id)) ||
        !(ok = st->bind_text(3, detail::commit_kind_name(commit.kind))) ||
        !(ok = st->bind_optional_text(4, commit.scope.provider_id)) ||
        !(ok = st->bind_text(5, detail::durability_tier_name(tier))) ||
        !(ok = st->bind_text(6, stored_commit_title(commit.kind, commit.message,
                                                    commit.scope.provider_id, commit.summary))) ||
        !(ok = st->run())) {
        return ok;
    }
    // The table scope rows come from the trigger on `commits`, which reads the same scope text;
    // the list row's copies of the commit and the table lineage from the list row's triggers.
    return {};
}

// A results commit of an enrichment job supersedes the job's earlier results commits whose
// sampled records it covers: those stay in the history as machinery, so each job keeps one
// primary results commit (the rule the commit-list repair applies to older stores).
Result<void> demote_covered_job_commits(sqlite3* db, std::string_view workspace_id,
                                        const CommitRow& commit) {
    // Other kinds, and results without a job, have nothing to supersede and leave the list
    // untouched.
    if (commit.kind != CommitKind::provider_results_applied || !commit.scope.job_id) return {};
    // An earlier commit is covered when none of its sampled ids is absent from the new one's. With
    // new samples a, b, c, an earlier a, b is demoted, while a, d stays primary because of d. An
    // empty earlier array counts as covered; a missing one does not, as json_type then yields
    // NULL. The CASE keeps json_extract away from malformed scope text, which would raise an error
    // and fail the whole update. ?2 leaves out the new commit itself, whose list row already
    // exists and would cover itself.
    auto st = Statement::prepare(
        db,
        "UPDATE commit_list_metadata AS m SET durability_tier = 'machinery' "
        "WHERE m.workspace_id = ?1 AND m.kind = 'provider_results_applied' "
        "  AND m.durability_tier = 'primary' AND m.commit_id <> ?2 AND EXISTS ("
        "    SELECT 1 FROM commits AS c WHERE c.workspace_id = m.workspace_id "
        "      AND c.id = m.commit_id AND CASE WHEN json_valid(c.scope_json) THEN "
        "        json_extract(c.scope_json, '$.job_id') = ?3 "
        "        AND json_type(c.scope_json, '$.record_sample_ids') = 'array' "
        "        AND NOT EXISTS (SELECT 1 FROM json_each(c.scope_json, '$.record_sample_ids') "
        "                        AS s WHERE s.value NOT IN (SELECT value FROM json_each(?4))) "
        "      ELSE 0 END)");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, workspace_id)) || !(ok = st->bind_text(2, commit.id)) ||
        !(ok = st->bind_text(3, *commit.scope.job_id)) ||
        !(ok = st->bind_text(4, detail::string_array_to_json(commit.scope.record_sample_ids))) ||
        !(ok = st->run())) {
        return ok;
    }
    return {};
}

}  // namespace

std::string_view commit_kind_text(CommitKind kind) noexcept {
    return detail::commit_kind_name(kind);
}

// Has three outcomes: an error, an empty optional when the workspace has no head row yet, or the
// head's id. The empty optional is a normal answer, and it equals the absent parent of a first
// commit when store_commit compares the two.
std::expected<std::optional<std::string>, StorageError> read_head_commit(
    sqlite3* db, std::string_view workspace_id) {
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    auto st = Statement::prepare(db,
                                 "SELECT head_commit_id FROM project_commit_heads "
                                 "WHERE workspace_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, workspace_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    return std::optional<std::string>{st->text(0)};
}

// Reads the attribution, the clock and the current head, but writes nothing and does not validate;
// store_commit does both. The head is only a snapshot: if another commit lands before this one is
// stored, storing fails with a parent mismatch and the commit has to be prepared again.
std::expected<CommitRow, StorageError> prepare_desktop_commit(
    const StoreHandle& store, bool agent_change, std::string message, CommitKind kind,
    CommitScope scope, CommitSummary summary, bool take_snapshot) {
    model::Attribution attribution = model::current_attribution();
    model::CommitSource source = model::commit_source_of(attribution.source);
    bool agent_like = attribution.source.kind == model::AttributionSource::Kind::Agent ||
                      attribution.source.kind == model::AttributionSource::Kind::Mcp;
    // The caller knows that an agent made the change although the attribution does not show it, so
    // only the source is replaced; the actor id stays that of the attribution. An Agent or Mcp
    // source is kept with its own details.
    if (agent_change && !agent_like)
        source = model::CommitSource{model::CommitSource::Kind::Agent, {}, {}};
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    auto head = read_head_commit(store.connection(), store.workspace_id());
    if (!head) return std::unexpected(head.error());

    CommitRow commit;
    // Random ids: commits of two devices of one synchronised workspace must never
    // collide, which a clock, process id and counter cannot promise.
    commit.id = model::new_prefixed_id("desktop");
    commit.workspace_id = store.workspace_id();
    // Both parent fields get the same head, because store_commit refuses a row in which they
    // differ.
    commit.parent_id = *head;
    commit.expected_parent_id = *head;
    commit.actor_id = attribution.actor_id;
    commit.source = std::move(source);
    commit.message = std::move(message);
    // Tables come first, so they survive the cut: 3 table ids and 64 field ids give 3 tables and
    // the first 61 fields. The break leaves just the inner loop, but a full list stops the next
    // one at its first id.
    for (const auto* list : {&scope.table_ids, &scope.field_ids}) {
        for (const auto& id : *list) {
            if (commit.changed_object_ids.size() == 64) break;
            commit.changed_object_ids.push_back(id);
        }
    }
    commit.kind = kind;
    commit.created_at_utc_ms = *now;
    commit.short_id = detail::new_short_id();
    // Has to come before scope and summary are moved into the row below, since the decision reads
    // the summary and the loop reads the table ids.
    if (keeps_table_version(kind, summary, take_snapshot)) {
        // The snapshot id is derived from the commit and the table, and this flag tells
        // snapshot_id_for whether several tables share the commit.
        const bool several = scope.table_ids.size() > 1;
        for (const auto& table_id : scope.table_ids) {
            auto snapshot = prepare_table_snapshot(
                store, table_id, commit.id, snapshot_id_for(commit.id, table_id, several));
            if (!snapshot) return std::unexpected(snapshot.error());
            // No snapshot for this table is not an error; the commit simply keeps no version of
            // it.
            if (!*snapshot) continue;
            // The row has room for one reference, so it names the first snapshot made; the others
            // are reached through kept_versions.
            if (!commit.snapshot_ref) commit.snapshot_ref = (*snapshot)->manifest_id;
            // Held by shared pointer to const, so copying a CommitRow shares the prepared
            // snapshots instead of duplicating them.
            commit.kept_versions.push_back(
                std::make_shared<const PreparedSnapshot>(std::move(**snapshot)));
        }
    }
    commit.scope = std::move(scope);
    commit.summary = std::move(summary);
    return commit;
}

// Blank values are tested before malformed ones, so an empty id is reported as empty and not as
// invalid. The checks stop at the first failure and use the row alone, without the database;
// whether the parent is really the head is left to store_commit.
std::expected<void, StorageError> validate_commit_row(const CommitRow& c) {
    using E = StorageError;
    if (c.schema_version != kCommitSchemaVersion) {
        return std::unexpected(E::invalid_schema_version(
            static_cast<std::uint32_t>(kCommitSchemaVersion),
            static_cast<std::uint32_t>(c.schema_version)));
    }
    if (is_blank(c.id)) return std::unexpected(E::empty_value("commit id"));
    if (is_blank(c.actor_id)) return std::unexpected(E::empty_value("actor id"));
    if (is_blank(c.message)) return std::unexpected(E::empty_value("commit message"));
    if (!is_long_id(c.id)) return std::unexpected(E::invalid_value("commit"));
    if (!is_long_id(c.actor_id)) return std::unexpected(E::invalid_value("actor"));
    if (c.parent_id) {
        if (is_blank(*c.parent_id)) return std::unexpected(E::empty_value("commit parent"));
        if (!is_long_id(*c.parent_id)) return std::unexpected(E::invalid_value("commit parent"));
    }
    if (c.snapshot_ref) {
        if (is_blank(*c.snapshot_ref)) return std::unexpected(E::empty_value("commit snapshot"));
        if (!is_long_id(*c.snapshot_ref))
            return std::unexpected(E::invalid_value("commit snapshot"));
    }
    if (!detail::is_valid_short_id(c.short_id))
        return std::unexpected(E::invalid_value("commit short id"));
    if (c.message.size() > kMaxMessageBytes)
        return std::unexpected(E::invalid_value("commit message"));
    // An empty list passes, since all_of holds for no elements.
    if (c.changed_object_ids.size() > kMaxScopeIds ||
        !std::ranges::all_of(c.changed_object_ids, [](const auto& id) { return is_long_id(id); }))
        return std::unexpected(E::invalid_value("commit changed objects"));
    if (!scope_is_valid(c.scope, c.kind)) return std::unexpected(E::invalid_value("commit scope"));
    if (c.summary.note && c.summary.note->size() > kMaxNoteBytes)
        return std::unexpected(E::invalid_value("commit summary"));
    // Zero is refused along with times before 1970.
    if (c.created_at_utc_ms <= 0) return std::unexpected(E::invalid_value("utc timestamp millis"));
    return {};
}

// Turns a caller's ready values into a row, where prepare_desktop_commit collects them itself. The
// caller supplies the id, parent and time; the short id is always new. No table versions are
// attached, so snapshot_ref must come with the input if one is wanted.
std::expected<CommitRow, StorageError> prepare_commit_record(NewCommit input) {
    if (input.expected_parent_id != input.parent_id) {
        return std::unexpected(
            StorageError::parent_mismatch(input.expected_parent_id, input.parent_id));
    }
    CommitRow row;
    row.id = std::move(input.id);
    row.short_id = detail::new_short_id();
    // Copied here and moved on the next line; in the reverse order parent_id would take a
    // moved-from value.
    row.parent_id = input.expected_parent_id;
    row.expected_parent_id = std::move(input.expected_parent_id);
    row.actor_id = std::move(input.actor_id);
    row.source = std::move(input.source);
    row.message = std::move(input.message);
    row.changed_object_ids = std::move(input.changed_object_ids);
    row.kind = input.kind;
    row.scope = std::move(input.scope);
    row.summary = std::move(input.summary);
    row.snapshot_ref = std::move(input.snapshot_ref);
    row.created_at_utc_ms = input.created_at_utc_ms;
    if (auto ok = validate_commit_row(row); !ok) return std::unexpected(ok.error());
    return row;
}

// Returns the short id that was really stored, which can differ from the row's own after a
// collision. An error may come after some rows are written, so the caller must then abandon its
// transaction.
std::expected<std::string, StorageError> store_commit(sqlite3* db, std::string_view workspace_id,
                                                      const CommitRow& commit) {
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    if (auto ok = validate_commit_row(commit); !ok) return std::unexpected(ok.error());
    auto tier = detail::commit_durability_tier(commit.kind, commit.message, commit.summary);
    // Ephemeral commits have no place in the history and are refused before the database is read.
    if (tier == detail::DurabilityTier::ephemeral) {
        return std::unexpected(StorageError::invalid_value("commit"));
    }
    auto head = read_head_commit(db, workspace_id);
    if (!head) return std::unexpected(head.error());
    // Guards the chain against forks: if a commit was prepared on head A and B has been stored
    // since, the head is now B and the write fails. A first commit passes with no parent and no
    // head.
    if (commit.parent_id != commit.expected_parent_id || *head != commit.parent_id) {
        return std::unexpected(StorageError::parent_mismatch(*head, commit.parent_id));
    }

    auto st =
        Statement::prepare(db,
                           "INSERT INTO commits (id, workspace_id, short_id, parent_id, "
                           "actor_id, message, "
                           "changed_object_ids_json, kind_json, scope_json, summary_json, "
                           "snapshot_ref, "
                           "created_at_utc_ms, schema_version, source_json, list_import_job_id) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                           "?14, ?15)");
    if (!st) return std::unexpected(st.error());
    const std::string changed_json = detail::string_array_to_json(commit.changed_object_ids);
    const std::string kind_json = detail::commit_kind_to_json(commit.kind);
    const std::string scope_json = detail::commit_scope_to_json(commit.scope);
    const std::string summary_json = detail::commit_summary_to_json(commit.summary);
    const std::string source_json = detail::commit_source_to_json(commit.source);
    // Filled for list imports alone; other kinds store NULL here even if their scope names a job,
    // which then appears only in the scope text.
    const std::optional<std::string> list_job =
        commit.kind == CommitKind::list_import_applied ? commit.scope.job_id : std::nullopt;
    std::string short_id = commit.short_id;
    // Retries only a short id clash. Attempts run from 0 to 7, and a clash on attempt 7 is
    // returned as a storage failure, as is any other error at once.
    for (int attempt = 0;; ++attempt) {
        // SQLite refuses to bind a statement that has been stepped and not reset, so a retry must
        // reset before it binds the new short id.
        st->reset();
        Result<void> ok;
        if (!(ok = st->bind_text(1, commit.id)) || !(ok = st->bind_text(2, workspace_id)) ||
            !(ok = st->bind_text(3, short_id)) ||
            !(ok = st->bind_optional_text(4, commit.parent_id)) ||
            !(ok = st->bind_text(5, commit.actor_id)) ||
            !(ok = st->bind_text(6, commit.message)) || !(ok = st->bind_text(7, changed_json)) ||
            !(ok = st->bind_text(8, kind_json)) || !(ok = st->bind_text(9, scope_json)) ||
            !(ok = st->bind_text(10, summary_json)) ||
            !(ok = st->bind_optional_text(11, commit.snapshot_ref)) ||
            !(ok = st->bind_int64(12, commit.created_at_utc_ms)) ||
            !(ok = st->bind_int64(13, commit.schema_version)) ||
            !(ok = st->bind_text(14, source_json)) ||
            !(ok = st->bind_optional_text(15, list_job))) {
            return std::unexpected(ok.error());
        }
        ok = st->run();
        if (ok) break;
        if (!is_short_id_collision(db) || attempt + 1 == kShortIdAttempts) {
            return std::unexpected(StorageError::storage_failed(ok.error().sqlite_code()));
        }
        short_id = detail::new_short_id();
    }
    // Nothing may be inserted between the loop above and this call, because the list row reads the
    // commit's rowid from the connection.
    if (auto ok = insert_list_rows(db, workspace_id, commit, tier); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = demote_covered_job_commits(db, workspace_id, commit); !ok) {
        return std::unexpected(ok.error());
    }
    // The first commit of a workspace inserts its head row and later ones overwrite it, so there
    // is one row for each workspace. The time stored is the commit's creation time, not the time
    // of writing.
    auto head_st =
        Statement::prepare(db,
                           "INSERT INTO project_commit_heads (workspace_id, head_commit_id, "
                           "updated_at_utc_ms) "
                           "VALUES (?1, ?2, ?3) ON CONFLICT(workspace_id) DO UPDATE SET "
                           "head_commit_id = excluded.head_commit_id, updated_at_utc_ms = "
                           "excluded.updated_at_utc_ms");
    if (!head_st) return std::unexpected(head_st.error());
    Result<void> ok;
    if (!(ok = head_st->bind_text(1, workspace_id)) || !(ok = head_st->bind_text(2, commit.id)) ||
        !(ok = head_st->bind_int64(3, commit.created_at_utc_ms)) || !(ok = head_st->run())) {
        return std::unexpected(ok.error());
    }
    // The versions were prepared beforehand, in prepare_desktop_commit, under ids derived from the
    // commit id; here they are just written.
    for (const auto& snapshot : commit.kept_versions) {
        if (!(ok = write_prepared_snapshot(db, workspace_id, *snapshot)))
            return std::unexpected(ok.error());
    }
    return short_id;
}

// Overload for a mutable row: puts the stored short id back into it, so that the caller shows the
// id the database holds even after a collision.
std::expected<void, StorageError> write_commit(sqlite3* db, std::string_view workspace_id,
                                               CommitRow& commit) {
    auto stored = store_commit(db, workspace_id, commit);
    if (!stored) return std::unexpected(stored.error());
    commit.short_id = std::move(*stored);
    return {};
}

// Overload for a const row: the stored short id is dropped, so after a collision the caller's row
// still carries the one that was refused.
std::expected<void, StorageError> write_commit(sqlite3* db, std::string_view workspace_id,
                                               const CommitRow& commit) {
    auto stored = store_commit(db, workspace_id, commit);
    if (!stored) return std::unexpected(stored.error());
    return {};
}

model::SyncCommit sync_commit_of(const CommitRow& commit) {
    return model::SyncCommit{commit.id, commit.actor_id, commit.parent_id,
                             commit.created_at_utc_ms};
}

}  // namespace zevadev::storage
