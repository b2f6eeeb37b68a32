#pragma once

// The small elements every region of the window shares so that banners, icons, one-line titles,
// toolbar buttons and counts look alike. Pure builders over the theme: no state, no listeners;
// the caller styles, places and wires the element it gets.

#include <cstdint>
#include <optional>
#include <string>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

// Fixed colours that do not follow the theme: green, amber, red.
enum class IconTone : std::uint8_t { Green = 0, Amber = 1, Red = 2 };
ui::Rgba icon_tone_color(IconTone tone);

// A bordered row: amber warning icon, the message on one line and, under it, the detail wrapped.
ui::Element error_banner(const ui::Theme& theme, std::string id, std::string message,
                         std::optional<std::string> detail = std::nullopt);
// The standard button showing only "x", labelled "Dismiss"; the caller adds the click.
ui::Element dismiss_button(const ui::Theme& theme, std::string id);
// The named icon in the tone's colour, without a size of its own.
ui::Element tinted_icon(std::string icon, IconTone tone);
// One line cut with "…", weight 600, in the foreground colour.
ui::Element single_line_text(const ui::Theme& theme, std::string text);
// Appends the child when there is one.
ui::Element div_child_optional(ui::Element container, std::optional<ui::Element> child);
// A flat toolbar button with an icon and a one-line label (also its accessible label).
ui::Element icon_label_button(const ui::Theme& theme, std::string id, std::string icon,
                              std::string label);
// A fully rounded 16 px badge with the count in plain digits.
ui::Element count_badge(std::uint64_t count, ui::Rgba background, ui::Rgba text);

}  // namespace zevadev::app
