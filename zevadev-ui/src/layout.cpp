/*
 * Lays out a tree of elements with flexbox-like rules: sizes, positions, clips and wrapped or
 * shortened text. layout_tree and layout_overlay set up an Engine, run resolve_text to inherit
 * text styles and clear cached measurements, and then call arrange. arrange fixes one element's
 * box and places its children through arrange_children, which asks measure for the sizes children
 * would like and resolve_flexible to fit them in. Both directions share text widths, minimum
 * content and wrapped lines cached in each element's layout, so resolve_text has to run on an
 * element before it is measured or arranged.
 */
#include "zevadev/ui/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace zevadev::ui {
namespace {

using Opt = std::optional<double>;
constexpr double inf = std::numeric_limits<double>::infinity();

std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::vector<std::string> split_lines(std::string_view s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = s.find('\n', start)) != std::string_view::npos; start = nl + 1)
        out.emplace_back(s.substr(start, nl - start));
    out.emplace_back(s.substr(start));
    return out;
}

// Keeps a reference to the context, which has to outlive it. Sizes passed around are border boxes
// unless a method says content, and an empty Opt means that the size is not known or not bounded.
struct Engine {
    LayoutContext& cx;

    double res(const Length& l, Opt ref, double fallback = 0) const {
        return l.resolve(cx.rem_px, ref).value_or(fallback);
    }
    Opt res_opt(const Length& l, Opt ref) const { return l.resolve(cx.rem_px, ref); }

    // Goes down the tree, so that a child starts from the finished style of its parent; a relative
    // text size is taken from the parent's size_px.
    void resolve_text(Element& e, const ResolvedText& parent, bool parent_truncate) {
        const auto& ts = e.style_ref().text;
        ResolvedText t = parent;
        if (ts.size)
            t.size_px = ts.size->resolve(cx.rem_px, parent.size_px).value_or(parent.size_px);
        if (ts.weight) t.weight = *ts.weight;
        if (ts.color) t.color = *ts.color;
        if (ts.monospace) t.monospace = *ts.monospace;
        if (ts.line_height_factor) t.line_height = *ts.line_height_factor;
        e.layout.text = t;
        // Measurements taken with another style (an element moved into an overflow menu) go.
        e.layout.text_width = -1;
        // -1 stands for not measured: text_width and min_content_width recompute on a negative
        // value, and wrapped on a width other than the one asked for.
        e.layout.min_content = -1;
        e.layout.wrap_width = -1;
        bool truncate = parent_truncate || e.style_ref().truncate;
        // Written into the style itself, since text_content and arrange read the element's own
        // truncate flag. It therefore stays set on the element.
        if (truncate) e.style_ref().truncate = true;
        for (auto& c : e.children_ref()) resolve_text(c, t, truncate);
    }

    static bool in_flow(const Element& c) {
        return c.style_ref().visible && c.style_ref().position == Position::Relative;
    }

    struct Frame {  // padding + border of one element
        double l, t, r, b;
    };
    // The reference for vertical padding is the width as well, as in CSS: with 10% padding and a
    // ref_w of 200, each side gets 20. Where a length cannot be resolved, res falls back to 0.
    Frame insets(const Element& e, Opt ref_w) const {
        const auto& s = e.style_ref();
        return {res(s.padding.left, ref_w) + s.border_widths.left,
                res(s.padding.top, ref_w) + s.border_widths.top,
                res(s.padding.right, ref_w) + s.border_widths.right,
                res(s.padding.bottom, ref_w) + s.border_widths.bottom};
    }
    Frame margins(const Element& e, Opt ref_w) const {
        const auto& s = e.style_ref();
        return {res(s.margin.left, ref_w), res(s.margin.top, ref_w), res(s.margin.right, ref_w),
                res(s.margin.bottom, ref_w)};
    }
    // The minimum is applied last and so wins over a smaller maximum: for min 100, max 80 and v 90
    // the result is 100.
    double clamp_w(const Element& e, double v, Opt ref) const {
        const auto& s = e.style_ref();
        double mx = res_opt(s.max_width, ref).value_or(inf);
        double mn = res_opt(s.min_width, ref).value_or(0);
        return std::max(mn, std::min(v, mx));
    }
    double clamp_h(const Element& e, double v, Opt ref) const {
        const auto& s = e.style_ref();
        double mx = res_opt(s.max_height, ref).value_or(inf);
        double mn = res_opt(s.min_height, ref).value_or(0);
        return std::max(mn, std::min(v, mx));
    }

    double line_height(const Element& e) const {
        return std::ceil(e.layout.text.size_px * e.layout.text.line_height);
    }
    static std::size_t explicit_lines(const Element& e) {
        return 1 + std::count(e.text_content().begin(), e.text_content().end(), '\n');
    }
    double text_width(Element& e) const {
        if (e.layout.text_width >= 0) return e.layout.text_width;
        double w = 0;
        std::string_view s = e.text_content();
        std::size_t start = 0;
        while (start <= s.size()) {
            std::size_t nl = s.find('\n', start);
            std::string_view line =
                s.substr(start, nl == std::string_view::npos ? s.npos : nl - start);
            w = std::max(w, cx.measurer->width(line, e.layout.text));
            if (nl == std::string_view::npos) break;
            start = nl + 1;
        }
        // Rounded up, so the room given back later for this width is not short by a fraction and
        // does not make the text wrap.
        e.layout.text_width = std::ceil(w);
        return e.layout.text_width;
    }
    // The lines of a text wrapped at `room`, kept on the element for the width last asked.
    const std::vector<std::string>& wrapped(Element& e, double room) const {
        // One width is remembered at a time, and the returned reference is to that storage: asking
        // for another width overwrites the lines.
        if (e.layout.wrap_width != room) {
            e.layout.lines = cx.measurer->wrap(e.text_content(), e.layout.text, room);
            e.layout.wrap_width = room;
        }
        return e.layout.lines;
    }
    // Content size of a text given at most `room` of width: its natural lines when they fit,
    // else (unless it is truncated to one line) its lines wrapped at `room`.
    Size text_content(Element& e, Opt room) const {
        double natural = text_width(e);
        // The 0.01 absorbs rounding in sums of doubles, which could otherwise wrap a text in a box
        // of exactly its own width.
        if (!room || e.style_ref().truncate || natural <= *room + 0.01)
            return {natural, line_height(e) * static_cast<double>(explicit_lines(e))};
        return {*room, line_height(e) * static_cast<double>(wrapped(e, *room).size())};
    }

