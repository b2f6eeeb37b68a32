#pragma once

// The shell: root view of the main window and owner of what the window shows.
//
// Design notes
// - All fields belong to the UI thread. Handlers change the shell only through
//   `update_shell_weak`; background work reports back through the executor's completion, which
//   holds the shell's weak handle, so a report for a released shell is dropped.
// - Workspace states: Idle (no data folder: nothing is ever opened) | Opening -> Open | Failed.
//   `apply_opened_workspace` is the only way into Open; it resets the tabs first and opens the
//   saved active table.
// - Tabs: `table_tabs` (tables with a tab, in opening order), `surface_tabs` (surface codes,
//   each once) and `tab_order` (the user's order, which may name absent tabs). The display order
//   is `ordered_tab_keys()`; `move_tab` is the only writer of `tab_order` besides opening.
// - `load_generation` rises with every `open_table_at`; results started under an older value
//   are dropped.
// - Preferences: every frame builds a snapshot from the state; when it differs from `prefs`
//   it becomes `prefs` and one background write starts (the newest replaces the older).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/history/history_panel.hpp"
#include "shell/history/history_source.hpp"
#include "shell/table/columns/column_actions.hpp"
#include "shell/table/run/auto_run_drain.hpp"
#include "shell/table/controls/field_pickers.hpp"
#include "state/agent_tabs.hpp"
#include "state/prefs.hpp"
#include "shell/rail/formula_rail.hpp"
#include "shell/table/formula/formula_editor.hpp"
#include "shell/table/panels/table_panels.hpp"
#include "shell/table/undo/undo_state.hpp"
#include "shell/status/cloud_move.hpp"
#include "shell/sidebar/sidebar_state.hpp"
#include "shell/surfaces/interfaces/recent.hpp"
#include "shell/chrome/tab_order.hpp"
#include "shell/topbar/table_bar_state.hpp"
#include "store/local_workspace.hpp"
#include "zevadev/app/startup.hpp"
#include "zevadev/desktop_cloud/cloud_runs.hpp"
#include "zevadev/desktop_cloud/cloud_runs_controller.hpp"
#include "zevadev/desktop_runtime/command/access_state.hpp"
#include "zevadev/desktop_runtime/services/export_services.hpp"
#include "zevadev/desktop_runtime/services/import_services.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class App;
class ContextMenu;
class Window;
}  // namespace zevadev::ui

namespace zevadev::desktop_cloud {
class CloudRunWatch;
struct CloudWorkspaceContext;
}

namespace zevadev::app {

class CloudInputOptions;
struct ManagedPrice;
class GridView;
struct TableExportServices;
class TablesHome;
class CloudRunRearm;
class NetworkWatchHandle;
class SignInClient;
struct CloudContext;

enum SurfaceCode : std::uint8_t {
    kTableSurface = 0,
    kEnrichmentsSurface = 1,
    kIntegrationsSurface = 2,
    kInterfacesSurface = 3,
    kVersionControlSurface = 4,
    kSettingsSurface = 5,
};

// Tab label, icon, page id and telemetry name of a surface code (any other code is settings).
std::string_view surface_label(std::uint8_t code);
std::string_view surface_icon(std::uint8_t code);
std::string_view surface_page_id(std::uint8_t code);
std::string_view surface_event_name(std::uint8_t code);

enum class WorkspaceState : std::uint8_t { Idle, Opening, Open, Failed };

// A past version of a table shown read-only in place of its grid.
struct VersionPreview {
    std::string table_id;
    std::string commit_id;
    std::vector<std::string> column_names;
    std::vector<std::string> icons;  // the field type's icon of each column
    std::vector<float> column_widths;
    std::vector<std::vector<std::string>> rows;
    std::string label;
    std::optional<std::string> second_label;
};

// A file being written, as its toast shows it.
struct ExportRunning {
    std::shared_ptr<desktop_runtime::ExportProgress> progress;  // the toast's Cancel sets it
    std::uint64_t total = 0;  // the preview's row count
    std::uint64_t shown = 0;  // rows_written as last copied for the toast
    std::shared_ptr<ui::Task> poller;  // samples the progress; dropped with this state
};
struct ExportDone {
    std::string path;
    std::uint64_t rows_written = 0;
};
struct ExportFailed {
    std::string code;
};
using ExportState = std::variant<std::monostate, ExportRunning, ExportDone, ExportFailed>;

// The updater's state as the sidebar and the status bar show it.
struct UpdateStatus {
    enum Kind : std::uint8_t {
        Idle = 0,
        UpToDate = 1,
        CheckFailed = 2,
        Downloading = 3,
        Ready = 4,
        Available = 5,
        UpdateFailed = 6,
        Unavailable = 7,
    } kind = Idle;
    std::uint8_t percent = 0;
    std::string version;  // Downloading, Ready, Available
    // UpdateFailed: the message; Unavailable: the reason; Available: the download page's address
    std::string text;
};

// The focused row of one of the window's lists; at most one in the whole window.
struct ListFocus {
    std::string list_id;
    std::size_t row = 0;
    friend bool operator==(const ListFocus&, const ListFocus&) = default;
};

// The payload of a drag started on a reorderable item; `index` follows the item as it moves.
struct ReorderDrag {
    std::string list;
    std::shared_ptr<std::size_t> index;
};

inline constexpr std::size_t kRecentPaletteEntries = 8;

// Puts `key` first among the palette's recent entries (once, at most eight kept); only keys of
// a table switch, an agent chat or a settings section are kept.
void remember_recent_palette_entry(std::vector<std::string>& recent, const std::string& key);

class EnrichmentSidebar;
class RunWatch;
class BackgroundRunWatch;

class Shell {
public:
    Shell(std::shared_ptr<StartupContext> startup, UiPrefs prefs,
          std::optional<std::filesystem::path> prefs_path);
    ~Shell();

