/*
 * Deletes the selected rows of a table and builds the selection bar and banner shown around that.
 * row_scope_of turns a selection into the scope of a deletion, and spawn_row_deletion runs
 * run_delete_rows_job with it, which deletes and then recounts. decide_delete_apply compares the
 * result with the state of the view at that time and says what to change, without changing
 * anything itself. When the deletion succeeded but its count didn't, it asks for another count,
 * which spawn_row_recount can run.
 */
#include "shell/edit/row_deletion.hpp"

#include <algorithm>
#include <utility>

#include "shell/edit/cell_writes.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/events.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

namespace {

using ui::Element;
using ui::px;

std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (i - lead) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// The disabled flag changes the look and the element's own state; the click handler is left to the
// caller, which adds none to a disabled button.
Element bar_button(const ui::Theme& theme, std::string id, std::string caption, bool disabled) {
    return Element::div()
        .id(std::move(id))
        .px_(px(10))
        .py(px(4))
        .rounded(px(6))
        .border(1, theme.color("border"))
        .cursor(disabled ? ui::CursorStyle::Default : ui::CursorStyle::Pointer)
        .opacity(disabled ? 0.5f : 1.0f)
        .disabled(disabled)
        .child(Element::text(std::move(caption)));
}

}  // namespace

// Only a count of 1 takes the singular, so 0 gives "0 rows".
std::string selected_rows_text(std::uint64_t count) {
    return grouped(count) + (count == 1 ? " row" : " rows");
}

std::string selection_label(std::uint64_t count, bool all_matching) {
    return selected_rows_text(count) + " selected" +
           (all_matching ? " (all matching current view)" : "");
}

std::string delete_rows_title(std::uint64_t count) {
    return "Delete " + selected_rows_text(count) + "?";
}

// An all-matching selection is described by its filter, sorts, matched count and digest instead of
// a list of ids. It is tested first, so it yields a scope even when record_ids is empty; otherwise
// an empty list means there is nothing to delete and gives nullopt.
std::optional<desktop_runtime::RowScope> row_scope_of(const SelectionSnapshot& selection) {
    using desktop_runtime::RowScope;
    if (selection.all_matching) {
        return RowScope{RowScope::AllMatching{
            selection.filter, selection.sorts, {selection.matched_count, selection.ids_digest}}};
    }
    if (selection.record_ids.empty()) return std::nullopt;
    return RowScope{RowScope::Rows{{selection.record_ids.begin(), selection.record_ids.end()}}};
}

// Runs the deletion and the recount in one job, so the caller gets both in one result. If the
// deletion fails, no count is made and counts keeps its initial value.
DeleteJobResult run_delete_rows_job(desktop_runtime::WorkspaceConnection connection,
                                    std::string table_id, desktop_runtime::RowScope scope,
                                    query::FilterSpec view_filter) {
    DeleteJobResult result;
    // The table id is passed without a move because the count below still needs it; the scope is
    // used up here.
    auto deleted = desktop_runtime::delete_rows_command(connection, table_id, std::move(scope));
    if (!deleted) {
        result.deleted = std::unexpected(write_failure_text(deleted.error()));
        return result;
    }
    // Stored before the count, so a failing count is reported in counts alone and the deletion
    // still reads as done.
    result.deleted = *deleted;
    auto counts =
        desktop_runtime::count_table_rows(connection, std::move(table_id), std::move(view_filter));
    if (counts) {
        result.counts = *counts;
    } else {
        result.counts = std::unexpected(write_failure_text(counts.error()));
    }
    return result;
}

// Chooses what the view does with a finished job. The generation captured at the start tells
// whether the view has moved on since; the previous counts serve only as the base for an estimate.
DeleteApply decide_delete_apply(std::uint64_t captured_generation, std::uint64_t current_generation,
                                bool same_table_shown, const DeleteJobResult& result,
                                desktop_runtime::TableRowCounts previous) {
    DeleteApply apply;
    if (captured_generation != current_generation) {
        // The counts belong to an older view and are ignored. If the same table is still shown,
        // the selection is cleared after a successful deletion, as it may name deleted rows; a
        // failure under an old generation leaves the default result, with no error text.
        if (result.deleted && same_table_shown) apply.kind = DeleteApply::Kind::ClearSelection;
        return apply;
    }
    if (!result.deleted) {
        apply.kind = DeleteApply::Kind::Failed;
        apply.table_error = result.deleted.error();
        return apply;
    }
    apply.kind = DeleteApply::Kind::Deleted;
    // Two tests are needed, since the count may be missing or may hold a failure.
    if (result.counts && *result.counts) {
        apply.counts = **result.counts;
        return apply;
    }
    // Done, but not counted: go on from an estimate and ask again.
    const std::uint64_t deleted = *result.deleted;
    // Every deleted row is taken to have matched the view: 100 total, 40 matching and 5 deleted
    // give 95 and 35. The min keeps the unsigned subtraction from wrapping, so 3 matching and 5
    // deleted give 0.
    apply.counts.total = previous.total - std::min(previous.total, deleted);
    apply.counts.matching = previous.matching - std::min(previous.matching, deleted);
    apply.retry_count = true;
    return apply;
}

