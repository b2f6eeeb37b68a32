// The agent session state of a chat and the start of the selected chat's session, against a
// stand-in sessions host.
#include "shell/agents/chat_session.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "zevadev/ui/app.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

// A mark for the chat is returned as it is, even a value such as 7. Without one, a chat that is
// started but not in the ready set is connecting, and everything else is ready, including a chat
// that was never started.
TEST(ChatSessionState, FollowsTheSessionRecordThenTheTwoSets) {
    struct Case {
        const char* name;
        std::optional<std::uint8_t> mark;
        bool started, ready, ready_empty;
        std::uint8_t expected;
    } cases[] = {
        {"not started", std::nullopt, false, false, true, kChatReady},
        {"started, nothing ready yet", std::nullopt, true, false, true, kChatConnecting},
        {"started, another chat ready", std::nullopt, true, false, false, kChatConnecting},
        {"started and ready", std::nullopt, true, true, false, kChatReady},
        {"record says sign in", kChatNeedsSignIn, true, true, false, kChatNeedsSignIn},
        {"record wins over the sets", 7, false, false, true, 7},
    };
    for (const auto& c : cases) {
        ChatHostView view;
        if (c.mark) view.chat_session_marks["c"] = ChatSessionMark{*c.mark, std::nullopt};
        if (c.started) view.started_chats.insert("c");
        if (c.ready) view.ready_chats.insert("c");
        // Puts another chat in the ready set, which shows that the state depends on the chat's own
        // id and not on whether the set is empty.
        if (!c.ready && !c.ready_empty) view.ready_chats.insert("other");
        EXPECT_EQ(chat_session_state(view, "c"), c.expected) << c.name;
    }
    EXPECT_EQ(composer_placeholder(kChatConnecting, "Codex"), "Connecting to Codex");
    EXPECT_EQ(composer_placeholder(kChatNeedsSignIn, "Codex"), "Sign in to message Codex");
    EXPECT_EQ(composer_placeholder(kChatReady, "Codex"), "Message Codex");
}

// Counts failed starts too, since the counter is raised before the outcome is chosen. starts and
// fail are atomic but last_setting and last_name are plain, so the tests read those two only after
// run_until_idle().
class CountingHost final : public ChatSessionHost {
public:
    std::expected<void, std::string> start_session(const ChatSessionStart& start) override {
        ++starts;
        last_setting = start.setting;
        last_name = start.agent_name;
        if (fail || start.setting == fail_setting)
            return std::unexpected(std::string("The agent isn't installed."));
        return {};
    }
    std::atomic<int> starts{0};
    std::uint8_t last_setting = 0;
    std::string last_name;
    std::atomic<bool> fail{false};
    // The default of -1 matches neither setting used here, 1 or 3.
    int fail_setting = -1;  // a start with this setting fails
};

class ChatStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_shared<CountingHost>();
        // Chat "a" can be started, "far" is the read-only one. The agent of "a" refers to
        // "helper", and the custom agent of that id supplies the name "Research helper" that the
        // host receives.
        panel_.chats = {ChatEntry{"a", false, ChatAgent{AgentProvider::Codex, "helper"}, {}},
                        ChatEntry{"far", true, ChatAgent{}, {}}};
        panel_.custom_agents = {CustomAgent{"helper", "Research helper"}};
        panel_.host_view = ChatHostView{};
        panel_.host_view->host = host_;
        panel_.host_view->default_setting = 3;
        panel_.selected_chat = "a";
    }
    void start() {
        start_selected_chat_session(panel_, h_.app().executors(), reach());
        h_.run_until_idle();
    }
    // Applies an update at once to the fixture's own panel. It captures this, so a start must have
    // finished before the fixture goes; the tests run until idle for that.
    ChatPanelReach reach() {
        return [this](std::function<void(ChatPanelState&)> f) { f(panel_); };
    }

    ui::TestHarness h_;
    std::shared_ptr<CountingHost> host_;
    ChatPanelState panel_;
};

TEST_F(ChatStartTest, StartsOnceUntilARestart) {
    // Called directly because start() would run until idle and the connecting state would be over
    // before the check. The second call below comes while the first is pending and must not reach
    // the host.
    start_selected_chat_session(panel_, h_.app().executors(), reach());
    EXPECT_EQ(chat_session_state(*panel_.host_view, "a"), kChatConnecting);
    start_selected_chat_session(panel_, h_.app().executors(), reach());
    h_.run_until_idle();
    EXPECT_EQ(host_->starts, 1);
    EXPECT_EQ(chat_session_state(*panel_.host_view, "a"), kChatReady);
    EXPECT_EQ(host_->last_name, "Research helper");
    EXPECT_EQ(host_->last_setting, 3) << "no override and no record: the host's default";

    // The override takes the place of the default 3, but only the restart picks it up, as the
    // session is already started.
    panel_.host_view->setting_overrides["a"] = 1;
    restart_chat_session(panel_, h_.app().executors(), reach());
    h_.run_until_idle();
    EXPECT_EQ(host_->starts, 2);
    EXPECT_EQ(host_->last_setting, 1);
}

TEST_F(ChatStartTest, ReadOnlyUnknownOrHostlessChatsNeverStart) {
    for (const char* chat : {"far", "missing"}) {
        panel_.selected_chat = chat;
        start();
    }
    panel_.selected_chat = "a";
    auto view = std::move(panel_.host_view);
    // A moved-from std::optional still holds a value, so the reset is what leaves the panel
    // without a host view.
    panel_.host_view.reset();
    start();
    EXPECT_EQ(host_->starts, 0);
    (void)view;
}

TEST_F(ChatStartTest, AFailedStartIsShownAndCanBeStartedAgain) {
    host_->fail = true;
    start();
    EXPECT_EQ(panel_.chat_errors["a"], "The agent isn't installed.");
    // A failed start falls back to ready instead of staying at connecting, which is what lets the
    // next start through. Its success then removes the stored error.
    EXPECT_EQ(chat_session_state(*panel_.host_view, "a"), kChatReady);
    host_->fail = false;
    start();
    EXPECT_EQ(host_->starts, 2);
    EXPECT_FALSE(panel_.chat_errors.contains("a"));
}

TEST_F(ChatStartTest, AnOutcomeOfAStartReplacedByARestartIsDropped) {
    // The first start fails whenever it runs; the restart, with another setting, succeeds.
    host_->fail_setting = 3;
    start_selected_chat_session(panel_, h_.app().executors(), reach());
    // Both starts are requested before the harness runs to idle: the first with the default 3,
    // which fails, the restart with 1, which succeeds. The host sees both, but only the restart's
    // outcome may change the panel, whichever ends first.
    panel_.host_view->setting_overrides["a"] = 1;
    restart_chat_session(panel_, h_.app().executors(), reach());
    h_.run_until_idle();
    EXPECT_EQ(host_->starts, 2);
    EXPECT_FALSE(panel_.chat_errors.contains("a")) << "the first start's failure is stale";
    EXPECT_EQ(chat_session_state(*panel_.host_view, "a"), kChatReady);
}

}  // namespace
}  // namespace zevadev::app
