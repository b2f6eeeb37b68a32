#include "zevadev/connector_kit/integration/spintax.hpp"

#include <gtest/gtest.h>

#include "zevadev/connector_kit/integration/catalog.hpp"

namespace zevadev::connector_kit {
namespace {

namespace json = platform::json;

using Names = std::vector<std::string>;

TEST(Spintax, VendorRules) {
    struct Case {
        const char* vendor;
        std::string text;
        std::variant<Names, std::string> expected;
    };
    const std::string upper = "variable names must be UPPERCASE for this vendor";
    const std::string family = "a variable holds another brace token: wrong brace family for this vendor";
    const std::vector<Case> cases = {
        {"emailbison", "Hi {FIRST_NAME}", Names{"FIRST_NAME"}},
        {"emailbison", "{Hi|Hello|Hey} there", Names{}},
        {"emailbison", "{first_name}", upper},
        {"emailbison", "{{first_name}}", upper},
        {"emailbison", "{Hi|}", std::string("spintax has an empty option")},
        {"emailbison", "{Hi}", upper},
        {"instantly", "{{firstName | there}}", Names{"firstName"}},
        {"instantly", "{{RANDOM | Hi | Hello}}", Names{}},
        {"instantly", "{{RANDOM Hi | Hello}}", std::string("spintax options start after a separator")},
        {"instantly", "{{RANDOM | Hi}}", std::string("spintax needs at least two options")},
        {"instantly", "{first_name}",
         std::string("this vendor reads no brace token here; check its variable and spintax syntax")},
        {"instantly", "{{RANDOM | Hi {{firstName}} | Hello}}", Names{"firstName"}},
        {"smartlead", "{{first_name}}", Names{"first_name"}},
        {"smartlead", "{Hi|Hello}", Names{}},
        {"smartlead", "{Hi}", std::string("spintax needs at least two options")},
        {"smartlead", "{{a{b|c}}}", family},
        {"smartlead", "{{a{b}}}", std::string("spintax needs at least two options")},
        {"smartlead", "open {{name", std::string("a brace block is never closed")},
        {"smartlead", "lone } here", std::string("a closing brace closes nothing")},
        {"smartlead", "no braces", Names{}},
        {"smartlead", "{{ }}", std::string("a variable has no name")},
    };
    for (const auto& c : cases) {
        const TemplateSyntax* syntax = vendor_template_syntax(c.vendor);
        ASSERT_NE(syntax, nullptr);
        const auto result = validate_template_text(*syntax, c.text);
        if (const auto* names = std::get_if<Names>(&c.expected)) {
            ASSERT_TRUE(result) << c.vendor << " " << c.text << ": " << result.error();
            EXPECT_EQ(*result, *names) << c.text;
        } else {
            ASSERT_FALSE(result) << c.vendor << " " << c.text;
            EXPECT_EQ(result.error(), std::get<std::string>(c.expected)) << c.text;
        }
    }
    EXPECT_EQ(vendor_template_syntax("other"), nullptr);
}

TEST(Spintax, NestingAndSplitting) {
    const TemplateSyntax& smartlead = *vendor_template_syntax("smartlead");
    auto nested = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += "{a|";
        text += "b";
        for (int i = 0; i < n; ++i) text += "}";
        return text;
    };
    EXPECT_TRUE(validate_template_text(smartlead, nested(16)));
    EXPECT_EQ(validate_template_text(smartlead, nested(17)).error(), "brace blocks nest too deeply");
    EXPECT_EQ(split_spintax_options("a|{b|c}|d", '|'), (Names{"a", "{b|c}", "d"}));
    EXPECT_EQ(split_spintax_options("solo", '|'), (Names{"solo"}));
}

TEST(Spintax, MethodArgumentsAndUnlistedVariables) {
    CatalogInput body;
    body.key = "body";
    body.format = "email_template";
    CatalogInput variants;
    variants.key = "variants";
    variants.items = {body};
    CatalogInput steps;
    steps.key = "steps";
    steps.items = {variants};
    CatalogInput sequences;
    sequences.key = "sequences";
    sequences.items = {steps};
    CatalogMethod method;
    method.id = "campaign_create";
    method.inputs = {sequences};
    CatalogProvider provider;
    provider.id = "emailbison";
    provider.name = "Email Bison";
    provider.methods = {method};
    ProviderPack pack;
    pack.providers = {provider};
    ProviderCatalog catalog;
    ASSERT_TRUE(catalog.install_built_in_pack(std::move(pack)));

    auto args = json::parse(R"({"sequences":[{"steps":[{"variants":[{"body":"{FIRST_NAME}"}]},
                                   {"variants":[{"body":"Hi {city}"}]}]}]})");
    auto failed = template_variables_of_method("emailbison", "campaign_create", *args, catalog);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), (TemplateCheckFailure{"sequences[0].steps[1].variants[0].body",
                                                    "variable names must be UPPERCASE for this vendor"}));
    auto good = json::parse(R"({"sequences":[{"steps":[{"variants":[{"body":"{FIRST_NAME} {CITY}"}]}]}]})");
    auto names = template_variables_of_method("emailbison", "campaign_create", *good, catalog);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::set<std::string>{"CITY", "FIRST_NAME"}));
    EXPECT_TRUE(template_variables_of_method("emailbison", "missing", *good, catalog)->empty());

    EXPECT_EQ(unlisted_template_variables({"City", "FIRST_NAME"}, {"FIRST_NAME"}, {}), (Names{"City"}));
    EXPECT_TRUE(unlisted_template_variables({"City", "FIRST_NAME"}, {"FIRST_NAME"}, {"city"}).empty());
}

}  // namespace
}  // namespace zevadev::connector_kit
