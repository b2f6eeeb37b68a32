#pragma once

// The views that take the grid's place: the catalog (enrichments or integrations), the
// interfaces hub, an interface's dashboard and settings (version control: version_control.hpp).
// Each is made by its slot (surface_slots.hpp) from the shell's state at that moment and lives
// while consecutive frames draw the slot.
//
// Loads (surface_loads.hpp): every list a surface shows is read on the background executor
// through the command frame and installed on the UI thread only while the surface is alive and
// the load's generation is still its newest; without a workspace nothing is read. Until a load
// has answered a surface shows its loading state; a failed load keeps what was shown before and
// says why. Browsing and editing beyond these first lists arrive with each surface's own work.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/surfaces/interfaces/block.hpp"
#include "shell/surfaces/interfaces/dashboard.hpp"
#include "shell/surfaces/interfaces/explorer.hpp"
#include "shell/surfaces/interfaces/hub_rows.hpp"
#include "shell/surfaces/surface_workspace.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/query/interface.hpp"
#include "zevadev/storage/surface_reads.hpp"
#include "zevadev/ui/calendar.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class Executors;
struct Theme;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

enum class ListState : std::uint8_t { Loading, Loaded, Failed };

class Catalog {
public:
    enum class Kind : std::uint8_t { Enrichments = 1, Integrations = 2 };
    Catalog(Kind kind, SurfaceWorkspace workspace, ui::WeakEntity<Shell> shell);
    ui::Element render(ui::ViewContext<Catalog>& cx);

    Kind kind;
    SurfaceWorkspace workspace;
    ui::WeakEntity<Shell> shell;
    ui::Entity<ui::TextInput> search;
    ui::Entity<ui::TextInput> method_search;
    ui::Entity<ui::TextInput> key_name;    // "integration-key-name"
    ui::Entity<ui::TextInput> key_secret;  // "integration-key-secret", masked
    std::string search_query;
    std::string method_query;
    std::optional<std::string> browsed_provider;  // cleared by a new search
    // The saved keys: Loaded at once without a workspace (there are none), else by the load.
    ListState keys_state = ListState::Loading;
    std::vector<storage::SavedKey> saved_keys;
    std::uint64_t load_generation = 0;
    ui::Executors* executors = nullptr;  // the app's, set by the slot
    std::vector<ui::Subscription> subscriptions;
};

class Hub {
public:
    Hub(SurfaceWorkspace workspace, ui::WeakEntity<Shell> shell);
    ui::Element render(ui::ViewContext<Hub>& cx);

    SurfaceWorkspace workspace;
    ui::WeakEntity<Shell> shell;
    ui::Entity<ui::TextInput> search;
    std::string query;  // trimmed and lower-cased
    ListState list_state = ListState::Loading;
    std::vector<storage::InterfaceSummary> interfaces;  // the last accepted list
    std::string list_error;
    bool can_create = false;
    bool creating = false;                    // one creation at a time
    std::optional<std::string> create_error;  // the last creation's failure
    std::optional<HoveredRow> hovered_row;    // group "interfaces", index in the passing rows
    std::uint64_t load_generation = 0;
    ui::Executors* executors = nullptr;
    std::vector<ui::Subscription> subscriptions;
};

class SettingsSurface {
public:
    SettingsSurface(SurfaceWorkspace workspace, ui::WeakEntity<Shell> shell);
    ui::Element render(ui::ViewContext<SettingsSurface>& cx);

    SurfaceWorkspace workspace;  // no store without a workspace
    ui::WeakEntity<Shell> shell;
    std::vector<ui::Subscription> subscriptions;
};

// A surface's page: its id, its header (icon and title) and the inputs under the header.
ui::Element surface_frame(std::string id, std::string icon, std::string title,
                          std::vector<ui::Element> inputs);
ui::Entity<ui::TextInput> make_surface_input(std::string id, std::string placeholder,
                                             bool masked = false);

// Each surface's input texts feed its queries; called once on a new surface.
void follow_catalog_inputs(const ui::Entity<Catalog>& catalog);
void follow_hub_inputs(const ui::Entity<Hub>& hub);

}  // namespace zevadev::app
