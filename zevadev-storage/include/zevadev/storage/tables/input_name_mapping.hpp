#pragma once

// Input bindings as an agent names them: a field binding may hold a field's id, its label or
// something close to a label, and the method's unbound inputs are filled with the columns whose
// labels mean them. Every binding set or changed here is reported, so the agent learns which
// column it got. Runs ahead of the configuration check, which judges what is left unbound.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {

inline constexpr std::size_t kMappedFieldLimit = 60;

// One field as an agent sees the table: the first 60 fields in table order.
struct ProfiledField {
    std::string id;
    std::string label;
    std::string type_name;  // field_type_name
};

struct InputMappingNote {
    std::string input;
    std::string field_id;
    std::string label;
    std::string reason;  // as the name match gives it
    friend bool operator==(const InputMappingNote&, const InputMappingNote&) = default;
};

struct MappedInputs {
    model::EnrichmentConfig config;
    std::vector<InputMappingNote> notes;  // in the order the bindings were made
};

std::vector<ProfiledField> table_tool_profile(std::span<const model::Field> fields);

// The candidate (not a JSON or enrichment field) whose label the input name (with "_" read as a
// space) means, with the match's reason; none unless one is clearly best.
std::optional<std::pair<ProfiledField, std::string>> match_input_to_field(
    std::span<const ProfiledField> candidates, std::string_view input_name);

// Field bindings holding a name resolved to ids, then the method's unbound required inputs (and
// the first one-of group all of whose unbound inputs match) filled. UnresolvedName with the
// bound text and the closest labels when a name fits no column clearly.
std::expected<MappedInputs, model::StorageError> auto_map_inputs_by_name(
    std::span<const ProfiledField> profile, model::EnrichmentConfig config);

}  // namespace zevadev::storage
