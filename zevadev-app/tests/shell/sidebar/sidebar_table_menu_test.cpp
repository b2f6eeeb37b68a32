// The sidebar's table menu from the row's context menu and its actions button on the headless
// harness: rename starts the inline input, delete asks first and removes the table and its tab,
// an entry acts on the table it was built for, and the actions button's visibility.
#include <gtest/gtest.h>

#include "shell/shell_window_fixture.hpp"
#include "shell/sidebar/table_menu.hpp"

namespace zevadev::app {
namespace {

// Drives the sidebar's table rows in a headless window: the tests create tables, open the shell,
// act on elements found by id or call the handlers directly, let the window settle, and then read
// back the drawn elements or the shell's own fields. Row ids carry a position ("table:1") while
// menu ids carry the table's id, so the tests keep the ids from make_tables to join the two.
// Settling comes between an action and the next lookup, because the lookup reads what has been
// drawn. Several tests change the store or the shell behind the window's back to put the two out
// of step.
class SidebarTableMenuTest : public ShellFrameTest {
protected:
    // Probes "table:0", "table:1" and so on and stops at the first id that isn't drawn, so the
    // result is in drawn order; two tables mean three lookups. A row being renamed has no
    // "table:N" element and would cut the list short, so call this with no rename open.
    std::vector<std::string> row_names() {
        std::vector<std::string> out;
        for (std::size_t i = 0;; ++i) {
            auto e = h_->find("table:" + std::to_string(i));
            if (!e) return out;
            out.push_back(e->text);
        }
    }
    // Sets the list focus straight in the shell's state, without keys or a click, so no table is
    // opened by it. An empty row clears the focus altogether.
    void focus_row(std::optional<std::size_t> row) {
        change([&](Shell& s) {
            s.list_focus = row ? std::optional(ListFocus{"sidebar-tables", *row}) : std::nullopt;
        });
    }
    // Gives the id of the table whose menu is open, not its row, so the answer still holds after
    // rows shift. Empty means no table menu is open.
    std::optional<std::string> menu_open_table() {
        return shell_.read([](const Shell& s) { return s.menu_open_table; });
    }
};

TEST_F(SidebarTableMenuTest, BothTriggersOfferTheTableMenuAndRenameStartsTheInput) {
    const auto ids = make_tables({"Leads", "Accounts"});
    open();
    struct Case {
        const char* name;
        bool context;
    } cases[] = {{"context menu", true}, {"actions button", false}};
    // The second pass starts from what the first one left, so the body has to close both the menu
    // and the rename input before it ends.
    for (const auto& c : cases) {
        std::string menu;
        if (c.context) {
            ASSERT_TRUE(h_->click("table:1", ui::MouseButton::Right)) << c.name;
            menu = "context-menu:table:" + ids[1];
        } else {
            // The actions button isn't drawn on an idle row, so row 1 needs the focus before there
            // is anything to click.
            focus_row(1);
            ASSERT_TRUE(h_->click("table-actions:1")) << c.name;
            // The menu's id is the trigger's kind plus the table's id, not its row. That is how
            // this lookup also proves which table the menu was built for.
            menu = "dropdown-menu:table-actions:" + ids[1];
        }
        settle();
        ASSERT_TRUE(h_->find(menu)) << c.name;
        EXPECT_EQ(menu_open_table(), ids[1]) << c.name;
        EXPECT_EQ(text("table-rename"), "Rename");
        EXPECT_EQ(text("table-dedupe"), "Deduplicate\u2026");
        EXPECT_EQ(text("table-delete"), "Delete");
        ASSERT_TRUE(h_->click("table-rename")) << c.name;
        settle();
        // Choosing an entry has to close the menu on screen and also clear the shell's record of
        // it; a record left behind would keep the actions button showing.
        EXPECT_FALSE(h_->find(menu)) << c.name;
        EXPECT_FALSE(menu_open_table()) << c.name;
        ASSERT_TRUE(h_->find("table-rename-input")) << c.name;
        // The suffix match includes the parent, so it proves the input sits inside row 1 and not
        // merely somewhere in the window.
        EXPECT_TRUE(h_->find_suffix("table-item:1/table-rename-input")) << c.name;
        // The renaming row has no menus.
        EXPECT_FALSE(h_->find("table:1")) << c.name;
        EXPECT_FALSE(h_->find("table-actions:1")) << c.name;
        // Clicking the grid's title takes the focus out of the input, which ends the rename.
        // Nothing was typed, so the names checked after the loop are still the first ones.
        ASSERT_TRUE(h_->click("grid-table-name"));
        settle();
        ASSERT_FALSE(h_->find("table-rename-input")) << c.name;
    }
    EXPECT_EQ(row_names(), (std::vector<std::string>{"Leads", "Accounts"}));
}

// The cases run in order on one table and build on each other: the first turns "Leads" into
// "Deals", and the other two expect "Deals" to stay. Reordering them breaks the expectations.
TEST_F(SidebarTableMenuTest, RenameSavesTheTrimmedNameAndSkipsABlankOrUnchangedOne) {
    make_tables({"Leads"});
    open();
    struct Case {
        const char* name;
        const char* typed;
        const char* shown;
        bool written;
    } cases[] = {
        {"spaces around a new name", "  Deals\u00a0 ", "Deals", true},
        {"the same name with spaces", " Deals ", "Deals", false},
        {"blank", " \t ", "Deals", false},
    };
    for (const auto& c : cases) {
        // Taken afresh for each case, since the check below asks whether this one rename moved the
        // number, not what its value is.
        const auto generation = shell_.read([](const Shell& s) { return s.table_list_generation; });
        ASSERT_TRUE(h_->click("table:0", ui::MouseButton::Right)) << c.name;
        settle();
        ASSERT_TRUE(h_->click("table-rename")) << c.name;
        settle();
        // Selects the old name first so that the typed text replaces it instead of being added to
        // it.
        h_->keystroke("secondary-a");
        h_->type(c.typed);
        h_->keystroke("enter");
        settle();
        EXPECT_FALSE(h_->find("table-rename-input")) << c.name;
        EXPECT_EQ(text("table:0"), c.shown) << c.name;
        // Only a written name brings a new table list.
        EXPECT_EQ(shell_.read([](const Shell& s) { return s.table_list_generation; }) != generation,
                  c.written)
            << c.name;
        // A blank or unchanged name counts as a quiet cancel, not as a mistake to report.
        EXPECT_FALSE(shell_.read([](const Shell& s) { return s.action_error; })) << c.name;
    }
}

TEST_F(SidebarTableMenuTest, DeleteAsksFirstThenRemovesTheTableAndItsTab) {
    const auto ids = make_tables({"Leads", "Accounts", "Deals"});
    open();
    // Opens "Accounts" next to the "Leads" tab, so that the first confirmed delete below hits the
    // table being shown.
    ASSERT_TRUE(h_->click("table:1"));
    settle();
    ASSERT_EQ(tab_labels(), (std::vector<std::string>{"Leads", "Accounts"}));

    ASSERT_TRUE(h_->click("table:1", ui::MouseButton::Right));
    settle();
    ASSERT_TRUE(h_->click("table-delete"));
    settle();
    EXPECT_EQ(text("confirm-message"), "Delete \u201cAccounts\u201d?");
    EXPECT_EQ(text("confirm-body"),
              "All its rows and fields are removed. This can't be undone.");
    EXPECT_EQ(text("ok"), "Delete table");
    // The button that deletes stands out in the destructive style; Cancel stays plain.
    auto fill = [&](std::string_view id) {
        // Reads the colour from the nodes of the drawn frame, so it sees the style that was really
        // applied to the button.
        for (const auto& n : h_->window().frame().nodes)
            if (n.element->element_id().text() == id) return n.element->style_ref().background;
        return ui::transparent();
    };
    EXPECT_EQ(fill("ok"), h_->app().theme().color("danger_button"));
    EXPECT_EQ(fill("cancel"), ui::transparent());
    ASSERT_TRUE(h_->click("cancel"));
    settle();
    EXPECT_EQ(row_names(), (std::vector<std::string>{"Leads", "Accounts", "Deals"}));

    ASSERT_TRUE(h_->click("table:1", ui::MouseButton::Right));
    settle();
    ASSERT_TRUE(h_->click("table-delete"));
    settle();
    ASSERT_TRUE(h_->click("ok"));
    settle();
    EXPECT_EQ(row_names(), (std::vector<std::string>{"Leads", "Deals"}));
    // The deleted table was shown: the first table left takes its place, and its tab goes.
    EXPECT_EQ(text("grid-table-name"), "Leads");
    // "Deals" is still in the list but was never opened, so one tab is all that remains.
    EXPECT_EQ(tab_labels(), std::vector<std::string>{"Leads"});

    // Deleting a table that is not shown keeps the one that is.
    ASSERT_TRUE(h_->click("table:1", ui::MouseButton::Right));
    settle();
    ASSERT_TRUE(h_->click("table-delete"));
    settle();
    ASSERT_TRUE(h_->click("ok"));
    settle();
    // The rows closed up after "Accounts" went, so "table:1" meant "Deals" this time.
    EXPECT_EQ(row_names(), std::vector<std::string>{"Leads"});
    EXPECT_EQ(text("grid-table-name"), "Leads");

    // The last table: nothing is left open.
    ASSERT_TRUE(h_->click("table:0", ui::MouseButton::Right));
    settle();
    ASSERT_TRUE(h_->click("table-delete"));
    settle();
    ASSERT_TRUE(h_->click("ok"));
    settle();
    EXPECT_TRUE(row_names().empty());
    EXPECT_TRUE(tab_labels().empty());
    EXPECT_FALSE(h_->find("grid-view"));
}

TEST_F(SidebarTableMenuTest, AFailedDeleteSaysSoAndKeepsTheList) {
    const auto ids = make_tables({"Leads", "Accounts"});
    open();
    // The store no longer has the table the shell still lists.
    desktop_runtime::AccessState access;
    // Deletes in the store without handing the resulting list to the shell, which leaves the row
    // on screen with no table behind it.
    shell_.update([&](Shell& s, ui::EntityContext&) {
        auto workspace = s.open_workspace->workspace;
        ASSERT_TRUE(desktop_runtime::delete_table_command(workspace, access, ids[1]).has_value());
    });
    ASSERT_TRUE(h_->click("table:1", ui::MouseButton::Right));
    settle();
    ASSERT_TRUE(h_->click("table-delete"));
    settle();
    ASSERT_TRUE(h_->click("ok"));
    settle();
    const auto error = shell_.read([](const Shell& s) { return s.action_error; });
    ASSERT_TRUE(error);
    // Compares the fixed start alone; the reason that follows it is left open.
    EXPECT_TRUE(error->starts_with("Couldn't delete the table: ")) << *error;
    EXPECT_EQ(row_names(), (std::vector<std::string>{"Leads", "Accounts"}));
    EXPECT_EQ(text("grid-table-name"), "Leads");
}

TEST_F(SidebarTableMenuTest, DeduplicateOpensTheRowsTableInTheGearsDedupeForm) {
    const auto ids = make_tables({"Leads", "Accounts"});
    open();
    // Without the dialog the entry is there, disabled, and says why; choosing it does nothing.
    change([](Shell& s) { s.table_bar.actions.open_dedupe_form = nullptr; });
    ASSERT_TRUE(h_->click("table:1", ui::MouseButton::Right));
    settle();
    ASSERT_TRUE(h_->find("table-dedupe"));
    EXPECT_TRUE(h_->find("table-dedupe")->disabled);
    EXPECT_EQ(h_->find("table-dedupe")->tooltip,
              "Deduplicating isn't available in this version yet.");
    // The click's result is ignored on purpose: what counts is that no error appears afterwards,
    // whether or not a disabled entry takes the click.
    h_->click("table-dedupe");
    settle();
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.action_error; }));
    h_->keystroke("escape");
    settle();

    // Shared and captured by value, because the hook stays in the shell after this function's
    // locals are gone.
    auto opened = std::make_shared<std::vector<std::string>>();
    change([&](Shell& s) {
        s.action_error.reset();
        s.table_bar.actions.open_dedupe_form = [opened](Shell&, const std::string& id,
                                                        ui::Window&) { opened->push_back(id); };
    });
    ASSERT_TRUE(h_->click("table:1", ui::MouseButton::Right));
    settle();
    ASSERT_TRUE(h_->click("table-dedupe"));
    settle();
    // The row's table, not the one the grid shows.
    EXPECT_EQ(*opened, std::vector<std::string>{ids[1]});
    EXPECT_EQ(text("grid-table-name"), "Leads");
}

