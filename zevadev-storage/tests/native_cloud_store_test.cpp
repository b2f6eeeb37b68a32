/*
 * Creates native cloud stores on real files in temporary folders and checks either the finished
 * copy or the kind of refusal. The fixture prepares a private projects folder, an entry whose file
 * name comes from its id, and a key source that notes the accounts it is asked for. create() reads
 * these members at the time of the call, so a test first changes what it needs and then calls it.
 * The last test uses a created store to check how a stored claim time is parsed.
 */
#include "zevadev/storage/native_cloud_store.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry_test_util.hpp"
#include "zevadev/storage/store_metadata.hpp"
#include "zevadev/storage/workspace_registry.hpp"
#include "zevadev/storage/workspace_row.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::StorageError;
using model::StorageErrorKind;

std::string one_text(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    std::string out = "<none>";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(stmt, 0);
        // The text belongs to the statement, so it is copied before sqlite3_finalize releases it.
        out = t ? reinterpret_cast<const char*>(t) : "<null>";
    }
    sqlite3_finalize(stmt);
    return out;
}

class NativeCloudStore : public ::testing::Test {
public:
    void SetUp() override {
        projects = dir.path() / "data" / "projects";
        fs::create_directories(projects);
        // The rights are set outright, so they do not depend on the umask of the machine. A
        // projects folder that others can read is refused, as a case below shows.
        fs::permissions(dir.path() / "data", fs::perms::owner_all);
        fs::permissions(projects, fs::perms::owner_all);
        entry.id = testing::id_a;
        entry.path = projects / (std::string(testing::id_a) + ".sqlite3");
        SetUpKeys();
    }
    // Kept apart from SetUp so that a test can put back a working key source after replacing it.
    // The lambda adds to the fixture's accounts, which therefore collects the requests of
    // successive calls.
    void SetUpKeys() {
        keys =
            [this](std::string_view account) -> std::expected<platform::SecretBytes, StorageError> {
            accounts.emplace_back(account);
            return platform::SecretBytes(32);
        };
    }
    std::expected<StoreHandle, StorageError> create() {
        return create_native_store(entry.path, entry, keys, testing::sample_scope());
    }

    zevadev::testing::TempDir dir;
    fs::path projects;
    WorkspaceEntry entry;
    WorkspaceKeySource keys;
    std::vector<std::string> accounts;
};

TEST_F(NativeCloudStore, CreatesABoundCopyOnItsOwnFile) {
    auto handle = create();
    ASSERT_TRUE(handle.has_value()) << handle.error().debug();
    // The key is asked for exactly once, under an account made of a fixed prefix and the entry's
    // id.
    EXPECT_EQ(accounts, (std::vector<std::string>{"workspace-data-key-v1." + entry.id}));
    struct stat by_path {
    }, by_fd{};
    // Looking at the file both by path and by the handle's descriptor, and finding the same inode,
    // shows that the open store is the file at that path. Mode 0600 leaves it readable and
    // writable by the owner alone.
    ASSERT_EQ(::stat(entry.path.c_str(), &by_path), 0);
    ASSERT_EQ(::fstat(handle->descriptor(), &by_fd), 0);
    EXPECT_EQ(by_path.st_ino, by_fd.st_ino);
    EXPECT_EQ(by_path.st_mode & 0777, 0600u);
    EXPECT_EQ(one_text(handle->connection(), "SELECT id || '/' || instance_id FROM workspaces"),
              "cw1/inst1");
    auto scope = read_native_cloud_scope(handle->connection());
    // Two layers are tested: the outer one says that the read worked, the inner one that a scope
    // is stored at all.
    ASSERT_TRUE(scope.has_value() && scope->has_value());
    EXPECT_TRUE(native_cloud_scope_eq(**scope, testing::sample_scope()));

    auto readers = open_read_handles(*handle);
    ASSERT_TRUE(readers.has_value()) << readers.error().debug();
    EXPECT_TRUE(readers->first.is_reader());
    EXPECT_TRUE(readers->second.is_reader());
    EXPECT_NE(readers->first.connection(), readers->second.connection());
}

