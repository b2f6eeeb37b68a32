/*
 * Shows the placeholders of a prompt as chips laid over the characters they stand for, leaving the
 * text itself unchanged. chips_for_text gives each placeholder a span and a short text; the
 * renderer later receives the covered characters and reads name, path and required mark back from
 * them, so the text remains the single source. Flipping a placeholder rewrites the text and then
 * sets text and chips together, because the spans are offsets into that exact text.
 */
#include "shell/table/enrichment/method_form/field_chips.hpp"

#include <algorithm>
#include <utility>

#include "zevadev/model/enrichment_template.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

namespace {

constexpr double kChipMaxWidth = 200;
// Shared by the drawing and the width calculation, which must agree. kChipPadding is the sum of
// both sides: each side is drawn with half of it.
constexpr double kChipIcon = 12, kChipGap = 3, kChipPadding = 6;
constexpr const char* kRequiredLine = "Required: rows where this is empty are skipped (no charge)";

// The inner text without its required marks and the white space before them.
std::string_view chip_name(std::string_view inner) {
    while (inner.ends_with('!')) inner.remove_suffix(1);
    // Trimmed after the marks are gone, so "City !" gives "City".
    return model::trim_white_space_end(inner);
}

struct NameParts {
    std::string_view field;
    std::optional<std::string_view> path;
};

// Splits at the first arrow, so "A → B → C" gives field "A" and path "B → C". Both views point
// into the text behind `name`, which must outlive them.
NameParts split_name(std::string_view name) {
    const std::size_t arrow = name.find(kPathArrow);
    if (arrow == std::string_view::npos) return {name, std::nullopt};
    return {name.substr(0, arrow), name.substr(arrow + kPathArrow.size())};
}

bool chip_required(const FieldChip& chip) { return chip.inner.ends_with('!'); }

// The placeholder a chip stands for, read back from the characters it covers.
FieldChip chip_of_source(std::string_view source) {
    std::string_view inner = source;
    if (inner.starts_with('{')) inner.remove_prefix(1);
    if (inner.ends_with('}')) inner.remove_suffix(1);
    // Takes off a single mark, because chip_for_placeholder adds one back; the rebuilt inner text
    // then equals the characters read.
    const bool required = inner.ends_with('!');
    if (required) inner.remove_suffix(1);
    return chip_for_placeholder(inner, required);
}

}  // namespace

// `content` comes without braces and without the mark that `required` stands for. "Company →
// address/city", required, gives the inner text "Company → address/city!" and the short text
// "city"; "Name" has no path and is shown whole.
FieldChip chip_for_placeholder(std::string_view content, bool required) {
    FieldChip chip;
    chip.inner = std::string(content) + (required ? "!" : "");
    chip.source = "{" + chip.inner + "}";
    const std::size_t arrow = content.find(kPathArrow);
    if (arrow == std::string_view::npos) {
        chip.short_text = std::string(content);
    } else {
        const std::string_view path = content.substr(arrow + kPathArrow.size());
        const std::size_t slash = path.rfind('/');
        chip.short_text =
            std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    }
    return chip;
}

TextWithChips chips_for_text(std::string text) {
    TextWithChips out;
    for (const auto& field : model::input_template_fields(text)) {
        const std::string_view span =
            std::string_view(text).substr(field.start, field.end - field.start);
        // The size is tested first: front and back need a non-empty span, and size() - 2 below
        // would wrap for a shorter one.
        if (span.size() < 2 || span.front() != '{' || span.back() != '}') continue;
        std::string_view content = span.substr(1, span.size() - 2);
        const bool required = content.ends_with('!');
        if (required) content.remove_suffix(1);
        FieldChip chip = chip_for_placeholder(content, required);
        // The renderer sees nothing but the covered characters, so a chip has to match them
        // exactly.
        if (chip.source != span) continue;
        out.chips.push_back({field.start, field.end, std::move(chip.short_text)});
    }
    // Moved after the loop, since the spans inside it are views into `text`.
    out.text = std::move(text);
    return out;
}

void set_text_with_chips(ui::TextInput& input, TextWithChips content, ui::EntityContext& cx) {
    // The text goes first because the chips are offsets into it; the other way round they would be
    // laid over the old text.
    input.set_text(std::move(content.text), false, cx);
    input.set_chips(std::move(content.chips));
}

void sync_field_chips(ui::TextInput& input) {
    TextWithChips wanted = chips_for_text(input.text());
    // Unlike set_text_with_chips this never sets the text again, so it causes no text change of
    // its own.
    if (wanted.chips != input.chips()) input.set_chips(std::move(wanted.chips));
}

