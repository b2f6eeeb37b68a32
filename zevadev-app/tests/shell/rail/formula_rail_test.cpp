/*
 * Checks two free functions of the formula rail without drawing anything. The first test passes
 * number, date, text and formula field types to output_format_sample and compares the sample text,
 * or its absence. The second writes a Shell's fields directly and asks formula_rail_visible after
 * each change, while the unsaved editor must stay in place.
 */
#include "shell/rail/formula_rail.hpp"

#include <gtest/gtest.h>

#include "shell/shell.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

using model::FieldType;

// The expression is fixed, so the cases differ only in result type and format.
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
    // A number result without a format still has a sample, "As computed", while a text result has
    // none. With grouping and two decimals, 1234.5 becomes 1,234.50 for a formula just as for a
    // plain number field.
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
    FormulaEditor editor;
    // The editor keeps a table id while active_table is an index, so "t1" matches index 0 below.
    editor.table_id = "t1";
    editor.error = "kept";
    shell.formula_editor = std::move(editor);

    struct Step {
        const char* name;
        std::size_t active_table;
        bool history_open;
        std::uint8_t surface;
        bool shown;
    };
    // Each hiding step differs from the shown state in one value, so that condition alone must
    // hide the rail. The steps share one shell, and the later shown steps prove that the rail
    // comes back without a new editor.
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
        ASSERT_TRUE(shell.formula_editor);
        EXPECT_EQ(shell.formula_editor->error, "kept");
    }
}

}  // namespace
}  // namespace zevadev::app
