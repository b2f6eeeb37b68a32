/*
 * Checks the commands that test a provider key, test and save a connection, and store an API key.
 * Fakes stand in for the provider services and the network, while the workspace store is real, so
 * audit rows and the data mode are the store's own. A key test looks the provider up, loads the
 * secret, adds the authentication header, writes an audit row, sends the request, then classifies
 * the answer and reports an event. The fakes record what reaches them, and many checks are that
 * nothing did.
 */
#include "zevadev/desktop_runtime/command/provider_commands.hpp"

#include <gtest/gtest.h>

#include <map>

#include "command/command_test_support.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;
using telemetry::events::IntegrationTestFinished;
using Kind = CatalogProvider::CredentialKind;

// Copies the secret into a plain string so the fakes can record and compare it.
std::string text(const platform::SecretBytes& secret) {
    return std::string(platform::as_text(secret.view()));
}

// Answers from an in-memory catalogue and keeps counters and lists of the calls it gets. Tests
// change test_result to steer a connection test and read the counters to prove that a step was not
// reached.
class FakeProviders : public ProviderServices {
public:
    // prospeo is the one entry with an authentication header and a base URL, so it is the one
    // whose key test can get as far as sending. custom_http has the same kind and flag as
    // leadmagic, yet the API key store must refuse it. salesforce differs from leadmagic, apart
    // from its id, in the flag being true.
    std::map<std::string, CatalogProvider> catalog{
        {"prospeo",
         {"prospeo",
          Kind::PlainKey,
          false,
          {connector_kit::ProviderAuth{connector_kit::ProviderAuth::Header{"X-KEY", ""}}},
          "https://api.prospeo.example"}},
        {"leadmagic", {"leadmagic", Kind::PlainKey, false, {}, ""}},
        {"hubspot", {"hubspot", Kind::InstanceUrl, false, {}, ""}},
        {"builtin", {"builtin", Kind::BuiltIn, false, {}, ""}},
        {"custom_http", {"custom_http", Kind::PlainKey, false, {}, ""}},
        {"salesforce", {"salesforce", Kind::PlainKey, true, {}, ""}},
    };
    // A default-constructed expected<void> holds success, so connection tests pass until a test
    // assigns an error.
    std::expected<void, StorageError> test_result;
    int tests = 0;
    int secrets_loaded = 0;
    std::vector<std::string> saved;  // "provider|name|secret"
    std::vector<IntegrationTestFinished> events;

    std::optional<CatalogProvider> catalog_provider(std::string_view id) override {
        auto it = catalog.find(std::string(id));
        if (it == catalog.end()) return std::nullopt;
        return it->second;
    }
    bool catalog_loaded() override { return true; }
    std::expected<void, StorageError> check_provider_connection_kind(std::string_view id) override {
        if (!catalog.contains(std::string(id))) {
            return std::unexpected(StorageError::invalid_value("provider"));
        }
        return {};
    }
    // name=value pairs joined by ";", which is all the command sees of the text.
    std::expected<platform::SecretBytes, StorageError> credential_connection_fields(
        std::string_view, const SecretFields& submitted) override {
        std::string joined;
        for (const auto& [name, value] : submitted) joined += name + "=" + text(value) + ";";
        return platform::SecretBytes(platform::as_bytes(joined));
    }
    std::expected<void, StorageError> test_provider_connection(
        std::string_view, const platform::SecretBytes&) override {
        // Counts the call before answering, so a failing connection test is counted too.
        ++tests;
        return test_result;
    }
    std::expected<platform::SecretBytes, StorageError> load_provider_secret(
        const storage::StoreHandle&, std::string_view, const std::optional<std::string>&) override {
        // Lets a test prove that a refusal came before the secret was loaded.
        ++secrets_loaded;
        return platform::SecretBytes(platform::as_bytes("pk_live_secret"));
    }
    std::expected<void, StorageError> apply_provider_auth(
        connector_kit::ProviderHttpRequest& request, const connector_kit::ProviderAuth& auth,
        const platform::SecretBytes& secret) override {
        // std::get throws if the authentication is not a header, so a catalogue entry with another
        // kind would need its own branch here.
        request.headers.emplace_back(std::get<connector_kit::ProviderAuth::Header>(auth.kind).name,
                                     text(secret));
        return {};
    }
    std::expected<std::string, StorageError> save_provider_credential(
        const storage::StoreHandle&, std::string_view provider, std::string_view name,
        const platform::SecretBytes& secret, const storage::AuditEvent& audit) override {
        // These checks run inside the fake, so each saved credential is also checked for its audit
        // event. rfind with position 0 looks at the start alone, which makes it a prefix test.
        EXPECT_EQ(audit.action, storage::AuditAction::CredentialCreated);
        EXPECT_EQ(audit.request_id.rfind("credential_", 0), 0u);
        saved.push_back(std::string(provider) + "|" + std::string(name) + "|" + text(secret));
        return "cred_1";
    }
    void capture(const telemetry::TelemetryEvent& event) override {
        // Throws on another event type, so a command that starts to report something else fails
        // the test instead of passing unseen.
        events.push_back(std::get<IntegrationTestFinished>(event));
    }
};

