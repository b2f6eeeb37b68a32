#pragma once

// The write-back planner: given the items a send run brings (each a source row's mapped values)
// and what the target table already holds, it decides where every item goes (its linked or
// matched row, a row created earlier in the same run, or a new row), which cells change, which
// row links are stored and what each source row reports. It touches no storage: the caller
// loads the targets and applies the plan inside one write transaction, so nothing can change
// between the two.
//
// Rules the plan keeps:
//  1. A live row link wins over a match by key; a link whose row has no current-cells entry
//     counts as absent (its row is gone).
//  2. Items without an existing row that share a match key go to one new row.
//  3. Items reaching the same row are compared with that row's values as changed so far.
//  4. The row cap is tested after every item is decided: a run is refused whole or kept whole.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {

inline constexpr std::uint64_t kSendTargetRowCap = 2'000'000;
inline constexpr std::size_t kSendSummaryRecordIds = 10;

using SendCells = std::map<std::string, model::CellValue>;  // by field id

// What the planner reads of a send request.
struct SendPlanRequest {
    std::string target_table_id;
    std::optional<std::string> match_field;  // a field id of the target table
    bool fill_empty = false;
};

struct SendItem {
    std::string item_key;  // empty for send_row
    SendCells values;      // every key names a field of the target table
};

struct SendSource {
    std::string source_record_id;
    std::vector<SendItem> items;  // in list order
    std::uint64_t skipped = 0;    // list entries the runner did not turn into items
};

// (source record id, item key)
using SendItemRef = std::pair<std::string, std::string>;

struct SendTargets {
    std::map<SendItemRef, std::string> row_links;     // live links only
    std::map<SendItemRef, std::string> matched_rows;  // for items without a link
    // The mapped fields of every row the two maps name; a live row with no mapped value still
    // has an (empty) entry.
    std::map<std::string, SendCells, std::less<>> current_cells;
    std::uint64_t record_count = 0;
    std::uint64_t row_cap = kSendTargetRowCap;
};

struct RowCreate {
    std::string record_id;
    std::string table_id;
    std::uint64_t position_hint = 0;  // 0: the writer puts the row at the end of the table
    SendCells cells;
};

struct RowLinkUpsert {
    std::string source_record_id;
    std::string item_key;
    std::string target_record_id;
};

struct SendPlan {
    std::string target_table_id;
    std::uint64_t created = 0;
    std::uint64_t updated = 0;
    std::uint64_t unchanged = 0;
    std::vector<Field> fields;         // the target fields
    std::vector<RowCreate> creations;  // in order of creation
    std::vector<RowLinkUpsert> row_links;
    // One per source row, in source order: {"status", "target_table_id", "sent", "created",
    // "updated", "unchanged", "skipped", "record_ids"}.
    std::vector<std::pair<std::string, platform::json::Value>> summaries;
    std::map<std::string, SendCells, std::less<>> updates;  // by existing target record id
};

// The plan of one run. InvalidValue "target row cap" (rows created push the table past the
// cap), "table" or "record" (an id that is not 1 to 128 ASCII letters, digits and '_').
std::expected<SendPlan, model::StorageError> write_back_rows(const SendPlanRequest& request,
                                                             const std::vector<Field>& fields,
                                                             std::vector<SendSource> sources,
                                                             SendTargets targets);

// The entries of `values` to write into a row holding `current`, ascending by field id: equal
// values (same kind and value) are skipped; with `fill_empty` only a field that is absent, null
// or a blank text is written.
SendCells cells_to_write(SendCells values, const SendCells& current, bool fill_empty);

// True when two cells are of one kind and equal (numbers by value).
bool same_cell_value(const model::CellValue& a, const model::CellValue& b);

// The value to store in a field of `type`: a fitting value unchanged (a Json value when its
// text passes the JSON cell check), a number or boolean into a Text field as its text.
// InvalidValue "inputs.mapping value"; the cell check's error for a converted text.
std::expected<model::CellValue, model::StorageError> fit_mapped_value(model::CellValue value,
                                                                      const model::FieldType& type);

}  // namespace zevadev::storage
