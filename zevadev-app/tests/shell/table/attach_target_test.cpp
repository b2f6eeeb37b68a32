// The cloud workspace that the open local workspace may be attached to.
#include "shell/table/attach_target.hpp"

#include <gtest/gtest.h>

namespace zevadev::app {
namespace {

// Gives every field the cases do not vary a fixed value, so within a case only the id, the status,
// the role and the order in the list can decide the choice.
HostedWorkspace hosted(std::string id, std::string status, std::string role) {
    return HostedWorkspace{std::move(id), "inst", "Team", std::move(status), std::move(role), 1};
}

// Role is weighed before status: in the first case the active "a" is passed over because the
// account is only its editor, which leaves the suspended "s" it owns. List order decides only
// between equals, as with "a1" and "a2".
TEST(FindAttachTarget, ChoosesAnActiveThenASuspendedWorkspaceTheAccountControls) {
    const std::vector<WorkspaceMenuEntry> local = {{"ws_local", "Mine", true, false}};
    struct Case {
        const char* name;
        std::vector<HostedWorkspace> hosted;
        // Empty when no hosted workspace qualifies.
        std::optional<std::string> chosen;
    } cases[] = {
        {"owner of a suspended, editor of an active",
         {hosted("a", "active", "editor"), hosted("s", "suspended", "owner")},
         "s"},
        {"admin of two active: the first",
         {hosted("a1", "active", "admin"), hosted("a2", "active", "admin")},
         "a1"},
        {"active wins over an earlier suspended",
         {hosted("s", "suspended", "owner"), hosted("a", "active", "owner")},
         "a"},
        {"status compared exactly", {hosted("a", "Active", "owner")}, std::nullopt},
        {"unknown role skipped",
         {hosted("x", "active", "superuser"), hosted("a", "active", "admin")},
         "a"},
        {"viewer only", {hosted("a", "active", "viewer")}, std::nullopt},
        {"none hosted", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Even "none hosted" becomes a present list with no entries, unlike the absent list in the
        // next test.
        const std::optional<std::vector<HostedWorkspace>> list = c.hosted;
        const auto got = find_attach_target({true, false, &local, &list});
        EXPECT_EQ(got ? std::optional(got->workspace_id) : std::nullopt, c.chosen) << c.name;
    }
}

TEST(FindAttachTarget, NothingForALinkedCloudOrUnmarkedWorkspace) {
    // This one entry qualifies by itself, so each refusal below comes from the single argument
    // that differs from the accepted first call.
    const std::optional<std::vector<HostedWorkspace>> list =
        std::vector{hosted("a", "active", "owner")};
    const std::vector<WorkspaceMenuEntry> local = {{"ws", "Mine", true, false}};
    const std::vector<WorkspaceMenuEntry> unmarked = {{"ws", "Mine", false, false}};
    // The first entry equals the one in `local`; only the second, with the same id, brings the
    // refusal.
    const std::vector<WorkspaceMenuEntry> also_cloud = {{"ws", "Mine", true, false},
                                                        {"ws", "Mine", false, true}};
    EXPECT_TRUE(find_attach_target({true, false, &local, &list}));
    EXPECT_FALSE(find_attach_target({true, true, &local, &list})) << "already linked";
    EXPECT_FALSE(find_attach_target({false, false, &local, &list})) << "no workspace open";
    EXPECT_FALSE(find_attach_target({true, false, &unmarked, &list})) << "no current entry";
    EXPECT_FALSE(find_attach_target({true, false, &also_cloud, &list})) << "a cloud workspace";
    // The pointer passed is still valid; it is the optional behind it that holds no list.
    const std::optional<std::vector<HostedWorkspace>> absent;
    EXPECT_FALSE(find_attach_target({true, false, &local, &absent}));
}

}  // namespace
}  // namespace zevadev::app
