// The run budget controller over a stand-in workspace and controller: the order of the start's
// steps and its log lines, the coalescing of change signals, and adoption only for the workspace
// still shown, on the headless harness.
#include "shell/table/run_budget/run_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "shell/shell.hpp"
#include "shell/shell_window_fixture.hpp"

namespace zevadev::app {
namespace {

namespace dc = desktop_cloud;
using dc::RunRefusalKind;

// Counts each call and answers with whatever the test set. The counts are atomic, so the test may
// read them even if a call is made on another thread.
class FakeController : public dc::CloudRunsController {
public:
    // None lets the start or the reconcile go on; another kind makes the step answer as refused,
    // and the code under test turns that kind into the reason of a log line.
    RunRefusalKind reconcile_answer = RunRefusalKind::None;
    RunRefusalKind resume_answer = RunRefusalKind::None;
    std::atomic<int> drains{0}, reconciles{0}, resumes{0}, shutdowns{0};
    // Empty until FakeWorkspace::create_cloud_runs_controller hands one over, so signal() may be
    // called only once a start has come that far.
    dc::RunsChangedNotifier notifier;

    // The changes are always empty, so a drain shows only in the count and touches no table. Real
    // changes are tested by passing them straight to apply_run_changes.
    dc::RunChanges take_run_changes() override {
        ++drains;
        return {};
    }
    RunRefusalKind reconcile() override {
        ++reconciles;
        return reconcile_answer;
    }
    RunRefusalKind resume() override {
        ++resumes;
        return resume_answer;
    }
    bool stop_run(std::string_view) override { return true; }
    void shutdown() override { ++shutdowns; }
    void signal() const { (*notifier)(); }
};

// Each step of the start answers from a field, and the defaults let every step pass. A test
// changes one field to make one step fail.
class FakeWorkspace : public dc::OpenedCloudWorkspace {
public:
    // Empty means the identity is accepted; a code means it is refused.
    std::optional<std::string> identity_refusal;
    bool target = true;
    std::optional<std::string> carry_failure;
    bool defer = true;
    // Records that background carrying was asked for, apart from the answer in `defer`, so a
    // refused request still counts as made.
    bool deferred = false;
    std::shared_ptr<FakeController> controller = std::make_shared<FakeController>();

    std::optional<std::string> check_run_identity() override { return identity_refusal; }
    bool prepare_carry_target() override { return target; }
    std::optional<std::string> carry_local_keys() override { return carry_failure; }
    bool defer_key_carrying() override {
        deferred = true;
        return defer;
    }
    std::shared_ptr<dc::CloudRunsController> create_cloud_runs_controller(
        dc::RunsChangedNotifier n) override {
        // Setting the field to null plays a workspace that makes no controller. The notifier is
        // then dropped when the call ends.
        if (!controller) return nullptr;
        controller->notifier = std::move(n);
        return controller;
    }
};

// Collects log lines. The sink holds a plain pointer to this object, so it must outlive every copy
// of the sink, and the mutex lets lines arrive from another thread.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    RunBudgetLog sink() {
        return [this](std::string line) {
            std::lock_guard lock(mutex);
            lines.push_back(std::move(line));
        };
    }
    // Empties the list as it returns it, so each check sees only the lines logged since the one
    // before.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
};

