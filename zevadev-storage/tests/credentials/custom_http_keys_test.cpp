/*
 * Checks keys for custom HTTP methods, which are sets of request headers bound to the origin of
 * the endpoint they were saved for. The first suite saves a key with no method row present and
 * tries the origin check and the refusals. The second saves two methods on one site first, because
 * a listed key carries the label and endpoint of its method, and then lists, finds and copies
 * keys. Outcomes are read back through the API and also from the tables by SQL, so a refused call
 * that still wrote a row would show.
 */
#include "zevadev/storage/credentials/custom_http_keys.hpp"

#include <gtest/gtest.h>

#include "tables/table_store_fixture.hpp"
#include "zevadev/storage/credentials/custom_http_methods.hpp"
#include "zevadev/storage/credentials/provider_credential_edits.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"

namespace zevadev::storage::credentials {
namespace {

using storage::testing::exec;
using storage::testing::one;

// The accepted shape is "ch_" and 32 hex digits. The key is stored under the provider id
// "custom_http_" followed by this whole id, which is what the tests pass to load_provider_secret.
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
    // The header fields are kept together as one secret, a JSON object of names and values, so a
    // single load returns the full set.
    auto secret = load_provider_secret(s.store(), std::string("custom_http_") + kMethod, *id);
    ASSERT_TRUE(secret);
    EXPECT_EQ(platform::as_text(secret->view()), R"({"X-Api-Key":"sk-1","X-Tenant":"t"})");

