#pragma once

// Sort keys: what each names, the type it sorts as, and the SQL terms that order rows by it.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/query/sql_fragment.hpp"

namespace zevadev::query {

inline constexpr std::size_t kMaxSortKeys = 3;

using FieldList = std::span<const model::Field>;

struct CompiledSortKey {
    SqlFragment value;                  // the key's value of the row
    std::vector<SqlFragment> ordering;  // in significance order
    model::FieldType sort_type;
    std::optional<std::string> system_column;
    bool is_select = false;  // ordered by the place of a choice
    bool is_text = false;    // ordered case-insensitively first
};

// At most 3 keys ("sort keys"), no key twice, each naming a sortable target ("sort field").
std::expected<void, model::StorageError> validate_sort_keys(std::span<const SortKey> keys,
                                                            FieldList fields);

// The type a field sorts as; a formula by its result ("sort field" when it cannot be known).
std::expected<model::FieldType, model::StorageError> effective_sort_type(const model::Field& field,
                                                                         FieldList fields);

std::expected<CompiledSortKey, model::StorageError> compile_sort_key(const SortKey& key,
                                                                     FieldList fields);

// The field of that exact id.
const model::Field* find_field(FieldList fields, std::string_view id) noexcept;

}  // namespace zevadev::query
