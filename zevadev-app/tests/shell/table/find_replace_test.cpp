/*
 * Checks find and replace on two levels: plain functions that word the summary and decide when
 * Preview and Replace are enabled, and the modal itself, driven by clicks and keys over a small
 * table. The modal tests follow one path: make the table, open the shell, open the modal, type,
 * preview, apply, then read the names back. A preview belongs to the request it answered, so
 * changing the form afterwards disables Replace until a new preview arrives. The last test holds
 * the store's mutex to make answers land late, an order that ordinary settling clicks cannot give.
 */
#include "shell/table/find_replace.hpp"

#include <gtest/gtest.h>

#include "shell/table/view_tools_fixture.hpp"
#include "zevadev/storage/maintenance.hpp"

namespace zevadev::app {
namespace {

TEST(FindReplaceForm, SummaryAndButtonRules) {
    // The two counts choose singular or plural separately, as {1, 3} and {2, 1} show, and zero
    // takes the plural. With nothing refused, the second clause is left out.
    struct Summary {
        std::uint64_t changed, refused;
        const char* text;
    } summaries[] = {
        {12, 0, "12 cells will change"},
        {1, 3, "1 cell will change; 3 cells would not fit this field and stay as they are"},
        {0, 0, "0 cells will change"},
        {2, 1, "2 cells will change; 1 cell would not fit this field and stay as they are"},
    };
    for (const auto& c : summaries)
        EXPECT_EQ(find_replace_summary({{}, c.changed, c.refused}), c.text);

    // A fresh input has no Find text and no options set, so the steps below change one thing at a
    // time from there.
    find_replace::FormInput input;
    EXPECT_FALSE(find_replace_preview_enabled(input, false)) << "no Find text";
    input.only_empty = true;
    EXPECT_TRUE(find_replace_preview_enabled(input, false)) << "filling blanks needs none";
    input.only_empty = false;
    input.find = " ";
    EXPECT_TRUE(find_replace_preview_enabled(input, false)) << "spaces are text";
    EXPECT_FALSE(find_replace_preview_enabled(input, true)) << "busy";

    // The request carries the field and the form's values. The slot keeps the one it was asked
    // with, and Replace compares that with the request the form would make now.
    const auto asked = build_find_replace_request("field_a", input);
    find_replace::PreviewSlot slot{find_replace::PreviewSlot::Kind::Ready, {}, {{}, 1, 0}, asked};
    EXPECT_TRUE(find_replace_apply_enabled(slot, asked, false));
    EXPECT_FALSE(find_replace_apply_enabled(slot, asked, true)) << "busy";
    // Just one option differs in this copy and the Find text is still the single space, so the
    // comparison has to cover the options as well as the texts.
    auto other = input;
    other.case_insensitive = true;
    EXPECT_FALSE(
        find_replace_apply_enabled(slot, build_find_replace_request("field_a", other), false))
        << "a preview of other options never enables Replace";
    // Refused cells do not count towards enabling Replace: with 0 changed and 4 refused there is
    // nothing to write.
    slot.preview.changed = 0;
    slot.preview.refused = 4;
    EXPECT_FALSE(find_replace_apply_enabled(slot, asked, false)) << "nothing would change";
}

class FindReplaceModalTest : public testing::ViewToolsShell {
protected:
    void open_modal() {
        change([&](Shell& s) { open_find_replace_modal(s, 0, h_->window()); });
    }
    // The click has to come first, since typing names no input and goes to the one with focus. It
    // adds to the text already there. A failed ASSERT leaves this helper alone, and the calling
    // test runs on.
    void type_into(std::string_view id, std::string_view typed) {
        ASSERT_TRUE(h_->click(id));
        h_->type(typed);
        settle();
    }
    // A click that runs no pending work (the harness's own click waits for the background).
    void press(std::string_view id) {
        // The element must be checked before its bounds are read. The mouse goes down and up at
        // the same point, its centre, and nothing is settled afterwards.
        auto r = h_->find(id);
        ASSERT_TRUE(r) << id;
        const ui::Point p = r->bounds.center();
        h_->window().mouse_down({p, ui::MouseButton::Left, {}, 1});
        h_->window().mouse_up({p, ui::MouseButton::Left, {}, 1});
    }
    void click(std::string_view id) {
        ASSERT_TRUE(h_->click(id)) << id;
        settle();
    }
};

// Two of the four rows match the pattern, so the counts, samples and final names also show that
// "green" and the blank row are left alone.
TEST_F(FindReplaceModalTest, RegexPreviewThenReplaceInOneUndoableCommit) {
    make_table({"red blue", "green", "big cat", ""});
    open();
    open_modal();
    ASSERT_TRUE(h_->find("find-replace-modal"));
    EXPECT_TRUE(h_->find("find-replace-find-input")->focused);
    EXPECT_TRUE(disabled("find-replace-preview"));
    EXPECT_TRUE(disabled("find-replace-apply"));
    // No click is needed, as the Find input has focus on opening. The pattern captures two words
    // and the replacement swaps them: "red blue" gives $1 = red and $2 = blue, hence "blue red".
    h_->type("(\\w+) (\\w+)");
    type_into("find-replace-replace-input", "$2 $1");
    click("find-replace-regex");
    EXPECT_TRUE(h_->find("find-replace-regex")->checked);
    h_->keystroke("enter");
    settle();
    EXPECT_EQ(text("find-replace-summary"), "<none>") << "Enter starts nothing";
    click("find-replace-preview");
    EXPECT_EQ(text("find-replace-summary"), "2 cells will change");
    EXPECT_EQ(text("find-replace-sample-0"), "red blue \u2192 blue red");
    EXPECT_EQ(text("find-replace-sample-1"), "big cat \u2192 cat big");
    EXPECT_FALSE(disabled("find-replace-apply"));

    // An edit throws the preview away; a fresh one enables Replace again.
    type_into("find-replace-replace-input", "!");
    EXPECT_EQ(text("find-replace-summary"), "<none>");
    EXPECT_TRUE(disabled("find-replace-apply"));
    // This removes the "!" typed above, so the replacement is "$2 $1" again; otherwise the names
    // would end in "!". The old preview is gone all the same, so a new one is run before applying.
    h_->keystroke("backspace");
    click("find-replace-preview");
    click("find-replace-apply");
    EXPECT_FALSE(h_->find("find-replace-modal"));
    EXPECT_EQ(names(), (std::vector<std::string>{"blue red", "green", "cat big", ""}));
    EXPECT_FALSE(disabled("table-undo")) << "the change can be undone";
    // A single undo brings both changed rows back, which shows that they were written as one
    // commit.
    click("table-undo");
    EXPECT_EQ(names(), (std::vector<std::string>{"red blue", "green", "big cat", ""}));
}

TEST_F(FindReplaceModalTest, TabMovesBetweenTheTwoTexts) {
    make_table({"red"});
    open();
    open_modal();
    ASSERT_TRUE(h_->find("find-replace-find-input")->focused);
    h_->type("red");
    h_->keystroke("tab");
    settle();
    EXPECT_TRUE(h_->find("find-replace-replace-input")->focused);
    h_->type("blue");
    h_->keystroke("shift-tab");
    settle();
    EXPECT_TRUE(h_->find("find-replace-find-input")->focused);
    h_->keystroke("tab");
    settle();
    EXPECT_TRUE(h_->find("find-replace-replace-input")->focused) << "Tab from the last wraps";
    click("find-replace-preview");
    // Had both words landed in Find, it would hold "redblue", match nothing and report 0 cells.
    EXPECT_EQ(text("find-replace-summary"), "1 cell will change") << "each text went to its own box";
}

TEST_F(FindReplaceModalTest, FailuresStayInTheFormAndFillingBlanksIgnoresFind) {
    make_table({"a", "", "b"});
    open();
    open_modal();
    // An unclosed group is an error just for a regular expression, so the regex option has to be
    // on before the preview can fail.
    h_->type("(");
    click("find-replace-regex");
    click("find-replace-preview");
    EXPECT_EQ(text("find-replace-message"), "invalid find pattern");
    EXPECT_TRUE(disabled("find-replace-apply"));

    // The broken "(" stays in Find with the regex option on. The preview below still succeeds,
    // which proves that Find is not read in this mode; it counts the one blank row of three.
    click("find-replace-empty");
    EXPECT_TRUE(disabled("find-replace-find")) << "Find is not used while filling blanks";
    type_into("find-replace-replace-input", "filled");
    click("find-replace-preview");
    EXPECT_EQ(text("find-replace-summary"), "1 cell will change");
    click("find-replace-apply");
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "filled", "b"}));
}

