// Runs in a cloud workspace over a scripted cloud: the estimate's decisions, the texts of the
// run budget modal and the cloud table run modal, and, on the headless harness, the column,
// table and cell starts with their modals, launches and run notices.
#include <gtest/gtest.h>

#include <mutex>

#include "shell/shell.hpp"
#include "shell/shell_window_fixture.hpp"
#include "shell/table/run/cell_run.hpp"
#include "shell/table/run/column_run.hpp"
#include "shell/table/run/table_run.hpp"
#include "shell/table/run_budget/cloud_run.hpp"
#include "shell/table/run_budget/run_budget_modal.hpp"

namespace zevadev::app {
namespace {

namespace dc = desktop_cloud;
namespace rm = model::run_mode;
using Mode = desktop_runtime::EnrichmentRunMode;
using Kind = RunScope::Kind;

// The cloud as a script: each call answers what the test set, and every call is recorded.
class FakeCloud : public dc::CloudRunClient {
public:
    // One recorded call, used for previews and for preparations, so a test can check which credit
    // cap was asked for and with which options.
    struct Prepare {
        std::uint32_t cap;
        model::EnrichmentRunOptions options;
    };
    // Held by each override while it records and answers. It is not recursive, and launches() and
    // groups_started() of the fixture lock it too, so a test that holds it must let go before
    // calling either.
    std::mutex mutex;
    CloudRunOutcome preview_answer = dc::CloudRunPreview{};
    CloudRunOutcome prepare_answer = dc::CloudRunPreview{};
    // kCloudRunStarted means no failure here; any other value is returned as the error of the
    // launch. `group_start_answer` works the same way.
    dc::CloudRunFailure launch_answer = dc::kCloudRunStarted;
    CloudTableRunOutcome group_answer = dc::CloudTableRunPreview{};
    dc::CloudRunFailure group_start_answer = dc::kCloudRunStarted;
    std::vector<Prepare> previews, prepares;
    std::vector<dc::CloudRunPreview> launched;
    // The arguments of one table run preparation. Empty `targets` stand for the whole table, a
    // list for chosen columns.
    struct Group {
        std::string table_id;
        std::optional<std::vector<std::string>> targets;
        Mode mode;
        bool force;
    };
    std::vector<Group> groups;
    int groups_started = 0;

