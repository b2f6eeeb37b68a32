#pragma once

// Sending rows of one table into another table of the same workspace: a record's mapped fields
// as one row (send_row), or each item of a JSON list the record holds as its own row
// (send_list). Every item remembers, in `table_row_links`, the target row it wrote, so a re-run
// updates that row instead of adding another; without a link a match field may find the row.
//
// Planning loads what the target table holds and hands it to write_back_rows; it and applying
// run inside the run's one immediate transaction, so no edit lands between plan and write.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/integration/write_back.hpp"
#include "zevadev/storage/tables/fields.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::size_t kMaxSendMappings = 256;
inline constexpr std::size_t kMaxSendListItems = 100;
inline constexpr std::size_t kMaxItemKeyChars = 512;
// The one item a send_row record links under: the empty key, which no send_list item has.
inline constexpr std::string_view kSendRowItemKey = "";

enum class OverwriteMode : std::uint8_t { supplied, fill_empty };

struct SendMapping {
    std::string from;  // a source field (send_row) or a pointer inside each item (send_list)
    std::string to_field_id;
    friend bool operator==(const SendMapping&, const SendMapping&) = default;
};

struct SendInputs {
    bool list = false;  // send_list
    std::string target_table_id;
    std::vector<SendMapping> mapping;
    OverwriteMode overwrite = OverwriteMode::supplied;
    std::optional<std::string> match_field;
    // send_list only: the list's field, the pointer to the list inside it, the item key pointers.
    std::string list_field_id;
    std::optional<std::string> list_path;
    std::vector<std::string> item_key_paths;
    friend bool operator==(const SendInputs&, const SendInputs&) = default;
};

// The inputs of a send column. A "from" of send_list and the "list" and "item_key" paths are
// JSON Pointers or dotted paths, handed back as pointers. InvalidValue "inputs.target_table",
// "inputs.mapping", "inputs.overwrite", "inputs.match_field", "inputs.list", "inputs.item_key",
// "inputs.path" (a malformed path), "json path" (a blank one).
std::expected<SendInputs, model::StorageError> read_write_back_inputs(
    std::string_view method_id, const model::InputMap& inputs);

// A mapped value made to fit the target field; none for an empty value or a blank text.
// InvalidValue "inputs.mapping value" when it does not fit.
std::expected<std::optional<model::CellValue>, model::StorageError> convert_mapping_value(
    const model::CellValue& value, const Field& target);
// The same for a value read out of a list item.
std::expected<std::optional<model::CellValue>, model::StorageError> convert_mapping_value(
    const platform::json::Value& value, const Field& target);

// The text an item key path gives, "" when it gives nothing; over 512 characters it becomes
// "sha256:" and the 64 hex digits of its SHA-256.
std::string send_item_key_text(const platform::json::Value& value);
std::string bounded_item_key(std::string key);

// Reads the source records, their items, their links and the rows a match field finds, and
// plans the writes. InvalidValue "table" (target not of the workspace), "inputs.mapping",
// "inputs.list", "inputs.match_field", "inputs.mapping value", "target row cap"; the readers'
// and the lookup's errors. Call it inside the write transaction: it refreshes the match key
// index within it.
std::expected<SendPlan, model::StorageError> plan_table_send(
    const StoreHandle& store, std::string_view workspace_id, std::string_view source_table_id,
    std::string_view field_id, const std::vector<Field>& source_fields,
    const std::vector<std::string>& record_ids, const SendInputs& inputs);

// Inside the open transaction: the new rows at the end of the target table, the cells, the
// links. Returns the position of the first new row.
std::expected<std::int64_t, model::StorageError> apply_table_send(
    sqlite3* db, std::string_view workspace_id, std::string_view source_table_id,
    std::string_view source_field_id, const SendPlan& plan, std::int64_t now_utc_ms);

}  // namespace zevadev::storage
