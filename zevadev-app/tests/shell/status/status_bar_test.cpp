// The status bar's run section, auto-run state, cloud move state and update items on the
// headless harness over a real local workspace; run statuses come through the process's run
// registry and the cloud run watch as the run engine and the cloud poller would put them there.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "shell/shell_window_fixture.hpp"
#include "shell/sidebar/account_actions.hpp"
#include "shell/status/restart_update.hpp"
#include "shell/status/run_section.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/desktop_cloud/cloud_run_stop.hpp"
#include "zevadev/desktop_cloud/cloud_runs_controller.hpp"
#include "zevadev/desktop_cloud/run_watch.hpp"
#include "zevadev/desktop_runtime/enrichment/run_registry.hpp"
#include "zevadev/testing/cloud_workspace_cloud.hpp"
#include "zevadev/ui/table.hpp"

namespace zevadev::app {
namespace {

namespace en = desktop_runtime::enrichment;
using en::RunStatusState;
using en::RunStopRequest;
using en::TableRunStatus;

// Sets fields of the shell, the process's run registry or the cloud run watch, has the window
// drawn again, and compares the status bar's texts, tooltips and buttons with what that state
// should give. Clicks are followed the other way, to the stop requests, controller calls, restarts
// or opened addresses they cause. The run registry and the restart function belong to the process
// and not to the window, so the fixture swaps them in and puts them back around each test. Many
// tests are tables of cases on one open window, which makes resetting state between cases part of
// the test.
class StatusBarTest : public ShellFrameTest {
protected:
    void SetUp() override {
        ShellFrameTest::SetUp();
        // The replacement only counts, so a click on the restart item can't end the test program.
        // The function that was installed before comes back as the result and is kept for
        // TearDown.
        previous_restart_ = set_program_restart([this](ui::App&) { ++restarts_; });
    }
    // Undoes the process-wide settings before the base class takes the window down. The counting
    // restart captures this fixture, so it must not stay installed once the fixture is gone.
    void TearDown() override {
        en::install_run_registry(nullptr);
        set_program_restart(std::move(previous_restart_));
        ShellFrameTest::TearDown();
    }

    // A workspace with one table "A", open in a window wide enough for every item.
    std::string open_table() {
        // Remembered in the fixture because show_run and many checks address this table; at(0)
        // throws if no table was made.
        table_id_ = make_tables({"A"}).at(0);
        open({2400, 820});
        return table_id_;
    }
    // Returns the very object it installs, so a test can write statuses as a run would and then
    // read the stop requests the buttons left in it.
    std::shared_ptr<en::ActiveRunRegistry> install_registry() {
        auto registry = std::make_shared<en::ActiveRunRegistry>();
        en::install_run_registry(registry);
        return registry;
    }
    // Puts the status into the registry and redraws.
    void show_run(const std::shared_ptr<en::ActiveRunRegistry>& registry, const TableRunStatus& status) {
        registry->set_table_status(table_id_, status);
        change([](Shell&) {});
    }
    // Unlike the registry, the watch hangs on the shell's own field, so it needs no cleaning up in
    // TearDown. A status put into it later shows after the next change.
    std::shared_ptr<desktop_cloud::CloudRunWatch> install_watch() {
        auto watch = std::make_shared<desktop_cloud::CloudRunWatch>();
        change([&](Shell& s) { s.cloud_run_watch = watch; });
        return watch;
    }
    // The plain auto result hands back a value, so nothing refers into the shell once the read is
    // over.
    template <class F>
    auto read(F f) {
        return shell_.read([&](const Shell& s) { return f(s); });
    }

