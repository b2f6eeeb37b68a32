/*
 * Switches auto-run on or off for the open table and keeps the top bar's state in step.
 * toggle_auto_run turns it off at once but asks for confirmation before turning it on; both ways
 * lead to spawn_auto_run_change, which runs auto_run_change_job on the executor and gives its
 * answer to apply_auto_run_result. An empty request means off and a filled one means on,
 * throughout that path. The user may change tables meanwhile, so table ids are copied at the start
 * and compared again before a result is stored.
 */
#include "shell/topbar/auto_run.hpp"

#include <chrono>

#include "shell/edit/confirm_dialog.hpp"
#include "shell/shell.hpp"
#include "shell/status/plain_notice.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/desktop_runtime/command/auto_run.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

namespace rt = desktop_runtime;

// The grant's expiry is an absolute UTC time, so this needs the system clock; a steady clock has
// no fixed epoch.
std::int64_t wall_clock_utc_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The open table's active view, when the grid has loaded one.
std::optional<std::string> active_view_id(const Shell& shell) {
    // No value as well when the index lies past the tabs, which includes a view state without tabs
    // (index 0, size 0).
    if (!shell.grid) return std::nullopt;
    return shell.grid->read([](const GridView& g) -> std::optional<std::string> {
        const auto& v = g.view_state();
        if (v.active_view_index >= v.view_tabs.size()) return std::nullopt;
        return v.view_tabs[v.active_view_index].id;
    });
}

// Null without an open workspace or an active table. The pointer refers into the shell's own
// entry, so callers copy the string into anything that runs later.
const std::string* active_id(const Shell& shell) {
    if (!shell.open_workspace || !shell.has_active_table()) return nullptr;
    return &shell.active_table_entry()->id;
}

// Dereferences open_workspace unchecked: call it only after active_id has returned an id.
rt::WorkspaceConnection connection_of(const Shell& shell) {
    return rt::LocalConnection{shell.open_workspace->workspace, shell.access};
}

}  // namespace

// Depends only on its arguments and the start limits, with the time passed in. The lifetime counts
// from now_utc_ms, so the caller should read the clock when the user confirms.
rt::AutoRunGrantRequest starting_auto_run_request(std::string view_id,
                                                  std::vector<std::string> field_ids,
                                                  std::int64_t now_utc_ms) {
    rt::AutoRunGrantRequest request;
    request.view_id = std::move(view_id);
    request.field_ids = std::move(field_ids);
    request.max_rows_per_batch = kAutoRunStartRowsPerBatch;
    request.max_credits_per_batch = kAutoRunStartCreditsPerBatch;
    request.max_rows_per_day = kAutoRunStartRowsPerDay;
    request.max_credits_per_day = kAutoRunStartCreditsPerDay;
    request.expires_at_utc_ms = now_utc_ms + kAutoRunStartLifetimeMs;
    return request;
}

// Builds the limits from the same constants as starting_auto_run_request, so the sentence and the
// grant agree. The 7 days are written out and have to be kept in step with kAutoRunStartLifetimeMs
// by hand.
std::string auto_run_confirm_message(std::size_t columns) {
    return "New rows in this view will run " +
           count_noun(columns, "enrichment column", "enrichment columns") + ": at most " +
           format_count_grouped(kAutoRunStartRowsPerBatch) + " rows at a time, " +
           format_count_grouped(kAutoRunStartRowsPerDay) + " rows and " +
           format_count_grouped(kAutoRunStartCreditsPerDay) +
           " credits a day. Auto-run turns itself off after 7 days.";
}

// Goes from the most specific text to the least: a user error's own message, then a sentence for a
// known label, then the storage hint, then a general one. An InvalidValue with a label not listed
// here falls through to the hint. The labels are compared as exact strings, so one renamed in the
// store loses its sentence without a compile error.
std::string auto_run_error_text(const rt::CommandError& error) {
    if (error.is_user()) return std::string(error.user().message);
    const auto& e = error.storage();
    if (e.kind() == model::StorageErrorKind::InvalidValue) {
        const auto label = e.label();
        if (label == "auto-run policy")
            return "These auto-run limits aren't allowed. Lower them and try again.";
        if (label == "auto-run field")
            return "Auto-run can only run enrichment columns of this table. Reload the table and "
                   "try again.";
        if (label == "auto-run grant")
            return "This table's auto-run belongs to another workspace and can't be changed here.";
    }
    if (auto hint = model::storage_error_hint(e)) return *hint;
    return "Couldn't change auto-run for this table. Try again.";
}

// Without settings the view, columns, limits and expiry keep their defaults, while the counters
// and flags are still filled in. `on` comes from the status and isn't inferred from the presence
// of settings.
TableAutoRunState auto_run_state_of(std::string table_id, const rt::AutoRunStatus& status,
                                    bool runnable) {
    TableAutoRunState s;
    s.table_id = std::move(table_id);
    if (status.settings) {
        s.view_id = status.settings->view_id;
        s.field_ids = status.settings->field_ids;
        s.max_rows_per_batch = status.settings->max_rows_per_batch;
        s.max_credits_per_batch = status.settings->max_credits_per_batch;
        s.max_rows_per_day = status.settings->max_rows_per_day;
        s.max_credits_per_day = status.settings->max_credits_per_day;
        s.expires_at_utc_ms = status.settings->expires_at_utc_ms;
    }
    s.state = status.state;
    s.reason = status.refusal_reason;
    s.pending_event_count = status.pending_event_count;
    s.rows_today = status.rows_today;
    s.ready = true;
    s.on = status.on;
    s.runnable = runnable;
    s.may_manage = status.can_change;
    return s;
}

