/*
 * Sets up the interface font, measures text with Qt font metrics and supplies icon files as tinted
 * SVG text. The font family is settled once per process by load_ui_fonts, and both ui_font_family
 * and make_text_measurer run that step first, so the shared family string is read only after it is
 * filled in. The measurer turns a style into a font through font_for, keeps the metrics, and
 * answers repeated questions from its caches. Icon lookup maps a program name to a Lucide file
 * name, reads that file from icon_dir and swaps in the color.
 */
#include "zevadev/ui/assets.hpp"

#include "text_key.hpp"
#include "text_measure.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QString>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace zevadev::ui {
namespace {

bool fonts_loaded = false;
std::string family = "Inter";

// Returns an empty string both for a file that cannot be opened and for one with no content;
// tinted_icon_svg relies on this to treat the two alike.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Shaping dominates layout time, and a grid shows the same texts frame after frame: widths,
// elisions and wrapped lines are kept per text, style and width, dropped wholesale when a cache
// grows large.
class QtTextMeasurer final : public TextMeasurer {
public:
    double width(std::string_view text, const ResolvedText& style) override {
        // The last key field is 0 here and 1 in min_content_width, which keeps the two kinds of
        // width apart in the one map they share.
        detail::TextKeyView key{text, detail::style_bits(style), 0};
        if (auto it = widths_.find(key); it != widths_.end()) return it->second;
        double w = metrics(style).horizontalAdvance(
            QString::fromUtf8(text.data(), static_cast<int>(text.size())));
        remember(widths_, key, w);
        return w;
    }
    std::string elide(std::string_view text, const ResolvedText& style, double max_width) override {
        // The width limit is part of the key, since the same text and style give a different
        // result at another limit.
        detail::TextKeyView key{text, detail::style_bits(style), detail::width_bits(max_width)};
        if (auto it = elided_.find(key); it != elided_.end()) return it->second;
        QString s = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
        std::string out = metrics(style).elidedText(s, Qt::ElideRight, max_width).toStdString();
        remember(elided_, key, out);
        return out;
    }
    std::vector<std::string> wrap(std::string_view text, const ResolvedText& style,
                                  double max_width) override {
        detail::TextKeyView key{text, detail::style_bits(style), detail::width_bits(max_width)};
        if (auto it = wrapped_.find(key); it != wrapped_.end()) return it->second;
        // The qualified call runs the base class algorithm; an unqualified one would come back to
        // this override and recurse without end.
        auto lines = TextMeasurer::wrap(text, style, max_width);
        remember(wrapped_, key, lines);
        return lines;
    }
    double min_content_width(std::string_view text, const ResolvedText& style) override {
        detail::TextKeyView key{text, detail::style_bits(style), 1};
        if (auto it = widths_.find(key); it != widths_.end()) return it->second;
        double w = TextMeasurer::min_content_width(text, style);
        remember(widths_, key, w);
        return w;
    }

private:
    template <class V>
    using Cache = std::unordered_map<detail::TextKey, V, detail::TextKeyHash, detail::TextKeyEq>;
    static constexpr std::size_t cache_limit = 20000;
    template <class V>
    static void remember(Cache<V>& cache, const detail::TextKeyView& key, V value) {
        // The check comes before the insert and uses a strict comparison, so a cache can reach
        // 20001 entries; the next insert then empties it and leaves just the new one.
        if (cache.size() > cache_limit) cache.clear();
        cache.emplace(detail::TextKey(key), std::move(value));
    }
    QFontMetricsF& metrics(const ResolvedText& style) {
        auto key = std::make_tuple(style.size_px, style.weight, style.monospace);
        auto it = cache_.find(key);
        // References into a std::map stay valid when other entries are added, so the returned
        // metrics survive later calls with new styles.
        if (it == cache_.end()) it = cache_.emplace(key, QFontMetricsF(font_for(style))).first;
        return it->second;
    }
    std::map<std::tuple<double, int, bool>, QFontMetricsF> cache_;
    Cache<double> widths_;  // advance widths (b = 0) and widest words (b = 1)
    Cache<std::string> elided_;
    Cache<std::vector<std::string>> wrapped_;
};

}  // namespace

