/*
 * Checks deleting ticked rows, from the selection label and the confirmation to the background job
 * and what its result does to the grid. A selection snapshot becomes a row scope, the job deletes
 * that scope and counts the rows again, and a decision function turns the result into the change
 * the owner applies. The first tests cover these steps as plain functions. The flow tests join
 * them in a small host with a real store, where a busy flag and a table generation guard against
 * repeated or late results.
 */
#include "shell/edit/row_deletion.hpp"

#include <gtest/gtest.h>

#include "edit_test_store.hpp"
#include "shell/edit/confirm_dialog.hpp"
#include "zevadev/storage/tables/row_selections.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

using desktop_runtime::TableRowCounts;

TEST(SelectionLabel, CountsWithGroupingAndTheAllMatchingSuffix) {
    EXPECT_EQ(selection_label(1, false), "1 row selected");
    EXPECT_EQ(selection_label(2, false), "2 rows selected");
    EXPECT_EQ(selection_label(1234, false), "1,234 rows selected");
    EXPECT_EQ(selection_label(1204, true), "1,204 rows selected (all matching current view)");
    EXPECT_EQ(selection_label(1'000'000, false), "1,000,000 rows selected");
    EXPECT_EQ(delete_rows_title(1), "Delete 1 row?");
    EXPECT_EQ(delete_rows_title(3), "Delete 3 rows?");
}

// An empty snapshot gives no scope, so there is nothing to start a job with. Ticked ids come out
// sorted, whatever order they were ticked in. With all_matching set, the scope carries the count
// and digest of the rows shown instead of a list of ids.
TEST(RowScopeOf, TakesTheIdsOrTheShownSnapshot) {
    EXPECT_FALSE(row_scope_of({}).has_value());
    SelectionSnapshot rows;
    rows.record_ids = {"rec_b", "rec_a"};
    auto scope = row_scope_of(rows);
    ASSERT_TRUE(scope.has_value());
    const auto* ids = std::get_if<desktop_runtime::RowScope::Rows>(&scope->scope);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids->record_ids, (std::vector<std::string>{"rec_a", "rec_b"}));
    SelectionSnapshot all;
    all.all_matching = true;
    all.matched_count = 7;
    all.ids_digest = "abc";
    scope = row_scope_of(all);
    const auto* matching = std::get_if<desktop_runtime::RowScope::AllMatching>(&scope->scope);
    ASSERT_NE(matching, nullptr);
    EXPECT_EQ(matching->shown, (storage::RowSelection{7, "abc"}));
}

