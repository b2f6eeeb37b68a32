#include "shell/rail/formula_rail.hpp"

#include <gtest/gtest.h>

#include "shell/shell.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

using model::FieldType;

// Draws the frame over its own copy of the state and counts what the controls ask for.
struct RailHost {
    FormulaRailState state;
    std::optional<RailField> field;
    int closes = 0, saves = 0;
    std::vector<std::string> chosen;

    ui::Element render(ui::ViewContext<RailHost>& cx) {
        const auto self = cx.weak();
        auto on = [self](auto f) {
            return [self, f](ui::EventContext&) {
                (void)self.update([&](RailHost& r, ui::EntityContext& c) {
                    f(r);
                    c.notify();
                });
            };
        };
        RailHandlers h;
        h.close = on([](RailHost& r) { ++r.closes; });
        h.save = on([](RailHost& r) { ++r.saves; });
        h.toggle_format_menu =
            on([](RailHost& r) { r.state.format_menu_open = !r.state.format_menu_open; });
        h.choose_format = [self](const std::string& key, ui::EventContext&) {
            (void)self.update([&](RailHost& r, ui::EntityContext&) { r.chosen.push_back(key); });
        };
        return ui::Element::div().size_full().flex_row().child(
            render_formula_rail_frame(state, field, cx.app().theme(), h));
    }
};

FieldType formula_of(std::optional<model::FormulaResultType> result,
                     std::optional<model::FormulaFormat> format = {}) {
    model::FormulaDefinition d;
    d.expression = "{Price} * 2";
    d.result_type = result;
    d.format = std::move(format);
    return FieldType::formula(std::move(d));
}

