/*
 * Tests the checks on the connection fields a provider declares, from a single instance URL up to
 * whole stored credentials. The fixture installs providers whose declarations differ in shape,
 * required fields and allowed hosts. Cases run either as entered by a user or as read back from
 * storage, and the stored mode accepts some values that entry refuses. The OAuth tests feed both a
 * version 2 connection text and the older version 1 text into the same reader.
 */
#include "zevadev/connector_kit/integration/catalog_connections.hpp"

#include <gtest/gtest.h>

namespace zevadev::connector_kit {
namespace {

using model::StorageError;
using Kind = CatalogConnectionField::Kind;

// An empty `hosts` list is the default; only the acme instance address is declared with a host
// pattern.
CatalogConnectionField field(std::string name, std::string label, Kind kind, bool required,
                             std::vector<std::string> hosts = {}) {
    CatalogConnectionField f;
    f.name = std::move(name);
    f.label = std::move(label);
    f.kind = kind;
    f.required = required;
    f.allowed_hosts = std::move(hosts);
    return f;
}

CatalogProvider provider(std::string id, CredentialShape shape,
                         std::vector<CatalogConnectionField> fields) {
    CatalogProvider p;
    p.id = std::move(id);
    // Copied from p.id, because the parameter has been moved from by this point.
    p.name = p.id;
    p.credential_shape = shape;
    p.connection_fields = std::move(fields);
    return p;
}

// acme: fields under *.acme.io; oauthy: an OAuth client; tokeny: an instance and its token;
// plain: one key and no connection.
class ConnectionFieldsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ProviderPack pack;
        pack.providers.push_back(provider(
            "acme", CredentialShape::fields,
            {field("instance_url", "Instance address", Kind::url, false, {"*.acme.io"}),
             field("api_key", "API key", Kind::secret, true),
             field("region", "Region", Kind::text, false)}));
        pack.providers.push_back(provider("oauthy", CredentialShape::instance_url_key_secret,
                                          {field("instance_url", "Instance", Kind::url, true),
                                           field("client_id", "Client ID", Kind::text, true),
                                           field("client_secret", "Secret", Kind::secret, true)}));
        // Neither field is required, so the refusal of an instance without its token comes from
        // the pairing that this credential shape demands, not from the required flag.
        pack.providers.push_back(provider("tokeny", CredentialShape::instance_url_token,
                                          {field("instance_url", "Instance", Kind::url, false),
                                           field("api_token", "Token", Kind::secret, false)}));
        pack.providers.push_back(provider("plain", CredentialShape::api_key, {}));
        ASSERT_TRUE(catalog.install_built_in_pack(std::move(pack)));
    }
    ProviderCatalog catalog;
};

TEST(InstanceUrls, NormalisedToTheHostAlone) {
    struct Case {
        std::string text;
        // The expected result of normalize_instance_url, which keeps the scheme and host alone:
        // the path, trailing dots and the default port are dropped, and letters become lower case.
        std::optional<std::string> normal;   // none: refused
        // The expected result of check_entered_instance_url, the stricter of the two. It refuses
        // the port written as `0443` and public address literals, which normalising accepts.
        std::optional<std::string> entered;  // as saved; none: refused
    };
    // Each label is within the DNS limit of 63 characters, but the host has 189 + 60 + 3 dots + 4
    // = 256, above the limit of 253 for a whole name. The row thus tests the total length and not
    // the labels.
    const std::string long_host = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                  std::string(63, 'c') + "." + std::string(60, 'd') + ".com";
    const Case cases[] = {
        {"HTTPS://API.Example.COM/path/", "https://api.example.com", "https://api.example.com"},
        {"https://api.example.com:443/x", "https://api.example.com", "https://api.example.com"},
        {"https://api.example.com.../", "https://api.example.com", "https://api.example.com"},
        {"https://api.example.com:0443", "https://api.example.com", std::nullopt},
        {"https://api.example.com:8443", std::nullopt, std::nullopt},
        {"https://api.example.com/?q=1", std::nullopt, std::nullopt},
        {"https://api.example.com/#top", std::nullopt, std::nullopt},
        {"https://user@api.example.com", std::nullopt, std::nullopt},
        {"https://api.example.com\\x", std::nullopt, std::nullopt},
        {"http://api.example.com", std::nullopt, std::nullopt},
        {"https://127.0.0.1", std::nullopt, std::nullopt},
        {"https://10.1.2.3", std::nullopt, std::nullopt},
        {"https://" + long_host, std::nullopt, std::nullopt},
        {"https://example.com/" + std::string(2100, 'p'), std::nullopt, std::nullopt},
        {"https://8.8.8.8/", "https://8.8.8.8", std::nullopt},
        {"https://[2001:4860:4860::8888]/", "https://[2001:4860:4860::8888]", std::nullopt},
    };
    const auto refused = StorageError::invalid_value("instance url");
    for (const auto& c : cases) {
        // Cut to 60 characters so that the very long inputs do not flood the failure output.
        SCOPED_TRACE(c.text.substr(0, 60));
        auto normal = normalize_instance_url(c.text);
        // The explicit conversion gives the conditional one type, an expected holding either the
        // URL or the error. Comparing two of these checks the value or the error, whichever is
        // present.
        EXPECT_EQ(normal, c.normal ? decltype(normal)(*c.normal) : std::unexpected(refused));
        auto entered = check_entered_instance_url(c.text);
        EXPECT_EQ(entered, c.entered ? decltype(entered)(*c.entered) : std::unexpected(refused));
    }
}

