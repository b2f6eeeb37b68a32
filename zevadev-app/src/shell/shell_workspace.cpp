// The open workspace in the shell: applying an opened workspace or its failure, the table list
// and which table the grid shows, and links handed over by the link tasks.
#include <algorithm>

#include "shell/background/link_tasks.hpp"
#include "shell/edit/grid_view_editing.hpp"
#include "shell/shell.hpp"
#include "shell/table/auto_run/auto_run_status.hpp"
#include "shell/surfaces/surface_slots.hpp"
#include "shell/table/grid_slot.hpp"
#include "shell/table/run_budget/run_budget.hpp"
#include "shell/table/run/list_import_run.hpp"
#include "shell/table/search.hpp"
#include "shell/topbar/auto_run.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/workspace_events.hpp"
#include "zevadev/app/deep_links.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;
namespace tm = desktop_runtime::telemetry;

// Tells the shell's followers that the workspace's data changed and lists should be read again.
void emit_workspace_data_changed(const ui::WeakEntity<Shell>& shell,
                                 std::vector<std::string> table_ids) {
    (void)shell.update([&](Shell&, ui::EntityContext& cx) {
        cx.emit_event(WorkspaceDataChanged{std::move(table_ids), true});
    });
}

}  // namespace

void remember_recent_palette_entry(std::vector<std::string>& recent, const std::string& key) {
    constexpr std::string_view kKinds[] = {"nav.switch-table:", "agent.open:",
                                           "settings.section:"};
    if (std::none_of(std::begin(kKinds), std::end(kKinds),
                     [&](std::string_view kind) { return key.starts_with(kind); }))
        return;
    std::erase(recent, key);
    recent.insert(recent.begin(), key);
    if (recent.size() > kRecentPaletteEntries) recent.resize(kRecentPaletteEntries);
}

void Shell::select_table(std::size_t index, ui::App& app) {
    // Whatever is picked, the table area shows the table again.
    active_surface = kTableSurface;
    const bool listed = open_workspace && index < open_workspace->tables.size();
    if (listed) {
        const std::string& id = open_workspace->tables[index].id;
        if (std::find(table_tabs.begin(), table_tabs.end(), id) == table_tabs.end())
            table_tabs.push_back(id);
        // The table already shown is not loaded again; open_table_at writes an edit still open
        // in the table being left.
        if (index != active_table || !grid_shows(*this, id)) {
            pending_table_id.reset();
            open_table_at(index, false, app);
        }
    }
    if (const auto* active = active_table_entry(); open_workspace && active)
        remember_recent_palette_entry(recent_palette_entries, "nav.switch-table:" + active->id);
}

void Shell::open_table_at(std::size_t index, bool keep_view_state, ui::App& app) {
    if (!open_workspace || index >= open_workspace->tables.size()) return;
    // A column rename in progress is stored in the table it was started in.
    commit_pending_rename(*this, app);
    active_table = index;
    ++load_generation;
    table_error.reset();
    run_error.reset();
    commit_notice.reset();
    latest_commit_short_id.reset();
    view_row_count.reset();
    table_row_count.reset();
    // Matches name rows of the table shown until now.
    clear_search(*this);
    // An edit open in the grid is written as leaving its cell would, before the table changes.
    if (!keep_view_state && grid)
        grid->update([&](GridView& g, ui::EntityContext& cx) {
            commit_edit_before_switch(g, app.active_window(), cx);
        });
    open_grid_table(*this, open_workspace->tables[index].id, keep_view_state, app);
}

void Shell::apply_opened_workspace(OpenedWorkspace opened, ui::App& app) {
    table_tabs.clear();
    recent_palette_entries.clear();
    surface_tabs.clear();
    tab_order.clear();
    active_surface = kTableSurface;
    open_dashboard.reset();
    workspace_error.reset();
    sidebar_error.reset();
    open_failure_kind = OpenFailureKind::None;
    version_preview.reset();
    release_grid(*this);
    regional_time_zone = "UTC";
    regional_currency = "USD";
    // What the status bar showed of the workspace before; a workspace without tables opens
    // no table that would reset it.
    latest_commit_short_id.reset();
    view_row_count.reset();
    table_row_count.reset();
    active_table = 0;
    tab_state_workspace = opened.id;
    std::optional<std::string> saved_active;
    if (auto it = prefs.workspace_tabs.find(opened.id); it != prefs.workspace_tabs.end()) {
        tab_order = it->second.tab_order;
        saved_active = it->second.active_table_id;
    }
    // A saved table that is gone (or none saved) leaves the first table active.
    if (saved_active)
        for (std::size_t i = 0; i < opened.tables.size(); ++i)
            if (opened.tables[i].id == *saved_active) {
                active_table = i;
                break;
            }
    if (active_table < opened.tables.size()) table_tabs.push_back(opened.tables[active_table].id);
    // Vacuum and checkpoint run beside the window's work, under the writer's mutex. The first
    // pass waits until start-up is over: a second connection opened to the same file while a
    // checkpoint truncates the log fails instead of waiting.
    upkeep.reset();
    upkeep_start = app.executors().foreground().after(
        kUpkeepDelay, [self = self, writer = std::weak_ptr(opened.workspace.writer)] {
            (void)self.update([&](Shell& s, ui::EntityContext&) {
                auto store = writer.lock();
                if (!store || !s.open_workspace || s.open_workspace->workspace.writer != store)
                    return;
                s.upkeep = std::make_unique<storage::UpkeepThread>(
                    store, [](const storage::StorageStatistics&, const storage::OutboxSummary&) {});
            });
        });
    // Commands that change the workspace's data report it from their own thread; the shell's
    // views hear of it on the UI thread.
    if (!opened.workspace.on_change) {
        opened.workspace.on_change = [weak = self, &foreground = app.executors().foreground()] {
            foreground.post([weak] { emit_workspace_data_changed(weak, {}); });
        };
    }
    auto cloud = std::exchange(opened.cloud, nullptr);
    open_workspace = std::move(opened);
    workspace_state = WorkspaceState::Open;
    // A shown cloud workspace keeps its cloud runs going through its own controller; any other
    // workspace has none, so the previous workspace's controller stops with it.
    if (cloud) {
        show_cloud_workspace_runs(*this, app, std::move(cloud), run_budget_log());
    } else if (open_cloud_workspace || runs_controller || run_budget_task) {
        stop_run_budget_controller(*this, app);
        open_cloud_workspace.reset();
        cloud_client.reset();
        credit_snapshot.reset();
    }
    // Before the drain starts: list imports an earlier session left unfinished.
    settle_list_imports_task(*this, app);
    // Replacing the handle stops the previous workspace's drain when it next waits.
    auto_run_drain.reset();
    if (auto_run_clock && table_bar.auto_run_services && access) {
        auto_run_drain = AutoRunDrain::start(
            {.drain = workspace_auto_run_drain(open_workspace->workspace, access,
                                               table_bar.auto_run_services),
             .tick =
                 [weak = self, &executors = app.executors()] {
                     executors.foreground().post([weak, &executors] {
                         (void)weak.update([&](Shell& s, ui::EntityContext& cx) {
                             // A cloud status is not the local drain's to refresh.
                             if (!s.table_bar.auto_run || s.table_bar.auto_run->cloud) return;
                             load_auto_run_status_task(s, executors);
                             cx.notify();
                         });
                     });
                 },
             .log = [](const std::string& line) { tm::append_log_line(line); }});
    }
    open_table_at(active_table, false, app);
}

