/*
 * Draws a scrolling table with pinned, resizable and movable columns, asking a delegate for the
 * content of rows, cells and header. render returns a lazy element; once its box is known, build
 * stores the viewport size, clamps the scroll offset and creates elements just for the rows in
 * view. The scroll methods work from that stored viewport, so their result depends on the last
 * build. Handlers made in build start a drag in drag_, and those made in render carry it on and
 * end it. uniform_list builds a plain list of equal-height items by the same visible-range method.
 */
#include "zevadev/ui/table.hpp"

#include "zevadev/ui/app.hpp"

#include <algorithm>
#include <cmath>

namespace zevadev::ui {

// These hooks do nothing or return an empty element by default, so a delegate overrides just the
// ones it needs.
void TableDelegate::visible_rows_changed(std::size_t, std::size_t, Window&, EntityContext&) {}
Element TableDelegate::render_row(std::size_t row, Window&, EntityContext&) {
    return Element::div().id(ElementId("row", static_cast<std::int64_t>(row)));
}
Element TableDelegate::render_header_cell(std::size_t column, Window&, EntityContext&) {
    return Element::div().id(ElementId("header", static_cast<std::int64_t>(column))).size_full();
}
Element TableDelegate::render_filler_cell(Window&, EntityContext&) { return Element::div(); }
void TableDelegate::selection_changed(const TableSelection&, Window&, EntityContext&) {}
void TableDelegate::column_widths_changed(const std::vector<TableColumn>&, Window&,
                                          EntityContext&) {}
void TableDelegate::column_moved(std::size_t, std::size_t, Window&, EntityContext&) {}

Table::Table(Options options, std::vector<TableColumn> columns,
             std::unique_ptr<TableDelegate> delegate)
    : options_(std::move(options)), columns_(std::move(columns)), delegate_(std::move(delegate)) {}

// Gives column indices, not columns: pinned ones first, each group in its stored order. Columns A,
// B (pinned) and C give 1, 0, 2. columns_ is left as it is, so the indices in drag_ and selection_
// still refer to it.
std::vector<std::size_t> Table::display_order() const {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].pinned) order.push_back(i);
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (!columns_[i].pinned) order.push_back(i);
    return order;
}

double Table::content_width() const {
    double w = delegate_->filler_width();
    for (const auto& c : columns_) w += c.width;
    return w;
}

// Limits the offset to what the body below the header can show. With 100 rows of 20 px, a 130 px
// viewport and a 30 px header, max_y is 2000 - 100 = 1900. The outer max gives 0 when the content
// fits, which also keeps the upper bound of std::clamp from falling below the lower one.
void Table::clamp_scroll() {
    double body = std::max(0.0, viewport_.height - options_.header_height);
    double max_y =
        std::max(0.0, static_cast<double>(delegate_->row_count()) * options_.row_height - body);
    double max_x = std::max(0.0, content_width() - viewport_.width);
    scroll_.x = std::clamp(scroll_.x, 0.0, max_x);
    scroll_.y = std::clamp(scroll_.y, 0.0, max_y);
}

void Table::set_scroll_offset(Point p) {
    scroll_ = p;
    clamp_scroll();
}

// Moves as little as needed: a row above the view goes to the top, one below it to the bottom, and
// a visible one leaves the offset alone. With 20 px rows, a 100 px body and offset 0, row 7 ends
// at 160, so the offset becomes 60.
void Table::scroll_to_row(std::size_t row) {
    double top = static_cast<double>(row) * options_.row_height;
    double bottom = top + options_.row_height;
    double body = std::max(0.0, viewport_.height - options_.header_height);
    if (top < scroll_.y)
        scroll_.y = top;
    else if (bottom > scroll_.y + body)
        scroll_.y = bottom - body;
    clamp_scroll();
}

