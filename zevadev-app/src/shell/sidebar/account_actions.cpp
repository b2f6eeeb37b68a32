/*
 * Starts and ends account sessions and turns the shell's account state into menu rows.
 * account_menu_state copies what the menu needs out of the shell, and account_menu_entries builds
 * its rows from that copy alone, so a click must go back to the live shell through a weak handle.
 * Sign-in and sign-out run as background tasks whose results return through Shell::self. Their
 * outcome lands in signing_in and account_notice, which the next captured state carries into the
 * menu.
 */
#include "shell/sidebar/account_actions.hpp"

#include "shell/account/new_workspace_dialog.hpp"
#include "shell/account/workspace_switch.hpp"
#include "shell/shell.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

// A row made without on_select carries an empty function. Callers here either pass enabled as
// false for such a row or set the handler afterwards, as the "workspace-create" row does.
ui::MenuEntry menu_row(std::string id, std::string caption, bool enabled,
                       std::function<void(ui::Window&)> on_select = {}) {
    ui::MenuEntry e;
    e.id = std::move(id);
    e.caption = std::move(caption);
    e.enabled = enabled;
    e.on_select = std::move(on_select);
    return e;
}

// A click of the account menu that acts on the shell through its weak handle.
std::function<void(ui::Window&)> on_shell(ui::WeakEntity<Shell> shell,
                                          std::function<void(Shell&, ui::App&)> f) {
    // The notify after f covers every action wrapped here, which is why start_sign_in and
    // start_sign_out can change shell fields without asking for a redraw themselves.
    return [shell = std::move(shell), f = std::move(f)](ui::Window& w) {
        update_shell_weak(shell, w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
            f(s, win.app());
            cx.notify();
        });
    };
}

std::string identity_text(const std::optional<std::string>& user_id,
                          const std::optional<std::string>& email,
                          const std::optional<std::string>& name) {
    // The first text present wins, whether or not a user id exists. With only an id the row reads
    // "Zevadev account"; with none of the three it reads "Zevadev local".
    if (name) return *name;
    if (email) return *email;
    return user_id ? "Zevadev account" : "Zevadev local";
}

}  // namespace

void start_sign_in(Shell& shell, ui::App& app) {
    if (shell.signing_in || !shell.sign_in_client) return;
    // Set before the task is spawned, so a second click already meets the guard above.
    shell.signing_in = true;
    shell.account_notice.reset();
    // Copied here because the background task must not read the shell's fields.
    SignInIdentity identity{shell.account_user_id, shell.account_email, shell.account_name};
    app.executors()
        .spawn(
            [client = shell.sign_in_client, identity = std::move(identity)] {
                return client->sign_in_through_browser(identity);
            },
            [self = shell.self](std::expected<void, std::string> result) {
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    // Cleared on success and on failure alike; left set, it would block every
                    // later sign-in at the guard.
                    s.signing_in = false;
                    // An empty error means the user cancelled, so the notice stays cleared as
                    // start_sign_in left it.
                    if (!result && !result.error().empty()) s.account_notice = result.error();
                    cx.notify();
                });
            })
        .detach();
}

void cancel_sign_in(Shell& shell) {
    // signing_in stays true here. The task in start_sign_in clears it once the client's call
    // returns, and until then the menu goes on offering "Cancel sign-in".
    if (shell.signing_in && shell.sign_in_client) shell.sign_in_client->cancel_browser_sign_in();
}

void start_sign_out(Shell& shell, ui::App& app) {
    if (!shell.sign_in_client) {
        shell.account_notice = "Signing out isn't available in this version yet.";
        return;
    }
    app.executors()
        .spawn([client = shell.sign_in_client] { return client->sign_out(); },
               [self = shell.self](std::expected<void, std::string> result) {
                   // Success changes nothing in the shell here; the account fields are updated
                   // elsewhere.
                   if (result) return;
                   (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                       s.account_notice = result.error();
                       cx.notify();
                   });
               })
        .detach();
}

std::string workspace_kind_label(const Shell& shell) {
    // Both halves are needed: a cloud link with nobody signed in still gives "Local", and so does
    // an account without a link or connection.
    const bool cloud = shell.account_user_id && (shell.cloud_link || shell.cloud_connection);
    return cloud ? "Cloud" : "Local";
}

