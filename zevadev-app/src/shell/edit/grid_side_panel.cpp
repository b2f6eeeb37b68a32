/*
 * Runs the inspector and the record view beside the grid, and the promotion of a result value to a
 * column. Opening a panel looks up the record id of a held row, sets the member that render draws
 * from and starts background loads. Completions come back through the weak view handle, and since
 * the user may have moved on by then, the inspector's ones compare ids with what is open. The
 * promote calls depend on the open inspector: open_promote_panel creates the state that
 * apply_promote and cancel_promote work on, and closing the inspector discards it.
 */
#include "shell/edit/grid_side_panel.hpp"

#include <limits>
#include <numeric>
#include <utility>

#include "shell/edit/grid_view_editing.hpp"
#include "shell/edit/record_view.hpp"
#include "shell/table/enrichment_cells.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/desktop_runtime/command/attributed_commands.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/table.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

bool cell_has_run_status(const GridRow& row, const model::Field& field, std::size_t field_index) {
    if (field.field_type.kind() != model::FieldType::Kind::Enrichment) return false;
    const auto state = cell_run_state(row, field_index);
    // One sign is enough: a cell with no run state, or with NotRun, still counts when it has a
    // badge or some text.
    return row.badge(field_index) != nullptr || !row.display_text(field_index).empty() ||
           (state && *state != EnrichmentCellState::NotRun);
}

std::optional<std::size_t> run_status_field(const GridRow& row,
                                            const std::vector<model::Field>& fields,
                                            std::size_t field_index) {
    if (field_index >= fields.size()) return std::nullopt;
    // For a result field the answer is the index of a step, not of the field asked about. With
    // fields name, A, B, R and a waterfall of A then B that ends in R, asking for index 3 when B
    // alone has a status returns 2.
    for (const auto& group : storage::waterfall_groups_of_fields(fields)) {
        if (group.result_field_id != fields[field_index].id) continue;
        for (const auto& step_id : group.step_field_ids)
            for (std::size_t f = 0; f < fields.size(); ++f)
                if (fields[f].id == step_id && cell_has_run_status(row, fields[f], f)) return f;
        // The result field's own cell is not tested. When no step has a status the answer is none,
        // and Enter goes on to edit the cell.
        return std::nullopt;
    }
    if (cell_has_run_status(row, fields[field_index], field_index)) return field_index;
    return std::nullopt;
}

std::optional<std::string> waterfall_link(const std::vector<model::Field>& fields,
                                          std::size_t field_index) {
    if (field_index >= fields.size()) return std::nullopt;
    const std::string& id = fields[field_index].id;
    // A result field maps to itself and a step maps to its group's result, so either one gives the
    // id the waterfall's trace is read by.
    for (const auto& group : storage::waterfall_groups_of_fields(fields)) {
        if (group.result_field_id == id) return group.result_field_id;
        for (const auto& step : group.step_field_ids)
            if (step == id) return group.result_field_id;
    }
    return std::nullopt;
}

namespace {

// The held row's record id at a position; none when its page is not loaded.
std::optional<std::string> held_record(const GridView& view, std::size_t row) {
    std::optional<std::string> id;
    if (!view.table()) return id;
    view.table().update([&](ui::Table& t, ui::EntityContext&) {
        // The id is taken out inside the update, so no caller keeps a pointer to a row of the page
        // cache.
        if (const GridRow* r = t.delegate_as<GridDelegate>().row_at(row)) id = r->record_id;
    });
    return id;
}

}  // namespace

// Direct calls use the reference. Callbacks that may run after the view is gone use the weak
// handle.
GridSidePanels::GridSidePanels(GridView& view, ui::WeakEntity<GridView> self)
    : view_(view), self_(std::move(self)) {}

// Defined here because the header only declares RecordView, and destroying the unique_ptr needs
// the complete type.
GridSidePanels::~GridSidePanels() = default;