    // Border-box size the element would take given the room of its parent's content box:
    // `ref_w` and `ref_h` resolve percentages, `avail_w` is the width it may take at most
    // (none: its max-content width).
    Size measure(Element& e, Opt ref_w, Opt ref_h, Opt avail_w = std::nullopt) {
        const auto& s = e.style_ref();
        Opt w = res_opt(s.width, ref_w);
        Opt h = res_opt(s.height, ref_h);
        if (w && h) return {clamp_w(e, *w, ref_w), clamp_h(e, *h, ref_h)};
        Frame in = insets(e, ref_w);
        // box_w is the width the content must live in, in falling order of preference: the
        // element's own width, the width on offer clamped by its limits, or its maximum width.
        // With none of these it stays empty and the content is measured unwrapped.
        Opt box_w = w ? w : avail_w;
        if (!w && box_w) box_w = clamp_w(e, *box_w, ref_w);
        if (!w && !box_w)
            if (Opt mx = res_opt(s.max_width, ref_w)) box_w = *mx;
        Opt room = box_w ? Opt(std::max(0.0, *box_w - in.l - in.r)) : std::nullopt;
        Size content{0, 0};
        if (e.kind() == Element::Kind::Text) {
            content = text_content(e, room);
        } else if (e.kind() == Element::Kind::Div) {
            // Children get a reference for their percentages only from a size given explicitly. A
            // size that still depends on the children stays empty here, so the calculation does
            // not go round in circles; room limits them without serving as that reference.
            Opt inner_w = w ? Opt(*w - in.l - in.r) : std::nullopt;
            Opt inner_h = h ? Opt(*h - in.t - in.b) : std::nullopt;
            content = measure_children(e, inner_w, inner_h, room);
        }
        // Explicit sizes already include padding and border, so the insets are added to a measured
        // content alone.
        double bw = w ? *w : content.width + in.l + in.r;
        double bh = h ? *h : content.height + in.t + in.b;
        return {clamp_w(e, bw, ref_w), clamp_h(e, bh, ref_h)};
    }

    // The available width a child of a column gets: the column's, less the child's margins;
    // none where the column scrolls sideways.
    static Opt child_avail(const Element& parent, Opt room, const Frame& mg) {
        if (!room || parent.style_ref().overflow_x == Overflow::Scroll) return std::nullopt;
        return std::max(0.0, *room - mg.l - mg.r);
    }