// A preview that lands after the form changed must not enable Replace for the new texts; and
// an apply that finishes after its modal was closed closes no other modal.
TEST_F(FindReplaceModalTest, LatePreviewAndLateApplyTouchOnlyTheirOwnRequestAndModal) {
    make_table({"x1", "x2"});
    open();
    open_modal();
    h_->type("x");
    type_into("find-replace-replace-input", "y");
    {
        // The store is held, so the preview's answer comes only after the option changed.
        auto store = shell_.read([](const Shell& s) { return s.open_workspace->workspace.writer; });
        // The lock lasts until the end of the block, so settle() has to stay outside it. Inside,
        // press() is used because the harness's click would wait for background work that is
        // itself waiting for this mutex.
        std::unique_lock hold(store->mutex);
        press("find-replace-preview");
        press("find-replace-case");
    }
    settle();
    // The late answer is still shown, as it is true for the request it was made for; it just does
    // not enable Replace for the changed form.
    EXPECT_EQ(text("find-replace-summary"), "2 cells will change");
    EXPECT_TRUE(disabled("find-replace-apply")) << "previewed without Ignore case";

    // This turns the option off again, and the new preview makes Replace available for the next
    // block.
    click("find-replace-case");
    click("find-replace-preview");
    {
        // The apply waits for the store while its modal is closed and another one opens.
        auto store = shell_.read([](const Shell& s) { return s.open_workspace->workspace.writer; });
        std::unique_lock hold(store->mutex);
        // The order matters: the apply is started, its modal is closed, and another modal is
        // opened, all before the store is free to answer.
        press("find-replace-apply");
        press("find-replace-cancel");
        shell_.update(
            [&](Shell& s, ui::EntityContext&) { open_find_replace_modal(s, 0, h_->window()); });
    }
    settle();
    EXPECT_TRUE(h_->find("find-replace-modal")) << "the later modal stays open";
    EXPECT_EQ(h_->window().modal_count(), 1u);
    // Closing the modal does not cancel an apply already started: x1 and x2 still become y1 and
    // y2.
    EXPECT_EQ(names(), (std::vector<std::string>{"y1", "y2"}));
}

}  // namespace
}  // namespace zevadev::app