bool GridSidePanels::open_cell_inspector(std::size_t row, std::size_t field_index,
                                         ui::EntityContext& cx) {
    const auto& fields = view_.fields();
    // Both refusals come before any member changes, so a false return leaves the panel that was
    // open as it was.
    if (field_index >= fields.size()) return false;
    auto record_id = held_record(view_, row);
    if (!record_id) return false;
    record_view_.reset();
    // The app:: prefix is needed: inside this class the plain name finds the member function,
    // which hides the free one. The previous inspector goes in as an argument and is then replaced
    // by the result.
    inspector_ = app::open_cell_inspector(inspector_, view_.table_id(), fields[field_index].id,
                                          *record_id, fields[field_index].label, row, field_index);
    // Waterfall cells need a second read, for the trace over the steps. It is a task separate from
    // the result load below, and neither waits for the other.
    if (auto waterfall = waterfall_link(fields, field_index)) {
        view_.executors()
            .spawn(
                [workspace = view_.workspace(), access = view_.access(),
                 table_id = view_.table_id(), waterfall = *waterfall,
                 record = *record_id]() mutable -> std::optional<storage::WaterfallRowTrace> {
                    auto trace = desktop_runtime::waterfall_detail_command(
                        workspace, *access, std::move(table_id), std::move(waterfall),
                        std::move(record));
                    // A failed read shows no trace; nothing tells the user.
                    if (!trace) return std::nullopt;
                    return std::move(*trace);
                },
                [self = self_, field_id = fields[field_index].id,
                 record = *record_id](std::optional<storage::WaterfallRowTrace> trace) {
                    (void)self.update([&](GridView& v, ui::EntityContext& vcx) {
                        auto& inspector = v.side_panels().inspector();
                        // The inspector may have closed or moved to another cell during the read.
                        // Without this test the trace of one record would appear under another.
                        if (!inspector || inspector->field_id != field_id ||
                            inspector->record_id != record)
                            return;
                        inspector->trace = std::move(trace);
                        vcx.notify();
                    });
                })
            .detach();
    }
    // This load runs for waterfall cells and plain cells alike. The field and record ids come back
    // with the result, so that it can be matched to the inspector open at that moment.
    spawn_inspector_load(view_.executors(),
                         local_store_access(view_.workspace(), view_.access()),
                         view_.table_id(),
                         fields[field_index].id, *record_id,
                         [self = self_](const std::string& field_id, const std::string& record,
                                        std::expected<CellResultDetail, std::string> result) {
                             (void)self.update([&](GridView& v, ui::EntityContext& vcx) {
                                 apply_inspector_result(v.side_panels().inspector(), field_id,
                                                        record, std::move(result));
                                 vcx.notify();
                             });
                         });
    cx.notify();
    return true;
}

std::optional<std::size_t> GridSidePanels::adjacent_inspector_row(int delta) const {
    if (!inspector_) return std::nullopt;
    // The sum is signed on purpose: row 0 with delta -1 gives -1 and is refused below, where
    // unsigned arithmetic would wrap to a huge row number.
    const auto row = static_cast<long long>(inspector_->row) + delta;
    if (row < 0) return std::nullopt;
    const auto target = static_cast<std::size_t>(row);
    // The field index was stored when the inspector opened, and a reload of the table may have
    // left fewer fields since. A target row whose page is not loaded is refused too, so stepping
    // stops at the edge of the held rows.
    if (inspector_->field_index >= view_.fields().size() || !held_record(view_, target))
        return std::nullopt;
    return target;
}

void GridSidePanels::step_inspector_row(int delta, ui::EntityContext& cx) {
    const auto target = adjacent_inspector_row(delta);
    if (!target) return;
    // Read before the inspector is reopened below, which replaces the object it comes from.
    const std::size_t field = inspector_->field_index;
    // The cursor follows only while the field's column is shown.
    const auto order = view_.table() ? view_.table().update([](ui::Table& t, ui::EntityContext&) {
        // The order is returned by value, because the loop below uses it after the table's update
        // has ended.
        return t.delegate_as<GridDelegate>().column_order;
    })
                                     : std::vector<std::size_t>{};
    // column_order maps a shown position to a field index. With order {2, 0, 1} and field 0 the
    // match is at c = 1, and that position is what select_cell gets. A hidden field has no match,
    // so the cursor stays where it was while the inspector still moves.
    for (std::size_t c = 0; c < order.size(); ++c)
        if (order[c] == field) view_.select_cell(*target, c);
    open_cell_inspector(*target, field, cx);
}

