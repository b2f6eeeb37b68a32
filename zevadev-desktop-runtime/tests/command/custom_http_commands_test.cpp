#include "zevadev/desktop_runtime/command/custom_http_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "command/custom_http_test_support.hpp"
#include "table/table_test_store.hpp"
#include "zevadev/model/custom_http.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;
using testing::exec_sql;
using testing::query_text;

// Makes an SQL string literal by doubling the quotes inside it: a'b becomes 'a''b'.
std::string sql_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// The services on tables of the test database, so a rolled-back command leaves nothing behind.
// Keys keep their bound endpoint and the text of their fields.
class StandInServices : public CustomHttpServices {
public:
    // Creates its tables at once and keeps a reference to the store, so the store must exist
    // already and outlive this object.
    explicit StandInServices(const storage::StoreHandle& store) : store_(store) {
        exec_sql(store,
                 "CREATE TABLE stand_in_keys (id TEXT PRIMARY KEY, name TEXT, provider TEXT, "
                 "endpoint TEXT, fields TEXT, is_default INTEGER)");
        exec_sql(store, "CREATE TABLE stand_in_tables (id TEXT PRIMARY KEY)");
        // The one table that columns can refer to; any other id breaks the foreign key.
        exec_sql(store, "INSERT INTO stand_in_tables VALUES ('tbl')");
        // The reference is checked at COMMIT rather than at the INSERT. That lets a test have all
        // writes succeed and the transaction fail at its very end.
        exec_sql(store,
                 "CREATE TABLE stand_in_columns (id TEXT, label TEXT, config TEXT, "
                 "table_ref TEXT REFERENCES stand_in_tables(id) DEFERRABLE INITIALLY "
                 "DEFERRED)");
    }

