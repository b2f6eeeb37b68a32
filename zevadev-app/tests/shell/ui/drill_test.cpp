/*
 * Drives DrillPicks directly, with no window: small trees are built by hand, moved through with
 * confirm, search, back and set_items, and the rows on show are compared after each step. A
 * confirm answers with nothing, with a note that the level changed, or with an action handed back
 * to the caller. Path and query carry over from call to call, so the steps inside a test depend on
 * their order.
 */
#include "shell/ui/drill.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zevadev::app {
namespace {

// A level is a shared pointer to a const vector, so copies of an item share its children and a
// changed tree has to come in as a new level.
DrillLevel level(std::vector<DrillItem> items) {
    return std::make_shared<const std::vector<DrillItem>>(std::move(items));
}

// Without a counter the leaf keeps a null on_pick, which makes confirm answer with nothing. The
// action holds the raw pointer, so the counter must outlive the item.
DrillItem leaf(std::string id, std::string label, int* picked = nullptr) {
    DrillItem item{id, std::move(label), std::nullopt, "", nullptr, nullptr, false};
    if (picked)
        item.on_pick = std::make_shared<const std::function<void(ui::Window&, ui::App&)>>(
            [picked](ui::Window&, ui::App&) { ++*picked; });
    return item;
}

DrillItem branch(std::string id, std::string label, std::vector<DrillItem> children) {
    DrillItem item{id, std::move(label), std::nullopt, "", level(std::move(children)), nullptr,
                   false};
    return item;
}

// Providers > (People > Email finder, Phone finder), Companies; then Manual.
DrillLevel tree() {
    // The capitals in PHONE let the query "phone" check that case is ignored in the label, as
    // "PEO" checks it for the query.
    return level({branch("providers", "Providers",
                         {branch("people", "People",
                                 {leaf("email", "Email finder"), leaf("phone", "PHONE finder")}),
                          leaf("companies", "Companies")}),
                  leaf("manual", "Manual")});
}

std::vector<std::string> rows(const DrillPicks& picks) {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < picks.row_count(); ++r) {
        // A null item stands for the back row; the angle brackets keep it apart from a real id in
        // the expected lists.
        const DrillItem* item = picks.item_at(r);
        out.push_back(item ? item->id : "<back: " + picks.back_label() + ">");
    }
    return out;
}

TEST(DrillPicks, LevelsOpenWithABackRowAndSearchOnlyTheShownLevel) {
    DrillPicks picks("method", tree());
    EXPECT_EQ(rows(picks), (std::vector<std::string>{"providers", "manual"}));
    picks.search("x");
    EXPECT_FALSE(picks.back()) << "the top level has nothing above";
    EXPECT_EQ(picks.query(), "x") << "and the query stays as typed";
    // Row numbers count only the rows shown, and "x" matches none here, so the query must be
    // emptied before row 0 means Providers.
    picks.search("");

    EXPECT_TRUE(std::holds_alternative<DrillNavigated>(picks.confirm(0)));
    EXPECT_EQ(rows(picks), (std::vector<std::string>{"<back: Providers>", "people", "companies"}));
    EXPECT_EQ(picks.first_row(), 1u);
    // A query hides the back row and filters this level only, ignoring case.
    picks.search("PEO");
    EXPECT_EQ(rows(picks), (std::vector<std::string>{"people"}));
    picks.search("finder");
    EXPECT_TRUE(rows(picks).empty()) << "deeper levels are not searched";
    // Confirming a level while searching enters it and empties the search.
    picks.search("peo");
    // With the back row hidden, People is row 0; unfiltered it would be row 1.
    EXPECT_TRUE(std::holds_alternative<DrillNavigated>(picks.confirm(0)));
    EXPECT_EQ(picks.query(), "");
    EXPECT_EQ(rows(picks),
              (std::vector<std::string>{"<back: Providers / People>", "email", "phone"}));
    picks.search("phone");
    EXPECT_EQ(rows(picks), (std::vector<std::string>{"phone"}));
    // The back row goes up; back() again reaches the top.
    picks.search("");
    // The emptied query brings the back row back as row 0, so this confirm shortens the path from
    // {0, 0} to {0}.
    EXPECT_TRUE(std::holds_alternative<DrillNavigated>(picks.confirm(0)));
    EXPECT_EQ(picks.path(), std::vector<std::size_t>{0});
    EXPECT_TRUE(picks.back());
    EXPECT_EQ(picks.first_row(), 0u);
    EXPECT_EQ(rows(picks), (std::vector<std::string>{"providers", "manual"}));
}

TEST(DrillPicks, OnlyFinalItemsWithAnActionArePicked) {
    int picked = 0;
    // Has both children and an action, to show which of the two confirm follows.
    DrillItem level_with_action = branch("group", "Group", {leaf("inner", "Inner")});
    level_with_action.on_pick = std::make_shared<const std::function<void(ui::Window&, ui::App&)>>(
        [&picked](ui::Window&, ui::App&) { ++picked; });
    DrillPicks picks("p", level({level_with_action, leaf("bare", "Bare"),
                                 leaf("final", "Final", &picked)}));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(picks.confirm(1))) << "no action";
    EXPECT_TRUE(std::holds_alternative<std::monostate>(picks.confirm(7))) << "past the rows";
    auto pick = picks.confirm(2);
    ASSERT_TRUE(std::holds_alternative<DrillAction>(pick));
    EXPECT_TRUE(std::get<DrillAction>(pick) != nullptr);
    EXPECT_TRUE(std::holds_alternative<DrillNavigated>(picks.confirm(0)))
        << "a level is entered even when it carries an action";
    // Group and Final share this counter, so zero covers both of their actions.
    EXPECT_EQ(picked, 0) << "the picker runs no action itself";
}

TEST(DrillPicks, AStalePathKeepsTheBackRowAndPopsOneIndexPerBack) {
    DrillPicks picks("p", tree());
    ASSERT_TRUE(std::holds_alternative<DrillNavigated>(picks.confirm(0)));
    // Row 0 is now the back row, so row 1 is People, which is item 0 of its level: the path stores
    // item indexes, not rows.
    ASSERT_TRUE(std::holds_alternative<DrillNavigated>(picks.confirm(1)));
    ASSERT_EQ(picks.path(), (std::vector<std::size_t>{0, 0}));
    // The owner's new tree has no levels any more.
    picks.set_items(level({leaf("only", "Only")}));
    // Index 0 now leads to a leaf, so the top items show under a back row with an empty label. The
    // path shrinks from {0, 0} to {0} to empty, and the back row goes only with the last index.
    EXPECT_EQ(rows(picks), (std::vector<std::string>{"<back: >", "only"}));
    EXPECT_TRUE(picks.back());
    EXPECT_EQ(rows(picks), (std::vector<std::string>{"<back: >", "only"}));
    EXPECT_TRUE(picks.back());
    EXPECT_EQ(rows(picks), (std::vector<std::string>{"only"}));
    EXPECT_FALSE(picks.back());
}

}  // namespace
}  // namespace zevadev::app
