/*
 * Checks a table and a uniform list that build only the rows in view. The fixture opens a Table
 * over a Recorder delegate, which writes down what the table reports, and the tests compare those
 * records and the drawn bounds with sums worked out from the row, header and column sizes. The
 * table owns the delegate, so the tests reach it through the table entity. A second delegate,
 * Lazy, has its rows ready only one build after it hears the visible range, and shows that a
 * notify sent during layout still leads to another frame.
 */
#include "zevadev/ui/table.hpp"
#include "zevadev/ui/test_harness.hpp"

#include <gtest/gtest.h>

namespace zevadev::ui {
namespace {

// Keeps the table's callbacks in order, so a test can check both what was reported and how often.
// Its cells carry ids made of row and column, which the tests use to find and click them.
struct Recorder : TableDelegate {
    std::size_t rows = 100000;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::vector<TableSelection> selections;
    std::vector<double> widths_heard;
    std::vector<std::pair<std::size_t, std::size_t>> moves;
    std::size_t rows_rendered = 0;

    std::size_t row_count() const override { return rows; }
    void visible_rows_changed(std::size_t s, std::size_t e, Window&, EntityContext&) override {
        ranges.emplace_back(s, e);
    }
    Element render_row(std::size_t r, Window& w, EntityContext& cx) override {
        ++rows_rendered;
        // The base class still builds the row from its cells; the override only counts the call.
        return TableDelegate::render_row(r, w, cx);
    }
    Element render_cell(std::size_t r, std::size_t c, Window&, EntityContext&) override {
        return Element::text(std::to_string(r) + "," + std::to_string(c))
            .id(ElementId("cell-" + std::to_string(r) + "-" + std::to_string(c)))
            .size_full();
    }
    Element render_filler_cell(Window&, EntityContext&) override {
        return Element::div().id("filler").size_full();
    }
    // Counts towards the content width, and so towards how far the table scrolls sideways.
    double filler_width() const override { return 56; }
    void selection_changed(const TableSelection& s, Window&, EntityContext&) override {
        selections.push_back(s);
    }
    void column_widths_changed(const std::vector<TableColumn>& cols, Window&,
                               EntityContext&) override {
        // Column 1 is the one the resize test drags, so its width is enough to tell the reports
        // apart.
        widths_heard.push_back(cols[1].width);
    }
    void column_moved(std::size_t from, std::size_t to, Window&, EntityContext&) override {
        moves.emplace_back(from, to);
    }
};

class TableTest : public ::testing::Test {
protected:
    // Opens the table with a gutter and eight data columns and runs it to rest, so the first frame
    // is built and its range reported before the test goes on. The default 600 px of height leave
    // 568 for rows under the 32 px header.
    void open(std::size_t rows = 100000, Size size = {800, 600},
              TableSelectionMode mode = TableSelectionMode::Cell) {
        std::vector<TableColumn> cols;
        // The gutter takes index 0, so column f1 has index 1, and cell and header ids count the
        // same way. It is 60 px wide, stays in place when the table scrolls sideways and cannot be
        // selected.
        cols.push_back({"gutter", 60, 40, 100, true, false, false, false});
        for (int i = 1; i <= 8; ++i) {
            TableColumn c;
            c.key = "f" + std::to_string(i);
            c.width = 150;
            c.max_width = 300;
            cols.push_back(c);
        }
        auto d = std::make_unique<Recorder>();
        d->rows = rows;
        Table::Options options;
        options.selection = mode;
        // The table takes ownership of the delegate here, and d is empty afterwards. Later access
        // goes through rec().
        table = make_entity<Table>(options, std::move(cols), std::move(d));
        h.open_window(table, size);
        h.run_until_idle();
    }
    // Hands out a reference to the delegate inside the table, good for as long as the table keeps
    // that delegate.
    Recorder& rec() {
        return *table.update([](Table& t, EntityContext&) { return &t.delegate_as<Recorder>(); });
    }
    std::size_t built() {
        return table.read([](const Table& t) { return t.rows_built(); });
    }