// Runs start_cloud_runs directly, without a shell, and compares what it returns, which steps it
// reached and what it logged.
TEST(RunBudgetStart, StepsEndOrLogAsTheirAnswersSay) {
    struct Case {
        const char* name;
        void (*arrange)(FakeWorkspace&);
        bool controller;
        // Whether resume() was called, not whether it was accepted: the rate_limited case expects
        // true here along with a deferred line.
        bool resumed;
        bool deferred;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"all steps pass", [](FakeWorkspace&) {}, true, true, false, {}},
        {"identity refused: no controller, nothing logged",
         [](FakeWorkspace& w) { w.identity_refusal = "ZEVADEV_AUTH_REVOKED"; }, false, false,
         false, {}},
        {"no carry target", [](FakeWorkspace& w) { w.target = false; }, false, false, false, {}},
        {"access not yet known: carried in the background, no line",
         [](FakeWorkspace& w) { w.carry_failure = "ZEVADEV_ACCESS_UNKNOWN"; }, true, true, true,
         {}},
        {"the background carrier cannot start",
         [](FakeWorkspace& w) {
             w.carry_failure = "ZEVADEV_ACCESS_UNKNOWN";
             // With the background carrier refused too, the keys have no way across, so the start
             // ends without a controller. `deferred` is still expected true, because the request
             // was made.
             w.defer = false;
         },
         false, false, true, {}},
        {"another carry failure is logged and the start goes on",
         [](FakeWorkspace& w) { w.carry_failure = "ZEVADEV_VAULT_FAILED"; }, true, true, false,
         {"[zevadev-workspace] carry local keys failed code=ZEVADEV_VAULT_FAILED"}},
        {"no controller made", [](FakeWorkspace& w) { w.controller = nullptr; }, false, false,
         false, {}},
        {"the first reconcile defers: not resumed",
         [](FakeWorkspace& w) { w.controller->reconcile_answer = RunRefusalKind::ChangesNotSynced; },
         true, false, false,
         {"[zevadev-workspace] runs start deferred reason=changes_not_synced"}},
        {"resuming is refused",
         [](FakeWorkspace& w) { w.controller->resume_answer = RunRefusalKind::RateLimited; }, true,
         true, false, {"[zevadev-workspace] runs start deferred reason=rate_limited"}},
    };
    for (const auto& c : cases) {
        // A new workspace and log for each case, so counts and flags start from zero.
        FakeWorkspace workspace;
        c.arrange(workspace);
        Lines log;
        auto notifier = make_runs_changed_notifier(std::make_shared<SignalChannel>());
        auto controller = start_cloud_runs(workspace, notifier, log.sink());
        EXPECT_EQ(controller != nullptr, c.controller) << c.name;
        // The "no controller made" case leaves this pointer null, so there is no count to read.
        if (workspace.controller) {
            EXPECT_EQ(workspace.controller->resumes.load(), c.resumed ? 1 : 0) << c.name;
        }
        EXPECT_EQ(workspace.deferred, c.deferred) << c.name;
        EXPECT_EQ(log.taken(), c.lines) << c.name;
    }
}

TEST(SignalChannelTest, HoldsOneSignalUntilTakenAndClosesWithItsLastNotifier) {
    using Send = SignalChannel::Send;
    using Take = SignalChannel::Take;
    auto channel = std::make_shared<SignalChannel>();
    int wakes = 0;
    // Nothing has been sent yet, so registering the receiver does not wake it.
    channel->receive([&] { ++wakes; });
    EXPECT_EQ(wakes, 0);
    EXPECT_EQ(channel->try_send(), Send::Sent);
    EXPECT_EQ(channel->try_send(), Send::Dropped) << "woken but not yet taken";
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(channel->take(), Take::Signal);
    EXPECT_EQ(channel->take(), Take::Empty) << "two sends, one signal";

    auto notifier = make_runs_changed_notifier(channel);
    // The copy keeps the channel open after the first notifier is reset; only dropping both closes
    // it.
    auto copy = notifier;
    notifier.reset();
    (*copy)();
    copy.reset();
    channel->receive([&] { ++wakes; });
    // The second signal, the close and the new receive() together add one wake, from 1 to 2.
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(channel->take(), Take::Signal) << "a signal sent before the close is still taken";
    EXPECT_EQ(channel->take(), Take::Closed);
    EXPECT_EQ(channel->try_send(), Send::Closed);
}

class RunBudgetTaskTest : public ShellFrameTest {
protected:
    // Starts the runs for `workspace` as the shell does, but returns before the start has
    // finished; settle() lets it end. Tests use that gap to change the workspace in between.
    void show(const std::shared_ptr<FakeWorkspace>& workspace) {
        shell_.update([&](Shell& s, ui::EntityContext&) {
            show_cloud_workspace_runs(s, h_->app(), workspace, log_.sink());
        });
    }
    Lines log_;
};

TEST_F(RunBudgetTaskTest, AdoptsOnlyForTheShownWorkspaceAndCoalescesSignals) {
    make_tables({"A"});
    open();
    auto workspace = std::make_shared<FakeWorkspace>();
    auto& controller = *workspace->controller;
    show(workspace);
    settle();
    // The shell keeps the controller in two places, its own field and the shared holder. Both must
    // name the same one, or both none.
    shell_.read([&](const Shell& s) {
        EXPECT_EQ(s.runs_controller, workspace->controller);
        EXPECT_EQ(dc::shared_runs_controller(*s.shared_runs_controller), workspace->controller);
    });
    // This one comes from the start itself, so the counts after a signal go on from 1.
    EXPECT_EQ(controller.reconciles.load(), 1);

    // Two signals before the task receives: one drain, one reconcile.
    controller.signal();
    controller.signal();
    settle();
    EXPECT_EQ(controller.drains.load(), 1);
    EXPECT_EQ(controller.reconciles.load(), 2);
    // From here a reconcile is refused. The drain comes all the same, and the refusal adds one log
    // line, the first since the test began.
    controller.reconcile_answer = RunRefusalKind::Transient;
    controller.signal();
    settle();
    EXPECT_EQ(controller.drains.load(), 2);
    EXPECT_EQ(log_.taken(), std::vector<std::string>{
                                "[zevadev-workspace] runs reconcile deferred reason=transient"});

    // Another workspace shown before this start ends: its controller is shut down, not adopted.
    auto late = std::make_shared<FakeWorkspace>();
    show(late);
    // Must come before settle(), or `late` would be adopted first. The field is set directly, so
    // no start runs for the new workspace and the shell ends with no controller.
    change([&](Shell& s) { s.open_cloud_workspace = std::make_shared<FakeWorkspace>(); });
    settle();
    EXPECT_EQ(controller.shutdowns.load(), 1) << "the previous controller stops with its task";
    EXPECT_EQ(late->controller->shutdowns.load(), 1);
    shell_.read([&](const Shell& s) {
        EXPECT_EQ(s.runs_controller, nullptr);
        EXPECT_EQ(dc::shared_runs_controller(*s.shared_runs_controller), nullptr);
    });
    // The stopped task no longer drains.
    controller.signal();
    settle();
    // Still the two drains from before the switch, although a signal was sent.
    EXPECT_EQ(controller.drains.load(), 2);
}

