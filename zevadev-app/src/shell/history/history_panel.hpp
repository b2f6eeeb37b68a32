#pragma once

// The table history rail beside the grid: the open table's changes, newest first, under day
// headers. The list is read in the background through the command frame; the rail only draws
// what the shell's `TableHistory` holds.
//
// Design notes
// - `TableHistory::table_id` names the table the entries belong to. While it differs from the
//   active table the rail shows "Loading…" and no rows (the entries are another table's).
// - The rail reads 50 changes a page; scrolling near the end reads the page after `cursor`.
//   Every reset raises `generation`; an answer started under an older value, or for a
//   workspace that has since closed, is dropped.
// - `query` is what the list shows (the applied filter and sort); the forms edit the working
//   copies in `forms`, which only their Apply and Clear write back. Moving to another table keeps
//   the query and drops what belonged to the old table's rows (details, highlight, menu).
// - The undo checks' answers are the shell's `undo_blockers`, emptied by every undo-state read.

#include <cstdint>
#include <ctime>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/commit_rows/filters/commit_forms.hpp"
#include "shell/history/history_source.hpp"
#include "zevadev/storage/vc/history_rail.hpp"
#include "zevadev/storage/version_store.hpp"
#include "zevadev/ui/events.hpp"

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class Shell;

struct TableHistory {
    std::optional<std::string> table_id;
    std::vector<storage::TableHistoryCommit> entries;
    std::vector<storage::CommitFacetOption> facets;  // the filter form's choosable values
    std::optional<std::string> cursor;  // the next page's, none after the last page
    bool loading = false;
    std::optional<std::string> error;
    std::uint64_t generation = 0;

    storage::TableHistoryQuery query;
    CommitForms forms;  // the filter and sort forms' working copies and open flags

    std::set<std::string> expanded;  // commits whose detail shows
    std::optional<std::string> highlighted;
    std::optional<std::string> open_menu;  // the commit whose action menu is open
    ui::ScrollHandle scroll = ui::ScrollHandle::make();
    ui::FocusHandle form_focus = ui::FocusHandle::make();
    ui::FocusHandle menu_focus = ui::FocusHandle::make();
};

// Reads the active table's history again when the rail is shown (switching the rail to the
// active table, filters and sort kept); nothing otherwise.
void refresh_history_panel(Shell& shell, ui::App& app);

using HistoryRailAnswer = std::expected<storage::TableHistoryPage, std::string>;

// Starts the load of the rail's first page (no cursor) or of the page after `cursor`.
void load_history_rail(Shell& shell, std::optional<std::string> cursor, ui::App& app);
// Applies a load's answer unless the rail was reset or another table became active since; a
// next page appends, a first page replaces the rows and the filter's choices. Member names the
// load fetched are kept for the shell's directory even from a dropped answer.
void apply_history_rail_page(Shell& shell, HistoryLoadAnswer answer, std::uint64_t generation,
                             const std::string& table_id, bool appending);
// Asks for the next page once the list is scrolled near its end; nothing while a load runs,
// after the last page or after a failed load (its Try again reloads).
void load_next_history_page(Shell& shell, ui::App& app);

// Flips the history panel; an opened panel reads the active table's history at once.
void toggle_history_panel(Shell& shell, ui::App& app);

// The name the device's own changes are shown under: the user's full name or account name.
std::optional<std::string> history_own_name(const Shell& shell);

// Icon name of a change by its kind.
std::string_view history_icon(storage::CommitKind kind);

// The day header of a change at `utc_ms` seen at `now_utc_ms`, both in the local zone:
// "Today", "Yesterday" or the short date ("Mar 4").
std::string history_day_label(std::int64_t utc_ms, std::int64_t now_utc_ms);

}  // namespace zevadev::app
