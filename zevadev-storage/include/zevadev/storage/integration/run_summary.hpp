#pragma once

// The one commit an enrichment run leaves in its table's history. It is prepared before the
// transaction that closes the run (reads only) and written inside it; preparing finds nothing
// to do once a commit names the run as its job, so a run settled twice is committed once.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

struct RunSummaryCommit {
    CommitRow commit;
    std::string table_id;
    std::string field_id;
    // The run column's value in each succeeded or replayed item's record, in item order; gone
    // records and missing or null cells left out.
    std::vector<std::pair<std::string, model::CellValue>> answered_cells;
};

// A cell that counts as no answer: missing, blank text, false, or JSON "null" / "{}".
bool is_empty_answer_value(const std::optional<model::CellValue>& value);

// None when the run is not in the workspace, its column is gone or no longer an enrichment
// column, or a commit already names the run. InvalidValue "enrichment run".
std::expected<std::optional<RunSummaryCommit>, model::StorageError> prepare_run_summary_commit(
    const StoreHandle& handle, std::string_view run_id);

// Writes the commit and, in a workspace that syncs, the answered cells as its outbox operations;
// inside the caller's transaction, which it neither commits nor rolls back.
std::expected<void, model::StorageError> write_run_summary_commit(RunSummaryCommit& summary,
                                                                  sqlite3* db,
                                                                  std::string_view workspace_id);

}  // namespace zevadev::storage
