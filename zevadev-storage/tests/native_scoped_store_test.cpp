/*
 * Each test starts from a workspace database that SetUp creates in a temporary folder and adopts
 * for one cloud scope, and asks when the scoped open accepts it. A copy opens once it has been
 * both adopted and seeded, and then under the scope stored in it. A rebind replaces that stored
 * scope, after which the old one is refused. The key, path and scope are shared through the
 * fixture, so a case changes one of these conditions at a time.
 */
#include "zevadev/storage/native_scoped_store.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "registry_test_util.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_metadata.hpp"
#include "zevadev/storage/workspace_row.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::StorageErrorKind;
using storage::testing::sample_scope;

class NativeScoped : public ::testing::Test {
protected:
    void SetUp() override {
        db = dir.path() / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3";
        key = platform::SecretBytes(32);
        auto store = open_workspace_database(db, key.view()).value();
        ASSERT_TRUE(adopt_served_workspace(store, "cw1", "inst1", scope).has_value());
    }
    // Switches the adopted copy to local_cache. This one column is the difference between the
    // refused open and the accepted open in the first test.
    void seed() {
        auto store = open_workspace_database(db, key.view()).value();
        sqlite3_exec(store.connection(),
                     "UPDATE sync_workspace_state SET data_mode = 'local_cache'", nullptr, nullptr,
                     nullptr);
    }
    zevadev::testing::TempDir dir;
    fs::path db;
    platform::SecretBytes key;
    NativeCloudScope scope = sample_scope("cw1", "inst1");
};

TEST_F(NativeScoped, OpensOnlyASeededCopyUnderItsOwnScope) {
    EXPECT_EQ(open_native_scoped_store(db, key.view(), scope).error().kind(),
              StorageErrorKind::StorageFailed)
        << "adopted but not seeded";
    seed();
    auto store = open_native_scoped_store(db, key.view(), scope);
    ASSERT_TRUE(store.has_value()) << store.error().debug();
    EXPECT_EQ(store->workspace_id(), "cw1");
    char* message = nullptr;
    // SQLite sets the message on failure only, so a null message shows that the connection knows
    // median.
    sqlite3_exec(store->connection(), "SELECT median(1)", nullptr, nullptr, &message);
    EXPECT_EQ(message, nullptr) << message;
    auto again = reopen_native_scoped_store(*store, scope);
    ASSERT_TRUE(again.has_value()) << again.error().debug();

    auto epoch = scope;
    // The copied scope differs in route_epoch alone, which is enough for a refusal.
    epoch.route_epoch = 8;
    EXPECT_EQ(open_native_scoped_store(db, key.view(), epoch).error().kind(),
              StorageErrorKind::StorageFailed);
    EXPECT_FALSE(
        open_native_scoped_store(dir.path() / "projects" / "missing.sqlite3", key.view(), scope));
    // A refused open must leave no empty database behind, which SQLite would otherwise create by
    // default.
    EXPECT_FALSE(fs::exists(dir.path() / "projects" / "missing.sqlite3"));
    ::chmod((dir.path() / "projects").c_str(), 0750);
    // With mode 0750 the group can read the folder. The file, key and scope are still the ones
    // accepted above, so the refusal comes from the folder's mode.
    EXPECT_FALSE(open_native_scoped_store(db, key.view(), scope).has_value());
    ::chmod((dir.path() / "projects").c_str(), 0700);
}

TEST_F(NativeScoped, RebindMovesOnlyTheOriginsAndMayBeRepeated) {
    seed();
    auto moved = scope;
    moved.claim_origin = "https://claim2.example";
    ASSERT_TRUE(rebind_store_native_scope(db, key.view(), scope, moved).has_value());
    EXPECT_TRUE(open_native_scoped_store(db, key.view(), moved).has_value());
    EXPECT_FALSE(open_native_scoped_store(db, key.view(), scope).has_value());
    // The store already carries the moved scope here. Success lets a caller repeat a rebind
    // without knowing whether the first one finished.
    ASSERT_TRUE(rebind_store_native_scope(db, key.view(), scope, moved).has_value());
    auto installation = scope;
    installation.installation = "other";
    // Another installation is a different owner, not a moved origin, and has its own error kind.
    EXPECT_EQ(rebind_store_native_scope(db, key.view(), scope, installation).error().kind(),
              StorageErrorKind::AuthorizationRevoked);
}

}  // namespace
}  // namespace zevadev::storage