std::string field_chip_tooltip(const FieldChip& chip) {
    const std::string_view name = chip_name(chip.inner);
    const NameParts parts = split_name(name);
    std::string tip;
    if (!parts.path) {
        tip = std::string(name);
    } else {
        tip = std::string(parts.field);
        std::string_view rest = *parts.path;
        // Takes one segment per turn and passes over empty ones: field "F" with path "a//b" gives
        // "F › a › b".
        while (!rest.empty()) {
            const std::size_t slash = rest.find('/');
            const std::string_view segment = rest.substr(0, slash);
            if (!segment.empty()) {
                tip += " \u203a ";
                tip += segment;
            }
            // The last segment has no slash after it. Going on would add 1 to npos, which wraps to
            // 0, and the loop would never end.
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
    }
    if (chip_required(chip)) {
        tip += '\n';
        tip += kRequiredLine;
    }
    return tip;
}

std::string field_chip_accessible_label(const FieldChip& chip) {
    return chip.short_text + (chip_required(chip) ? ": required" : ": optional");
}

std::string field_chip_icon(const FieldChip& chip, const std::vector<FieldChoice>& fields,
                            const FieldIcons* icons) {
    const NameParts parts = split_name(chip_name(chip.inner));
    // A placeholder holds the field's label, not its id, so the label is matched and the id found
    // is used for the icon. If two fields share a label, the first one counts.
    const auto field = std::find_if(fields.begin(), fields.end(),
                                    [&](const FieldChoice& f) { return f.label == parts.field; });
    std::string icon = field == fields.end() ? std::string() : field_icon(icons, field->id);
    return icon.empty() ? "braces" : icon;
}

Element render_field_chip(const FieldChip& chip, std::size_t index, double line_height,
                          double max_width, bool selected, const std::vector<FieldChoice>& fields,
                          const FieldIcons* icons, const ui::Theme& theme) {
    const NameParts parts = split_name(chip_name(chip.inner));
    const std::string icon = field_chip_icon(chip, fields, icons);
    const char* colour = selected ? "highlight" : chip_required(chip) ? "accent" : "surface";
    auto element = Element::div()
                       .id("field-chip-" + std::to_string(index))
                       .flex_row()
                       .items_center()
                       .gap(px(kChipGap))
                       .px_(px(kChipPadding / 2))
                       .h(px(line_height))
                       .max_w(px(std::min(max_width, kChipMaxWidth)))
                       .overflow_hidden()
                       .rounded(px(4))
                       .bg(theme.color(colour))
                       .tooltip(field_chip_tooltip(chip))
                       .description(field_chip_accessible_label(chip))
                       .child(Element::icon(icon).size(px(kChipIcon)));
    // The width calculation in field_chip_renderer counts this second icon and its gap, so the two
    // have to change together.
    if (parts.path) element.child(Element::icon("corner-down-right").size(px(kChipIcon)));
    element.child(Element::text(chip.short_text).truncate());
    return element;
}

ui::ChipRenderer field_chip_renderer(std::vector<FieldChoice> fields,
                                     std::shared_ptr<const FieldIcons> icons) {
    ui::ChipRenderer renderer;
    // Owns the field list and shares the icons, so drawing does not depend on the caller's copies
    // staying alive.
    renderer.render = [fields = std::move(fields),
                       icons = std::move(icons)](const ui::ChipDraw& d) {
        return render_field_chip(chip_of_source(d.source), d.index, d.height, d.max_width,
                                 d.selected, fields, icons.get(), *d.theme);
    };
    renderer.width = [](const ui::ChipDraw& d, const ui::ChipRenderer::Measure& measure, double) {
        const FieldChip chip = chip_of_source(d.source);
        const bool path = chip.inner.find(kPathArrow) != std::string::npos;
        // One gap follows each icon. Without a path the chip takes 6 + 12 + 3 = 21 px plus the
        // text, with one 6 + 24 + 6 = 36 px. A path chip whose text measures 180 would need 216
        // and is held to 200.
        const double icons = kChipIcon * (path ? 2 : 1) + kChipGap * (path ? 2 : 1);
        const double wanted = kChipPadding + icons + measure(chip.short_text);
        return std::min({wanted, d.max_width, kChipMaxWidth});
    };
    return renderer;
}

std::optional<std::string> toggled_required_text(std::string_view text, std::size_t start,
                                                 std::size_t end) {
    const auto fields = model::input_template_fields(text);
    const auto hit = std::find_if(fields.begin(), fields.end(), [&](const model::TemplateField& f) {
        // Both ends must match, so a span taken from an earlier text that no longer fits a
        // placeholder flips nothing.
        return f.start == start && f.end == end;
    });
    if (hit == fields.end()) return std::nullopt;
    auto parts = model::parse_input_template(text);
    // The position in one list picks the name from the other, which relies on both listing the
    // placeholders in the same order.
    const auto index = static_cast<std::size_t>(hit - fields.begin());
    if (!parts || index >= parts->size()) return std::nullopt;
    std::string_view name = (*parts)[index].name;
    if (name.ends_with('!')) name.remove_suffix(1);
    name = model::trim_white_space_end(name);
    if (name.empty()) return std::nullopt;
    // Just the placeholder is rewritten. "Hi {City}!" with span [3, 9) becomes "Hi {City!}!", and
    // flipping [3, 10) in that text brings the first one back.
    std::string out(text.substr(0, start));
    out += '{';
    out += name;
    // `hit` still describes the old text, so the mark is added when the placeholder was optional
    // and stays off when it was required.
    if (!hit->required) out += '!';
    out += '}';
    out += text.substr(end);
    return out;
}

void toggle_chip_required(const ui::WeakEntity<ui::TextInput>& input, std::size_t start,
                          std::size_t end) {
    (void)input.update([&](ui::TextInput& t, ui::EntityContext& cx) {
        // Reads the text inside the update, so the span is checked against what the input holds
        // now.
        auto flipped = toggled_required_text(t.text(), start, end);
        // The chips are worked out afresh, because adding or removing the mark shifts the spans of
        // all later placeholders.
        if (flipped) set_text_with_chips(t, chips_for_text(std::move(*flipped)), cx);
    });
}

}  // namespace zevadev::app
