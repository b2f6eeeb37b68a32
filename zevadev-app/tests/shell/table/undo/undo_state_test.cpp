// Undo state, undo checks, reverts and the newest commit's id over a real workspace on the
// headless harness: answers that finish out of order, the revert's one-at-a-time rule, its
// conflict prompt and what a table switch does to the held targets.
#include <gtest/gtest.h>

#include "shell/chrome/history_state.hpp"
#include "shell/history/history_actions.hpp"
#include "shell/shell_window_fixture.hpp"
#include "shell/table/undo/table_revert.hpp"
#include "shell/table/undo/undo_state.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"

namespace zevadev::app {
namespace {

namespace rt = desktop_runtime;

// Opens a workspace with two tables, adds two rows to the first one through the UI, and checks how
// undo, redo and restore behave on that history. Some tests call the state functions directly with
// generation numbers and table ids, so late or misdirected answers are replayed in a fixed order.
// Others click the real controls, settle, and then compare the status bar with the shell's state.
// The tests share the commits made in the set-up: newest first, entry 0 is the second added row,
// entry 1 the first, and entry 2 came before both.
class UndoStateTest : public ShellFrameTest {
protected:
    // The tables are created before open(), so the shell finds both when it starts. An ASSERT that
    // fails here stops the test before its body runs.
    void SetUp() override {
        ShellFrameTest::SetUp();
        ids_ = make_tables({"Leads", "Other"});
        open();
        // Two rows are the least that separate the outcomes checked below: a refused or dropped
        // revert leaves "2 / 2 rows", a successful one "1 / 1 rows".
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(h_->click("add-row"));
            // Settling inside the loop lets the first change finish before the second click.
            settle();
        }
    }
    ui::Executors& executors() { return h_->app().executors(); }
    // In creation order: ids_[0] is Leads, ids_[1] is Other. The tests also rely on this order
    // matching the shell's table indexes 0 and 1.
    std::vector<std::string> ids_;
};

// Builds the success value for apply_undo_state; a failed read is passed as std::unexpected
// instead. An empty optional means there is nothing to undo or redo.
rt::UndoState targets(std::optional<std::string> undo, std::optional<std::string> redo) {
    return rt::UndoState{std::move(undo), std::move(redo)};
}

TEST_F(UndoStateTest, OnlyTheNewestRefreshsAnswersLand) {
    const std::string leads = ids_[0];
    change([&](Shell& s) {
        // Has to be read before the refresh, which raises the counter. With 4 before and 5 after,
        // answers tagged 4 are late and answers tagged 5 are current.
        const std::uint64_t older = s.history_generation;
        refresh_history_state(s, h_->app());
        const std::uint64_t newer = s.history_generation;
        ASSERT_GT(newer, older);
        // The newer read lands first; the older one, finishing last, must not replace it.
        apply_undo_state(s, newer, leads, targets("new", std::nullopt), executors());
        // Differs from the held state in both fields, so a late answer that got through would show
        // in the undo target and in the redo target.
        apply_undo_state(s, older, leads, targets("old", "old-redo"), executors());
        EXPECT_EQ(s.undo_target, "new");
        EXPECT_EQ(s.redo_target, std::nullopt);
        // A read made for another table is not this table's state.
        apply_undo_state(s, newer, ids_[1], targets("other", std::nullopt), executors());
        // The generation was current this time, so the table id alone has to turn the answer away.
        EXPECT_EQ(s.undo_target, "new");
        EXPECT_EQ(s.undo_table_id, leads);

        // An undo check asked before the answers were emptied is dropped.
        store_undo_blocker(s, older, leads, "c1", rt::UndoCheck{"stale reason"});
        // A null pointer means no answer is held for this commit. That is different from a held
        // answer without a reason, which means the commit can be undone.
        EXPECT_EQ(find_undo_blocker(s, leads, "c1"), nullptr);
        store_undo_blocker(s, newer, leads, "c1", rt::UndoCheck{});
        ASSERT_NE(find_undo_blocker(s, leads, "c1"), nullptr);
        EXPECT_FALSE(*find_undo_blocker(s, leads, "c1")) << "can be undone";
        // A failed check is a reason in its own words.
        store_undo_blocker(s, newer, leads, "c2",
                           std::unexpected(rt::CommandError(model::StorageError::storage_failed())));
        ASSERT_NE(find_undo_blocker(s, leads, "c2"), nullptr);
        EXPECT_EQ(*find_undo_blocker(s, leads, "c2"), "storage failed");
        // The next applied read empties every answer.
        apply_undo_state(s, newer, leads, targets("new", std::nullopt), executors());
        // The answers go even though the generation and the undo target are the same as before, so
        // checks have to be asked again after an applied read.
        EXPECT_TRUE(s.undo_blockers.empty());

        // A failed read offers nothing to undo.
        apply_undo_state(s, newer, leads,
                         std::unexpected(rt::CommandError(model::StorageError::storage_failed())),
                         executors());
        // The earlier "new" target is not kept as a fallback when the current read fails.
        EXPECT_FALSE(s.undo_target);
        EXPECT_FALSE(s.redo_target);
    });
}

// apply_latest_commit takes two counters, one for the table load and one for the history refresh.
// The cases make one of them stale at a time to show that either is enough to drop an answer.
TEST_F(UndoStateTest, TheNewestCommitIdFollowsTheLatestRefreshOfTheLatestLoad) {
    // After the rows were added the status bar shows the newest change's short id.
    const auto shown = shell_.read([](const Shell& s) { return s.latest_commit_short_id; });
    ASSERT_TRUE(shown);
    EXPECT_EQ(text("status-commit"), *shown);
    change([&](Shell& s) {
        // Read before the refresh and still current after it: a history refresh moves
        // history_generation and leaves the load counter alone.
        const auto load = s.load_generation;
        const auto older = s.history_generation;
        refresh_history_state(s, h_->app());
        const auto newer = s.history_generation;
        struct Case {
            const char* name;
            std::uint64_t load, history;
            // Success with an empty optional is a table without commits; the error side is a read
            // that failed. Both end with no id shown.
            std::expected<std::optional<std::string>, model::StorageError> result;
            std::optional<std::string> expected;
        };
        const Case cases[] = {
            {"newest lands", load, newer, std::optional<std::string>("abc1234"), "abc1234"},
            {"older refresh finishing last", load, older, std::optional<std::string>("old0000"),
             "abc1234"},
            {"an earlier table load", load - 1, newer, std::optional<std::string>("xyz0000"),
             "abc1234"},
            {"a table without commits", load, newer, std::optional<std::string>(), std::nullopt},
            {"a failed read hides the id", load, newer,
             std::unexpected(model::StorageError::storage_failed()), std::nullopt},
        };
        for (const auto& c : cases) {
            // Puts a known id in place, so a dropped answer is seen as "abc1234" surviving
            // "old0000" or "xyz0000".
            if (c.expected) s.latest_commit_short_id = "abc1234";
            // The cases hold a StorageError, but the function takes the error as text, so the
            // error side is converted with display() and the value side is rewrapped.
            apply_latest_commit(s, c.load, c.history,
                                c.result ? std::expected<std::optional<std::string>, std::string>(
                                               *c.result)
                                         : std::unexpected(c.result.error().display()));
            EXPECT_EQ(s.latest_commit_short_id, c.expected) << c.name;
        }
    });
}

TEST_F(UndoStateTest, TargetsHeldForTheTableJustLeftRevertNothing) {
    // Taken while Leads is still shown, so it is a real commit that could be reverted there.
    const auto undo = shell_.read([](const Shell& s) { return s.undo_target; });
    ASSERT_TRUE(undo);
    // The other table is shown, but the answer for it has not arrived yet.
    change([&](Shell& s) {
        s.open_table_at(1, false, h_->app());
        // Puts the Leads target back by hand after the switch. This recreates the moment when the
        // shown table and the held target disagree, which undo_table_id exists to detect.
        s.undo_table_id = ids_[0];
        s.undo_target = *undo;
        run_table_undo_action(s, false, h_->window());
        EXPECT_FALSE(s.revert_in_flight) << "no revert of the table just left";
    });
    // The answer for the new table has since replaced the id that was put back above.
    shell_.read([&](const Shell& s) { EXPECT_EQ(s.undo_table_id, ids_[1]); });
    EXPECT_EQ(text("status-rows"), "0 / 0 rows");
}

TEST_F(UndoStateTest, OneRevertAtATimeAndTheButtonsSayWhy) {
    change([](Shell& s) { s.history_panel_open = true; });
    // The menu of entry 0, the commit that added the second row.
    ASSERT_TRUE(h_->click("history-overflow:0"));
    settle();
    ASSERT_TRUE(h_->find("history-undo"));
    // Set by hand, so the busy state holds still while the buttons are inspected. No revert is
    // running that would clear it, hence the reset further down.
    change([](Shell& s) { s.revert_in_flight = true; });
    for (const char* id :
         {"history-undo", "history-restore", "history-fork", "history-open-version"}) {
        ASSERT_TRUE(h_->find(id)) << id;
        EXPECT_TRUE(h_->find(id)->disabled) << id;
        EXPECT_EQ(h_->find(id)->tooltip, "Waiting for the last change to finish.") << id;
    }
    EXPECT_TRUE(h_->find("table-undo")->disabled);
    // A request while one runs is dropped: the table keeps its rows.
    change([&](Shell& s) {
        // Uses the real undo target, so the flag is the reason nothing happens and not an unknown
        // commit.
        start_table_revert(s, ids_[0], *s.undo_target, false, false, h_->window());
    });
    EXPECT_EQ(text("status-rows"), "2 / 2 rows");
    change([](Shell& s) { s.revert_in_flight = false; });
    // The same menu item works again once the flag is down: undoing the second added row takes the
    // table from 2 rows to 1.
    ASSERT_TRUE(h_->click("history-undo"));
    settle();
    EXPECT_EQ(text("status-rows"), "1 / 1 rows");
    shell_.read([](const Shell& s) {
        // The finished revert lowers the flag itself; if it stayed up, later requests would be
        // dropped.
        EXPECT_FALSE(s.revert_in_flight);
        EXPECT_TRUE(s.redo_target) << "the undo can be redone";
    });
}

TEST_F(UndoStateTest, ARefusedRevertShowsItsSentenceAndLeavesTheTable) {
    change([&](Shell& s) {
        // No revert is in flight, so this request gets past the one-at-a-time rule and fails on
        // the unknown commit id.
        start_table_revert(s, ids_[0], "no_such_commit", false, false, h_->window());
    });
    EXPECT_EQ(text("status-rows"), "2 / 2 rows");
    shell_.read([](const Shell& s) {
        ASSERT_TRUE(s.table_error);
        EXPECT_FALSE(s.table_error->empty());
        // A failure has to release the flag just as a success does.
        EXPECT_FALSE(s.revert_in_flight);
    });
}

TEST_F(UndoStateTest, RestoreAsksFirstAndItsAlternativeOnlyOpensTheVersion) {
    change([](Shell& s) { s.history_panel_open = true; });
    ASSERT_EQ(h_->find_prefix("history-row:").size(), 3u);
    // Entry 1 is the state after the first added row, so restoring to it must leave one row. It is
    // copied here because the restore below adds a new entry at the front.
    const auto first_row = shell_.read([](const Shell& s) { return s.history.entries.at(1); });
    // Used twice, because choosing the alternative answers the prompt without restoring. A failed
    // ASSERT inside leaves the lambda, not the whole test.
    auto open_restore = [&] {
        ASSERT_TRUE(h_->click("history-overflow:1"));
        settle();
        ASSERT_TRUE(h_->click("history-restore"));
        settle();
        EXPECT_EQ(text("confirm-message"), "Restore to " + first_row.short_id + "?");
        EXPECT_EQ(text("confirm-body"),
                  "Your later changes stay in history and can be restored.\nRestore changes this "
                  "table. Fork keeps this table and starts a new one from that version.");
    };
    open_restore();
    ASSERT_TRUE(h_->click("confirm-alternative"));
    settle();
    EXPECT_EQ(text("status-rows"), "2 / 2 rows") << "opening the version changes nothing";
    shell_.read([&](const Shell& s) {
        ASSERT_TRUE(s.version_preview);
        EXPECT_EQ(s.version_preview->commit_id, first_row.commit_id);
    });

    open_restore();
    // Confirmed while the preview from the first round is still open, which is what lets the test
    // see the restore close it.
    ASSERT_TRUE(h_->click("ok"));
    settle();
    EXPECT_EQ(text("status-rows"), "1 / 1 rows");
    shell_.read([](const Shell& s) {
        EXPECT_FALSE(s.version_preview) << "a restore closes the preview";
        EXPECT_FALSE(s.table_error);
        // A restore adds a commit on top of the history instead of removing the later ones.
        EXPECT_EQ(s.history.entries.front().kind, storage::CommitKind::reverted_to_version);
        EXPECT_EQ(s.latest_commit_short_id, s.history.entries.front().short_id);
    });
}

TEST_F(UndoStateTest, OpenAtThisVersionSwitchesToItsTableAndShowsTheNewestRequest) {
    change([](Shell& s) { s.history_panel_open = true; });
    // Copied while Leads is shown, because s.history follows the active table and the test
    // switches away next.
    const auto entries = shell_.read([](const Shell& s) { return s.history.entries; });
    ASSERT_EQ(entries.size(), 3u);
    change([&](Shell& s) {
        // With the panel closed and the other table active, opening a version has to bring back
        // both.
        s.history_panel_open = false;
        s.select_table(1, h_->app());
    });
    // Two requests from the other table: the later one is what shows, whichever read ends last.
    const auto self = shell_.read([](const Shell& s) { return s.self; });
    // Both requests are made before settling, so two reads are pending together. They differ in
    // commit and label, which shows which one won.
    open_history_version(self, h_->window(), ids_[0], entries[2].commit_id, "first");
    open_history_version(self, h_->window(), ids_[0], entries[1].commit_id, "second");
    settle();
    shell_.read([&](const Shell& s) {
        EXPECT_TRUE(s.history_panel_open);
        ASSERT_TRUE(s.active_table_entry());
        EXPECT_EQ(s.active_table_entry()->id, ids_[0]);
        ASSERT_TRUE(s.version_preview);
        EXPECT_EQ(s.version_preview->commit_id, entries[1].commit_id);
        EXPECT_EQ(s.version_preview->label, "second");
    });
    // A refused read shows its sentence and keeps the preview shown before.
    open_history_version(self, h_->window(), ids_[0], "commit_missing", "gone");
    settle();
    shell_.read([&](const Shell& s) {
        EXPECT_TRUE(s.table_error);
        ASSERT_TRUE(s.version_preview);
        EXPECT_EQ(s.version_preview->label, "second");
    });
}

TEST(RevertConflictMessage, ListsTheStoresLinesOrOneLinePerCell) {
    using NC = rt::version_outcome::NeedsConfirmation;
    // Ends with a line break, so a conflict that lists nothing gives exactly this text.
    const std::string head = "Later changes touched the same cells, so this was not undone:\n";
    struct Case {
        const char* name;
        NC conflict;
        std::string expected;
    };
    // A cell is a row and field pair and an empty half is left out: {"r2", ""} becomes "row r2"
    // and {"", "f3"} becomes "field f3". When the store supplies lines, the cells are not listed
    // at all.
    const Case cases[] = {
        {"cells", NC{{{"r1", "f1"}, {"r2", ""}, {"", "f3"}}, {}},
         head + "row r1, field f1\nrow r2\nfield f3"},
        {"lines win over cells", NC{{{"r1", "f1"}}, {"Rows added", "Field renamed"}},
         head + "Rows added\nField renamed"},
        {"nothing listed", NC{}, head},
    };
    for (const auto& c : cases) EXPECT_EQ(revert_conflict_message(c.conflict), c.expected) << c.name;
}

}  // namespace
}  // namespace zevadev::app
