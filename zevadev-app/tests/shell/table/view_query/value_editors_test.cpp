// The filter value editors on their own: the three pools growing and shrinking by position,
// a choice editor's names read from a row's text, a date editor's text written from its
// calendar and its calendar following the text.
#include "shell/table/view_query/value_editors.hpp"

#include <gtest/gtest.h>

#include "shell/table/view_query/view_query.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

using namespace std::chrono;
using Op = query::FilterOperator;

// Exercises the filter value editors without a shell: three pools with an editor of each kind per
// row, and the conversions between a row's text and what its editor holds. A row's text is loaded
// into all three of its editors, and reading the pools returns one text or name list per row
// position. The choice and date tests work on single editors and compare their state after a
// conversion.
CalendarDate day(int y, unsigned m, unsigned d) { return year{y} / month{m} / std::chrono::day{d}; }

// Entity ids stand for the editors themselves: an equal list means the same editors in the same
// order, not new ones with equal content. The auto parameter accepts any pool type.
std::vector<ui::EntityId> ids_of(const auto& editors) {
    std::vector<ui::EntityId> out;
    for (const auto& e : editors) out.push_back(e.id());
    return out;
}

TEST(FilterValuePools, GrowKeepsEditorsAndShrinkCutsFromTheEnd) {
    ui::TestHarness h;
    ui::App& app = h.app();
    // Reading a pool that was never created gives an empty list, so callers need not ensure it
    // first.
    EXPECT_TRUE(filter_value_inputs(app).empty()) << "no pool before first use";
    EXPECT_TRUE(filter_date_values(app).empty());
    EXPECT_TRUE(filter_choice_values(app).empty());

    ensure_filter_value_editors(app, 3);
    ASSERT_EQ(filter_value_inputs(app).size(), 3u);
    ASSERT_EQ(filter_date_values(app).size(), 3u);
    ASSERT_EQ(filter_choice_values(app).size(), 3u);
    EXPECT_EQ(filter_value_inputs(app)[0].read(
                  [](const ui::TextInput& t) { return t.options().placeholder; }),
              "Value");
    // Gives one editor some content, to show later that growing the pool does not reset it.
    filter_value_inputs(app)[1].update(
        [](ui::TextInput& t, ui::EntityContext& cx) { t.set_text("acme", true, cx); });
    const auto before = ids_of(filter_value_inputs(app));

    // ensure sets a lower bound and truncate an upper one: with three editors, ensuring 2 and
    // truncating to 5 both do nothing.
    ensure_filter_value_editors(app, 2);
    EXPECT_EQ(ids_of(filter_value_inputs(app)), before) << "growing to fewer changes nothing";
    truncate_filter_value_editors(app, 5);
    EXPECT_EQ(ids_of(filter_value_inputs(app)), before) << "cutting to more changes nothing";
    ensure_filter_value_editors(app, 4);
    const auto grown = ids_of(filter_value_inputs(app));
    ASSERT_EQ(grown.size(), 4u);
    // The first three of the four are the old editors, so the new one was added at the end.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), grown.begin()));
    EXPECT_EQ(filter_value_inputs(app)[1].read([](const ui::TextInput& t) { return t.text(); }),
              "acme")
        << "an editor keeps its text";

    truncate_filter_value_editors(app, 2);
    // Cutting to 2 drops the editors at positions 2 and 3. The first two keep their identity, so
    // rows that remain keep their editors.
    EXPECT_EQ(ids_of(filter_value_inputs(app)), (std::vector<ui::EntityId>{before[0], before[1]}));
    EXPECT_EQ(filter_date_values(app).size(), 2u);
    EXPECT_EQ(filter_choice_values(app).size(), 2u);
}

TEST(FilterValuePools, LoadingGivesEachEditorItsRowsTextAndReadingGivesItBack) {
    ui::TestHarness h;
    ui::App& app = h.app();
    // More editors than rows, so loading also has to cut the pools from 5 to 2.
    ensure_filter_value_editors(app, 5);
    TableToolsState state;
    state.filter_rows = {FilterRow{std::nullopt, "acme", std::nullopt, 0, Op::Contains},
                         FilterRow{std::nullopt, "Lead, Won", std::nullopt, 1, Op::IsAnyOf}};
    load_filter_value_editors(app, state);
    ASSERT_EQ(filter_value_inputs(app).size(), 2u) << "one editor per row";
    const auto texts = filter_editor_texts(app);
    // The second row is a choice row, yet its text is in the text input as well; the date text of
    // the first row shows the same for another kind.
    EXPECT_EQ(texts.text_inputs, (std::vector<std::string>{"acme", "Lead, Won"}));
    ASSERT_EQ(texts.choice_names.size(), 2u);
    EXPECT_EQ(texts.choice_names[1], (std::vector<std::string>{"Lead", "Won"}));
    ASSERT_EQ(texts.date_texts.size(), 2u);
    EXPECT_EQ(texts.date_texts[0], "acme");
}

