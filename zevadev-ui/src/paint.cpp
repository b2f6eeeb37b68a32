/*
 * Draws a finished frame with QPainter, node by node in the frame's order, so later nodes cover
 * earlier ones. For each node the hover styles are merged first, then boxes with nothing to show
 * are skipped, and the rest get shadows, background, border, then text or icon, and last any
 * canvas commands. Fonts, icons and shaped texts are kept in function-local caches between frames.
 * These have no locks, so painting must stay on one thread, and a pointer or reference from the
 * two text caches holds only until a later call empties that cache.
 */
#include "paint.hpp"

#include "text_key.hpp"
#include "text_measure.hpp"
#include "zevadev/ui/assets.hpp"
#include "zevadev/ui/window.hpp"

#include <QColor>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QStaticText>
#include <QSvgRenderer>

#include <cmath>
#include <map>
#include <unordered_map>

namespace zevadev::ui {
namespace {

QColor qcolor(Rgba c) {
    return QColor::fromRgbF(std::clamp(c.r, 0.f, 1.f), std::clamp(c.g, 0.f, 1.f),
                            std::clamp(c.b, 0.f, 1.f), std::clamp(c.a, 0.f, 1.f));
}

QRectF qrect(const Bounds& b) { return {b.left(), b.top(), b.size.width, b.size.height}; }

// Gives the colour as "#rrggbb" without alpha. The clamp keeps each part at two digits, so the
// seven characters and the closing null exactly fill the buffer. A component of 0.5 becomes 127.5,
// rounds to 128 and prints as 80.
std::string css(Rgba c) {
    char buf[8];
    auto h = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.f, 1.f) * 255)); };
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", h(c.r), h(c.g), h(c.b));
    return buf;
}

