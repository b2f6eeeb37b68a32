/*
 * Checks how a column's configuration is turned into the credential a run uses, and how that
 * credential's binding enters the configuration fingerprint. A provider column takes the explicit
 * key first, then its own, then the provider's default. A custom HTTP column takes a key saved for
 * its method, but only towards the origin the key was saved with, and runs authless if there is
 * none. The last test joins both parts: resolving and then hashing must give the same fingerprint
 * as column_config_hash.
 */
#include "zevadev/storage/credentials/run_credentials.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tables/table_store_fixture.hpp"
#include "zevadev/storage/credentials/custom_http_keys.hpp"
#include "zevadev/storage/credentials/provider_credential_edits.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"
#include "zevadev/storage/integration/run_fingerprints.hpp"

namespace zevadev::storage::credentials {
namespace {

using model::StorageError;

constexpr const char* kMethod = "ch_0123456789abcdef0123456789abcdef";
// The port is written out, so a case can change the port alone and still be another origin.
constexpr const char* kEndpoint = "https://api.acme.test:8443/v1/people";

class RunCredentials : public ::testing::Test {
public:
    std::string save(std::string_view provider, std::string_view name) {
        auto event = new_credential_audit_event(s.store(), AuditAction::CredentialCreated,
                                                {std::string(provider)});
        EXPECT_TRUE(event);
        // value() throws if the save failed, so a test stops here and does not go on with an empty
        // id.
        return save_provider_credential(s.store(), provider, name, "sk-1", *event).value();
    }
    // With both arguments left out the column names no key, which leaves the choice to the
    // provider's default.
    static model::EnrichmentConfig finder(std::optional<std::string> credential_id = {},
                                          std::optional<model::CredentialSource> source = {}) {
        model::EnrichmentConfig config;
        config.provider_id = "hunter";
        config.method_id = "find_email";
        config.credential_id = std::move(credential_id);
        config.credential_source = source;
        return config;
    }
    // The method id stands both in the configuration and in its custom HTTP part. A test that
    // wants another valid method has to change both.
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
    // A named key that does not exist is an error even though the provider has a default, so there
    // is no silent fallback. The same missing id with the source Managed gives the cloud-only
    // error instead.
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
    // No key was saved for this provider. Resolving for a run fails, while asking only for the
    // binding succeeds with both fields empty.
    auto keyless = finder();
    keyless.provider_id = "prospeo";
    EXPECT_EQ(resolve_run_credential(s.store(), keyless, std::nullopt),
              std::unexpected(StorageError::invalid_value("provider credential")));
    EXPECT_EQ(resolve_run_credential_binding(s.store(), keyless, std::nullopt), RunCredential{});
}

TEST_F(RunCredentials, CustomHttpKeysStayWithTheirOrigin) {
    // Without a key asked for, a request runs authless.
    EXPECT_EQ(resolve_run_credential(s.store(), request(), std::nullopt),
              (RunCredential{std::nullopt, std::string(kAuthlessBinding)}));
    // A key that was asked for and is missing is an error and never turns into an authless
    // request.
    EXPECT_EQ(resolve_run_credential(s.store(), request(kEndpoint, "cred_gone"), std::nullopt),
              std::unexpected(StorageError::invalid_value("provider credential")));

    // From here on the method has a default key, so the same request() that resolved to authless
    // above now resolves to this key. The authless checks therefore have to come first.
    auto key = save_custom_http_key(s.store(), kMethod, kEndpoint, "Acme", {{"X-Api-Key", "sk"}});
    ASSERT_TRUE(key) << key.error();
    struct Case {
        const char* name;
        model::EnrichmentConfig config;
        std::expected<RunCredential, StorageError> expected;
    };
    // An origin is scheme, host and port, here https, api.acme.test and 8443. The path may change
    // freely, but leaving out the port means 443 for https and so another origin.
    const auto origin = std::unexpected(StorageError::invalid_value("custom http key origin"));
    auto without_config = request();
    without_config.custom_http.reset();
    // Only the outer method id changes. The custom HTTP part and its endpoint stay valid, so the
    // error is about the method and not the origin.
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


TEST_F(RunCredentials, FindProviderCredentialId) {
    const std::string first = save("hunter", "Work");
    const std::string other = save("prospeo", "Other");
    struct Case {
        const char* name;
        std::string provider;
        std::optional<std::string> id;
        std::expected<std::optional<std::string>, StorageError> expected;
    };
    // There are three outcomes: an id, an empty optional when no key matches, and an error when
    // the input itself is malformed. An id of another provider counts as no match, unlike
    // resolve_run_credential, where a missing key is an error.
    const Case cases[] = {
        {"the default", "hunter", std::nullopt, std::optional<std::string>(first)},
        {"by id", "hunter", first, std::optional<std::string>(first)},
        {"an id of another provider", "hunter", other, std::optional<std::string>()},
        {"a provider without keys", "clearbit", std::nullopt, std::optional<std::string>()},
        {"an id with a hyphen", "hunter", "cred-1", std::unexpected(StorageError::invalid_value("credential"))},
        {"a blank provider", " ", std::nullopt, std::unexpected(StorageError::empty_value("provider id"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_provider_credential_id(s.store(), c.provider, c.id), c.expected);
    }
}

// The run names its paid calls by the binding its credential resolves to; salvage, preview and
// the inspector use column_config_hash. Both must agree, the keyless custom HTTP column too.
TEST_F(RunCredentials, OneConfigurationFingerprintForRunAndStoredAnswers) {
    // This key becomes the default, so finder() resolves to it without naming it.
    const std::string hunter_key = save("hunter", "Work");
    // Never resolved in this test, because its method gets a default key on the next line. It
    // serves only the direct comparison of fingerprints further down.
    auto keyless = request();
    auto key = save_custom_http_key(s.store(), kMethod, kEndpoint, "Acme", {{"X-Api-Key", "sk"}});
    ASSERT_TRUE(key) << key.error();
    auto keyed = request(kEndpoint, *key);
    // No key is saved for this method id, so the column stays authless although the other method
    // has a key.
    model::EnrichmentConfig other_method = request(kEndpoint, std::nullopt);
    other_method.method_id = "ch_ffffffffffffffffffffffffffffffff";
    other_method.custom_http->method_id = other_method.method_id;
    const std::vector<std::pair<const char*, model::EnrichmentConfig>> configs = {
        {"provider key", finder()}, {"keyed request", keyed}, {"keyless request", other_method}};
    std::set<std::string> hashes;
    for (const auto& [name, config] : configs) {
        SCOPED_TRACE(name);
        auto run = resolve_run_credential(s.store(), config, std::nullopt);
        ASSERT_TRUE(run) << run.error();
        auto hash = column_config_hash(s.store(), config, std::nullopt);
        ASSERT_TRUE(hash) << hash.error();
        // The left side resolves the credential inside column_config_hash, the right side uses the
        // binding the run got. If they drifted apart, stored answers would no longer be found
        // under the run's fingerprint.
        EXPECT_EQ(*hash, config_fingerprint(config, run->binding));
        hashes.insert(*hash);
    }
    // The set drops duplicates, so equal sizes mean that no two configurations share a
    // fingerprint.
    EXPECT_EQ(hashes.size(), configs.size());
    // Pins the authless marker as the binding of a column without a key.
    EXPECT_EQ(*column_config_hash(s.store(), other_method, std::nullopt),
              config_fingerprint(other_method, std::string(kAuthlessBinding)));
    // An absent binding and the authless marker must hash differently, otherwise the check above
    // could not tell them apart.
    EXPECT_NE(config_fingerprint(keyless, std::nullopt), config_fingerprint(keyless, std::string(kAuthlessBinding)));
    EXPECT_EQ(config_fingerprint(finder(), hunter_key).substr(0, 3), "fp_");
}

}  // namespace
}  // namespace zevadev::storage::credentials
