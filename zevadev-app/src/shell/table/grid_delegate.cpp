#include "shell/table/grid_delegate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "shell/edit/cell_writes.hpp"
#include "shell/edit/choice_picker.hpp"
#include "shell/table/cell_links.hpp"
#include "shell/table/choice_colors.hpp"
#include "shell/table/enrichment_cells.hpp"
#include "shell/table/grid_jobs.hpp"
#include "shell/table/grid_services.hpp"
#include "zevadev/app/actions.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/table/view_commands.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/platform.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

// A drag preview that draws nothing.
struct NoPreview {
    ui::Element render(ui::ViewContext<NoPreview>&) { return ui::Element::div(); }
};

using model::FieldType;
using ui::Element;
using ui::px;

constexpr ui::Rgba kHighlight = ui::rgb(59, 130, 246);
constexpr ui::Rgba kBorder = ui::rgb(229, 231, 235);
constexpr ui::Rgba kNeutral = ui::rgb(209, 213, 219);
constexpr ui::Rgba kRowNumberEven = ui::rgb(119, 190, 59);
constexpr ui::Rgba kRowNumberOdd = ui::rgb(251, 180, 32);
constexpr ui::Rgba kErrorText = ui::rgb(185, 28, 28);

std::string cell_id(std::string_view prefix, std::size_t position, std::size_t field) {
    std::string id(prefix);
    id += std::to_string(position);
    id += '-';
    id += std::to_string(field);
    return id;
}

}  // namespace

void GridDelegate::install_table(std::shared_ptr<const LoadedTable> table, std::size_t row_count,
                                 std::vector<std::size_t> order) {
    const bool same_table = loaded_table && table && loaded_table->table_id == table->table_id;
    if (!same_table) {
        row_selection = {};
        selection_anchor.reset();
    } else if (row_selection.all_records && query::filter_spec_to_json(row_selection.filter) !=
                                                query::filter_spec_to_json(table->filter)) {
        // A whole-view selection means the rows of the query it was taken under.
        row_selection = {};
        selection_anchor.reset();
    }
    select_all_pending = false;
    loaded_table = std::move(table);
    column_order = std::move(order);
    pages.run_marks().clear();
    pages.reset_pages(row_count);
    if (!loaded_table || pending_new_row_table != loaded_table->table_id) {
        pending_new_row.reset();
        pending_new_row_table.reset();
    }
}

void GridDelegate::set_self(ui::WeakEntity<ui::Table> table) { self_ = std::move(table); }

void GridDelegate::run_page_cache(std::size_t start, std::size_t end) {
    if (!loaded_table) return;
    last_range = std::pair{start, end};
    auto starts = pages.request_window(start, end);
    if (starts.empty() || !requester_) return;
    std::vector<PageFetch> fetches;
    fetches.reserve(starts.size());
    for (std::size_t s : starts) fetches.push_back({loaded_table, s, pages.page_generation()});
    requester_(std::move(fetches));
}

bool GridDelegate::apply_page_answer(
    std::uint64_t generation, std::size_t page_start,
    const std::expected<std::vector<PositionedRow>, std::string>& answer) {
    const bool changed =
        answer ? pages.apply_page_answer(generation, page_start, *answer)
               : pages.apply_page_answer(generation, page_start, std::nullopt, answer.error());
    if (changed && pages.has_unrequested_refresh() && last_range) {
        run_page_cache(last_range->first, last_range->second);
    }
    return changed;
}

void GridDelegate::toggle_row_selection(const std::string& record_id,
                                        const std::vector<std::string>& held_ids, bool range) {
    // Without Shift the previous anchor does not count.
    const std::optional<std::string> anchor_id = range ? selection_anchor : std::nullopt;
    selection_anchor = record_id;
    if (row_selection.all_records) {
        if (anchor_id) return;  // a range inside a whole-view selection changes nothing
        // Leaving a whole-view selection keeps the rows the user can see, less this one.
        RowSelection rows;
        rows.record_ids.insert(held_ids.begin(), held_ids.end());
        rows.record_ids.erase(record_id);
        row_selection = std::move(rows);
        return;
    }
    if (!anchor_id) {
        if (!row_selection.record_ids.erase(record_id)) row_selection.record_ids.insert(record_id);
        return;
    }
    auto clicked = std::find(held_ids.begin(), held_ids.end(), record_id);
    auto anchor = std::find(held_ids.begin(), held_ids.end(), *anchor_id);
    if (clicked == held_ids.end() || anchor == held_ids.end()) {
        row_selection.record_ids.insert(record_id);
        return;
    }
    auto [from, to] = std::minmax(clicked, anchor);
    row_selection.record_ids.insert(from, to + 1);
}

