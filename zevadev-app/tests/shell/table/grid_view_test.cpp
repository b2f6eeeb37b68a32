// The grid view over a store-backed table, driven by the headless harness: the load, the first
// page once its fetch answers, scrolling, load failures, and that no store statement ever runs
// on the UI thread while the grid loads, draws and scrolls.
#include "shell/table/grid_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include "grid_test_store.hpp"
#include "shell/table/grid_delegate.hpp"
#include "zevadev/storage/tables/cell_overrides.hpp"
#include "zevadev/storage/tables/field_removal.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/table.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

// Records the thread of every statement the connection runs.
class StatementThreads {
public:
    // SQLite keeps the raw pointer to this object, so the object has to stay at its address until
    // the destructor removes the hook. A connection has one trace hook: a second recorder on the
    // same connection would replace this one.
    explicit StatementThreads(sqlite3* db) : db_(db) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementThreads::on_statement, this);
    }
    ~StatementThreads() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    // The lock is needed because background threads may append while the test thread is counting.
    std::size_t on(std::thread::id thread) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(threads_.begin(), threads_.end(), thread));
    }
    std::size_t total() const {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

private:
    // SQLite calls this on the thread that is running the statement, so the current thread id is
    // the one to record. It is static because a C callback has no object; the instance arrives
    // through the context pointer.
    static int on_statement(unsigned, void* self, void*, void*) {
        auto* me = static_cast<StatementThreads*>(self);
        std::lock_guard lock(me->mutex_);
        me->threads_.push_back(std::this_thread::get_id());
        return 0;
    }
    sqlite3* db_;
    mutable std::mutex mutex_;
    std::vector<std::thread::id> threads_;
};

// Members are destroyed in reverse order, so the view goes first, then the store, and the harness
// with its app and executors last. Keep that order when adding members that use one another.
class GridViewTest : public ::testing::Test {
protected:
    void make_store(std::size_t records) {
        auto made = testing::make_grid_test_store(records);
        ASSERT_TRUE(made.has_value()) << made.error();
        store = std::move(*made);
    }
    void open(std::size_t records) {
        make_store(records);
        // An ASSERT inside make_store leaves that helper alone, not its caller. Without this
        // check, show would dereference a null store. Tests that call make_store themselves repeat
        // the check for the same reason.
        if (HasFatalFailure()) return;
        show(store->table.id);
    }
    void show(const std::string& table_id) {
        view = make_grid_view(h.app().executors(), store->workspace, store->access, table_id);
        h.open_window(view);
        settle();
    }
    // Loads, the first range report, page fetches and their answers, then a frame.
    void settle() {
        // Work and frames have to alternate: the range of rows to fetch is known once the table
        // has been drawn, and the fetched rows appear in a later frame. One run until idle would
        // stop before the first page was asked for.
        for (int i = 0; i < 3; ++i) {
            h.run_until_idle();
            h.draw();
        }
    }
    // The entity is empty while no load has succeeded, which the failed-load test checks. on_grid
    // goes through it, so it needs a loaded grid.
    ui::Entity<ui::Table> table() {
        return view.read([](const GridView& v) { return v.table(); });
    }
    template <class F>
    decltype(auto) on_grid(F f) {
        // This inner lambda returns by value, so a test receives a copy of the delegate's state.
        // Later clicks do not change that copy, which is why the tests wrap their reads in small
        // lambdas and call them again.
        return table().update([&](ui::Table& t, ui::EntityContext& cx) {
            return f(t.delegate_as<GridDelegate>(), cx);
        });
    }

    ui::TestHarness h;
    std::unique_ptr<testing::GridTestStore> store;
    ui::Entity<GridView> view;
};