// Runs on the executor with no access to the shell, so what it needs comes in as arguments.
// Failures come back as sentences ready to show.
std::expected<TableAutoRunState, std::string> auto_run_change_job(
    const rt::WorkspaceConnection& connection, const std::shared_ptr<rt::AutoRunServices>& services,
    const std::string& table_id, const std::optional<rt::AutoRunGrantRequest>& request) {
    const auto* local = std::get_if<rt::LocalConnection>(&connection);
    if (!local) return std::unexpected(std::string(rt::user_errors::kCloudPreviewReadOnly.message));
    if (!services || !local->access) return std::unexpected(std::string(not_built::kAutoRun));
    // The grant table keeps 1 to 10 columns; saying so beats a store refusal.
    if (request && request->field_ids.empty())
        return std::unexpected(std::string("Add an enrichment column to run it."));
    // 10 columns pass and 11 are refused. Both column checks apply only to turning on; a request
    // to turn off carries no columns.
    if (request && request->field_ids.size() > kAutoRunMaxColumns)
        return std::unexpected(
            std::string("Auto-run can run at most 10 enrichment columns. Hide some of them in "
                        "this view and try again."));
    rt::OpenWorkspace workspace = local->workspace;
    auto status =
        request ? rt::enable_auto_run(workspace, *local->access, *services, table_id, *request)
                : rt::disable_auto_run(workspace, *local->access, *services, table_id);
    if (!status) return std::unexpected(auto_run_error_text(status.error()));
    // After a change in the local store the switch can always be used again.
    return auto_run_state_of(table_id, *status, true);
}

// Does nothing unless the loaded state belongs to the active table, so a state left from another
// table can't decide the direction. field_ids matters only for turning on.
void toggle_auto_run(Shell& shell, std::vector<std::string> field_ids, ui::Window& window) {
    const auto* table_id = active_id(shell);
    const auto& state = shell.table_bar.auto_run;
    if (!table_id || !state || state->table_id != *table_id) return;
    if (state->on) {
        spawn_auto_run_change(shell, std::nullopt, window.app().executors());
        return;
    }
    // Turning on needs a view to bind the grant to; until the grid has one, the click has no
    // effect.
    auto view_id = active_view_id(shell);
    if (!view_id) return;
    ConfirmDialog confirm;
    confirm.message = "Turn on auto-run?";
    confirm.confirm_label = "Turn on";
    // Reads the size before the capture below moves field_ids away.
    confirm.body = auto_run_confirm_message(field_ids.size());
    // Captures values, because the shell may have changed by the time the user answers. The grant
    // covers the view and columns the dialog was opened for.
    confirm.on_confirm = [self = shell.self, table_id = *table_id, view_id = std::move(*view_id),
                          field_ids = std::move(field_ids)](ui::Window& w) {
        update_shell_weak(self, w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
            // The user may have opened another table while the dialog was up.
            const auto* now_active = active_id(s);
            if (!now_active || *now_active != table_id) return;
            // The request is built here rather than when the dialog opens, so time spent in the
            // dialog doesn't shorten the grant.
            spawn_auto_run_change(
                s, starting_auto_run_request(view_id, field_ids, wall_clock_utc_ms()),
                win.app().executors());
            cx.notify();
        });
    };
    open_confirm_dialog(window, std::move(confirm));
}

// Takes the connection, services and id by value, so the job never reads the shell while it runs.
void spawn_auto_run_change(Shell& shell, std::optional<rt::AutoRunGrantRequest> request,
                           ui::Executors& executors) {
    const auto* table_id = active_id(shell);
    if (!table_id) return;
    executors
        .spawn(
            [connection = connection_of(shell), services = shell.table_bar.auto_run_services,
             table_id = *table_id, request = std::move(request)] {
                return auto_run_change_job(connection, services, table_id, request);
            },
            [self = shell.self, table_id = *table_id, generation = shell.load_generation](
                std::expected<TableAutoRunState, std::string> result) {
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    // A failure belongs to the table load it was started under.
                    if (!result && s.load_generation != generation) return;
                    // Reached by a success even after a reload: started under load 7 and finished
                    // under load 8, a failure is dropped but a success goes on to the table check.
                    apply_auto_run_result(s, table_id, std::move(result));
                    cx.notify();
                });
            })
        .detach();
}

// An error is stored without comparing table ids, so the caller must have dropped outdated ones
// first. A success replaces the whole state, and only while its table is still the active one.
void apply_auto_run_result(Shell& shell, const std::string& table_id,
                           std::expected<TableAutoRunState, std::string> result) {
    if (!result) {
        shell.table_error = std::move(result.error());
        return;
    }
    const auto* active = active_id(shell);
    if (!active || *active != table_id) return;
    shell.table_bar.auto_run = std::move(*result);
}

}  // namespace zevadev::app
