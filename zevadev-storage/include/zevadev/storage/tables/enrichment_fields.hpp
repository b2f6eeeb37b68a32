#pragma once

// Enrichment columns of a table: adding one with its configuration, and replacing the label and
// configuration of one. Cells are never touched here: a new column starts empty, a changed one
// keeps the answers of its old configuration until a run writes new ones.
//
// The configuration is prepared against the table before anything is written: the custom HTTP
// method id is made one with the column's method id (a fresh "ch_" id when either is empty), a
// key written into a custom HTTP request is refused, and the general configuration check runs
// over the table's field ids. Web search of the "openai" and "anthropic" providers needs a
// synchronised workspace.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/input_name_mapping.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

class StoreHandle;

// Where a new column goes: right before or after the anchor field in the table's default view.
struct ColumnAnchor {
    std::string field_id;
    bool after = true;
};

struct AddedEnrichmentColumn {
    std::string field_id;
    std::string commit_id;
    std::vector<InputMappingNote> input_mapping_notes;  // empty unless mapping by name was asked
};

struct UpdatedEnrichmentColumn {
    std::string field_id;
    std::string commit_id;
};

// The stored form of the configuration for a table with `fields`, or the first problem. With a
// catalog installed (enrichment_preparation.hpp) the input map is normalised and checked against
// the method first; without one only the general check runs. Custom HTTP: InvalidValue "custom
// http config", "literal credential; put keys in the API key field".
std::expected<model::EnrichmentConfig, model::StorageError> prepare_enrichment_config(
    model::EnrichmentConfig config, const std::vector<Field>& fields);

// The rules that depend on the workspace rather than the table: web search (InvalidValue "web
// search cloud only"), and for a listed table method the target table, fields and mapping
// against the workspace's tables, with no chain of write-backs into `table`
// (validate_write_back_config's errors).
std::expected<void, model::StorageError> check_enrichment_config_in_workspace(
    const StoreHandle& store, const TableDefinition& table, const model::EnrichmentConfig& config);

// Adds an empty enrichment column with an "Add enrichment column" commit; without an anchor it
// goes after the last field. An agent's call maps the inputs by name first
// (auto_map_inputs_by_name). A taken label gets " 2", " 3"...; errors: InvalidValue "table",
// "field label", "field" (anchor), "table enrichment field limit", the mapping's and the
// configuration's errors.
std::expected<AddedEnrichmentColumn, model::StorageError> add_enrichment_column(
    const StoreHandle& store, std::string_view table_id, std::string_view label,
    model::EnrichmentConfig config, const std::optional<ColumnAnchor>& anchor = std::nullopt,
    bool map_inputs_by_name = false);

// A result column of an enrichment column: a formula reading one JSON path out of its cells, so
// it shows the value as soon as a run fills the cell.
struct ResultColumn {
    Field field;
    std::string json_path;
};

struct AddedSchemaColumns {
    std::string field_id;
    std::string commit_id;
    std::vector<std::string> result_field_ids;  // in column order
};

inline constexpr std::size_t kMaxSchemaResultColumns = 49;

// The label of a schema property: its words (split at non-alphanumerics and camel case), each
// capitalised, with "ID", "URL", "API" and "LinkedIn" spelled as such.
std::string schema_property_label(std::string_view name);

// One result column per property of `schema` the column's answer holds: the "required" names in
// their order when "required" is an array (even an empty one), else the properties in order;
// a property needs a "type" of string, number, integer, boolean, object, array or null (an
// optional one, anyOf with null, reads as its other branch). Paths go under "/json" for an
// output path of "/". A label already taken is prefixed with the column's label. Keys join
// `taken_keys`. InvalidValue "output path" (neither "/json" nor "/"), "fields" (over 49), "json
// path", and the field record's labels.
std::expected<std::vector<ResultColumn>, model::StorageError> result_columns_from_schema(
    const std::vector<Field>& fields, const Field& enrichment_field,
    const platform::json::Value& schema, std::string_view output_path,
    std::vector<std::string>& taken_keys);

// add_enrichment_column for a method answering a structured object ("/json" among its outputs)
// with a fixed "schema" input: the column and its result columns in one "Add enrichment column"
// commit. Without such a method or schema it is add_enrichment_column. The schema's errors
// (InvalidArgument "schema") and those of add_enrichment_column and result_columns_from_schema.
std::expected<AddedSchemaColumns, model::StorageError> add_enrichment_column_from_schema(
    const StoreHandle& store, std::string_view table_id, std::string_view label,
    model::EnrichmentConfig config, const std::optional<ColumnAnchor>& anchor = std::nullopt);

// Replaces the label and configuration of an enrichment column ("Update enrichment column").
// A Kit's column: StorageError Kit. A waterfall step keeps the waterfall's run condition. A
// custom HTTP endpoint moved to another origin gives the column a new method id without a key,
// and the keys of the old method are deleted when nothing uses that method any more. Errors:
// InvalidValue "table", "field", "field label", "field type", the configuration's errors.
std::expected<UpdatedEnrichmentColumn, model::StorageError> update_enrichment_column(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::string_view label, model::EnrichmentConfig config);

// Inside the caller's transaction: the workspace's saved custom HTTP method row goes (nothing
// when there is none); its keys and the columns that use it are the caller's.
std::expected<void, model::StorageError> delete_custom_http_method(sqlite3* db,
                                                                   std::string_view workspace_id,
                                                                   std::string_view method_id);

}  // namespace zevadev::storage