    ui::Element render(ui::ViewContext<Shell>& cx);

    // ---- window, focus, appearance
    ui::FocusHandle focus_handle = ui::FocusHandle::make();
    std::uint8_t appearance = 0;
    std::uint8_t ui_zoom = 10;
    float agent_panel_width = 480;
    bool window_inactive = false;

    // ---- preferences
    UiPrefs prefs;
    std::optional<std::filesystem::path> prefs_path;
    std::optional<ui::Task> prefs_save;  // the timer of the waiting save
    std::shared_ptr<PendingPrefsWrite> prefs_pending;  // the last save started; the quit writes it
    static constexpr std::chrono::milliseconds kPrefsSaveDelay{300};
    std::string full_name;
    std::optional<std::string> time_zone;
    std::string regional_time_zone = "UTC";
    std::string regional_currency = "USD";
    std::map<std::string, std::uint64_t> table_freeze;
    bool skip_escalation_confirm = false;

    // ---- workspace and table
    WorkspaceState workspace_state = WorkspaceState::Idle;
    std::optional<OpenedWorkspace> open_workspace;
    std::optional<WorkspaceOpenError> workspace_error;
    std::shared_ptr<desktop_runtime::AccessState> access;  // the program's, shared with tasks
    std::unique_ptr<storage::UpkeepThread> upkeep;         // runs while the workspace is open
    std::optional<ui::Task> upkeep_start;                  // starts `upkeep` after start-up
    // The program's shell drains auto-run while a local workspace is open; shells built for
    // one view (tests, previews) leave the clock off.
    bool auto_run_clock = false;
    std::unique_ptr<AutoRunDrain> auto_run_drain;
    static constexpr std::chrono::seconds kUpkeepDelay{30};
    std::size_t active_table = 0;
    std::uint64_t load_generation = 0;
    std::uint64_t table_list_generation = 0;
    std::optional<ui::Entity<GridView>> grid;  // the open table's grid, made by open_table_at
    std::string grid_table_id;                 // the table the grid was last asked to show
    std::vector<ui::Subscription> grid_subscriptions;
    bool deleting_rows = false;  // a deletion of ticked rows is running
    std::vector<std::string> table_tabs;
    std::vector<TabKey> tab_order;
    std::optional<std::string> tab_state_workspace;
    std::optional<std::string> pending_table_id;  // made active by the next table-list refresh
    // The command palette's recent entries, newest first (`remember_recent_palette_entry`).
    std::vector<std::string> recent_palette_entries;
    std::optional<std::string> table_error;
    std::optional<std::string> run_error;
    std::vector<std::shared_ptr<RunWatch>> run_watches;  // runs followed; released with the shell
    std::shared_ptr<BackgroundRunWatch> background_run_watch;  // runs the engine started itself
    std::optional<std::string> commit_notice;
    std::optional<VersionPreview> version_preview;
    ExportState export_state;
    FieldPickerCache field_pickers;  // the filter and sort rows' pickers for the grid's table
    // From an export's start to its end, save dialog included; no other export starts meanwhile.
    bool export_in_flight = false;
    // The export subsystem's preview and write, once installed; the window's export entries are
    // offered only with it.
    std::shared_ptr<const TableExportServices> export_services;
    std::optional<std::uint64_t> view_row_count, table_row_count;  // known once a grid reports
    std::optional<std::string> sidebar_error;
    // Set together with sidebar_error; None without it.
    enum class OpenFailureKind : std::uint8_t { SignInMayMend = 0, Other = 1, None = 2 };
    OpenFailureKind open_failure_kind = OpenFailureKind::None;
    std::optional<std::string> load_error_shown;  // the table load's text put in sidebar_error

