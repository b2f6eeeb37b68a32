// The views list's commands through every kind of workspace access: their exact sentences when
// refused, and the views with the shown one when they run.
#include "shell/table/panels/view_command_run.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "../cloud_test_store.hpp"

namespace zevadev::app {
namespace {

namespace vc = desktop_runtime::view_command;

// Each case builds its own store, bends it if needed, then runs one command through either a
// preview or a fenced access.
TEST(ViewCommandRun, EachAccessKindGivesItsSentenceOrTheViews) {
    struct Case {
        const char* name;
        const char* role;
        // Changes the store before the command runs; nullptr leaves it as built.
        std::function<void(testing::CloudStore&)> arrange;
        bool preview;
        desktop_runtime::ViewCommand command;
        // nullopt does not mean success. It means no exact sentence is checked, which covers both
        // the case that succeeds and the blank name, where any non-empty error will do.
        std::optional<std::string> error;
        // Zero marks a case that must be refused; otherwise this is the number of tabs expected
        // afterwards.
        std::size_t views;
    };
    // Both preview cases expect this same sentence. Choosing a view is refused too, even though it
    // does not count as a change in the classification test below.
    const std::string opening =
        "This workspace is still opening. Changes are available once it has opened.";
    const std::string revoked = "Access changed before this could run. Try again.";
    const Case cases[] = {
        {"an editor creates", "editor", nullptr, false, vc::Create{"Mine"}, std::nullopt, 2},
        {"still opening: a rename", "editor", nullptr, true, vc::Rename{"x", "New"}, opening, 0},
        {"still opening: even a choice", "editor", nullptr, true, vc::SetActive{"x"}, opening, 0},
        {"access revoked", "editor",
         [](testing::CloudStore& c) { c.account->fields.account_epoch += 1; }, false,
         vc::Create{"Mine"}, revoked, 0},
        {"signed out", "editor",
         [](testing::CloudStore& c) { c.account->fields.subject.reset(); }, false,
         vc::Create{"Mine"}, "Sign in required.", 0},
        {"the store refuses a blank name", "editor", nullptr, false, vc::Create{""},
         std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store per case keeps a bumped epoch or a cleared subject from leaking into the
        // next one.
        auto cloud = testing::cloud_store(1, c.role);
        ASSERT_TRUE(cloud.s);
        testing::serve_role_policy(cloud);
        // An empty std::function throws when called, so cases without an arrangement must be
        // skipped here.
        if (c.arrange) c.arrange(cloud);
        // The preview arm is wrapped explicitly so that both arms of the conditional can settle on
        // one access type.
        const WorkspaceStoreAccess access =
            c.preview ? WorkspaceStoreAccess(PreviewStoreAccess{cloud.s->workspace.writer})
                      : cloud.fenced();
        auto result = execute_view_command(access, cloud.s->table.id, c.command);
        if (c.views == 0) {
            // The error may only be read once the result is known to hold no value. A failed
            // ASSERT leaves the whole test, so later cases do not run either.
            ASSERT_FALSE(result.has_value());
            if (c.error) {
                EXPECT_EQ(result.error(), *c.error);
            }
            EXPECT_FALSE(result.error().empty());
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error();
        ASSERT_EQ(result->tabs.size(), c.views);
        // Creating a view also makes it the active one, so the shown tab must carry the new name
        // and not that of the view the store began with.
        EXPECT_EQ(result->tabs[result->active_index].name, "Mine") << "the new view is shown";
    }
}

// Reordering counts as no change even though it carries a list of views, just as choosing one
// does.
TEST(ViewCommandRun, OnlyChoosingAndOrderingAreNotChanges) {
    EXPECT_TRUE(is_mutating_view_command(vc::Create{"a"}));
    EXPECT_TRUE(is_mutating_view_command(vc::Rename{"v", "a"}));
    EXPECT_TRUE(is_mutating_view_command(vc::Duplicate{"v"}));
    EXPECT_TRUE(is_mutating_view_command(vc::Delete{"v"}));
    EXPECT_FALSE(is_mutating_view_command(vc::SetActive{"v"}));
    EXPECT_FALSE(is_mutating_view_command(vc::Reorder{{"v"}}));
}

// Runs create, delete and choose in sequence on one store, so each step relies on what the step
// before left behind.
TEST(ViewCommandRun, ALocalWorkspaceRunsTheCommandsInTheStore) {
    auto made = testing::make_grid_test_store(1);
    ASSERT_TRUE(made.has_value()) << made.error();
    // The first dereference unwraps the result and the second reaches the store it holds, so this
    // reference is valid only while made is alive.
    auto& s = **made;
    const auto access = local_store_access(s.workspace, s.access);
    auto created = execute_view_command(access, s.table.id, vc::Create{"Second"});
    ASSERT_TRUE(created.has_value()) << created.error();
    // Guards the indexing of both tabs on the next line.
    ASSERT_EQ(created->tabs.size(), 2u);
    const std::string default_id = created->tabs[0].id, second_id = created->tabs[1].id;
    // The new view is placed after the default one and becomes active, which sets up the deletion
    // of a shown view.
    EXPECT_EQ(created->active_index, 1u);
    // Deleting the shown view shows the default one again.
    auto deleted = execute_view_command(access, s.table.id, vc::Delete{second_id});
    ASSERT_TRUE(deleted.has_value()) << deleted.error();
    ASSERT_EQ(deleted->tabs.size(), 1u);
    EXPECT_EQ(deleted->tabs[deleted->active_index].id, default_id);
    // The id was valid until the deletion, so this checks that a leftover id gives an error
    // instead of selecting some other view.
    auto gone = execute_view_command(access, s.table.id, vc::SetActive{second_id});
    EXPECT_FALSE(gone.has_value()) << "a view that is gone";
}

}  // namespace
}  // namespace zevadev::app
