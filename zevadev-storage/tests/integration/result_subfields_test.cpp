/*
 * Checks what enrichment_subfields derives from a column type: the paths, titles, choices and
 * filter operators offered for an enrichment result. The function receives only the type, so the
 * test supplies the method's capability through a stub catalog, put in place with
 * install_catalog_view before the first lookup and taken out after the last one. The capability
 * decides the path of the middle sub-field, while the outcome before it and the error class after
 * it are checked once, on the "record" method.
 */
#include "zevadev/storage/integration/result_subfields.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

#include <gtest/gtest.h>

#include "zevadev/storage/catalog_view.hpp"

namespace zevadev::storage {
namespace {

// Only method_capability looks at its argument; the other overrides give fixed answers.
class CapabilityCatalog final : public CatalogView {
public:
    bool built_in_installed() const override { return true; }
    bool provider_listed(std::string_view) const override { return true; }
    bool method_backs_column(std::string_view, std::string_view) const override { return true; }
    CatalogGate built_in_method_gate(std::string_view, std::string_view) const override {
        return CatalogGate::not_built_in;
    }
    std::optional<CatalogMethodShape> method_shape(std::string_view, std::string_view) const override {
        return std::nullopt;
    }
    std::optional<std::string> input_key_alias(std::string_view, std::string_view, std::string_view) const override {
        return std::nullopt;
    }
    // A name outside the four listed, such as "gone", yields nullopt, which stands for a method
    // the catalog does not know.
    std::optional<ResultCapability> method_capability(std::string_view,
                                                      std::string_view method) const override {
        if (method == "email_finder") return ResultCapability::email_finder;
        if (method == "email_validation") return ResultCapability::email_validation;
        if (method == "phone_finder") return ResultCapability::phone_finder;
        if (method == "record") return ResultCapability::record;
        return std::nullopt;
    }
};

model::FieldType enrichment(std::string method) {
    model::EnrichmentConfig config;
    config.provider_id = "prov";
    config.method_id = std::move(method);
    return model::FieldType::enrichment(std::move(config));
}

TEST(ResultSubfields, PathsChoicesAndOperators) {
    CapabilityCatalog catalog;
    // The view gets the address of a local, so it has to be replaced by null before that local is
    // destroyed.
    install_catalog_view(&catalog);
    for (const auto& type : {model::FieldType::text(), model::FieldType::json()}) {
        EXPECT_TRUE(enrichment_subfields(type).empty());
    }
    struct Case {
        const char* method;
        const char* value_path;
    };
    // The unknown method "gone" is expected to fall back to the same path as "record", so a column
    // keeps three sub-fields even when its method has no capability.
    for (const auto& c : std::vector<Case>{{"email_validation", "/_zevadev_result/verdict"},
                                           {"email_finder", "/_zevadev_result/email"},
                                           {"phone_finder", "/_zevadev_result/phone"},
                                           {"record", "/_zevadev_result/value"},
                                           {"gone", "/_zevadev_result/value"}}) {
        const auto subfields = enrichment_subfields(enrichment(c.method));
        // This has to be a fatal check, because the next line indexes the list.
        ASSERT_EQ(subfields.size(), 3u);
        EXPECT_EQ(subfields[1].path, c.value_path) << c.method;
    }
    const auto subfields = enrichment_subfields(enrichment("record"));
    EXPECT_EQ(subfields[0].path, "/_zevadev_outcome");
    EXPECT_EQ(subfields[0].title, "Outcome");
    EXPECT_EQ(subfields[0].choices->size(), 13u);
    EXPECT_EQ(subfields[0].choices->at(1), std::make_pair(std::string("catch_all"), std::string("Catch-all")));
    EXPECT_EQ(subfields[2].path, "/_zevadev_error/class");
    const auto& errors = *subfields[2].choices;
    ASSERT_EQ(errors.size(), 15u);
    // Entries 5 and 7 have similar labels, so checking both by index pins the order of the list as
    // well as the wording.
    EXPECT_EQ(errors[5].second, "Provider down");
    EXPECT_EQ(errors[7].second, "Provider unavailable");
    // The value itself is open text without a choice list, which is why its operators below
    // include "contains" and "starts_with" while those of the outcome do not.
    EXPECT_FALSE(subfields[1].choices);
    using Op = query::FilterOperator;
    std::vector<std::string> choice_ops, text_ops;
    for (Op op : subfields[0].operators) choice_ops.emplace_back(query::filter_operator_name(op));
    for (Op op : subfields[1].operators) text_ops.emplace_back(query::filter_operator_name(op));
    // Vector equality also compares the order, so reordering the operators fails here just as
    // adding or dropping one does.
    EXPECT_EQ(choice_ops, (std::vector<std::string>{"is", "is_not", "is_any_of", "is_none_of", "is_empty", "is_not_empty"}));
    EXPECT_EQ(text_ops, (std::vector<std::string>{"contains", "does_not_contain", "starts_with", "ends_with", "is",
                                                  "is_not", "is_empty", "is_not_empty", "is_any_of", "is_none_of"}));
    install_catalog_view(nullptr);
}

}  // namespace
}  // namespace zevadev::storage
