/*
 * Builds themed elements by chaining style calls on a fresh element and returning it by value, so
 * a caller can go on styling it. The composite builders rest on the simple ones: the banner takes
 * its message from the one-line text and its icon from the tinted icon, whose colour comes from
 * the tone switch.
 */
#include "shell/ui/shell_elements.hpp"

#include "shell/ui/shell_widgets.hpp"

#include "zevadev/ui/app.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;
using ui::rems;

ui::Rgba icon_tone_color(IconTone tone) {
    switch (tone) {
        case IconTone::Green: return ui::rgb(0x77, 0xBE, 0x3B);
        case IconTone::Amber: return ui::rgb(0xFB, 0xB4, 0x20);
        // Red leaves the switch to share the return below, which also covers a value outside the
        // enumerators.
        case IconTone::Red: break;
    }
    return ui::rgb(0xEA, 0x3C, 0x33);
}

Element error_banner(const ui::Theme& theme, std::string id, std::string message,
                     std::optional<std::string> detail) {
    // A zero basis and zero minimum width let the column take the space the icon leaves and shrink
    // below its content's width; otherwise a long message would widen the row instead of being
    // cut.
    auto column = Element::div()
                      .flex_col()
                      .grow()
                      .shrink()
                      .basis(px(0))
                      .min_w(px(0))
                      .child(single_line_text(theme, std::move(message)));
    if (detail)
        column.child(Element::div().text_color(theme.color("text")).child(
            Element::text(std::move(*detail))));
    return Element::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .gap(rems(0.75))
        .py(rems(0.5))
        .px_(rems(0.75))
        .border(1, theme.color("border"))
        .rounded(rems(0.5))
        .bg(theme.color("background"))
        .text_size(rems(0.875))
        .child(tinted_icon("triangle-alert", IconTone::Amber).size(rems(0.875)).flex_none())
        .child(std::move(column));
}

// The word is passed twice because icon_button uses its text only as a tooltip and sets no
// description.
Element dismiss_button(const ui::Theme& theme, std::string id) {
    return icon_button(theme, std::move(id), "x", "Dismiss").description("Dismiss");
}

Element tinted_icon(std::string icon, IconTone tone) {
    // The kit's icons take its 16 px default until the caller sizes them.
    return Element::icon(std::move(icon)).text_color(icon_tone_color(tone));
}

Element single_line_text(const ui::Theme& theme, std::string text) {
    // The clipping box with zero minimum width gives the text a bounded width to be cut against
    // inside a flex row.
    return Element::div().w_full().min_w(px(0)).overflow_hidden().child(
        Element::text(std::move(text))
            .truncate()
            .font_weight(600)
            .text_color(theme.color("text")));
}

Element div_child_optional(Element container, std::optional<Element> child) {
    // The child is added to the container in place, so the call's result can be ignored.
    if (child) container.child(std::move(*child));
    return container;
}

Element icon_label_button(const ui::Theme& theme, std::string id, std::string icon,
                          std::string label) {
    // Copied first because the label is used twice: as the description and, moved, as the visible
    // text.
    const std::string accessible = label;
    return Element::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .gap(rems(0.375))
        .px_(rems(0.625))
        .h(rems(1.75))
        .rounded(px(6))
        .cursor(ui::CursorStyle::Pointer)
        .text_color(theme.color("text"))
        .hover(
            ui::StyleRefinement{theme.color("surface"), std::nullopt, std::nullopt, std::nullopt})
        .description(accessible)
        .child(Element::icon(std::move(icon)).size(rems(0.875)).text_color(theme.color("text")))
        .child(Element::text(std::move(label))
                   .min_w(px(0))
                   .truncate()
                   .text_size(rems(0.875))
                   .font_weight(400));
}

Element count_badge(std::uint64_t count, ui::Rgba background, ui::Rgba text) {
    // The radius far exceeds half of the 16 px height, so the ends stay round however many digits
    // widen the badge.
    return Element::div()
        .flex_row()
        .items_center()
        .h(px(16))
        .px_(px(6))
        .ml(rems(0.25))
        .rounded(px(9999))
        .bg(background)
        .text_color(text)
        .child(Element::text(std::to_string(count)).text_size(px(11)));
}

}  // namespace zevadev::app