bool GridSidePanels::open_record_view(std::size_t row, ui::EntityContext& cx) {
    auto record_id = held_record(view_, row);
    // As with the inspector, a row that is not held is refused before the other panel is closed.
    if (!record_id) return false;
    inspector_.reset();
    // The host is what the record view knows of the grid: the table's layout as it stands at
    // opening, and callbacks for reporting its writes.
    RecordViewHost host;
    host.table_id = view_.table_id();
    host.fields = view_.fields();
    host.field_order = view_.view_state().view_column_order;
    host.editable = view_.column_info().editable;
    if (view_.table())
        host.dark_theme = view_.table().update([](ui::Table& t, ui::EntityContext&) {
            return t.delegate_as<GridDelegate>().dark_theme;
        });
    GridView* view = &view_;  // the record view lives inside the grid view
    host.apply_to_grid = [view](const std::string& record, std::size_t, std::string) {
        if (!view->table()) return;
        // Builds the list of field indices, {0, 1, 2} for a table of three fields, so that
        // refresh_cached_rows covers the complete row.
        std::vector<std::size_t> all(view->fields().size());
        std::iota(all.begin(), all.end(), std::size_t{0});
        // The whole row again: a choice write also renames chips and formulas may follow.
        view->table().update([&](ui::Table& t, ui::EntityContext& tcx) {
            t.delegate_as<GridDelegate>().refresh_cached_rows({record}, all, false);
            tcx.notify();
        });
    };
    host.set_table_error = [](std::optional<std::string> text, ui::EntityContext& ecx) {
        // A text is a failure to show. No text goes out as a notice with its first member true,
        // the same pair of events that the cell editing sends for its table errors.
        if (text) {
            ecx.emit_event(GridWriteFailed{std::string(), *text});
        } else {
            ecx.emit_event(GridEditNotice{true, std::nullopt});
        }
    };
    host.refresh_history = [] {};
    // The change is applied to whichever record view is open when it arrives, which need not be
    // the one that started the work. With none open it is dropped.
    RecordView::Reach reach = [self = self_](auto change) {
        (void)self.update([&](GridView& v, ui::EntityContext& vcx) {
            if (auto* rv = v.side_panels().record_view()) change(*rv, vcx);
        });
    };
    desktop_runtime::WorkspaceConnection connection =
        desktop_runtime::LocalConnection{view_.workspace(), view_.access()};
    // The assignment also destroys a record view that was already open, so expanding another row
    // replaces the form.
    record_view_ = std::make_unique<RecordView>(view_.executors(), std::move(connection),
                                                std::move(host), std::move(reach), *record_id);
    // Loading starts after record_view_ is set, because the reach callback above finds the record
    // view through that member.
    record_view_->load();
    cx.notify();
    return true;
}

void GridSidePanels::close_all(ui::EntityContext& cx) {
    // With nothing open there is no change to draw, so the view is not notified.
    if (!inspector_ && !record_view_) return;
    inspector_.reset();
    record_view_.reset();
    cx.notify();
}

std::optional<desktop_runtime::PromoteItem> GridSidePanels::promote_item(const std::string& path,
                                                                         std::string label) const {
    // The item describes the inspector as it is now, so it has to be built before a task starts.
    // Without a loaded result there is no value to promote.
    if (!inspector_ || !inspector_->detail()) return std::nullopt;
    desktop_runtime::PromoteItem item;
    item.table_id = view_.table_id();
    item.source_field_id = inspector_->field_id;
    item.json_path = path;
    item.label = std::move(label);
    item.record_id = inspector_->record_id;
    return item;
}

