/*
 * Turns a table's auto-run state into one line for the status bar. The state string picks the
 * sentence, and a refused grant also has its reason put into words. An unknown state gives no
 * text, while an unknown reason still gives a general phrase.
 */
#include "shell/status/auto_run_text.hpp"

#include <string_view>

#include "shell/ui/shell_widgets.hpp"
#include "shell/topbar/table_bar_state.hpp"

namespace zevadev::app {

namespace {

// The phrases are lowercase fragments because the caller puts "Auto-run stopped: " before them.
// The last one also covers the empty code that stands for a missing reason.
std::string_view refusal_text(std::string_view code) {
    if (code == "no_key") return "add an API key";
    if (code == "not_allowed") return "provider turned off";
    if (code == "missing_view") return "its view was deleted";
    if (code == "dependency_cycle") return "its columns read each other";
    if (code == "upstream_not_run") return "a column it reads has not run";
    if (code == "approval_required") return "needs approval in Permissions";
    if (code == "cloud_only_provider") return "runs in the cloud only";
    return "the run was refused";
}

}  // namespace

std::optional<std::string> auto_run_status_text(const TableAutoRunState& state) {
    if (!state.ready) return std::nullopt;
    const std::string& s = state.state;
    if (s == "active") {
        // A count that was not reported is read as 0 and shows the plain "Auto-run on".
        const std::uint32_t queued = state.pending_event_count.value_or(0);
        if (queued == 0) return "Auto-run on";
        return "Auto-run \u00b7 " + format_count_grouped(queued) + " queued";
    }
    if (s == "expired") return "Auto-run expired";
    if (s == "backlog_exceeded") return "Auto-run stopped: over 10,000 rows queued";
    if (s == "configuration_changed") return "Auto-run stopped: a column or its view changed";
    if (s == "paused_until_reset") return "Auto-run paused until tomorrow";
    if (s == "refused") {
        const std::string reason = state.reason.value_or("");
        // Handled ahead of refusal_text because it is a whole sentence with its own opening and
        // would not fit after "Auto-run stopped: ".
        if (reason == "armed_by_lost_admin")
            return "Auto-run off: the admin who turned it on lost access. Turn it on again.";
        return "Auto-run stopped: " + std::string(refusal_text(reason));
    }
    return std::nullopt;  // "disabled", and states this build does not know
}

}  // namespace zevadev::app
