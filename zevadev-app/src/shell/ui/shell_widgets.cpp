/*
 * Formats counts and assembles the shell's buttons, dialog panel and toast from the kit's
 * elements. The compact buttons share one box and differ only in the children they add, while the
 * toolbar button gets its label from a separate function that appends it. The caller supplies the
 * element ids; the toast derives one more for its detail line. No click handler is attached here,
 * so the caller wires the buttons it gets.
 */
#include "shell/ui/shell_widgets.hpp"

#include "zevadev/ui/app.hpp"
#include "zevadev/ui/button.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;
using ui::rems;

std::string format_count_grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    // The number of digits before the first full group of three: 1 for "1234567", 0 for "123456".
    const std::size_t lead = digits.size() % 3;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Adding 3 before subtracting keeps the unsigned value from wrapping when i is below lead.
        // For "1234567" commas fall before positions 1 and 4; for "123456" the i != 0 test
        // prevents a leading comma and leaves the one before position 3.
        if (i != 0 && (i + 3 - lead) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string count_noun(std::uint64_t n, std::string_view singular, std::string_view plural) {
    // Only exactly 1 takes the singular, so 0 takes the plural.
    return format_count_grouped(n) + " " + std::string(n == 1 ? singular : plural);
}

Element status_text_item(std::string id, std::string text) {
    return Element::text(std::move(text)).id(std::move(id)).truncate();
}

namespace {

// The common box of the compact buttons. It sets no height or width, so the padding and the
// children decide its size, and the children appear in the order the callers chain them.
Element small_button_box(const ui::Theme& theme, std::string id) {
    return Element::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .px_(px(8))
        .py(px(2))
        .rounded(px(6))
        .border(1, theme.color("border"))
        .bg(theme.color("surface"))
        .cursor(ui::CursorStyle::Pointer);
}

}  // namespace

Element small_text_button(const ui::Theme& theme, std::string id, std::string label) {
    return small_button_box(theme, std::move(id)).child(Element::text(std::move(label)));
}

Element small_icon_text_button(const ui::Theme& theme, std::string id, std::string icon,
                               std::string label) {
    // The gap is set here because the shared box has none; it separates the icon from the label.
    return small_button_box(theme, std::move(id))
        .gap(px(4))
        .child(Element::icon(std::move(icon)).size(px(12)))
        .child(Element::text(std::move(label)));
}

Element stop_run_button(const ui::Theme& theme, std::string id) {
    return small_text_button(theme, std::move(id), "Stop run");
}

Element button_labeled(const ui::Theme& theme, std::string id, std::string label) {
    return ui::button(theme, std::move(id), std::move(label));
}

// Only the width is fixed; the height follows the children the caller adds, which stand 14 px
// apart.
Element dialog_panel(const ui::Theme& theme, std::string id, double width) {
    return Element::div()
        .id(std::move(id))
        .flex_col()
        .gap(px(14))
        .p(px(20))
        .w(px(width))
        .rounded(px(8))
        .bg(theme.color("popover"))
        .border(1, theme.color("border"));
}

// Keeps its 28 px in a crowded row because it may neither grow nor shrink. The tooltip is the only
// text set here; a caller that needs a description adds it, as dismiss_button does.
Element icon_button(const ui::Theme& theme, std::string id, std::string icon, std::string tooltip) {
    return Element::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .justify_center()
        .size(px(28))
        .flex_none()
        .rounded(px(6))
        .cursor(ui::CursorStyle::Pointer)
        .hover(
            ui::StyleRefinement{theme.color("surface"), std::nullopt, std::nullopt, std::nullopt})
        .tooltip(std::move(tooltip))
        .child(Element::icon(std::move(icon)).size(px(16)).text_color(theme.color("muted_text")));
}

Element status_toast(const ui::Theme& theme, std::string id, std::string icon, std::uint8_t tint,
                     std::string title, std::optional<std::string> detail,
                     std::vector<Element> buttons) {
    // Tint 3 is the plain text colour, 2 danger and 1 success; 0 and all values above 3 fall back
    // to the muted colour.
    const ui::Rgba icon_color = tint == 3   ? theme.color("text")
                                : tint == 2 ? theme.color("danger")
                                : tint == 1 ? theme.color("success")
                                            : theme.color("muted_text");
    // Growing from a zero minimum width lets a long title be cut within the toast's fixed width.
    auto text = Element::div().flex_col().gap(px(2)).grow().min_w(px(0)).child(
        Element::text(std::move(title)).font_weight(600).truncate());
    // This has to run before the toast is built, because id is moved into the toast there and the
    // detail's id is derived from it.
    if (detail)
        text.child(Element::text(std::move(*detail))
                       .id(id + "-detail")
                       .text_color(theme.color("muted_text")));
    auto toast =
        Element::div()
            .id(std::move(id))
            .flex_col()
            .gap(px(8))
            .w(px(360))
            .p(px(12))
            .rounded(px(8))
            .bg(theme.color("popover"))
            .border(1, theme.color("border"))
            .child(Element::div()
                       .flex_row()
                       .items_center()
                       .gap(px(10))
                       .child(Element::icon(std::move(icon)).size(px(18)).text_color(icon_color))
                       .child(std::move(text)));
    // An empty row would still take up the column's 8 px gap, so none is added when there are no
    // buttons.
    if (!buttons.empty()) {
        auto row = Element::div().flex_row().items_center().gap(px(6));
        for (auto& b : buttons) row.child(std::move(b));
        toast.child(std::move(row));
    }
    return toast;
}

Element toolbar_button(const ui::Theme& theme, std::string id, std::string icon,
                       std::string label) {
    auto button =
        Element::div()
            .id(std::move(id))
            .flex_row()
            .items_center()
            .gap(px(6))
            .h(px(28))
            .px_(px(8))
            .flex_none()
            .rounded(px(6))
            .cursor(ui::CursorStyle::Pointer)
            .hover(ui::StyleRefinement{theme.color("surface"), std::nullopt, std::nullopt,
                                       std::nullopt})
            .child(
                Element::icon(std::move(icon)).size(px(14)).text_color(theme.color("muted_text")));
    // Added after the icon so that the label stands behind it.
    set_button_label(button, std::move(label));
    return button;
}

// Appends a child and does not look for an earlier label, so a second call on the same button
// would show two.
void set_button_label(Element& button, std::string label) {
    button.child(Element::text(std::move(label)).text_size(rems(0.875)).max_w(px(400)).truncate());
}

}  // namespace zevadev::app