    CloudRunOutcome prepare_cloud_run(std::string_view, std::string_view,
                                      const model::EnrichmentRunOptions& options,
                                      std::uint32_t cap,
                                      const std::optional<std::string>&) override {
        std::lock_guard lock(mutex);
        prepares.push_back({cap, options});
        return prepare_answer;
    }
    CloudRunOutcome preview_cloud_run(std::string_view, std::string_view,
                                      const model::EnrichmentRunOptions& options,
                                      std::uint32_t cap) override {
        std::lock_guard lock(mutex);
        previews.push_back({cap, options});
        return preview_answer;
    }
    std::expected<void, dc::CloudRunFailure> launch_cloud_job(
        const dc::CloudRunPreview& preview) override {
        std::lock_guard lock(mutex);
        // Recorded before the failure check, so a refused launch counts as sent. The column test
        // relies on this when it expects a second launch that ends in a notice.
        launched.push_back(preview);
        if (launch_answer != dc::kCloudRunStarted) return std::unexpected(launch_answer);
        return {};
    }
    CloudTableRunOutcome run_enrichment(std::string_view table_id,
                                        const std::optional<std::vector<std::string>>& targets,
                                        const Mode& mode, bool force) override {
        std::lock_guard lock(mutex);
        // Only the preparation is recorded here. Whether the run was then started shows in
        // `groups_started`.
        groups.push_back({std::string(table_id), targets, mode, force});
        return group_answer;
    }
    std::expected<std::string, dc::CloudRunFailure> start_run_group(
        const dc::CloudTableRunPreview&) override {
        std::lock_guard lock(mutex);
        ++groups_started;
        if (group_start_answer != dc::kCloudRunStarted)
            return std::unexpected(group_start_answer);
        return std::string("grp_1");
    }
};

// A preview of a run on credits. The approved cap of one credit is what sets it apart from a run
// on the workspace's own key, which leaves that member empty.
dc::CloudRunPreview on_credits(std::optional<std::uint32_t> estimate,
                               dc::CloudRunFailure estimate_failure = dc::kCloudRunStarted) {
    dc::CloudRunPreview p;
    p.column_name = "Email";
    p.approved_credits = 1;
    p.estimated_credits = estimate;
    p.estimate_failure = estimate_failure;
    return p;
}

// The estimate first previews with a cap of one credit, then decides. It passes the preview on,
// fails, or prepares a second time with the price as the cap. Each case lists the caps of those
// later preparations, so an empty list means that none may be made.
TEST(CloudRunEstimate, PricesOnlyARunOnCreditsAndCapsItAtTheEstimate) {
    dc::CloudRunPreview own_key;
    own_key.column_name = "Email";
    // Failure 10 on a run that is no retry ends as kPriceUnavailable. Here the retry flag has to
    // win, so the preview goes through with its missing price.
    dc::CloudRunPreview retry = on_credits(std::nullopt, 10);
    retry.retry = true;
    // The script's reply to the second preparation. It has no estimate, so the one found in the
    // outcome must have been filled in by the code under test.
    dc::CloudRunPreview second;
    second.column_name = "Email";
    second.approved_credits = 40;
    struct Case {
        const char* name;
        CloudRunOutcome preview;
        std::vector<std::uint32_t> second_caps;  // the caps of the preparations after the preview
        CloudRunOutcome expected;
    };
    // The expected outcome of a priced run: approved credits as the script replied, 40, and the
    // estimate that was used as the cap. With no eligible rows the cap is 1, so the outcome has 40
    // approved and 1 estimated.
    auto priced = [&](std::uint32_t estimate) {
        auto p = second;
        p.estimated_credits = estimate;
        return CloudRunOutcome(p);
    };
    const Case cases[] = {
        {"own key: passed on as prepared", own_key, {}, own_key},
        {"a retry: passed on even on credits", retry, {}, retry},
        {"a failed preview keeps its kind", std::unexpected(dc::CloudRunFailure(10)), {},
         std::unexpected(dc::CloudRunFailure(10))},
        {"price request unanswered (1)", on_credits(std::nullopt, 1), {},
         std::unexpected(dc::kPriceUnavailable)},
        {"price request unanswered (2)", on_credits(std::nullopt, 2), {},
         std::unexpected(dc::kPriceUnavailable)},
        {"price request unanswered (10)", on_credits(std::nullopt, 10), {},
         std::unexpected(dc::kPriceUnavailable)},
        {"an estimate caps the second preparation", on_credits(40), {40}, priced(40)},
        {"an estimate of zero", on_credits(0), {}, std::unexpected(dc::kPriceChanged)},
        {"no estimate and no failure", on_credits(std::nullopt), {},
         std::unexpected(dc::kPriceChanged)},
        {"no eligible rows: prepared for one credit", on_credits(std::nullopt, 25), {1},
         priced(1)},
        {"another price failure is the outcome", on_credits(std::nullopt, 22), {},
         std::unexpected(dc::CloudRunFailure(22))},
    };
    // Values unlike a plain run, so the comparison below notices when mode or force is lost on the
    // way to the preview.
    model::EnrichmentRunOptions options;
    options.mode = {rm::First{10}};
    options.force = true;
    for (const auto& c : cases) {
        FakeCloud cloud;
        cloud.preview_answer = c.preview;
        cloud.prepare_answer = second;
        auto outcome = estimate_cloud_run_preview(cloud, "tbl", "fld", options);
        ASSERT_EQ(cloud.previews.size(), 1u) << c.name;
        // The first request is capped at one credit whatever the case, before any price is known.
        EXPECT_EQ(cloud.previews[0].cap, 1u) << c.name;
        EXPECT_EQ(cloud.previews[0].options, options) << c.name;
        std::vector<std::uint32_t> caps;
        for (const auto& p : cloud.prepares) caps.push_back(p.cap);
        EXPECT_EQ(caps, c.second_caps) << c.name;
        // Only the presence is asserted. The error or the three members are then compared one by
        // one, since the outcome differs from the scripted preview in the filled-in estimate.
        ASSERT_EQ(outcome.has_value(), c.expected.has_value()) << c.name;
        if (!outcome) {
            EXPECT_EQ(outcome.error(), c.expected.error()) << c.name;
            continue;
        }
        EXPECT_EQ(outcome->approved_credits, c.expected->approved_credits) << c.name;
        EXPECT_EQ(outcome->estimated_credits, c.expected->estimated_credits) << c.name;
        EXPECT_EQ(outcome->retry, c.expected->retry) << c.name;
    }
    // A failure of the second preparation is the outcome.
    FakeCloud cloud;
    // The price of 40 was found, so the second preparation is made and fails. Its kind 18 must
    // come out, not a price failure and not the first preview.
    cloud.preview_answer = on_credits(40);
    cloud.prepare_answer = std::unexpected(dc::CloudRunFailure(18));
    EXPECT_EQ(estimate_cloud_run_preview(cloud, "tbl", "fld", options).error(), 18);
}

// Pins which kinds share a sentence. Where two kinds are compared with each other, only their
// being equal matters, not the wording.
TEST(CloudRunTexts, FailureKindsShareTheirSentences) {
    EXPECT_EQ(dc::cloud_run_failure_message(0), "The cloud run couldn't start.");
    for (dc::CloudRunFailure k : {1, 2, 10})
        EXPECT_EQ(dc::cloud_run_failure_message(k),
                  "We couldn't confirm the run started. Run it again to retry the same request.");
    EXPECT_EQ(dc::cloud_run_failure_message(12), dc::cloud_run_failure_message(19));
    EXPECT_EQ(dc::cloud_run_failure_message(15), dc::cloud_run_failure_message(16));
    EXPECT_EQ(dc::cloud_run_failure_message(18), "Not enough credits for this run.");
    EXPECT_EQ(dc::cloud_run_failure_message(33),
              "This column was changed by someone else. Review it and run again.");
    EXPECT_EQ(dc::cloud_run_failure_message(38),
              "Couldn't get the price for this run. Try again in a moment.");
    // Kinds without a sentence of their own get the general one, the same as kind 0. The cast
    // prints the kind as a number if a check fails.
    for (dc::CloudRunFailure k : {34, 37, 39, 200})
        EXPECT_EQ(dc::cloud_run_failure_message(k), "The cloud run couldn't start.") << int(k);
}

TEST(CloudRunTexts, RunBudgetModalLines) {
    // Clearing the approved credits turns this into a run on the workspace's own key. The price
    // failure 9 is left in to show that it then has no say in the estimate line.
    auto forced = on_credits(std::nullopt, 9);
    forced.approved_credits.reset();
    forced.force = true;
    auto forced_retry = forced;
    forced_retry.retry = true;
    // An estimate of 10 under a limit of 2,500. The balance is compared with the estimate and not
    // with the limit, so 10 credits bring no warning.
    auto capped = on_credits(10);
    capped.approved_rows = 1000;
    capped.approved_credits = 2500;
    struct Case {
        const char* name;
        dc::CloudRunPreview preview;
        std::optional<std::int64_t> balance;
        RunBudgetTexts expected;
    };
    // The warning needs a balance strictly below a known estimate: -5 is shown as 0 and is below
    // 10, 10 is not below 10, and 3 has no estimate to be held against. An own-key run drops the
    // balance line even when 50 is known.
    const Case cases[] = {
        {"forced on the own key: no credits, no balance even when known", forced, 50,
         {"Force run Email on all rows?", "Every row; current values are replaced",
          "No credit limit", "No Zevadev credits: this runs on your own key", std::nullopt,
          "Force run"}},
        {"a forced retry keeps Force run", forced_retry, std::nullopt,
         {"Retry the earlier Email run?", "Every row; current values are replaced",
          "No credit limit", "No Zevadev credits: this runs on your own key", std::nullopt,
          "Force run"}},
        {"caps grouped, a negative balance shown as 0 below the estimate", capped, -5,
         {"Run Email?", "Up to 1,000 rows", "Up to 2,500 credits",
          "Estimated cost: up to 10 credits", "Balance: 0 credits, less than the estimate",
          "Run"}},
        {"a balance equal to the estimate", capped, 10,
         {"Run Email?", "Up to 1,000 rows", "Up to 2,500 credits",
          "Estimated cost: up to 10 credits", "Balance: 10 credits", "Run"}},
        {"no estimate: never less than it", on_credits(std::nullopt, 2), 3,
         {"Run Email?", "Rows not yet enriched or with errors", "Up to 1 credits",
          "Estimated cost: unavailable, the cloud didn't answer", "Balance: 3 credits", "Run"}},
    };
    const Mode all{rm::All{}};
    for (const auto& c : cases) {
        auto t = run_budget_modal_texts(c.preview, all, c.balance);
        EXPECT_EQ(t.title, c.expected.title) << c.name;
        EXPECT_EQ(t.rows_line, c.expected.rows_line) << c.name;
        EXPECT_EQ(t.credits_line, c.expected.credits_line) << c.name;
        EXPECT_EQ(t.estimate_line, c.expected.estimate_line) << c.name;
        EXPECT_EQ(t.balance_line, c.expected.balance_line) << c.name;
        EXPECT_EQ(t.start_label, c.expected.start_label) << c.name;
    }
    struct Line {
        dc::CloudRunFailure kind;
        const char* text;
    };
    // Each price failure with the line shown in place of a cost. Kinds 22 and 24 tell the member
    // what to do about the key, while 13 gets the general wording.
    for (const auto& l : std::vector<Line>{
             {10, "Estimated cost: unavailable, the cloud didn't answer"},
             {9, "Estimated cost: unavailable, too many requests right now"},
             {22, "This workspace has no key for this provider. Add your own key in Integrations."},
             {24, "This provider isn't priced per row on Zevadev credits. Use your own key in "
                  "Integrations."},
             {30, "Estimated cost: unavailable, reopen the workspace"},
             {13, "Estimated cost: unavailable right now"},
         })
        EXPECT_EQ(run_budget_modal_texts(on_credits(std::nullopt, l.kind), all, std::nullopt)
                      .estimate_line,
                  l.text)
            << int(l.kind);
    // The force flag comes from the preview, the rows from the mode. The range prints 1200 without
    // a separator, unlike the row and credit limits, which are grouped.
    auto first = on_credits(5);
    first.force = true;
    EXPECT_EQ(run_budget_modal_texts(first, Mode{rm::Range{3, 1200}}, std::nullopt).title,
              "Force run Email on rows 3\u20131200?")
        << "the scope's counts are not grouped";
}

TEST(CloudRunTexts, CloudTableRunModalLines) {
    // Three stages of up to 1,200 rows and 2,400 credits each. The totals are set by hand and
    // agree with them: 3 * 1,200 = 3,600 calls and 3 * 2,400 = 7,200 credits.
    dc::CloudTableRunPreview three;
    for (const char* name : {"Email", "Phone", "Title"})
        three.stages.push_back({std::string("fld_") + name, name, "p", {}, 1200, 2400});
    three.max_calls = 3600;
    three.max_credits = 7200;
    // The second argument decides the title. A mode makes it a forced run with its scope named;
    // nullopt, as in the two previews below, gives a plain "Run".
    auto t = cloud_table_run_modal_texts(three, Mode{rm::All{}});
    EXPECT_EQ(t.title, "Force run 3 columns on all rows?");
    EXPECT_EQ(t.lines, (std::vector<std::string>{"1. Email \u00b7 up to 1,200 rows",
                                                 "2. Phone \u00b7 up to 1,200 rows",
                                                 "3. Title \u00b7 up to 1,200 rows"}));
    EXPECT_EQ(t.summary, "Up to 3,600 calls and 7,200 credits in all. Rows that already have a "
                         "result are not called again.");

    // A single stage is named in the title; any other number of stages, zero included, is given as
    // a count.
    dc::CloudTableRunPreview one;
    one.stages.push_back({"fld_e", "Email", "p", {}, 5, 5});
    EXPECT_EQ(cloud_table_run_modal_texts(one, std::nullopt).title, "Run Email?");

    // Nothing would run, yet the modal still has to explain itself: first why the column is left
    // out, then that an approval is needed.
    dc::CloudTableRunPreview skipped;
    skipped.skipped.push_back({"fld_p", "Phone", 22});
    skipped.approval_required = true;
    t = cloud_table_run_modal_texts(skipped, std::nullopt);
    EXPECT_EQ(t.title, "Run 0 columns?");
    EXPECT_EQ(t.lines, (std::vector<std::string>{
                           "Phone won't run. " +
                               std::string(dc::cloud_run_failure_message(22)),
                           "Your role needs an approval to start this run."}));
}

// Two decisions that the start of a run depends on: whether a table run must ask first, and
// whether a loaded balance is still good enough to show.
TEST(CloudRunTexts, WhatNeedsConfirmationAndAKnownBalance) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the cases may not capture anything.
        void (*arrange)(dc::CloudTableRunPreview&);
        bool confirm;
    };
    for (const auto& c : std::vector<Case>{
             {"plain", [](dc::CloudTableRunPreview&) {}, false},
             {"approval", [](dc::CloudTableRunPreview& p) { p.approval_required = true; }, true},
             {"skipped", [](dc::CloudTableRunPreview& p) { p.skipped.push_back({}); }, true},
             {"forced column", [](dc::CloudTableRunPreview& p) { p.force_column_ids = {"f"}; },
              true},
             {"forced all rows", [](dc::CloudTableRunPreview& p) { p.force = true; }, true},
             {"forced first ten",
              [](dc::CloudTableRunPreview& p) {
                  p.force = true;
                  p.run_mode = {rm::First{10}};
              },
              false},
         }) {
        dc::CloudTableRunPreview p;
        // Set before `arrange`, so a case can replace it. The mode matters together with force:
        // forcing all rows asks first, forcing the first ten does not.
        p.run_mode = {rm::All{}};
        c.arrange(p);
        EXPECT_EQ(dc::cloud_table_run_needs_confirmation(p), c.confirm) << c.name;
    }
    // One time point for all the snapshots, passed in as the present, so the results do not depend
    // on how long the test takes.
    const auto now = std::chrono::steady_clock::now();
    const auto later = now + std::chrono::seconds(5);
    const auto earlier = now - std::chrono::nanoseconds(1);
    struct Snapshot {
        const char* name;
        std::optional<dc::CloudCreditSnapshot> snapshot;
        std::optional<std::int64_t> balance;
    };
    // A balance is known only if the snapshot is there, is not marked invalid, holds a number and
    // has a deadline that has not passed. A missing deadline counts as stale, not as valid for
    // ever.
    for (const auto& c : std::vector<Snapshot>{
             {"none loaded", std::nullopt, std::nullopt},
             {"fresh", dc::CloudCreditSnapshot{false, 12, later}, 12},
             {"marked invalid", dc::CloudCreditSnapshot{true, 12, later}, std::nullopt},
             {"stale by a nanosecond", dc::CloudCreditSnapshot{false, 12, earlier}, std::nullopt},
             {"no deadline", dc::CloudCreditSnapshot{false, 12, std::nullopt}, std::nullopt},
             {"no balance", dc::CloudCreditSnapshot{false, std::nullopt, later}, std::nullopt},
         })
        EXPECT_EQ(dc::known_credit_balance(c.snapshot, now), c.balance) << c.name;
}