    // Content size of `e`'s in-flow children; `room` is the width they may fill (none:
    // unbounded). A row that does not fit shrinks its items as arrange would, down to their
    // minimum content, and measures their heights at the widths they get.
    Size measure_children(Element& e, Opt inner_w, Opt inner_h, Opt room) {
        const auto& s = e.style_ref();
        bool row = s.direction == FlexDirection::Row;
        double gap_main = row ? res(s.gap_x, inner_w) : res(s.gap_y, inner_h);
        double gap_cross = row ? res(s.gap_y, inner_h) : res(s.gap_x, inner_w);
        Opt main_avail = row ? room : inner_h;
        // A row that scrolls sideways has unlimited length, so its items neither wrap nor shrink
        // while being measured.
        if (row && s.overflow_x == Overflow::Scroll) main_avail = std::nullopt;

        struct Measured {
            Element* el;
            Frame mg;
            double main, cross;
        };
        std::vector<Measured> ms;
        for (auto& c : e.children_ref()) {
            if (!in_flow(c)) continue;
            Frame mg = margins(c, inner_w);
            Size cs = row ? measure(c, inner_w, inner_h)
                          : measure(c, inner_w, inner_h, child_avail(e, room, mg));
            // main and cross include the margins from here on, which lets the line sums below add
            // up plain numbers. A basis replaces the measured main size but not the cross size.
            double cm = row ? cs.width + mg.l + mg.r : cs.height + mg.t + mg.b;
            double cc = row ? cs.height + mg.t + mg.b : cs.width + mg.l + mg.r;
            if (c.style_ref().basis.kind != Length::Kind::Auto)
                cm = res(c.style_ref().basis, main_avail) + (row ? mg.l + mg.r : mg.t + mg.b);
            ms.push_back({&c, mg, cm, cc});
        }

        // Rows alone are refitted: changing an item's width can change its height, so both have to
        // be settled before the lines are added up. Columns keep their measured heights.
        if (row && main_avail && !ms.empty()) {
            double total = gap_main * static_cast<double>(ms.size() - 1);
            for (const auto& m : ms) total += m.main;
            if (s.wrap) {
                // An item wider than a whole line takes the line's width.
                for (auto& m : ms)
                    if (m.main > *main_avail + 0.01) {
                        double mm = m.mg.l + m.mg.r;
                        Size cs = measure(*m.el, inner_w, inner_h, std::max(0.0, *main_avail - mm));
                        m.main = std::min(m.main, std::max(cs.width + mm, *main_avail));
                        m.cross = cs.height + m.mg.t + m.mg.b;
                    }
            } else if (total > *main_avail + 0.01) {
                std::vector<Item> items;
                for (const auto& m : ms) {
                    Item it{m.el, m.mg};
                    double mm = m.mg.l + m.mg.r;
                    const auto& cs = m.el->style_ref();
                    // Base, limits and target carry the margins, as in arrange_children. The
                    // minimum is capped at the base, so that shrinking cannot widen an item.
                    it.base = m.main;
                    it.max = res_opt(cs.max_width, inner_w).value_or(inf) + mm;
                    Opt mn = res_opt(cs.min_width, inner_w);
                    it.min = std::min(
                        it.base,
                        mn ? *mn + mm : min_main(*m.el, true, inner_w, inner_h, it.base - mm) + mm);
                    it.target = it.base;
                    items.push_back(it);
                }
                std::vector<Item*> line;
                for (auto& it : items) line.push_back(&it);
                resolve_flexible(line, *main_avail, gap_main);
                for (std::size_t i = 0; i < ms.size(); ++i) {
                    auto& m = ms[i];
                    // Items that kept their size keep the measurement they have; the others are
                    // measured again because a narrower text wraps into more lines and grows
                    // taller.
                    if (items[i].target >= m.main - 0.01) continue;
                    double mm = m.mg.l + m.mg.r;
                    double w = std::max(0.0, items[i].target - mm);
                    Size cs = measure(*m.el, inner_w, inner_h, w);
                    m.main = items[i].target;
                    m.cross = cs.height + m.mg.t + m.mg.b;
                }
            }
        }

        double line_main = 0, line_cross = 0, total_main = 0, total_cross = 0;
        int in_line = 0, lines = 0;
        for (const auto& m : ms) {
            // in_line > 0 keeps an oversized item from opening an empty line before itself. With
            // 100 available, a gap of 10 and three items of 40, the second reaches 90 and stays,
            // the third would reach 140 and starts a new line: total_main is 90, and total_cross
            // is both line heights plus one gap_cross.
            if (s.wrap && main_avail && in_line > 0 &&
                line_main + gap_main + m.main > *main_avail) {
                total_main = std::max(total_main, line_main);
                total_cross += line_cross + (lines > 0 ? gap_cross : 0);
                ++lines;
                line_main = 0;
                line_cross = 0;
                in_line = 0;
            }
            line_main += (in_line > 0 ? gap_main : 0) + m.main;
            line_cross = std::max(line_cross, m.cross);
            ++in_line;
        }
        if (in_line > 0) {
            total_main = std::max(total_main, line_main);
            total_cross += line_cross + (lines > 0 ? gap_cross : 0);
        }
        return row ? Size{total_main, total_cross} : Size{total_cross, total_main};
    }

    // The least main size a flex item may shrink to (its border box, `base` being its flex
    // base size without margins): boxes that clip or scroll on that axis, rows with an overflow
    // menu and truncated texts take their overflow themselves and may shrink to nothing; others
    // keep their minimum content (a row's widest words and unshrinkable items, a column's content
    // height).
    double min_main(Element& c, bool row, Opt inner_w, Opt inner_h, double base) {
        const auto& s = c.style_ref();
        if ((row ? s.overflow_x : s.overflow_y) != Overflow::Visible) return 0;
        if (row && c.overflow_build()) return 0;  // its overflow menu takes what does not fit
        if (s.shrink <= 0) return base;
        if (row) return std::min(base, min_content_width(c, inner_w));
        Opt fixed = res_opt(s.height, inner_h);
        if (!fixed) return base;
        // A fixed height shrinks no further than its content.
        Frame in = insets(c, inner_w);
        // The content height depends on the width it is laid out in, hence the element's own
        // width, else the parent's. A height of 200 around content of 120 with 10 of inset at top
        // and bottom may shrink to 140.
        Opt w = res_opt(s.width, inner_w);
        Opt room = w         ? Opt(std::max(0.0, *w - in.l - in.r))
                   : inner_w ? Opt(std::max(0.0, *inner_w - in.l - in.r))
                             : std::nullopt;
        double content = 0;
        if (c.kind() == Element::Kind::Text)
            content = text_content(c, room).height;
        else if (c.kind() == Element::Kind::Div)
            content = measure_children(c, w ? room : std::nullopt, std::nullopt, room).height;
        else
            return base;
        return std::min(base, content + in.t + in.b);
    }