TEST_F(NativeCloudStore, RefusesUnsafeOrUsedPlaces) {
    struct Case {
        const char* name;
        std::function<void(NativeCloudStore&)> arrange;
        StorageErrorKind kind;
        // Whether a file stands at entry.path after the refusal. The open folder and the leftover
        // copy leave none, the empty file was there beforehand, and the failing key source comes
        // late enough that the new file already exists.
        bool file_left;
    };
    for (const Case& c : std::vector<Case>{
             {"folder open to others",
              [](NativeCloudStore& t) {
                  fs::permissions(t.projects, fs::perms::owner_all | fs::perms::group_read |
                                                  fs::perms::group_exec | fs::perms::others_read |
                                                  fs::perms::others_exec);
              },
              StorageErrorKind::StorageFailed, false},
             {"an empty file already there",
              [](NativeCloudStore& t) { testing::write_text(t.entry.path, ""); },
              StorageErrorKind::StorageFailed, true},
             {"a leftover pre-migration copy",
              [](NativeCloudStore& t) {
                  testing::write_text(t.projects / (t.entry.id + ".pre-migration.1-2.sqlite3"),
                                      "x");
              },
              StorageErrorKind::StorageFailed, false},
             {"the key source fails",
              [](NativeCloudStore& t) {
                  t.keys =
                      [](std::string_view) -> std::expected<platform::SecretBytes, StorageError> {
                      return std::unexpected(StorageError::storage_recovery_required());
                  };
              },
              StorageErrorKind::StorageRecoveryRequired, true},
         }) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, because a file left by one would make the next one
        // fail for the wrong reason.
        zevadev::testing::TempDir fresh;
        projects = fresh.path() / "projects";
        fs::create_directories(projects);
        fs::permissions(projects, fs::perms::owner_all);
        entry.path = projects / (entry.id + ".sqlite3");
        SetUpKeys();
        // Runs last, after the path and the key source are reset, because the cases change exactly
        // those members.
        c.arrange(*this);
        auto handle = create();
        ASSERT_FALSE(handle.has_value());
        EXPECT_EQ(handle.error().kind(), c.kind);
        EXPECT_EQ(fs::exists(entry.path), c.file_left);
        // A file left behind by a failed attempt is never taken over by the next one.
        if (c.file_left) {
            // With a working key source in place again, the file itself is the remaining obstacle
            // for the second attempt.
            SetUpKeys();
            EXPECT_FALSE(create().has_value());
        }
    }
    auto bad_scope = testing::sample_scope();
    // The space makes the subject invalid. entry.path still names the last case's place, yet the
    // error is about the subject.
    bad_scope.subject = "a b";
    auto refused = create_native_store(entry.path, entry, keys, bad_scope);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().label(), "native subject");
}

TEST_F(NativeCloudStore, ClaimTimeIsASignedDecimal) {
    auto handle = create().value();
    // A new store has no claim time, which counts as a successful read without a value and not as
    // an error.
    EXPECT_EQ(read_native_claim_time(handle).value(), std::nullopt);
    struct Case {
        const char* stored;
        std::optional<std::int64_t> expected;  // none: StorageFailed
    };
    // One sign may come first, at least one digit must follow, and nothing else is accepted. The
    // last value is larger than a signed 64-bit integer can hold, and it must fail rather than
    // wrap or be cut to the maximum.
    for (const Case& c : std::vector<Case>{{"1700000000000", 1700000000000},
                                           {"+5", 5},
                                           {"-7", -7},
                                           {"12a", std::nullopt},
                                           {"", std::nullopt},
                                           {"-", std::nullopt},
                                           {"+-1", std::nullopt},
                                           {"99999999999999999999", std::nullopt}}) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(put_metadata(handle.connection(), "native_cloud_claimed_at_ms_v1", c.stored));
        auto read = read_native_claim_time(handle);
        if (c.expected) {
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(*read, c.expected);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().kind(), StorageErrorKind::StorageFailed);
        }
    }
}

}  // namespace
}  // namespace zevadev::storage
