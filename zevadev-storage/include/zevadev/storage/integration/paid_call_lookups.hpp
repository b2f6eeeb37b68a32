#pragma once

// Stored provider answers read back for a cell: the row's current provider input, the latest
// settled attempt whose paid-call key matches it, and that attempt's stored answer. A row whose
// input or column configuration changed since the call has another key and finds nothing.
// Nothing here sends or writes.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/integration/attempt_response.hpp"
#include "zevadev/storage/integration/local_record.hpp"
#include "zevadev/storage/integration/run_rows.hpp"

struct sqlite3;

namespace zevadev::storage {

// The record's provider input for the column (at most one item; none when the record has no
// usable input), shaped by the installed catalog's method descriptor when it lists the method.
std::vector<RowInput> row_paid_call_inputs(std::span<const model::Field> fields,
                                           const StoredRecord& record,
                                           const model::EnrichmentConfig& config);

// The id of the latest settled attempt (by finalized_at) of the workspace and provider whose
// paid-call key is the row's, built without a force salt, and whose idempotency record
// succeeded. Never fails: a key that cannot be built and a store error read as none.
std::optional<std::string> find_paid_attempt_for_row(sqlite3* db, std::string_view provider_id,
                                                     std::string_view config_hash,
                                                     std::string_view workspace_id,
                                                     const RowInput& row);

// The attempt's provider, stored answer and status. EmptyValue "attempt id" for a blank id;
// InvalidValue "attempt id" (no such attempt), "attempt response" (none stored or not JSON),
// "http status" (outside 0..65535); StorageFailed for a store error.
std::expected<AttemptResponse, model::StorageError> read_attempt_answer(sqlite3* db,
                                                                        std::string_view attempt_id);

}  // namespace zevadev::storage
