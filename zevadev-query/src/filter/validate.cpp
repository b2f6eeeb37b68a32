/*
 * Checks a filter tree against the fields its conditions name and returns the first error found.
 * validate_filter_spec measures the tree's depth and size, refuses empty nested groups, and then
 * walks the conditions from the root down. For a condition, the value is checked by itself, the
 * field's type is mapped to the type it filters as, and filter_operator_accepts decides whether
 * operator, value kind and type go together. Domain, relative date and select conditions must then
 * meet further rules, because that table alone is too coarse for them.
 */
#include <algorithm>
#include <cmath>

#include "zevadev/formula/checker.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/query/field_sql.hpp"
#include "zevadev/query/filter.hpp"
#include "zevadev/query/relative_date.hpp"

namespace zevadev::query {
namespace {

using model::FieldType;
using model::StorageError;
using Kind = FieldType::Kind;
using O = FilterOperator;
using V = FilterValue;

std::unexpected<StorageError> fail(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// A group without children has depth 1, so a root holding one level of groups has depth 2.
std::size_t group_depth(const FilterGroup& g) {
    std::size_t deepest = 0;
    for (const auto& child : g.groups) deepest = std::max(deepest, group_depth(child));
    return deepest + 1;
}

std::size_t condition_count(const FilterGroup& g) {
    std::size_t n = g.conditions.size();
    for (const auto& child : g.groups) n += condition_count(child);
    return n;
}

bool text_like(Kind k) {
    return k == Kind::Text || k == Kind::Json || k == Kind::Enrichment;
}

// Judges the value alone, without its operator or field. Lists must hold at least one item and
// stay within the item limit, text is measured in bytes, and ranges may have equal ends.
std::expected<void, StorageError> check_value(const FilterValue& value) {
    switch (value.kind()) {
        case V::Kind::Text:
            if (value.get<V::Text>()->value.size() > kMaxFilterTextBytes)
                return fail("filter text");
            return {};
        case V::Kind::Number:
            if (!std::isfinite(value.get<V::Number>()->value)) return fail("filter number");
            return {};
        case V::Kind::Boolean:
        case V::Kind::None: return {};
        case V::Kind::TextList: {
            const auto& items = value.get<V::TextList>()->values;
            if (items.empty() || items.size() > kMaxFilterListItems)
                return fail("filter text list");
            for (const auto& s : items)
                if (s.size() > kMaxFilterTextBytes) return fail("filter text");
            return {};
        }
        case V::Kind::NumberRange: {
            const auto& r = *value.get<V::NumberRange>();
            // This must come before the order test: a comparison with NaN is false, so a NaN bound
            // would pass as a valid range.
            if (!std::isfinite(r.start) || !std::isfinite(r.end)) return fail("filter number");
            if (r.start > r.end) return fail("filter number range");
            return {};
        }
        case V::Kind::NumberList: {
            const auto& items = value.get<V::NumberList>()->values;
            if (items.empty() || items.size() > kMaxFilterListItems)
                return fail("filter number list");
            for (double d : items)
                if (!std::isfinite(d)) return fail("filter number");
            return {};
        }
        case V::Kind::Date:
            if (auto day = parse_filter_day(value.get<V::Date>()->value); !day)
                return std::unexpected(day.error());
            return {};
        case V::Kind::DateRange: {
            const auto& r = *value.get<V::DateRange>();
            auto a = parse_filter_day(r.start);
            if (!a) return std::unexpected(a.error());
            auto b = parse_filter_day(r.end);
            if (!b) return std::unexpected(b.error());
            if (*a > *b) return fail("filter date range");
            return {};
        }
        case V::Kind::RelativeDate: {
            // This shows just that the token can be resolved. Whether the condition's operator can
            // use it is tested later, in check_relative_date_condition.
            auto range = resolve_relative_date(value.get<V::RelativeDate>()->value,
                                               relative_date_check_context());
            if (!range) return std::unexpected(range.error());
            return {};
        }
    }
    return {};
}

// The type a formula field filters as: a JSON_LOOKUP by its declared type, any other formula by
// its result.
std::expected<FieldType, StorageError> formula_filter_type(const model::Field& field,
                                                           FieldList fields) {
    if (formula::json_lookup_formula_parts(field.field_type.formula_definition())) {
        auto column = formula::check_json_lookup_field(field, fields);
        if (!column) return std::unexpected(column.error());
        return column->value_type;
    }
    auto type = effective_sort_type(field, fields);
    if (!type) return fail("filter field");
    return type;
}

// Whether the operator can take the token's range (resolved against a fixed clock).
std::expected<void, StorageError> check_relative_date_condition(const FilterCondition& c) {
    const auto* token = c.value.get<V::RelativeDate>();
    if (token == nullptr) return {};
    auto resolved =
        resolve_relative_date_condition(c.op, token->value, relative_date_check_context());
    if (!resolved) return std::unexpected(resolved.error());
    return {};
}

// The order matters: the value is checked first, then the effective type is settled, and the
// operator is tested against that type and not the stored one. The last steps narrow what the
// operator table has let through.
std::expected<void, StorageError> check_condition(const FilterCondition& c, FieldList fields) {
    if (auto ok = check_value(c.value); !ok) return ok;
    // System columns are tried before the field list, so their ids need no matching field. They
    // filter as dates and take no JSON path.
    if (system_column_of(c.field_id)) {
        if (c.json_path) return fail("filter field");
        if (!filter_operator_accepts(c.op, c.value.kind(), FieldType::date()))
            return fail("filter condition");
        return check_relative_date_condition(c);
    }
    const model::Field* field = find_field(fields, c.field_id);
    if (field == nullptr) return fail("filter field");
    // No waterfall is recognised among the fields, so no field is a waterfall's result.
    if (c.op == O::FoundBy) return fail("filter condition");
    const Kind kind = field->field_type.kind();
    FieldType effective = field->field_type;
    if (kind == Kind::Formula) {
        if (c.json_path) return fail("filter field");
        auto type = formula_filter_type(*field, fields);
        if (!type) return std::unexpected(type.error());
        effective = *type;
    } else if (c.json_path) {
        // The kind tested is the field's own: a path needs a stored JSON or enrichment value to
        // reach into.
        if (kind != Kind::Json && kind != Kind::Enrichment) return fail("json path field type");
        if (auto ok = model::validate_json_path(*c.json_path); !ok) return ok;
        // Goes through the path one segment at a time and refuses a segment that is exactly "-".
        // For "/a/-/b" the segments are "a", then "-", which fails; a name such as "a-b" passes.
        std::string_view rest = *c.json_path;
        while (!rest.empty()) {
            rest.remove_prefix(1);
            const auto slash = rest.find('/');
            if (rest.substr(0, slash) == "-") return fail("json path unnest");
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        }
        // What lies at a path has no declared type, so the value's kind picks it: a single number
        // compares as a number, anything else as text. A boolean, number list or number range at a
        // path is therefore refused by the operator test below.
        effective = c.value.kind() == V::Kind::Number ? FieldType::number() : FieldType::text();
    } else if (kind == Kind::Text || kind == Kind::Url || kind == Kind::Email ||
               kind == Kind::Phone || kind == Kind::SingleSelect) {
        // The operator table has no entries for URL, email, phone or single select, so without
        // this mapping their text conditions would be refused. Multi select becomes JSON below for
        // the same reason, which also opens the list operators such as HasAnyOf.
        effective = FieldType::text();
    } else if (kind == Kind::MultiSelect) {
        effective = FieldType::json();
    }
    if (!filter_operator_accepts(c.op, c.value.kind(), effective)) return fail("filter condition");
    // The table accepts DomainIs for anything that filters as text, which after the mapping
    // includes phone and single select. The field's own kind therefore has to be looked at again,
    // and the text must normalise to a domain.
    if (c.op == O::DomainIs) {
        if ((kind != Kind::Url && kind != Kind::Email) || c.json_path)
            return fail("filter condition");
        if (const auto* t = c.value.get<V::Text>())
            if (!normalize_filter_domain(t->value)) return fail("filter domain");
    }
    if (auto ok = check_relative_date_condition(c); !ok) return ok;
    // Select fields filter as text or JSON, which allows more operators than they offer. The
    // operator must also be in the list for the field's real type, so this test uses field_type
    // and not the effective type.
    if ((kind == Kind::SingleSelect || kind == Kind::MultiSelect) && !c.json_path) {
        const auto offered = filter_operators_for_field(field->field_type);
        if (std::find(offered.begin(), offered.end(), c.op) == offered.end())
            return fail("filter condition");
    }
    return {};
}

// A group's own conditions come before its child groups, and the first failure ends the walk. The
// recursion is bounded because validate_filter_spec has checked the depth beforehand.
std::expected<void, StorageError> check_conditions(const FilterGroup& g, FieldList fields) {
    for (const auto& c : g.conditions)
        if (auto ok = check_condition(c, fields); !ok) return ok;
    for (const auto& child : g.groups)
        if (auto ok = check_conditions(child, fields); !ok) return ok;
    return {};
}

}  // namespace

// Expects the type a field filters as, not its stored type: a URL passed in unmapped would be
// refused Contains. A number may be compared with a date as well as a number, and the two
// emptiness operators fit any type as long as no value is given.
bool filter_operator_accepts(O op, V::Kind kind, const FieldType& type) noexcept {
    const Kind t = type.kind();
    switch (kind) {
        case V::Kind::Text:
            if (op == O::DomainIs) return t == Kind::Text;
            return text_like(t) &&
                   (op == O::Is || op == O::IsNot || op == O::Contains || op == O::DoesNotContain ||
                    op == O::StartsWith || op == O::EndsWith);
        case V::Kind::Number:
            return (t == Kind::Number || t == Kind::Date) &&
                   (op == O::Eq || op == O::Ne || op == O::Lt || op == O::Lte || op == O::Gt ||
                    op == O::Gte);
        case V::Kind::Boolean: return t == Kind::Boolean && (op == O::Is || op == O::IsNot);
        case V::Kind::TextList:
            // Text lists have two meanings: IsAnyOf and IsNoneOf compare one text with the list
            // and suit text-like types, while the Has operators and IsExactly compare a set of
            // values and need JSON.
            if (op == O::IsAnyOf || op == O::IsNoneOf) return text_like(t);
            return t == Kind::Json && (op == O::HasAnyOf || op == O::HasAllOf ||
                                       op == O::HasNoneOf || op == O::IsExactly);
        case V::Kind::NumberRange: return op == O::Between && t == Kind::Number;
        case V::Kind::NumberList:
            return t == Kind::Number && (op == O::IsAnyOf || op == O::IsNoneOf);
        case V::Kind::None:
            if (op == O::IsEmpty || op == O::IsNotEmpty) return true;
            return t == Kind::Boolean && (op == O::IsTrue || op == O::IsFalse);
        case V::Kind::Date:
        case V::Kind::RelativeDate:
            return t == Kind::Date && (op == O::Is || op == O::IsNot || op == O::Before ||
                                       op == O::After || op == O::OnOrBefore || op == O::OnOrAfter);
        // A date range can be negated with IsNot, which a number range cannot.
        case V::Kind::DateRange: return t == Kind::Date && (op == O::Between || op == O::IsNot);
    }
    return false;
}

// True if the group itself or a group at any depth below it is empty.
bool has_empty_filter_group(const FilterGroup& group) noexcept {
    if (filter_group_is_empty(group)) return true;
    for (const auto& child : group.groups)
        if (has_empty_filter_group(child)) return true;
    return false;
}

std::expected<void, StorageError> validate_filter_spec(const FilterSpec& spec, FieldList fields) {
    // Both limits are inclusive and are tested before the conditions, so an oversized filter is
    // refused without looking up a field.
    if (group_depth(spec.root) > kMaxFilterDepth) return fail("filter depth");
    if (condition_count(spec.root) > kMaxFilterConditions) return fail("filter conditions");
    // The test starts at the root's children, so a root with no conditions and no groups passes as
    // a filter, while an empty group inside it is an error.
    for (const auto& child : spec.root.groups)
        if (has_empty_filter_group(child)) return fail("filter group");
    return check_conditions(spec.root, fields);
}

}  // namespace zevadev::query
