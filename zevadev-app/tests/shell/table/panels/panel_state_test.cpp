/*
 * Checks the rules behind the fields, sort, filter and views panels as plain functions on a
 * TableToolsState, without a window or a store. A case builds a state, calls one rule and compares
 * both the return value, which tells whether or what something changed, and the state left behind.
 * Sort and filter rows exist twice: the draft the panel edits and the applied copy, which the
 * commit functions fill from the draft. Fields, rows, groups and views are named by index, so many
 * cases try an index past the end or check the renumbering after a removal or a move.
 */
#include "shell/table/panels/panel_state.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zevadev::app {
namespace {

using Op = query::FilterOperator;
using K = ValueKind;

// The two lists describe the same fields: order holds field indexes in display order, while
// visible is indexed by field. The size is read before visible is moved into the state.
TableToolsState tools(std::vector<std::size_t> order, std::vector<bool> visible) {
    auto state = new_grid_view_state(visible.size());
    state.view_column_order = std::move(order);
    state.column_visible = std::move(visible);
    return state;
}

// The field kept is the first visible one in display order that is not a provider column, or the
// first visible one when all are. The return value names just the fields that changed, since that
// is what gets written.
TEST(FieldsPanelRules, HideAllKeepsOneFieldPreferringOneThatIsNoProviderColumn) {
    struct Case {
        const char* name;
        std::vector<std::size_t> order;
        std::vector<bool> visible, provider;
        std::vector<std::size_t> hidden;  // what the write names
        std::vector<bool> after;
    };
    // In the fifth case the order is 3, 1, 0, 2 and field 1 is already hidden. Field 3 comes first
    // and stays, and fields 0 and 2 are returned; field 1 is not, because its flag does not
    // change.
    const std::vector<Case> cases = {
        {"one visible: nothing", {0, 1, 2}, {false, true, false}, {}, {}, {false, true, false}},
        {"none visible: nothing", {0, 1}, {false, false}, {}, {}, {false, false}},
        {"first is a provider: the second stays",
         {0, 1, 2},
         {true, true, true},
         {true, false, false},
         {0, 2},
         {false, true, false}},
        {"all providers: the first in display order stays",
         {2, 0, 1},
         {true, true, true},
         {true, true, true},
         {0, 1},
         {false, false, true}},
        {"hidden fields are left alone; display order decides",
         {3, 1, 0, 2},
         {true, false, true, true},
         {},
         {0, 2},
         {false, false, false, true}},
        {"a provider list shorter than the fields counts the rest as not",
         {0, 1},
         {true, true},
         {true},
         {0},
         {false, true}},
    };
    for (const auto& c : cases) {
        auto state = tools(c.order, c.visible);
        EXPECT_EQ(hide_all_fields(state, c.provider), c.hidden) << c.name;
        EXPECT_EQ(state.column_visible, c.after) << c.name;
    }
}

TEST(FieldsPanelRules, ShowAllNamesTheHiddenInDisplayOrderAndTogglesFlipOneFlag) {
    auto state = tools({2, 0, 1}, {false, true, false});
    // Field 1 is the visible one. Walking the order 2, 0, 1 therefore meets the hidden fields as 2
    // and then 0, which is not their index order.
    EXPECT_EQ(show_all_fields(state), (std::vector<std::size_t>{2, 0}));
    EXPECT_EQ(state.column_visible, (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(show_all_fields(state).empty()) << "nothing hidden writes nothing";

    // The toggle returns the flag's new value, so false means the field is now hidden. An index
    // past the three fields gives nullopt and not a flag.
    EXPECT_EQ(toggle_field_visible(state, 1), false);
    EXPECT_EQ(toggle_field_visible(state, 1), true) << "the second toggle restores";
    EXPECT_EQ(toggle_field_visible(state, 3), std::nullopt) << "past the fields";
}

TEST(FieldsPanelRules, MovingAFieldInTheDisplayOrder) {
    struct Case {
        std::size_t from, to;
        bool moved;
        std::vector<std::size_t> order;
    };
    // The target counts in the list after the entry has been taken out: moving 0 to 2 turns 0, 1,
    // 2, 3 into 1, 2, 3 and then into 1, 2, 0, 3. Moving to the same place or using position 4 of
    // four fields reports false and leaves the order alone.
    const std::vector<Case> cases = {
        {0, 2, true, {1, 2, 0, 3}}, {3, 0, true, {3, 0, 1, 2}}, {1, 1, false, {0, 1, 2, 3}},
        {4, 0, false, {0, 1, 2, 3}}, {0, 4, false, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        auto state = tools({0, 1, 2, 3}, {true, true, true, true});
        EXPECT_EQ(move_display_field(state, c.from, c.to), c.moved) << c.from << "->" << c.to;
        EXPECT_EQ(state.view_column_order, c.order) << c.from << "->" << c.to;
    }
}

TEST(PanelLists, TheirHeightFollowsTheWindowWithinBounds) {
    // The height is held between 160 and 440. Of these windows just 500 falls in between, and a
    // window of height 0 still gets the lower bound.
    const std::vector<std::pair<double, double>> cases = {
        {500, 300}, {300, 160}, {1000, 440}, {0, 160}};
    for (auto [window, list] : cases) EXPECT_EQ(panel_list_max_height(window), list) << window;
}

// The limit is on rows, not on fields: the last case has five fields, two of them unused, and is
// still refused at three rows.
TEST(SortPanelRules, AddingTakesTheFirstUnusedFieldAndStopsAtThree) {
    struct Case {
        const char* name;
        std::vector<std::size_t> used;
        std::size_t fields;
        bool added;
        std::size_t field;
    };
    // With fields 0 and 2 used out of three, the gap at 1 is taken. When nothing is free the new
    // row falls back to field 0, so two rows may name the same field and a table without fields
    // still gets a row.
    const std::vector<Case> cases = {
        {"the gap between used fields", {0, 2}, 3, true, 1},
        {"every field used: field 0", {0, 1}, 2, true, 0},
        {"no fields: field 0", {}, 0, true, 0},
        {"three rows: nothing", {0, 1, 2}, 5, false, 0},
    };
    for (const auto& c : cases) {
        auto state = new_grid_view_state(c.fields);
        // The existing rows are descending, so the ascending flag checked on the added row cannot
        // have been copied from them.
        for (std::size_t f : c.used) state.sort_rows.push_back(SortRow{std::nullopt, f, false});
        EXPECT_EQ(add_sort_row(state, c.fields), c.added) << c.name;
        // A refused add must leave the rows as they were; back() would then be an old row, so the
        // remaining checks are skipped.
        if (!c.added) {
            EXPECT_EQ(state.sort_rows.size(), c.used.size()) << c.name;
            continue;
        }
        ASSERT_EQ(state.sort_rows.size(), c.used.size() + 1) << c.name;
        EXPECT_EQ(state.sort_rows.back(), (SortRow{std::nullopt, c.field, true})) << c.name;
    }
}

TEST(SortPanelRules, RemovingKeepsOneRowAndClearLeavesOneAscendingRowOnFieldZero) {
    auto state = new_grid_view_state(3);
    state.sort_rows = {SortRow{std::nullopt, 2, true}};
    EXPECT_FALSE(remove_sort_row(state, 0)) << "the last row stays";
    // With two rows, index 2 is one past the end and is refused. Removing row 0 then leaves the
    // row with the path "a.b", which shows that the right one went.
    state.sort_rows.push_back(SortRow{"a.b", 1, false});
    EXPECT_FALSE(remove_sort_row(state, 2));
    EXPECT_TRUE(remove_sort_row(state, 0));
    EXPECT_EQ(state.sort_rows, (std::vector<SortRow>{SortRow{"a.b", 1, false}}));

    // Commit copies the draft to the applied rows. Clear then treats the two differently: nothing
    // stays applied, but the draft keeps one row so that the panel has something to show.
    commit_sort_rows(state);
    EXPECT_EQ(state.applied_sort_rows, state.sort_rows);
    clear_sort_rows(state);
    EXPECT_TRUE(state.applied_sort_rows.empty());
    EXPECT_EQ(state.sort_rows, (std::vector<SortRow>{SortRow{std::nullopt, 0, true}}));
}

// Fields are tried in display order and the first operator offered by the first suitable field is
// used. A JSON field is judged by its first path option, whose path goes into the row.
TEST(FilterPanelRules, TheDefaultRowTakesTheFirstFieldThatOffersAnOperator) {
    struct Case {
        const char* name;
        std::vector<K> kinds;
        std::vector<std::size_t> order;
        std::vector<std::vector<JsonPathEntry>> paths;
        FilterRow row;
    };
    // The order of the operators matters: Is comes first here, so it is the one expected in the
    // row.
    const JsonPathEntry with_ops{"$.city", "City", std::nullopt, {Op::Is, Op::Contains}};
    const JsonPathEntry without_ops{"$.x", "X", std::nullopt, {}};
    const std::vector<Case> cases = {
        {"a boolean first", {K::Boolean, K::Text}, {0, 1}, {{}, {}},
         FilterRow{std::nullopt, {}, std::nullopt, 0, Op::IsTrue}},
        {"display order, not field order", {K::Text, K::Number}, {1, 0}, {{}, {}},
         FilterRow{std::nullopt, {}, std::nullopt, 1, Op::Eq}},
        {"a formula offers nothing", {K::Formula, K::Date}, {0, 1}, {{}, {}},
         FilterRow{std::nullopt, {}, std::nullopt, 1, Op::Is}},
        {"the first path option of a JSON field", {K::Json, K::Text}, {0, 1}, {{with_ops}, {}},
         FilterRow{std::nullopt, {}, "$.city", 0, Op::Is}},
        {"a first path option without operators passes the field", {K::Json, K::Number},
         {0, 1}, {{without_ops, with_ops}, {}},
         FilterRow{std::nullopt, {}, std::nullopt, 1, Op::Eq}},
        {"nothing offers an operator: field 0 Contains", {K::Formula, K::Formula}, {1, 0},
         {{}, {}}, FilterRow{std::nullopt, {}, std::nullopt, 0, Op::Contains}},
    };
    // The last case shows that the fallback ignores display order: field 1 is displayed first, yet
    // the row gets field 0. In the case before it, the usable second path is not looked at, so the
    // number field wins.
    for (const auto& c : cases) {
        auto state = new_grid_view_state(c.kinds.size());
        state.column_value_kinds = c.kinds;
        state.view_column_order = c.order;
        state.json_path_entries = c.paths;
        EXPECT_EQ(default_filter_row(state), c.row) << c.name;
    }
}

// One text field, one number field and a single draft row outside the groups. The tests below
// count on that first row being there.
TableToolsState text_fields() {
    auto state = new_grid_view_state(2);
    state.column_value_kinds = {K::Text, K::Number};
    state.view_column_order = {0, 1};
    // The lists run parallel to the fields, so each field gets an entry even though neither has
    // JSON paths.
    state.json_path_entries.assign(2, {});
    state.filter_rows = {FilterRow{std::nullopt, "a", std::nullopt, 0, Op::Contains}};
    return state;
}

// The fixture's row, three added conditions and the group's first row make five. The limit looks
// at the whole list, so a group does not bring room of its own.
TEST(FilterPanelRules, AddsStopAtFiveRowsCountingThoseInGroups) {
    auto state = text_fields();
    EXPECT_FALSE(add_filter_condition(state, 0)) << "no such group";
    ASSERT_TRUE(add_filter_condition(state, std::nullopt));
    ASSERT_TRUE(add_filter_condition(state, std::nullopt));
    ASSERT_TRUE(add_filter_condition(state, std::nullopt));
    // At four rows a group still fits with its one row, and its combinator is "or".
    ASSERT_TRUE(add_filter_group(state));
    EXPECT_EQ(state.group_combinators, std::vector<bool>{false});
    EXPECT_EQ(state.filter_rows.back().group, std::optional<std::size_t>(0));
    EXPECT_EQ(state.filter_rows.size(), kMaxFilterRows);
    EXPECT_FALSE(add_filter_condition(state, std::nullopt));
    EXPECT_FALSE(add_filter_condition(state, 0));
    EXPECT_FALSE(add_filter_group(state));
    // The limit has to be checked before the combinator is pushed, or the refusal would leave a
    // group that no row belongs to.
    EXPECT_EQ(state.group_combinators.size(), 1u) << "a refused group leaves no empty group";
    EXPECT_EQ(state.filter_rows.size(), kMaxFilterRows);
}

TEST(FilterPanelRules, RemovingTheLastRowOfAGroupDropsItAndRenumbersTheLater) {
    auto state = text_fields();
    // Groups 0 (and), 1 (or), 2 (and) with one, one and two rows.
    state.group_combinators = {true, false, true};
    state.filter_rows = {
        FilterRow{std::nullopt, "top", std::nullopt, 0, Op::Contains},
        FilterRow{0, "g0", std::nullopt, 0, Op::Contains},
        FilterRow{1, "g1", std::nullopt, 0, Op::Contains},
        FilterRow{2, "g2a", std::nullopt, 0, Op::Contains},
        FilterRow{2, "g2b", std::nullopt, 0, Op::Contains},
    };
    // Row 1 is the sole row of group 0. Its combinator goes, leaving false and true, and the rows
    // of groups 1 and 2 become 0 and 1, so each row still finds its own combinator.
    ASSERT_TRUE(remove_filter_row(state, 1));
    EXPECT_EQ(state.group_combinators, (std::vector<bool>{false, true}));
    std::vector<std::optional<std::size_t>> groups;
    for (const auto& r : state.filter_rows) groups.push_back(r.group);
    EXPECT_EQ(groups, (std::vector<std::optional<std::size_t>>{std::nullopt, 0, 1, 1}));
    EXPECT_FALSE(remove_filter_row(state, 9));

    // Cut down to the ungrouped "top" row, with the combinators cleared to match.
    state.filter_rows.resize(1);
    state.group_combinators.clear();
    EXPECT_FALSE(remove_filter_row(state, 0)) << "the last row stays";
}

TEST(FilterPanelRules, CombinatorsBelongToTheRowsScope) {
    auto state = text_fields();
    state.group_combinators = {false};
    state.filter_rows.push_back(FilterRow{0, "x", std::nullopt, 0, Op::Contains});
    // Group 3 has no entry in the one-element combinator list, so a change through this row must
    // be refused rather than index past the end.
    state.filter_rows.push_back(FilterRow{3, "stale", std::nullopt, 0, Op::Contains});
    // Row 1 sits in group 0, so the group's flag changes and the root stays as it was. Row 0 has
    // no group and changes the root instead.
    EXPECT_TRUE(set_row_combinator(state, 1, true));
    EXPECT_EQ(state.group_combinators, std::vector<bool>{true});
    EXPECT_TRUE(state.root_combinator);
    EXPECT_TRUE(set_row_combinator(state, 0, false));
    EXPECT_FALSE(state.root_combinator);
    EXPECT_FALSE(set_row_combinator(state, 2, false)) << "a group that is gone";
    EXPECT_FALSE(set_row_combinator(state, 3, false)) << "a row that is gone";
}

TEST(FilterPanelRules, ApplyKeepsTheNestedGroupsAndClearDropsThem) {
    auto state = text_fields();
    // The content of the carried groups does not matter here; commit must leave their number alone
    // and clear must empty them.
    state.carried_groups.resize(2);
    state.root_combinator = false;
    state.group_combinators = {true};
    state.filter_rows.push_back(FilterRow{0, "y", std::nullopt, 1, Op::Eq});
    commit_filter_rows(state);
    EXPECT_EQ(state.applied_rows, state.filter_rows);
    EXPECT_EQ(state.applied_group_combinators, std::vector<bool>{true});
    EXPECT_FALSE(state.applied_root_combinator);
    EXPECT_EQ(state.carried_groups.size(), 2u);

    clear_filter_rows(state);
    EXPECT_TRUE(state.applied_rows.empty());
    EXPECT_TRUE(state.carried_groups.empty());
    EXPECT_TRUE(state.group_combinators.empty() && state.applied_group_combinators.empty());
    // True stands for "and". Clear sets it in the draft as well as in the applied state, undoing
    // the "or" that was committed above.
    EXPECT_TRUE(state.root_combinator && state.applied_root_combinator);
    // As with the sort rows, the draft is not left empty: it gets the row that default_filter_row
    // picks for these fields.
    EXPECT_EQ(state.filter_rows, std::vector<FilterRow>{default_filter_row(state)});

    EXPECT_EQ(kept_groups_note(1), "1 nested group saved by an agent or the API: kept as saved.");
    EXPECT_EQ(kept_groups_note(2), "2 nested groups saved by an agent or the API: kept as saved.");
}

// The ids v0, v1 and so on come from the starting position and do not depend on the name, so a
// view can be recognised after it has moved. The last flag is true for the first tab alone.
std::vector<ViewTab> named(const std::vector<std::string>& names) {
    std::vector<ViewTab> out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out.push_back(ViewTab{"v" + std::to_string(i), names[i], i == 0});
    return out;
}

TEST(ViewsListRules, ANewViewTakesTheFirstFreeNumberFromTheCount) {
    // Counting starts at the number of views. Three views with "View 2" and "View 3" start at 3,
    // find it taken and get 4, although "View 1" is free. An empty list starts at 0.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"Default"}, "View 1"},
        {{"Default", "View 1"}, "View 2"},
        {{"Default", "View 2", "View 3"}, "View 4"},
        {{}, "View 0"},
        {{"Default", "view 1"}, "View 2"},
    };
    for (const auto& [names, next] : cases) EXPECT_EQ(next_view_name(named(names)), next);
}

TEST(ViewsListRules, MovingAnEntryKeepsTheActivePositionOnTheSameView) {
    struct Case {
        std::size_t active, from, to;
        bool moved;
        std::size_t active_after;
    };
    // With view 2 active, moving 0 to 4 takes an entry out before it and puts it back after it, so
    // the active position drops to 1. Moving 4 to 1 does the reverse and gives 3.
    const std::vector<Case> cases = {
        {1, 2, 0, true, 2},  // the third of five to the front, the second active
        {1, 1, 3, true, 3},  // the active entry itself
        {2, 0, 4, true, 1},  // from before the active to after it
        {2, 4, 1, true, 3},  // from after the active to before it
        {2, 3, 4, true, 2},  // both after
        {2, 2, 2, false, 2}, {2, 5, 0, false, 2}, {2, 0, 5, false, 2},
    };
    for (const auto& c : cases) {
        auto views = named({"a", "b", "c", "d", "e"});
        // Taken before the move, because the position is what changes. The rule updates active in
        // place, and the id proves that it still points at the same view.
        const std::string active_id = views[c.active].id;
        std::size_t active = c.active;
        EXPECT_EQ(move_view_entry(views, active, c.from, c.to), c.moved) << c.from << c.to;
        EXPECT_EQ(active, c.active_after) << c.from << "->" << c.to;
        EXPECT_EQ(views[active].id, active_id) << c.from << "->" << c.to;
    }
}

}  // namespace
}  // namespace zevadev::app
