// An HTTP request column end to end: saved with its key through the commands on an encrypted
// store, run by the engine through the guarded runner to the loopback stand-in over HTTPS. The
// key is sent only to the origin it was saved for.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "command/custom_http_test_support.hpp"
#include "command/provider_stand.hpp"
#include "table/table_test_store.hpp"
#include "zevadev/desktop_runtime/enrichment/provider_call.hpp"
#include "zevadev/desktop_runtime/enrichment/run_executor.hpp"
#include "zevadev/connectors/provider_pack.hpp"
#include "zevadev/desktop_runtime/services/store_custom_http_services.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/testing/loopback_server.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime {
namespace {

namespace kit = connector_kit;
using testing::query_text;

// Used for the server's certificate, the runtime and the column's endpoint alike. The three must
// agree for the HTTPS call to reach the loopback server.
constexpr const char* kHost = "api.example.test";

class CustomHttpRunStand : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = storage::open_workspace_database(
            dir.path() / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3", key.view());
        ASSERT_TRUE(opened) << opened.error();
        db.create_on(std::make_shared<storage::GuardedStore>(std::move(*opened)),
                     {model::Field{"fld_domain", "domain", "Domain", model::FieldType::text()}});
        // Three rows with different domains, which is why a full run makes three calls.
        db.add_records(3, "json_object('fld_domain', 'acme' || i || '.test')");
        services = make_store_custom_http_services();
        // Gets the test authority and the server, so that the certificate issued for kHost is
        // accepted and the host name needs no DNS entry.
        runtime = testing::loopback_provider_runtime(kHost, ca, server);
        ASSERT_TRUE(runtime);
        sender = std::make_shared<RunnerSender>(*runtime);
        // Hands out the same sender whatever the column's configuration is, so a request from any
        // column would show up at the one server.
        engine.connectors.sender = [this](const model::EnrichmentConfig&)
            -> std::expected<std::shared_ptr<ProviderSender>, model::StorageError> {
            return sender;
        };
        ASSERT_TRUE(catalog.install_built_in_pack(connectors::catalog_pack(connectors::force_provider_pack())));
        // The engine keeps a plain pointer. The catalog is declared before the engine and so
        // outlives it.
        engine.connectors.catalog = &catalog;
        engine.connectors.log = [](const std::string&) {};
    }

