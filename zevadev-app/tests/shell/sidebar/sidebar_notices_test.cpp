// The sidebar's data notices, sign-in prompt, account chip and account menu on the headless
// harness: labels by count, the stored button order, two-click discards, the prompt's three
// conditions, the kind label and the menu's sign entry.
#include <gtest/gtest.h>

#include <atomic>

#include "shell/shell_window_fixture.hpp"
#include "shell/sidebar/account_actions.hpp"
#include "shell/sidebar/sidebar_state.hpp"
#include "shell/status/restart_update.hpp"

namespace zevadev::app {
namespace {

// Each test calls open() first, then puts shell state in place through change(), which notifies
// and settles, so the next find() or text() reads a frame drawn from the new state. Notices and
// account fields are written straight into the Shell rather than produced by a real failed open or
// sign-in.
class SidebarNoticesTest : public ShellFrameTest {
protected:
    // Which notice actions ran.
    struct Calls {
        int expired_export = 0, expired_discard = 0, kept_export = 0, kept_discard = 0;
    };
    // Replaces the four notice callbacks with ones that add to a counter and touch nothing else. A
    // notice therefore stays in the shell after its action ran, and any change in its label comes
    // from the sidebar's own handling of the click. The callbacks share ownership of the counters
    // because the shell keeps them until TearDown, after the test body's locals are gone.
    void install_services(const std::shared_ptr<Calls>& calls) {
        change([&](Shell& s) {
            s.cloud_copy_services.export_expired_unsent_edits = [calls](Shell&, ui::Window&) {
                ++calls->expired_export;
            };
            s.cloud_copy_services.discard_expired_and_reopen = [calls](Shell&, ui::Window&) {
                ++calls->expired_discard;
            };
            s.cloud_copy_services.export_kept_unsent_changes = [calls](Shell&, ui::Window&) {
                ++calls->kept_export;
            };
            s.cloud_copy_services.discard_kept_copies = [calls](Shell&, ui::Window&) {
                ++calls->kept_discard;
            };
        });
    }
    // Compares top edges, and y grows downwards, so the smaller value is the higher element. Both
    // ids have to be in the drawn frame, as the lookups are dereferenced directly; equal tops
    // count as not above.
    bool above(std::string_view a, std::string_view b) {
        return h_->find(a)->bounds.origin.y < h_->find(b)->bounds.origin.y;
    }
};

// A sign-in client that answers at once without a browser. With `fail` empty a sign-in succeeds;
// with a value it returns that text as the error, and an empty text is how a cancelled sign-in is
// played.
class FakeSignIn : public SignInClient {
public:
    std::expected<void, std::string> sign_in_through_browser(const SignInIdentity&) override {
        // Counted before the outcome is chosen, so a refused attempt adds to the total as well.
        ++sign_ins;
        if (fail) return std::unexpected(*fail);
        return {};
    }
    void cancel_browser_sign_in() override { ++cancels; }
    std::expected<void, std::string> sign_out() override {
        ++sign_outs;
        return {};
    }
    std::atomic<int> sign_ins{0}, cancels{0}, sign_outs{0};
    std::optional<std::string> fail;
};

TEST_F(SidebarNoticesTest, DiscardLabelsNameTheCountOnlyOnceArmed) {
    open();
    // The counts cover the wording's turning points: 0 and 2 take the plural, 1 the singular, and
    // 1234 has to come out with a thousands separator as "1,234".
    struct Case {
        std::uint64_t count;
        const char* expired_armed;
        const char* kept_armed;
    } cases[] = {
        {0, "Discard 0 unsent edits and reopen", "Discard 0 unsent changes and remove"},
        {1, "Discard 1 unsent edit and reopen", "Discard 1 unsent change and remove"},
        {2, "Discard 2 unsent edits and reopen", "Discard 2 unsent changes and remove"},
        {1234, "Discard 1,234 unsent edits and reopen", "Discard 1,234 unsent changes and remove"},
    };
    for (const auto& c : cases) {
        change([&](Shell& s) {
            // Putting in whole new notices with the armed flag false also disarms what the
            // previous round armed, so each count starts from the short labels.
            s.expired_copy_notice = ExpiredCopyNotice{c.count, {1, 0}, false, std::nullopt};
            s.kept_copies_notice = KeptCopiesNotice{c.count, false, std::nullopt};
        });
        EXPECT_EQ(text("sidebar-expired-discard"), "Discard and reopen") << c.count;
        EXPECT_EQ(text("sidebar-kept-discard"), "Discard and remove") << c.count;
        EXPECT_EQ(text("sidebar-expired-export"), "Export unsent edits");
        EXPECT_EQ(text("sidebar-kept-export"), "Export unsent changes");
        // Both notices are clicked before the labels are read, which shows that each keeps its own
        // armed flag and that arming one does not disarm the other.
        ASSERT_TRUE(h_->click("sidebar-expired-discard"));
        ASSERT_TRUE(h_->click("sidebar-kept-discard"));
        settle();
        EXPECT_EQ(text("sidebar-expired-discard"), c.expired_armed);
        EXPECT_EQ(text("sidebar-kept-discard"), c.kept_armed);
    }
}

TEST_F(SidebarNoticesTest, ExpiredButtonsFollowTheStoredOrder) {
    open();
    // The pair is the drawing order from top to bottom: 0 stands for the export button and 1 for
    // the discard button, so {0, 1} puts export first.
    change([](Shell& s) { s.expired_copy_notice = ExpiredCopyNotice{3, {0, 1}, false, {}}; });
    EXPECT_TRUE(above("sidebar-expired-export", "sidebar-expired-discard"));
    // Only the order changes on the notice already shown, so the swap must come from reading the
    // stored pair at each draw.
    change([](Shell& s) { s.expired_copy_notice->actions = {1, 0}; });
    EXPECT_TRUE(above("sidebar-expired-discard", "sidebar-expired-export"));
}

TEST_F(SidebarNoticesTest, OnlyTheSecondDiscardClickActsAndExportsLeaveTheArming) {
    open();
    auto calls = std::make_shared<Calls>();
    install_services(calls);
    // Both notices start unarmed, so the first click on a discard button may only arm it and the
    // counters must still be 0 afterwards.
    change([](Shell& s) {
        s.expired_copy_notice = ExpiredCopyNotice{2, {1, 0}, false, {}};
        s.kept_copies_notice = KeptCopiesNotice{2, false, {}};
    });
    ASSERT_TRUE(h_->click("sidebar-expired-discard"));
    ASSERT_TRUE(h_->click("sidebar-kept-discard"));
    settle();
    EXPECT_EQ(calls->expired_discard, 0);
    EXPECT_EQ(calls->kept_discard, 0);

    // Exports run at once and keep the notices armed.
    ASSERT_TRUE(h_->click("sidebar-expired-export"));
    ASSERT_TRUE(h_->click("sidebar-kept-export"));
    settle();
    EXPECT_EQ(calls->expired_export, 1);
    EXPECT_EQ(calls->kept_export, 1);
    // The armed labels are still there after the exports, so the next click on each discard button
    // is the one that acts.
    EXPECT_EQ(text("sidebar-expired-discard"), "Discard 2 unsent edits and reopen");
    EXPECT_EQ(text("sidebar-kept-discard"), "Discard 2 unsent changes and remove");

    ASSERT_TRUE(h_->click("sidebar-expired-discard"));
    ASSERT_TRUE(h_->click("sidebar-kept-discard"));
    settle();
    EXPECT_EQ(calls->expired_discard, 1);
    EXPECT_EQ(calls->kept_discard, 1);
    // A kept-copies discard that the cloud side refused can be tried again with one click.
    ASSERT_TRUE(h_->click("sidebar-kept-discard"));
    settle();
    // The count goes from 1 to 2 on a single click because running the action left the notice
    // armed; had it been disarmed, this click would only have armed it again.
    EXPECT_EQ(calls->kept_discard, 2);
}

TEST_F(SidebarNoticesTest, WithoutTheCloudSideAnActionSaysSoAndChangesNothing) {
    open();
    // No callbacks are installed here, and both notices start armed so that one click on a discard
    // button reaches the missing action instead of stopping at the arming step.
    change([](Shell& s) {
        s.expired_copy_notice = ExpiredCopyNotice{2, {1, 0}, true, {}};
        s.kept_copies_notice = KeptCopiesNotice{2, true, {}};
    });
    struct Case {
        const char* button;
        const char* notice;
        const char* message;
    } cases[] = {
        {"sidebar-expired-discard", "sidebar-expired",
         "Discarding and reopening isn't available in this version yet."},
        {"sidebar-expired-export", "sidebar-expired",
         "Exporting unsent edits isn't available in this version yet."},
        {"sidebar-kept-discard", "sidebar-kept",
         "Discarding kept copies isn't available in this version yet."},
        {"sidebar-kept-export", "sidebar-kept",
         "Exporting unsent changes isn't available in this version yet."},
    };
    // The rounds share one state: the export clicks work on notices whose discard was just tried,
    // so they also show that the earlier click did not remove the notice, and that the newer
    // message is the one displayed.
    for (const auto& c : cases) {
        ASSERT_TRUE(h_->click(c.button)) << c.button;
        settle();
        ASSERT_TRUE(h_->find(c.notice)) << c.button;
        // Looks for the message within the notice's whole text, which also takes in whatever else
        // the notice draws.
        EXPECT_NE(text(c.notice).find(c.message), std::string::npos) << text(c.notice);
    }
}

TEST_F(SidebarNoticesTest, DismissClearsTheErrorAndBothCopyNotices) {
    open();
    change([](Shell& s) {
        s.sidebar_error = "This copy is older than the cloud history.";
        s.open_failure_kind = Shell::OpenFailureKind::Other;
        s.expired_copy_notice = ExpiredCopyNotice{1, {1, 0}, true, "Saved to Unsent edits.jsonl."};
        s.kept_copies_notice = KeptCopiesNotice{1, false, {}};
    });
    // Makes sure both notices were drawn to begin with; otherwise their absence after the
    // dismissal would prove nothing.
    ASSERT_TRUE(h_->find("sidebar-expired") && h_->find("sidebar-kept"));
    ASSERT_TRUE(h_->click("sidebar-error-dismiss"));
    settle();
    EXPECT_FALSE(h_->find("sidebar-error"));
    EXPECT_FALSE(h_->find("sidebar-expired"));
    EXPECT_FALSE(h_->find("sidebar-kept"));
    // The failure kind has to go along with the error text, since the sign-in prompt is decided
    // from the kind and could otherwise outlast the error it belongs to.
    EXPECT_EQ(shell_.read([](const Shell& s) { return s.open_failure_kind; }),
              Shell::OpenFailureKind::None);
}

TEST_F(SidebarNoticesTest, SignInPromptOnlyForAFailureSigningInMayMend) {
    open();
    auto client = std::make_shared<FakeSignIn>();
    // The first case meets all three conditions: a failure that signing in may mend, nobody signed
    // in and a client present. The later cases each break one of them, so a prompt that ignored a
    // condition fails the case named after it.
    struct Case {
        const char* name;
        Shell::OpenFailureKind kind;
        bool signed_in;
        bool client;
        bool shown;
    } cases[] = {
        {"kind 0, signed out, sign-in set up", Shell::OpenFailureKind::SignInMayMend, false, true,
         true},
        {"someone signed in", Shell::OpenFailureKind::SignInMayMend, true, true, false},
        {"sign-in not set up", Shell::OpenFailureKind::SignInMayMend, false, false, false},
        {"kind 1", Shell::OpenFailureKind::Other, false, true, false},
        {"no failure", Shell::OpenFailureKind::None, false, true, false},
    };
    for (const auto& c : cases) {
        // All three inputs are written in every round, so no case inherits a value from the one
        // before.
        change([&](Shell& s) {
            s.open_failure_kind = c.kind;
            s.account_user_id = c.signed_in ? std::optional<std::string>("u1") : std::nullopt;
            s.sign_in_client = c.client ? client : nullptr;
        });
        EXPECT_EQ(h_->find("sidebar-sign-in").has_value(), c.shown) << c.name;
    }
}

TEST_F(SidebarNoticesTest, SignInStartsOnceAndItsFailureBecomesTheAccountError) {
    open();
    auto client = std::make_shared<FakeSignIn>();
    client->fail = "The browser sign-in was refused.";
    // The flag is set by hand with no sign-in actually running, and an older error is left in
    // place so that the later check can tell a replaced message from one that was merely kept.
    change([&](Shell& s) {
        s.open_failure_kind = Shell::OpenFailureKind::SignInMayMend;
        s.sign_in_client = client;
        s.signing_in = true;
        s.account_notice = "An older failure.";
    });
    // One is under way: the click does nothing.
    ASSERT_TRUE(h_->click("sidebar-sign-in"));
    settle();
    EXPECT_EQ(client->sign_ins, 0);

    // No real sign-in will finish and lower the flag, so the test lowers it before the click that
    // should go through.
    change([](Shell& s) { s.signing_in = false; });
    ASSERT_TRUE(h_->click("sidebar-sign-in"));
    settle();
    EXPECT_EQ(client->sign_ins, 1);
    // The flag must drop after a failure too; if it stayed up, the clicks in the loop below would
    // be ignored.
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.signing_in; }));
    EXPECT_EQ(shell_.read([](const Shell& s) { return s.account_notice; }),
              "The browser sign-in was refused.");

    // A sign-in that ends well leaves no error behind, nor does a cancelled one.
    for (std::optional<std::string> fail :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        // The first round has no error at all, which is success. The second has an error whose
        // text is empty, which must be taken as a cancellation and not shown as a blank message.
        client->fail = fail;
        ASSERT_TRUE(h_->click("sidebar-sign-in"));
        settle();
        EXPECT_FALSE(shell_.read([](const Shell& s) { return s.account_notice; }));
        // The round just ended cleared the error, so an old one is put back; without it the next
        // round would pass even if its sign-in cleared nothing.
        change([](Shell& s) { s.account_notice = "An older failure."; });
    }
    // One refused, one successful and one cancelled attempt make 3; the click made while a sign-in
    // was under way added none.
    EXPECT_EQ(client->sign_ins, 3);
}

