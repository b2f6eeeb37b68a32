/*
 * Checks what links and network events do to the shell: an invite code or a dashboard link leaves
 * its value in the shell and opens a surface tab, and a network change raises a shared generation
 * counter and re-arms stalled runs. The link tests call the functions on a bare shell and read its
 * fields. The network tests run a harness until idle and compare the counter with its value at
 * their start, because the tests share it.
 */
#include "shell/background/link_tasks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "shell/background/network_watch.hpp"
#include "shell/shell.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

Shell bare_shell() { return Shell(nullptr, UiPrefs{}, std::nullopt); }

TEST(InviteCode, TheWholeBufferIsZeroedBeforeRelease) {
    std::string code = "INVITE-0123456789-ABCDEFGHIJKLMNOPQRSTUV";
    code.assign("AB");  // spare capacity still holds the older, longer code
    const std::size_t capacity = code.capacity();
    ASSERT_GT(capacity, 2u);
    wipe_string_buffer(code);
    EXPECT_TRUE(code.empty());
    ASSERT_EQ(code.capacity(), capacity);  // same buffer, now all zero
    const char* data = code.data();
    // Scans up to the capacity and not the size: the string is empty after the wipe, so a scan of
    // its size would check nothing.
    EXPECT_TRUE(std::all_of(data, data + capacity, [](char c) { return c == '\0'; }));
}

TEST(InviteCode, ANewCodeReplacesTheWaitingOneAndOpensSettings) {
    auto shell = bare_shell();
    // Starts with another tab open to show that settings is added behind it, and only once
    // although two codes arrive.
    shell.surface_tabs = {kInterfacesSurface};
    apply_invite_code(shell, "FIRST-CODE");
    apply_invite_code(shell, "SECOND");
    EXPECT_EQ(shell.pending_invite_code, "SECOND");
    EXPECT_EQ(shell.active_surface, kSettingsSurface);
    EXPECT_EQ(shell.surface_tabs,
              (std::vector<std::uint8_t>{kInterfacesSurface, kSettingsSurface}));
}

TEST(InterfaceLink, TheLastDashboardWinsAndTheTabIsThereOnce) {
    auto shell = bare_shell();
    open_interface(shell, "dash-1");
    open_interface(shell, "dash-2");
    EXPECT_EQ(shell.open_dashboard, "dash-2");
    EXPECT_EQ(shell.active_surface, kInterfacesSurface);
    EXPECT_EQ(shell.surface_tabs, (std::vector<std::uint8_t>{kInterfacesSurface}));
}

// Records the thread the re-arm ran on.
struct RecordingRearm : CloudRunRearm {
    // runs is atomic but the thread id is plain, so the test reads it only after run_until_idle().
    std::atomic<int> runs{0};
    std::thread::id on;
    void rearm_stalled_runs() override {
        on = std::this_thread::get_id();
        ++runs;
    }
};

TEST(NetworkChange, RaisesTheGenerationAndRearmsOffTheUiThread) {
    ui::TestHarness h;
    auto shell = bare_shell();
    // A local workspace: only the generation moves.
    const auto before = network_generation().load();
    on_network_change(shell, h.app());
    EXPECT_EQ(network_generation().load(), before + 1);

    auto rearm = std::make_shared<RecordingRearm>();
    shell.run_budget = rearm;
    on_network_change(shell, h.app());
    on_network_change(shell, h.app());
    h.run_until_idle();
    // One change without a run_budget and two with one: the counter rises by 3, the re-arm runs
    // twice. Changes that follow each other closely are not merged.
    EXPECT_EQ(network_generation().load(), before + 3);
    EXPECT_EQ(rearm->runs.load(), 2);
    // It may wait on network work, so it must not hold up the UI thread.
    EXPECT_NE(rearm->on, std::this_thread::get_id());
}

TEST(NetworkChange, AWakeFromSleepReachesALiveShellOnly) {
    ui::TestHarness h;
    auto shell = ui::make_entity<Shell>(nullptr, UiPrefs{}, std::nullopt);
    shell.update([&](Shell& s, ui::EntityContext&) {
        // A downgraded handle, so the shell doesn't keep itself alive and the release below really
        // ends it.
        s.self = shell.downgrade();
        start_network_reactions(s, h.app());
        EXPECT_TRUE(s.network_watch);
    });
    auto rearm = std::make_shared<RecordingRearm>();
    shell.update([&](Shell& s, ui::EntityContext&) { s.run_budget = rearm; });
    const auto before = network_generation().load();
    h.platform().resume();
    h.run_until_idle();
    EXPECT_EQ(network_generation().load(), before + 1);
    EXPECT_EQ(rearm->runs.load(), 1);
    // Drops the test's strong handle. The next wake finds no live shell, so the counter stays at
    // before + 1.
    shell = {};
    h.platform().resume();
    h.run_until_idle();
    EXPECT_EQ(network_generation().load(), before + 1);
}

}  // namespace
}  // namespace zevadev::app
