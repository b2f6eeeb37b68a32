#pragma once

// What the shell keeps for the open table's top bar: the search box, the views panel flag, the
// open drop-down, the table's auto-run state, and the entry points of the table-wide
// actions whose dialogs and tasks live elsewhere.
//
// Design notes
// - The bar itself keeps nothing; it draws from this state on every frame.
// - `auto_run` names the table it was read for. The bar acts on it only while that table is
//   the active one; a state read for another table counts as absent.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "shell/table/search.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/events.hpp"

namespace zevadev::ui {
class ContextMenu;
class TextInput;
class Window;
}  // namespace zevadev::ui

namespace zevadev::desktop_runtime {
class AutoRunServices;
}

namespace zevadev::app {

class Shell;

// Which rows a run covers. Positions of a range count from 1 (as typed: the engine checks them);
// `SingleRow` is a cell run's in a cloud workspace.
struct TableRunScope {
    enum class Kind : std::uint8_t { FirstTen, All, ForceAll, Range, SingleRow } kind = Kind::All;
    std::uint64_t first = 0, last = 0;  // Range only
    friend bool operator==(const TableRunScope&, const TableRunScope&) = default;
};

// What an export entry asks for.
struct ExportScope {
    enum class Kind : std::uint8_t { AllRows, ViewRows, SelectedRows } kind = Kind::AllRows;
    std::vector<std::string> record_ids;  // SelectedRows
    friend bool operator==(const ExportScope&, const ExportScope&) = default;
};

// The table's auto-run status as last read or changed.
struct TableAutoRunState {
    std::string table_id;
    std::optional<std::string> view_id;
    std::vector<std::string> field_ids;
    std::uint32_t max_rows_per_batch = 0, max_credits_per_batch = 0;
    std::uint32_t max_rows_per_day = 0, max_credits_per_day = 0;
    std::int64_t expires_at_utc_ms = 0;
    std::string state = "disabled";
    std::optional<std::string> reason;
    std::optional<std::uint32_t> pending_event_count, rows_today;  // local grants only
    bool ready = false;                                            // the status could be read
    bool on = false;          // "active" or "paused_until_reset"
    bool runnable = false;    // the switch is offered
    bool cloud = false;       // read from the cloud service: the local drain's tick leaves it
    bool may_manage = false;  // the member may change the table's auto-run
};

// Entry points of table-wide work owned by other parts of the application (the dedupe form, the
// CSV import dialog, the export task, table runs and their range dialog). An empty function
// means the work is not available in this build; its control says so when used.
struct TableActionServices {
    std::function<void(Shell&, const std::string& table_id, ui::Window&)> open_dedupe_form;
    std::function<void(Shell&, const std::string& table_id, ui::Window&)> open_csv_import;
    std::function<void(Shell&, const std::string& table_id, const ExportScope&, ui::Window&)>
        spawn_table_export;
    // `column`: one enrichment column, or none for all of the open table's.
    std::function<void(Shell&, const TableRunScope&, const std::optional<std::string>& column,
                       ui::Window&)>
        start_table_run;
    std::function<void(Shell&, const std::optional<std::string>& column, ui::Window&)>
        open_run_range_dialog;
    // The column menu's: the dedupe and find-and-replace dialogs of one column (a field index).
    std::function<void(Shell&, std::size_t column, ui::Window&)> open_dedupe_dialog;
    std::function<void(Shell&, std::size_t column, ui::Window&)> open_find_replace_dialog;
    // The enrichment editor on a column's settings, or on its waterfall.
    std::function<void(Shell&, const std::string& field_id, bool waterfall, ui::Window&)>
        open_enrichment_editor;
    // The catalog, for a new enrichment column right (or left) of `anchor_field_id`.
    std::function<void(Shell&, const std::string& anchor_field_id, bool right, ui::Window&)>
        open_enrichment_catalog;
};

struct TableBarState {
    bool search_open = false;
    std::optional<ui::Entity<ui::TextInput>> search_input;  // made by the first open
    std::vector<ui::Subscription> search_subscriptions;
    // A press moves the focus before its click runs, so the open box notes, at every press
    // outside it, where it was and whether the input had the focus; the search button's own
    // press takes the note that matches it, and its click then closes the box.
    std::optional<std::pair<ui::Point, bool>> search_press;
    bool search_close_on_click = false;
    TableSearchState search;
    bool views_panel_open = false;
    bool interfaces_open = false;  // the table's interfaces popover
    ui::FocusHandle panel_focus = ui::FocusHandle::make();  // of the open panel
    // The drop-down open under one of the bar's buttons: the button's id and the menu.
    std::optional<std::pair<std::string, ui::Entity<ui::ContextMenu>>> open_menu;
    // The menu of the bar's items that do not fit its width (the agent panel open, say).
    bool overflow_open = false;
    ui::FocusHandle overflow_focus = ui::FocusHandle::make();

    std::optional<TableAutoRunState> auto_run;

    // The grant store behind auto-run; without it the switch stays off and disabled.
    std::shared_ptr<desktop_runtime::AutoRunServices> auto_run_services;
    TableActionServices actions;
};

}  // namespace zevadev::app
