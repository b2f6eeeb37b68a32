/*
 * Checks icon lookup and tinting, then the UI font choice, against files installed on the machine.
 * Each test skips itself when its files are absent, so a skip says nothing about the code.
 */
#include "zevadev/ui/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace zevadev::ui {
namespace {

TEST(Assets, IconNamesResolveToLucideFilesAndTintByColour) {
    if (!std::filesystem::exists(icon_dir()))
        GTEST_SKIP() << "icon set not installed at " << icon_dir();
    for (const char* name : {"icons/panel-left.svg", "plus", "check", "close", "loader", "warning",
                             "sort-ascending", "sort-descending", "sparkle"}) {
        auto svg = tinted_icon_svg(name, "#ea3c33");
        ASSERT_TRUE(svg.has_value()) << name << " -> " << lucide_name(name);
        // A leftover currentColor would mean some part of the icon escaped the tint.
        EXPECT_EQ(svg->find("currentColor"), std::string::npos) << name;
        EXPECT_NE(svg->find("#ea3c33"), std::string::npos) << name;
    }
    EXPECT_FALSE(tinted_icon_svg("no-such-icon-anywhere", "#000000").has_value());
}

TEST(Assets, InterIsTheUiFont) {
    // Loading comes first because the family name is checked only after it succeeds.
    if (!load_ui_fonts()) GTEST_SKIP() << "fonts-inter is not installed";
    EXPECT_EQ(ui_font_family(), "Inter");
}

}  // namespace
}  // namespace zevadev::ui
