// The program as a process: the single-instance lock, the name-resolution mode's argument rule
// and the data folder's permissions.
#include "process_support.hpp"
#include "zevadev/desktop_runtime/update/policy.hpp"
#include "zevadev/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>

namespace zevadev::app::test {
namespace {

namespace fs = std::filesystem;

// Builds the front of a shell command that runs the program without a session bus or a display and
// with both home folders inside the test's own directory. The closing space lets the caller append
// the executable directly.
std::string env_for(const fs::path& home, const fs::path& data_home) {
    return "env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=offscreen HOME=" +
           quoted(home.string()) + " XDG_DATA_HOME=" + quoted(data_home.string()) + " ";
}

const std::string kExe = ZEVADEV_APP_EXECUTABLE;

TEST(StartupProcess, SecondCopyPrintsTheLockMessageAndExitsOne) {
    zevadev::testing::TempDir home;
    const fs::path data_home = home.path() / "data";
    const fs::path folder = data_home / "app.zevadev.desktop";
    // The test process itself plays the running copy. The lock lives in this variable, so it is
    // held until the test ends.
    auto held = desktop_runtime::update::lock_folder(folder);
    ASSERT_TRUE(std::holds_alternative<desktop_runtime::update::FolderLock>(held));

    // `timeout` exits with 124 when the time runs out, so a copy that hangs is not mistaken for
    // the expected status 1.
    auto r = run_command("timeout -k 5 30 " + env_for(home.path(), data_home) + quoted(kExe));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output,
              "zevadev-app: Zevadev is already open. Switch to its window: two copies would "
              "write the same workspaces.\n");
    // The copy holding the lock is not disturbed: nothing else appeared in the folder.
    EXPECT_FALSE(fs::exists(folder / "workspaces.json"));
}

TEST(StartupProcess, SecondCopyForwardsItsLinksToTheRunningCopy) {
    zevadev::testing::TempDir home;
    const fs::path data_home = home.path() / "data";
    const fs::path log = data_home / "Zevadev" / "logs" / "zevadev.log";
    const std::string env = env_for(home.path(), data_home);
    // The second copy may start only once the first has logged its open window, otherwise it could
    // take the lock itself. Both waits poll every 0.1 s, up to 20 s for the window and 10 s for
    // the forwarded link. $first is the process of `timeout`, which passes the kill on to the
    // program.
    const std::string script =
        "timeout -k 5 40 " + env + quoted(kExe) + " & first=$!; "
        "for i in $(seq 200); do grep -q 'window open' " + quoted(log.string()) +
        " 2>/dev/null && break; sleep 0.1; done; "
        "timeout -k 5 20 " + env + quoted(kExe) + " --flag zevadev://interface/dash_1; "
        "echo second=$?; "
        "for i in $(seq 100); do grep -q 'links forwarded count=1' " + quoted(log.string()) +
        " && break; sleep 0.1; done; kill $first; wait $first";
    auto r = run_command("sh -c " + quoted(script));
    // Forwarding does not change how the second copy ends: it still prints the message and exits
    // with 1.
    EXPECT_NE(r.output.find("zevadev-app: Zevadev is already open."), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("second=1"), std::string::npos) << r.output;
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The count is 1 although two arguments were given, because --flag is not a link. The log is
    // read after the first copy has ended.
    EXPECT_NE(text.find("links forwarded count=1"), std::string::npos) << text;
}

TEST(StartupProcess, LockFailureIsReportedAsTheLockMessage) {
    zevadev::testing::TempDir home;
    // The data home is a file, so the data folder cannot be made.
    const fs::path data_home = home.path() / "data";
    { std::FILE* f = std::fopen(data_home.c_str(), "w"); std::fclose(f); }
    // The status is the same as for a folder locked by another copy, so only the message tells the
    // two apart.
    auto r = run_command("timeout -k 5 30 " + env_for(home.path(), data_home) + quoted(kExe));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output, "zevadev-app: Zevadev could not lock its data folder, so it did not open.\n");
}

TEST(StartupProcess, AuthResolveModeRules) {
    struct Case {
        const char* name;
        std::string args;
        int status;
    };
    const Case cases[] = {
        {"extra argument", "--zevadev-auth-resolve extra", 1},
        {"extra link argument", "--zevadev-auth-resolve zevadev://interface/abc", 1},
        // No resolver is available in this build: the mode fails without a message.
        {"alone", "--zevadev-auth-resolve", 1},
    };
    for (const auto& c : cases) {
        zevadev::testing::TempDir home;
        const fs::path data_home = home.path() / "data";
        // Standard input is empty, so the mode meets the end of its input at once instead of
        // waiting on a terminal.
        auto r = run_command("timeout -k 5 30 " + env_for(home.path(), data_home) + quoted(kExe) +
                             " " + c.args + " </dev/null");
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.output;
        EXPECT_EQ(r.output, "") << c.name;
        // The missing folder shows that this mode ends before the normal start-up creates anything
        // on disk.
        EXPECT_FALSE(fs::exists(data_home)) << c.name << ": the data folder was created";
    }
}

TEST(StartupProcess, DataFolderIsMadePrivateAtStart) {
    struct Case {
        const char* name;
        fs::perms before;
    };
    // Two folders open to others must be tightened, and one already private must stay as it is.
    const Case cases[] = {{"0755", fs::perms(0755)}, {"0700", fs::perms(0700)},
                          {"0750", fs::perms(0750)}};
    for (const auto& c : cases) {
        zevadev::testing::TempDir home;
        const fs::path data_home = home.path() / "data";
        const fs::path folder = data_home / "app.zevadev.desktop";
        fs::create_directories(folder);
        // Set separately, because the mode of a newly made directory depends on the process's
        // umask.
        fs::permissions(folder, c.before);
        // Start a copy, let it pass its start-up (its window is open), end it, and look at the
        // folder.
        const fs::path log = data_home / "Zevadev" / "logs" / "zevadev.log";
        // The wait lasts up to 300 × 0.1 = 30 s, inside the 40 s limit. The copy is ended by a
        // signal, so its exit status is not checked.
        auto r = run_command("timeout -k 5 40 " + env_for(home.path(), data_home) + quoted(kExe) +
                             " & pid=$!; for i in $(seq 300); do grep -q 'window open' " +
                             quoted(log.string()) +
                             " 2>/dev/null && break; sleep 0.1; done; kill $pid; wait $pid");
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << c.name;
        // The mask drops the file type bits and leaves the nine permission bits to compare.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name << ": " << r.output;
    }
}

TEST(StartupProcess, TheProviderPackIsInstalledBeforeTheWindowOpens) {
    zevadev::testing::TempDir home;
    const fs::path data_home = home.path() / "data";
    const fs::path log = data_home / "Zevadev" / "logs" / "zevadev.log";
    auto r = run_command("timeout -k 5 40 " + env_for(home.path(), data_home) + quoted(kExe) +
                         " & pid=$!; for i in $(seq 300); do grep -q 'window open' " +
                         quoted(log.string()) +
                         " 2>/dev/null && break; sleep 0.1; done; kill $pid; wait $pid");
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The line break is part of the search, so a longer number beginning with 26 would not match.
    const auto installed = text.find("[zevadev] provider pack installed providers=26\n");
    ASSERT_NE(installed, std::string::npos) << r.output << text;
    // Positions in the log stand for order in time: the pack's line must come before the window's.
    EXPECT_LT(installed, text.find("window open")) << text;
    EXPECT_EQ(text.find("not installed"), std::string::npos) << text;
}

}  // namespace
}  // namespace zevadev::app::test
