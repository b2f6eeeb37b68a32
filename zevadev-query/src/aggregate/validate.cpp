/*
 * Decides whether an aggregate request is well formed and supplies helpers for building and
 * combining such requests. validate_aggregate_spec is the entry point: it bounds the limits,
 * passes each metric to validate_metric, then checks grouping, series and ordering. A calculated
 * metric goes on to validate_aggregate_expression, which hands every aggregate leaf back to
 * validate_metric so that plain metrics and leaves obey the same field rules. Checks stop at the
 * first error. The formula dependency walk and the filter merging stand apart from that path.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "zevadev/formula/checker.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/query/aggregate.hpp"
#include "zevadev/query/filter.hpp"

namespace zevadev::query {
namespace {

using model::StorageError;
using Kind = model::FieldType::Kind;
using Op = MetricOperation;

std::unexpected<StorageError> fail(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// The parts of an enrichment cell's envelope a chart may read: its outcome, its error class and
// its result value. The value's member follows the method's capability, which only the store's
// catalog knows, so any of the four members is taken here.
bool is_enrichment_part_path(std::string_view pointer) {
    static constexpr std::string_view kPaths[] = {
        "/_zevadev_outcome",        "/_zevadev_error/class",  "/_zevadev_result/email",
        "/_zevadev_result/verdict", "/_zevadev_result/phone", "/_zevadev_result/value"};
    // The whole pointer must match. A parent such as "/_zevadev_result" or a longer path below a
    // listed one is refused.
    return std::ranges::find(kPaths, pointer) != std::end(kPaths);
}

// Both name tables are indexed by the numeric value of MetricOperation, so their order has to
// follow the enum's declaration. A new operation needs an entry at the same position in each
// table.
constexpr std::array<std::string_view, 9> kNames = {"count", "count_non_empty", "count_distinct",
                                                    "sum",   "average",         "min",
                                                    "max",   "median",          "calculated"};
constexpr std::array<std::string_view, 9> kUpperNames = {
    "COUNT", "COUNT_NON_EMPTY", "COUNT_DISTINCT", "SUM", "AVERAGE", "MIN",
    "MAX",   "MEDIAN",          "CALCULATED"};

// Counting works on any type, and with a pointer the field's declared type says nothing about the
// value found there, so both cases pass at once. Otherwise numbers take every operation, while
// dates take only Min and Max, because a sum or average of dates is refused. Formulas are judged
// by their result type.
std::expected<void, StorageError> check_field_type(Op op, const model::Field& field,
                                                   bool has_pointer, FieldList fields) {
    if (op == Op::Count || op == Op::CountNonEmpty || op == Op::CountDistinct || has_pointer)
        return {};
    const bool min_max = op == Op::Min || op == Op::Max;
    switch (field.field_type.kind()) {
        case Kind::Number: return {};
        case Kind::Date:
            if (min_max) return {};
            break;
        case Kind::Formula: {
            auto type = formula::formula_field_result_type(field, fields);
            if (!type) return std::unexpected(type.error());
            if (*type == formula::FormulaType::Number) return {};
            if (*type == formula::FormulaType::Date && min_max) return {};
            break;
        }
        default: break;
    }
    return fail("metric field type");
}

// Only Count may go without a field. The path is checked before the field type because
// check_field_type accepts any pointer it is told about. The false argument means that a metric's
// path may not unnest an array.
std::expected<void, StorageError> check_metric_parts(Op op,
                                                     const std::optional<std::string>& field_id,
                                                     const std::optional<std::string>& json_path,
                                                     FieldList fields) {
    if (op == Op::Count && !field_id) return {};
    if (!field_id) return fail("metric field");
    const model::Field* field = find_field(fields, *field_id);
    if (field == nullptr) return fail("field");
    if (auto ok = validate_aggregate_json_path(json_path, field->field_type, false); !ok) return ok;
    return check_field_type(op, *field, json_path.has_value(), fields);
}

// Walks operands from left to right, so ids come out in reading order. A field used by two leaves
// appears twice, and a Count leaf without a field adds nothing.
void collect_leaf_ids(const AggregateExpression& e, std::vector<std::string>& out) {
    if (e.kind == AggregateExpression::Kind::Binary) {
        for (const auto& operand : e.operands) collect_leaf_ids(operand, out);
    } else if (e.kind == AggregateExpression::Kind::Aggregate && e.field_id) {
        out.push_back(*e.field_id);
    }
}

}  // namespace

std::string_view metric_operation_name(MetricOperation op) noexcept {
    return kNames[static_cast<std::size_t>(op)];
}
std::string_view metric_operation_upper_name(MetricOperation op) noexcept {
    return kUpperNames[static_cast<std::size_t>(op)];
}

AggregateExpression AggregateExpression::number(double v) {
    AggregateExpression e;
    e.kind = Kind::Number;
    e.value = v;
    return e;
}
// Pushes exactly two operands, left before right. Validation and SQL building both insist on that
// size, and the order matters for minus and divide.
AggregateExpression AggregateExpression::binary(AggregateBinaryOperator op,
                                                AggregateExpression left,
                                                AggregateExpression right) {
    AggregateExpression e;
    e.kind = Kind::Binary;
    e.op = op;
    e.operands.push_back(std::move(left));
    e.operands.push_back(std::move(right));
    return e;
}
// Stores the parts without checking whether they fit together; that happens in
// validate_aggregate_expression.
AggregateExpression AggregateExpression::aggregate(MetricOperation op,
                                                   std::optional<std::string> field_id,
                                                   std::optional<std::string> json_path) {
    AggregateExpression e;
    e.kind = Kind::Aggregate;
    e.operation = op;
    e.field_id = std::move(field_id);
    e.json_path = std::move(json_path);
    return e;
}

// Counts the path segments that are exactly "-". "/items/-/tags/-" gives 2, while "/a-b" gives 0
// because the dash is only part of a name.
std::expected<std::size_t, StorageError> count_unnest_markers(std::string_view pointer) {
    if (auto ok = model::validate_json_path(pointer); !ok) return std::unexpected(ok.error());
    std::size_t n = 0;
    // Drops the leading slash. This relies on the check above, since substr(1) throws on an empty
    // view.
    std::string_view rest = pointer.substr(1);
    while (true) {
        const auto slash = rest.find('/');
        // When no slash is left, substr takes the whole rest, so the last segment is tested too
        // before the loop ends.
        if (rest.substr(0, slash) == "-") ++n;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return n;
}

// The rule depends on the field type: Json must have a path, Enrichment may have none or one of
// the listed parts, and every other type must have none.
std::expected<void, StorageError> validate_aggregate_json_path(
    const std::optional<std::string>& pointer, const model::FieldType& type, bool unnest_allowed) {
    if (!pointer) {
        if (type.kind() == Kind::Json) return fail("json path required");
        return {};
    }
    if (type.kind() == Kind::Json) {
        auto n = count_unnest_markers(*pointer);
        if (!n) return std::unexpected(n.error());
        // A single marker is accepted only where the caller allows unnesting; two or more are
        // always refused.
        if (*n == 0 || (*n == 1 && unnest_allowed)) return {};
        return fail("json path unnest");
    }
    if (type.kind() == Kind::Enrichment && is_enrichment_part_path(*pointer)) return {};
    return fail("json path field type");
}

// Checks a tree recursively. depth starts at 0 for the root, while leaves and aggregate_seen are
// shared by the whole tree through references, so the caller must start them at 0 and false.
std::expected<void, StorageError> validate_aggregate_expression(const AggregateExpression& node,
                                                                FieldList fields,
                                                                std::uint32_t depth,
                                                                std::size_t& leaves,
                                                                bool& aggregate_seen) {
    // The root is depth 0, so a tree may have up to nine levels.
    if (depth > 8) return fail("aggregate expression");
    if (node.kind == AggregateExpression::Kind::Binary) {
        if (node.operands.size() != 2) return fail("aggregate expression");
        for (const auto& operand : node.operands)
            if (auto ok = validate_aggregate_expression(operand, fields, depth + 1, leaves,
                                                        aggregate_seen);
                !ok)
                return ok;
        return {};
    }
    // Number leaves count as well, so the ninth leaf fails whatever its kind.
    if (++leaves > 8) return fail("aggregate expression");
    if (node.kind == AggregateExpression::Kind::Number) {
        // Infinity and NaN are stopped here because expression_sql binds the value as it stands.
        if (!std::isfinite(node.value)) return fail("aggregate expression");
        return {};
    }
    aggregate_seen = true;
    // Stricter than a plain metric: Count inside an expression may not name a field, whereas a
    // stand-alone Count may.
    if (node.operation == Op::Count && (node.field_id || node.json_path))
        return fail("aggregate expression");
    // The leaf is checked as a plain metric with no expression set. A leaf whose operation is
    // Calculated therefore fails in validate_metric, which keeps calculations from nesting through
    // leaves.
    Metric leaf;
    leaf.operation = node.operation;
    leaf.field_id = node.field_id;
    leaf.json_path = node.json_path;
    return validate_metric(leaf, fields);
}

// A metric has one of two exclusive shapes: Calculated with an expression and no field or path of
// its own, or any other operation without an expression. build_aggregate_statement depends on
// this, as it chooses by the presence of the expression and not by the operation.
std::expected<void, StorageError> validate_metric(const Metric& metric, FieldList fields) {
    if (metric.operation == Op::Calculated) {
        if (metric.field_id || metric.json_path || !metric.expression)
            return fail("aggregate expression");
        std::size_t leaves = 0;
        bool seen = false;
        if (auto ok = validate_aggregate_expression(*metric.expression, fields, 0, leaves, seen);
            !ok)
            return ok;
        // An expression made of numbers alone, such as 2 + 3, reads no records and is refused.
        if (!seen) return fail("aggregate expression");
        return {};
    }
    if (metric.expression) return fail("aggregate expression");
    return check_metric_parts(metric.operation, metric.field_id, metric.json_path, fields);
}

std::expected<void, StorageError> validate_aggregate_spec(const AggregateSpec& spec,
                                                          FieldList fields) {
    // A limit of 0 is refused along with one that is too large. This bound also lets the SQL
    // builder narrow the limit to 32 bits.
    if (spec.limit < 1 || spec.limit > kMaxAggregateLimit) return fail("aggregate limit");
    if (spec.metrics.empty() || spec.metrics.size() > kMaxAggregateMetrics)
        return fail("aggregate metrics");
    for (const auto& m : spec.metrics)
        if (auto ok = validate_metric(m, fields); !ok) return ok;
    if (spec.group_by) {
        const model::Field* field = find_field(fields, spec.group_by->field_id);
        if (field == nullptr) return fail("field");
        // The true argument makes group_by the only place where a path may unnest an array; the
        // series check below passes false.
        if (auto ok =
                validate_aggregate_json_path(spec.group_by->json_path, field->field_type, true);
            !ok)
            return ok;
        if (spec.group_by->time_bucket) {
            if (auto type = time_bucket_field_type(*field, fields); !type)
                return std::unexpected(type.error());
            if (spec.group_by->found_by) return fail("found by group");
        } else if (spec.group_by->found_by) {
            // No waterfall is recognised among the fields, so no field can group by its steps.
            return fail("found by group");
        }
    }
    if (spec.series) {
        const model::Field* field = find_field(fields, spec.series->field_id);
        if (field == nullptr) return fail("field");
        if (auto ok =
                validate_aggregate_json_path(spec.series->json_path, field->field_type, false);
            !ok)
            return ok;
        const std::uint64_t series_limit = spec.series->limit.value_or(kDefaultSeriesLimit);
        // Bounds the possible size of the result, groups times series: limits of 100 and 20 count
        // as 2,000 cells. The group limit enters the product even when the spec has no group_by.
        if (series_limit == 0 || series_limit * spec.limit > kMaxAggregateCells)
            return fail("series limit");
    }
    if (spec.order) {
        const auto& o = *spec.order;
        // Ordering by a metric needs an index inside spec.metrics, because the index later becomes
        // part of a column alias. Ordering by key needs a group and must not carry an index.
        const bool ok = o.by == AggregateOrder::By::Metric
                            ? (o.metric_index && *o.metric_index < spec.metrics.size())
                            : (spec.group_by && !o.metric_index);
        if (!ok) return fail("aggregate order");
    }
    return {};
}

// Follows formula references depth first. visiting holds the fields on the current path and done
// holds those fully checked, so a field shared by two formulas is walked once and is not mistaken
// for a cycle. After an error visiting still contains the open path, so the sets should not be
// reused then.
std::expected<void, StorageError> check_formula_dependencies(
    std::string_view field_id, FieldList fields, std::set<std::string, std::less<>>& done,
    std::set<std::string, std::less<>>& visiting, std::uint32_t depth) {
    // Tested before the lookup, so the limit also applies to a plain field: with a start at 0,
    // depth 12 is the last one accepted.
    if (depth >= 13) return fail("formula depth");
    const model::Field* field = find_field(fields, field_id);
    if (field == nullptr) return fail("field");
    if (field->field_type.kind() != Kind::Formula) return {};
    if (done.contains(field_id)) return {};
    // A failed insert means the field is already on the current path. If A refers to B and B to A,
    // the second arrival at A stops here.
    if (!visiting.emplace(field_id).second) return fail("formula cycle");
    auto expr = formula::parse_formula(field->field_type.formula_definition().expression);
    if (!expr) return fail("formula expression");
    std::vector<std::string> refs;
    // An explicit stack replaces recursion within one formula. Children are pushed in reverse so
    // that references are collected from left to right, which settles which error is reported
    // first. The pointers lead into expr, which has to stay alive and unchanged during the loop.
    std::vector<const formula::FormulaExpr*> stack{&*expr};
    while (!stack.empty()) {
        const formula::FormulaExpr* e = stack.back();
        stack.pop_back();
        if (e->kind == formula::FormulaExpr::Kind::FieldRef) refs.push_back(e->name);
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) stack.push_back(&*it);
    }
    for (const auto& ref : refs)
        if (auto ok = check_formula_dependencies(ref, fields, done, visiting, depth + 1); !ok)
            return ok;
    // The field leaves the current path before it is marked as done, so a later sibling may refer
    // to it freely.
    visiting.erase(visiting.find(field_id));
    done.emplace(field_id);
    return {};
}

// A missing group and an empty one are treated alike. The groups are joined with AND only when
// both hold conditions; a single one is returned as it is, and nullopt means that there is nothing
// to filter by.
std::optional<FilterGroup> merge_filter_groups(const std::optional<FilterGroup>& first,
                                               const std::optional<FilterGroup>& second) {
    const bool a = first && !filter_group_is_empty(*first);
    const bool b = second && !filter_group_is_empty(*second);
    if (a && b) return merge_filters_and(*first, *second);
    if (a) return first;
    if (b) return second;
    return std::nullopt;
}

// Works on a copy, so the caller's spec keeps its own filter. The extra conditions can only narrow
// the result, since they are joined to an existing filter with AND. An empty extra leaves the copy
// exactly as the spec was.
AggregateSpec aggregate_with_filter(const AggregateSpec& spec, const FilterGroup& extra) {
    AggregateSpec out = spec;
    if (filter_group_is_empty(extra)) return out;
    const std::optional<FilterGroup> own =
        spec.filter ? std::optional<FilterGroup>(spec.filter->root) : std::nullopt;
    out.filter = FilterSpec{merge_filter_groups(own, extra).value_or(FilterGroup{})};
    return out;
}

std::vector<std::string> aggregate_leaf_field_ids(const AggregateExpression& expression) {
    std::vector<std::string> out;
    collect_leaf_ids(expression, out);
    return out;
}

}  // namespace zevadev::query
