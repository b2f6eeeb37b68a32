/*
 * Checks how a workspace database is recognised: by building a URI for its path, by comparing the
 * file at a path with an open store, and by looking for a marker row in the metadata.
 */
#include "zevadev/storage/tables/identity_reads.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/storage/store_connections.hpp"

namespace zevadev::storage {
namespace {

using testing::EncryptedStore;

TEST(IdentityReads, UriEscapesOnlyTheCharactersSqliteReads) {
    // An unescaped "?" would start the query part early and "#" a fragment, cutting the path
    // short. Slashes and the bytes of the accented letter pass through unchanged.
    EXPECT_EQ(immutable_database_uri("/a b/c#d/e%f?g/\xc3\xa9.sqlite3"),
              "file:/a%20b/c%23d/e%25f%3Fg/\xc3\xa9.sqlite3?immutable=1");
}

TEST(IdentityReads, SameWorkspaceAtPathOpensAwkwardPathsAndRefusesOtherKeys) {
    zevadev::testing::TempDir dir;
    const auto folder = dir.path() / "my #1 w\xc3\xb6rk%?space" / "projects";
    std::filesystem::create_directories(folder);
    const auto path = folder / "ws_0123456789abcdef0123456789abcdef.sqlite3";
    platform::SecretBytes key(32);
    auto store = open_workspace_database(path, key.view());
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(first_workspace_id(store->connection()).value().has_value());
    // A connection opened with immutable=1 does not read the write-ahead log, so committed rows
    // are first moved into the main file.
    testing::exec(store->connection(), "PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_TRUE(same_workspace_at_path(*store, path));
    EXPECT_FALSE(same_workspace_at_path(*store, folder / "missing.sqlite3"));

    // The same file read with another store's key does not open.
    EncryptedStore other;
    EXPECT_FALSE(same_workspace_at_path(other.store(), path));

    // Two stores whose workspaces tables are both empty count as the same.
    testing::exec(store->connection(),
                  "PRAGMA foreign_keys = OFF; DELETE FROM workspaces; "
                  "PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_TRUE(same_workspace_at_path(*store, path));
}

TEST(IdentityReads, KeptLocalMarkerIsItsPresence) {
    EncryptedStore s;
    EXPECT_FALSE(has_kept_local_marker(s.store()).value());
    // The value is '0' and the marker still counts as set.
    testing::exec(s.db(),
                  "INSERT INTO storage_metadata (key, value) VALUES ('kept_local_v3', '0')");
    EXPECT_TRUE(has_kept_local_marker(s.store()).value());
}

}  // namespace
}  // namespace zevadev::storage
