/*
 * Holds one table grid: loads a table in the background, installs the answer into a table
 * component and its delegate, and keeps the column layout, query and cursor in step with them. A
 * load runs from open_table through spawn_table_load to finish_load, where a generation number
 * decides whether the answer still counts. The view state is the source for columns: changes go
 * there first and push_columns hands them to the component. Delegate events come back through weak
 * subscriptions that update this view or pass the event on to its own listeners. Table columns are
 * numbered one higher than positions in the delegate's column order, so the code adds or subtracts
 * 1 where it crosses between the two.
 */
#include "shell/table/grid_view.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "shell/edit/cell_writes.hpp"
#include "shell/edit/grid_editing.hpp"
#include "shell/edit/grid_side_panel.hpp"
#include "shell/edit/grid_view_editing.hpp"
#include "shell/table/cell_nav.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_page_tasks.hpp"
#include "shell/table/grid_services.hpp"
#include "shell/table/table_open.hpp"
#include "zevadev/app/actions.hpp"
#include "zevadev/desktop_runtime/table/view_commands.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/table.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

using ui::Element;
using ui::px;

constexpr ui::Rgba kErrorText = ui::rgb(185, 28, 28);
constexpr ui::Rgba kErrorBackground = ui::rgb(254, 242, 242);
constexpr std::size_t kFirstRange = 40;  // rows asked for before the table reported a range

// Zoom is kept in whole tenths so that it can be compared exactly: 10 gives 1.0 and 15 gives 1.5.
double zoom_factor(std::uint8_t tenths) { return static_cast<double>(tenths) / 10.0; }

// Widths and visibility of the kept state carried over by field id to the new columns.
void carry_column_state(TableToolsState& fresh, const std::vector<model::Field>& fields,
                        const TableToolsState& kept, const std::vector<std::string>& kept_ids) {
    // Matching goes by id because an index may mean another field after a reload. If the kept ids
    // were a, b, c and the new fields are c, a, then new column 0 takes the old width 2 and new
    // column 1 the old width 0. A field without an old entry keeps what the fresh state gave it.
    std::map<std::string, std::size_t> old_index;
    for (std::size_t i = 0; i < kept_ids.size(); ++i) old_index.emplace(kept_ids[i], i);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto it = old_index.find(fields[i].id);
        if (it == old_index.end()) continue;
        // The kept vectors are checked separately, since either may be shorter than the list of
        // ids.
        if (it->second < kept.column_widths.size()) {
            fresh.column_widths[i] = kept.column_widths[it->second];
        }
        if (it->second < kept.column_visible.size()) {
            fresh.column_visible[i] = kept.column_visible[it->second];
        }
    }
}

// The drag ghost, its visible row range and content_height all calculate with this number, so they
// drift from the drawn rows if the component's height changes without it.
constexpr double kGridRowHeight = 32;  // the table component's row and header height

}  // namespace

// Draws the mark where a dragged column would land. The line is 2 wide and starts 1 to the left,
// so it is centred on the indicator: at 200 it covers 199 to 201.
Element paint_drop_line(double indicator_x, double grid_height, const ui::Theme& theme) {
    return Element::div()
        .id("column-drag-line")
        .absolute()
        .top(px(0))
        .left(px(indicator_x - 1))
        .w(px(2))
        .h(px(grid_height))
        .bg(theme.color("highlight"));
}

// Builds one absolutely placed cell for each row from first_row up to but not including end_row.
// The caller passes the negative scroll position as top_offset, which turns a row's place in the
// whole table into a place in the ghost.
std::vector<Element> paint_ghost_cells(double row_height, double top_offset, std::size_t first_row,
                                       std::size_t end_row, std::size_t field,
                                       const std::function<const GridRow*(std::size_t)>& row_at,
                                       const ui::Theme& theme) {
    std::vector<Element> cells;
    for (std::size_t i = first_row; i < end_row; ++i) {
        // A row whose page is not held comes back null, and a held row may have fewer texts than
        // the field index. Both still get an empty cell, so the ghost's borders stay aligned with
        // the rows beneath.
        const GridRow* row = row_at(i);
        const bool shown = row != nullptr && field < row->display_texts.size();
        cells.push_back(
            Element::div()
                .id(ui::ElementId("column-drag-ghost-cell", static_cast<std::int64_t>(i)))
                .absolute()
                .top(px(static_cast<double>(i + 1) * row_height + top_offset))
                .left(px(0))
                .right(px(0))
                .h(px(row_height))
                .flex_row()
                .items_center()
                .px_(ui::rems(0.75))
                .border(1, theme.color("border"))
                .child(
                    Element::text(shown ? row->display_texts[field] : std::string()).truncate()));
    }
    return cells;
}

