#include "zevadev/storage/credentials/custom_http_keys.hpp"

#include <gtest/gtest.h>

#include "tables/table_store_fixture.hpp"
#include "zevadev/storage/credentials/provider_credential_edits.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"

namespace zevadev::storage::credentials {
namespace {

using storage::testing::exec;
using storage::testing::one;

constexpr const char* kMethod = "ch_0123456789abcdef0123456789abcdef";

class CustomHttpKeys : public ::testing::Test {
public:
    storage::testing::EncryptedStore s;
};

TEST_F(CustomHttpKeys, AKeyIsSentOnlyToTheOriginItWasSavedFor) {
    auto id = save_custom_http_key(s.store(), kMethod, "https://api.acme.test:8443/v1/people", "Acme",
                                   {{"X-Api-Key", "sk-1"}, {"X-Tenant", "t"}});
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(one(s.db(), "SELECT origin FROM custom_http_key_origin"), "https://api.acme.test:8443");
    auto secret = load_provider_secret(s.store(), std::string("custom_http_") + kMethod, *id);
    ASSERT_TRUE(secret);
    EXPECT_EQ(platform::as_text(secret->view()), R"({"X-Api-Key":"sk-1","X-Tenant":"t"})");

    struct Case {
        const char* url;
        bool passes;
    };
    for (const Case& c : {
             Case{"https://api.acme.test:8443/other/path?q=1", true},
             Case{"https://API.acme.test.:8443/x", true},
             Case{"https://api.acme.test/v1/people", false},
             Case{"https://evil.test:8443/v1/people", false},
             Case{"http://api.acme.test:8443/v1/people", false},
             Case{"https://api.acme.test.evil.test:8443/", false},
         }) {
        auto checked = check_custom_http_key_origin(s.store(), *id, c.url);
        EXPECT_EQ(checked.has_value(), c.passes) << c.url;
        if (!checked) {
            EXPECT_EQ(checked.error(), model::StorageError::invalid_value("custom http key origin")) << c.url;
        }
    }
    EXPECT_FALSE(check_custom_http_key_origin(s.store(), "cred_unbound", "https://api.acme.test:8443/"));

    // The origin row goes with its key.
    ASSERT_TRUE(delete_provider_credential(s.store(), *id));
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM custom_http_key_origin"), "0");
}

TEST_F(CustomHttpKeys, SaveRefusalsLeaveNothingBehind) {
    struct Case {
        const char* name;
        std::string method, endpoint;
        std::vector<model::HeaderField> fields;
        std::string key_name = "Key";
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {"method id", "ch-1", "https://api.acme.test/", {{"X-K", "v"}}, "Key", "invalid method"},
             {"local endpoint", kMethod, "https://localhost/", {{"X-K", "v"}}, "Key", "invalid custom http endpoint"},
             {"no fields", kMethod, "https://api.acme.test/", {}, "Key", "invalid custom http auth header"},
             {"host header", kMethod, "https://api.acme.test/", {{"Host", "evil.test"}}, "Key",
              "invalid custom http auth header"},
             {"CR LF in a value", kMethod, "https://api.acme.test/", {{"X-K", "v\r\nX: y"}}, "Key",
              "invalid custom http auth header"},
             {"blank name", kMethod, "https://api.acme.test/", {{"X-K", "v"}}, " ", "invalid credential name"},
         }) {
        auto id = save_custom_http_key(s.store(), c.method, c.endpoint, c.key_name, c.fields);
        ASSERT_FALSE(id) << c.name;
        EXPECT_EQ(id.error().display(), c.expected) << c.name;
    }
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM provider_credential"), "0");
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM custom_http_key_origin"), "0");
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM audit_events"), "0");
}

}  // namespace
}  // namespace zevadev::storage::credentials