// A shown cloud workspace: the stand-in of its runs controller side is only a marker here.
class CloudShownWorkspace : public dc::OpenedCloudWorkspace {
public:
    std::optional<std::string> check_run_identity() override { return "ZEVADEV_AUTH_UNSIGNED"; }
    bool prepare_carry_target() override { return false; }
    std::optional<std::string> carry_local_keys() override { return std::nullopt; }
    bool defer_key_carrying() override { return false; }
    std::shared_ptr<dc::CloudRunsController> create_cloud_runs_controller(
        dc::RunsChangedNotifier) override {
        return nullptr;
    }
};

// Opens a table in the headless shell and then puts a cloud workspace and the scripted client
// behind it. Tests set the script's answers, start a run through act(), and read the outcome from
// the modals, the notice and the recorded calls.
class CloudRunFlowTest : public ShellFrameTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, since it prepares the shell. The table is made and
        // opened before the cloud workspace is put in place, so the fixture needs no cloud to load
        // it.
        ShellFrameTest::SetUp();
        table_ = make_tables({"Leads"}).at(0);
        open();
        cloud_ = std::make_shared<FakeCloud>();
        change([&](Shell& s) {
            s.open_cloud_workspace = std::make_shared<CloudShownWorkspace>();
            s.cloud_client = cloud_;
        });
    }
    template <class F>
    void act(F f) {
        // The action gets the shell and the window inside one update and asks for a redraw.
        // settle() comes after the update has ended, so the caller's checks see what the started
        // work led to.
        shell_.update([&](Shell& s, ui::EntityContext& cx) {
            f(s, h_->window());
            cx.notify();
        });
        settle();
    }
    std::optional<std::string> run_notice() {
        return shell_.read([](const Shell& s) { return s.run_error; });
    }
    // Counts attempts, refused ones included. It takes the lock itself and must not be called
    // while the test holds it.
    std::size_t launches() {
        std::lock_guard lock(cloud_->mutex);
        return cloud_->launched.size();
    }
    int groups_started() {
        std::lock_guard lock(cloud_->mutex);
        return cloud_->groups_started;
    }
    std::string table_;
    // Shared with the shell, so the script can be changed and read while runs are under way. It
    // also lets a test take the client away and put it back.
    std::shared_ptr<FakeCloud> cloud_;
};