// Adds the floating copy of the dragged column and, over a valid target, the drop line. It reads
// the delegate's drag state on every render and adds nothing when no drag is in progress or the
// source column no longer exists.
void GridView::add_column_drag_marks(Element& body, const ui::Theme& theme) {
    table_.update([&](ui::Table& t, ui::EntityContext&) {
        const auto& grid = t.delegate_as<GridDelegate>();
        const auto& drag = grid.column_drag;
        // The source is a table column, so it indexes columns() directly but column_order one
        // lower. Both bounds are tested because the columns can be replaced while a drag is going
        // on.
        if (!drag.in_progress() || drag.source - 1 >= grid.column_order.size() ||
            drag.source >= t.columns().size())
            return;
        const std::size_t field = grid.column_order[drag.source - 1];
        const double width = t.columns()[drag.source].width;
        const double scroll_y = t.scroll_offset().y;
        // Only rows near the viewport are built. With a scroll of 80 and a grid height of 300,
        // first is 80 / 32 = 2, the count is 300 / 32 rounded up to 10, and rows 2 to 11 are made
        // unless the table ends sooner.
        const auto first = static_cast<std::size_t>(scroll_y / kGridRowHeight);
        const auto end = std::min(
            grid.pages.row_count(),
            first + static_cast<std::size_t>(std::ceil(drag.grid_height / kGridRowHeight)));
        // The grab offset keeps the ghost under the same spot of the header that was pressed: with
        // the pointer at 300 and an offset of 40 its left edge is at 260.
        auto ghost =
            Element::div()
                .id("column-drag-ghost")
                .absolute()
                .top(px(0))
                .left(px(drag.pointer_x - drag.grab_offset))
                .w(px(width))
                .h(px(drag.grid_height))
                .overflow_hidden()
                .opacity(0.85f)
                .bg(theme.color("background"))
                .border(1, theme.color("border"))
                .child(Element::div()
                           .flex_row()
                           .items_center()
                           .h(px(kGridRowHeight))
                           .px_(ui::rems(0.75))
                           .child(Element::text(field < fields_.size() ? fields_[field].label
                                                                       : std::string())
                                      .font_weight(600)
                                      .truncate()));
        ghost.children(paint_ghost_cells(
            kGridRowHeight, -scroll_y, first, end, field,
            [&grid](std::size_t i) { return grid.row_at(i); }, theme));
        body.child(std::move(ghost));
        // The ghost follows the pointer in each in-progress state, while the line shows only for a
        // position the delegate has marked as valid.
        if (drag.status == ColumnDragState::Status::Valid)
            body.child(paint_drop_line(drag.indicator_x, drag.grid_height, theme));
    });
}

GridView::GridView(ui::Executors& executors, desktop_runtime::OpenWorkspace workspace,
                   std::shared_ptr<const desktop_runtime::AccessState> access)
    : executors_(executors), workspace_(std::move(workspace)), access_(std::move(access)) {}

GridView::~GridView() = default;

// Made on first use rather than in the constructor, because self_ is set only after the entity
// exists. Making it also installs the editor_open hook, so until then the key handlers find that
// hook empty unless it was set elsewhere.
GridEditing& GridView::editing() {
    if (!editing_) {
        editing_ = make_grid_view_editing(*this, self_);
        // The cursor keys leave the cursor alone while an editor is open.
        editor_hooks_.editor_open = [this] { return editing_->editor_open(); };
    }
    return *editing_;
}

// Made on first use for the same reason as the editing part: it needs self_. Code that only wants
// to close panels tests side_ directly and so doesn't create them.
GridSidePanels& GridView::side_panels() {
    if (!side_) side_ = std::make_unique<GridSidePanels>(*this, self_);
    return *side_;
}

// Starts a load and returns at once; the answer arrives in finish_load. The table shown before
// stays in place meanwhile, and self_ must already be set because the completion callback reaches
// the view through it.
void GridView::open_table(std::string table_id, bool keep_view_state, ui::EntityContext& cx) {
    // Compared before table_id_ is overwritten, as afterwards the two would always be equal.
    const bool same_table = table_id == table_id_;
    // Another table closes the inspector and the record view; a reload keeps them.
    if (side_ && !(same_table && keep_view_state)) side_->close_all(cx);
    table_id_ = std::move(table_id);
    loading_ = true;
    load_error_.reset();
    // Each request takes a new generation number, so when two loads overlap the earlier answer can
    // be recognised as stale. The view state is kept only for the same table, whatever the caller
    // asked, because another table's widths and selection mean nothing here.
    TableLoadRequest request{table_id_, ++load_generation_, keep_view_state && same_table};
    spawn_table_load(executors_, local_store_access(workspace_, access_), std::move(request),
                     [self = self_](const TableLoadRequest& done, TableLoadResult result) {
                         (void)self.update([&](GridView& view, ui::EntityContext& ecx) {
                             // The weak handle makes a late answer harmless: if the view is gone,
                             // the update does not run.
                             view.finish_load(done, std::move(result), ecx);
                         });
                     });
    cx.notify();
}

