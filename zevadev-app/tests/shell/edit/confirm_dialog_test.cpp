// The shared confirm dialog on the headless harness: its parts by id, and when each button's
// action runs relative to the dialog closing.
#include "shell/edit/confirm_dialog.hpp"

#include <gtest/gtest.h>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

// The window needs a root view before a dialog can be opened over it; this one has no parts that a
// lookup for a dialog id could hit.
struct Blank {
    ui::Element render(ui::ViewContext<Blank>&) {
        return ui::Element::div().id("blank").size_full();
    }
};

class ConfirmDialogTest : public ::testing::Test {
protected:
    void SetUp() override { h.open_window(ui::make_entity<Blank>()); }
    // Opens a dialog whose actions note what ran and how many modals were open then.
    void open(bool body, bool alternative) {
        ConfirmDialog d;
        d.message = "Delete \u201c\u201d?";
        d.confirm_label = "Delete";
        // The blanks at both ends are there on purpose: trimming anywhere on the way to the screen
        // would make the body comparison fail.
        if (body) d.body = "  Its values are removed from every row.  ";
        // Builds an action that logs its name and the modal count at the moment it runs. With one
        // dialog, "confirm@1" means it was still open and "alt@0" that it had already gone.
        auto note = [this](std::string what) {
            return [this, what](ui::Window& w) {
                ran.push_back(what + "@" + std::to_string(w.modal_count()));
            };
        };
        d.on_confirm = note("confirm");
        d.on_cancel = note("cancel");
        if (alternative) d.alternative = ConfirmAlternative{"Open at this version", note("alt")};
        open_confirm_dialog(h.window(), std::move(d));
        // The dialog has to be settled before a test looks up its parts or presses a button.
        h.run_until_idle();
    }
    ui::TestHarness h;
    std::vector<std::string> ran;
};

TEST_F(ConfirmDialogTest, ShowsItsPartsAsGiven) {
    open(true, true);
    EXPECT_EQ(h.find("confirm-message")->text, "Delete \u201c\u201d?");
    EXPECT_EQ(h.find("confirm-body")->text, "  Its values are removed from every row.  ")
        << "texts are shown exactly as passed";
    EXPECT_EQ(h.find("cancel")->text, "Cancel");
    EXPECT_EQ(h.find("confirm-alternative")->text, "Open at this version");
    EXPECT_EQ(h.find("ok")->text, "Delete");
    // The buttons run from left to right as cancel, alternative, confirm.
    EXPECT_LT(h.find("cancel")->bounds.left(), h.find("confirm-alternative")->bounds.left());
    EXPECT_LT(h.find("confirm-alternative")->bounds.left(), h.find("ok")->bounds.left());
    // Closes the first dialog, whose body and alternative would otherwise still be found by the
    // absence checks below.
    h.window().cancel_modal();
    h.run_until_idle();
    open(false, false);
    EXPECT_FALSE(h.find("confirm-body").has_value());
    EXPECT_FALSE(h.find("confirm-alternative").has_value());
}

TEST_F(ConfirmDialogTest, EachButtonRunsItsActionOnceAroundClosing) {
    struct Case {
        const char* name;
        std::function<void(ui::TestHarness&)> press;
        std::vector<std::string> ran;  // action @ open modals while it ran
    };
    // The Cancel button and the close key both run on_cancel, but at different times: the button
    // while the dialog is open, the key once it has closed.
    const Case cases[] = {
        {"confirm runs before the dialog closes", [](auto& h) { h.click("ok"); }, {"confirm@1"}},
        {"cancel", [](auto& h) { h.click("cancel"); }, {"cancel@1"}},
        {"the alternative runs after it closed",
         [](auto& h) { h.click("confirm-alternative"); },
         {"alt@0"}},
        {"the close key is a cancel", [](auto& h) { h.keystroke("escape"); }, {"cancel@0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by all cases, so it is emptied to let each one compare the full list
        // and catch an action that ran twice.
        ran.clear();
        open(true, true);
        c.press(h);
        h.run_until_idle();
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(h.window().modal_count(), 0u);
        EXPECT_FALSE(h.find("confirm").has_value());
    }
}

TEST_F(ConfirmDialogTest, ASecondDialogStacksAndEachClosesOnlyItself) {
    open(false, false);
    open(false, false);
    EXPECT_EQ(h.window().modal_count(), 2u);
    ASSERT_TRUE(h.click("ok"));  // the top one
    h.run_until_idle();
    EXPECT_EQ(h.window().modal_count(), 1u);
    // Both dialogs were open while the action ran, and the single entry shows that the lower one's
    // actions stayed untouched.
    EXPECT_EQ(ran, (std::vector<std::string>{"confirm@2"}));
}

}  // namespace
}  // namespace zevadev::app
