#pragma once

// The steps that bring an enrichment column's configuration into its stored form against the
// provider catalog and the table: the input map normalised (field names to ids, template
// placeholders to ids, renamed input keys carried over), then each mapped input checked against
// the method's declared inputs, required inputs and one-of groups, the output schema, and the
// credential of a method the product runs itself. `prepare_enrichment_config` (in
// enrichment_fields.hpp) runs them in order.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/formula/enrichment.hpp"
#include "zevadev/model/custom_http_config.hpp"
#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {

// Field references by id or label become ids; template placeholders "{Label}", "{Label!}",
// "{Label → /path}" and "{Label/path}" name their field by id; keys the method renamed take
// their new name (when two entries meet, the later old key wins). Errors: InvalidValue
// "provider pack" without a built-in pack (for a non-empty map), UnresolvedName for a field
// reference, the template reader's error, InvalidFormulaExpression for a placeholder naming no
// field.
std::expected<model::InputMap, model::StorageError> normalize_input_map(
    model::InputMap map, const std::vector<Field>& fields, std::string_view provider_id,
    std::string_view method_id, const CatalogView& catalog);

// InvalidValue "integration method" unless the listed method is a row method.
std::expected<void, model::StorageError> check_enrichment_method(const CatalogView& catalog,
                                                                 std::string_view provider_id,
                                                                 std::string_view method_id);

// InvalidArgument ("inputs." + key, reason).
model::StorageError input_argument_error(std::string_view key, std::string_view reason);

bool one_of_satisfied(const CatalogMethodShape& method, const model::InputMap& map);
// Each group's keys joined with " + ".
std::vector<std::string> one_of_group_texts(const std::vector<std::vector<std::string>>& groups);

// A binding written into the saved request (not read from the row) whose key is a sensitive
// name or whose value holds a secret-looking text.
bool custom_http_has_literal_secret(const model::CustomHttpMethodConfig& http);

// The catalog steps of the preparation for a provider other than custom HTTP, after the input
// map was normalised: method, credential of a table method, descriptor, each input, required
// inputs, the general check with the required keys, output schema, one-of groups.
std::expected<void, model::StorageError> check_config_against_catalog(
    const model::EnrichmentConfig& config, const formula::FieldIdSet& field_ids,
    const CatalogView& catalog);

}  // namespace zevadev::storage