// Takes the answer of a load on the view's side. Everything that depends on the old fields is read
// before they are replaced, then the table component is created or refilled, and listeners are
// told last.
void GridView::finish_load(const TableLoadRequest& request, TableLoadResult result,
                           ui::EntityContext& cx) {
    switch (classify_load_result(load_generation_, request, result)) {
        case LoadInstall::Drop:
            // A dropped answer leaves loading_ alone, since a newer request still owns that flag.
            return;
        case LoadInstall::ShowError:
            loading_ = false;
            // The table component, fields and view state are not touched, so rows loaded earlier
            // stay drawn below the error banner.
            load_error_ = result.error();
            cx.emit_event(GridLoadFinished{request.table_id, load_error_, 0, 0});
            cx.notify();
            return;
        case LoadInstall::Install:
            break;
    }
    loading_ = false;
    load_error_.reset();
    LoadedTableData& data = *result;

    // Collected while fields_ still describes the old columns; view_state_ is indexed by that same
    // order.
    std::vector<std::string> kept_ids;
    for (const auto& field : fields_) kept_ids.push_back(field.id);
    TableToolsState fresh = new_grid_view_state(data.grid.fields.size());
    set_column_fields(fresh, data.grid.fields);
    load_tools_from_query(fresh, data.grid.fields, data.grid.filter, data.grid.sorts);
    apply_column_layout(fresh, data.grid.columns);
    // Runs after the stored layout is applied, so on a reload the widths and visibility on screen
    // win over the stored ones. The column order is not carried and comes from the fresh state.
    if (request.keep_view_state) carry_column_state(fresh, data.grid.fields, view_state_, kept_ids);
    if (const auto* tabs = std::get_if<ViewTabs>(&data.views)) {
        set_view_tabs(fresh, tabs->tabs, tabs->active_index);
    } else {
        // The views part holds either the tabs or an error text. A failure there is recorded in
        // the state and the rows are still installed.
        fresh.views_error = std::get<std::string>(data.views);
    }
    view_state_ = std::move(fresh);
    column_info_ = build_column_info(data.grid.fields);
    fields_ = data.grid.fields;
    record_count_ = data.grid.record_count;
    row_count_ = data.grid.row_count;

    // Stays empty when there are no tabs, and write_layout then has no view to store a layout for.
    std::string view_id;
    if (!view_state_.view_tabs.empty())
        view_id = view_state_.view_tabs[view_state_.active_view_index].id;
    auto loaded = make_loaded_table(request.table_id, data.grid, std::move(view_id));
    const auto visible = visible_columns(view_state_);
    const auto row_count = static_cast<std::size_t>(row_count_);
    // The component is built once and refilled by later loads, which keeps its subscriptions and
    // scroll state.
    if (!table_) {
        // The requester outlives nothing it borrows: it finds the table through this slot.
        auto slot = std::make_shared<ui::WeakEntity<ui::Table>>();
        auto delegate = std::make_unique<GridDelegate>(make_page_requester(
            executors_, [slot] { return *slot; }, command_page_reader(workspace_, access_)));
        delegate->ui_scale = static_cast<float>(zoom_factor(zoom_tenths_));
        // The services hold a pointer to executors_, not a copy, so it has to outlive everything
        // that shares them.
        delegate->services =
            std::make_shared<const GridServices>(GridServices{&executors_, workspace_, access_});
        delegate->column_info = std::make_shared<const ColumnInfo>(column_info_);
        delegate->column_widths = view_state_.column_widths;
        delegate->install_table(loaded, row_count, visible);
        ui::Table::Options options;
        options.id = "grid";
        options.key_context = "DataTable";
        // The delegate needs a page requester before the table exists, so the requester was given
        // an empty slot. It is filled right after this, before the first page request below.
        table_ = ui::make_entity<ui::Table>(
            options,
            build_grid_columns(visible, view_state_.column_widths, frozen_columns_,
                               zoom_factor(zoom_tenths_)),
            std::move(delegate));
        *slot = table_.downgrade();
        // The callbacks hold a weak handle to the view. A strong one would form a cycle, with the
        // view owning the table and the table's listeners owning the view.
        auto self = self_;
        table_events_.push_back(table_.subscribe<GridWriteFailed>([self](const GridWriteFailed& e) {
            (void)self.update([&](GridView&, ui::EntityContext& vcx) { vcx.emit_event(e); });
        }));
        table_events_.push_back(
            table_.subscribe<GridTableChanged>([self](const GridTableChanged& e) {
                (void)self.update([&](GridView&, ui::EntityContext& vcx) { vcx.emit_event(e); });
            }));
        table_events_.push_back(
            table_.subscribe<GridColumnWidthsChanged>([self](const GridColumnWidthsChanged& e) {
                (void)self.update([&](GridView& v, ui::EntityContext&) {
                    // Widths are keyed by field index, not by position on screen. They enter the
                    // view state even when nothing is to be stored, so the next push_columns
                    // doesn't bring the old widths back.
                    for (const auto& [field, width] : e.widths) {
                        if (field < v.view_state_.column_widths.size()) {
                            v.view_state_.column_widths[field] = width;
                        }
                    }
                    if (!e.writes.empty())
                        v.write_layout(desktop_runtime::column_layout::Widths{e.writes});
                });
            }));
        // The order of steps matters: push_columns and save_column_order both read the view state,
        // so the move has to be applied there first.
        table_events_.push_back(table_.subscribe<GridColumnMoved>([self](const GridColumnMoved& e) {
            (void)self.update([&](GridView& v, ui::EntityContext& vcx) {
                v.apply_column_move(e.column_order);
                v.push_columns();
                v.save_column_order();
                vcx.emit_event(e);
            });
        }));
        table_events_.push_back(
            table_.subscribe<GridCellMenuRequested>([self](const GridCellMenuRequested& e) {
                (void)self.update(
                    [&](GridView& v, ui::EntityContext& vcx) { v.open_cell_menu(e.at, vcx); });
            }));
        table_events_.push_back(
            table_.subscribe<GridRowExpandRequested>([self](const GridRowExpandRequested& e) {
                (void)self.update([&](GridView& v, ui::EntityContext& vcx) {
                    // Repaints only when the panels report that the record view opened.
                    if (v.side_panels().open_record_view(e.position, vcx)) vcx.notify();
                });
            }));
        table_events_.push_back(
            table_.subscribe<GridColumnMenuRequested>([self](const GridColumnMenuRequested& e) {
                (void)self.update([&](GridView&, ui::EntityContext& vcx) { vcx.emit_event(e); });
            }));
        table_events_.push_back(
            table_.subscribe<GridAddColumnRequested>([self](const GridAddColumnRequested& e) {
                (void)self.update([&](GridView&, ui::EntityContext& vcx) { vcx.emit_event(e); });
            }));
        // Comes after the subscriptions, so listeners are in place before the first pages are
        // requested.
        table_.update([weak = table_.downgrade()](ui::Table& t, ui::EntityContext&) {
            auto& grid = t.delegate_as<GridDelegate>();
            grid.set_self(weak);
            // The component reports only ranges of two rows or more, so a one-row table
            // would never ask for its row: ask for the first rows now.
            grid.run_page_cache(0, kFirstRange);
        });
    } else {
        // Set only for a reload of the same table. Cursor, search mark and column selection
        // survive then; for another table they would point at unrelated cells.
        const bool keep = request.keep_view_state;
        table_.update([&](ui::Table& t, ui::EntityContext& tcx) {
            auto& grid = t.delegate_as<GridDelegate>();
            if (!keep) {
                grid.cursor.reset();
                grid.highlighted_cell.reset();
            }
            grid.column_info = std::make_shared<const ColumnInfo>(column_info_);
            grid.column_widths = view_state_.column_widths;
            if (!keep) {
                grid.column_selection.clear();
                grid.column_anchor.reset();
            } else {
                // A reload keeps the selected columns that still exist.
                auto gone = [&](const std::string& id) {
                    return std::none_of(fields_.begin(), fields_.end(),
                                        [&](const model::Field& f) { return f.id == id; });
                };
                // The selection and its anchor are held by field id, so reordered columns stay
                // selected and only ids missing from the new fields are removed.
                std::erase_if(grid.column_selection, gone);
                if (grid.column_anchor && gone(*grid.column_anchor)) grid.column_anchor.reset();
            }
            // The new table is installed before the rows are asked for, so the request concerns
            // the new data and not the old.
            grid.install_table(loaded, row_count, visible);
            t.set_columns(build_grid_columns(visible, view_state_.column_widths, frozen_columns_,
                                             zoom_factor(zoom_tenths_)));
            // The component reports a range only when it changes: ask for the rows in view now.
            const auto range = t.last_reported_range().value_or(
                std::pair<std::size_t, std::size_t>{0, kFirstRange});
            grid.run_page_cache(range.first, range.second);
            tcx.notify();
        });
    }
    // Sent after both branches, so a listener that looks at the view finds the new fields, counts
    // and rows.
    cx.emit_event(GridLoadFinished{request.table_id, std::nullopt, record_count_, row_count_});
    cx.notify();
}