void GridDelegate::select_all_rows() {
    if (!loaded_table) return;
    if (row_selection.all_records ||
        (pages.row_count() != 0 && row_selection.record_ids.size() == pages.row_count())) {
        row_selection = {};
        selection_anchor.reset();
        return;
    }
    if (!services || services->executors == nullptr) return;
    select_all_pending = true;
    auto table = loaded_table;
    auto job_services = services;
    services->executors
        ->spawn(
            [job_services, table]() mutable {
                auto workspace = job_services->workspace;
                return list_view_record_ids(workspace, *job_services->access, table->table_id,
                                            table->filter, table->sorts);
            },
            [weak = self_, table, generation = pages.page_generation()](
                std::expected<ViewRecordIds, std::string> answer) {
                (void)weak.update([&](ui::Table& t, ui::EntityContext& cx) {
                    auto& grid = t.delegate_as<GridDelegate>();
                    if (answer) {
                        grid.apply_select_all(generation, table->filter, table->sorts, true,
                                              std::move(answer->ids), answer->total,
                                              answer->has_more, std::move(answer->ids_digest));
                    } else {
                        grid.apply_select_all(generation, {}, {}, false, {}, 0, false, {});
                    }
                    cx.notify();
                });
            })
        .detach();
}

void GridDelegate::apply_select_all(std::uint64_t generation, const query::FilterSpec& filter,
                                    const std::vector<query::SortKey>& sorts, bool matched,
                                    std::vector<std::string> ids, std::uint64_t total,
                                    bool has_more, std::string digest) {
    select_all_pending = false;
    // A failed listing changes nothing; one for an older view query is dropped.
    if (generation != pages.page_generation() || !matched) return;
    RowSelection selection;
    if (has_more) {
        selection.all_records = true;
        selection.filter = filter;
        selection.sorts = sorts;
        selection.matched_count = total;
        selection.ids_digest = std::move(digest);
    } else {
        selection.record_ids.insert(std::make_move_iterator(ids.begin()),
                                    std::make_move_iterator(ids.end()));
    }
    row_selection = std::move(selection);
}

void GridDelegate::toggle_boolean_cell(std::size_t position, std::size_t field) {
    if (!loaded_table || !services || services->executors == nullptr) return;
    if (!column_info || field >= column_info->editable.size() || !column_info->editable[field]) {
        return;
    }
    const GridRow* row = row_at(position);
    if (row == nullptr || field >= loaded_table->fields.size()) return;
    const std::string text = row->display_text(field) == "true" ? "false" : "true";
    services->executors
        ->spawn(
            [connection = desktop_runtime::WorkspaceConnection(
                 desktop_runtime::LocalConnection{services->workspace, services->access}),
             record_id = row->record_id, field = loaded_table->fields[field], text]() mutable {
                return write_cell_text(std::move(connection), record_id, field.id, text,
                                       field.field_type);
            },
            [weak = self_, generation = pages.page_generation(), position, field,
             record_id = row->record_id, table_id = loaded_table->table_id](
                std::expected<CellWriteOutcome, std::string> written) {
                (void)weak.update([&](ui::Table& t, ui::EntityContext& cx) {
                    auto& grid = t.delegate_as<GridDelegate>();
                    if (written) {
                        grid.apply_cell_value(generation, position, field, record_id,
                                              std::move(written->display_text));
                    } else {
                        // Reported also after a switch; only the row patch is guarded.
                        cx.emit_event(GridWriteFailed{table_id, std::move(written.error())});
                    }
                    cx.notify();
                });
            })
        .detach();
}

void GridDelegate::apply_cell_value(std::uint64_t generation, std::size_t position,
                                    std::size_t field, const std::string& record_id,
                                    std::string display_text) {
    if (generation != pages.page_generation()) return;
    pages.mark_page_outdated(position);
    GridRow* row = pages.row_at(position);
    if (row == nullptr && position == pages.row_count() && pending_new_row) {
        row = &*pending_new_row;
    }
    if (row == nullptr || row->record_id != record_id || field >= row->display_texts.size()) {
        return;
    }
    row->display_texts[field] = std::move(display_text);
    // The row's computed columns may read the written cell: recompute them for this record.
    std::vector<std::size_t> computed;
    for (std::size_t f : column_order) {
        if (column_info && f < column_info->formula_kinds.size() &&
            column_info->formula_kinds[f] != ColumnFormulaKind::None) {
            computed.push_back(f);
        }
    }
    refresh_cached_rows({record_id}, computed, true);
}

