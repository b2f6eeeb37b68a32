/*
 * Checks the date and choice value pickers at two levels. The first tests pass plain state structs
 * to the label, stepping, preset and toggle functions and compare the text or list that comes
 * back. The later ones keep the state in an entity, let a small host view draw the trigger from
 * it, and drive the pop-up by element id on the headless harness. There a state change reaches the
 * screen by one path: the state notifies, the observer notifies the host, and the next draw
 * rebuilds the elements, which is why the checks follow a draw.
 */
#include "shell/table/panels/value_pickers.hpp"

#include <gtest/gtest.h>

#include "shell/ui/choice_value.hpp"
#include "shell/ui/values.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

TEST(DateValuePicker, TriggerLabels) {
    struct Case {
        std::string text;
        std::optional<std::string> label;  // none: "Pick a date"
    };
    // Outer spaces are trimmed, but the rest must be exact: zero-padded months and days, a day
    // that exists (30 February is refused even in the leap year 2024), both ends of a span, and a
    // count of at least 1 without leading zeros. A count of 1 also switches the label to the
    // singular.
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"2024-03-05", "Mar 5, 2024"},
        {"  2024-03-05 ", "Mar 5, 2024"},
        {"2024-3-5", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"2024-03-01..2024-03-31", "Mar 1, 2024 \u2013 Mar 31, 2024"},
        {"2024-03-01..", std::nullopt},
        {"past_7_days", "Last 7 days"},
        {"past_1_days", "Last 1 day"},
        {"ago_1_months", "1 month ago"},
        {"older_30_days", "Older than 30 days"},
        {"this_week", "This week"},
        {"past_07_days", std::nullopt},
        {"past_0_days", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(date_value_label(c.text), c.label) << c.text;
}

TEST(DateValuePicker, PresetsAndCounts) {
    struct Step {
        std::string text;
        int delta;
        std::string after;
    };
    // The count stays within 1 to 1000. Stepping down from 1 leaves 1, and 5000 stepped up is
    // pulled back to 1000 rather than becoming 5001. Text without a count, a named period or a
    // plain date, comes back unchanged.
    const std::vector<Step> steps = {
        {"past_7_days", +1, "past_8_days"},       {"past_7_days", -1, "past_6_days"},
        {"past_1_days", -1, "past_1_days"},       {"past_1000_days", +1, "past_1000_days"},
        {"past_5000_days", +1, "past_1000_days"}, {"this_week", +1, "this_week"},
        {"2024-03-05", +1, "2024-03-05"},
    };
    for (const auto& s : steps) {
        DateValueState d;
        d.text = s.text;
        step_date_value_count(d, s.delta);
        EXPECT_EQ(d.text, s.after) << s.text << " " << s.delta;
    }

    // A counted preset keeps the pop-up open at its default count; one without closes it.
    const auto presets = date_presets();
    // Rows are looked up by their template, so the selections below do not depend on the order of
    // the presets. The {n} marks the place where the count is put in.
    std::size_t older = 0, this_week = 0, last_days = 0;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        if (presets[i].token_template == "older_{n}_days") older = i;
        if (presets[i].token_template == "this_week") this_week = i;
        if (presets[i].token_template == "past_{n}_days") last_days = i;
    }
    DateValueState d;
    d.open = true;
    select_date_preset(d, older);
    EXPECT_EQ(d.text, "older_30_days");
    EXPECT_TRUE(d.open);
    // A count other than the default is set by hand, so that the reset from 14 to 7 can be seen.
    d.text = "past_14_days";
    select_date_preset(d, last_days);
    EXPECT_EQ(d.text, "past_7_days") << "the selected row resets to its default count";
    select_date_preset(d, this_week);
    EXPECT_EQ(d.text, "this_week");
    EXPECT_FALSE(d.open);
    // An index beyond the list is ignored and the last text stays.
    select_date_preset(d, 99);
    EXPECT_EQ(d.text, "this_week") << "past the presets";
}

