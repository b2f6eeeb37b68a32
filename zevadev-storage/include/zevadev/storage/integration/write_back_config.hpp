#pragma once

// The check a configuration of the built-in table methods (send_row, send_list, find_rows of
// the provider "zevadev") passes before it is stored: declared inputs and their bindings, the
// target table and fields it names, the mapping, and no chain of write-back fields leading
// back to the source table. Pure: it reads only what it is handed.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {

inline constexpr std::string_view kOwnProviderId = "zevadev";
inline constexpr std::size_t kMaxWriteBackMappings = 256;

struct WriteBackTable {
    std::string id;
    std::vector<Field> fields;
};

struct WriteBackInput {
    CatalogInputShape shape;
    bool required = false;
};

// The declared inputs of a table method in declared order; empty for another method id.
const std::vector<WriteBackInput>& write_back_method_inputs(std::string_view method_id);

// The first failure: InvalidValue "method" (not one of the three methods of "zevadev"), else
// InvalidArgument on "inputs.<key>" with "unknown_input", "constant_not_allowed", "wrong_type",
// "missing_required", "target_table_not_found", "field_not_in_source", "field_not_in_target",
// "limit_out_of_range", "invalid_path", "too_many_mappings" or "table_enrichment_cycle".
std::expected<void, model::StorageError> validate_write_back_config(
    const model::EnrichmentConfig& config, const WriteBackTable& source,
    const std::vector<WriteBackTable>& tables);

// The mapping's own rules, failures on "inputs.mapping".
std::expected<void, model::StorageError> validate_write_back_mapping(
    std::string_view method_id, const platform::json::Value& mapping,
    const std::vector<Field>& source_fields, const std::vector<Field>& target_fields);

// "table_enrichment_cycle" on "inputs.target_table" when the target table writes, through any
// chain of send_row or send_list fields, into the source table.
std::expected<void, model::StorageError> find_write_back_cycle(
    std::string_view source_table_id, std::string_view target_table_id,
    const std::vector<WriteBackTable>& tables);

// Whether a stored row link into `table_id` under `item_key` can come from a field of `type`:
// a send_row field links under the empty key, a send_list field under a non-empty one, and its
// target table is a constant text equal to `table_id`.
bool field_writes_back_to(const model::FieldType& type, std::string_view table_id,
                          std::string_view item_key);

}  // namespace zevadev::storage