AccountMenuState account_menu_state(const Shell& shell) {
    AccountMenuState m;
    m.workspace_list = clone_workspace_menu_state(shell.workspace_list);
    // The name comes from the link only, so a workspace with just a cloud connection is labelled
    // "Cloud" with no name after it.
    if (shell.cloud_link) m.cloud_workspace_name = shell.cloud_link->name;
    m.kind_label = workspace_kind_label(shell);
    m.account_error = shell.account_notice;
    m.account_user_id = shell.account_user_id;
    m.account_email = shell.account_email;
    m.account_name = shell.account_name;
    // Only the user id decides this; a name or email alone does not count as signed in.
    m.signed_in = shell.account_user_id.has_value();
    m.sign_in_available = shell.sign_in_client != nullptr;
    m.signing_in = shell.signing_in;
    m.account_state_flag = shell.account_flag;
    return m;
}

std::vector<ui::MenuEntry> workspace_menu_entries(const WorkspaceMenuState& list,
                                                  std::string_view id_prefix) {
    std::vector<ui::MenuEntry> out;
    for (const auto& w : list.entries) {
        // Rows start disabled and follow the order of list.entries, one for each entry.
        // account_menu_entries relies on that to pair row k with entry k.
        auto row = menu_row(std::string(id_prefix) + w.workspace_id, w.name, false);
        row.icon = w.cloud ? "cloud" : "database";
        row.checked = w.current;
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<ui::MenuEntry> account_menu_entries(const AccountMenuState& m,
                                                const ui::WeakEntity<Shell>& shell) {
    std::vector<ui::MenuEntry> out;
    std::string kind = m.kind_label;
    // With the name "Ana", kind "Cloud" and workspace "Sales", the identity row reads "Ana · Cloud
    // · Sales".
    if (m.cloud_workspace_name) kind += " \u00b7 " + *m.cloud_workspace_name;
    out.push_back(menu_row(
        "account-menu-identity",
        identity_text(m.account_user_id, m.account_email, m.account_name) + " \u00b7 " + kind,
        false));
    out.push_back(ui::MenuEntry::divider());
    out.push_back(
        menu_row("account-settings", "Settings", true, on_shell(shell, [](Shell& s, ui::App& app) {
                     s.activate_tab(TabKey::of_surface(kSettingsSurface), app);
                 })));
    // A local workspace's row opens it; "Create workspace…" ends the list.
    if (!m.workspace_list.entries.empty())
        out.push_back(menu_row("account-workspaces", "Workspaces", false));
    auto rows = workspace_menu_entries(m.workspace_list, "account-workspace:");
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto& w = m.workspace_list.entries[k];
        // Cloud workspaces and the one already open keep their disabled row; the rest become
        // clickable.
        if (!w.cloud && !w.current) {
            rows[k].enabled = true;
            // The id is copied into the handler because the click comes after this function has
            // returned, when m may be gone.
            rows[k].on_select = [shell, id = w.workspace_id](ui::Window& window) {
                switch_workspace_row_click(shell, id, window);
            };
        }
        out.push_back(std::move(rows[k]));
    }
    // Depends on the data folder, not on the list: with a folder and no known workspaces, this row
    // appears without the "Workspaces" heading.
    if (m.workspace_list.data_folder) {
        auto create = menu_row("workspace-create", "Create workspace\u2026", true);
        create.icon = "plus";
        create.on_select = [shell](ui::Window& window) { open_new_workspace_dialog(shell, window); };
        out.push_back(std::move(create));
    }
    out.push_back(ui::MenuEntry::divider());
    // The order of the branches matters. Being signed in wins over a sign-in under way, which then
    // only disables "Log out"; the cancel row is offered only to someone not signed in.
    if (m.signed_in) {
        out.push_back(
            menu_row("account-log-out", "Log out", !m.signing_in,
                     on_shell(shell, [](Shell& s, ui::App& app) { start_sign_out(s, app); })));
    } else if (m.sign_in_available && m.signing_in) {
        out.push_back(menu_row("account-cancel-sign-in", "Cancel sign-in", true,
                               on_shell(shell, [](Shell& s, ui::App&) { cancel_sign_in(s); })));
    } else if (m.sign_in_available) {
        out.push_back(
            menu_row("account-sign-in", "Sign in", true,
                     on_shell(shell, [](Shell& s, ui::App& app) { start_sign_in(s, app); })));
    } else {
        out.push_back(
            menu_row("account-sign-in-unavailable", "Sign-in isn't set up in this build", false));
    }
    if (m.account_error) out.push_back(menu_row("account-sign-in-error", *m.account_error, false));
    return out;
}

}  // namespace zevadev::app
