/*
 * Links the inputs of an enrichment method to table fields by comparing names. It first repairs
 * bindings whose field reference is neither a known id nor a known label, then uses the catalog's
 * description of the method to bind inputs that are still missing. Each binding it makes is noted
 * with the reason for the match. A reference that cannot be resolved is an error, while a missing
 * input without a match is just left unbound.
 */
#include "zevadev/storage/tables/input_name_mapping.hpp"

#include <algorithm>
#include <variant>

#include "zevadev/model/field_semantics.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/catalog_view.hpp"

namespace zevadev::storage {

namespace {

// JSON and enrichment fields are left out of name matching, though a binding may still refer to
// one directly.
std::vector<ProfiledField> candidates_of(std::span<const ProfiledField> profile) {
    std::vector<ProfiledField> out;
    for (const auto& f : profile)
        if (f.type_name != "json" && f.type_name != "enrichment") out.push_back(f);
    return out;
}

model::NameMatchOutcome best_label(std::span<const ProfiledField> candidates, std::string_view typed) {
    std::vector<model::NameCandidate> names;
    names.reserve(candidates.size());
    for (const auto& c : candidates) names.push_back({c.id, c.label, model::classify_field_semantics(c.label)});
    return model::best_name_match(typed, names);
}

const ProfiledField* by_id(std::span<const ProfiledField> fields, std::string_view id) {
    auto it = std::ranges::find(fields, id, &ProfiledField::id);
    return it == fields.end() ? nullptr : &*it;
}

bool bound(const model::InputMap& map, const std::string& input) { return map.contains(input); }

}  // namespace

std::vector<ProfiledField> table_tool_profile(std::span<const model::Field> fields) {
    std::vector<ProfiledField> out;
    // The limit is capped at the list size because span::first requires a count within the span.
    for (const auto& f : fields.first(std::min(fields.size(), kMappedFieldLimit)))
        out.push_back({f.id, f.label, std::string(model::field_type_name(f.field_type))});
    return out;
}

// Underscores become spaces before scoring, so "company_name" is compared as "company name". An
// ambiguous match gives nothing, the same as no match.
std::optional<std::pair<ProfiledField, std::string>> match_input_to_field(
    std::span<const ProfiledField> candidates, std::string_view input_name) {
    std::string query(input_name);
    std::ranges::replace(query, '_', ' ');
    auto outcome = best_label(candidates, query);
    const auto* matched = std::get_if<model::NameMatched>(&outcome);
    if (matched == nullptr) return std::nullopt;
    const ProfiledField* field = by_id(candidates, matched->match.id);
    if (field == nullptr) return std::nullopt;
    return std::pair{*field, matched->match.reason};
}

// Works on its own copy of the configuration, so a failure halfway leaves the caller's untouched.
std::expected<MappedInputs, model::StorageError> auto_map_inputs_by_name(
    std::span<const ProfiledField> profile, model::EnrichmentConfig config) {
    const std::vector<ProfiledField> candidates = candidates_of(profile);
    MappedInputs out;
    for (auto& [input, binding] : config.input_map) {
        const auto* field = binding.if_field_id();
        if (field == nullptr) continue;
        const std::string& text = field->field_id;
        // Checked against the full profile, not the candidates, so a binding to a JSON field by id
        // stays as it is.
        if (by_id(profile, text) != nullptr) continue;
        const std::string_view trimmed = model::trim_white_space(text);
        if (std::ranges::any_of(profile, [&](const ProfiledField& f) { return model::ascii_iequals(f.label, trimmed); }))
            continue;
        if (candidates.empty()) continue;  // nothing to score: the configuration check judges it
        auto outcome = best_label(candidates, text);
        if (const auto* matched = std::get_if<model::NameMatched>(&outcome)) {
            const ProfiledField* chosen = by_id(candidates, matched->match.id);
            out.notes.push_back({input, chosen->id, chosen->label, matched->match.reason});
            // The variable text refers into this binding, so it must not be used after the
            // assignment.
            binding = model::InputBinding::field_id(chosen->id);
            continue;
        }
        std::vector<std::string> closest;
        // An ambiguous name reports its rivals; a name with no match reports an empty list.
        if (const auto* ambiguous = std::get_if<model::NameAmbiguous>(&outcome))
            for (const auto& m : ambiguous->matches) closest.push_back(m.name);
        return std::unexpected(model::StorageError::unresolved_name(text, std::move(closest)));
    }

    const CatalogView* catalog = installed_catalog_view();
    auto shape = catalog ? catalog->method_shape(config.provider_id, config.method_id) : std::nullopt;
    // Without a known method shape there is nothing to fill in, and only the repaired references
    // are returned.
    if (!shape) {
        out.config = std::move(config);
        return out;
    }
    std::vector<std::string> to_fill;
    for (const auto& required : shape->required_inputs)
        if (!bound(config.input_map, required)) to_fill.push_back(required);
    const auto complete = [&](const std::vector<std::string>& group) {
        return std::ranges::all_of(group, [&](const std::string& i) { return bound(config.input_map, i); });
    };
    // Needed only when no alternative group is fully bound. An empty group counts as complete, so
    // a method that has one asks for nothing more here.
    if (!shape->one_of.empty() && !std::ranges::any_of(shape->one_of, complete)) {
        const bool empty_group = std::ranges::any_of(shape->one_of, [](const auto& g) { return g.empty(); });
        if (!(config.input_map.empty() && empty_group)) {
            for (const auto& group : shape->one_of) {
                std::vector<std::string> unbound;
                for (const auto& i : group)
                    if (!bound(config.input_map, i)) unbound.push_back(i);
                // Takes the first group whose missing inputs can all be matched. Given the groups
                // (first_name, domain) and (email), with fields matching only first_name and
                // email, the first is passed over and email is queued.
                if (std::ranges::all_of(unbound, [&](const std::string& i) {
                        return match_input_to_field(candidates, i).has_value();
                    })) {
                    for (auto& i : unbound)
                        if (std::ranges::find(to_fill, i) == to_fill.end()) to_fill.push_back(std::move(i));
                    break;
                }
            }
        }
    }
    // Each input is matched on its own, so two inputs may end up bound to the same field.
    for (const auto& input : to_fill) {
        auto match = match_input_to_field(candidates, input);
        if (!match) continue;
        config.input_map.insert_or_assign(input, model::InputBinding::field_id(match->first.id));
        out.notes.push_back({input, match->first.id, match->first.label, match->second});
    }
    out.config = std::move(config);
    return out;
}

}  // namespace zevadev::storage
