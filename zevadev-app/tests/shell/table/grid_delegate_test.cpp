/*
 * Drives the grid's delegate against a real store, from the request for a page to the row it
 * shows. open() builds the store, the page requester and the table, and has to run before the
 * other helpers. run_page_cache then asks for the pages around the visible rows, background
 * threads read them, and running the executors until idle applies the answers, after which row_at
 * finds the rows. Leaving out that last step keeps answers pending, which the reload test uses.
 */
#include "shell/table/grid_delegate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "grid_test_store.hpp"
#include "shell/table/grid_page_tasks.hpp"
#include "shell/table/table_load.hpp"

namespace zevadev::app {
namespace {

// A grid over a store-backed table, with its page fetches on real background threads and
// their answers applied when the foreground queue runs.
class GridDelegateTest : public ::testing::Test {
protected:
    // A failed ASSERT here returns from open() alone, and the test body goes on after it.
    void open(std::size_t records) {
        auto made = testing::make_grid_test_store(records);
        ASSERT_TRUE(made.has_value()) << made.error();
        store = std::move(*made);
        auto loaded = read_table_for_grid(store->workspace, *store->access, store->table.id);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        auto reader = command_page_reader(store->workspace, store->access);
        // The delegate needs the requester before the table entity exists, so the requester gets a
        // function that looks the table up later. The wrapped reader notes each page start before
        // it reads.
        auto requester = make_page_requester(
            executors, [this] { return table.downgrade(); },
            [this, reader](const GridPageRequest& request) {
                {
                    // Reads run on several threads, so the list needs the lock. The block ends
                    // before the read itself, so that one slow page doesn't hold up the others.
                    std::lock_guard lock(fetched_mutex);
                    fetched.push_back(request.page_start);
                }
                return reader(request);
            });
        table = ui::Entity<ui::Table>::make(ui::Table::Options{}, std::vector<ui::TableColumn>{},
                                            std::make_unique<GridDelegate>(requester));
        install(loaded->grid);
    }
    void install(const GridTableData& grid) {
        auto described = std::make_shared<LoadedTable>(
            LoadedTable{store->table.id, grid.fields, grid.filter, grid.sorts, {}});
        with_grid([&](GridDelegate& d) { d.install_table(described, grid.row_count, {0}); });
    }
    template <class F>
    void with_grid(F&& f) {
        table.update([&](ui::Table& t, ui::EntityContext&) { f(t.delegate_as<GridDelegate>()); });
    }
    void scroll_to(std::size_t top) {
        with_grid([&](GridDelegate& d) { d.run_page_cache(top, top + 40); });
        executors.run_until_idle();
    }

    // The page starts read since the last call, in increasing order (the reads run on several
    // threads, so they start in any order).
    std::vector<std::size_t> take_fetched() {
        std::lock_guard lock(fetched_mutex);
        // Empties the list, so that the next call reports just the reads made after this one.
        auto out = std::exchange(fetched, {});
        std::sort(out.begin(), out.end());
        return out;
    }

    // Declared ahead of executors and so destroyed after it, because the page reads on its threads
    // lock this.
    std::mutex fetched_mutex;
    std::vector<std::size_t> fetched;
    ui::Executors executors{std::make_shared<ui::FakeClock>(), 2};
    std::unique_ptr<testing::GridTestStore> store;
    ui::Entity<ui::Table> table;
};

TEST_F(GridDelegateTest, AHundredThousandRecordsShowTheFirstPageAndHoldOnlyTheWindow) {
    open(100'000);
    scroll_to(0);
    with_grid([](GridDelegate& d) {
        ASSERT_NE(d.row_at(0), nullptr);
        EXPECT_EQ(d.row_at(0)->display_text(0), "Name 0");
        EXPECT_EQ(d.row_count(), 100'000u);
    });
    // Rows 0 to 39 lie in the first page of 200, and the page after it is fetched ahead.
    EXPECT_EQ(take_fetched(), (std::vector<std::size_t>{0, 200}));
    // The step of 997 isn't a multiple of the page size, so the window starts at varying places
    // within a page and sometimes spans two.
    for (std::size_t top = 0; top + 40 <= 100'000; top += 997) {
        scroll_to(top);
        const std::size_t first = top / kGridPageSize;
        const std::size_t last = (top + 39) / kGridPageSize;
        for (std::size_t start : take_fetched()) {
            EXPECT_LE(start / kGridPageSize, last + 1) << "top " << top;
            // Allows one page on either side of the visible ones. For top 997 the rows touch pages
            // 4 and 5, so pages 3 to 6 may be read. The 1 is added on the left because first - 1
            // would wrap around at page 0.
            EXPECT_GE(start / kGridPageSize + 1, first) << "top " << top;
        }
        with_grid([&](GridDelegate& d) {
            ASSERT_NE(d.row_at(top), nullptr) << top;
            EXPECT_EQ(d.row_at(top)->display_text(0), "Name " + std::to_string(top));
            EXPECT_LE(d.pages.pages().size(), kMaxHeldPages);
        });
    }
}

TEST_F(GridDelegateTest, AnswersForAReplacedTableAreDropped) {
    open(500);
    auto grid = read_table_for_grid(store->workspace, *store->access, store->table.id).value().grid;
    with_grid([](GridDelegate& d) { d.run_page_cache(0, 40); });
    // Installs the same table id again, so the id can't tell the late answers from current ones.
    // They must be recognised as belonging to the earlier install.
    install(grid);  // a reload before the answers arrive
    executors.run_until_idle();
    with_grid([](GridDelegate& d) {
        EXPECT_EQ(d.row_at(0), nullptr) << "the old generation's answer was dropped";
        EXPECT_TRUE(d.pages.pages().empty());
    });
    scroll_to(0);
    with_grid([](GridDelegate& d) { EXPECT_NE(d.row_at(0), nullptr); });
}

TEST_F(GridDelegateTest, ARefusedPageReadIsShownOnThePage) {
    open(50);
    // Changed after open(), so that loading the table succeeds and the page read is what gets
    // refused. An empty string from exec_sql means success.
    ASSERT_EQ(testing::exec_sql(store->db(), "UPDATE workspaces SET instance_id = 'inst_1'"), "");
    scroll_to(0);
    with_grid([](GridDelegate& d) {
        EXPECT_EQ(d.row_at(0), nullptr);
        ASSERT_NE(d.pages.page_error(0), nullptr);
        EXPECT_EQ(*d.pages.page_error(0), "Workspace access is unavailable.");
    });
}

TEST_F(GridDelegateTest, ThePendingNewRowIsOnePastTheLastRecordOfItsTable) {
    open(3);
    scroll_to(0);
    with_grid([&](GridDelegate& d) {
        GridRow pending;
        pending.record_id = "rec_new";
        d.pending_new_row = pending;
        // The pending row counts only while the table with this id is installed. It makes 3
        // records into 4 rows, at index 3.
        d.pending_new_row_table = store->table.id;
        EXPECT_EQ(d.row_count(), 4u);
        ASSERT_NE(d.row_at(3), nullptr);
        EXPECT_EQ(d.row_at(3)->record_id, "rec_new");
        EXPECT_EQ(d.row_at(4), nullptr);
        // The other table has no records, so a pending row kept by mistake would show up at row 0.
        d.install_table(std::make_shared<LoadedTable>(LoadedTable{"tbl_other", {}, {}, {}, {}}), 0,
                        {});
        EXPECT_EQ(d.row_at(0), nullptr) << "a pending row of another table is dropped";
        EXPECT_FALSE(d.pending_new_row.has_value());
    });
}

}  // namespace
}  // namespace zevadev::app