TEST(DeleteApply, EachOutcomeOfTheJob) {
    // Matching rows first, then all rows of the table: 10 of 12.
    const TableRowCounts before{10, 12};
    const DeleteJobResult done{3, TableRowCounts{7, 9}};
    // A failed deletion carries no counts at all, since no recount follows it.
    const DeleteJobResult failed{std::unexpected(std::string("invalid records")), std::nullopt};
    // Here the rows are gone but the recount failed, so the new counts have to be worked out from
    // the old ones: 10 - 3 = 7 matching and 12 - 3 = 9 in total, with a retry asked for.
    const DeleteJobResult uncounted{
        3, std::unexpected(std::string("Workspace store is unavailable."))};
    using K = DeleteApply::Kind;
    struct Case {
        const char* name;
        std::uint64_t current;
        bool same_table;
        DeleteJobResult result;
        K kind;
        std::optional<std::string> error;
        TableRowCounts counts;
        bool retry;
    };
    // The job starts at generation 5. A current value of 6 means the table was loaded or switched
    // in the meantime, so its counts no longer apply: a finished deletion then clears the
    // selection if the same table is shown and is dropped otherwise. A late failure is dropped
    // even for the same table.
    const std::vector<Case> cases = {
        {"done and counted", 5, true, done, K::Deleted, std::nullopt, {7, 9}, false},
        {"failed", 5, true, failed, K::Failed, "invalid records", {}, false},
        {"done but the recount failed: done, estimated, asked again",
         5,
         true,
         uncounted,
         K::Deleted,
         std::nullopt,
         {7, 9},
         true},
        {"done for a table shown again", 6, true, done, K::ClearSelection, std::nullopt, {}, false},
        {"done for another table", 6, false, done, K::Drop, std::nullopt, {}, false},
        {"failure after a switch", 6, true, failed, K::Drop, std::nullopt, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto apply = decide_delete_apply(5, c.current, c.same_table, c.result, before);
        EXPECT_EQ(apply.kind, c.kind);
        EXPECT_EQ(apply.table_error, c.error);
        // Counts carry meaning for Deleted alone; the other cases leave them empty in the table
        // above.
        if (c.kind == K::Deleted) {
            EXPECT_EQ(apply.counts.matching, c.counts.matching);
            EXPECT_EQ(apply.counts.total, c.counts.total);
        }
        EXPECT_EQ(apply.retry_count, c.retry);
    }
}

// A grid owner reduced to what the bar and the deletion need: the ticked rows, the busy flag,
// the table generation, the counts and the banner.
struct DeletionHost {
    testing::EditTestStore* store = nullptr;
    SelectionSnapshot selection;
    bool running = false;
    std::uint64_t generation = 1;
    TableRowCounts counts;
    std::optional<std::string> table_error;
    int jobs_started = 0;

    ui::Element render(ui::ViewContext<DeletionHost>& cx) {
        auto root = ui::Element::div().id("grid-area").size_full().flex_col();
        // An all-matching selection holds no ids, so its size has to come from the matched count.
        const std::uint64_t count =
            selection.all_matching ? selection.matched_count : selection.record_ids.size();
        if (table_error)
            root.child(render_grid_banner(cx.app().theme(), "table-error",
                                          "Couldn't save the change", *table_error, true, {}));
        if (count == 0) return root;
        // The button and dialog callbacks may run after this render, so they reach the host
        // through a weak handle.
        auto self = cx.weak();
        SelectionBarProps props;
        props.count = count;
        props.all_matching = selection.all_matching;
        // Keeps the bar in place but inactive while a job runs.
        props.disabled = running;
        props.on_delete = [self](ui::Window& window, std::uint64_t shown) {
            ConfirmDialog request;
            request.message = delete_rows_title(shown);
            request.confirm_label = "Delete";
            request.body = "They are removed from this table.";
            request.on_confirm = [self](ui::Window&) {
                (void)self.update(
                    [&](DeletionHost& h, ui::EntityContext& ecx) { h.confirm(self, ecx); });
            };
            open_confirm_dialog(window, std::move(request));
        };
        props.on_clear = [self](ui::Window&) {
            (void)self.update([](DeletionHost& h, ui::EntityContext& ecx) {
                h.selection = {};
                ecx.notify();
            });
        };
        root.child(render_selection_bar(cx.app().theme(), std::move(props)));
        return root;
    }

    // Starts the job for the selection as it stands at this moment. Nothing happens if no rows are
    // selected or a job is already running, which stops a second confirmation from starting a
    // second deletion.
    void confirm(ui::WeakEntity<DeletionHost> self, ui::EntityContext& cx) {
        auto scope = row_scope_of(selection);
        if (!scope || running) return;
        // Set before the job is spawned, so the redraw that follows already shows the buttons
        // disabled.
        running = true;
        ++jobs_started;
        cx.notify();
        // The generation is captured by value at the start; comparing it with the host's value on
        // arrival tells whether the result still belongs to the table on screen.
        const std::uint64_t captured = generation;
        spawn_row_deletion(store_app->executors(), store->connection(), store->table_id,
                           std::move(*scope), {}, [self, captured](DeleteJobResult result) {
                               (void)self.update([&](DeletionHost& h, ui::EntityContext& ecx) {
                                   // Cleared whatever the outcome, or a failed job would leave the
                                   // bar disabled for good.
                                   h.running = false;
                                   const auto apply = decide_delete_apply(captured, h.generation,
                                                                          true, result, h.counts);
                                   // A failure sets the banner and leaves the selection alone, so
                                   // the user can try again with the same rows.
                                   if (apply.kind == DeleteApply::Kind::Failed)
                                       h.table_error = apply.table_error;
                                   // Success replaces the counts, removes an earlier error and
                                   // empties the selection, which makes the bar disappear on the
                                   // next draw.
                                   if (apply.kind == DeleteApply::Kind::Deleted) {
                                       h.counts = apply.counts;
                                       h.table_error.reset();
                                       h.selection = {};
                                   }
                                   ecx.notify();
                               });
                           });
    }
    // Null until the fixture sets it; confirm needs it and the store pointer for the executors and
    // the connection.
    ui::App* store_app = nullptr;
};

class RowDeletionFlow : public ::testing::Test {
protected:
    // The host only borrows the store and the app, so both pointers are set before the window is
    // opened and drawn.
    void SetUp() override {
        ids = {store.add_row("Ada"), store.add_row("Grace"), store.add_row("Linus")};
        host = ui::make_entity<DeletionHost>();
        host.update([&](DeletionHost& d, ui::EntityContext&) {
            d.store = &store;
            d.store_app = &h.app();
            d.counts = {3, 3};
        });
        h.open_window(host);
        h.draw();
    }
    // Sets the selection directly, as ticking rows would, and draws so that the bar can be found
    // at once.
    void select(SelectionSnapshot s) {
        host.update([&](DeletionHost& d, ui::EntityContext& cx) {
            d.selection = std::move(s);
            cx.notify();
        });
        h.draw();
    }

    ui::TestHarness h;
    testing::EditTestStore store;
    std::vector<std::string> ids;
    ui::Entity<DeletionHost> host;
};

TEST_F(RowDeletionFlow, ConfirmedDeletionIsBusyUntilItsResultArrives) {
    EXPECT_FALSE(h.find("selection-bar").has_value()) << "no bar without ticked rows";
    SelectionSnapshot two;
    two.record_ids = {ids[0], ids[2]};
    select(two);
    ASSERT_EQ(h.find("selection-count")->text, "2 rows selected");
    ASSERT_TRUE(h.click("delete-rows"));
    h.draw();
    ASSERT_EQ(h.find("confirm-message")->text, "Delete 2 rows?");
    // Pressed without running the executors, so the job's result cannot arrive before the
    // checks below (the harness's click waits for all background work).
    auto press = [&](std::string_view id) {
        auto r = h.find(id);
        ASSERT_TRUE(r.has_value()) << id;
        const ui::Point p = r->bounds.center();
        h.window().mouse_down({p, ui::MouseButton::Left, {}, 1});
        h.window().mouse_up({p, ui::MouseButton::Left, {}, 1});
        h.draw();
    };
    press("ok");
    EXPECT_FALSE(h.find("confirm").has_value());
    // The job is in flight: the bar stays with disabled buttons, a second Delete does nothing.
    ASSERT_TRUE(h.find("delete-rows").has_value());
    EXPECT_TRUE(h.find("delete-rows")->disabled);
    EXPECT_TRUE(h.find("clear-rows")->disabled);
    // The press lands on the disabled button, so no dialog may open.
    press("delete-rows");
    EXPECT_FALSE(h.find("confirm").has_value());
    // Now the executors run: the job deletes two of the three rows and its result reaches the
    // host.
    h.run_until_idle();
    h.draw();
    EXPECT_FALSE(h.find("selection-bar").has_value());
    EXPECT_EQ(store.record_count(), "1");
    host.update([&](DeletionHost& d, ui::EntityContext&) {
        EXPECT_EQ(d.jobs_started, 1);
        EXPECT_EQ(d.counts.total, 1u);
    });
}

TEST_F(RowDeletionFlow, ASelectAllOfOtherRowsFailsAndKeepsTheSelection) {
    // Takes the count and digest of the three rows now in the table, which the selection carries
    // to the job.
    auto shown = storage::select_all_rows(store.store(), store.table_id, {}, {});
    ASSERT_TRUE(shown.has_value());
    SelectionSnapshot all;
    all.all_matching = true;
    all.matched_count = shown->expected_count;
    all.ids_digest = shown->ids_digest;
    select(all);
    ASSERT_EQ(h.find("selection-count")->text, "3 rows selected (all matching current view)");
    // Another client swaps a row: same count, other rows.
    ASSERT_TRUE(storage::delete_rows(store.store(), store.table_id, {ids[1]}).has_value());
    // The table holds three rows again, so comparing counts would notice nothing; the digest of
    // the ids is what gives the change away.
    store.add_row("Margaret");

    ASSERT_TRUE(h.click("delete-rows"));
    h.draw();
    ASSERT_EQ(h.find("confirm-message")->text, "Delete 3 rows?");
    ASSERT_TRUE(h.click("ok"));
    h.run_until_idle();
    h.draw();
    EXPECT_EQ(
        h.find("table-error")->text.find("invalid selection: rows changed since select all") !=
            std::string::npos,
        true);
    EXPECT_TRUE(h.find("selection-bar").has_value());
    // Three rows means the job removed none: the swap took one out and put one in before it ran.
    EXPECT_EQ(store.record_count(), "3");
}

TEST_F(RowDeletionFlow, CancelAndClearDeleteNothing) {
    SelectionSnapshot one;
    one.record_ids = {ids[1]};
    select(one);
    ASSERT_EQ(h.find("selection-count")->text, "1 row selected");
    ASSERT_TRUE(h.click("delete-rows"));
    h.draw();
    ASSERT_EQ(h.find("confirm-message")->text, "Delete 1 row?");
    ASSERT_TRUE(h.click("cancel"));
    // Runs any work that the dialog might have started, so a deletion begun by mistake would show
    // in the row count below.
    h.run_until_idle();
    h.draw();
    EXPECT_FALSE(h.find("confirm").has_value());
    ASSERT_TRUE(h.click("clear-rows"));
    h.draw();
    EXPECT_FALSE(h.find("selection-bar").has_value());
    EXPECT_EQ(store.record_count(), "3");
}

TEST(DeleteRowsJob, CountsAgainAfterTheDeletion) {
    testing::EditTestStore s;
    const auto a = s.add_row("Ada");
    s.add_row("Grace");
    auto result =
        run_delete_rows_job(s.connection(), s.table_id, {desktop_runtime::RowScope::Rows{{a}}}, {});
    ASSERT_TRUE(result.deleted.has_value()) << result.deleted.error();
    EXPECT_EQ(*result.deleted, 1u);
    // Two levels are checked: the outer optional says whether a recount was made, the inner result
    // whether it succeeded.
    ASSERT_TRUE(result.counts && result.counts->has_value());
    EXPECT_EQ((*result.counts)->total, 1u);
    // Without a store the deletion itself is refused, and the counts stay empty rather than
    // holding an error.
    auto refused = run_delete_rows_job(desktop_runtime::CloudPreviewConnection{}, s.table_id,
                                       {desktop_runtime::RowScope::Rows{{a}}}, {});
    ASSERT_FALSE(refused.deleted.has_value());
    EXPECT_FALSE(refused.counts.has_value());
}

}  // namespace
}  // namespace zevadev::app
