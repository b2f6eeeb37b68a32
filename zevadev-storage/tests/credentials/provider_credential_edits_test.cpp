/*
 * Checks changes to stored provider keys: moving the default mark, deleting one key or all keys of
 * a provider, and linking a key to a cloud id. The fixture writes three keys by SQL, two for
 * "hunter" and one for "other", so that effects on a provider's other keys and on another provider
 * can be told apart. Successful changes of the default and deletions are also followed into the
 * audit table, and refused ones must leave nothing there.
 */
#include "zevadev/storage/credentials/provider_credential_edits.hpp"

#include <gtest/gtest.h>

#include "tables/table_store_fixture.hpp"

namespace zevadev::storage::credentials {
namespace {

using model::StorageError;
using testing::exec;
using testing::one;
using testing::rows;
using Rows = std::vector<std::vector<std::string>>;

class DefaultCredential : public ::testing::Test {
public:
    // cred_a and cred_c start as defaults and cred_b does not. No test in this suite loads a
    // secret, so zero bytes will do for the nonce and ciphertext. Times of 1 make a later update
    // easy to see.
    void SetUp() override {
        for (auto [id, provider, is_default] :
             {std::tuple{"cred_a", "hunter", 1}, std::tuple{"cred_b", "hunter", 0},
              std::tuple{"cred_c", "other", 1}}) {
            exec(s.db(),
                 std::string("INSERT INTO provider_credential (id, workspace_id, "
                             "provider_id, name, secret_nonce, secret_ciphertext, "
                             "is_default, created_at_utc_ms, updated_at_utc_ms) VALUES ('") +
                     id + "', '" + s.store().workspace_id() + "', '" + provider + "', '" + id +
                     "', zeroblob(12), zeroblob(16), " + std::to_string(is_default) + ", 1, 1)");
        }
    }
    Rows defaults() {
        return rows(s.db(), "SELECT id, is_default FROM provider_credential ORDER BY id");
    }
    testing::EncryptedStore s;
};

TEST_F(DefaultCredential, MovesTheMarkWithinTheProviderAndAudits) {
    ASSERT_TRUE(set_default_provider_credential(s.store(), "cred_b"));
    // Reopening shows that the change was stored and does not live just in the open connection.
    s.reopen();
    EXPECT_EQ(defaults(), (Rows{{"cred_a", "0"}, {"cred_b", "1"}, {"cred_c", "1"}}));
    // Losing the mark counts as a change too, so cred_a gets a new update time, while the key of
    // the other provider keeps its own.
    EXPECT_NE(one(s.db(), "SELECT updated_at_utc_ms FROM provider_credential WHERE id = 'cred_a'"),
              "1");
    EXPECT_EQ(one(s.db(), "SELECT updated_at_utc_ms FROM provider_credential WHERE id = 'cred_c'"),
              "1");
    EXPECT_EQ(one(s.db(),
                  "SELECT object_ids_json FROM audit_events WHERE action_json LIKE "
                  "'%CredentialDefaultSet%'"),
              "[\"hunter\",\"cred_b\"]");
    // The default again: still an audited success.
    ASSERT_TRUE(set_default_provider_credential(s.store(), "cred_b"));
    EXPECT_EQ(one(s.db(),
                  "SELECT count(*) FROM audit_events WHERE action_json LIKE "
                  "'%CredentialDefaultSet%'"),
              "2");
}

TEST_F(DefaultCredential, Refusals) {
    struct Case {
        const char* name;
        std::string credential_id;
        std::optional<std::string> data_mode;
        StorageError expected;
    };
    // A malformed id and an unknown one give different labels. The last two cases name an existing
    // key, so it is the data mode that refuses them.
    const Case cases[] = {
        {"malformed id", "cred-a", {}, StorageError::invalid_value("credential")},
        {"no such key", "cred_zz", {}, StorageError::invalid_value("provider credential")},
        {"cloud primary", "cred_b", "cloud_primary", StorageError::authorization_revoked()},
        {"local cache", "cred_b", "local_cache", StorageError::authorization_revoked()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the sync state of the case before, so that each one runs under its own data mode
        // or under none.
        exec(s.db(), "DELETE FROM sync_workspace_state");
        if (c.data_mode) testing::enable_sync(s.db(), *c.data_mode);
        auto done = set_default_provider_credential(s.store(), c.credential_id);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.expected) << done.error();
    }
    EXPECT_EQ(defaults(), (Rows{{"cred_a", "1"}, {"cred_b", "0"}, {"cred_c", "1"}}));
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM audit_events"), "0");
}


TEST_F(DefaultCredential, DeleteKeepsOneDefaultPerProvider) {
    // An absent key: success, nothing written.
    ASSERT_TRUE(delete_provider_credential(s.store(), "cred_zz"));
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM audit_events"), "0");
    // The default of a provider with another key stays until the mark moves.
    auto refused = delete_provider_credential(s.store(), "cred_a");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "invalid provider credential default");
    // The order matters: once cred_b is gone, cred_a is the provider's sole key and may be deleted
    // although it is still the default.
    ASSERT_TRUE(delete_provider_credential(s.store(), "cred_b"));  // not the default
    ASSERT_TRUE(delete_provider_credential(s.store(), "cred_a"));  // now the only key
    ASSERT_TRUE(delete_provider_credential(s.store(), "cred_c"));  // the other provider's only key
    EXPECT_EQ(defaults(), Rows{});
    // Three events for five calls: neither the absent key nor the refused default left one.
    EXPECT_EQ(rows(s.db(), "SELECT object_ids_json FROM audit_events ORDER BY rowid"),
              (Rows{{"[\"hunter\",\"cred_b\"]"}, {"[\"hunter\",\"cred_a\"]"}, {"[\"other\",\"cred_c\"]"}}));
    // Sync is turned on last because it makes deletion fail. cred_d is added so that the refusal
    // concerns a key that exists.
    testing::enable_sync(s.db(), "cloud_primary");
    exec(s.db(), "INSERT INTO provider_credential (id, workspace_id, provider_id, name, secret_nonce, "
                 "secret_ciphertext, created_at_utc_ms, updated_at_utc_ms) VALUES ('cred_d', '" +
                     s.store().workspace_id() + "', 'hunter', 'd', zeroblob(12), zeroblob(16), 1, 1)");
    auto synced = delete_provider_credential(s.store(), "cred_d");
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error(), StorageError::authorization_revoked());
}

