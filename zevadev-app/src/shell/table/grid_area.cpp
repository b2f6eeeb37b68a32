// The table surface's centre: the grid area with its banners, the "New row" strip, the record
// view pane and the read-only version preview; the empty workspace's state; the export toast;
// the table history rail is in history_panel.cpp.
#include <cmath>
#include <filesystem>
#include <numeric>

#include "shell/history/version_rows.hpp"
#include "shell/sidebar/create_table_menu.hpp"
#include "shell/edit/grid_side_panel.hpp"
#include "shell/edit/row_deletion.hpp"
#include "shell/table/grid_painters.hpp"
#include "shell/table/grid_slot.hpp"
#include "shell/shell.hpp"
#include "shell/ui/shell_elements.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/topbar/table_top_bar.hpp"
#include "shell/update_shell.hpp"
#include "shell/table/undo/table_revert.hpp"
#include "shell/table/version_actions.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;

// Draws the read-only view of one table version in place of the grid area: a banner with the
// actions, an error banner when an action failed, then the header and rows in one sideways
// scroller.
Element render_version_preview(const Shell& shell, const VersionPreview& v,
                               ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    // The click handlers outlive this call, so they hold the shell weakly instead of keeping the
    // reference passed in.
    auto self = cx.weak();
    std::string title = "Version " + v.label;
    // With label "12" and second label "March" the title reads "Version 12 · March · read-only";
    // without a second label the middle part is left out.
    if (v.second_label) title += " \u00b7 " + *v.second_label;
    title += " \u00b7 read-only";
    // Restore and Fork hold the version as it was when the banner was drawn.
    const VersionTarget target{v.table_id, v.commit_id, v.label};
    auto banner = Element::div()
                      .id("version-banner")
                      .flex_row()
                      .items_center()
                      .gap(px(8))
                      .p(px(8))
                      .bg(theme.color("surface"))
                      .child(Element::icon("eye").size(px(16)))
                      .child(Element::text(std::move(title)).grow().truncate())
                      .child(small_text_button(theme, "version-restore", "Restore")
                                 .on_click([self, target](const ui::ClickEvent&,
                                                          ui::EventContext& ecx) {
                                     confirm_restore_version(self, ecx.window(), target);
                                 }))
                      .child(small_text_button(theme, "version-fork", "Fork")
                                 .on_click([self, target](const ui::ClickEvent&,
                                                          ui::EventContext& ecx) {
                                     open_fork_form(self, ecx.window(), target);
                                 }))
                      .child(small_text_button(theme, "version-back", "Back to current")
                                 .on_click(on_shell_click(self, [](Shell& s, ui::Window&) {
                                     close_version_preview(s);
                                 })));
    // Names, icons and widths are parallel lists, and the shortest sets the number of columns so
    // that no index runs past one of them. Five names with four icons give four columns.
    const std::size_t columns =
        std::min({v.column_names.size(), v.icons.size(), v.column_widths.size()});
    // The starting 64 is the width of the blank cell at the left of the header, so the two numbers
    // must change together.
    double content_width = 64;
    // Each width is rounded before it is added: two columns of 100.4 give 64 + 100 + 100 = 264,
    // not 264.8.
    for (std::size_t i = 0; i < columns; ++i) content_width += std::round(v.column_widths[i]);
    auto header = Element::div().flex_row().h(px(44)).child(
        Element::div().w(px(64)).h_full().flex_none().border_r(1, theme.color("border")));
    header.children(
        paint_version_header_cells(v.column_names, v.column_widths, v.icons, 0, columns, theme));
    // The list gets the same width as the container around it and the header, and both sit inside
    // the one scroller, so they move sideways together.
    auto list = Element::div().flex_col().grow().w(px(content_width)).child(
        version_row_items(self, v.rows.size(), theme.color("border")));
    // `render_grid_area` returns this element before it builds its own notices, so a failed action
    // has to be reported here too. The banner's id and title are the same as there.
    return Element::div()
        .id("version-preview")
        .flex_col()
        .grow()
        .h_full()
        .min_w(px(0))
        .child(std::move(banner))
        .child(shell.action_error
                   ? render_grid_banner(theme, "table-action-error", "Something went wrong",
                                        *shell.action_error, true,
                                        [self](ui::Window& w) {
                                            update_shell_weak(self, w,
                                                              [](Shell& s, ui::Window&,
                                                                 ui::EntityContext& c) {
                                                                  // The error is cleared before the notification, so
                                                                  // whatever redraws in response finds it gone.
                                                                  s.action_error.reset();
                                                                  c.notify();
                                                              });
                                        })
                   : Element::div())
        .child(Element::div()
                   .id("version-scroll")
                   .flex_col()
                   .grow()
                   .overflow_x_scroll()
                   .child(Element::div()
                              .flex_col()
                              .w(px(content_width))
                              .h_full()
                              .child(std::move(header))
                              .child(std::move(list))));
}

