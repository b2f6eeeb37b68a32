#pragma once

// The view of one open interface (a dashboard): its toolbar, its pages, the blocks of the
// current page with their computed values, the block editor panel and the share-links panel.
//
// All state lives on the UI thread. The edit pipeline (dashboard_edit.hpp) holds the definition
// the store last confirmed, the editing copy and the block results; this view starts the
// background work its transitions ask for (loads, block reads, saves) and applies each answer
// through a weak handle: an answer for a released view, an older block generation or a page
// left behind is dropped.
//
// Element ids: "interface-<id>" (the view), "interface-loading", "interface-load-error" with
// "interface-load-retry", "interface-error" (the notice), "interface-page:<index>",
// "interface-edit", "interface-save" ("Save", "Saving…"), "interface-cancel",
// "interface-refresh", "interface-add-block", "interface-share-toggle" (only with a cloud
// context), "interface-blocks", "block-<id>", "interface-block-problem-<id>", "block-editor".

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/surfaces/interfaces/aggregate_runner.hpp"
#include "shell/surfaces/interfaces/dashboard_edit.hpp"
#include "shell/surfaces/interfaces/editor.hpp"
#include "shell/surfaces/interfaces/ee/share.hpp"
#include "shell/surfaces/interfaces/grid_drag.hpp"
#include "shell/surfaces/interfaces/explorer.hpp"
#include "shell/surfaces/interfaces/page_filter_forms.hpp"
#include "shell/surfaces/interfaces/pick_popover.hpp"
#include "shell/surfaces/interfaces/sort_form.hpp"
#include "shell/surfaces/surface_workspace.hpp"
#include "zevadev/query/interface.hpp"
#include "zevadev/storage/surface_reads.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class ContextMenu;
class Executors;
}

namespace zevadev::app {

class Shell;

// The dashboard's page filter form: its element ids start with "page-filter" and it is the only
// form made with the page-level flag set.
struct PageFilterSlot {
    std::string id_prefix = "page-filter";
    bool page_level = true;
};

class Dashboard {
public:
    Dashboard(std::string interface_id, SurfaceWorkspace workspace,
              std::vector<std::pair<std::string, std::string>> tables, ui::WeakEntity<Shell> shell);
    ~Dashboard();
    Dashboard(const Dashboard&) = delete;
    Dashboard& operator=(const Dashboard&) = delete;
    ui::Element render(ui::ViewContext<Dashboard>& cx);

    // Shows page `index` of the definition in effect (held to the last page).
    void show_page(std::size_t index, const ui::WeakEntity<Dashboard>& self);
    // Makes `page_id` current (the first page when no page has it) and shows it anew: every
    // read of the page left is cancelled, its charts are computed, its table blocks or record
    // explorer get fresh explorers.
    void select_page(std::string page_id, const ui::WeakEntity<Dashboard>& self);
    // Computes the current page's chart blocks again under a new generation.
    void recompute_page(const ui::WeakEntity<Dashboard>& self);
    // After the layout draft changed: table blocks without a record list get one, lists of
    // blocks gone are dropped, and the page is computed again.
    void rebuild_page_views(const ui::WeakEntity<Dashboard>& self);
    // Drops one block's result and computes it again (a block with a problem only loses it).
    void recompute_block(const query::InterfaceBlock& block, const ui::WeakEntity<Dashboard>& self);
    // A record list over `source` with `reaching` (the filters the page puts on the block) as
    // its base; its first rows are being read.
    ui::Entity<Explorer> make_block_explorer(const query::TableBlockSource& source,
                                             const std::optional<query::FilterSpec>& reaching);
    // Reads the shown page again after its tables changed.
    void tables_changed(const std::vector<std::string>& table_ids,
                        const ui::WeakEntity<Dashboard>& self);