    // A POST of the row's domain to `endpoint`, saved with a new key.
    std::string add_column(std::string endpoint) {
        model::EnrichmentConfig config;
        config.provider_id = "custom_http";
        config.output_path = "/http_status";
        config.scope.first_n = {10, 100'000};
        model::CustomHttpMethodConfig http;
        http.label = "Lookup";
        http.endpoint = std::move(endpoint);
        http.http_method = model::HttpMethod::Post;
        http.timeout_ms = 5'000;
        http.rate_limit = {10, 1'000};
        // Puts the row's value of fld_domain into the request body under the name "domain".
        http.bindings.push_back(model::Binding{model::BindingLocation::Body, "domain",
                                               model::BindingSource::column("fld_domain"), true});
        config.custom_http = std::move(http);
        auto added = add_request_column_command(
            db.workspace, db.access, *services,
            {db.table.id, "Company", {}, std::move(config), request_source::Save{"Finds companies"},
             key_choice::New{{}, testing::key_fields("s3cret")}});
        // A failure is reported here and gives an empty id. The tests check for that before they
        // run the column.
        EXPECT_TRUE(added.has_value()) << (added ? "" : added.error().display());
        return added ? *added : std::string();
    }

    // Takes the three steps of a run in order: register an intent, resolve it to a request,
    // execute the request. The first error is returned as it is, so a test sees the same error
    // wherever the run was refused.
    std::expected<enrichment::EnrichmentRunResult, model::StorageError> run(const std::string& field) {
        auto intent = enrichment::register_run_intent(engine, db.table.id, field);
        if (!intent) return std::unexpected(intent.error());
        auto request = enrichment::resolve_run_intent(engine, db.workspace.writer,
                                                      {db.table.id, field, std::nullopt}, *intent, {});
        if (!request) return std::unexpected(request.error());
        return enrichment::run_enrichment_request(engine, db.workspace.writer, *request);
    }

    // Reads the stored JSON directly instead of going through the table's read path. The ids are
    // pasted into the SQL, so they must be plain names without quotes.
    std::string cell(const std::string& record, const std::string& field) {
        return query_text(db.store(), "SELECT json_extract(fields, '$." + field +
                                          "') FROM local_record_data WHERE record_id = '" + record + "'");
    }

    ::zevadev::testing::TempDir dir;
    platform::SecretBytes key{32};
    testing::TableTestStore db;
    std::unique_ptr<CustomHttpServices> services;
    ::zevadev::testing::TestCa ca;
    ::zevadev::testing::LoopbackServer server{
        ::zevadev::testing::LoopbackOptions{.tls = ca.issue({kHost}, {})}};
    // The sender is built from this runtime, so it is declared first and destroyed after the
    // sender.
    std::unique_ptr<kit::ProviderHttpRuntime> runtime;
    std::shared_ptr<ProviderSender> sender;
    kit::ProviderCatalog catalog;
    enrichment::EnrichmentEngine engine;
};

TEST_F(CustomHttpRunStand, TheColumnRunsWithItsKeyAgainstItsOrigin) {
    server.set_reply("/v1/find", {200, R"({"company":"Acme","employees":40})"});
    const std::string field = add_column(std::string("https://") + kHost + "/v1/find");
    ASSERT_FALSE(field.empty());

    auto result = run(field);
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->outcome, enrichment::ActiveRunStatus::Succeeded);
    EXPECT_EQ(result->calls, 3u) << cell("rec_0000001", field);

    const auto requests = server.requests();
    // Must stop the test on a wrong count: the loop below would pass without checking anything if
    // no request had arrived.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/v1/find");
        EXPECT_EQ(r.headers.at("x-api-key"), "s3cret");
        // Compares only the start of the value, because the number after "acme" differs by row and
        // the order of the requests is not part of the test.
        EXPECT_NE(r.body.find("\"domain\":\"acme"), std::string::npos) << r.body;
    }
    // The column's output path is /http_status, yet the company name is found as well: the cell
    // keeps the answer's content and not just the selected value.
    EXPECT_NE(cell("rec_0000001", field).find("Acme"), std::string::npos) << cell("rec_0000001", field);
    // The key never reaches the stored answers or the attempts.
    EXPECT_EQ(query_text(db.store(), "SELECT count(*) FROM local_record_data WHERE instr(fields, 's3cret') > 0"),
              "0");
}

TEST_F(CustomHttpRunStand, AColumnMovedToAnotherOriginIsRefusedBeforeAnythingIsSent) {
    server.set_reply("/v1/find", {200, R"({"company":"Acme"})"});
    const std::string field = add_column(std::string("https://") + kHost + "/v1/find");
    ASSERT_FALSE(field.empty());
    // The stored column now points elsewhere while its method's key stays bound to the first
    // origin (an edited or imported column).
    const std::string type = query_text(
        db.store(), "SELECT field_type_json FROM local_fields WHERE id = '" + field + "'");
    // Makes sure that the host really occurs in the stored type. Otherwise the replace below would
    // change nothing and the column would still match its key.
    ASSERT_NE(type.find(kHost), std::string::npos) << type;
    // Written straight to the table, past the command that saves a column with its key, so the
    // key's origin stays api.example.test while the endpoint becomes other.example.test.
    testing::exec_sql(db.store(), "UPDATE local_fields SET field_type_json = replace(field_type_json, '" +
                                      std::string(kHost) + "', 'other.example.test') WHERE id = '" +
                                      field + "'");

    auto result = run(field);
    ASSERT_FALSE(result.has_value());
    // The exact error matters: a run that failed for another reason, such as an unreachable host,
    // would also leave the server without requests.
    EXPECT_EQ(result.error(), model::StorageError::invalid_value("custom http key origin"));
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace zevadev::desktop_runtime
