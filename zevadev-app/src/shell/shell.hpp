#pragma once

// The shell: root view of the main window and owner of what the window shows.
//
// Design notes
// - All fields belong to the UI thread. Background work (opening the workspace) reports back
//   through the shell's weak handle; a report for a released shell is dropped.
// - Workspace states: Idle (no data folder: nothing is ever opened) | Opening -> Open | Failed.
//   `apply_opened_workspace` is the only way into Open; it resets the tabs first.
// - `active_surface` is one of the surface codes; `surface_tabs` holds each code at most once.

#include "shell/prefs.hpp"
#include "store/local_workspace.hpp"
#include "zevadev/desktop_runtime/command/access_state.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/app/startup.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/view.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zevadev::ui {
class App;
class Window;
}

namespace zevadev::app {

enum SurfaceCode : std::uint8_t {
    kTableSurface = 0,
    kEnrichmentsSurface = 1,
    kIntegrationsSurface = 2,
    kInterfacesSurface = 3,
    kVersionControlSurface = 4,
    kSettingsSurface = 5,
};

// Tab label and page id of a surface code.
std::string_view surface_label(std::uint8_t code);
std::string_view surface_page_id(std::uint8_t code);

enum class WorkspaceState : std::uint8_t { Idle, Opening, Open, Failed };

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
    std::string full_name;
    std::optional<std::string> time_zone;
    std::string regional_time_zone = "UTC";
    std::string regional_currency = "USD";

    // ---- workspace and table
    WorkspaceState workspace_state = WorkspaceState::Idle;
    std::optional<OpenedWorkspace> open_workspace;
    std::shared_ptr<desktop_runtime::AccessState> access;  // the program's, shared with tasks
    std::unique_ptr<storage::UpkeepThread> upkeep;         // runs while the workspace is open
    std::optional<WorkspaceOpenError> workspace_error;
    std::size_t active_table = 0;
    std::vector<std::string> table_tabs;
    std::vector<TabKey> tab_order;
    std::optional<std::string> tab_state_workspace;

    // ---- surfaces and panels
    std::uint8_t active_surface = kTableSurface;
    std::vector<std::uint8_t> surface_tabs;
    std::optional<std::string> open_dashboard;
    bool sidebar_visible = true;
    bool agent_panel_open = false;
    bool fields_panel_open = false;
    bool filter_panel_open = false;
    bool sort_panel_open = false;
    bool update_check_requested = false;
    bool show_star_prompt = false;

    // ---- links handed over by the link tasks
    std::optional<std::string> pending_invite_code;  // wiped when replaced or released

    std::shared_ptr<StartupContext> startup;
    std::vector<ui::Task> tasks;

    // ---- state changes (the handlers' one update path)
    void toggle_surface(std::uint8_t code);
    void close_surface();
    // Returns false when the action should go on to handlers further out.
    bool close_panel();
    void close_tab();
    void set_zoom(int tenths, ui::Window& window);
    void cycle_table_tab(int step);
    void apply_opened_workspace(OpenedWorkspace opened);
    void apply_workspace_failure(WorkspaceOpenError error);
    void take_links();

private:
    ui::Element render_top_bar(ui::ViewContext<Shell>& cx);
    ui::Element render_tab_strip(ui::ViewContext<Shell>& cx);
    ui::Element render_sidebar(ui::ViewContext<Shell>& cx);
    ui::Element render_centre(ui::ViewContext<Shell>& cx);
    ui::Element render_table_surface(ui::ViewContext<Shell>& cx);
    ui::Element render_status_bar(ui::ViewContext<Shell>& cx);
    ui::Element render_agent_panel(ui::ViewContext<Shell>& cx);
    ui::Element render_star_prompt(ui::ViewContext<Shell>& cx);
    void register_handlers(ui::Element& root, ui::ViewContext<Shell>& cx);
};

// The window's build step: reads the preferences, makes the shell, registers its quit work and
// starts opening the registry's active workspace. Never fails.
ui::AnyView build_shell_window(ui::Window& window, ui::App& app,
                               const std::shared_ptr<StartupContext>& startup);

// The shutdown run on every exit path: waits (bounded by the caller) until no write or read is
// in flight on the open workspace's connections, then holds them so none starts.
void shell_shutdown(const std::vector<desktop_runtime::OpenWorkspace>& workspaces);

}  // namespace zevadev::app
