// Keys and controls whose feature this build lacks: a key answers with a plain notice that goes
// by itself, a control is disabled with the notice as its tooltip. Never an error banner.
#include "shell/status/plain_notice.hpp"

#include "../shell_window_fixture.hpp"

namespace zevadev::app {
namespace {

class PlainNoticeTest : public ShellFrameTest {};

TEST_F(PlainNoticeTest, KeysOfMissingFeaturesSayWhyAndTheNoticeGoesByItself) {
    make_tables({"Leads"});
    open();
    struct Case {
        const char* key;
        const char* notice;
    };
    const Case cases[] = {
        {"secondary-k", "The command palette isn't available in this version yet."},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(h_->find("plain-notice")) << c.key;
        h_->window().focus(shell_.read([](const Shell& s) { return s.focus_handle; }));
        ASSERT_TRUE(h_->keystroke(c.key)) << c.key;
        settle();
        EXPECT_EQ(text("plain-notice-text"), c.notice) << c.key;
        EXPECT_FALSE(h_->find("table-action-error")) << c.key << ": no error banner";
        // Still there just before its time, gone at it; nothing is left behind.
        h_->advance_clock(kPlainNoticeShown - std::chrono::milliseconds(1));
        settle();
        EXPECT_TRUE(h_->find("plain-notice")) << c.key;
        h_->advance_clock(std::chrono::milliseconds(1));
        settle();
        EXPECT_FALSE(h_->find("plain-notice")) << c.key;
        shell_.read([&](const Shell& s) {
            EXPECT_FALSE(s.plain_notice) << c.key;
            EXPECT_FALSE(s.action_error) << c.key;
        });
    }
}

TEST_F(PlainNoticeTest, ANewNoticeReplacesTheShownOneAndKeepsItsOwnTime) {
    make_tables({"Leads"});
    open();
    change([&](Shell& s) { show_plain_notice(s, "first", h_->app()); });
    h_->advance_clock(kPlainNoticeShown / 2);
    change([&](Shell& s) { show_plain_notice(s, "second", h_->app()); });
    EXPECT_EQ(text("plain-notice-text"), "second");
    // The first notice's time is up, but the second one's is not.
    h_->advance_clock(kPlainNoticeShown / 2 + std::chrono::milliseconds(1));
    settle();
    EXPECT_EQ(text("plain-notice-text"), "second");
    h_->advance_clock(kPlainNoticeShown / 2);
    settle();
    EXPECT_FALSE(h_->find("plain-notice"));
}

TEST_F(PlainNoticeTest, ControlsWithoutTheirFeatureAreDisabledAndSayWhy) {
    make_tables({"Leads"});
    open();
    // In a build without the import, the create menu's import, like the gear's, is disabled
    // with the import notice.
    shell_.update([](Shell& s, ui::EntityContext&) { s.table_bar.actions.open_csv_import = {}; });
    ASSERT_TRUE(h_->click("add-table"));
    settle();
    ASSERT_TRUE(h_->find("create-csv-table"));
    EXPECT_EQ(text("create-csv-table"), "Import CSV");
    EXPECT_TRUE(h_->find("create-csv-table")->disabled);
    EXPECT_EQ(h_->find("create-csv-table")->tooltip,
              "Importing CSV files isn't available in this version yet.");
    h_->keystroke("escape");
    settle();
    // The workspace header names the workspace and says where switching is.
    EXPECT_EQ(h_->find("sidebar-workspace")->tooltip,
              "Switch workspaces from the workspace menu in the status bar");
}

}  // namespace
}  // namespace zevadev::app