bool load_ui_fonts() {
    static std::once_flag once;
    // Runs once even when no face is found, so fonts installed later are not noticed until the
    // program restarts. Qt needs its application object before the font database is used, so the
    // first call must come after that.
    std::call_once(once, [] {
        const std::array<const char*, 2> dirs = {"/usr/share/fonts/opentype/inter",
                                                 "/usr/share/fonts/truetype/inter"};
        const std::array<const char*, 4> faces = {"Inter-Regular.otf", "Inter-Medium.otf",
                                                  "Inter-SemiBold.otf", "Inter-Bold.otf"};
        for (const char* d : dirs)
            for (const char* f : faces) {
                auto path = std::filesystem::path(d) / f;
                if (!std::filesystem::exists(path)) continue;
                int id = QFontDatabase::addApplicationFont(QString::fromStdString(path.string()));
                if (id >= 0) {
                    fonts_loaded = true;
                    auto fams = QFontDatabase::applicationFontFamilies(id);
                    // Each loaded face overwrites the name, so the last one that reports a family
                    // decides it.
                    if (!fams.isEmpty()) family = fams.front().toStdString();
                }
            }
        if (!fonts_loaded) family = QGuiApplication::font().family().toStdString();
    });
    return fonts_loaded;
}

std::string ui_font_family() {
    load_ui_fonts();
    return family;
}

QFont font_for(const ResolvedText& style) {
    QFont f(QString::fromStdString(style.monospace ? std::string("DejaVu Sans Mono")
                                                   : ui_font_family()));
    // Rounds to whole pixels and never goes below 1, because Qt rejects a pixel size of zero or
    // less: 13.5 becomes 14 and 0.2 becomes 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(style.size_px))));
    f.setWeight(static_cast<QFont::Weight>(std::clamp(style.weight, 100, 900)));
    if (style.monospace) f.setStyleHint(QFont::Monospace);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

std::unique_ptr<TextMeasurer> make_text_measurer() {
    load_ui_fonts();
    return std::make_unique<QtTextMeasurer>();
}

std::string icon_dir() {
    if (const char* env = std::getenv("ZEVADEV_ICON_DIR"); env && *env) return env;
    return ZEVADEV_ICON_DIR;
}

// For example, "icons/close.svg" loses its prefix and suffix, and "close" then maps to "x". A name
// without an entry comes back as a view into the caller's text, so the result must not outlive
// that text.
std::string_view lucide_name(std::string_view name) {
    // Program icon names that Lucide lacks, mapped to the nearest Lucide icon.
    static const std::unordered_map<std::string_view, std::string_view> nearest = {
        {"close", "x"},
        {"loader", "loader-circle"},
        {"sort-ascending", "arrow-up-narrow-wide"},
        {"sort-descending", "arrow-down-wide-narrow"},
        {"warning", "triangle-alert"},
        {"sparkle", "sparkles"},
    };
    if (name.starts_with("icons/")) name.remove_prefix(6);
    if (name.ends_with(".svg")) name.remove_suffix(4);
    auto it = nearest.find(name);
    return it == nearest.end() ? name : it->second;
}

std::optional<std::string> tinted_icon_svg(std::string_view name, std::string_view css_color) {
    auto path = std::filesystem::path(icon_dir()) / (std::string(lucide_name(name)) + ".svg");
    std::string svg = read_file(path);
    if (svg.empty()) return std::nullopt;
    const std::string token = "currentColor";
    for (std::size_t pos = svg.find(token); pos != std::string::npos; pos = svg.find(token, pos)) {
        svg.replace(pos, token.size(), css_color);
        // Continues after the inserted color, so a color that itself contained the token could not
        // make the loop run forever.
        pos += css_color.size();
    }
    return svg;
}

}  // namespace zevadev::ui
