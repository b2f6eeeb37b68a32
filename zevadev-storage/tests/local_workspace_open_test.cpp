/*
 * Checks opening a local workspace end to end: registry entry, database key, paired writer and
 * reader connections, and what the observer hears. Each test gets a temporary data directory with
 * three registered workspaces and an in-memory credential store, so no real keyring is touched.
 * Tests usually open a workspace once to create its database and key, let that pair close, change
 * something on disk or in the store, then open again and compare the error kind, the reports and
 * the registry. The order matters, because an open itself changes the registry and a closing
 * connection can change the database files.
 */
#include "zevadev/storage/local_workspace_open.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "registry_test_util.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/platform/sqlite_fault_injection.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_metadata.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::StorageErrorKind;

// Returns an empty string on success and SQLite's message otherwise, so a failed comparison with
// "" prints the reason. Several statements may be given; execution stops at the first that fails,
// and earlier ones keep their effect unless they share a transaction.
std::string run(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string out = rc == SQLITE_OK ? "" : (message ? message : "error");
    sqlite3_free(message);
    return out;
}

std::string one_text(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    std::string out = "<none>";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(stmt, 0);
        out = t ? reinterpret_cast<const char*>(t) : "<null>";
    }
    sqlite3_finalize(stmt);
    return out;
}

class LocalWorkspaceOpen : public ::testing::Test {
protected:
    // The credential store has to be the default before any workspace is opened, as opening looks
    // keys up there. Loading the registry from a still empty directory yields its first entry; the
    // two added after it take positions 1 and 2, and tests index entries() on that basis.
    void SetUp() override {
        data = dir.path() / "data";
        credentials = std::make_shared<platform::MemoryCredentialStore>();
        set_default_credential_store(credentials);
        auto registry = load_workspace_registry(data).value();
        first = registry.entries[0].id;
        second =
            add_workspace_entry(registry, data, "Second", std::nullopt, std::nullopt).value().id;
        third = add_workspace_entry(registry, data, "Third", std::nullopt, std::nullopt).value().id;
    }
    void TearDown() override { set_default_credential_store(nullptr); }

    std::vector<WorkspaceEntry> entries() { return load_workspace_registry(data).value().entries; }
    // Opens the workspace once and runs `sql` on its writer.
    void prepare_store(const std::string& id, const std::string& sql) {
        // The pair is local to this helper, so both connections are closed before the caller opens
        // the workspace again. A failed ASSERT leaves only the helper; the calling test goes on.
        auto opened = open_local_workspace(data, id);
        ASSERT_TRUE(opened.has_value()) << opened.error().debug();
        ASSERT_EQ(run(opened->writer.connection(), sql), "");
    }

    zevadev::testing::TempDir dir;
    fs::path data;
    std::shared_ptr<platform::MemoryCredentialStore> credentials;
    std::string first, second, third;
};

TEST_F(LocalWorkspaceOpen, OpensAPairAndMakesTheWorkspaceTheOnlyActiveOne) {
    // Taken before the open, so that the last-opened times of the two other workspaces can be
    // shown to stay as they were.
    auto before = entries();
    std::vector<std::string> events;
    LocalOpenObserver observer;
    observer.capture_event = [&](std::string_view event, std::string_view kind) {
        events.push_back(std::string(event) + ":" + std::string(kind));
    };
    auto opened = open_local_workspace(data, second, observer);
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    EXPECT_EQ(opened->entry.id, second);
    EXPECT_TRUE(opened->entry.is_active);
    EXPECT_EQ(opened->retention, (SnapshotRetention{7, 30, 30}));
    // The whole list is compared, so a second event or a different kind fails as well as a missing
    // one.
    EXPECT_EQ(events, (std::vector<std::string>{"workspace_opened:local"}));

    auto after = entries();
    ASSERT_EQ(after.size(), 3u);
    for (std::size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(after[i].name);
        // Every entry is checked, not just the opened one: the active flag has to leave whichever
        // workspace held it before.
        EXPECT_EQ(after[i].is_active, after[i].id == second);
        if (after[i].id == second) {
            EXPECT_TRUE(after[i].last_opened_at_utc_ms.has_value());
        } else {
            EXPECT_EQ(after[i].last_opened_at_utc_ms, before[i].last_opened_at_utc_ms);
        }
    }

    // Writer and reader are two connections on one database.
    EXPECT_NE(opened->writer.connection(), opened->reader.connection());
    EXPECT_EQ(opened->reader.workspace_id(), opened->writer.workspace_id());
    ASSERT_EQ(run(opened->writer.connection(), "INSERT INTO storage_metadata VALUES ('k', 'v')"),
              "");
    EXPECT_EQ(
        one_text(opened->reader.connection(), "SELECT value FROM storage_metadata WHERE key = 'k'"),
        "v");

    // Opening the active workspace again moves only its last-opened time.
    std::int64_t opened_at = *after[1].last_opened_at_utc_ms;
    // The right side runs first, so the second open happens while the first pair is still
    // connected; the assignment then replaces the old pair.
    opened.value() = std::move(*open_local_workspace(data, second));
    auto again = entries();
    EXPECT_TRUE(again[1].is_active);
    // Greater or equal, because both opens can fall within the same millisecond.
    EXPECT_GE(*again[1].last_opened_at_utc_ms, opened_at);
}