    // ---- surfaces and panels
    std::uint8_t active_surface = kTableSurface;
    std::vector<std::uint8_t> surface_tabs;
    std::optional<std::string> open_dashboard;
    // The open dashboard's name and its page's name, for the status bar; cleared with it.
    std::optional<std::string> open_interface_name, open_interface_page_name;
    // Interfaces shown lately, newest first (`remember_recent_interface`).
    std::vector<RecentInterface> recent_interfaces;
    std::optional<std::string> version_control_summary;  // the status bar's text on that surface
    bool sidebar_visible = true;
    bool agent_panel_open = false;
    // The agent panel's chat tabs in tab-strip order and the one shown; the panel's chats fill
    // them.
    std::vector<AgentTabEntry> agent_tabs;
    std::optional<std::string> active_agent_tab;
    // Unsent composer text per chat key.
    std::map<std::string, std::string> agent_drafts;
    // A prompt handed to the agent (the formula editor's Ask the agent); the next drawing of
    // the agent panel moves it into a new chat's composer. Nothing is sent by itself.
    std::optional<std::string> pending_agent_prompt;
    bool history_panel_open = false;
    TableHistory history;  // the rail's changes of `history.table_id`
    // Undo and redo of the open table, the one running revert and the newest commit's short id
    // (`shell/table/undo/`, `shell/chrome/history_state.hpp`).
    std::uint64_t history_generation = 0;
    std::optional<std::string> undo_table_id, undo_target, redo_target;
    UndoBlockers undo_blockers;
    bool revert_in_flight = false;
    std::optional<std::string> latest_commit_short_id;
    // Raised by every "Open at this version"; only the newest request's read is shown. Apart from
    // `history_generation`, so a version request never drops the undo state of a change.
    std::uint64_t version_request_generation = 0;
    bool fields_panel_open = false;
    bool filter_panel_open = false;
    bool sort_panel_open = false;
    TableBarState table_bar;  // the open table's top bar: search, menus, auto-run, undo
    TablePanelsState table_panels;  // the bar's fields, sort and filter panels and views list
    bool update_check_requested = false;
    bool show_star_prompt = false;
    std::optional<std::pair<std::string, std::size_t>> list_drag;
    std::optional<std::pair<std::string, std::string>> open_context_menu;  // kind, target
    std::optional<ListFocus> list_focus;
    std::optional<std::string> menu_open_table;
    std::optional<SidebarMenu> sidebar_menu;  // a table's or the account's menu in the sidebar
    // A table's name being edited in the sidebar.
    struct RenamingTable {
        std::string table_id;
        ui::Entity<ui::TextInput> input;
        std::vector<ui::Subscription> subscriptions;
    };
    std::optional<RenamingTable> renaming_table;
    std::optional<ui::FocusHandle> pending_focus;  // moved to by the next drawing
    // What the table tools' query controls bind their focus to: the shell's own handle, a
    // value input or a choice editor's search; none while a date value or nothing is focused.
    std::optional<ui::FocusHandle> query_controls_focus;
    std::optional<FormulaEditor> formula_editor;    // the open formula editor of the table surface
    // The enrichment sidebar beside the grid (one at a time; opening the catalog drops it).
    std::optional<ui::Entity<EnrichmentSidebar>> enrichment_sidebar;
    // Providers the open workspace may call on the managed key (a cloud workspace's record);
    // none in a local workspace.
    std::optional<std::vector<std::string>> managed_providers;
    // Where a cloud workspace's method input options come from; none in a local workspace.
    std::shared_ptr<CloudInputOptions> cloud_input_options;
    // The credit prices of methods on the managed key (a cloud workspace's served catalog);
    // none in a local workspace.
    std::shared_ptr<const std::vector<ManagedPrice>> managed_prices;
    std::optional<ColumnRename> column_rename;       // a column label being edited in its header
    bool table_switcher_open = false;
    // The open create-table menu: the id of the button it hangs from, and the menu.
    std::optional<std::pair<std::string, ui::Entity<ui::ContextMenu>>> create_table_menu;
    std::optional<std::string> action_error;  // the last failed table action, shown as a toast
    // A feature this build lacks, said plainly at the window's foot until its timer ends.
    std::optional<std::string> plain_notice;
    std::optional<ui::Task> plain_notice_timer;
    ui::FocusHandle table_switcher_focus = ui::FocusHandle::make();

