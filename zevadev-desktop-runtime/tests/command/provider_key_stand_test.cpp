// The key test end to end: keys saved in an encrypted workspace's vault, the catalog of the
// built-in pack with its integrations pointed at an HTTPS stand-in, the guarded runner.

#include <gtest/gtest.h>

#include "zevadev/connector_kit/integration/request_wipe.hpp"
#include <sqlite3.h>

#include "command/command_test_support.hpp"
#include "command/provider_stand.hpp"
#include "zevadev/connectors/provider_pack.hpp"
#include "zevadev/desktop_runtime/command/provider_commands.hpp"
#include "zevadev/desktop_runtime/services/catalog_provider_services.hpp"
#include "zevadev/desktop_runtime/services/guarded_provider_transport.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/testing/loopback_server.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime {
namespace {

namespace kit = connector_kit;
using telemetry::events::IntegrationTestFinished;

platform::SecretBytes secret(std::string_view text) {
    return platform::SecretBytes(platform::as_bytes(text));
}

// Uses the built-in providers with their own auth rules and redirects just their base URL. Keys
// are saved and tested through the commands; the guarded transport is passed to each key test
// separately from the services, which supply the catalog entry and place the key on the request.
class ProviderKeyStand : public ::testing::Test {
protected:
    void SetUp() override {
        auto pack = connectors::catalog_pack(connectors::force_provider_pack());
        // Replaces the pack's own registry before installation. The loopback runtime resolves
        // provider.test and no other host, so an integration left with a different base URL would
        // fail at name resolution instead of reaching the server.
        pack.registry = [] {
            kit::IntegrationList list;
            for (auto& entry : connectors::build_integration_registry("https://provider.test")) {
                list.emplace_back(std::string(entry.provider), std::move(entry.integration));
            }
            return list;
        };
        ASSERT_TRUE(catalog.install_built_in_pack(std::move(pack)));

        auto opened = storage::open_workspace_database(
            dir.path() / "ws_0123456789abcdef0123456789abcdef.sqlite3", key.view());
        ASSERT_TRUE(opened) << opened.error();
        workspace.writer = std::make_shared<storage::GuardedStore>(std::move(*opened));
        access.fields.subject = "user_alice";

        transport = make_guarded_provider_transport(
            testing::loopback_provider_runtime("provider.test", ca, server));
        // Collects the events for the tests to count. As std::get throws on any other type, a test
        // would fail if a key command reported something else.
        services = make_catalog_provider_services(
            catalog, [this](const telemetry::TelemetryEvent& event) {
                events.push_back(std::get<IntegrationTestFinished>(event));
            });
    }