TEST_F(CloudRunFlowTest, ColumnRunsLaunchAtOnceOrAfterTheBudgetModal) {
    // The workspace's own key: no price, no modal, the notice cleared by the launch.
    change([](Shell& s) { s.run_error = "earlier"; });
    act([](Shell& s, ui::Window& w) { run_column_with_scope(s, "fld_email", {Kind::All}, w); });
    // The default preview has no approved credits, which makes it an own-key run: it is launched
    // as it is, without a price or a modal.
    EXPECT_EQ(launches(), 1u);
    EXPECT_FALSE(h_->find("run-budget-modal"));
    EXPECT_FALSE(run_notice());
    {
        std::lock_guard lock(cloud_->mutex);
        ASSERT_EQ(cloud_->previews.size(), 1u);
        EXPECT_EQ(cloud_->previews[0].options.mode, Mode{rm::All{}});
        EXPECT_FALSE(cloud_->previews[0].options.force);
    }

    // Force run all asks in the budget modal, not in the local confirm; Cancel sends nothing.
    cloud_->preview_answer = on_credits(40);
    // The preview prices the run at 40, and this is the reply to the preparation capped at that
    // price. The modal is built from this reply, so it needs the force flag for its "Force run"
    // texts.
    auto second = on_credits(std::nullopt);
    second.approved_credits = 40;
    second.force = true;
    cloud_->prepare_answer = second;
    // An hour ahead keeps the balance fresh for the length of the test. 25 is below the estimate
    // of 40, so the modal must show the warning.
    change([](Shell& s) {
        s.credit_snapshot =
            dc::CloudCreditSnapshot{false, 25, std::chrono::steady_clock::now() + std::chrono::hours(1)};
    });
    act([](Shell& s, ui::Window& w) { run_column_with_scope(s, "fld_email", {Kind::ForceAll}, w); });
    ASSERT_TRUE(h_->find("run-budget-modal"));
    EXPECT_FALSE(h_->find("confirm")) << "no local confirm in the cloud";
    EXPECT_EQ(text("cloud-run-title"), "Force run Email on all rows?");
    EXPECT_EQ(text("cloud-run-estimated-credits"), "Estimated cost: up to 40 credits");
    EXPECT_EQ(text("cloud-run-credit-balance"), "Balance: 25 credits, less than the estimate");
    EXPECT_EQ(text("cloud-run-approval-start"), "Force run");
    ASSERT_TRUE(h_->click("cloud-run-approval-cancel"));
    settle();
    EXPECT_FALSE(h_->find("run-budget-modal"));
    // Still the one launch of the own-key run: pricing and cancelling have not started anything.
    EXPECT_EQ(launches(), 1u);

    act([](Shell& s, ui::Window& w) { run_column_with_scope(s, "fld_email", {Kind::ForceAll}, w); });
    // Changed while the modal is open, so the estimate succeeds and just the launch is refused.
    // The modal closes all the same, and the reason goes to the notice.
    cloud_->launch_answer = 18;
    ASSERT_TRUE(h_->click("cloud-run-approval-start"));
    settle();
    EXPECT_FALSE(h_->find("run-budget-modal"));
    ASSERT_EQ(launches(), 2u);
    // The script's reply had no estimate, so 40 here shows that the completed preparation was
    // launched and not the first preview, which was capped at one credit.
    EXPECT_EQ(cloud_->launched.back().estimated_credits, 40u) << "the capped preparation is sent";
    EXPECT_EQ(run_notice(), "Not enough credits for this run.");

    // A failed estimate opens nothing.
    cloud_->preview_answer = on_credits(0);
    // An estimate of zero is treated as a changed price, so the flow stops before the modal. The
    // notice replaces the one about missing credits, and the launch count stays at two.
    act([](Shell& s, ui::Window& w) { run_column_with_scope(s, "fld_email", {Kind::ForceAll}, w); });
    EXPECT_FALSE(h_->find("run-budget-modal"));
    EXPECT_EQ(run_notice(), "The price for this run changed. Review it again before running.");
    EXPECT_EQ(launches(), 2u);
}

