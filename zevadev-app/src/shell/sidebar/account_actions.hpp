#pragma once

// The account's actions as the sidebar, the account menu and the status bar start them: the
// browser sign-in (guarded: one at a time, and only where sign-in is set up), cancelling it,
// signing out; the workspace-kind label; and the account menu's entries.
//
// States of a browser sign-in: idle -> signing in (`Shell::signing_in`, the account error
// cleared) -> idle when the client's sign-in returns (its sentence, if any, becomes the account
// error). The identity itself reaches the shell through the account summaries.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/sidebar/sidebar_state.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/menu.hpp"

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class Shell;

// The identity texts of the account at the start of a sign-in.
struct SignInIdentity {
    std::optional<std::string> user_id, email, name;
};

// The sign-in side of the cloud client; present in the shell only where sign-in is set up.
class SignInClient {
public:
    virtual ~SignInClient() = default;
    // Runs a browser sign-in to its end (the system browser, then the callback link); blocks, so
    // it is called on a background thread. Error: one sentence for the user, empty when the
    // sign-in was cancelled.
    virtual std::expected<void, std::string> sign_in_through_browser(
        const SignInIdentity& identity) = 0;
    // Ends a browser sign-in under way early; may be called from any thread.
    virtual void cancel_browser_sign_in() = 0;
    // Signs the account out; blocks. Error: one sentence for the user.
    virtual std::expected<void, std::string> sign_out() = 0;
};

// Starts the browser sign-in: nothing while one is under way or without a sign-in client.
void start_sign_in(Shell& shell, ui::App& app);
// Cancels the browser sign-in under way (its end still arrives through `start_sign_in`'s task).
void cancel_sign_in(Shell& shell);
// Signs out in the background; without a sign-in client the account error says it cannot.
void start_sign_out(Shell& shell, ui::App& app);

// "Cloud" when someone is signed in and the open workspace has a cloud link or connection.
std::string workspace_kind_label(const Shell& shell);

// What the account menu is drawn from, captured when the sidebar draws its trigger.
struct AccountMenuState {
    WorkspaceMenuState workspace_list;
    std::optional<std::string> cloud_workspace_name;
    std::string kind_label;
    std::optional<std::string> account_error;
    std::optional<std::string> account_user_id, account_email, account_name;
    bool signed_in = false;
    bool sign_in_available = false;  // a sign-in client is present
    bool signing_in = false;
    std::uint8_t account_state_flag = 0;
};

AccountMenuState account_menu_state(const Shell& shell);

// One row per known workspace (ids `id_prefix` + workspace id), the open one checked; shown, not
// switched: switching belongs to the workspace picker.
std::vector<ui::MenuEntry> workspace_menu_entries(const WorkspaceMenuState& list,
                                                  std::string_view id_prefix);

// The identity row, "Settings", the known workspaces, the sign entry ("Log out", "Cancel
// sign-in", "Sign in", or "Sign-in isn't set up in this build") and the last account error.
std::vector<ui::MenuEntry> account_menu_entries(const AccountMenuState& state,
                                                const ui::WeakEntity<Shell>& shell);

}  // namespace zevadev::app