    // The narrowest border box `e` can take without its content overflowing it, as an item
    // of a row (`in_row`) or a block of a column.
    double min_content_width(Element& e, Opt ref_w, bool in_row = true) {
        // An item that cannot shrink counts with its full size: its width if it has one, else its
        // measured width. A block in a column is not squeezed by its siblings, so there a given
        // width is final whatever its shrink is. Otherwise the content decides, and a given width
        // acts as an upper limit.
        const auto& s = e.style_ref();
        Opt w = res_opt(s.width, ref_w);
        Opt mn = res_opt(s.min_width, ref_w);
        double floor = mn.value_or(0);
        if (w && (!in_row || s.shrink <= 0)) return std::max(floor, *w);
        if (in_row && s.shrink <= 0) return std::max(floor, measure(e, ref_w, std::nullopt).width);
        Frame in = insets(e, ref_w);
        double content = 0;
        if (s.overflow_x != Overflow::Visible || e.overflow_build()) {
            content = 0;
        } else if (e.layout.min_content >= 0) {
            content = e.layout.min_content;
        } else {
            if (e.kind() == Element::Kind::Text) {
                content = s.truncate ? 0
                                     : std::ceil(cx.measurer->min_content_width(e.text_content(),
                                                                                e.layout.text));
            } else if (e.kind() == Element::Kind::Div) {
                Opt inner = w ? Opt(*w - in.l - in.r) : std::nullopt;
                bool row = s.direction == FlexDirection::Row && !s.wrap;
                double gap = res(s.gap_x, inner);
                int n = 0;
                for (auto& c : e.children_ref()) {
                    if (!in_flow(c)) continue;
                    Frame mg = margins(c, inner);
                    double cw = min_content_width(c, inner, s.direction == FlexDirection::Row) +
                                mg.l + mg.r;
                    // Items of a single-line row stand side by side, so their minimums and gaps
                    // add up. In a column or a wrapping row each can have a line to itself and the
                    // widest decides: 30, 50 and 20 with a gap of 5 give 110 in the first case and
                    // 50 in the second.
                    content = row ? content + cw + (n > 0 ? gap : 0) : std::max(content, cw);
                    ++n;
                }
            } else if (e.kind() == Element::Kind::Icon) {
                content = w.value_or(0);
            }
            e.layout.min_content = content;
        }
        double v = content + in.l + in.r;
        if (w) v = std::min(v, *w);
        return std::max(floor, v);
    }

    // One child on its way through flex layout. base, target, min, max and cross include the
    // margins, which come off again when the child is measured or placed.
    struct Item {
        Element* el;
        Frame margin;
        double base = 0, target = 0, min = 0, max = inf;
        bool frozen = false;
        double cross = 0;
        bool auto_min = false;  // no min size given: the minimum content is the floor
    };

    // Shares the free space out over a line and writes the results to target. Growth is split by
    // grow; shrinkage by shrink times base, so larger items give up more. Take 300 of room, a gap
    // of 10 and two items of base 50 with grow 1, the first with max 100: 190 are free, 95 each,
    // and the first stops at 100 and is frozen. The next round has 300 - 10 - 100 - 50 = 140 for
    // the second, which ends at 190. An unbounded main size hands out nothing.
    void resolve_flexible(std::vector<Item*>& line, double main_size, double gap) {
        for (int round = 0; round < 8; ++round) {
            double used = gap * (line.empty() ? 0 : static_cast<double>(line.size() - 1));
            for (auto* it : line) used += (it->frozen ? it->target : it->base);
            double free = main_size - used;
            if (std::isinf(main_size)) free = 0;
            double weight = 0;
            for (auto* it : line) {
                if (it->frozen) continue;
                const auto& st = it->el->style_ref();
                weight += free > 0 ? st.grow : st.shrink * it->base;
            }
            bool violated = false;
            for (auto* it : line) {
                if (it->frozen) continue;
                const auto& st = it->el->style_ref();
                double share = 0;
                if (weight > 0 && free != 0)
                    share =
                        free > 0 ? free * st.grow / weight : free * st.shrink * it->base / weight;
                double t = it->base + share;
                double c = std::clamp(t, it->min, it->max);
                it->target = c;
                if (c != t) violated = true;
            }
            if (!violated) return;
            // Freeze the items that hit a clamp and hand their share to the others.
            for (auto* it : line) {
                if (it->frozen) continue;
                const auto& st = it->el->style_ref();
                double share = 0;
                if (weight > 0 && free != 0)
                    share =
                        free > 0 ? free * st.grow / weight : free * st.shrink * it->base / weight;
                // The unclamped size is worked out again from the same free and weight, because
                // target already holds the clamped one. A frozen item then counts with its target
                // in the next round's sum.
                double t = it->base + share;
                if (std::clamp(t, it->min, it->max) != t) it->frozen = true;
            }
        }
    }

