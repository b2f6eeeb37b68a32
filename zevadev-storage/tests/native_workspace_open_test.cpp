/*
 * Opens a cloud workspace copy by its scope and checks each condition that must hold first: a
 * well-formed scope, a readable registry with a matching inactive entry, an exact installation
 * file and an available data key. The fixture supplies the data folder and adds the copies, and
 * most tests damage one condition, expect a certain error kind and then restore the file. The last
 * test is about locking: a successful open holds the lock of its copy until the result is
 * destroyed, but leaves the registry lock free for others.
 */
#include "zevadev/storage/native_workspace_open.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "native_copy_fixture.hpp"
#include "zevadev/storage/registry_lock.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::StorageErrorKind;
using testing::kInstallation;
using testing::read_text;
using testing::write_text;

// Turns a result into text for failure messages, so that a failed open shows its error.
std::string outcome(const std::expected<OpenWorkspace, model::StorageError>& opened) {
    if (opened) return "ok";
    return opened.error().debug();
}

class NativeOpen : public testing::NativeCopyFixture {
protected:
    // Fixes the data folder and the key reader, so the scope is the one argument that varies
    // between calls. All other conditions are changed on disk or in the credential store.
    std::expected<OpenWorkspace, model::StorageError> open(const NativeCloudScope& scope) {
        return open_native_cloud_workspace(data, read_workspace_data_key, scope);
    }
};

TEST_F(NativeOpen, OpensTheCopyBoundToTheScopeWithTwoConnections) {
    auto scope = scope_for();
    auto entry = add_copy(scope, "Shared", "INSERT INTO storage_metadata VALUES ('probe', 'x')");
    auto opened = open(scope);
    ASSERT_TRUE(opened.has_value()) << outcome(opened);
    EXPECT_EQ(opened->entry.id, entry.id);
    EXPECT_TRUE(native_cloud_scope_eq(opened->scope, scope));
    EXPECT_EQ(testing::exec_sql(opened->reader.connection(),
                                "SELECT value FROM storage_metadata WHERE key = 'probe'"),
              "");
    EXPECT_TRUE(opened->copy_lock.held());
}