    std::string interface_id;
    SurfaceWorkspace workspace;
    WorkspaceHandle handle = std::monostate{};  // how the blocks' reads and saves reach the store
    std::vector<std::pair<std::string, std::string>> tables;  // (id, name) of each table
    ui::WeakEntity<Shell> shell;
    ui::Entity<ui::TextInput> input;  // the interface name, "interface-name"
    bool discard_rename = false;      // the next loss of focus restores the stored name
    PageFilterSlot page_filter_form;
    std::optional<storage::InterfaceOutline> outline;  // names the pages even when the
                                                       // definition does not read
    DashboardEdit edit;
    std::map<std::string, ui::Entity<Explorer>> table_blocks;  // by block id
    std::optional<ui::Entity<Explorer>> explorer;              // a record explorer page's
    std::optional<BlockEditor> block_editor;
    ui::Entity<ui::TextInput> formula_input;  // "editor-formula", the editor's formula text
    ui::Entity<ui::TextInput> title_input;    // "editor-title": a chart's title, else its label
    ui::Entity<ui::TextInput> body_input;     // a text block's body, inside "editor-text"
    ui::Entity<ui::TextInput> limit_input;    // a chart's group limit
    ui::Entity<ui::TextInput> precision_input;  // decimals, inside "editor-precision"
    ui::Entity<ui::TextInput> currency_input;   // currency code, inside "editor-currency"
    ui::Entity<ui::TextInput> label_input;      // the selected metric's label
    ui::Entity<ui::TextInput> metric_path_input;     // a JSON metric field's path
    ui::Entity<ui::TextInput> group_path_input;      // a JSON group-by field's path
    std::optional<ui::Entity<SortForm>> block_sort;  // "block-sort", a table block's own sort
    // "block-filter": the draft's record filter, in the chart, table and filter sections.
    std::optional<ui::Entity<FilterForm>> block_filter;
    std::optional<std::pair<std::string, ui::Entity<ui::ContextMenu>>> editor_pick;  // open pick
    std::optional<EditorPickPopover> editor_popover;  // the open searchable pick, one at a time
    // The one open menu of a card or the toolbar, under its trigger's id.
    std::optional<std::pair<std::string, ui::Entity<ui::ContextMenu>>> open_menu;
    // The menu under `trigger_id` went away: the keyboard comes back to the dashboard.
    void menu_closed(const std::string& trigger_id) {
        if (open_menu && open_menu->first == trigger_id) open_menu.reset();
        focus_pending = true;
    }
    std::optional<DragTarget> drag_target;  // while a card drag hovers another card
    bool page_picker_open = false;            // the toolbar's page list is shown
    std::optional<std::size_t> page_row_hover;  // the page row the pointer last moved over
    // The records behind one block, shown in place of the page: (block title, its list).
    std::optional<std::pair<std::string, ui::Entity<Explorer>>> records_view;
    // The page date range's field: the first date field of the page's table, once read.
    std::optional<std::string> page_date_field;
    std::string page_fields_table;  // whose fields gave it
    // Makes `spec` the page filter on screen: the page's blocks are computed and read again.
    void set_page_filter(query::FilterSpec spec, const ui::WeakEntity<Dashboard>& self);
    // The filter each filter control applies now, by the control's id.
    std::map<std::string, query::FilterSpec> control_filters;
    // The forms of the page's filter controls and sections, by block id.
    BlockFilterForms filter_forms;
    std::optional<PageFilterForm> page_form;  // "page-filter"
    ui::Entity<ShareLinks> share_links;
    // Computes the charts: the local runner over `handle`, or the cloud runner while the shell
    // pushes a cloud workspace context (`runner_cloud` names the context it was made for).
    AggregateRunner aggregate_runner;
    const void* runner_cloud = nullptr;
    // Takes the window's focus after a load and on a click into the view, so the dashboard's
    // key bindings reach it.
    ui::FocusHandle focus_handle = ui::FocusHandle::make();
    bool focus_pending = false;
    ui::Executors* executors = nullptr;
    std::vector<ui::Subscription> subscriptions;

private:
    void make_table_block_views();
    void read_page_date_field(const ui::WeakEntity<Dashboard>& self);
    void read_charts(std::vector<query::InterfaceBlock> blocks,
                     const ui::WeakEntity<Dashboard>& self);
    std::shared_ptr<std::atomic<bool>> chart_cancel_;
};

// The shell's push on every draw: the share panel follows `context`; a different context (by
// identity), or leaving the cloud, installs the matching runner and computes the page again.
// The same context twice, or the local runner kept, changes nothing. True when anything changed.
bool set_dashboard_sources(Dashboard& d,
                           std::shared_ptr<desktop_cloud::CloudWorkspaceContext> context,
                           const ui::WeakEntity<Dashboard>& self);

// Stores `edited` in the background under the revision of the definition on screen, then
// applies the answer (finish_interface_save) and what `after` asks for. The caller has set
// `edit.saving`; without a workspace it is only cleared.
void start_interface_save(Dashboard& d, query::Interface edited, AfterSave after,
                          const ui::WeakEntity<Dashboard>& self);
// The toolbar's Save: the editing copy with the current page's edits, then leaving edit mode.
void save_dashboard_edits(Dashboard& d, const ui::WeakEntity<Dashboard>& self);
// The toolbar's Edit: edit mode with a fresh block editor, when allowed.
void begin_dashboard_edit(Dashboard& d);
// A fresh block editor for a new block on the workspace's tables, its source table selected:
// the interface's own table, else the first table. Replaces any previous editor. Its field read
// starts when the dashboard has a store.
void open_block_editor(Dashboard& d, const ui::WeakEntity<Dashboard>& self);
// Opens the block editor on a new block of `kind` (and chart kind for a chart), entering edit
// mode first when the dashboard allows it. The add-block menu's entry point.
void start_new_block(Dashboard& d, BlockEditorKind kind, std::optional<std::uint8_t> chart_type,
                     const ui::WeakEntity<Dashboard>& self);
// The page picker's "Add page": into the working copy in edit mode, else stored at once and then
// shown.
void add_dashboard_page(Dashboard& d, const ui::WeakEntity<Dashboard>& self);
// Opens a stored block of the current page in the block editor (edit mode only).
void edit_block_in_editor(Dashboard& d, const std::string& block_id,
                          const ui::WeakEntity<Dashboard>& self);
// Follows the formula input into the editor; made once the dashboard has its own handle.
void follow_dashboard_inputs(const ui::Entity<Dashboard>& dashboard);
// `trigger` opening the dashboard's one open menu under `id` (closing it when it is open); the
// entries are made from the dashboard when the menu opens.
ui::Element menu_trigger(Dashboard& d, ui::Element trigger, std::string id,
                         std::function<std::vector<ui::MenuEntry>(Dashboard&)> entries,
                         const ui::WeakEntity<Dashboard>& self);
// The editor's submit: builds its block and merges it into the page being edited.
void submit_block_editor(Dashboard& d, const ui::WeakEntity<Dashboard>& self);
// The editor's source table pick: its table-dependent settings reset and its fields read anew.
void select_editor_table(Dashboard& d, std::string table_id, const ui::WeakEntity<Dashboard>& self);
// The table block's sort form offers the editor's fields with no keys (after a saved view).
void reset_editor_sort_form(Dashboard& d);
// The record filter form takes the draft's loaded fields and its record filter.
void reset_editor_filter_form(Dashboard& d);
// The header and text inputs show the draft (silently, so they are not taken as typed).
void show_editor_inputs(Dashboard& d);
// Closes the block editor panel and releases its draft.
void close_block_editor(Dashboard& d);

}  // namespace zevadev::app