// Why no workspace is open, in the grid's place: no data folder, still opening, or the reason
// it could not be opened.
Element workspace_state_block(const Shell& shell, const ui::Theme& theme) {
    // The block is built first and the switch then adds to it in place; the id stays the same in
    // each state.
    auto block = Element::div()
                     .id("workspace-state")
                     .flex_col()
                     .items_center()
                     .justify_center()
                     .gap(px(8))
                     .grow()
                     .w_full()
                     .p(rems(2));
    const auto muted = theme.color("muted_text");
    switch (shell.workspace_state) {
        case WorkspaceState::Idle:
            // When startup found no data folder, its error text takes the place of the general
            // hint to open a workspace. `startup` may be unset, so it is tested before the folder
            // is looked at.
            block.child(Element::icon("folder-x").size(px(32)))
                .child(Element::text("No workspace is open").id("workspace-none").font_weight(600))
                .child(Element::text(shell.startup && !shell.startup->data_folder
                                         ? shell.startup->data_folder.error()
                                         : std::string("Open a workspace to see its tables."))
                           .id("workspace-none-detail")
                           .max_w(px(520))
                           .text_color(muted));
            break;
        case WorkspaceState::Opening:
            block.child(Element::text("Opening your workspace\u2026")
                            .id("workspace-loading")
                            .text_color(muted));
            break;
        case WorkspaceState::Failed:
            // The state and the error are separate fields, so the error may be absent; the icon
            // then stands above two empty texts.
            block.child(Element::icon("lock").size(px(32)).text_color(theme.color("danger")))
                .child(Element::text(shell.workspace_error ? shell.workspace_error->title
                                                           : std::string())
                           .id("workspace-error")
                           .font_weight(600))
                .child(Element::text(shell.workspace_error ? shell.workspace_error->detail
                                                           : std::string())
                           .id("workspace-error-detail")
                           .max_w(px(520))
                           .text_color(muted));
            break;
        // An open workspace adds nothing and leaves an empty block. The caller chooses this block
        // by `open_workspace`, not by this state, so the case still has to be handled.
        case WorkspaceState::Open:
            break;
    }
    return block;
}

}  // namespace