TEST(FormulaRail, OutputFormatSampleByFieldType) {
    model::NumberFormat grouped;
    grouped.thousands = true;
    grouped.decimals = 2;
    struct Case {
        const char* name;
        FieldType type;
        std::optional<std::string> sample;
    };
    const std::vector<Case> cases = {
        {"number field with the default format", FieldType::number(), "1234.5"},
        {"number field with grouping and two decimals", FieldType::number(grouped), "1,234.50"},
        {"date field", FieldType::date(), "2026-07-06"},
        {"formula left as computed", formula_of(model::FormulaResultType::Number), "As computed"},
        {"formula with a number format",
         formula_of(model::FormulaResultType::Number, model::FormulaFormat{grouped}), "1,234.50"},
        {"formula with a date format",
         formula_of(model::FormulaResultType::Date, model::FormulaFormat{model::DateOptions{}}),
         "2026-07-06"},
        {"formula with a text result", formula_of(model::FormulaResultType::Text), std::nullopt},
        {"text field", FieldType::text(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(output_format_sample(c.type), c.sample);
    }
}

TEST(FormulaRail, IsHiddenNotClosedAwayFromItsTable) {
    Shell shell(nullptr, UiPrefs{}, std::nullopt);
    OpenedWorkspace w;
    w.tables = {{.id = "t1", .name = "Leads"}, {.id = "t2", .name = "Deals"}};
    shell.open_workspace = std::move(w);
    EXPECT_FALSE(formula_rail_visible(shell));  // no rail open
    FormulaRailState rail;
    rail.table_id = "t1";
    rail.formula = "{Price} * 2";
    shell.formula_rail = rail;

    struct Step {
        const char* name;
        std::size_t active_table;
        bool history_open;
        std::uint8_t surface;
        bool shown;
    };
    for (const Step s : {Step{"its table", 0, false, kTableSurface, true},
                         Step{"history panel open", 0, true, kTableSurface, false},
                         Step{"history closed again", 0, false, kTableSurface, true},
                         Step{"another table", 1, false, kTableSurface, false},
                         Step{"another surface", 0, false, kSettingsSurface, false},
                         Step{"back on its table", 0, false, kTableSurface, true}}) {
        SCOPED_TRACE(s.name);
        shell.active_table = s.active_table;
        shell.history_panel_open = s.history_open;
        shell.active_surface = s.surface;
        EXPECT_EQ(formula_rail_visible(shell), s.shown);
        // Hidden keeps the unsaved content.
        ASSERT_TRUE(shell.formula_rail);
        EXPECT_EQ(shell.formula_rail->formula, "{Price} * 2");
    }
}

class FormulaRailFrame : public ::testing::Test {
protected:
    ui::Entity<RailHost> open(FormulaRailState state, std::optional<RailField> field) {
        auto host = ui::make_entity<RailHost>();
        host.update([&](RailHost& r, ui::EntityContext&) {
            r.state = std::move(state);
            r.field = std::move(field);
        });
        h_.open_window(ui::AnyView(host));
        h_.run_until_idle();
        return host;
    }
    std::string text(std::string_view id) {
        auto e = h_.find(id);
        return e ? e->text : "<missing " + std::string(id) + ">";
    }
    ui::TestHarness h_;
};

TEST_F(FormulaRailFrame, ANewFieldGetsTheFormulaTitleAndNoFormatControl) {
    FormulaRailState state;
    state.table_id = "t1";
    state.format_choices = {{"usd", "$1,234.50"}};
    open(std::move(state), std::nullopt);
    EXPECT_NE(text("formula-rail").find("Formula"), std::string::npos);
    EXPECT_FALSE(h_.find("formula-format"));
    EXPECT_FALSE(h_.find("formula-error"));
    EXPECT_EQ(text("formula-save"), "Save changes");
    EXPECT_EQ(text("formula-cancel"), "Cancel");
    EXPECT_EQ(h_.find("formula-close")->tooltip, "Close");
}

TEST(FormulaRailFormat, TheControlNeedsAFoundFieldWithAnotherFormat) {
    struct Case {
        const char* name;
        bool field_found;
        std::optional<std::string> sample;
        bool has_choices;
        bool control;
    };
    for (const Case& c : {Case{"found, formatted, with choices", true, "1234.5", true, true},
                         Case{"no other format", true, "1234.5", false, false},
                         Case{"no output format", true, std::nullopt, true, false},
                         Case{"field no longer in the table", false, "1234.5", true, false}}) {
        SCOPED_TRACE(c.name);
        FormulaRailState state;
        state.table_id = "t1";
        state.field_id = "f1";
        if (c.has_choices) state.format_choices = {{"usd", "$1,234.50"}};
        std::optional<RailField> field;
        if (c.field_found) field = RailField{"Total", "sigma", c.sample};
        ui::TestHarness h;
        auto host = ui::make_entity<RailHost>();
        host.update([&](RailHost& r, ui::EntityContext&) {
            r.state = std::move(state);
            r.field = field;
        });
        h.open_window(ui::AnyView(host));
        h.run_until_idle();
        EXPECT_EQ(h.find("formula-format").has_value(), c.control);
        if (c.control) {
            EXPECT_EQ(h.find("formula-format")->text, *c.sample);
        }
        if (c.field_found) {
            EXPECT_NE(h.find("formula-rail")->text.find("Total"), std::string::npos);
        }
    }
}

TEST_F(FormulaRailFrame, ControlsReachTheirHandlers) {
    FormulaRailState state;
    state.table_id = "t1";
    state.field_id = "f1";
    state.format_choices = {{"usd", "$1,234.50"}, {"pct", "123,450%"}};
    auto host = open(std::move(state), RailField{"Total", "sigma", "1234.5"});

    EXPECT_FALSE(h_.find("dropdown-menu:formula-format"));
    ASSERT_TRUE(h_.click("formula-format"));
    h_.run_until_idle();
    ASSERT_TRUE(h_.find("dropdown-menu:formula-format"));
    ASSERT_TRUE(h_.click("formula-format-pct"));
    ASSERT_TRUE(h_.click("formula-close"));
    ASSERT_TRUE(h_.click("formula-cancel"));
    ASSERT_TRUE(h_.click("formula-save"));
    h_.run_until_idle();
    host.read([](const RailHost& r) {
        EXPECT_EQ(r.chosen, (std::vector<std::string>{"pct"}));
        EXPECT_EQ(r.closes, 2);  // Close and Cancel both close
        EXPECT_EQ(r.saves, 1);
    });
}

TEST_F(FormulaRailFrame, SavingAndErrorsShowInTheFooter) {
    FormulaRailState state;
    state.table_id = "t1";
    state.saving = true;
    state.error = "Unknown field {Prise}.";
    open(std::move(state), std::nullopt);
    EXPECT_EQ(text("formula-save"), "Saving\u2026");
    EXPECT_EQ(text("formula-error"), "Unknown field {Prise}.");
}

TEST_F(FormulaRailFrame, AnExtractionShowsItsSourcePathAndFallback) {
    FormulaRailState state;
    state.table_id = "t1";
    state.field_id = "f2";
    state.extraction = FormulaExtraction{"Payload", "$.company.name", "Text", std::nullopt};
    open(std::move(state), RailField{"Company", "braces", std::nullopt});
    const std::string all = text("formula-rail");
    for (const char* part :
         {"Source field", "Payload", "JSON path", "$.company.name", "Value type", "When empty"})
        EXPECT_NE(all.find(part), std::string::npos) << part;
    EXPECT_TRUE(h_.find("formula-fallback"));
    EXPECT_TRUE(h_.find("formula-duplicate"));
    EXPECT_FALSE(h_.find("formula-format"));
}

}  // namespace
}  // namespace zevadev::app