void GridDelegate::refresh_cached_rows(const std::set<std::string>& record_ids,
                                       const std::vector<std::size_t>& fields, bool columns_only) {
    if (fields.empty() || !loaded_table || !services || services->executors == nullptr) return;
    pages.mark_loading_outdated();
    std::vector<std::string> held;
    for (const auto& id : held_row_ids()) {
        if (record_ids.contains(id)) held.push_back(id);
    }
    if (held.empty()) return;  // records not on screen are not computed
    services->executors
        ->spawn(
            [job_services = services, table = loaded_table, held = std::move(held)]() mutable
            -> std::expected<std::vector<PositionedRow>, std::string> {
                std::string read_error;
                auto workspace = job_services->workspace;
                auto records = desktop_runtime::run_command(
                    workspace, *job_services->access, desktop_runtime::WorkspaceCapability::Read,
                    [&](const storage::StoreHandle& store)
                        -> std::expected<GridPageRecords, desktop_runtime::CommandError> {
                        auto read =
                            read_records_by_ids(store, table->table_id, table->fields, held);
                        if (read) return std::move(*read);
                        read_error = std::move(read.error());
                        return std::unexpected(desktop_runtime::CommandError(
                            model::StorageError::invalid_value("records")));
                    });
                if (!records) {
                    return std::unexpected(read_error.empty() ? records.error().display()
                                                              : read_error);
                }
                return compute_grid_page(*records, table->fields);
            },
            [weak = self_, generation = pages.page_generation(), fields,
             columns_only](std::expected<std::vector<PositionedRow>, std::string> answer) {
                // A failed refresh keeps the rows as they are.
                if (!answer) return;
                std::vector<GridRow> rows;
                for (auto& entry : *answer) rows.push_back(std::move(entry.row));
                (void)weak.update([&](ui::Table& t, ui::EntityContext& cx) {
                    t.delegate_as<GridDelegate>().apply_refreshed_rows(generation, std::move(rows),
                                                                       fields, columns_only);
                    cx.notify();
                });
            })
        .detach();
}

void GridDelegate::apply_refreshed_rows(std::uint64_t generation, std::vector<GridRow> rows,
                                        const std::vector<std::size_t>& fields, bool columns_only) {
    if (generation != pages.page_generation()) return;
    for (auto& fresh : rows) {
        GridRow* held = pending_new_row && pending_new_row->record_id == fresh.record_id
                            ? &*pending_new_row
                            : pages.find_row(fresh.record_id);
        if (held == nullptr) continue;
        if (!columns_only) {
            *held = std::move(fresh);
            continue;
        }
        for (std::size_t f : fields) {
            if (f < held->display_texts.size() && f < fresh.display_texts.size()) {
                held->display_texts[f] = fresh.display_texts[f];
            }
        }
    }
}

std::vector<std::string> GridDelegate::held_row_ids() const {
    auto ids = pages.held_record_ids();
    if (pending_new_row) ids.push_back(pending_new_row->record_id);
    return ids;
}

const GridRow* GridDelegate::row_at(std::size_t position) const {
    if (const GridRow* row = pages.row_at(position)) return row;
    if (position == pages.row_count() && pending_new_row) return &*pending_new_row;
    return nullptr;
}

std::size_t GridDelegate::row_count() const {
    return pages.row_count() + (pending_new_row ? 1 : 0);
}

void GridDelegate::visible_rows_changed(std::size_t start, std::size_t end, ui::Window&,
                                        ui::EntityContext&) {
    run_page_cache(start, end);
}

void GridDelegate::column_widths_changed(const std::vector<ui::TableColumn>& columns, ui::Window&,
                                         ui::EntityContext& cx) {
    if (!loaded_table) return;
    std::vector<std::pair<std::size_t, float>> changed;
    std::vector<desktop_runtime::ColumnWidth> writes;
    for (std::size_t i = 1; i < columns.size(); ++i) {
        const auto& key = columns[i].key;
        if (key.size() < 2 || key[0] != 'f') continue;
        const auto field = static_cast<std::size_t>(std::strtoull(key.c_str() + 1, nullptr, 10));
        if (field >= loaded_table->fields.size()) continue;
        const auto stored = stored_column_width(columns[i].width, ui_scale);
        if (column_widths.size() < loaded_table->fields.size()) {
            column_widths.resize(loaded_table->fields.size(),
                                 static_cast<float>(kDefaultColumnWidth));
        }
        if (column_widths[field] == static_cast<float>(stored)) continue;
        column_widths[field] = static_cast<float>(stored);
        changed.emplace_back(field, static_cast<float>(stored));
        writes.push_back({loaded_table->fields[field].id, static_cast<std::int32_t>(stored)});
    }
    if (changed.empty()) return;
    // The owning view writes the widths through the column layout chain.
    cx.emit_event(GridColumnWidthsChanged{changed, std::move(writes)});
}

