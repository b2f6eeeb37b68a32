// A provider connection tested and kept end to end: an OAuth client provider whose token
// endpoint is an HTTPS stand-in, the guarded runner, an encrypted workspace's vault.

#include <gtest/gtest.h>

#include "command/command_test_support.hpp"
#include "command/provider_stand.hpp"
#include "zevadev/connector_kit/integration/catalog_connections.hpp"
#include "zevadev/desktop_runtime/command/provider_commands.hpp"
#include "zevadev/desktop_runtime/services/catalog_provider_services.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/testing/loopback_server.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime {
namespace {

namespace kit = connector_kit;
using model::StorageError;
using telemetry::events::IntegrationTestFinished;

// The name doubles as the label, and the field is marked required, so a provider built from these
// expects a value for each one.
kit::CatalogConnectionField field(std::string name, kit::CatalogConnectionField::Kind kind) {
    kit::CatalogConnectionField f;
    f.name = std::move(name);
    f.label = f.name;
    f.kind = kind;
    f.required = true;
    return f;
}

// Builds a one-provider catalog, an encrypted workspace and an HTTPS token endpoint, then drives
// the real save command against them. Tests set the server's reply first, call connect(), and then
// look at three places: the requests the server recorded, the events collected and the secret kept
// in storage.
class ProviderConnectionStand : public ::testing::Test {
protected:
    void SetUp() override {
        using Kind = kit::CatalogConnectionField::Kind;
        kit::CatalogProvider crm;
        crm.id = "crm";
        crm.name = "CRM";
        crm.credential_shape = kit::CredentialShape::instance_url_key_secret;
        crm.connection_fields = {field("instance_url", Kind::url), field("client_id", Kind::text),
                                 field("client_secret", Kind::secret)};
        kit::CatalogMethod search;
        search.id = "search";
        search.auth.kind = kit::ProviderAuth::OAuth{"/oauth/token"};
        crm.methods = {search};
        kit::ProviderPack pack;
        pack.providers = {crm};
        // A failed ASSERT here ends SetUp, and gtest then skips the test body, so no test runs
        // with services still null.
        ASSERT_TRUE(catalog.install_built_in_pack(std::move(pack)));

        auto opened = storage::open_workspace_database(
            dir.path() / "ws_0123456789abcdef0123456789abcdef.sqlite3", key.view());
        ASSERT_TRUE(opened) << opened.error();
        workspace.writer = std::make_shared<storage::GuardedStore>(std::move(*opened));
        access.fields.subject = "user_alice";

        services = make_catalog_provider_services(
            catalog,
            [this](const telemetry::TelemetryEvent& event) {
                events.push_back(std::get<IntegrationTestFinished>(event));
            },
            std::shared_ptr<kit::ProviderHttpTransport>(
                testing::loopback_provider_runtime("provider.test", ca, server)));
    }

    // Builds a new set on every call, since the command takes the fields by move. The instance URL
    // carries a trailing slash here, which the kept text no longer has.
    SecretFields submitted(std::string_view secret_text) {
        SecretFields f;
        f.emplace_back("instance_url", platform::SecretBytes(platform::as_bytes("https://provider.test/")));
        f.emplace_back("client_id", platform::SecretBytes(platform::as_bytes("cid")));
        f.emplace_back("client_secret", platform::SecretBytes(platform::as_bytes(secret_text)));
        return f;
    }
    // Runs the same command for every test, with provider and connection name fixed, so the secret
    // text is the only thing that varies between calls.
    std::expected<void, CommandError> connect(std::string_view secret_text) {
        return test_and_save_provider_connection(workspace, access, *services, "crm",
                                                 submitted(secret_text), "CRM team");
    }