    std::string table_id_;
    ProgramRestart previous_restart_;
    int restarts_ = 0;
};

// The starting point for the cases: a run with a title, an id and a job id, at 120 of a known 500
// rows. Cases name what differs from this, and an empty run_id stands for a run that can't be
// addressed.
TableRunStatus run(RunStatusState state, std::string run_id = "run_1") {
    TableRunStatus s;
    s.state = state;
    s.title = "Emails";
    s.run_id = std::move(run_id);
    s.job_id = "job_1";
    s.rows_done = 120;
    s.rows_total = 500;
    s.rows_total_known = true;
    return s;
}

// Takes the status by value, edits that copy and returns it, so a case can be written as one
// expression inside a const table.
template <class F>
TableRunStatus with(TableRunStatus s, F f) {
    f(s);
    return s;
}

TEST_F(StatusBarTest, WorkspaceLabelAndSurfaceItemsFollowTheShell) {
    open_table();
    // The name shown with no list of workspaces set by the test. It is kept because the label must
    // fall back to it further down.
    const std::string own = text("status-workspace");
    EXPECT_EQ(h_->find("status-workspace")->tooltip, "Workspace: " + own);

    // The known workspaces' active entry names it, and a cloud workspace's name wins over both.
    change([](Shell& s) {
        s.workspace_list.entries = {{"ws_1", "Sales", false, false}, {"ws_2", "Ops", true, false}};
        s.workspace_list.active_workspace_id = "ws_2";
    });
    EXPECT_EQ(text("status-workspace"), "Ops");
    // "ws_9" is not among the entries, so the list can't name the workspace and the label goes
    // back to its own name instead of turning blank.
    change([](Shell& s) { s.workspace_list.active_workspace_id = "ws_9"; });
    EXPECT_EQ(text("status-workspace"), own);
    change([](Shell& s) { s.cloud_workspace_name = "Acme Cloud"; });
    EXPECT_EQ(text("status-workspace"), "Acme Cloud");
    EXPECT_EQ(h_->find("status-workspace")->tooltip, "Workspace: Acme Cloud");

    // The interfaces breadcrumb names the open dashboard and its page; a click shows the hub.
    change([](Shell& s) {
        // The two names are set before any dashboard is open, to show that they are ignored until
        // open_dashboard has a value.
        s.active_surface = kInterfacesSurface;
        s.open_interface_name = "Pipeline";
        s.open_interface_page_name = "Overview";
    });
    EXPECT_EQ(text("status-interfaces"), "Interfaces") << "no dashboard is open";
    change([](Shell& s) { s.open_dashboard = "iface_1"; });
    EXPECT_EQ(text("status-interfaces"), "Interfaces / Pipeline / Overview");
    ASSERT_TRUE(h_->click("status-interfaces"));
    settle();
    EXPECT_EQ(text("status-interfaces"), "Interfaces");
    // The click has to clear all three fields. A name left behind would appear in the breadcrumb
    // of the next dashboard opened.
    EXPECT_FALSE(read([](const Shell& s) {
        return s.open_dashboard || s.open_interface_name || s.open_interface_page_name;
    }));

    // The version-control summary replaces the row counts on its surface.
    EXPECT_TRUE(h_->find("status-rows"));
    change([](Shell& s) { s.active_surface = kVersionControlSurface; });
    EXPECT_TRUE(h_->find("status-vc-count")) << "the surface's first load reports its count";
    EXPECT_FALSE(h_->find("status-rows"));
    // Overwrites what the surface's own load reported, so that the exact text can be compared.
    change([](Shell& s) { s.version_control_summary = "3 changes today"; });
    EXPECT_EQ(text("status-vc-count"), "3 changes today");
}

TEST_F(StatusBarTest, WorkspaceMenuListsTheKnownWorkspaces) {
    open_table();
    // No list yet: the open workspace stands alone, checked.
    ASSERT_TRUE(h_->click("status-workspace"));
    settle();
    ASSERT_TRUE(h_->find("dropdown-menu:status-workspace"));
    // Searches by prefix because the entry's id ends in the open workspace's id, which the test
    // doesn't know.
    auto own = h_->find_prefix("status-workspace-entry:");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_TRUE(own[0].checked);
    h_->keystroke("escape");
    settle();
    EXPECT_FALSE(h_->find("dropdown-menu:status-workspace"));
    // A second click on the item closes the menu it opened.
    ASSERT_TRUE(h_->click("status-workspace"));
    settle();
    ASSERT_TRUE(h_->click("status-workspace"));
    settle();
    EXPECT_FALSE(h_->find("dropdown-menu:status-workspace"));

    change([](Shell& s) {
        s.workspace_list.entries = {{"ws_1", "Sales", false, false}, {"ws_2", "Ops", true, true}};
    });
    ASSERT_TRUE(h_->click("status-workspace"));
    settle();
    EXPECT_FALSE(h_->find("status-workspace-entry:ws_1")->checked);
    EXPECT_TRUE(h_->find("status-workspace-entry:ws_2")->checked);
    EXPECT_EQ(h_->find_prefix("status-workspace-entry:").size(), 2u);
}

// One table covers the line's wording, the icon for its tone and the stop button, since all three
// come from the same status. A case that changes one of them by accident fails under its own name.
TEST_F(StatusBarTest, RunSectionReadsEachStateWithItsToneAndStopButton) {
    open_table();
    auto registry = install_registry();
    using S = RunStatusState;
    using B = RunStopButton;
    struct Case {
        const char* name;
        TableRunStatus status;
        bool cloud;  // followed through the cloud run watch instead of the registry
        const char* line;
        const char* icon;
        // Stop and StopDisabled are the same button, enabled or not; EndPaused is a different
        // button with its own id; None means neither is drawn.
        B stop;
    };
    const Case cases[] = {
        {"starting with nothing known",
         with(run(S::Starting), [](auto& s) { s.rows_total_known = false; }), false,
         "Emails \u00b7 Starting", "loader-circle", B::Stop},
        {"running with a total", run(S::Running), false, "Emails \u00b7 120 / 500", "loader-circle",
         B::Stop},
        {"running, only a row count, grouped",
         with(run(S::Running),
              [](auto& s) {
                  // With rows_only set, the count stands alone even though the starting status
                  // also has a known total of 500. 1234 is written as "1,234 rows".
                  s.rows_only = true;
                  s.rows_done = 1234;
              }),
         false, "Emails \u00b7 1,234 rows", "loader-circle", B::Stop},
        {"reconnecting", with(run(S::Running), [](auto& s) { s.wait_reason = "reconnecting"; }),
         false, "Emails \u00b7 Reconnecting\u2026 \u00b7 120 / 500", "loader-circle", B::Stop},
        {"stopping disables the stop", run(S::Stopping), false,
         "Emails \u00b7 Stopping \u00b7 120 / 500 \u00b7 calls already sent can take up to 5 min",
         "loader-circle", B::StopDisabled},
        {"over several columns, no title",
         with(run(S::Running),
              [](auto& s) {
                  // Progress over several columns takes the place of the title and of the run's
                  // own 120 / 500: {3, 40, 90} reads "Enriching 3 columns · 40 / 90".
                  s.column_progress = en::ColumnProgress{3, 40, 90};
              }),
         false, "Enriching 3 columns \u00b7 40 / 90", "loader-circle", B::Stop},
        {"several columns stopping",
         with(run(S::Stopping),
              [](auto& s) {
                  // The same numbers while stopping: the state goes before the count and the note
                  // about calls already sent goes after it.
                  s.column_progress = en::ColumnProgress{3, 40, 90};
              }),
         false,
         "Enriching 3 columns \u00b7 Stopping \u00b7 40 / 90 \u00b7 calls already sent can take "
         "up to 5 min",
         "loader-circle", B::StopDisabled},
        {"stopped", run(S::Stopped), false, "Emails \u00b7 Stopped \u00b7 120 / 500",
         "circle-check", B::None},
        {"done", run(S::Done), false, "Emails \u00b7 Done", "circle-check", B::None},
        {"failed", run(S::Failed), false, "Emails \u00b7 Failed", "circle-x", B::None},
        {"needs review", run(S::NeedsReview), false, "Emails \u00b7 Needs review", "circle-alert",
         B::None},
        {"waiting", run(S::Waiting), false, "Emails \u00b7 Waiting", "circle-alert", B::Stop},
        {"waiting for an update",
         with(run(S::WaitingWithReason), [](auto& s) { s.wait_reason = "update_required"; }), false,
         "Emails \u00b7 Update Zevadev to follow this run", "circle-alert", B::Stop},
        {"waiting, rate limited",
         with(run(S::WaitingWithReason), [](auto& s) { s.wait_reason = "rate_limited"; }), false,
         "Emails \u00b7 Waiting \u00b7 rate limited", "circle-alert", B::Stop},
        {"waiting for an unknown reason",
         with(run(S::WaitingWithReason), [](auto& s) { s.wait_reason = "solar_flare"; }), false,
         "Emails \u00b7 Waiting", "circle-alert", B::Stop},
        {"a running run without an id cannot be stopped", run(S::Running, ""), false,
         "Emails \u00b7 120 / 500", "loader-circle", B::None},
        {"paused local job", run(S::Paused), false, "Emails \u00b7 Paused at 120 / 500",
         "circle-alert", B::EndPaused},
        {"paused cloud run", run(S::Paused), true, "Emails \u00b7 Paused at 120 / 500",
         "circle-alert", B::None},
        {"finished on the cloud", with(run(S::Done), [](auto& s) { s.finished_on_cloud = true; }),
         true, "Emails \u00b7 Finished on Cloud \u00b7 results syncing", "circle-check", B::None},
        {"write-back failed, whatever the state",
         with(run(S::Done),
              [](auto& s) {
                  s.finished_on_cloud = true;
                  // The failed write-back outranks both Done and finished_on_cloud, so the line,
                  // the icon and the tone all change to the failure.
                  s.result_sync_failed = true;
              }),
         true, "Emails \u00b7 Results can't sync", "circle-x", B::None},
    };
    auto watch = install_watch();
    for (const auto& c : cases) {
        // Both sources are emptied before each case. The registry wins over the watch, so a local
        // status left from the case before would hide a cloud one.
        registry->clear_table_status(table_id_);
        watch->clear_status(table_id_);
        if (c.cloud) {
            watch->put_status(table_id_, c.status);
            change([](Shell&) {});
        } else {
            show_run(registry, c.status);
        }
        EXPECT_EQ(text("status-run"), c.line) << c.name;
        // Asks the shell for the status it picked, because the drawn text alone doesn't tell which
        // source it came from.
        const auto shown = read([](const Shell& s) { return active_table_run_status(s); });
        ASSERT_TRUE(shown) << c.name;
        // Where the run lives changes what can be done with it: a paused local job offers to end
        // it, while a paused cloud run has no button.
        EXPECT_EQ(shown->local, !c.cloud) << c.name;
        EXPECT_EQ(run_tone_icon(describe_run_status(*shown).tone), c.icon) << c.name;

        const auto stop = h_->find("status-run-stop");
        const auto end_paused = h_->find("status-run-stop-paused");
        // A disabled button is still drawn, so presence is checked first for both kinds and the
        // disabled flag separately.
        EXPECT_EQ(stop.has_value(), c.stop == B::Stop || c.stop == B::StopDisabled) << c.name;
        if (stop) {
            EXPECT_EQ(stop->text, "Stop run");
            EXPECT_EQ(stop->disabled, c.stop == B::StopDisabled) << c.name;
            EXPECT_EQ(stop->tooltip,
                      "Stop sending new rows on this table; results already back are kept");
        }
        EXPECT_EQ(end_paused.has_value(), c.stop == B::EndPaused) << c.name;
        if (end_paused) {
            EXPECT_EQ(end_paused->tooltip,
                      "End this paused search job; rows already imported stay");
        }
    }
}

// Builds up the order of choice step by step: the watch alone, then the registry over it, then a
// status under another table's id, and last the right status on the wrong surface.
TEST_F(StatusBarTest, RunStatusComesFromTheRegistryFirstAndOnlyOnTheTableSurface) {
    open_table();
    EXPECT_FALSE(h_->find("status-run-section"));

    // Registry not set up: the cloud watch's status is shown.
    auto watch = install_watch();
    watch->put_status(table_id_, run(RunStatusState::Running));
    change([](Shell&) {});
    EXPECT_EQ(text("status-run"), "Emails \u00b7 120 / 500");

    // The registry's status of the same table wins over the cloud's.
    auto registry = install_registry();
    // A different title and state make it plain which of the two sources is being drawn, since
    // both now have a status for this table.
    show_run(registry, with(run(RunStatusState::Done), [](auto& s) { s.title = "Phones"; }));
    EXPECT_EQ(text("status-run"), "Phones \u00b7 Done");

    // A run of another table is not this table's.
    registry->clear_table_status(table_id_);
    watch->clear_status(table_id_);
    registry->set_table_status("other_table", run(RunStatusState::Running));
    change([](Shell&) {});
    EXPECT_FALSE(h_->find("status-run-section"));

    // The status is the right one for this table again, so the surface is the one thing left that
    // can hide the section.
    show_run(registry, run(RunStatusState::Running));
    change([](Shell& s) { s.active_surface = kSettingsSurface; });
    EXPECT_FALSE(h_->find("status-run-section"));
}

TEST_F(StatusBarTest, StopButtonsHandTheirRunToTheRegistry) {
    open_table();
    auto registry = install_registry();

    // A local run: stopped without a cloud flag; the registry's Stopping disables the button.
    show_run(registry, with(run(RunStatusState::Running), [](auto& s) { s.cloud_stop = 7; }));
    ASSERT_TRUE(h_->click("status-run-stop"));
    settle();
    // Taking the requests also empties the list, so each comparison sees just what the latest
    // click added. The last field is 0 although the status carried cloud_stop 7: a local stop
    // doesn't pass the cloud flag on.
    EXPECT_EQ(registry->take_stop_requests(),
              (std::vector<RunStopRequest>{{RunStopRequest::Kind::StopRun, "run_1", "job_1", 0}}));
    // The test never set Stopping itself; the click made the registry change the status, and the
    // redrawn button follows it.
    EXPECT_TRUE(h_->find("status-run-stop")->disabled);
    // The click still finds the disabled button, so the empty request list below is the real
    // check.
    ASSERT_TRUE(h_->click("status-run-stop"));
    settle();
    EXPECT_TRUE(registry->take_stop_requests().empty()) << "a stopping run is not stopped twice";

    // A paused local job is ended, not stopped.
    show_run(registry, run(RunStatusState::Paused, "run_2"));
    ASSERT_TRUE(h_->click("status-run-stop-paused"));
    settle();
    EXPECT_EQ(
        registry->take_stop_requests(),
        (std::vector<RunStopRequest>{{RunStopRequest::Kind::EndPausedJob, "run_2", "job_1", 0}}));

    // A local stop reaches every active run of the table, the shown one first.
    ASSERT_TRUE(registry->register_active_run(
        en::new_active_run("run_4", table_id_, "f1", false, "Queued")));
    ASSERT_TRUE(registry->register_active_run(
        en::new_active_run("run_5", table_id_, "f2", false, "Queued")));
    ASSERT_TRUE(registry->register_active_run(
        en::new_active_run("run_6", "other_table", "f1", false, "Queued")));
    // The run registered second is the one shown, so the order expected below can't come from the
    // order of registration.
    show_run(registry, run(RunStatusState::Running, "run_5"));
    ASSERT_TRUE(h_->click("status-run-stop"));
    settle();
    // "run_5" comes first with the job id from its status. "run_4" follows with an empty job id,
    // since it was registered without one, and "run_6" is left out because it belongs to another
    // table.
    EXPECT_EQ(registry->take_stop_requests(),
              (std::vector<RunStopRequest>{{RunStopRequest::Kind::StopRun, "run_5", "job_1", 0},
                                           {RunStopRequest::Kind::StopRun, "run_4", "", 0}}));
    EXPECT_FALSE(h_->find("run-error"));

    // A cloud run never goes to the local registry.
    registry->clear_table_status(table_id_);
    // The registry's status was cleared first, since it would win over the watch and the click
    // would then stop a local run.
    install_watch()->put_status(table_id_, run(RunStatusState::Running, "run_3"));
    change([](Shell&) {});
    ASSERT_TRUE(h_->click("status-run-stop"));
    settle();
    EXPECT_TRUE(registry->take_stop_requests().empty());
}

// A controller stand-in that answers every stop with `accept` and remembers the keys.
class StopController : public desktop_cloud::CloudRunsController {
public:
    explicit StopController(bool accept) : accept_(accept) {}
    // The other members answer with empty defaults; they have to exist for the class to be
    // complete, but these tests look at stop_run alone.
    desktop_cloud::RunChanges take_run_changes() override { return {}; }
    desktop_cloud::RunRefusalKind reconcile() override { return {}; }
    desktop_cloud::RunRefusalKind resume() override { return {}; }
    // The key is copied into a string, because a view may not outlive the call. The lock lets the
    // test read the list whichever thread the stop runs on.
    bool stop_run(std::string_view key) override {
        std::lock_guard lock(mutex_);
        keys_.emplace_back(key);
        return accept_;
    }
    void shutdown() override {}
    // Returns a copy made under the lock, so the caller can compare it at leisure while further
    // stops may still be added.
    std::vector<std::string> keys() {
        std::lock_guard lock(mutex_);
        return keys_;
    }

private:
    bool accept_;
    std::mutex mutex_;
    std::vector<std::string> keys_;
};

TEST_F(StatusBarTest, ACloudStopGoesThroughTheAdoptedControllerAndSaysWhenItFails) {
    struct Case {
        const char* name;
        // Three situations in one field: true and false are the controller's answer, and an empty
        // value leaves the shell with no controller at all.
        std::optional<bool> controller_accepts;  // none: no adopted controller
        bool notice;
    };
    const Case cases[] = {
        {"accepted", true, false},
        {"refused, e.g. the watcher already ended", false, true},
        {"no adopted controller: the run would go on spending", std::nullopt, true},
    };
    open_table();
    auto watch = install_watch();
    watch->put_status(table_id_, run(RunStatusState::Running, "run_3"));
    for (const auto& c : cases) {
        std::shared_ptr<StopController> controller;
        // Stays null in the last case, and that null is what the shell is given below.
        if (c.controller_accepts) controller = std::make_shared<StopController>(*c.controller_accepts);
        change([&](Shell& s) {
            s.runs_controller = controller;
            // Without this the notice from one case would still be there in the next and could
            // pass for its result.
            s.run_error.reset();
        });
        ASSERT_TRUE(h_->click("status-run-stop")) << c.name;
        settle();
        if (controller) {
            // A new controller is made for each case, so one key means one call; the key is the
            // run's id.
            EXPECT_EQ(controller->keys(), std::vector<std::string>{"run_3"}) << c.name;
        }
        ASSERT_EQ(h_->find("run-error").has_value(), c.notice) << c.name;
        if (c.notice) {
            // Looks for the sentence inside the text, so the notice may carry more than that
            // around it.
            EXPECT_NE(h_->find("run-error")->text.find("The run could not be stopped."),
                      std::string::npos)
                << c.name;
        }
    }
}

// A controller whose stop is the cloud library's own, over a signed-in cloud workspace stand-in
// with the run group "group_1" (its stop accepted by the service) and an ended watcher of
// "run_3".
class StepsController : public desktop_cloud::CloudRunsController {
public:
    // Answers every stop with a reply and never with a failure, so a refusal seen in the test
    // can't come from the service.
    struct AcceptingService : desktop_cloud::RunGroupStopService {
        std::expected<desktop_cloud::RunGroupReply, desktop_cloud::RunGroupStopFailure>
        stop_run_group(const desktop_cloud::RunGroupStopCall&,
                       const desktop_cloud::CloudAccessToken&) override {
            return desktop_cloud::RunGroupReply{"stopped", 1, 2};
        }
    };
    // Reports that it is no longer live, yet its request_stop would raise no refusal. A failed
    // stop of "run_3" therefore comes from the stop steps, which must not take an ended watcher
    // for a running one.
    struct EndedWatcher : desktop_cloud::ActiveCloudEnrichmentRun {
        std::string_view run_key() const override { return "run_3"; }
        bool live() const override { return false; }
        desktop_runtime::AccountIdentity session() const override { return {}; }
        bool holds_cloud_scope() const override { return true; }
        desktop_cloud::RunRefusalKind request_stop(const storage::StoreHandle&) override {
            return desktop_cloud::RunRefusalKind::None;
        }
    };

