#include "zevadev/storage/credentials/run_credentials.hpp"

#include <gtest/gtest.h>

#include "tables/table_store_fixture.hpp"
#include "zevadev/storage/credentials/custom_http_keys.hpp"
#include "zevadev/storage/credentials/provider_credential_edits.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"

namespace zevadev::storage::credentials {
namespace {

using model::StorageError;

constexpr const char* kMethod = "ch_0123456789abcdef0123456789abcdef";
constexpr const char* kEndpoint = "https://api.acme.test:8443/v1/people";

class RunCredentials : public ::testing::Test {
public:
    std::string save(std::string_view provider, std::string_view name) {
        auto event = new_credential_audit_event(s.store(), AuditAction::CredentialCreated,
                                                {std::string(provider)});
        EXPECT_TRUE(event);
        return save_provider_credential(s.store(), provider, name, "sk-1", *event).value();
    }
    static model::EnrichmentConfig finder(std::optional<std::string> credential_id = {},
                                          std::optional<model::CredentialSource> source = {}) {
        model::EnrichmentConfig config;
        config.provider_id = "hunter";
        config.method_id = "find_email";
        config.credential_id = std::move(credential_id);
        config.credential_source = source;
        return config;
    }
    static model::EnrichmentConfig request(std::string endpoint = kEndpoint,
                                           std::optional<std::string> key = {}) {
        model::EnrichmentConfig config;
        config.provider_id = "custom_http";
        config.method_id = kMethod;
        config.custom_http.emplace();
        config.custom_http->method_id = kMethod;
        config.custom_http->endpoint = std::move(endpoint);
        config.custom_http->credential_id = std::move(key);
        return config;
    }
    storage::testing::EncryptedStore s;
};

TEST_F(RunCredentials, ProviderKeysByIdOrDefault) {
    const std::string first = save("hunter", "Work");  // the first key is the default
    const std::string second = save("hunter", "Other");
    struct Case {
        const char* name;
        model::EnrichmentConfig config;
        std::optional<std::string> explicit_id;
        std::expected<RunCredential, StorageError> expected;
    };
    const Case cases[] = {
        {"the default", finder(), std::nullopt, RunCredential{first, first}},
        {"the column's key", finder(second), std::nullopt, RunCredential{second, second}},
        {"an explicit key over the column's", finder(second), first, RunCredential{first, first}},
        {"a key that does not exist", finder("cred_gone"), std::nullopt,
         std::unexpected(StorageError::invalid_value("provider credential"))},
        {"managed without a local key",
         [] {
             auto config = finder("cred_gone", model::CredentialSource::Managed);
             return config;
         }(),
         std::nullopt, std::unexpected(StorageError::cloud_only_credential())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve_run_credential(s.store(), c.config, c.explicit_id), c.expected);
    }
    auto keyless = finder();
    keyless.provider_id = "prospeo";
    EXPECT_EQ(resolve_run_credential(s.store(), keyless, std::nullopt),
              std::unexpected(StorageError::invalid_value("provider credential")));
    EXPECT_EQ(resolve_column_credential(s.store(), keyless, std::nullopt), RunCredential{});
}

TEST_F(RunCredentials, CustomHttpKeysStayWithTheirOrigin) {
    // Without a key asked for, a request runs authless.
    EXPECT_EQ(resolve_run_credential(s.store(), request(), std::nullopt),
              (RunCredential{std::nullopt, std::string(kAuthlessBinding)}));
    EXPECT_EQ(resolve_run_credential(s.store(), request(kEndpoint, "cred_gone"), std::nullopt),
              std::unexpected(StorageError::invalid_value("provider credential")));

    auto key = save_custom_http_key(s.store(), kMethod, kEndpoint, "Acme", {{"X-Api-Key", "sk"}});
    ASSERT_TRUE(key) << key.error();
    struct Case {
        const char* name;
        model::EnrichmentConfig config;
        std::expected<RunCredential, StorageError> expected;
    };
    const auto origin = std::unexpected(StorageError::invalid_value("custom http key origin"));
    auto without_config = request();
    without_config.custom_http.reset();
    auto bad_method = request();
    bad_method.method_id = "not a method";
    const Case cases[] = {
        {"the method's default key", request(), RunCredential{*key, *key}},
        {"the method's named key", request(kEndpoint, *key), RunCredential{*key, *key}},
        {"another path of the same origin", request("https://api.acme.test:8443/x"),
         RunCredential{*key, *key}},
        {"another port", request("https://api.acme.test/v1/people"), origin},
        {"another host", request("https://evil.test:8443/v1/people"), origin},
        {"no custom HTTP part", without_config, origin},
        {"a method id that names no provider", bad_method,
         std::unexpected(StorageError::invalid_value("method"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve_run_credential(s.store(), c.config, std::nullopt), c.expected);
    }
}

}  // namespace
}  // namespace zevadev::storage::credentials
