#pragma once

// A list import this program runs itself keeps its whole state between pages, across a pause and
// across a restart in one record stored under "local_list_import:<job id>" in storage_metadata
// (at most 64 jobs, 32,768 bytes each). Pausing commits what was gathered and records the reason;
// finishing commits the rest and removes the record.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/attribution.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/list_import/list_import_pages.hpp"

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::string_view kLocalListImportKeyPrefix = "local_list_import:";
inline constexpr std::size_t kMaxLocalListImportJobs = 64;
inline constexpr std::size_t kMaxLocalListImportJobJson = 32'768;

// What earlier commits of the job covered, and how many there were.
struct ListImportCommitted {
    std::uint32_t rows = 0;
    std::uint32_t pages = 0;
    std::uint32_t calls = 0;
    std::uint32_t commits = 0;
};

struct LocalListImportJob {
    ListImportJob job;
    std::string provider_id;
    std::string operation;
    platform::json::Value input = platform::json::Value::object();
    std::vector<ListFieldMapping> mappings;
    std::string origin_field_id;
    std::optional<std::string> credential_id;
    std::int64_t created_at_utc_ms = 0;
    std::optional<std::string> paused;  // the reason code while paused
    ListImportCommitted committed;
    bool failed = false;
};

struct LocalListImportCommit {
    std::optional<std::string> commit_id;  // none when nothing was committed
    ListImportState state = ListImportState::open;
};

void write_local_list_import_job_json(const LocalListImportJob& job, std::string& out);
std::expected<LocalListImportJob, platform::json::Error> read_local_list_import_job_json(
    std::string_view text);

// The first failing check as InvalidValue: "list import job", "table", "provider", "operation",
// "origin field", "credential", "list import pause", the mapping checks, "local list import
// job", then the next page token's.
std::expected<void, model::StorageError> validate_local_list_import_job(
    const LocalListImportJob& job);

// Every stored job, checked, by creation time then key; the first damaged one fails it all.
std::expected<std::vector<LocalListImportJob>, model::StorageError> list_local_list_import_jobs(
    const StoreHandle& store);
// The oldest open job of that table and request, or none.
std::expected<std::optional<LocalListImportJob>, model::StorageError>
find_open_local_list_import_job(const StoreHandle& store, std::string_view table_id,
                                std::string_view request_fingerprint);
// Creates or replaces the job's record, on the caller's connection without a transaction.
std::expected<void, model::StorageError> save_local_list_import_job(const StoreHandle& store,
                                                                    const LocalListImportJob& job);

// Commits what this job gathered since its last commit, under the job's id (later commits add
// "_<n>").
std::expected<LocalListImportCommit, model::StorageError> commit_local_list_import_rows(
    const StoreHandle& store, const LocalListImportJob& job, ListImportApplyContext& context,
    const model::Attribution& attribution, const std::optional<std::string>& note);

// Commit, pause record and save together; the caller's job and context change only on success.
std::expected<LocalListImportCommit, model::StorageError> pause_local_list_import_job(
    const StoreHandle& store, LocalListImportJob& job, ListImportApplyContext& context,
    const model::Attribution& attribution, const std::optional<std::string>& note,
    std::string_view reason);

// Commits what is left and removes the record; runs inside the caller's transaction when one is
// open.
std::expected<LocalListImportCommit, model::StorageError> finish_local_list_import_job(
    const StoreHandle& store, LocalListImportJob& job, ListImportApplyContext& context,
    const model::Attribution& attribution, const std::optional<std::string>& note);

// The new records of one page's provider rows, at most `allowed`, each with its mapped cells and
// its source in the origin field.
std::expected<std::vector<ListImportRow>, model::StorageError> list_import_page_records(
    const std::vector<platform::json::Value>& rows, std::uint32_t allowed,
    const LocalListImportJob& job, std::uint32_t page);

}  // namespace zevadev::storage
