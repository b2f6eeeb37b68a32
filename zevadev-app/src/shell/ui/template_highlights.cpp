/*
 * Finds the placeholders of a template that can be drawn as chips, and pairs column labels with
 * the icons for them. The model's parser proposes byte ranges; each is checked for bounds,
 * character boundaries and braces before the name is cut out and turned into a display. A range
 * that fails is skipped on its own and the others stay. The offsets refer to the copy of the text
 * kept in the result.
 */
#include "shell/ui/template_highlights.hpp"

#include <algorithm>

#include "zevadev/model/enrichment_template.hpp"

namespace zevadev::app {

namespace {

constexpr std::string_view kPathArrow = " \u2192 ";

// Offsets past the end also count as boundaries, so the caller has to check the bounds itself, as
// template_highlights does first.
bool utf8_boundary(std::string_view text, std::size_t at) {
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

PlaceholderDisplay placeholder_display(std::string_view name, bool required) {
    PlaceholderDisplay d;
    // The "!" goes into the key and the canonical text but not the label: "Person → /name/first"
    // when required has a key ending in "first!" and the label "first".
    d.key = std::string(name) + (required ? "!" : "");
    d.canonical_text = "{" + d.key + "}";
    const auto arrow = name.find(kPathArrow);
    if (arrow == std::string_view::npos) {
        d.label = std::string(name);
    } else {
        const std::string_view path = name.substr(arrow + kPathArrow.size());
        const auto slash = path.rfind('/');
        d.label = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    }
    return d;
}

TemplateHighlights template_highlights(std::string_view text) {
    TemplateHighlights out;
    out.text = std::string(text);
    for (const auto& field : model::input_template_fields(text)) {
        const std::size_t start = field.start, end = field.end;
        // Has to come first: the lines below index the text, and a range shorter than 2 would make
        // end - start - 2 wrap.
        if (end > text.size() || start >= end || end - start < 2) continue;
        if (!utf8_boundary(text, start) || !utf8_boundary(text, end)) continue;
        if (text[start] != '{' || text[end - 1] != '}') continue;
        std::string_view inner = text.substr(start + 1, end - start - 2);
        const bool required = !inner.empty() && inner.back() == '!';
        if (required) inner.remove_suffix(1);
        auto display = placeholder_display(inner, required);
        if (display.canonical_text != text.substr(start, end - start)) continue;
        out.highlights.push_back({start, end, std::move(display)});
    }
    return out;
}

std::vector<ColumnIconItem> column_icon_items(
    const std::vector<std::string>& labels,
    const std::vector<std::optional<std::uint16_t>>& field_type_icons,
    const std::vector<std::optional<std::string>>& providers,
    const std::optional<std::pair<std::size_t, std::string>>& extra,
    bool (*has_logo)(std::string_view provider, bool dark), bool dark) {
    std::vector<ColumnIconItem> items;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        std::optional<std::string> provider;
        // A column's own provider wins over the extra one. The provider and icon lists may be
        // shorter than the labels, hence the index checks.
        if (i < providers.size() && providers[i]) provider = providers[i];
        else if (extra && extra->first == i) provider = extra->second;
        ColumnIconItem item{labels[i], std::nullopt, std::nullopt};
        // A provider without a logo, or a null has_logo, falls back to the field-type icon. An
        // item therefore carries one of the two, never both, and a column with neither gets no
        // item.
        if (provider && has_logo && has_logo(*provider, dark)) {
            item.provider = std::move(provider);
        } else if (i < field_type_icons.size() && field_type_icons[i]) {
            item.field_type_icon = field_type_icons[i];
        } else {
            continue;
        }
        items.push_back(std::move(item));
    }
    // Stability keeps columns with equal labels in their original order. Comparison is by bytes,
    // so "Z" sorts before "a".
    std::stable_sort(items.begin(), items.end(),
                     [](const ColumnIconItem& a, const ColumnIconItem& b) { return a.label < b.label; });
    return items;
}

}  // namespace zevadev::app
