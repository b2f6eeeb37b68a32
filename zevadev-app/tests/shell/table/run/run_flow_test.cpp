// Runs as a user starts and follows them, in a window over a real local workspace with the
// fake run engine: a column run from the top bar's menu marks its rows, fills each cell as its
// row settles, shows the stop in the status bar and stops; refusals and failures reach the
// run notice; Force run all and table runs ask first; the range dialog and a cell's own run.
#include <gtest/gtest.h>

#include <thread>

#include "fake_run_engine.hpp"
#include "shell/shell.hpp"
#include "shell/shell_window_fixture.hpp"
#include "shell/table/run/run_service.hpp"
#include "shell/table/run/run_stop.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::app {
namespace {

namespace rt = desktop_runtime;
namespace rm = model::run_mode;
using Mode = rt::EnrichmentRunMode;

// Presses the window's run controls and checks both ends: the requests that reached the fake
// engine and what the window shows. The fake engine's gate holds a run half-way, so a test can
// look at a partly filled grid; `refused` and `failing` choose the columns that go wrong. A table
// has to be seeded before open(), and the engine's switches set before the run is started. While a
// run waits at the gate tests use pump(), and settle() once it is free to end.
class RunFlowTest : public ShellFrameTest {
protected:
    void SetUp() override {
        ShellFrameTest::SetUp();
        engine_ = std::make_shared<testing::FakeRunEngine>();
        state_ = testing::install_fake_run_engine(engine_);
    }
    void TearDown() override {
        if (engine_) engine_->open_gate();  // a failed check must not leave a run waiting
        ShellFrameTest::TearDown();
        rt::install_local_run_engine({});
    }

    // A table with `enrichments` enrichment columns ("Email 0", …) and `rows` rows.
    void make_table(int enrichments, int rows, const std::string& name = "Leads") {
        // Seeding also replaces the engine's columns and record ids, so the fake plans and settles
        // the table made last.
        auto seeded = testing::seed_enrichment_table(folder_, name, enrichments, rows, *engine_);
        ASSERT_TRUE(seeded.has_value()) << seeded.error();
        table_id_ = seeded->table_id;
        field_ids_ = seeded->field_ids;
    }
    // Runs what the UI thread has been given (the run itself waits at the engine's gate).
    void pump() {
        // Queued work goes first because it changes the state that the frame drawn at the end is
        // meant to show.
        h_->app().executors().foreground().run_ready();
        h_->app().flush_redraws();
        h_->draw();
    }
    // Opens the menu and presses the entry; nothing runs after the press.
    void choose(std::string_view button, std::string_view entry) {
        // The entry can be pressed only after the opened menu has been drawn, hence the settle in
        // between. After the press there is just a pump, so the run may still be going on return;
        // callers that need its end settle themselves.
        ASSERT_TRUE(h_->click(button)) << button;
        settle();
        press(entry);
        pump();
    }
    // Returns a copy taken under the engine's mutex, because register_run_intent() appends to the
    // list under that same mutex. A start the registry refuses is not in it.
    std::vector<rt::ColumnRunRequest> requests() {
        std::lock_guard lock(engine_->mutex);
        return engine_->requests;
    }
    std::optional<std::string> run_notice() {
        return shell_.read([](const Shell& s) { return s.run_error; });
    }
    // The field index of the first enrichment column as the grid numbers its cells.
    std::string cell(std::string_view prefix, std::size_t row) {
        // Rows count from zero and the column is fixed at 1: cell("cell-run-", 1) gives
        // "cell-run-1-1", the second row's button.
        return std::string(prefix) + std::to_string(row) + "-1";
    }