    // Fills in the whole state the stop steps work on: the workspace, the service's address and
    // hosts, the service itself, the notifier and the log. Then it adds one group and one watcher,
    // so that a key can match either kind.
    StepsController() {
        state_.workspace = zevadev::testing::fake_cloud_workspace_context(
            std::make_shared<zevadev::testing::FakeCloudWorkspaceCloud>());
        state_.cloud_base_url = "https://api.cloud.test";
        // The host of cloud_base_url is in this list as well; keep the two in step when changing
        // either.
        state_.cloud_hosts = {"api.cloud.test", "sync.cloud.test"};
        state_.service = std::make_shared<AcceptingService>();
        // Captures this, so the controller must stay at one address while the notifier can be
        // called; the test holds it through a shared_ptr and never moves it.
        state_.notifier = std::make_shared<const std::function<void()>>([this] { ++notified; });
        state_.log = [](std::string) {};
        // This id is the key the test puts into the watch as a run id, which is how the click's
        // key leads to the group.
        state_.groups.push_back({"group_1", std::nullopt});
        state_.watchers.push_back(std::make_shared<EndedWatcher>());
    }
    desktop_cloud::RunChanges take_run_changes() override { return {}; }
    desktop_cloud::RunRefusalKind reconcile() override { return {}; }
    desktop_cloud::RunRefusalKind resume() override { return {}; }
    // Passes the key to the library's own steps and returns their answer, so the test covers those
    // steps together with the button.
    bool stop_run(std::string_view key) override {
        return desktop_cloud::stop_cloud_run_steps(state_, key);
    }
    void shutdown() override {}

