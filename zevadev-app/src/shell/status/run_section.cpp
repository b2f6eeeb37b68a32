/*
 * Turns the run status of the open table into one line of status-bar text with an icon, a colour
 * and at most one stop button. The status is looked up by active_table_run_status, reduced to
 * plain values by describe_run_status, and drawn by render_run_section, which goes back to the
 * status only for the ids its click handlers need. Wording, tone and button are chosen by three
 * separate functions over the same status, so a new RunStatusState has to be considered in each of
 * them.
 */
#include "shell/status/run_section.hpp"

#include <utility>

#include "shell/shell.hpp"
#include "shell/table/run/run_stop.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/desktop_cloud/run_watch.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::app {

namespace {

namespace en = desktop_runtime::enrichment;
using en::RunStatusState;
using ui::Element;
using ui::px;

// A cloud call already sent cannot be recalled; this is how long its answer may still take.
constexpr std::uint64_t kSentCallMinutes = 5;

// Shared by the column line and the plain line, so a stopping run reads alike in both. Progress
// "40 / 100" gives "Stopping · 40 / 100 · calls already sent can take up to 5 min".
std::string stopping_text(const std::string& progress) {
    return "Stopping \u00b7 " + progress + " \u00b7 calls already sent can take up to " +
           std::to_string(kSentCallMinutes) + " min";
}

std::string of_total(std::uint64_t done, std::uint64_t total) {
    return format_count_grouped(done) + " / " + format_count_grouped(total);
}

// Reasons are matched as exact strings. A missing or unlisted reason still gives a readable line,
// the bare "Waiting", so a reason added elsewhere shows up here only once it gets its own case.
std::string waiting_text(const std::optional<std::string>& reason) {
    if (!reason) return "Waiting";
    const std::string& r = *reason;
    if (r == "transient" || r == "unknown_outcome") return "Waiting \u00b7 cloud not answering";
    if (r == "forbidden") return "Waiting \u00b7 access changed";
    if (r == "local_stale") return "Waiting \u00b7 reopen the workspace";
    if (r == "rate_limited") return "Waiting \u00b7 rate limited";
    if (r == "authentication") return "Waiting \u00b7 sign in again";
    if (r == "update_required") return "Update Zevadev to follow this run";
    return "Waiting";
}

std::string state_text(const en::TableRunStatus& s, const std::string& progress) {
    switch (s.state) {
        case RunStatusState::Starting:
            return "Starting";
        case RunStatusState::Running:
            // An empty optional compares unequal to the literal, so a running table without a wait
            // reason goes on to the plain progress text.
            if (s.wait_reason == "reconnecting") return "Reconnecting\u2026 \u00b7 " + progress;
            return progress;
        case RunStatusState::Stopping:
            return stopping_text(progress);
        case RunStatusState::Stopped:
            return "Stopped \u00b7 " + progress;
        case RunStatusState::Done:
            return "Done";
        case RunStatusState::Failed:
            return "Failed";
        case RunStatusState::NeedsReview:
            return "Needs review";
        case RunStatusState::Waiting:
            return "Waiting";
        case RunStatusState::WaitingWithReason:
            return waiting_text(s.wait_reason);
        case RunStatusState::Paused:
            return "Paused at " + progress;
    }
    return progress;
}

RunTone tone_of(const en::TableRunStatus& s) {
    // Checked before the state, because a run that is itself Done must still show as a problem
    // when its results cannot sync.
    if (s.result_sync_failed) return RunTone::Danger;
    switch (s.state) {
        case RunStatusState::Starting:
        case RunStatusState::Running:
        case RunStatusState::Stopping:
            return RunTone::Progress;
        case RunStatusState::Stopped:
        case RunStatusState::Done:
            return RunTone::Success;
        case RunStatusState::Failed:
            return RunTone::Danger;
        // NeedsReview, both waiting states and Paused end up here, and so would a state added
        // later, without a compiler warning because of the default.
        default:
            return RunTone::Warning;
    }
}

RunStopButton stop_of(const en::TableRunStatus& s) {
    switch (s.state) {
        case RunStatusState::Starting:
        case RunStatusState::Running:
        case RunStatusState::Waiting:
        case RunStatusState::WaitingWithReason:
            // The stop request is made from the run id, so a run that has none yet, for instance
            // one still starting, gets no button at all.
            if (!s.run_id.empty()) return RunStopButton::Stop;
            break;
        case RunStatusState::Stopping:
            if (!s.run_id.empty()) return RunStopButton::StopDisabled;
            break;
        default:
            break;
    }
    // Only this process can end its own paused search job.
    if (s.local && s.state == RunStatusState::Paused) return RunStopButton::EndPaused;
    return RunStopButton::None;
}

// The order of the checks is the order of precedence: column progress, then failed result sync,
// then finished on the cloud, and only then the state. Three columns with 40 of 100 rows done read
// "Enriching 3 columns · 40 / 100", without the run's title.
std::string line_of(const en::TableRunStatus& s) {
    if (s.column_progress) {
        const auto& c = *s.column_progress;
        std::string progress = of_total(c.rows_done, c.rows_total);
        if (s.state == RunStatusState::Stopping) progress = stopping_text(progress);
        return "Enriching " + format_count_grouped(c.columns) + " columns \u00b7 " + progress;
    }
    if (s.result_sync_failed) return s.title + " \u00b7 Results can't sync";
    // Returns before state_text, so the state does not appear in this line, while the tone and the
    // button still follow it.
    if (s.finished_on_cloud) return s.title + " \u00b7 Finished on Cloud \u00b7 results syncing";
    // A run that counts rows only never shows a total, even if one is known: 40 rows done read "40
    // rows", against "40 / 100" for a run with a known total.
    std::string progress = s.rows_only          ? format_count_grouped(s.rows_done) + " rows"
                           : s.rows_total_known ? of_total(s.rows_done, s.rows_total)
                                                : std::string("Starting");
    return s.title + " \u00b7 " + state_text(s, progress);
}

}  // namespace

