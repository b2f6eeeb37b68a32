// Provider logos by key and theme, their size rule, the fallback icon, and the generated
// monogram PNGs the program carries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/table/enrichment/provider_logo_data.hpp"
#include "shell/table/enrichment/provider_logos.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {
namespace {

TEST(ProviderLogosTest, KeysFollowTheTheme) {
    struct Case {
        const char* key;
        bool dark;
        const char* logo;  // "" for none
    };
    // For openai the theme picks the opposite name, openai_light on dark, while for zevadev it
    // picks the same one, app_dark on dark. The suffix therefore can't be worked out from the
    // theme alone. The names of the variants are not keys themselves: "openai_dark" and "app_dark"
    // give no logo.
    for (const Case& c : std::vector<Case>{
             {"openai", true, "openai_light"},
             {"openai", false, "openai_dark"},
             {"openai_dark", false, ""},
             {"openai_light", true, ""},
             {"zevadev", true, "app_dark"},
             {"custom_http", false, "app_light"},
             {"app_dark", true, ""},
             {"prospeo", false, "prospeo"},
             {"Prospeo", false, ""},  // exact case only
             {"no-such-provider", true, ""},
         }) {
        const auto logo = provider_icon(c.key, c.dark);
        EXPECT_EQ(logo ? std::string(provider_logo_key(*logo)) : std::string(), c.logo)
            << c.key << (c.dark ? " dark" : " light");
    }
}

TEST(ProviderLogosTest, SizesFallbackAndAssets) {
    const auto logo = provider_icon("salesforce", false);
    ASSERT_TRUE(logo);
    // The drawn size is 16 px times the factor, and the factor also picks the image. At 1.25 (20
    // px) the small image is still used; at 1.3 (20.8 px) the large one takes over.
    for (const auto& [factor, image] : std::vector<std::pair<double, std::string>>{
             {1.0, "salesforce-16.png"}, {1.25, "salesforce-16.png"}, {1.3, "salesforce-40.png"}}) {
        const auto element = provider_logo_image(*logo, factor);
        EXPECT_EQ(element.style_ref().width, ui::px(16 * factor));
        EXPECT_EQ(element.style_ref().corner_radius, ui::px(4 * factor));
        EXPECT_EQ(element.description_text(), image) << factor;
    }
    const ui::Theme theme = ui::Theme::defaults(ui::Appearance::Light);
    // A key without a logo is drawn as an Icon element, one with a logo as a Div, so the kind
    // tells which way was taken.
    EXPECT_EQ(provider_icon_element("unknown", theme).kind(), ui::Element::Kind::Icon);
    EXPECT_EQ(provider_icon_element("openai_dark", theme).kind(), ui::Element::Kind::Icon);
    EXPECT_EQ(provider_icon_element("prospeo", theme).kind(), ui::Element::Kind::Div);

    // An exact count: adding or removing a monogram means changing this number too.
    ASSERT_EQ(monogram_assets().size(), 26u);
    for (const auto& a : monogram_assets()) {
        for (auto png : {a.small_png, a.large_png}) {
            // Has to stop the test on failure, since the checks below read the first 8 bytes and
            // then bytes 16 to 19. A PNG's signature, the IHDR chunk's length and type, and its
            // width and height fill the first 24 bytes.
            ASSERT_GT(png.size(), 24u) << a.key;
            EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0) << a.key;
        }
        // The IHDR width: 16 and 40 pixels.
        auto width = [](std::span<const unsigned char> png) {
            // PNG stores the width with the highest byte first, so bytes 0, 0, 0, 40 read as 40.
            return (png[16] << 24) | (png[17] << 16) | (png[18] << 8) | png[19];
        };
        EXPECT_EQ(width(a.small_png), 16) << a.key;
        EXPECT_EQ(width(a.large_png), 40) << a.key;
    }
}

}  // namespace
}  // namespace zevadev::app
