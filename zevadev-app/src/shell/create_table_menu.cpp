/*
 * Adds a dropdown for creating tables to a button and carries out the blank-table choice. A click
 * stores a menu entity with the button's id in the shell's single create_table_menu slot, and the
 * next render overlays that menu on the button with the same id. Choosing the blank entry runs the
 * creation through the executor and brings the outcome back into the shell.
 */
#include "shell/create_table_menu.hpp"

#include "shell/shell.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/desktop_runtime/table/table_commands.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

void create_blank_table(Shell& shell, ui::App& app) {
    if (!shell.open_workspace) return;
    // The background work gets its own copy of the workspace, as the shell may switch to another
    // one meanwhile. The writer is kept apart to recognise the workspace again afterwards.
    auto workspace = shell.open_workspace->workspace;
    const auto writer = workspace.writer;
    auto self = shell.self;
    app.executors()
        .spawn(
            [workspace, access = shell.access]() mutable {
                auto made = desktop_runtime::create_table_command(workspace, *access, std::nullopt);
                // The command's error is turned into text here so that the completion handler
                // deals with one plain result type.
                return made ? std::expected<desktop_runtime::CreatedTable, std::string>(std::move(*made))
                            : std::unexpected(made.error().display());
            },
            [self, writer, &app](std::expected<desktop_runtime::CreatedTable, std::string> made) {
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    // If workspace B was opened while A's table was being made, A's table list
                    // must not be applied to B, so the outcome is dropped, error text included.
                    if (!s.open_workspace || s.open_workspace->workspace.writer != writer) return;
                    if (!made) {
                        s.action_error = "Couldn't create the table: " + made.error();
                    } else {
                        // Success also clears the message left by an earlier failed attempt.
                        s.action_error.reset();
                        s.pending_table_id = made->table_id;
                        s.apply_table_list(std::move(made->tables), app);
                    }
                    cx.notify();
                });
            })
        .detach();
}

ui::Element with_create_table_menu(ui::Element button, const std::string& button_id, Shell& shell,
                                   ui::ViewContext<Shell>& cx) {
    auto self = cx.weak();
    button.on_click([self, button_id](const ui::ClickEvent&, ui::EventContext& ecx) {
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
            // A second click on the same button closes its menu. A click on a different button
            // falls through and replaces the slot, so two menus are never open together.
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
            // Decided when the menu opens; create_blank_table checks for a workspace again because
            // it may have closed since.
            blank.enabled = s.open_workspace.has_value();
            blank.on_select = [self](ui::Window& win) {
                update_shell_weak(self, win, [](Shell& sh, ui::Window& ww, ui::EntityContext& cc) {
                    create_blank_table(sh, ww.app());
                    cc.notify();
                });
            };
            entries.push_back(std::move(blank));
            // Imports and webhooks arrive with their own dialogs; until then they are offered
            // but cannot be chosen.
            ui::MenuEntry csv;
            csv.id = "create-import-csv";
            csv.caption = "Import CSV (not available yet)";
            csv.icon = "file-up";
            csv.enabled = false;
            entries.push_back(std::move(csv));
            ui::MenuEntry hook;
            hook.id = "create-webhook-table";
            hook.caption = "From a webhook (needs the cloud)";
            hook.icon = "webhook";
            hook.enabled = false;
            entries.push_back(std::move(hook));
            auto menu = ui::make_entity<ui::ContextMenu>(
                "dropdown-menu:" + button_id, std::move(entries), [self] {
                    (void)self.update([](Shell& sh, ui::EntityContext& cc) {
                        sh.create_table_menu.reset();
                        cc.notify();
                    });
                });
            // The focus handle has to be read before the next line moves the menu into the shell.
            w.focus(menu.read([](const ui::ContextMenu& m) { return m.focus_handle(); }));
            s.create_table_menu = std::pair{button_id, std::move(menu)};
            c.notify();
        });
    });
    // Comparing ids keeps the menu off other buttons that are built with this same function.
    if (shell.create_table_menu && shell.create_table_menu->first == button_id)
        button.overlay(ui::Element::view(shell.create_table_menu->second));
    return button;
}

}  // namespace zevadev::app
