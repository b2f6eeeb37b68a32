// What a field chip of the expression input shows: the icon of the field its name heads, the
// path inside the field, and the note of a required reference.
#include "shell/table/formula/field_chip.hpp"

#include <gtest/gtest.h>

namespace zevadev::app {
namespace {

TEST(FieldChip, IconTextAndTooltipFollowTheReference) {
    const std::vector<FormulaSource> sources = {
        {"fld_name", "Name", {}, {}},
        {"fld_json:/person/email", "Person \u2192 person/email", std::string("fld_json"),
         std::string("JSON_LOOKUP({fld_json}, \"/person/email\")")},
        {"fld_plain", "Plain", {}, {}},
    };
    const auto heads = chip_label_heads(sources);
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(heads[1], (std::pair<std::string, std::string>{"Person", "fld_json"}));
    const std::map<std::string, std::string> icons = {
        {"fld_name", "type"}, {"fld_json", "braces"}, {"fld_plain", ""}};
    const std::string skipped = "\nRequired: rows where this is empty are skipped (no charge)";
    struct Case {
        const char* display;
        FieldChipLook look;
    };
    for (const auto& c : {
             Case{"Name", {"type", "Name", "Name", false, false}},
             Case{"Name!", {"type", "Name", "Name" + skipped, false, true}},
             Case{"Name !!", {"type", "Name", "Name" + skipped, false, true}},
             Case{"Person \u2192 person/email",
                  {"braces", "person \u203a email", "person \u203a email", true, false}},
             Case{"Unknown", {"icons/braces.svg", "Unknown", "Unknown", false, false}},
             Case{"Plain", {"icons/braces.svg", "Plain", "Plain", false, false}},
         }) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(field_chip_look(c.display, heads, icons), c.look);
    }
}

}  // namespace
}  // namespace zevadev::app
