/*
 * Stores and reads the auto-run grant of a table, one row per table id. The state column steers
 * it: the upsert sets 'active', disabling sets 'disabled', and the two reads treat 'active' and
 * 'paused_until_reset' alike as live. Both writes clear the refusal reason and the pending event
 * count, and report through SQLite's change count whether a row was touched.
 */
#include "zevadev/storage/tables/auto_run_grants.hpp"

#include "reads/statement_values.hpp"
#include "sql.hpp"

namespace zevadev::storage {

using model::StorageError;

std::expected<bool, StorageError> upsert_auto_run_grant(sqlite3* db,
                                                        const AutoRunGrantWrite& grant) {
    // A first grant is inserted with generation 1. A later one for the same table replaces the
    // limits, hashes and enabling details in place and adds 1 to the stored generation, so three
    // upserts in a row leave generation 3. A disable in between keeps the row and its number, so
    // the count goes on from there.
    auto st = detail::prepare_bound(
        db,
        "INSERT INTO table_auto_run_grants (table_id, workspace_id, grant_id, generation, "
        "view_id, field_ids_json, max_rows_per_batch, max_credits_per_batch, max_rows_per_day, "
        "max_credits_per_day, expires_at_utc_ms, state, refusal_reason, view_filter_hash, "
        "field_config_hashes_json, pending_event_count, enabled_by, enabled_at_utc_ms) "
        "VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'active', NULL, ?11, ?12, 0, ?13, "
        "?14) ON CONFLICT (table_id) DO UPDATE SET grant_id = excluded.grant_id, "
        "generation = generation + 1, view_id = excluded.view_id, "
        "field_ids_json = excluded.field_ids_json, "
        "max_rows_per_batch = excluded.max_rows_per_batch, "
        "max_credits_per_batch = excluded.max_credits_per_batch, "
        "max_rows_per_day = excluded.max_rows_per_day, "
        "max_credits_per_day = excluded.max_credits_per_day, "
        "expires_at_utc_ms = excluded.expires_at_utc_ms, state = 'active', "
        "refusal_reason = NULL, view_filter_hash = excluded.view_filter_hash, "
        "field_config_hashes_json = excluded.field_config_hashes_json, "
        "pending_event_count = 0, enabled_by = excluded.enabled_by, "
        "enabled_at_utc_ms = excluded.enabled_at_utc_ms "
        "WHERE table_auto_run_grants.workspace_id = excluded.workspace_id",
        {grant.table_id, grant.workspace_id, grant.grant_id, grant.view_id, grant.field_ids_json,
         grant.max_rows_per_batch, grant.max_credits_per_batch, grant.max_rows_per_day,
         grant.max_credits_per_day, grant.expires_at_utc_ms, grant.view_filter_hash,
         grant.field_config_hashes_json, grant.enabled_by, grant.enabled_at_utc_ms});
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->run(); !ok) return std::unexpected(ok.error());
    // If the table's row belongs to another workspace, the WHERE on the DO UPDATE skips it: the
    // statement succeeds with 0 changes and the caller gets false. The count must be read before
    // another write on this connection replaces it.
    return sqlite3_changes64(db) == 1;
}

std::expected<bool, StorageError> disable_auto_run_grant(sqlite3* db, std::string_view table_id,
                                                         std::string_view workspace_id) {
    // Rows already disabled are left out, so a second call changes nothing and returns false, as
    // does an unknown table or a wrong workspace.
    auto st = detail::prepare_bound(
        db,
        "UPDATE table_auto_run_grants SET state = 'disabled', refusal_reason = NULL, "
        "pending_event_count = 0 WHERE table_id = ?1 AND workspace_id = ?2 AND "
        "state <> 'disabled'",
        {std::string(table_id), std::string(workspace_id)});
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->run(); !ok) return std::unexpected(ok.error());
    return sqlite3_changes64(db) > 0;
}

std::expected<std::vector<std::string>, StorageError> auto_run_drain_tables(
    sqlite3* db, std::string_view workspace_id) {
    // Two sources are merged: tables with a live grant, and tables with events whose source isn't
    // 'grant', which count even when no grant is live. The events reach their workspace through
    // local_tables. UNION drops duplicates, so a table found by both halves appears once, and
    // ORDER BY 1 sorts by table id.
    auto st = detail::prepare_bound(db,
                                    "SELECT table_id FROM table_auto_run_grants "
                                    "WHERE workspace_id = ?1 AND state IN "
                                    "('active', 'paused_until_reset') "
                                    "UNION "
                                    "SELECT e.table_id FROM table_auto_run_events e "
                                    "JOIN local_tables t ON t.id = e.table_id "
                                    "WHERE t.workspace_id = ?1 AND e.source <> 'grant' "
                                    "ORDER BY 1",
                                    {std::string(workspace_id)});
    if (!st) return std::unexpected(st.error());
    std::vector<std::string> tables;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return tables;
        tables.push_back(st->text(0));
    }
}

std::expected<bool, StorageError> auto_run_grant_in_force(sqlite3* db, std::string_view table_id) {
    auto st = detail::prepare_bound(db,
                                    "SELECT 1 FROM table_auto_run_grants WHERE table_id = ?1 "
                                    "AND state IN ('active', 'paused_until_reset')",
                                    {std::string(table_id)});
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // Only the presence of a row matters, so a single step answers the question.
    return *row;
}

}  // namespace zevadev::storage