TEST_F(ConnectionFieldsTest, FieldsCheckedAgainstTheProvidersDeclaration) {
    // `stored` selects the read-back mode. A case sets either `error` or `entries`; an error in
    // one field carries that field's label, while faults in the set of fields are reported as
    // "connection".
    struct Case {
        const char* name;
        const char* provider;
        ConnectionPairs pairs;
        bool stored;
        std::optional<StorageError> error;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const std::string max_value(1024, 'k');
    // The pattern `*.acme.io` covers names below acme.io but not acme.io itself, and only for
    // entered values. URLs are trimmed and normalised, whereas the key " k " keeps its spaces. A
    // value of blanks, U+00A0 included, counts as absent: it makes no entry, so a later value
    // under the same name is accepted, but it fails a required field. Two filled values under one
    // name are refused even if equal. The size limit is inclusive: 1,024 bytes pass and 1,025 do
    // not.
    const Case cases[] = {
        {"a host under the allowed domain", "acme",
         {{"instance_url", " https://EU.acme.io/api "}, {"api_key", " k "}}, false, std::nullopt,
         {{"api_key", " k "}, {"instance_url", "https://eu.acme.io"}}},
        {"the allowed domain itself", "acme",
         {{"instance_url", "https://acme.io"}, {"api_key", "k"}}, false,
         StorageError::invalid_value("Instance address"), {}},
        {"stored mode does not consult the hosts", "acme",
         {{"instance_url", "https://acme.io"}, {"api_key", "k"}}, true, std::nullopt,
         {{"api_key", "k"}, {"instance_url", "https://acme.io"}}},
        {"an undeclared name", "acme", {{"api_key", "k"}, {"password", "p"}}, false,
         StorageError::invalid_value("connection"), {}},
        {"a name twice with equal values", "acme", {{"api_key", "k"}, {"api_key", "k"}}, false,
         StorageError::invalid_value("connection"), {}},
        {"a blank first occurrence makes no entry", "acme", {{"api_key", "  "}, {"api_key", "k"}},
         false, std::nullopt, {{"api_key", "k"}}},
        {"a required field given only spaces", "acme", {{"api_key", " \u00a0 "}}, false,
         StorageError::empty_value("API key"), {}},
        {"a value of 1,024 bytes", "acme", {{"api_key", max_value}}, false, std::nullopt,
         {{"api_key", max_value}}},
        {"a value of 1,025 bytes", "acme", {{"api_key", max_value + "k"}}, false,
         StorageError::invalid_value("API key"), {}},
        {"a tab inside", "acme", {{"api_key", "a\tb"}}, false,
         StorageError::invalid_value("API key"), {}},
        {"a U+0085 inside", "acme", {{"api_key", "a\u0085b"}}, false,
         StorageError::invalid_value("API key"), {}},
        {"an address literal as entered", "tokeny",
         {{"instance_url", "https://8.8.8.8"}, {"api_token", "t"}}, false,
         StorageError::invalid_value("Instance"), {}},
        {"an address literal read back", "tokeny",
         {{"instance_url", "https://8.8.8.8"}, {"api_token", "t"}}, true, std::nullopt,
         {{"api_token", "t"}, {"instance_url", "https://8.8.8.8"}}},
        {"an instance without its token", "tokeny", {{"instance_url", "https://x.example.com"}},
         false, StorageError::invalid_value("connection"), {}},
        {"an OAuth client id with a colon", "oauthy",
         {{"instance_url", "https://x.example.com"}, {"client_id", "a:b"}, {"client_secret", "s"}},
         false, StorageError::invalid_value("oauth credential"), {}},
        {"a provider without connection fields", "plain", {{"api_key", "k"}}, false,
         StorageError::invalid_value("provider takes no connection"), {}},
        {"a provider the catalog lacks", "nobody", {}, false,
         StorageError::invalid_value("provider takes no connection"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fields = validate_connection_fields(catalog, c.provider, c.pairs, c.stored);
        if (c.error) {
            // A fatal assertion, since reading error() from a result that holds a value would be
            // undefined.
            ASSERT_FALSE(fields);
            EXPECT_EQ(fields.error(), *c.error) << fields.error();
            continue;
        }
        ASSERT_TRUE(fields) << fields.error();
        // Copied into a vector of plain pairs so that the comparison includes order. Entries come
        // out by name, with api_key before instance_url, whatever order the pairs were given in.
        std::vector<std::pair<std::string, std::string>> entries(fields->entries().begin(),
                                                                 fields->entries().end());
        EXPECT_EQ(entries, c.entries);
    }
}

// Both stored forms must yield the same three values, and the instance URL is normalised in each.
// Refusals share the label "oauth credential", so the caller cannot tell from the error which form
// was tried.
TEST_F(ConnectionFieldsTest, OAuthCredentialsFromEitherStoredForm) {
    struct Case {
        const char* name;
        std::string text;
        // The client id is left out because the accepted rows all use `id`, which is asserted
        // directly below.
        std::optional<std::pair<std::string, std::string>> url_and_secret;  // none: refused
    };
    // The older form names its members url, key and secret, or lists them by position after the
    // version 1. It is read as strictly as the newer one: another version, an extra member or a
    // repeated one is refused. A colon is allowed in the secret, so `s:ec` comes back whole, but
    // not in the client id.
    const Case cases[] = {
        {"a connection text",
         R"({"v":2,"provider":"oauthy","fields":{"instance_url":"https://X.example.com/a",)"
         R"("client_id":"id","client_secret":"s"}})",
         std::pair{"https://x.example.com", "s"}},
        {"the older text, a secret with a colon",
         R"({"v":1,"url":"https://x.example.com/a","key":"id","secret":"s:ec"})",
         std::pair{"https://x.example.com", "s:ec"}},
        {"the older text in positional form", R"([1,"https://x.example.com","id","s"])",
         std::pair{"https://x.example.com", "s"}},
        {"a connection text without its secret, then not an older one",
         R"({"v":2,"provider":"oauthy","fields":{"instance_url":"https://x.example.com",)"
         R"("client_id":"id"}})",
         std::nullopt},
        {"the older text of another version",
         R"({"v":2,"url":"https://x.example.com","key":"id","secret":"s"})", std::nullopt},
        {"the older text with another member",
         R"({"v":1,"url":"https://x.example.com","key":"id","secret":"s","x":1})", std::nullopt},
        {"the older text with a repeated member",
         R"({"v":1,"url":"https://x.example.com","key":"id","key":"id","secret":"s"})",
         std::nullopt},
        {"an older client id with a colon",
         R"({"v":1,"url":"https://x.example.com","key":"i:d","secret":"s"})", std::nullopt},
        {"a text over 4,096 bytes", std::string(4097, ' '), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto credential = read_oauth_credential(catalog, "oauthy", c.text);
        if (!c.url_and_secret) {
            ASSERT_FALSE(credential);
            EXPECT_EQ(credential.error(), StorageError::invalid_value("oauth credential"));
            continue;
        }
        ASSERT_TRUE(credential) << credential.error();
        EXPECT_EQ(credential->instance_url(), c.url_and_secret->first);
        EXPECT_EQ(credential->client_id(), "id");
        EXPECT_EQ(credential->client_secret(), c.url_and_secret->second);
    }
    // A stored connection text is read back in stored mode.
    auto fields = read_stored_connection(
        catalog, "tokeny",
        R"({"v":2,"provider":"tokeny","fields":{"instance_url":"https://8.8.8.8","api_token":"t"}})");
    // Success here depends on the mode: the same address literal is refused as "Instance" when it
    // is checked as entered.
    ASSERT_TRUE(fields) << fields.error();
    EXPECT_EQ(required_connection_value(*fields, "api_token").value(), "t");
    // A name without an entry gives an error, not an empty string, so a caller can tell absence
    // from a value.
    EXPECT_EQ(required_connection_value(*fields, "client_id").error(),
              StorageError::invalid_value("connection"));
}

}  // namespace
}  // namespace zevadev::connector_kit
