// The sidebar: the workspace's name, its tables, the data notices, the update notice, the
// version line and the account chip.
#include "help_actions.hpp"
#include "shell/sidebar/create_table_menu.hpp"
#include "shell/edit/row_deletion.hpp"
#include "shell/shell.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/sidebar/account_actions.hpp"
#include "shell/ui/anchored_menu.hpp"
#include "shell/sidebar/data_notices.hpp"
#include "shell/sidebar/table_menu.hpp"
#include "shell/status/list_focus.hpp"
#include "shell/status/restart_update.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/app/actions.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

#include <QString>
#include <QTextBoundaryFinder>

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;

// "v0.1.70 · Up to date" and whether a check may be asked for in that state.
std::pair<std::string, bool> version_line(const UpdateStatus& u, bool deferred) {
    const std::string v = "v" + std::string(kAppVersion);
    using U = UpdateStatus;
    // The second value decides whether render_sidebar draws the refresh button. It is false while
    // a download runs, once an update is ready, and where updating is unavailable.
    switch (u.kind) {
        case U::Idle:
            return {v, true};
        case U::UpToDate:
            return {v + " \u00b7 Up to date", true};
        case U::CheckFailed:
            return {v + " \u00b7 Couldn't check for updates", true};
        case U::Downloading:
            // With version 0.1.71 and percent 42 this appends "Downloading 0.1.71… 42%" after the
            // running version.
            return {v + " \u00b7 Downloading " + u.version + "\u2026 " + std::to_string(u.percent) +
                        "%",
                    false};
        case U::Ready:
            // render_sidebar shows its update box instead of this line while a ready update is not
            // deferred, so from there this case is reached with `deferred` true.
            return {deferred ? v + " \u00b7 " + u.version + " installs on restart" : v, false};
        case U::Available:
            return {v + " \u00b7 " + u.version + " available", true};
        case U::UpdateFailed:
            return {v + " \u00b7 Update failed", true};
        case U::Unavailable:
            // The status text is compared whole, so these strings must match what sets `u.text` to
            // the letter, final full stop included. Any other text falls through to the bare
            // version number.
            if (u.text == "Updates are managed by your organization.")
                return {v + " \u00b7 Updates managed by your organization", false};
            if (u.text == "Move Zevadev to Applications to update")
                return {v + " \u00b7 " + u.text, false};
            return {v, false};
    }
    return {v, false};
}

// The chip's letter: the name's first character (a whole grapheme), in upper case.
std::string account_initial(const std::string& name) {
    // Trimming first keeps a leading space from becoming the initial. A name of nothing but spaces
    // ends up empty and leaves the circle without a letter.
    const QString text = QString::fromStdString(name).trimmed();
    if (text.isEmpty()) return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    // The finder starts at 0, so this is the length of the first grapheme in UTF-16 units: for "e"
    // followed by a combining accent it is 2, and the accent stays with its letter. If no boundary
    // is found the result is -1, and one unit is taken instead.
    const qsizetype end = graphemes.toNextBoundary();
    return text.left(end > 0 ? end : 1).toUpper().toStdString();
}

// Picks the best identity at hand: the account's name, then its email, then "Zevadev account" if
// just a user id is known, and "Zevadev local" without any of them. The fixed texts therefore give
// the initial "Z".
Element account_chip(const Shell& shell, std::string kind_label, const ui::Theme& theme) {
    std::string identity = shell.account_name      ? *shell.account_name
                           : shell.account_email   ? *shell.account_email
                           : shell.account_user_id ? std::string("Zevadev account")
                                                   : std::string("Zevadev local");
    // Has to come before the identity is moved into its text element below; afterwards the
    // string's content is unspecified.
    std::string initial = account_initial(identity);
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
                   .child(Element::text(std::move(initial))
                              .text_size(rems(0.75))
                              .font_weight(600)))
        .child(Element::div()
                   .flex_col()
                   .min_w(px(0))
                   .child(Element::text(std::move(identity))
                              .id("account-identity")
                              .text_size(rems(0.875))
                              .font_weight(500)
                              .truncate())
                   .child(Element::text(std::move(kind_label))
                              .id("account-workspace-kind")
                              .text_size(rems(0.75))
                              .text_color(theme.color("muted_text"))));
}

// The row look: the current row in the selected colours and medium weight, a focused one in the
// same colours at the normal weight.
Element& style_table_row(Element& row, const ui::Theme& theme, bool current, bool focused) {
    // Styles the caller's row in place and returns the same reference, so callers can chain
    // children onto it and still move their own `row` variable afterwards.
    row.flex_row()
        .items_center()
        .gap(px(6))
        .h(px(32))
        .px_(px(8))
        .rounded(px(6))
        .text_size(rems(0.875))
        .selected(current);
    // The current mark is tested first, so a row that is both current and focused keeps the medium
    // weight.
    if (current) {
        row.bg(theme.color("surface")).font_weight(500);
    } else if (focused) {
        row.bg(theme.color("surface"));
    }
    return row;
}