// Records each request as one line and returns the prepared answer. The request is recorded even
// when the answer is an error, so an empty list proves that nothing was sent.
class FakeTransport : public ProviderTransport {
public:
    std::expected<ProviderResponse, StorageError> answer = ProviderResponse{200, "{}"};
    std::vector<std::string> sent;  // "url header=value"
    std::expected<ProviderResponse, StorageError> send(
        const connector_kit::ProviderHttpRequest& request) override {
        std::string line = request.url;
        for (const auto& [name, value] : request.headers) line += " " + name + "=" + value;
        sent.push_back(line);
        return answer;
    }
};

// Opens a fresh guarded store and signs in user_alice. The fakes are members, so their counters
// and lists start empty for each test but keep growing within one unless the test clears them.
class ProviderCommands : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.writer = testing::make_guarded_store();
        access.fields.subject = "user_alice";
    }
    const storage::StoreHandle& store() { return workspace.writer->writer; }
    std::string audit_rows() {
        sqlite3_stmt* st = nullptr;
        // Gives "count|metadata" in one text. COALESCE is needed because MAX over no rows is NULL,
        // and joining NULL with || would make the whole result NULL.
        sqlite3_prepare_v2(store().connection(),
                           "SELECT COUNT(*) || '|' || COALESCE(MAX(redacted_metadata_json), '') "
                           "FROM audit_events",
                           -1, &st, nullptr);
        std::string out;
        if (sqlite3_step(st) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        // The text belongs to the statement, so it is copied into out before this call releases
        // it.
        sqlite3_finalize(st);
        return out;
    }
    SecretFields fields() {
        SecretFields f;
        f.emplace_back("api_key", platform::SecretBytes(platform::as_bytes("sk_1")));
        return f;
    }
    OpenWorkspace workspace;
    AccessState access;
    FakeProviders providers;
    FakeTransport transport;
};

