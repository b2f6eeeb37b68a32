// The surfaces' first loads in a shell window over a real workspace: what each shows of the
// store, that nothing is read without a workspace, that a load ending after its surface went is
// dropped, that only the newest activity load is installed, and that the hub follows the shell's
// data events.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <string>

#include "../shell_window_fixture.hpp"

namespace zevadev::app {
namespace {

constexpr const char* kDefinition =
    R"({"id":"iface_1","workspace_id":"ws","name":"Sales","pages":[{"id":"page_1",)"
    R"("name":"Overview","page_type":"dashboard","position":0,"blocks":[]},{"id":"page_2",)"
    R"("name":"Leads","page_type":"dashboard","position":1,"blocks":[]}]})";

std::string iface_id(int n) {
    std::string digits = std::to_string(n);
    return "iface_" + std::string(32 - digits.size(), '0') + digits;
}

class SurfaceLoadsTest : public ShellFrameTest {
protected:
    std::string workspace_row_id() {
        return shell_.read([](const Shell& s) { return s.open_workspace->store_workspace_id; });
    }
    void add_interface(int n, const std::string& name, const std::string& table_id = "") {
        exec(
            "INSERT INTO local_interfaces (id, workspace_id, table_id, name, definition_json, "
            "created_at_utc_ms, updated_at_utc_ms) VALUES ('" +
            iface_id(n) + "', '" + workspace_row_id() + "', " +
            (table_id.empty() ? std::string("NULL") : "'" + table_id + "'") + ", '" + name +
            "', '" + kDefinition + "', 0, 0)");
    }
    void show(std::uint8_t surface, std::optional<std::string> dashboard = std::nullopt) {
        change([&](Shell& s) {
            s.active_surface = surface;
            s.open_dashboard = std::move(dashboard);
        });
    }
    // A change drawn at once, with background work left waiting (tests that hold the store).
    template <class F>
    void change_without_settling(F f) {
        shell_.update([&](Shell& s, ui::EntityContext& cx) {
            f(s);
            cx.notify();
        });
        h_->draw();
    }
    // A window whose shell has no data folder, so no workspace ever opens.
    void open_without_workspace() {
        shell_ = {};
        h_ = std::make_unique<ui::TestHarness>();
        auto startup = std::make_shared<StartupContext>();
        startup->data_folder = std::unexpected(std::string("no home"));
        startup->links = std::make_shared<LinkHandlerState>();
        ui::Window& w = h_->open_window(ui::AnyView{}, {1280, 820});
        shell_ = build_shell(w, h_->app(), startup);
        w.set_root(ui::AnyView(shell_));
        settle();
    }
};

TEST_F(SurfaceLoadsTest, TheInterfacesCountKeepsItsWholeTextInANarrowWindow) {
    make_tables({"Contacts"});
    std::vector<double> widths;
    for (ui::Size size : {ui::Size{1600, 900}, ui::Size{1024, 720}}) {
        open(size);
        show(kInterfacesSurface);
        ASSERT_EQ(text("interfaces-count"), "0 interfaces");
        const auto count = h_->find("interfaces-count")->bounds;
        EXPECT_LE(count.right(), size.width);
        widths.push_back(count.size.width);
    }
    EXPECT_EQ(widths[1], widths[0]) << "the narrow window shrinks the search box, not the count";
}

TEST_F(SurfaceLoadsTest, TheHubCreatesOneUntitledInterfaceAndTheShellOpensIt) {
    make_tables({"Contacts"});
    open();
    show(kInterfacesSurface);
    ASSERT_TRUE(h_->find("interfaces-new")) << "an empty workspace offers its first interface";
    EXPECT_EQ(text("interfaces-new"), "New interface");

    // Two quick presses, nothing run between them: one creation, shown busy.
    press("interfaces-new");
    h_->draw();
    EXPECT_EQ(text("interfaces-new"), "Creating interface\u2026");
    press("interfaces-new");
    settle();
    const auto opened = shell_.read([](const Shell& s) { return s.open_dashboard; });
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(shell_.read([](const Shell& s) { return s.active_surface; }), kInterfacesSurface);

    // Back on the hub, the list read again holds the one new interface, with the header button.
    show(kInterfacesSurface);
    shell_.read(
        [](const Shell& s) { desktop_runtime::notify_change(s.open_workspace->workspace); });
    settle();
    EXPECT_EQ(text("interfaces-count"), "1 interface");
    EXPECT_EQ(h_->find("interface-row:0")->tooltip, "Open interface Untitled interface");
    EXPECT_TRUE(h_->find("interfaces-new")) << "the header button, once the list is not empty";
}

TEST_F(SurfaceLoadsTest, EachFirstLoadShowsTheWorkspacesData) {
    const auto ids = make_tables({"Contacts"});
    ASSERT_EQ(ids.size(), 1u);
    open();
    add_interface(1, "alpha", ids[0]);
    add_interface(2, "Zeta");
    exec(
        "INSERT INTO provider_credential (id, workspace_id, provider_id, name, secret_nonce, "
        "secret_ciphertext, is_default, created_at_utc_ms, updated_at_utc_ms) VALUES "
        "('cred_1', '" +
        workspace_row_id() + "', 'prospeo', 'Main', zeroblob(12), zeroblob(16), 1, 0, 0)");

    // The hub: byte order of the names, the scope of each, the count of what the search passes.
    show(kInterfacesSurface);
    EXPECT_EQ(text("interfaces-count"), "2 interfaces");
    EXPECT_EQ(h_->find("interface-row:0")->tooltip, "Open interface Zeta");
    EXPECT_EQ(text("interface-scope:0"), "Workspace");
    EXPECT_EQ(text("interface-scope:1"), "Contacts");
    ASSERT_TRUE(h_->click("interfaces-search"));
    h_->type("  ALP ");
    settle();
    EXPECT_EQ(text("interfaces-count"), "1 interface");
    EXPECT_EQ(h_->find("interface-row:0")->tooltip, "Open interface alpha");
    h_->type("x");
    settle();
    EXPECT_TRUE(h_->find_text("No interfaces yet"));
    EXPECT_EQ(text("interfaces-count"), "0 interfaces");

    // A row opens its interface, whose dashboard loads its name and pages.
    show(kTableSurface);
    show(kInterfacesSurface);
    ASSERT_TRUE(h_->click("interface-row:1"));
    settle();
    ASSERT_TRUE(h_->find("interface-" + iface_id(1)));
    EXPECT_EQ(text("surface-title"), "alpha");
    EXPECT_EQ(dashboard_page_name(0), "Overview");
    EXPECT_EQ(dashboard_page_name(1), "Leads");
    shell_.read([](const Shell& s) {
        EXPECT_EQ(s.open_interface_name, "alpha") << "the shell titles the open dashboard";
        EXPECT_EQ(s.open_interface_page_name, "Overview");
    });

    // An interface the workspace does not have says so and offers a retry.
    show(kInterfacesSurface, iface_id(9));
    EXPECT_TRUE(h_->find("interface-load-error"));
    add_interface(9, "Late");
    ASSERT_TRUE(h_->click("interface-load-retry"));
    settle();
    EXPECT_EQ(text("surface-title"), "Late");

    // The catalog lists the saved keys, never their secrets.
    show(kIntegrationsSurface);
    EXPECT_EQ(text("catalog-saved-keys-count"), "1 saved key");
    EXPECT_EQ(text("catalog-key:0"), "prospeo \u00b7 Main \u00b7 Default");

    // Version control lists the table's creation among the last seven days.
    show(kVersionControlSurface);
    EXPECT_EQ(text("vc-date-label"), "Last 7 days");
    ASSERT_TRUE(h_->find("history-row:0"));
    EXPECT_FALSE(h_->find("vc-loading"));
    EXPECT_FALSE(h_->find("vc-error"));
    const std::size_t listed = h_->find_prefix("history-row:").size();
    EXPECT_EQ(text("status-vc-count"),
              std::to_string(listed) + (listed == 1 ? " change" : " changes"));

    // A row's table opens with its history rail.
    EXPECT_EQ(text("vc-table:0"), "Contacts");
    ASSERT_TRUE(h_->click("vc-table:0"));
    settle();
    shell_.read([](const Shell& s) {
        EXPECT_EQ(s.active_surface, kTableSurface);
        EXPECT_TRUE(s.history_panel_open);
    });
}

TEST_F(SurfaceLoadsTest, ActivityOlderThanTheRangeIsLeftOutAndSearchNarrowsIt) {
    const auto ids = make_tables({"Contacts", "Leads"});
    ASSERT_EQ(ids.size(), 2u);
    open();
    show(kVersionControlSurface);
    const std::size_t both = h_->find_prefix("history-row:").size();
    ASSERT_GE(both, 2u) << "each table's creation is listed";

    // Changes made ten days ago are outside "past_7_days"; the surface starts afresh each time.
    const auto ten_days_ago =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            (std::chrono::system_clock::now() - std::chrono::hours(240)).time_since_epoch())
            .count();
    exec("UPDATE commits SET created_at_utc_ms = " + std::to_string(ten_days_ago) +
         " WHERE EXISTS (SELECT 1 FROM json_each(scope_json, '$.table_ids') WHERE value = '" +
         ids[0] + "')");
    show(kTableSurface);
    show(kVersionControlSurface);
    const std::size_t recent = h_->find_prefix("history-row:").size();
    EXPECT_GT(recent, 0u);
    EXPECT_LT(recent, both);