// Example: the order is 3, 0, 2, 1 with field 0 hidden, and the visible columns now read 1, 3, 2.
// The slots of 3, 2 and 1 are refilled in turn, giving 1, 0, 3, 2.
void GridView::apply_column_move(const std::vector<std::size_t>& shown) {
    // The visible columns take their new order in the slots visible columns held; hidden
    // columns keep their places.
    std::size_t next = 0;
    // Taken by reference, so each slot is rewritten in place. Its visibility is tested with the
    // old field before the new one is written, and slots left over when the shown list is too
    // short keep their field.
    for (auto& field : view_state_.view_column_order) {
        const bool visible =
            field < view_state_.column_visible.size() && view_state_.column_visible[field];
        if (visible && next < shown.size()) field = shown[next++];
    }
}

// Reads the view from the loaded table in the delegate rather than from the active tab, so a
// layout is stored for the view whose rows are on screen. Empty when nothing is loaded.
std::string GridView::shown_view_id() {
    if (!table_) return {};
    return table_.update([](ui::Table& t, ui::EntityContext&) {
        const auto& loaded = t.delegate_as<GridDelegate>().loaded_table;
        return loaded ? loaded->view_id : std::string();
    });
}

// Stores the whole order, hidden columns included, as field ids. Indexes would lose their meaning
// once fields are added or removed.
void GridView::save_column_order() {
    if (!table_) return;
    desktop_runtime::column_layout::FieldOrder order;
    for (std::size_t f : view_state_.view_column_order)
        if (f < fields_.size()) order.field_ids.push_back(fields_[f].id);
    write_layout(std::move(order));
}