TEST_F(SidebarNoticesTest, KindLabelIsCloudOnlyWhenSignedInAndLinked) {
    open();
    // The label needs an account and, besides that, either a link or a connection. A link without
    // an account stays "Local", and so does an account with neither.
    struct Case {
        const char* name;
        bool signed_in, link, connection;
        const char* kind;
    } cases[] = {
        {"signed out, linked", false, true, true, "Local"},
        {"signed in, neither", true, false, false, "Local"},
        {"signed in, link", true, true, false, "Cloud"},
        {"signed in, connection", true, false, true, "Cloud"},
    };
    for (const auto& c : cases) {
        change([&](Shell& s) {
            s.account_user_id = c.signed_in ? std::optional<std::string>("u1") : std::nullopt;
            s.cloud_link = c.link ? std::optional(CloudLink{"cw1", "Team space"}) : std::nullopt;
            s.cloud_connection = c.connection ? std::make_shared<CloudConnection>() : nullptr;
        });
        EXPECT_EQ(text("account-workspace-kind"), c.kind) << c.name;
    }
}

TEST_F(SidebarNoticesTest, AccountMenuSignEntryFollowsTheAccountState) {
    open();
    auto client = std::make_shared<FakeSignIn>();
    // The cases fix which state wins: a signed-in account gets the log-out entry even without a
    // client, and a running sign-in offers cancelling in place of starting another. With neither
    // account nor client the entry is still drawn, but disabled.
    struct Case {
        const char* name;
        bool signed_in, client, signing_in;
        const char* entry;
        bool enabled;
    } cases[] = {
        {"signed in without sign-in set up", true, false, false, "account-log-out", true},
        {"signed in", true, true, false, "account-log-out", true},
        {"signing in", false, true, true, "account-cancel-sign-in", true},
        {"signed out", false, true, false, "account-sign-in", true},
        {"not set up", false, false, false, "account-sign-in-unavailable", false},
    };
    const char* entries[] = {"account-log-out", "account-cancel-sign-in", "account-sign-in",
                             "account-sign-in-unavailable"};
    for (const auto& c : cases) {
        change([&](Shell& s) {
            s.account_user_id = c.signed_in ? std::optional<std::string>("u1") : std::nullopt;
            s.sign_in_client = c.client ? client : nullptr;
            s.signing_in = c.signing_in;
            s.account_notice = "Sign-in failed.";
        });
        ASSERT_TRUE(h_->click("account-menu")) << c.name;
        settle();
        ASSERT_TRUE(h_->find("dropdown-menu:account-menu")) << c.name;
        // Checks all four possible entries, so besides the expected one being present, the other
        // three must be absent.
        for (const char* e : entries)
            EXPECT_EQ(h_->find(e).has_value(), std::string_view(e) == c.entry) << c.name << e;
        EXPECT_EQ(!h_->find(c.entry)->disabled, c.enabled) << c.name;
        // The last account error is shown in every state.
        EXPECT_EQ(text("account-sign-in-error"), "Sign-in failed.") << c.name;
        // Closes the menu so that the next round's click opens it afresh under the new state.
        h_->keystroke("escape");
        settle();
        ASSERT_FALSE(h_->find("dropdown-menu:account-menu")) << c.name;
    }
}

