/*
 * Gives tests a real registry and real store files while the keys stay in memory. SetUp installs
 * the credential store and writes the installation id; add_copy then registers an entry, files a
 * random key under the entry's account and opens the store with that same key to adopt and seed
 * it. The registry member is a snapshot, so a test that changes the document on disk has to load
 * it again before using it.
 */
#pragma once

// A data folder with a registry, this installation's id, a credential store in memory, and
// native cloud copies made the way the cloud code makes them (adopted, then seeded).

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "registry_test_util.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/registry_binding.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/workspace_registry.hpp"
#include "zevadev/storage/workspace_row.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage::testing {

// The same value goes into the installation file and into the scopes from scope_for, so the two
// agree.
inline constexpr const char* kInstallation = "0123456789abcdef0123456789abcdef";

// Returns an empty string on success, so a caller can compare with "" and see SQLite's message
// when the check fails.
inline std::string exec_sql(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string out = rc == SQLITE_OK ? "" : (message ? message : "error");
    sqlite3_free(message);
    return out;
}

class NativeCopyFixture : public ::testing::Test {
protected:
    void SetUp() override {
        data = dir.path() / "data";
        credentials = std::make_shared<platform::MemoryCredentialStore>();
        // Comes before the registry is loaded, so that keys looked up through the default store
        // are found in this one.
        set_default_credential_store(credentials);
        // Nothing else in this method creates the data folder, so loading comes before the mode
        // change and the write into it.
        registry = load_workspace_registry(data).value();
        ::chmod(data.c_str(), 0700);
        write_text(data / "installation-v1", std::string(kInstallation) + "\n");
        ::chmod((data / "installation-v1").c_str(), 0600);
    }
    void TearDown() override { set_default_credential_store(nullptr); }

    NativeCloudScope scope_for(std::string workspace = "cw1", std::string instance = "inst1",
                               std::string subject = "sub1") {
        auto scope = sample_scope(std::move(workspace), std::move(instance), std::move(subject));
        scope.installation = kInstallation;
        return scope;
    }
    std::string key_hex(const platform::SecretBytes& key) { return platform::to_hex(key.view()); }
    // Keys are filed as hex text, not as raw bytes. A failing ASSERT leaves only this helper, and
    // the calling test carries on.
    void store_key(const std::string& account, const platform::SecretBytes& key) {
        auto text = key_hex(key);
        ASSERT_TRUE(credentials
                        ->write(platform::kCredentialService, account,
                                platform::as_bytes(std::string_view(text)))
                        .has_value());
    }
    // A registered, adopted and seeded copy; `sql` runs on it before it is closed.
    WorkspaceEntry add_copy(const NativeCloudScope& scope, const std::string& name = "Shared",
                            const std::string& sql = "") {
        // An earlier step may have rewritten the document, and the new entry must be added to what
        // is on disk now.
        registry = load_workspace_registry(data).value();
        auto entry = add_native_cloud_entry(registry, data, name, scope);
        EXPECT_TRUE(entry.has_value()) << entry.error().debug();
        // ASSERT cannot be used in a function that returns a value, so failures are recorded and
        // an empty entry is returned.
        if (!entry) return {};
        platform::SecretBytes key(32);
        EXPECT_TRUE(platform::random_bytes(key.span()));
        store_key(data_key_account(*entry), key);
        auto store = open_workspace_database(entry->path, key.view());
        EXPECT_TRUE(store.has_value()) << store.error().debug();
        if (!store) return {};
        EXPECT_TRUE(adopt_served_workspace(*store, scope.workspace_id, scope.instance_id, scope)
                        .has_value());
        // The extra SQL is joined to the update, so an error in either part shows up in this one
        // comparison.
        EXPECT_EQ(exec_sql(store->connection(),
                           "UPDATE sync_workspace_state SET data_mode = 'local_cache';" + sql),
                  "");
        return *entry;
    }
    // False covers both a failed read and a read that found no key.
    bool has_key(const WorkspaceEntry& entry) {
        auto read = credentials->read(platform::kCredentialService, data_key_account(entry));
        return read && *read;
    }

    zevadev::testing::TempDir dir;
    std::filesystem::path data;
    std::shared_ptr<platform::MemoryCredentialStore> credentials;
    WorkspaceRegistry registry;
};

}  // namespace zevadev::storage::testing
