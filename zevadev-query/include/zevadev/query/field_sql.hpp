#pragma once

// Typed SQL reads of one cell. A record's cells are one JSON object in `d.fields` (the caller
// joins local_record_data as `d`); every cell path and JSON path is a bound parameter.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/query/sql_fragment.hpp"

namespace zevadev::query {

// $."id"; InvalidValue "field id" when the id holds a double quote or a backslash.
std::expected<std::string, model::StorageError> field_json_path(std::string_view field_id);

// The cell as a typed SQL value: NULL when the stored JSON type does not fit the field's type,
// and for empty texts. Formula fields are accepted only in the JSON_LOOKUP shape (InvalidValue
// "field" otherwise).
std::expected<SqlFragment, model::StorageError> field_value_sql(const model::Field& field);

// The value at a JSON pointer inside a Json or Enrichment cell ("json path field type" for
// another type); `as_number` keeps only JSON numbers, as reals.
std::expected<SqlFragment, model::StorageError> json_path_value_sql(const model::Field& field,
                                                                    std::string_view pointer,
                                                                    bool as_number);

// A pointer with exactly one "-" segment cut around it: the prefix (empty when "-" is first) and
// the suffix after it (none when "-" is last). InvalidValue "json path unnest" otherwise.
struct UnnestPath {
    std::string prefix;
    std::optional<std::string> suffix;
};
std::expected<UnnestPath, model::StorageError> split_unnest_path(std::string_view pointer);

// The join that unnests the array at a pointer of a Json cell, and the element value to group by.
struct UnnestSource {
    SqlFragment join;
    SqlFragment element;
};
std::expected<UnnestSource, model::StorageError> json_unnest_join(const model::Field& field,
                                                                  std::string_view pointer);

// The filter operators a field type offers, in display order.
std::vector<FilterOperator> filter_operators_for_field(const model::FieldType& type);

}  // namespace zevadev::query
