/*
 * Checks how a role, the stored policy and the store's data mode together decide access.
 * check_role_capability is called in two forms: with a capability, which a role table or a bundle
 * switch decides, and with a privilege, which depends on the role's bundle. Two answers are kept
 * apart: ZEVADEV_AUTH_FORBIDDEN when the state was read and says no, and ZEVADEV_ACCESS_UNKNOWN
 * when it cannot be read or a capability needs a bundle that is missing. Each case gets a new
 * fixture, so policy rows and mode changes do not carry over.
 */
#include "zevadev/desktop_cloud/role_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fenced_fixture.hpp"
#include "zevadev/desktop_cloud/cloud_errors.hpp"

namespace zevadev::desktop_cloud {
namespace {

using desktop_runtime::WorkspaceCapability;
using model::WorkspaceRole;
using testing::exec_sql;
using testing::FencedFixture;

// The argument becomes the roleBundles value as it stands, keyed by role name. The case whose
// policy leaves out the other two members is answered with ZEVADEV_ACCESS_UNKNOWN, so they are
// needed here.
std::string policy_with_bundles(const std::string& bundles) {
    return R"({"providersAllowed":{},"toolClasses":{},"roleBundles":)" + bundles + "}";
}

TEST(CheckRoleCapability, TheRoleTableAndThePolicyDecide) {
    struct Case {
        const char* name;
        bool local;          // a local workspace instead of a cloud-linked one
        std::string policy;  // stored policy text; empty: no row
        WorkspaceRole role;
        WorkspaceCapability capability;
        std::string code;  // empty: allowed
    };
    // Used with ManageTeam, which it grants, and with Capability3, which stays refused, so one
    // switch does not open other codes.
    const std::string admin_team = policy_with_bundles(R"({"admin":{"canManageTeam":true}})");
    const std::string viewer_team = policy_with_bundles(R"({"viewer":{"canManageTeam":true}})");
    // Serves two cases. For Edit only the presence of the bundle matters, since the table then
    // decides; for ManageTeam the false switch itself refuses.
    const std::string editor_bundle = policy_with_bundles(R"({"editor":{"canManageTeam":false}})");
    // Without a policy row a viewer's Read passes and a viewer's Edit is forbidden, both by the
    // table alone. An editor's Edit is unknown instead, because it waits on a bundle that is not
    // there. Unreadable policy text stops even an owner's Read.
    const std::vector<Case> cases = {
        {"the local owner holds every code", true, "", WorkspaceRole::Owner,
         WorkspaceCapability::Capability3, ""},
        {"a viewer reads without a bundle", false, "", WorkspaceRole::Viewer,
         WorkspaceCapability::Read, ""},
        {"an analyst reads without a bundle", false, "", WorkspaceRole::Analyst,
         WorkspaceCapability::Read, ""},
        {"a viewer may not edit", false, "", WorkspaceRole::Viewer, WorkspaceCapability::Edit,
         "ZEVADEV_AUTH_FORBIDDEN"},
        {"an agent may not read", false, "", WorkspaceRole::Agent, WorkspaceCapability::Read,
         "ZEVADEV_AUTH_FORBIDDEN"},
        {"a client may not read", false, "", WorkspaceRole::Client, WorkspaceCapability::Read,
         "ZEVADEV_AUTH_FORBIDDEN"},
        {"an editor's edit needs the bundle that is missing", false, "", WorkspaceRole::Editor,
         WorkspaceCapability::Edit, "ZEVADEV_ACCESS_UNKNOWN"},
        {"an editor's edit with a bundle follows the table", false, editor_bundle,
         WorkspaceRole::Editor, WorkspaceCapability::Edit, ""},
        {"a bundle switch grants the admin", false, admin_team, WorkspaceRole::Admin,
         WorkspaceCapability::ManageTeam, ""},
        {"a bundle switch that is off refuses", false, editor_bundle, WorkspaceRole::Editor,
         WorkspaceCapability::ManageTeam, "ZEVADEV_AUTH_FORBIDDEN"},
        {"a bundle switch widens the viewer", false, viewer_team, WorkspaceRole::Viewer,
         WorkspaceCapability::ManageTeam, ""},
        {"a code the table decides ignores the bundle", false, admin_team, WorkspaceRole::Admin,
         WorkspaceCapability::Capability3, "ZEVADEV_AUTH_FORBIDDEN"},
        {"an unreadable policy", false, "{not json", WorkspaceRole::Owner,
         WorkspaceCapability::Read, "ZEVADEV_ACCESS_UNKNOWN"},
        {"a policy without its required members", false, R"({"roleBundles":{}})",
         WorkspaceRole::Viewer, WorkspaceCapability::Read, "ZEVADEV_ACCESS_UNKNOWN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FencedFixture f;
        if (c.local) {
            // Only the data mode changes; the instance id stays inst_1. The mode is therefore what
            // makes the workspace count as local.
            exec_sql(f.db(), "UPDATE sync_workspace_state SET data_mode = 'local_only'");
        }
        if (!c.policy.empty()) {
            // The JSON uses double quotes only, so it can stand between the single quotes of the
            // SQL without escaping.
            exec_sql(f.db(), "INSERT INTO agent_workspace_policy VALUES ('" +
                                 f.db().workspace_id() + "', '" + c.policy + "', 0, 'cloud')");
        }
        auto checked = check_role_capability(f.db(), c.role, c.capability);
        if (c.code.empty()) {
            // The streamed error() is evaluated only when the expectation fails, so it is not read
            // while a value is held.
            EXPECT_TRUE(checked.has_value()) << checked.error().code;
        } else {
            // Has to be an ASSERT, because the next line reads error(). It leaves the whole test,
            // so the remaining cases do not run after such a failure.
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().code, c.code);
        }
    }
}

TEST(CheckRoleCapability, APrivilegeIsItsBundleSwitch) {
    struct Case {
        const char* name;
        bool local;
        std::string policy;
        WorkspaceRole role;
        RolePrivilege privilege;
        std::string code;  // empty: allowed
    };
    // Gives three answers: the admin may export, the same admin may not invite members because
    // that switch is absent, and an editor gets nothing from a bundle of another role.
    const std::string admin_export = policy_with_bundles(R"({"admin":{"canExport":true}})");
    // A bundle without a single switch. For an owner it is enough that the bundle exists, while an
    // admin needs the switch itself.
    const std::string owner_none = policy_with_bundles(R"({"owner":{}})");
    // A missing bundle means forbidden here, for an owner too, whereas the editor's Edit
    // capability above answers unknown in the same situation.
    const std::vector<Case> cases = {
        {"the local owner holds every privilege", true, "", WorkspaceRole::Owner,
         RolePrivilege::DeleteWorkspace, ""},
        {"the switch grants the admin", false, admin_export, WorkspaceRole::Admin,
         RolePrivilege::Export, ""},
        {"another switch of the same bundle is off", false, admin_export, WorkspaceRole::Admin,
         RolePrivilege::InviteMembers, "ZEVADEV_AUTH_FORBIDDEN"},
        {"an owner with a bundle holds them all", false, owner_none, WorkspaceRole::Owner,
         RolePrivilege::Export, ""},
        {"a role without a bundle holds none", false, admin_export, WorkspaceRole::Editor,
         RolePrivilege::Export, "ZEVADEV_AUTH_FORBIDDEN"},
        {"nor does an owner without one", false, "", WorkspaceRole::Owner, RolePrivilege::Export,
         "ZEVADEV_AUTH_FORBIDDEN"},
        {"an unreadable policy", false, "{not json", WorkspaceRole::Admin, RolePrivilege::Export,
         "ZEVADEV_ACCESS_UNKNOWN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FencedFixture f;
        if (c.local) {
            // In cloud mode an owner without a bundle is refused Export. A local owner needs no
            // bundle, which is why the first case passes with no policy stored.
            exec_sql(f.db(), "UPDATE sync_workspace_state SET data_mode = 'local_only'");
        }
        if (!c.policy.empty()) {
            exec_sql(f.db(), "INSERT INTO agent_workspace_policy VALUES ('" +
                                 f.db().workspace_id() + "', '" + c.policy + "', 0, 'cloud')");
        }
        auto checked = check_role_capability(f.db(), c.role, c.privilege);
        if (c.code.empty()) {
            EXPECT_TRUE(checked.has_value()) << checked.error().code;
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().code, c.code);
        }
    }
}

TEST(CheckRoleCapability, AnUnreadableAccessStateIsUnknownNotARefusal) {
    struct Case {
        const char* name;
        std::string arrange;
    };
    // The first case leaves both tables readable and adds only the pending marker; the other two
    // drop a table that the check reads.
    const std::vector<Case> cases = {
        {"a served policy still being applied",
         "INSERT INTO storage_metadata (key, value) VALUES ('served_policy_pending', 't')"},
        {"no data mode table", "DROP TABLE sync_workspace_state"},
        {"no policy table", "DROP TABLE agent_workspace_policy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FencedFixture f;
        exec_sql(f.db(), c.arrange);
        // The first test allows this same request on an untouched store with no policy row, so the
        // arranged statement alone makes it fail.
        auto checked =
            check_role_capability(f.db(), WorkspaceRole::Viewer, WorkspaceCapability::Read);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), cloud_errors::kAccessUnknown);
        // Written out besides the constant, so that a change of wording in the constant fails here
        // as well.
        EXPECT_EQ(checked.error().message,
                  "Couldn't check your access to this workspace. Try again.");
    }
}

}  // namespace
}  // namespace zevadev::desktop_cloud
