/*
 * Checks the SQL that views are built from: cell reads, sort keys, ORDER BY lists, keyset
 * conditions for paging, and filters. Most tests compare the generated text and its parameters
 * without running anything; the last runs an unnest join on an in-memory database. Field lookups
 * go through one shared list, and errors are told apart by label. Placeholders are positional, so
 * the order of the parameters matters as much as the text.
 */
#include "zevadev/query/view_query.hpp"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "test_db.hpp"
#include "zevadev/query/field_sql.hpp"
#include "zevadev/query/filter.hpp"

namespace zevadev::query {
namespace {

using model::Field;
using model::FieldType;
using O = FilterOperator;
using V = FilterValue;

// Tests pick fields by index, fs[0] for the text field and fs[5] for the JSON one, so new fields
// belong at the end. The order of the choices a, b, c sets the ranks expected when sorting by a
// select.
std::vector<Field> fields() {
    model::SelectConfig three;
    three.choices = {{model::ChoiceColor::Blue, "a", "A"},
                     {model::ChoiceColor::Cyan, "b", "B"},
                     {model::ChoiceColor::Teal, "c", "C"}};
    return {{"name", "name", "Name", FieldType::text()},
            {"n", "n", "N", FieldType::number()},
            {"s", "s", "S", FieldType::single_select(three)},
            {"m", "m", "M", FieldType::multi_select(three)},
            {"empty_s", "empty_s", "E", FieldType::single_select({})},
            {"j", "j", "J", FieldType::json()},
            {"u", "u", "U", FieldType::url()},
            {"blank", "blank", "Blank", FieldType::formula({})}};
}

// Copies the label into a string of its own, so it stays valid after the temporary result that
// held the error is gone.
std::string label_of(const model::StorageError& e) {
    return std::string(e.label());
}

TEST(FieldSql, CellReadsBindTheCellPath) {
    const auto fs = fields();
    auto text = field_value_sql(fs[0]);
    ASSERT_TRUE(text.has_value());
    // A cell that is not JSON text gives NULL because the CASE has no ELSE, and NULLIF makes an
    // empty string NULL too. Blank and absent text therefore behave alike.
    EXPECT_EQ(
        text->sql,
        "CASE WHEN json_type(d.fields, ?) = 'text' THEN NULLIF(json_extract(d.fields, ?), '') END");
    // The path is bound once per placeholder, so the same value appears twice.
    EXPECT_EQ(text->params, (std::vector<SqlParam>(2, SqlText{"$.\"name\""})));
    auto json = field_value_sql(fs[5]);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(json->params.size(), 3u);
    auto pointer = json_path_value_sql(fs[5], "/a/0", true);
    ASSERT_TRUE(pointer.has_value());
    EXPECT_EQ(pointer->params.size(), 8u);
    EXPECT_EQ(label_of(json_path_value_sql(fs[0], "/a", false).error()), "json path field type");
    // The id sits between double quotes inside the JSON path, and a quote in it would end the name
    // early.
    EXPECT_EQ(label_of(field_json_path("a\"b").error()), "field id");
    EXPECT_EQ(*field_json_path("abc"), "$.\"abc\"");
}

TEST(SortKeys, ValidationAndTerms) {
    const auto fs = fields();
    using D = SortDirection;
    struct Case {
        const char* name;
        std::vector<SortKey> keys;
        const char* error;
    };
    // Three keys are accepted and four refused. Repeating a field is an error even with the
    // opposite direction, and a system name such as _created_at takes no path. A formula without
    // an expression cannot be sorted by.
    const std::vector<Case> cases = {
        {"three keys",
         {{"name", {}, D::Ascending}, {"n", {}, D::Descending}, {"_created_at", {}, D::Ascending}},
         nullptr},
        {"four keys",
         {{"name", {}, D::Ascending},
          {"n", {}, D::Ascending},
          {"s", {}, D::Ascending},
          {"m", {}, D::Ascending}},
         "sort keys"},
        {"same field twice",
         {{"name", {}, D::Ascending}, {"name", {}, D::Descending}},
         "sort field"},
        {"system name with a path", {{"_created_at", "/a", D::Ascending}}, "sort field"},
        {"unknown field", {{"nope", {}, D::Ascending}}, "sort field"},
        {"blank formula", {{"blank", {}, D::Ascending}}, "sort field"},
    };
    for (const auto& c : cases) {
        auto r = validate_sort_keys(c.keys, fs);
        if (!c.error) {
            EXPECT_TRUE(r.has_value()) << c.name;
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(label_of(r.error()), c.error) << c.name;
        }
    }
    auto created = compile_sort_key({"_created_at", {}, D::Ascending}, fs);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->ordering.size(), 1u);
    EXPECT_EQ(created->ordering[0].sql, "r.created_at_utc_ms");

