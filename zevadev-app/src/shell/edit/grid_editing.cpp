#include "shell/edit/grid_editing.hpp"

#include <utility>

#include "shell/edit/grid_keys.hpp"
#include "shell/edit/paste_cells.hpp"
#include "zevadev/app/actions.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

GridEditing::GridEditing(ui::Executors& executors, desktop_runtime::WorkspaceConnection connection,
                         Reach reach, GridEditReports reports)
    : executors_(executors),
      connection_(std::move(connection)),
      reach_(std::move(reach)),
      reports_(std::move(reports)) {}

std::optional<std::string> GridEditing::editor_text() const {
    if (!edit_ || !input_) return std::nullopt;
    return input_.update([](ui::TextInput& in, ui::EntityContext&) { return in.text(); });
}

bool GridEditing::edit_selected_cell(GridEditTarget& grid, ui::Window& window,
                                     ui::EntityContext& cx) {
    const auto cursor = grid.cursor();
    if (!cursor) return false;
    return begin_inline_edit(grid, *cursor, std::nullopt, window, cx);
}

bool GridEditing::begin_inline_edit(GridEditTarget& grid, GridCell cell,
                                    std::optional<std::string> initial, ui::Window& window,
                                    ui::EntityContext& cx) {
    const auto& order = grid.column_order();
    if (cell.column >= order.size()) return false;
    const std::size_t field = order[cell.column];
    if (field >= grid.fields().size() || !grid.field_editable(field)) return false;
    auto record_id = grid.record_id_at(cell.row);
    if (!record_id) return false;
    std::string opened = grid.display_text(cell.row, field);
    InlineEdit edit;
    edit.editor_id = next_editor_id_++;
    edit.record_id = std::move(*record_id);
    edit.row = cell.row;
    edit.field_index = field;
    edit.opened_text = opened;
    edit_ = std::move(edit);
    window_ = &window;

    ui::TextInput::Options options;
    options.id = "cell-editor-input";
    input_ = ui::make_entity<ui::TextInput>(options);
    const std::string text = initial.value_or(opened);
    input_.update([&](ui::TextInput& in, ui::EntityContext& icx) { in.set_text(text, true, icx); });
    const std::uint64_t editor_id = edit_->editor_id;
    input_events_ = input_.subscribe<ui::TextInputEvent>(
        [reach = reach_, editor_id](const ui::TextInputEvent& e) {
            if (e.kind != ui::TextInputEvent::Kind::Enter) return;
            reach([editor_id](GridEditing& editing, GridEditTarget& g, ui::EntityContext& ecx) {
                if (editing.edit_ && editing.edit_->editor_id == editor_id)
                    editing.commit(g, CellMove::down, 1, ecx);
            });
        });
    window.focus(
        input_.update([](ui::TextInput& in, ui::EntityContext&) { return in.focus_handle(); }));
    cx.notify();
    return true;
}

void GridEditing::commit(GridEditTarget& grid, CellMove move, std::int64_t delta,
                         ui::EntityContext& cx) {
    if (!edit_) return;
    const auto text = editor_text().value_or(std::string());
    const std::uint64_t editor_id = edit_->editor_id;
    const GridCell from{edit_->row, 0};
    const std::size_t row = edit_->row;
    const std::size_t field = edit_->field_index;
    auto decision = take_inline_edit(edit_, editor_id, text, grid.fields());
    switch (decision.step) {
        case CommitStep::Ignore:
            return;
        case CommitStep::CloseAndMove: {
            edit_.reset();
            input_events_ = {};
            if (window_) grid.focus_grid(*window_);
            GridCell cell = from;
            const auto& order = grid.column_order();
            for (std::size_t c = 0; c < order.size(); ++c)
                if (order[c] == field) cell.column = c;
            grid.move_after_edit(move, delta, cell);
            cx.notify();
            return;
        }
        case CommitStep::Write:
            break;
    }
    const std::uint64_t generation = grid.data_generation();
    const std::uint64_t table_generation = grid.table_generation();
    auto reach = reach_;
    executors_
        .spawn(
            [connection = connection_, record_id = decision.record_id, field_id = decision.field_id,
             text, type = decision.field_type]() mutable {
                return write_cell_text(std::move(connection), std::move(record_id),
                                       std::move(field_id), std::move(text), std::move(type));
            },
            [reach, editor_id, generation, table_generation, move, delta, row, field,
             record_id =
                 decision.record_id](std::expected<CellWriteOutcome, std::string> result) mutable {
                reach([&](GridEditing& editing, GridEditTarget& g, ui::EntityContext& ecx) {
                    // The row and field of the edit travel with the result: the editor may
                    // have been closed or reopened elsewhere meanwhile.
                    if (result) {
                        if (g.table_generation() == table_generation)
                            editing.reports_.set_table_error(std::nullopt, ecx);
                        g.apply_cell_value(generation, row, field, record_id, result->display_text);
                    }
                    editing.finish_write(g, editor_id, generation, table_generation, move, delta,
                                         std::move(result), ecx);
                });
            })
        .detach();
    cx.notify();
}

