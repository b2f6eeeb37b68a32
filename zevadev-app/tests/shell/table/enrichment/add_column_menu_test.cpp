// The grid header's "+" menu on a real store through the headless harness: every kind in order
// with its hint, a picked kind added at the end, the formula entries, and the menu's placement.
#include <gtest/gtest.h>

#include "../table_flow_fixture.hpp"
#include "shell/table/enrichment/add_column_menu.hpp"
#include "shell/table/formula/formula_editor.hpp"
#include "zevadev/ui/text_input.hpp"

namespace zevadev::app {
namespace {

class AddColumnMenuTest : public TableFlowTest {
protected:
    void open_menu() {
        ASSERT_TRUE(h_->click("add-column"));
        settle();
        ASSERT_TRUE(h_->find("context-menu:add-column"));
    }
    std::string expression() {
        return shell_.read([](const Shell& s) {
            return s.formula_editor ? s.formula_editor->expression_input.read(
                                          [](const ui::TextInput& t) { return t.text(); })
                                    : std::string("<closed>");
        });
    }
};

TEST_F(AddColumnMenuTest, EveryKindInOrderAndAPickAddsItAtTheEnd) {
    make_leads({"Ada"});
    open();
    open_menu();
    std::vector<std::string> ids;
    for (const auto& e : h_->find_prefix("add-column-")) {
        if (e.id.find('/') == std::string::npos) ids.push_back(e.id);
    }
    const std::vector<std::string> expected = {
        "add-column-text",     "add-column-number",        "add-column-date",
        "add-column-url",      "add-column-email",         "add-column-phone",
        "add-column-single-select", "add-column-multi-select", "add-column-boolean",
        "add-column-json",     "add-column-formula",       "add-column-stacked-formula",
        "add-column-enrichment"};
    EXPECT_EQ(ids, expected);
    EXPECT_NE(text("add-column-phone").find("Phone number"), std::string::npos)
        << "the description is shown beside the label";

    const auto before = grid_fields();
    pick("add-column-number");
    EXPECT_FALSE(h_->find("context-menu:add-column")) << "a pick closes the menu";
    const auto after = grid_fields();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back().field_type.kind(), model::FieldType::Kind::Number);

    // Opening it twice keeps one menu.
    open_menu();
    open_menu();
    EXPECT_EQ(h_->find_prefix("context-menu:").size(), 1u);
    h_->keystroke("escape");
    settle();
    EXPECT_FALSE(h_->find("context-menu:add-column"));
}

TEST_F(AddColumnMenuTest, FormulaEntriesOpenTheEditor) {
    make_leads({"Ada"});
    open();
    open_menu();
    pick("add-column-stacked-formula");
    EXPECT_EQ(expression(), "FIRST_NONBLANK()");
    change([](Shell& s) { s.formula_editor.reset(); });
    open_menu();
    pick("add-column-formula");
    EXPECT_EQ(expression(), "");
}

TEST_F(AddColumnMenuTest, EnrichmentWithoutTheCatalogSaysSo) {
    make_leads({"Ada"});
    open();
    change([](Shell& s) { s.table_bar.actions.open_enrichment_catalog = nullptr; });
    open_menu();
    pick("add-column-enrichment");
    EXPECT_EQ(shell_.read([](const Shell& s) { return s.action_error; }),
              "Enrichment columns aren't available in this version yet.");
}

TEST(AddColumnMenuPlacementTest, TheMenuStaysInTheWindow) {
    struct Case {
        const char* name;
        ui::Bounds anchor;
        double window_width;
        ui::Point at;
    };
    const Case cases[] = {
        {"room to the right", {{100, 40}, {16, 16}}, 1024, {100, 56}},
        {"exactly fits with its margin", {{776, 40}, {16, 16}}, 1024, {776, 56}},
        {"near the right edge: ends at the anchor's right", {{900, 40}, {16, 16}}, 1024,
         {676, 56}},
        {"palette anchor in a narrow window", {{-20, 96}, {0, 0}}, 200, {-260, 96}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ui::Point at = add_column_menu_point(c.anchor, c.window_width);
        EXPECT_DOUBLE_EQ(at.x, c.at.x);
        EXPECT_DOUBLE_EQ(at.y, c.at.y);
    }
}

}  // namespace
}  // namespace zevadev::app
