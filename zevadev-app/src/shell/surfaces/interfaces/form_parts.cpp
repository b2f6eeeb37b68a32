/*
 * Assembles the pieces of a toolbar form from plain values, theme colours and elements the caller
 * has already built. The builders keep no state: each moves its strings and children into a new
 * element tree and returns it, so listeners go onto the result. Captions and picker triggers fit
 * into captioned columns, and finished rows go into the panel above its footer. The menu builder
 * differs in making an entity whose callbacks run long after the call, so it must own everything
 * they use.
 */
#include "shell/surfaces/interfaces/form_parts.hpp"

#include <utility>

#include "shell/ui/shell_elements.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;
using ui::rems;

Element form_trigger(const ui::Theme& theme, const std::string& id, std::string icon,
                     std::string label, std::size_t count, ui::Rgba badge_bg, ui::Rgba badge_text) {
    // A crowded toolbar gives way around the trigger, which keeps its whole label.
    auto trigger = icon_label_button(theme, id + "-trigger", std::move(icon), std::move(label))
                       .flex_none();
    // At zero both badge and border are left out, so the border marks a form with something set,
    // and the badge colours go unused.
    if (count > 0) {
        trigger.child(count_badge(count, badge_bg, badge_text));
        trigger.border(1, theme.color("border"));
    }
    return trigger;
}

Element form_footer_button(const ui::Theme& theme, std::string id, std::string label,
                           bool enabled) {
    return Element::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .h(rems(1.75))
        .px_(rems(0.625))
        .rounded(px(6))
        .border(1, theme.color("border"))
        .cursor(ui::CursorStyle::Pointer)
        .disabled(!enabled)
        .child(Element::text(std::move(label)).font_weight(400).text_size(rems(0.875)));
}

Element caption_text(const ui::Theme& theme, std::string text) {
    return Element::text(std::move(text))
        .text_size(rems(0.75))
        .font_weight(400)
        .text_color(theme.color("muted_text"));
}

Element captioned_control(Element caption, Element control) {
    // The zero basis makes siblings share the row by growth alone, whatever their contents: two
    // columns in 300 px without a gap get 150 px each. The zero minimum width lets a long value
    // shrink inside its column instead of widening the row.
    return Element::div()
        .flex_col()
        .grow()
        .shrink()
        .basis(px(0))
        .min_w(px(0))
        .gap(rems(0.25))
        .child(Element::div().h(px(20)).flex_row().items_center().child(std::move(caption)))
        .child(std::move(control));
}

Element picker_trigger(const ui::Theme& theme, std::string id, const std::string& shown,
                       const std::string& tip) {
    // The shown text is cut off when the column is narrow, so the tooltip repeats it in full.
    return Element::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .w_full()
        .h(px(32))
        .px_(px(8))
        .rounded(px(6))
        .border(1, theme.color("border"))
        .cursor(ui::CursorStyle::Pointer)
        .tooltip(tip + ": " + shown)
        .text_size(rems(0.875))
        .child(Element::text(shown).truncate());
}

Element form_delete_button(const ui::Theme& theme, std::string id, std::string tooltip,
                           bool enabled) {
    (void)theme;
    // Not flexing keeps the button a 32 px square while the columns beside it shrink.
    return Element::div()
        .id(std::move(id))
        .size(px(32))
        .flex_none()
        .flex_row()
        .items_center()
        .justify_center()
        .rounded(px(6))
        .cursor(ui::CursorStyle::Pointer)
        .tooltip(std::move(tooltip))
        .disabled(!enabled)
        .child(Element::icon("trash").size(px(16)));
}

Element form_panel(const ui::Theme& theme, const std::string& id, double width,
                   std::vector<Element> rows, Element add, Element clear, Element apply) {
    auto list = Element::div().flex_col().gap(rems(0.75));
    // The rows are moved out of the by-value vector and keep the caller's order.
    for (auto& row : rows) list.child(std::move(row));
    // Clear and apply share an inner box so the footer has just two children to push apart. As
    // three direct children, clear would end up in the middle.
    return Element::div()
        .id(id + "-panel")
        .w(px(width))
        .flex_col()
        .gap(rems(1))
        .py(rems(0.75))
        .px_(rems(1))
        .bg(theme.color("popover"))
        .border(1, theme.color("border"))
        .rounded(px(8))
        .child(std::move(list))
        .child(Element::div()
                   .flex_row()
                   .w_full()
                   .justify_between()
                   .items_center()
                   .child(std::move(add))
                   .child(Element::div()
                              .flex_row()
                              .gap(rems(0.5))
                              .child(std::move(clear))
                              .child(std::move(apply))));
}

ui::Entity<ui::ContextMenu> form_picker_menu(const std::string& picker_id,
                                             const std::vector<std::string>& labels,
                                             std::optional<std::size_t> current, double width,
                                             std::function<void(std::size_t)> pick,
                                             std::function<void()> dismiss) {
    std::vector<ui::MenuEntry> entries;
    for (std::size_t k = 0; k < labels.size(); ++k) {
        ui::MenuEntry e;
        e.id = picker_id + "-option-" + std::to_string(k);
        e.caption = labels[k];
        // An empty `current` equals no index, so nothing is checked; an index past the last label
        // has the same effect.
        e.checked = current == k;
        // Each entry owns a copy of `pick` and its own k, because the loop variable and the
        // parameter are gone by the time the user chooses. The callback gets the position in
        // `labels`, so the caller must look it up in a list of the same order.
        e.on_select = [pick, k](ui::Window&) { pick(k); };
        entries.push_back(std::move(e));
    }
    auto menu = ui::make_entity<ui::ContextMenu>(picker_id + "-menu", std::move(entries),
                                                 std::move(dismiss));
    menu.update([width](ui::ContextMenu& m, auto&) { m.set_min_width(width); });
    return menu;
}

}  // namespace zevadev::app