TEST_F(SidebarTableMenuTest, AnEntryActsOnTheTableItWasBuiltForOrNothing) {
    const auto ids = make_tables({"Leads", "Accounts"});
    open();
    // The menu of "Accounts" is open while "Leads" goes: its rename still renames "Accounts".
    ASSERT_TRUE(h_->click("table:1", ui::MouseButton::Right));
    settle();
    desktop_runtime::AccessState access;
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        auto workspace = s.open_workspace->workspace;
        auto deleted = desktop_runtime::delete_table_command(workspace, access, ids[0]);
        ASSERT_TRUE(deleted.has_value());
        // Hands the shell the shortened list while the menu is still open, so "Accounts" moves
        // from row 1 to row 0 under it.
        s.apply_table_list(deleted->tables, h_->app());
        cx.notify();
    });
    settle();
    ASSERT_TRUE(h_->click("table-rename"));
    settle();
    // The entry kept the table's id. Had it kept the position 1, it would now point past the end
    // of the list.
    EXPECT_TRUE(h_->find_suffix("table-item:0/table-rename-input"));
    ASSERT_TRUE(h_->click("grid-table-name"));
    settle();

    // An entry of a table that is gone does nothing.
    auto entries = shell_.read([&](const Shell& s) { return build_table_menu(s, ids[0]); });
    for (auto& e : entries) {
        // Called directly, since a table that is gone has no row from which its menu could be
        // opened.
        e.on_select(h_->window());
        settle();
        EXPECT_FALSE(h_->find("confirm")) << e.id;
        EXPECT_FALSE(h_->find("table-rename-input")) << e.id;
    }
    EXPECT_EQ(row_names(), std::vector<std::string>{"Accounts"});
}

