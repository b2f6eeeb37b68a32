/*
 * Answers questions about the waterfalls among a table's columns: whether a column is a step, what
 * its note says, which inputs the steps share and which methods could still join. Nothing here
 * stores a group; the queries derive groups afresh from the field list or take a WaterfallGroup
 * from the caller. The input and method queries also read the installed waterfall pack and pass
 * its error on when it can't be had. addable_waterfall_steps ties them together, feeding the
 * shared inputs and the capability's methods into trial builds of a step.
 */
#include "zevadev/storage/tables/waterfall_queries.hpp"

#include <algorithm>
#include <set>

#include "zevadev/storage/catalog_view.hpp"

namespace zevadev::storage {

using model::Field;
using model::StorageError;

namespace {

const Field* find_field(std::span<const Field> fields, std::string_view id) {
    auto it =
        std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.id == id; });
    return it == fields.end() ? nullptr : &*it;
}

bool is_step_of(const WaterfallGroup& group, std::string_view field_id) {
    return std::find(group.step_field_ids.begin(), group.step_field_ids.end(), field_id) !=
           group.step_field_ids.end();
}

}  // namespace

// Searches the fields only when the caller has no answer yet. A failed search gives unknown rather
// than no, so the result is no proof that the column isn't a step.
TriState is_waterfall_step(std::span<const Field> fields, std::string_view field_id,
                           TriState known) {
    if (known != TriState::unknown) return known;
    return find_waterfall_of_field(fields, field_id) ? TriState::yes : TriState::unknown;
}

std::expected<void, StorageError> guard_waterfall_column_edit(std::span<const Field> fields,
                                                              std::string_view field_id) {
    // Walks the groups itself because find_waterfall_of_field looks at steps alone and would miss
    // the result column.
    for (const auto& group : waterfall_groups_of_fields(fields)) {
        if (group.result_field_id == field_id || is_step_of(group, field_id)) {
            return std::unexpected(StorageError::invalid_argument(
                std::string("field_id"),
                "this column belongs to a waterfall: change it with Edit waterfall"));
        }
    }
    return {};
}

std::optional<std::string_view> waterfall_step_note(std::span<const Field> fields,
                                                    std::string_view field_id) {
    auto group = find_waterfall_of_field(fields, field_id);
    if (!group) return std::nullopt;
    // A recognised group has 2 to 8 steps, so front() exists and the count passed on below is
    // never 0. The first step gets no guard, so a condition found on it is the whole waterfall's.
    if (group->step_field_ids.front() != field_id)
        return "Runs only for rows the earlier steps didn't answer.";
    if (enrichment_field_run_condition(fields, field_id, group->step_field_ids.size()))
        return "Runs first, on rows that pass the waterfall's run condition.";
    return "Runs first, on every row.";
}

std::expected<SharedInputs, StorageError> waterfall_shared_inputs(std::span<const Field> fields,
                                                                  const WaterfallGroup& group) {
    auto pack = installed_waterfall_pack();
    if (!pack) return std::unexpected(pack.error());
    SharedInputs inputs;
    // A step that is gone, is no enrichment or uses a method the pack lacks is passed over without
    // an error, so the result may cover fewer steps than the group has.
    for (const auto& id : group.step_field_ids) {
        const Field* field = find_field(fields, id);
        const auto* config = field ? field->field_type.if_enrichment() : nullptr;
        if (config == nullptr) continue;
        const WaterfallMethod* method =
            find_waterfall_method(**pack, config->provider_id, config->method_id);
        if (method == nullptr) continue;
        for (const auto& input : method->inputs) {
            auto bound = config->input_map.find(input.key);
            if (bound == config->input_map.end()) continue;
            // Field references count, with or without a path; literals and templates do not.
            if (const auto* ref = bound->second.if_field_id())
                inputs.emplace(input.shared_input, ref->field_id);
            else if (const auto* path = bound->second.if_json_path())
                inputs.emplace(input.shared_input, path->field_id);
        }
    }
    return inputs;
}

std::expected<std::vector<ProviderMethod>, StorageError> waterfall_methods_for_capability(
    ResultCapability capability) {
    auto pack = installed_waterfall_pack();
    if (!pack) return std::unexpected(pack.error());
    const CatalogView* view = installed_catalog_view();
    std::vector<ProviderMethod> out;
    // Keeps the pack's order, which addable_waterfall_steps carries through to its own result.
    for (const auto& method : (*pack)->methods) {
        if (view->method_capability(method.provider_id, method.method_id) == capability)
            out.emplace_back(method.provider_id, method.method_id);
    }
    return out;
}

std::expected<std::vector<ProviderMethod>, StorageError> addable_waterfall_steps(
    std::span<const Field> fields, const WaterfallGroup& group) {
    auto inputs = waterfall_shared_inputs(fields, group);
    if (!inputs) return std::unexpected(inputs.error());
    // Methods are ruled out by provider and method together, so another method of a provider
    // already in the group can still be offered.
    std::set<ProviderMethod> used;
    for (const auto& id : group.step_field_ids) {
        const Field* field = find_field(fields, id);
        if (auto pair = field ? enrichment_provider_method(field->field_type) : std::nullopt)
            used.insert(std::move(*pair));
    }
    const std::set<std::string> ids = field_id_set(fields);
    auto candidates = waterfall_methods_for_capability(group.capability);
    if (!candidates) return std::unexpected(candidates.error());
    std::vector<ProviderMethod> out;
    for (auto& candidate : *candidates) {
        if (used.contains(candidate)) continue;
        // A trial build: the method can join when the waterfall's inputs give it what it needs.
        std::vector<std::string> keys;
        // The spec, the id x and the key list serve this test alone. What counts is whether the
        // build succeeds; its result is dropped.
        WaterfallStepSpec trial{candidate.first, candidate.second, std::nullopt, std::nullopt,
                                CredentialChoice::unstated};
        if (build_waterfall_step_field(trial, group.capability, "x", *inputs, ids, keys, 1,
                                       std::nullopt))
            out.push_back(std::move(candidate));
    }
    return out;
}

}  // namespace zevadev::storage
