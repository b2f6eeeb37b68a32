#pragma once

// The five views that take the grid's place: the catalog (enrichments or integrations), the
// interfaces hub, an interface's dashboard, settings and version control. Each is made by its
// slot (surface_slots.hpp) from the shell's state at that moment and lives while consecutive
// frames draw the slot. Their browsing and editing arrive with their own subsystems; until then
// each keeps what it was built from, keeps its inputs' texts and says plainly what it is.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

class Shell;

// What every surface receives of the open workspace; empty without one.
struct SurfaceWorkspace {
    std::optional<desktop_runtime::OpenWorkspace> store;  // the shared store handles
    std::string name;
};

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
    std::vector<ui::Subscription> subscriptions;
};

class Hub {
public:
    Hub(SurfaceWorkspace workspace, ui::WeakEntity<Shell> shell);
    ui::Element render(ui::ViewContext<Hub>& cx);

    SurfaceWorkspace workspace;
    ui::WeakEntity<Shell> shell;
    ui::Entity<ui::TextInput> search;
    std::string query;
    std::vector<ui::Subscription> subscriptions;
};

class Dashboard {
public:
    Dashboard(std::string interface_id, SurfaceWorkspace workspace,
              std::vector<std::pair<std::string, std::string>> tables, ui::WeakEntity<Shell> shell);
    ui::Element render(ui::ViewContext<Dashboard>& cx);

    std::string interface_id;
    SurfaceWorkspace workspace;
    std::vector<std::pair<std::string, std::string>> tables;  // (id, name) of each table
    ui::WeakEntity<Shell> shell;
    ui::Entity<ui::TextInput> input;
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

// The version-control surface's date range: a preset and the moment it was chosen.
struct ActivityRange {
    std::string preset = "past_7_days";
    std::int64_t reference_utc_ms = 0;
};

class VersionControl {
public:
    VersionControl(std::vector<std::string> table_ids, SurfaceWorkspace workspace,
                   ui::WeakEntity<Shell> shell, std::int64_t now_utc_ms);
    ui::Element render(ui::ViewContext<VersionControl>& cx);

    std::vector<std::string> table_ids;  // the tables whose activity the surface covers
    SurfaceWorkspace workspace;
    ui::WeakEntity<Shell> shell;
    ui::Entity<ui::TextInput> search;
    std::string search_text;
    ActivityRange range;
    std::vector<ui::Subscription> subscriptions;
};

// Each surface's input texts feed its queries; called once on a new surface.
void follow_catalog_inputs(const ui::Entity<Catalog>& catalog);
void follow_hub_inputs(const ui::Entity<Hub>& hub);
void follow_version_inputs(const ui::Entity<VersionControl>& vc);

}  // namespace zevadev::app
