/*
 * Runs aggregate specs through validation, walks formula dependencies, merges a block's filter
 * with a page's filter, and turns refused specs into explained problems. Small helpers build
 * fields, metrics and specs that are valid by default, so a case spells out just the part it is
 * about. Both spec tests loop over a table of cases and pass each spec, with a field list, to the
 * function under test. The dependency test shares two sets between calls and has to clear them
 * before each new walk. The merge test changes one block step by step, so its later checks build
 * on the earlier assignments.
 */
#include "zevadev/query/aggregate.hpp"

#include <gtest/gtest.h>

namespace zevadev::query {
namespace {

using model::Field;
using model::FieldType;
using E = AggregateExpression;
using Op = MetricOperation;

// The same string fills the first three members, so a braced reference such as {loop_b} finds its
// field whichever of them the lookup uses.
Field formula(std::string id, std::string expression) {
    model::FormulaDefinition d;
    d.expression = std::move(expression);
    return {id, id, id, FieldType::formula(d)};
}

// Holds the fields the cases refer to by id. The formula fields are built to fail the dependency
// walk: self refers to itself, a cycle of one, while loop_a and loop_b refer to each other, a
// cycle of two.
std::vector<Field> fields() {
    return {{"n", "n", "N", FieldType::number()}, {"t", "t", "T", FieldType::text()},
            {"d", "d", "D", FieldType::date()},   {"j", "j", "J", FieldType::json()},
            formula("self", "{self} + 1"),        formula("loop_a", "{loop_b} + 1"),
            formula("loop_b", "{loop_a} + 1"),    {"e", "e", "E", FieldType::enrichment({})}};
}

// Leaves the last member, the expression, empty; calculated() is the helper that fills it. With
// both defaults the metric has no field, which Count accepts and Sum does not.
Metric metric(Op op, std::optional<std::string> field = {}, std::optional<std::string> path = {}) {
    return {"m", op, std::move(field), std::move(path), std::nullopt};
}

// Field and path stay empty here because the expression names its own fields in its leaves.
Metric calculated(E e) {
    return {"c", Op::Calculated, {}, {}, std::move(e)};
}

// The default limit of 10 lies inside the accepted range of 1 to 1000, so a case that is not about
// the limit cannot be refused for it.
AggregateSpec spec(std::vector<Metric> metrics, std::uint32_t limit = 10) {
    AggregateSpec s;
    s.limit = limit;
    s.metrics = std::move(metrics);
    return s;
}

// Builds a tree leaning to the left: 8 leaves are one Sum leaf and seven number leaves joined by
// seven Plus nodes. The Sum leaf is needed because a tree of numbers alone is refused with the
// same label as one that is too big.
E sum_of_leaves(int leaves) {
    E e = E::aggregate(Op::Sum, "n");
    // Counting starts at 1 because the Sum leaf above is already the first leaf.
    for (int i = 1; i < leaves; ++i)
        e = E::binary(AggregateBinaryOperator::Plus, std::move(e), E::number(1));
    return e;
}

// Compares the label of the reported error, not its full text, so the wording of debug() can
// change freely while the labels cannot.
TEST(AggregateValidation, FirstFailureWins) {
    const auto fs = fields();
    // This helper and the next two take the spec by value and return it, so they can be nested:
    // the case with an index on a group order wraps a grouped spec in ordered().
    auto grouped = [](AggregateSpec s, GroupBy g) {
        s.group_by = std::move(g);
        return s;
    };
    auto with_series = [](AggregateSpec s, AggregateSeries series) {
        s.series = std::move(series);
        return s;
    };
    auto ordered = [](AggregateSpec s, AggregateOrder o) {
        s.order = o;
        return s;
    };
    // A count without a field is valid, which makes it the neutral metric for cases about limits,
    // groups, series and order.
    const auto count = metric(Op::Count);
    struct Case {
        const char* name;
        AggregateSpec spec;
        // Null means the spec must be accepted.
        const char* error;
    };
    // Limits are tried on both sides of the edge: 1000 passes and 1001 fails, eight leaves pass
    // and nine fail. A pointer ending in /- is accepted for a group on the JSON field but refused
    // for a metric or a series. A sum over the JSON field passes only once a pointer is given.
    // Enrichment cells take a fixed set of paths, so /_zevadev_result/email passes while
    // /_zevadev_result/other fails, and adding /- to an accepted path fails too. A metric order is
    // an index from 0, so index 1 with one metric is past the end.
    const std::vector<Case> cases = {
        {"limit 0", spec({count}, 0), "aggregate limit"},
        {"limit 1001", spec({count}, 1001), "aggregate limit"},
        {"limit 1000", spec({count}, 1000), nullptr},
        {"no metrics", spec({}), "aggregate metrics"},
        {"nine metrics", spec(std::vector<Metric>(9, count)), "aggregate metrics"},
        {"json without pointer", spec({metric(Op::CountDistinct, "j")}), "json path required"},
        {"group unnest", grouped(spec({count}), {"j", "/items/-", false, {}}), nullptr},
        {"metric unnest", spec({metric(Op::Sum, "j", "/items/-")}), "json path unnest"},
        {"sum over text", spec({metric(Op::Sum, "t")}), "metric field type"},
        {"sum over json pointer", spec({metric(Op::Sum, "j", "/n")}), nullptr},
        {"min over date", spec({metric(Op::Min, "d")}), nullptr},
        {"average over date", spec({metric(Op::Average, "d")}), "metric field type"},
        {"sum without field", spec({metric(Op::Sum)}), "metric field"},
        {"unknown field", spec({metric(Op::Sum, "zz")}), "field"},
        {"count with field", spec({metric(Op::Count, "t")}), nullptr},
        {"count leaf with field", spec({calculated(E::aggregate(Op::Count, "t"))}),
         "aggregate expression"},
        {"numbers only",
         spec({calculated(E::binary(AggregateBinaryOperator::Plus, E::number(1), E::number(2)))}),
         "aggregate expression"},
        {"eight leaves", spec({calculated(sum_of_leaves(8))}), nullptr},
        {"nine leaves", spec({calculated(sum_of_leaves(9))}), "aggregate expression"},
        {"series default limit", with_series(spec({count}, 1000), {"t", {}, {}}), nullptr},
        {"series limit 11", with_series(spec({count}, 1000), {"t", {}, 11}), "series limit"},
        {"series limit 0", with_series(spec({count}, 1), {"t", {}, 0}), "series limit"},
        {"series unnest", with_series(spec({count}), {"j", "/a/-", {}}), "json path unnest"},
        {"order by group without group",
         ordered(spec({count}), {AggregateOrder::By::Group, {}, {}}), "aggregate order"},
        {"order by group with index",
         ordered(grouped(spec({count}), {"t", {}, false, {}}), {AggregateOrder::By::Group, 0, {}}),
         "aggregate order"},
        {"order by metric past the end",
         ordered(spec({count}), {AggregateOrder::By::Metric, 1, {}}), "aggregate order"},
        {"order by metric", ordered(spec({count}), {AggregateOrder::By::Metric, 0, {}}), nullptr},
        {"time bucket on text", grouped(spec({count}), {"t", {}, false, TimeBucket::Month}),
         "time bucket field"},
        {"time bucket on date", grouped(spec({count}), {"d", {}, false, TimeBucket::Month}),
         nullptr},
        {"group by enrichment outcome",
         grouped(spec({count}), {"e", "/_zevadev_outcome", false, {}}), nullptr},
        {"group by enrichment error class",
         grouped(spec({count}), {"e", "/_zevadev_error/class", false, {}}), nullptr},
        {"distinct enrichment values",
         spec({metric(Op::CountDistinct, "e", "/_zevadev_result/email")}), nullptr},
        {"enrichment path outside its parts",
         grouped(spec({count}), {"e", "/_zevadev_result/other", false, {}}),
         "json path field type"},
        {"enrichment part with unnest",
         grouped(spec({count}), {"e", "/_zevadev_outcome/-", false, {}}), "json path field type"},
        {"found by without waterfall", grouped(spec({count}), {"t", {}, true, {}}),
         "found by group"},
    };
    for (const auto& c : cases) {
        auto r = validate_aggregate_spec(c.spec, fs);
        if (!c.error) {
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // called on a result that holds a value.
            EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().debug();
        } else {
            // This has to be an ASSERT because the next line reads error(), which exists only on a
            // refusal. It also ends the whole test, so later cases do not run after it fails.
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error().label(), c.error) << c.name;
        }
    }
    // Ten nodes deep: the root at depth 0, leaves at depth 9.
    E deep = E::aggregate(Op::Sum, "n");
    // Each round puts the tree so far on the left and a new Count leaf on the right, so nine
    // rounds push the Sum leaf down to depth 9.
    for (int i = 0; i < 9; ++i)
        deep = E::binary(AggregateBinaryOperator::Times, std::move(deep), E::aggregate(Op::Count));
    // validate_metric applies the expression rule to a single metric, with no spec around it.
    EXPECT_EQ(validate_metric(calculated(deep), fs).error().label(), "aggregate expression");
}

TEST(AggregateValidation, FormulaDependencies) {
    auto fs = fields();
    // The sets belong to the caller and outlive each call, so marks from one walk could change the
    // result of the next unless they are cleared.
    std::set<std::string, std::less<>> done, visiting;
    EXPECT_EQ(check_formula_dependencies("self", fs, done, visiting, 0).error().label(),
              "formula cycle");
    done.clear(), visiting.clear();
    EXPECT_EQ(check_formula_dependencies("loop_a", fs, done, visiting, 0).error().label(),
              "formula cycle");
    // Makes a chain of formulas that ends in a plain number field, so it has no cycle and can fail
    // on depth alone. A length of 3 gives f0 to f1, f1 to f2 and f2 to base.
    auto chain = [&](int length) {
        std::vector<Field> out = {{"base", "base", "base", FieldType::number()}};
        for (int i = 0; i < length; ++i) {
            const std::string next = i + 1 < length ? "f" + std::to_string(i + 1) : "base";
            out.push_back(formula("f" + std::to_string(i), "{" + next + "} + 1"));
        }
        return out;
    };
    // Twelve formulas in a row, f0 to f11, are the longest chain accepted; the thirteenth makes
    // the walk fail.
    for (auto [length, ok] : {std::pair{12, true}, std::pair{13, false}}) {
        const auto c = chain(length);
        // Both chains use the names f0, f1 and so on, so entries left from the first could be
        // taken for fields of the second.
        done.clear(), visiting.clear();
        auto r = check_formula_dependencies("f0", c, done, visiting, 0);
        EXPECT_EQ(r.has_value(), ok) << length;
        if (!ok) {
            EXPECT_EQ(r.error().label(), "formula depth");
        }
    }
    // Stands for Sum(n) / (Count + Max(d)). Count has no field and adds nothing to the list, and
    // the ids come out from left to right, so the result is n, then d.
    const E e = E::binary(AggregateBinaryOperator::Divide, E::aggregate(Op::Sum, "n"),
                          E::binary(AggregateBinaryOperator::Plus, E::aggregate(Op::Count),
                                    E::aggregate(Op::Max, "d")));
    EXPECT_EQ(aggregate_leaf_field_ids(e), (std::vector<std::string>{"n", "d"}));
}

}  // namespace
}  // namespace zevadev::query

