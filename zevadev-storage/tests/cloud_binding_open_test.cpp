/*
 * Covers the steps around binding a local workspace to the cloud: opening the candidate store,
 * tightening its folders, and checking that local edits have reached the cloud. The fixture builds
 * a data folder with a registered, already opened workspace and an in-memory credential store,
 * then derives a matching cloud scope from the store's own id. Tests spoil one part of that setup
 * at a time, or write sync rows directly with SQL, and look at the resulting decision.
 */
#include "zevadev/storage/cloud_binding_open.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "registry_test_util.hpp"
#include "zevadev/platform/credential_store.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/local_workspace_open.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::StorageError;
using model::StorageErrorKind;

// Returns an empty string on success and the SQLite message otherwise, so a failed comparison with
// "" prints the reason. The message is copied before it is freed, and sqlite3_free accepts null.
std::string run(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string out = rc == SQLITE_OK ? "" : (message ? message : "error");
    sqlite3_free(message);
    return out;
}

// Uses lstat, so a symbolic link would report its own mode and not that of its target. Only the
// permission bits are kept.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 0777;
}

class CloudBindingOpen : public ::testing::Test {
public:
    void SetUp() override {
        data = dir.path() / "data";
        credentials = std::make_shared<platform::MemoryCredentialStore>();
        // The credential store is put in place before the registry is loaded and the workspace
        // opened, so that the data key ends up in it; the "key gone" case later removes it from
        // there.
        set_default_credential_store(credentials);
        entries = load_workspace_registry(data).value().entries;
        // Opening once yields the store's own id, which the scope must carry. The handle closes
        // when SetUp returns, so tests open the workspace anew.
        auto opened = open_local_workspace(data, entries[0].id).value();
        store_id = opened.writer.workspace_id();
        scope = testing::sample_scope(store_id);
        // The loader reads device at the time of the call, so a test can pose as another
        // installation just by changing that field.
        installation = [this] { return std::expected<std::string, StorageError>(device); };
    }
    // Drops this fixture's credential store as the default, so that the next test does not inherit
    // it.
    void TearDown() override { set_default_credential_store(nullptr); }

    zevadev::testing::TempDir dir;
    fs::path data;
    std::shared_ptr<platform::MemoryCredentialStore> credentials;
    std::vector<WorkspaceEntry> entries;
    std::string store_id;
    NativeCloudScope scope;
    std::string device = "install1";
    InstallationIdLoader installation;
};

TEST_F(CloudBindingOpen, OpensALocalStoreOfThisDevice) {
    auto candidate =
        open_workspace_for_cloud_binding(entries, data, entries[0].id, scope, installation);
    ASSERT_TRUE(candidate.has_value()) << candidate.error().debug();
    ASSERT_TRUE(std::holds_alternative<LocalStore>(*candidate));
    EXPECT_EQ(std::get<LocalStore>(*candidate).store.workspace_id(), store_id);
}

TEST_F(CloudBindingOpen, Refusals) {
    struct Case {
        const char* name;
        std::function<void(CloudBindingOpen&)> arrange;
        std::string id;
        StorageErrorKind kind;
    };
    // An empty id stands for the registered workspace. The "key gone" case has to stay last: the
    // loop restores the device and the scope, but not the removed key, so any case after it would
    // fail for that reason.
    for (const Case& c : std::vector<Case>{
             {"not registered", [](CloudBindingOpen&) {}, "ws_00000000000000000000000000000000",
              StorageErrorKind::InvalidValue},
             {"another installation", [](CloudBindingOpen& t) { t.device = "install2"; }, "",
              StorageErrorKind::AuthorizationRevoked},
             {"another cloud workspace",
              [](CloudBindingOpen& t) { t.scope = testing::sample_scope("cw_elsewhere"); }, "",
              StorageErrorKind::InvalidValue},
             {"key gone",
              [](CloudBindingOpen& t) {
                  ASSERT_TRUE(keyring_entry(data_key_account(t.entries[0]))->remove());
              },
              "", StorageErrorKind::StorageFailed},
         }) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        auto candidate = open_workspace_for_cloud_binding(
            entries, data, c.id.empty() ? entries[0].id : c.id, scope, installation);
        ASSERT_FALSE(candidate.has_value());
        EXPECT_EQ(candidate.error().kind(), c.kind);
        // Undoes what a case may have changed, so that the next one differs from the good setup in
        // one respect only.
        device = "install1";
        scope = testing::sample_scope(store_id);
    }
}