// The buttons and the message of a notice, one below the other: an armed discard's label does
// not fit beside another button in the sidebar's width.
Element notice_box(std::vector<Element> buttons, const std::optional<std::string>& message,
                   const ui::Theme& theme) {
    auto row = Element::div().flex_col().gap(px(4));
    // The elements are moved out one by one, which is why the vector is taken by value and not
    // used again.
    for (auto& b : buttons) row.child(std::move(b));
    auto box = Element::div().flex_col().gap(px(4)).child(std::move(row));
    if (message)
        box.child(
            Element::text(*message).text_size(rems(0.75)).text_color(theme.color("muted_text")));
    return box;
}

// Appends whatever applies, in a fixed order: the error banner, the expired copy, the kept copies,
// the sign-in button. The conditions are tested separately, so several can show at once, and with
// none of them the box stays empty.
void render_notices(Element& notices, Shell& shell, const ui::Theme& theme,
                    const ui::WeakEntity<Shell>& self) {
    if (shell.sidebar_error)
        notices.child(render_grid_banner(
            theme, "sidebar-error", "Something went wrong", *shell.sidebar_error, true,
            [self](ui::Window& w) {
                // The handler holds a weak handle, so the drawn banner doesn't keep the shell
                // alive. dismiss_workspace_notice just changes state, hence the notify that gets
                // the sidebar drawn again.
                update_shell_weak(self, w, [](Shell& s, ui::Window&, ui::EntityContext& c) {
                    dismiss_workspace_notice(s);
                    c.notify();
                });
            }));
    // `n` is valid for this drawing pass only. The click handlers below therefore capture the
    // choice by value and not the notice, which may be gone by the time of the click.
    if (const auto& n = shell.expired_copy_notice) {
        std::vector<Element> buttons;
        // The notice's own list sets which buttons appear and in what order. With its default
        // value Discard stands above Export.
        for (std::uint8_t choice : n->actions) {
            const bool discard = choice == kExpiredCopyDiscard;
            buttons.push_back(
                small_text_button(theme,
                                  discard ? "sidebar-expired-discard" : "sidebar-expired-export",
                                  discard ? expired_discard_label(*n) : "Export unsent edits")
                    .on_click(on_shell_click(self, [choice](Shell& s, ui::Window& w) {
                        choose_expired_copy_action(s, w, choice);
                    })));
        }
        notices.child(notice_box(std::move(buttons), n->message, theme).id("sidebar-expired"));
    }
    if (const auto& n = shell.kept_copies_notice) {
        std::vector<Element> buttons;
        buttons.push_back(small_text_button(theme, "sidebar-kept-export", "Export unsent changes")
                              .on_click(on_shell_click(self, start_kept_copy_export)));
        // The label is worked out anew at each drawing, so after the arming click the same button,
        // under the same id, shows the count.
        buttons.push_back(small_text_button(theme, "sidebar-kept-discard", kept_discard_label(*n))
                              .on_click(on_shell_click(self, start_kept_copy_discard)));
        notices.child(notice_box(std::move(buttons), n->message, theme).id("sidebar-kept"));
    }
    // Signing in is offered when the failed opening might be mended by it, nobody is signed in yet
    // and a client exists to do it. Once account_user_id is set the button goes, even if the
    // failure kind still stands.
    if (shell.open_failure_kind == Shell::OpenFailureKind::SignInMayMend &&
        !shell.account_user_id && shell.sign_in_client)
        notices.child(small_text_button(theme, "sidebar-sign-in", "Sign in")
                          .on_click(on_shell_click(
                              self, [](Shell& s, ui::Window& w) { start_sign_in(s, w.app()); })));
}

}  // namespace