void GridEditing::finish_write(GridEditTarget& grid, std::uint64_t editor_id, std::uint64_t,
                               std::uint64_t table_generation, CellMove move, std::int64_t delta,
                               std::expected<CellWriteOutcome, std::string> result,
                               ui::EntityContext& cx) {
    const std::optional<std::size_t> field =
        edit_ && edit_->editor_id == editor_id ? std::optional(edit_->field_index) : std::nullopt;
    const std::size_t row = edit_ ? edit_->row : 0;
    if (result) {
        if (finish_inline_commit(edit_, editor_id, true)) {
            input_events_ = {};
            if (window_) grid.focus_grid(*window_);
            GridCell cell{row, 0};
            const auto& order = grid.column_order();
            for (std::size_t c = 0; c < order.size(); ++c)
                if (field && order[c] == *field) cell.column = c;
            grid.move_after_edit(move, delta, cell);
        }
        grid.refresh_history();
    } else {
        // A failure is always shown; after a switch it names the table it was for.
        const std::string text = grid.table_generation() == table_generation
                                     ? result.error()
                                     : "Couldn't save a change: " + result.error();
        reports_.set_table_error(text, cx);
        finish_inline_commit(edit_, editor_id, false);
    }
    cx.notify();
}

void GridEditing::close_editor(GridEditTarget& grid, ui::Window& window, ui::EntityContext& cx) {
    if (!edit_) return;
    edit_.reset();
    input_events_ = {};
    grid.focus_grid(window);
    cx.notify();
}

bool GridEditing::clear_selected_cell(GridEditTarget& grid, ui::EntityContext& cx) {
    const auto cursor = grid.cursor();
    if (!cursor) return false;
    const auto& order = grid.column_order();
    if (cursor->column >= order.size()) return false;
    const std::size_t field = order[cursor->column];
    const auto record_id = grid.record_id_at(cursor->row);
    ClearCheck check;
    check.field_editable = grid.field_editable(field);
    check.row_held = record_id.has_value();
    check.cell_has_text = record_id && !grid.display_text(cursor->row, field).empty();
    check.editor_open = edit_.has_value();
    check.field_known = field < grid.fields().size();
    if (!should_clear_cell(check)) return false;
    const std::uint64_t generation = grid.data_generation();
    const std::uint64_t table_generation = grid.table_generation();
    const std::size_t row = cursor->row;
    executors_
        .spawn(
            [connection = connection_, table_id = grid.table_id(), record = *record_id,
             field_id = grid.fields()[field].id]() mutable {
                return clear_cell(std::move(connection), std::move(table_id), std::move(record),
                                  std::move(field_id));
            },
            [reach = reach_, generation, table_generation, row, field,
             record = *record_id](std::expected<void, std::string> result) {
                reach([&](GridEditing& editing, GridEditTarget& g, ui::EntityContext& ecx) {
                    if (result) {
                        g.apply_cell_value(generation, row, field, record, std::string());
                        g.refresh_history();
                    } else if (g.table_generation() == table_generation) {
                        editing.reports_.set_table_error(result.error(), ecx);
                    }
                    ecx.notify();
                });
            })
        .detach();
    cx.notify();
    return true;
}

