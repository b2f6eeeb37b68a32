// The interfaces hub, a table's interfaces menu and the whole-interface commands in a shell
// window over a real workspace: the hub's hover follows the pointer by row and drops on scroll,
// leave and search; the table menu lists the table's own interfaces, creates one for the table
// and opens it, and starts afresh on each opening of its popover; a duplicate opens its copy and
// a delete guarded by a stale revision is refused.
#include <gtest/gtest.h>
#include <string>

#include "../../shell_window_fixture.hpp"
#include "shell/surfaces/interfaces/frame_reads.hpp"
#include "shell/surfaces/interfaces/interface_commands.hpp"
#include "shell/surfaces/surface_slots.hpp"
#include "shell/surfaces/surface_workspace.hpp"
#include "zevadev/desktop_runtime/command/dashboard_commands.hpp"
#include "zevadev/storage/interfaces/interface_store.hpp"

namespace zevadev::app {
namespace {

constexpr const char* kDefinition =
    R"({"id":"x","workspace_id":"ws","name":"x","pages":[{"id":"page_1","name":"Overview",)"
    R"("page_type":"dashboard","position":0,"blocks":[]}]})";

class InterfacesListsTest : public ShellFrameTest {
protected:
    // Interface `n` named `name`, of the table when one is given.
    void add_interface(int n, const std::string& name, const std::string& table_id = "") {
        std::string digits = std::to_string(n);
        const std::string id = "iface_" + std::string(32 - digits.size(), '0') + digits;
        const std::string ws =
            shell_.read([](const Shell& s) { return s.open_workspace->store_workspace_id; });
        exec("INSERT INTO local_interfaces (id, workspace_id, table_id, name, definition_json, "
             "created_at_utc_ms, updated_at_utc_ms) VALUES ('" + id + "', '" + ws + "', " +
             (table_id.empty() ? std::string("NULL") : "'" + table_id + "'") + ", '" + name +
             "', '" + kDefinition + "', 0, 0)");
    }
    bool selected(std::string_view id) {
        auto e = h_->find(id);
        return e && e->selected;
    }
    std::optional<std::string> open_dashboard() {
        return shell_.read([](const Shell& s) { return s.open_dashboard; });
    }
};

TEST_F(InterfacesListsTest, TheHubHighlightsTheRowUnderThePointerUntilScrollLeaveOrSearch) {
    make_tables({"Contacts"});
    open();
    add_interface(1, "Alpha");
    add_interface(2, "Beta");
    change([](Shell& s) { s.active_surface = kInterfacesSurface; });
    ASSERT_TRUE(h_->find("interface-row:1"));
    EXPECT_FALSE(selected("interface-row:0"));

    ASSERT_TRUE(h_->hover("interface-row:0"));
    settle();
    EXPECT_TRUE(selected("interface-row:0"));
    ASSERT_TRUE(h_->hover("interface-row:1"));
    settle();
    EXPECT_FALSE(selected("interface-row:0"));
    EXPECT_TRUE(selected("interface-row:1"));

    ASSERT_TRUE(h_->scroll("interface-rows", {0, 40}));
    settle();
    EXPECT_FALSE(selected("interface-row:1")) << "scrolling the rows drops the highlight";

    ASSERT_TRUE(h_->hover("interface-row:1"));
    settle();
    ASSERT_TRUE(selected("interface-row:1"));
    h_->move_to(h_->find("interfaces-search")->bounds.center());
    settle();
    EXPECT_FALSE(selected("interface-row:1")) << "leaving the rows drops it";

    ASSERT_TRUE(h_->hover("interface-row:0"));
    settle();
    ASSERT_TRUE(h_->click("interfaces-search"));
    h_->type("a");
    settle();
    ASSERT_TRUE(h_->find("interface-row:0"));
    EXPECT_FALSE(selected("interface-row:0")) << "a search change drops it";
}

TEST_F(InterfacesListsTest, TheTableMenuListsTheTablesInterfacesAndCreatesOneForIt) {
    const auto ids = make_tables({"Deals", "Leads"});
    open();
    add_interface(1, "alpha", ids[0]);
    add_interface(2, "Zeta", ids[0]);
    add_interface(3, "Other table", ids[1]);
    add_interface(4, "Workspace wide");
    change([&](Shell& s) { s.active_table = 0; });

    press("table-interfaces");
    h_->draw();
    EXPECT_EQ(text("table-interfaces-loading"), "Loading interfaces\u2026");
    settle();
    EXPECT_FALSE(h_->find("table-interfaces-loading"));
    // Byte order of the names: "Zeta" before "alpha"; other tables' and workspace ones left out.
    EXPECT_EQ(text("table-interface:0"), "Zeta");
    EXPECT_EQ(text("table-interface:1"), "alpha");
    EXPECT_FALSE(h_->find("table-interface:2"));
    EXPECT_EQ(h_->find("table-interface:0")->tooltip, "Open interface Zeta");
    EXPECT_FALSE(h_->find("table-interfaces-empty"));

    // The highlight moves from the last row onto "New interface" and stays when leaving.
    ASSERT_TRUE(h_->hover("table-interface:1"));
    settle();
    EXPECT_TRUE(selected("table-interface:1"));
    ASSERT_TRUE(h_->hover("table-interfaces-new"));
    settle();
    EXPECT_FALSE(selected("table-interface:1"));
    EXPECT_TRUE(selected("table-interfaces-new"));
    h_->move_to({2, 2});
    settle();
    EXPECT_TRUE(selected("table-interfaces-new"));

    // Two quick presses: one creation, shown busy; then the popover closes and it opens.
    press("table-interfaces-new");
    h_->draw();
    EXPECT_EQ(text("table-interfaces-new"), "Creating interface\u2026");
    press("table-interfaces-new");
    settle();
    EXPECT_FALSE(h_->find("table-interfaces-menu")) << "the popover closed";
    const auto opened = open_dashboard();
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(shell_.read([](const Shell& s) { return s.active_surface; }), kInterfacesSurface);

    // Back on the table, a new opening reads the list again: the new one is the table's.
    change([](Shell& s) { s.active_surface = kTableSurface; });
    ASSERT_TRUE(h_->click("table-interfaces"));
    settle();
    EXPECT_EQ(text("table-interface:0"), "Untitled interface") << "byte order: U before Z";
    EXPECT_EQ(text("table-interface:2"), "alpha");
    EXPECT_FALSE(h_->find("table-interface:3")) << "one creation for two presses";

    ASSERT_TRUE(h_->click("table-interface:1"));
    settle();
    EXPECT_FALSE(h_->find("table-interfaces-menu"));
    EXPECT_NE(open_dashboard(), opened) << "a row opens its own interface";
}

TEST_F(InterfacesListsTest, ATableWithoutInterfacesSaysSoAndEachOpeningReadsAfresh) {
    make_tables({"Deals"});
    open();
    change([](Shell& s) { s.active_table = 0; });

    // Closed again before its read answered, then reopened: the new menu shows its own read.
    press("table-interfaces");
    h_->draw();
    ASSERT_TRUE(h_->find("table-interfaces-loading"));
    h_->window().key_down(ui::Keystroke::parse("escape").value());
    h_->draw();
    EXPECT_FALSE(h_->find("table-interfaces-menu"));
    ASSERT_TRUE(h_->click("table-interfaces"));
    settle();
    EXPECT_EQ(text("table-interfaces-empty"), "No interfaces for this table yet.");
    EXPECT_EQ(text("table-interfaces-new"), "New interface");
    ASSERT_TRUE(h_->hover("table-interfaces-new"));
    settle();
    EXPECT_TRUE(selected("table-interfaces-new")) << "its hover index is 0 with none listed";
}

TEST_F(InterfacesListsTest, DuplicateOpensTheCopyAndDeleteNeedsTheRevisionOnScreen) {
    make_tables({"Deals"});
    open();
    SurfaceWorkspace workspace = shell_.read([](const Shell& s) { return surface_workspace(s); });
    ASSERT_TRUE(workspace.store);
    auto made = desktop_runtime::create_dashboard_command(*workspace.store, *workspace.access,
                                                          std::nullopt);
    ASSERT_TRUE(made);
    auto loaded = [&](const std::string& id) {
        auto read = read_through_frame(*workspace.store, *workspace.access,
                                       [&](const storage::StoreHandle& s) {
                                           return storage::load_interface_checked(
                                               s, s.workspace_id(), id);
                                       });
        EXPECT_TRUE(read) << (read ? "" : read.error());
        return read ? std::move(*read) : storage::LoadedInterface{};
    };
    std::vector<std::string> notices;
    auto notice = [&](std::string text) { notices.push_back(std::move(text)); };
    const WorkspaceHandle handle = local_store_access(*workspace.store, workspace.access);

    start_duplicate_interface(h_->app().executors(), handle, *made, shell_.downgrade(), notice);
    settle();
    const auto copy = open_dashboard();
    ASSERT_TRUE(copy.has_value());
    EXPECT_NE(*copy, *made);
    EXPECT_EQ(loaded(*copy).interface.name, "Untitled interface copy");

    // A revision older than the stored one: refused, the interface stays, the shell too.
    const std::string before = loaded(*copy).revision;
    auto renamed = loaded(*copy).interface;
    renamed.name = "Renamed elsewhere";
    ASSERT_TRUE(desktop_runtime::save_dashboard_command(*workspace.store, *workspace.access,
                                                        renamed, before));
    change([&](Shell& s) { remember_recent_interface(s.recent_interfaces, *copy, "x"); });
    start_delete_interface(h_->app().executors(), handle, *copy, before, shell_.downgrade(),
                           notice);
    settle();
    EXPECT_EQ(notices, std::vector<std::string>{"invalid interface revision"});
    EXPECT_EQ(open_dashboard(), copy);

    start_delete_interface(h_->app().executors(), handle, *copy, loaded(*copy).revision,
                           shell_.downgrade(), notice);
    settle();
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_FALSE(open_dashboard()) << "the interface on screen went: back to the hub";
    EXPECT_TRUE(shell_.read([](const Shell& s) { return s.recent_interfaces.empty(); }));

    const auto dialog = delete_interface_dialog("Sales", nullptr);
    EXPECT_EQ(dialog.message, "Delete Sales?");
    EXPECT_EQ(dialog.body, "Its pages and blocks are deleted. Tables are not.");
    EXPECT_EQ(dialog.confirm_label, "Delete");
}

}  // namespace
}  // namespace zevadev::app
