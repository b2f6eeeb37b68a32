/*
 * Pins the JSON text form of filter and sort specs in both directions: which inputs the readers
 * accept, what the error text says for refused ones, and the exact bytes the writers produce.
 * Filters go through parse_filter_spec_json and filter_spec_to_json, sorts through read_sort_spec
 * and sort_spec_to_json. Error texts are matched by substring, while written text is compared
 * whole. The last test joins both sides by reading written text back and writing it again.
 */
#include "zevadev/query/filter_spec_json.hpp"

#include <gtest/gtest.h>

namespace zevadev::query {
namespace {

using V = FilterValue;

// Splices value in as raw JSON without quoting or escaping, so a case can pass an object, an array
// or a bare literal. Passing 5 gives "value":5, and a JSON string has to bring its own quotes.
std::string spec_with_value(const std::string& value) {
    return R"({"root":{"combinator":"and","items":[{"field_id":"f","operator":"eq","value":)" +
           value + "}]}}";
}

TEST(FilterSpecJson, ReadsAndRefusesByTheRules) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: reads
    };
    // Neighbouring rows mark where a rule stops. The key fieldId reads alone, clashes when
    // field_id stands beside it, and is unknown as FieldId. An extra key is refused under kind
    // text but ignored under kind none. The number 1e400 is valid JSON but lies beyond the range
    // of a double. With 128 open brackets the depth limit answers, with 127 the ordinary syntax
    // error does.
    const std::vector<Case> cases = {
        {"empty and root", R"({"root":{"combinator":"and","items":[]}})", ""},
        {"nested group",
         R"({"root":{"combinator":"or","items":[],"groups":[{"combinator":"and","items":[]}]}})",
         ""},
        {"alias fieldId",
         R"({"root":{"combinator":"and","items":[{"fieldId":"f","operator":"is_empty","value":{"kind":"none"}}]}})",
         ""},
        {"both names",
         R"({"root":{"combinator":"and","items":[{"fieldId":"f","field_id":"g","operator":"is_empty","value":{"kind":"none"}}]}})",
         "duplicate field `field_id`"},
        {"wrong case key", R"({"root":{"combinator":"and","items":[{"FieldId":"f"}]}})",
         "unknown field `FieldId`, expected one of `fieldId`, `field_id`, `operator`, `value`, "
         "`jsonPath`, `json_path`"},
        {"groups null", R"({"root":{"combinator":"and","items":[],"groups":null}})",
         "invalid type"},
        {"missing operator",
         R"({"root":{"combinator":"and","items":[{"field_id":"f","value":{"kind":"none"}}]}})",
         "missing field `operator`"},
        {"kind after payload", spec_with_value(R"({"value":5,"kind":"number"})"), ""},
        {"huge number", spec_with_value(R"({"kind":"number","value":1e400})"), "filter number"},
        {"number as string", spec_with_value(R"({"kind":"number","value":"5"})"),
         "expected a JSON number"},
        {"mixed number list", spec_with_value(R"({"kind":"number_list","values":[1,"2"]})"),
         "expected a JSON number"},
        {"none ignores keys", spec_with_value(R"({"kind":"none","value":123})"), ""},
        {"extra payload key", spec_with_value(R"({"kind":"text","value":"a","extra":1})"),
         "unknown field `extra`, expected `value`"},
        {"capital kind", spec_with_value(R"({"kind":"Text","value":"a"})"),
         "unknown variant `Text`, expected one of `text`"},
        {"missing kind", spec_with_value(R"({"value":1})"), "missing field `kind`"},
        {"value as number", spec_with_value("5"), "missing field `kind`"},
        {"value as string", spec_with_value(R"("a")"),
         "expected internally tagged enum FilterValue"},
        {"capital operator",
         R"({"root":{"combinator":"and","items":[{"field_id":"f","operator":"EQ","value":{"kind":"none"}}]}})",
         "unknown variant `EQ`"},
        {"trailing text", R"({"root":{"combinator":"and","items":[]}} x)", "trailing characters"},
        {"positional forms", R"([["and",[["f","eq",["number",5]]]]])", ""},
        {"short spec array", "[]", "invalid length 0, expected struct FilterSpec with 1 element"},
        {"short value array", spec_with_value(R"(["date_range","2024-01-01"])"),
         "invalid length 1, expected struct variant FilterValue::DateRange with 2 elements"},
        {"too deep", std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded"},
        {"127 open is no fault of depth", std::string(127, '[') + std::string(127, ']'),
         "expected value"},
    };
    for (const auto& c : cases) {
        auto r = parse_filter_spec_json(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error().text());
        } else {
            // ASSERT leaves the whole test, remaining cases included, because the checks below
            // read r.error(), which exists only after a refusal.
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_NE(r.error().text().find(c.error), std::string::npos)
                << c.name << ": " << r.error().text();
            // The position must be there for errors of meaning too, such as a missing field, and
            // not just for broken syntax.
            EXPECT_NE(r.error().text().find(" at line "), std::string::npos) << c.name;
        }
    }
    // The table shows that this text reads; here the values must also land in the right members.
    // From the outside in, the arrays are the spec, the group (combinator, items), the condition
    // (field, operator, value) and the value (kind, payload).
    auto positional = parse_filter_spec_json(R"([["and",[["f","eq",["number",5]]]]])");
    ASSERT_TRUE(positional.has_value());
    EXPECT_EQ(positional->root.conditions.at(0).op, FilterOperator::Eq);
    EXPECT_EQ(positional->root.conditions.at(0).value.get<V::Number>()->value, 5.0);
}