void Shell::apply_workspace_failure(WorkspaceOpenError error) {
    tm::append_log_line("[zevadev] workspace not opened: " + error.title + ": " + error.detail);
    workspace_error = std::move(error);
    workspace_state = WorkspaceState::Failed;
}

void Shell::apply_table_list(std::vector<storage::TableListEntry> tables, ui::App& app) {
    std::optional<std::string> wanted = std::move(pending_table_id);
    pending_table_id.reset();
    if (!open_workspace) return;
    ++table_list_generation;
    clear_search(*this);
    const std::optional<std::string> previous =
        has_active_table() ? std::optional(active_table_entry()->id) : std::nullopt;
    open_workspace->tables = std::move(tables);
    const auto& list = open_workspace->tables;
    {
        std::vector<std::string> ids;
        for (const auto& t : list) ids.push_back(t.id);
        // After this update: an event cannot be emitted from inside a caller's update closure
        // that has no context to hand.
        app.executors().foreground().post([weak = self, ids = std::move(ids)]() mutable {
            emit_workspace_data_changed(weak, std::move(ids));
        });
    }
    const auto index_of = [&](const std::optional<std::string>& id) -> std::optional<std::size_t> {
        if (!id) return std::nullopt;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].id == *id) return i;
        return std::nullopt;
    };
    // Tabs of tables that are gone close with them.
    std::erase_if(table_tabs, [&](const std::string& id) { return !index_of(id); });
    const auto w = index_of(wanted);
    const auto c = index_of(previous);
    if (w) {
        active_surface = kTableSurface;
        if (c && *w == *c) {
            active_table = *c;
            return;
        }
        select_table(*w, app);
    } else if (c) {
        // The active table only moved in the list (renamed, or another one came or went).
        active_table = *c;
    } else if (!list.empty()) {
        // The active table is gone: the first table takes its place.
        select_table(0, app);
    } else {
        clear_table_view();
    }
}

void Shell::clear_table_view() {
    release_grid(*this);
    ++load_generation;
    active_table = 0;
    table_tabs.clear();
    recent_palette_entries.clear();
    view_row_count = 0;
    table_row_count = 0;
    commit_notice.reset();
    latest_commit_short_id.reset();
    table_error.reset();
    run_error.reset();
    version_preview.reset();
    history_panel_open = false;
    fields_panel_open = filter_panel_open = sort_panel_open = false;
}

void Shell::refresh_table_list(ui::App& app, const ui::WeakEntity<Shell>& self) {
    if (!open_workspace) return;
    auto workspace = open_workspace->workspace;
    auto store_id = open_workspace->store_workspace_id;
    const auto writer = workspace.writer;
    app.executors()
        .spawn([workspace, access = access,
                store_id]() mutable { return load_table_list(workspace, *access, store_id); },
               [self, writer,
                &app](std::expected<std::vector<storage::TableListEntry>, std::string> result) {
                   (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                       // A list read for a workspace that has since closed is dropped.
                       if (!s.open_workspace || s.open_workspace->workspace.writer != writer)
                           return;
                       if (result) {
                           s.apply_table_list(std::move(*result), app);
                       } else {
                           s.sidebar_error = result.error();
                           s.open_failure_kind = Shell::OpenFailureKind::Other;
                       }
                       cx.notify();
                   });
               })
        .detach();
}

void Shell::take_links() {
    if (!startup || !startup->links) return;
    // The invitation form lives in settings; the code waits there until it is taken.
    while (auto code = startup->links->take_invite_code())
        apply_invite_code(*this, std::move(*code));
    while (auto id = startup->links->take_interface_id())
        open_interface(*this, std::move(*id));
}

}  // namespace zevadev::app
