/*
 * Connects GridEditing, which holds the editors, to one GridView. ViewTarget adapts the view and
 * its table to the interface the editing works on, and is built afresh for each action or
 * completion. attach_grid_editing turns actions and key presses on the view's root into calls on
 * the editing or the side panels, passing on what they decline, and places the open editor over
 * the grid. Background results return through the reach callback made in make_grid_view_editing,
 * and reports leave as events of the view. commit_edit_before_switch has to run while the view
 * still shows the old table.
 */
#include "shell/edit/grid_view_editing.hpp"

#include <utility>

#include "shell/edit/choice_picker.hpp"
#include "shell/edit/grid_editing.hpp"
#include "shell/edit/grid_side_panel.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/app/actions.hpp"
#include "zevadev/ui/action.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/table.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

// The grid as the editing sees it, for the length of one call on the UI thread.
class ViewTarget final : public GridEditTarget {
public:
    // Filter, sorts and column order are read once here and stay fixed for the life of the target,
    // while the other getters ask the view or the table at each call. Without a loaded table,
    // filter and sorts keep their defaults.
    ViewTarget(GridView& view, ui::EntityContext& cx) : view_(view), cx_(cx) {
        with_grid([&](GridDelegate& d) {
            if (d.loaded_table) {
                filter_ = d.loaded_table->filter;
                sorts_ = d.loaded_table->sorts;
            }
            order_ = d.column_order;
        });
    }