bool GridEditing::paste_into_grid(GridEditTarget& grid, std::optional<std::string> text,
                                  ui::EntityContext& cx) {
    if (!text || text->empty()) return false;
    const auto cursor = grid.cursor();
    if (!cursor) return false;
    auto targets = paste_target_field_ids(grid.column_order(), cursor->column, grid.fields());
    const std::uint64_t table_generation = grid.table_generation();
    executors_
        .spawn(
            [connection = connection_, table_id = grid.table_id(), filter = grid.filter(),
             sorts = grid.sorts(), row = cursor->row, targets = std::move(targets),
             text = std::move(*text)]() mutable {
                return paste_cells(std::move(connection), std::move(table_id), std::move(filter),
                                   std::move(sorts), row, std::move(targets), std::move(text));
            },
            [reach = reach_, table_generation](std::expected<PasteOutcome, std::string> result) {
                reach([&](GridEditing& editing, GridEditTarget& g, ui::EntityContext& ecx) {
                    if (g.table_generation() != table_generation) return;
                    if (!result) {
                        editing.reports_.set_table_error(result.error(), ecx);
                    } else {
                        editing.reports_.set_table_error(std::nullopt, ecx);
                        editing.reports_.set_notice(paste_notice(*result, g.fields()), ecx);
                        g.reload();
                        g.refresh_history();
                    }
                    ecx.notify();
                });
            })
        .detach();
    cx.notify();
    return true;
}

bool GridEditing::type_to_edit(GridEditTarget& grid, const ui::Keystroke& key, bool grid_focused,
                               ui::Window& window, ui::EntityContext& cx) {
    const GridKeyState state{grid_focused, edit_.has_value(), grid.cursor().has_value()};
    auto text = type_to_edit_text(key, state);
    if (!text) return false;
    return begin_inline_edit(grid, *grid.cursor(), std::move(*text), window, cx);
}

bool GridEditing::escape(GridEditTarget& grid, bool grid_focused, ui::Window& window,
                         ui::EntityContext& cx) {
    const GridKeyState state{grid_focused, edit_.has_value(), grid.cursor().has_value()};
    switch (grid_escape_step(state, true, true, true)) {
        case EscapeStep::Propagate:
            return false;
        case EscapeStep::CloseEditor:
            close_editor(grid, window, cx);
            return true;
        case EscapeStep::ClearCursor:
            grid.clear_cursor();
            cx.notify();
            return true;
        case EscapeStep::ClearSelections: {
            const bool had = grid.clear_selections();
            if (had) cx.notify();
            return had;
        }
    }
    return false;
}

std::optional<Element> GridEditing::render_editor(const ui::Theme& theme,
                                                  const std::vector<model::Field>& fields) {
    if (!edit_ || !input_) return std::nullopt;
    const std::string label =
        edit_->field_index < fields.size() ? fields[edit_->field_index].label : std::string();
    auto editor = Element::div()
                      .id("cell-editor")
                      .key_context("DataTable")
                      .flex_row()
                      .items_center()
                      .gap(px(8))
                      .px_(px(12))
                      .py(px(4))
                      .border_b(1, theme.color("border"))
                      .child(Element::text(label).id("cell-editor-field").font_weight(600))
                      .child(Element::div().grow().child(Element::view(ui::AnyView(input_))));
    if (edit_->commit_pending)
        editor.child(Element::text("Saving…")
                         .id("cell-editor-saving")
                         .text_color(theme.color("muted_text")));
    // Tab and Shift+Tab commit and walk on in reading order.
    auto on_tab = [reach = reach_](std::int64_t delta) {
        return [reach, delta](const auto&, ui::ActionContext&) {
            reach([delta](GridEditing& editing, GridEditTarget& g, ui::EntityContext& ecx) {
                editing.commit(g, CellMove::linear, delta, ecx);
            });
        };
    };
    editor.on_action<zevadev::CellNext>(on_tab(1));
    editor.on_action<zevadev::CellPrev>(on_tab(-1));
    return editor;
}

}  // namespace zevadev::app
