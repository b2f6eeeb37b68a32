/*
 * Runs the custom HTTP commands against a real encrypted store and checks their results through
 * later commands and direct SQL. The fixture opens the database, creates a table with a domain
 * column and builds the services, in that order. One test then follows a saved request through its
 * whole life: created with a new key, listed, resolved for a run, its key reused, and finally
 * deleted. The method id read from the saved request links it to its key and its column.
 */
#include "zevadev/desktop_runtime/services/store_custom_http_services.hpp"

#include <gtest/gtest.h>

#include "command/custom_http_test_support.hpp"
#include "table/table_test_store.hpp"
#include "zevadev/model/custom_http.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/testing/temp_dir.hpp"
#include "zevadev/storage/credentials/run_credentials.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::desktop_runtime {
namespace {

using testing::query_text;

using testing::key_fields;

// The commands on the real store: the request, its key in the vault and the column.
class StoreCustomHttpServicesTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the body can rely on an open
    // store and existing services.
    void SetUp() override {
        // The vault seals keys with the database key, so the store is an encrypted one.
        auto opened = storage::open_workspace_database(
            dir.path() / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3", key.view());
        ASSERT_TRUE(opened) << opened.error();
        // The field id created here is the one column() binds to, so the two must stay in step.
        db.create_on(std::make_shared<storage::GuardedStore>(std::move(*opened)),
                     {model::Field{"fld_domain", "domain", "Domain", model::FieldType::text()}});
        services = make_store_custom_http_services();
    }
    // Builds a request in which only the source, the key choice and the endpoint vary. No method
    // id is set, so the test has to read the id from the saved request.
    CustomHttpColumnRequest column(RequestSource source, KeyChoice key, std::string endpoint) {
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
        http.bindings.push_back(model::Binding{model::BindingLocation::Body, "domain",
                                               model::BindingSource::column("fld_domain"), true});
        config.custom_http = std::move(http);
        return {db.table.id, "Company", {}, std::move(config), std::move(source), std::move(key)};
    }
    // Returns the query's result as text, so numbers are compared with strings such as "0"; it
    // also serves to read plain values like the origin.
    std::string count(const std::string& sql) const { return query_text(db.store(), sql); }
    ::zevadev::testing::TempDir dir;
    platform::SecretBytes key{32};
    // Declared after `dir`, so the store is destroyed before the folder that contains it.
    testing::TableTestStore db;
    std::unique_ptr<CustomHttpServices> services;
};

// The steps build on one another: the key made with the first column is the one reused later, and
// the final deletion removes the request created first.
TEST_F(StoreCustomHttpServicesTest, SavedRequestKeyAndColumnEndToEnd) {
    auto added = add_request_column_command(
        db.workspace, db.access, *services,
        column(request_source::Save{"Finds companies"}, key_choice::New{{}, key_fields("s3cret")},
               "https://api.example.com:8443/v1/find"));
    ASSERT_TRUE(added.has_value()) << added.error().display();

    auto listed = list_saved_requests_command(db.workspace, db.access, *services);
    ASSERT_TRUE(listed.has_value()) << listed.error().display();
    ASSERT_EQ(listed->size(), 1u);
    const auto& saved = (*listed)[0].request;
    EXPECT_EQ(saved.description, "Finds companies");
    EXPECT_EQ((*listed)[0].key_name, "Default");
    // Copied because it is needed to the end of the test, in the key's provider id, the column's
    // configuration and the last query.
    const std::string method = saved.config.method_id;
    auto keys = custom_http_command(db.workspace, db.access, *services);
    ASSERT_TRUE(keys.has_value());
    ASSERT_EQ(keys->size(), 1u);
    const std::string key_id = (*keys)[0].key.credential_id;
    EXPECT_EQ((*keys)[0].key.provider_id, "custom_http_" + method);
    EXPECT_EQ((*keys)[0].host_label, "api.example.com:8443");
    // The secret is sealed in the vault and bound to the endpoint's origin.
    EXPECT_EQ(count("SELECT origin FROM custom_http_key_origin"), "https://api.example.com:8443");
    // The ciphertext is cast to text so that instr can search it; a count of 0 means no stored row
    // contains the secret in readable form.
    EXPECT_EQ(count("SELECT count(*) FROM provider_credential WHERE instr(CAST(secret_ciphertext "
                    "AS TEXT), 's3cret') > 0"),
              "0");

    // The column the request was added as runs with that key, for that origin only.
    auto table = storage::load_table(db.store(), db.table.id).value().value();
    // The new column is expected last in the table. `table` must stay alive while this reference
    // into it is used.
    const auto& config = table.fields.back().field_type.enrichment_config();
    EXPECT_EQ(config.method_id, method);
    // Looks the key up from the column's own configuration, showing that the column leads to the
    // same key the list command reported.
    auto credential =
        storage::credentials::resolve_run_credential(db.store(), config, std::nullopt);
    ASSERT_TRUE(credential) << credential.error();
    EXPECT_EQ(credential->credential_id, key_id);

    // Copying the key to a request of the same site works; to another site it is refused and
    // nothing is written.
    auto same_site = add_request_column_command(
        db.workspace, db.access, *services,
        column(request_source::Inline{}, key_choice::Existing{key_id},
               "https://api.example.com:8443/v2/other"));
    // The path differs, /v2/other against /v1/find, but scheme, host and port are the same, and
    // the key is bound only to those.
    ASSERT_TRUE(same_site.has_value()) << same_site.error().display();
    // Taken after the same-site command, which may itself add a credential row; an earlier count
    // could not be compared with the one after the refusal.
    const std::string before = count("SELECT count(*) FROM provider_credential");
    auto elsewhere = add_request_column_command(
        db.workspace, db.access, *services,
        column(request_source::Inline{}, key_choice::Existing{key_id},
               "https://elsewhere.example.net/"));
    ASSERT_FALSE(elsewhere.has_value());
    EXPECT_EQ(count("SELECT count(*) FROM provider_credential"), before);

    // Deleting the request takes its keys with it.
    ASSERT_TRUE(delete_saved_request_command(db.workspace, db.access, *services, method));
    // The filter looks only at this request's provider id, so keys stored under other ids do not
    // affect the result.
    EXPECT_EQ(count("SELECT count(*) FROM provider_credential WHERE provider_id = 'custom_http_" +
                    method + "'"),
              "0");
}

}  // namespace
}  // namespace zevadev::desktop_runtime
