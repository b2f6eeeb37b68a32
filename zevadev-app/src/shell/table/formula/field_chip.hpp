#pragma once

// How a field reference chip of the expression input looks: the field's icon, the name or the
// path inside the field, and for a required reference ("{Name!}") a tooltip line saying rows
// without the value are skipped.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/table/formula/formula_text.hpp"
#include "shell/ui/reference_chips.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/text_input.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

// Field id to icon (a Lucide name or an icon file), shared by the chips of one drawing.
using FieldTypeIcons = std::shared_ptr<const std::map<std::string, std::string>>;

// Per source: its label cut at the first " → " and the field it reads.
std::vector<std::pair<std::string, std::string>> chip_label_heads(
    const std::vector<FormulaSource>& sources);

// A chip as the input hands it over: the reference and what the input adds.
struct FieldChip {
    ReferenceChip chip;
    std::uint64_t id = 0;  // unique within the input
    double height = 0;
    double max_width = 0;
    bool selected = false;
};

// What a chip shows, worked out from its reference.
struct FieldChipLook {
    std::string icon;
    std::string text;
    std::string tooltip;
    bool path = false;  // a value inside the field: the text follows a corner arrow
    bool required = false;
    friend bool operator==(const FieldChipLook&, const FieldChipLook&) = default;
};

FieldChipLook field_chip_look(std::string_view display,
                              const std::vector<std::pair<std::string, std::string>>& heads,
                              const std::map<std::string, std::string>& icons);

// The chip element "field-chip-<id>".
ui::Element render_field_chip(const ui::Theme& theme, const FieldChip& chip,
                              const std::vector<std::pair<std::string, std::string>>& heads,
                              const FieldTypeIcons& icons);

// The expression input's chip drawing over render_field_chip, with the width each chip takes
// (its icons, text, gaps and insets, 200 px at most).
ui::ChipRenderer field_chip_renderer(std::vector<std::pair<std::string, std::string>> heads,
                                     FieldTypeIcons icons);

}  // namespace zevadev::app