std::optional<en::TableRunStatus> active_table_run_status(const Shell& shell) {
    const auto* table = shell.active_table_entry();
    if (!table) return std::nullopt;
    if (auto local = en::find_table_run_status(table->id)) return local;
    if (shell.cloud_run_watch)
        return desktop_cloud::cloud_run_watch_status(*shell.cloud_run_watch, table->id);
    return std::nullopt;
}

RunSectionLine describe_run_status(const en::TableRunStatus& status) {
    // Aggregate initialisation, so the order has to stay that of the fields in RunSectionLine:
    // text, tone, stop.
    return {line_of(status), tone_of(status), stop_of(status)};
}

std::string_view run_tone_icon(RunTone tone) {
    switch (tone) {
        case RunTone::Progress:
            return "loader-circle";
        case RunTone::Success:
            return "circle-check";
        case RunTone::Danger:
            return "circle-x";
        case RunTone::Warning:
            return "circle-alert";
    }
    return "circle-alert";
}

std::string_view run_tone_color(RunTone tone) {
    switch (tone) {
        case RunTone::Progress:
            return "highlight";
        case RunTone::Success:
            return "success";
        case RunTone::Danger:
            return "danger";
        case RunTone::Warning:
            return "warning";
    }
    return "warning";
}

std::optional<Element> render_run_section(Shell& shell, ui::ViewContext<Shell>& cx) {
    if (shell.active_surface != kTableSurface) return std::nullopt;
    auto status = active_table_run_status(shell);
    if (!status) return std::nullopt;
    const ui::Theme& theme = cx.app().theme();
    const RunSectionLine line = describe_run_status(*status);
    auto section = Element::div()
                       .id("status-run-section")
                       .flex_row()
                       .items_center()
                       .gap(px(6))
                       .min_w(px(0))
                       .child(Element::icon(std::string(run_tone_icon(line.tone)))
                                  .size(px(12))
                                  .text_color(theme.color(run_tone_color(line.tone))))
                       .child(status_text_item("status-run", line.text));
    // The click handlers run after this function has returned, so they hold a weak handle to the
    // shell and not the reference passed in.
    auto self = cx.weak();
    // Both variants share one button and one id, so the button keeps its place when a run goes
    // from running to stopping; only the disabled flag and the click handler differ.
    if (line.stop == RunStopButton::Stop || line.stop == RunStopButton::StopDisabled) {
        auto button = stop_run_button(theme, "status-run-stop")
                          .tooltip(
                              "Stop sending new rows on this table; results already back "
                              "are kept");
        if (line.stop == RunStopButton::StopDisabled) {
            button.disabled();
        } else {
            // The ids are copied while drawing, so a click names the run that was on screen even
            // if another table has become active since. The active table entry can be dereferenced
            // here because active_table_run_status gives no status without one. The last field is
            // true for a run that is not local.
            RunStopRecord record{status->run_id, shell.active_table_entry()->id, status->job_id,
                                 !status->local};
            button.on_click(
                on_shell_click(self, [record = std::move(record)](Shell& s, ui::Window& w) {
                    stop_table_run(s, record, w.app().executors());
                }));
        }
        section.child(std::move(button));
    } else if (line.stop == RunStopButton::EndPaused) {
        // The run and job ids are copied into the handler because the status is a local that ends
        // with this function.
        section.child(
            stop_run_button(theme, "status-run-stop-paused")
                .tooltip("End this paused search job; rows already imported stay")
                .on_click(on_shell_click(
                    self, [run = status->run_id, job = status->job_id](Shell& s, ui::Window& w) {
                        end_paused_search_job(s, run, job, w);
                    })));
    }
    return section;
}

}  // namespace zevadev::app