TEST_F(RunBudgetTaskTest, ADrainReadsTheListOnlyWhenItMustAndReopensTheActiveTable) {
    const auto table = make_tables({"A"}).at(0);
    open();
    struct Case {
        const char* name;
        // Whether the controller handed to apply_run_changes is also the one the shell holds. If
        // not, its changes must be ignored.
        bool adopted;
        dc::RunChanges changes;
        bool list_read;
        bool reopened;
    };
    // A change set pairs table ids with their changes, followed by a flag for all tables. The last
    // case asks for both a list read and a reopen, and neither may happen, because the controller
    // is not the adopted one.
    const Case cases[] = {
        {"nothing changed", true, {}, false, false},
        {"records of a listed table", true, {{{table, {{"r1"}, false, false}}}, false}, false,
         false},
        {"a table not in the list", true, {{{"tbl_new", {}}}, false}, true, false},
        {"all tables", true, {{}, true}, true, false},
        {"the active table reopens", true, {{{table, {{}, true, false}}}, false}, false, true},
        {"a controller no longer adopted", false, {{{table, {{}, true, false}}}, true}, false,
         false},
    };
    for (const auto& c : cases) {
        auto controller = std::make_shared<FakeController>();
        std::uint64_t lists = 0, loads = 0;
        shell_.update([&](Shell& s, ui::EntityContext&) {
            s.runs_controller = c.adopted ? controller : nullptr;
            // Both generations are taken in the same update, just before the changes are applied,
            // so a later difference comes from this case. Only inequality is checked, not how far
            // they moved.
            lists = s.table_list_generation;
            loads = s.load_generation;
            apply_run_changes(s, h_->app(), controller, c.changes);
        });
        settle();
        shell_.read([&](const Shell& s) {
            EXPECT_EQ(s.table_list_generation != lists, c.list_read) << c.name;
            EXPECT_EQ(s.load_generation != loads, c.reopened) << c.name;
        });
    }
}


TEST_F(RunBudgetTaskTest, InstallingAWorkspaceStartsOrStopsTheController) {
    make_tables({"A"});
    open();
    const auto access = shell_.read([](const Shell& s) { return s.access; });
    // Opens the same local folder each time and attaches `cloud` to it; null leaves a purely local
    // workspace. A failed ASSERT leaves only this lambda, so the test body would go on.
    auto install = [&](std::shared_ptr<dc::OpenedCloudWorkspace> cloud) {
        auto opened = open_local_workspace(folder_, *access);
        ASSERT_TRUE(opened.has_value());
        opened->cloud = std::move(cloud);
        shell_.update([&](Shell& s, ui::EntityContext& cx) {
            s.apply_opened_workspace(std::move(*opened), h_->app());
            cx.notify();
        });
        settle();
    };
    auto workspace = std::make_shared<FakeWorkspace>();
    install(workspace);
    shell_.read([&](const Shell& s) {
        EXPECT_EQ(s.open_cloud_workspace, workspace);
        EXPECT_EQ(s.runs_controller, workspace->controller);
        EXPECT_EQ(dc::shared_runs_controller(*s.shared_runs_controller), workspace->controller);
    });
    EXPECT_EQ(workspace->controller->resumes.load(), 1);

    // A local workspace has no controller: the cloud one's stops with it.
    install(nullptr);
    EXPECT_EQ(workspace->controller->shutdowns.load(), 1);
    shell_.read([&](const Shell& s) {
        EXPECT_EQ(s.open_cloud_workspace, nullptr);
        EXPECT_EQ(s.runs_controller, nullptr);
        EXPECT_EQ(dc::shared_runs_controller(*s.shared_runs_controller), nullptr);
        // The task must be gone as well as the controller, or it would outlive the workspace it
        // served.
        EXPECT_EQ(s.run_budget_task, nullptr);
    });
}

}  // namespace
}  // namespace zevadev::app