// The row count is far larger than what the grid may hold, so the jump to the end shows both that
// a distant page is fetched and that the number of held pages stays within its limit.
TEST_F(GridViewTest, ShowsTheFirstPageAndTheRowsScrolledTo) {
    open(100'000);
    EXPECT_TRUE(h.find_text("Name 0").has_value());
    EXPECT_TRUE(h.find("row:0").has_value());
    ASSERT_FALSE(h.find_prefix("gutter").empty());
    EXPECT_TRUE(h.find_text("1").has_value()) << "row numbers count from 1";

    table().update([](ui::Table& t, ui::EntityContext& cx) {
        t.scroll_to_row(99'990);
        cx.notify();
    });
    settle();
    EXPECT_TRUE(h.find_text("Name 99990").has_value());
    EXPECT_FALSE(h.find_text("Name 0").has_value());
    const auto held =
        on_grid([](GridDelegate& g, ui::EntityContext&) { return g.pages.pages().size(); });
    EXPECT_LE(held, kMaxHeldPages);
}

TEST_F(GridViewTest, NoStoreStatementRunsOnTheUiThread) {
    make_store(5'000);
    ASSERT_FALSE(HasFatalFailure());
    // The recorder starts after the store is built, because building it runs statements on this
    // very thread, and before the view is shown, so that the load is recorded as well.
    StatementThreads statements(store->db());
    show(store->table.id);
    table().update([](ui::Table& t, ui::EntityContext& cx) {
        t.scroll_to_row(4'000);
        cx.notify();
    });
    settle();
    ASSERT_TRUE(h.find_text("Name 4000").has_value());
    // Without this check the zero below would also pass if the recorder had seen nothing at all.
    EXPECT_GT(statements.total(), 0u) << "the load and the pages read the store";
    EXPECT_EQ(statements.on(std::this_thread::get_id()), 0u);
}

// Each case builds its own store, so the changed workspace row of one case cannot affect another.
// The expected text is searched for within the message, which may therefore say more.
TEST_F(GridViewTest, AFailedLoadShowsItsTextAndNoRows) {
    struct Case {
        const char* name;
        const char* sql;
        bool bad_id;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"a table that does not exist", "", true, "invalid table"},
        {"a revoked authorisation fails the load", "UPDATE workspaces SET instance_id = 'inst_1'",
         false, "Workspace access is unavailable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_store(3);
        ASSERT_FALSE(HasFatalFailure());
        // An empty statement means that the case leaves the workspace as it is and relies on the
        // unknown table id instead.
        if (*c.sql) {
            ASSERT_EQ(testing::exec_sql(store->db(), c.sql), "");
        }
        show(c.bad_id ? std::string("tbl_missing") : store->table.id);
        auto error = h.find("grid-load-error");
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->text.find(c.text), std::string::npos) << error->text;
        EXPECT_FALSE(h.find_text("Name 0").has_value());
        // A first load that fails leaves the view without a table entity, so there is no empty
        // grid behind the message.
        EXPECT_FALSE(table());
    }
}

// Two loads overlap here: the constructor asks for a missing table and open_table asks for the
// real one before the harness has run any queued work. Exactly one finished event must arrive, for
// the second request, and the first one's error must not surface.
TEST_F(GridViewTest, OnlyTheLatestOpenInstallsAndAStaleFailureShowsNothing) {
    make_store(3);
    ASSERT_FALSE(HasFatalFailure());
    view = make_grid_view(h.app().executors(), store->workspace, store->access, "tbl_missing");
    std::vector<GridLoadFinished> finished;
    auto subscription =
        view.subscribe<GridLoadFinished>([&](const GridLoadFinished& e) { finished.push_back(e); });
    view.update(
        [&](GridView& v, ui::EntityContext& cx) { v.open_table(store->table.id, false, cx); });
    h.open_window(view);
    settle();
    EXPECT_FALSE(h.find("grid-load-error").has_value());
    EXPECT_TRUE(h.find_text("Name 2").has_value());
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].table_id, store->table.id);
    EXPECT_FALSE(finished[0].error.has_value());
    EXPECT_EQ(finished[0].row_count, 3u);
}

// Unlike a failed first load, a failed reload has rows to fall back on. The message appears and
// the old rows stay, so both must be found at once.
TEST_F(GridViewTest, AFailedReloadKeepsTheShownRowsAndSaysWhy) {
    open(3);
    ASSERT_TRUE(h.find_text("Name 1").has_value());
    ASSERT_EQ(testing::exec_sql(store->db(), "UPDATE workspaces SET instance_id = 'inst_1'"), "");
    view.update([](GridView& v, ui::EntityContext& cx) { v.reload(cx); });
    settle();
    EXPECT_TRUE(h.find("grid-load-error").has_value());
    EXPECT_TRUE(h.find_text("Name 1").has_value());
}

TEST_F(GridViewTest, TheCursorFrameIsDrawnAlsoOnARowNotYetFetched) {
    open(1'000);
    on_grid([](GridDelegate& grid, ui::EntityContext& cx) {
        // The pair is row and table column. Column 0 is the row-number gutter, so 1 is the first
        // field.
        grid.cursor = std::pair<std::size_t, std::size_t>{2, 1};
        grid.pages.reset_pages(1'000);  // every page dropped: row 2 is not held
        cx.notify();
    });
    // A bare draw is used on purpose: settle would let the dropped page be fetched again, and row
    // 2 would no longer be missing.
    h.draw();
    EXPECT_TRUE(h.find("cell-cursor").has_value());
    EXPECT_FALSE(h.find_text("Name 2").has_value());
}

// The real click on row 0 sets the anchor for the range that follows. The range is then requested
// on the delegate itself with its last argument true, and covers rows 0 to 3; the same call with
// false on row 1 removes just that row.
TEST_F(GridViewTest, HoveringTheGutterShowsTheCheckboxAndClicksSelectRows) {
    open(10);
    EXPECT_FALSE(h.find("row-check:1").has_value()) << "the number shows while not hovered";
    ASSERT_TRUE(h.hover("gutter"));  // the first gutter
    h.draw();
    ASSERT_TRUE(h.click("row-check:0"));
    h.draw();
    auto selected = [&] {
        return on_grid(
            [](GridDelegate& g, ui::EntityContext&) { return g.row_selection.record_ids; });
    };
    EXPECT_EQ(selected(), (std::set<std::string>{"rec_0000000"}));
    // A range click from the last clicked row, straight on the delegate.
    on_grid([](GridDelegate& grid, ui::EntityContext&) {
        grid.toggle_row_selection("rec_0000003", grid.held_row_ids(), true);
    });
    EXPECT_EQ(selected(),
              (std::set<std::string>{"rec_0000000", "rec_0000001", "rec_0000002", "rec_0000003"}));
    on_grid([](GridDelegate& grid, ui::EntityContext&) {
        grid.toggle_row_selection("rec_0000001", grid.held_row_ids(), false);
    });
    EXPECT_EQ(selected(), (std::set<std::string>{"rec_0000000", "rec_0000002", "rec_0000003"}));
}

TEST_F(GridViewTest, AWebAddressInATextCellOpensOnClick) {
    open(3);
    on_grid([&](GridDelegate& grid, ui::EntityContext& cx) {
        // The pending row is drawn after the three stored ones, so it becomes row 3 and its first
        // field yields link-3-0. Nothing is written to the store for it. The typed text has no
        // scheme, and the opened address shows that https and a closing slash were added.
        GridRow pending;
        pending.record_id = "rec_new";
        pending.display_texts = {"www.example.com"};
        grid.pending_new_row = pending;
        grid.pending_new_row_table = store->table.id;
        cx.notify();
    });
    settle();
    EXPECT_FALSE(h.find("link-0-0").has_value()) << "plain names are no links";
    ASSERT_TRUE(h.click("link-3-0"));
    EXPECT_EQ(h.platform().opened_urls, (std::vector<std::string>{"https://www.example.com/"}));
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

// The id also serves as the field's second string, so tests have a single name to keep track of.
model::Field extra_field(std::string id, std::string label, model::FieldType type) {
    return model::Field{id, id, std::move(label), std::move(type)};
}

// Returns the first column of the first row, which lets tests also read a single stored value such
// as a width. The result is -1 when there is no row or the SQL cannot be prepared, since stepping
// a null statement yields no row; a NULL value reads as 0.
std::int64_t count_rows(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    std::int64_t n = -1;
    if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
}

// The name column is field 0, followed by Done as 1, Shout as 2 and Stage as 3. In ids such as
// bool-1-1 and cell-edited-2-2 the first number is the row and the second the field index. The
// chip ids differ: select-chip-1-0 is in row 1, but its 0 is not the index of Stage.
class GridCellsTest : public GridViewTest {
protected:
    // A table with a boolean "Done", a formula "Shout" over it and a select "Stage".
    void open_with_fields(std::size_t records) {
        model::FormulaDefinition shout;
        shout.expression = "IF({fld_done}, \"YES\", \"NO\")";
        shout.referenced_field_ids = {"fld_done"};
        model::SelectConfig stages;
        stages.choices = {{model::ChoiceColor::Green, "choice_won", "Won"},
                          {model::ChoiceColor::Red, "choice_lost", "Lost"}};
        auto made = testing::make_grid_test_store(
            records, {extra_field("fld_done", "Done", model::FieldType::boolean()),
                      extra_field("fld_shout", "Shout", model::FieldType::formula(shout)),
                      extra_field("fld_stage", "Stage", model::FieldType::single_select(stages))});
        ASSERT_TRUE(made.has_value()) << made.error();
        store = std::move(*made);
        // Just row 1 receives values. Rows 0 and 2 keep no entry at all for Done and Stage, so the
        // tests also cover cells that were never set. The write comes before show, so the first
        // load already sees it.
        ASSERT_EQ(store->exec_owned("UPDATE local_record_data SET fields = json_set(fields, "
                                    "'$.fld_done', json('true'), '$.fld_stage', 'choice_won') "
                                    "WHERE record_id = 'rec_0000001'"),
                  "");
        show(store->table.id);
    }
    // The placeholder makes a missing element fail a comparison with a readable value, where
    // dereferencing an empty result would be undefined.
    std::string text_of(const std::string& id) {
        auto found = h.find(id);
        return found ? found->text : std::string("<none>");
    }
};

// Row 1 is ticked, so its formula gives YES. Row 0 has no stored value for Done, which the formula
// treats as false, giving NO.
TEST_F(GridCellsTest, FormulaColumnsAreComputedPerRowAndChoicesDrawnByName) {
    open_with_fields(3);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(text_of("row:1").find("YES") != std::string::npos, true)
        << "the formula is evaluated for the row";
    EXPECT_NE(text_of("row:0").find("NO"), std::string::npos);
    EXPECT_EQ(text_of("select-chip-1-0"), "Won") << "a choice id is drawn as its name";
    EXPECT_FALSE(h.find("select-chip-0-0").has_value());
    auto ticked = h.find("bool-1-1");
    ASSERT_TRUE(ticked.has_value());
    EXPECT_TRUE(ticked->checked);
    // A boolean that was never set is still drawn, as an unticked box, and so can be clicked.
    EXPECT_FALSE(h.find("bool-0-1")->checked);
}

// The two clicks cover both directions: row 0 goes from unset to true, and row 1 from true to
// false. The stored value is checked as well as the box, because a box could change without a
// write. SQLite's json_extract gives 1 for a JSON true.
TEST_F(GridCellsTest, ABooleanClickWritesTheOppositeValueAndShowsIt) {
    open_with_fields(3);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(h.click("bool-0-1"));
    settle();
    EXPECT_TRUE(h.find("bool-0-1")->checked) << "the written value is shown";
    EXPECT_EQ(count_rows(store->db(),
                         "SELECT count(*) FROM local_record_data WHERE record_id = "
                         "'rec_0000000' AND json_extract(fields, '$.fld_done') = 1"),
              1);
    ASSERT_TRUE(h.click("bool-1-1"));
    settle();
    EXPECT_FALSE(h.find("bool-1-1")->checked);
}

// Row 0 is toggled and row 2 serves as the control, since row 1 already shows YES from the set-up
// and could not reveal a recompute that spread too far.
TEST_F(GridCellsTest, AWrittenCellRecomputesTheRowsFormulaColumns) {
    open_with_fields(3);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(text_of("row:0").find("NO"), std::string::npos);
    ASSERT_TRUE(h.click("bool-0-1"));
    settle();
    EXPECT_NE(text_of("row:0").find("YES"), std::string::npos)
        << "the formula over the toggled cell shows its new value without a reload";
    EXPECT_NE(text_of("row:2").find("NO"), std::string::npos) << "other rows are untouched";
}

TEST_F(GridCellsTest, ARefusedBooleanWriteIsReportedAndTheBoxKeepsItsValue) {
    open_with_fields(3);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<GridWriteFailed> failures;
    auto subscription =
        view.subscribe<GridWriteFailed>([&](const GridWriteFailed& e) { failures.push_back(e); });
    // Access is withdrawn after the grid has loaded, so the rows are on screen and the refusal
    // comes at the write. The event carries the reason, and the box must still be unticked
    // afterwards.
    ASSERT_EQ(testing::exec_sql(store->db(), "UPDATE workspaces SET instance_id = 'inst_1'"), "");
    ASSERT_TRUE(h.click("bool-0-1"));
    settle();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].table_id, store->table.id);
    EXPECT_NE(failures[0].text.find("unavailable"), std::string::npos) << failures[0].text;
    EXPECT_FALSE(h.find("bool-0-1")->checked);
}

// The override is typed while Done is unset in row 2, so it belongs to the computed value NO.
// Setting Done to true changes the result to YES, the typed text stops applying, and the row is
// marked for follow-up.
TEST_F(GridCellsTest, AnOverrideShowsEditedUntilItsSourceChangesAndReadingNeverWrites) {
    open_with_fields(3);
    ASSERT_FALSE(HasFatalFailure());
    auto edited = storage::edit_computed_cell(store->store(), "rec_0000002", "fld_shout",
                                              std::string_view("Typed"));
    ASSERT_TRUE(edited.has_value()) << edited.error().display();
    view.update([](GridView& v, ui::EntityContext& cx) { v.reload(cx); });
    settle();
    EXPECT_NE(text_of("row:2").find("Typed"), std::string::npos);
    EXPECT_TRUE(h.find("cell-edited-2-2").has_value());

    // The source changes behind the grid's back: the override no longer matches.
    ASSERT_EQ(store->exec_owned("UPDATE local_record_data SET fields = json_set(fields, "
                                "'$.fld_done', json('true')) WHERE record_id = 'rec_0000002'"),
              "");
    // The count is taken after the direct write and just before the reload, so any commit made by
    // reading the rows would show up as a difference.
    const auto commits = count_rows(store->db(), "SELECT count(*) FROM commits");
    view.update([](GridView& v, ui::EntityContext& cx) { v.reload(cx); });
    settle();
    EXPECT_NE(text_of("row:2").find("YES"), std::string::npos)
        << "a stale override shows the computed value";
    EXPECT_FALSE(h.find("cell-edited-2-2").has_value());
    // row_at can return null for a row that is not held, so that is tested before the flag is
    // read.
    EXPECT_TRUE(on_grid([](GridDelegate& g, ui::EntityContext&) {
        return g.row_at(2) != nullptr && g.row_at(2)->needs_follow_up;
    }));
    EXPECT_EQ(count_rows(store->db(), "SELECT count(*) FROM commits"), commits)
        << "reading rows never writes";
}

// A cell's status note is drawn on it, the JSON value's shape here; a cell without one has none.
TEST_F(GridCellsTest, StatusNotesAreDrawnOnTheirCells) {
    auto made = testing::make_grid_test_store(
        2, {extra_field("fld_meta", "Meta", model::FieldType::json())});
    ASSERT_TRUE(made.has_value()) << made.error();
    store = std::move(*made);
    ASSERT_EQ(store->exec_owned("UPDATE local_record_data SET fields = json_set(fields, "
                                "'$.fld_meta', json('{\"z\":1,\"a\":2}')) "
                                "WHERE record_id = 'rec_0000000'"),
              "");
    show(store->table.id);
    const auto note = h.find("cell-note-0-1");
    ASSERT_TRUE(note.has_value());
    // The note counts the object's keys and lists them in the order in which they were stored: z
    // comes before a, with no sorting.
    EXPECT_EQ(note->text, "2 fields \u00b7 z, a");
    EXPECT_EQ(note->tooltip, note->text) << "a note without a detail repeats its text";
    EXPECT_FALSE(h.find("cell-note-1-1").has_value());
    EXPECT_FALSE(h.find("cell-note-0-0").has_value());
}

// These cases run on a bare delegate without view or store, with the held rows passed in. In the
// third case r4 and r1 are clicked, then r3 with shift: the run from r1 to r3 is added and r4
// stays ticked. Unticking r2 under select-all turns the selection into a plain list of held ids,
// so it then covers r0, r1, r3 and r4.
TEST(RowTicks, ClicksAndShiftRangesOnTheHeldRows) {
    const std::vector<std::string> held = {"r0", "r1", "r2", "r3", "r4"};
    struct Click {
        std::string id;
        bool shift;
    };
    struct Case {
        const char* name;
        bool start_all;
        std::vector<Click> clicks;
        bool all_after;
        std::set<std::string> ids_after;
    };
    const std::vector<Case> cases = {
        {"a click ticks, a second unticks", false, {{"r1", false}, {"r1", false}}, false, {}},
        {"shift without an anchor ticks only that row", false, {{"r2", true}}, false, {"r2"}},
        {"shift adds the run and keeps ticked rows",
         false,
         {{"r4", false}, {"r1", false}, {"r3", true}},
         false,
         {"r1", "r2", "r3", "r4"}},
        {"shift from an anchor no longer held adds only the row",
         false,
         {{"gone", false}, {"r2", true}},
         false,
         {"gone", "r2"}},
        {"unticking inside select-all keeps the held rows less that one",
         true,
         {{"r2", false}},
         false,
         {"r0", "r1", "r3", "r4"}},
        {"a shift range inside select-all changes nothing", true, {{"r2", true}}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GridDelegate grid;
        grid.row_selection.all_records = c.start_all;
        // The anchor lets the shift case under select-all have a real run to work with, from r0 to
        // r2, so an unchanged result is not merely due to a missing anchor.
        if (c.start_all) grid.selection_anchor = "r0";
        for (const auto& click : c.clicks) grid.toggle_row_selection(click.id, held, click.shift);
        EXPECT_EQ(grid.row_selection.all_records, c.all_after);
        EXPECT_EQ(grid.row_selection.record_ids, c.ids_after);
    }
}

// Both forms of the selection must report the same checked_count as the number of records. With 3
// rows the ids are listed; with 5,200 the id set stays empty, all_records is set and a digest is
// kept, so code that reads record_ids alone would see nothing selected.
TEST_F(GridViewTest, SelectAllTicksTheViewsRowsAndASecondClickClears) {
    struct Case {
        const char* name;
        std::size_t records;
        bool all_matching;
        std::size_t ids;
    };
    const std::vector<Case> cases = {
        {"a small view lists its ids", 3, false, 3},
        {"beyond 5,000 rows the query and count stand for them", 5'200, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.records);
        ASSERT_TRUE(h.find("all-check").has_value());
        EXPECT_FALSE(h.find("all-check")->checked);
        ASSERT_TRUE(h.click("all-check"));
        settle();
        auto selection =
            on_grid([](GridDelegate& g, ui::EntityContext&) { return g.row_selection; });
        EXPECT_EQ(selection.all_records, c.all_matching);
        EXPECT_EQ(selection.record_ids.size(), c.ids);
        EXPECT_EQ(selection.checked_count(), c.records);
        if (c.all_matching) {
            EXPECT_FALSE(selection.ids_digest.empty());
        }
        EXPECT_TRUE(h.find("all-check")->checked);
        EXPECT_TRUE(h.find("row-check:0").has_value()) << "ticked rows show their box";
        ASSERT_TRUE(h.click("all-check"));
        settle();
        EXPECT_TRUE(
            on_grid([](GridDelegate& g, ui::EntityContext&) { return g.row_selection.empty(); }));
    }
}

TEST_F(GridViewTest, ASelectAllAnsweredAfterAReloadIsDropped) {
    open(3);
    // The pages are reset (a reload, another view query) before the listing answers.
    on_grid([](GridDelegate& g, ui::EntityContext&) {
        // Resetting to the same number of rows is deliberate: the late answer has to be recognised
        // as outdated by the reset itself, as the row count gives no hint. The pending flag must
        // be cleared too, or the grid would go on waiting.
        g.select_all_rows();
        g.pages.reset_pages(3);
    });
    settle();
    EXPECT_TRUE(on_grid([](GridDelegate& g, ui::EntityContext&) {
        return g.row_selection.empty() && !g.select_all_pending;
    }));
}

TEST_F(GridViewTest, TheCursorMovesWithTheKeysOnlyWhileTheGridHasTheFocus) {
    open(10);
    ASSERT_TRUE(h.click("row:3")) << "a press on a cell puts the cursor there";
    on_grid([](GridDelegate& g, ui::EntityContext&) {
        // The click shows that a press is accepted; setting the cursor by hand then fixes the
        // exact starting cell for the steps.
        g.cursor = std::pair<std::size_t, std::size_t>{3, 1};
    });
    auto cursor = [&] {
        return on_grid([](GridDelegate& g, ui::EntityContext&) { return g.cursor; });
    };
    // Starting at row 3, column 1, Down gives row 4 and Right stays there. Next finds no further
    // column and wraps to row 5, Prev wraps back to row 4, and Up returns to row 3.
    struct Step {
        const char* action;
        std::pair<std::size_t, std::size_t> after;
    };
    const std::vector<Step> steps = {
        {"zevadev::CellDown", {4, 1}}, {"zevadev::CellRight", {4, 1}},  // one column only
        {"zevadev::CellNext", {5, 1}}, {"zevadev::CellPrev", {4, 1}},  {"zevadev::CellUp", {3, 1}},
    };
    const auto focus = view.read([](const GridView& v) { return v.focus_handle(); });
    h.window().focus(focus);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        EXPECT_TRUE(h.dispatch(step.action));
        EXPECT_EQ(cursor(), std::optional(step.after));
    }
    // A fresh handle belongs to nothing in the grid, so focusing it takes the focus away. The
    // cursor must then stay where the last step left it.
    h.window().focus(ui::FocusHandle::make());
    h.dispatch("zevadev::CellDown");
    EXPECT_EQ(cursor(), std::optional(std::pair<std::size_t, std::size_t>{3, 1}))
        << "without the focus the key goes on to other handlers";
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

// There are four fields, with the name column as field 0. Two numberings meet in these tests: th:n
// counts fields, while column-resize:n counts table columns including the gutter, so field 1 has
// header th:1 but handle column-resize:2.
class GridHeaderTest : public GridViewTest {
protected:
    void open_columns() {
        auto made = testing::make_grid_test_store(
            3, {extra_field("fld_b", "Work Email", model::FieldType::text()),
                extra_field("fld_c", "Notes", model::FieldType::url()),
                extra_field("fld_d", "Done", model::FieldType::boolean())});
        ASSERT_TRUE(made.has_value()) << made.error();
        store = std::move(*made);
        show(store->table.id);
    }
    // Field ids are returned in selection order, which need not be the order on screen.
    std::vector<std::string> selected_columns() {
        return on_grid([](GridDelegate& g, ui::EntityContext&) { return g.column_selection; });
    }
    // The result lists field indexes in the order in which the columns are shown, so {1, 2, 3, 0}
    // means that the first field now stands last.
    std::vector<std::size_t> shown_order() {
        return view.read([](const GridView& v) { return visible_columns(v.view_state()); });
    }
    // Presses a header and moves the pointer to `x` (window coordinates) with the button held.
    void drag_header_to(const std::string& header, double x) {
        const auto from = h.find(header)->bounds.center();
        h.window().mouse_move({from, std::nullopt, {}});
        h.window().mouse_down({from, ui::MouseButton::Left, {}, 1});
        h.run_until_idle();
        // The pointer travels in four equal steps, for example from 100 to 500 by way of 200, 300
        // and 400, with a frame after each so the drag feedback is brought up to date. The button
        // is still down on return: tests inspect the drop line and ghost first and then call
        // release_at.
        for (int i = 1; i <= 4; ++i) {
            h.window().mouse_move(
                {{from.x + (x - from.x) * i / 4, from.y}, ui::MouseButton::Left, {}});
            h.run_until_idle();
            h.draw();
        }
    }
    void release_at(double x) {
        const auto y = h.find("th:0")->bounds.center().y;
        h.window().mouse_up({{x, y}, ui::MouseButton::Left, {}, 1});
        settle();
    }
};

TEST_F(GridHeaderTest, HeadersShowTheirIconsAndClicksSelectColumns) {
    open_columns();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(h.find("th:1").has_value()) << "headers are keyed by field index";
    EXPECT_EQ(h.find("th:1")->text, "Work Email");
    // In these initialisers the first flag is ctrl and the third is shift.
    const ui::Modifiers none{}, shift{false, false, true}, ctrl{true, false, false};
    struct Click {
        const char* name;
        const char* header;
        ui::Modifiers modifiers;
        std::vector<std::string> selection;
    };
    // Each click builds on the state left by the one before, so the order matters. Adding fld_c
    // back makes it the anchor, and the last shift click therefore runs from th:2 to th:1 and
    // gives fld_b and fld_c. A shift run replaces the earlier column selection, so fld_d drops
    // out, whereas a shift range on rows keeps rows already ticked.
    const std::vector<Click> clicks = {
        {"a plain click selects one column", "th:1", none, {"fld_b"}},
        {"shift selects the run from the anchor", "th:3", shift, {"fld_b", "fld_c", "fld_d"}},
        {"ctrl removes a selected column and keeps the order", "th:2", ctrl, {"fld_b", "fld_d"}},
        {"ctrl adds it back at the end", "th:2", ctrl, {"fld_b", "fld_d", "fld_c"}},
        {"shift again runs from the new anchor", "th:1", shift, {"fld_b", "fld_c"}},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(h.click(c.header, ui::MouseButton::Left, c.modifiers));
        EXPECT_EQ(selected_columns(), c.selection);
    }
    EXPECT_TRUE(h.find("th:1")->selected);
}

// The store is read after each drag, because the drawn width alone would not show that the layout
// was saved. The final reload then checks the way back from the stored width to the table.
TEST_F(GridHeaderTest, AResizedColumnIsStoredInTheViewLayoutWithinItsBounds) {
    open_columns();
    ASSERT_FALSE(HasFatalFailure());
    auto handle = h.find("column-resize:2");
    ASSERT_TRUE(handle.has_value());
    // Far to the left: the drawn width stops at the minimum of 120.
    ASSERT_TRUE(
        h.drag("column-resize:2", {handle->bounds.center().x - 400, handle->bounds.center().y}));
    settle();
    EXPECT_EQ(
        count_rows(store->db(), "SELECT width_px FROM local_view_columns WHERE field_id = 'fld_b'"),
        120);
    // The target is still measured from the handle's position before the first drag. The column
    // thus ends about 300 wider than it was at first, not 300 wider than the minimum.
    ASSERT_TRUE(
        h.drag("column-resize:2", {handle->bounds.center().x + 300, handle->bounds.center().y}));
    settle();
    const auto wide =
        count_rows(store->db(), "SELECT width_px FROM local_view_columns WHERE field_id = 'fld_b'");
    EXPECT_GT(wide, 300);
    view.update([](GridView& v, ui::EntityContext& cx) { v.reload(cx); });
    settle();
    // Index 2 is the Work Email column, after the gutter and the name column.
    const double shown = table().read([](const ui::Table& t) { return t.columns()[2].width; });
    EXPECT_DOUBLE_EQ(shown, static_cast<double>(wide)) << "the stored width comes back on a reload";
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

// More than 5,000 rows are needed so that select-all stands for the query and not for a list of
// ids. Such a selection has no ids to fall back on, so it may survive a reload just as long as the
// query is unchanged.
TEST_F(GridViewTest, AReloadKeepsAWholeViewSelectionOnlyUnderTheSameFilter) {
    open(5'200);
    ASSERT_TRUE(h.click("all-check"));
    settle();
    auto all = [&] {
        return on_grid(
            [](GridDelegate& g, ui::EntityContext&) { return g.row_selection.all_records; });
    };
    ASSERT_TRUE(all());
    view.update([](GridView& v, ui::EntityContext& cx) { v.reload(cx); });
    settle();
    EXPECT_TRUE(all()) << "the same query: the selection stays";

    const std::string& fid = store->table.fields[0].id;
    // The text "Name 1" is also contained in Name 10 to Name 19, Name 100 and so on, so Name 10
    // directly follows Name 1 in the filtered view and both are on the first page.
    const std::string filter =
        R"({"root":{"combinator":"and","items":[{"field_id":")" + fid +
        R"(","operator":"contains","value":{"kind":"text","value":"Name 1"}}]}})";
    // The filter is changed in the store without telling the grid, so it takes effect at the next
    // reload.
    ASSERT_EQ(testing::exec_sql(store->db(),
                                "UPDATE local_table_views SET filter_json = '" + filter + "'"),
              "");
    view.update([](GridView& v, ui::EntityContext& cx) { v.reload(cx); });
    settle();
    EXPECT_FALSE(all()) << "other rows match now: the selection is dropped";
    EXPECT_TRUE(h.find_text("Name 1").has_value());
    EXPECT_TRUE(h.find_text("Name 10").has_value()) << "the filtered view's rows in order";
}

