#pragma once

// The table's auto-run switch: what turning it on asks for (the active view, the enrichment
// columns shown, modest starting limits and an expiry a week ahead, confirmed by the user
// first), the background change through the command layer, the sentences of its failures and
// how the new state reaches the shell.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/topbar/table_bar_state.hpp"
#include "zevadev/desktop_runtime/command/auto_run.hpp"
#include "zevadev/desktop_runtime/services/auto_run_services.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"

namespace zevadev::ui {
class Executors;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

// The limits a new grant starts from: well inside what the policy allows, so that one click
// cannot spend a day's budget; the expiry makes a forgotten switch stop by itself.
inline constexpr std::uint32_t kAutoRunStartRowsPerBatch = 10;
inline constexpr std::uint32_t kAutoRunStartCreditsPerBatch = 100;
inline constexpr std::uint32_t kAutoRunStartRowsPerDay = 100;
inline constexpr std::uint32_t kAutoRunStartCreditsPerDay = 1000;
inline constexpr std::int64_t kAutoRunStartLifetimeMs = 7LL * 24 * 60 * 60 * 1000;
// A grant holds 1 to 10 columns.
inline constexpr std::size_t kAutoRunMaxColumns = 10;

// The request that turns auto-run on at `now_utc_ms` with the starting limits.
desktop_runtime::AutoRunGrantRequest starting_auto_run_request(std::string view_id,
                                                               std::vector<std::string> field_ids,
                                                               std::int64_t now_utc_ms);

// The confirmation's sentence for turning auto-run on with `columns` enrichment columns.
std::string auto_run_confirm_message(std::size_t columns);

// What the table error banner shows for a failed change: a pair's sentence, a sentence for the
// auto-run refusals of the store, a store error's guidance, else a general sentence.
std::string auto_run_error_text(const desktop_runtime::CommandError& error);

// The shell's state for a status read back from the store.
TableAutoRunState auto_run_state_of(std::string table_id,
                                    const desktop_runtime::AutoRunStatus& status, bool runnable);

// The background change: turn on with `request`, off without. A cloud workspace still opening
// is refused; a request with no column or more than ten is refused before the store is asked.
std::expected<TableAutoRunState, std::string> auto_run_change_job(
    const desktop_runtime::WorkspaceConnection& connection,
    const std::shared_ptr<desktop_runtime::AutoRunServices>& services, const std::string& table_id,
    const std::optional<desktop_runtime::AutoRunGrantRequest>& request);

// The switch's click: off at once when on; when off, asks for confirmation and then turns it on
// for the active view with `field_ids`. Nothing without a state for the active table or without
// an active view.
void toggle_auto_run(Shell& shell, std::vector<std::string> field_ids, ui::Window& window);

// Starts the change for the active table; its result arrives through `apply_auto_run_result`.
void spawn_auto_run_change(Shell& shell,
                           std::optional<desktop_runtime::AutoRunGrantRequest> request,
                           ui::Executors& executors);

// A success for the table still active replaces the state; a failure shows in the table error
// banner and keeps the state.
void apply_auto_run_result(Shell& shell, const std::string& table_id,
                           std::expected<TableAutoRunState, std::string> result);

}  // namespace zevadev::app
