#pragma once

// Per-column facts the cell drawing and the row computation read on every frame, derived once
// from the loaded table's fields: each array is shared and immutable, replaced whole on the
// next table load, so a page fetch holding the previous arrays keeps a consistent older view.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zevadev/model/field_type.hpp"

namespace zevadev::app {

// The waterfall a step or result field belongs to: its result field and its steps in order,
// the steps' list shared by every member.
struct WaterfallMembership {
    std::string result_field_id;
    std::shared_ptr<const std::vector<std::string>> step_field_ids;
    friend bool operator==(const WaterfallMembership&, const WaterfallMembership&) = default;
};

// An enrichment column's provider and method as shown.
struct EnrichmentColumnLabels {
    std::string provider;
    std::string method;
    friend bool operator==(const EnrichmentColumnLabels&, const EnrichmentColumnLabels&) = default;
};
using EnrichmentLabeler = std::function<EnrichmentColumnLabels(const model::EnrichmentConfig&)>;

// The store's column labels as the header shows them: the provider's name and the method's label.
EnrichmentColumnLabels enrichment_column_labels(const model::EnrichmentConfig& config);

// 1 for a Url field, 2 for an Email field, 0 otherwise.
std::uint8_t field_link_kind(const model::FieldType& type);

// One entry per field in field order, except the formula columns (the formula fields' indexes).
struct GridColumnModel {
    std::shared_ptr<const std::vector<model::Field>> fields;
    std::shared_ptr<const std::vector<std::optional<WaterfallMembership>>> waterfalls;
    std::shared_ptr<const std::vector<std::size_t>> formula_columns;
    std::shared_ptr<const std::vector<model::FieldType>> field_types;
    std::shared_ptr<const std::vector<std::uint8_t>> link_kinds;
    std::shared_ptr<const std::vector<std::optional<EnrichmentColumnLabels>>> enrichment_labels;
};

// A field named by two waterfalls keeps the later one's membership; a waterfall's field that
// the table lacks is skipped. Without a labeler an enrichment column is labelled by the
// provider and method ids it stores; the grid passes `enrichment_column_labels`.
GridColumnModel build_grid_column_model(std::span<const model::Field> fields,
                                        const EnrichmentLabeler& labeler = {});

}  // namespace zevadev::app
