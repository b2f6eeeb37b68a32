/*
 * Explains why an aggregate spec was refused, as a path into the spec, a message and, where it
 * helps, the values that would be accepted. aggregate_problem first asks the full validator and
 * returns nothing for a valid spec. Otherwise it repeats the checks part by part, in the order
 * limit, metrics, dimensions and time bucket, and reports the first that fails. What no part
 * explains falls back to the validator's own error.
 */
#include "zevadev/formula/checker.hpp"
#include "zevadev/query/aggregate.hpp"

namespace zevadev::query {
namespace {

using model::StorageError;
using Op = MetricOperation;

// An InvalidValue error carries a label that can be put into a sentence; other kinds bring their
// own text.
std::string error_text(const StorageError& e) {
    if (e.kind() == model::StorageErrorKind::InvalidValue)
        return std::string(e.label()) + " is not valid here";
    return e.display();
}

std::vector<std::string> all_field_ids(FieldList fields) {
    std::vector<std::string> out;
    for (const auto& f : fields) out.push_back(f.id);
    return out;
}

// Offers the ids of all fields as the accepted values.
AggregateProblem no_field(std::string path, const std::string& id, FieldList fields) {
    return {std::move(path), "no field " + id + " in this table", all_field_ids(fields)};
}

// Checks one dimension, with the prefix naming it in the path, as in "groupBy.fieldId". The field
// is looked up first because the JSON path is judged against its type. The caller allows unnesting
// for the group but not for the series.
std::optional<AggregateProblem> dimension_problem(std::string_view prefix,
                                                  const std::string& field_id,
                                                  const std::optional<std::string>& pointer,
                                                  bool unnest, FieldList fields) {
    const model::Field* field = find_field(fields, field_id);
    if (field == nullptr) return no_field(std::string(prefix) + ".fieldId", field_id, fields);
    if (auto ok = validate_aggregate_json_path(pointer, field->field_type, unnest); !ok)
        return AggregateProblem{std::string(prefix) + ".jsonPath", error_text(ok.error()), {}};
    return std::nullopt;
}

}  // namespace

// A noun phrase to follow "is" in a message. A formula is described by its result, since that
// decides which operations fit. Date and DateTime read the same, and a Blank result counts as
// unknown.
std::string field_kind_description(const model::Field& field, FieldList fields) {
    if (field.field_type.kind() != model::FieldType::Kind::Formula)
        return "a " + std::string(model::field_type_name(field.field_type)) + " field";
    auto type = formula::formula_field_result_type(field, fields);
    if (!type) return "a formula whose output type is unknown";
    switch (*type) {
        case formula::FormulaType::Number: return "a formula with number output";
        case formula::FormulaType::Boolean: return "a formula with boolean output";
        case formula::FormulaType::Text: return "a formula with text output";
        case formula::FormulaType::Date:
        case formula::FormulaType::DateTime: return "a formula with date output";
        case formula::FormulaType::Blank: break;
    }
    return "a formula whose output type is unknown";
}

// Tries each operation on the metric's own field and path with the real validator, so the
// suggestions cannot drift from the rules. The probe drops any expression, and Calculated is not
// tried because it works from an expression and not from a field. Names come out in the fixed
// order of the list.
std::vector<std::string> valid_operations_for(const Metric& metric, FieldList fields) {
    std::vector<std::string> out;
    for (Op op : {Op::Count, Op::CountNonEmpty, Op::CountDistinct, Op::Sum, Op::Average, Op::Min,
                  Op::Max, Op::Median}) {
        Metric probe{metric.label, op, metric.field_id, metric.json_path, std::nullopt};
        if (validate_metric(probe, fields)) out.emplace_back(metric_operation_name(op));
    }
    return out;
}

std::optional<AggregateProblem> aggregate_problem(const AggregateSpec& spec, FieldList fields) {
    auto verdict = validate_aggregate_spec(spec, fields);
    // From here on the spec is known to be invalid, so each check below only looks for the reason,
    // and the function must end with a problem.
    if (verdict) return std::nullopt;
    if (spec.limit < 1 || spec.limit > kMaxAggregateLimit)
        return AggregateProblem{
            "limit", "limit must be 1 to " + std::to_string(kMaxAggregateLimit), {}};
    if (spec.metrics.empty() || spec.metrics.size() > kMaxAggregateMetrics)
        return AggregateProblem{
            "metrics", "1 to " + std::to_string(kMaxAggregateMetrics) + " metrics", {}};
    for (std::size_t i = 0; i < spec.metrics.size(); ++i) {
        const Metric& m = spec.metrics[i];
        auto ok = validate_metric(m, fields);
        if (ok) continue;
        // Metrics are counted from 0, so a fault in the second one has a path that starts with
        // "metrics[1].".
        const std::string at = "metrics[" + std::to_string(i) + "].";
        const std::string op(metric_operation_name(m.operation));
        // An expression is judged as a whole, so this case comes before the field checks, which
        // would otherwise ask for a fieldId.
        if (m.operation == Op::Calculated || m.expression)
            return AggregateProblem{
                at + "expression", "calculated metric: " + error_text(ok.error()), {}};
        if (!m.field_id)
            return AggregateProblem{at + "fieldId", op + " needs a fieldId", all_field_ids(fields)};
        const model::Field* field = find_field(fields, *m.field_id);
        if (field == nullptr) return no_field(at + "fieldId", *m.field_id, fields);
        auto valid = valid_operations_for(m, fields);
        // When no operation at all works on this field and path, changing the operation cannot
        // help, so the path is blamed. Otherwise the operation is at fault and the working ones
        // are offered.
        if (valid.empty()) return AggregateProblem{at + "jsonPath", error_text(ok.error()), {}};
        const bool min_max = m.operation == Op::Min || m.operation == Op::Max;
        return AggregateProblem{at + "operation",
                                op + " needs " + (min_max ? "a number or a date" : "a number") +
                                    "; " + field->label + " (" + field->id + ") is " +
                                    field_kind_description(*field, fields),
                                std::move(valid)};
    }
    // A table without fields gives an empty list of suggestions. The group is named before the
    // series when both are set.
    if (fields.empty() && (spec.group_by || spec.series)) {
        const bool group = spec.group_by.has_value();
        return no_field(group ? "groupBy.fieldId" : "series.fieldId",
                        group ? spec.group_by->field_id : spec.series->field_id, fields);
    }
    if (spec.group_by)
        if (auto p = dimension_problem("groupBy", spec.group_by->field_id, spec.group_by->json_path,
                                       true, fields))
            return p;
    if (spec.series)
        if (auto p = dimension_problem("series", spec.series->field_id, spec.series->json_path,
                                       false, fields))
            return p;
    // Reached only after the group's field and path have passed, so what remains to check is
    // whether the field's type can be cut into buckets.
    if (spec.group_by && spec.group_by->time_bucket) {
        const model::Field* field = find_field(fields, spec.group_by->field_id);
        if (field && !time_bucket_field_type(*field, fields)) {
            std::vector<std::string> dates;
            // Suggests the fields that would take a time bucket; the list may be empty.
            for (const auto& f : fields)
                if (time_bucket_field_type(f, fields)) dates.push_back(f.id);
            return AggregateProblem{"groupBy.timeBucket",
                                    "a time bucket needs a date field or a date formula; " +
                                        field->label + " is " +
                                        field_kind_description(*field, fields),
                                    std::move(dates)};
        }
    }
    // None of the parts explained the failure, so the validator's error is used.
    const StorageError& e = verdict.error();
    if (e.kind() != model::StorageErrorKind::InvalidValue)
        return AggregateProblem{"spec", e.display(), {}};
    const std::string label(e.label());
    // These comparisons rely on the exact label texts of the validator's errors. A label changed
    // there would still be reported, but under the general path "spec".
    const std::string path = label == "aggregate order" ? "order"
                             : label == "series limit"  ? "series.limit"
                                                        : "spec";
    return AggregateProblem{path, label + " is not valid here", {}};
}

}  // namespace zevadev::query