// A layout writer, if one is set, takes the change over completely; the command below is then not
// run. Otherwise the change is stored in the background and only a failure is reported.
void GridView::write_layout(desktop_runtime::ColumnLayoutChange change) {
    if (layout_writer_) {
        layout_writer_(std::move(change));
        return;
    }
    const std::string view_id = shown_view_id();
    if (view_id.empty()) return;
    // The task works on copies of everything it needs, because the view may close or move to
    // another table before it runs.
    executors_
        .spawn(
            [workspace = workspace_, access = access_, table_id = table_id_, view_id,
             change = std::move(change)]() mutable -> std::optional<std::string> {
                auto stored = desktop_runtime::column_layout_command(
                    workspace, *access, std::move(table_id), std::move(view_id), std::move(change));
                // No value means success here: the optional carries the failure text.
                if (stored) return std::nullopt;
                return write_failure_text(stored.error());
            },
            [self = self_, table_id = table_id_](std::optional<std::string> failure) {
                if (!failure) return;
                (void)self.update([&](GridView&, ui::EntityContext& cx) {
                    // Names the table captured when the write started, since table_id_ may have
                    // changed by now.
                    cx.emit_event(GridWriteFailed{table_id, *failure});
                });
            })
        .detach();
}

// Derives the component's columns again from the view state, frozen count and zoom, without a
// reload. Without a table it does nothing, and the first load builds its columns from the same
// members.
void GridView::push_columns() {
    if (!table_) return;
    const auto visible = visible_columns(view_state_);
    table_.update([&](ui::Table& t, ui::EntityContext& tcx) {
        auto& grid = t.delegate_as<GridDelegate>();
        // The order is replaced in the same update as the columns. The two are indexed together,
        // one apart, so a render in between would match cells to the wrong headers.
        grid.column_order = visible;
        grid.ui_scale = static_cast<float>(zoom_factor(zoom_tenths_));
        t.set_columns(build_grid_columns(visible, view_state_.column_widths, frozen_columns_,
                                         zoom_factor(zoom_tenths_)));
        tcx.notify();
    });
}

void GridView::set_zoom(std::uint8_t tenths, ui::EntityContext& cx) {
    // Zero is refused because it would scale the grid to nothing. The same value again returns
    // early and spares a rebuild of the columns.
    if (tenths == 0 || tenths == zoom_tenths_) return;
    zoom_tenths_ = tenths;
    push_columns();
    cx.notify();
}