TEST(ChoiceValues, TheSelectionIsTheTrimmedNonBlankParts) {
    ui::TestHarness h;
    // One editor serves all the cases, so names left over from the case before would make the next
    // one fail.
    auto editor = ui::make_entity<ChoiceValueState>();
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    // The text is split at commas, the parts are trimmed and blank ones dropped: " Lead ,, Won ,
    // ,Lost" leaves Lead, Won and Lost. The order of the text is kept, as "Won, Lead" shows.
    for (const auto& c : {Case{"Lead", {"Lead"}},
                          Case{" Lead ,, Won ,  ,Lost", {"Lead", "Won", "Lost"}},
                          Case{" , ", {}},
                          Case{"", {}},
                          Case{"Won, Lead", {"Won", "Lead"}}}) {
        SCOPED_TRACE(c.text);
        set_choice_values_from_text(editor, c.text);
        EXPECT_EQ(editor.read([](const ChoiceValueState& s) { return s.selected; }), c.names)
            << "replaces the previous selection";
    }
}

TEST(DateValues, ACalendarPickWritesTheTextTheFiltersRead) {
    ui::TestHarness h;
    struct Case {
        const char* name;
        bool range_mode;
        // Holds the single date, whether the pick is a range, and the range's start and end.
        CalendarPick pick;
        std::string text;  // "old" when unchanged
        bool open_after;
    };
    const auto a = day(2024, 1, 5), b = day(2024, 2, 1);
    // A range editor needs both ends and writes them in ascending order, so February 1 to January
    // 5 becomes "2024-01-05..2024-02-01". A single editor takes a date or, failing that, a range's
    // start. Any other pick changes nothing.
    for (const auto& c : {
             Case{"a single date", false, {a, false, {}, {}}, "2024-01-05", false},
             Case{"a range", true, {{}, true, a, b}, "2024-01-05..2024-02-01", false},
             Case{"a range picked backwards", true, {{}, true, b, a}, "2024-01-05..2024-02-01",
                  false},
             Case{"a range's start on a single editor", false, {{}, true, b, std::nullopt},
                  "2024-02-01", false},
             Case{"a range with only a start", true, {{}, true, a, std::nullopt}, "old", true},
             Case{"a single date on a range editor", true, {a, false, {}, {}}, "old", true},
             Case{"no date", false, {std::nullopt, false, {}, {}}, "old", true},
         }) {
        SCOPED_TRACE(c.name);
        auto editor = ui::make_entity<DateValueState>();
        editor.update([&](DateValueState& d, ui::EntityContext&) {
            // A known text and an open editor make an ignored pick visible: "old" stays and the
            // editor stays open.
            d.text = "old";
            d.range = c.range_mode;
            d.open = true;
        });
        date_text_from_calendar(editor, c.pick);
        editor.read([&](const DateValueState& d) {
            EXPECT_EQ(d.text, c.text);
            // The editor closes in the cases where the text was written. After half a range it
            // stays open for the other end.
            EXPECT_EQ(d.open, c.open_after);
        });
    }
}

TEST(DateValues, TheCalendarFollowsTheText) {
    ui::TestHarness h;
    using D = std::optional<CalendarDate>;
    struct Case {
        const char* text;
        bool range;
        D date, start, end;
    };
    // The two ends of a range are read separately: month 13 empties the end but keeps January 5 as
    // the start. Without ".." a range editor gets neither end. Outer spaces are ignored, and a day
    // must exist: February 29 does in 2024, February 30 does not.
    for (const auto& c : {
             Case{"2024-01-05..2024-02-01", true, {}, day(2024, 1, 5), day(2024, 2, 1)},
             Case{"2024-01-05", true, {}, {}, {}},
             Case{"2024-01-05 .. 2024-13-01", true, {}, day(2024, 1, 5), {}},
             Case{"2024-02-30", false, {}, {}, {}},
             Case{" 2024-02-29 ", false, day(2024, 2, 29), {}, {}},
             Case{"last 7 days", false, {}, {}, {}},
         }) {
        SCOPED_TRACE(c.text);
        auto editor = ui::make_entity<DateValueState>();
        editor.update([&](DateValueState& d, ui::EntityContext&) { d.text = c.text; });
        sync_date_value_calendar(editor, c.range);
        editor.read([&](const DateValueState& d) {
            // The editor opens even when the text is not a date, as with "last 7 days"; the
            // calendar is then empty.
            EXPECT_TRUE(d.open);
            EXPECT_EQ(d.range, c.range);
            EXPECT_EQ(d.calendar.date, c.date);
            EXPECT_EQ(d.calendar.start, c.start);
            EXPECT_EQ(d.calendar.end, c.end);
        });
    }
}

TEST(QueryControls, OnlyFilterRowsWithAValueOperatorNeedAValue) {
    TableToolsState state;
    // The four operators in the middle are complete without a value, so their flags are false.
    // Contains and Between are true although the text is empty, because the flag depends on the
    // operator and not on what has been typed.
    for (const auto op : {Op::Contains, Op::IsEmpty, Op::IsNotEmpty, Op::IsTrue, Op::IsFalse,
                          Op::Between})
        state.filter_rows.push_back(FilterRow{std::nullopt, "", std::nullopt, 0, op});
    state.sort_rows = {SortRow{}, SortRow{}};
    EXPECT_EQ(value_needed_flags(state, QueryRows::Filter),
              (std::vector<bool>{true, false, false, false, false, true}));
    // Sort rows still get a flag each, so the result can be indexed by row in both modes.
    EXPECT_EQ(value_needed_flags(state, QueryRows::Sort), (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace zevadev::app