TEST_F(LocalWorkspaceOpen, RefusedOpensLeaveTheRegistryAlone) {
    // Both stores are made by successful opens, which also change the registry. That is why the
    // text to compare with is read only after these calls.
    prepare_store(second,
                  "INSERT INTO sync_workspace_state (workspace_id, data_mode) VALUES "
                  "('ws_other', 'local_only')");
    prepare_store(third, "INSERT INTO storage_metadata VALUES ('native_cloud_scope_v1', '" +
                             native_cloud_scope_json(testing::sample_scope()) + "')");
    struct Case {
        const char* name;
        std::string id;
        StorageErrorKind kind;
    };
    // The raw file text is kept instead of parsed entries, so a refused open that merely rewrote a
    // timestamp or moved the active flag would show up.
    auto before = testing::read_text(data / "workspaces.json");
    // The first id has the usual shape but no entry, so the lookup refuses it. The other two are
    // registered and have working keys; what refuses them is the content of their databases, found
    // only after those are open. The registry update must therefore come after the content checks.
    for (const Case& c : std::vector<Case>{
             {"unknown id", "ws_00000000000000000000000000000000", StorageErrorKind::InvalidValue},
             {"data mode of another workspace", second, StorageErrorKind::AuthorizationRevoked},
             {"store bound to a native scope", third, StorageErrorKind::AuthorizationRevoked},
         }) {
        SCOPED_TRACE(c.name);
        int reports = 0;
        LocalOpenObserver observer;
        observer.report_handled = [&](std::string_view, std::string_view) { ++reports; };
        auto opened = open_local_workspace(data, c.id, observer);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), c.kind);
        // A refusal reaches the caller as an error only; the observer's failure report is not used
        // for it.
        EXPECT_EQ(reports, 0);
        EXPECT_EQ(testing::read_text(data / "workspaces.json"), before);
    }
}

// Counterpart of the refused data mode: a row naming the store's own workspace id is put back to
// local_only, while a row naming another id stops the open.
TEST_F(LocalWorkspaceOpen, ResetsAnotherDataModeOfItsOwnWorkspace) {
    std::string store_id;
    {
        // The inner block closes this pair before the reopen. The id is read from the writer
        // because the data mode row is keyed by the id the store itself holds.
        auto opened = open_local_workspace(data, second).value();
        store_id = opened.writer.workspace_id();
        ASSERT_TRUE(set_workspace_data_mode(opened.writer, store_id, DataMode::cloud_primary));
    }
    auto opened = open_local_workspace(data, second);
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    EXPECT_EQ(one_text(opened->writer.connection(),
                       "SELECT workspace_id || ':' || data_mode FROM sync_workspace_state"),
              store_id + ":local_only");
}

