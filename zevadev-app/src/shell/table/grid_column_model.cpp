/*
 * Turns a table's fields into parallel per-column arrays, all indexed by position in the given
 * span except the list of formula positions. Waterfall memberships are resolved first, by matching
 * stored ids to field positions, and then one pass over the fields fills types, link kinds, labels
 * and formula positions. Each array is built mutable and handed out at the end behind a shared
 * pointer to const.
 */
#include "shell/table/grid_column_model.hpp"

#include "zevadev/storage/integration/column_labels.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::app {

std::uint8_t field_link_kind(const model::FieldType& type) {
    switch (type.kind()) {
        case model::FieldType::Kind::Url:
            return 1;
        case model::FieldType::Kind::Email:
            return 2;
        default:
            return 0;
    }
}

EnrichmentColumnLabels enrichment_column_labels(const model::EnrichmentConfig& config) {
    // The qualifier matters: the bare name would find this function itself instead of the store's.
    auto labels = storage::enrichment_column_labels(config);
    return {std::move(labels.provider_name), std::move(labels.method_label)};
}

GridColumnModel build_grid_column_model(std::span<const model::Field> fields,
                                        const EnrichmentLabeler& labeler) {
    // The model owns this copy, so it does not depend on how long the caller's span stays valid.
    auto copied = std::make_shared<std::vector<model::Field>>(fields.begin(), fields.end());

    std::vector<std::optional<WaterfallMembership>> waterfalls(fields.size());
    auto index_of = [&](const std::string& id) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].id == id) return i;
        return std::nullopt;
    };
    // One step list is allocated per group, and its steps and its result all point to it. A column
    // in no group keeps an empty optional.
    for (auto& group : storage::waterfall_groups_of_fields(fields)) {
        auto steps = std::make_shared<const std::vector<std::string>>(group.step_field_ids);
        const WaterfallMembership membership{group.result_field_id, steps};
        for (const auto& id : *steps)
            if (auto i = index_of(id)) waterfalls[*i] = membership;
        if (auto i = index_of(group.result_field_id)) waterfalls[*i] = membership;
    }

    std::vector<std::size_t> formulas;
    std::vector<model::FieldType> types;
    std::vector<std::uint8_t> links;
    std::vector<std::optional<EnrichmentColumnLabels>> labels(fields.size());
    types.reserve(fields.size());
    links.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& type = fields[i].field_type;
        if (type.kind() == model::FieldType::Kind::Formula) formulas.push_back(i);
        types.push_back(type);
        links.push_back(field_link_kind(type));
        if (const auto* config = type.if_enrichment()) {
            // An empty std::function tests false here; calling it would throw
            // std::bad_function_call.
            labels[i] = labeler ? labeler(*config)
                                : EnrichmentColumnLabels{config->provider_id, config->method_id};
        }
    }
    return {std::move(copied),
            std::make_shared<const decltype(waterfalls)>(std::move(waterfalls)),
            std::make_shared<const decltype(formulas)>(std::move(formulas)),
            std::make_shared<const decltype(types)>(std::move(types)),
            std::make_shared<const decltype(links)>(std::move(links)),
            std::make_shared<const decltype(labels)>(std::move(labels))};
}

}  // namespace zevadev::app
