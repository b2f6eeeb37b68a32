// What a field chip of the expression input shows: the icon of the field its name heads, the
// path inside the field, and the note of a required reference.
#include "shell/table/formula/field_chip.hpp"

#include <gtest/gtest.h>

namespace zevadev::app {
namespace {

TEST(FieldChip, IconTextAndTooltipFollowTheReference) {
    // The second source stands for a path inside a field: its own id includes the path, while its
    // third value names the field that holds it.
    const std::vector<FormulaSource> sources = {
        {"fld_name", "Name", {}, {}},
        {"fld_json:/person/email", "Person \u2192 person/email", std::string("fld_json"),
         std::string("JSON_LOOKUP({fld_json}, \"/person/email\")")},
        {"fld_plain", "Plain", {}, {}},
    };
    const auto heads = chip_label_heads(sources);
    ASSERT_EQ(heads.size(), 3u);
    // The head is the part of the label before the arrow, and it leads to the holding field's id,
    // not to the id with the path.
    EXPECT_EQ(heads[1], (std::pair<std::string, std::string>{"Person", "fld_json"}));
    // The empty icon of fld_plain is deliberate input: it falls back to the same default icon as a
    // name that no head matches.
    const std::map<std::string, std::string> icons = {
        {"fld_name", "type"}, {"fld_json", "braces"}, {"fld_plain", ""}};
    const std::string skipped = "\nRequired: rows where this is empty are skipped (no charge)";
    struct Case {
        const char* display;
        FieldChipLook look;
    };
    // Trailing marks are taken off with the space before them, so "Name!" and "Name !!" look
    // alike. A path reads the same with or without its leading slash. The first flag tells of a
    // path, the second of a required reference, whose note goes into the tooltip and not the text.
    for (const auto& c : {
             Case{"Name", {"type", "Name", "Name", false, false}},
             Case{"Name!", {"type", "Name", "Name" + skipped, false, true}},
             Case{"Name !!", {"type", "Name", "Name" + skipped, false, true}},
             Case{"Person \u2192 person/email",
                  {"braces", "person \u203a email", "person \u203a email", true, false}},
             Case{"Person \u2192 /person/email!",
                  {"braces", "person \u203a email", "person \u203a email" + skipped, true, true}},
             Case{"Unknown", {"icons/braces.svg", "Unknown", "Unknown", false, false}},
             Case{"Plain", {"icons/braces.svg", "Plain", "Plain", false, false}},
         }) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(field_chip_look(c.display, heads, icons), c.look);
    }
}

TEST(FieldChip, TheRendererAsksForTheChipsRoomUpTo200Px) {
    const std::vector<std::pair<std::string, std::string>> heads = {{"Person", "fld_json"}};
    const auto renderer = field_chip_renderer(heads, nullptr);
    // A fixed 7 px for each byte stands in for a font, so "Person" measures 42 and the widths are
    // the same on every machine.
    const ui::ChipRenderer::Measure measure = [](std::string_view t) {
        return 7.0 * static_cast<double>(t.size());
    };
    // The chip covers the whole source, braces included. The room offered is 1000, far above the
    // limit, so a width of 200 can come from the renderer alone.
    auto width = [&](std::string source) {
        ui::ChipDraw d;
        d.source = source;
        d.chip = {0, source.size(), source};
        d.max_width = 1000;
        return renderer.width(d, measure, 16);
    };
    const double plain = width("{Person}");
    EXPECT_GT(plain, measure("Person")) << "room for the icon and the insets";
    EXPECT_GT(width("{Person \u2192 abcdef}"), width("{abcdef}"))
        << "a path chip also holds the corner arrow";
    // A hundred letters measure 700 px, well past the limit, so the result is exactly 200.
    EXPECT_EQ(width("{" + std::string(100, 'x') + "}"), 200);
}

}  // namespace
}  // namespace zevadev::app
