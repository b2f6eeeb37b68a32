#pragma once

// The checkpoint of one answered row of an enrichment run: in one transaction it decides whether
// the answer still applies (the record is still in the run's table, the column's configuration
// is the one the run started with, the row's input is the one that was sent), writes or clears
// the cell, moves the item out of dispatched (to the outcome's status, or needs_review) and
// appends the row's audit event. The first checkpoint of a run first keeps the table as it was
// ("snap_" + run id) on a handle that holds the data key.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/audit_log.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

template <class T>
using CheckpointResult = std::expected<T, model::StorageError>;

// What the checkpoint reads of a settled row.
struct CheckpointOutcome {
    std::string record_id;
    std::string status;  // "succeeded", "replayed", or "failed" with a value
    std::optional<model::CellValue> value;
};

inline constexpr std::size_t kCheckpointValueLimit = 100'000;

// A failed outcome whose cell holds a "provider_response_lost" error: the request went out and no
// answer came back.
bool is_lost_answer(const CheckpointOutcome& outcome);

// Ok(true) when the answer applies (its cell written), Ok(false) when it went to review untouched.
// An applied lost answer (is_lost_answer) writes its error cell and still ends needs_review.
// InvalidValue "table", "field", "enrichment run", "record", "enrichment checkpoint status",
// "cell value", "number", "enrichment run generation", "enrichment run checkpoint" (no such
// dispatched item of a running or stopping run), "field type"; the cell checks' errors.
// `table_fields`, when given, are the table's fields read inside the caller's open transaction
// (checkpoints sharing one commit read them once); otherwise they are read here.
CheckpointResult<bool> checkpoint_run_item(const StoreHandle& handle, std::string_view table_id,
                                           std::string_view field_id, std::string_view run_id,
                                           const model::EnrichmentConfig& run_config,
                                           const CheckpointOutcome& outcome,
                                           std::int64_t attempt_generation,
                                           const std::optional<AuditEvent>& audit,
                                           const std::vector<model::Field>* table_fields = nullptr);

// The table's state before the run's first kept answer ("snap_" + run id), when the handle holds
// the data key and none was kept yet. A checkpoint keeps it itself unless its caller's transaction
// is already open; such a caller keeps it first.
CheckpointResult<void> keep_pre_run_snapshot(const StoreHandle& handle, std::string_view table_id,
                                             std::string_view run_id);

CheckpointResult<std::optional<std::string>> read_dispatched_input_fingerprint(
    sqlite3* db, std::string_view run_id, std::string_view record_id, std::int64_t generation,
    std::string_view workspace_id, std::string_view table_id, std::string_view field_id);

CheckpointResult<std::optional<std::string>> read_record_table(sqlite3* db,
                                                               std::string_view record_id);

// The "enrichment_input_v1" fingerprint of the record's provider input built from its current
// cells (for a custom HTTP column its request input, formula fields computed as the plan does);
// none when the record is gone or gives no input.
CheckpointResult<std::optional<std::string>> compute_record_input_fingerprint(
    sqlite3* db, std::string_view table_id, std::span<const model::Field> fields,
    std::string_view record_id, const model::EnrichmentConfig& config);

}  // namespace zevadev::storage
