#pragma once

// Writing one prepared import into a table in one immediate transaction: the
// new fields at the table's end, the records after its last record with their
// cells, the queue entry of their cell search rows (search_index.hpp: indexed
// after the commit, see drain_search_backlog), the auto-run events of the
// columns to run after the import, the import commit with its audit event and,
// in a synchronised workspace, the sync operations (at most 100 records each).
//
// Every check runs before the transaction; inside it the writes reuse prepared
// statements so that millions of records fit one transaction. Either the whole
// import lands or none of it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::size_t kMaxImportRecords = 2'000'000;
inline constexpr std::size_t kMaxImportNewFields = 256;
inline constexpr std::size_t kMaxImportCellsPerRecord = 256;
inline constexpr std::size_t kMaxRunAfterImportFields = 60;
inline constexpr std::size_t kImportRecordsPerOperation = 100;

struct ImportRequest {
    std::string table_id;
    std::vector<Field> new_fields;
    std::vector<NewRecord> records;
};

struct ImportOutcome {
    CommitRow commit;
    std::vector<std::string> inserted_record_ids;  // request order
    std::uint64_t duplicates_skipped = 0;
    std::uint64_t duplicates_replaced = 0;
};

// `commit` must be an import_applied commit naming the table, with the import
// job as its job id, rows_added the number of records and fields_added the
// number of new fields. Every run after import field must be an enrichment
// field of the table.
std::expected<ImportOutcome, model::StorageError> import_rows(
    const StoreHandle& store, std::string_view workspace_id, const ImportRequest& request,
    const CommitRow& commit, const std::optional<AuditEvent>& audit_event,
    const std::vector<std::string>& run_after_import_field_ids, bool skip_auto_run);

}  // namespace zevadev::storage