    // An unknown id gives an empty optional, not an error, and leaves it to the command to decide
    // what that means.
    std::expected<std::optional<SavedCustomHttpRequest>, StorageError> load_method(
        const storage::StoreHandle& store, std::string_view method_id) override {
        const std::string config =
            query_text(store, "SELECT config_json FROM custom_http_methods WHERE method_id = " +
                                  sql_quoted(method_id));
        // query_text gives empty text when no row matches, and a stored config is never empty
        // because it is JSON.
        if (config.empty()) return std::nullopt;
        auto read = model::CustomHttpMethodConfig::deserialize(config);
        EXPECT_TRUE(read.has_value());
        return SavedCustomHttpRequest{
            *read, query_text(store,
                              "SELECT description FROM custom_http_method_descriptions "
                              "WHERE method_id = " +
                                  sql_quoted(method_id))};
    }
    // Copies a key for another request: name and fields stay, while the provider and the endpoint
    // are those of the new request. The copy is never the default. An id that matches no row
    // copies nothing.
    std::expected<std::string, StorageError> bind_key(const storage::StoreHandle& store,
                                                      std::string_view credential_id,
                                                      std::string_view new_method_id,
                                                      std::string_view endpoint) override {
        // The counter is a member, not a table value, so a rollback does not reset it and ids are
        // not reused within one test.
        const std::string id = "cred_" + std::to_string(++next_);
        exec_sql(store, "INSERT INTO stand_in_keys SELECT " + sql_quoted(id) + ", name, " +
                            sql_quoted("custom_http_" + std::string(new_method_id)) + ", " +
                            sql_quoted(endpoint) + ", fields, 0 FROM stand_in_keys WHERE id = " +
                            sql_quoted(credential_id));
        return id;
    }
    // Stores the fields as readable text so tests can compare them: X-Api-Key with the value
    // s3cret becomes "X-Api-Key=s3cret;".
    std::expected<std::string, StorageError> save_key(
        const storage::StoreHandle& store, std::string_view method_id, std::string_view endpoint,
        std::string_view key_name, const std::vector<SecretKeyField>& fields) override {
        std::string text;
        for (const auto& f : fields) {
            text += f.name + "=" +
                    std::string(reinterpret_cast<const char*>(f.value.data()), f.value.size()) +
                    ";";
        }
        const std::string id = "cred_" + std::to_string(++next_);
        exec_sql(store, "INSERT INTO stand_in_keys VALUES (" + sql_quoted(id) + ", " +
                            sql_quoted(key_name) + ", " +
                            sql_quoted("custom_http_" + std::string(method_id)) + ", " +
                            sql_quoted(endpoint) + ", " + sql_quoted(text) + ", 0)");
        return id;
    }
    // Inserts the request or, if it exists, replaces its label and config. Both times are the
    // constant 1, since no test here reads them.
    std::expected<void, StorageError> save_method(const storage::StoreHandle& store,
                                                  const model::CustomHttpMethodConfig& config,
                                                  std::string_view description) override {
        std::string json;
        config.serialize(json);
        exec_sql(store,
                 "INSERT INTO custom_http_methods (workspace_id, method_id, label, config_json, "
                 "created_at_utc_ms, updated_at_utc_ms) VALUES (" +
                     sql_quoted(store.workspace_id()) + ", " + sql_quoted(config.method_id) + ", " +
                     sql_quoted(config.label) + ", " + sql_quoted(json) +
                     ", 1, 1) ON CONFLICT DO UPDATE SET label = excluded.label, config_json = "
                     "excluded.config_json");
        // An empty description writes no row, so one saved earlier stays in place.
        if (!description.empty()) {
            exec_sql(store, "INSERT OR REPLACE INTO custom_http_method_descriptions VALUES (" +
                                sql_quoted(store.workspace_id()) + ", " +
                                sql_quoted(config.method_id) + ", " + sql_quoted(description) +
                                ")");
        }
        return {};
    }
    // Fetches the ids in label order as one space-separated text and loads them one by one. Ids
    // must not contain spaces.
    std::expected<std::vector<SavedCustomHttpRequest>, StorageError> list_methods(
        const storage::StoreHandle& store) override {
        std::vector<SavedCustomHttpRequest> out;
        const std::string ids =
            query_text(store,
                       "SELECT group_concat(method_id, ' ') FROM (SELECT method_id FROM "
                       "custom_http_methods ORDER BY lower(label), method_id)");
        std::size_t from = 0;
        while (from < ids.size()) {
            // For the last id find() returns npos, which min() turns into the text's length. With
            // "ch_a ch_b" the ends are 4 and 9, and from moves to 5 and then 10, which ends the
            // loop. Empty text never enters it.
            const std::size_t end = std::min(ids.find(' ', from), ids.size());
            // Unwraps the expected and then the optional. Both hold a value because the id was
            // just read from the same table.
            out.push_back(**load_method(store, ids.substr(from, end - from)));
            from = end + 1;
        }
        return out;
    }
    // Splits the ids as list_methods does, but in order of insertion.
    std::expected<std::vector<CustomHttpKey>, StorageError> list_keys(
        const storage::StoreHandle& store) override {
        std::vector<CustomHttpKey> out;
        const std::string ids =
            query_text(store,
                       "SELECT group_concat(id, ' ') FROM (SELECT id FROM stand_in_keys "
                       "ORDER BY rowid)");
        std::size_t from = 0;
        while (from < ids.size()) {
            const std::size_t end = std::min(ids.find(' ', from), ids.size());
            const std::string id = ids.substr(from, end - from);
            // Reads one column of the current key; the name goes into the SQL as it is, so it must
            // be a column of the table.
            auto column = [&](const char* name) {
                return query_text(store, std::string("SELECT ") + name +
                                             " FROM stand_in_keys WHERE id = " + sql_quoted(id));
            };
            out.push_back({id, column("name"), column("provider"), column("endpoint")});
            from = end + 1;
        }
        return out;
    }
    // Refuses to delete a provider's default key while that provider has others. A caller that
    // removes all keys of a request therefore has to leave the default until last.
    std::expected<void, StorageError> delete_credential(const storage::StoreHandle& store,
                                                        std::string_view credential_id) override {
        const std::string provider = query_text(
            store, "SELECT provider FROM stand_in_keys WHERE id = " + sql_quoted(credential_id));
        const bool is_default =
            query_text(store, "SELECT is_default FROM stand_in_keys WHERE id = " +
                                  sql_quoted(credential_id)) == "1";
        // The count includes the key itself, so 1 means that it stands alone and even a default
        // may go.
        const bool others =
            query_text(store, "SELECT count(*) FROM stand_in_keys WHERE provider = " +
                                  sql_quoted(provider)) != "1";
        if (is_default && others) {
            return std::unexpected(StorageError::invalid_value("provider credential default"));
        }
        exec_sql(store, "DELETE FROM stand_in_keys WHERE id = " + sql_quoted(credential_id));
        return {};
    }
    // Keeps the label and config for the tests to inspect and ignores the placement. The returned
    // id is the same for all columns, so tests tell them apart by row order.
    std::expected<std::string, StorageError> add_enrichment_column(
        const storage::StoreHandle& store, std::string_view table_id, std::string_view label,
        const ColumnPlacement&, const model::EnrichmentConfig& config) override {
        std::string json;
        config.serialize(json);
        // A table the stand-in does not know breaks a deferred constraint: COMMIT fails.
        exec_sql(store, "INSERT INTO stand_in_columns VALUES ('fld_new', " + sql_quoted(label) +
                            ", " + sql_quoted(json) + ", " + sql_quoted(table_id) + ")");
        return std::string("fld_new");
    }