TEST_F(ProviderCommands, KeyTestAnswersAreClassified) {
    struct Case {
        long status;
        const char* body;
        KeyTestOutcome outcome;
        bool succeeded;
        IntegrationTestFinished::ErrorClass error_class;
    };
    using EC = IntegrationTestFinished::ErrorClass;
    // A 400 counts as a rejected key just when the body carries the INVALID_API_KEY code; with
    // another code it is a plain failure, like 402 and 503. A 429 says nothing about the key, so
    // it has its own outcome and the error class Other.
    for (const auto& c : std::vector<Case>{
             {200, "{}", KeyTestOutcome::Works, true, EC::Network},
             {401, "{}", KeyTestOutcome::Rejected, false, EC::Auth},
             {403, "{}", KeyTestOutcome::Rejected, false, EC::Auth},
             {400, R"({"error_code":"INVALID_API_KEY"})", KeyTestOutcome::Rejected, false,
              EC::Auth},
             {400, R"({"error_code":"OTHER"})", KeyTestOutcome::Failed, false, EC::Network},
             {402, "{}", KeyTestOutcome::Failed, false, EC::Network},
             {429, "{}", KeyTestOutcome::RateLimited, false, EC::Other},
             {503, "", KeyTestOutcome::Failed, false, EC::Network},
         }) {
        transport.answer = ProviderResponse{c.status, c.body};
        // Cleared for each row so that the count of one below means one event for this answer.
        providers.events.clear();
        auto outcome = test_provider_key(workspace, access, providers, transport, "prospeo", {});
        ASSERT_TRUE(outcome.has_value()) << c.status << " " << outcome.error().display();
        EXPECT_EQ(*outcome, c.outcome) << c.status << " " << c.body;
        ASSERT_EQ(providers.events.size(), 1u);
        EXPECT_EQ(providers.events[0].provider, "prospeo");
        EXPECT_EQ(providers.events[0].succeeded, c.succeeded) << c.status;
        // The error class means nothing on success, so the value in the 200 row is just a filler
        // that is not compared.
        if (!c.succeeded) {
            EXPECT_EQ(providers.events[0].error_class, c.error_class) << c.status;
        }
    }
    // Ties the pieces together: the base URL and header name come from the catalogue entry, the
    // value from the loaded secret, and the path from the command.
    EXPECT_EQ(transport.sent.back(),
              "https://api.prospeo.example/account-information X-KEY=pk_live_secret");
    // Audited before sending, naming the purpose and never the key.
    EXPECT_EQ(audit_rows(), "8|{\"purpose\":\"key_test\",\"provider_id\":\"prospeo\"}");
}

TEST_F(ProviderCommands, KeyTestRefusals) {
    // The id is matched with its case, so "Prospeo" is not the testable "prospeo". The answer is
    // an outcome, not an error, and no secret is loaded for it.
    auto untestable = test_provider_key(workspace, access, providers, transport, "Prospeo", {});
    EXPECT_EQ(untestable.value(), KeyTestOutcome::NotTestable);
    EXPECT_EQ(providers.secrets_loaded, 0);

    // No authentication declared in the catalogue: refused before the store is touched.
    auto undeclared = test_provider_key(workspace, access, providers, transport, "leadmagic", {});
    EXPECT_EQ(undeclared.error().storage(), StorageError::invalid_value("provider"));
    EXPECT_EQ(providers.secrets_loaded, 0);

    // A request that fails in transport is an answer about the test, so the command still succeeds
    // and returns Failed.
    transport.answer = std::unexpected(StorageError::storage_failed());
    EXPECT_EQ(test_provider_key(workspace, access, providers, transport, "prospeo", {}).value(),
              KeyTestOutcome::Failed);

    // A key whose audit cannot be written is never sent.
    testing::exec_sql(store(), "DROP TABLE audit_events");
    // The calls above left a request and events behind, so both lists are emptied before checking
    // that the next call adds none.
    transport.sent.clear();
    providers.events.clear();
    auto unaudited = test_provider_key(workspace, access, providers, transport, "prospeo", {});
    ASSERT_FALSE(unaudited.has_value());
    EXPECT_TRUE(transport.sent.empty());
    EXPECT_TRUE(providers.events.empty());
}

TEST_F(ProviderCommands, ConnectionIsTestedReportedAndStoredLocally) {
    auto saved = test_and_save_provider_connection(workspace, access, providers, "prospeo",
                                                   fields(), "Team key");
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    // The stored secret is the joined connection text, "api_key=sk_1;", and not the bare field
    // value.
    EXPECT_EQ(providers.saved, std::vector<std::string>{"prospeo|Team key|api_key=sk_1;"});
    ASSERT_EQ(providers.events.size(), 1u);
    EXPECT_TRUE(providers.events[0].succeeded);

    // The provider now refuses the connection. The error goes back to the caller unchanged, an
    // event with class Auth is still reported, and the saved list stays at the one entry from
    // before.
    providers.test_result = std::unexpected(StorageError::invalid_value("connection test"));
    auto refused = test_and_save_provider_connection(workspace, access, providers, "custom_http",
                                                     fields(), "Other");
    EXPECT_EQ(refused.error().storage(), StorageError::invalid_value("connection test"));
    EXPECT_EQ(providers.events.back().provider, "custom_http");
    EXPECT_EQ(providers.events.back().error_class, IntegrationTestFinished::ErrorClass::Auth);
    EXPECT_EQ(providers.saved.size(), 1u);

    auto unknown =
        test_and_save_provider_connection(workspace, access, providers, "nope", fields(), "x");
    EXPECT_EQ(unknown.error().storage(), StorageError::invalid_value("provider"));
    EXPECT_EQ(providers.events.size(), 2u);  // no test, no event
    // An id outside the catalogue is reported as "other", so text typed by a user does not end up
    // in telemetry.
    EXPECT_EQ(telemetry_provider_class(providers, "nope"), "other");
}

