#pragma once

// The pieces of a history row: the actor and time line, the detail block with its change
// lines and outcome counts, reference links, and the row position rule that jumps to a commit
// (day headers counted exactly as the rail draws them).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/storage/vc/commit_texts.hpp"
#include "zevadev/storage/vc/history_rail.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/events.hpp"

namespace zevadev::ui {
struct Theme;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

// How a change line is drawn: added, updated, removed, provider calls.
enum class ChangeTone : std::uint8_t { added, updated, removed, calls };

struct ChangeLine {
    ChangeTone tone;
    std::string text;
    friend bool operator==(const ChangeLine&, const ChangeLine&) = default;
};

// The counted changes of a commit ("1 row · 3 cells updated", "2 provider calls made"); field
// commits have none, a provider run with outcomes shows its outcome line instead.
std::vector<ChangeLine> change_lines(storage::CommitKind kind, const storage::CommitSummary& s);

// A field commit's note "label|type" as the history reads it (the store's rule).
using FieldNote = storage::ShownFieldNote;
using storage::split_field_note;

// "September 21st at 3:07:45 PM" in the local zone.
std::string format_version_time(std::int64_t utc_ms);

// The name an agent's changes are shown under.
std::string_view agent_display_name(model::AgentProviderKind kind);

// An agent's 14 px mark beside its name: a monogram, in a light and a dark form where the
// mark is dark.
struct AgentMarkStyle {
    std::string letter;
    ui::Rgba background;
    ui::Rgba foreground;
    friend bool operator==(const AgentMarkStyle&, const AgentMarkStyle&) = default;
};
AgentMarkStyle agent_mark_style(model::AgentProviderKind kind, bool dark);
ui::Element agent_mark(model::AgentProviderKind kind, bool dark);

// The list row of `commit_id` (day headers counted when `grouped`), or none when not listed.
std::optional<std::size_t> commit_row_index(const std::vector<storage::TableHistoryCommit>& entries,
                                            std::string_view commit_id, bool grouped,
                                            std::int64_t now_utc_ms);

// The "history-actor" and "history-time" lines of row `i`.
ui::Element history_actor_time(const ui::Theme& theme, std::int64_t i,
                               const storage::TableHistoryCommit& e);

// The "history-detail" block of row `i`: change lines, outcome counts, an import's note, the
// run outcome, or "No row or field changes recorded.".
ui::Element history_detail(const ui::Theme& theme, std::int64_t i,
                           const storage::TableHistoryCommit& e);

// The ("history-title", i) text of a change in plain words, tinted by what it did.
ui::Element history_title(const ui::Theme& theme, std::int64_t i,
                          const storage::TableHistoryCommit& e);

// The kind's icon, in the muted colour, the theme's highlight for what a table gains and red
// for what it loses.
ui::Element history_row_icon(const ui::Theme& theme, const storage::TableHistoryCommit& e);

// The header ("day-header", index) over a run of rows of one day, in capitals.
ui::Element day_header(const ui::Theme& theme, std::int64_t index, std::string_view label);

// Appends the rows of `entries` to `list`, each under the day header of its run of one day
// while `grouped` (the Time sort); `row(i, entry)` draws row i.
void append_commit_rows(
    ui::Element& list, const ui::Theme& theme,
    const std::vector<storage::TableHistoryCommit>& entries, bool grouped, std::int64_t now_utc_ms,
    const std::function<ui::Element(std::int64_t, const storage::TableHistoryCommit&)>& row);

// The notice over a list whose load failed: the icon, the message and the error as detail.
ui::Element error_notice(const ui::Theme& theme, std::string id, std::string icon,
                         std::string message, std::optional<std::string> detail);

// Scrolls the list `list_id` as last drawn so that its child `row` is at the top; nothing when
// the list or the row is not drawn.
void scroll_list_to_row(ui::Window& window, const ui::ElementId& list_id, ui::ScrollHandle& scroll,
                        std::size_t row);

// Where the rail's forms and menus open: leftwards, into the window.
ui::OverlayAnchor history_overlay_anchor();

// A small muted link; a click hands `commit_id` to `on_click`.
ui::Element history_link(const ui::Theme& theme, ui::ElementId id, std::string label,
                         std::optional<ui::Element> trailing, std::string commit_id,
                         std::function<void(const std::string&, ui::Window&)> on_click);

}  // namespace zevadev::app
