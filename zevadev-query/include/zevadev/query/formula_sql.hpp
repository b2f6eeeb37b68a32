#pragma once

// Formula fields are never stored: queries inline their formulas as SQL through the formula
// language's compiler, which calls back here for each field, literal and type question, so that
// formulas over formulas expand recursively and every literal is bound.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/sort.hpp"
#include "zevadev/query/sql_fragment.hpp"

namespace zevadev::query {

// The value of any field as SQL: the typed cell of a stored field, the inlined formula of a
// formula field. InvalidValue "formula cycle" for a formula that reaches itself, "formula
// expression" for one that does not parse; errors of the formula compiler pass through.
std::expected<SqlFragment, model::StorageError> query_value_sql(const model::Field& field,
                                                                FieldList fields);

// The same, appending parameters to a shared list; `expanding` holds the formula fields on the
// current path.
std::expected<std::string, model::StorageError> formula_value_sql(
    const model::Field& field, FieldList fields, std::vector<SqlParam>& params,
    std::vector<std::string>& expanding, std::uint32_t depth, bool as_number);

}  // namespace zevadev::query
