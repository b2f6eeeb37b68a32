/*
 * Runs one set of checks on credential stores: in-process on the memory store, and in child
 * processes on the store from make_secret_service_store. SecretServiceTest starts this same binary
 * again with an environment variable that picks the child mode; the SecretServiceChild tests read
 * it, and the one it does not name skips itself. The parent then judges each child by its exit
 * status and its printed summary. Without that variable both child tests skip, so a plain run
 * leaves the user's own keyring alone.
 */
#include "zevadev/platform/credential_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sqlite_test_db.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::platform {
namespace {

namespace fs = std::filesystem;
using testing::run_command;

std::string text_of(const SecretBytes& bytes) {
    return std::string(as_text(bytes.view()));
}

// The contract every implementation keeps; run against the memory store here and against the
// Secret Service in a child process below.
void expect_store_contract(CredentialStore& store, const std::string& prefix) {
    // The prefix keeps this entry apart from others in the same store. The steps build on each
    // other and end with the entry removed, so the caller can count on an unchanged store. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    const std::string account = prefix + "workspace-data-key-v1.ws_0123";
    auto missing = store.read(kCredentialService, account);
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_FALSE(missing->has_value()) << "no entry is a certain answer, not an error";

    ASSERT_TRUE(store.write(kCredentialService, account, as_bytes("first")));
    ASSERT_TRUE(store.write(kCredentialService, account, as_bytes("second")));
    auto read = store.read(kCredentialService, account);
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ(text_of(**read), "second") << "a write replaces the entry";

    auto other_service = store.read("app.other", account);
    ASSERT_TRUE(other_service);
    EXPECT_FALSE(other_service->has_value()) << "entries are kept per service";

    auto removed = store.remove(kCredentialService, account);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    auto removed_again = store.remove(kCredentialService, account);
    ASSERT_TRUE(removed_again);
    EXPECT_FALSE(*removed_again);
    auto gone = store.read(kCredentialService, account);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->has_value());
}

TEST(MemoryCredentialStoreTest, KeepsTheStoreContract) {
    MemoryCredentialStore store;
    expect_store_contract(store, "");
    EXPECT_EQ(store.size(), 0u);
}

TEST(MemoryCredentialStoreTest, AnInjectedFailureIsNeverNoEntry) {
    MemoryCredentialStore store;
    ASSERT_TRUE(store.write(kCredentialService, "a", as_bytes("secret")));
    // The failure stays until set_failure(std::nullopt) clears it, and it answers reads, writes
    // and removes alike. Reading an account that has no entry shows the difference: the result has
    // to be an error, not an empty optional.
    store.set_failure(CredentialError{CredentialErrorKind::Locked, "locked for the test"});
    auto read = store.read(kCredentialService, "missing");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, CredentialErrorKind::Locked);
    EXPECT_FALSE(store.write(kCredentialService, "b", as_bytes("x")));
    EXPECT_FALSE(store.remove(kCredentialService, "a"));
    store.set_failure(std::nullopt);
    auto back = store.read(kCredentialService, "a");
    ASSERT_TRUE(back && back->has_value());
    EXPECT_EQ(text_of(**back), "secret");
    // Still one entry: neither the write of "b" nor the removal of "a" took effect while the
    // failure was set.
    EXPECT_EQ(store.size(), 1u);
}

// ---- Secret Service, in child processes with a private session bus ----

const char* child_mode() {
    // Null when the variable is unset, so callers test for null before they build a std::string
    // from it.
    return std::getenv("ZEVADEV_SECRET_SERVICE_CHILD");
}