// Puts a new filter and sort order on the loaded table without opening it again. The caller
// supplies both counts: matching is the number of rows the grid shows, total the number of records
// in the table.
void GridView::reset_query(query::FilterSpec filter, std::vector<query::SortKey> sorts,
                           std::uint64_t matching, std::uint64_t total, ui::EntityContext& cx) {
    view_state_.filter = std::move(filter);
    view_state_.sorts = std::move(sorts);
    row_count_ = matching;
    record_count_ = total;
    // The query and counts have been stored by now, but there are no rows to replace until a first
    // load has made the table.
    if (!table_) return;
    const auto visible = visible_columns(view_state_);
    table_.update([&](ui::Table& t, ui::EntityContext& tcx) {
        auto& grid = t.delegate_as<GridDelegate>();
        if (!grid.loaded_table) return;
        // The change is made on a copy that install_table then puts in place, so other holders of
        // the old table don't see its query change under them.
        auto loaded = std::make_shared<LoadedTable>(*grid.loaded_table);
        loaded->filter = view_state_.filter;
        loaded->sorts = view_state_.sorts;
        // Rows of another query are other rows: the cursor and the held pages go.
        grid.cursor.reset();
        grid.highlighted_cell.reset();
        grid.install_table(std::move(loaded), static_cast<std::size_t>(matching), visible);
        // Goes back to the first row but keeps the sideways position, as the columns are the same.
        t.set_scroll_offset({t.scroll_offset().x, 0});
        // Asked for directly, since the visible range may be the same as before and the component
        // would then report nothing.
        grid.run_page_cache(0, kFirstRange);
        tcx.notify();
    });
    cx.notify();
}

void GridView::set_frozen_columns(std::size_t count, ui::EntityContext& cx) {
    if (count == frozen_columns_) return;
    frozen_columns_ = count;
    push_columns();
    cx.notify();
}

// Moves the cursor by rows and columns. Returns false when there is no table, no cursor, a cursor
// in table column 0, or no target from the navigation rules.
bool GridView::move_cell(int row_delta, int column_delta) {
    if (!table_) return false;
    auto target = table_.update([&](ui::Table& t, ui::EntityContext&) -> std::optional<GridCell> {
        auto& grid = t.delegate_as<GridDelegate>();
        if (!grid.cursor || grid.cursor->second == 0) return std::nullopt;
        // The shape describes the grid as shown: visible columns, known rows and whether a new row
        // is pending, so the navigation rules can decide where the edges are.
        const GridShape shape{grid.column_order.size(), grid.pages.row_count(),
                              grid.pending_new_row.has_value()};
        return arrow_move_target({grid.cursor->first, grid.cursor->second - 1}, row_delta,
                                 column_delta, shape);
    });
    if (!target) return false;
    // Called after the update above has ended, because select_cell updates the same table entity
    // itself. It also adds the 1 again: a target of row 4, column 1 is stored as cursor 4, 2.
    select_cell(target->row, target->column);
    return true;
}

// Moves along the cells in reading order for Tab and its reverse. It shares the conditions of
// move_cell and differs only in the rule that picks the target.
bool GridView::move_cell_linear(int delta) {
    if (!table_) return false;
    auto target = table_.update([&](ui::Table& t, ui::EntityContext&) -> std::optional<GridCell> {
        auto& grid = t.delegate_as<GridDelegate>();
        if (!grid.cursor || grid.cursor->second == 0) return std::nullopt;
        const GridShape shape{grid.column_order.size(), grid.pages.row_count(),
                              grid.pending_new_row.has_value()};
        return cell_move_target(CellMove::linear, {grid.cursor->first, grid.cursor->second - 1},
                                delta, shape);
    });
    if (!target) return false;
    select_cell(target->row, target->column);
    return true;
}

// The height that shows all rows without scrolling. The extra 1 is the header: 10 rows need 11 *
// 32 = 352. There is no value without a table or while a load error is shown.
std::optional<double> GridView::content_height() {
    if (!table_ || load_error_) return std::nullopt;
    const auto rows =
        table_.update([](ui::Table& t, ui::EntityContext&) { return t.delegate().row_count(); });
    return kGridRowHeight * static_cast<double>(rows + 1);
}

