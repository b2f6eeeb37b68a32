/*
 * Adds a record off the UI thread and draws the button that asks for one. The command runs on the
 * background executor with its own copies of the inputs, and its result or failure sentence is
 * passed to the callback; nothing here reloads the grid.
 */
#include "shell/edit/new_row.hpp"

#include <utility>

#include "shell/edit/cell_writes.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/events.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

void spawn_add_row(ui::Executors& executors, desktop_runtime::WorkspaceConnection connection,
                   std::string table_id, query::FilterSpec filter, bool view_has_sort,
                   std::function<void(std::expected<NewRowResult, std::string>)> done) {
    using Result = std::expected<NewRowResult, std::string>;
    executors
        .spawn(
            [connection = std::move(connection), table_id = std::move(table_id),
             filter = std::move(filter), view_has_sort]() mutable -> Result {
                auto added =
                    desktop_runtime::add_row_command(connection, table_id, std::move(filter));
                if (!added) return std::unexpected(write_failure_text(added.error()));
                // The trailing row is dropped only for a visible record in a sorted view, where
                // both halves of the last expression are false. Without a sort, or with the record
                // hidden, it is kept. The table id is moved out only here, after the command has
                // used it.
                return NewRowResult{std::move(table_id), std::move(added->record_id),
                                    added->in_view, !added->in_view || !view_has_sort};
            },
            [done = std::move(done)](Result result) { done(std::move(result)); })
        .detach();
}

ui::Element render_new_row_button(const ui::Theme& theme,
                                  std::function<void(ui::Window&)> on_click) {
    using ui::Element;
    using ui::px;
    return Element::div()
        .id("add-row")
        .flex_row()
        .items_center()
        .gap(px(6))
        .px_(px(12))
        .py(px(6))
        .cursor(ui::CursorStyle::Pointer)
        .text_color(theme.color("muted_text"))
        .child(Element::icon("plus").size(px(14)))
        .child(Element::text("New row"))
        .on_click([on_click = std::move(on_click)](const ui::ClickEvent&, ui::EventContext& ecx) {
            if (on_click) on_click(ecx.window());
        });
}

}  // namespace zevadev::app