void GridDelegate::column_moved(std::size_t from, std::size_t to, ui::Window&,
                                ui::EntityContext& cx) {
    move_column(from, to, cx);
}

void GridDelegate::move_column(std::size_t from, std::size_t to, ui::EntityContext& cx) {
    if (from == 0 || to == 0 || from - 1 >= column_order.size() || to - 1 >= column_order.size()) {
        return;
    }
    const std::size_t field = column_order[from - 1];
    column_order.erase(column_order.begin() + static_cast<std::ptrdiff_t>(from - 1));
    column_order.insert(column_order.begin() + static_cast<std::ptrdiff_t>(to - 1), field);
    // The cursor stays on its cell's field.
    if (cursor && cursor->second == from) cursor->second = to;
    cx.emit_event(GridColumnMoved{from, to, column_order});
    cx.notify();
}

std::vector<std::string> GridDelegate::visible_field_ids() const {
    std::vector<std::string> ids;
    if (!loaded_table) return ids;
    for (std::size_t f : column_order)
        if (f < loaded_table->fields.size()) ids.push_back(loaded_table->fields[f].id);
    return ids;
}

void GridDelegate::begin_column_drag(std::size_t column, double grab_offset) {
    column_drag = {};
    column_drag.status = ColumnDragState::Status::None;
    column_drag.source = column;
    column_drag.grab_offset = grab_offset;
    if (loaded_table && column >= 1 && column - 1 < column_order.size()) {
        const std::size_t field = column_order[column - 1];
        const bool selected = field < loaded_table->fields.size() &&
                              std::find(column_selection.begin(), column_selection.end(),
                                        loaded_table->fields[field].id) != column_selection.end();
        if (selected) column_drag.dragged_count = column_selection.size();
    }
}

bool GridDelegate::column_drag_move(ui::Table& table, const ColumnDragPayload& payload, double x,
                                    double viewport_width, double grid_height) {
    if (!loaded_table) return false;
    // The component keeps a positive scroll distance; the drag works with its negative.
    const double offset = -table.scroll_offset().x;
    const auto before = column_drag_geometry(table.columns(), offset);
    const bool fixed_source = payload.source < before.fixed;
    const double next = column_drag_autoscroll(offset, x, viewport_width, before, fixed_source);
    if (next != offset) table.set_scroll_offset({-next, table.scroll_offset().y});
    const auto geometry = column_drag_geometry(table.columns(), -table.scroll_offset().x);

    const auto slot = column_drop_slot(geometry, payload.source, x);
    bool valid = false;
    std::size_t target = 0;
    if (slot) {
        target = slot->index;
        if (column_drag.dragged_count < 2 || column_drag.status == ColumnDragState::Status::Ended) {
            // The column leaves its place before it is put in again.
            if (payload.source < target) --target;
            valid = target != payload.source;
        } else {
            valid = reorder_selected_columns(visible_field_ids(), column_selection,
                                             target == 0 ? 0 : target - 1)
                        .has_value();
        }
    }
    if (column_drag.status == ColumnDragState::Status::Ended ||
        payload.source != column_drag.source)
        return next != offset;
    column_drag.pointer_x = x;
    column_drag.grid_height = grid_height;
    column_drag.status = valid ? ColumnDragState::Status::Valid : ColumnDragState::Status::None;
    if (slot) {
        column_drag.indicator_x = slot->indicator_x;
        column_drag.target = target;
    }
    return true;
}

