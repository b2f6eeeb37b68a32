#pragma once

// The kit's labelled push button. Destructive is for the one button of a dialog or bar that
// removes data (delete a table, delete rows): it stands out in the theme's danger colours so it
// is never mistaken for the harmless choice beside it.

#include "zevadev/ui/element.hpp"

#include <cstdint>
#include <string>

namespace zevadev::ui {

struct Theme;

enum class ButtonStyle : std::uint8_t { Outline, Destructive };

// A button with `caption` centred, 6 × 12 px of padding and rounded corners. Destructive takes
// the theme's "danger_button" colours (background, ".hover", ".foreground").
Element button(const Theme& theme, ElementId id, std::string caption,
               ButtonStyle style = ButtonStyle::Outline);

}  // namespace zevadev::ui