// Puts the table surface together from top to bottom: top bar, error notices, selection bar, then
// the grid with its side panel, and the export toast on top. A version preview of the active table
// replaces all of it, including the toast.
Element render_grid_area(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    // The preview is shown only when its table is the active one, so a preview left over from
    // another table does not cover this one. Without an active table the normal layout is drawn.
    const auto* active = shell.active_table_entry();
    if (active && shell.version_preview && shell.version_preview->table_id == active->id)
        return render_version_preview(shell, *shell.version_preview, cx);

    // The zero minimum width here and on the inner columns lets them become narrower than their
    // content, so a wide grid does not push the layout past the window.
    auto main = Element::div().id("grid-area").flex_col().grow().h_full().min_w(px(0));

    main.child(render_table_top_bar(shell, cx));

    // The three errors are independent and can show at the same time, stacked in the order they
    // are added here. Without errors the container has no children.
    auto notices = Element::div().flex_col().flex_none();
    // Each dismiss goes through the shell's update path.
    auto dismiss = [self](std::optional<std::string> Shell::*field) {
        // The returned handler runs long after this function ends, so it copies the weak handle
        // and the member pointer. One lambda thus serves the three error fields.
        return [self, field](ui::Window& w) {
            update_shell_weak(self, w, [&](Shell& s, ui::Window&, ui::EntityContext& c) {
                (s.*field).reset();
                c.notify();
            });
        };
    };
    if (shell.table_error)
        notices.child(render_grid_banner(theme, "table-error", "Couldn't save the change",
                                         *shell.table_error, true, dismiss(&Shell::table_error)));
    if (shell.run_error)
        notices.child(render_grid_banner(theme, "run-error", "Couldn't run the enrichment",
                                         *shell.run_error, true, dismiss(&Shell::run_error)));
    if (shell.action_error)
        notices.child(render_grid_banner(theme, "table-action-error", "Something went wrong",
                                         *shell.action_error, true, dismiss(&Shell::action_error)));
    main.child(std::move(notices));

    // The bar is optional: when there is none, no element is added and the grid follows the
    // notices directly.
    if (auto bar = selection_bar_element(shell, cx)) main.child(std::move(*bar));

    // The strip is there with or without a grid; its button needs a loaded table.
    auto new_row = Element::div()
                       .flex_row()
                       .items_center()
                       .h(px(36))
                       .px_(px(12))
                       .flex_none()
                       .border_b(1, theme.color("border"))
                       .child(new_row_element(shell, cx));
    // The grid is drawn only while a workspace is open; otherwise the state block takes its place
    // and the strip still follows below it.
    auto grid_column = Element::div()
                           .flex_col()
                           .grow()
                           .h_full()
                           .min_w(px(0))
                           .child(shell.open_workspace ? grid_element(shell, cx)
                                                       : workspace_state_block(shell, theme))
                           .child(std::move(new_row));
    // The work area is a row so that the side panel, added after the grid column, stands beside
    // the grid and its "New row" strip instead of below them.
    auto work =
        Element::div().flex_row().grow().w_full().min_h(px(0)).child(std::move(grid_column));
    // The grid's inspector or record view, beside it while the table shows without history.
    if (shell.active_surface == kTableSurface && !shell.history_panel_open && shell.grid)
        if (auto panel = render_grid_side_panel(*shell.grid, theme)) work.child(std::move(*panel));
    // The toast element is added even when no export is under way; it is then an empty block. It
    // is positioned absolutely, so it takes no room from the grid.
    main.child(std::move(work)).child(render_export_toast(shell, cx));
    return Element::div().flex_row().grow().h_full().min_w(px(0)).child(std::move(main));
}

// The centred block for a workspace without tables: icon, title, hint and a button that opens the
// create-table menu.
Element render_no_tables(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    // The button gets no click handler here. It is handed to `with_create_table_menu` below
    // together with the same id string, so a change of the id has to be made in both places.
    auto button = Element::div()
                      .id("create-first-table")
                      .flex_row()
                      .items_center()
                      .gap(px(6))
                      .px_(px(14))
                      .py(px(8))
                      .rounded(px(6))
                      .bg(theme.color("text"))
                      .text_color(theme.color("background"))
                      .cursor(ui::CursorStyle::Pointer)
                      .child(Element::icon("plus").size(px(14)))
                      .child(Element::text("Create your first table").font_weight(500));
    return Element::div()
        .id("no-tables")
        .flex_col()
        .items_center()
        .justify_center()
        .gap(px(8))
        .grow()
        .h_full()
        .child(Element::icon("table").size(rems(2)))
        .child(
            Element::text("No tables yet").id("tables-empty").text_size(rems(1)).font_weight(500))
        .child(Element::text(
                   "Create your first table to start importing leads, enriching data, and running "
                   "agents.")
                   .id("tables-empty-detail")
                   .text_size(rems(0.875))
                   .max_w(px(384))
                   .text_color(theme.color("muted_text")))
        .child(with_create_table_menu(std::move(button), "create-first-table", shell, cx));
}

