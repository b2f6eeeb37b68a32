/*
 * Builds a centered, captioned element with a pointer cursor, then adds the colors of the
 * requested style from the theme. No click handler is attached here, so the caller adds one to the
 * returned element. A style without a case in the switch keeps the plain base look.
 */
#include "zevadev/ui/button.hpp"

#include "zevadev/ui/app.hpp"

#include <utility>

namespace zevadev::ui {

Element button(const Theme& theme, ElementId id, std::string caption, ButtonStyle style) {
    Element b = Element::div()
                    .id(std::move(id))
                    .flex_row()
                    .items_center()
                    .justify_center()
                    .flex_none()
                    .px_(px(12))
                    .py(px(6))
                    .rounded(px(6))
                    .cursor(CursorStyle::Pointer)
                    .child(Element::text(std::move(caption)));
    switch (style) {
        case ButtonStyle::Outline:
            b.border(1, theme.color("border"))
                .hover({theme.color("surface"), std::nullopt, std::nullopt, std::nullopt});
            break;
        case ButtonStyle::Destructive: {
            // The border takes the fill color, so it blends in while keeping the same width of 1
            // as the outline style.
            Rgba fill = theme.color("danger_button");
            b.bg(fill)
                .border(1, fill)
                .text_color(theme.color("danger_button.foreground"))
                .font_weight(500)
                .hover(
                    {theme.color("danger_button.hover"), std::nullopt, std::nullopt, std::nullopt});
            break;
        }
    }
    return b;
}

}  // namespace zevadev::ui