void Table::scroll_to_column(std::size_t column) {
    // Pinned columns do not scroll, so there is nothing to bring into view for them.
    if (column >= columns_.size() || columns_[column].pinned) return;
    double pinned = 0, left = 0;
    for (const auto& c : columns_)
        if (c.pinned) pinned += c.width;
    // left counts unpinned widths alone, in display order, which puts it on the same scale as
    // scroll_.x.
    for (std::size_t i : display_order()) {
        if (columns_[i].pinned) continue;
        if (i == column) break;
        left += columns_[i].width;
    }
    double right = left + columns_[column].width;
    // Pinned columns cover the left part of the viewport, so a scrolled column is visible just in
    // the room that remains.
    double room = std::max(0.0, viewport_.width - pinned);
    if (left < scroll_.x)
        scroll_.x = left;
    else if (right > scroll_.x + room)
        scroll_.x = right - room;
    clamp_scroll();
}

Element Table::render(ViewContext<Table>& cx) {
    // The handlers hold a weak reference, so the element does not keep the table alive. The window
    // is a plain pointer and must outlive them.
    auto weak = cx.weak();
    Window* window = &cx.window();
    Element body = Element::lazy([weak, window](Element& self, const Bounds& box) {
                       (void)weak.update([&](Table& t, EntityContext& ecx) {
                           t.build(self, box, *window, ecx, weak);
                       });
                   })
                       .id(ElementId(options_.id))
                       .size_full()
                       .overflow_hidden();
    if (!options_.key_context.empty()) body.key_context(options_.key_context);
    body.on_scroll_wheel([weak](const ScrollWheelEvent& e, EventContext& ecx) {
        (void)weak.update([&](Table& t, EntityContext& c) {
            Point before = t.scroll_;
            t.set_scroll_offset({t.scroll_.x + e.delta.x, t.scroll_.y + e.delta.y});
            // Redraws only when clamping left a real change. The wheel event is stopped in either
            // case, so at the end of the range it does not start scrolling an outer element.
            if (!(before == t.scroll_)) c.notify();
        });
        ecx.stop_propagation();
    });
    body.on_mouse_move([weak](const MouseMoveEvent& e, EventContext&) {
        (void)weak.update([&](Table& t, EntityContext& c) {
            if (!t.drag_ || !e.pressed) return;
            t.drag_->current_x = e.position.x;
            if (t.drag_->resize) {
                auto& col = t.columns_[t.drag_->column];
                // The width is worked out from the press, not from the previous move, so clamping
                // leaves no lasting error. A 120 px column pressed at x 300 and dragged to 340
                // becomes 160 px, if its limits allow.
                double w = std::clamp(t.drag_->start_width + e.position.x - t.drag_->start_x,
                                      col.min_width, col.max_width);
                if (w != col.width) {
                    col.width = w;
                    c.notify();
                }
            }
        });
    });
    body.on_mouse_up(MouseButton::Left, [weak, window](const MouseUpEvent& e, EventContext&) {
        (void)weak.update([&](Table& t, EntityContext& c) {
            if (!t.drag_) return;
            // The drag is copied and cleared before the delegate is called, so a callback finds no
            // drag in progress.
            Drag d = *t.drag_;
            t.drag_.reset();
            if (d.resize) {
                // Widths change live during the drag, but the delegate hears of them once, at
                // release.
                t.delegate_->column_widths_changed(t.columns_, *window, c);
                return;
            }
            // Drop position: the unpinned column whose span holds the pointer.
            double x = e.position.x - t.last_box_left_;
            double pinned = 0;
            for (const auto& col : t.columns_)
                if (col.pinned) pinned += col.width;
            // Walks the unpinned spans as drawn. With 100 px pinned, widths 80 and 60 and no
            // scroll, x = 200 falls in the second span, 180 to 240. A drop outside the spans
            // leaves target at the dragged column, so nothing moves.
            double at = pinned - t.scroll_.x;
            std::size_t target = d.column;
            for (std::size_t i : t.display_order()) {
                if (t.columns_[i].pinned) continue;
                if (x >= at && x < at + t.columns_[i].width) target = i;
                at += t.columns_[i].width;
            }
            if (target != d.column && !t.columns_[target].pinned) {
                TableColumn moved = t.columns_[d.column];
                t.columns_.erase(t.columns_.begin() + static_cast<long>(d.column));
                // target is used unchanged after the erase, so the column ends up at exactly that
                // index: moving 0 to 2 in A, B, C gives B, C, A.
                t.columns_.insert(t.columns_.begin() + static_cast<long>(target), moved);
                t.delegate_->column_moved(d.column, target, *window, c);
                c.notify();
            }
        });
    });
    return body;
}

