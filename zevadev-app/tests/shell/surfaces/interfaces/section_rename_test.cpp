// The section rename dialog on the harness: it shows the section's title, hands the trimmed text
// to the dashboard and closes; Cancel changes nothing; a section that is gone opens nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/surfaces/interfaces/dashboard_edit.hpp"
#include "shell/surfaces/interfaces/section_rename.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

// The smallest dashboard with something to rename: one page whose one block is section "s", titled
// "Top".
DashboardEdit dashboard_with_section() {
    query::InterfaceBlock section;
    section.id = "s";
    section.title = "Top";
    section.content.v = query::InterfaceBlockContent::Section{};
    query::Interface iface;
    iface.pages.resize(1);
    iface.pages[0].id = "p1";
    iface.pages[0].blocks = {section};
    DashboardEdit d;
    d.loaded = iface;
    return d;
}

// The three openings share one window and one `renames` list, so the final count of 1 covers the
// unknown id and the Cancel as well as the save.
TEST(SectionRename, ConfirmHandsOverTheTrimmedTitleAndCancelNothing) {
    ui::TestHarness h;
    // An empty view is enough, as the dialog is opened on the window itself.
    ui::Window& w = h.open_window(ui::AnyView{});
    const DashboardEdit d = dashboard_with_section();
    std::vector<std::pair<std::string, std::string>> renames;
    auto rename = [&](const std::string& id, std::string title) {
        renames.emplace_back(id, std::move(title));
    };

    open_section_rename(d, "gone", w, rename);
    h.draw();
    EXPECT_FALSE(h.find("interface-section-rename"));

    open_section_rename(d, "s", w, rename);
    h.draw();
    ASSERT_TRUE(h.find("interface-section-rename"));
    EXPECT_EQ(h.find("interface-section-rename-name")->text, "Top");
    // Typed without a click first, so the name field must have the focus on opening with the
    // cursor at its end: "Top" plus " board  " gives "Top board  ". Trimming drops the two
    // trailing spaces and keeps the inner one.
    h.type(" board  ");
    ASSERT_TRUE(h.click("interface-section-rename-save"));
    h.run_until_idle();
    h.draw();
    EXPECT_EQ(renames, (std::vector<std::pair<std::string, std::string>>{{"s", "Top board"}}));
    EXPECT_FALSE(h.find("interface-section-rename")) << "closed after the rename";

    open_section_rename(d, "s", w, rename);
    h.draw();
    ASSERT_TRUE(h.click("interface-section-rename-cancel"));
    h.run_until_idle();
    h.draw();
    EXPECT_FALSE(h.find("interface-section-rename"));
    EXPECT_EQ(renames.size(), 1u) << "Cancel renames nothing";
}

}  // namespace
}  // namespace zevadev::app
