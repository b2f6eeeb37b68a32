/*
 * Checks the JSON text that describes a provider connection, and the label built for a method,
 * against a small catalog made anew for each test. One test builds descriptors from loose name and
 * value pairs and probes order, escaping and size limits; the other starts from saved credentials.
 * The catalog decides which field names a provider accepts, so its field lists have to agree with
 * the texts expected here.
 */
#include "zevadev/connector_kit/integration/connection_descriptor.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "zevadev/connector_kit/integration/catalog.hpp"

namespace zevadev::connector_kit {
namespace {

using model::StorageError;
using Fields = std::vector<std::pair<std::string, std::string>>;

CatalogProvider provider(std::string id, CredentialShape shape, std::vector<std::string> names) {
    CatalogProvider p;
    p.id = std::move(id);
    p.name = "Name of " + p.id;
    p.credential_shape = shape;
    for (auto& n : names) {
        CatalogConnectionField f;
        f.name = std::move(n);
        p.connection_fields.push_back(std::move(f));
    }
    CatalogMethod m;
    m.id = "list";
    m.label = "List people";
    p.methods = {m};
    return p;
}

// The three providers cover a free field list, a three-part credential and a bare key with no
// connection fields. The install is checked with EXPECT because the ASSERT macros return from the
// function and cannot be used in a constructor.
struct Catalog {
    Catalog() {
        ProviderPack pack;
        pack.providers = {provider("fieldsprov", CredentialShape::fields, {"api_token", "instance_url", "note", "a", "b", "c", "d"}),
                          provider("oauthprov", CredentialShape::instance_url_key_secret,
                                   {"instance_url", "client_id", "client_secret"}),
                          provider("keyprov", CredentialShape::api_key, {})};
        EXPECT_TRUE(catalog.install_built_in_pack(std::move(pack)));
    }
    ProviderCatalog catalog;
};

TEST(ConnectionDescriptor, WritesSortedEscapedAndBounded) {
    Catalog c;
    // The same fields in either order must give one text. The first value holds a quote and a
    // backslash, and each comes out escaped.
    const auto a = credential_connection_fields("fieldsprov", Fields{{"instance_url", "https://x.test"}, {"api_token", "t\"1\\"}}, c.catalog);
    const auto b = credential_connection_fields("fieldsprov", Fields{{"api_token", "t\"1\\"}, {"instance_url", "https://x.test"}}, c.catalog);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, R"({"v":2,"provider":"fieldsprov","fields":{"api_token":"t\"1\\","instance_url":"https://x.test"}})");
    EXPECT_EQ(*credential_connection_fields("fieldsprov", {}, c.catalog), R"({"v":2,"provider":"fieldsprov","fields":{}})");
    EXPECT_EQ(credential_connection_fields("fieldsprov", Fields{{"other", "x"}}, c.catalog).error(),
              StorageError::invalid_value("connection"));

    // Values are at most 1,024 bytes each, so the 4,096-byte bound is reached over four fields.
    const std::size_t overhead =
        std::string(R"({"v":2,"provider":"fieldsprov","fields":{"a":"","b":"","c":"","d":""}})").size();
    // Fills a to d in turn with up to 1,024 bytes each. The fixed text takes 70 bytes, so the
    // longest case spreads 4,026 bytes as three times 1,024 and 954. One more byte makes the last
    // value 955, still within its own limit, so only the total bound can refuse it.
    auto spread = [](std::size_t total) {
        Fields out;
        for (const char* name : {"a", "b", "c", "d"}) {
            const std::size_t n = std::min<std::size_t>(total, 1024);
            out.emplace_back(name, std::string(n, 'n'));
            total -= n;
        }
        return out;
    };
    const auto longest = credential_connection_fields("fieldsprov", spread(4096 - overhead), c.catalog);
    ASSERT_TRUE(longest) << longest.error().debug();
    EXPECT_EQ(longest->size(), 4096u);
    EXPECT_EQ(credential_connection_fields("fieldsprov", spread(4097 - overhead), c.catalog).error(),
              StorageError::invalid_value("connection"));
    EXPECT_EQ(credential_connection_fields("fieldsprov", Fields{{"note", std::string(1025, 'n')}}, c.catalog)
                  .has_value(),
              false)
        << "a value over the field limit is refused before any text is written";
}

TEST(ConnectionDescriptor, FromSavedCredentials) {
    Catalog c;
    // The version 1 names url, key and secret become instance_url, client_id and client_secret.
    // The result is ordered by name, while the catalog lists instance_url first.
    auto oauth = connection_for_credential("oauthprov", R"({"v":1,"url":"https://i.test","key":"cid","secret":"cs"})", c.catalog);
    ASSERT_TRUE(oauth) << oauth.error().debug();
    EXPECT_EQ(*oauth, R"({"v":2,"provider":"oauthprov","fields":{"client_id":"cid","client_secret":"cs","instance_url":"https://i.test"}})");
    const std::string stored = R"({"v":2,"provider":"fieldsprov","fields":{"api_token":"tok"}})";
    // Text that is already a version 2 descriptor comes back unchanged.
    EXPECT_EQ(*connection_for_credential("fieldsprov", stored, c.catalog), stored);
    // A provider without connection fields and one absent from the catalog give the same error.
    EXPECT_EQ(connection_for_credential("keyprov", "key", c.catalog).error(), StorageError::invalid_value("provider takes no connection"));
    EXPECT_EQ(connection_for_credential("absent", "key", c.catalog).error(), StorageError::invalid_value("provider takes no connection"));
    EXPECT_EQ(method_source_label("fieldsprov", "list", c.catalog), "Name of fieldsprov \u00b7 List people");
    // An unknown method id yields a plain fallback word, not an error.
    EXPECT_EQ(method_source_label("fieldsprov", "other", c.catalog), "Source");
}

}  // namespace
}  // namespace zevadev::connector_kit