    // Returns one value as text; the default condition "1" is true for all rows. Selecting several
    // columns means joining them in SQL.
    std::string keys_sql(const std::string& what, const std::string& where = "1") const {
        return query_text(store_, "SELECT " + what + " FROM stand_in_keys WHERE " + where);
    }

private:
    const storage::StoreHandle& store_;
    int next_ = 0;
};

// A complete request with one body binding that takes its value from fld_domain. Tests look for
// that field later to see whether the bindings survived.
model::EnrichmentConfig http_config(std::string endpoint) {
    model::EnrichmentConfig config;
    config.provider_id = "custom_http";
    model::CustomHttpMethodConfig http;
    http.label = "Lookup";
    http.endpoint = std::move(endpoint);
    http.http_method = model::HttpMethod::Post;
    http.timeout_ms = 5'000;
    http.bindings.push_back(model::Binding{model::BindingLocation::Body, "domain",
                                           model::BindingSource::column("fld_domain"), true});
    config.custom_http = std::move(http);
    return config;
}

using testing::key_fields;

class CustomHttpCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.create();
        services.emplace(db.store());
    }
    CustomHttpColumnRequest column(RequestSource source, KeyChoice key,
                                   std::string endpoint = "https://api.example.com/v1/find") {
        return CustomHttpColumnRequest{
            "tbl",         "Company", {}, http_config(std::move(endpoint)), std::move(source),
            std::move(key)};
    }
    std::expected<std::string, CommandError> add(CustomHttpColumnRequest request) {
        return add_request_column_command(db.workspace, db.access, *services, std::move(request));
    }
    // The method id of the saved request the column was added with.
    std::string saved_method_id() const {
        // Takes whichever row comes first, so it is meant for tests that have saved a single
        // request.
        return query_text(db.store(), "SELECT method_id FROM custom_http_methods LIMIT 1");
    }
    std::string count(const std::string& table) const {
        return query_text(db.store(), "SELECT count(*) FROM " + table);
    }
    testing::TableTestStore db;
    std::optional<StandInServices> services;
};