TEST_F(NativeOpen, RefusalsOfScopeRegistryAndEntry) {
    auto scope = scope_for();
    auto entry = add_copy(scope);
    auto bad_epoch = scope;
    // Zero and the value below lie outside the accepted range of epochs. Both are rejected as an
    // invalid scope, with a different error from a valid scope that matches no entry.
    bad_epoch.route_epoch = 0;
    auto too_big = scope;
    // This is 2 to the power of 53, one more than the largest integer up to which a double
    // represents every integer exactly.
    too_big.route_epoch = 9'007'199'254'740'992ULL;
    auto other_instance = scope_for("cw1", "inst2");
    EXPECT_EQ(open(bad_epoch).error().debug(),
              model::StorageError::invalid_value("invalid native cloud scope").debug());
    EXPECT_EQ(open(too_big).error().debug(),
              model::StorageError::invalid_value("invalid native cloud scope").debug());
    // The scope is well formed but names another instance than the copy's, so the answer is about
    // authorization.
    EXPECT_EQ(open(other_instance).error().kind(), StorageErrorKind::AuthorizationRevoked);

    // An active native entry cannot be claimed.
    auto text = read_text(data / "workspaces.json");
    auto registry_now = load_workspace_registry(data).value();
    // Makes the copy's entry the active one and clears the flag on the others. The saved text
    // above puts the file back afterwards.
    for (auto& e : registry_now.entries) e.is_active = e.id == entry.id;
    write_text(data / "workspaces.json", registry_document_text(registry_now.entries).value());
    EXPECT_EQ(open(scope).error().kind(), StorageErrorKind::StorageFailed);
    write_text(data / "workspaces.json", text);
    // Proves that the restored registry opens again, so the next refusal has its own cause.
    ASSERT_TRUE(open(scope).has_value());

    // A registry of an older version is never trusted with native copies.
    auto older = text;
    // Takes the first 3 in the document as the digit of the version. The asserts below stop the
    // test if the version key does not come before it.
    auto at = older.find("3");
    ASSERT_NE(older.find("\"version\""), std::string::npos);
    ASSERT_LT(older.find("\"version\""), at);
    older[at] = '2';
    write_text(data / "workspaces.json", older);
    EXPECT_EQ(open(scope).error().kind(), StorageErrorKind::StorageFailed);
    write_text(data / "workspaces.json", text);

    // No key: StorageFailed, the database untouched.
    credentials->remove(platform::kCredentialService, data_key_account(entry));
    // The two stat calls enclose the refused open, so that a write to the database can show up as
    // a changed modification time.
    struct stat before {
    }, after{};
    ::stat(entry.path.c_str(), &before);
    EXPECT_EQ(open(scope).error().kind(), StorageErrorKind::StorageFailed);
    ::stat(entry.path.c_str(), &after);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(NativeOpen, RegistryCheckErrorsPassThrough) {
    auto scope = scope_for();
    auto entry = add_copy(scope);
    auto registry_now = load_workspace_registry(data).value();
    auto text = read_text(data / "workspaces.json");
    for (auto& e : registry_now.entries) {
        // Removes the instance in memory only. Writing the document still succeeds, so it is the
        // reading side that refuses it.
        if (e.id == entry.id) e.cloud->instance_id.reset();
    }
    // A native binding without its instance is not a valid registry at all.
    write_text(data / "workspaces.json", registry_document_text(registry_now.entries).value());
    auto refused = open(scope);
    ASSERT_FALSE(refused.has_value());
    // InvalidValue must arrive unchanged and not be flattened into the StorageFailed used for
    // other registry refusals.
    EXPECT_EQ(refused.error().kind(), StorageErrorKind::InvalidValue) << refused.error().debug();
    write_text(data / "workspaces.json", text);
    EXPECT_TRUE(open(scope).has_value());
}

TEST_F(NativeOpen, InstallationFileMustBeExactAndPrivate) {
    auto scope = scope_for();
    add_copy(scope);
    const fs::path file = data / "installation-v1";
    // The accepted file is 33 bytes long: 32 characters and one line feed. The rows below drop the
    // line feed, put a carriage return before it or add a byte after it.
    const std::string good = std::string(kInstallation) + "\n";
    struct Case {
        const char* name;
        std::string content;
        mode_t mode;
        StorageErrorKind kind;
    } cases[] = {
        {"upper case", "0123456789ABCDEF0123456789abcdef\n", 0600, StorageErrorKind::StorageFailed},
        {"no line feed", std::string(kInstallation), 0600, StorageErrorKind::StorageFailed},
        {"carriage return", std::string(kInstallation) + "\r\n", 0600,
         StorageErrorKind::StorageFailed},
        {"34 bytes", good + "x", 0600, StorageErrorKind::StorageFailed},
        {"group readable", good, 0640, StorageErrorKind::StorageFailed},
        {"other installation", "ffffffffffffffffffffffffffffffff\n", 0600,
         StorageErrorKind::AuthorizationRevoked},
    };
    // The last row is well formed and private but names a different installation, so it gives
    // AuthorizationRevoked where the malformed or exposed files give StorageFailed.
    for (const auto& c : cases) {
        write_text(file, c.content);
        ::chmod(file.c_str(), c.mode);
        auto opened = open(scope);
        ASSERT_FALSE(opened.has_value()) << c.name;
        EXPECT_EQ(opened.error().kind(), c.kind) << c.name;
    }
    // Content and mode are made right again before the link is added, so the second link is the
    // only remaining reason to refuse.
    write_text(file, good);
    ::chmod(file.c_str(), 0600);
    // A hard link gives the same file a second name, through which it could be changed from
    // elsewhere.
    ASSERT_EQ(::link(file.c_str(), (data / "second-link").c_str()), 0);
    EXPECT_EQ(open(scope).error().kind(), StorageErrorKind::StorageFailed) << "two links";
    fs::remove(data / "second-link");
    fs::remove(file);
    EXPECT_EQ(open(scope).error().kind(), StorageErrorKind::StorageFailed) << "missing";
    EXPECT_FALSE(fs::exists(file)) << "the open never makes the file";
}

TEST_F(NativeOpen, AnOpenCopyLeavesTheRegistryFreeButKeepsItsOwnCopyExclusive) {
    auto scope = scope_for();
    auto other_scope = scope_for("cw2", "inst2");
    add_copy(scope);
    add_copy(other_scope, "Second");
    auto opened = open(scope);
    ASSERT_TRUE(opened.has_value()) << outcome(opened);

    // This process saves the registry while the copy is open ...
    auto registry_now = load_workspace_registry(data).value();
    ASSERT_TRUE(
        add_workspace_entry(registry_now, data, "Later", std::nullopt, std::nullopt).has_value());
    // ... and so does another process, whose lock is not this process's.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child tries the registry lock and reports the result in its exit status. It leaves
        // through _exit, which skips destructors and exit handlers, so it cannot clean up objects
        // that belong to the parent.
        auto guard = lock_workspace_registry(data);
        ::_exit(guard.has_value() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checks for a normal exit first, because the exit status has no meaning when a signal ended
    // the child.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Another copy of the same data folder opens beside it; the claim of the open one still holds.
    auto second = open(other_scope);
    EXPECT_TRUE(second.has_value()) << outcome(second);
    EXPECT_TRUE(verify_held_entry(opened->claim).has_value());
    // The same copy cannot be held twice: a second open gives up after waiting for the first.
    EXPECT_EQ(lock_workspace_copy(opened->entry.path, false).error().kind(),
              StorageErrorKind::StorageFailed);
    EXPECT_EQ(open(scope).error().kind(), StorageErrorKind::StorageFailed);
    // Copies the path out as a string, since the next line destroys the entry that holds it.
    std::string path = opened->entry.path.string();
    // Assigning an error destroys the open workspace together with its copy lock. The lock call
    // after it succeeds only if that release has happened.
    opened = std::unexpected(model::StorageError::storage_failed());
    EXPECT_TRUE(lock_workspace_copy(path, false).has_value());
}

}  // namespace
}  // namespace zevadev::storage
