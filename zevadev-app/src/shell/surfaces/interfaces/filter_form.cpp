#include "shell/surfaces/interfaces/filter_form.hpp"

#include <utility>

namespace zevadev::app {

bool is_range_condition(const query::FilterCondition& c, std::string_view field_id) {
    if (c.field_id != field_id || c.json_path) return false;
    using Op = query::FilterOperator;
    using Kind = query::FilterValue::Kind;
    const Kind kind = c.value.kind();
    return (c.op == Op::Is && kind == Kind::RelativeDate) ||
           (c.op == Op::Between && kind == Kind::DateRange) ||
           ((c.op == Op::Lte || c.op == Op::Gte) && kind == Kind::Number);
}

RangeSplit split_range_conditions(query::FilterGroup group, std::string_view field_id) {
    RangeSplit out;
    std::vector<query::FilterCondition> kept;
    for (auto& c : group.conditions) {
        if (is_range_condition(c, field_id))
            out.range.push_back(std::move(c));
        else
            kept.push_back(std::move(c));
    }
    group.conditions = std::move(kept);
    out.rest = std::move(group);
    return out;
}

query::FilterGroup build_filter_group(const query::FilterGroup& root,
                                      const std::optional<std::string>& range_field_id,
                                      const std::vector<query::FilterCondition>& range_conditions) {
    if (!range_field_id || range_conditions.empty()) return root;
    RangeSplit split = split_range_conditions(root, *range_field_id);
    query::FilterGroup out;
    out.combinator = query::FilterCombinator::And;
    const bool flat = split.rest.combinator == query::FilterCombinator::And &&
                      split.rest.groups.empty();
    if (flat) {
        out.conditions = std::move(split.rest.conditions);
    } else if (!split.rest.conditions.empty() || !split.rest.groups.empty()) {
        out.groups.push_back(std::move(split.rest));
    }
    for (const auto& c : range_conditions) out.conditions.push_back(c);
    return out;
}

}  // namespace zevadev::app
