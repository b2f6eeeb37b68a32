/*
 * Validates an enrichment column's configuration against the known fields and returns the first
 * error met. Checks common to all providers come first: ids, credential, output path, scope and
 * run condition. Control then splits into web research, custom HTTP and all other providers, each
 * with its own rules for settings and inputs. The run condition check can also be called by
 * itself.
 */
#include "zevadev/formula/enrichment.hpp"

#include <algorithm>

#include "zevadev/formula/parser.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/web_research.hpp"

namespace zevadev::formula {
namespace {

using model::StorageError;

// Yields an unexpected rather than an expected, so one helper fits each function here whatever its
// success type.
std::unexpected<StorageError> fail(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

bool allowed_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// Names must hold more than white space. An empty map passes, so a caller that needs inputs must
// test for that itself.
std::expected<void, StorageError> check_input_map(const model::InputMap& map,
                                                  const FieldIdSet& field_ids) {
    for (const auto& [name, binding] : map) {
        if (model::trim_white_space(name).empty()) return fail("enrichment input map");
        if (auto ok = model::check_input_binding(binding, field_ids); !ok) return ok;
    }
    return {};
}

}  // namespace

// The condition must parse, use known fields only and be boolean by its form, before any data is
// seen. A lone field reference is refused even if the column holds booleans; a comparison on that
// field is accepted.
std::expected<void, model::StorageError> validate_enrichment_run_condition(
    std::string_view expression, const FieldIdSet& field_ids) {
    auto tree = parse_formula(expression);
    if (!tree) return fail("enrichment run condition");
    for (const std::string& id : formula_field_refs(*tree))
        if (!field_ids.contains(id)) return fail("enrichment run condition");
    if (!formula_is_boolean(*tree)) return fail("enrichment run condition");
    return {};
}

std::expected<void, model::StorageError> validate_enrichment_config(
    const model::EnrichmentConfig& c, const FieldIdSet& field_ids,
    std::span<const std::string> required_inputs) {
    if (!allowed_id(c.provider_id)) return fail("provider");
    if (!allowed_id(c.method_id)) return fail("method");
    // A managed credential source may not carry a credential id.
    if (c.credential_id &&
        (!allowed_id(*c.credential_id) || c.credential_source == model::CredentialSource::Managed))
        return fail("credential");
    if (model::trim_white_space(c.output_path).empty()) return fail("enrichment output path");
    const auto& scope = c.scope.first_n;
    // Enforces 1 <= n <= cap <= 100,000.
    if (scope.cap < 1 || scope.cap > 100'000 || scope.n < 1 || scope.n > scope.cap)
        return fail("enrichment scope");
    if (c.run_condition)
        if (auto ok = validate_enrichment_run_condition(c.run_condition->expression, field_ids);
            !ok)
            return ok;

    if (c.provider_id == "web_research") {
        // The result has two layers: an error means the settings couldn't be read, an empty
        // optional that there are none. Both are refused, which makes the double dereference below
        // valid.
        auto config = model::read_web_research_config(c.further_keys);
        if (!config) return std::unexpected(config.error());
        if (!*config) return fail("web research config");
        if (c.method_id != "research" || c.credential_id || c.custom_http)
            return fail("web research config");
        // This branch ends here, so neither input_map nor required_inputs is examined for web
        // research.
        return model::check_web_research_config(**config, field_ids);
    }
    // The other providers may not carry leftover web research settings.
    if (c.further_keys.contains("web_research")) return fail("web research config");

    if (c.provider_id == "custom_http") {
        if (!c.custom_http) return fail("custom http config");
        if (auto ok = model::validate_custom_http_method_config(*c.custom_http); !ok) return ok;
        for (const model::Binding& b : c.custom_http->bindings) {
            // Stays null for a binding whose source is neither a column nor JSON, and such a
            // binding needs no field check.
            const std::string* field = nullptr;
            if (const auto* col = b.source.if_column()) field = &col->field_id;
            if (const auto* js = b.source.if_json()) field = &js->field_id;
            if (field != nullptr && !field_ids.contains(*field))
                return fail("enrichment source field");
        }
        // The method is named both in the configuration and in its HTTP part, and the two must
        // agree.
        if (c.custom_http->method_id != c.method_id) return fail("custom http config");
        if (c.output_path != "/http_status") return fail("enrichment output path");
        return check_input_map(c.input_map, field_ids);
    }
    if (c.custom_http) return fail("custom http config");
    if (c.input_map.empty()) return fail("enrichment input map");
    if (auto ok = check_input_map(c.input_map, field_ids); !ok) return ok;
    // Inputs beyond the required ones are allowed; only absent ones fail.
    for (const std::string& required : required_inputs)
        if (!c.input_map.contains(required)) return fail("enrichment input map");
    return {};
}

}  // namespace zevadev::formula