TEST_F(LocalWorkspaceOpen, KeyAndRegistryFailures) {
    // A database whose key is gone never gets a new one; the failure is reported
    // by code name.
    { ASSERT_TRUE(open_local_workspace(data, second).has_value()); }
    auto entry = entries()[1];
    // The first open created both database and key, so removing the key leaves a database that
    // can't be decrypted. That must be told apart from a new workspace, where a missing key is
    // normal.
    ASSERT_TRUE(keyring_entry(data_key_account(entry))->remove().has_value());
    std::vector<std::string> reports;
    LocalOpenObserver observer;
    observer.report_handled = [&](std::string_view kind, std::string_view code) {
        reports.push_back(std::string(kind) + ":" + std::string(code));
    };
    auto opened = open_local_workspace(data, second, observer);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), StorageErrorKind::StorageRecoveryRequired);
    EXPECT_EQ(reports, (std::vector<std::string>{"store_open:storage_recovery_required"}));
    // The outer result is a successful read and the inner optional is empty: the failed open did
    // not store a replacement key, which would have hidden the loss.
    EXPECT_FALSE(keyring_entry(data_key_account(entry))->read()->has_value());

    // The registry must already exist as a regular file; it is not made here.
    fs::rename(data / "workspaces.json", data / "elsewhere.json");
    // The link leads to a complete, valid registry, so the refusal can come only from the path
    // being a link.
    fs::create_symlink(data / "elsewhere.json", data / "workspaces.json");
    auto linked = open_local_workspace(data, first);
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().kind(), StorageErrorKind::StorageFailed);
    // Removing a symlink deletes the link and not its target. Nothing is left under the registry
    // name, and the open must fail instead of creating a fresh list.
    fs::remove(data / "workspaces.json");
    EXPECT_EQ(open_local_workspace(data, first).error().kind(), StorageErrorKind::StorageFailed);
}

TEST_F(LocalWorkspaceOpen, FullDiskOpensToReadAndIsReportedAsSuch) {
    // A session that ended before its checkpoint: the newest commit is still in the log.
    auto entry = entries()[1];
    const fs::path saved = dir.path() / "saved";
    {
        auto opened = open_local_workspace(data, second);
        ASSERT_TRUE(opened.has_value()) << opened.error().debug();
        // Enough new pages that copying them into the file would make it longer.
        ASSERT_EQ(
            run(opened->writer.connection(),
                "INSERT INTO storage_metadata VALUES ('k', 'v'); "
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
                "INSERT INTO storage_metadata SELECT 'filler' || i, hex(randomblob(2000)) "
                "FROM n"),
            "");
        // Copied while the pair is open, because closing the last connection normally checkpoints
        // the log into the main file and deletes it. Nothing writes between the two copies, so
        // they match each other.
        fs::copy_file(entry.path, saved);
        fs::copy_file(entry.path.string() + "-wal", saved.string() + "-wal");
    }
    // By now the pair has closed and its commits may be in the main file. Putting both copies back
    // restores the state in which row 'k' exists only in the log.
    fs::copy_file(saved, entry.path, fs::copy_options::overwrite_existing);
    fs::copy_file(saved.string() + "-wal", entry.path.string() + "-wal",
                  fs::copy_options::overwrite_existing);
    fs::permissions(entry.path, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(entry.path.string() + "-wal", fs::perms::owner_read | fs::perms::owner_write);

    std::vector<std::string> reports;
    LocalOpenObserver observer;
    observer.report_handled = [&](std::string_view kind, std::string_view code) {
        reports.push_back(std::string(kind) + ":" + std::string(code));
    };
    platform::set_disk_full(true);
    auto opened = open_local_workspace(data, second, observer);
    // Switched off before the first assertion, since an ASSERT that returned early would leave the
    // simulated full disk on for later tests.
    platform::set_disk_full(false);
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    EXPECT_TRUE(store_is_read_only(opened->writer));
    // The row is readable although the log could not be copied into the file, so the reader takes
    // it from the log.
    EXPECT_EQ(
        one_text(opened->reader.connection(), "SELECT value FROM storage_metadata WHERE key = 'k'"),
        "v");
    // The open succeeds and still reports: the caller gets a usable pair, and the observer learns
    // why it is read-only.
    EXPECT_EQ(reports, (std::vector<std::string>{"store_open:disk_full"}));
}

TEST(StorageErrorCodeName, NamesForCounting) {
    using model::StorageError;
    // An invalid value is named by its own text, and a storage failure by its SQLite code when
    // that is SQLITE_FULL. An error with no name of its own counts as "other", while nullopt for a
    // revoked authorization means there is no name to count at all.
    EXPECT_EQ(storage_error_code_name(StorageError::invalid_value("stored workspace data key")),
              "stored workspace data key");
    EXPECT_EQ(storage_error_code_name(StorageError::storage_failed()), "storage_failed");
    EXPECT_EQ(storage_error_code_name(StorageError::storage_failed(SQLITE_FULL)), "disk_full");
    EXPECT_EQ(storage_error_code_name(StorageError::integration_spend_cap_exceeded()),
              "spend_cap_exceeded");
    EXPECT_EQ(storage_error_code_name(StorageError::entropy_unavailable()), "other");
    EXPECT_EQ(storage_error_code_name(StorageError::authorization_revoked()), std::nullopt);
}

}  // namespace
}  // namespace zevadev::storage
