#pragma once

// The status bar's run section: which run status the open table has (this process's run
// registry first, then the cloud run watch), the line it reads as, its tone and its stop button.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/desktop_runtime/enrichment/run_registry.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class Executors;
}

namespace zevadev::app {

class Shell;

enum class RunTone : std::uint8_t { Progress, Success, Danger, Warning };

enum class RunStopButton : std::uint8_t {
    None,
    Stop,          // "status-run-stop"
    StopDisabled,  // "status-run-stop" while the run stops
    EndPaused,     // "status-run-stop-paused"
};

struct RunSectionLine {
    std::string text;
    RunTone tone = RunTone::Progress;
    RunStopButton stop = RunStopButton::None;
    friend bool operator==(const RunSectionLine&, const RunSectionLine&) = default;
};

// The status of the active table's run: the registry's when it is set up and holds one, else
// the cloud run watch's; none without an active table.
std::optional<desktop_runtime::enrichment::TableRunStatus> active_table_run_status(
    const Shell& shell);

// The line, tone and stop button of a run status.
RunSectionLine describe_run_status(const desktop_runtime::enrichment::TableRunStatus& status);

// The icon of a tone ("loader-circle", "circle-check", "circle-x", "circle-alert") and its
// theme colour slot.
std::string_view run_tone_icon(RunTone tone);
std::string_view run_tone_color(RunTone tone);

// "status-run-section" for the active table's run, or none.
std::optional<ui::Element> render_run_section(Shell& shell, ui::ViewContext<Shell>& cx);

}  // namespace zevadev::app