void GridDelegate::column_drag_drop(ui::Table& table, const ColumnDragPayload& payload,
                                    ui::EntityContext& cx) {
    const ColumnDragState drag = column_drag;
    column_drag.status = ColumnDragState::Status::Ended;
    cx.notify();
    if (payload.source != drag.source || drag.status != ColumnDragState::Status::Valid) return;
    if (drag.dragged_count < 2) {
        auto columns = table.columns();
        if (drag.source >= columns.size() || drag.target >= columns.size()) return;
        auto moved = columns[drag.source];
        columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(drag.source));
        columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(drag.target), moved);
        table.set_columns(std::move(columns));
        move_column(drag.source, drag.target, cx);
        return;
    }
    const auto ids = visible_field_ids();
    auto order =
        reorder_selected_columns(ids, column_selection, drag.target == 0 ? 0 : drag.target - 1);
    if (!order || !loaded_table) return;
    // The block's new order as field indexes, and the table's columns in that order.
    std::vector<std::size_t> fields;
    for (const auto& id : *order)
        for (std::size_t f = 0; f < loaded_table->fields.size(); ++f)
            if (loaded_table->fields[f].id == id) fields.push_back(f);
    auto columns = table.columns();
    std::vector<ui::TableColumn> reordered;
    for (const auto& c : columns)
        if (c.pinned && c.key == "row") reordered.push_back(c);
    for (std::size_t f : fields)
        for (const auto& c : columns)
            if (c.key == "f" + std::to_string(f)) reordered.push_back(c);
    if (reordered.size() != columns.size()) return;
    // The cursor stays on its cell's field.
    std::optional<std::size_t> cursor_field;
    if (cursor && cursor->second >= 1 && cursor->second - 1 < column_order.size())
        cursor_field = column_order[cursor->second - 1];
    column_order = fields;
    table.set_columns(std::move(reordered));
    if (cursor_field)
        for (std::size_t c = 0; c < column_order.size(); ++c)
            if (column_order[c] == *cursor_field) cursor->second = c + 1;
    cx.emit_event(GridColumnMoved{0, 0, column_order});
}

void GridDelegate::select_column_by_click(std::size_t field, bool range, bool toggle) {
    if (!loaded_table || field >= loaded_table->fields.size() || renaming_field == field) return;
    const std::string& id = loaded_table->fields[field].id;
    if (range && column_anchor) {
        std::vector<std::string> shown;
        for (std::size_t f : column_order) {
            if (f < loaded_table->fields.size()) shown.push_back(loaded_table->fields[f].id);
        }
        auto a = std::find(shown.begin(), shown.end(), *column_anchor);
        auto b = std::find(shown.begin(), shown.end(), id);
        if (a == shown.end() || b == shown.end()) {
            column_selection = {id};
        } else {
            auto [from, to] = std::minmax(a, b);
            column_selection.assign(from, to + 1);
        }
        return;  // the anchor stays
    }
    if (toggle && !range) {
        auto it = std::find(column_selection.begin(), column_selection.end(), id);
        if (it != column_selection.end()) {
            column_selection.erase(it);
        } else {
            column_selection.push_back(id);
        }
    } else {
        column_selection = {id};
    }
    column_anchor = id;
}

void GridDelegate::selection_changed(const ui::TableSelection& selection, ui::Window&,
                                     ui::EntityContext& cx) {
    if (selection.kind != ui::TableSelectionMode::Cell) return;
    cursor = std::pair{selection.row, selection.column};
    cx.notify();
}

Element GridDelegate::render_row(std::size_t row, ui::Window& w, ui::EntityContext&) {
    header_pass = false;
    dark_theme = w.app().theme().mode == ui::Appearance::Dark;
    auto element = Element::div().id(ui::ElementId("row", static_cast<std::int64_t>(row)));
    const GridRow* shown = row_at(row);
    if (shown && row_selection.selects(shown->record_id)) element.bg(kHighlight.fade(0.1f));
    return element;
}

