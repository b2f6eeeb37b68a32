// "Import CSV" of the create-table menu on the headless harness over a real local workspace:
// the new table dialog names the table, makes it the open table and hands it to the import.
#include <gtest/gtest.h>

#include "shell/shell.hpp"
#include "shell/shell_window_fixture.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

class NewTableDialogTest : public ShellFrameTest {
protected:
    // Opens the window with an import entry point that records the table it is given.
    void open_with_import() {
        // The window must be open first, because the import action is replaced on the shell that
        // open builds.
        open();
        change([this](Shell& s) {
            s.table_bar.actions.open_csv_import = [this](Shell&, const std::string& id,
                                                         ui::Window&) { imported.push_back(id); };
        });
    }
    // The trigger differs with the workspace: "add-table" when it has tables, "create-first-table"
    // when it is empty. The menu is settled before its CSV entry is clicked, since the entry has
    // to be drawn to be found.
    void open_dialog(const char* trigger) {
        ASSERT_TRUE(h_->click(trigger));
        settle();
        ASSERT_TRUE(h_->click("create-csv-table"));
        settle();
        ASSERT_TRUE(h_->find("new-table-modal"));
    }
    // Ids in the order they were handed over; the size shows how often the import was started.
    std::vector<std::string> imported;
};

TEST_F(NewTableDialogTest, NamedTableIsCreatedOpenedAndHandedToTheImport) {
    make_tables({"Accounts"});
    open_with_import();
    open_dialog("add-table");
    EXPECT_EQ(text("create-table-name"), "Table name") << "the placeholder of an empty name";
    EXPECT_TRUE(h_->find("create-table-submit")->disabled);
    h_->type("   ");
    settle();
    EXPECT_TRUE(h_->find("create-table-submit")->disabled) << "a name of spaces is no name";
    // Enter must respect the same rule as the disabled button, so the dialog stays open.
    h_->keystroke("enter");
    settle();
    EXPECT_TRUE(h_->find("new-table-modal"));

    // The three spaces are still in the input, so it now holds "   Leads  ", and the table name
    // loses the blanks at both ends.
    h_->type("Leads  ");
    settle();
    EXPECT_FALSE(h_->find("create-table-submit")->disabled);
    ASSERT_TRUE(h_->click("create-table-submit"));
    (void)h_->click("create-table-submit");  // a second press while busy starts nothing
    settle();
    EXPECT_FALSE(h_->find("new-table-modal"));
    EXPECT_EQ(text("grid-table-name"), "Leads");
    // One entry shows that the second press neither created nor handed over another table.
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(shell_.read([](const Shell& sh) { return sh.active_table_entry()->id; }), imported[0]);
    std::vector<std::string> names;
    for (const auto& item : h_->find_prefix("table:")) names.push_back(item.text);
    EXPECT_EQ(names, (std::vector<std::string>{"Accounts", "Leads"}));
}

TEST_F(NewTableDialogTest, AFailedCreationKeepsTheDialogWithItsMessage) {
    open_with_import();
    open_dialog("create-first-table");
    // The limit is 80 characters. With 81 the button is still enabled, so the refusal comes from
    // the creation itself and is shown as the dialog's message.
    h_->type(std::string(81, 'n'));
    settle();
    ASSERT_TRUE(h_->click("create-table-submit"));
    settle();
    ASSERT_TRUE(h_->find("new-table-modal"));
    EXPECT_EQ(text("create-table-error"), "invalid table name");
    // The button is no longer busy after a failure, so the user can correct the name and submit
    // again.
    EXPECT_FALSE(h_->find("create-table-submit")->disabled);
    EXPECT_TRUE(imported.empty());

    // One character less gives 80, the longest accepted name.
    h_->keystroke("backspace");
    settle();
    h_->keystroke("enter");  // the confirm runs the same submission
    settle();
    EXPECT_FALSE(h_->find("new-table-modal"));
    ASSERT_EQ(imported.size(), 1u);
    const std::string shown = shell_.read([](const Shell& sh) {
        // The entry is null when no table is open; the empty text then fails the comparison
        // instead of crashing the test.
        const auto* entry = sh.active_table_entry();
        return entry ? entry->name : std::string();
    });
    EXPECT_EQ(shown, std::string(80, 'n'));
}

// The webhook entry of the same menu opens its own dialog, which is refused in a local workspace
// before a table is made.
TEST_F(NewTableDialogTest, AWebhookTableInALocalWorkspaceAsksToSyncAndMakesNothing) {
    make_tables({"Accounts"});
    open();
    ASSERT_TRUE(h_->click("add-table"));
    settle();
    EXPECT_EQ(text("create-webhook-table"), "From a webhook");
    ASSERT_TRUE(h_->click("create-webhook-table"));
    settle();
    ASSERT_TRUE(h_->find("webhook-table-modal"));
    EXPECT_EQ(text("webhook-table-title"), "New table from a webhook");
    EXPECT_NE(text("webhook-needs-cloud").find("Sync this workspace to Cloud to add rows from a webhook."),
              std::string::npos)
        << text("webhook-needs-cloud");
    // With a valid name typed, the button can be disabled only because of the kind of workspace.
    h_->type("Hooks");
    settle();
    EXPECT_TRUE(h_->find("webhook-table-submit")->disabled);
    // Enter still reaches the submission although the button is disabled, and there the refusal
    // appears as an error text.
    h_->keystroke("enter");
    settle();
    EXPECT_EQ(text("webhook-table-error"), "Sync this workspace to Cloud to add rows from a webhook.");
    ASSERT_TRUE(h_->click("webhook-table-close"));
    settle();
    EXPECT_FALSE(h_->find("webhook-table-modal"));
    // The table list is unchanged, so the refused attempt left no empty table behind.
    std::vector<std::string> names;
    for (const auto& item : h_->find_prefix("table:")) names.push_back(item.text);
    EXPECT_EQ(names, std::vector<std::string>{"Accounts"});
}

}  // namespace
}  // namespace zevadev::app
