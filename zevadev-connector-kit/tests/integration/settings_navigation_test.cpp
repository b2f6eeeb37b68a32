#include "zevadev/connector_kit/integration/settings_navigation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace zevadev::connector_kit {
namespace {

std::string rail_names(const WorkspaceSettingsCapabilities& caps) {
    std::string out;
    for (const auto& item : caps.nav_items) {
        if (!out.empty()) out += ",";
        out += settings_section_name(item.id);
    }
    return out;
}

TEST(DefaultSettingsCapabilities, ListsElevenSectionsUnderUserThenWorkspace) {
    const auto caps = default_settings_capabilities();
    EXPECT_EQ(rail_names(caps),
              "profile,preferences,general,data_storage,import_export,workspace_integrations,"
              "agents,mcp_servers,skills,memory,permissions");
    std::vector<std::string_view> headings;
    for (const auto& item : caps.nav_items) {
        const auto heading = settings_scope_heading(item.scope);
        if (headings.empty() || headings.back() != heading) headings.push_back(heading);
    }
    EXPECT_EQ(headings, (std::vector<std::string_view>{"User", "Workspace"}));
    std::vector<SettingsSection> ids;
    for (const auto& item : caps.nav_items) ids.push_back(item.id);
    EXPECT_EQ(caps.visible_sections, ids);
    EXPECT_EQ(std::set<SettingsSection>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_EQ(caps.edition, SettingsEdition::local);
    EXPECT_FALSE(caps.cloud_connected);
    EXPECT_FALSE(caps.role.has_value());
    EXPECT_TRUE(caps.team_panels.empty());
    EXPECT_TRUE(caps.permissions_panels.empty());
    EXPECT_TRUE(caps.api_panels.empty());
}

TEST(DefaultSettingsCapabilities, LeavesOutCloudAndInstanceSections) {
    const auto caps = default_settings_capabilities();
    using S = SettingsSection;
    for (S absent : {S::notifications, S::connected_accounts, S::security, S::team,
                     S::workspace_security, S::applications, S::api, S::webhooks, S::members,
                     S::instance, S::workspaces}) {
        EXPECT_EQ(std::count(caps.visible_sections.begin(), caps.visible_sections.end(), absent), 0)
            << settings_section_name(absent);
    }
}

TEST(DefaultSettingsCapabilities, InsertingAfterTheLastItemOfNoGreaterScopeKeepsTheGrouping) {
    auto insert = [](WorkspaceSettingsCapabilities& caps, SettingsNavItem item) {
        auto at = caps.nav_items.begin();
        for (auto it = caps.nav_items.begin(); it != caps.nav_items.end(); ++it) {
            if (it->scope <= item.scope) at = it + 1;
        }
        caps.nav_items.insert(at, item);
    };
    auto caps = default_settings_capabilities();
    insert(caps, {SettingsSection::team, SettingsScope::workspace});
    insert(caps, {SettingsSection::workspaces, SettingsScope::instance});
    insert(caps, {SettingsSection::security, SettingsScope::profile});
    EXPECT_EQ(rail_names(caps),
              "profile,preferences,security,general,data_storage,import_export,"
              "workspace_integrations,agents,mcp_servers,skills,memory,permissions,team,workspaces");
}

TEST(DefaultSettingsCapabilities, EachCallIsAFreshValue) {
    auto a = default_settings_capabilities();
    const auto b = default_settings_capabilities();
    EXPECT_EQ(a, b);
    a.nav_items.pop_back();
    a.visible_sections.clear();
    EXPECT_EQ(b.nav_items.size(), 11u);
    EXPECT_EQ(b.visible_sections.size(), 11u);
    EXPECT_EQ(b, default_settings_capabilities());
}

TEST(SettingsSections, NamesAndLabelsOfTheRail) {
    struct Case {
        SettingsSection section;
        const char* name;
        const char* label;
    };
    const Case cases[] = {
        {SettingsSection::data_storage, "data_storage", "Data & storage"},
        {SettingsSection::import_export, "import_export", "Import & export"},
        {SettingsSection::workspace_integrations, "workspace_integrations", "Integrations"},
        {SettingsSection::workspace_security, "workspace_security", "Security"},
        {SettingsSection::mcp_servers, "mcp_servers", "MCP servers"},
        {SettingsSection::workspaces, "workspaces", "Workspaces"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settings_section_name(c.section), c.name);
        EXPECT_EQ(settings_section_label(c.section), c.label);
    }
}

}  // namespace
}  // namespace zevadev::connector_kit