// The closure owns all its inputs, so the caller may go away while the job runs. done gets the
// result on success and failure alike and must not be empty; checking the generation is left to
// it.
void spawn_row_deletion(ui::Executors& executors, desktop_runtime::WorkspaceConnection connection,
                        std::string table_id, desktop_runtime::RowScope scope,
                        query::FilterSpec view_filter, std::function<void(DeleteJobResult)> done) {
    executors
        .spawn(
            [connection = std::move(connection), table_id = std::move(table_id),
             scope = std::move(scope), filter = std::move(view_filter)]() mutable {
                return run_delete_rows_job(std::move(connection), std::move(table_id),
                                           std::move(scope), std::move(filter));
            },
            [done = std::move(done)](DeleteJobResult result) { done(std::move(result)); })
        .detach();
}

// Counts again without deleting anything, for the case where decide_delete_apply sets retry_count.
// A failure reaches done as text.
void spawn_row_recount(
    ui::Executors& executors, desktop_runtime::WorkspaceConnection connection, std::string table_id,
    query::FilterSpec view_filter,
    std::function<void(std::expected<desktop_runtime::TableRowCounts, std::string>)> done) {
    using Counted = std::expected<desktop_runtime::TableRowCounts, std::string>;
    executors
        .spawn(
            [connection = std::move(connection), table_id = std::move(table_id),
             filter = std::move(view_filter)]() mutable -> Counted {
                auto counts = desktop_runtime::count_table_rows(connection, std::move(table_id),
                                                                std::move(filter));
                if (!counts) return std::unexpected(write_failure_text(counts.error()));
                return *counts;
            },
            [done = std::move(done)](Counted result) { done(std::move(result)); })
        .detach();
}

Element render_selection_bar(const ui::Theme& theme, SelectionBarProps props) {
    // The handler keeps its own copy, so on_delete receives the number this bar displayed even if
    // the selection has changed by the time of the click.
    const std::uint64_t shown = props.count;
    auto on_delete = std::move(props.on_delete);
    auto on_clear = std::move(props.on_clear);
    auto remove = bar_button(theme, "delete-rows", "Delete", props.disabled);
    auto clear = bar_button(theme, "clear-rows", "Clear", props.disabled);
    if (!props.disabled) {
        remove.on_click([on_delete, shown](const ui::ClickEvent&, ui::EventContext& ecx) {
            if (on_delete) on_delete(ecx.window(), shown);
        });
        clear.on_click([on_clear](const ui::ClickEvent&, ui::EventContext& ecx) {
            if (on_clear) on_clear(ecx.window());
        });
    }
    return Element::div()
        .id("selection-bar")
        .flex_row()
        .items_center()
        .gap(px(8))
        .px_(px(12))
        .py(px(6))
        .border_b(1, theme.color("border"))
        .child(Element::text(selection_label(props.count, props.all_matching))
                   .id("selection-count")
                   .grow())
        .child(std::move(remove))
        .child(std::move(clear));
}

Element render_grid_banner(const ui::Theme& theme, std::string id, std::string title,
                           std::string text, bool failure,
                           std::function<void(ui::Window&)> on_dismiss) {
    // Built before the outer element because it derives its own id from id, which is moved away
    // below; a banner "notice" gets the button "notice-dismiss". An empty on_dismiss leaves a
    // button that does nothing.
    auto dismiss = Element::div()
                       .id(id + "-dismiss")
                       .tooltip("Dismiss")
                       .cursor(ui::CursorStyle::Pointer)
                       .child(Element::icon("x").size(px(14)))
                       .on_click([on_dismiss = std::move(on_dismiss)](const ui::ClickEvent&,
                                                                      ui::EventContext& ecx) {
                           if (on_dismiss) on_dismiss(ecx.window());
                       });
    return Element::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .gap(px(8))
        .px_(px(12))
        .py(px(8))
        .border_b(1, theme.color(failure ? "danger" : "success"))
        .child(Element::div()
                   .flex_col()
                   .grow()
                   .child(Element::text(std::move(title)).font_weight(600))
                   .child(Element::text(std::move(text)).text_color(theme.color("muted_text"))))
        .child(std::move(dismiss));
}

}  // namespace zevadev::app