namespace zevadev::query {
namespace {

// The block is passed to several merges and must keep its own filter unchanged, since the later
// expectations compare against it.
TEST(AggregateFilters, BlockAndPageFiltersMerge) {
    const FilterCondition won{"status", FilterOperator::Is, {FilterValue::Text{"Won"}}, {}};
    const FilterCondition ana{"owner", FilterOperator::Is, {FilterValue::Text{"Ana"}}, {}};
    const FilterCondition lost{"status", FilterOperator::Is, {FilterValue::Text{"Lost"}}, {}};
    FilterGroup page;
    page.conditions = {ana};

    // A block without a filter takes over the page's group as it is.
    AggregateSpec block;
    auto merged = aggregate_with_filter(block, page);
    EXPECT_TRUE(filter_group_eq(merged.filter->root, page));

    // Two groups with the same default combinator are flattened into one, with the block's
    // conditions first.
    block.filter.emplace().root.conditions = {won};
    merged = aggregate_with_filter(block, page);
    FilterGroup both;
    both.conditions = {won, ana};
    EXPECT_TRUE(filter_group_eq(merged.filter->root, both));

    // An Or group cannot be flattened without changing its meaning: a Won record of another owner
    // must stay out. The page's condition therefore stays at the top and the Or group is nested
    // beside it.
    block.filter->root.combinator = FilterCombinator::Or;
    block.filter->root.conditions = {won, lost};
    merged = aggregate_with_filter(block, page);
    FilterGroup nested;
    nested.conditions = {ana};
    nested.groups = {block.filter->root};
    EXPECT_TRUE(filter_group_eq(merged.filter->root, nested));

    // The group has a nested group, but that one is empty, so the whole counts as no filter.
    // Testing only whether the lists are empty would miss this.
    FilterGroup hollow;
    hollow.groups.emplace_back();
    merged = aggregate_with_filter(block, hollow);
    EXPECT_TRUE(filter_group_eq(merged.filter->root, block.filter->root));
    // With nothing on either side the result is no filter at all, not an empty group.
    EXPECT_FALSE(merge_filter_groups(hollow, std::nullopt).has_value());
}

}  // namespace
}  // namespace zevadev::query