TEST(ChoiceValuePicker, EffectiveValuesAndToggles) {
    const std::vector<model::SelectChoice> choices = {{model::ChoiceColor::Green, "1", "a"},
                                                      {model::ChoiceColor::Blue, "2", "b"},
                                                      {model::ChoiceColor::Red, "3", "c"}};
    using Names = std::vector<std::string>;
    // "x" is no known choice and drops out first; a single pick then takes the first value left.
    // The order is that of the selection, b before a, and not that of the choices.
    EXPECT_EQ(selected_choice_values({"x", "b", "a"}, choices, false), Names{"b"});
    EXPECT_EQ(selected_choice_values({"x", "b", "a"}, choices, true), (Names{"b", "a"}));
    EXPECT_TRUE(selected_choice_values({"x"}, choices, true).empty());

    ChoiceValueState single;
    single.selected = {"a"};
    single.open = true;
    // Under a single pick the new value replaces the old one and closes the pop-up.
    toggle_choice_value(single, "b", false);
    EXPECT_EQ(single.selected, Names{"b"});
    EXPECT_FALSE(single.open);
    toggle_choice_value(single, "b", false);
    EXPECT_EQ(single.selected, Names{"b"}) << "a single pick cannot be emptied by a click";

    ChoiceValueState multi;
    // Several values are appended in the order they are clicked. Taking b out afterwards leaves
    // the others in their places.
    for (const char* n : {"a", "b", "c"}) toggle_choice_value(multi, n, true);
    EXPECT_EQ(multi.selected, (Names{"a", "b", "c"}));
    toggle_choice_value(multi, "b", true);
    EXPECT_EQ(multi.selected, (Names{"a", "c"}));
}

// The trigger shows the chosen chips in order; the pop-up's search narrows the list and a pick
// under several values keeps the pop-up open.
TEST(ChoiceValuePicker, TriggerAndPopup) {
    ui::TestHarness h;
    const std::vector<model::SelectChoice> choices = {{model::ChoiceColor::Green, "1", "Green"},
                                                      {model::ChoiceColor::Blue, "2", "Progress"},
                                                      {model::ChoiceColor::Red, "3", "Red"}};
    auto state = ui::make_entity<ChoiceValueState>();
    struct Host {
        ui::Entity<ChoiceValueState> state;
        std::vector<model::SelectChoice> choices;
        ui::Element render(ui::ViewContext<Host>& cx) {
            return ui::Element::div()
                .size(ui::px(600))
                .child(render_choice_value_trigger("pick", state, choices, true, cx.app().theme()));
        }
    };
    auto host = ui::make_entity<Host>(Host{state, choices});
    // The picker is no view: its host redraws when it changes, as the filter form does.
    auto redraw = state.observe([weak = host.downgrade()] {
        (void)weak.update([](Host&, ui::EntityContext& c) { c.notify(); });
    });
    h.open_window(host);
    state.update([&](ChoiceValueState& c, ui::EntityContext& cx) {
        // "Gone" is not among the choices, so the trigger leaves it out, yet it stays in the state
        // and is still there after the pick further down.
        c.selected = {"Red", "Gone"};
        cx.notify();
    });
    h.draw();
    EXPECT_EQ(h.find("pick")->text, "Red");
    ASSERT_TRUE(h.click("pick"));
    h.draw();
    ASSERT_TRUE(h.find("pick-menu"));
    // The text is typed without clicking a field first, so this also checks that opening the
    // pop-up gives its search the focus.
    h.type(" GRE ");
    h.draw();
    // The field keeps the spaces and capitals as typed; only the matching ignores them. "gre" is
    // found in Green and inside Progress, while Red drops out.
    EXPECT_EQ(state.read([](const ChoiceValueState& c) {
        return c.search.read([](const ui::TextInput& t) { return t.text(); });
    }),
              " GRE ");
    EXPECT_EQ(h.find_prefix("choice-value-choice:").size(), 2u) << "Green and Progress";
    // The number is a row position counted from 0, so 1 is Progress, whose own second field is
    // "2".
    ASSERT_TRUE(h.click("choice-value-choice:1"));
    h.draw();
    EXPECT_TRUE(h.find("pick-menu")) << "several values: stays open";
    EXPECT_EQ(state.read([](const ChoiceValueState& c) { return c.selected; }),
              (std::vector<std::string>{"Red", "Gone", "Progress"}));
    ASSERT_TRUE(h.click("pick"));  // pressing the open trigger closes it
    h.draw();
    EXPECT_FALSE(h.find("pick-menu"));
    ASSERT_TRUE(h.click("pick"));
    h.draw();
    EXPECT_EQ(h.find_prefix("choice-value-choice:").size(), 3u) << "reopened with an empty search";
}