    std::string table_id() const override { return view_.table_id(); }
    std::uint64_t data_generation() const override {
        // Zero is the answer when the view has no table, as with_grid then skips its function.
        std::uint64_t g = 0;
        with_grid([&](GridDelegate& d) { g = d.pages.page_generation(); });
        return g;
    }
    std::uint64_t table_generation() const override { return view_.load_generation(); }
    const std::vector<model::Field>& fields() const override { return view_.fields(); }
    query::FilterSpec filter() const override { return filter_; }
    std::vector<query::SortKey> sorts() const override { return sorts_; }
    const std::vector<std::size_t>& column_order() const override { return order_; }
    std::optional<GridCell> cursor() const override {
        std::optional<GridCell> cell;
        with_grid([&](GridDelegate& d) {
            // Table column 0 lies before the data columns, so a cursor there counts as none. The
            // others shift down by one: table column 3 becomes position 2, an index into
            // column_order and not a field index.
            if (d.cursor && d.cursor->second >= 1)
                cell = GridCell{d.cursor->first, d.cursor->second - 1};
        });
        return cell;
    }
    std::optional<std::string> record_id_at(std::size_t row) const override {
        std::optional<std::string> id;
        with_grid([&](GridDelegate& d) {
            if (const GridRow* r = d.row_at(row)) id = r->record_id;
        });
        return id;
    }
    std::string display_text(std::size_t row, std::size_t field) const override {
        // An empty string can mean an empty cell or a row that is not held. record_id_at tells the
        // two apart.
        std::string text;
        with_grid([&](GridDelegate& d) {
            if (const GridRow* r = d.row_at(row)) text = r->display_text(field);
        });
        return text;
    }
    bool field_editable(std::size_t field) const override {
        const auto& editable = view_.column_info().editable;
        // The bounds test makes a field that the editable list does not cover read-only.
        return field < editable.size() && editable[field];
    }
    void apply_cell_value(std::uint64_t generation, std::size_t row, std::size_t field,
                          const std::string& record_id, std::string text) override {
        with_grid([&](GridDelegate& d) {
            d.apply_cell_value(generation, row, field, record_id, std::move(text));
        });
    }
    void move_after_edit(CellMove move, std::int64_t delta, GridCell from) override {
        std::optional<GridCell> target;
        with_grid([&](GridDelegate& d) {
            // The shape carries the shown columns, the row count and whether a new row is pending,
            // which together bound where the cursor may go.
            const GridShape shape{d.column_order.size(), d.pages.row_count(),
                                  d.pending_new_row.has_value()};
            target = cell_move_target(move, from, delta, shape);
        });
        // Applied after the table's update has ended. Without a target the cursor stays. The
        // column is a data position again, with no shift by one needed here.
        if (target) view_.select_cell(target->row, target->column);
    }
    void clear_cursor() override {
        with_grid([](GridDelegate& d) { d.cursor.reset(); });
    }
    bool clear_selections() override {
        bool had = false;
        with_grid([&](GridDelegate& d) {
            // Noted before clearing, because the caller needs to know whether there was a
            // selection to drop. With nothing selected the remaining state is left alone.
            had = !d.row_selection.empty() || !d.column_selection.empty();
            if (!had) return;
            d.row_selection = {};
            // The anchor and the pending select-all belong to the row selection, so they go with
            // it and cannot act on rows that are no longer ticked.
            d.selection_anchor.reset();
            d.select_all_pending = false;
            d.column_selection.clear();
        });
        return had;
    }
    void focus_grid(ui::Window& window) override { window.focus(view_.focus_handle()); }
    void reload() override { view_.reload(cx_); }
    void refresh_history() override {}
    std::vector<std::string> cell_choice_ids(std::size_t row, std::size_t field) const override {
        // The list stays empty both for a cell without choices and for a row that is not held.
        std::vector<std::string> ids;
        with_grid([&](GridDelegate& d) {
            if (const GridRow* r = d.row_at(row))
                if (const auto* names = r->selected_names(field)) ids = *names;
        });
        return ids;
    }
    std::optional<std::int64_t> cell_date_ms(std::size_t row, std::size_t field) const override {
        std::optional<std::int64_t> ms;
        with_grid([&](GridDelegate& d) {
            // date_cells holds pairs of field index and value, so the field has to be searched
            // for. A field without a pair gives none, which keeps an empty date apart from a value
            // of 0.
            if (const GridRow* r = d.row_at(row))
                for (const auto& [f, value] : r->date_cells)
                    if (f == field) ms = value;
        });
        return ms;
    }
    void refresh_row(const std::string& record_id) override {
        // Lists the field indices from 0 up, so the refresh covers the complete row and not just
        // the edited cell.
        std::vector<std::size_t> all(view_.fields().size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        with_grid([&](GridDelegate& d) { d.refresh_cached_rows({record_id}, all, false); });
    }

private:
    template <class F>
    void with_grid(F&& f) const {
        const auto& table = view_.table();
        // Without a table the function is not called, so a getter returns the default it started
        // with and a change does nothing.
        if (!table) return;
        table.update([&](ui::Table& t, ui::EntityContext& tcx) {
            f(t.delegate_as<GridDelegate>());
            tcx.notify();
        });
    }

    // The view and the context are held by reference, so a target must not be stored or captured
    // by work that outlives the call. Such work gets a new one through the reach callback.
    GridView& view_;
    ui::EntityContext& cx_;
    query::FilterSpec filter_;
    std::vector<query::SortKey> sorts_;
    std::vector<std::size_t> order_;
};

// The cell Enter inspects at the cursor as (row, field index), when there is one.
std::optional<std::pair<std::size_t, std::size_t>> run_status_cell(GridView& view,
                                                                   const GridEditTarget& target) {
    const auto cursor = target.cursor();
    // The cursor may point past the shown columns once some have been hidden, so its position is
    // checked before it is used as an index.
    if (!cursor || cursor->column >= target.column_order().size() || !view.table())
        return std::nullopt;
    // Goes from shown position to field index: with column_order {3, 0}, a cursor at position 0 is
    // on field 3.
    const std::size_t field = target.column_order()[cursor->column];
    if (field >= view.fields().size()) return std::nullopt;
    std::optional<std::size_t> inspected;
    view.table().update([&](ui::Table& t, ui::EntityContext&) {
        if (const GridRow* r = t.delegate_as<GridDelegate>().row_at(cursor->row))
            inspected = run_status_field(*r, view.fields(), field);
    });
    if (!inspected) return std::nullopt;
    // The field may differ from the one under the cursor: on a waterfall's result it is the first
    // step with a status, so the inspector opens on that step.
    return std::pair{cursor->row, *inspected};
}

}  // namespace

