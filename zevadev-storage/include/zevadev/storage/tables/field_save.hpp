#pragma once

// The one store write through which column commands add or rewrite a field: refuses fields a
// Kit owns, gives the field a label no other field of the table uses, and writes the field
// row, the caller's commit and the field's sync operation in one immediate transaction.

#include <cstdint>
#include <expected>
#include <string_view>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {

class StoreHandle;
struct CommitRow;

// `position` is the field's place among the table's fields. The commit's kind and scope are
// the caller's. A Kit's field: StorageError Kit with the Kit's name.
std::expected<void, model::StorageError> save_field_with_commit(
    const StoreHandle& store, std::string_view workspace_id, std::string_view table_id,
    const Field& field, std::int64_t position, const CommitRow& commit);

}  // namespace zevadev::storage