    void arrange(Element& e, Bounds box, Bounds clip) {
        e.layout.bounds = box;
        // clip is the visible part of this box and decides hidden; paint_clip is the clip handed
        // down, not cut to the box itself.
        e.layout.clip = clip.intersect(box);
        e.layout.paint_clip = clip;
        e.layout.hidden = e.layout.clip.empty();
        const auto& s = e.style_ref();
        // A relative radius refers to the shorter side, and half of that side is the limit: a
        // radius of 16 on a 100 by 20 box becomes 10.
        e.layout.radius = std::min(res(s.corner_radius, std::min(box.size.width, box.size.height)),
                                   std::min(box.size.width, box.size.height) / 2);
        if (e.kind() == Element::Kind::Text) {
            Frame in = insets(e, box.size.width);
            e.layout.text_offset = {in.l, in.t};
            double room = std::max(0.0, box.size.width - in.l - in.r);
            double natural = text_width(e);
            const std::string& text = e.text_content();
            if (s.truncate) {
                e.layout.display_text =
                    natural > room + 0.01 ? cx.measurer->elide(text, e.layout.text, room) : text;
                e.layout.lines.clear();
            } else {
                e.layout.display_text = text;
                if (natural > room + 0.01)
                    wrapped(e, room);
                else if (text.find('\n') != std::string::npos)
                    e.layout.lines = split_lines(text);
                else
                    e.layout.lines.clear();
                // lines stays empty for text on one line, where display_text alone holds what to
                // show. wrap_width is then reset because lines may no longer be what wrapped
                // stored for that width, and a later call would take them for its own.
                if (e.layout.lines.size() <= 1) e.layout.lines.clear();
                e.layout.wrap_width = -1;
            }
            return;
        }
        if (const auto& paint = e.canvas_paint()) {
            Canvas canvas(box.size);
            paint(canvas);
            e.layout.canvas = std::make_shared<const std::vector<CanvasCommand>>(canvas.take());
        }
        if (e.kind() == Element::Kind::Lazy) {
            // Children of a lazy element are built anew on each arrange, once its box is known.
            // They did not exist when resolve_text went over the tree, so their text styles are
            // resolved here, after prepare_children has seen them.
            e.children_ref().clear();
            if (e.lazy_build()) e.lazy_build()(e, box);
            if (cx.prepare_children) cx.prepare_children(e);
            for (auto& c : e.children_ref()) resolve_text(c, e.layout.text, s.truncate);
        }
        Frame in = insets(e, box.size.width);
        Bounds inner{{box.left() + in.l, box.top() + in.t},
                     {std::max(0.0, box.size.width - in.l - in.r),
                      std::max(0.0, box.size.height - in.t - in.b)}};
        bool clips = s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible;
        Bounds child_clip = clips ? e.layout.clip.intersect(inner) : e.layout.clip;
        if (clips) {
            // Children of a clipping box are clipped to its padding box, not its content box.
            Bounds pad{{box.left() + s.border_widths.left, box.top() + s.border_widths.top},
                       {box.size.width - s.border_widths.left - s.border_widths.right,
                        box.size.height - s.border_widths.top - s.border_widths.bottom}};
            child_clip = e.layout.clip.intersect(pad);
        }
        Point scroll{0, 0};
        ScrollHandle sh = e.scroll_handle();
        if (sh.valid()) {
            scroll = sh.offset();
            if (s.overflow_x != Overflow::Scroll) scroll.x = 0;
            if (s.overflow_y != Overflow::Scroll) scroll.y = 0;
        }
        if (e.overflow_build() && s.direction == FlexDirection::Row && !s.wrap)
            split_overflow(e, inner);
        Size extent = arrange_children(e, inner, child_clip, scroll);
        e.layout.content = {extent.width + in.l + in.r, extent.height + in.t + in.b};
        if (sh.valid()) {
            auto& st = sh.state();
            st.viewport = box;
            st.content = e.layout.content;
            Point before = st.offset;
            // clamp comes after the new viewport and content are stored, and the content is known
            // only once the children have been placed at the old offset. If a vertical offset of
            // 500 is cut to 300, the children are moved down by the difference of 200 rather than
            // laid out again.
            sh.clamp();
            // A scroll offset clamped by a smaller content moves the children once more.
            if (!(before == st.offset)) {
                Point delta{before.x - st.offset.x, before.y - st.offset.y};
                for (auto& c : e.children_ref()) shift(c, delta, child_clip);
            }
        }
        // Absolute children come last: they take no part in the content extent, and their place is
        // computed from the box without the scroll offset, so they stay put while the rest
        // scrolls.
        for (auto& c : e.children_ref())
            if (c.style_ref().visible && c.style_ref().position == Position::Absolute)
                arrange_absolute(e, c, box, child_clip);
    }

    // The width a row's child needs at least, margins included.
    double least_width(Element& c, const Bounds& inner) {
        const auto& cs = c.style_ref();
        Frame mg = margins(c, inner.size.width);
        Opt explicit_min = res_opt(cs.min_width, inner.size.width);
        Opt basis = res_opt(cs.basis, inner.size.width);
        Opt fixed = res_opt(cs.width, inner.size.width);
        double base = basis   ? *basis
                      : fixed ? *fixed
                              : measure(c, inner.size.width, inner.size.height).width;
        double least = explicit_min ? std::min(base, *explicit_min)
                                    : min_main(c, true, inner.size.width, inner.size.height, base);
        return least + mg.l + mg.r;
    }