    TestHarness h;
    Entity<Table> table;
};

TEST_F(TableTest, BuildsOnlyVisibleRowsAndReportsRangesOnChange) {
    open();
    // 568 px of body at 32 px a row: 17.75 rows visible, 18 built.
    EXPECT_EQ(built(), 18u);
    // Ranges are half open: {0, 18} means rows 0 to 17, which is why "row:18" is not found.
    EXPECT_EQ(rec().ranges, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 18}}));
    EXPECT_TRUE(h.find("row:0").has_value());
    EXPECT_FALSE(h.find("row:18").has_value());

    // 3200 px are exactly 100 rows of 32 px, so row 100 comes to the top and the range ends at
    // 118.
    ASSERT_TRUE(h.scroll("table", {0, 3200}));
    EXPECT_EQ(rec().ranges.back(), (std::pair<std::size_t, std::size_t>{100, 118}));
    EXPECT_EQ(h.find("row:100")->bounds.top(), 32);  // right under the header
    std::size_t heard = rec().ranges.size();
    // Forces a redraw with nothing changed, to show that reports follow the range and not the
    // frames.
    table.update([](Table&, EntityContext& cx) { cx.notify(); });
    h.run_until_idle();
    EXPECT_EQ(rec().ranges.size(), heard);  // same range: not reported again

    table.update([](Table& t, EntityContext& cx) {
        t.scroll_to_row(99999);
        cx.notify();
    });
    h.run_until_idle();
    // The furthest offset is the height of all rows less the body: 3200000 - 568 = 3199432.
    EXPECT_DOUBLE_EQ(table.read([](const Table& t) { return t.scroll_offset().y; }),
                     100000.0 * 32 - 568);
    EXPECT_EQ(rec().ranges.back().second, 100000u);
    // 17.75 rows fit, so a view that starts half way into a row touches 18.25 rows and needs 19.
    EXPECT_LE(built(), 19u);
    EXPECT_TRUE(h.find("row:99999").has_value());
    EXPECT_DOUBLE_EQ(h.find("row:99999")->bounds.bottom(), 600);
}

TEST_F(TableTest, RangesOfFewerThanTwoRowsAreNotReported) {
    // The single row is built all the same. A delegate that loads its data when it hears a range
    // gets no call for such a table.
    open(1);
    EXPECT_TRUE(rec().ranges.empty());
    EXPECT_EQ(built(), 1u);
}

TEST_F(TableTest, PinnedColumnsStayWhileScrollingHorizontally) {
    open();
    double gutter_x = h.find("cell-0-0")->bounds.left();
    double first_x = h.find("cell-0-1")->bounds.left();
    // Only the gutter is pinned, so the first data column moves left by the full 200 px.
    ASSERT_TRUE(h.scroll("table", {200, 0}));
    EXPECT_DOUBLE_EQ(h.find("cell-0-0")->bounds.left(), gutter_x);
    EXPECT_DOUBLE_EQ(h.find("cell-0-1")->bounds.left(), first_x - 200);
    // The filler follows the last column; scrolling clamps to the content width.
    table.update([](Table& t, EntityContext& cx) {
        t.set_scroll_offset({1e9, 0});
        cx.notify();
    });
    h.run_until_idle();
    // The gutter, eight columns and the filler make 1316 px; less the 800 px window that leaves
    // 516 as the largest offset.
    EXPECT_DOUBLE_EQ(table.read([](const Table& t) { return t.scroll_offset().x; }),
                     60 + 8 * 150 + 56 - 800);
    EXPECT_DOUBLE_EQ(h.find_suffix("row:0/filler")->bounds.right(), 800);
    // Scrolling a column into view that sits under the pinned gutter.
    table.update([](Table& t, EntityContext& cx) {
        t.scroll_to_column(1);
        cx.notify();
    });
    h.run_until_idle();
    // Visible means clear of the pinned gutter: the column's left edge has to stop at 60, not at
    // 0, where the gutter would cover it.
    EXPECT_DOUBLE_EQ(h.find("cell-0-1")->bounds.left(), 60);
}

TEST_F(TableTest, ColumnsResizeWithinLimitsAndMove) {
    open();
    auto handle = h.find("column-resize:1");
    ASSERT_TRUE(handle.has_value());
    // The handle is dragged 50 px to the right, which takes the column from 150 to 200, inside its
    // limit of 300.
    h.drag("column-resize:1", {handle->bounds.center().x + 50, handle->bounds.center().y});
    EXPECT_DOUBLE_EQ(table.read([](const Table& t) { return t.columns()[1].width; }), 200);
    // One finished drag gives one report, with the final width.
    EXPECT_EQ(rec().widths_heard, (std::vector<double>{200}));
    // The handle moved with the column's edge, so its bounds are looked up again. The next drag
    // asks for 200 + 500 = 700 and stops at max_width.
    handle = h.find("column-resize:1");
    h.drag("column-resize:1", {handle->bounds.center().x + 500, handle->bounds.center().y});
    EXPECT_DOUBLE_EQ(table.read([](const Table& t) { return t.columns()[1].width; }), 300);  // max

    // Drag header 2 onto header 3's place.
    auto h2 = h.find("header:2");
    auto h3 = h.find("header:3");
    ASSERT_TRUE(h2 && h3);
    h.drag("header:2", h3->bounds.center());
    // The second number is the index the column has after the move: f2 goes from 2 to 3, as the
    // key check below confirms.
    EXPECT_EQ(rec().moves, (std::vector<std::pair<std::size_t, std::size_t>>{{2, 3}}));
    EXPECT_EQ(table.read([](const Table& t) { return t.columns()[3].key; }), "f2");
}