// Each scope is checked as the mode and force flag sent to the cloud, then by whether a modal
// comes up. The first ten and a range are sent as forced, a plain run of all rows is not, and of
// these four only forcing all rows has to be confirmed.
TEST_F(CloudRunFlowTest, TableRunsMapTheScopeAndConfirmOnlyWhatNeedsIt) {
    struct Case {
        const char* name;
        RunScope scope;
        Mode mode;
        bool force;
        bool modal;
    };
    dc::CloudTableRunPreview plain;
    plain.stages.push_back({"fld_e", "Email", "p", {}, 12, 12});
    cloud_->group_answer = plain;
    int started = 0;
    for (const auto& c : std::vector<Case>{
             {"first ten", {Kind::FirstTen}, {rm::First{10}}, true, false},
             {"all rows", {Kind::All}, {rm::All{}}, false, false},
             {"force all", {Kind::ForceAll}, {rm::All{}}, true, true},
             {"a range", {Kind::Range, 3, 9}, {rm::Range{3, 9}}, true, false},
         }) {
        {
            std::lock_guard lock(cloud_->mutex);
            // The answer repeats the mode and the force flag because the need to confirm is judged
            // from the preview that comes back, not from the scope that was clicked.
            dc::CloudTableRunPreview answer = plain;
            answer.run_mode = c.mode;
            answer.force = c.force;
            cloud_->group_answer = answer;
        }
        act([&](Shell& s, ui::Window& w) { start_table_run(s, c.scope, w); });
        {
            std::lock_guard lock(cloud_->mutex);
            ASSERT_FALSE(cloud_->groups.empty()) << c.name;
            const auto& g = cloud_->groups.back();
            EXPECT_EQ(g.table_id, table_) << c.name;
            // No targets means the whole table, not one chosen column.
            EXPECT_FALSE(g.targets) << c.name;
            EXPECT_EQ(g.mode, c.mode) << c.name;
            EXPECT_EQ(g.force, c.force) << c.name;
        }
        EXPECT_EQ(h_->find("cloud-table-run-modal").has_value(), c.modal) << c.name;
        if (c.modal) {
            EXPECT_EQ(text("cloud-table-run-title"), "Force run Email on all rows?");
            ASSERT_TRUE(h_->click("cloud-table-run-start"));
            settle();
        }
        // Raised once in each round, so a run started twice, or one started before its modal was
        // confirmed, breaks the count.
        EXPECT_EQ(groups_started(), ++started) << c.name;
        EXPECT_FALSE(run_notice()) << c.name;
    }

    // A preparation failure and a start failure end in the notice.
    cloud_->group_answer = std::unexpected(dc::CloudRunFailure(29));
    act([](Shell& s, ui::Window& w) { start_table_run(s, {Kind::All}, w); });
    EXPECT_EQ(run_notice(), "Cloud jobs aren't enabled for this workspace yet.");
    // The working answer is put back, so this time the preparation passes and the failure can only
    // come from the start. `plain` needs no confirmation, so no click is required.
    cloud_->group_answer = plain;
    cloud_->group_start_answer = 18;
    act([](Shell& s, ui::Window& w) { start_table_run(s, {Kind::All}, w); });
    EXPECT_EQ(run_notice(), "Not enough credits for this run.");
}