void Table::build(Element& self, const Bounds& box, Window& w, EntityContext& cx,
                  WeakEntity<Table> weak) {
    // The viewport has to be stored before clamp_scroll, which reads it. The left edge is kept so
    // the mouse-up handler can turn a pointer position into a table position.
    viewport_ = box.size;
    last_box_left_ = box.left();
    clamp_scroll();
    const double rh = options_.row_height;
    const double hh = options_.header_height;
    const std::size_t count = delegate_->row_count();
    const double body = std::max(0.0, box.size.height - hh);

    // Rounding down and up keeps partly visible rows. With 20 px rows, offset 50 and a 100 px
    // body, first is 2 and last is 8, which is one past the last row built.
    std::size_t first = std::min(count, static_cast<std::size_t>(std::floor(scroll_.y / rh)));
    std::size_t last =
        std::min(count, static_cast<std::size_t>(std::ceil((scroll_.y + body) / rh)));
    // An unchanged range is not reported again, and a range of fewer than two rows is not reported
    // at all.
    if (last - first >= 2 && reported_ != std::pair{first, last}) {
        reported_ = std::pair{first, last};
        delegate_->visible_rows_changed(first, last, w, cx);
    }

    auto order = display_order();
    std::vector<double> xs(columns_.size());
    double x = 0;
    for (std::size_t i : order) {
        // Pinned columns ignore the scroll offset. With a pinned 100 px column, then 80 and 60 px
        // ones, and offset 30, the left edges are 0, 70 and 150.
        xs[i] = columns_[i].pinned ? x : x - scroll_.x;
        x += columns_[i].width;
    }
    const double filler_x = x - scroll_.x;
    const double total = x + delegate_->filler_width();

    // Scrolled cells first, pinned ones after them so they paint (and hit) on top.
    const Rgba pinned_bg = w.app().theme().color("background");
    // Shared by body rows and the header, so their cells line up on the same xs. make builds the
    // content for a column index, and r is the row stored in a selection (0 for the header).
    auto place_cells = [&](Element& row, auto make, bool header, std::size_t r) {
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i : order) {
                if (columns_[i].pinned != (pass == 1)) continue;
                Element cell = Element::div()
                                   .absolute()
                                   .left(px(xs[i]))
                                   .top(px(0))
                                   .w(px(columns_[i].width))
                                   .h_full()
                                   .overflow_hidden()
                                   .child(make(i));
                // Pinned cells hide the scrolled cells that pass beneath them.
                if (columns_[i].pinned) cell.bg(pinned_bg);
                TableSelectionMode mode = options_.selection;
                // Header cells select in Column mode and body cells in Cell or Row mode, so a
                // press in the other area changes no selection.
                bool selects =
                    columns_[i].selectable &&
                    (header ? mode == TableSelectionMode::Column
                            : mode == TableSelectionMode::Cell || mode == TableSelectionMode::Row);
                if (selects) {
                    cell.on_mouse_down(
                        MouseButton::Left,
                        [weak, r, i, mode, &w](const MouseDownEvent& e, EventContext&) {
                            (void)weak.update([&](Table& t, EntityContext& ecx) {
                                t.selection_ = TableSelection{mode, r, i, e.modifiers.shift};
                                t.delegate_->selection_changed(*t.selection_, w, ecx);
                                ecx.notify();
                            });
                        });
                }
                if (header && columns_[i].resizable) {
                    Element handle =
                        Element::div()
                            .id(ElementId("column-resize", static_cast<std::int64_t>(i)))
                            .absolute()
                            .right(px(0))
                            .top(px(0))
                            .w(px(6))
                            .h_full()
                            .cursor(CursorStyle::ResizeColumn);
                    handle.on_mouse_down(
                        MouseButton::Left, [weak, i](const MouseDownEvent& e, EventContext& ecx) {
                            (void)weak.update([&](Table& t, EntityContext&) {
                                t.drag_ =
                                    Drag{true, i, e.position.x, t.columns_[i].width, e.position.x};
                            });
                            // Without this the press would go on to the header cell, whose own
                            // handler would replace the resize with a move.
                            ecx.stop_propagation();
                        });
                    cell.child(std::move(handle));
                }
                if (header && columns_[i].movable && !columns_[i].pinned) {
                    cell.on_mouse_down(
                        MouseButton::Left, [weak, i](const MouseDownEvent& e, EventContext&) {
                            (void)weak.update([&](Table& t, EntityContext&) {
                                t.drag_ =
                                    Drag{false, i, e.position.x, t.columns_[i].width, e.position.x};
                            });
                        });
                }
                row.child(std::move(cell));
            }
            // The filler scrolls with the unpinned columns, under the pinned ones.
            if (pass == 0 && delegate_->filler_width() > 0)
                row.child(Element::div()
                              .absolute()
                              .left(px(filler_x))
                              .top(px(0))
                              .w(px(delegate_->filler_width()))
                              .h_full()
                              .child(delegate_->render_filler_cell(w, cx)));
        }
    };

    // Rows live in a body clipped below the header, so rows scrolled up never show through it.
    Element rows = Element::div()
                       .absolute()
                       .left(px(0))
                       .top(px(hh))
                       .right(px(0))
                       .bottom(px(0))
                       .overflow_hidden();
    rows_built_ = 0;
    for (std::size_t r = first; r < last; ++r) {
        Element row = delegate_->render_row(r, w, cx);
        // The row's top is relative to the clipped body, not to the table, so the header height is
        // not added here.
        row.absolute()
            .left(px(0))
            .top(px(static_cast<double>(r) * rh - scroll_.y))
            .w(px(std::max(total, box.size.width)))
            .h(px(rh));
        place_cells(
            row, [&](std::size_t c) { return delegate_->render_cell(r, c, w, cx); }, false, r);
        rows.child(std::move(row));
        ++rows_built_;
    }
    Element header = Element::div()
                         .id("table-header")
                         .absolute()
                         .left(px(0))
                         .top(px(0))
                         .w(px(std::max(total, box.size.width)))
                         .h(px(hh));
    place_cells(
        header, [&](std::size_t c) { return delegate_->render_header_cell(c, w, cx); }, true, 0);
    // The header goes in after the rows and so lies over them.
    self.children_ref().push_back(std::move(rows));
    self.children_ref().push_back(std::move(header));
}