    // A search that matches nothing empties the list with its own text.
    ASSERT_TRUE(h_->click("vc-search"));
    settle();
    h_->type("no such change");
    settle();
    EXPECT_FALSE(h_->find("history-row:0"));
    EXPECT_EQ(text("vc-empty"), "No changes match these filters.");
}

TEST_F(SurfaceLoadsTest, WithoutAWorkspaceNothingIsRead) {
    open_without_workspace();
    show(kInterfacesSurface);
    EXPECT_TRUE(h_->find("interfaces-loading")) << "the hub waits for a workspace";
    show(kInterfacesSurface, iface_id(1));
    EXPECT_TRUE(h_->find("interface-loading"));
    show(kEnrichmentsSurface);
    EXPECT_EQ(text("catalog-saved-keys-count"), "0 saved keys");
    show(kVersionControlSurface);
    EXPECT_FALSE(h_->find("vc-loading")) << "no load was started";
    EXPECT_EQ(text("vc-empty"),
              "No workspace activity yet. Edits, imports, and enrichments will appear here.");
    EXPECT_EQ(text("vc-date-label"), "Last 7 days");
    show(kSettingsSurface);
    EXPECT_FALSE(h_->find("settings-workspace-name"));
}

TEST_F(SurfaceLoadsTest, ALoadEndingAfterItsSurfaceWentIsDropped) {
    make_tables({"Contacts"});
    open();
    std::shared_ptr<storage::GuardedStore> writer =
        shell_.read([](const Shell& s) { return s.open_workspace->workspace.writer; });
    {
        // The hub's load waits on the store while the hub is replaced by the grid.
        std::unique_lock hold(writer->mutex);
        change_without_settling([](Shell& s) { s.active_surface = kInterfacesSurface; });
        ASSERT_TRUE(h_->find("interfaces-loading"));
        change_without_settling([](Shell& s) { s.active_surface = kTableSurface; });
        EXPECT_FALSE(h_->find("interfaces-hub"));
    }
    settle();
    add_interface(1, "Pipeline");
    show(kInterfacesSurface);
    EXPECT_EQ(text("interfaces-count"), "1 interface");
    EXPECT_EQ(h_->find("interface-row:0")->tooltip, "Open interface Pipeline");
}

TEST_F(SurfaceLoadsTest, OnlyTheNewestActivityLoadIsInstalled) {
    make_tables({"Contacts"});
    open();
    std::shared_ptr<storage::GuardedStore> writer =
        shell_.read([](const Shell& s) { return s.open_workspace->workspace.writer; });
    {
        // The first load and the one a search starts both wait; whichever ends first, only the
        // search's answer may fill the list.
        std::unique_lock hold(writer->mutex);
        change_without_settling([](Shell& s) { s.active_surface = kVersionControlSurface; });
        press("vc-search");
        h_->draw();
        h_->window().insert_text("no such change");
        h_->draw();
        EXPECT_TRUE(h_->find("vc-loading"));
    }
    settle();
    EXPECT_FALSE(h_->find("history-row:0"));
    EXPECT_FALSE(h_->find("vc-loading"));
    EXPECT_EQ(text("vc-empty"), "No changes match these filters.");
}

TEST_F(SurfaceLoadsTest, TheHubReadsItsListAgainOnTheShellsDataEvent) {
    make_tables({"Contacts"});
    open();
    show(kInterfacesSurface);
    EXPECT_TRUE(h_->find_text("No interfaces yet"));

    // A row written behind the hub's back shows only once the shell reports a change.
    add_interface(1, "Pipeline");
    change([](Shell&) {});
    EXPECT_TRUE(h_->find_text("No interfaces yet"));
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        s.apply_table_list(s.open_workspace->tables, h_->app());
        cx.notify();
    });
    settle();
    EXPECT_EQ(text("interfaces-count"), "1 interface");

    // A command's change notification reports the same.
    add_interface(2, "Renewals");
    shell_.read(
        [](const Shell& s) { desktop_runtime::notify_change(s.open_workspace->workspace); });
    settle();
    EXPECT_EQ(text("interfaces-count"), "2 interfaces");
}

}  // namespace
}  // namespace zevadev::app