std::unique_ptr<GridEditing> make_grid_view_editing(GridView& view, ui::WeakEntity<GridView> self) {
    // Background work comes back to the editing this way. Once the view is gone the update does
    // nothing and the result is dropped.
    GridEditing::Reach reach = [self](auto f) {
        (void)self.update([&](GridView& v, ui::EntityContext& cx) {
            // Built when the result arrives, not when the work began, so filter, sorts and columns
            // are those of that moment.
            ViewTarget target(v, cx);
            f(v.editing(), target, cx);
        });
    };
    // Reports leave as events of the view; its subscribers (the shell) show them.
    GridEditReports reports;
    reports.set_table_error = [](std::optional<std::string> text, ui::EntityContext& cx) {
        if (text) {
            // The text already names another table when the edit was for one.
            cx.emit_event(GridWriteFailed{std::string(), *text});
        } else {
            cx.emit_event(GridEditNotice{true, std::nullopt});
        }
    };
    // Sends the same event type as a cleared table error above. The first member, false here and
    // true there, keeps the two apart.
    reports.set_notice = [](std::optional<std::string> text, ui::EntityContext& cx) {
        cx.emit_event(GridEditNotice{false, std::move(text)});
    };
    reports.finish_cell_edit = [](const CellEditAnswer& answer, ui::EntityContext& cx) {
        cx.emit_event(CellEditFinished{answer});
    };
    desktop_runtime::WorkspaceConnection connection =
        desktop_runtime::LocalConnection{view.workspace(), view.access()};
    // The connection, the reach and the reports are handed over for good, and the caller owns the
    // returned object.
    return std::make_unique<GridEditing>(view.executors(), std::move(connection), std::move(reach),
                                         std::move(reports));
}

void commit_edit_before_switch(GridView& view, ui::Window* window, ui::EntityContext& cx) {
    GridEditing& editing = view.editing();
    // With no editor open, switching tables costs nothing here.
    if (!editing.editor_open()) return;
    ViewTarget target(view, cx);
    // Saves without moving the cursor, since the grid is about to show something else.
    if (editing.inline_edit()) editing.commit(target, CellMove::none, 0, cx);
    if (editing.expanded_edit()) editing.save_expanded_cell(target, cx);
    // Without a window an editor that the save left open cannot be closed here, so the call ends
    // after saving.
    if (window == nullptr) return;
    // Asked again because the commit may have closed the editor already. One that is still open is
    // closed now, so that it does not carry over to the next table.
    if (editing.inline_edit()) editing.close_editor(target, *window, cx);
    if (editing.expanded_edit()) editing.close_expanded_cell(target, false, cx);
}