    zevadev::testing::TempDir dir;
    platform::SecretBytes key{32};
    kit::ProviderCatalog catalog;
    zevadev::testing::TestCa ca;
    // Members are initialised in declaration order and the certificate is issued by ca, so ca has
    // to stay above the server.
    zevadev::testing::LoopbackServer server{
        zevadev::testing::LoopbackOptions{.tls = ca.issue({"provider.test"}, {})}};
    OpenWorkspace workspace;
    AccessState access;
    std::unique_ptr<ProviderServices> services;
    std::vector<IntegrationTestFinished> events;
};

TEST_F(ProviderConnectionStand, AWorkingClientIsKeptAsAConnectionTextTheReadersAccept) {
    server.set_reply("/oauth/token",
                     {200, R"({"access_token":"tok","instance_url":"https://PROVIDER.test/"})"});
    auto saved = connect("cs");
    ASSERT_TRUE(saved.has_value()) << saved.error().display();

    const auto requests = server.requests();
    // A working client costs exactly one request: the test stops at the token and calls no method
    // of the provider.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/oauth/token");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Basic Y2lkOmNz");  // cid:cs
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-www-form-urlencoded");
    // The client id and secret travel in the Authorization header, so the form body holds the
    // grant type and nothing else.
    EXPECT_EQ(requests[0].body, "grant_type=client_credentials");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].succeeded);

    // Reads from storage directly instead of through the command, so the checks below see the text
    // that was really kept.
    auto kept = storage::credentials::load_provider_secret(workspace.writer->writer, "crm",
                                                           std::nullopt);
    ASSERT_TRUE(kept.has_value()) << kept.error().debug();
    const std::string text(platform::as_text(kept->view()));
    // The comparison is exact: the field names come out in alphabetical order although they were
    // submitted with instance_url first, and the URL has lost its trailing slash. A change to this
    // layout also has to suit the reader called below.
    EXPECT_EQ(text,
              R"({"v":2,"provider":"crm","fields":{"client_id":"cid","client_secret":"cs",)"
              R"("instance_url":"https://provider.test"}})");
    auto credential = kit::read_oauth_credential(catalog, "crm", text);
    ASSERT_TRUE(credential.has_value()) << credential.error().debug();
    EXPECT_EQ(credential->client_id(), "cid");
}

TEST_F(ProviderConnectionStand, ARefusedOrUnreachableClientKeepsNothing) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        StorageError want;
        IntegrationTestFinished::ErrorClass error_class;
    };
    // Both cases end in the same storage error and error class. The second shows that a 200 with a
    // token is not enough: the token names other.test while provider.test was submitted, so it
    // counts as an authentication failure.
    const std::vector<Case> cases = {
        {"the client is refused", 401, R"({"error":"invalid_client"})",
         StorageError::invalid_value("connection test"), IntegrationTestFinished::ErrorClass::Auth},
        {"a token for another instance", 200,
         R"({"access_token":"tok","instance_url":"https://other.test"})",
         StorageError::invalid_value("connection test"), IntegrationTestFinished::ErrorClass::Auth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the count of one below belongs to this attempt alone.
        events.clear();
        server.set_reply("/oauth/token", {c.status, c.body});
        auto refused = connect("cs");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().storage(), c.want);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_FALSE(events[0].succeeded);
        EXPECT_EQ(events[0].error_class, c.error_class);
        // All cases share one workspace, so this also shows that no earlier attempt left a secret
        // behind.
        EXPECT_FALSE(storage::credentials::load_provider_secret(workspace.writer->writer, "crm",
                                                                std::nullopt)
                         .has_value());
    }

    // Fields the provider does not declare are refused before anything is sent.
    const auto before = server.requests().size();
    SecretFields odd = submitted("cs");
    // The provider declares three fields and region is not among them; the other three are
    // complete and valid, so this extra one alone causes the refusal.
    odd.emplace_back("region", platform::SecretBytes(platform::as_bytes("eu")));
    auto undeclared = test_and_save_provider_connection(workspace, access, *services, "crm",
                                                        std::move(odd), "CRM team");
    ASSERT_FALSE(undeclared.has_value());
    // The error names "connection", not "connection test" as in the loop, which tells a refusal of
    // the input from a test that was run and failed.
    EXPECT_EQ(undeclared.error().storage(), StorageError::invalid_value("connection"));
    // Compared with the earlier count instead of zero, because the server still holds the requests
    // recorded by the loop.
    EXPECT_EQ(server.requests().size(), before);
}

}  // namespace
}  // namespace zevadev::desktop_runtime