Element GridDelegate::render_header_cell(std::size_t column, ui::Window&, ui::EntityContext&) {
    header_pass = true;
    if (column == 0) return render_corner();
    if (!loaded_table || column - 1 >= column_order.size()) return Element::div();
    const std::size_t field = column_order[column - 1];
    // Keyed by the field, not the column, so an id survives column moves.
    auto cell = Element::div()
                    .id(ui::ElementId("th", static_cast<std::int64_t>(field)))
                    .flex_row()
                    .items_center()
                    .gap(px(6))
                    .size_full()
                    .px_(px(8));
    if (field >= loaded_table->fields.size()) return cell;
    const std::string& field_id = loaded_table->fields[field].id;
    if (std::find(column_selection.begin(), column_selection.end(), field_id) !=
        column_selection.end()) {
        cell.bg(kHighlight.fade(0.15f)).selected();
    }
    if (column_info && field < column_info->icons.size()) {
        cell.child(Element::icon(column_info->icons[field]).size(px(14 * ui_scale)));
    }
    if (renaming_field == field && rename_input) {
        auto input = Element::div()
                         .id("column-rename-input")
                         .grow()
                         .h(px(std::round(44 * ui_scale) - 10))
                         .border(1, kNeutral)
                         .rounded(px(4))
                         .child(Element::view(rename_input));
        // Escape drops the typed name; nothing is saved on that path.
        input.on_action<zevadev::CellEscape>(
            [weak = self_](const zevadev::CellEscape&, ui::ActionContext&) {
                (void)weak.update([](ui::Table& t, ui::EntityContext& tcx) {
                    auto& grid = t.delegate_as<GridDelegate>();
                    grid.renaming_field.reset();
                    grid.rename_input = {};
                    tcx.notify();
                });
            });
        cell.child(std::move(input));
    } else {
        cell.child(Element::text(loaded_table->fields[field].label).truncate());
    }
    cell.on_click([weak = self_, field](const ui::ClickEvent& e, ui::EventContext&) {
        // The right button opens the column menu and leaves the selection to it.
        if (e.down.button != ui::MouseButton::Left) return;
        // A press and release far apart were a drag of the header, not a click.
        const auto dx = e.up.position.x - e.down.position.x;
        const auto dy = e.up.position.y - e.down.position.y;
        if (dx * dx + dy * dy > 25) return;
        (void)weak.update([&](ui::Table& t, ui::EntityContext& tcx) {
            const auto& m = e.down.modifiers;
            t.delegate_as<GridDelegate>().select_column_by_click(field, m.shift, m.secondary);
            tcx.notify();
        });
    });
    // Dragging the header moves the column; the grid draws its own ghost, so the toolkit's
    // preview stays empty.
    cell.on_drag<ColumnDragPayload>([weak = self_, column] {
        (void)weak.update([&](ui::Table& t, ui::EntityContext& tcx) {
            t.delegate_as<GridDelegate>().begin_column_drag(column, 0);
            tcx.notify();
        });
        return std::pair{ColumnDragPayload{column}, ui::AnyView(ui::make_entity<NoPreview>())};
    });
    cell.on_mouse_down(ui::MouseButton::Right,
                       [weak = self_, field](const ui::MouseDownEvent& e, ui::EventContext&) {
                           (void)weak.update([&](ui::Table&, ui::EntityContext& tcx) {
                               tcx.emit_event(GridColumnMenuRequested{field, e.position});
                           });
                       });
    if (column_info && field < column_info->lookup_captions.size() &&
        column_info->lookup_captions[field]) {
        cell.child(Element::text(*column_info->lookup_captions[field])
                       .id(ui::ElementId("th-source", static_cast<std::int64_t>(field)))
                       .text_size(ui::rems(0.75))
                       .text_color(kNeutral)
                       .truncate());
    }
    return cell;
}

Element GridDelegate::render_corner() {
    const std::size_t rows = pages.row_count();
    const bool checked =
        row_selection.all_records || (rows > 0 && row_selection.record_ids.size() == rows);
    const bool any = row_selection.checked_count() > 0;
    auto corner = Element::div()
                      .id("grid-corner")
                      .group("grid-corner")
                      .flex_row()
                      .items_center()
                      .justify_center()
                      .size_full();
    // With nothing ticked the corner shows the product mark and, under the pointer, the box.
    auto mark = Element::icon("table").size(px(16)).absolute().opacity(any ? 0.0f : 1.0f);
    if (!any) mark.group_hover("grid-corner", ui::StyleRefinement{{}, {}, {}, 0.0f});
    auto box = Element::div()
                   .id("all-check")
                   .size(px(16))
                   .border(1, kNeutral)
                   .checked(checked)
                   .bg(checked ? kHighlight : ui::transparent())
                   .opacity(any ? 1.0f : 0.0f)
                   .cursor(ui::CursorStyle::Pointer)
                   .on_click([weak = self_](const ui::ClickEvent&, ui::EventContext&) {
                       (void)weak.update([](ui::Table& t, ui::EntityContext& cx) {
                           t.delegate_as<GridDelegate>().select_all_rows();
                           cx.notify();
                       });
                   });
    if (!any) box.group_hover("grid-corner", ui::StyleRefinement{{}, {}, {}, 1.0f});
    if (checked) box.child(Element::icon("check").size(px(12)));
    corner.child(std::move(mark)).child(std::move(box));
    return corner;
}

Element GridDelegate::render_filler_cell(ui::Window&, ui::EntityContext&) {
    auto cell = Element::div().w(px(56 * ui_scale)).h_full();
    if (header_pass) {
        cell.child(Element::div().id("add-column").child(Element::icon("plus").size(px(16))));
    }
    return cell;
}

Element GridDelegate::render_cell(std::size_t row, std::size_t column, ui::Window&,
                                  ui::EntityContext&) {
    return column == 0 ? render_gutter(row) : render_data_cell(row, column);
}

