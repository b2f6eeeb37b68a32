#include "shell/table/formula/field_chip.hpp"

#include <algorithm>

#include "zevadev/ui/app.hpp"

namespace zevadev::app {

namespace {

constexpr std::string_view kArrow = " \u2192 ";
constexpr std::string_view kNoIcon = "icons/braces.svg";

}  // namespace

std::vector<std::pair<std::string, std::string>> chip_label_heads(
    const std::vector<FormulaSource>& sources) {
    std::vector<std::pair<std::string, std::string>> heads;
    heads.reserve(sources.size());
    for (const auto& s : sources) {
        const auto cut = s.label.find(kArrow);
        heads.emplace_back(cut == std::string::npos ? s.label : s.label.substr(0, cut),
                           s.reference_id.value_or(s.id));
    }
    return heads;
}

FieldChipLook field_chip_look(std::string_view display,
                              const std::vector<std::pair<std::string, std::string>>& heads,
                              const std::map<std::string, std::string>& icons) {
    FieldChipLook look;
    look.required = !display.empty() && display.back() == '!';
    std::string_view name = display;
    while (!name.empty() && name.back() == '!') name.remove_suffix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\n' ||
                             name.back() == '\r'))
        name.remove_suffix(1);
    const auto cut = name.find(kArrow);
    const std::string_view head = cut == std::string_view::npos ? name : name.substr(0, cut);

    look.icon = std::string(kNoIcon);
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
        std::string_view tail = name.substr(cut + kArrow.size());
        for (std::size_t slash; (slash = tail.find('/')) != std::string_view::npos;) {
            look.text.append(tail.substr(0, slash));
            look.text.append(" \u203a ");
            tail.remove_prefix(slash + 1);
        }
        look.text.append(tail);
    }
    look.tooltip = look.text;
    if (look.required)
        look.tooltip += "\nRequired: rows where this is empty are skipped (no charge)";
    return look;
}

ui::Element render_field_chip(const ui::Theme& theme, const FieldChip& chip,
                              const std::vector<std::pair<std::string, std::string>>& heads,
                              const FieldTypeIcons& icons) {
    static const std::map<std::string, std::string> none;
    const auto look = field_chip_look(chip.chip.display, heads, icons ? *icons : none);
    const char* border = chip.selected ? "highlight" : look.required ? "danger" : "border";
    ui::Element row = ui::Element::div()
                          .id("field-chip-" + std::to_string(chip.id))
                          .flex_row()
                          .items_center()
                          .gap(ui::rems(0.25))
                          .h(ui::px(chip.height))
                          .max_w(ui::px(std::min(chip.max_width, 200.0)))
                          .px_(ui::px(4))
                          .rounded(ui::px(4))
                          .border(1, theme.color(border))
                          .bg(theme.color(chip.selected ? "highlight" : "surface"))
                          .text_color(theme.color("muted_text"))
                          .tooltip(look.tooltip)
                          .child(ui::Element::icon(look.icon).size(ui::px(12)));
    if (look.path) row.child(ui::Element::icon("icons/corner-down-right.svg").size(ui::px(12)));
    row.child(ui::Element::text(look.text).truncate());
    return row;
}

}  // namespace zevadev::app
