#pragma once

// Small element builders shared by the shell's regions, and the count wording they use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/ui/element.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

// 1234567 -> "1,234,567".
std::string format_count_grouped(std::uint64_t n);
// "1 row", "0 rows", "2,500 rows".
std::string count_noun(std::uint64_t n, std::string_view singular, std::string_view plural);

// A status-bar text carrying its element id.
ui::Element status_text_item(std::string id, std::string text);
// A compact button in the theme's button colours with the label as its only child.
ui::Element small_text_button(const ui::Theme& theme, std::string id, std::string label);
// The same button with an icon before its label.
ui::Element small_icon_text_button(const ui::Theme& theme, std::string id, std::string icon,
                                   std::string label);
// The compact "Stop run" button of the status bar's run section.
ui::Element stop_run_button(const ui::Theme& theme, std::string id);
// A button in the default look.
ui::Element button_labeled(const ui::Theme& theme, std::string id, std::string label);
// The panel of a modal dialog: a column on the popover colour, `width` px wide.
ui::Element dialog_panel(const ui::Theme& theme, std::string id, double width);
// A 28 px square icon button.
ui::Element icon_button(const ui::Theme& theme, std::string id, std::string icon,
                        std::string tooltip);
// The 360 px toast with an icon, a title, an optional detail line ("<id>-detail") and a row of
// buttons under them.
ui::Element status_toast(const ui::Theme& theme, std::string id, std::string icon,
                         std::uint8_t tint, std::string title, std::optional<std::string> detail,
                         std::vector<ui::Element> buttons = {});
// A toolbar button: its icon and a text label.
ui::Element toolbar_button(const ui::Theme& theme, std::string id, std::string icon,
                           std::string label);
// Puts `label` into `button`, cut at 400 px.
void set_button_label(ui::Element& button, std::string label);

}  // namespace zevadev::app