Element GridDelegate::render_gutter(std::size_t position) {
    auto gutter = Element::div().id("gutter").flex_row().items_center().size_full();
    const GridRow* row = row_at(position);
    if (row == nullptr) return gutter;
    gutter.on_hover([weak = self_, id = row->record_id](bool inside, ui::EventContext&) {
        auto table = weak.upgrade();
        if (!table) return;
        table.update([&](ui::Table& t, ui::EntityContext& cx) {
            auto& grid = t.delegate_as<GridDelegate>();
            if (inside) {
                grid.hovered_row = id;
            } else if (grid.hovered_row == id) {
                grid.hovered_row.reset();
            }
            cx.notify();
        });
    });
    const bool selected = row_selection.selects(row->record_id);
    if (selected || hovered_row == row->record_id) {
        gutter.child(Element::div()
                         .id(ui::ElementId("row-check", static_cast<std::int64_t>(position)))
                         .checked(selected)
                         .size(px(16))
                         .border(1, kNeutral)
                         .cursor(ui::CursorStyle::Pointer)
                         .on_click([weak = self_, id = row->record_id](const ui::ClickEvent& event,
                                                                       ui::EventContext&) {
                             auto table = weak.upgrade();
                             if (!table) return;
                             table.update([&](ui::Table& t, ui::EntityContext& cx) {
                                 auto& grid = t.delegate_as<GridDelegate>();
                                 grid.toggle_row_selection(id, grid.held_row_ids(),
                                                           event.down.modifiers.shift);
                                 cx.notify();
                             });
                         }));
    } else {
        gutter.child(Element::text(std::to_string(position + 1))
                         .text_color(position % 2 == 0 ? kRowNumberEven : kRowNumberOdd));
    }
    gutter.child(Element::div()
                     .id("row-expand")
                     .tooltip("Expand row (Shift+Space)")
                     .cursor(ui::CursorStyle::Pointer)
                     .child(Element::icon("maximize-2").size(px(14)))
                     .on_click([weak = self_, position](const ui::ClickEvent&,
                                                        ui::EventContext& ecx) {
                         // The row's own button: the click neither ticks nor moves the cursor.
                         ecx.stop_propagation();
                         (void)weak.update([&](ui::Table&, ui::EntityContext& tcx) {
                             tcx.emit_event(GridRowExpandRequested{position});
                         });
                     }));
    return gutter;
}

Element GridDelegate::render_data_cell(std::size_t position, std::size_t column) {
    auto cell = Element::div()
                    .flex_row()
                    .items_center()
                    .size_full()
                    .px_(ui::rems(0.75))
                    .border_r(1, kBorder);
    if (!loaded_table || column - 1 >= column_order.size()) return cell;
    const std::size_t field = column_order[column - 1];
    if (highlighted_cell == std::pair{position, field}) cell.bg(kHighlight.fade(0.2f));
    if (cursor == std::pair{position, column}) {
        cell.child(Element::div().id("cell-cursor").absolute().inset(px(0)).border(1, kHighlight));
    }

    const GridRow* row = row_at(position);
    if (row == nullptr) {
        // A page that could not be read says so instead of showing blank rows.
        if (const std::string* error = pages.page_error(position);
            error && column == 1 && position % kGridPageSize == 0) {
            cell.child(Element::text("Couldn't load these rows: " + *error)
                           .id(cell_id("page-error-", position, field))
                           .text_color(kErrorText)
                           .truncate());
        }
        return cell;
    }
    if (field >= loaded_table->fields.size()) return cell;
    // An enrichment cell: "Enriching" while a run is on it, else its run button over the cell's
    // right end, drawn last so that the pointer over the value is still over it.
    const bool run_hovered = run_hover_cell == std::pair{row->record_id, field};
    auto parts = enrichment_cell_parts(pages, *row, loaded_table->fields[field], position, field,
                                       run_hovered);
    if (parts && parts->pending) {
        cell.child(std::move(parts->element));
        return cell;
    }
    cell = render_cell_value(std::move(cell), position, field, *row);
    if (parts) {
        parts->element.on_hover(
            [weak = self_, key = std::pair{row->record_id, field}](bool inside, ui::EventContext&) {
                (void)weak.update([&](ui::Table& t, ui::EntityContext& cx) {
                    auto& grid = t.delegate_as<GridDelegate>();
                    if (inside) {
                        grid.run_hover_cell = key;
                    } else if (grid.run_hover_cell == key) {
                        grid.run_hover_cell.reset();
                    }
                    cx.notify();
                });
            });
        cell.child(std::move(parts->element));
    }
    return cell;
}