TEST_F(SidebarTableMenuTest, ActionsButtonShowsForTheFocusedRowOrWhileItsMenuIsOpen) {
    const auto ids = make_tables({"Leads", "Accounts"});
    open();
    focus_row(std::nullopt);
    EXPECT_FALSE(h_->find("table-actions:0"));
    EXPECT_FALSE(h_->find("table-actions:1"));
    // The pointer is over row 1 with no row focused, so the click that follows succeeds only if
    // hovering alone brings the button up.
    ASSERT_TRUE(h_->hover("table-item:1"));
    settle();
    EXPECT_FALSE(h_->find("table-actions:0"));
    ASSERT_TRUE(h_->click("table-actions:1"));
    settle();
    EXPECT_EQ(menu_open_table(), ids[1]);

    // The open menu keeps its button when the focus moves on.
    focus_row(0);
    // Row 0 has its button from the focus and row 1 from its open menu, so two buttons show at
    // once until Escape closes the menu.
    EXPECT_TRUE(h_->find("table-actions:0"));
    EXPECT_TRUE(h_->find("table-actions:1"));
    h_->keystroke("escape");
    settle();
    EXPECT_FALSE(menu_open_table());
    EXPECT_FALSE(h_->find("table-actions:1"));
    EXPECT_TRUE(h_->find("table-actions:0"));
}