TEST_F(CloudBindingOpen, SecuringFoldersTightensModesAndRefusesLinks) {
    const fs::path database = entries[0].path;
    // The modes start at 0755 for the folder and 0644 for the database, so the 0700 and 0600
    // expected below can only come from the call.
    fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                              fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(database, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(secure_workspace_folders(database).has_value());
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "projects"), 0700u);
    EXPECT_EQ(mode_of(database), 0600u);

    // After the rename and the link, the database path still leads to the same file. The refusal
    // is therefore about the link in the path and not about a missing file.
    fs::rename(data / "projects", data / "real-projects");
    fs::create_directory_symlink(data / "real-projects", data / "projects");
    EXPECT_EQ(secure_workspace_folders(database).error().kind(), StorageErrorKind::StorageFailed);
    EXPECT_FALSE(secure_workspace_folders("/x.sqlite3").has_value());
}

TEST_F(CloudBindingOpen, LocalHeadMustHaveReachedTheCloud) {
    auto opened = open_local_workspace(data, entries[0].id).value();
    sqlite3* db = opened.writer.connection();
    const std::string ws = opened.writer.workspace_id();
    // Adds a commit of the given kind and makes it the workspace's head, replacing the head set by
    // an earlier call.
    auto commit = [&](const std::string& id, const std::string& kind) {
        ASSERT_EQ(run(db,
                      "INSERT INTO commits (id, workspace_id, actor_id, message, "
                      "changed_object_ids_json, created_at_utc_ms, schema_version, "
                      "source_json, kind_json, scope_json, summary_json) SELECT '" +
                          id + "', '" + ws + "', 'local', 'm', '[]', 1, 62, '{}', '\"" + kind +
                          "\"', scope_json, summary_json FROM (SELECT '{\"table_ids\":[],"
                          "\"field_ids\":[],\"record_sample_ids\":[]}' AS scope_json, "
                          "'{}' AS summary_json);"
                          "INSERT OR REPLACE INTO project_commit_heads VALUES ('" +
                          ws + "', '" + id + "', 1)"),
                  "");
    };
    auto check = [&]() { return check_local_head_synced(opened.writer); };
    // Without a pull cursor there is no cloud position to return, and the check refuses.
    EXPECT_EQ(check().error().label(), "cloud moved on and this device has unsynced local edits");
    ASSERT_EQ(run(db, "INSERT INTO sync_pull_cursors VALUES ('" + ws + "', 'cop_9', 1)"), "");
    EXPECT_EQ(check().value(), "cop_9");  // no head commit yet
    // A head that came from applying cloud changes needs no outbox row, because it holds nothing
    // of this device's own.
    commit("c_cloud", "sync_applied");
    EXPECT_EQ(check().value(), "cop_9");
    // A manual edit as head is refused until an outbox row for that very commit is acknowledged;
    // the row added below is linked through local_commit_id.
    commit("c_local", "manual_edit_batch");
    EXPECT_FALSE(check().has_value());
    ASSERT_EQ(run(db,
                  "INSERT INTO sync_outbox (id, workspace_id, idempotency_key, payload_json, "
                  "local_commit_id, created_at_utc_ms, push_state) VALUES ('o1', '" +
                      ws + "', 'k1', '{}', 'c_local', 1, 'acked')"),
              "");
    EXPECT_EQ(check().value(), "cop_9");
}

}  // namespace
}  // namespace zevadev::storage
