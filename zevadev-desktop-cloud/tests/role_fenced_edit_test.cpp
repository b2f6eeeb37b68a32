/*
 * Checks which bodies run_role_fenced_edit runs, which error comes back and under which operation
 * name the time is recorded. Refusals fall into two stages: a missing credential or a store that
 * does not fit the claim leaves no timing, while a refusal by role or policy, like an error of the
 * body itself, leaves one. The timing table lies outside the fixture, so counts under local_edit
 * are compared with a reading taken before the call.
 */
#include "zevadev/desktop_cloud/role_fenced_edit.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fenced_fixture.hpp"

namespace zevadev::desktop_cloud {
namespace {

using desktop_runtime::WorkspaceCapability;
using testing::exec_sql;
using testing::FencedFixture;

// Number of times recorded under the label, or 0 for a label not yet used. The table is kept in a
// local so that the iterator stays valid until the size is read.
std::size_t timings_under(std::string_view label) {
    const auto table = desktop_runtime::op_timing_table();
    const auto it = table.find(label);
    return it == table.end() ? 0 : it->second.size();
}

// A body that counts its runs and answers the store's workspace id.
struct CountingBody {
    // A pointer, so copies of the body still count into the test's own variable, even from a const
    // call. That variable has to outlive the call.
    int* runs;
    std::expected<std::string, model::StorageError> operator()(
        const storage::StoreHandle& store) const {
        ++*runs;
        return store.workspace_id();
    }
};

TEST(RunRoleFencedEdit, RunsTheBodyUnderLocalEditAndRestoresTheName) {
    FencedFixture f;
    int runs = 0;
    const auto before = timings_under("local_edit");
    auto result =
        run_role_fenced_edit(f.workspace(), WorkspaceCapability::Read, CountingBody{&runs});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, f.db().workspace_id());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(timings_under("local_edit"), before + 1);
    // With no enclosing operation, the label lasts only as long as the call.
    EXPECT_FALSE(desktop_runtime::current_op_label().has_value());
}

TEST(RunRoleFencedEdit, AnEnclosingOperationKeepsItsName) {
    FencedFixture f;
    int runs = 0;
    const auto local_before = timings_under("local_edit");
    {
        // The block ends the outer label before the timings are read. One entry in total then
        // shows that the nested edit adds no second one.
        desktop_runtime::OpLabelScope outer("t_fenced_outer");
        auto result =
            run_role_fenced_edit(f.workspace(), WorkspaceCapability::Read, CountingBody{&runs});
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(desktop_runtime::current_op_label(), "t_fenced_outer");
    }
    // A fixed 1 works because this label is used nowhere else in these tests, whereas local_edit
    // is shared with them and needs the earlier count.
    EXPECT_EQ(timings_under("t_fenced_outer"), 1u);
    EXPECT_EQ(timings_under("local_edit"), local_before);
}

TEST(RunRoleFencedEdit, RefusalsAndWhetherTheirTimeIsRecorded) {
    struct Case {
        const char* name;
        std::string role;
        std::function<void(FencedFixture&)> arrange;
        WorkspaceCapability capability;
        std::string code;
        bool timed;  // the operation step ran, so its time is recorded
    };
    using F = FencedFixture;
    // The first four cases fail before the operation step and are not timed. The last three pass
    // the credential and store checks and are refused by role or policy with the step already
    // running.
    const std::vector<Case> cases = {
        {"the role lookup refuses", "editor", [](F& f) { f.fence->member_role.reset(); },
         WorkspaceCapability::Read, "ZEVADEV_DEVICE_CREDENTIAL_UNAVAILABLE", false},
        {"a store of another instance", "editor",
         [](F& f) { exec_sql(f.db(), "UPDATE workspaces SET instance_id = 'inst_9'"); },
         WorkspaceCapability::Read, "ZEVADEV_AUTH_UNAUTHORIZED", false},
        {"a store in another mode", "editor",
         [](F& f) {
             // The claim still says cloud_primary, so this refusal shows that the mode is read
             // from the store itself.
             exec_sql(f.db(), "UPDATE sync_workspace_state SET data_mode = 'local_cache'");
         },
         WorkspaceCapability::Read, "ZEVADEV_AUTH_UNAUTHORIZED", false},
        {"an unreadable store", "editor",
         [](F& f) { exec_sql(f.db(), "DROP TABLE sync_workspace_state"); },
         WorkspaceCapability::Read, "ZEVADEV_INTERNAL_ERROR", false},
        {"a viewer's change", "viewer", [](F&) {}, WorkspaceCapability::Edit,
         "ZEVADEV_AUTH_FORBIDDEN", true},
        {"an agent's read", "agent", [](F&) {}, WorkspaceCapability::Read, "ZEVADEV_AUTH_FORBIDDEN",
         true},
        {"an unreadable policy", "viewer",
         [](F& f) {
             // A lone bracket is not valid JSON. The role policy tests let a viewer read without
             // any policy row, so the stored text is what causes the refusal here.
             exec_sql(f.db(), "INSERT INTO agent_workspace_policy VALUES ('" +
                                  f.db().workspace_id() + "', '[', 0, 'cloud')");
         },
         WorkspaceCapability::Read, "ZEVADEV_ACCESS_UNKNOWN", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FencedFixture f(c.role);
        // Runs after the constructor has set up a working workspace, so each case breaks one thing
        // in it.
        c.arrange(f);
        int runs = 0;
        const auto before = timings_under("local_edit");
        auto result = run_role_fenced_edit(f.workspace(), c.capability, CountingBody{&runs});
        ASSERT_FALSE(result.has_value());
        ASSERT_TRUE(result.error().is_user());
        EXPECT_EQ(result.error().user().code, c.code);
        EXPECT_EQ(runs, 0) << "a refused operation never runs";
        // For a timed case the count goes up by one although the body did not run; the step is
        // timed, not the body.
        EXPECT_EQ(timings_under("local_edit"), before + (c.timed ? 1 : 0));
        EXPECT_FALSE(desktop_runtime::current_op_label().has_value());
    }
}

TEST(RunRoleFencedEdit, AStoreErrorOfTheBodyPassesThroughAndIsTimed) {
    FencedFixture f;
    const auto before = timings_under("local_edit");
    auto result = run_role_fenced_edit(
        f.workspace(), WorkspaceCapability::Read,
        [](const storage::StoreHandle&) -> std::expected<int, model::StorageError> {
            return std::unexpected(model::StorageError::invalid_value("view"));
        });
    ASSERT_FALSE(result.has_value());
    // The body's error stays a storage error. An unreadable store, by contrast, is turned into the
    // user error ZEVADEV_INTERNAL_ERROR before the body is reached.
    ASSERT_TRUE(result.error().is_storage());
    EXPECT_EQ(result.error().display(), "invalid view");
    EXPECT_EQ(timings_under("local_edit"), before + 1);
}

}  // namespace
}  // namespace zevadev::desktop_cloud