    std::shared_ptr<testing::FakeRunEngine> engine_;
    std::shared_ptr<rt::RunEngineState> state_;
    std::string table_id_;
    // In column order, so `field_ids_[0]` belongs to "Email 0".
    std::vector<std::string> field_ids_;
};

// With 3 rows and the gate after 2, rows 0 and 1 are settled and row 2 is still pending when the
// run waits.
TEST_F(RunFlowTest, ColumnRunFromTheMenuShowsProgressFillsCellsAndStops) {
    make_table(1, 3);
    engine_->gate_after = 2;
    open();
    ASSERT_FALSE(h_->find("run")->disabled);
    choose("run", "run-first-10");
    // Once this returns, the events of the first two rows have been handed to the sink. The pump
    // that follows brings them into the grid.
    ASSERT_TRUE(engine_->wait_at_gate());
    pump();
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].column_id, field_ids_[0]);
    EXPECT_EQ(requests()[0].run_mode, Mode{rm::First{10}});
    EXPECT_TRUE(requests()[0].force);
    // Two rows came back and show their values; the third is still running.
    const std::string tail0 = engine_->record_ids[0].substr(engine_->record_ids[0].size() - 4);
    // The fake's value is "found-" and the last four characters of the record id.
    EXPECT_TRUE(h_->find_text("found-" + tail0));
    EXPECT_FALSE(h_->find(cell("enrichment-pending-", 0)));
    EXPECT_TRUE(h_->find(cell("enrichment-pending-", 2)));
    ASSERT_TRUE(h_->find("status-run-stop"));

    // The order matters. The press and pump put the stop request in place, and only then does the
    // nudge wake the run to look at it. A nudge sent earlier would find no request, and the run
    // would go on waiting.
    press("status-run-stop");
    pump();
    engine_->nudge();
    settle();
    EXPECT_FALSE(h_->find(cell("enrichment-pending-", 2))) << "the stopped row is no longer running";
    EXPECT_FALSE(h_->find("status-run-stop"));
    // A stop the user asked for is not a failure, so no notice appears.
    EXPECT_FALSE(run_notice());
    // The fake numbers its runs from 1 in start order, so this is the only run of the test.
    EXPECT_EQ(rt::snapshot_run_record(*state_, "intent_1")->status,
              rt::enrichment::ActiveRunStatus::Stopped);
}

TEST_F(RunFlowTest, RefusalsAndFailuresReachTheRunNotice) {
    make_table(1, 2);
    open();
    // Refused while being registered, before the request is recorded. That is why only the second,
    // failing run is counted at the end.
    engine_->refused = {field_ids_[0]};
    choose("run", "run-all");
    settle();
    EXPECT_EQ(run_notice(), "This column is already running.");
    EXPECT_TRUE(h_->find("run-error"));
    ASSERT_TRUE(h_->click("run-error-dismiss"));
    settle();
    EXPECT_FALSE(run_notice());

    engine_->refused.clear();
    // This run starts and settles its rows before it returns an error, so it tests a failure that
    // comes after the start.
    engine_->failing = {field_ids_[0]};
    choose("run", "run-all");
    settle();
    EXPECT_EQ(run_notice(), "Could not run this enrichment.");
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].run_mode, Mode{rm::All{}});
    // "Run all" covers the same rows as "Force run all"; the force flag is what tells the two
    // requests apart.
    EXPECT_FALSE(requests()[0].force);
}

TEST_F(RunFlowTest, FailureAfterTheUserMovedOnNamesTableAndColumn) {
    make_table(1, 2);
    make_tables({"Other"});
    // The run stops at its second row, which leaves time to switch tables before it fails.
    engine_->gate_after = 1;
    engine_->failing = {field_ids_[0]};
    open();
    choose("run", "run-all");
    ASSERT_TRUE(engine_->wait_at_gate());
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        s.select_table(1, h_->app());
        cx.notify();
    });
    pump();
    engine_->open_gate();
    settle();
    // The column and table are named because the failed run's table is no longer the one on
    // screen.
    EXPECT_EQ(run_notice(), "Couldn't run Email 0 in Leads: Could not run this enrichment.");
}

