/*
 * Tests the read helpers over a provider catalog: finding methods, composing titles, labelling
 * output keys and telling which providers take a key. A fixture installs a small pack of four
 * providers that differ in credential shape, authentication mode and methods. The tests then
 * compare exact matches with the fallbacks used for unknown ids, undeclared keys and an empty
 * catalog.
 */
#include "zevadev/connector_kit/integration/catalog_access.hpp"

#include <gtest/gtest.h>

namespace zevadev::connector_kit {
namespace {

// The method kind follows from the id: `send_row` becomes a row action and other ids become
// enrichments. `auth_mode` is 0 unless a case needs another value.
CatalogProvider provider(std::string id, std::string name, CredentialShape shape,
                         std::vector<std::pair<std::string, std::string>> methods,
                         std::uint8_t auth_mode = 0) {
    CatalogProvider p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.credential_shape = shape;
    p.auth_mode = auth_mode;
    for (auto& [id_, label] : methods) {
        CatalogMethod m;
        m.id = id_;
        m.label = label;
        m.kind = id_ == "send_row" ? MethodKind::row_action : MethodKind::row_enrich;
        p.methods.push_back(std::move(m));
    }
    return p;
}

class CatalogAccess : public ::testing::Test {
protected:
    // Runs before each test. A failed assertion here keeps the test body from running on a catalog
    // without its pack.
    void SetUp() override {
        ProviderPack pack;
        pack.providers = {
            provider("zevadev", "Zevadev", CredentialShape::built_in,
                     {{"send_row", "Send row to table"}, {"find_rows", "Find rows in table"}}),
            provider("leadmagic", "Lead Magic", CredentialShape::api_key, {{"find_email", "Find email"}}),
            provider("signin", "Sign In", CredentialShape::api_key, {{"m", "M"}}, 1),
            provider("custom_http", "HTTP request", CredentialShape::api_key, {{"request", "Request"}}),
        };
        // Index 1 is leadmagic, so the order of the list above matters. The keys must be set
        // before the pack is moved into the catalog.
        pack.providers[1].methods[0].output_fields = {"email", "linkedin_url", "company_id"};
        ASSERT_TRUE(catalog.install_built_in_pack(std::move(pack)));
    }
    ProviderCatalog catalog;
};

TEST_F(CatalogAccess, MethodEntriesAndKinds) {
    // custom_http answers an unknown method id with its `request` entry. The same id under
    // leadmagic finds nothing, and provider ids are matched by case.
    const CatalogMethod* any = catalog_method_entry(catalog, "custom_http", "get_contact");
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->id, "request");
    EXPECT_EQ(catalog_method_entry(catalog, "leadmagic", "get_contact"), nullptr);
    EXPECT_EQ(catalog_method_entry(catalog, "leadmagic", "find_email")->label, "Find email");
    EXPECT_EQ(catalog_method_entry(catalog, "LeadMagic", "find_email"), nullptr);

    EXPECT_EQ(own_provider_method_kind(catalog, "send_row"), MethodKind::row_action);
    EXPECT_EQ(own_provider_method_kind(catalog, "find_rows"), MethodKind::row_enrich);
    // `find_email` exists, but under leadmagic; this lookup covers the methods of zevadev alone.
    EXPECT_EQ(own_provider_method_kind(catalog, "find_email"), std::nullopt);

    // The label has no custom HTTP fallback.
    EXPECT_EQ(catalog_method_label(catalog, "custom_http", "get_contact"), std::nullopt);
    EXPECT_EQ(catalog_method_label(catalog, "zevadev", "find_rows"), "Find rows in table");
}

TEST_F(CatalogAccess, KeysAndTitles) {
    // Three different reasons give false for known providers: zevadev is built in, signin has
    // authentication mode 1, and custom_http is excluded although its shape and mode equal those
    // of leadmagic.
    for (const auto& [id, uses_key] : std::vector<std::pair<const char*, bool>>{
             {"leadmagic", true}, {"zevadev", false}, {"signin", false}, {"custom_http", false},
             {"unknown", false}}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(catalog_provider_uses_key(catalog, id), uses_key);
    }
    // Both halves of the title fall back on their own. A known provider with an unknown method
    // gives "HTTP request" and the raw id; an unknown provider gives two raw ids.
    EXPECT_EQ(provider_method_title(catalog, "leadmagic", "find_email"), "Lead Magic \u00b7 Find email");
    EXPECT_EQ(provider_method_title(catalog, "custom_http", "get"), "HTTP request \u00b7 get");
    EXPECT_EQ(provider_method_title(catalog, "acme", "lookup"), "acme \u00b7 lookup");

    ProviderCatalog empty;
    EXPECT_EQ(provider_method_title(empty, "leadmagic", "find_email"), "leadmagic \u00b7 find_email");
    EXPECT_FALSE(catalog_provider_uses_key(empty, "leadmagic"));
}

TEST_F(CatalogAccess, OutputKeyLabels) {
    struct Case {
        const char* provider;
        const char* method;
        const char* key;
        const char* label;
    };
    // A label is made only if the provider, the method and the declared output key are all found;
    // otherwise the key comes back unchanged. Labels treat some words specially: `linkedin_url`
    // becomes "LinkedIn URL", not "Linkedin Url".
    const Case cases[] = {
        {"leadmagic", "find_email", "email", "Email"},
        {"leadmagic", "find_email", "linkedin_url", "LinkedIn URL"},
        {"leadmagic", "find_email", "company_id", "Company ID"},
        {"leadmagic", "find_email", "phone_number", "phone_number"},  // not declared
        {"leadmagic", "other", "email", "email"},
        {"acme", "find_email", "email", "email"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(output_key_label(catalog, c.provider, c.method, c.key), c.label) << c.key;
    }
}

}  // namespace
}  // namespace zevadev::connector_kit
