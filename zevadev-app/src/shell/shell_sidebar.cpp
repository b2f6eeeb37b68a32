// The sidebar: the workspace's name, its tables, the data notices, the update notice, the
// version line and the account chip.
#include "help_actions.hpp"
#include "shell/create_table_menu.hpp"
#include "shell/edit/row_deletion.hpp"
#include "shell/shell.hpp"
#include "shell/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;

// "v0.1.70 · Up to date" and whether a check may be asked for in that state.
std::pair<std::string, bool> version_line(const UpdateStatus& u, bool deferred) {
    // Each label starts with this prefix, and the second half of the returned pair tells
    // render_sidebar whether to draw the check button beside it.
    const std::string v = "v" + std::string(kAppVersion);
    using U = UpdateStatus;
    // A check may be asked for when nothing is being fetched or waiting to install: Idle,
    // UpToDate, CheckFailed, Available and UpdateFailed give true, while Downloading, Ready and
    // Unavailable give false.
    switch (u.kind) {
        case U::Idle:
            return {v, true};
        case U::UpToDate:
            return {v + " \u00b7 Up to date", true};
        case U::CheckFailed:
            return {v + " \u00b7 Couldn't check for updates", true};
        // With version 0.1.71 and percent 40 on a 0.1.70 build this reads "v0.1.70 · Downloading
        // 0.1.71… 40%".
        case U::Downloading:
            return {v + " \u00b7 Downloading " + u.version + "\u2026 " + std::to_string(u.percent) +
                        "%",
                    false};
        // render_sidebar gets here for Ready only once update_deferred is set, because a Ready
        // update that has not been put off takes the card branch there instead of the version
        // line.
        case U::Ready:
            return {deferred ? v + " \u00b7 " + u.version + " installs on restart" : v, false};
        case U::Available:
            return {v + " \u00b7 " + u.version + " available", true};
        case U::UpdateFailed:
            return {v + " \u00b7 Update failed", true};
        // The reason is recognised by its exact text, full stop included. If the wording changes
        // where the status is set, it must change here too, or the line silently falls back to the
        // bare version. The organization text is shortened for the narrow line; the other is shown
        // as it comes.
        case U::Unavailable:
            if (u.text == "Updates are managed by your organization.")
                return {v + " \u00b7 Updates managed by your organization", false};
            if (u.text == "Move Zevadev to Applications to update")
                return {v + " \u00b7 " + u.text, false};
            return {v, false};
    }
    // Reached only when kind holds a value with no case above. As the switch has no default, a
    // compiler that checks enum switches can point out a newly added state.
    return {v, false};
}

// The identity is the first of these that is set: name, email, then a fixed label when only a user
// id is known, and the local label when none is. The test is for presence, not content, so a name
// that is set but empty still wins over the email. The user id itself is never displayed.
Element account_chip(const Shell& shell, const ui::Theme& theme) {
    std::string identity = shell.account_name      ? *shell.account_name
                           : shell.account_email   ? *shell.account_email
                           : shell.account_user_id ? std::string("Zevadev account")
                                                   : std::string("Zevadev local");
    // Nobody can be signed in before the cloud sign-in exists, so the workspace is local.
    return Element::div()
        .flex_row()
        .items_center()
        .gap(px(8))
        .child(Element::div()
                   .id("account-initials")
                   .flex_row()
                   .items_center()
                   .justify_center()
                   .size(px(28))
                   .flex_none()
                   .rounded(px(9999))
                   .bg(theme.color("surface"))
                   .child(Element::text("Q").text_size(rems(0.75)).font_weight(600)))
        .child(Element::div()
                   .flex_col()
                   .min_w(px(0))
                   .child(Element::text(std::move(identity))
                              .id("account-identity")
                              .text_size(rems(0.875))
                              .font_weight(500)
                              .truncate())
                   .child(Element::text("Local")
                              .id("account-workspace-kind")
                              .text_size(rems(0.75))
                              .text_color(theme.color("muted_text"))));
}

}  // namespace

