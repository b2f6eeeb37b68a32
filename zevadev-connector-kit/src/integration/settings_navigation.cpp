/*
 * Maps settings sections and scopes to an identifier and a display text through two constant
 * tables, and builds the default settings navigation of a workspace. The lookups use the numeric
 * value of the enumerator as the table index, so the tables and the enumerations must be reordered
 * or extended together. The default navigation is one ordered list, and the visible sections are
 * derived from it.
 */
#include "zevadev/connector_kit/integration/settings_navigation.hpp"

#include <array>

namespace zevadev::connector_kit {

namespace {

// Look entries up by name, not by label: `security` and `workspace_security` share the label
// "Security".
struct SectionText {
    std::string_view name;
    std::string_view label;
};

// In enumeration order.
constexpr std::array<SectionText, 22> kSections{{
    {"profile", "Profile"},
    {"preferences", "Preferences"},
    {"notifications", "Notifications"},
    {"connected_accounts", "Connected accounts"},
    {"security", "Security"},
    {"general", "General"},
    {"data_storage", "Data & storage"},
    {"import_export", "Import & export"},
    {"team", "Team"},
    {"permissions", "Permissions"},
    {"workspace_security", "Security"},
    {"workspace_integrations", "Integrations"},
    {"applications", "Applications"},
    {"agents", "Agents"},
    {"mcp_servers", "MCP servers"},
    {"skills", "Skills"},
    {"memory", "Memory"},
    {"api", "API"},
    {"webhooks", "Webhooks"},
    {"members", "Members"},
    {"instance", "Instance"},
    {"workspaces", "Workspaces"},
}};

// Indexed by SettingsScope in the same way. Name and heading can differ: the `profile` scope is
// headed "User".
constexpr std::array<SectionText, 3> kScopes{{
    {"profile", "User"},
    {"workspace", "Workspace"},
    {"instance", "Instance"},
}};

}  // namespace

// The index is not range-checked, so `section` must be a declared enumerator with a row in the
// table. The view points at a string literal and stays valid for the whole run.
std::string_view settings_section_name(SettingsSection section) noexcept {
    return kSections[static_cast<std::size_t>(section)].name;
}

std::string_view settings_section_label(SettingsSection section) noexcept {
    return kSections[static_cast<std::size_t>(section)].label;
}

std::string_view settings_scope_name(SettingsScope scope) noexcept {
    return kScopes[static_cast<std::size_t>(scope)].name;
}

std::string_view settings_scope_heading(SettingsScope scope) noexcept {
    return kScopes[static_cast<std::size_t>(scope)].label;
}

WorkspaceSettingsCapabilities default_settings_capabilities() {
    using S = SettingsSection;
    WorkspaceSettingsCapabilities caps;
    caps.nav_items = {
        {S::profile, SettingsScope::profile},
        {S::preferences, SettingsScope::profile},
        {S::general, SettingsScope::workspace},
        {S::data_storage, SettingsScope::workspace},
        {S::import_export, SettingsScope::workspace},
        {S::workspace_integrations, SettingsScope::workspace},
        {S::agents, SettingsScope::workspace},
        {S::mcp_servers, SettingsScope::workspace},
        {S::skills, SettingsScope::workspace},
        {S::memory, SettingsScope::workspace},
        {S::permissions, SettingsScope::workspace},
    };
    // Copied from nav_items so that both lists hold the same ids in the same order; an item added
    // above becomes visible without a second edit.
    caps.visible_sections.reserve(caps.nav_items.size());
    for (const auto& item : caps.nav_items) caps.visible_sections.push_back(item.id);
    return caps;
}

}  // namespace zevadev::connector_kit
