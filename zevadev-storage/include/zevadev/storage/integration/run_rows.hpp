#pragma once

// A record's provider input: the column's input bindings resolved against the record's cells
// (formula fields computed first), as the run plan, the checkpoint and the answer lookups build
// it. A record whose input is not usable gets none, so callers tell it from an empty input.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::storage {

struct CatalogMethodShape;

struct RowInput {
    std::string record_id;
    platform::json::Value input;  // an object, keys in input-name order
};

struct RowRecord {
    std::string record_id;
    model::RecordCells cells;
};

// The JSON form of a bound value: text, finite number, boolean, a date as "YYYY-MM-DD", a JSON
// cell's parsed value; none for anything else.
std::optional<platform::json::Value> input_value_json(const model::CellValue& value);

// At most one input per record, in record order. Without a method shape every binding must give
// a value; with one, missing and blank inputs are left out and the required inputs and one of
// the alternative sets must be present.
std::vector<RowInput> build_row_inputs(std::span<const model::Field> fields,
                                       std::span<const RowRecord> records,
                                       const model::InputMap& bindings,
                                       const CatalogMethodShape* shape);

}  // namespace zevadev::storage
