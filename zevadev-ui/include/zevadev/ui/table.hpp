#pragma once

// Virtual lists and the table component driven by a row delegate.
//
// Design notes (Table)
// - Only rows that meet the viewport are built: with uniform row height h and vertical offset
//   y, rows floor(y / h) up to ceil((y + viewport) / h) - so at most one more than fit.
// - The delegate hears `visible_rows_changed` after layout, only when the range differs from
//   the one it last heard and holds at least two rows.
// - Columns: column 0 is the leading gutter. Pinned columns are laid out first and stay put
//   while the others scroll horizontally; they are drawn, opaque, above the scrolled cells.
// - The header row sits above a body clipped below it; a filler cell follows the last column
//   in the header and in every row.
// - Scroll offsets are doubles, clamped to the content (rows × h, sum of widths + filler).
// - Column drags: a resize drag changes one width within [min, max] and reports the widths
//   on release; a move drag of a movable, unpinned header reorders columns on release.

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zevadev::ui {

struct TableColumn {
    std::string key;
    double width = 120;
    double min_width = 40;
    double max_width = 1000;
    bool pinned = false;
    bool resizable = true;
    bool movable = true;
    bool selectable = true;
    enum class Sort { None, Ascending, Descending } sort = Sort::None;
};

enum class TableSelectionMode { None, Cell, Row, Column };

// What a press selected, by the table's mode: a cell, a row (column is where it was pressed) or
// a column (from its header; row is 0).
struct TableSelection {
    TableSelectionMode kind = TableSelectionMode::Cell;
    std::size_t row = 0;
    std::size_t column = 0;
    bool extend = false;  // shift held: extend a range
};

class TableDelegate {
public:
    virtual ~TableDelegate() = default;
    virtual std::size_t row_count() const = 0;
    virtual void visible_rows_changed(std::size_t start, std::size_t end, Window& w,
                                      EntityContext& cx);
    // The row element, id ("row", row); the table adds the cells to it.
    virtual Element render_row(std::size_t row, Window& w, EntityContext& cx);
    virtual Element render_cell(std::size_t row, std::size_t column, Window& w,
                                EntityContext& cx) = 0;
    virtual Element render_header_cell(std::size_t column, Window& w, EntityContext& cx);
    // The cell after the last column, in the header and in every row.
    virtual Element render_filler_cell(Window& w, EntityContext& cx);
    virtual double filler_width() const { return 0; }
    virtual void selection_changed(const TableSelection& s, Window& w, EntityContext& cx);
    virtual void column_widths_changed(const std::vector<TableColumn>& columns, Window& w,
                                       EntityContext& cx);
    virtual void column_moved(std::size_t from, std::size_t to, Window& w, EntityContext& cx);
};

class Table {
public:
    struct Options {
        std::string id = "table";
        double row_height = 32;
        double header_height = 32;
        TableSelectionMode selection = TableSelectionMode::Cell;
        std::string key_context;
    };
    Table(Options options, std::vector<TableColumn> columns,
          std::unique_ptr<TableDelegate> delegate);

    TableDelegate& delegate() { return *delegate_; }
    template <class D>
    D& delegate_as() {
        return static_cast<D&>(*delegate_);
    }
    const std::vector<TableColumn>& columns() const { return columns_; }
    void set_columns(std::vector<TableColumn> columns) { columns_ = std::move(columns); }

    Point scroll_offset() const { return scroll_; }
    void set_scroll_offset(Point p);
    // Scrolls the least so that the row (the column) is in view.
    void scroll_to_row(std::size_t row);
    void scroll_to_column(std::size_t column);
    std::optional<std::pair<std::size_t, std::size_t>> last_reported_range() const {
        return reported_;
    }
    std::size_t rows_built() const { return rows_built_; }
    std::optional<TableSelection> selection() const { return selection_; }

    Element render(ViewContext<Table>& cx);

private:
    void build(Element& self, const Bounds& box, Window& w, EntityContext& cx,
               WeakEntity<Table> weak);
    std::vector<std::size_t> display_order() const;  // pinned first
    double content_width() const;
    Size viewport() const { return viewport_; }
    void clamp_scroll();

    Options options_;
    std::vector<TableColumn> columns_;
    std::unique_ptr<TableDelegate> delegate_;
    Point scroll_;
    Size viewport_;
    double last_box_left_ = 0;
    std::optional<std::pair<std::size_t, std::size_t>> reported_;
    std::size_t rows_built_ = 0;
    std::optional<TableSelection> selection_;

    struct Drag {
        bool resize = false;
        std::size_t column = 0;
        double start_x = 0;
        double start_width = 0;
        double current_x = 0;
    };
    std::optional<Drag> drag_;
};

// A vertical list of `count` items of one height, building only the items in view.
struct UniformListOptions {
    std::string id;
    std::size_t count = 0;
    double item_height = 28;
    ScrollHandle scroll;  // optional; identified lists keep theirs in element state
    std::function<Element(std::size_t index)> render_item;
    FocusHandle focus;  // optional: lets the list take the keyboard focus
};
// The list declares the key context "List".
Element uniform_list(UniformListOptions options);

}  // namespace zevadev::ui