Element GridDelegate::render_cell_value(Element cell, std::size_t position, std::size_t field,
                                        const GridRow& row) {
    const FieldType& type = loaded_table->fields[field].field_type;
    const std::string& text = row.display_text(field);
    if (const RunMark* badge = row.badge(field)) {
        auto element =
            Element::div().id(cell_id("badge-", position, field)).flex_row().items_center();
        if (badge->label != "Condition not met" && badge->label != "Missing input") {
            element.child(Element::div()
                              .id(cell_id("badge-dot-", position, field))
                              .size(px(6))
                              .rounded(px(3))
                              .bg(kHighlight));
        }
        element.child(Element::text(badge->label));
        cell.child(std::move(element));
        return cell;
    }
    if (row.is_edited(field)) {
        cell.child(Element::text("Edited")
                       .id(cell_id("cell-edited-", position, field))
                       .px_(px(7))
                       .bg(kHighlight.fade(0.7f))
                       .tooltip("Edited. Filters and sorts use the computed value"));
    }

    switch (type.kind()) {
        case FieldType::Kind::Date:
            cell.child(Element::text(text.empty() ? std::string("\u2013") : text)
                           .id(cell_id("date-cell-", position, field)));
            return cell;
        case FieldType::Kind::Formula:
        case FieldType::Kind::Boolean: {
            if (type.kind() == FieldType::Kind::Formula &&
                type.formula_definition().result_type != model::FormulaResultType::Boolean) {
                break;
            }
            const bool ticked = text == "true";
            auto box = Element::div()
                           .id(cell_id("bool-", position, field))
                           .size(px(16))
                           .checked(ticked)
                           .bg(ticked ? kHighlight : kNeutral);
            // A computed boolean shows its value but cannot be toggled.
            const bool toggles = type.kind() == FieldType::Kind::Boolean && column_info &&
                                 field < column_info->editable.size() &&
                                 column_info->editable[field];
            if (toggles) {
                box.cursor(ui::CursorStyle::Pointer)
                    .on_click([weak = self_, position, field](const ui::ClickEvent&,
                                                              ui::EventContext& ecx) {
                        ecx.stop_propagation();
                        (void)weak.update([&](ui::Table& t, ui::EntityContext&) {
                            t.delegate_as<GridDelegate>().toggle_boolean_cell(position, field);
                        });
                    });
            }
            if (ticked) box.child(Element::icon("check").size(px(12)));
            cell.child(
                Element::div().id(cell_id("bool-cell-", position, field)).child(std::move(box)));
            return cell;
        }
        case FieldType::Kind::SingleSelect:
        case FieldType::Kind::MultiSelect:
            if (const auto* listed = row.selected_names(field); listed && !text.empty()) {
                auto chips = Element::div().flex_row().gap(ui::rems(0.25));
                std::size_t index = 0;
                const auto* config = type.if_select();
                for (const auto& name : *listed) {
                    const model::SelectChoice* choice = nullptr;
                    if (config != nullptr) {
                        for (const auto& c : config->choices) {
                            if (c.id == name || c.name == name) choice = &c;
                        }
                    }
                    // Names that are no choice of the field (any more) are not shown.
                    if (choice == nullptr) continue;
                    const auto colors = choice_chip_colors(choice->color, dark_theme);
                    chips.child(Element::text(choice->name)
                                    .id(cell_id("select-chip-", position, index++))
                                    .px_(px(6))
                                    .rounded(px(4))
                                    .bg(ui::to_rgba(colors.background))
                                    .text_color(ui::to_rgba(colors.text)));
                }
                cell.child(std::move(chips));
                return cell;
            }
            break;
        default:
            break;
    }
    if (text.empty()) {
        cell.child(Element::text(" "));
        return cell;
    }
    std::optional<LinkKind> link_kind;
    if (type.kind() == FieldType::Kind::Text) link_kind = LinkKind::web;
    if (type.kind() == FieldType::Kind::Url) link_kind = LinkKind::url_field;
    if (type.kind() == FieldType::Kind::Email) link_kind = LinkKind::email;
    if (link_kind) {
        if (auto target = cell_link_target(*link_kind, text)) {
            cell.child(
                Element::text(text)
                    .id(cell_id("link-", position, field))
                    .truncate()
                    .text_color(kHighlight)
                    .cursor(ui::CursorStyle::Pointer)
                    .on_click([target = *target](const ui::ClickEvent&, ui::EventContext& ecx) {
                        ecx.window().app().platform().open_url(target);
                    }));
            return cell;
        }
    }
    cell.child(Element::text(text).truncate());
    return cell;
}

}  // namespace zevadev::app
