/*
 * Checks filter_implied_cells, which derives from a filter group the cell values that a matching
 * record must hold. A pair comes out when the conditions leave one possible value for a field.
 * Results are compared as lists, so their order counts too.
 */
#include "zevadev/query/implied_cells.hpp"

#include <gtest/gtest.h>

namespace zevadev::query {
namespace {

using model::CellValue;
using model::FieldType;
using O = FilterOperator;
using V = FilterValue;
using Cells = std::vector<std::pair<std::string, CellValue>>;

TEST(ImpliedCells, OnlyCertainValues) {
    const std::vector<model::Field> fields = {
        {"status", "status", "Status", FieldType::text()},
        {"done", "done", "Done", FieldType::boolean()},
        {"n", "n", "N", FieldType::number()},
        {"sel", "sel", "Sel", FieldType::single_select({})},
    };
    const FilterCondition open{"status", O::Is, {V::Text{"Open"}}, {}};
    const FilterCondition closed{"status", O::Is, {V::Text{"Closed"}}, {}};
    const FilterCondition empty{"status", O::IsEmpty, {V::None{}}, {}};
    const FilterCondition done{"done", O::IsTrue, {V::None{}}, {}};
    auto group = [](FilterCombinator c, std::vector<FilterCondition> items) {
        FilterGroup g;
        g.combinator = c;
        g.conditions = std::move(items);
        return g;
    };
    using C = FilterCombinator;
    // Here done sits in the group itself and open one level down. Both are joined by And, yet just
    // done is expected.
    FilterGroup nested = group(C::And, {done});
    nested.groups.push_back(group(C::And, {open}));
    struct Case {
        const char* name;
        FilterGroup group;
        Cells want;
    };
    // An Or settles a value when it has a single condition. Open against Closed drops status but
    // keeps done, and the same condition twice yields one pair. The field type must fit the
    // operator, and a condition with a JSON path speaks of a part of the cell, so it yields
    // nothing.
    const std::vector<Case> cases = {
        {"and of two",
         group(C::And, {open, done}),
         {{"status", CellValue::text("Open")}, {"done", CellValue::boolean(true)}}},
        {"or of two", group(C::Or, {open, done}), {}},
        {"or of one", group(C::Or, {open}), {{"status", CellValue::text("Open")}}},
        {"conflicting texts",
         group(C::And, {open, closed, done}),
         {{"done", CellValue::boolean(true)}}},
        {"text and empty", group(C::And, {open, empty}), {}},
        {"repeated agreement", group(C::And, {open, open}), {{"status", CellValue::text("Open")}}},
        {"number eq",
         group(C::And, {{"n", O::Eq, {V::Number{5}}, {}}}),
         {{"n", CellValue::number(5)}}},
        {"eq on text", group(C::And, {{"status", O::Eq, {V::Number{5}}, {}}}), {}},
        {"is on select", group(C::And, {{"sel", O::Is, {V::Text{"Open"}}, {}}}), {}},
        {"json path", group(C::And, {{"status", O::Is, {V::Text{"Open"}}, "/a"}}), {}},
        {"nested never read", nested, {{"done", CellValue::boolean(true)}}},
    };
    for (const auto& c : cases) EXPECT_EQ(filter_implied_cells(c.group, fields), c.want) << c.name;
    // Without a field list the type of status is unknown, so nothing is implied.
    EXPECT_TRUE(filter_implied_cells(group(C::And, {open}), {}).empty());
}

}  // namespace
}  // namespace zevadev::query
