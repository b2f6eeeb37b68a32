#pragma once

// The version-control page: the whole workspace's changes, 50 a page, under a search, a filter,
// a sort and a date range, grouped by local day while sorted by time; and the Approvals panel,
// which lists nothing here.
//
// Design notes
// - Every change of the query resets the list: the generation rises, the loaded entries, the
//   cursor and the total are dropped and the first page is read again. An answer is applied
//   only under the generation it started with, so of several loads only the newest shows.
// - Scrolling near the end reads the page after the cursor under the same generation; a failed
//   page keeps the rows and the cursor, so the next scroll asks for the same page again.
// - The date presets count back from the page's creation and stay open towards the present; a
//   custom range covers whole days of the workspace's time zone.
// - Row pieces, the undo checks and the row actions are the history rail's, acting through the
//   shell.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/commit_rows/filters/commit_forms.hpp"
#include "shell/history/history_source.hpp"
#include "shell/surfaces/surface_views.hpp"
#include "zevadev/storage/vc/history_rail.hpp"
#include "zevadev/ui/calendar.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/events.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class App;
class Executors;
class Window;
struct Theme;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

inline constexpr std::size_t kActivityPageSize = 50;

enum class VersionControlPanel : std::uint8_t { Activity = 0, Approvals = 1 };

class VersionControl {
public:
    VersionControl(SurfaceWorkspace workspace, ui::WeakEntity<Shell> shell,
                   std::int64_t now_utc_ms);
    ui::Element render(ui::ViewContext<VersionControl>& cx);

    // The applied search, filter and sort; the time bounds are filled at each load.
    storage::WorkspaceHistoryQuery query;
    std::optional<std::uint64_t> total_count;  // reported with a first page
    CommitForms forms;
    std::vector<storage::CommitFacetOption> facet_options;
    std::vector<storage::TableHistoryCommit> entries;
    std::optional<std::string> next_cursor;
    std::optional<std::string> load_error;  // cleared only by the next good answer
    bool loading = false;
    std::uint64_t generation = 1;

    SurfaceWorkspace workspace;  // no store: nothing is ever loaded
    ui::WeakEntity<Shell> shell;
    HistorySource source;  // who its rows name; set by the shell when it makes the page
    ui::Entity<ui::TextInput> search;
    ui::Entity<ui::Calendar> calendar;  // the custom range's days
    std::set<std::string> expanded;
    std::optional<std::string> highlighted;
    ui::ScrollHandle scroll = ui::ScrollHandle::make();
    ui::FocusHandle form_focus = ui::FocusHandle::make();
    ui::FocusHandle date_focus = ui::FocusHandle::make();

    // The date range: a preset counted back from the page's creation, never advanced; none
    // means the custom range (none there either: no bound).
    std::int64_t reference_utc_ms = 0;
    std::optional<std::string> date_preset = "past_7_days";
    std::optional<ui::CalendarDate> custom_start;
    std::optional<ui::CalendarDate> custom_end;
    std::optional<ui::CalendarDate> pick_start;  // the calendar's unapplied range
    std::optional<ui::CalendarDate> pick_end;
    bool date_menu_open = false;
    std::optional<std::size_t> date_highlight;

    VersionControlPanel open_panel = VersionControlPanel::Activity;
    bool search_open = false;

    ui::Executors* executors = nullptr;
    std::vector<ui::Subscription> subscriptions;
};

using ActivityAnswer = std::expected<storage::TableHistoryPage, std::string>;

// Starts the read of the first page (no cursor) or of the page after `cursor`; nothing without
// a store.
void reload_activity(VersionControl& vc, const ui::WeakEntity<VersionControl>& self,
                     std::optional<std::string> cursor = std::nullopt);
// Drops the loaded activity under a new generation and reads the first page (the load error
// stays until an answer replaces it).
void reset_activity(VersionControl& vc, const ui::WeakEntity<VersionControl>& self);
// Reads the next page when the list is scrolled within 120 px of its end, no load runs and a
// cursor is held.
void load_more_activity(VersionControl& vc, const ui::WeakEntity<VersionControl>& self);
// Applies a load's answer started under `generation`: dropped after a reset; a failure keeps
// rows and cursor; a first page sets the total and the filter's choices, a later one appends.
// True when it was applied.
bool apply_activity_answer(VersionControl& vc, std::uint64_t generation, ActivityAnswer answer,
                           bool first_page);

// A trimmed search that differs from the applied one resets the list.
void set_activity_search(VersionControl& vc, const ui::WeakEntity<VersionControl>& self,
                         std::string_view text);
// The search control: the button opens the field with the keyboard focus in it (text and list
// untouched); Escape in the field or its close button collapses it and empties the field, and
// a list filtered by a search is dropped under a new generation and read again without it.
void open_search(VersionControl& vc, ui::Window& window);
void close_search(VersionControl& vc, const ui::WeakEntity<VersionControl>& self);
// True when the key closed the search (Escape, whatever the modifiers).
bool on_search_key_down(VersionControl& vc, const ui::WeakEntity<VersionControl>& self,
                        const ui::KeyDownEvent& event);

// A preset row: a key closes the menu, none ("Custom") keeps it open; both reload.
void pick_date_preset(VersionControl& vc, const ui::WeakEntity<VersionControl>& self,
                      std::optional<std::string> key);
// The calendar's picks: the first a start, the next an end on or after it, then a new start.
void pick_activity_day(VersionControl& vc, ui::CalendarDate day);
// Applies the picked range when both days are picked; true when it did.
bool apply_custom_range(VersionControl& vc, const ui::WeakEntity<VersionControl>& self);

// The inclusive UTC bounds of the date choice in the named zone (UTC for an unknown name): a
// preset gives a start only; a custom range the first instant of its start day to the last of
// its end day; anything that does not resolve gives no bounds.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> activity_time_bounds(
    const std::optional<std::string>& preset, const std::optional<ui::CalendarDate>& start,
    const std::optional<ui::CalendarDate>& end, std::int64_t reference_utc_ms,
    const std::string& time_zone);

// "Mar 3rd, 2024".
std::string format_day_with_ordinal(const ui::CalendarDate& date);

// The calendar's first column, 0 Sunday to 6 Saturday: the week start when one is set, else the
// locale's first day of the week.
unsigned calendar_first_weekday(const std::optional<model::WeekStart>& week_start);
// "Last 7 days" for "past_7_days"; an unknown key as it is; none is "Custom".
std::string date_preset_label(const std::optional<std::string>& preset);
// The date button's text: the preset's label, or the applied custom range.
std::string date_range_label(const VersionControl& vc);
// "1,234 changes"; none until a total is known.
std::optional<std::string> activity_count_caption(const std::optional<std::uint64_t>& total);
// A search or a condition with a value (the date range is no filter).
bool activity_has_filters(const VersionControl& vc);

// Shows the table with its history rail open; a table the shell no longer lists opens nothing.
void open_table_with_history(Shell& shell, const std::string& table_id, ui::App& app);

// Follows the search input; called once on a new page.
void follow_version_inputs(const ui::Entity<VersionControl>& vc);

}  // namespace zevadev::app
