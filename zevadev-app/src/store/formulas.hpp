#pragma once

// What the formula editor needs of its table, read in one background run: the sources a
// formula can name (every field, ordered like the columns of the table's default view) and,
// for an existing formula field, its stored expression, its output kind and the JSON lookup it
// reads. Reads go through the workspace's store access with the read capability, so a member
// whose access was revoked reads nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/table/formula/formula_text.hpp"
#include "shell/table/formula/output_kind.hpp"
#include "shell/table/store_access.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/storage/tables/record_scan.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::app {

// A formula field that reads a JSON path of a Json or Enrichment field.
struct JsonLookup {
    std::string source_id;
    std::string source_label;
    std::string path;
    std::string value_kind;  // "json", "number", "text", "boolean" or "unknown"
};

// The records read to learn what a JSON lookup's path holds.
inline constexpr std::int64_t kFormulaSampleRows = 50;

// The values a formula can read inside a Json or Enrichment field: one source per JSON Pointer
// met in the sampled cells (at most 500 values of each cell, 500 paths in all, the cell's
// display member left out), in path byte order. Its id is "<field id>:<path>", its label the
// field's label, " → " and the path, it references the field, and its stored form is the
// JSON_LOOKUP of the path. Empty for other fields; paths a lookup cannot hold are left out.
std::vector<FormulaSource> infer_field_value_kinds(
    const model::Field& field, const std::vector<storage::ScannedRecord>& sample);

// The lookup a formula field reads: JSON_LOOKUP of a Json or Enrichment field of `fields` and a
// valid path, alone or as the first of FIRST_NONBLANK's two arguments. Its value kind is the one
// kind ("boolean", "number", "text", "json") of the non-null values at the path in the sampled
// cells of the source, else "unknown".
std::optional<JsonLookup> json_lookup_of_field(const model::Field& field,
                                               const std::vector<model::Field>& fields,
                                               const std::vector<storage::ScannedRecord>& sample);

struct FormulaContextData {
    std::vector<FormulaSource> sources;
    std::string expression;  // stored form; empty for a new field
    std::optional<JsonLookup> json_lookup;
    OutputKind output_kind = output_kind::Automatic;
};

// "Table not found", "Field not found", "Not a formula field", or a store error's text.
using FormulaContextResult = std::expected<FormulaContextData, std::string>;

// On a store the caller has locked and checked.
FormulaContextResult load_formula_context(const storage::StoreHandle& store,
                                          std::string_view table_id,
                                          const std::optional<std::string>& field_id);

// Through the access of the workspace's kind; runs on a background thread.
FormulaContextResult load_formula_context(const WorkspaceStoreAccess& access,
                                          std::string_view table_id,
                                          const std::optional<std::string>& field_id);

}  // namespace zevadev::app