// One command has to write three things that refer to each other: the key, the saved request that
// names the key, and the column that names the request.
TEST_F(CustomHttpCommandsTest, SavedRequestWithNewKeyIsStoredWholeAndBoundToItsOrigin) {
    // The key is given no name here, which is why "Default" is expected below.
    auto added = add(
        column(request_source::Save{"Finds companies"}, key_choice::New{{}, key_fields("s3cret")}));
    ASSERT_TRUE(added.has_value()) << added.error().display();
    const std::string method = saved_method_id();
    ASSERT_TRUE(method.starts_with("ch_")) << method;
    // The prefix ch_ is 3 characters, followed by 32 more.
    EXPECT_EQ(method.size(), 35u);
    // The provider contains the new method id, so the id must be settled before the key is saved.
    EXPECT_EQ(services->keys_sql("name || '|' || provider || '|' || fields"),
              "Default|custom_http_" + method + "|X-Api-Key=s3cret;");
    auto saved = services->load_method(db.store(), method).value();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->description, "Finds companies");
    EXPECT_EQ(saved->config.credential_id, services->keys_sql("id"));
    const std::string column_config = query_text(db.store(), "SELECT config FROM stand_in_columns");
    // The column's config must carry the id as well, or it could not be traced back to the saved
    // request.
    EXPECT_NE(column_config.find("\"method_id\":\"" + method + "\""), std::string::npos)
        << column_config;

    auto listed = list_saved_requests_command(db.workspace, db.access, *services);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    // The list shows the host and the key's name, never the secret fields.
    EXPECT_EQ((*listed)[0].host_label, "api.example.com");
    EXPECT_EQ((*listed)[0].key_name, "Default");
    auto keys = custom_http_command(db.workspace, db.access, *services);
    ASSERT_TRUE(keys.has_value());
    ASSERT_EQ(keys->size(), 1u);
    EXPECT_EQ((*keys)[0].host_label, "api.example.com");
}

// Each refusal must happen before or together with a rollback of the writes, whichever step finds
// the problem.
TEST_F(CustomHttpCommandsTest, RefusedColumnsWriteNothing) {
    // Leaves one column, one request and no key; the counts at the end must be exactly these.
    ASSERT_TRUE(add(column(request_source::Save{"first"}, key_choice::None{})).has_value());
    const std::string method = saved_method_id();
    // Comes with a new key, so a key saved before the config was checked would show up in the
    // count.
    auto without_http = column(request_source::Inline{}, key_choice::New{"k", key_fields("v")});
    without_http.config.custom_http.reset();
    struct Case {
        const char* name;
        CustomHttpColumnRequest request;
        StorageError error;
    };
    // Not const, because the requests are moved out of the table in the loop.
    Case cases[] = {
        {"no custom http part", std::move(without_http),
         StorageError::invalid_value("custom http config")},
        {"saved request with a key",
         column(request_source::Saved{method}, key_choice::New{"k", key_fields("v")}),
         StorageError::invalid_value("saved http request key")},
        {"unknown saved request", column(request_source::Saved{"ch_nope"}, key_choice::None{}),
         StorageError::invalid_value("saved http request")},
        {"unknown existing key", column(request_source::Inline{}, key_choice::Existing{"cred_x"}),
         StorageError::invalid_value("credential")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = add(std::move(c.request));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().storage(), c.error);
    }
    EXPECT_EQ(count("stand_in_keys"), "0");
    EXPECT_EQ(count("stand_in_columns"), "1");
    EXPECT_EQ(count("custom_http_methods"), "1");
}

// When a column is added from a saved request, the stored config wins over what the caller sends.
TEST_F(CustomHttpCommandsTest, ReusedSavedRequestKeepsItsKeyAndBindings) {
    ASSERT_TRUE(add(column(request_source::Save{"d"}, key_choice::New{"Main", key_fields("v")}))
                    .has_value());
    const std::string method = saved_method_id();
    // Endpoint and bindings are made to differ from the saved ones on purpose; if either were
    // used, the checks on the second column would fail.
    auto reuse =
        column(request_source::Saved{method}, key_choice::None{}, "https://ignored.example.org/");
    reuse.config.custom_http->bindings.clear();
    ASSERT_TRUE(add(std::move(reuse)).has_value());
    EXPECT_EQ(count("stand_in_keys"), "1");  // no second key
    const std::string second =
        query_text(db.store(), "SELECT config FROM stand_in_columns ORDER BY rowid DESC LIMIT 1");
    EXPECT_NE(second.find("api.example.com"), std::string::npos) << second;
    EXPECT_NE(second.find("fld_domain"), std::string::npos) << second;
}

