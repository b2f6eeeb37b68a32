/*
 * Lists the parts of an enrichment cell that can be filtered on: its outcome, its main value and
 * its error class. Each entry pairs a JSON Pointer into the stored envelope with a title, optional
 * choices and filter operators. The pointers must agree with the member names that the envelope
 * and contract code write.
 */
#include "zevadev/storage/integration/result_subfields.hpp"

#include "zevadev/query/field_sql.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/integration/result_envelope.hpp"

namespace zevadev::storage {

namespace {

std::string result_member(const model::EnrichmentConfig& config) {
    const CatalogView* view = installed_catalog_view();
    // With no catalog installed, or a method whose capability is not known, the path falls back to
    // the general "value" member.
    if (view == nullptr) return "value";
    switch (view->method_capability(config.provider_id, config.method_id)
                .value_or(ResultCapability::record)) {
        case ResultCapability::email_finder: return "email";
        case ResultCapability::email_validation: return "verdict";
        case ResultCapability::phone_finder: return "phone";
        default: return "value";
    }
}

}  // namespace

std::vector<EnrichmentSubfield> enrichment_subfields(const model::FieldType& type) {
    const model::EnrichmentConfig* config = type.if_enrichment();
    // Other field types have no envelope to look into and yield an empty list.
    if (config == nullptr) return {};
    const auto choice_ops = query::filter_operators_for_field(model::FieldType::single_select({}));
    const auto text_ops = query::filter_operators_for_field(model::FieldType::text());

    std::vector<std::pair<std::string, std::string>> outcomes;
    // The bound is inclusive and relies on rejected being the last ResultClass; a class added
    // after it would be missing from the choices.
    for (std::size_t i = 0; i <= static_cast<std::size_t>(ResultClass::rejected); ++i) {
        const auto c = static_cast<ResultClass>(i);
        outcomes.emplace_back(std::string(outcome_class_name(c)), std::string(outcome_class_label(c)));
    }
    std::vector<std::pair<std::string, std::string>> errors;
    for (std::size_t i = 0; i < kProblemClassCount; ++i) {
        const auto p = static_cast<ProblemClass>(i);
        // The picker tells the two unavailable classes apart.
        errors.emplace_back(std::string(problem_class_name(p)),
                            p == ProblemClass::provider_unavailable ? std::string("Provider down")
                                                                    : std::string(problem_class_label(p)));
    }
    // Outcome and error offer fixed choices, so they take the single-select operators; the value
    // is free text and has no choice list.
    return {
        {"/_zevadev_outcome", "Outcome", std::move(outcomes), choice_ops},
        {"/_zevadev_result/" + result_member(*config), "Value", std::nullopt, text_ops},
        {"/_zevadev_error/class", "Error", std::move(errors), choice_ops},
    };
}

}  // namespace zevadev::storage