// Builds the column from top to bottom: workspace header, tables heading, table rows, notices,
// update box or version line, account chip. It is rebuilt from the shell's state at each drawing,
// so the handlers change that state and ask for a redraw instead of altering elements. They run
// after this function has returned and thus hold the weak handle and copied ids, not references
// into the shell.
Element render_sidebar(Shell& shell, ui::ViewContext<Shell>& cx) {
    // A hidden sidebar still has to yield an element, so an empty one without id or width takes
    // its place.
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

    side.child(Element::div()
                   .id("sidebar-workspace")
                   // The header only names the workspace; the status bar's menu switches it.
                   .tooltip("Switch workspaces from the workspace menu in the status bar")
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

    // The id is given twice and must be the same both times, because the menu's element id is
    // derived from it, here "dropdown-menu:add-table".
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
    // Without an open workspace the list is still drawn, just with no rows in it.
    if (shell.open_workspace) {
        const auto& tables = shell.open_workspace->tables;
        const bool grid_up = !shell.grid_table_id.empty();
        for (std::size_t i = 0; i < tables.size(); ++i) {
            const auto& t = tables[i];
            const auto pos = static_cast<std::int64_t>(i);
            // active_table is a position and may be 0 with no grid loaded; without the grid_up
            // test the first table would then look current.
            const bool current =
                shell.active_surface == kTableSurface && grid_up && i == shell.active_table;
            // Matched by table id, so the input stays with its table even if the list's order
            // changes during the rename.
            if (shell.renaming_table && shell.renaming_table->table_id == t.id) {
                // No menus while renaming; a press anywhere outside the input ends the rename
                // without saving.
                auto row = Element::div().id(ui::ElementId("table-item", pos));
                row.key_context("TableRename")
                    .on_action<zevadev::CancelTableRename>(
                        [self](const zevadev::CancelTableRename&, ui::ActionContext& acx) {
                            update_shell_weak(self, acx.window(),
                                              [](Shell& s, ui::Window&, ui::EntityContext& c) {
                                                  // Redraws just when there was something to clear.
                                                  if (clear_table_item_state(s)) c.notify();
                                              });
                        });
                // Passes false for focus: a row being renamed is highlighted when it is the
                // current table and not for list focus.
                style_table_row(row, theme, current, false)
                    .child(Element::icon("table-2").size(px(14)))
                    .child(Element::div()
                               .grow()
                               .min_w(px(0))
                               .child(Element::view(shell.renaming_table->input))
                               .on_press_outside(
                                   [self](const ui::MouseDownEvent&, ui::EventContext& ecx) {
                                       update_shell_weak(
                                           self, ecx.window(),
                                           [](Shell& s, ui::Window&, ui::EntityContext& c) {
                                               s.renaming_table.reset();
                                               // The rename input disappears with the next drawing,
                                               // so focus is requested for the shell's own handle;
                                               // otherwise it would be left on an input that is no
                                               // longer shown.
                                               s.pending_focus = s.focus_handle;
                                               c.notify();
                                           });
                                   }));
                rows.child(std::move(row));
                // Skips the rest of the loop body, so this row gets no click handlers, no actions
                // button and no list_focus_row wrapper while its name is edited.
                continue;
            }
            // list_focus can belong to another list, so the list id is compared as well as the
            // row; row 2 of some other list must not light up the third table here.
            const bool focused = shell.list_focus &&
                                 shell.list_focus->list_id == "sidebar-tables" &&
                                 shell.list_focus->row == i;
            const bool menu_open = shell.menu_open_table == t.id;
            auto label = Element::div()
                             .id(ui::ElementId("table", pos))
                             .flex_row()
                             .items_center()
                             .gap(px(6))
                             .grow()
                             .min_w(px(0))
                             .cursor(ui::CursorStyle::Pointer);
            // The fork mark replaces the table icon and doesn't add a second one, so names line up
            // in both kinds of row.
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
            label.on_click([self, id = t.id](const ui::ClickEvent& e, ui::EventContext& ecx) {
                // The secondary button opens the table's context menu instead.
                if (e.down.button != ui::MouseButton::Left) return;
                update_shell_weak(self, ecx.window(),
                                  [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                                      // The redraw hangs on the result, so an id that
                                      // select_table_by_id does not accept causes none.
                                      if (select_table_by_id(s, id, w.app())) c.notify();
                                  });
            });
            label.on_mouse_down(
                ui::MouseButton::Right,
                [self, id = t.id](const ui::MouseDownEvent& e, ui::EventContext& ecx) {
                    update_shell_weak(
                        self, ecx.window(), [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                            // The trigger id must be the string given to attach_open_menu for this
                            // label, since it ties the open menu to its element. The pointer
                            // position places the menu where the press happened, and the last
                            // argument names the table it belongs to.
                            open_anchored_menu(s, w, "table:" + id, build_table_menu(s, id),
                                               e.position, id);
                            c.notify();
                        });
                });
            // "table:" here and "table-actions:" on the button keep the row's two menus apart;
            // with one shared trigger both elements would claim the same open menu.
            attach_open_menu(label, shell, "table:" + t.id);
            auto row = Element::div().id(ui::ElementId("table-item", pos));
            style_table_row(row, theme, current, focused).child(std::move(label));
            // The button is drawn for a focused row, and also while the row's menu is open.
            // Without the second test, moving the focus away would remove the button that the open
            // menu hangs from.
            if (focused || menu_open) {
                // Built from the table's id, whereas the element id below uses the position, so
                // the toggle recognises its own menu even after the rows have moved.
                const std::string trigger = "table-actions:" + t.id;
                // The helper gets an empty id because the real one, made of a name and the row's
                // position, is set right after.
                auto actions = icon_button(theme, "", "ellipsis", "Table actions")
                                   .id(ui::ElementId("table-actions", pos));
                actions.on_click(
                    [self, id = t.id, trigger](const ui::ClickEvent&, ui::EventContext& ecx) {
                        update_shell_weak(
                            self, ecx.window(), [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                                // A second click on the button closes its menu.
                                if (s.sidebar_menu && s.sidebar_menu->trigger_id == trigger) {
                                    s.sidebar_menu.reset();
                                    // Cleared only if it still names this table, so the mark of
                                    // another table is left alone.
                                    if (s.menu_open_table == id) s.menu_open_table.reset();
                                } else {
                                    // No pointer position is passed, so this menu is placed by the
                                    // button and not where the click landed.
                                    open_anchored_menu(s, w, trigger, build_table_menu(s, id),
                                                       std::nullopt, id);
                                }
                                c.notify();
                            });
                    });
                attach_open_menu(actions, shell, trigger);
                row.child(std::move(actions));
            }
            // The index given here is the one compared with list_focus->row above, so both must
            // count the rows alike, from 0 in the order of `tables`.
            rows.child(list_focus_row(std::move(row), "sidebar-tables", i, self));
        }
    }
    // The list takes the free height, and its minimum height of 0 lets it shrink below its content
    // and scroll. Without that a long list would push the notices and the account chip out of the
    // window.
    side.child(list_focus_container(Element::div()
                                        .id("sidebar-tables")
                                        .flex_col()
                                        .grow()
                                        .min_h(px(0))
                                        .p(px(6))
                                        .overflow_y_scroll()
                                        .child(std::move(rows)),
                                    "sidebar-tables", self));

    // Kept outside the scrolling list and barred from shrinking, so notices stay in view however
    // many tables there are.
    auto notices = Element::div().flex_col().gap(px(6)).px_(px(8)).flex_none();
    render_notices(notices, shell, theme, self);
    side.child(std::move(notices));

    const auto& u = shell.update_status;
    // A ready update shows either this box or the version line, not both. "Later" sets
    // update_deferred, so the next drawing takes the other branch, which reads, say, "0.1.71
    // installs on restart" after the running version.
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
                        .child(
                            small_text_button(theme, "sidebar-update-restart", "Restart")
                                .tooltip("Zevadev " + u.version + " is downloaded and verified")
                                .on_click(on_shell_click(self, prompt_restart_if_work_running)))));
    } else {
        // version_line returns a pair; its text is moved into the element below, while can_check
        // is a separate value and can still be read afterwards.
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
        if (can_check)
            line.child(
                icon_button(theme, "sidebar-version-check", "refresh-cw", "Check for updates")
                    .on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
                        update_shell_weak(self, ecx.window(),
                                          [](Shell& s, ui::Window&, ui::EntityContext& c) {
                                              // The click records a request and starts no check
                                              // itself. The refresh button remains until
                                              // update_status changes to a kind for which
                                              // version_line returns false.
                                              s.update_check_requested = true;
                                              c.notify();
                                          });
                    }));
        side.child(std::move(line));
    }

    auto account = Element::div()
                       .id("account-menu")
                       .tooltip("Account menu")
                       .p(px(10))
                       .flex_none()
                       .cursor(ui::CursorStyle::Pointer)
                       .child(account_chip(shell, workspace_kind_label(shell), theme));
    account.on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
        update_shell_weak(self, ecx.window(), [](Shell& s, ui::Window& w, ui::EntityContext& c) {
            // A click on the chip while its menu is open closes it. Unlike the table buttons there
            // is no menu_open_table to clear, as this menu is opened without a table id.
            if (s.sidebar_menu && s.sidebar_menu->trigger_id == "account-menu") {
                s.sidebar_menu.reset();
            } else {
                // The entries are built at the click from the shell's state at that moment, not
                // from what was known when the chip was drawn. The two empty values stand for no
                // pointer position and no table.
                open_anchored_menu(s, w, "account-menu",
                                   account_menu_entries(account_menu_state(s), s.self),
                                   std::nullopt, std::nullopt);
            }
            c.notify();
        });
    });
    ui::OverlayAnchor above;
    // The chip is the last element of the full-height column, so there is no room under it and its
    // menu has to open upwards.
    above.corner = ui::OverlayAnchor::Corner::AboveLeft;
    attach_open_menu(account, shell, "account-menu", above);
    // Comes last because the handler and the menu have to be attached before the element is moved
    // into the column.
    side.child(std::move(account));
    return side;
}

}  // namespace zevadev::app
