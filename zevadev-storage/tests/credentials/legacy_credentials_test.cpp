/*
 * Checks the move of provider keys from the old provider_credentials table into the encrypted
 * provider_credential table. The move runs when a workspace is opened, so one test adds old rows
 * and reopens the store, while others call the migration directly to see its result. It either
 * moves what it finds and empties the old table, or fails and leaves both tables as they were.
 */
#include "zevadev/storage/credentials/legacy_credentials.hpp"

#include <gtest/gtest.h>

#include "tables/table_store_fixture.hpp"
#include "zevadev/storage/credentials/provider_credential_edits.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"

namespace zevadev::storage::credentials {
namespace {

using storage::testing::exec;
using storage::testing::one;
using storage::testing::rows;
using Rows = std::vector<std::vector<std::string>>;

std::string text_of(const platform::SecretBytes& bytes) { return std::string(platform::as_text(bytes.view())); }

class LegacyKeys : public ::testing::Test {
public:
    // The values are joined into the SQL unescaped, and one case below relies on it: the key "a'
    // || char(10) || 'b" closes the quote and is stored as a, a line feed and b.
    void add_legacy(const std::string& provider, const std::string& key, std::int64_t created_at = 5) {
        exec(s.db(), "INSERT INTO provider_credentials (provider_id, key_ciphertext, created_at) VALUES ('" +
                         provider + "', '" + key + "', " + std::to_string(created_at) + ")");
    }
    std::string legacy_count() { return one(s.db(), "SELECT count(*) FROM provider_credentials"); }
    storage::testing::EncryptedStore s;
};

// The zero byte marks where the workspace id ends. Without it "ws_1" with "hunter" and "ws_1h"
// with "unter" would hash the same text.
TEST(LegacyCredentialId, IsTheHashOfWorkspaceAndProvider) {
    // python3: hashlib.sha256(b"ws_1\0hunter").hexdigest()
    EXPECT_EQ(legacy_credential_id("ws_1", "hunter"),
              "cred_legacy_aaf56fb17fdceaf76af10f4fad41000e0e7aca6f7c844ee3c76d4b857ce89ea0");
}

TEST_F(LegacyKeys, MoveIntoTheVaultWhenTheWorkspaceOpens) {
    add_legacy("apollo", "ap-key");
    add_legacy("hunter", " hk-key ");
    // The rows were added to a store already open, so it takes a reopen to move them.
    s.reopen();
    const std::string ws = s.store().workspace_id();
    EXPECT_EQ(legacy_count(), "0");
    // The old creation time, 5, becomes both time stamps, and each key is the default as the sole
    // key of its provider. The spaces around " hk-key " belong to the key and must survive.
    EXPECT_EQ(rows(s.db(), "SELECT id, provider_id, name, is_default, created_at_utc_ms, updated_at_utc_ms "
                           "FROM provider_credential ORDER BY provider_id"),
              (Rows{{legacy_credential_id(ws, "apollo"), "apollo", "Default", "1", "5", "5"},
                    {legacy_credential_id(ws, "hunter"), "hunter", "Default", "1", "5", "5"}}));
    EXPECT_EQ(text_of(*load_provider_secret(s.store(), "hunter")), " hk-key ");
    // A second open finds nothing to move.
    const std::string before = one(s.db(), "SELECT group_concat(hex(secret_ciphertext)) FROM provider_credential");
    s.reopen();
    EXPECT_EQ(one(s.db(), "SELECT group_concat(hex(secret_ciphertext)) FROM provider_credential"), before);
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM audit_events"), "0");
}

TEST_F(LegacyKeys, AnExistingVaultKeyWinsAndTheLegacyRowStillGoes) {
    auto event = credentials::new_credential_audit_event(s.store(), AuditAction::CredentialCreated, {"hunter"});
    auto saved = save_provider_credential(s.store(), "hunter", "Mine", "vault-key", *event);
    ASSERT_TRUE(saved);
    add_legacy("hunter", "old-key");
    ASSERT_TRUE(migrate_legacy_provider_credentials(s.store()));
    EXPECT_EQ(legacy_count(), "0");
    // group_concat would list a second id as well, so equality shows that the old key was not
    // added beside the saved one.
    EXPECT_EQ(one(s.db(), "SELECT group_concat(id) FROM provider_credential"), *saved);
    EXPECT_EQ(text_of(*load_provider_secret(s.store(), "hunter")), "vault-key");
}

TEST_F(LegacyKeys, AFailedMoveChangesNothing) {
    struct Case {
        const char* name;
        std::string provider, key;
        std::int64_t created_at;
        std::string extra_sql;
        std::string expected;
    };
    // Each case pairs a good "apollo" row with something that must stop the move, so an empty
    // vault shows that the good row was not moved alone. The old rows name no workspace, so a
    // second one leaves their owner undecided.
    for (const Case& c : {
             Case{"blank key", "hunter", "   ", 5, "", "provider credential cannot be empty"},
             Case{"key with a newline", "hunter", "a' || char(10) || 'b", 5, "", "invalid provider credential"},
             Case{"provider id", "hunter-io", "k", 5, "", "invalid provider"},
             Case{"negative time", "hunter", "k", -1, "", "invalid credential migration"},
             Case{"two workspaces", "hunter", "k", 5,
                  "INSERT INTO workspaces (id, name, created_at_utc_ms) VALUES ('ws_other', 'Other', 1)",
                  "invalid credential migration workspace"},
         }) {
        // Outside a transaction a SQLite savepoint starts one, and releasing it commits, so the
        // setup rows appear together.
        exec(s.db(), "SAVEPOINT t");
        add_legacy("apollo", "fine-key");
        add_legacy(c.provider, c.key, c.created_at);
        if (!c.extra_sql.empty()) exec(s.db(), c.extra_sql);
        exec(s.db(), "RELEASE t");
        auto moved = migrate_legacy_provider_credentials(s.store());
        ASSERT_FALSE(moved) << c.name;
        EXPECT_EQ(moved.error().display(), c.expected) << c.name;
        EXPECT_EQ(legacy_count(), "2") << c.name;
        EXPECT_EQ(one(s.db(), "SELECT count(*) FROM provider_credential"), "0") << c.name;
        exec(s.db(), "DELETE FROM provider_credentials");
        exec(s.db(), "DELETE FROM workspaces WHERE id = 'ws_other'");
    }
}

}  // namespace
}  // namespace zevadev::storage::credentials
