// What a new shell starts: the update checker's reports and requests, and the theme that
// follows the user's appearance choice and the desktop.
#include "shell/background/shell_tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/background/ui_post.hpp"
#include "shell/shell.hpp"
#include "zevadev/app/launch.hpp"
#include "zevadev/desktop_runtime/update/updater.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

namespace update = desktop_runtime::update;

// Builds a shell without a window and stores its own weak handle in it. The handle is weak so that
// the shell does not keep itself alive, which matters to the test that ends the checker by
// releasing it.
ui::Entity<Shell> live_shell() {
    auto shell = ui::make_entity<Shell>(nullptr, UiPrefs{}, std::nullopt);
    shell.update([&](Shell& s, ui::EntityContext&) { s.self = shell.downgrade(); });
    return shell;
}

// Runs the UI thread's work until `done` holds (the updater reports from its own thread).
template <class F>
bool settle_until(ui::TestHarness& h, F done) {
    // The limit is there to make a report that never comes fail the test instead of hanging it. A
    // condition that is met returns at once.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        // Posted work runs before the condition is tested, because a report from the updater's
        // thread changes the shell when the UI work is drained here.
        h.run_until_idle();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The caller asserts on this value, so a timeout shows up as a failure at the place that
    // waited.
    return false;
}

// Follows two rounds: the check that runs without being asked for, and the one the user requests
// through a flag on the shell. The wait for UpToDate comes first, so the second check cannot be
// mistaken for the first.
TEST(UpdateChecker, ReportsReachTheShellAndTheUsersRequestRunsACheck) {
    ui::TestHarness h;
    auto shell = live_shell();
    // The counter is atomic and shared because the check function raises it on the updater's
    // thread while the test reads it here, and the function holds its own reference.
    auto checks = std::make_shared<std::atomic<int>>(0);
    auto ui_post = std::make_shared<UiPost>(h.app());
    auto requests = start_update_checker(
        shell, ui_post, [checks](const update::ProgressSink&) -> update::UpdateStatus {
            // The first check finds nothing; a later one stages 0.1.71.
            if (checks->fetch_add(1) == 0) return update::UpToDate{};
            return update::Staged{"0.1.71", ""};
        });
    ASSERT_TRUE(requests);
    // Reads the status through the entity each time, so the waits below see what the latest report
    // left there.
    auto kind = [&] { return shell.read([](const Shell& s) { return s.update_status.kind; }); };
    ASSERT_TRUE(settle_until(h, [&] { return kind() == UpdateStatus::UpToDate; }));
    EXPECT_EQ(checks->load(), 1);

    // "Check for Updates…" sets the flag; the checker takes it and checks again.
    shell.update([](Shell& s, ui::EntityContext& cx) {
        s.update_check_requested = true;
        cx.notify();
    });
    ASSERT_TRUE(settle_until(h, [&] { return kind() == UpdateStatus::Ready; }));
    EXPECT_EQ(shell.read([](const Shell& s) { return s.update_status.version; }), "0.1.71");
    // The request is consumed when it is taken. If the flag stayed set, a later change to the
    // shell could start yet another check.
    EXPECT_FALSE(shell.read([](const Shell& s) { return s.update_check_requested; }));
    EXPECT_EQ(checks->load(), 2);

    // The shell's release ends the checker: a request after it runs no check.
    ui_post->close();
    // Drops the test's strong handle, after the post channel has been closed.
    shell = {};
    requests->request_check();
    h.run_until_idle();
    // Still the two checks from before: the request made after the release added none.
    EXPECT_EQ(checks->load(), 2);
}

// Table of the updater's statuses against what the shell displays. The version is filled for
// downloading and staged, and the text for the three kinds that carry a message.
TEST(UpdateChecker, StatusesAsTheShellShowsThem) {
    struct Case {
        const char* name;
        update::UpdateStatus status;
        UpdateStatus::Kind kind;
        std::string version, text;
        std::uint8_t percent;
    };
    // A reported 140 percent is capped at 100, and the notes of a staged update do not appear in
    // the text.
    const std::vector<Case> cases = {
        {"downloading", update::Downloading{140, "0.1.71"}, UpdateStatus::Downloading, "0.1.71", "",
         100},
        {"staged", update::Staged{"0.1.72", "notes"}, UpdateStatus::Ready, "0.1.72", "", 0},
        {"stage failed", update::StageFailed{"The update couldn't be installed."},
         UpdateStatus::UpdateFailed, "", "The update couldn't be installed.", 0},
        {"unavailable", update::Unavailable{"Updates are managed by your organization."},
         UpdateStatus::Unavailable, "", "Updates are managed by your organization.", 0},
        {"check failed", update::CheckFailed{"offline"}, UpdateStatus::CheckFailed, "", "offline",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = shell_update_status(c.status);
        EXPECT_EQ(shown.kind, c.kind);
        EXPECT_EQ(shown.version, c.version);
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.percent, c.percent);
    }
}

// Appearance 0 follows the desktop, 1 is light and 2 is dark. The last two cases pair a fixed
// choice with the opposite desktop setting, so following the desktop by mistake would fail them.
TEST(ThemeMode, TheChoiceWinsOverTheDesktopExceptForSystem) {
    struct Case {
        std::uint8_t appearance;
        ui::Appearance system;
        ui::Appearance mode;
    };
    using A = ui::Appearance;
    for (const Case c : {Case{0, A::Dark, A::Dark}, Case{0, A::Light, A::Light},
                         Case{1, A::Dark, A::Light}, Case{2, A::Light, A::Dark}}) {
        SCOPED_TRACE(int(c.appearance));
        // Each case gets a fresh app, so a mode left by the case before cannot make the next one
        // pass.
        ui::TestHarness h;
        auto& window = h.open_window(ui::AnyView{});
        set_theme_mode(c.appearance, 13, c.system, h.app());
        EXPECT_EQ(h.app().theme().mode, c.mode);
        // The size choice is in tenths of the 16 pixel base: 13 gives 16 * 13 / 10 = 20.8.
        // Dividing by ten last keeps the arithmetic in floating point.
        EXPECT_DOUBLE_EQ(window.rem_size(), 16.0 * 13 / 10);
        // The program's palette is applied over the mode's defaults.
        ui::Theme programs;
        programs.set("danger", ui::rgb(234, 60, 51));
        EXPECT_EQ(h.app().theme().color("danger"), programs.color("danger"));
    }
}

TEST(ShellTasks, TheDesktopsAppearanceReachesAShellThatFollowsIt) {
    ui::TestHarness h;
    auto shell = live_shell();
    auto& window = h.open_window(ui::AnyView{});
    ShellTaskOptions options;
    // With no check function and no network watch, the appearance is the part left for this test
    // to drive.
    options.update_check = {};
    options.network_watch = false;
    start_shell_tasks(shell, window, h.app(), std::move(options));
    // Lets the start-up work settle, so that the mode read below comes from the desktop's change.
    h.run_until_idle();

    // The shell's appearance has not been set by the test, and it must follow the desktop here, as
    // choice 0 does.
    h.platform().change_appearance(ui::Appearance::Dark);
    h.run_until_idle();
    EXPECT_EQ(h.app().theme().mode, ui::Appearance::Dark);

    // A fixed choice stays as chosen when the desktop switches.
    shell.update([](Shell& s, ui::EntityContext&) { s.appearance = 2; });
    h.platform().change_appearance(ui::Appearance::Light);
    h.run_until_idle();
    EXPECT_EQ(h.app().theme().mode, ui::Appearance::Dark);
}

}  // namespace
}  // namespace zevadev::app
