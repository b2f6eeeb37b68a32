/*
 * Checks the pure logic behind the value pickers: moving a highlight, listing and stepping date
 * presets, and choosing or toggling choices. Nearly all checks are tables of cases run through one
 * loop, with the case name or input printed on failure. A highlight pairs a list's name with a
 * position, so the same optional value can belong to this list, to another one, or to none. Both
 * the movement and the confirm checks depend on that pairing: a highlight naming another list is
 * handled as if there were none.
 */
#include "shell/table/panels/value_pickers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zevadev::app {
namespace {

using Op = query::FilterOperator;

// The move edits the highlight in place, so each case compares the whole optional afterwards.
// Entry depends on direction: with four entries, down enters at 0 and up enters at 3. There is no
// wrapping at either end.
TEST(ValuePickerHighlight, MovesWithinTheListAndEntersAtItsEnds) {
    const std::string list(kChoiceValueList);
    struct Case {
        const char* name;
        std::optional<PickerHighlight> before;
        std::size_t count;
        bool down;
        std::optional<PickerHighlight> after;
    };
    // Position 9 in a list of three is first pulled back to the last entry, 2, and the step up
    // then gives 1. With no entries the highlight is left exactly as it was, even if its position
    // no longer exists.
    const std::vector<Case> cases = {
        {"no entries: nothing", std::nullopt, 0, true, std::nullopt},
        {"no entries keep a stale highlight", PickerHighlight{list, 2}, 0, false,
         PickerHighlight{list, 2}},
        {"down from elsewhere enters at the first", std::nullopt, 4, true, PickerHighlight{list, 0}},
        {"up from elsewhere enters at the last", std::nullopt, 4, false, PickerHighlight{list, 3}},
        {"from another list counts as elsewhere", PickerHighlight{"other", 1}, 4, true,
         PickerHighlight{list, 0}},
        {"down steps", PickerHighlight{list, 1}, 4, true, PickerHighlight{list, 2}},
        {"down at the last stays", PickerHighlight{list, 3}, 4, true, PickerHighlight{list, 3}},
        {"up at the first stays", PickerHighlight{list, 0}, 4, false, PickerHighlight{list, 0}},
        {"a position past a shrunk list steps from its end", PickerHighlight{list, 9}, 3, false,
         PickerHighlight{list, 1}},
    };
    for (const auto& c : cases) {
        auto h = c.before;
        move_picker_highlight(h, kChoiceValueList, c.count, c.down);
        EXPECT_EQ(h, c.after) << c.name;
    }
}

TEST(DatePresets, FifteenInOrderEachStoringItsKeyWithTheDefaultCount) {
    const auto presets = date_presets();
    // This must stop the test on a mismatch, because the loop below indexes the expected list by
    // the presets' size.
    ASSERT_EQ(presets.size(), 15u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Today", "today"},
        {"Yesterday", "yesterday"},
        {"Last N days", "past_7_days"},
        {"N days ago", "ago_1_days"},
        {"N weeks ago", "ago_1_weeks"},
        {"N months ago", "ago_1_months"},
        {"This week", "this_week"},
        {"Last week", "last_week"},
        {"This month", "this_month"},
        {"Last month", "last_month"},
        {"This quarter", "this_quarter"},
        {"Last quarter", "last_quarter"},
        {"This year", "this_year"},
        {"Last year", "last_year"},
        {"Older than N days", "older_30_days"},
    };
    for (std::size_t i = 0; i < presets.size(); ++i) {
        EXPECT_EQ(presets[i].label, expected[i].first) << i;
        EXPECT_EQ(date_preset_value(presets[i]), expected[i].second) << i;
        // The flag and the template must agree: a preset takes a count exactly when its template
        // holds the {n} placeholder.
        EXPECT_EQ(presets[i].takes_count, presets[i].token_template.find("{n}") != std::string_view::npos) << i;
    }
}

// A stepped value keeps its prefix and unit and changes only the number, so past_7_days plus 1
// gives past_8_days. Anything that is not exactly a counted value gives nullopt: a plain preset, a
// missing or non-numeric count, trailing text or a calendar date. A delta of 0 still returns the
// value, which sets it apart from a refusal.
TEST(DatePresets, StepsTheCountOfACountedValueOnly) {
    struct Case {
        std::string value;
        int delta;
        std::optional<std::string> after;
    };
    const std::vector<Case> cases = {
        {"past_7_days", 1, "past_8_days"},
        {"older_30_days", -5, "older_25_days"},
        {"ago_1_weeks", -1, "ago_1_weeks"},  // never below one
        {"ago_12_months", 0, "ago_12_months"},
        {"today", 1, std::nullopt},
        {"past__days", 1, std::nullopt},
        {"past_x_days", 1, std::nullopt},
        {"ago_3_days_", 1, std::nullopt},
        {"2024-01-05", 1, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(step_preset_count(c.value, c.delta), c.after) << c.value;
}

// The result is the entry stored in the matches, not the position within them: highlight 1 over
// {2, 5, 7} picks 5.
TEST(ChoiceConfirm, TakesTheHighlightedOrTheFirstMatchOfATypedSearch) {
    const std::vector<std::size_t> matches = {2, 5, 7};
    const std::string list(kChoiceValueList);
    struct Case {
        const char* name;
        std::vector<std::size_t> matches;
        std::optional<PickerHighlight> highlight;
        std::string search;
        std::optional<std::size_t> picked;
    };
    // A highlight in this list takes precedence over the search, even when it is out of range:
    // position 3 of three matches picks nothing rather than falling back to 2. The fallback to the
    // first match needs typed text, so confirming an untouched picker picks nothing.
    const std::vector<Case> cases = {
        {"highlighted inside the list", matches, PickerHighlight{list, 1}, "", 5},
        {"highlight past the matches: nothing", matches, PickerHighlight{list, 3}, "a", std::nullopt},
        {"no highlight, a search: the first match", matches, std::nullopt, "ac", 2},
        {"highlight elsewhere, a search: the first match", matches,
         PickerHighlight{std::string(kDatePresetList), 0}, "ac", 2},
        {"no highlight, no search: nothing", matches, std::nullopt, "", std::nullopt},
        {"a search matching nothing: nothing", {}, std::nullopt, "zz", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choice_to_confirm(c.matches, c.highlight, c.search), c.picked) << c.name;
}

// The last argument says whether several values may be kept. With true, toggling adds an absent
// value at the end or removes a present one, and the call returns true both times. With false, the
// new value replaces whatever was picked and the call returns false. "Acme, Inc." shows that a
// comma inside a choice does not split it.
TEST(ChoiceConfirm, ToggleKeepsSeveralUnderListOperatorsAndOneOtherwise) {
    std::vector<std::string> picked = {"Lead"};
    EXPECT_TRUE(toggle_choice(picked, "Acme, Inc.", true));
    EXPECT_EQ(picked, (std::vector<std::string>{"Lead", "Acme, Inc."}));
    EXPECT_TRUE(toggle_choice(picked, "Lead", true));
    EXPECT_EQ(picked, (std::vector<std::string>{"Acme, Inc."}));
    EXPECT_FALSE(toggle_choice(picked, "Won", false));
    EXPECT_EQ(picked, (std::vector<std::string>{"Won"}));

    for (Op op : {Op::IsAnyOf, Op::IsNoneOf, Op::HasAnyOf, Op::HasAllOf, Op::HasNoneOf,
                  Op::IsExactly})
        EXPECT_TRUE(is_multiple_choice_operator(op)) << static_cast<int>(op);
    // Contains is grouped with the single-value operators here, although the Has operators above
    // take several.
    for (Op op : {Op::Is, Op::IsNot, Op::Contains, Op::IsEmpty})
        EXPECT_FALSE(is_multiple_choice_operator(op)) << static_cast<int>(op);
}

}  // namespace
}  // namespace zevadev::app