namespace zevadev::query {
namespace {

// A problem names the path of the offending member, a message, and the values that would be
// accepted there, where such a list exists.
TEST(AggregateProblems, ExplainRefusals) {
    model::DateOptions with_time;
    with_time.include_time = true;
    // The first field has a different id, name and label, so the message "Name (fld_a)" shows that
    // the label and the id are used.
    const std::vector<model::Field> fs = {
        {"fld_a", "name", "Name", model::FieldType::text()},
        {"j", "j", "J", model::FieldType::json()},
        {"at", "at", "At", model::FieldType::date(with_time)},
    };
    auto base = [] {
        AggregateSpec s;
        s.metrics = {Metric{"m", MetricOperation::Count, {}, {}, {}}};
        return s;
    };
    // Keeps the order of the field list, because the suggestions are compared in order.
    const std::vector<std::string> ids = {"fld_a", "j", "at"};
    struct Case {
        const char* name;
        AggregateSpec spec;
        std::optional<AggregateProblem> want;
    };
    std::vector<Case> cases;
    cases.push_back({"accepted", base(), std::nullopt});
    {
        // Both the limit and the metric are wrong here, as Sum has no field; the limit must be the
        // one reported.
        auto s = base();
        s.limit = 0;
        s.metrics[0].operation = MetricOperation::Sum;
        cases.push_back(
            {"limit first", s, AggregateProblem{"limit", "limit must be 1 to 1000", {}}});
    }
    {
        auto s = base();
        s.metrics[0] = {"m", MetricOperation::Sum, "fld_a", {}, {}};
        cases.push_back({"sum over text", s,
                         AggregateProblem{"metrics[0].operation",
                                          "sum needs a number; Name (fld_a) is a text field",
                                          {"count", "count_non_empty", "count_distinct"}}});
    }
    {
        // The suggestions depend on the field type: a datetime adds min and max to the three
        // counts offered for text.
        auto s = base();
        s.metrics[0] = {"m", MetricOperation::Sum, "at", {}, {}};
        cases.push_back(
            {"sum over datetime", s,
             AggregateProblem{"metrics[0].operation",
                              "sum needs a number; At (at) is a datetime field",
                              {"count", "count_non_empty", "count_distinct", "min", "max"}}});
    }
    {
        // The missing pointer is reported, not the operation, because sum is allowed on a JSON
        // field once a pointer is given.
        auto s = base();
        s.metrics[0] = {"m", MetricOperation::Sum, "j", {}, {}};
        cases.push_back(
            {"json without pointer", s,
             AggregateProblem{"metrics[0].jsonPath", "json path required is not valid here", {}}});
    }
    {
        auto s = base();
        s.metrics[0] = {"m", MetricOperation::Median, {}, {}, {}};
        cases.push_back(
            {"no field", s, AggregateProblem{"metrics[0].fieldId", "median needs a fieldId", ids}});
    }
    {
        auto s = base();
        s.group_by = GroupBy{"zz", {}, false, {}};
        cases.push_back({"missing group field", s,
                         AggregateProblem{"groupBy.fieldId", "no field zz in this table", ids}});
    }
    {
        auto s = base();
        s.series = AggregateSeries{"zz", {}, {}};
        cases.push_back({"missing series field", s,
                         AggregateProblem{"series.fieldId", "no field zz in this table", ids}});
    }
    {
        // This refusal is reported against the whole spec, with no suggestions.
        auto s = base();
        s.group_by = GroupBy{"fld_a", {}, true, {}};
        cases.push_back(
            {"found by", s, AggregateProblem{"spec", "found by group is not valid here", {}}});
    }
    {
        auto s = base();
        s.limit = 1000;
        s.series = AggregateSeries{"fld_a", {}, 11};
        cases.push_back({"series limit", s,
                         AggregateProblem{"series.limit", "series limit is not valid here", {}}});
    }
    {
        // Only the date field is suggested here, unlike the missing field cases, which list every
        // id.
        auto s = base();
        s.group_by = GroupBy{"fld_a", {}, false, TimeBucket::Week};
        cases.push_back(
            {"time bucket on text", s,
             AggregateProblem{
                 "groupBy.timeBucket",
                 "a time bucket needs a date field or a date formula; Name is a text field",
                 {"at"}}});
    }
    // Comparing optionals covers both outcomes: an accepted spec must give an empty one, and a
    // refusal must match in path, message and suggestions.
    for (const auto& c : cases) EXPECT_EQ(aggregate_problem(c.spec, fs), c.want) << c.name;
}

}  // namespace
}  // namespace zevadev::query