bool GridSidePanels::promote_matches(const desktop_runtime::PromoteItem& item) const {
    // The label is left out of the comparison: the user may have typed another name since the
    // sample check began, and the answer still belongs to the same value.
    return inspector_ && inspector_->record_id == item.record_id &&
           inspector_->field_id == item.source_field_id && inspector_->promote &&
           inspector_->promote->path == item.json_path;
}

void GridSidePanels::open_promote_panel(const std::string& path, ui::EntityContext& cx) {
    const std::string name = default_column_name(path);
    // Asked for first, so that a result not yet loaded leaves an existing promote panel untouched.
    auto item = promote_item(path, name);
    if (!item) return;
    ui::TextInput::Options options;
    options.id = "promote-name";
    options.placeholder = "Column name";
    PromoteState state;
    state.path = path;
    state.name_input = ui::make_entity<ui::TextInput>(options);
    state.name_input.update(
        [&](ui::TextInput& in, ui::EntityContext& icx) { in.set_text(name, true, icx); });
    // Replaces the whole state, including an error or a saving mark left from another path. A
    // sample still on its way for that path then fails promote_matches.
    inspector_->promote = std::move(state);
    cx.notify();
    view_.executors()
        .spawn(
            [workspace = view_.workspace(), access = view_.access(), item = *item]() mutable {
                // Moving is fine here: the worker owns this copy of the item, and the completion
                // below has its own to compare with.
                return check_promote_sample(std::move(workspace), std::move(access),
                                            std::move(item));
            },
            [self = self_, item = *item](std::expected<std::string, std::string> sample) {
                (void)self.update([&](GridView& v, ui::EntityContext& vcx) {
                    auto& panels = v.side_panels();
                    // Also guards the access to promote on the next line, since a match means that
                    // both the inspector and its promote panel exist.
                    if (!panels.promote_matches(item)) return;
                    auto& promote = *panels.inspector()->promote;
                    if (sample) {
                        promote.sample = PromoteState::Sample::Text;
                        promote.sample_text = std::move(*sample);
                    } else {
                        promote.sample = PromoteState::Sample::None;
                        promote.error = "This value can't be promoted.";
                    }
                    vcx.notify();
                });
            })
        .detach();
}

void GridSidePanels::apply_promote(ui::EntityContext& cx) {
    // The saving test stops a second press from adding the column again while the first write is
    // still running.
    if (!inspector_ || !inspector_->promote || inspector_->promote->saving) return;
    auto& promote = *inspector_->promote;
    const std::string typed =
        promote.name_input.update([](ui::TextInput& in, ui::EntityContext&) { return in.text(); });
    // Only the ends are trimmed: "  Unit price " is saved as "Unit price", and a name of nothing
    // but white space becomes empty and is refused.
    const std::string name(model::trim_white_space(typed));
    if (name.empty()) {
        promote.error = "Enter a column name.";
        cx.notify();
        return;
    }
    // Built anew with the typed name, since the item from opening the panel had the proposed one.
    // It comes before the saving mark, so returning here cannot leave the panel stuck in saving.
    auto item = promote_item(promote.path, name);
    if (!item) return;
    promote.saving = true;
    promote.error.reset();
    cx.notify();
    view_.executors()
        .spawn(
            [workspace = view_.workspace(), access = view_.access(), item = *item]() mutable {
                return write_promote(std::move(workspace), std::move(access), std::move(item));
            },
            [self = self_, item = *item](std::expected<std::string, std::string> added) {
                (void)self.update([&](GridView& v, ui::EntityContext& vcx) {
                    // A result for a table no longer shown is dropped.
                    if (v.table_id() != item.table_id) return;
                    auto& panels = v.side_panels();
                    if (added) {
                        if (panels.inspector()) panels.inspector()->promote.reset();
                        // The reload does not depend on promote_matches: the table has its new
                        // column even if the inspector has moved to another cell or closed
                        // meanwhile.
                        v.reload(vcx);
                    } else if (panels.promote_matches(item)) {
                        auto& promote = *panels.inspector()->promote;
                        // Lifting the mark lets the user try again under the same or another name.
                        // The panel and the typed text stay.
                        promote.saving = false;
                        promote.error = "Could not add the column.";
                    }
                    vcx.notify();
                });
            })
        .detach();
}

