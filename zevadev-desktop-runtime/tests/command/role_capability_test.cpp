/*
 * Checks role_grants_capability for seven roles against each of the ten capability codes, then
 * checks that the first code past the end is refused even to Owner, who holds all ten.
 */
#include "zevadev/desktop_runtime/command/role_capability.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zevadev::desktop_runtime {
namespace {

using model::WorkspaceRole;

TEST(RoleGrantsCapability, EachRoleHoldsItsRowOfTheTable) {
    // One character per capability code 0..9: 'y' granted.
    struct Row {
        WorkspaceRole role;
        std::string granted;
    };
    // The position in the string is the capability code: Admin's "yyynyyyyyy" lacks code 3 alone,
    // and Editor's "yynnnnnnnn" grants codes 0 and 1. A new capability needs one more character in
    // each row and a higher loop bound.
    const Row rows[] = {
        {WorkspaceRole::Owner, "yyyyyyyyyy"},   {WorkspaceRole::Admin, "yyynyyyyyy"},
        {WorkspaceRole::Editor, "yynnnnnnnn"},  {WorkspaceRole::Viewer, "ynnnnnnnnn"},
        {WorkspaceRole::Analyst, "ynnnnnnnnn"}, {WorkspaceRole::Agent, "nnnnnnnnnn"},
        {WorkspaceRole::Client, "nnnnnnnnnn"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(model::workspace_role_text(row.role)));
        for (unsigned code = 0; code < 10; ++code) {
            EXPECT_EQ(role_grants_capability(row.role, static_cast<WorkspaceCapability>(code)),
                      row.granted[code] == 'y')
                << "code " << code;
        }
    }
}

TEST(RoleGrantsCapability, ACodeOutsideTheTableIsNeverGranted) {
    EXPECT_FALSE(
        role_grants_capability(WorkspaceRole::Owner, static_cast<WorkspaceCapability>(10)));
}

}  // namespace
}  // namespace zevadev::desktop_runtime