    // Saves through the command, so the key is sealed in the vault as a user's would be.
    std::string save_key(const std::string& provider, const std::string& name, std::string_view key_text) {
        // Returns the new key's id, found by looking the row up again by provider and name. Names
        // therefore have to differ within a provider, as just the first matching row is read.
        auto saved = store_provider_api_key(workspace, access, *services, provider, name, secret(key_text));
        EXPECT_TRUE(saved.has_value()) << saved.error().display();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(workspace.writer->writer.connection(),
                           "SELECT id FROM provider_credential WHERE provider_id = ?1 AND name = ?2",
                           -1, &st, nullptr);
        sqlite3_bind_text(st, 1, provider.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        std::string id;
        // The text belongs to the statement and is gone once it is finalized, so it is copied into
        // id first. With no matching row id stays empty and the expectation below reports it.
        if (sqlite3_step(st) == SQLITE_ROW) id = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        EXPECT_FALSE(id.empty());
        return id;
    }

    zevadev::testing::TempDir dir;
    platform::SecretBytes key{32};
    kit::ProviderCatalog catalog;
    zevadev::testing::TestCa ca;
    // Needs ca to be constructed already, so it must stay declared after it.
    zevadev::testing::LoopbackServer server{
        zevadev::testing::LoopbackOptions{.tls = ca.issue({"provider.test"}, {})}};
    OpenWorkspace workspace;
    AccessState access;
    std::unique_ptr<ProviderTransport> transport;
    std::unique_ptr<ProviderServices> services;
    std::vector<IntegrationTestFinished> events;
};

// Each case sets the server's answer, runs one key test and checks both directions: what was sent
// (path, header, exact key) and how the answer was classified. The server and the saved keys are
// shared by all cases; the events are reset for each.
TEST_F(ProviderKeyStand, SavedKeyIsSentAndTheAnswerClassified) {
    struct Case {
        const char* provider;
        const char* path;
        const char* header;  // lower case, as the stand-in records it
        // Selects the key saved under this name, "good" or "refused". It does not decide the
        // answer, which comes from status and body alone.
        const char* key_name;
        int status;
        const char* body;
        KeyTestOutcome outcome;
    };
    // Expected classes: 401 and 403 are rejections, and so is prospeo's 400 whose body says
    // INVALID_API_KEY. A 429 is RateLimited rather than a verdict on the key, and a 500 is Failed
    // whether its body is empty or HTML.
    const std::vector<Case> cases{
        {"prospeo", "/account-information", "x-key", "good", 200, R"({"response":{}})",
         KeyTestOutcome::Works},
        {"prospeo", "/account-information", "x-key", "refused", 401, R"({"error":true})",
         KeyTestOutcome::Rejected},
        {"prospeo", "/account-information", "x-key", "refused", 400,
         R"({"error":true,"error_code":"INVALID_API_KEY"})", KeyTestOutcome::Rejected},
        {"prospeo", "/account-information", "x-key", "good", 500, "", KeyTestOutcome::Failed},
        {"leadmagic", "/v1/credits", "x-api-key", "good", 200, R"({"credits":12})",
         KeyTestOutcome::Works},
        {"leadmagic", "/v1/credits", "x-api-key", "refused", 403, "{}", KeyTestOutcome::Rejected},
        {"leadmagic", "/v1/credits", "x-api-key", "good", 429, "{}", KeyTestOutcome::RateLimited},
        {"leadmagic", "/v1/credits", "x-api-key", "good", 500, "<html>down</html>",
         KeyTestOutcome::Failed},
    };
    // Two keys a provider: the default (the first saved) and a second picked by id.
    std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> keys;
    for (const char* provider : {"prospeo", "leadmagic"}) {
        // The text differs by provider and by name, for example pk_good_prospeo and
        // pk_refused_prospeo, so the header check below can tell exactly which saved key was sent.
        const std::string good = std::string("pk_good_") + provider;
        const std::string refused = std::string("pk_refused_") + provider;
        // The good key has to be saved first. With the two lines swapped, the refused key would be
        // the default and every case that passes no id would send the wrong one.
        keys[provider]["good"] = {save_key(provider, "good", good), good};
        keys[provider]["refused"] = {save_key(provider, "refused", refused), refused};
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + std::to_string(c.status));
        server.set_reply(c.path, {c.status, c.body});
        // The server keeps its requests from case to case, so the count is taken before the call
        // and compared afterwards.
        const auto before = server.requests().size();
        events.clear();
        const auto& [id, sent_key] = keys[c.provider][c.key_name];
        // The good key is the default: no id selects it.
        std::optional<std::string> credential;
        if (std::string_view(c.key_name) != "good") credential = id;
        auto outcome = test_provider_key(workspace, access, *services, *transport, c.provider, credential);
        ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
        EXPECT_EQ(*outcome, c.outcome);
        auto requests = server.requests();
        // Exactly one more request also means that no answer is retried, not even a 429 or a 500.
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().target, c.path);
        // The whole header value has to equal the key, with no prefix added to it.
        EXPECT_EQ(requests.back().headers.at(c.header), sent_key);
        EXPECT_TRUE(requests.back().body.empty());
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].provider, c.provider);
        // Works is the single outcome reported as a success; a rate-limited test is reported as
        // not succeeded, although the key may be good.
        EXPECT_EQ(events[0].succeeded, c.outcome == KeyTestOutcome::Works);
    }
}