    // Moves the last in-flow children of an overflow row that do not fit, even at their
    // minimum sizes, out of the row and ends it with the element its builder makes of them.
    void split_overflow(Element& e, const Bounds& inner) {
        // Adds up the least widths and stops early when they fit. Otherwise children leave from
        // the end until the rest and the closing element fit: with 200 of room, a gap of 10, three
        // children of 80 and a closing element of 30, the sum is 260; dropping one gives 170 + 40,
        // still too wide, and dropping two gives 80 + 40, so one child stays. If not even one
        // fits, keep reaches 0 and all in-flow children move.
        const auto& s = e.style_ref();
        auto& kids = e.children_ref();
        double gap = res(s.gap_x, inner.size.width);
        std::vector<std::size_t> flow;
        std::vector<double> least;
        double used = 0;
        for (std::size_t i = 0; i < kids.size(); ++i) {
            if (!in_flow(kids[i])) continue;
            least.push_back(least_width(kids[i], inner));
            used += least.back() + (flow.empty() ? 0 : gap);
            flow.push_back(i);
        }
        if (used <= inner.size.width + 0.01) return;
        // The element that ends the row takes room too: measure an empty one first.
        Element probe = e.overflow_build()({});
        // The builder is thus called twice, first with no elements, so it has to cope with an
        // empty list. The width measured on the empty one is the room reserved for the filled one.
        resolve_text(probe, e.layout.text, s.truncate);
        double end_width = least_width(probe, inner);
        std::size_t keep = flow.size();
        while (keep > 0 && used + gap + end_width > inner.size.width + 0.01) {
            --keep;
            used -= least[keep] + (keep > 0 ? gap : 0);
        }
        std::vector<Element> moved;
        // Moved in order first, then erased from the back, so that the positions in flow still to
        // be erased remain valid. Children out of the flow are not moved into the menu.
        for (std::size_t k = keep; k < flow.size(); ++k) moved.push_back(std::move(kids[flow[k]]));
        for (std::size_t k = flow.size(); k-- > keep;)
            kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(flow[k]));
        kids.push_back(e.overflow_build()(std::move(moved)));
        if (cx.prepare_children) cx.prepare_children(e);
        resolve_text(kids.back(), e.layout.text, s.truncate);
    }

    // Moves a finished subtree without measuring again; sizes stay, but clips and hidden are
    // worked out anew, since the move can bring an element into view or out of it.
    void shift(Element& e, Point d, const Bounds& clip) {
        e.layout.bounds.origin.x += d.x;
        e.layout.bounds.origin.y += d.y;
        e.layout.clip = clip.intersect(e.layout.bounds);
        e.layout.paint_clip = clip;
        e.layout.hidden = e.layout.clip.empty();
        for (auto& c : e.children_ref()) shift(c, d, e.layout.clip);
    }

    void arrange_absolute(Element& parent, Element& c, Bounds box, Bounds clip) {
        const auto& ps = parent.style_ref();
        Bounds pad{{box.left() + ps.border_widths.left, box.top() + ps.border_widths.top},
                   {box.size.width - ps.border_widths.left - ps.border_widths.right,
                    box.size.height - ps.border_widths.top - ps.border_widths.bottom}};
        const auto& s = c.style_ref();
        Opt l = res_opt(s.inset.left, pad.size.width), r = res_opt(s.inset.right, pad.size.width);
        Opt t = res_opt(s.inset.top, pad.size.height), b = res_opt(s.inset.bottom, pad.size.height);
        Opt w = res_opt(s.width, pad.size.width), h = res_opt(s.height, pad.size.height);
        Size natural{0, 0};
        if (!w || !h)
            natural = measure(c, pad.size.width, pad.size.height,
                              w        ? *w
                              : l && r ? std::max(0.0, pad.size.width - *l - *r)
                                       : pad.size.width);
        // Insets on both sides stand in for a missing width: 20 and 30 in a padding box of 300
        // give 250. The measured size is used where neither settles it.
        double cw = w ? *w : (l && r) ? pad.size.width - *l - *r : natural.width;
        double ch = h ? *h : (t && b) ? pad.size.height - *t - *b : natural.height;
        cw = clamp_w(c, cw, pad.size.width);
        ch = clamp_h(c, ch, pad.size.height);
        // left wins over right and top over bottom when both are given. Placing from the right
        // needs the clamped width: with right 10, a right edge at 300 and a width of 80, x is 210.
        double x = l ? pad.left() + *l : r ? pad.right() - *r - cw : pad.left();
        double y = t ? pad.top() + *t : b ? pad.bottom() - *b - ch : pad.top();
        arrange(c, {{x, y}, {std::max(0.0, cw), std::max(0.0, ch)}}, clip);
    }

    Size arrange_children(Element& e, Bounds inner, Bounds clip, Point scroll) {
        const auto& s = e.style_ref();
        bool row = s.direction == FlexDirection::Row;
        double main_size = row ? inner.size.width : inner.size.height;
        double cross_size = row ? inner.size.height : inner.size.width;
        bool main_scrolls = (row ? s.overflow_x : s.overflow_y) == Overflow::Scroll;
        double gap_main = row ? res(s.gap_x, inner.size.width) : res(s.gap_y, inner.size.height);
        double gap_cross = row ? res(s.gap_y, inner.size.height) : res(s.gap_x, inner.size.width);

        std::vector<Item> items;
        for (auto& c : e.children_ref()) {
            if (!in_flow(c)) continue;
            Item it{&c, margins(c, inner.size.width)};
            const auto& cs = c.style_ref();
            Opt basis = res_opt(cs.basis, main_size);
            Opt main_fixed =
                row ? res_opt(cs.width, inner.size.width) : res_opt(cs.height, inner.size.height);
            double b;
            if (basis)
                b = *basis;
            else if (main_fixed)
                b = *main_fixed;
            else {
                // A row's items start from their max-content width; a column's from their
                // height at the column's width.
                Size m = row ? measure(c, inner.size.width, inner.size.height)
                             : measure(c, inner.size.width, inner.size.height,
                                       child_avail(e, inner.size.width, it.margin));
                b = row ? m.width : m.height;
            }
            Opt explicit_min = row ? res_opt(cs.min_width, inner.size.width)
                                   : res_opt(cs.min_height, inner.size.height);
            it.min = explicit_min.value_or(0);
            it.auto_min = !explicit_min;
            it.max = row ? res_opt(cs.max_width, inner.size.width).value_or(inf)
                         : res_opt(cs.max_height, inner.size.height).value_or(inf);
            double mm = row ? it.margin.l + it.margin.r : it.margin.t + it.margin.b;
            // Limits apply to the size without margins; after that the margins are added to base,
            // min and max alike, so the line arithmetic can ignore them.
            it.base = std::clamp(b, it.min, it.max) + mm;
            it.min += mm;
            it.max += mm;
            it.target = it.base;
            items.push_back(it);
        }

        // Break into lines.
        std::vector<std::vector<Item*>> lines(1);
        double acc = 0;
        // Lines hold pointers into items, so items must not grow after this point. A line accepts
        // its first item whatever its size, and without wrap everything stays on one line.
        for (auto& it : items) {
            auto& cur = lines.back();
            if (s.wrap && !cur.empty() && acc + gap_main + it.base > main_size) {
                lines.emplace_back();
                acc = 0;
            }
            acc += (lines.back().empty() ? 0 : gap_main) + it.base;
            lines.back().push_back(&it);
        }

        // Flexible lengths; a scrolling main axis never shrinks its items. Items of a line
        // that overflows shrink no further than their minimum content.
        for (auto& line : lines) {
            double want = gap_main * (line.empty() ? 0 : static_cast<double>(line.size() - 1));
            for (auto* it : line) want += it->base;
            if (!main_scrolls && want > main_size + 0.01)
                for (auto* it : line) {
                    if (!it->auto_min) continue;
                    double mm = row ? it->margin.l + it->margin.r : it->margin.t + it->margin.b;
                    double floor =
                        min_main(*it->el, row, inner.size.width, inner.size.height, it->base - mm) +
                        mm;
                    it->min = std::min(it->base, std::max(it->min, floor));
                }
            // A scrolling axis lets the items run past the end instead of shrinking them. Flexing
            // is kept for items that fill less than the view, so that grow can still take up the
            // rest.
            if (main_scrolls) {
                for (auto* it : line) it->target = it->base;
                double used = 0;
                for (auto* it : line) used += it->base;
                used += gap_main * (line.empty() ? 0 : static_cast<double>(line.size() - 1));
                if (used < main_size) resolve_flexible(line, main_size, gap_main);
            } else {
                resolve_flexible(line, main_size, gap_main);
            }
        }

        // Cross sizes of items and lines.
        std::vector<double> line_cross(lines.size(), 0);
        for (std::size_t li = 0; li < lines.size(); ++li) {
            for (auto* it : lines[li]) {
                Element& c = *it->el;
                const auto& cs = c.style_ref();
                double mm_main = row ? it->margin.l + it->margin.r : it->margin.t + it->margin.b;
                double mm_cross = row ? it->margin.t + it->margin.b : it->margin.l + it->margin.r;
                Opt fixed = row ? res_opt(cs.height, inner.size.height)
                                : res_opt(cs.width, inner.size.width);
                double cross;
                if (fixed)
                    cross = *fixed;
                else {
                    // The main size is final here, so a text that was squeezed is measured at the
                    // width it really gets and reports the matching height.
                    double child_main = it->target - mm_main;
                    Size m = measure_with_main(c, child_main, row, inner, e, it->margin);
                    cross = row ? m.height : m.width;
                }
                cross = row ? clamp_h(c, cross, inner.size.height)
                            : clamp_w(c, cross, inner.size.width);
                it->cross = cross + mm_cross;
                line_cross[li] = std::max(line_cross[li], it->cross);
            }
        }
        if (lines.size() == 1 && !s.wrap) line_cross[0] = std::max(line_cross[0], cross_size);
        if (lines.size() == 1 && !s.wrap) line_cross[0] = cross_size;

        // Place.
        double cross_pos = 0;
        double extent_main = 0, extent_cross = 0;
        for (std::size_t li = 0; li < lines.size(); ++li) {
            auto& line = lines[li];
            double used = 0;
            for (auto* it : line) used += it->target;
            used += gap_main * (line.empty() ? 0 : static_cast<double>(line.size() - 1));
            // Cut at 0, so a line that overflows starts at the leading edge whatever justify says,
            // and the excess sticks out at the end.
            double free = std::max(0.0, main_size - used);
            double start = 0, between = gap_main;
            std::size_t n = line.size();
            // Three items of 60 in 300 with no gap leave 120 free. SpaceBetween puts 60 between
            // neighbours, SpaceAround 20 at the ends and 40 between, SpaceEvenly 30 in all four
            // places. A gap is added on top of these.
            switch (s.justify) {
                case Justify::Start: break;
                case Justify::End: start = free; break;
                case Justify::Center: start = free / 2; break;
                case Justify::SpaceBetween:
                    if (n > 1) between += free / static_cast<double>(n - 1);
                    break;
                case Justify::SpaceAround:
                    if (n > 0) {
                        start = free / static_cast<double>(n) / 2;
                        between += free / static_cast<double>(n);
                    }
                    break;
                case Justify::SpaceEvenly:
                    start = free / static_cast<double>(n + 1);
                    between += free / static_cast<double>(n + 1);
                    break;
            }
            double pos = start;
            for (auto* it : line) {
                Element& c = *it->el;
                const auto& cs = c.style_ref();
                Align al = cs.align_self.value_or(s.align_items);
                Opt fixed = row ? res_opt(cs.height, inner.size.height)
                                : res_opt(cs.width, inner.size.width);
                double mm_cross_before = row ? it->margin.t : it->margin.l;
                double mm_cross = row ? it->margin.t + it->margin.b : it->margin.l + it->margin.r;
                double item_cross = it->cross - mm_cross;
                // Stretch gives way to an explicit cross size and is still clamped by the limits.
                // Without wrap, line_cross is the container's own cross size, so items fill the
                // container and do not just match the tallest sibling.
                if (al == Align::Stretch && !fixed) {
                    item_cross = line_cross[li] - mm_cross;
                    item_cross = row ? clamp_h(c, item_cross, inner.size.height)
                                     : clamp_w(c, item_cross, inner.size.width);
                }
                // Start and Stretch keep 0. An item larger than its line gets a negative offset:
                // centring 70 in 50 gives -10, so it sticks out evenly on both sides.
                double off = 0;
                if (al == Align::End)
                    off = line_cross[li] - item_cross - mm_cross;
                else if (al == Align::Center)
                    off = (line_cross[li] - item_cross - mm_cross) / 2;
                double main_before = row ? it->margin.l : it->margin.t;
                double main_len =
                    it->target - (row ? it->margin.l + it->margin.r : it->margin.t + it->margin.b);
                double cpos = cross_pos + off + mm_cross_before;
                Bounds b = row ? Bounds{{inner.left() + pos + main_before - scroll.x,
                                         inner.top() + cpos - scroll.y},
                                        {std::max(0.0, main_len), std::max(0.0, item_cross)}}
                               : Bounds{{inner.left() + cpos - scroll.x,
                                         inner.top() + pos + main_before - scroll.y},
                                        {std::max(0.0, item_cross), std::max(0.0, main_len)}};
                arrange(c, b, clip);
                pos += it->target + between;
                // pos has moved past the item and the space after it, and taking between off again
                // leaves the end of the item. Both extents ignore the scroll offset, so they
                // describe the content and not its current position.
                extent_main = std::max(extent_main, pos - between);
                extent_cross = std::max(extent_cross, cross_pos + off + item_cross + mm_cross);
            }
            cross_pos += line_cross[li] + gap_cross;
        }
        return row ? Size{extent_main, extent_cross} : Size{extent_cross, extent_main};
    }

    // Measures a child whose main size is already fixed (so that wrapping text or nested rows
    // report their cross size for that width).
    Size measure_with_main(Element& c, double main, bool row, const Bounds& inner,
                           const Element& parent, const Frame& mg) {
        if (row) return measure(c, inner.size.width, inner.size.height, main);
        return measure(c, inner.size.width, main, child_avail(parent, inner.size.width, mg));
    }
};

}  // namespace

