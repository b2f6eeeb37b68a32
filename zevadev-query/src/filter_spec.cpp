/*
 * Names the filter operators and value kinds, maps two field ids to system columns, and tests
 * filter trees for emptiness and equality. Name lookups index constant tables by enum value, so
 * table order and enum order must agree. Group checks recurse through nested groups, and equality
 * goes from groups to conditions to values. Nothing here changes its input or keeps state.
 */
#include "zevadev/query/filter_spec.hpp"

#include <array>

namespace zevadev::query {
namespace {

// A name's position is its operator's enum value, used in both directions below. A name moved or
// inserted out of step would silently give other operators the wrong name.
constexpr std::array<std::string_view, kFilterOperatorCount> kOperatorNames = {
    "is_empty",    "is_not_empty", "is",          "is_not",       "contains",    "does_not_contain",
    "starts_with", "ends_with",    "domain_is",   "is_any_of",    "is_none_of",  "eq",
    "ne",          "lt",           "lte",         "gt",           "gte",         "is_true",
    "is_false",    "before",       "after",       "on_or_before", "on_or_after", "between",
    "has_any_of",  "has_all_of",   "has_none_of", "is_exactly",   "found_by",
};

constexpr std::array<std::string_view, 10> kKindNames = {
    "text",        "number", "boolean", "text_list",  "number_range",
    "number_list", "none",   "date",    "date_range", "relative_date",
};

// Kinds are compared first, so in each case both get calls ask for the alternative that is held
// and the pointers can be dereferenced. Numbers compare exactly, with no tolerance, and a NaN
// differs even from itself.
bool values_eq(const FilterValue& a, const FilterValue& b) noexcept {
    if (a.kind() != b.kind()) return false;
    using V = FilterValue;
    switch (a.kind()) {
        case V::Kind::Text: return a.get<V::Text>()->value == b.get<V::Text>()->value;
        case V::Kind::Number: return a.get<V::Number>()->value == b.get<V::Number>()->value;
        case V::Kind::Boolean: return a.get<V::Boolean>()->value == b.get<V::Boolean>()->value;
        case V::Kind::TextList: return a.get<V::TextList>()->values == b.get<V::TextList>()->values;
        case V::Kind::NumberRange: {
            const auto& x = *a.get<V::NumberRange>();
            const auto& y = *b.get<V::NumberRange>();
            return x.start == y.start && x.end == y.end;
        }
        case V::Kind::NumberList: {
            // Element by element as doubles, so a NaN item makes the lists differ.
            const auto& x = a.get<V::NumberList>()->values;
            const auto& y = b.get<V::NumberList>()->values;
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!(x[i] == y[i])) return false;
            return true;
        }
        case V::Kind::None: return true;
        case V::Kind::Date: return a.get<V::Date>()->value == b.get<V::Date>()->value;
        case V::Kind::DateRange: {
            const auto& x = *a.get<V::DateRange>();
            const auto& y = *b.get<V::DateRange>();
            return x.start == y.start && x.end == y.end;
        }
        case V::Kind::RelativeDate:
            return a.get<V::RelativeDate>()->value == b.get<V::RelativeDate>()->value;
    }
    return false;
}

// A condition without a json_path differs from one whose json_path is an empty string, since an
// empty optional equals only another empty optional.
bool conditions_eq(const FilterCondition& a, const FilterCondition& b) noexcept {
    return a.field_id == b.field_id && a.op == b.op && values_eq(a.value, b.value) &&
           a.json_path == b.json_path;
}

}  // namespace

std::string_view filter_operator_name(FilterOperator op) noexcept {
    return kOperatorNames[static_cast<std::size_t>(op)];
}

std::optional<FilterOperator> filter_operator_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kOperatorNames.size(); ++i)
        if (kOperatorNames[i] == name) return static_cast<FilterOperator>(i);
    return std::nullopt;
}

std::string_view filter_value_kind_name(FilterValue::Kind kind) noexcept {
    return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<std::string_view> system_column_of(std::string_view field_id) noexcept {
    if (field_id == kCreatedAtName) return std::string_view("created_at_utc_ms");
    if (field_id == kModifiedAtName) return std::string_view("updated_at_utc_ms");
    return std::nullopt;
}

// A group that holds only empty groups counts as empty at any depth; a single condition anywhere
// below makes the answer false.
bool filter_group_is_empty(const FilterGroup& group) noexcept {
    if (!group.conditions.empty()) return false;
    for (const auto& g : group.groups)
        if (!filter_group_is_empty(g)) return false;
    return true;
}

// Order and shape count, not meaning: the same conditions in another order are unequal, and so is
// a group with one empty subgroup against a group with none. The size checks come first so that
// the loops can index both sides.
bool filter_group_eq(const FilterGroup& a, const FilterGroup& b) noexcept {
    if (a.combinator != b.combinator || a.conditions.size() != b.conditions.size() ||
        a.groups.size() != b.groups.size())
        return false;
    for (std::size_t i = 0; i < a.conditions.size(); ++i)
        if (!conditions_eq(a.conditions[i], b.conditions[i])) return false;
    for (std::size_t i = 0; i < a.groups.size(); ++i)
        if (!filter_group_eq(a.groups[i], b.groups[i])) return false;
    return true;
}

}  // namespace zevadev::query