// A key belongs to one request. Using it for another makes a copy with the same fields and leaves
// the original in place, so deleting one request does not take the other's key away.
TEST_F(CustomHttpCommandsTest, ExistingKeyIsCopiedForTheNewRequest) {
    ASSERT_TRUE(add(column(request_source::Save{"d"}, key_choice::New{"Main", key_fields("v")}))
                    .has_value());
    const std::string original = services->keys_sql("id");
    // A different path on the same origin.
    auto copied = add(column(request_source::Inline{}, key_choice::Existing{original},
                             "https://api.example.com/v2/other"));
    ASSERT_TRUE(copied.has_value()) << copied.error().display();
    EXPECT_EQ(count("stand_in_keys"), "2");
    EXPECT_EQ(services->keys_sql("fields", "id <> " + sql_quoted(original)), "X-Api-Key=v;");
    // Another origin needs the integrations right, which the local owner holds.
    EXPECT_TRUE(add(column(request_source::Inline{}, key_choice::Existing{original},
                           "https://elsewhere.example.net/"))
                    .has_value());
}

// Shows that success is not reported before the transaction has really been committed.
TEST_F(CustomHttpCommandsTest, FailedCommitLeavesNothingWritten) {
    auto request = column(request_source::Save{"d"}, key_choice::New{"Main", key_fields("v")});
    request.table_id = "tbl_unknown";
    auto result = add(std::move(request));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().storage().kind(), model::StorageErrorKind::StorageFailed);
    EXPECT_EQ(count("stand_in_keys"), "0");
    EXPECT_EQ(count("custom_http_methods"), "0");
    EXPECT_EQ(count("stand_in_columns"), "0");
}

// An endpoint may change within the origin its key is bound to, but not leave it, since the key
// would then be sent to another host.
TEST_F(CustomHttpCommandsTest, UpdateKeepsTheKeyAtItsOriginAndTheBindings) {
    ASSERT_TRUE(add(column(request_source::Save{"d"}, key_choice::New{"Main", key_fields("v")}))
                    .has_value());
    const std::string method = saved_method_id();
    // Absent bindings mean "keep the saved ones", while an empty list means "remove them". The
    // other fields are the same in each call.
    auto update = [&](std::string endpoint, std::optional<std::vector<model::Binding>> bindings) {
        return update_saved_request_command(db.workspace, db.access, *services,
                                            CustomHttpRequestUpdate{method,
                                                                    "Renamed",
                                                                    std::move(endpoint),
                                                                    model::HttpMethod::Get,
                                                                    std::move(bindings),
                                                                    1'000,
                                                                    2,
                                                                    {},
                                                                    "new description"});
    };
    // The path is unchanged and just the host differs, which is enough to refuse the move.
    auto moved = update("https://other.example.com/v1/find", std::nullopt);
    ASSERT_FALSE(moved.has_value());
    const auto& arg = moved.error().storage().invalid_argument();
    EXPECT_EQ(arg.argument, "endpoint");
    EXPECT_EQ(arg.reason,
              "This request's key is only sent to the host it was saved for. Save a new request "
              "with a new key for this URL.");
    // The port is part of the origin: 8443 instead of the default 443 is refused though the host
    // is the same.
    EXPECT_FALSE(update("https://api.example.com:8443/v1/find", std::nullopt).has_value());

    // Same scheme, host and port with a new path, so the update goes through and the key stays
    // attached.
    ASSERT_TRUE(update("https://api.example.com/v2/search", std::nullopt).has_value());
    auto saved = services->load_method(db.store(), method).value().value();
    EXPECT_EQ(saved.config.label, "Renamed");
    EXPECT_EQ(saved.config.endpoint, "https://api.example.com/v2/search");
    EXPECT_EQ(saved.config.credential_id, services->keys_sql("id"));
    ASSERT_EQ(saved.config.bindings.size(), 1u);  // kept: the form sent none
    EXPECT_EQ(saved.config.bindings[0].key, "domain");
    EXPECT_EQ(saved.description, "new description");

    // An empty list, as opposed to no list, clears the binding that the previous update kept.
    ASSERT_TRUE(
        update("https://api.example.com/v2/search", std::vector<model::Binding>{}).has_value());
    EXPECT_TRUE(services->load_method(db.store(), method).value()->config.bindings.empty());
}