// Builds the whole sidebar anew from the shell's current state. Handlers do not touch the elements
// built here: they change fields on the shell and call notify, and the change shows when this runs
// again. They run after this function has returned, so they capture the weak handle and copied
// values, never the shell reference, the theme or a table entry.
Element render_sidebar(Shell& shell, ui::ViewContext<Shell>& cx) {
    // A hidden sidebar still has to return an element, so it gives an empty one with no width,
    // border or handlers.
    if (!shell.sidebar_visible) return Element::div();
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    auto side = Element::div()
                    .id("table-sidebar")
                    .flex_col()
                    .w(px(256))
                    .flex_none()
                    .h_full()
                    .border_r(1, theme.color("border"));

    // The header keeps a fixed height and falls back to a generic title while no workspace is
    // open, so the parts below do not shift when one opens.
    side.child(Element::div()
                   .id("sidebar-workspace")
                   .flex_row()
                   .items_center()
                   .gap(px(8))
                   .h(px(44))
                   .px_(px(12))
                   .flex_none()
                   .child(Element::icon("database").size(px(16)))
                   .child(Element::text(shell.open_workspace ? shell.open_workspace->name
                                                             : std::string("Workspace"))
                              .font_weight(600)
                              .truncate()));

    // The button is moved into with_create_table_menu, and what that returns is what goes in the
    // row; add must not be used after that call.
    auto add = icon_button(theme, "add-table", "plus", "Add table");
    side.child(Element::div()
                   .flex_row()
                   .items_center()
                   .justify_between()
                   .px_(px(12))
                   .flex_none()
                   .child(Element::text("Tables")
                              .id("sidebar-tables-label")
                              .text_color(theme.color("muted_text")))
                   .child(with_create_table_menu(std::move(add), "add-table", shell, cx)));

    // Rows: the current mark needs the table surface and a loaded grid as well as the position.
    auto rows = Element::div().id("sidebar-table-rows").flex_col().gap(px(2));
    // Without an open workspace the row container stays empty but is still added below, so the
    // list area keeps its place in the layout.
    if (shell.open_workspace) {
        const auto& tables = shell.open_workspace->tables;
        // active_table is a plain index, so a value of 0 with no grid loaded would otherwise mark
        // the first table as current.
        const bool grid_up = !shell.grid_table_id.empty();
        for (std::size_t i = 0; i < tables.size(); ++i) {
            const auto& t = tables[i];
            // Element ids pair a name with this position, giving ("table-item", 0), ("table-item",
            // 1) and so on, which keeps them distinct even for tables with the same name.
            const auto pos = static_cast<std::int64_t>(i);
            const bool current =
                shell.active_surface == kTableSurface && grid_up && i == shell.active_table;
            // Matching on the table's id keeps the input with its table if positions shift. The
            // rename row takes the place of the normal one, under the same "table-item" id but
            // with no click or row hover handler.
            if (shell.renaming_table && shell.renaming_table->table_id == t.id) {
                // A press anywhere outside the input ends the rename without saving.
                auto row = Element::div()
                               .id(ui::ElementId("table-item", pos))
                               .flex_row()
                               .items_center()
                               .gap(px(6))
                               .h(px(32))
                               .px_(px(8))
                               .rounded(px(6))
                               .text_size(rems(0.875))
                               .selected(current)
                               .child(Element::icon("table-2").size(px(14)))
                               .child(Element::div()
                                          .grow()
                                          .min_w(px(0))
                                          .child(Element::view(shell.renaming_table->input))
                                          .on_press_outside([self](const ui::MouseDownEvent&,
                                                                   ui::EventContext& ecx) {
                                              update_shell_weak(
                                                  self, ecx.window(),
                                                  [](Shell& s, ui::Window&, ui::EntityContext& c) {
                                                      // Dropping the rename state removes the input from
                                                      // the next render, so focus is asked back to the
                                                      // shell's own handle in the same update.
                                                      s.renaming_table.reset();
                                                      s.pending_focus = s.focus_handle;
                                                      c.notify();
                                                  });
                                          }));
                if (current) row.bg(theme.color("surface")).font_weight(500);
                rows.child(std::move(row));
                // Skips the normal row; without this the table being renamed would be listed
                // twice.
                continue;
            }
            // list_focus is one field that carries a list id, so the row number alone is not
            // enough: row 2 of another list must not light up row 2 here.
            const bool focused = shell.list_focus &&
                                 shell.list_focus->list_id == "sidebar-tables" &&
                                 shell.list_focus->row == i;
            // The click handler sits on this label, which grows to fill the row. The zero minimum
            // width lets it shrink below its text, so a long table name is truncated instead of
            // widening the row.
            auto label = Element::div()
                             .id(ui::ElementId("table", pos))
                             .flex_row()
                             .items_center()
                             .gap(px(6))
                             .grow()
                             .min_w(px(0))
                             .cursor(ui::CursorStyle::Pointer);
            if (t.is_fork) {
                label.child(Element::div()
                                .id(ui::ElementId("table-forked", pos))
                                .tooltip("Forked table")
                                .child(Element::icon("git-branch").size(px(14))));
            } else {
                label.child(Element::icon("table-2").size(px(14)));
            }
            label.child(Element::text(t.name).truncate());
            // The id, not the position, names the table: a list that changed meanwhile opens
            // the table that was clicked, or nothing.
            label.on_click([self, id = t.id](const ui::ClickEvent&, ui::EventContext& ecx) {
                update_shell_weak(self, ecx.window(),
                                  [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                                      if (!s.open_workspace) return;
                                      const auto& list = s.open_workspace->tables;
                                      // Searches the list as it is at the time of the click. If
                                      // the id is gone, the loop ends with nothing changed and no
                                      // redraw.
                                      for (std::size_t k = 0; k < list.size(); ++k)
                                          if (list[k].id == id) {
                                              // Cleared before selecting, so an earlier pending
                                              // table does not remain set beside the one just
                                              // clicked.
                                              s.pending_table_id.reset();
                                              s.select_table(k, w.app());
                                              c.notify();
                                              return;
                                          }
                                  });
            });
            auto row = Element::div()
                           .id(ui::ElementId("table-item", pos))
                           .flex_row()
                           .items_center()
                           .h(px(32))
                           .px_(px(8))
                           .rounded(px(6))
                           .text_size(rems(0.875))
                           .selected(current)
                           .child(std::move(label));
            // Current takes precedence over focused: a row that is both gets the heavier text as
            // well as the background, while a row that is only focused gets the background alone.
            if (current) {
                row.bg(theme.color("surface")).font_weight(500);
            } else if (focused) {
                row.bg(theme.color("surface"));
            }
            row.on_hover([self, i](bool entered, ui::EventContext& ecx) {
                // Leaving a row is ignored here. Moving from row 1 to row 2 simply replaces the
                // focus, and leaving the list as a whole is handled by clear_focus on the
                // container.
                if (!entered) return;
                update_shell_weak(self, ecx.window(),
                                  [&](Shell& s, ui::Window&, ui::EntityContext& c) {
                                      // While a list drag is under way the pointer crosses rows
                                      // without moving the focus.
                                      if (s.list_drag) return;
                                      ListFocus f{"sidebar-tables", i};
                                      // Entering the row that already has the focus changes
                                      // nothing, so no redraw is asked for.
                                      if (s.list_focus == f) return;
                                      s.list_focus = std::move(f);
                                      c.notify();
                                  });
            });
            rows.child(std::move(row));
        }
    }
    // Shared by the leave and wheel handlers below. It checks the list id first so that it cannot
    // wipe a focus that belongs to another list.
    auto clear_focus = [self](ui::EventContext& ecx) {
        update_shell_weak(self, ecx.window(), [](Shell& s, ui::Window&, ui::EntityContext& c) {
            if (!s.list_focus || s.list_focus->list_id != "sidebar-tables") return;
            s.list_focus.reset();
            c.notify();
        });
    };
    // The zero minimum height lets this area shrink below its content and scroll, instead of
    // pushing the version line and account chip down. Scrolling moves rows under a still pointer,
    // so the wheel clears a focus that may no longer match the row beneath it.
    side.child(Element::div()
                   .id("sidebar-tables")
                   .flex_col()
                   .grow()
                   .min_h(px(0))
                   .p(px(6))
                   .overflow_y_scroll()
                   .on_hover([clear_focus](bool entered, ui::EventContext& ecx) {
                       if (!entered) clear_focus(ecx);
                   })
                   .on_scroll_wheel([clear_focus](const ui::ScrollWheelEvent&,
                                                  ui::EventContext& ecx) { clear_focus(ecx); })
                   .child(std::move(rows)));

    auto notices = Element::div().flex_col().gap(px(6)).px_(px(8)).flex_none();
    if (shell.sidebar_error)
        notices.child(render_grid_banner(
            theme, "sidebar-error", "Something went wrong", *shell.sidebar_error, true,
            [self](ui::Window& w) {
                // Dismissing the banner resets the error it was built from, so the next render
                // leaves it out.
                update_shell_weak(self, w, [](Shell& s, ui::Window&, ui::EntityContext& c) {
                    s.sidebar_error.reset();
                    s.open_failure_kind = 2;
                    c.notify();
                });
            }));
    side.child(std::move(notices));

    const auto& u = shell.update_status;
    // Exactly one of the two is drawn: the update card or the version line. Pressing Later changes
    // only update_deferred; the status stays Ready, so the next render takes the other branch and
    // version_line says that the update installs on restart.
    if (u.kind == UpdateStatus::Ready && !shell.update_deferred) {
        side.child(
            Element::div()
                .id("sidebar-update")
                .flex_col()
                .gap(px(6))
                .m(px(8))
                .p(px(10))
                .rounded(px(8))
                .bg(theme.color("surface"))
                .child(Element::text("Update to " + u.version).id("sidebar-update-version"))
                .child(
                    Element::div()
                        .flex_row()
                        .gap(px(6))
                        .child(small_text_button(theme, "sidebar-update-later", "Later")
                                   .on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
                                       update_shell_weak(
                                           self, ecx.window(),
                                           [](Shell& s, ui::Window&, ui::EntityContext& c) {
                                               s.update_deferred = true;
                                               c.notify();
                                           });
                                   }))
                        // Restarting into an update belongs to the updater's views.
                        .child(small_text_button(theme, "sidebar-update-restart", "Restart")
                                   .tooltip("Zevadev " + u.version + " is downloaded and verified")
                                   .disabled())));
    } else {
        // The flag passed here is what lets a put-off update be mentioned in the line. The text is
        // moved into the element below, after which only can_check is still used.
        auto [text, can_check] = version_line(u, shell.update_deferred);
        auto line = Element::div()
                        .id("sidebar-version")
                        .flex_row()
                        .items_center()
                        .gap(px(4))
                        .px_(px(12))
                        .py(px(4))
                        .text_size(rems(0.75))
                        .text_color(theme.color("muted_text"))
                        .child(Element::text(std::move(text)).grow().min_w(px(0)));
        // The button is left out rather than disabled when no check may be asked for, for example
        // during a download.
        if (can_check)
            line.child(
                icon_button(theme, "sidebar-version-check", "refresh-cw", "Check for updates")
                    .on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
                        update_shell_weak(self, ecx.window(),
                                          [](Shell& s, ui::Window&, ui::EntityContext& c) {
                                              // The click only raises this flag and asks for a
                                              // redraw; no check is started in this handler.
                                              s.update_check_requested = true;
                                              c.notify();
                                          });
                    }));
        side.child(std::move(line));
    }

    // Added last, and since the table list takes up the free height, the chip rests at the bottom
    // of the sidebar however few tables there are.
    side.child(Element::div()
                   .id("account-menu")
                   .tooltip("Account menu")
                   .p(px(10))
                   .flex_none()
                   .border_b(0, theme.color("border"))
                   .child(account_chip(shell, theme)));
    return side;
}

}  // namespace zevadev::app