// The date pop-up driven by element id: a counted preset keeps it open and steps its count, one
// without closes it; for a span the calendar takes two days, the earlier first.
TEST(DateValuePicker, PopupPresetsAndCalendarSpan) {
    ui::TestHarness h;
    auto state = ui::make_entity<DateValueState>();
    struct Host {
        ui::Entity<DateValueState> state;
        // Passed to the trigger at every render, so a change made later in the test takes effect
        // with the next draw.
        bool range = false;
        ui::Element render(ui::ViewContext<Host>& cx) {
            return ui::Element::div()
                .size(ui::px(700))
                .child(render_date_value_trigger("when", state, range, std::nullopt,
                                                 cx.app().theme()));
        }
    };
    auto host = ui::make_entity<Host>(Host{state});
    auto redraw = state.observe([weak = host.downgrade()] {
        (void)weak.update([](Host&, ui::EntityContext& c) { c.notify(); });
    });
    // Reads the state afresh at each call, so one helper serves before and after every click.
    auto text = [&] { return state.read([](const DateValueState& d) { return d.text; }); };
    h.open_window(host);
    h.draw();
    EXPECT_EQ(h.find("when")->text, "Pick a date");
    ASSERT_TRUE(h.click("when"));
    h.draw();
    ASSERT_TRUE(h.find("when-menu"));
    EXPECT_EQ(h.find("date-value-preset:2")->text, "Last 7 days") << "its default count";
    ASSERT_TRUE(h.click("date-value-preset:2"));
    h.draw();
    EXPECT_TRUE(h.find("when-menu")) << "a counted preset stays open";
    // Steps the count of the preset chosen just before, from 7 to 8.
    ASSERT_TRUE(h.click("date-value-more"));
    h.draw();
    EXPECT_EQ(text(), "past_8_days");
    EXPECT_EQ(h.find("date-value-count")->text, "8");
    ASSERT_TRUE(h.click("date-value-preset:6"));  // This week
    h.draw();
    EXPECT_FALSE(h.find("when-menu"));
    EXPECT_EQ(h.find("when")->text, "This week");

    // A span: only the calendar, two days picked from the later one.
    state.update([](DateValueState& d, ui::EntityContext& c) {
        // The span puts the calendar in March 2024, so the days below can be clicked without
        // turning pages, whatever today's date is.
        d.text = "2024-03-05..2024-03-06";
        c.notify();
    });
    host.update([](Host& x, ui::EntityContext& c) {
        x.range = true;
        c.notify();
    });
    h.draw();
    ASSERT_TRUE(h.click("when"));
    h.draw();
    EXPECT_FALSE(h.find("date-value-presets"));
    ASSERT_TRUE(h.click("calendar-day-2024-03-20"));
    h.draw();
    EXPECT_TRUE(h.find("when-menu")) << "waiting for the second day";
    // The second day lies before the first, so the two are swapped when the text is written. The
    // old span of 5 to 6 March is replaced, not widened.
    ASSERT_TRUE(h.click("calendar-day-2024-03-02"));
    h.draw();
    EXPECT_FALSE(h.find("when-menu"));
    EXPECT_EQ(text(), "2024-03-02..2024-03-20");
}

}  // namespace
}  // namespace zevadev::app