// Opens a menu at the given point with a single disabled entry as a notice. The view owns the menu
// while it is open; the menu's callback drops it and repaints, and opening again replaces the one
// held.
void GridView::open_cell_menu(ui::Point at, ui::EntityContext& cx) {
    ui::MenuEntry notice;
    notice.id = "cell-menu-unavailable";
    notice.caption = "A menu for cells isn't available in this version yet.";
    notice.enabled = false;
    auto menu = ui::make_entity<ui::ContextMenu>(
        "cell-menu", std::vector<ui::MenuEntry>{std::move(notice)}, [self = self_] {
            (void)self.update([](GridView& v, ui::EntityContext& vcx) {
                v.cell_menu_.reset();
                vcx.notify();
            });
        });
    cell_menu_ = std::pair{std::move(menu), at};
    cx.notify();
}

// Sets the cursor from a position among the visible columns, scrolls the cell into view and
// announces it. Neither index is checked against the grid here, so callers pass a cell that
// exists.
void GridView::select_cell(std::size_t row, std::size_t column) {
    if (!table_) return;
    table_.update([&](ui::Table& t, ui::EntityContext& tcx) {
        // Written before the event goes out, so a listener that reads the delegate finds the new
        // cursor.
        t.delegate_as<GridDelegate>().cursor = std::pair{row, column + 1};
        // The row need not be held: scrolling to it lets the page cache fetch its page.
        t.scroll_to_row(row);
        t.scroll_to_column(column + 1);
        tcx.emit_event(GridCellSelected{row, column + 1});
        tcx.notify();
    });
}

// Marks one cell as the current search match, or clears the mark when given no value. An unchanged
// match returns without a repaint.
void GridView::set_search_match(std::optional<std::pair<std::size_t, std::size_t>> match) {
    if (!table_) return;
    table_.update([&](ui::Table& t, ui::EntityContext& tcx) {
        auto& grid = t.delegate_as<GridDelegate>();
        if (grid.highlighted_cell == match) return;
        grid.highlighted_cell = match;
        tcx.notify();
    });
}

