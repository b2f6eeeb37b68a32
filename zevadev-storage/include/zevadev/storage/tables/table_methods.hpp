#pragma once

// Table methods: enrichment columns of the built-in provider that answer from, or write into,
// another table of the same workspace instead of calling out. find_rows looks rows up by match
// key; send_row and send_list write rows (table_send.hpp). One run writes its result cells, the
// target rows and links, the commit, the audit event and the outbox rows in one immediate
// transaction, or nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/tables/match_keys.hpp"

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::string_view kTableMethodProvider = "zevadev";
inline constexpr std::size_t kMaxTableMethodRecords = 100'000;
inline constexpr std::uint32_t kDefaultFindRowsLimit = 10;

struct FindRowsColumnInputs {
    std::string value_field_id;  // the source field whose values are looked for
    FindRowsInputs lookup;
};

// The inputs of a find_rows column: "value" a field, "target_table" and "target_field" literal
// texts, "return_fields" a literal list of texts, "limit" a literal unsigned integer (default
// 10; its range is the lookup's check). InvalidValue "inputs.<key>".
std::expected<FindRowsColumnInputs, model::StorageError> read_find_rows_inputs(
    const model::InputMap& inputs);

// The cell a table method keeps for one answer: the answer with its outcome class and result
// object ("outcome", "value" from the first declared output holding a scalar, "label" from the
// first declared output holding a text) under the reserved keys.
platform::json::Value build_result_envelope(const CatalogMethodEntry& method,
                                            std::uint16_t http_status, platform::json::Value answer,
                                            std::string_view text);

struct TargetTableSummary {
    std::string table_id;
    std::uint64_t created = 0;
    std::uint64_t updated = 0;
    std::uint64_t unchanged = 0;
    friend bool operator==(const TargetTableSummary&, const TargetTableSummary&) = default;
};

struct TableMethodOutcome {
    std::vector<TargetTableSummary> targets;  // one for a send, none for find_rows
    std::optional<std::string> commit_id;     // none when nothing was written
    std::uint64_t records = 0;                // record ids given
};

// Runs the table method of the enrichment field over the given records of its table.
// InvalidValue "table", "field", "integration method", "record count" (over 100,000), the input
// readers' labels and those of the lookup and the send planner; StorageFailed.
std::expected<TableMethodOutcome, model::StorageError> run_table_method(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    const std::vector<std::string>& record_ids);

}  // namespace zevadev::storage