    // Public so that the test can read it, and atomic so that it counts correctly whichever thread
    // the notifier is called on.
    std::atomic<int> notified{0};

private:
    desktop_cloud::CloudRunStopState state_;
};

TEST_F(StatusBarTest, TheStopButtonReachesTheCloudRunStopSteps) {
    open_table();
    auto watch = install_watch();
    auto controller = std::make_shared<StepsController>();
    change([&](Shell& s) { s.runs_controller = controller; });

    // A run group: stopped at the service, and the notifier fires so that the table refreshes.
    watch->put_status(table_id_, run(RunStatusState::Running, "group_1"));
    change([](Shell&) {});
    ASSERT_TRUE(h_->click("status-run-stop"));
    settle();
    // Exactly one notification: none would leave the table stale, and more would mean that one
    // click was handled twice.
    EXPECT_EQ(controller->notified.load(), 1);
    EXPECT_FALSE(h_->find("run-error"));

    // A run whose watcher has already ended cannot be stopped, and the notice says so.
    watch->put_status(table_id_, run(RunStatusState::Running, "run_3"));
    change([](Shell&) {});
    ASSERT_TRUE(h_->click("status-run-stop"));
    settle();
    ASSERT_TRUE(h_->find("run-error"));
    EXPECT_NE(h_->find("run-error")->text.find("The run could not be stopped."), std::string::npos);
    // Still 1 from the group above: a stop that failed changed nothing, so it must not ask for a
    // refresh.
    EXPECT_EQ(controller->notified.load(), 1);
}

TEST_F(StatusBarTest, ALocalStopWithNoRegistryDoesNothing) {
    open_table();
    // Only the registry shows a local run; a stop clicked as it is taken down finds no runs.
    auto registry = install_registry();
    show_run(registry, run(RunStatusState::Running));
    // Removed with no change to the shell in between, so the stop button from the last drawing is
    // still there to be clicked.
    en::install_run_registry(nullptr);
    ASSERT_TRUE(h_->click("status-run-stop"));
    settle();
    // The test's own pointer keeps the registry alive after it was uninstalled, so its list can
    // still be read.
    EXPECT_TRUE(registry->take_stop_requests().empty());
    EXPECT_EQ(en::installed_run_registry(), nullptr) << "a stop never sets the registry up";
    EXPECT_FALSE(h_->find("run-error"));
}

// Sets the table's auto-run state by hand and reads the item. A known reason gets its own sentence
// and an unknown one a general sentence, while a state this build doesn't know shows nothing
// instead of a guess.
TEST_F(StatusBarTest, AutoRunStateReadsAsTheGrantSays) {
    open_table();
    struct Case {
        const char* name;
        const char* state;
        std::optional<std::string> reason;
        // No value and 0 both read "Auto-run on"; a count above zero is written into the text with
        // its thousands grouped, so 12500 becomes "12,500 queued".
        std::optional<std::uint32_t> queued;
        std::optional<std::string> text;  // none: no item
    };
    const Case cases[] = {
        {"on, nothing queued", "active", std::nullopt, 0, "Auto-run on"},
        {"on, a cloud grant without a count", "active", std::nullopt, std::nullopt, "Auto-run on"},
        {"on with a queue, grouped", "active", std::nullopt, 12500,
         "Auto-run \u00b7 12,500 queued"},
        {"off", "disabled", std::nullopt, 0, std::nullopt},
        {"expired", "expired", std::nullopt, 0, "Auto-run expired"},
        {"over the queue limit", "backlog_exceeded", std::nullopt, 0,
         "Auto-run stopped: over 10,000 rows queued"},
        {"changed", "configuration_changed", std::nullopt, 0,
         "Auto-run stopped: a column or its view changed"},
        {"paused for today", "paused_until_reset", std::nullopt, 3,
         "Auto-run paused until tomorrow"},
        {"refused, no key", "refused", "no_key", 0, "Auto-run stopped: add an API key"},
        {"refused, cycle", "refused", "dependency_cycle", 0,
         "Auto-run stopped: its columns read each other"},
        {"refused, cloud only", "refused", "cloud_only_provider", 0,
         "Auto-run stopped: runs in the cloud only"},
        {"refused, lost admin", "refused", "armed_by_lost_admin", 0,
         "Auto-run off: the admin who turned it on lost access. Turn it on again."},
        {"refused, unknown code", "refused", "gremlins", 0,
         "Auto-run stopped: the run was refused"},
        {"a state this build does not know", "sleeping", std::nullopt, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        change([&](Shell& s) {
            // Built anew for each case, so a reason or a count from the case before can't leak
            // into this one.
            TableAutoRunState state;
            state.table_id = table_id_;
            state.state = c.state;
            state.reason = c.reason;
            state.pending_event_count = c.queued;
            // A state that isn't ready is not shown at all, whatever else it says, so this must be
            // set for the texts to appear.
            state.ready = true;
            s.table_bar.auto_run = state;
        });
        if (c.text) {
            EXPECT_EQ(text("status-auto-run"), *c.text) << c.name;
        } else {
            EXPECT_FALSE(h_->find("status-auto-run")) << c.name;
        }
    }

    // Hidden for another table's state, for an unread state, and while a run status exists.
    change([&](Shell& s) { s.table_bar.auto_run->table_id = "other_table"; });
    EXPECT_FALSE(h_->find("status-auto-run"));
    change([&](Shell& s) {
        // Sets the table id back and makes the state a showable one, so that ready is the single
        // reason left for the item to be hidden.
        s.table_bar.auto_run->table_id = table_id_;
        s.table_bar.auto_run->state = "active";
        s.table_bar.auto_run->ready = false;
    });
    EXPECT_FALSE(h_->find("status-auto-run"));
    change([&](Shell& s) { s.table_bar.auto_run->ready = true; });
    EXPECT_EQ(text("status-auto-run"), "Auto-run on");
    // Even a finished run hides the auto-run item: what counts is that the table has a run status,
    // not that the run is still going.
    show_run(install_registry(), run(RunStatusState::Done));
    EXPECT_FALSE(h_->find("status-auto-run"));
}

// The percentage depends on the phase. Phase 0 is 0% even at 5 of 7. Phase 1 spreads its items
// over 90 points, so 3 of 7 gives 270 / 7 = 38.57, shown as 38, and 9 of 7 stops at 90. Phases 2
// and 3 are fixed at 95% and 99%.
TEST_F(StatusBarTest, CloudMoveStateReadsItsKindAndPercentage) {
    open_table();
    struct Case {
        const char* name;
        CloudMoveStatus status;
        std::optional<std::string> text;
        std::optional<std::string> button;
    };
    // Fixes the kind and leaves the phase and the two counts open; the reason and the retry delay
    // are zero, since a running move has neither.
    auto moving = [](std::uint16_t phase, std::uint16_t done, std::uint16_t total) {
        return CloudMoveStatus{CloudMoveStatus::kMoving, 0, phase, done, total, 0};
    };
    // The reason picks the button and sometimes the line too: 0 reads as kept on this device, 2
    // offers a sign-in and 4 a region, while 1 gets no button.
    auto stopped = [](std::uint8_t reason) {
        return CloudMoveStatus{CloudMoveStatus::kStopped, reason, 0, 0, 0, 0};
    };
    const Case cases[] = {
        {"copying starts at 0", moving(0, 5, 7), "Syncing to cloud \u00b7 0%", std::nullopt},
        {"3 of 7 items round down", moving(1, 3, 7), "Syncing to cloud \u00b7 38%", std::nullopt},
        {"no items yet", moving(1, 0, 0), "Syncing to cloud \u00b7 0%", std::nullopt},
        {"more done than the total is capped", moving(1, 9, 7), "Syncing to cloud \u00b7 90%",
         std::nullopt},
        {"phase 2", moving(2, 0, 0), "Syncing to cloud \u00b7 95%", std::nullopt},
        {"phase 3", moving(3, 0, 0), "Syncing to cloud \u00b7 99%", std::nullopt},
        {"an unknown phase", moving(4, 0, 0), std::nullopt, std::nullopt},
        {"synced", CloudMoveStatus{CloudMoveStatus::kSynced, 0, 0, 0, 0, 0}, "Synced to cloud",
         std::nullopt},
        {"paused", CloudMoveStatus{CloudMoveStatus::kPaused, 0, 1, 2, 3, 30},
         "Sync to cloud paused \u00b7 retrying in 30s", "Retry"},
        {"kept on this device", stopped(0), "Kept on this device", "Open cloud workspace"},
        {"stopped for sign-in", stopped(2), "Sync to cloud stopped", "Sign in"},
        {"stopped for a region", stopped(4), "Sync to cloud stopped", "Choose a region"},
        {"stopped for another reason", stopped(1), "Sync to cloud stopped", std::nullopt},
        {"an unknown kind", CloudMoveStatus{9, 0, 0, 0, 0, 0}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Replaces the whole status, so no case depends on the one before it.
        change([&](Shell& s) { s.cloud_move_status = c.status; });
        if (c.text) {
            EXPECT_EQ(text("status-cloud-move"), *c.text) << c.name;
        } else {
            EXPECT_FALSE(h_->find("status-cloud-move")) << c.name;
        }
        // The buttons share one id whatever they do, so the wording is what tells them apart.
        if (c.button) {
            EXPECT_EQ(text("status-cloud-move-retry"), *c.button) << c.name;
        } else {
            EXPECT_FALSE(h_->find("status-cloud-move-retry")) << c.name;
        }
    }
}

// Counts the browser sign-ins it is asked for.
class CountingSignIn : public SignInClient {
public:
    // Reports success without opening a browser, so the count is the whole effect of a sign-in.
    std::expected<void, std::string> sign_in_through_browser(const SignInIdentity&) override {
        ++sign_ins;
        return {};
    }
    void cancel_browser_sign_in() override {}
    std::expected<void, std::string> sign_out() override { return {}; }
    // Atomic so that the count is right even if the sign-in is asked for off the test's thread.
    std::atomic<int> sign_ins{0};
};

// Walks one button through its different jobs. The kind and reason of the move decide what a click
// does, so each step sets a new status before clicking the same id.
TEST_F(StatusBarTest, CloudMoveButtonsActOnTheMove) {
    open_table();
    int wakes = 0, opened = 0;

    // Retry clears the last error and wakes the worker.
    change([&](Shell& s) {
        s.cloud_move_status = CloudMoveStatus{CloudMoveStatus::kPaused, 0, 1, 2, 3, 30};
        // An error is planted first, because otherwise its absence after the click would prove
        // nothing.
        s.cloud_move_error = "The cloud didn't answer.";
        s.cloud_move_hooks.wake_move_worker = [&] { ++wakes; };
    });
    ASSERT_TRUE(h_->click("status-cloud-move-retry"));
    settle();
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(read([](const Shell& s) { return s.cloud_move_error.has_value(); }));

    // Without a worker installed the error is still cleared.
    change([&](Shell& s) {
        s.cloud_move_error = "The cloud didn't answer.";
        // An empty hook must not be called: the click does its own part, clearing the error, and
        // skips the wake-up.
        s.cloud_move_hooks.wake_move_worker = nullptr;
    });
    ASSERT_TRUE(h_->click("status-cloud-move-retry"));
    settle();
    EXPECT_FALSE(read([](const Shell& s) { return s.cloud_move_error.has_value(); }));

    // Open cloud workspace hands over to the account side, or says it cannot.
    change([](Shell& s) {
        s.cloud_move_status = CloudMoveStatus{CloudMoveStatus::kStopped, 0, 0, 0, 0, 0};
    });
    ASSERT_TRUE(h_->click("status-cloud-move-retry"));
    settle();
    // With no open_cloud_copy hook set, the click answers with a message, so the button is never
    // silently dead.
    EXPECT_EQ(read([](const Shell& s) { return s.action_error.value_or(""); }),
              "Opening the cloud workspace isn't available in this version yet.");
    change([&](Shell& s) {
        // Removes the message from the click before, so that the check below shows that a call
        // through the hook adds none of its own.
        s.action_error.reset();
        s.cloud_move_hooks.open_cloud_copy = [&](Shell&, ui::Window&) { ++opened; };
    });
    ASSERT_TRUE(h_->click("status-cloud-move-retry"));
    settle();
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(read([](const Shell& s) { return s.action_error.has_value(); }));

    // Sign in starts the same browser sign-in as the sidebar's.
    auto client = std::make_shared<CountingSignIn>();
    change([&](Shell& s) {
        s.cloud_move_status = CloudMoveStatus{CloudMoveStatus::kStopped, 2, 0, 0, 0, 0};
        s.sign_in_client = client;
    });
    ASSERT_TRUE(h_->click("status-cloud-move-retry"));
    settle();
    EXPECT_EQ(client->sign_ins.load(), 1);

    // Choose a region shows the Settings surface and gives it a tab.
    change([](Shell& s) {
        s.cloud_move_status = CloudMoveStatus{CloudMoveStatus::kStopped, 4, 0, 0, 0, 0};
    });
    ASSERT_TRUE(h_->click("status-cloud-move-retry"));
    settle();
    EXPECT_EQ(read([](const Shell& s) { return s.active_surface; }), kSettingsSurface);
    // The table's tab stays and Settings is added after it; the click changes the surface without
    // closing anything.
    EXPECT_EQ(tab_labels(), (std::vector<std::string>{"A", "Settings"}));
}

TEST_F(StatusBarTest, RestartToUpdateAsksFirstWhileTheTablesRunIsRunning) {
    open_table();
    change([](Shell& s) {
        s.update_status.kind = UpdateStatus::Ready;
        s.update_status.version = "0.2.0";
    });
    ASSERT_TRUE(h_->find("status-update"));
    EXPECT_EQ(text("status-update"), "Update available \u00b7 Restart to update");
    EXPECT_EQ(h_->find("status-update")->tooltip, "Zevadev 0.2.0 is downloaded and verified");

    // Nothing running: the restart comes at once, without a prompt.
    ASSERT_TRUE(h_->click("status-update"));
    settle();
    EXPECT_EQ(restarts_, 1);
    EXPECT_TRUE(h_->platform().prompts.empty());

    // A run still running (or waiting, or stopping) asks first; Cancel keeps the program.
    auto registry = install_registry();
    struct Case {
        const char* name;
        RunStatusState state;
        bool asks;
    };
    // A waiting run still counts as work that a restart would cut off. A paused or finished one
    // doesn't, so the restart then comes without a question.
    const Case cases[] = {
        {"starting", RunStatusState::Starting, true},
        {"running", RunStatusState::Running, true},
        {"stopping", RunStatusState::Stopping, true},
        {"waiting", RunStatusState::Waiting, true},
        {"waiting with a reason", RunStatusState::WaitingWithReason, true},
        {"paused", RunStatusState::Paused, false},
        {"done", RunStatusState::Done, false},
    };
    for (const auto& c : cases) {
        show_run(registry, run(c.state));
        // Prompts and restarts pile up over the cases, so both are set back before the click whose
        // effect is being counted.
        h_->platform().prompts.clear();
        restarts_ = 0;
        // Queued before the click because the prompt takes its answer as soon as it is shown. The
        // number is a position in the answers {"Restart", "Cancel"}, so 1 is Cancel.
        h_->platform().prompt_answers.push_back(1);  // Cancel
        ASSERT_TRUE(h_->click("status-update")) << c.name;
        settle();
        if (c.asks) {
            ASSERT_EQ(h_->platform().prompts.size(), 1u) << c.name;
            const auto& p = h_->platform().prompts[0];
            EXPECT_EQ(p.level, ui::PromptLevel::Warning);
            EXPECT_EQ(p.message, "Restart while work is running?");
            EXPECT_EQ(p.detail,
                      "Running agent turns and enrichment runs stop; results already "
                      "back are kept.");
            EXPECT_EQ(p.answers, (std::vector<std::string>{"Restart", "Cancel"}));
            EXPECT_EQ(restarts_, 0) << c.name;
        } else {
            // Nothing was asked, so the queued answer is still waiting. Left there, it would
            // answer the prompt of a later case.
            h_->platform().prompt_answers.clear();
            EXPECT_TRUE(h_->platform().prompts.empty()) << c.name;
            EXPECT_EQ(restarts_, 1) << c.name;
        }
    }

    // Restart restarts; an answer that arrives after the update is no longer ready does not.
    show_run(registry, run(RunStatusState::Running));
    restarts_ = 0;
    // Position 0 in the answers is "Restart".
    h_->platform().prompt_answers.push_back(0);
    ASSERT_TRUE(h_->click("status-update"));
    settle();
    EXPECT_EQ(restarts_, 1);

    restarts_ = 0;
    // Asking and changing the status happen inside one update, so the restart that follows the
    // answer finds the new status. It has to look at the status again instead of relying on what
    // held when it asked.
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        h_->platform().prompt_answers.push_back(0);
        // The prompt answers at once; the status changes before its restart can run.
        prompt_restart_if_work_running(s, h_->window());
        s.update_status.kind = UpdateStatus::UpToDate;
        cx.notify();
    });
    settle();
    EXPECT_EQ(restarts_, 0);

    // With no update ready the control is gone, and the handler does nothing.
    EXPECT_FALSE(h_->find("status-update"));
    h_->platform().prompts.clear();
    // The registry still shows a running run, so a prompt would appear here if the handler didn't
    // check first that an update is ready.
    shell_.update(
        [&](Shell& s, ui::EntityContext&) { prompt_restart_if_work_running(s, h_->window()); });
    settle();
    EXPECT_TRUE(h_->platform().prompts.empty());
    EXPECT_EQ(restarts_, 0);
}

TEST_F(StatusBarTest, RestartToUpdateWritesAnOpenCellEditFirst) {
    open_table();
    // The edit below needs a row at position 0, so one is added first.
    ASSERT_TRUE(h_->click("add-row"));
    settle();
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        s.update_status.kind = UpdateStatus::Ready;
        s.grid->update([&](GridView& g, ui::EntityContext&) {
            g.select_cell(0, 0);
            // The key press goes to whatever has the focus, so the grid must have it for Enter to
            // open the editor on the selected cell.
            h_->window().focus(g.focus_handle());
        });
        cx.notify();
    });
    settle();
    ASSERT_TRUE(h_->keystroke("enter"));
    settle();
    ASSERT_TRUE(h_->find("cell-editor"));
    // Typed but not confirmed: until the restart is clicked, the text lives in the editor alone.
    h_->type("Ada");
    settle();