// Both entry points are tried without a client, then a table run with a client but no valid table.
// Each must end in the same notice and send nothing.
TEST_F(CloudRunFlowTest, NotReadyWithoutAClientOrAnActiveTable) {
    change([](Shell& s) { s.cloud_client.reset(); });
    act([](Shell& s, ui::Window& w) { run_column_with_scope(s, "fld_email", {Kind::ForceAll}, w); });
    EXPECT_EQ(run_notice(), "Cloud runs are not ready yet.");
    EXPECT_FALSE(h_->find("run-budget-modal"));
    // Cleared so that the same text below has to come from the table run and is not left over from
    // the column run.
    change([](Shell& s) { s.run_error.reset(); });
    act([](Shell& s, ui::Window& w) { start_table_run(s, {Kind::All}, w); });
    EXPECT_EQ(run_notice(), "Cloud runs are not ready yet.");

    change([&](Shell& s) {
        s.cloud_client = cloud_;
        s.run_error.reset();
        // The fixture made one table, so index 5 points at none. The client is back, which leaves
        // the table as the only reason to refuse.
        s.active_table = 5;
    });
    act([](Shell& s, ui::Window& w) { start_cloud_table_run(s, std::nullopt, {Kind::All}, w); });
    EXPECT_EQ(run_notice(), "Cloud runs are not ready yet.");
    // Nothing may have reached the cloud in any of the three attempts. The lock is kept to the
    // end, as no helper that takes it is called after this.
    std::lock_guard lock(cloud_->mutex);
    EXPECT_TRUE(cloud_->previews.empty());
    EXPECT_TRUE(cloud_->groups.empty());
}

