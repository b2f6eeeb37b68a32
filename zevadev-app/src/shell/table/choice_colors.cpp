/*
 * Picks the colours of a choice chip from a fixed table and converts them from packed RGB to hue,
 * saturation and lightness. The index selects a row and the theme selects its light or dark pair.
 */
#include "shell/table/choice_colors.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zevadev::app {

namespace {

struct PaletteRow {
    std::uint32_t light_background, light_text, dark_background, dark_text;
};

// The position of a row is its colour index, so reordering rows recolours existing choices. The
// last row also serves every index above 9.
constexpr std::array<PaletteRow, 10> kPalette = {{
    {0xddebfb, 0x1d4e89, 0x1c2d45, 0xafcdf6},  // blue
    {0xd5f1f6, 0x0e5866, 0x153940, 0xa0e0ec},  // cyan
    {0xd6f0e7, 0x13594a, 0x163a32, 0x9fdfcb},  // teal
    {0xe4f2d6, 0x335c14, 0x25361a, 0xbbe09a},  // green
    {0xfdefcb, 0x6e4b00, 0x3d3014, 0xf9d27c},  // yellow
    {0xfde4d2, 0x8a3c0b, 0x45291a, 0xf7c29c},  // orange
    {0xfadfdc, 0x9a241d, 0x47201e, 0xf5b2ac},  // red
    {0xfbe1ee, 0x8c1f55, 0x43202f, 0xf3b5d2},  // pink
    {0xede4fa, 0x5a2e90, 0x31244a, 0xd4bff5},  // purple
    {0xebece9, 0x3f403d, 0x2d2e2c, 0xdadbd8},  // gray
}};

}  // namespace

ui::Hsla hsla_of_rgb(std::uint32_t rgb) {
    const double r = ((rgb >> 16) & 0xff) / 255.0;
    const double g = ((rgb >> 8) & 0xff) / 255.0;
    const double b = (rgb & 0xff) / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double l = (max + min) / 2;
    const double d = max - min;
    double s = 0;
    // Black and white are left out because the divisor would be zero. For 0xff0000, l is 0.5 and d
    // is 1, so s is 1 / (2 - 1) = 1.
    if (l != 0 && l != 1) s = l < 0.5 ? d / (2 * l) : d / (2 - 2 * l);
    double h = 0;
    // Greys have no spread between channels; they keep hue 0 and avoid a division by zero.
    if (d != 0) {
        if (max == r) {
            // std::fmod keeps the sign of its first argument, so a red with more blue than green
            // comes out negative and is turned round by 6 to stay within 0..1.
            double m = std::fmod((g - b) / d, 6.0);
            if (m < 0) m += 6;
            h = m / 6;
        } else if (max == g) {
            h = ((b - r) / d + 2) / 6;
        } else {
            h = ((r - g) / d + 4) / 6;
        }
    }
    return ui::Hsla{static_cast<float>(h), static_cast<float>(s), static_cast<float>(l), 1.0f};
}

ChipColors choice_chip_colors(std::uint8_t color_index, bool dark_theme) {
    const PaletteRow& row = kPalette[std::min<std::size_t>(color_index, kPalette.size() - 1)];
    return dark_theme ? ChipColors{hsla_of_rgb(row.dark_background), hsla_of_rgb(row.dark_text)}
                      : ChipColors{hsla_of_rgb(row.light_background), hsla_of_rgb(row.light_text)};
}

}  // namespace zevadev::app