    auto select = compile_sort_key({"s", {}, D::Ascending}, fs);
    ASSERT_TRUE(select.has_value());
    ASSERT_EQ(select->ordering.size(), 1u);
    // Sorting follows the order of the choices, not their ids or names: a cell holding b ranks 1.
    // NULL and ids that are no longer choices match no WHEN and get 3, after the known ones.
    EXPECT_EQ(select->ordering[0].sql, "CASE " + select->value.sql +
                                           " WHEN ? THEN 0 WHEN ? THEN 1 WHEN ? THEN 2 ELSE 3 END");
    // The value's own placeholders come first in the text, so its parameters come before the
    // choice ids.
    std::vector<SqlParam> want = select->value.params;
    want.insert(want.end(), {SqlText{"a"}, SqlText{"b"}, SqlText{"c"}});
    EXPECT_EQ(select->ordering[0].params, want);
    EXPECT_TRUE(select->is_select);

    auto no_choices = compile_sort_key({"empty_s", {}, D::Ascending}, fs);
    ASSERT_TRUE(no_choices.has_value());
    // A CASE needs at least one WHEN, so a select without choices sorts by a constant and leaves
    // the order to the later terms.
    EXPECT_EQ(no_choices->ordering[0].sql, "0");
    auto multi = compile_sort_key({"m", {}, D::Ascending}, fs);
    ASSERT_TRUE(multi.has_value());
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(multi->ordering[0].sql.rfind("CASE json_extract(", 0), 0u);
}

TEST(ViewQuery, OrderByLists) {
    const auto fs = fields();
    RelativeDateContext clock;
    // With no filter and no sort, no cell is read, so the join is left out. The condition 1 = 1
    // still lets the caller write a WHERE clause.
    auto plain = compile_view_query({}, {}, fs, clock);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->join, "");
    EXPECT_EQ(plain->filter.sql, "1 = 1");
    EXPECT_EQ(plain->order_by, "r.position ASC, r.id ASC");
    // The id breaks ties between equal positions, so the order is total. Reversing has to flip
    // each term, or paging backwards would visit rows in another order.
    EXPECT_EQ(plain->reverse_order_by, "r.position DESC, r.id DESC");

    const std::vector<SortKey> desc_text = {{"name", {}, SortDirection::Descending}};
    auto q = compile_view_query({}, desc_text, fs, clock);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->join, kCellJoin);
    const std::string e = field_value_sql(fs[0])->sql;
    // The NULL flag stays ascending in a descending sort, so blanks come last either way. Text is
    // compared without case first, then exactly, to separate values such as Foo and foo.
    EXPECT_EQ(q->order_by, "CASE WHEN " + e + " IS NULL THEN 1 ELSE 0 END ASC, lower(" + e +
                               ") DESC, " + e + " DESC, r.position ASC, r.id ASC");
    // Here the flag is flipped as well, because this list must be the exact mirror of the first.
    EXPECT_EQ(q->reverse_order_by, "CASE WHEN " + e + " IS NULL THEN 1 ELSE 0 END DESC, lower(" +
                                       e + ") ASC, " + e + " ASC, r.position DESC, r.id DESC");
    EXPECT_EQ(q->order_params.size(), 6u);  // the value's two paths, three times

    const std::vector<SortKey> modified = {{"_modified_at", {}, SortDirection::Descending}};
    auto m = compile_view_query({}, modified, fs, clock);
    ASSERT_TRUE(m.has_value());
    // The time column is in the record table and declared NOT NULL, so it needs neither a NULL
    // flag nor the cell join.
    EXPECT_EQ(m->order_by, "r.updated_at_utc_ms DESC, r.position ASC, r.id ASC");

    // A bad filter is reported before a bad sort.
    FilterSpec bad;
    bad.root.conditions.push_back({"nope", O::IsEmpty, {V::None{}}, {}});
    const std::vector<SortKey> bad_sort = {{"nope", {}, SortDirection::Ascending}};
    EXPECT_EQ(label_of(compile_view_query(bad, bad_sort, fs, clock).error()), "filter field");
}

