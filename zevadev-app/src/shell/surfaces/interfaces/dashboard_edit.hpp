#pragma once

// The dashboard's edit pipeline as plain state: the definition the store last confirmed
// (`loaded`), the editing copy and the current page's working blocks and filter, the block
// problems and results, and the transitions between them. The `Dashboard` view holds one
// `DashboardEdit` and performs the background saves and block reads these transitions ask for.
//
// States: Viewing (no working copy; each edit is copy, change, save) → begin_dashboard_edit →
// Editing (working copy and layout draft) → Save → Editing and saving → finish_interface_save:
// success leaves edit mode with the stored definition as `loaded`, failure stays in Editing with
// the notice. leave_edit_mode (Cancel) drops the copies without storing anything.
//
// Invariants:
//  1. `loaded`, `revision` and `block_problems` always come from one answer of the store, so a
//     save carries the revision of what is on screen and a block repaired by a save is no longer
//     reported skipped.
//  2. While `saving` is set no other save starts and edit mode cannot begin.
//  3. A block result is accepted only under the generation it was started with and only while
//     its block is still on the current page; `block_generation` rises on every recompute.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/surfaces/interfaces/block.hpp"
#include "zevadev/query/interface.hpp"
#include "zevadev/storage/interfaces/interface_store.hpp"

namespace zevadev::app {

// What a save does to the dashboard once the store has answered.
struct AfterSave {
    enum class Kind : std::uint8_t { SelectPage, NoPage, LeaveEditMode, KeepDraftTakeName };
    Kind kind = Kind::NoPage;
    std::string page_id;  // SelectPage only
    static AfterSave select_page(std::string id) { return {Kind::SelectPage, std::move(id)}; }
    static AfterSave no_page() { return {Kind::NoPage, {}}; }
    static AfterSave leave_edit_mode() { return {Kind::LeaveEditMode, {}}; }
    static AfterSave keep_draft_take_name() { return {Kind::KeepDraftTakeName, {}}; }
};

// The store's answer to a save: the stored state, or the one text the user sees.
using SaveOutcome = std::expected<storage::LoadedInterface, std::string>;

struct DashboardEdit {
    std::optional<query::Interface> loaded;
    std::string revision;                              // of `loaded`, as the store gave it
    std::map<std::string, std::string> block_problems;  // block id → why it is skipped
    std::optional<query::Interface> working_copy;
    std::optional<std::string> current_page_id;
    std::optional<std::vector<query::InterfaceBlock>> layout_draft;
    std::optional<query::FilterSpec> page_filter;
    std::optional<std::string> notice;
    bool editable = false;
    bool editing = false;
    bool saving = false;
    bool editor_open = false;
    bool records_view_open = false;
    std::map<std::string, ChartBlockState> block_results;
    std::uint64_t block_generation = 0;
};

// Takes a load's answer: the definition, its revision and its problems.
void take_loaded_interface(DashboardEdit& d, storage::LoadedInterface loaded);

// The page on screen: the working copy's (else the loaded definition's) page with the current
// id, else its first page; null without a definition or pages.
const query::InterfacePage* current_page(const DashboardEdit& d);
// The blocks shown now in position order (stable): the layout draft while editing, else the
// current page's; empty for a record-explorer page.
std::vector<query::InterfaceBlock> current_page_blocks(const DashboardEdit& d);

// Writes the layout draft and page filter back into the working copy's current page.
void flush_current_page_edits(DashboardEdit& d);
// Makes `page_id` current (kept even when no page has it) and resets the working blocks and
// filter from that page. The caller then recomputes the page.
void select_page(DashboardEdit& d, std::string page_id);

// Enters edit mode when the interface is editable, no save runs and no records view is open.
bool begin_dashboard_edit(DashboardEdit& d);
void leave_edit_mode(DashboardEdit& d);

// Merges a block the editor submitted into the layout draft: a known id keeps its section,
// layout and position, a new one is placed on the page. The block is the user's repair of
// whatever was wrong with it, so its problem goes, and every result is dropped so the page is
// recomputed.
void apply_edited_block(DashboardEdit& d, query::InterfaceBlock block);

// The save the toolbar's Save asks for: the working copy with the current page's edits. Nothing
// (and no change) while a save runs or outside edit mode; sets `saving`.
std::optional<query::Interface> start_dashboard_save(DashboardEdit& d);

// Applies a save's answer; returns whether it failed. Success takes the stored definition, its
// revision and its problems (blocks the save repaired are computed again: their results go);
// failure keeps everything and shows the text. Then the page `after` asks for, if any, is
// returned for the caller to select.
struct SaveFinish {
    bool failed = false;
    std::optional<std::string> select_page;  // a page the caller must now show
    bool restore_name = false;               // put the loaded name back into the name input
};
SaveFinish finish_interface_save(DashboardEdit& d, SaveOutcome outcome, const AfterSave& after);

// The chart blocks of the current page to compute under a new generation (blocks with a
// problem are skipped); the results are emptied, the skipped blocks keep no entry.
std::vector<query::InterfaceBlock> recompute_page_blocks(DashboardEdit& d);
// Installs a block's result when `generation` is still current and the block is still on the
// page; returns whether it was taken.
bool accept_block_result(DashboardEdit& d, std::uint64_t generation, const std::string& block_id,
                         ChartBlockState result);

}  // namespace zevadev::app