// An empty request list after the cancel shows that nothing was even registered. The second pass
// through the same menu entry confirms and runs once.
TEST_F(RunFlowTest, ForceRunAllAsksFirstAndCancelRunsNothing) {
    make_table(1, 2);
    open();
    choose("run", "run-force-all");
    settle();
    EXPECT_EQ(text("confirm-message"), "Force run all rows?");
    EXPECT_EQ(text("confirm-body"),
              "Every row is sent again with your API key and its current value is replaced.");
    ASSERT_TRUE(h_->click("cancel"));
    settle();
    EXPECT_TRUE(requests().empty());
    choose("run", "run-force-all");
    settle();
    ASSERT_TRUE(h_->click("ok"));
    settle();
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].run_mode, Mode{rm::All{}});
    EXPECT_TRUE(requests()[0].force);
}

// The dialog's numbers come from the fake's plan: two columns of three rows each. Starting it then
// makes one forced request per column.
TEST_F(RunFlowTest, ForcedTableRunShowsItsPlanBeforeAnythingRuns) {
    make_table(2, 3);
    open();
    choose("run", "run-table-force-all");
    settle();
    ASSERT_TRUE(h_->find("table-run-modal"));
    EXPECT_EQ(text("table-run-title"), "Force run 2 columns on all rows?");
    EXPECT_EQ(text("table-run-stage-0"), "1. Email 0 \u00b7 up to 3 rows");
    EXPECT_EQ(text("table-run-start"), "Force run");
    ASSERT_TRUE(h_->click("table-run-cancel"));
    settle();
    EXPECT_FALSE(h_->find("table-run-modal"));
    EXPECT_TRUE(requests().empty());

    choose("run", "run-table-force-all");
    settle();
    ASSERT_TRUE(h_->click("table-run-start"));
    settle();
    ASSERT_EQ(requests().size(), 2u);
    for (const auto& r : requests()) {
        EXPECT_EQ(r.run_mode, Mode{rm::All{}});
        EXPECT_TRUE(r.force);
    }
    EXPECT_FALSE(run_notice());

    // "Run all rows" starts without asking.
    choose("run", "run-table-all");
    settle();
    EXPECT_FALSE(h_->find("table-run-modal"));
    // The list is never cleared, so the two forced requests and the two new ones make 4.
    EXPECT_EQ(requests().size(), 4u);
}

// One refused column must not end the table run: the first column still runs, and the refusal is
// told in the notice.
TEST_F(RunFlowTest, ATableRunTellsOfAColumnItCouldNotStart) {
    make_table(2, 3);
    open();
    engine_->refused = {field_ids_[1]};
    choose("run", "run-table-all");
    settle();
    ASSERT_EQ(requests().size(), 1u) << "the other column still ran";
    EXPECT_EQ(requests()[0].column_id, field_ids_[0]);
    EXPECT_EQ(run_notice(), "This column is already running.");
}

TEST_F(RunFlowTest, ARunTheEngineStartedItselfFillsTheGridToo) {
    namespace ev = rt::enrichment::run_event;
    make_table(1, 3);
    open();
    // This is the shared enrichment engine, not the fake. Broadcasting through it reaches the
    // window without a run the window started itself.
    auto engine = rt::installed_local_run_engine()->engine;
    const auto ids = engine_->record_ids;
    const std::string field = field_ids_[0];
    // As an agent's run would: events broadcast from the engine's own thread.
    std::thread([&] {
        // Naming three rows here marks them as pending. The one settled row then shows its value,
        // while the other two keep their marks.
        rt::enrichment::broadcast_run_event(*engine, ev::Started{"run_bg", "ws", table_id_, field, ids});
        rt::enrichment::broadcast_run_event(
            *engine, ev::RowSettled{"ws", table_id_, field, "run_bg", ids[0],
                                    model::CellValue::text("agent@x.example")});
    }).join();
    settle();
    EXPECT_TRUE(h_->find_text("agent@x.example"));
    EXPECT_TRUE(h_->find(cell("enrichment-pending-", 1)));
    EXPECT_TRUE(h_->find(cell("enrichment-pending-", 2)));
    // Finished alone has to clear the marks of rows 1 and 2, which never got a value.
    std::thread([&] {
        rt::enrichment::broadcast_run_event(*engine, ev::Finished{"run_bg", table_id_, true});
    }).join();
    settle();
    EXPECT_FALSE(h_->find(cell("enrichment-pending-", 1)));
    EXPECT_FALSE(run_notice());
}

