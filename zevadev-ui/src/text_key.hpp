#pragma once

// Keys of the caches of measured, wrapped and rendered texts: the text and up to two numbers of
// what else the result depends on (style, width, colour). Lookups take a view, so that finding a
// cached text allocates nothing; only a miss copies the text into the key.

#include "zevadev/ui/element.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zevadev::ui::detail {

struct TextKeyView {
    std::string_view text;
    std::uint64_t a = 0, b = 0;
};

struct TextKey {
    std::string text;
    std::uint64_t a = 0, b = 0;
    explicit TextKey(const TextKeyView& v) : text(v.text), a(v.a), b(v.b) {}
    TextKeyView view() const { return {text, a, b}; }
};

struct TextKeyHash {
    using is_transparent = void;
    std::size_t operator()(const TextKeyView& k) const {
        std::size_t h = std::hash<std::string_view>{}(k.text);
        h ^= std::hash<std::uint64_t>{}(k.a) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<std::uint64_t>{}(k.b) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
    std::size_t operator()(const TextKey& k) const { return (*this)(k.view()); }
};

struct TextKeyEq {
    using is_transparent = void;
    static bool same(const TextKeyView& x, const TextKeyView& y) {
        return x.a == y.a && x.b == y.b && x.text == y.text;
    }
    bool operator()(const TextKey& x, const TextKey& y) const { return same(x.view(), y.view()); }
    bool operator()(const TextKeyView& x, const TextKey& y) const { return same(x, y.view()); }
    bool operator()(const TextKey& x, const TextKeyView& y) const { return same(x.view(), y); }
};

// Size (in hundredths of a pixel), weight and face of a text style in one number.
inline std::uint64_t style_bits(const ResolvedText& s) {
    auto size = static_cast<std::uint64_t>(std::lround(s.size_px * 100)) & 0xffffffffULL;
    return size << 32 | static_cast<std::uint64_t>(s.weight & 0xffff) << 1 | (s.monospace ? 1 : 0);
}

// A width in hundredths of a pixel; negative widths (a cache's tag) stay apart from real ones.
inline std::uint64_t width_bits(double w) {
    if (!std::isfinite(w) || std::fabs(w) > 1e12) return ~0ULL;
    return static_cast<std::uint64_t>(std::llround(w * 100));
}

}  // namespace zevadev::ui::detail