// Draws the toast for the current export state, which is one of none, running, done or failed.
// Running offers Cancel, while done and failed offer a dismiss button that sets the state back to
// none.
Element render_export_toast(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    if (std::holds_alternative<std::monostate>(shell.export_state)) return Element::div();
    // Builds a new button on each call, because an element is moved into the toast that uses it.
    // The reference captures are used only during this drawing; the click handler itself keeps
    // just the weak handle.
    auto dismiss = [&] {
        return dismiss_button(theme, "export-dismiss")
            .on_click(on_shell_click(
                self, [](Shell& s, ui::Window&) { s.export_state = std::monostate{}; }));
    };
    Element toast = Element::div();
    if (const auto* r = std::get_if<ExportRunning>(&shell.export_state)) {
        // Cancelling is a request: the flag is set and the toast changes its text to "Stopping",
        // but the state stays running until something else replaces it. `progress` may be null,
        // and the export then counts as not stopping.
        const bool stopping = r->progress && r->progress->cancelled.load();
        std::vector<Element> buttons;
        buttons.push_back(small_text_button(theme, "export-cancel", "Cancel")
                              .on_click(on_shell_click(self, [](Shell& s, ui::Window&) {
                                  // The state is read again at the click, since the export may
                                  // have finished after the button was drawn. Cancel then finds no
                                  // running export and does nothing.
                                  if (auto* run = std::get_if<ExportRunning>(&s.export_state);
                                      run && run->progress)
                                      run->progress->cancelled.store(true);
                              })));
        toast = status_toast(theme, "export-toast", "loader-circle", 3, "Exporting CSV",
                             stopping ? std::string("Stopping")
                                      : format_count_grouped(r->shown) + " of " +
                                            format_count_grouped(r->total) + " rows",
                             std::move(buttons));
    } else if (const auto* d = std::get_if<ExportDone>(&shell.export_state)) {
        // "/data/leads.csv" shows "leads.csv", while "/data/" shows an empty second line. Only the
        // display is affected: the reveal button below still gets the full path.
        const std::filesystem::path path(d->path);
        // A path ending in a separator or ".." has no file name to show.
        std::string name = path.has_filename() && path.filename() != ".." ? path.filename().string()
                                                                          : std::string();
        std::vector<Element> buttons;
        buttons.push_back(
            small_text_button(theme, "export-reveal", "Show in folder")
                .on_click([p = d->path](const ui::ClickEvent&, ui::EventContext& ecx) {
                    ecx.window().app().platform().reveal_path(p);
                }));
        buttons.push_back(dismiss());
        toast = status_toast(theme, "export-toast", "circle-check", 1,
                             "Exported " + count_noun(d->rows_written, "row", "rows"), name,
                             std::move(buttons));
    } else if (const auto* f = std::get_if<ExportFailed>(&shell.export_state)) {
        // The known error codes get a text that says what to do next; any other code falls through
        // to the general message, so the raw code is not shown to the user.
        const std::string body =
            f->code == "ZEVADEV_EXPORT_TOO_LARGE"
                ? "Exports stop at 100,000 rows and 50 MB. Filter the view, then try again."
            : f->code == "ZEVADEV_EXPORT_STALE_PREVIEW"
                ? "The table changed. Start the export again."
            : f->code == "ZEVADEV_EXPORT_FILE"
                ? "Zevadev couldn't write the file. Choose another folder."
                : "Something went wrong. Try again.";
        std::vector<Element> buttons;
        buttons.push_back(dismiss());
        toast = status_toast(theme, "export-toast", "circle-alert", 2, "Couldn't export", body,
                             std::move(buttons));
    }
    // The wrapper keeps whichever toast was built 16 pixels from the left and bottom edges.
    return Element::div().absolute().bottom(px(16)).left(px(16)).child(std::move(toast));
}

}  // namespace zevadev::app
