/*
 * Offers the ways to create a table in a dropdown under a button, and carries out the blank-table
 * choice. The shell holds at most one such menu, stored in create_table_menu together with the id
 * of the button that opened it, so opening it from another button replaces the first. The
 * blank-table choice hands quick_create_table a set of hooks that write back into the shell
 * through a weak handle. The new table becomes active by way of pending_table_id, which
 * apply_table_list consumes.
 */
#include "shell/sidebar/create_table_menu.hpp"

#include "shell/shell.hpp"
#include "shell/status/plain_notice.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/quick_create.hpp"
#include "shell/tables/new_table_dialog.hpp"
#include "shell/tables/webhook_table_dialog.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

void create_blank_table(const ui::WeakEntity<Shell>& self, ui::App& app) {
    auto shell = self.upgrade();
    if (!shell) return;
    auto access = shell.read([](const Shell& s) { return shell_store_access(s); });
    // Identifies the workspace the creation belongs to; read here, before access is moved into
    // quick_create_table at the end.
    const auto writer = access_store(access);
    // Each hook checks that the workspace it was started for is still the open one.
    auto on_shell = [self, writer](auto f) {
        (void)self.update([&](Shell& s, ui::EntityContext& cx) {
            // With no workspace open, or one with a different writer, the hook's work is dropped
            // silently.
            if (!s.open_workspace || s.open_workspace->workspace.writer != writer) return;
            f(s, cx);
        });
    };
    QuickCreateHost host;
    // Does nothing: an edit open in the grid is written by open_table_at when the new table is
    // selected.
    host.end_inline_edit = [] {};
    // Not tied to the workspace check. apply_table_list raises the counter for each list it
    // installs, so a changed value shows that the list was replaced meanwhile; 0 stands for a
    // shell that is gone.
    host.table_list_generation = [self] {
        auto s = self.upgrade();
        return s ? s.read([](const Shell& sh) { return sh.table_list_generation; }) : 0;
    };
    host.set_action_error = [on_shell](std::optional<std::string> error) {
        on_shell([&](Shell& s, ui::EntityContext&) {
            // An error "disk full" shows as "Couldn't create the table: disk full"; nullopt clears
            // the previous one. No redraw is requested here, that is the redraw hook's part.
            s.action_error =
                error ? std::optional("Couldn't create the table: " + *error) : std::nullopt;
        });
    };
    host.install_tables_and_open = [on_shell, &app](std::vector<storage::TableListEntry> tables,
                                                    const std::string& id) {
        on_shell([&](Shell& s, ui::EntityContext&) {
            // Must be set first: apply_table_list takes the id out on entry and selects that table
            // if the list has it. Set afterwards, it would leave the old table active.
            s.pending_table_id = id;
            s.apply_table_list(std::move(tables), app);
        });
    };
    host.reload_tables_then_open = [on_shell, self, &app](const std::string& id) {
        on_shell([&](Shell& s, ui::EntityContext&) {
            // The list is read in the background, so the id waits here until it arrives. If the
            // user opens another table meanwhile, select_table clears the id and that choice
            // stands.
            s.pending_table_id = id;
            s.refresh_table_list(app, self);
        });
    };
    host.begin_table_rename = [on_shell, &app](const std::string& id) {
        on_shell([&](Shell& s, ui::EntityContext& cx) {
            s.begin_table_rename(id, app);
            cx.notify();
        });
    };
    host.redraw = [on_shell] { on_shell([](Shell&, ui::EntityContext& cx) { cx.notify(); }); };
    // The hooks hold app by reference, so it must outlive the work started here.
    quick_create_table(app.executors(), std::move(access), std::move(host));
}

ui::Element with_create_table_menu(ui::Element button, const std::string& button_id, Shell& shell,
                                   ui::ViewContext<Shell>& cx) {
    auto self = cx.weak();
    button.on_click([self, button_id](const ui::ClickEvent&, ui::EventContext& ecx) {
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
            // A second click on the same button closes the menu instead of building a new one.
            if (s.create_table_menu && s.create_table_menu->first == button_id) {
                s.create_table_menu.reset();
                c.notify();
                return;
            }
            std::vector<ui::MenuEntry> entries;
            ui::MenuEntry blank;
            blank.id = "create-blank-table";
            blank.caption = "Blank table";
            blank.icon = "table-2";
            // Decided at the click that opens the menu; an entry does not change while the menu
            // stays open.
            blank.enabled = s.open_workspace.has_value();
            blank.on_select = [self](ui::Window& win) { create_blank_table(self, win.app()); };
            entries.push_back(std::move(blank));
            // The new table dialog hands the table to the CSV import: offered once the build
            // has the import.
            ui::MenuEntry csv;
            csv.id = "create-csv-table";
            csv.caption = "Import CSV";
            csv.icon = "file-up";
            csv.enabled = s.open_workspace.has_value() && static_cast<bool>(s.table_bar.actions.open_csv_import);
            // The tooltip explains a missing import only; a row disabled for want of an open
            // workspace has none.
            if (!s.table_bar.actions.open_csv_import) csv.tooltip = std::string(not_built::kImport);
            csv.on_select = [self](ui::Window& win) { open_new_table_dialog(self, win); };
            entries.push_back(std::move(csv));
            ui::MenuEntry hook;
            hook.id = "create-webhook-table";
            hook.caption = "From a webhook";
            hook.icon = "webhook";
            hook.enabled = s.open_workspace.has_value();
            hook.on_select = [self](ui::Window& win) { open_webhook_table_dialog(self, win); };
            entries.push_back(std::move(hook));
            auto menu = ui::make_entity<ui::ContextMenu>(
                "dropdown-menu:" + button_id, std::move(entries), [self] {
                    (void)self.update([](Shell& sh, ui::EntityContext& cc) {
                        sh.create_table_menu.reset();
                        cc.notify();
                    });
                });
            // Focus is taken before the entity is moved into the shell, as menu can no longer be
            // read after that.
            w.focus(menu.read([](const ui::ContextMenu& m) { return m.focus_handle(); }));
            s.create_table_menu = std::pair{button_id, std::move(menu)};
            c.notify();
        });
    });
    // Only the button that opened the menu draws it, so button ids must differ between buttons.
    if (shell.create_table_menu && shell.create_table_menu->first == button_id)
        button.overlay(ui::Element::view(shell.create_table_menu->second));
    return button;
}

}  // namespace zevadev::app
