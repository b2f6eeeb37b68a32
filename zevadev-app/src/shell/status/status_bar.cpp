// The status bar along the bottom of the window: the workspace, the open table with its
// switcher, the interfaces breadcrumb or version-control summary, row counts, the open table's
// run, the selection, then auto-run, the move to the cloud, the updater and the last commit.
// It keeps no state of its own: every frame reads the shell (and the run registries) again.
#include <utility>
#include <vector>

#include "shell/table/grid_slot.hpp"
#include "shell/background/link_tasks.hpp"
#include "shell/shell.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/sidebar/account_actions.hpp"
#include "shell/ui/anchored_menu.hpp"
#include "shell/status/auto_run_text.hpp"
#include "shell/status/cloud_move.hpp"
#include "shell/status/restart_update.hpp"
#include "shell/status/run_section.hpp"
#include "shell/status/table_switcher.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/platform/url.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

using ui::Element;
using ui::px;
using ui::rems;

// Kept at a fixed width with flex_none, so a crowded bar does not squeeze the one-pixel line away.
Element divider(const ui::Theme& theme) {
    return Element::div().w(px(1)).h(rems(0.75)).flex_none().bg(theme.color("border"));
}

// The download page is opened only as an https address.
void open_download_page(const std::string& address, ui::App& app) {
    // The scheme test and the opened address both come from this one parse, so what was checked is
    // what the platform gets. An address that does not parse is dropped without a message.
    auto url = platform::parse_url(address);
    if (!url || url->scheme != "https") return;
    app.platform().open_url(url->href());
}

// The cloud workspace this window opened, else the known workspaces' active entry, else the open
// workspace's own name.
std::string workspace_menu_label(const Shell& shell) {
    if (shell.cloud_workspace_name) return *shell.cloud_workspace_name;
    const auto& list = shell.workspace_list;
    // An active id that matches no entry falls through to the open workspace's name, and with no
    // workspace open the label is the plain word "Workspace".
    if (list.active_workspace_id)
        for (const auto& entry : list.entries)
            if (entry.workspace_id == *list.active_workspace_id) return entry.name;
    return shell.open_workspace ? shell.open_workspace->name : std::string("Workspace");
}

// run_shown tells whether the run section is already in the bar; if so this item gives way to it,
// so the two never stand side by side.
std::optional<Element> auto_run_item(const Shell& shell, bool run_shown) {
    if (shell.active_surface != kTableSurface || !shell.open_workspace || run_shown)
        return std::nullopt;
    const auto* table = shell.active_table_entry();
    const auto& state = shell.table_bar.auto_run;
    // The auto-run state carries the id of the table it was taken for. Comparing it keeps the
    // state of a previously open table from being shown under the current one.
    if (!table || !state || state->table_id != table->id) return std::nullopt;
    auto text = auto_run_status_text(*state);
    if (!text) return std::nullopt;
    return status_text_item("status-auto-run", std::move(*text));
}

// Appends nothing, a text, or a text followed by a button. The button depends on the text: a
// status without text returns early and never gets a button, whatever its action label would be.
void add_cloud_move_items(Shell& shell, const ui::Theme& theme, const ui::WeakEntity<Shell>& self,
                          std::vector<Element>& right) {
    if (!shell.cloud_move_status) return;
    auto text = cloud_move_text(*shell.cloud_move_status);
    if (!text) return;
    right.push_back(status_text_item("status-cloud-move", std::move(*text)));
    if (auto label = cloud_move_action_label(*shell.cloud_move_status))
        right.push_back(small_text_button(theme, "status-cloud-move-retry", std::move(*label))
                            .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                                run_cloud_move_action(s, w);
                            })));
}