    // ---- account and updates (signed out until the cloud sign-in exists)
    std::optional<std::string> account_user_id, account_email, account_name;
    std::uint64_t account_generation = 0;  // of the last applied account summary
    std::uint8_t account_flag = 0;
    // One sentence on the last account failure (the account menu's error line); cleared when a
    // sign-in starts.
    std::optional<std::string> account_notice;
    bool restore_pending = false;               // the restore at start has not reported yet
    std::optional<std::string> account_folder;  // the data folder as the account setup saw it
    std::shared_ptr<CloudContext> cloud_context;  // set once native account access is ready
    // The open cloud workspace's context, pushed into an open dashboard on every draw; set by the
    // cloud workspace opening (subsystem 62), none while the workspace is local.
    std::shared_ptr<desktop_cloud::CloudWorkspaceContext> cloud_workspace;
    // The open cloud workspace's member list (none for a local workspace) and the names last
    // fetched, kept with the directory they came from (`shell/history/history_source.hpp`).
    std::shared_ptr<MemberDirectory> member_directory;
    std::optional<FetchedMemberNames> member_names;
    bool sign_in_callback_unavailable = false;    // the desktop refused the link scheme
    std::shared_ptr<SignInClient> sign_in_client;  // present where sign-in is set up
    bool signing_in = false;                       // a browser sign-in is under way
    // This device's copies of a cloud workspace: an expired copy, copies kept for their edits.
    std::optional<ExpiredCopyNotice> expired_copy_notice;
    std::optional<KeptCopiesNotice> kept_copies_notice;
    CloudCopyServices cloud_copy_services;  // the notices' actions, installed by the cloud views
    std::optional<CloudLink> cloud_link;
    std::shared_ptr<CloudConnection> cloud_connection;
    WorkspaceMenuState workspace_list;
    std::optional<std::vector<HostedWorkspace>> hosted_workspaces;

    // ---- background reactions
    std::shared_ptr<NetworkWatchHandle> network_watch;  // stops the route watch when released
    std::shared_ptr<CloudRunRearm> run_budget;          // the open cloud workspace's cloud runs
    // The shown cloud workspace's run budget controller: the workspace it runs for, its task
    // (dropping it cancels the task), the controller the shell adopted, and the slot through
    // which the agent side reaches that same controller.
    std::shared_ptr<desktop_cloud::OpenedCloudWorkspace> open_cloud_workspace;
    std::shared_ptr<void> run_budget_task;
    std::shared_ptr<desktop_cloud::CloudRunsController> runs_controller;
    std::shared_ptr<desktop_cloud::RunsControllerSlot> shared_runs_controller =
        std::make_shared<desktop_cloud::RunsControllerSlot>();
    // The shown cloud workspace's run calls (none until its cloud client is made) and its
    // credit balance as last fetched.
    std::shared_ptr<desktop_cloud::CloudRunClient> cloud_client;
    std::optional<desktop_cloud::CloudCreditSnapshot> credit_snapshot;
    UpdateStatus update_status;
    std::optional<std::string> cloud_workspace_name;  // the cloud workspace this window opened
    // The open workspace's cloud runs and its move to the cloud, as the status bar shows them.
    std::shared_ptr<desktop_cloud::CloudRunWatch> cloud_run_watch;
    std::optional<CloudMoveStatus> cloud_move_status;
    std::optional<std::string> cloud_move_error;  // the move's last failure
    CloudMoveHooks cloud_move_hooks;              // installed by the move subsystem
    bool update_deferred = false;

