#pragma once

// What the settings window offers for the open workspace before anything is learnt from the
// cloud: the rail's sections, grouped by scope, and no team, permissions or API panels. The
// shell starts every settings window and every recomputation of the capabilities from this
// value and inserts what it learns into its lists.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zevadev::connector_kit {

// Rail headings "User", "Workspace", "Instance"; items are grouped in this order.
enum class SettingsScope : std::uint8_t { profile, workspace, instance };

enum class SettingsSection : std::uint8_t {
    profile,
    preferences,
    notifications,
    connected_accounts,
    security,
    general,
    data_storage,
    import_export,
    team,
    permissions,
    workspace_security,
    workspace_integrations,
    applications,
    agents,
    mcp_servers,
    skills,
    memory,
    api,
    webhooks,
    members,
    instance,
    workspaces,
};

// The stable name ("data_storage"; the rail link's id is "settings-nav-" and the name) and the
// rail label ("Data & storage").
std::string_view settings_section_name(SettingsSection section) noexcept;
std::string_view settings_section_label(SettingsSection section) noexcept;
// "profile", "workspace", "instance" and the headings "User", "Workspace", "Instance".
std::string_view settings_scope_name(SettingsScope scope) noexcept;
std::string_view settings_scope_heading(SettingsScope scope) noexcept;

struct SettingsNavItem {
    SettingsSection id = SettingsSection::general;
    SettingsScope scope = SettingsScope::workspace;
    friend bool operator==(const SettingsNavItem&, const SettingsNavItem&) = default;
};

enum class SettingsEdition : std::uint8_t { local, cloud };
enum class SettingsRole : std::uint8_t { owner, admin, editor };
enum class TeamPanel : std::uint8_t { members, invitations };
enum class PermissionsPanel : std::uint8_t { roles };
enum class ApiPanel : std::uint8_t {
    guides,
    api_reference,
    api_tokens,
    instance_api_tokens,
    oauth_applications,
};

// Holders keep nav_items grouped by ascending scope with no section twice, and
// visible_sections equal to the items' ids in order.
struct WorkspaceSettingsCapabilities {
    SettingsEdition edition = SettingsEdition::local;
    bool cloud_connected = false;
    std::optional<SettingsRole> role;
    std::vector<SettingsNavItem> nav_items;
    std::vector<SettingsSection> visible_sections;
    std::vector<TeamPanel> team_panels;
    std::vector<PermissionsPanel> permissions_panels;
    std::vector<ApiPanel> api_panels;
    friend bool operator==(const WorkspaceSettingsCapabilities&,
                           const WorkspaceSettingsCapabilities&) = default;
};

// Local, not connected, no role; the two profile sections then the nine workspace sections
// ending with permissions after memory; no panels.
WorkspaceSettingsCapabilities default_settings_capabilities();

}  // namespace zevadev::connector_kit