// Adds at most one item, chosen by the kind of the update status; kinds not listed add nothing.
void add_update_item(Shell& shell, const ui::Theme& theme, const ui::WeakEntity<Shell>& self,
                     std::vector<Element>& right) {
    using U = UpdateStatus;
    // The text field changes its meaning with the kind: the download address for Available, the
    // message in the tooltip for UpdateFailed, and the reason for Unavailable. Read it only under
    // the matching case.
    const auto& u = shell.update_status;
    switch (u.kind) {
        case U::Downloading:
            right.push_back(
                status_text_item("status-update-progress",
                                 "Downloading update\u2026 " + std::to_string(u.percent) + "%"));
            return;
        case U::Ready:
            // The click does not restart at once but goes through prompt_restart_if_work_running.
            right.push_back(small_text_button(theme, "status-update",
                                              "Update available \u00b7 Restart to update")
                                .tooltip("Zevadev " + u.version + " is downloaded and verified")
                                .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                                    prompt_restart_if_work_running(s, w);
                                })));
            return;
        case U::Available:
            // The address is copied into the handler, so the click opens the one shown even if the
            // update status has been replaced meanwhile. The handler does not touch the shell and
            // therefore takes the plain click event instead of on_shell_click.
            right.push_back(
                button_labeled(theme, "status-update-download", "Update available \u00b7 Download")
                    .tooltip("Download Zevadev " + u.version + " and run it to update")
                    .on_click([url = u.text](const ui::ClickEvent&, ui::EventContext& ecx) {
                        open_download_page(url, ecx.window().app());
                    }));
            return;
        case U::UpdateFailed:
            right.push_back(Element::div()
                                .id("status-update-failed")
                                .cursor(ui::CursorStyle::Pointer)
                                .tooltip(u.text + " Click to try again.")
                                .child(Element::text("Update failed"))
                                // The flag is the updater's request channel; its next report
                                // replaces this state.
                                .on_click(on_shell_click(self, [](Shell& s, ui::Window&) {
                                    s.update_check_requested = true;
                                })));
            return;
        case U::Unavailable:
            // Of the reasons an update can be unavailable, only this one is shown, and it is
            // recognised by its exact wording. If the sentence is changed where it is produced, it
            // has to change here too or the item disappears.
            if (u.text == "Move Zevadev to Applications to update")
                right.push_back(status_text_item("status-update-move", u.text));
            return;
        default:
            return;
    }
}

// The workspace menu: the known workspaces, drawn from a copy of the list taken now; with no
// list yet, the open workspace alone.
std::vector<ui::MenuEntry> workspace_menu(const Shell& s) {
    WorkspaceMenuState list = clone_workspace_menu_state(s.workspace_list);
    // The added entry goes into the local copy only, so the shell's own list stays empty until a
    // real one arrives.
    if (list.entries.empty() && s.open_workspace)
        list.entries.push_back({s.open_workspace->id, s.open_workspace->name, true, false});
    auto entries = workspace_menu_entries(list, "status-workspace-entry:");
    // A disabled entry explains the empty state; without it the click would open a menu with
    // nothing in it.
    if (entries.empty()) {
        ui::MenuEntry none;
        none.id = "status-workspace-none";
        none.caption = "No workspace is open";
        none.enabled = false;
        entries.push_back(std::move(none));
    }
    return entries;
}

}  // namespace

