#pragma once

// Enrichment results that arrive in batches of one job keep one primary results commit: while
// that commit is the workspace's head a batch is folded into it, otherwise the batch gets a new
// commit and the older one is demoted to machinery. These are the history operations the
// applying side uses for that; the tally counts a batch's cells per enrichment column.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/commit_kind.hpp"
#include "zevadev/storage/tables/cells.hpp"

namespace zevadev::storage {

class StoreHandle;

// The results of one batch for one enrichment column, or "mixed" once cells of another column
// or of a field that is no enrichment field were seen.
struct ResultTally {
    enum class State : std::uint8_t { none, one, mixed };
    State state = State::none;
    // What makes two cells' tallies the same: the enrichment's provider and method, the field,
    // the applied operation and the job.
    std::string provider_id;
    std::string method_id;
    std::string field_id;
    std::string operation;
    std::optional<std::string> job_id;
    std::uint64_t found = 0;
    std::uint64_t empty = 0;
    std::optional<std::string> run_outcome;
    friend bool operator==(const ResultTally&, const ResultTally&) = default;
};

struct BatchResults {
    bool complete_outcomes = false;  // the outcome counters below are the job's totals
    std::uint64_t outcomes_found = 0;
    std::uint64_t outcomes_empty = 0;
    std::uint64_t outcomes_skipped = 0;
    std::uint64_t outcomes_needs_review = 0;
    std::uint64_t outcomes_failed = 0;
    std::uint64_t rows_added = 0;
    std::uint64_t rows_deleted = 0;
    std::uint64_t cells_updated = 0;
    std::optional<ResultTally> tally;
    std::vector<std::string> field_ids;
    std::vector<std::string> record_ids;
};

struct JobResultsCommit {
    std::string commit_id;
    bool is_head = false;
};

// The newest primary results commit of the job in the workspace, and whether it is the head.
std::expected<std::optional<JobResultsCommit>, model::StorageError> find_job_results_commit(
    const StoreHandle& store, std::string_view workspace_id, std::string_view job_id);

// The commit's stored summary and scope with the batch folded in (sums saturate); nothing is
// written. StorageFailed without a tally or for an unreadable commit; InvalidValue "commit
// scope" past 64 field ids.
std::expected<std::pair<CommitSummary, CommitScope>, model::StorageError>
merge_results_into_commit(const StoreHandle& store, std::string_view commit_id,
                          const BatchResults& batch);

// The commit's list row becomes machinery; StorageFailed unless exactly one primary row changed.
std::expected<void, model::StorageError> demote_commit_to_machinery(const StoreHandle& store,
                                                                    std::string_view workspace_id,
                                                                    std::string_view commit_id);

using FieldTypesById = std::map<std::string, model::FieldType, std::less<>>;

// The table's field types by field id (EmptyValue "table" for a blank id).
std::expected<FieldTypesById, model::StorageError> load_field_types_by_id(
    const StoreHandle& store, std::string_view table_id);

// The cells an apply collects, by table id, and the field types it read once per table.
struct SyncApplyCells {
    std::map<std::string, std::vector<RecordCellWrites>> pending;
    std::map<std::string, FieldTypesById, std::less<>> field_types;
};
// Inside the caller's transaction: writes the pending cells table by table (in id order), each
// table in one call checked against its fields. The pending cells are gone afterwards whatever
// the outcome; the first error stops the writes.
std::expected<void, model::StorageError> write_pending_sync_cells(SyncApplyCells& apply,
                                                                  const StoreHandle& store,
                                                                  std::int64_t now_utc_ms);

// One applied cell's tally: found or empty for an enrichment field, none for any other field.
std::optional<ResultTally> tally_enrichment_result(std::string_view field_id, bool has_value,
                                                   const FieldTypesById& field_types,
                                                   const std::optional<std::string>& job_id,
                                                   std::string_view operation);

// The tallies of two runs of cells combined: mixed as soon as either side is, or a cell gave no
// tally, or the keys differ.
ResultTally merge_result_tally(ResultTally accumulated, const std::optional<ResultTally>& next);

}  // namespace zevadev::storage
