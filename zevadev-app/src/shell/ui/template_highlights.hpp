#pragma once

// Placeholders of enrichment templates drawn as chips: which byte ranges of a template are
// highlighted and what each chip shows, and the label-to-icon list of the grid's columns that
// the chips take their icons from.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::app {

struct PlaceholderDisplay {
    std::string key;             // the name, with "!" when required
    std::string canonical_text;  // "{" + key + "}"
    std::string label;           // what the chip shows
    friend bool operator==(const PlaceholderDisplay&, const PlaceholderDisplay&) = default;
};

struct TemplateHighlight {
    std::size_t start = 0, end = 0;  // byte range, braces included
    PlaceholderDisplay display;
    friend bool operator==(const TemplateHighlight&, const TemplateHighlight&) = default;
};

struct TemplateHighlights {
    std::string text;
    std::vector<TemplateHighlight> highlights;  // in text order
};

// A JSON path placeholder ("Person → /name/first") shows the path's last segment.
PlaceholderDisplay placeholder_display(std::string_view name, bool required);
// Only placeholders written exactly in their canonical form are highlighted; a template that
// does not parse has none.
TemplateHighlights template_highlights(std::string_view text);

struct ColumnIconItem {
    std::string label;
    std::optional<std::string> provider;  // a provider with a logo
    std::optional<std::uint16_t> field_type_icon;
    friend bool operator==(const ColumnIconItem&, const ColumnIconItem&) = default;
};

// One item per column that has a provider logo or a field-type icon, sorted by label (byte
// order, stable). `extra` is a column index with a provider the grid holds beside the columns'
// own. `has_logo` tells whether a provider has a logo in the current theme.
std::vector<ColumnIconItem> column_icon_items(
    const std::vector<std::string>& labels,
    const std::vector<std::optional<std::uint16_t>>& field_type_icons,
    const std::vector<std::optional<std::string>>& providers,
    const std::optional<std::pair<std::size_t, std::string>>& extra,
    bool (*has_logo)(std::string_view provider, bool dark), bool dark);

}  // namespace zevadev::app