TEST(Keyset, AlternativesFollowTheOrdering) {
    const auto fs = fields();
    const std::vector<SortKey> keys = {{"name", {}, SortDirection::Ascending}};
    // The condition picks rows after the cursor by following the ORDER BY term by term.
    auto text = compile_keyset_condition(
        keys, {0, {CursorValue{CursorValue::Text{"Foo"}}}, "rec_1"}, fs, KeysetDirection::After);
    ASSERT_TRUE(text.has_value());
    auto count = [](const std::string& s, const std::string& part) {
        std::size_t n = 0;
        for (auto at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
        return n;
    };
    // The five alternatives match the five terms: NULL flag, lowered text, exact text, position
    // and id. Each applies when the earlier terms are equal. The count is of separators, so four
    // means five parts.
    EXPECT_EQ(count(text->sql, ") OR ("), 4u);  // five alternatives
    // The cursor holds Foo, but the lowered term has to be compared with foo.
    EXPECT_NE(std::find(text->params.begin(), text->params.end(), SqlParam{SqlText{"foo"}}),
              text->params.end());

    auto null_value =
        compile_keyset_condition(keys, {0, {CursorValue{}}, "rec_1"}, fs, KeysetDirection::After);
    ASSERT_TRUE(null_value.has_value());
    // With a NULL value the two text terms drop out, as comparing with NULL is never true in SQL.
    // The flag, position and id remain.
    EXPECT_EQ(count(null_value->sql, ") OR ("), 2u);  // three alternatives

    struct Case {
        const char* name;
        std::vector<SortKey> keys;
        QueryCursor cursor;
        const char* error;
    };
    // Each key needs one cursor value of a kind that fits it: text does not fit a select, which
    // sorts by rank, or a number. A text reference has to be replaced by its text before the
    // condition is compiled.
    const std::vector<Case> errors = {
        {"no keys", {}, {0, {}, "r"}, "sort"},
        {"select with text",
         {{"s", {}, SortDirection::Ascending}},
         {0, {CursorValue{CursorValue::Text{"a"}}}, "r"},
         "cursor"},
        {"number with text",
         {{"n", {}, SortDirection::Ascending}},
         {0, {CursorValue{CursorValue::Text{"a"}}}, "r"},
         "cursor"},
        {"two keys, one value",
         {{"n", {}, SortDirection::Ascending}, {"name", {}, SortDirection::Ascending}},
         {0, {CursorValue{}}, "r"},
         "cursor"},
        {"unresolved reference",
         {{"name", {}, SortDirection::Ascending}},
         {0, {CursorValue{CursorValue::TextReference{std::string(64, 'a')}}}, "r"},
         "cursor"},
    };
    for (const auto& c : errors) {
        auto r = compile_keyset_condition(c.keys, c.cursor, fs, KeysetDirection::After);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(label_of(r.error()), c.error) << c.name;
    }
}

TEST(FilterValidation, FirstProblemWins) {
    const auto fs = fields();
    auto cond = [](std::string f, O op, FilterValue v, std::optional<std::string> p = {}) {
        return FilterCondition{std::move(f), op, std::move(v), std::move(p)};
    };
    auto one = [](FilterCondition c) {
        FilterSpec s;
        s.root.conditions.push_back(std::move(c));
        return s;
    };
    // The root counts as level one, so the loop adds depth - 1 groups and nested(3) is a root with
    // two levels below. The pointer stays valid because each groups vector receives a single
    // element and is not grown again.
    auto nested = [](int depth) {
        FilterSpec s;
        FilterGroup* g = &s.root;
        for (int i = 1; i < depth; ++i) {
            g->groups.emplace_back();
            g = &g->groups.back();
        }
        g->conditions.push_back({"n", O::IsEmpty, {V::None{}}, {}});
        return s;
    };
    FilterSpec many;
    // Three groups of seven make 21 conditions. No single group is large, so the refusal shows
    // that the limit counts the whole tree.
    for (int i = 0; i < 3; ++i) {
        FilterGroup g;
        for (int k = 0; k < 7; ++k) g.conditions.push_back({"n", O::IsEmpty, {V::None{}}, {}});
        many.root.groups.push_back(g);
    }
    FilterSpec empty_child;
    // The child holds nothing but an empty group, so there is no condition anywhere below the
    // root. An empty root, as in the default filter, is accepted.
    empty_child.root.groups.emplace_back();
    empty_child.root.groups.back().groups.emplace_back();
    // The middle group has no condition of its own, only a subgroup that has one, and that is
    // enough.
    FilterSpec child_with_grandchild = nested(3);
    struct Case {
        const char* name;
        FilterSpec spec;
        const char* error;
    };
    // Limits are tested on both sides where they matter: 1,024 characters pass and 1,025 do not. A
    // range may have equal ends but not reversed ones. Dates must exist and be padded, so
    // 2024-02-30 and 2024-1-5 both fail. A path needs a JSON field and may not hold the array
    // marker -, which belongs to unnesting. The label also shows which check spoke first: a path
    // on _created_at is reported as a field problem, though Eq with a number is accepted there.
    const std::vector<Case> cases = {
        {"default filter", {}, nullptr},
        {"depth 3", nested(3), nullptr},
        {"depth 4", nested(4), "filter depth"},
        {"21 conditions", many, "filter conditions"},
        {"empty nested group", empty_child, "filter group"},
        {"group with only a subgroup", child_with_grandchild, nullptr},
        {"text at the limit", one(cond("name", O::Is, {V::Text{std::string(1024, 'x')}})), nullptr},
        {"text over the limit", one(cond("name", O::Is, {V::Text{std::string(1025, 'x')}})),
         "filter text"},
        {"empty list", one(cond("name", O::IsAnyOf, {V::TextList{}})), "filter text list"},
        {"51 items",
         one(cond("name", O::IsAnyOf, {V::TextList{std::vector<std::string>(51, "a")}})),
         "filter text list"},
        {"no such day", one(cond("_created_at", O::Is, {V::Date{"2024-02-30"}})), "filter date"},
        {"short day", one(cond("_created_at", O::Is, {V::Date{"2024-1-5"}})), "filter date"},
        {"reversed range",
         one(cond("_created_at", O::Between, {V::DateRange{"2024-03-02", "2024-03-01"}})),
         "filter date range"},
        {"one-day range",
         one(cond("_created_at", O::Between, {V::DateRange{"2024-03-01", "2024-03-01"}})), nullptr},
        {"equal number range", one(cond("n", O::Between, {V::NumberRange{2, 2}})), nullptr},
        {"eq on created", one(cond("_created_at", O::Eq, {V::Number{5}})), nullptr},
        {"contains on created", one(cond("_created_at", O::Contains, {V::Text{"a"}})),
         "filter condition"},
        {"pointer on created", one(cond("_created_at", O::Eq, {V::Number{5}}, "/a")),
         "filter field"},
        {"pointer on text", one(cond("name", O::Is, {V::Text{"a"}}, "/a")), "json path field type"},
        {"unnest pointer", one(cond("j", O::Is, {V::Text{"a"}}, "/items/-/name")),
         "json path unnest"},
        {"contains on select", one(cond("s", O::Contains, {V::Text{"a"}})), "filter condition"},
        {"domain with slash", one(cond("u", O::DomainIs, {V::Text{"a.com/x"}})), "filter domain"},
        {"domain on text", one(cond("name", O::DomainIs, {V::Text{"a.com"}})), "filter condition"},
        {"eq with text", one(cond("n", O::Eq, {V::Text{"a"}})), "filter condition"},
        {"contains with number", one(cond("name", O::Contains, {V::Number{1}})),
         "filter condition"},
        {"unknown field", one(cond("zz", O::IsEmpty, {V::None{}})), "filter field"},
    };
    for (const auto& c : cases) {
        auto r = validate_filter_spec(c.spec, fs);
        if (!c.error) {
            // GoogleTest evaluates the streamed message only on failure, so error() is not called
            // on a valid result.
            EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().debug();
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(label_of(r.error()), c.error) << c.name;
        }
    }
}

// Looks at how groups nest in the SQL, how two groups are merged, and when groups count as equal.
TEST(FilterCompile, GroupsAndMerges) {
    const auto fs = fields();
    auto c = [](std::string f) {
        return FilterCondition{std::move(f), O::IsEmpty, {V::None{}}, {}};
    };
    FilterSpec spec;
    spec.root.combinator = FilterCombinator::Or;
    spec.root.conditions = {c("n"), c("name")};
    FilterGroup inner;
    inner.conditions = {c("s"), c("u")};
    spec.root.groups.push_back(inner);
    auto sql = compile_filter(spec, fs, {});
    ASSERT_TRUE(sql.has_value());
    // Compiles a condition alone, so the expected text below depends on the bracketing and not on
    // the SQL of each condition.
    auto piece = [&](const FilterCondition& cond) {
        return compile_filter_condition(cond, fs, {})->sql;
    };
    // Conditions come before subgroups, each part in its own brackets. The inner AND gets a pair
    // around the whole group, which keeps it together under the outer OR.
    EXPECT_EQ(sql->sql, "(" + piece(c("n")) + ") OR (" + piece(c("name")) + ") OR ((" +
                            piece(c("s")) + ") AND (" + piece(c("u")) + "))");

    // With a single condition, OR and AND mean the same, so this group can be merged flat: one
    // condition and two make three, with no subgroups. The ids are not in the field list, which
    // merging does not consult.
    FilterGroup x;
    x.combinator = FilterCombinator::Or;
    x.conditions = {c("x")};
    FilterGroup yz;
    yz.conditions = {c("y"), c("z")};
    auto merged = merge_filters_and(x, yz);
    EXPECT_EQ(merged.conditions.size(), 3u);
    EXPECT_TRUE(merged.groups.empty());
    FilterGroup or2 = x;
    // With two conditions the OR matters. Flattening it into an AND would change the result, so
    // both sides are kept whole as subgroups.
    or2.conditions.push_back(c("w"));
    auto both = merge_filters_and(or2, or2);
    EXPECT_TRUE(both.conditions.empty());
    EXPECT_EQ(both.groups.size(), 2u);

    FilterGroup a, b;
    a.conditions = {c("x"), c("y")};
    b.conditions = {c("y"), c("x")};
    // Equality depends on order: the same two conditions swapped make a different group, even
    // though they select the same records.
    EXPECT_FALSE(filter_group_eq(a, b));
    FilterGroup nan;
    nan.conditions.push_back({"n", O::Eq, {V::Number{std::nan("")}}, {}});
    // NaN is not equal to itself, so a group holding one does not even equal itself.
    EXPECT_FALSE(filter_group_eq(nan, nan));
}

}  // namespace
}  // namespace zevadev::query