TEST_F(CloudRunFlowTest, RoutingByTheWaterfallCheck) {
    // A waterfall step run from one cell is refused; from a menu the last column runs as a table
    // run; a column outside any waterfall goes to the estimate.
    act([&](Shell& s, ui::Window& w) {
        // Built by hand, since the table holds no waterfall. The request names the step, while the
        // column passed beside it is the last one of the waterfall.
        CloudRunRequest r;
        r.table_id = table_;
        r.column_id = "fld_step";
        r.client = s.cloud_client;
        r.shell = s.self;
        r.window = &w;
        route_cloud_column_run(s, "fld_last", r, {Kind::SingleRow}, w);
    });
    EXPECT_EQ(run_notice(), "On Cloud, a waterfall step runs from its column's Run menu.");
    act([&](Shell& s, ui::Window& w) {
        // Only the window is filled in. The run goes by the last column passed beside the request,
        // so the step's own ids are not needed.
        CloudRunRequest r;
        r.window = &w;
        route_cloud_column_run(s, "fld_last", r, {Kind::FirstTen}, w);
    });
    {
        std::lock_guard lock(cloud_->mutex);
        ASSERT_EQ(cloud_->groups.size(), 1u);
        // One target, the last column, with the scope's ten rows. The empty previews show that a
        // waterfall does not go through the column estimate.
        EXPECT_EQ(cloud_->groups[0].targets, std::vector<std::string>{"fld_last"});
        EXPECT_EQ(cloud_->groups[0].mode, Mode{rm::First{10}});
        EXPECT_TRUE(cloud_->previews.empty());
    }
    EXPECT_FALSE(run_notice());
    // Not a waterfall (the table holds none): a cell run is estimated for its one record.
    act([&](Shell& s, ui::Window& w) {
        // This request has the form used for local column runs and already carries its mode. The
        // single record has to survive the change into cloud run options.
        desktop_runtime::ColumnRunRequest r;
        r.table_id = table_;
        r.column_id = "fld_plain";
        r.run_mode = {rm::Record{"rec_1"}};
        start_cloud_column_run(s, std::move(r), {Kind::SingleRow}, w);
    });
    std::lock_guard lock(cloud_->mutex);
    // The earlier waterfall calls made no preview, so the one recorded here belongs to this cell
    // run.
    ASSERT_EQ(cloud_->previews.size(), 1u);
    EXPECT_EQ(cloud_->previews[0].options.mode, Mode{rm::Record{"rec_1"}});
    EXPECT_EQ(cloud_->launched.size(), 1u) << "no confirm flag for one row";
}

}  // namespace
}  // namespace zevadev::app