TEST_F(SidebarTableMenuTest, EscapeInTheRenameInputKeepsTheName) {
    make_tables({"Leads"});
    open();
    ASSERT_TRUE(h_->click("table:0", ui::MouseButton::Right));
    settle();
    ASSERT_TRUE(h_->click("table-rename"));
    settle();
    h_->keystroke("secondary-a");
    // The same text followed by Enter would be saved; Escape has to throw it away.
    h_->type("Deals");
    h_->keystroke("escape");
    settle();
    EXPECT_FALSE(h_->find("table-rename-input"));
    EXPECT_EQ(text("table:0"), "Leads");
    // Nothing pending: nothing to drop, so no redraw is asked for.
    EXPECT_FALSE(shell_.update([](Shell& s, ui::EntityContext&) { return clear_table_item_state(s); }));
}

TEST_F(SidebarTableMenuTest, ItemHandlersDoNothingWithoutTheirTableOrShell) {
    const auto ids = make_tables({"Leads", "Accounts"});
    open();
    struct Case {
        const char* name;
        std::string id;
        bool workspace;
        bool selects;
    } cases[] = {
        {"listed table", ids[1], true, true},
        {"removed meanwhile", "no-such-table", true, false},
        {"an id's prefix", ids[1].substr(0, ids[1].size() - 1), true, false},
        {"no workspace", ids[1], false, false},
    };
    for (const auto& c : cases) {
        const bool selected = shell_.update([&](Shell& s, ui::EntityContext&) {
            std::optional<OpenedWorkspace> kept;
            // Swaps the workspace out for the length of the call and back in afterwards, so the
            // shell is whole again before it is next drawn.
            if (!c.workspace) kept.swap(s.open_workspace);
            const bool r = select_table_by_id(s, c.id, h_->app());
            if (!c.workspace) kept.swap(s.open_workspace);
            return r;
        });
        // The id must match in full: one character short selects nothing, just as an unknown id or
        // a missing workspace does.
        EXPECT_EQ(selected, c.selects) << c.name;
        settle();
    }
    // Rename through a released shell: nothing happens, nothing fails.
    start_table_rename(ui::WeakEntity<Shell>{}, ids[0], h_->window());
    EXPECT_FALSE(h_->find("table-rename-input"));
}

}  // namespace
}  // namespace zevadev::app