namespace zevadev::query {
namespace {

TEST(FieldSql, UnnestJoinGroupsArrayElements) {
    const model::Field j{"j", "j", "J", model::FieldType::json()};
    testing::TestDb db;
    // The cell is a JSON string that itself contains JSON text, hence the escaped quotes, and has
    // to be parsed a second time before its items can be reached.
    db.add_record("r1", 0, R"({"j":"{\"items\":[{\"name\":\"a\"},{\"name\":\"b\"}]}"})");
    db.add_record("r2", 1, R"({"j":"{\"items\":[{\"name\":\"a\"}]}"})");
    // Text that is not JSON must add no rows and must not make the statement fail.
    db.add_record("r3", 2, R"({"j":"not json"})");
    struct Case {
        const char* pointer;
        std::vector<std::string> want;  // element values with their counts
    };
    // The marker - stands for each array element. Name a occurs in r1 and r2 and b only in r1,
    // giving a|2 and b|1. Without a suffix the elements are whole objects, grouped by their JSON
    // text.
    const std::vector<Case> cases = {
        {"/items/-/name", {"a|2", "b|1"}},
        {"/items/-", {"{\"name\":\"a\"}|2", "{\"name\":\"b\"}|1"}},
    };
    for (const auto& c : cases) {
        auto source = json_unnest_join(j, c.pointer);
        ASSERT_TRUE(source.has_value()) << c.pointer;
        // The fragments fill the {} places in order, first the element, then the join. Their
        // parameters must follow that same order, because SQLite binds by position.
        SqlFragment sql = sql_format("SELECT {}, COUNT(*) FROM local_records r " +
                                         std::string(kCellJoin) + " {} GROUP BY 1 ORDER BY 1",
                                     {&source->element, &source->join});
        std::vector<std::string> got;
        for (auto& row : db.rows(sql)) got.push_back(row[0] + "|" + row[1]);
        EXPECT_EQ(got, c.want) << c.pointer;
    }
    // An empty prefix means that the whole document is the array.
    auto whole = split_unnest_path("/-/name");
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->prefix, "");
    EXPECT_EQ(whole->suffix, "/name");
    // Exactly one marker is required: two are refused here and none on the next line, under the
    // same label.
    EXPECT_EQ(split_unnest_path("/a/-/b/-").error().label(), "json path unnest");
    EXPECT_EQ(split_unnest_path("/a/b").error().label(), "json path unnest");
    const model::Field t{"t", "t", "T", model::FieldType::text()};
    EXPECT_EQ(json_unnest_join(t, "/-").error().label(), "json path field type");
}

}  // namespace
}  // namespace zevadev::query
