/*
 * Takes an account from a restored session, through the summaries shown in the shell, to the end
 * of its access. Restore and release meet in `context.sign_in`, whose mutex guards the phase, the
 * worker and the closed and busy flags, so a restore asked for after a release does nothing.
 * Summaries reach the shell through `apply_account_summary`, which compares generations, and then
 * `apply_account_snapshot`, which copies the fields and may open the local workspaces. The
 * restore's own summary first ends the pending state that holds that opening back.
 */
#include "shell/account/account_release.hpp"

#include <pthread.h>

#include <future>
#include <system_error>
#include <utility>

#include "shell/account/account_tasks.hpp"
#include "shell/background/thread_name.hpp"
#include "shell/shell.hpp"

namespace zevadev::app {

AccountSummary restore_account_at_start(const CloudContext& context) {
    auto& state = *context.sign_in;
    auto& backend = *context.backend;
    // An early return leaves only this block, so the summary is still read when the restore is
    // skipped or overtaken.
    [&] {
        auto locked = lock_native_sign_in_state(state);
        if (!locked) return;
        auto& lock = *locked;
        if (state.phase != SignInPhase::Idle || state.closed) return;
        const std::uint64_t generation = backend.identity_generation();
        // Room for exactly one message: the restore's end.
        auto outcome = std::make_shared<std::promise<void>>();
        auto ended = outcome->get_future();
        std::thread worker;
        try {
            // The worker holds its own shares of the promise and the backend and uses none of the
            // caller's locals by reference.
            worker = std::thread([outcome, backend = context.backend, generation] {
                name_this_thread("zevadev-account-restore");
                backend->restore_account_session(generation);
                outcome->set_value();
            });
        } catch (const std::system_error&) {
            return;
        }
        // Only the token's address matters: it marks this restore. `token` keeps the allocation
        // alive during the wait, so a later restore cannot get the same address.
        auto token = std::make_shared<int>(0);
        state.phase = SignInPhase::Restoring;
        state.restore_token = token;
        // The worker is already running, but the mutex is still held, so phase, token and worker
        // appear to other lock holders as one change.
        state.restore_worker = std::move(worker);
        lock.unlock();

        // Waits with the mutex free, so others can inspect or change the sign-in state meanwhile;
        // the checks below find out whether they did.
        ended.wait();

        auto again = lock_native_sign_in_state(state);
        if (!again) return;
        // A changed phase or token means this restore no longer owns the state, so it must leave
        // the worker handle and phase alone.
        if (state.phase != SignInPhase::Restoring || state.restore_token != token) return;
        state.busy = true;
        std::thread taken = std::move(state.restore_worker);
        state.restore_token.reset();
        state.phase = SignInPhase::Idle;
        again->unlock();
        // The busy flag covers the join: readers wait for it instead of seeing a half state.
        if (taken.joinable()) taken.join();
        {
            // Clearing the flag under the mutex keeps a waiter from missing the change between its
            // check and its sleep.
            std::lock_guard relock(state.mutex);
            state.busy = false;
        }
        state.cv.notify_all();
    }();
    return backend.current_account_summary();
}

// Compares no generations: a caller with a summary from elsewhere goes through
// `apply_account_summary` first.
void apply_account_snapshot(Shell& shell, const AccountSummary& summary, ui::App* app) {
    shell.account_user_id = summary.user_id;
    shell.account_email = summary.email;
    shell.account_name = summary.name;
    shell.account_generation = summary.generation;
    shell.account_flag = summary.flag;
    // Signed out after the restore: the local workspaces are the ones to show.
    if (app && !shell.account_user_id && shell.account_flag == 0 && !shell.restore_pending)
        open_local_workspaces(shell, *app);
}

bool apply_account_summary(Shell& shell, const AccountSummary& summary, ui::App* app) {
    // Equal generations pass, so a new flag or error within one generation still arrives. With the
    // shell at 5, a summary at 4 is refused while 5 and 6 are applied.
    if (summary.generation < shell.account_generation) return false;
    apply_account_snapshot(shell, summary, app);
    if (summary.error) {
        shell.account_notice = summary.error->sentence;
    } else if (shell.sign_in_callback_unavailable) {
        // Still true after any sign-in: the scheme stays unregistered for this run.
        shell.account_notice = kCallbackRegistrationNotice;
    } else {
        shell.account_notice.reset();
    }
    return true;
}

void apply_restored_account(Shell& shell, const AccountSummary& summary, ui::App* app) {
    // Must come before the summary is applied, because the snapshot opens no local workspaces
    // while a restore is pending.
    shell.restore_pending = false;
    if (apply_account_summary(shell, summary, app)) return;
    // A newer summary won the race: keep it, yet give the snapshot its chance to open the local
    // workspaces now that no restore is pending.
    AccountSummary own;
    // Calls the snapshot directly, so the notice stays untouched. With the shell at 7 and the
    // restore at 6, the fields of 7 are written back unchanged.
    own.user_id = shell.account_user_id;
    own.email = shell.account_email;
    own.name = shell.account_name;
    own.generation = shell.account_generation;
    own.flag = shell.account_flag;
    apply_account_snapshot(shell, own, app);
}

std::expected<void, AccountError> release_account_access(const CloudContext& context,
                                                         std::chrono::milliseconds session_wait) {
    auto& backend = *context.backend;
    std::optional<AccountError> first;
    backend.close_workspace_bindings();
    backend.close_session_registry();
    {
        std::lock_guard lock(context.sign_in->mutex);
        // Set under the mutex that the restore's idle check holds, so a later restore sees it and
        // starts no worker.
        context.sign_in->closed = true;
    }
    auto ended = backend.end_native_account_access();
    // Ending native access closes the change channel, which ends the account watcher.
    context.changes->notify(true);
    // The error is looked at only after the notification, so the watcher is told to end even when
    // ending native access failed.
    if (!ended) first = ended.error();
    backend.close_session_registry();
    // The wait is counted from here, so time spent on the steps above does not shorten it.
    const auto deadline = std::chrono::steady_clock::now() + session_wait;
    if (!backend.wait_sessions_idle(deadline)) {
        if (!first)
            first = AccountError{"ZEVADEV_AUTH_UNAUTHORIZED", "Workspace access is unavailable."};
    } else {
        for (const auto& session : backend.registered_sessions()) {
            auto retired = backend.retire_cloud_session(session);
            if (!retired) {
                if (!first) first = retired.error();
                // The first failed retirement ends the loop, but the bindings and bound sessions
                // below are still closed and stopped.
                break;
            }
        }
    }
    backend.close_workspace_bindings();
    backend.stop_bound_sessions();
    if (first) return std::unexpected(std::move(*first));
    return {};
}

}  // namespace zevadev::app