    ASSERT_TRUE(h_->click("status-update"));
    settle();
    EXPECT_EQ(restarts_, 1);
    EXPECT_FALSE(h_->find("cell-editor"));
    std::string first;
    // Goes from the shell through the grid and its table to the delegate, to read the stored row
    // instead of the drawn cell. With no row at 0 the string stays empty and the comparison fails.
    shell_.update([&](Shell& s, ui::EntityContext&) {
        s.grid->update([&](GridView& g, ui::EntityContext&) {
            g.table().update([&](ui::Table& t, ui::EntityContext&) {
                if (const auto* r = t.delegate_as<GridDelegate>().row_at(0))
                    first = r->display_text(0);
            });
        });
    });
    EXPECT_EQ(first, "Ada");
}

TEST_F(StatusBarTest, UpdateItemsOfTheOtherStates) {
    open_table();
    struct Case {
        const char* name;
        UpdateStatus status;
        const char* id;  // nullptr: no update item
        const char* text;
        const char* tooltip;
    };
    // Every status gets the same percentage and version, whether its state uses them or not. That
    // shows that a state ignores what isn't its own: up to date carries 42 and "0.2.0" and still
    // draws nothing.
    auto status = [](UpdateStatus::Kind kind, std::string text) {
        UpdateStatus u;
        u.kind = kind;
        u.percent = 42;
        u.version = "0.2.0";
        u.text = std::move(text);
        return u;
    };
    const Case cases[] = {
        {"downloading", status(UpdateStatus::Downloading, ""), "status-update-progress",
         "Downloading update\u2026 42%", ""},
        {"available", status(UpdateStatus::Available, ""), "status-update-download",
         "Update available \u00b7 Download", "Download Zevadev 0.2.0 and run it to update"},
        {"failed", status(UpdateStatus::UpdateFailed, "The download stopped."),
         "status-update-failed", "Update failed", "The download stopped. Click to try again."},
        {"must move", status(UpdateStatus::Unavailable, "Move Zevadev to Applications to update"),
         "status-update-move", "Move Zevadev to Applications to update", ""},
        {"another reason", status(UpdateStatus::Unavailable, "Updates are managed."), nullptr, "",
         ""},
        {"up to date", status(UpdateStatus::UpToDate, ""), nullptr, "", ""},
        {"check failed", status(UpdateStatus::CheckFailed, "offline"), nullptr, "", ""},
    };
    // All the ids an update item can have in this test, so that each case also proves the absence
    // of the items that belong to other states.
    const char* ids[] = {"status-update", "status-update-progress", "status-update-download",
                         "status-update-failed", "status-update-move"};
    for (const auto& c : cases) {
        change([&](Shell& s) { s.update_status = c.status; });
        // The null id is tested before a string is made from it, since a std::string can't be
        // built from a null pointer. For such a case the expected answer is false for all five
        // ids.
        for (const char* id : ids)
            EXPECT_EQ(h_->find(id).has_value(), c.id && std::string(c.id) == id)
                << c.name << ": " << id;
        if (!c.id) continue;
        EXPECT_EQ(text(c.id), c.text) << c.name;
        EXPECT_EQ(h_->find(c.id)->tooltip, c.tooltip) << c.name;
    }

    // Download opens the state's page, only as an https address.
    for (const auto& [address, opens] :
         std::vector<std::pair<std::string, bool>>{{"https://example.com/download", true},
                                                   {"http://example.com/download", false},
                                                   {"javascript:alert(1)", false},
                                                   {"", false}}) {
        h_->platform().opened_urls.clear();
        change([&](Shell& s) {
            s.update_status = status(UpdateStatus::Available, "");
            // In the Available state this text holds the page to open, while for a failed update
            // it is the message shown in the tooltip.
            s.update_status.text = address;
        });
        ASSERT_TRUE(h_->click("status-update-download"));
        settle();
        // Counts the opened addresses: the https one gives 1, while http, a script address and an
        // empty text give 0. The item stays clickable in all four cases, so the refusal happens in
        // the click's handler.
        EXPECT_EQ(h_->platform().opened_urls.size(), opens ? 1u : 0u) << address;
    }

    // A failed update asks the updater to try again and changes nothing else.
    change([&](Shell& s) {
        s.update_status = status(UpdateStatus::UpdateFailed, "The download stopped.");
    });
    // The window's updater (this copy is not an installed release) checks again on its own
    // thread and posts its answer to the UI thread, which replaces the failure; nothing else
    // answers it. Each post wakes the test, which runs it.
    auto& foreground = h_->app().executors().foreground();
    std::mutex posted_mutex;
    std::condition_variable posted_cv;
    bool posted = false;
    // Runs on whichever thread posts, so the flag is set under the mutex before the waiting test
    // is notified.
    foreground.set_waker([&] {
        std::lock_guard lock(posted_mutex);
        posted = true;
        posted_cv.notify_all();
    });
    ASSERT_TRUE(h_->click("status-update-failed"));
    // Loops because a post needn't be the updater's answer; the test goes back to waiting until
    // the failure has really been replaced.
    while (
        read([](const Shell& s) { return s.update_status.kind == UpdateStatus::UpdateFailed; })) {
        std::unique_lock lock(posted_mutex);
        // Only a hang guard: the answer comes as a post, whenever the check ends.
        ASSERT_TRUE(posted_cv.wait_for(lock, std::chrono::minutes(1), [&] {
            // Also looks at the queue itself, so a post already waiting there ends the wait even
            // when the flag has been set back in the meantime.
            return posted || foreground.has_ready();
        })) << "the updater never answered";
        posted = false;
        // Released before settling: running the posts can lead to new ones, whose waker takes this
        // same mutex and would block for good.
        lock.unlock();
        settle();
    }
    // The waker refers to this function's locals, so it has to be removed before they go out of
    // scope.
    foreground.set_waker(nullptr);
    // The answer for a copy that isn't an installed release is Unavailable, which also takes the
    // failed item off the bar.
    EXPECT_EQ(read([](const Shell& s) { return s.update_status.kind; }), UpdateStatus::Unavailable);
    EXPECT_FALSE(read([](const Shell& s) { return s.update_check_requested; }));
    EXPECT_FALSE(h_->find("status-update-failed"));
}

}  // namespace
}  // namespace zevadev::app