void attach_grid_editing(GridView& view, ui::Element& root, ui::ViewContext<GridView>& cx) {
    // The grid's keys are bound in "DataTable"; the view's root holds the focus.
    root.key_context("DataTable");
    auto self = cx.weak();
    auto focus = view.focus_handle();
    // Each listener acts only while the grid (or its editor) holds the focus.
    auto on = [&](auto action, auto body) {
        root.on_action<decltype(action)>(
            [self, body](const decltype(action)&, ui::ActionContext& acx) {
                // The result is empty when the view is gone and false when the body declined. Both
                // end in propagate below, so the key reaches the outer handlers.
                auto handled = self.update([&](GridView& v, ui::EntityContext& vcx) {
                    ViewTarget target(v, vcx);
                    // An open editor counts as focus because its input, not the grid's root, then
                    // receives the keys. Bodies that must not act during an edit have to test
                    // editor_open themselves.
                    const bool focused =
                        acx.window().is_focused(v.focus_handle()) || v.editing().editor_open();
                    return body(v.editing(), target, focused, acx.window(), vcx);
                });
                if (!handled.value_or(false)) acx.propagate();
            });
    };
    // Enter on a cell with a run status shows what the run stored; other cells are edited.
    root.on_action<zevadev::EditCell>([self](const zevadev::EditCell&, ui::ActionContext& acx) {
        auto handled = self.update([&](GridView& v, ui::EntityContext& vcx) {
            ViewTarget target(v, vcx);
            // While an editor is open Enter is declined here and passed on, so that it can end the
            // edit instead of starting another.
            if (!acx.window().is_focused(v.focus_handle()) || v.editing().editor_open())
                return false;
            // The inspector is tried first. If the cell has a status, its answer is final: a false
            // from it passes the key on and does not fall back to editing.
            if (auto cell = run_status_cell(v, target))
                return v.side_panels().open_cell_inspector(cell->first, cell->second, vcx);
            return v.editing().edit_selected_cell(target, acx.window(), vcx);
        });
        if (!handled.value_or(false)) acx.propagate();
    });
    // The record of the cursor's row as a form beside the grid.
    root.on_action<zevadev::ExpandRow>([self](const zevadev::ExpandRow&, ui::ActionContext& acx) {
        auto handled = self.update([&](GridView& v, ui::EntityContext& vcx) {
            ViewTarget target(v, vcx);
            const auto cursor = target.cursor();
            // Tests the grid's own focus, unlike the shared listener above, so the key is not
            // taken from an open editor's input.
            if (!cursor || !acx.window().is_focused(v.focus_handle())) return false;
            return v.side_panels().open_record_view(cursor->row, vcx);
        });
        if (!handled.value_or(false)) acx.propagate();
    });
    // During an edit the key is declined, so it can act on the text in the editor and does not
    // clear the whole cell.
    on(zevadev::ClearCell{},
       [](GridEditing& e, GridEditTarget& t, bool focused, ui::Window&, ui::EntityContext& c) {
           return focused && !e.editor_open() && e.clear_selected_cell(t, c);
       });
    // Escape gets the focus flag as an argument and is not stopped by an open editor, since
    // closing that editor is one of its steps.
    on(zevadev::CellEscape{}, [](GridEditing& e, GridEditTarget& t, bool focused, ui::Window& w,
                                 ui::EntityContext& c) { return e.escape(t, focused, w, c); });
    on(ui::input::Paste{},
       [](GridEditing& e, GridEditTarget& t, bool focused, ui::Window& w, ui::EntityContext& c) {
           // The tests run from left to right, so the clipboard is read only when the grid will
           // take the paste. With an editor open the paste passes on to its input.
           return focused && !e.editor_open() &&
                  e.paste_into_grid(t, w.app().platform().read_clipboard(), c);
       });
    root.on_key_down([self, focus](const ui::KeyDownEvent& event, ui::EventContext& ecx) {
        auto opened = self.update([&](GridView& v, ui::EntityContext& vcx) {
            ViewTarget target(v, vcx);
            // Reports the grid's own focus without counting an open editor, so typing inside the
            // editor is not taken for a key over the grid.
            return v.editing().type_to_edit(target, event.keystroke, ecx.window().is_focused(focus),
                                            ecx.window(), vcx);
        });
        // A key that opened the editor ends here, because its text is already in the editor and
        // must not be handled twice. Other keys travel on.
        if (opened.value_or(false)) ecx.stop_propagation();
    });
    const auto& theme = cx.app().theme();
    auto editor = view.editing().render_editor(theme, view.fields());
    // The listeners above are attached whether or not an editor is open. What follows only places
    // the editor.
    if (!editor) return;
    // The editor lies over the grid's header row instead of taking a place above the grid, so
    // opening it on the first keystroke moves no row under the pointer.
    if (const double width = view.body_width(); width > 0) editor->w(ui::px(width));
    editor->bg(theme.color("surface"))
        .shadow({ui::Shadow{ui::rgb(0, 0, 0, 0.12f), {0, 3}, 6, 0}});
    // A press anywhere else commits the open edit without moving the cursor; the press then
    // goes on to what it landed on (a cell it selects, say).
    if (view.editing().inline_edit()) {
        // The expanded editor gets no such listener, so a press outside it does not commit through
        // this path.
        editor->on_press_outside([self](const ui::MouseDownEvent&, ui::EventContext&) {
            (void)self.update([&](GridView& v, ui::EntityContext& vcx) {
                ViewTarget target(v, vcx);
                v.editing().commit(target, CellMove::none, 0, vcx);
            });
        });
    }
    // The slot has no size and is positioned absolutely at the top left corner, so it takes no
    // room in the layout and serves as the point the overlay hangs from.
    root.child(ui::Element::div()
                   .id("cell-editor-slot")
                   .absolute()
                   .top(ui::px(0))
                   .left(ui::px(0))
                   .size(ui::px(0))
                   .overlay(std::move(*editor), {ui::OverlayAnchor::Corner::BelowLeft, {}, 0}));
}

}  // namespace zevadev::app