// Closes the panel but does not stop a write already under way. If that write succeeds, its
// completion still reloads the table.
void GridSidePanels::cancel_promote(ui::EntityContext& cx) {
    if (!inspector_ || !inspector_->promote) return;
    inspector_->promote.reset();
    cx.notify();
}

std::optional<ui::Element> GridSidePanels::render(const ui::Theme& theme) {
    // The callbacks capture this weak handle and not the object itself, because the drawn element
    // may call them after the view is gone.
    auto self = self_;
    if (record_view_) {
        return record_view_->render(theme, [self](ui::Window& w) {
            (void)self.update([&](GridView& v, ui::EntityContext& vcx) {
                v.side_panels().close_all(vcx);
                w.focus(v.focus_handle());
            });
        });
    }
    if (!inspector_) return std::nullopt;
    // The change gets the optional itself, not the inspector inside it, so it has to allow for one
    // that has been closed since drawing.
    InspectorUpdate update = [self](std::function<void(std::optional<CellInspector>&)> change) {
        (void)self.update([&](GridView& v, ui::EntityContext& vcx) {
            change(v.side_panels().inspector());
            vcx.notify();
        });
    };
    auto props = inspector_props(update, [self](int delta) {
        (void)self.update([&](GridView& v, ui::EntityContext& vcx) {
            v.side_panels().step_inspector_row(delta, vcx);
        });
    });
    props.tree.on_promote = [self](const std::string& path) {
        (void)self.update([&](GridView& v, ui::EntityContext& vcx) {
            v.side_panels().open_promote_panel(path, vcx);
        });
    };
    props.promote.on_apply = [self] {
        (void)self.update(
            [](GridView& v, ui::EntityContext& vcx) { v.side_panels().apply_promote(vcx); });
    };
    props.promote.on_cancel = [self] {
        (void)self.update(
            [](GridView& v, ui::EntityContext& vcx) { v.side_panels().cancel_promote(vcx); });
    };
    // A step whose cell a run is on shows as running, without reading the trace again.
    if (inspector_->trace && view_.table()) {
        // Adds one flag for each step in trace order, so that a flag can be paired with its step
        // by position. The marks are read from the grid's pages at drawing time.
        view_.table().update([&](ui::Table& t, ui::EntityContext&) {
            const auto& pages = t.delegate_as<GridDelegate>().pages;
            for (const auto& step : inspector_->trace->steps)
                props.running_steps.push_back(is_enrichment_pending(
                    run_mark_for(pages, step.field_id, inspector_->record_id)));
        });
    }
    // A closed panel gives the keys back to the grid.
    props.on_close = [self](ui::Window& w) {
        (void)self.update([&](GridView& v, ui::EntityContext& vcx) {
            v.side_panels().inspector().reset();
            w.focus(v.focus_handle());
            vcx.notify();
        });
    };
    // The same test that step_inspector_row makes, so a step is offered when the row above or
    // below is held.
    props.can_step_up = adjacent_inspector_row(-1).has_value();
    props.can_step_down = adjacent_inspector_row(1).has_value();
    return render_cell_inspector(theme, *inspector_, props);
}

std::optional<ui::Element> render_grid_side_panel(const ui::Entity<GridView>& grid,
                                                  const ui::Theme& theme) {
    // Drawing runs inside the grid entity's update, which gives access to the panels the view
    // owns.
    return grid.update(
        [&](GridView& v, ui::EntityContext&) { return v.side_panels().render(theme); });
}

}  // namespace zevadev::app
