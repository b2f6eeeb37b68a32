#pragma once

// The table history rail beside the grid: the open table's changes, newest first, under day
// headers. The list is read in the background through the command frame; the rail only draws
// what the shell's `TableHistory` holds.
//
// Design notes
// - `TableHistory::table_id` names the table the entries belong to. While it differs from the
//   active table the rail shows "Loading…" and no rows (the entries are another table's).
// - Every load raises `generation`; an answer started under an older value, or for a
//   workspace that has since closed, is dropped.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/storage/version_store.hpp"

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class Shell;

struct TableHistory {
    std::optional<std::string> table_id;
    std::vector<storage::TableHistoryEntry> entries;
    bool loading = false;
    std::optional<std::string> error;
    std::uint64_t generation = 0;
};

// Reads the active table's history again when the rail is shown; nothing otherwise.
void load_table_history(Shell& shell, ui::App& app);

// Icon name of a change by its kind.
std::string_view history_icon(storage::CommitKind kind);

// The day header of a change at `utc_ms` seen at `now_utc_ms`, both in the local zone:
// "Today", "Yesterday" or the short date ("Mar 4").
std::string history_day_label(std::int64_t utc_ms, std::int64_t now_utc_ms);

}  // namespace zevadev::app
