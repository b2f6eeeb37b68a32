#pragma once

// The commands of the cell inspector's promote panel over the store's promote
// (storage/tables/promote.hpp): the plan reads one sample and types the column without
// writing; the promote adds the lookup field right after the source column in one "Add column"
// commit.

#include <expected>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::desktop_runtime {

// One requested column.
struct PromoteItem {
    std::string table_id;
    std::string source_field_id;
    std::string attempt_id;  // blank: the sample is the record's cell
    std::string json_path;   // a JSON Pointer into the source document
    std::string label;
    std::string record_id;
};

// What promoting would add, before anything is written.
struct PromotePlan {
    std::string label;
    std::vector<std::string> samples;  // exactly one; more than 120 characters end in "…"
    std::string json_path;
    model::FieldType field_type;  // Text, Number (default format), Boolean or Json
};

// The item's ids and label, in this order: table ("table"), source field ("field"), label of at
// most 80 bytes that passes the display-name rule ("field label"), then the attempt id when it
// is not blank ("attempt"), else the record id ("record").
std::expected<void, model::StorageError> validate_promote_item(const PromoteItem& item);

// Reads the sample and the value at the path; reads only. A path that names nothing gives
// "json path", a null value "promote path value"; a missing record "record", an empty cell
// "cell", a cell that is no JSON "cell json"; a non-blank attempt id reads that attempt's stored
// answer.
std::expected<PromotePlan, model::StorageError> promote_sample_plan(
    const storage::StoreHandle& store, const PromoteItem& item);

// Adds the lookup field right after the source column, in one "Add column" commit with a
// version snapshot of the table. "table" for a missing table, "source field" for a source that
// is no field of it. The new field.
std::expected<model::Field, model::StorageError> promote_json_path(
    const storage::StoreHandle& store, const PromoteItem& item);

// Frame commands: the plan needs the read capability, the promote the edit capability.
std::expected<PromotePlan, CommandError> plan_promote_columns_command(OpenWorkspace& workspace,
                                                                      const AccessState& access,
                                                                      PromoteItem item);
std::expected<model::Field, CommandError> promote_json_path_command(OpenWorkspace& workspace,
                                                                    const AccessState& access,
                                                                    PromoteItem item);

}  // namespace zevadev::desktop_runtime