std::string TextMeasurer::elide(std::string_view text, const ResolvedText& style,
                                double max_width) {
    const std::string ellipsis = "\u2026";
    if (text.empty()) return {};
    if (width(text, style) <= max_width) return std::string(text);
    // Offsets of code point starts, plus the end: a prefix of k code points ends at cuts[k].
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cuts.push_back(i);
    cuts.push_back(text.size());
    // Searches by halves for the longest prefix that fits with the ellipsis, relying on longer
    // prefixes not being narrower. For "hello", cuts has 6 entries and hi starts at 4, one short
    // of the whole text. mid is rounded up, since with lo 3 and hi 4 a mid of 3 could leave lo
    // where it is and loop for ever. lo 0 is not tested, so the ellipsis alone comes back when
    // even that is too wide.
    std::size_t lo = 0, hi = cuts.size() - 2;  // the whole text does not fit
    while (lo < hi) {
        std::size_t mid = (lo + hi + 1) / 2;
        std::string candidate(text.substr(0, cuts[mid]));
        candidate += ellipsis;
        if (width(candidate, style) <= max_width)
            lo = mid;
        else
            hi = mid - 1;
    }
    return std::string(text.substr(0, cuts[lo])) + ellipsis;
}

// Gives every code point the same advance, so widths do not depend on fonts: three code points at
// size 10 with an advance_ of 0.5 are 15 wide.
double FixedTextMeasurer::width(std::string_view text, const ResolvedText& style) {
    return static_cast<double>(utf8_length(text)) * style.size_px * advance_;
}