    struct Case {
        const char* url;
        bool passes;
    };
    for (const Case& c : {
             // Path and query play no part, and the host matches despite upper case or a final
             // dot. With no port, https means 443, which is not 8443. The last host merely begins
             // with the saved one, so comparing by prefix would let it pass.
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
    // An id with no origin row is refused even for the URL that passes for the saved key: a
    // missing binding does not mean that any site will do.
    EXPECT_FALSE(check_custom_http_key_origin(s.store(), "cred_unbound", "https://api.acme.test:8443/"));

    // The origin row goes with its key.
    ASSERT_TRUE(delete_provider_credential(s.store(), *id));
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM custom_http_key_origin"), "0");
}

// Each case spoils one argument and leaves the others valid, so the refusal can be put down to
// that argument.
TEST_F(CustomHttpKeys, SaveRefusalsLeaveNothingBehind) {
    struct Case {
        const char* name;
        std::string method, endpoint;
        std::vector<model::HeaderField> fields;
        std::string key_name = "Key";
        std::string expected;
    };
    // A Host field is refused though its value is well formed. A value with CR LF is refused
    // because it would end its own header line and start another, here "X: y".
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
    // Counted once after the loop, so a row left by any of the cases fails the test. The audit
    // table is included because a refused save must not record an event either.
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM provider_credential"), "0");
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM custom_http_key_origin"), "0");
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM audit_events"), "0");
}

}  // namespace
}  // namespace zevadev::storage::credentials

namespace zevadev::storage::credentials {
namespace {

// Builds a method without bindings. The key tests depend on its id, label and endpoint; the
// timeout and rate limit are just values that the save accepts.
model::CustomHttpMethodConfig saved_method(std::string id, std::string label, std::string endpoint) {
    model::CustomHttpMethodConfig config;
    config.method_id = std::move(id);
    config.label = std::move(label);
    config.endpoint = std::move(endpoint);
    config.timeout_ms = 5'000;
    config.rate_limit = {10, 1'000};
    return config;
}

constexpr const char* kOtherMethod = "ch_fedcba9876543210fedcba9876543210";

class SavedRequestKeys : public ::testing::Test {
public:
    storage::testing::EncryptedStore s;
    std::string key_id;

    void SetUp() override {
        // The label "People" is given to the method and not to the key, so a listing that returns
        // it must have read the method too.
        ASSERT_TRUE(save_custom_http_method(s.store(), saved_method(kMethod, "People", "https://api.acme.test/v1/people"), ""));
        ASSERT_TRUE(save_custom_http_method(s.store(), saved_method(kOtherMethod, "Companies", "https://api.acme.test/v1/companies"), ""));
        auto id = save_custom_http_key(s.store(), kMethod, "https://api.acme.test/v1/people", "Acme",
                                       {{"X-Api-Key", "sk-1"}, {"X-Tenant", "t"}});
        // A fatal failure in SetUp keeps the test body from running, so key_id is never used
        // empty.
        ASSERT_TRUE(id) << id.error();
        key_id = *id;
    }
};

TEST_F(SavedRequestKeys, ListedWithTheirMethodAndFoundOnlyForTheirSite) {
    auto keys = list_saved_request_keys(s.store());
    ASSERT_TRUE(keys) << keys.error();
    ASSERT_EQ(keys->size(), 1u);
    EXPECT_EQ((*keys)[0], (SavedRequestKey{key_id, "Acme", kMethod, "People", "https://api.acme.test/v1/people"}));

    struct Case {
        std::string id;
        const char* url;
        std::string result;
    };
    // The saved URL has no port and so means 443, which is why 8443 is another site. A known key
    // asked for the wrong site gives InvalidArgument naming credential_id, while an unknown id and
    // a malformed one both give InvalidValue.
    const Case cases[] = {
        {key_id, "https://api.acme.test/v2/other", "ok"},
        {key_id, "https://api.acme.test:8443/v1/people", "InvalidArgument credential_id"},
        {key_id, "https://evil.test/v1/people", "InvalidArgument credential_id"},
        {"cred_unknown", "https://api.acme.test/v1", "InvalidValue credential"},
        {"bad-id", "https://api.acme.test/v1", "InvalidValue credential"},
    };
    for (const Case& c : cases) {
        auto found = find_saved_request_key(s.store(), c.id, c.url);
        std::string got = "ok";
        if (!found) {
            // InvalidArgument is told apart by the name of its argument and other errors by their
            // label. The name is optional, so a missing one becomes an empty string and shows up
            // as a mismatch in the comparison.
            got = std::string(found.error().kind_name()) + " " +
                  (found.error().kind_name() == "InvalidArgument"
                       ? found.error().invalid_argument().argument.value_or("")
                       : std::string(found.error().label()));
        }
        EXPECT_EQ(got, c.result) << c.url;
    }
}

TEST_F(SavedRequestKeys, ReuseCopiesTheKeyToAnotherMethodOfTheSameSiteOnly) {
    // The target method exists, so it is the site of the URL that refuses the copy. The count of 1
    // shows that no second credential was begun.
    auto refused = reuse_saved_request_key(s.store(), key_id, kOtherMethod, "https://evil.test/v1/companies");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind_name(), "InvalidArgument");
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM provider_credential"), "1");

    // The copy is a credential of its own: it has a new id, keeps the name and is stored under the
    // other method's provider id. The result gives the name of the first header, not its value.
    auto reused = reuse_saved_request_key(s.store(), key_id, kOtherMethod, "https://api.acme.test/v1/companies");
    ASSERT_TRUE(reused) << reused.error();
    EXPECT_NE(reused->credential_id, key_id);
    EXPECT_EQ(reused->key_name, "Acme");
    EXPECT_EQ(reused->first_header, "X-Api-Key");
    auto secret = load_provider_secret(s.store(), std::string("custom_http_") + kOtherMethod, reused->credential_id);
    ASSERT_TRUE(secret);
    EXPECT_EQ(platform::as_text(secret->view()), R"({"X-Api-Key":"sk-1","X-Tenant":"t"})");
    // An id without an origin row would be refused, so this passes only if the copy was given its
    // own binding.
    EXPECT_TRUE(check_custom_http_key_origin(s.store(), reused->credential_id, "https://api.acme.test/x"));
    // The original stays where it was.
    EXPECT_TRUE(load_provider_secret(s.store(), std::string("custom_http_") + kMethod, key_id));
    EXPECT_EQ(list_saved_request_keys(s.store()).value().size(), 2u);
}

}  // namespace
}  // namespace zevadev::storage::credentials
