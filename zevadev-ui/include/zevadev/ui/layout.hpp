#pragma once

// Flex layout of an element tree: a subset of CSS flexbox (direction, wrap, gap, padding,
// margins, grow/shrink/basis with min/max clamps, align and justify, absolute boxes with
// insets, scrolling per axis, min-content sizes as the floor of shrinking) plus text that wraps
// at its box's width on word boundaries, or stays on one line truncated with "…".

#include "zevadev/ui/element.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::ui {

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // Advance width of one line of text.
    virtual double width(std::string_view text, const ResolvedText& style) = 0;
    // The longest prefix that fits `max_width` together with a trailing "…".
    virtual std::string elide(std::string_view text, const ResolvedText& style, double max_width);
    // The lines of `text` no wider than `max_width`: broken at line break opportunities
    // (Unicode line breaking: after spaces and hyphens, between ideographs), and between
    // characters only where one word is wider than the line. Every "\n" ends a line; spaces
    // where a line breaks are dropped.
    virtual std::vector<std::string> wrap(std::string_view text, const ResolvedText& style,
                                          double max_width);
    // Width of the widest word: the narrowest box that wraps `text` without breaking a word.
    virtual double min_content_width(std::string_view text, const ResolvedText& style);
};

// Every code point is `advance` × the text size wide: deterministic metrics for layout tests.
class FixedTextMeasurer final : public TextMeasurer {
public:
    explicit FixedTextMeasurer(double advance = 0.5) : advance_(advance) {}
    double width(std::string_view text, const ResolvedText& style) override;

private:
    double advance_;
};

// The rem size for a UI zoom in tenths (10 = 100 %): 16 px × zoom / 10.
inline double rem_for_zoom(int zoom_tenths) { return 16.0 * zoom_tenths / 10.0; }

struct LayoutContext {
    double rem_px = 16;
    TextMeasurer* measurer = nullptr;
    // Called after a lazy element built its children, so that views among them get rendered
    // and ids assigned before they are laid out.
    std::function<void(Element& parent)> prepare_children;
};

// Lays out `root` to fill `window` and fills every element's `layout` box.
void layout_tree(Element& root, Size window, LayoutContext& cx);

// Lays out an overlay's content at its natural size, placed by its anchor against the trigger
// box and kept inside the window.
void layout_overlay(Element& content, const OverlayAnchor& anchor, const Bounds& trigger,
                    Size window, LayoutContext& cx);

}  // namespace zevadev::ui