// With no key attached there is nothing bound to an origin, so the endpoint may go to another
// host.
TEST_F(CustomHttpCommandsTest, RequestWithoutKeyMovesAnywhere) {
    ASSERT_TRUE(add(column(request_source::Save{"d"}, key_choice::None{})).has_value());
    auto moved = update_saved_request_command(db.workspace, db.access, *services,
                                              CustomHttpRequestUpdate{saved_method_id(),
                                                                      "L",
                                                                      "https://other.example.org/x",
                                                                      model::HttpMethod::Get,
                                                                      std::nullopt,
                                                                      1'000,
                                                                      0,
                                                                      {},
                                                                      "d"});
    EXPECT_TRUE(moved.has_value());
    // Updating does not create: an unknown id is an error, unlike in deletion, where it counts as
    // done.
    auto unknown = update_saved_request_command(db.workspace, db.access, *services,
                                                CustomHttpRequestUpdate{"ch_nope",
                                                                        "L",
                                                                        "https://x.example.org/",
                                                                        model::HttpMethod::Get,
                                                                        std::nullopt,
                                                                        1'000,
                                                                        0,
                                                                        {},
                                                                        "d"});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().storage(), StorageError::invalid_value("saved http request"));
}

// Deleting a request removes the keys of its provider, including the default one, and leaves the
// keys of other requests alone.
TEST_F(CustomHttpCommandsTest, DeleteTakesTheKeysWithIt) {
    ASSERT_TRUE(
        add(column(request_source::Save{"a"}, key_choice::New{"A", key_fields("1")})).has_value());
    const std::string method = saved_method_id();
    // A second key of the same request, the first marked as its provider's default.
    exec_sql(db.store(),
             "INSERT INTO stand_in_keys SELECT 'cred_extra', 'B', provider, endpoint, "
             "fields, 0 FROM stand_in_keys");
    // The older key becomes the default. Deleting in order of insertion would try it first and be
    // refused while cred_extra exists, so the command has to take the default last.
    exec_sql(db.store(), "UPDATE stand_in_keys SET is_default = 1 WHERE id <> 'cred_extra'");
    // Belongs to another method, so it must be the sole key left afterwards.
    exec_sql(db.store(),
             "INSERT INTO stand_in_keys VALUES ('cred_other', 'O', "
             "'custom_http_ch_other', 'https://o.example.com/', '', 0)");

    ASSERT_TRUE(
        delete_saved_request_command(db.workspace, db.access, *services, method).has_value());
    EXPECT_EQ(count("custom_http_methods"), "0");
    EXPECT_EQ(services->keys_sql("group_concat(id)"), "cred_other");

    // Deleting a request that is already gone succeeds, so repeating the command does no harm.
    EXPECT_TRUE(
        delete_saved_request_command(db.workspace, db.access, *services, "ch_gone").has_value());
    // The id is checked for its form before any lookup: 129 characters is too long and gives an
    // error, not the quiet success of an unknown id.
    auto malformed =
        delete_saved_request_command(db.workspace, db.access, *services, std::string(129, 'a'));
    ASSERT_FALSE(malformed.has_value());
    EXPECT_EQ(malformed.error().storage(), StorageError::invalid_value("method"));
}

// The label is the host without a trailing dot, followed by the port unless it is the HTTPS
// default of 443. Text that is not a URL gives an empty label instead of an error.
TEST(CustomHttpHostLabel, Forms) {
    struct Case {
        const char* endpoint;
        const char* label;
    };
    const Case cases[] = {
        {"https://api.example.com./v1", "api.example.com"},
        {"https://api.example.com:8443/v1", "api.example.com:8443"},
        {"https://api.example.com:443/v1", "api.example.com"},
        {"not a url", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(custom_http_host_label(c.endpoint), c.label) << c.endpoint;
}

// The local owner holds the right. Once the store has an instance the same access state is
// refused, and with a user error, not a storage error.
TEST_F(CustomHttpCommandsTest, AccessCheckAsksForTheIntegrationsRight) {
    EXPECT_TRUE(custom_http_access_check_command(db.workspace, db.access).has_value());
    testing::set_instance(db.store(), "inst_1");  // a cloud-linked workspace takes the role fence
    auto refused = custom_http_access_check_command(db.workspace, db.access);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().user().code, "ZEVADEV_AUTH_UNAUTHORIZED");
}

}  // namespace
}  // namespace zevadev::desktop_runtime