void layout_tree(Element& root, Size window, LayoutContext& cx) {
    Engine eng{cx};
    ResolvedText base;
    base.size_px = cx.rem_px;
    eng.resolve_text(root, base, false);
    // The root takes its own size when it has one, else the window's.
    const Style& s = root.style_ref();
    Size size{
        eng.clamp_w(root, eng.res_opt(s.width, window.width).value_or(window.width), window.width),
        eng.clamp_h(root, eng.res_opt(s.height, window.height).value_or(window.height),
                    window.height)};
    Bounds win{{0, 0}, window};
    eng.arrange(root, {{0, 0}, size}, win);
}

void layout_overlay(Element& content, const OverlayAnchor& anchor, const Bounds& trigger,
                    Size window, LayoutContext& cx) {
    Engine eng{cx};
    ResolvedText base;
    base.size_px = cx.rem_px;
    eng.resolve_text(content, base, false);
    Size s = eng.measure(content, window.width, window.height, window.width);
    if (anchor.at_least_trigger_width)
        s.width = std::min(std::max(s.width, trigger.size.width), window.width);
    // at is the top left corner of the overlay. The flip further down applies to BelowLeft: with a
    // window height of 600, a trigger from 560 to 580, an offset of 4 and an overlay 100 high, y
    // would be 584 and the end 684, so y becomes 560 - 4 - 100 = 456. Other corners are just
    // pushed back inside.
    Point at;
    switch (anchor.corner) {
        case OverlayAnchor::Corner::BelowLeft:
            at = {trigger.left(), trigger.bottom() + anchor.offset};
            break;
        case OverlayAnchor::Corner::BelowRight:
            at = {trigger.right() - s.width, trigger.bottom() + anchor.offset};
            break;
        case OverlayAnchor::Corner::AboveLeft:
            at = {trigger.left(), trigger.top() - anchor.offset - s.height};
            break;
        case OverlayAnchor::Corner::RightTop:
            at = {trigger.right() + anchor.offset, trigger.top()};
            break;
        case OverlayAnchor::Corner::AtPoint: at = anchor.point; break;
    }
    // Keep inside the window; flip above when there is no room below.
    if (at.y + s.height > window.height && anchor.corner == OverlayAnchor::Corner::BelowLeft)
        at.y = std::max(0.0, trigger.top() - anchor.offset - s.height);
    // The upper bound is kept at 0 or more, because std::clamp needs its bounds in order; an
    // overlay larger than the window then starts at the left or top edge.
    at.x = std::clamp(at.x, 0.0, std::max(0.0, window.width - s.width));
    at.y = std::clamp(at.y, 0.0, std::max(0.0, window.height - s.height));
    Bounds win{{0, 0}, window};
    eng.arrange(content, {at, s}, win);
}

}  // namespace zevadev::ui