// Covers three ways to end before the network: no key saved, a key id of another provider, and a
// provider that cannot be tested. The last one returns an outcome, while the first two return an
// error.
TEST_F(ProviderKeyStand, NothingIsSentWithoutAUsableKey) {
    // No key saved yet.
    auto missing = test_provider_key(workspace, access, *services, *transport, "prospeo", {});
    ASSERT_FALSE(missing.has_value());
    // Another provider's key id does not select a key of this one.
    const std::string other = save_key("leadmagic", "team", "pk_leadmagic");
    // prospeo has no key of its own at this point, so this call could succeed only by sending the
    // leadmagic key to the wrong provider.
    auto crossed = test_provider_key(workspace, access, *services, *transport, "prospeo", other);
    ASSERT_FALSE(crossed.has_value());
    // Not testable: answered at once.
    EXPECT_EQ(test_provider_key(workspace, access, *services, *transport, "hunter", {}).value(),
              KeyTestOutcome::NotTestable);
    // Checked once after all the calls. Saving the leadmagic key sent nothing either, and none of
    // the calls that stopped early reported an event.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(events.empty());
}

// The catalog's entry as the commands see it, and the key placed with the runner's checks.
TEST_F(ProviderKeyStand, CatalogEntriesAndKeyPlacement) {
    auto prospeo = services->catalog_provider("prospeo");
    ASSERT_TRUE(prospeo);
    // This base URL comes from the replaced registry, which shows that the catalog entry and the
    // integrations agree on where requests go.
    EXPECT_EQ(prospeo->api_base_url, "https://provider.test");
    ASSERT_EQ(prospeo->auth.size(), 1u);
    const auto* header = std::get_if<connector_kit::ProviderAuth::Header>(&prospeo->auth[0].kind);
    ASSERT_NE(header, nullptr);
    // The catalog keeps the header name in its own case; the lower-case x-key in the cases above
    // is how the server records it.
    EXPECT_EQ(header->name, "X-KEY");
    EXPECT_TRUE(catalog_provider_uses_key(*prospeo));
    EXPECT_FALSE(services->catalog_provider("no_such_provider"));
    EXPECT_TRUE(services->catalog_loaded());

    using Auth = connector_kit::ProviderAuth;
    struct Case {
        Auth auth;
        const char* key;
        const char* present_header;  // already on the request, or null
        const char* placed;          // "header=value" or the URL's query; null when refused
    };
    // The accepted rows cover a bare header, a prefix joined to the key ("Bearer " and "tok") and
    // a query value that is percent-encoded ("a b" becomes a%20b). The refused rows are a key with
    // a line break, which could start a second header, an empty key, a header already present in
    // another letter case, a header name with a space, and an auth kind that does not place a
    // single key.
    for (const Case& c : std::vector<Case>{
             {{Auth::Header{"X-KEY", ""}}, "pk_1", nullptr, "X-KEY=pk_1"},
             {{Auth::Header{"Authorization", "Bearer "}}, "tok", nullptr, "Authorization=Bearer tok"},
             {{Auth::Query{"api_key"}}, "a b", nullptr, "?api_key=a%20b"},
             {{Auth::Header{"X-KEY", ""}}, "pk_1\r\nX-Other: 1", nullptr, nullptr},
             {{Auth::Header{"X-KEY", ""}}, "", nullptr, nullptr},
             {{Auth::Header{"X-KEY", ""}}, "pk_1", "x-key", nullptr},
             {{Auth::Header{"Bad Name", ""}}, "pk_1", nullptr, nullptr},
             {{Auth::CredentialHeaders{}}, "pk_1", nullptr, nullptr},
         }) {
        SCOPED_TRACE(std::string(c.key));
        connector_kit::WipedProviderRequest wiped;
        auto& request = wiped.request;
        request.url = "https://provider.test/v1";
        if (c.present_header) request.headers.emplace_back(c.present_header, "set");
        // Taken after any header set beforehand, so the loop below collects just what
        // apply_provider_auth added.
        const std::size_t headers = request.headers.size();
        auto applied = services->apply_provider_auth(request, c.auth, secret(c.key));
        if (c.placed == nullptr) {
            EXPECT_FALSE(applied.has_value());
            continue;
        }
        ASSERT_TRUE(applied.has_value()) << applied.error();
        std::string placed;
        for (std::size_t i = headers; i < request.headers.size(); ++i) {
            placed += request.headers[i].first + "=" + request.headers[i].second;
        }
        if (auto q = request.url.find('?'); q != std::string::npos) placed += request.url.substr(q);
        EXPECT_EQ(placed, c.placed);
    }
}

}  // namespace
}  // namespace zevadev::desktop_runtime