TEST_F(GridViewTest, AnotherTableDropsTheRowAndColumnSelection) {
    open(3);
    // Both kinds of selection are filled first, since an empty selection after the switch would
    // prove nothing otherwise. They hold ids of the first table, which mean nothing in the next
    // one.
    on_grid([](GridDelegate& g, ui::EntityContext&) {
        g.toggle_row_selection("rec_0000001", g.held_row_ids(), false);
        g.select_column_by_click(0, false, false);
    });
    // The same workspace gets a second table: create it through the store like the first.
    auto other = storage::new_table_definition(store->store(), std::string("Other"));
    ASSERT_TRUE(other.has_value());
    storage::CommitScope scope;
    scope.table_ids = {other->id};
    auto commit = storage::prepare_desktop_commit(
        store->store(), false, "Create table", storage::CommitKind::table_created, scope, {}, true);
    ASSERT_TRUE(commit.has_value());
    ASSERT_TRUE(
        storage::create_table(store->store(), store->store().workspace_id(), *other, *commit));
    view.update([&](GridView& v, ui::EntityContext& cx) { v.open_table(other->id, false, cx); });
    settle();
    // The second table was created without records, so a row count of 0 shows that the pages of
    // the first table are gone as well.
    EXPECT_TRUE(on_grid([](GridDelegate& g, ui::EntityContext&) {
        return g.row_selection.empty() && g.column_selection.empty() && g.pages.row_count() == 0;
    }));
    EXPECT_FALSE(h.find_text("Name 1").has_value());
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

TEST_F(GridViewTest, TheZoomScalesTheColumnsAndFrozenColumnsArePinned) {
    open(3);
    auto columns = [&] { return table().read([](const ui::Table& t) { return t.columns(); }); };
    const double at_100 = columns()[1].width;
    view.update([](GridView& v, ui::EntityContext& cx) {
        // The zoom is given in tenths, so 15 means a factor of 1.5. The gutter goes from 64 to 96
        // and the minimum column width from 120 to 180, while the drawn width is rounded to a
        // whole pixel.
        v.set_zoom(15, cx);
        v.set_frozen_columns(1, cx);
    });
    settle();
    const auto zoomed = columns();
    // The two columns are the gutter and the name column; freezing one column pins the name column
    // at index 1.
    ASSERT_EQ(zoomed.size(), 2u);
    EXPECT_DOUBLE_EQ(zoomed[0].width, 96) << "the gutter is 64 at 100 %";
    EXPECT_DOUBLE_EQ(zoomed[1].width, std::round(at_100 * 1.5));
    EXPECT_DOUBLE_EQ(zoomed[1].min_width, 180);
    EXPECT_TRUE(zoomed[1].pinned);
    EXPECT_TRUE(h.find_text("Name 2").has_value());
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

// Deleting fld_b moves Notes from field index 2 to 1. Widths matched by index would hand Notes the
// width of the deleted column, so they have to be carried over by field id. The selection holds
// ids and loses just the deleted one.
TEST_F(GridHeaderTest, AReloadAfterAColumnWasDeletedKeepsTheOtherWidthsByField) {
    open_columns();
    ASSERT_FALSE(HasFatalFailure());
    auto handle = h.find("column-resize:3");  // "Notes", field fld_c
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(
        h.drag("column-resize:3", {handle->bounds.center().x + 150, handle->bounds.center().y}));
    settle();
    // Here the index counts fields without the gutter, so the column dragged by column-resize:3
    // has its width at 2.
    const auto notes_width =
        view.read([](const GridView& v) { return v.view_state().column_widths[2]; });
    ASSERT_GT(notes_width, 200.0f);
    ASSERT_TRUE(h.click("th:1"));
    ASSERT_TRUE(h.click("th:2", ui::MouseButton::Left, ui::Modifiers{true, false, false}));
    ASSERT_EQ(selected_columns(), (std::vector<std::string>{"fld_b", "fld_c"}));
    // The deletion goes straight to the storage layer, so the grid still holds four columns until
    // the reload.
    ASSERT_TRUE(storage::delete_column(store->store(), store->table.id, "fld_b").has_value());
    view.update([](GridView& v, ui::EntityContext& cx) { v.reload(cx); });
    settle();
    const auto state = view.read([](const GridView& v) { return v.view_state(); });
    ASSERT_EQ(state.column_widths.size(), 3u) << "the deleted column is forgotten";
    EXPECT_EQ(state.column_widths[1], notes_width) << "Notes keeps its width at its new index";
    EXPECT_EQ(h.find("th:1")->text, "Notes");
    EXPECT_EQ(selected_columns(), (std::vector<std::string>{"fld_c"}))
        << "the deleted column leaves the column selection";
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

TEST_F(GridViewTest, WithAnOpenEditorArrowsStayAndTabCommitsThroughTheEditor) {
    open(10);
    on_grid([](GridDelegate& g, ui::EntityContext&) {
        g.cursor = std::pair<std::size_t, std::size_t>{3, 1};
    });
    std::vector<int> committed;
    bool editor_has_focus = true;
    view.update([&](GridView& v, ui::EntityContext&) {
        v.set_editor_hooks({[] { return true; }, [&](ui::Window&) { return editor_has_focus; },
                            [&](int delta) { committed.push_back(delta); }});
    });
    auto cursor = [&] {
        return on_grid([](GridDelegate& g, ui::EntityContext&) { return g.cursor; });
    };
    // The action counts as handled although the cursor does not move: the grid takes the arrow key
    // while the editor is open.
    EXPECT_TRUE(h.dispatch("zevadev::CellDown"));
    EXPECT_EQ(cursor(), std::optional(std::pair<std::size_t, std::size_t>{3, 1}));
    EXPECT_TRUE(h.dispatch("zevadev::CellNext"));
    EXPECT_TRUE(h.dispatch("zevadev::CellPrev"));
    EXPECT_EQ(committed, (std::vector<int>{1, -1})) << "the editor commits, then moves";
    // The hook captured this flag by reference, so changing it is enough to move the focus away.
    // The first hook still reports an open editor, which shows that an open editor alone does not
    // make the grid commit.
    editor_has_focus = false;
    h.dispatch("zevadev::CellNext");
    EXPECT_EQ(committed.size(), 2u) << "focus elsewhere: the key is not the grid's";
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

TEST_F(GridViewTest, ARowRefreshRereadsOnlyHeldRecordsAndPutsThemInPlace) {
    open(500);
    const std::string fid = store->table.fields.front().id;
    // Both records are changed behind the grid's back, so the old text stays on screen until a
    // refresh rereads the row. Record 450 is changed too, so skipping it cannot be explained by
    // there being nothing new.
    ASSERT_EQ(store->exec_owned("UPDATE local_record_data SET fields = json_set(fields, '$." + fid +
                                "', 'Renamed') WHERE record_id IN ('rec_0000001', 'rec_0000450')"),
              "");
    // Starting the recorder after the direct write keeps the total at 0 until a refresh reads
    // something. The two refreshes that must read nothing therefore come before the one that does.
    StatementThreads statements(store->db());
    // Record 450 sits on a page that is not held: nothing is read for it.
    on_grid([](GridDelegate& g, ui::EntityContext&) {
        // The arguments are the record ids and the indexes of the changed fields; 0 is the name
        // column.
        g.refresh_cached_rows({"rec_0000450"}, {0}, false);
    });
    settle();
    EXPECT_EQ(statements.total(), 0u);
    on_grid([](GridDelegate& g, ui::EntityContext&) {
        g.refresh_cached_rows({"rec_0000001"}, {}, false);
    });
    settle();
    EXPECT_EQ(statements.total(), 0u) << "no fields, nothing to refresh";
    on_grid([](GridDelegate& g, ui::EntityContext&) {
        g.refresh_cached_rows({"rec_0000001"}, {0}, false);
    });
    settle();
    EXPECT_TRUE(h.find_text("Renamed").has_value());
    EXPECT_TRUE(h.find_text("Name 0").has_value()) << "the other rows stay as they were";
}

TEST_F(GridHeaderTest, ADraggedHeaderShowsWhereItLandsAndTheOrderIsStored) {
    open_columns();
    ASSERT_FALSE(HasFatalFailure());
    // The bounds are saved before any drag, so the later positions refer to the undisturbed
    // layout.
    const auto last = h.find("th:3")->bounds;

    // Onto its own place: no drop line, nothing moves.
    drag_header_to("th:0", h.find("th:0")->bounds.center().x + 30);
    EXPECT_TRUE(h.find("column-drag-ghost").has_value());
    EXPECT_FALSE(h.find("column-drag-line").has_value());
    release_at(h.find("th:0")->bounds.center().x + 30);
    EXPECT_EQ(shown_order(), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_FALSE(h.find("column-drag-ghost").has_value());

    // Past the middle of the last column: the line stands on its right edge, the column goes
    // to the end.
    drag_header_to("th:0", last.right() - 10);
    const auto line = h.find("column-drag-line");
    ASSERT_TRUE(line.has_value());
    // The line is 2 wide and centred on the column edge, so its left side lies 1 before the edge.
    EXPECT_DOUBLE_EQ(line->bounds.left(), last.right() - 1);
    EXPECT_DOUBLE_EQ(line->bounds.size.width, 2);
    ASSERT_TRUE(h.find("column-drag-ghost-cell:1").has_value());
    EXPECT_EQ(h.find("column-drag-ghost-cell:1")->text, "Name 1") << "the ghost shows the cells";
    release_at(last.right() - 10);
    EXPECT_FALSE(h.find("column-drag-line").has_value());
    // The first column was dropped behind the last, so the others each move up one place.
    EXPECT_EQ(shown_order(), (std::vector<std::size_t>{1, 2, 3, 0}));

    view.update([](GridView& v, ui::EntityContext& cx) { v.reload(cx); });
    settle();
    EXPECT_EQ(shown_order(), (std::vector<std::size_t>{1, 2, 3, 0})) << "stored in the layout";
}

// Fields 1 and 3 are selected with field 2 between them. Dragging either header moves the whole
// selection: dropped before field 0, the two stand side by side in their old order, and fields 0
// and 2 follow, giving 1, 3, 0, 2.
TEST_F(GridHeaderTest, SelectedColumnsMoveAsOneBlock) {
    open_columns();
    ASSERT_FALSE(HasFatalFailure());
    const ui::Modifiers ctrl{true, false, false};
    ASSERT_TRUE(h.click("th:1"));
    ASSERT_TRUE(h.click("th:3", ui::MouseButton::Left, ctrl));
    settle();
    ASSERT_EQ(selected_columns(), (std::vector<std::string>{"fld_b", "fld_d"}));
    // Dragging the block's last column onto the left half of the first column.
    const double x = h.find("th:0")->bounds.left() + 10;
    drag_header_to("th:3", x);
    ASSERT_TRUE(h.find("column-drag-line").has_value());
    release_at(x);
    EXPECT_EQ(shown_order(), (std::vector<std::size_t>{1, 3, 0, 2}));
}

}  // namespace
}  // namespace zevadev::app
