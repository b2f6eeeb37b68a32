#pragma once

// The request input of a custom HTTP column for one row: its bindings resolved against the row's
// cells into {"body": {...}, "query": {...}, "extra_headers": {...}}, or the key of the first
// required binding that found no value.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zevadev/model/custom_http_config.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::storage {

struct RunRow;

struct CustomHttpInput {
    std::string record_id;
    std::optional<platform::json::Value> input;  // none: `missing_key` names the binding
    std::string missing_key;
};

// The JSON a cell gives a binding: text (not blank), number, boolean, a JSON cell's parsed
// value; none for an empty or blank cell and for a JSON cell that does not parse.
std::optional<platform::json::Value> binding_cell_json(const model::CellValue& value);

// The input of one row's cells.
CustomHttpInput build_custom_http_input(std::string record_id, const model::RecordCells& cells,
                                        std::span<const model::Binding> bindings);

// One item per row, in row order. Never fails.
std::vector<CustomHttpInput> build_custom_http_inputs(std::span<const RunRow> rows,
                                                      std::span<const model::Binding> bindings);

}  // namespace zevadev::storage
