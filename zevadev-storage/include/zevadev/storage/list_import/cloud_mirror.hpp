#pragma once

// The JSON forms every list import shares (field mappings, page tokens, the job record) and the
// workspace's mirror of each cloud list import run, so that a run survives a restart and can be
// finished later. Writers give compact JSON in field order; readers skip unknown keys, refuse a
// key given twice and also take a record as an array of its values in field order.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/list_import/list_import_pages.hpp"

struct sqlite3_stmt;

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::size_t kMaxMirrorMappingsJson = 16'384;
inline constexpr std::size_t kMaxMirrorJobJson = 8'192;

// The columns the row reader expects, in order.
inline constexpr std::string_view kCloudMirrorListing =
    "SELECT run_id, list_import_job_id, intent_id, subject_id, workspace_id, table_id, "
    "provider_id, operation, request_fingerprint, mappings_json, origin_field_id, job_json, "
    "after_page, created_at_utc_ms, updated_at_utc_ms FROM cloud_list_import_mirrors WHERE "
    "subject_id = ?1 AND workspace_id = ?2 AND (?3 = 0 OR json_extract(job_json, '$.state') = "
    "'finalizing') AND (?3 = 0 OR run_id > ?4) ORDER BY CASE WHEN ?3 = 0 THEN created_at_utc_ms "
    "ELSE 0 END, run_id LIMIT ?5";

struct CloudListImportMirror {
    std::string run_id;
    std::string list_import_job_id;
    std::string intent_id;
    std::string subject_id;
    std::string workspace_id;
    std::string table_id;
    std::string provider_id;
    std::string operation;
    std::string request_fingerprint;
    std::vector<ListFieldMapping> mappings;
    std::string origin_field_id;
    ListImportJob job;
    std::int64_t created_at_utc_ms = 0;
    std::int64_t updated_at_utc_ms = 0;
    std::uint32_t after_page = 0;
};

void write_list_field_mappings_json(const std::vector<ListFieldMapping>& mappings,
                                    std::string& out);
void write_list_import_job_json(const ListImportJob& job, std::string& out);
std::expected<std::vector<ListFieldMapping>, platform::json::Error> read_list_field_mappings_json(
    std::string_view text);
std::expected<ListImportJob, platform::json::Error> read_list_import_job_json(
    std::string_view text);
// The same forms as values inside a larger record.
platform::json::Value list_field_mappings_value(const std::vector<ListFieldMapping>& mappings);
platform::json::Value list_import_job_value(const ListImportJob& job);
std::expected<std::vector<ListFieldMapping>, platform::json::Error> read_list_field_mappings(
    const platform::json::Reader& r);
std::expected<ListImportJob, platform::json::Error> read_list_import_job(
    const platform::json::Reader& r);

// At most 256 mappings ("list import mappings"), checked paths ("json path"), target ids of
// the identifier rule ("field"), no target twice ("list import mappings").
std::expected<void, model::StorageError> check_list_field_mappings(
    const std::vector<ListFieldMapping>& mappings);

// The first failing check as InvalidValue: the ids ("run", "list import job", "intent",
// "subject", "workspace", "table", "provider", "operation", "origin field"), "request
// fingerprint", the mapping checks, "list import mapping field", "list import mirror", then the
// job's next page token.
std::expected<void, model::StorageError> validate_cloud_list_import_mirror(
    const CloudListImportMirror& mirror);

// Inserts the mirror or updates its mappings, job, page and time; a run id stored with another
// identity is InvalidValue "list import mirror identity" and changes nothing.
std::expected<void, model::StorageError> upsert_cloud_list_import_mirror(
    const StoreHandle& store, const CloudListImportMirror& mirror);

// A row of kCloudMirrorListing; StorageFailed for a column that does not read, then the checks.
std::expected<CloudListImportMirror, model::StorageError> read_cloud_list_import_mirror_row(
    sqlite3_stmt* row);

// True when exactly one mirror went.
std::expected<bool, model::StorageError> delete_cloud_list_import_mirror(
    const StoreHandle& store, std::string_view workspace_id, std::string_view run_id);

// The one provider whose list imports filled the table (mirrors of the origin field, list
// import commits of the table); none for none or several.
std::expected<std::optional<std::string>, model::StorageError>
list_import_provider_for_origin_field(const StoreHandle& store, std::string_view table_id,
                                      std::string_view origin_field_id);

}  // namespace zevadev::storage