Element uniform_list(UniformListOptions o) {
    // Shared ownership keeps the options alive for the lazy callback, which runs after this
    // function has returned.
    auto opts = std::make_shared<UniformListOptions>(std::move(o));
    Element list =
        Element::lazy([opts](Element& self, const Bounds& box) {
            double h = opts->item_height;
            double offset = self.scroll_handle().valid() ? self.scroll_handle().offset().y : 0;
            std::size_t first =
                std::min(opts->count, static_cast<std::size_t>(std::floor(offset / h)));
            std::size_t last = std::min(
                opts->count, static_cast<std::size_t>(std::ceil((offset + box.size.height) / h)));
            // The track has the height of the whole list, though just the visible items are built,
            // so the scroll range is right: 1000 items of 20 px give 20000 px.
            Element track =
                Element::div().flex_none().w_full().h(px(h * static_cast<double>(opts->count)));
            for (std::size_t i = first; i < last; ++i)
                track.child(opts->render_item(i)
                                .absolute()
                                .left(px(0))
                                .right(px(0))
                                .top(px(h * static_cast<double>(i)))
                                .h(px(h)));
            self.children_ref().push_back(std::move(track));
        })
            .flex_col()
            .size_full()
            .overflow_y_scroll();
    list.key_context("List");
    if (!opts->id.empty()) list.id(ElementId(opts->id));
    if (opts->scroll.valid()) list.track_scroll(opts->scroll);
    if (opts->focus.valid()) list.track_focus(opts->focus);
    return list;
}

}  // namespace zevadev::ui
