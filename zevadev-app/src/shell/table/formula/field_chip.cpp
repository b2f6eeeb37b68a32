/*
 * Draws the chips that stand for field references in a formula input and tells the input how wide
 * each one is. `field_chip_look` derives icon, text and tooltip from a reference's display name,
 * using the heads of `chip_label_heads` to get from a name to a field id and so to an icon.
 * `field_chip_renderer` wraps this into the two callbacks the input calls. Drawing and measuring
 * share the look and the size constants and must stay in step.
 */
#include "shell/table/formula/field_chip.hpp"

#include <algorithm>

#include "zevadev/ui/app.hpp"

namespace zevadev::app {

namespace {

constexpr std::string_view kArrow = " \u2192 ";
constexpr std::string_view kNoIcon = "icons/braces.svg";
constexpr double kMaxChipWidth = 200;
constexpr double kIconSize = 12;
constexpr double kInset = 4;  // each side, inside the 1 px border

// The chip as the input hands it over; a covered text that is no reference (the input's chips
// come from reference spans, so only a stale chip) shows its label.
FieldChip field_chip_of(const ui::ChipDraw& d) {
    FieldChip chip;
    // The source text is parsed as one span from 0 to its end, so the positions found are relative
    // to the chip.
    if (auto ref = reference_chip_for_span(d.source, 0, d.source.size()))
        chip.chip = std::move(*ref);
    else
        chip.chip = ReferenceChip{d.chip.label, std::string(d.source), d.chip.label, 0, 0};
    // Puts back the positions within the whole input text in place of the relative ones.
    chip.chip.start = d.chip.start;
    chip.chip.end = d.chip.end;
    chip.id = d.index;
    chip.height = d.height;
    chip.max_width = d.max_width;
    chip.selected = d.selected;
    return chip;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> chip_label_heads(
    const std::vector<FormulaSource>& sources) {
    std::vector<std::pair<std::string, std::string>> heads;
    heads.reserve(sources.size());
    for (const auto& s : sources) {
        // "Company → /name" gives the head "Company"; a label without an arrow is its own head.
        const auto cut = s.label.find(kArrow);
        heads.emplace_back(cut == std::string::npos ? s.label : s.label.substr(0, cut),
                           s.reference_id.value_or(s.id));
    }
    return heads;
}

// For "Company → /address/city!" the mark makes it required, the head "Company" picks the icon,
// and the text becomes "address › city".
FieldChipLook field_chip_look(std::string_view display,
                              const std::vector<std::pair<std::string, std::string>>& heads,
                              const std::map<std::string, std::string>& icons) {
    FieldChipLook look;
    look.required = !display.empty() && display.back() == '!';
    std::string_view name = display;
    while (!name.empty() && name.back() == '!') name.remove_suffix(1);
    // Spaces left before the mark go too, so "Name !" still matches the head "Name".
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\n' ||
                             name.back() == '\r'))
        name.remove_suffix(1);
    const auto cut = name.find(kArrow);
    const std::string_view head = cut == std::string_view::npos ? name : name.substr(0, cut);

    look.icon = std::string(kNoIcon);
    // The first match wins, so of two sources with the same head the earlier one gives the icon.
    const auto pair = std::find_if(heads.begin(), heads.end(),
                                   [&](const auto& p) { return p.first == head; });
    if (pair != heads.end()) {
        auto icon = icons.find(pair->second);
        if (icon != icons.end() && !icon->second.empty()) look.icon = icon->second;
    }

    if (cut == std::string_view::npos) {
        look.text = std::string(head);
    } else {
        look.path = true;
        // A derived source's path is a JSON Pointer ("/a/b"): its empty parts are not shown.
        std::string_view tail = name.substr(cut + kArrow.size());
        // Walks the path part by part: "/a//b" splits into "", "a", "", "b" and shows "a › b". A
        // path without slashes is one part.
        for (;;) {
            const std::size_t slash = tail.find('/');
            const std::string_view part = tail.substr(0, slash);
            if (!part.empty()) {
                if (!look.text.empty()) look.text.append(" \u203a ");
                look.text.append(part);
            }
            if (slash == std::string_view::npos) break;
            tail.remove_prefix(slash + 1);
        }
    }
    // Holds the full text, since the drawn one may be cut off at the chip's width.
    look.tooltip = look.text;
    if (look.required)
        look.tooltip += "\nRequired: rows where this is empty are skipped (no charge)";
    return look;
}

ui::Element render_field_chip(const ui::Theme& theme, const FieldChip& chip,
                              const std::vector<std::pair<std::string, std::string>>& heads,
                              const FieldTypeIcons& icons) {
    // Stands in for missing icons as an object of the same type, so the choice below binds to a
    // map without copying one.
    static const std::map<std::string, std::string> none;
    const auto look = field_chip_look(chip.chip.display, heads, icons ? *icons : none);
    // Selection outranks the required mark, so a selected required chip has the highlight border.
    const char* border = chip.selected ? "highlight" : look.required ? "danger" : "border";
    ui::Element row =
        ui::Element::div()
            .id("field-chip-" + std::to_string(chip.id))
            .flex_row()
            .items_center()
            .gap(ui::rems(0.25))
            .h(ui::px(chip.height))
            .max_w(ui::px(std::min(chip.max_width, kMaxChipWidth)))
            .px_(ui::px(kInset))
            .rounded(ui::px(4))
            .border(1, theme.color(border))
            // The selection's own tint, so the text stays readable on it.
            .bg(chip.selected ? theme.color("highlight").fade(0.25f) : theme.color("surface"))
            .text_color(theme.color("muted_text"))
            .tooltip(look.tooltip)
            .child(ui::Element::icon(look.icon).size(ui::px(kIconSize)));
    if (look.path)
        row.child(ui::Element::icon("icons/corner-down-right.svg").size(ui::px(kIconSize)));
    row.child(ui::Element::text(look.text).truncate());
    return row;
}

ui::ChipRenderer field_chip_renderer(std::vector<std::pair<std::string, std::string>> heads,
                                     FieldTypeIcons icons) {
    // Both callbacks share one list, so copying the renderer to several inputs does not copy the
    // heads.
    auto shared =
        std::make_shared<const std::vector<std::pair<std::string, std::string>>>(std::move(heads));
    ui::ChipRenderer renderer;
    renderer.render = [shared, icons](const ui::ChipDraw& d) {
        return render_field_chip(*d.theme, field_chip_of(d), *shared, icons);
    };
    renderer.width = [shared, icons](const ui::ChipDraw& d,
                                     const ui::ChipRenderer::Measure& measure, double rem) {
        static const std::map<std::string, std::string> none;
        const auto look =
            field_chip_look(field_chip_of(d).chip.display, *shared, icons ? *icons : none);
        const double gap = rem * 0.25;
        // Must follow the layout of `render_field_chip`: 2 is the border on both sides. With a rem
        // of 16 and a text of 60 this is 2 + 8 + 12 + 4 + 60 = 86, and a path adds its arrow icon
        // and gap for 102.
        double width = 2 + 2 * kInset + kIconSize + gap + measure(look.text);
        if (look.path) width += kIconSize + gap;
        return std::min(width, kMaxChipWidth);
    };
    return renderer;
}

}  // namespace zevadev::app
