/*
 * Works out which cell values a filter group pins down, for example Is "open" on a text field
 * giving that field the text "open". Each usable condition becomes a Requirement, requirements are
 * gathered per field, and a field reaches the result only if its requirements agree on a value.
 * Conditions inside nested groups are not searched.
 */
#include "zevadev/query/implied_cells.hpp"

#include <algorithm>
#include <optional>
#include <variant>

namespace zevadev::query {
namespace {

using Kind = model::FieldType::Kind;
using O = FilterOperator;
using V = FilterValue;

// Gives no cell in the result, yet must be comparable so that IsEmpty next to Is "a" on one field
// counts as a conflict.
struct Empty {
    bool operator==(const Empty&) const = default;
};
using Requirement = std::variant<std::string, double, bool, Empty>;

// Returns nothing unless operator, value type and field kind fit together; Eq with a number on a
// text field, for instance, is skipped rather than converted.
std::optional<Requirement> requirement_of(const FilterCondition& c, Kind k) {
    const bool texty = k == Kind::Text || k == Kind::Url || k == Kind::Email || k == Kind::Phone;
    switch (c.op) {
        case O::IsEmpty:
            if (c.value.kind() == V::Kind::None &&
                (texty || k == Kind::Number || k == Kind::Boolean))
                return Empty{};
            break;
        case O::Is:
            if (const auto* t = c.value.get<V::Text>(); t && texty) return t->value;
            if (const auto* b = c.value.get<V::Boolean>(); b && k == Kind::Boolean) return b->value;
            break;
        case O::Eq:
            if (const auto* n = c.value.get<V::Number>(); n && k == Kind::Number) return n->value;
            break;
        case O::IsTrue:
        case O::IsFalse:
            if (c.value.kind() == V::Kind::None && k == Kind::Boolean) return c.op == O::IsTrue;
            break;
        default: break;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::string, model::CellValue>> filter_implied_cells(const FilterGroup& group,
                                                                           FieldList fields) {
    // Under Or a match may come from another member, so no single condition is binding. An Or with
    // just one member acts like And and goes on.
    if (group.combinator == FilterCombinator::Or &&
        group.conditions.size() + group.groups.size() > 1)
        return {};
    if (group.conditions.empty() || fields.empty()) return {};
    struct Entry {
        std::string field_id;
        Requirement requirement;
        bool conflicting = false;
    };
    std::vector<Entry> entries;
    for (const auto& c : group.conditions) {
        // A condition on a JSON path fixes only part of the cell.
        if (c.json_path) continue;
        const model::Field* field = find_field(fields, c.field_id);
        if (field == nullptr) continue;
        auto req = requirement_of(c, field->field_type.kind());
        if (!req) continue;
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.field_id == c.field_id; });
        // The comparison is with the first requirement and the mark stays: "a", "b", "a" yields no
        // cell, while "a", "a" yields one.
        if (it == entries.end())
            entries.push_back({c.field_id, *req});
        else if (!(it->requirement == *req))
            it->conflicting = true;
    }
    std::vector<std::pair<std::string, model::CellValue>> out;
    for (const auto& e : entries) {
        if (e.conflicting || std::holds_alternative<Empty>(e.requirement)) continue;
        if (const auto* t = std::get_if<std::string>(&e.requirement))
            out.emplace_back(e.field_id, model::CellValue::text(*t));
        else if (const auto* n = std::get_if<double>(&e.requirement))
            out.emplace_back(e.field_id, model::CellValue::number(*n));
        else
            out.emplace_back(e.field_id, model::CellValue::boolean(std::get<bool>(e.requirement)));
    }
    return out;
}

}  // namespace zevadev::query
