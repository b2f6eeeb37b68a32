#pragma once

// Placeholders of a prompt shown as chips: the chip of one placeholder, the chips of a whole
// text, how a chip is drawn, and the click that flips a placeholder between required ("!")
// and optional.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/table/enrichment/method_form/method_form.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"

namespace zevadev::app {

inline constexpr std::string_view kPathArrow = " \u2192 ";

// `inner` is the text between the braces ("!" last when required); `source` the placeholder as
// the text holds it; `short_text` what the chip shows: the last path segment after " → ", else
// the whole content.
struct FieldChip {
    std::string inner, source, short_text;
    friend bool operator==(const FieldChip&, const FieldChip&) = default;
};

FieldChip chip_for_placeholder(std::string_view content, bool required);

// A text and the chips of its placeholders (none for a text that is not a valid template).
struct TextWithChips {
    std::string text;
    std::vector<ui::Chip> chips;
};
TextWithChips chips_for_text(std::string text);

// Replaces the input's text (a change the input reports) and its chips.
void set_text_with_chips(ui::TextInput& input, TextWithChips content, ui::EntityContext& cx);
// Gives the input the chips of its current text, when they differ from what it has.
void sync_field_chips(ui::TextInput& input);

// The chip's hover text: the name, or the field and path segments joined with " › "; a required
// chip adds the line on skipped rows.
std::string field_chip_tooltip(const FieldChip& chip);
// "short: required" or "short: optional".
std::string field_chip_accessible_label(const FieldChip& chip);

// The field's icon when a field of `fields` carries the chip's field name and has one, else
// "braces".
std::string field_chip_icon(const FieldChip& chip, const std::vector<FieldChoice>& fields,
                            const FieldIcons* icons);

// "field-chip-{index}": the field's icon, the path mark for a path, the short text; at most
// 200 px and `max_width` wide; coloured by selected, then required, then optional.
ui::Element render_field_chip(const FieldChip& chip, std::size_t index, double line_height,
                              double max_width, bool selected,
                              const std::vector<FieldChoice>& fields, const FieldIcons* icons,
                              const ui::Theme& theme);

// The chip renderer of a prompt input over the form's fields and the table's field icons.
ui::ChipRenderer field_chip_renderer(std::vector<FieldChoice> fields,
                                     std::shared_ptr<const FieldIcons> icons);

// The text with the placeholder at [start, end) flipped between required and optional; none
// when no placeholder has that span or its name is blank.
std::optional<std::string> toggled_required_text(std::string_view text, std::size_t start,
                                                 std::size_t end);
// The chip click of a prompt input; nothing once the input is gone.
void toggle_chip_required(const ui::WeakEntity<ui::TextInput>& input, std::size_t start,
                          std::size_t end);

}  // namespace zevadev::app