// Builds the view from its current state: key handlers, error banner, editing parts, an open cell
// menu, then the table or the loading text. The handlers hold weak handles, as they can run after
// the view is gone.
Element GridView::render(ui::ViewContext<GridView>& cx) {
    auto root = Element::div().id("grid-view").flex_col().size_full().track_focus(focus_);
    root.on_mouse_down(ui::MouseButton::Left,
                       [focus = focus_](const ui::MouseDownEvent&, ui::EventContext& ecx) {
                           ecx.window().focus(focus);
                       });
    // The keys act only while the grid or its editor holds the focus; elsewhere they go on to
    // outer handlers. Arrows leave an open editor alone; Tab commits it and moves on.
    auto on_move = [&](auto action, int rows, int columns, int linear) {
        // The action's type selects the handler, so one lambda covers six actions. A nonzero
        // linear step means Tab movement; otherwise the row and column steps apply.
        root.on_action<decltype(action)>([self = cx.weak(), rows, columns, linear](
                                             const decltype(action)&, ui::ActionContext& acx) {
            auto handled = self.update([&](GridView& v, ui::EntityContext& vcx) {
                const auto& hooks = v.editor_hooks_;
                const bool editing = hooks.editor_open && hooks.editor_open();
                // An open editor takes the focus away from the grid's own handle, so it has to be
                // asked separately. The hooks are tested first because they can be unset.
                const bool focused =
                    acx.window().is_focused(v.focus_) ||
                    (editing && hooks.editor_focused && hooks.editor_focused(acx.window()));
                if (!focused) return false;
                if (linear != 0) {
                    // With an editor open, Tab leaves the move to the commit hook. Calling
                    // move_cell_linear as well would move the cursor twice.
                    if (editing && hooks.commit_and_move) {
                        hooks.commit_and_move(linear);
                    } else if (!editing) {
                        v.move_cell_linear(linear);
                    }
                } else if (!editing) {
                    v.move_cell(rows, columns);
                }
                // The key counts as handled even when the cursor could not move, so an arrow at
                // the grid's edge doesn't reach outer handlers.
                vcx.notify();
                return true;
            });
            // A view that no longer exists yields no value, which is treated like an unfocused
            // grid: the action travels on.
            if (!handled.value_or(false)) acx.propagate();
        });
    };
    on_move(zevadev::CellUp{}, -1, 0, 0);
    on_move(zevadev::CellDown{}, 1, 0, 0);
    on_move(zevadev::CellLeft{}, 0, -1, 0);
    on_move(zevadev::CellRight{}, 0, 1, 0);
    on_move(zevadev::CellNext{}, 0, 0, 1);
    on_move(zevadev::CellPrev{}, 0, 0, -1);
    const auto& theme = cx.app().theme();
    if (load_error_) {
        root.child(Element::div()
                       .id("grid-load-error")
                       .flex_row()
                       .items_center()
                       .gap(px(8))
                       .px_(px(12))
                       .py(px(8))
                       .bg(kErrorBackground)
                       .child(Element::icon("circle-alert").size(px(16)))
                       .child(Element::text("Couldn't open this table: " + *load_error_)
                                  .text_color(kErrorText)
                                  .truncate()));
    }
    attach_grid_editing(*this, root, cx);
    if (cell_menu_) {
        // The host element has no size and is placed absolutely, so an open menu doesn't shift the
        // grid; the overlay is anchored at the stored point.
        root.child(Element::div().absolute().size(px(0)).overlay(
            Element::view(ui::AnyView(cell_menu_->first)),
            {ui::OverlayAnchor::Corner::AtPoint, cell_menu_->second, 0}));
    }
    if (table_) {
        auto self = cx.weak();
        // Shared with the handlers by pointer: the box is filled at layout, after this function
        // has returned, and a drag must read the latest bounds.
        auto box = body_box_;
        auto body = Element::div().id("grid-body").grow().w_full().overflow_hidden();
        // The body's box turns the window positions of a header drag into grid positions; it
        // sits under the table so that it never takes a press.
        body.child(Element::lazy([box](Element&, const ui::Bounds& b) { *box = b; })
                       .absolute()
                       .inset(px(0)));
        body.child(Element::view(ui::AnyView(table_)));
        body.on_drag_move<ColumnDragPayload>(
            [self, box](const ColumnDragPayload& payload, ui::Point at, ui::EventContext&) {
                (void)self.update([&](GridView& v, ui::EntityContext&) {
                    v.table_.update([&](ui::Table& t, ui::EntityContext& tcx) {
                        auto& grid = t.delegate_as<GridDelegate>();
                        // Turns the pointer into a position within the body: at 500 with the body
                        // starting at 220, the delegate receives 280. It repaints only when the
                        // delegate reports a change.
                        if (grid.column_drag_move(t, payload, at.x - box->left(), box->size.width,
                                                  box->size.height))
                            tcx.notify();
                    });
                });
            });
        body.on_drop<ColumnDragPayload>(
            [self](const ColumnDragPayload& payload, ui::Point, ui::EventContext&) {
                (void)self.update([&](GridView& v, ui::EntityContext&) {
                    v.table_.update([&](ui::Table& t, ui::EntityContext& tcx) {
                        // The delegate decides what the drop means. An accepted move returns to
                        // this view as GridColumnMoved, which updates and stores the order.
                        t.delegate_as<GridDelegate>().column_drag_drop(t, payload, tcx);
                    });
                });
            });
        // A drag released outside the grid never drops here: the next move without a pressed
        // button takes its ghost away.
        body.on_mouse_move([self](const ui::MouseMoveEvent& e, ui::EventContext&) {
            if (e.pressed) return;
            (void)self.update([&](GridView& v, ui::EntityContext&) {
                v.table_.update([&](ui::Table& t, ui::EntityContext& tcx) {
                    auto& drag = t.delegate_as<GridDelegate>().column_drag;
                    // Mouse moves arrive constantly, so a drag that has already ended must not
                    // cause another repaint.
                    if (drag.status == ColumnDragState::Status::Ended) return;
                    drag.status = ColumnDragState::Status::Ended;
                    tcx.notify();
                });
            });
        });
        // Added after the table so that the ghost and the drop line lie on top of it, and before
        // the body is moved into the root.
        add_column_drag_marks(body, theme);
        root.child(std::move(body));
    } else if (loading_) {
        // Appears only before the first table exists. Later loads keep the previous rows visible
        // instead.
        root.child(
            Element::div()
                .id("grid-loading")
                .flex_row()
                .items_center()
                .justify_center()
                .grow()
                .child(Element::text("Loading table…").text_color(theme.color("muted_text"))));
    }
    return root;
}

// Creates the view and starts its first load, so callers receive it in the loading state.
ui::Entity<GridView> make_grid_view(ui::Executors& executors,
                                    desktop_runtime::OpenWorkspace workspace,
                                    std::shared_ptr<const desktop_runtime::AccessState> access,
                                    std::string table_id) {
    auto view = ui::make_entity<GridView>(executors, std::move(workspace), std::move(access));
    view.update([&](GridView& v, ui::EntityContext& cx) {
        // Must come before open_table, whose completion callback copies self_. With the handle
        // still empty, the loaded table would never reach the view.
        v.set_self(view.downgrade());
        v.open_table(std::move(table_id), false, cx);
    });
    return view;
}

}  // namespace zevadev::app
