#pragma once

// The account tasks around a ready native access: restore of the previous sign-in at start,
// application of account summaries to the shell, and the release of account access.

#include <chrono>
#include <expected>

#include "shell/account/cloud_context.hpp"

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class Shell;

// Restores the stored sign-in on the thread "zevadev-account-restore" and waits for it (call
// on a background thread). A restore that cannot start is skipped. Returns the current summary
// in every case.
AccountSummary restore_account_at_start(const CloudContext& context);

// Applies a summary unless it is older than the shell's account generation: identity, flag,
// generation, and the notice (cleared when the summary records no error). True when applied.
// With `app`, the snapshot may open the local workspace (see `apply_account_snapshot`).
bool apply_account_summary(Shell& shell, const AccountSummary& summary, ui::App* app = nullptr);

// The restore's summary: ends the pending restore; an older summary leaves identity and notice
// as they are but re-applies the shell's own identity.
void apply_restored_account(Shell& shell, const AccountSummary& summary, ui::App* app = nullptr);

// Writes identity texts, flag and generation into the shell. Then, with `app`, when nobody is
// signed in, the flag is clear and no restore is pending, opens the local workspace unless one
// is open or opening.
void apply_account_snapshot(Shell& shell, const AccountSummary& summary, ui::App* app = nullptr);

// Closes bindings and sessions and ends native access. May run more than once. The first error
// of ending access or retiring sessions is returned; every caller discards it.
std::expected<void, AccountError> release_account_access(
    const CloudContext& context, std::chrono::milliseconds session_wait = std::chrono::seconds(5));

}  // namespace zevadev::app