TEST_F(RunFlowTest, RangeDialogRunsWhatWasTyped) {
    make_table(1, 3);
    open();
    choose("run", "run-range");
    settle();
    ASSERT_TRUE(h_->find("run-range-modal"));
    struct Case {
        const char* from;
        const char* to;
        bool enabled;
    };
    // Both fields need plain digits: an empty field, a thousands separator, a sign or a decimal
    // point keeps the button disabled, while spaces around a number are accepted. The last case
    // must stay a valid one, because its text is still in the fields when the button is pressed
    // below.
    for (const auto& c : std::vector<Case>{{"5", "", false},
                                           {"5", "1,000", false},
                                           {"5", "+7", false},
                                           {"5", "12.0", false},
                                           {"0", "0", true},
                                           {" 5 ", "12", true}}) {
        for (const auto& [id, typed] : {std::pair{"run-range-start", c.from},
                                        std::pair{"run-range-end", c.to}}) {
            // The fields keep the previous case's text, so it is selected and deleted before
            // typing.
            ASSERT_TRUE(h_->click(id));
            h_->keystroke("secondary-a");
            h_->keystroke("backspace");
            h_->type(typed);
        }
        settle();
        EXPECT_EQ(!h_->find("run-range-run")->disabled, c.enabled) << c.from << "/" << c.to;
    }
    ASSERT_TRUE(h_->click("run-range-run"));
    settle();
    EXPECT_FALSE(h_->find("run-range-modal"));
    ASSERT_EQ(requests().size(), 1u);
    // " 5 " and "12" from the last case arrive as the numbers 5 and 12.
    EXPECT_EQ(requests()[0].run_mode, (Mode{rm::Range{5, 12}}));
    EXPECT_TRUE(requests()[0].force);
}

// Row 1 is the second record, and the request must carry that record's id alone.
TEST_F(RunFlowTest, ACellsRunButtonRunsThatRecordOnly) {
    make_table(1, 3);
    open();
    ASSERT_TRUE(h_->click(cell("cell-run-", 1)));
    settle();
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].run_mode, Mode{rm::Record{engine_->record_ids[1]}});
    EXPECT_FALSE(requests()[0].force) << "a cell never run is not forced";
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

TEST_F(RunFlowTest, EndingAPausedSearchJobChecksTheWorkspaceFirst) {
    make_table(0, 1);
    open();
    auto [workspace, access] = shell_.read([](const Shell& s) {
        return std::pair{s.open_workspace->workspace,
                         std::shared_ptr<const rt::AccessState>(s.access)};
    });
    const rt::enrichment::RunStopRequest request{
        rt::enrichment::RunStopRequest::Kind::EndPausedJob, "run_1", "job_1", 0};
    struct Case {
        const char* name;
        std::optional<WorkspaceStoreState> state;
        // Empty means the request was passed on; otherwise this is the sentence shown to the user.
        std::optional<std::string> message;
    };
    for (const auto& c : std::vector<Case>{
             {"a member's copy", WorkspaceStoreState::Fenced,
              "Cloud device credentials are unavailable."},
             {"still opening", WorkspaceStoreState::Opening,
              "This workspace is still opening. Changes are available once it has opened."},
             {"a local store", WorkspaceStoreState::Local, std::nullopt},
         }) {
        EXPECT_EQ(end_paused_search_job_body(c.state, workspace, access, request), c.message)
            << c.name;
    }
    // Only the local store's request reached the engine.
    const auto taken = state_->runs->take_stop_requests();
    // Three calls but one request: the two refused states must not have queued anything.
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].job_id, "job_1");

    // Even a local store gets a message once no engine is installed to take the request.
    rt::install_local_run_engine({});
    EXPECT_EQ(end_paused_search_job_body(WorkspaceStoreState::Local, workspace, access, request),
              "Couldn't reach the run to stop it. Try again.");
}

}  // namespace
}  // namespace zevadev::app