// Rendered icons, by name, colour and pixel size; SVG parsing is far slower than a blit.
const QImage* icon_image(const std::string& name, Rgba color, int w, int h) {
    static std::map<std::tuple<std::string, std::string, int, int>, QImage> cache;
    auto key = std::make_tuple(name, css(color), w, h);
    auto it = cache.find(key);
    // A null image stands for an icon that is missing or could not be drawn. It is cached as well,
    // so a bad name is not looked up and parsed again on each frame.
    if (it != cache.end()) return it->second.isNull() ? nullptr : &it->second;
    QImage img;
    if (auto svg = tinted_icon_svg(name, std::get<1>(key))) {
        QSvgRenderer r(QByteArray::fromStdString(*svg));
        if (r.isValid() && w > 0 && h > 0) {
            // Drawn at twice the asked size and scaled into the box when painted, which keeps
            // edges smooth: a 16 by 16 icon is stored as 32 by 32.
            img = QImage(w * 2, h * 2, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            r.render(&p);
        }
    }
    auto& stored = cache.emplace(key, std::move(img)).first->second;
    return stored.isNull() ? nullptr : &stored;
}

// Builds each font once. The key holds size, weight and monospace; if font_for comes to depend on
// another part of the style, that part must join the key, or texts will share the wrong font.
// Entries are never removed, so the returned reference stays valid.
const QFont& cached_font(const ResolvedText& style) {
    static std::map<std::tuple<double, int, bool>, QFont> fonts;
    auto key = std::make_tuple(style.size_px, style.weight, style.monospace);
    auto it = fonts.find(key);
    if (it == fonts.end()) it = fonts.emplace(key, font_for(style)).first;
    return it->second;
}

// Laid-out texts reused across frames; drawing a prepared static text skips shaping.
QStaticText& static_text(const std::string& text, const ResolvedText& style, const QFont& font) {
    static std::unordered_map<detail::TextKey, QStaticText, detail::TextKeyHash, detail::TextKeyEq>
        cache;
    // Colour is not part of this key, because a static text is drawn with the painter's current
    // pen; the caller sets it just before drawing.
    detail::TextKeyView key{text, detail::style_bits(style), 0};
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    // Emptied before the new entry goes in, so the returned reference is good, but references from
    // earlier calls are not.
    if (cache.size() > 20000) cache.clear();
    QStaticText st(QString::fromStdString(text));
    st.setTextFormat(Qt::PlainText);
    st.setPerformanceHint(QStaticText::AggressiveCaching);
    st.prepare(QTransform(), font);
    return cache.emplace(detail::TextKey(key), std::move(st)).first->second;
}

// A text rendered into an image, cut to the rows its glyphs touch; `offset` is where the image
// starts below the text's line top.
struct TextImage {
    QImage image;
    QPointF offset;
};

// Short one-line texts shaped and rendered once into an image, kept by text, style, colour and
// pixel ratio: one blend per text and frame instead of shaping and one blend per glyph; the
// empty rows above and below the glyphs are cut away so they cost no blending. Only for
// unscaled painting; the cache is bounded and dropped wholesale when full.
const TextImage* text_image(const std::string& text, const ResolvedText& style, const QFont& font,
                            Rgba color, double dpr) {
    static std::unordered_map<detail::TextKey, TextImage, detail::TextKeyHash, detail::TextKeyEq>
        cache;
    // Null tells the caller to draw the text another way. The length is in bytes, so accented or
    // non-Latin text reaches the limit with fewer characters.
    if (text.size() > 200 || text.find('\n') != std::string::npos) return nullptr;
    const QRgb rgba = qcolor(color).rgba();
    detail::TextKeyView key{
        text, detail::style_bits(style),
        static_cast<std::uint64_t>(rgba) << 32 | (detail::width_bits(dpr) & 0xffffffffULL)};
    auto it = cache.find(key);
    if (it != cache.end()) return &it->second;
    if (cache.size() > 4000) cache.clear();
    QFontMetricsF fm(font);
    QString q = QString::fromStdString(text);
    // The spare pixels leave room for glyphs that reach slightly past their advance width. For the
    // height the larger of font and line height counts: a 14 px text at line height 1.5 in a 17 px
    // font gives 21 + 1 = 22.
    int w = static_cast<int>(std::ceil(fm.horizontalAdvance(q))) + 2;
    int h =
        static_cast<int>(std::ceil(std::max(fm.height(), style.size_px * style.line_height))) + 1;
    // Rendered at the device's pixel ratio, so text stays sharp on high-density screens.
    QImage img(static_cast<int>(std::ceil(w * dpr)), static_cast<int>(std::ceil(h * dpr)),
               QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    {
        // The inner block ends the painter before the rows are scanned, so all drawing has reached
        // the image by then.
        QPainter ip(&img);
        ip.setRenderHint(QPainter::TextAntialiasing);
        ip.setFont(font);
        ip.setPen(qcolor(color));
        ip.drawText(QRectF(0, 0, w, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, q);
    }
    auto blank_row = [&](int y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(row[x]) != 0) return false;
        return true;
    };
    // Rows are trimmed from both ends as a half-open range. If only rows 8 to 33 of 44 hold ink,
    // top is 8 and bottom 34, leaving 26 rows; at a pixel ratio of 2 the offset is 8 / 2 = 4 in
    // painter units.
    int top = 0, bottom = img.height();
    while (top < bottom && blank_row(top)) ++top;
    while (bottom > top && blank_row(bottom - 1)) --bottom;
    TextImage out;
    // A text of spaces alone leaves no rows. Its entry keeps a null image, which callers must test
    // before drawing, and being cached it is not rendered again.
    if (bottom > top) {
        out.image = img.copy(0, top, img.width(), bottom - top);
        out.image.setDevicePixelRatio(dpr);
        out.offset = QPointF(0, top / dpr);
    }
    return &cache.emplace(detail::TextKey(key), std::move(out)).first->second;
}

// Replays a canvas element's commands inside its own box and what its ancestors leave.
void paint_canvas(const std::vector<CanvasCommand>& commands, const LayoutBox& lb, float opacity,
                  QPainter& p) {
    p.save();
    // The clip is in the frame's coordinates, so it has to be set before the translate; the
    // commands after it count from the box's top left corner.
    p.setClipRect(qrect(lb.paint_clip.intersect(lb.bounds)));
    if (opacity != 1) p.setOpacity(opacity);
    p.translate(lb.bounds.left(), lb.bounds.top());
    auto polygon_of = [](const std::vector<Point>& points) {
        QPolygonF poly;
        poly.reserve(static_cast<qsizetype>(points.size()));
        for (const auto& pt : points) poly << QPointF(pt.x, pt.y);
        return poly;
    };
    for (const auto& c : commands) {
        switch (c.kind) {
            case CanvasCommand::Kind::Rect:
                p.fillRect(qrect(c.rect), qcolor(c.color));
                break;
            case CanvasCommand::Kind::RoundedRect: {
                QPainterPath path;
                path.addRoundedRect(qrect(c.rect), c.radius, c.radius);
                p.fillPath(path, qcolor(c.color));
                // The stroke is centred on the path, so half of the border lies outside the
                // rectangle, unlike box borders in paint_node, which are moved inwards.
                if (c.border_width > 0 && c.border.a > 0) {
                    p.setPen(QPen(qcolor(c.border), c.border_width));
                    p.setBrush(Qt::NoBrush);
                    p.drawPath(path);
                }
                break;
            }
            case CanvasCommand::Kind::Polyline: {
                QPen pen(qcolor(c.color), c.stroke_width);
                pen.setJoinStyle(Qt::RoundJoin);
                pen.setCapStyle(Qt::RoundCap);
                p.setPen(pen);
                p.setBrush(Qt::NoBrush);
                p.drawPolyline(polygon_of(c.points));
                break;
            }
            case CanvasCommand::Kind::Polygon: {
                QPainterPath path;
                path.addPolygon(polygon_of(c.points));
                path.closeSubpath();
                p.fillPath(path, qcolor(c.color));
                break;
            }
            case CanvasCommand::Kind::PieSector: {
                QPainterPath path;
                const QPointF centre(c.center.x, c.center.y);
                const QRectF outer(centre.x() - c.outer_radius, centre.y() - c.outer_radius,
                                   2 * c.outer_radius, 2 * c.outer_radius);
                // A full disc is drawn as an ellipse. Other sectors start at the centre, where
                // arcTo adds the line out to the arc and closeSubpath the line back. Angles follow
                // Qt: 0 is at three o'clock and positive spans run counter-clockwise, so start 0
                // and span 90 fill the upper right quarter.
                if (c.span_degrees >= 360 && c.inner_radius <= 0) {
                    path.addEllipse(outer);
                } else {
                    path.moveTo(centre);
                    path.arcTo(outer, c.start_degrees, c.span_degrees);
                    path.closeSubpath();
                }
                // Cutting the inner circle out turns a sector into a ring segment, and a full span
                // into a whole ring.
                if (c.inner_radius > 0) {
                    QPainterPath hole;
                    hole.addEllipse(centre, c.inner_radius, c.inner_radius);
                    path = path.subtracted(hole);
                }
                p.fillPath(path, qcolor(c.color));
                break;
            }
            case CanvasCommand::Kind::Text: {
                ResolvedText style;
                style.size_px = c.font_px;
                style.weight = c.weight;
                const QFont& font = cached_font(style);
                QFontMetricsF metrics(font);
                const double width = metrics.horizontalAdvance(QString::fromStdString(c.text));
                // The given point is the top of the line at its left, middle or right. For x = 100
                // and a width of 30, drawing starts at 100, 85 or 70. Qt draws from the baseline,
                // hence the added ascent.
                double x = c.at.x;
                if (c.align == CanvasAlign::Center) x -= width / 2;
                if (c.align == CanvasAlign::Right) x -= width;
                p.setFont(font);
                p.setPen(qcolor(c.color));
                p.drawText(QPointF(x, c.at.y + metrics.ascent()), QString::fromStdString(c.text));
                break;
            }
        }
    }
    p.restore();
}

// Paints one box, leaving the painter's clip, opacity and transform as it found them. Pen, brush
// and font are left changed, so code that draws here has to set its own.
void paint_node(const FrameNode& node, QPainter& p, double now_ms) {
    const Element& e = *node.element;
    const Style& s = e.style_ref();
    const LayoutBox& lb = e.layout;
    if (lb.hidden) return;

    Rgba background = s.background;
    Rgba border = s.border_color;
    Rgba text = lb.text.color;
    float opacity = node.opacity;
    // Group hover is applied after the box's own hover, so its colours win where both set one.
    // Opacities multiply instead: 0.8 on the node and 0.5 from a hover give 0.4.
    auto apply = [&](const StyleRefinement& r) {
        if (r.background) background = *r.background;
        if (r.border_color) border = *r.border_color;
        if (r.text_color) text = *r.text_color;
        if (r.opacity) opacity *= *r.opacity;
    };
    if (node.hovered && e.hover_style()) apply(*e.hover_style());
    if (node.group_hovered && e.group_hover_style()) apply(e.group_hover_style()->second);
    if (opacity <= 0) return;
    const auto& bw0 = s.border_widths;
    bool has_border =
        (bw0.top > 0 || bw0.right > 0 || bw0.bottom > 0 || bw0.left > 0) && border.a > 0;
    bool has_content = (e.kind() == Element::Kind::Text && !lb.display_text.empty()) ||
                       e.kind() == Element::Kind::Icon || (lb.canvas && !lb.canvas->empty());
    // Most boxes only arrange their children: skip them before touching the painter's state.
    if (background.a <= 0 && !has_border && s.shadows.empty() && !has_content) return;

    // Clip only boxes that are cut; setting a clip is costly in the raster engine.
    // What this box draws may reach past its own box (an unshrunk text, a shadow): it is cut by
    // what the clipping ancestors allow, not by the box itself.
    QRectF drawn = qrect(lb.bounds);
    const TextImage* text_img = nullptr;
    QPointF text_at(lb.bounds.left() + lb.text_offset.x, lb.bounds.top() + lb.text_offset.y);
    // The image is fetched before clipping is decided, because its real size shows whether the
    // text runs past its box. It is drawn further down without a second lookup.
    if (e.kind() == Element::Kind::Text && !lb.display_text.empty() && lb.lines.empty()) {
        double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        text_img = text_image(lb.display_text, lb.text, cached_font(lb.text), text, dpr);
        if (text_img)
            drawn = drawn.united(
                QRectF(text_at + text_img->offset, text_img->image.deviceIndependentSize()));
    } else if (e.kind() == Element::Kind::Text && !lb.lines.empty()) {
        // Must match the step used when the lines are drawn, or the clip test would measure
        // another height. A 14 px text at line height 1.45 gives 20.3, rounded up to 21, so three
        // lines take 63.
        double step = std::ceil(lb.text.size_px * lb.text.line_height);
        drawn = drawn.united(QRectF(
            text_at, QSizeF(lb.bounds.size.width, step * static_cast<double>(lb.lines.size()))));
    }
    bool clipped = !qrect(lb.paint_clip).contains(drawn);
    // Painter state is saved only when this box changes it (another costly raster operation).
    // Pens, brushes and fonts are set by every draw below, so only clip, opacity and rotation
    // need it.
    bool spinning = s.spin_period_ms > 0;
    // Must name every case that sets a clip, opacity or rotation below; one left out would carry
    // over to the nodes painted afterwards.
    bool saved = clipped || !s.shadows.empty() || opacity != 1 || spinning;
    if (saved) p.save();
    // Shadows spill past the box, so they are always cut where the ancestors cut.
    if (clipped || !s.shadows.empty()) p.setClipRect(qrect(lb.paint_clip));
    if (opacity != 1) p.setOpacity(opacity);
    QRectF box = qrect(lb.bounds);
    double radius = lb.radius;
    if (spinning) {
        // After the clip, which stays upright.
        double turn = spin_turn_degrees(s, now_ms);
        QPointF c = box.center();
        // Moves the centre to the origin, turns, and moves back, so the box spins in place.
        p.translate(c);
        p.rotate(turn);
        p.translate(-c);
    }

    for (const auto& sh : s.shadows) {
        // A blurred shadow approximated by a few widening translucent layers.
        QRectF r = box.translated(sh.offset.x, sh.offset.y)
                       .adjusted(-sh.spread, -sh.spread, sh.spread, sh.spread);
        // A blur of 8 gives 4 layers, grown by 4, 3, 2 and 1 pixels, each with a quarter of the
        // alpha. Where all overlap they add up to nearly the full shadow: 0.16 is split into 0.04
        // and comes to about 0.15. A blur of 0 still gives one layer, not grown at all.
        int steps = std::max(1, static_cast<int>(std::ceil(sh.blur / 2)));
        for (int i = steps; i >= 1; --i) {
            double grow = sh.blur * i / steps / 2;
            QColor c = qcolor(sh.color);
            c.setAlphaF(c.alphaF() / steps);
            QPainterPath path;
            path.addRoundedRect(r.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
            p.fillPath(path, c);
        }
    }
    if (background.a > 0) {
        if (radius > 0) {
            QPainterPath path;
            path.addRoundedRect(box, radius, radius);
            p.fillPath(path, qcolor(background));
        } else {
            p.fillRect(box, qcolor(background));
        }
    }
    const auto& bw = s.border_widths;
    if ((bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0) && border.a > 0) {
        // Equal sides are one stroke. It is moved in by half its width, so the border stays inside
        // the box: a width of 2 and a radius of 8 give an inset of 1 and a radius of 7.
        if (bw.top == bw.right && bw.top == bw.bottom && bw.top == bw.left) {
            QPen pen(qcolor(border), bw.top);
            pen.setJoinStyle(Qt::MiterJoin);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            double half = bw.top / 2;
            p.drawRoundedRect(box.adjusted(half, half, -half, -half), std::max(0.0, radius - half),
                              std::max(0.0, radius - half));
        } else {
            // Sides of differing width are plain filled strips along the edges, without rounded
            // corners.
            QColor c = qcolor(border);
            if (bw.top > 0) p.fillRect(QRectF(box.left(), box.top(), box.width(), bw.top), c);
            if (bw.bottom > 0)
                p.fillRect(QRectF(box.left(), box.bottom() - bw.bottom, box.width(), bw.bottom), c);
            if (bw.left > 0) p.fillRect(QRectF(box.left(), box.top(), bw.left, box.height()), c);
            if (bw.right > 0)
                p.fillRect(QRectF(box.right() - bw.right, box.top(), bw.right, box.height()), c);
        }
    }
    if (e.kind() == Element::Kind::Text && !lb.display_text.empty()) {
        const QFont& font = cached_font(lb.text);
        if (const TextImage* img = text_img) {
            if (!img->image.isNull()) p.drawImage(text_at + img->offset, img->image);
        } else if (!lb.lines.empty()) {
            // Wrapped lines, one under the other at the height layout gave each.
            double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
            double step = std::ceil(lb.text.size_px * lb.text.line_height);
            QPointF at = text_at;
            for (const auto& line : lb.lines) {
                // An empty line draws nothing but still moves down by one step, which keeps blank
                // lines in the text.
                if (!line.empty()) {
                    if (const TextImage* li = text_image(line, lb.text, font, text, dpr)) {
                        if (!li->image.isNull()) p.drawImage(at + li->offset, li->image);
                    } else {
                        p.setFont(font);
                        p.setPen(qcolor(text));
                        p.drawStaticText(at, static_text(line, lb.text, font));
                    }
                }
                at.ry() += step;
            }
        } else {
            // Reached by an unwrapped text that text_image refused for its length or a line break.
            p.setFont(font);
            p.setPen(qcolor(text));
            p.drawStaticText(text_at, static_text(lb.display_text, lb.text, font));
        }
    } else if (e.kind() == Element::Kind::Icon) {
        // Rounded to whole pixels for the cache key, so boxes of 15.8 and 16.1 share one image. It
        // is still drawn into the exact box.
        int w = static_cast<int>(std::lround(box.width())),
            h = static_cast<int>(std::lround(box.height()));
        if (const QImage* img = icon_image(e.icon_name(), text, w, h)) p.drawImage(box, *img);
    }
    // Restored before the canvas, because paint_canvas saves the state itself and sets its own
    // clip and opacity.
    if (saved) p.restore();
    if (lb.canvas && !lb.canvas->empty()) paint_canvas(*lb.canvas, lb, opacity, p);
}

}  // namespace

void paint_frame(const Frame& frame, QPainter& painter, double now_ms) {
    // Set once for the whole frame; the save and restore pairs in the nodes bring them back
    // unchanged.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (const auto& node : frame.nodes) paint_node(node, painter, now_ms);
}

}  // namespace zevadev::ui
