/*
 * Checks the removal of duplicates started from one column: the summary sentence, the request
 * built from the ticked columns, and the modal that uses both. A request is previewed first, and
 * applying it is possible only while the preview belongs to that same request and has rows to
 * remove. The modal test walks through this cycle twice, then undoes the removal.
 */
#include "shell/table/dedupe.hpp"

#include <gtest/gtest.h>

#include "shell/table/view_tools_fixture.hpp"

namespace zevadev::app {
namespace {

TEST(DedupeSummary, Sentences) {
    struct Case {
        // After the first member, the numbers are duplicate groups, rows to remove, kept rows that
        // get blanks filled, and skipped groups. With no rows to remove, the sentence stays "No
        // duplicates found." even when 3 groups were skipped.
        storage::DedupePreview preview;
        const char* text;
    } cases[] = {
        {{{}, 0, 0, 0, 3}, "No duplicates found."},
        {{{}, 2, 3, 1, 0},
         "3 duplicate rows will be removed from 2 groups; blanks are filled from duplicates on 1 "
         "kept row"},
        {{{}, 1, 1, 0, 2},
         "1 duplicate row will be removed from 1 group; 2 groups, skipped while an enrichment is "
         "writing them"},
        {{{}, 1, 1, 1, 1},
         "1 duplicate row will be removed from 1 group; blanks are filled from duplicates on 1 "
         "kept row; 1 group, skipped while an enrichment is writing them"},
        {{{}, 12, 1500, 4, 0},
         "1500 duplicate rows will be removed from 12 groups; blanks are filled from duplicates "
         "on 4 kept rows"},
    };
    for (const auto& c : cases) EXPECT_EQ(dedupe_preview_summary(c.preview), c.text);
}

// The clicked column is the first tier, and each ticked column follows as a tier of its own. C is
// ticked before A, yet A comes first because the candidate list sets the order.
TEST(DedupeRequest, TiersFollowTheColumnOrderAndApplyNeedsItsOwnPreview) {
    std::vector<dedupe::DedupeCandidate> candidates{
        {"f_a", "A", false}, {"f_b", "B", false}, {"f_c", "C", false}};
    candidates[2].selected = true;  // ticked first
    candidates[0].selected = true;
    const auto request = build_dedupe_request("f_clicked", candidates, true);
    EXPECT_EQ(request, (model::TableDedupe{true, {{"f_clicked"}, {"f_a"}, {"f_c"}}, true}));
    EXPECT_EQ(build_dedupe_request("f_clicked", {}, false).tiers,
              (std::vector<std::vector<std::string>>{{"f_clicked"}}));

    // The state carries the request it was made for. Changing keep_newest alone makes the two
    // differ and turns applying off.
    dedupe::PreviewState ready{dedupe::PreviewState::Kind::Ready, {}, {{}, 1, 1, 0, 0}, request};
    EXPECT_TRUE(dedupe_apply_enabled(ready, request, false));
    EXPECT_FALSE(dedupe_apply_enabled(ready, request, true));
    auto other = request;
    other.keep_newest = false;
    EXPECT_FALSE(dedupe_apply_enabled(ready, other, false)) << "previewed for other options";
    // A matching preview is still not enough when it would delete nothing.
    ready.preview.rows_to_delete = 0;
    EXPECT_FALSE(dedupe_apply_enabled(ready, request, false));

    using K = model::FieldType::Kind;
    for (K kind : {K::Text, K::Number, K::Url, K::Email, K::Phone, K::SingleSelect, K::MultiSelect})
        EXPECT_TRUE(is_dedupe_candidate_type(kind));
    for (K kind : {K::Boolean, K::Date, K::Json, K::Formula, K::Enrichment})
        EXPECT_FALSE(is_dedupe_candidate_type(kind));
}

class DedupeModalTest : public testing::ViewToolsShell {
protected:
    void click(std::string_view id) {
        ASSERT_TRUE(h_->click(id)) << id;
        settle();
    }
};

TEST_F(DedupeModalTest, PreviewThenRemoveInOneUndoableCommit) {
    // The first and third rows differ only in case and form the one group. The blank row is no
    // duplicate and survives the removal.
    make_table({"ada@x.io", "bo@x.io", "ADA@x.io", ""});
    open();
    change([&](Shell& s) { open_dedupe_modal(s, 0, h_->window()); });
    ASSERT_TRUE(h_->find("dedupe-modal"));
    EXPECT_TRUE(disabled("dedupe-apply"));
    click("dedupe-preview");
    EXPECT_EQ(text("dedupe-summary"), "1 duplicate row will be removed from 1 group");
    EXPECT_FALSE(disabled("dedupe-apply"));
    click("dedupe-keep-newest");
    EXPECT_EQ(text("dedupe-summary"), "<none>") << "an option change drops the preview";
    EXPECT_TRUE(disabled("dedupe-apply"));
    click("dedupe-preview");
    click("dedupe-apply");
    EXPECT_FALSE(h_->find("dedupe-modal"));
    EXPECT_EQ(names(), (std::vector<std::string>{"bo@x.io", "ADA@x.io", ""})) << "newest kept";
    // Nothing shared any more: the preview says so and Remove stays off.
    change([&](Shell& s) { open_dedupe_modal(s, 0, h_->window()); });
    click("dedupe-preview");
    EXPECT_EQ(text("dedupe-summary"), "No duplicates found.");
    EXPECT_TRUE(disabled("dedupe-apply"));
    click("dedupe-cancel");
    EXPECT_FALSE(disabled("table-undo"));
    // One undo brings back the removed row, so three rows become four again.
    click("table-undo");
    EXPECT_EQ(names().size(), 4u);
    // The table has no column at index 5.
    change([&](Shell& s) { open_dedupe_modal(s, 5, h_->window()); });
    EXPECT_FALSE(h_->find("dedupe-modal")) << "no such column: nothing opens";
}

}  // namespace
}  // namespace zevadev::app