    // ---- links handed over by the link tasks
    std::optional<std::string> pending_invite_code;  // wiped when replaced or released

    std::shared_ptr<StartupContext> startup;
    std::vector<ui::Task> tasks;
    ui::WeakEntity<Shell> self;  // set by the build step

    // ---- state changes used by the handlers
    void toggle_surface(std::uint8_t code);
    // Brings tab `key` to the front (a table tab selects its table).
    void activate_tab(const TabKey& key, ui::App& app);
    void close_tab_key(const TabKey& key, ui::App& app);
    void close_surface();
    // Returns false when the action should go on to handlers further out.
    bool close_panel();
    void close_tab(ui::App& app);
    void set_zoom(int tenths, ui::Window& window);
    void cycle_table_tab(int step, ui::App& app);
    // The tabs in display order.
    std::vector<TabKey> ordered_tab_keys() const;
    bool move_tab(std::size_t from, std::size_t to);
    // Shows the table at `index` of the table list in the grid (giving it a tab, closing any other
    // surface) and records it among the palette's recent entries; an index outside the list
    // only brings the table area back.
    void select_table(std::size_t index, ui::App& app);
    // Starts loading the table at `index`; the grid of an older load is replaced.
    void open_table_at(std::size_t index, bool keep_view_state, ui::App& app);
    void apply_opened_workspace(OpenedWorkspace opened, ui::App& app);
    void apply_workspace_failure(WorkspaceOpenError error);
    // Replaces the table list (after a table was created, renamed or deleted).
    void apply_table_list(std::vector<storage::TableListEntry> tables, ui::App& app);
    // The table view of a workspace without tables: no grid, no tab, no table state.
    void clear_table_view();
    // Reads the table list again in the background and applies it.
    void refresh_table_list(ui::App& app, const ui::WeakEntity<Shell>& self);
    void take_links();
    // Starts editing the name of a table of the list (nothing when it is not in the list).
    void begin_table_rename(const std::string& table_id, ui::App& app);
    // Saves the typed name in the background; a blank name keeps the old one.
    void commit_table_rename(ui::App& app);
    // The preferences as the state says they are now.
    UiPrefs prefs_snapshot() const;
    bool has_active_table() const;
    const storage::TableListEntry* active_table_entry() const;

private:
    ui::Element render_centre(ui::ViewContext<Shell>& cx);
    void save_prefs_if_changed(ui::ViewContext<Shell>& cx);
    void register_handlers(ui::Element& root, ui::ViewContext<Shell>& cx);
};

// Regions of the window, drawn from the shell's state on every frame.
ui::Element render_top_bar(Shell& shell, ui::ViewContext<Shell>& cx);
ui::Element render_tab_strip(Shell& shell, ui::ViewContext<Shell>& cx);
ui::Element render_sidebar(Shell& shell, ui::ViewContext<Shell>& cx);
ui::Element render_status_bar(Shell& shell, ui::ViewContext<Shell>& cx);
ui::Element render_grid_area(Shell& shell, ui::ViewContext<Shell>& cx);
ui::Element render_history_panel(Shell& shell, ui::ViewContext<Shell>& cx);
ui::Element render_export_toast(Shell& shell, ui::ViewContext<Shell>& cx);
ui::Element render_no_tables(Shell& shell, ui::ViewContext<Shell>& cx);
ui::Element render_tables_home_slot(Shell& shell, ui::ViewContext<Shell>& cx);
ui::Element render_agent_panel(Shell& shell, ui::ViewContext<Shell>& cx);
// Resets the agent panel to a new chat and adds its tab, which becomes the active one; returns
// the new chat's key.
std::string start_new_agent_chat(Shell& shell);

// Gives every window of the application the UI's base size in pixels (16 at 100 %) and draws
// them again.
void apply_ui_zoom(ui::App& app, double size);
ui::Element render_star_prompt(Shell& shell, ui::ViewContext<Shell>& cx);

// The window's build step: reads the preferences, makes the shell, registers its quit work and
// starts opening the registry's active workspace. Never fails.
ui::Entity<Shell> build_shell(ui::Window& window, ui::App& app,
                              const std::shared_ptr<StartupContext>& startup);
ui::AnyView build_shell_window(ui::Window& window, ui::App& app,
                               const std::shared_ptr<StartupContext>& startup);

}  // namespace zevadev::app