// The bodies also run under the role fence of synchronised workspaces, where the local frame's
// refusal does not apply.
TEST_F(ProviderCommands, SynchronisedWorkspaceSendsNoSecretAndStoresNothing) {
    for (const char* mode : {"cloud_primary", "local_cache"}) {
        testing::set_data_mode(store(), store().workspace_id(), mode);
        // Calls the body without its frame, so the refusal must come from the body itself. It has
        // to come before the provider is contacted, since the test would already send the secret
        // out.
        auto result = test_and_save_provider_connection_body(workspace, providers, "prospeo",
                                                             fields(), "Team key");
        ASSERT_FALSE(result.has_value()) << mode;
        EXPECT_EQ(result.error(), StorageError::authorization_revoked()) << mode;
        EXPECT_EQ(providers.tests, 0) << mode;
        EXPECT_TRUE(providers.events.empty()) << mode;
        EXPECT_TRUE(providers.saved.empty()) << mode;
        // Storing a key makes no connection test, so this path needs the same refusal of its own.
        auto key = store_provider_api_key_body(store(), providers, "prospeo", "Key",
                                               platform::SecretBytes(platform::as_bytes("k")));
        EXPECT_EQ(key.error(), StorageError::authorization_revoked()) << mode;
        // Through the local frame the workspace is not authorised at all.
        auto framed = test_and_save_provider_connection(workspace, access, providers, "prospeo",
                                                        fields(), "Team key");
        // The frame answers with a user error instead of the body's storage error, which shows
        // that it stopped the call before the body ran. The test counter is not reset between
        // modes, so zero covers the calls made so far.
        EXPECT_EQ(framed.error().user(), user_errors::kUnauthorized) << mode;
        EXPECT_EQ(providers.tests, 0) << mode;
    }
    // Back in local mode the same call succeeds, so the refusals above came from the mode and not
    // from the arguments.
    testing::set_data_mode(store(), store().workspace_id(), "local_only");
    EXPECT_TRUE(test_and_save_provider_connection(workspace, access, providers, "prospeo", fields(),
                                                  "Team key")
                    .has_value());
}

TEST_F(ProviderCommands, ApiKeyStoreTakesPlainKeyProvidersOnly) {
    // Covers the ways to be refused: a kind other than PlainKey, an entry that has the right kind
    // but is still excluded, and an id the catalogue does not hold. They share one error, so the
    // caller cannot tell them apart by it.
    for (const char* id : {"hubspot", "builtin", "custom_http", "salesforce", "unknown"}) {
        auto refused = store_provider_api_key(workspace, access, providers, id, "Key",
                                              platform::SecretBytes(platform::as_bytes("k")));
        ASSERT_FALSE(refused.has_value()) << id;
        EXPECT_EQ(refused.error().storage(),
                  StorageError::invalid_value("provider rejects api key store"))
            << id;
    }
    EXPECT_TRUE(providers.saved.empty());
    ASSERT_TRUE(store_provider_api_key(workspace, access, providers, "prospeo", "Main",
                                       platform::SecretBytes(platform::as_bytes("pk_1")))
                    .has_value());
    // Here the key is saved as given, without the "name=value;" form that a tested connection
    // uses.
    EXPECT_EQ(providers.saved, std::vector<std::string>{"prospeo|Main|pk_1"});
}

}  // namespace
}  // namespace zevadev::desktop_runtime