TEST_F(TableTest, CellPressesReportSelection) {
    open();
    // The third modifier flag is shift, which the selection reports as extend.
    ASSERT_TRUE(h.click("cell-3-2", MouseButton::Left, {false, false, true}));
    ASSERT_EQ(rec().selections.size(), 1u);
    EXPECT_EQ(rec().selections[0].row, 3u);
    EXPECT_EQ(rec().selections[0].column, 2u);
    EXPECT_TRUE(rec().selections[0].extend);
    // The click itself succeeds because the cell exists; what must stay unchanged is the number of
    // selections.
    ASSERT_TRUE(h.click("cell-3-0"));  // the gutter is not selectable
    EXPECT_EQ(rec().selections.size(), 1u);
    ASSERT_TRUE(h.click("header:4"));  // headers select nothing in cell mode
    EXPECT_EQ(rec().selections.size(), 1u);
}

TEST_F(TableTest, ColumnModeSelectsFromHeaders) {
    open(100, {800, 600}, TableSelectionMode::Column);
    // The modes mirror each other: here a cell press reports nothing and a header press selects
    // the column.
    ASSERT_TRUE(h.click("cell-3-2"));
    EXPECT_TRUE(rec().selections.empty());
    ASSERT_TRUE(h.click("header:2"));
    ASSERT_EQ(rec().selections.size(), 1u);
    EXPECT_EQ(rec().selections[0].kind, TableSelectionMode::Column);
    EXPECT_EQ(rec().selections[0].column, 2u);
}

// Counts the items built in one frame: render sets the counter back to 0 and the item callback
// raises it. The callback captures this, so the view must outlive the list elements that hold it.
struct ListView {
    std::size_t built = 0;
    Element render(ViewContext<ListView>&) {
        built = 0;
        UniformListOptions o;
        o.id = "list";
        o.count = 1000;
        o.item_height = 20;
        o.render_item = [this](std::size_t i) {
            ++built;
            return Element::text("item " + std::to_string(i))
                .id(ElementId("item", static_cast<std::int64_t>(i)));
        };
        return Element::div().size_full().child(uniform_list(std::move(o)));
    }
};

TEST(UniformList, BuildsOnlyItemsInViewAndKeepsItsScroll) {
    TestHarness h;
    auto v = make_entity<ListView>();
    h.open_window(v, {300, 200});
    EXPECT_TRUE(h.find("item:9").has_value());
    EXPECT_FALSE(h.find("item:10").has_value());
    // 500 px at 20 px an item puts item 25 at the top and leaves item 24 just out of view.
    ASSERT_TRUE(h.scroll("list", {0, 500}));
    EXPECT_TRUE(h.find("item:25").has_value());
    EXPECT_DOUBLE_EQ(h.find("item:25")->bounds.top(), 0);
    EXPECT_FALSE(h.find("item:24").has_value());
    EXPECT_LE(v.read([](const ListView& l) { return l.built; }), 11u);  // 10 fit, one more partly
    v.update([](ListView&, EntityContext& cx) { cx.notify(); });        // a redraw keeps the offset
    h.run_until_idle();
    EXPECT_DOUBLE_EQ(h.find("item:25")->bounds.top(), 0);
}

}  // namespace
}  // namespace zevadev::ui

namespace zevadev::ui {
namespace {

// A delegate whose rows arrive only on the frame after it heard the visible range, as with a
// page cache that stores fetched rows and notifies.
struct Lazy : TableDelegate {
    // Counts finished builds, raised when the first header cell is drawn. In the first build the
    // range is heard with builds at 0, so requested_at becomes 0 and the cells stay empty. The
    // header then makes it 1, and in the next build 1 > 0 lets the cells load.
    int builds = 0;
    int requested_at = -1;
    std::size_t row_count() const override { return 1000; }
    void visible_rows_changed(std::size_t, std::size_t, Window&, EntityContext& cx) override {
        requested_at = builds;
        // Sent while the table is still laying out. If it were lost, no second build would come
        // and the cells would stay empty.
        cx.notify();
    }
    Element render_cell(std::size_t r, std::size_t c, Window&, EntityContext&) override {
        // Empty cells carry no id, so finding a cell by id proves that a later build took place.
        if (requested_at < 0 || builds <= requested_at) return Element::div();
        return Element::text("loaded").id(
            ElementId("cell-" + std::to_string(r) + "-" + std::to_string(c)));
    }
    Element render_header_cell(std::size_t c, Window& w, EntityContext& cx) override {
        if (c == 0) ++builds;  // the header comes after the rows of each build
        return TableDelegate::render_header_cell(c, w, cx);
    }
};

TEST(TableRedraw, ChangesMadeWhileLayingOutGetTheirOwnFrame) {
    TestHarness h;
    std::vector<TableColumn> cols(2);
    auto t = make_entity<Table>(Table::Options{}, std::move(cols), std::make_unique<Lazy>());
    h.open_window(t, {400, 300});
    h.run_until_idle();
    // Nothing but the delegate's own notify asks for a second frame here, since the test sends no
    // input and no update.
    EXPECT_TRUE(h.find("cell-0-1").has_value());
}

}  // namespace
}  // namespace zevadev::ui