// Collects the items into two vectors in the order they appear on screen and puts them into the
// bar only at the end. An item that does not apply is simply not pushed, so it leaves neither a
// gap nor a stray divider. To move an item, move its push.
Element render_status_bar(Shell& shell, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    std::vector<Element> left, right;

    const std::string workspace_label = workspace_menu_label(shell);
    auto workspace = Element::div()
                         .id("status-workspace")
                         .flex_row()
                         .items_center()
                         .gap(px(4))
                         .cursor(ui::CursorStyle::Pointer)
                         .tooltip("Workspace: " + workspace_label)
                         .child(Element::icon("database").size(px(12)))
                         .child(Element::text(workspace_label));
    // The menu entries are built on the click, not on every frame, so they reflect the workspace
    // list at the moment of opening.
    workspace.on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
        // A second click on the item closes its own menu. A menu opened by another trigger does
        // not match the id, and this one is opened instead.
        if (s.sidebar_menu && s.sidebar_menu->trigger_id == "status-workspace") {
            s.sidebar_menu.reset();
            return;
        }
        open_anchored_menu(s, w, "status-workspace", workspace_menu(s), std::nullopt);
    }));
    // The bar lies along the bottom edge of the window, so the menu has to open upwards.
    ui::OverlayAnchor above;
    above.corner = ui::OverlayAnchor::Corner::AboveLeft;
    // The id must be the one given to open_anchored_menu in the click handler, since that is how
    // the open menu finds its trigger.
    attach_open_menu(workspace, shell, "status-workspace", above);
    left.push_back(std::move(workspace));

    // Without an active table the whole item is left out, and with it the switcher, even if
    // table_switcher_open is still set.
    if (const auto* t = shell.active_table_entry()) {
        auto trigger = Element::div()
                           .id("status-table")
                           .flex_row()
                           .items_center()
                           .gap(px(4))
                           .px_(px(4))
                           .rounded(px(4))
                           .cursor(ui::CursorStyle::Pointer)
                           .selected(shell.table_switcher_open)
                           .tooltip("Table: " + t->name)
                           .child(Element::icon("table-2").size(px(12)))
                           .child(Element::text(t->name))
                           .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                               s.table_switcher_open = !s.table_switcher_open;
                               // Focus moves only on opening, to the handle that
                               // render_table_switcher gives to its popover.
                               if (s.table_switcher_open) w.focus(s.table_switcher_focus);
                           }));
        // The open flag alone decides whether the popover exists in this frame.
        // render_table_switcher dereferences the open workspace, so this call relies on an active
        // table entry existing only inside one.
        if (shell.table_switcher_open) {
            trigger.bg(theme.color("surface"));
            trigger.overlay(render_table_switcher(shell, cx));
        }
        left.push_back(std::move(trigger));
    }

    if (shell.active_surface == kInterfacesSurface) {
        std::string crumb = "Interfaces";
        // Both the dashboard and the interface name are needed for the longer path, such as
        // "Interfaces / Sales / Overview"; otherwise the crumb stays at "Interfaces".
        if (shell.open_dashboard && shell.open_interface_name)
            crumb += " / " + *shell.open_interface_name + " / " +
                     shell.open_interface_page_name.value_or("");
        left.push_back(Element::div()
                           .id("status-interfaces")
                           .flex_row()
                           .items_center()
                           .gap(px(4))
                           .cursor(ui::CursorStyle::Pointer)
                           .child(Element::icon("layout-dashboard").size(px(12)))
                           .child(Element::text(std::move(crumb)))
                           .on_click(on_shell_click(self, [](Shell& s, ui::Window&) {
                               open_interfaces_hub(s);
                           })));
    }

    if (shell.active_surface == kVersionControlSurface && shell.version_control_summary)
        left.push_back(status_text_item("status-vc-count", *shell.version_control_summary));

    // Both counts must be known, as the item is a pair: 12 rows in the view of a table with 340
    // read "12 / 340 rows". A missing count hides the item instead of showing half of it.
    if (shell.open_workspace && shell.active_surface != kVersionControlSurface &&
        shell.view_row_count && shell.table_row_count)
        left.push_back(status_text_item(
            "status-rows", format_count_grouped(*shell.view_row_count) + " / " +
                               format_count_grouped(*shell.table_row_count) + " rows"));

    // Rendered before the right-hand items because auto_run_item needs to know whether a run is
    // shown. The flag comes from the section itself, so the two cannot disagree about which runs
    // count.
    auto run_section = render_run_section(shell, cx);
    const bool run_shown = run_section.has_value();
    if (run_section) left.push_back(std::move(*run_section));

    if (shell.active_surface == kTableSurface)
        if (auto selected = grid_selection_text(shell))
            left.push_back(status_text_item("status-selection", std::move(*selected)));

    // From here on the pushes fill the right group, in the order auto-run, cloud move, update,
    // edit note, commit.
    if (auto auto_run = auto_run_item(shell, run_shown)) right.push_back(std::move(*auto_run));
    add_cloud_move_items(shell, theme, self, right);
    add_update_item(shell, theme, self, right);

    // A finished edit's note (a paste's cells that did not fit, say) stands apart from the
    // newest change's id, which opens the version-control page.
    if (shell.commit_notice)
        right.push_back(status_text_item("status-edit-note", *shell.commit_notice));
    // The commit id needs the table surface, while the edit note above it is shown on any surface.
    if (shell.latest_commit_short_id && shell.active_surface == kTableSurface)
        right.push_back(small_text_button(theme, "status-commit", *shell.latest_commit_short_id)
                            .tooltip("Newest change of this table")
                            .on_click(on_shell_click(self, [](Shell& s, ui::Window& w) {
                                s.activate_tab(TabKey::of_surface(kVersionControlSurface), w.app());
                            })));

    // The zero minimum width lets this group give way when the window is narrow; the right group
    // sets no such minimum.
    auto left_group = Element::div().flex_row().items_center().gap(px(8)).min_w(px(0));
    for (std::size_t i = 0; i < left.size(); ++i) {
        // The divider goes in front of every item but the first, so three items get two dividers
        // and a single one gets none.
        if (i > 0) left_group.child(divider(theme));
        left_group.child(std::move(left[i]));
    }
    auto right_group = Element::div().flex_row().items_center().gap(px(8));
    // The right group is spaced by its gap alone and has no dividers.
    for (auto& e : right) right_group.child(std::move(e));
    return Element::div()
        .id("status-bar")
        .flex_row()
        .items_center()
        .justify_between()
        .h(px(26))
        .px_(px(10))
        .w_full()
        .flex_none()
        .border(1, theme.color("border"))
        .text_color(theme.color("muted_text"))
        .child(std::move(left_group))
        .child(std::move(right_group));
}

}  // namespace zevadev::app