TEST_F(DefaultCredential, CloudLinksAreUniqueAndOnlyForThisWorkspace) {
    ASSERT_TRUE(set_cloud_credential_id(s.store(), "cred_a", "cloud_1"));
    EXPECT_EQ(one(s.db(), "SELECT cloud_credential_id FROM provider_credential WHERE id = 'cred_a'"), "cloud_1");
    struct Case {
        const char* name;
        std::string credential_id, cloud_id, expected;
    };
    // A cloud id already in use and a missing local key give the same error. The malformed id,
    // with a hyphen in place of the underscore, gets another, although cred_b itself exists.
    for (const Case& c : {
             Case{"taken by another key", "cred_b", "cloud_1", "invalid provider credential"},
             Case{"no such key here", "cred_zz", "cloud_2", "invalid provider credential"},
             Case{"malformed cloud id", "cred_b", "cloud-2", "invalid credential"},
         }) {
        auto linked = set_cloud_credential_id(s.store(), c.credential_id, c.cloud_id);
        ASSERT_FALSE(linked) << c.name;
        EXPECT_EQ(linked.error().display(), c.expected) << c.name;
    }
    // "hunter" has two keys but is listed once.
    EXPECT_EQ(list_credential_provider_ids(s.store()).value(), (std::vector<std::string>{"hunter", "other"}));
}

TEST_F(DefaultCredential, AllKeysOfAProviderGoInTheCallersTransaction) {
    // This event is built for "nobody" and passed to both calls below. The audit row still names
    // "hunter" with a count of 3, so the deletion fills in these details itself.
    auto event = new_credential_audit_event(s.store(), AuditAction::CredentialDeleted, {"nobody"});
    ASSERT_TRUE(event);
    // With no keys to delete the result is 0 and the event is not written.
    EXPECT_EQ(delete_provider_credentials_for_provider(s.db(), s.store().workspace_id(), "nobody", *event), 0u);
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM audit_events"), "0");
    exec(s.db(), "INSERT INTO provider_credential (id, workspace_id, provider_id, name, secret_nonce, "
                 "secret_ciphertext, created_at_utc_ms, updated_at_utc_ms) VALUES ('cred_e', '" +
                     s.store().workspace_id() + "', 'hunter', 'e', zeroblob(12), zeroblob(16), 1, 1)");
    // The function takes the database handle and leaves the transaction to its caller, so that the
    // deletion can be committed together with other work.
    exec(s.db(), "BEGIN IMMEDIATE");
    // The three are cred_a, cred_b and cred_e. Unlike the deletion of a single key, this one does
    // not stop at the default, since no key of the provider remains to need the mark.
    EXPECT_EQ(delete_provider_credentials_for_provider(s.db(), s.store().workspace_id(), "hunter", *event), 3u);
    exec(s.db(), "COMMIT");
    EXPECT_EQ(defaults(), (Rows{{"cred_c", "1"}}));
    EXPECT_EQ(rows(s.db(), "SELECT object_ids_json, redacted_metadata_json FROM audit_events"),
              (Rows{{"[\"hunter\"]", "{\"credential_count\":3}"}}));
}

}  // namespace
}  // namespace zevadev::storage::credentials