TEST(SecretServiceChild, AdapterAndSecretToolFindEachOthersEntries) {
    if (child_mode() == nullptr || std::string(child_mode()) != "keyring") {
        GTEST_SKIP() << "runs inside SecretServiceTest's private session bus";
    }
    auto store = make_secret_service_store();
    expect_store_contract(*store, "contract-");

    ASSERT_TRUE(store->write(kCredentialService, "from-adapter", as_bytes("adapter secret")));
    // The tool finds the entry only if the adapter files it under the attributes service and
    // account. The output is compared whole, so an added line break would fail too.
    auto lookup = run_command(
        "timeout 20 secret-tool lookup service app.zevadev.desktop account from-adapter");
    EXPECT_EQ(lookup.status, 0) << lookup.output;
    EXPECT_EQ(lookup.output, "adapter secret");

    // printf adds no line break, so the stored secret is exactly the text read back below.
    auto stored = run_command(
        "printf 'tool secret' | timeout 20 secret-tool store --label=test service "
        "app.zevadev.desktop account from-tool");
    ASSERT_EQ(stored.status, 0) << stored.output;
    auto read = store->read(kCredentialService, "from-tool");
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(text_of(**read), "tool secret");
}

TEST(SecretServiceChild, ReportsUnavailableWithoutASecretService) {
    if (child_mode() == nullptr || std::string(child_mode()) != "unavailable") {
        GTEST_SKIP() << "runs inside SecretServiceTest with no session bus";
    }
    auto store = make_secret_service_store();
    // An adapter that took a missing bus for a missing entry would return an empty optional here
    // instead of an error.
    auto read = store->read(kCredentialService, "any");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, CredentialErrorKind::Unavailable) << read.error().message;
    auto write = store->write(kCredentialService, "any", as_bytes("x"));
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().kind, CredentialErrorKind::Unavailable);
    auto remove = store->remove(kCredentialService, "any");
    ASSERT_FALSE(remove);
    EXPECT_EQ(remove.error().kind, CredentialErrorKind::Unavailable);
}

std::string self_path() {
    return fs::read_symlink("/proc/self/exe").string();
}

TEST(SecretServiceTest, WorksAgainstGnomeKeyringAndFailsClearlyWithout) {
    if (run_command("command -v dbus-run-session && command -v gnome-keyring-daemon && "
                    "command -v secret-tool")
            .status != 0) {
        GTEST_SKIP() << "dbus-run-session, gnome-keyring-daemon or secret-tool is missing";
    }
    zevadev::testing::TempDir home;
    fs::create_directories(home.path() / "run");
    // The runtime directory has to belong to its user alone, mode 0700.
    fs::permissions(home.path() / "run", fs::perms::owner_all);
    const std::string env = "env HOME='" + home.path().string() + "' XDG_RUNTIME_DIR='" +
                            (home.path() / "run").string() + "' XDG_DATA_HOME='" +
                            (home.path() / "data").string() + "' ";
    struct Case {
        const char* name;
        std::string command;
    };
    // The shell takes the path after its script as $0 and replaces itself with the test binary,
    // inside the private bus and after the keyring is unlocked. The filter leaves out
    // SecretServiceTest, so a child never starts children of its own.
    const Case cases[] = {
        {"keyring",
         "timeout -k 5 90 " + env +
             "ZEVADEV_SECRET_SERVICE_CHILD=keyring dbus-run-session -- sh -c "
             "'printf test-password | gnome-keyring-daemon --unlock --components=secrets "
             ">/dev/null && exec \"$0\" --gtest_filter=SecretServiceChild.*' '" +
             self_path() + "'"},
        {"unavailable", "timeout -k 5 60 " + env +
                            "ZEVADEV_SECRET_SERVICE_CHILD=unavailable "
                            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus '" +
                            self_path() + "' --gtest_filter=SecretServiceChild.*"},
    };
    for (const auto& c : cases) {
        auto result = run_command(c.command);
        EXPECT_EQ(result.status, 0) << c.name << ":\n" << result.output;
        // A run in which both tests skip also exits with 0, so the summary has to show that
        // exactly one test passed.
        EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << c.name << ":\n"
                                                                                << result.output;
    }
}

}  // namespace
}  // namespace zevadev::platform
