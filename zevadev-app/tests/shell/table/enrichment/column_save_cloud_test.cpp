// A member's HTTP request column in a role-fenced cloud workspace: a new key goes to the cloud
// vault (never the local one), the column names the cloud credential, and a column that cannot
// be added takes its key out of the vault again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "../cloud_test_store.hpp"
#include "shell/table/enrichment/column_save.hpp"
#include "zevadev/desktop_cloud/cloud_errors.hpp"
#include "zevadev/desktop_cloud/cloud_http_vault.hpp"
#include "zevadev/storage/tables/enrichment_fields.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;
namespace dc = desktop_cloud;

class FakeHttpVault : public dc::CloudHttpVault {
public:
    std::optional<dr::CommandError> refuse_guard, refuse_add;
    struct Added {
        std::string provider_id, key_name, origin;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    std::vector<Added> added;
    std::vector<std::string> removed;

    std::expected<dc::CloudVaultTarget, dr::CommandError> guard_cloud_vault_change(
        dr::WorkspaceCapability capability) override {
        guarded = capability;
        if (refuse_guard) return std::unexpected(*refuse_guard);
        return dc::CloudVaultTarget{"ws", "inst_1"};
    }
    std::expected<std::string, dr::CommandError> add_cloud_http_key(
        const dc::CloudVaultTarget&, const std::string& provider_id, const std::string& key_name,
        const std::vector<dc::CloudHttpHeader>& headers, const std::string& origin) override {
        if (refuse_add) return std::unexpected(*refuse_add);
        Added a{provider_id, key_name, origin, {}};
        for (const auto& [name, value] : headers)
            a.headers.emplace_back(
                name, std::string(reinterpret_cast<const char*>(value.data()), value.size()));
        added.push_back(std::move(a));
        return "cc_" + std::to_string(added.size());
    }
    std::expected<void, dr::CommandError> remove_cloud_credential(
        const dc::CloudVaultTarget&, const std::string& credential_id) override {
        removed.push_back(credential_id);
        return {};
    }
    std::optional<dr::WorkspaceCapability> guarded;
};

platform::SecretBytes secret(std::string_view text) {
    return platform::SecretBytes(
        platform::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

class CloudHttpKeySave : public ::testing::Test {
protected:
    void SetUp() override {
        cloud_ = testing::cloud_store(1, "editor");
        ASSERT_TRUE(cloud_.s);
        testing::serve_role_policy(cloud_);
    }
    ColumnSaveRequest request(std::string header_value, std::string key_name = " Prod ") {
        ColumnSaveRequest r;
        r.workspace = cloud_.fenced();
        r.cloud_http_vault = vault_;
        r.kind = 0;
        r.table_id = cloud_.s->table.id;
        r.label = "Lookup";
        r.config.provider_id = "custom_http";
        r.config.output_path = "/http_status";
        r.config.scope.first_n = {10, 100};
        model::CustomHttpMethodConfig http;
        http.label = "Lookup";
        http.endpoint = "https://api.example.com:8443/v1/lookup";
        http.http_method = model::HttpMethod::Post;
        http.timeout_ms = 30000;
        http.rate_limit = {5, 1000};
        r.config.custom_http = http;
        dr::key_choice::New key;
        key.name = std::move(key_name);
        key.fields.push_back({"Authorization", secret(header_value)});
        r.new_key = std::move(key);
        return r;
    }
    long local_keys() {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(cloud_.s->db(), "SELECT count(*) FROM provider_credential", -1,
                                     &st, nullptr),
                  SQLITE_OK);
        long n = -1;
        if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return n;
    }
    std::size_t field_count() {
        return storage::load_table_fields(cloud_.s->db(), cloud_.s->table.id)->size();
    }
    testing::CloudStore cloud_;
    std::shared_ptr<FakeHttpVault> vault_ = std::make_shared<FakeHttpVault>();
};

TEST_F(CloudHttpKeySave, ANewKeyGoesToTheCloudVaultAndTheColumnNamesIt) {
    const std::size_t fields_before = field_count();
    auto saved = column_save_job(request("Bearer t-1"));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(vault_->guarded, dr::WorkspaceCapability::ManageIntegrations);
    ASSERT_EQ(vault_->added.size(), 1u);
    const auto& added = vault_->added.front();
    EXPECT_EQ(added.key_name, "Prod");
    EXPECT_EQ(added.origin, "https://api.example.com:8443");
    EXPECT_EQ(added.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer t-1"}}));
    EXPECT_EQ(local_keys(), 0);  // nothing in the local vault
    auto fields = storage::load_table_fields(cloud_.s->db(), cloud_.s->table.id);
    ASSERT_EQ(fields->size(), fields_before + 1);
    const auto& config = fields->back().field_type.enrichment_config();
    ASSERT_TRUE(config.custom_http.has_value());
    EXPECT_EQ(config.custom_http->credential_id, "cc_1");
    EXPECT_EQ(config.custom_http->method_id.rfind("ch_", 0), 0u);
    EXPECT_EQ(added.provider_id, "custom_http_" + config.custom_http->method_id);
    EXPECT_TRUE(vault_->removed.empty());

    // A blank key name is stored as "Default".
    ASSERT_TRUE(column_save_job(request("Bearer t-2", "  ")).has_value());
    EXPECT_EQ(vault_->added.back().key_name, "Default");
}

TEST_F(CloudHttpKeySave, RefusalsLeaveTheVaultAndTheTableAsTheyWere) {
    const std::size_t fields_before = field_count();
    struct Case {
        const char* name;
        std::string value;
        bool refuse_guard, refuse_add, bad_table, no_vault;
        const char* message;
        std::size_t removed;  // cloud credentials taken back
    };
    const Case cases[] = {
        {"value over 512 bytes", std::string(513, 'a'), false, false, false, false,
         "invalid custom http auth header", 0},
        {"control character", "Bearer\x01", false, false, false, false,
         "invalid custom http auth header", 0},
        {"role may not change keys", "Bearer t", true, false, false, false,
         "This workspace role cannot make that change. Ask an admin for edit access.", 0},
        {"vault refuses", "Bearer t", false, true, false, false,
         "Cloud device credentials are unavailable.", 0},
        {"column refused after the key was stored", "Bearer t", false, false, true, false,
         "invalid table", 1},
        {"no cloud vault", "Bearer t", false, false, false, true,
         "Keys for HTTP requests in a cloud workspace aren't available in this version yet.", 0},
    };
    for (const auto& c : cases) {
        vault_ = std::make_shared<FakeHttpVault>();
        if (c.refuse_guard) vault_->refuse_guard = dc::cloud_errors::kRoleForbidden;
        if (c.refuse_add) vault_->refuse_add = dc::cloud_errors::kDeviceCredentialUnavailable;
        ColumnSaveRequest r = request(c.value);
        if (c.bad_table) r.table_id = "tbl_00000000000000000000000000000000";
        if (c.no_vault) r.cloud_http_vault.reset();
        auto result = column_save_job(std::move(r));
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.message) << c.name;
        EXPECT_EQ(vault_->removed.size(), c.removed) << c.name;
        if (c.removed) {
            EXPECT_EQ(vault_->removed.front(), "cc_1") << c.name;
        }
        const bool reached_vault = !c.refuse_guard && !c.refuse_add && !c.no_vault &&
                                   c.value.size() <= 512 &&
                                   c.value.find('\x01') == std::string::npos;
        EXPECT_EQ(vault_->added.size(), reached_vault ? 1u : 0u) << c.name;
        EXPECT_EQ(field_count(), fields_before) << c.name;
        EXPECT_EQ(local_keys(), 0) << c.name;
    }
}

TEST_F(CloudHttpKeySave, TemplatesReusedRequestsAndSavedKeysStayRefused) {
    for (std::uint8_t kind : {1, 2}) {
        ColumnSaveRequest r = request("Bearer t");
        r.kind = kind;
        auto result = column_save_job(std::move(r));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "invalid saved http request");
    }
    ColumnSaveRequest saved = request("Bearer t");
    saved.new_key = dr::key_choice::Existing{"pc_1"};
    EXPECT_EQ(column_save_job(std::move(saved)).error(), "invalid saved http request");
    EXPECT_TRUE(vault_->added.empty());
}

}  // namespace
}  // namespace zevadev::app