TEST(FilterSpecJson, SortSpecs) {
    EXPECT_TRUE(read_sort_spec(R"({"keys":[]})").has_value());
    // The direction may be an object with a null payload, {"desc":null}, and means the same as the
    // string "desc". A null json_path reads as no path.
    auto desc =
        read_sort_spec(R"({"keys":[{"fieldId":"f","direction":{"desc":null},"json_path":null}]})");
    ASSERT_TRUE(desc.has_value());
    EXPECT_EQ(desc->keys.at(0).direction, SortDirection::Descending);
    EXPECT_FALSE(desc->keys.at(0).json_path.has_value());
    auto up = read_sort_spec(R"({"keys":[{"field_id":"f","direction":"up"}]})");
    ASSERT_FALSE(up.has_value());
    EXPECT_NE(up.error().text().find("unknown variant `up`, expected `asc` or `desc`"),
              std::string::npos);
    // Direction has no default: leaving it out is an error, not an ascending sort.
    auto missing = read_sort_spec(R"({"keys":[{"field_id":"f"}]})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().text().find("missing field `direction`"), std::string::npos);
}

TEST(FilterSpecJson, WriterIsByteExactAndReadsBack) {
    // A group without child groups is written without the "groups" key, while "items" stays even
    // when empty.
    EXPECT_EQ(filter_spec_to_json({}), R"({"root":{"combinator":"and","items":[]}})");
    EXPECT_EQ(sort_spec_to_json({}), R"({"keys":[]})");

    FilterSpec spec;
    spec.root.conditions.push_back({"f", FilterOperator::Eq, {V::Number{5}}, {}});
    // The list covers the number formats: 1 is written as 1.0, 0.5 stays as it is and 1e20 becomes
    // 1e+20.
    spec.root.conditions.push_back(
        {"g", FilterOperator::IsAnyOf, {V::NumberList{{1, 0.5, 1e20}}}, "/a"});
    spec.root.conditions.push_back({"h", FilterOperator::Is, {V::Text{"q\"\n\x1f"}}, {}});
    FilterGroup child;
    child.combinator = FilterCombinator::Or;
    child.conditions.push_back(
        {"d", FilterOperator::Between, {V::DateRange{"2024-01-01", "2024-01-02"}}, {}});
    child.conditions.push_back({"n", FilterOperator::IsEmpty, {V::None{}}, {}});
    spec.root.groups.push_back(child);
    const std::string text = filter_spec_to_json(spec);
    EXPECT_EQ(
        text,
        R"({"root":{"combinator":"and","items":[)"
        R"({"field_id":"f","operator":"eq","value":{"kind":"number","value":5.0},"json_path":null},)"
        R"({"field_id":"g","operator":"is_any_of","value":{"kind":"number_list","values":[1.0,0.5,1e+20]},"json_path":"/a"},)"
        R"({"field_id":"h","operator":"is","value":{"kind":"text","value":"q\"\n\u001f"},"json_path":null}],)"
        R"("groups":[{"combinator":"or","items":[)"
        R"({"field_id":"d","operator":"between","value":{"kind":"date_range","start":"2024-01-01","end":"2024-01-02"},"json_path":null},)"
        R"({"field_id":"n","operator":"is_empty","value":{"kind":"none"},"json_path":null}]}]}})");
    auto back = parse_filter_spec_json(text);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    // Equal structure and, below, equal text: the second write would show a difference in form
    // that the comparison of groups does not look at.
    EXPECT_TRUE(filter_group_eq(back->root, spec.root));
    EXPECT_EQ(filter_spec_to_json(*back), text);

    // Two keys on one field are kept in their order. A missing path is left out of a sort key,
    // whereas a filter condition writes "json_path":null.
    SortSpec sort{{{"f", {}, SortDirection::Descending}, {"f", "/a", SortDirection::Ascending}}};
    EXPECT_EQ(
        sort_spec_to_json(sort),
        R"({"keys":[{"field_id":"f","direction":"desc"},{"field_id":"f","direction":"asc","json_path":"/a"}]})");
    auto sort_back = read_sort_spec(sort_spec_to_json(sort));
    ASSERT_TRUE(sort_back.has_value());
    EXPECT_EQ(sort_spec_to_json(*sort_back), sort_spec_to_json(sort));
}

}  // namespace
}  // namespace zevadev::query
