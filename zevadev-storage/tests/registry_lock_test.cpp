/*
 * Checks the lock on workspaces.json.lock and the guarded reads and writes of the registry file.
 * The tests swap, link or change the mode of real files, and one forks a child that holds the lock
 * through flock. Guards within one process share the lock and pass a write turn between them,
 * while a lock held by another process makes the call fail.
 */
#include "zevadev/storage/registry_lock.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "registry_test_util.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::StorageErrorKind;

class RegistryLock : public ::testing::Test {
protected:
    void SetUp() override {
        data = dir.path() / "app";
        fs::create_directories(data);
    }
    zevadev::testing::TempDir dir;
    fs::path data;
};

TEST_F(RegistryLock, LockFileMustBeAPrivateFileOfOurs) {
    {
        // The block ends this guard before the mode changes, so the refusals below come from the
        // file and not from a held lock.
        auto guard = lock_workspace_registry(data);
        ASSERT_TRUE(guard.has_value());
        EXPECT_TRUE(verify_registry_lock(*guard).has_value());
    }
    ::chmod((data / "workspaces.json.lock").c_str(), 0640);
    EXPECT_FALSE(lock_workspace_registry(data).has_value());
    fs::remove(data / "workspaces.json.lock");
    fs::create_symlink(dir.path() / "elsewhere", data / "workspaces.json.lock");
    EXPECT_FALSE(lock_workspace_registry(data).has_value());
}

TEST_F(RegistryLock, ReplacedLockFileFailsVerification) {
    auto guard = lock_workspace_registry(data);
    ASSERT_TRUE(guard.has_value());
    fs::remove(data / "workspaces.json.lock");
    // Same name, but a new file: the guard still refers to the removed one, so comparing paths
    // would not notice.
    storage::testing::write_text(data / "workspaces.json.lock", "");
    EXPECT_FALSE(verify_registry_lock(*guard).has_value());
}

TEST_F(RegistryLock, GuardsInOneProcessShareTheLockAndTakeTurns) {
    auto first = lock_workspace_registry(data);
    ASSERT_TRUE(first.has_value());
    // first stays alive and gives up only its write turn, which second then takes.
    first->release_write_turn();
    auto second = lock_workspace_registry(data);
    ASSERT_TRUE(second.has_value()) << "the held claim does not lock the program's own saves out";
    EXPECT_TRUE(verify_registry_lock(*second).has_value());
}

TEST_F(RegistryLock, AnotherProcessHoldingTheLockMakesTheCallFail) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::open((data / "workspaces.json.lock").c_str(), O_RDWR | O_CREAT, 0600);
        ::flock(fd, LOCK_EX);
        char c = 'x';
        (void)::write(ready[1], &c, 1);
        ::sleep(7);
        ::_exit(0);
    }
    char c;
    // The child writes this byte after flock returns, so from here on it holds the lock.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    auto refused = lock_workspace_registry(data);
    // The child sleeps for seven seconds, so the call has to give up sooner than that.
    EXPECT_FALSE(refused.has_value());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(lock_workspace_registry(data).has_value());
}

TEST_F(RegistryLock, GuardedReadsAndWritesRefuseLinks) {
    storage::testing::write_text(dir.path() / "target.json", "{}");
    fs::create_symlink(dir.path() / "target.json", data / "workspaces.json");
    EXPECT_EQ(read_registry_bytes(data).error().kind(), StorageErrorKind::StorageFailed);
    fs::remove(data / "workspaces.json");
    fs::create_hard_link(dir.path() / "target.json", data / "workspaces.json");
    EXPECT_EQ(read_registry_bytes(data).error().kind(), StorageErrorKind::StorageFailed);
    // The hard link shares its content with target.json, so truncating on open would empty the
    // target even if the write were then refused.
    EXPECT_FALSE(write_file_synced(data / "workspaces.json", "new").has_value());
    EXPECT_EQ(storage::testing::read_text(dir.path() / "target.json"), "{}") << "not truncated";
    fs::remove(data / "workspaces.json");
    // A missing file is a success with an empty optional, unlike the linked ones.
    EXPECT_FALSE(read_registry_bytes(data).value().has_value());
}

}  // namespace
}  // namespace zevadev::storage
