#pragma once

// The writes of a table's auto-run grant (one `table_auto_run_grants` row per table) and the
// tables an auto-run drain visits.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

struct AutoRunGrantWrite {
    std::string table_id;
    std::string workspace_id;
    std::string grant_id;
    std::string view_id;
    std::string field_ids_json;  // a JSON array of field ids
    std::int64_t max_rows_per_batch = 0;
    std::int64_t max_credits_per_batch = 0;
    std::int64_t max_rows_per_day = 0;
    std::int64_t max_credits_per_day = 0;
    std::int64_t expires_at_utc_ms = 0;
    std::string view_filter_hash;
    std::string field_config_hashes_json;  // a JSON object of field id to hash
    std::string enabled_by;
    std::int64_t enabled_at_utc_ms = 0;
};

// Inside the caller's transaction: the table's grant, new or renewed (the next generation,
// active, no refusal, no pending events). False when the table's grant row belongs to another
// workspace, which is left alone.
std::expected<bool, model::StorageError> upsert_auto_run_grant(sqlite3* db,
                                                               const AutoRunGrantWrite& grant);

// Inside the caller's transaction: turns the table's grant off (no refusal, no pending events);
// true when a grant of the workspace was not off already.
std::expected<bool, model::StorageError> disable_auto_run_grant(sqlite3* db,
                                                                std::string_view table_id,
                                                                std::string_view workspace_id);

// The workspace's tables with a grant that is on or with queued events that no grant raised, in
// id order.
std::expected<std::vector<std::string>, model::StorageError> auto_run_drain_tables(
    sqlite3* db, std::string_view workspace_id);

// Whether the table's grant is in force: on, or paused until its daily limits reset.
std::expected<bool, model::StorageError> auto_run_grant_in_force(sqlite3* db,
                                                                 std::string_view table_id);

}  // namespace zevadev::storage
