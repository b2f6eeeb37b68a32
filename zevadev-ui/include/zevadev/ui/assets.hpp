#pragma once

// Fonts and icons. The UI font is Inter, loaded from the installed files so text metrics are
// the same on every machine; icons are Lucide SVGs drawn with currentColor and tinted by
// substituting the colour.

#include <optional>
#include <string>
#include <string_view>

namespace zevadev::ui {

// Loads the Inter faces once (needs a QGuiApplication); false when none could be loaded.
bool load_ui_fonts();
// The family name text is drawn with ("Inter", or the system default when Inter is missing).
std::string ui_font_family();

// The folder of the Lucide icons, from ZEVADEV_ICON_DIR in the environment or the build.
std::string icon_dir();
// The Lucide name for an icon the program names; names missing from Lucide map to the
// nearest Lucide icon.
std::string_view lucide_name(std::string_view program_name);
// The icon's SVG text with currentColor replaced by `css_color` ("#rrggbb"), or none when the
// file is missing.
std::optional<std::string> tinted_icon_svg(std::string_view name, std::string_view css_color);

}  // namespace zevadev::ui