TEST_F(SidebarNoticesTest, AccountChipLetterIsTheFirstLetterOfTheName) {
    open();
    // With no account set, the chip falls back to a fixed name, and its letter is taken from that
    // name in the same way.
    EXPECT_EQ(text("account-identity"), "Zevadev local");
    EXPECT_EQ(text("account-initials"), "Z");
    struct Case {
        const char* name;
        const char* letter;
    };
    // A lower-case letter is raised, and leading spaces are skipped. The accented name begins with
    // a letter that takes two bytes in UTF-8, so the code has to take and raise a whole character
    // rather than the first byte.
    for (const auto& c : {Case{"ada Lovelace", "A"}, Case{"\u00e9lodie", "\u00c9"},
                          Case{"  Grace", "G"}}) {
        change([&](Shell& s) {
            s.account_user_id = "u1";
            s.account_name = c.name;
        });
        EXPECT_EQ(text("account-initials"), c.letter) << c.name;
    }
}

TEST_F(SidebarNoticesTest, AccountMenuEntriesAct) {
    open();
    auto client = std::make_shared<FakeSignIn>();
    change([&](Shell& s) {
        s.account_user_id = "u1";
        s.account_name = "Ada Lovelace";
        s.sign_in_client = client;
        // The third value decides the tick and the fourth does not: w1 has {true, false} and is
        // checked, w2 has {false, true} and is not.
        s.workspace_list.entries = {{"w1", "Mine", true, false}, {"w2", "Team", false, true}};
    });
    EXPECT_EQ(text("account-identity"), "Ada Lovelace");
    ASSERT_TRUE(h_->click("account-menu"));
    settle();
    EXPECT_TRUE(h_->find("account-workspace:w1")->checked);
    EXPECT_FALSE(h_->find("account-workspace:w2")->checked);
    ASSERT_TRUE(h_->click("account-log-out"));
    settle();
    EXPECT_EQ(client->sign_outs, 1);

    ASSERT_TRUE(h_->click("account-menu"));
    settle();
    ASSERT_TRUE(h_->click("account-settings"));
    settle();
    EXPECT_EQ(shell_.read([](const Shell& s) { return s.active_surface; }), kSettingsSurface);
    // Choosing an entry must close the menu as well as switch the surface.
    EXPECT_FALSE(h_->find("dropdown-menu:account-menu"));
}

TEST_F(SidebarNoticesTest, UpdateRestartButtonRunsTheRestartAction) {
    open();
    int restarts = 0;
    // The restart action is held outside the shell and would outlast this test's window. The
    // counting one refers to a local variable, so the earlier action is kept here and put back at
    // the end.
    auto previous = set_program_restart([&](ui::App&) { ++restarts; });
    change([](Shell& s) { s.update_status = {UpdateStatus::Ready, 0, "0.2.0", ""}; });
    // The version in the tooltip is the status's third value, "0.2.0".
    EXPECT_EQ(h_->find("sidebar-update-restart")->tooltip,
              "Zevadev 0.2.0 is downloaded and verified");
    ASSERT_TRUE(h_->click("sidebar-update-restart"));
    settle();
    EXPECT_EQ(restarts, 1);
    set_program_restart(std::move(previous));
}

}  // namespace
}  // namespace zevadev::app
