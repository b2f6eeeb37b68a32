// The dashboard filter form's panel on a real display: three condition rows (a choice picked on
// a select field, a span on a date field, a text value) with their pickers, the combinator menu
// and the footer. The test re-runs itself under xvfb-run and the child saves the screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../../shot_app.hpp"
#include "../../xvfb_shot.hpp"
#include "shell/surfaces/interfaces/filter_form.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

namespace fs = std::filesystem;
using query::FilterOperator;
using query::FilterValue;

struct FormBoard {
    ui::Entity<FilterForm> form;
    ui::Element render(ui::ViewContext<FormBoard>& cx) {
        return ui::Element::div()
            .size_full()
            .p(ui::px(24))
            .bg(cx.app().theme().color("background"))
            .child(ui::Element::view(form));
    }
};

ui::Entity<FilterForm> open_form() {
    model::SelectConfig stages;
    stages.choices = {{model::ChoiceColor::Green, "won", "Won"},
                      {model::ChoiceColor::Red, "lost", "Lost"}};
    const std::vector<model::Field> fields = {
        {"fld_name", "name", "Name", model::FieldType::text()},
        {"fld_stage", "stage", "Stage", model::FieldType::single_select(stages)},
        {"fld_closed", "closed", "Closed date", model::FieldType::date()}};
    const query::FilterGroup group{
        query::FilterCombinator::And,
        {{"fld_stage", FilterOperator::Is, {FilterValue::Text{"Won"}}, {}},
         {"fld_closed",
          FilterOperator::Between,
          {FilterValue::DateRange{"2024-03-01", "2024-03-31"}},
          {}},
         {"fld_name", FilterOperator::Contains, {FilterValue::Text{"Acme"}}, {}}},
        {}};
    auto form = ui::make_entity<FilterForm>(std::string("interface-control-filter"), false);
    form.update([&](FilterForm& f, ui::EntityContext&) {
        load_filter_form(f, fields, group);
        filter_form_open_changed(f, true);
    });
    return form;
}

TEST(FilterFormScreenshot, PanelWithThreeRows) {
    if (const char* out = std::getenv("ZEVADEV_FILTER_SHOT_CHILD"))
        testing::shoot_view_and_exit(out, "Filter form", {900, 420}, [] {
            return ui::AnyView(ui::make_entity<FormBoard>(FormBoard{open_form()}));
        });
    if (std::string(ZEVADEV_XVFB_RUN).empty() || !fs::exists(ZEVADEV_XVFB_RUN)) {
        if (std::getenv("CI")) FAIL() << "xvfb-run is required in CI";
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    auto shot = testing::shoot_under_xvfb("ZEVADEV_FILTER_SHOT_CHILD",
                                          "FilterFormScreenshot.PanelWithThreeRows",
                                          "zevadev-filter-form.png");
    ASSERT_TRUE(shot.has_value());
    // The Won chip's green is painted somewhere in the panel's first row.
    bool green = false;
    for (int y = 40; y < 200 && !green; y += 2)
        for (int x = 24; x < 620 && !green; x += 2) {
            const QColor c = shot->pixelColor(x, y);
            green = c.hue() > 60 && c.hue() < 160 && c.saturation() > 60;
        }
    EXPECT_TRUE(green);
}

}  // namespace
}  // namespace zevadev::app
