// A new workspace made from the account menu as a new user does it, on the headless harness over
// a real data folder: the dialog's checks, a refused name kept for correction, the switch to the
// new workspace, and a row of the menu opening another workspace.
#include "shell/account/new_workspace_dialog.hpp"

#include <gtest/gtest.h>

#include "shell/account/workspace_switch.hpp"
#include "shell/shell.hpp"
#include "shell/shell_window_fixture.hpp"
#include "zevadev/storage/registry_operations.hpp"

namespace zevadev::app {
namespace {

// Drives the dialog by element ids and reads the outcome from the shell's state. Each click or
// typing is followed by settle() before the next lookup, an order to keep in new tests.
class NewWorkspaceDialogTest : public ShellFrameTest {
protected:
    std::string open_name() {
        return shell_.read([](const Shell& s) {
            return s.open_workspace ? s.open_workspace->name : std::string("<none>");
        });
    }
    // A failing ASSERT returns from this helper only, not from the test that called it: the test
    // goes on, with the failure recorded.
    void open_dialog() {
        ASSERT_TRUE(h_->click("account-menu"));
        settle();
        ASSERT_TRUE(h_->click("workspace-create"));
        settle();
        ASSERT_TRUE(h_->find("new-workspace-modal"));
    }
};

TEST_F(NewWorkspaceDialogTest, ANewWorkspaceIsCreatedFromTheAccountMenuAndOpened) {
    make_tables({"Leads"});
    open();
    ASSERT_EQ(open_name(), "My Workspace");
    // Gives the later check for its absence a meaning: the row count is on screen now and must be
    // gone once Sales is open.
    ASSERT_TRUE(h_->find("status-rows"));
    open_dialog();
    EXPECT_TRUE(h_->find("create-workspace-submit")->disabled) << "no name yet";
    // Typing adds to what the field holds. These three blanks stay in front of the next text,
    // which gives "   my workspace" below.
    h_->type("   ");
    settle();
    EXPECT_TRUE(h_->find("create-workspace-submit")->disabled) << "blanks are no name";

    // The default workspace's name, in other letters: refused, the dialog keeps the name.
    h_->type("my workspace");
    settle();
    ASSERT_TRUE(h_->click("create-workspace-submit"));
    settle();
    // The name is compared trimmed and without regard to case, so "   my workspace" collides with
    // "My Workspace".
    EXPECT_EQ(text("create-workspace-error"), kWorkspaceNameRefused);
    EXPECT_EQ(text("create-workspace-name"), "   my workspace");
    EXPECT_EQ(open_name(), "My Workspace");

    // The refused text is still in the field, so this makes "   my workspace two", a name no
    // workspace has.
    h_->type(" two");
    settle();
    ASSERT_TRUE(h_->click("create-workspace-submit"));
    settle();
    EXPECT_FALSE(h_->find("new-workspace-modal")) << "the dialog closes after the creation";
    EXPECT_EQ(open_name(), "my workspace two") << "the name is stored trimmed";

    open_dialog();
    // The dialog must open with an empty name: text left from the last creation would end up in
    // front of "Sales".
    h_->type("  Sales  ");
    settle();
    ASSERT_TRUE(h_->click("create-workspace-submit"));
    settle();
    EXPECT_EQ(open_name(), "Sales");
    EXPECT_FALSE(h_->find("status-rows")) << "no row count of the workspace before";

    // The menu lists the three, the open one marked; another row opens its workspace.
    ASSERT_TRUE(h_->click("account-menu"));
    settle();
    const auto rows = h_->find_prefix("account-workspace:");
    ASSERT_EQ(rows.size(), 3u);
    // The test knows only the prefix of a row's id, so it finds the row by its text and keeps the
    // id for the click.
    std::string first_id;
    for (const auto& row : rows) {
        EXPECT_EQ(row.checked, row.text == "Sales") << row.text;
        if (row.text == "My Workspace") first_id = row.id;
    }
    ASSERT_FALSE(first_id.empty());
    ASSERT_TRUE(h_->click(first_id));
    settle();
    EXPECT_EQ(open_name(), "My Workspace");
    // Asks the storage layer over the data folder instead of the shell, so the three workspaces
    // are checked as stored and not just as shown.
    auto listed = storage::list_workspaces(folder_);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ(listed->front().name, "My Workspace") << "the switch is the registry's active entry";
}

TEST_F(NewWorkspaceDialogTest, ASuccessWhileAnotherSwitchRunsAddsTheWorkspaceWithoutOpeningIt) {
    open();
    open_dialog();
    h_->type("Sales");
    settle();
    // Set by hand to an id that none of the workspaces here has, and before the submit, so the
    // creation finishes while a switch is still pending. The new entry joins the list, but the
    // open workspace stays.
    change([](Shell& s) { s.workspace_list.switching_to = "ws_elsewhere"; });
    ASSERT_TRUE(h_->click("create-workspace-submit"));
    settle();
    EXPECT_FALSE(h_->find("new-workspace-modal"));
    EXPECT_EQ(open_name(), "My Workspace");
    const auto names = shell_.read([](const Shell& s) {
        std::vector<std::string> out;
        for (const auto& e : s.workspace_list.entries) out.push_back(e.name);
        return out;
    });
    EXPECT_EQ(names, (std::vector<std::string>{"My Workspace", "Sales"}));
}

TEST(CreateWorkspaceInBackground, NamesAndLimitsAreRefusedWithOneSentence) {
    zevadev::testing::TempDir dir;
    const auto folder = dir.path() / "data";
    // Needed first: the last check of this test shows that a folder never loaded this way gives
    // kWorkspaceNotCreated.
    ASSERT_TRUE(storage::load_workspace_registry(folder).has_value());
    const std::optional<std::string> alice = "user_alice", bob = "user_bob";
    struct Case {
        const char* name;
        std::string typed;
        std::optional<std::string> subject;
        std::string error;  // empty: created
    };
    // The cases share one registry and depend on their order: "SALES" is refused because "Sales"
    // was created just before for the same account, while another account may use that name. 120
    // characters is the longest name taken.
    const std::vector<Case> cases = {
        {"120 characters", std::string(120, 'a'), alice, ""},
        {"121 characters", std::string(121, 'b'), alice, kWorkspaceNameRefused},
        {"a name of the account", "Sales", alice, ""},
        {"the same name in other letters", "SALES", alice, kWorkspaceNameRefused},
        {"the same name for another account", "Sales", bob, ""},
        {"a malformed subject", "Other", std::string("not a subject\n"), kWorkspaceNameRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = create_workspace_in_background(folder, c.typed, c.subject);
        if (c.error.empty()) {
            auto* created = std::get_if<NewWorkspaceCreated>(&outcome);
            // The streamed part is evaluated only when the assertion fails, so std::get is not
            // reached while the outcome holds a creation.
            ASSERT_NE(created, nullptr) << std::get<NewWorkspaceFailed>(outcome).message;
            EXPECT_TRUE(created->workspace_id.starts_with("ws_"));
            // The new workspace is in the returned list but not marked current: creating it
            // doesn't switch to it.
            EXPECT_TRUE(std::ranges::any_of(created->entries, [&](const auto& e) {
                return e.workspace_id == created->workspace_id && !e.current;
            }));
        } else {
            auto* failed = std::get_if<NewWorkspaceFailed>(&outcome);
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(failed->message, c.error);
        }
    }
    // Up to 32 workspaces in all.
    for (int k = 0;; ++k) {
        // The cases above already took some of the places, so the loop runs to the first refusal
        // instead of a fixed count. The bound of 40 ends it if no refusal comes.
        auto outcome = create_workspace_in_background(folder, "W" + std::to_string(k), alice);
        if (auto* failed = std::get_if<NewWorkspaceFailed>(&outcome)) {
            EXPECT_EQ(failed->message, kWorkspaceNameRefused);
            break;
        }
        ASSERT_LT(k, 40);
    }
    EXPECT_EQ(storage::list_workspaces(folder)->size(), storage::max_workspace_entries);

    // The same name would be fine in a loaded registry, so this failure gets its own sentence
    // rather than the one for refused names.
    auto no_registry = create_workspace_in_background(dir.path() / "empty", "Sales", alice);
    ASSERT_TRUE(std::holds_alternative<NewWorkspaceFailed>(no_registry));
    EXPECT_EQ(std::get<NewWorkspaceFailed>(no_registry).message, kWorkspaceNotCreated);
}

}  // namespace
}  // namespace zevadev::app
