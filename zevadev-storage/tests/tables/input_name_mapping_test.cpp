/*
 * Checks how a method's inputs get bound to table columns when the bindings were written by name
 * or left out. A small catalog with two known method shapes is installed around each fixture test,
 * so auto_map_inputs_by_name has required inputs and alternative groups to fill from a fixed
 * profile of columns. The results are read back as bound field ids and as notes, which record the
 * bindings the mapping changed or added. A last test, without the catalog, builds a profile from a
 * field list and checks where it is cut.
 */
#include "zevadev/storage/tables/input_name_mapping.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "zevadev/storage/catalog_view.hpp"

namespace zevadev::storage {
namespace {

using model::InputBinding;
using model::StorageError;

// The method "find" needs "company_name"; "search" takes ["query"] or ["first_name", "last_name"].
class ShapeCatalog final : public CatalogView {
public:
    bool built_in_installed() const override { return true; }
    bool provider_listed(std::string_view) const override { return true; }
    bool method_backs_column(std::string_view, std::string_view) const override { return true; }
    CatalogGate built_in_method_gate(std::string_view, std::string_view) const override {
        return CatalogGate::not_built_in;
    }
    std::optional<CatalogMethodShape> method_shape(std::string_view, std::string_view method) const override {
        CatalogMethodShape shape;
        if (method == "find") {
            shape.required_inputs = {"company_name"};
            return shape;
        }
        if (method == "search") {
            shape.one_of = {{"query"}, {"first_name", "last_name"}};
            return shape;
        }
        // The tests use the method "other" to land here: without a shape there are no inputs to
        // fill, so only bindings already in the map can change.
        return std::nullopt;
    }
    std::optional<std::string> input_key_alias(std::string_view, std::string_view, std::string_view) const override {
        return std::nullopt;
    }
};

class InputNameMapping : public ::testing::Test {
protected:
    void SetUp() override { install_catalog_view(&catalog); }
    // The catalog is a member of the fixture and dies with it, so the installed pointer has to be
    // cleared here, or a later lookup would reach a destroyed object.
    void TearDown() override { install_catalog_view(nullptr); }
    static model::EnrichmentConfig config(const char* method, model::InputMap map = {}) {
        model::EnrichmentConfig c;
        c.provider_id = "prov";
        c.method_id = method;
        c.input_map = std::move(map);
        return c;
    }
    // Both placeholders contain angle brackets, which no field id here does, so a missing binding
    // and a binding of another kind each fail a comparison with a readable value.
    static std::string bound(const model::EnrichmentConfig& c, const std::string& input) {
        auto it = c.input_map.find(input);
        if (it == c.input_map.end()) return "<unbound>";
        const auto* f = it->second.if_field_id();
        return f ? f->field_id : "<other>";
    }
    ShapeCatalog catalog;
    // The two email columns are equally close to an input such as email, and the JSON column
    // shares the word Company with two text columns; the cases below lean on both.
    std::vector<ProfiledField> profile = {
        {"f_name", "Company Name", "text"}, {"f_domain", "Company Domain", "text"},
        {"f_first", "First Name", "text"},  {"f_last", "Last Name", "text"},
        {"f_raw", "Company Notes", "json"}, {"f_work", "Work Email", "email"},
        {"f_home", "Personal Email", "email"},
    };
};

TEST_F(InputNameMapping, FieldBindingsByIdLabelOrCloseName) {
    struct Case {
        const char* name;
        std::string written;
        std::string bound_after;
        std::size_t notes;
    };
    const Case cases[] = {
        {"an existing id stays", "f_domain", "f_domain", 0},
        {"an id of a JSON field stays too", "f_raw", "f_raw", 0},
        {"a label in another case stays as written", "  company domain ", "  company domain ", 0},
        {"a misspelt label becomes the column's id", "Compnay Domain", "f_domain", 1},
    };
    for (const auto& c : cases) {
        // "Compnay Domain" has two letters swapped, is replaced by f_domain and leaves one note. "
        // company domain " equals a label apart from case and outer spaces, so it counts as
        // resolved and keeps even its spaces.
        auto mapped = auto_map_inputs_by_name(profile, config("other", {{"domain", InputBinding::field_id(c.written)}}));
        ASSERT_TRUE(mapped) << c.name << ": " << mapped.error().display();
        EXPECT_EQ(bound(mapped->config, "domain"), c.bound_after) << c.name;
        ASSERT_EQ(mapped->notes.size(), c.notes) << c.name;
        if (c.notes == 1) {
            EXPECT_EQ(mapped->notes[0].input, "domain");
            EXPECT_EQ(mapped->notes[0].field_id, "f_domain");
            EXPECT_EQ(mapped->notes[0].label, "Company Domain");
            EXPECT_FALSE(mapped->notes[0].reason.empty());
        }
    }

    // Work Email and Personal Email both fit "E-mail", so the mapping fails and names both instead
    // of picking one. The candidates are searched for, not compared as a list, which leaves their
    // order open.
    auto ambiguous = auto_map_inputs_by_name(profile, config("other", {{"email", InputBinding::field_id("E-mail")}}));
    ASSERT_FALSE(ambiguous);
    ASSERT_EQ(ambiguous.error().kind(), model::StorageErrorKind::UnresolvedName) << ambiguous.error().display();
    EXPECT_EQ(ambiguous.error().unresolved_name().name, "E-mail");
    const auto& offered = ambiguous.error().unresolved_name().candidates;
    EXPECT_NE(std::ranges::find(offered, std::string("Work Email")), offered.end());
    EXPECT_NE(std::ranges::find(offered, std::string("Personal Email")), offered.end());

    // Without candidates nothing is scored: the binding stays for the configuration check.
    const std::vector<ProfiledField> only_json = {{"f_raw", "Company Notes", "json"}, {"f_enr", "Enriched", "enrichment"}};
    auto kept = auto_map_inputs_by_name(only_json, config("find", {{"domain", InputBinding::field_id("Domain")}}));
    ASSERT_TRUE(kept);
    EXPECT_EQ(bound(kept->config, "domain"), "Domain");
    EXPECT_EQ(bound(kept->config, "company_name"), "<unbound>");
    EXPECT_TRUE(kept->notes.empty());
}

TEST_F(InputNameMapping, UnboundInputsFilledByMeaning) {
    auto required = auto_map_inputs_by_name(profile, config("find"));
    ASSERT_TRUE(required);
    EXPECT_EQ(bound(required->config, "company_name"), "f_name");
    ASSERT_EQ(required->notes.size(), 1u);
    EXPECT_EQ(required->notes[0].input, "company_name");

    // A required input that no column fits is no error: the call succeeds, leaves company_name
    // unbound and writes no note.
    const std::vector<ProfiledField> unrelated = {{"f_x", "Revenue", "number"}};
    auto missing = auto_map_inputs_by_name(unrelated, config("find"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(bound(missing->config, "company_name"), "<unbound>");
    EXPECT_TRUE(missing->notes.empty());

    // No "query" column: the first group whose inputs all match is the two names.
    auto group = auto_map_inputs_by_name(profile, config("search"));
    ASSERT_TRUE(group);
    EXPECT_EQ(bound(group->config, "first_name"), "f_first");
    EXPECT_EQ(bound(group->config, "last_name"), "f_last");
    EXPECT_EQ(bound(group->config, "query"), "<unbound>");
    EXPECT_EQ(group->notes.size(), 2u);

    // A complete group needs nothing more.
    auto complete = auto_map_inputs_by_name(profile, config("search", {{"query", InputBinding::field_id("f_domain")}}));
    ASSERT_TRUE(complete);
    // The group with "query" is met by the existing binding, so first_name and last_name stay out
    // although columns for them exist, and the map keeps its size of 1.
    EXPECT_EQ(complete->config.input_map.size(), 1u);
    EXPECT_TRUE(complete->notes.empty());

    // Without a descriptor nothing is filled.
    auto unknown = auto_map_inputs_by_name(profile, config("other"));
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->config.input_map.empty());
}

TEST(InputNameProfile, FirstSixtyFieldsOnly) {
    std::vector<model::Field> fields;
    // Indexes 0 to 60 give 61 fields. The last one takes the label that would suit company_name,
    // so a profile without the cut at 60 would produce a match below.
    for (int i = 0; i < 61; ++i)
        fields.push_back({"f_" + std::to_string(i), "k" + std::to_string(i), "Col " + std::to_string(i),
                          i == 0 ? model::FieldType::json() : model::FieldType::text()});
    fields.back().label = "Company Name";
    const auto profile = table_tool_profile(fields);
    ASSERT_EQ(profile.size(), 60u);
    EXPECT_EQ(profile[0].type_name, "json");
    EXPECT_EQ(profile[1].type_name, "text");
    // The 61st field is never chosen, and its id is not known as an id.
    EXPECT_EQ(match_input_to_field(profile, "company_name"), std::nullopt);
}

}  // namespace
}  // namespace zevadev::storage
