/*
 * Holds the out-of-line parts of Element, the text form of element ids and the conversions between
 * RGB and HSL colors. Rarely needed element data sits in a separate block that ex() creates on
 * first write, while exc() reads without allocating.
 */
#include "zevadev/ui/element.hpp"

#include "zevadev/ui/view.hpp"

#include <sstream>

namespace zevadev::ui {

Element::Element(Kind k) : kind_(k) {}
Element::Element(Element&&) noexcept = default;
Element& Element::operator=(Element&&) noexcept = default;
Element::~Element() = default;

Element::Extras& Element::ex() {
    if (!extras_) extras_ = std::make_unique<Extras>();
    return *extras_;
}

const Element::Extras& Element::exc() const {
    // One shared empty block stands in for elements that have none, so readers need no null check.
    static const Extras none;
    return extras_ ? *extras_ : none;
}

Element Element::view(const AnyView& v) {
    Element e(Kind::View);
    e.ex().view = std::make_unique<AnyView>(v);
    return e;
}

std::string ElementId::text() const {
    if (!number_) return name_;
    return name_ + ":" + std::to_string(*number_);
}

std::string path_text(const ElementIdPath& path) {
    std::string s;
    for (const auto& id : path) {
        // Gives paths such as "list:3/title", where 3 is the number part of an id.
        if (!s.empty()) s += '/';
        s += id.text();
    }
    return s;
}

namespace {
float hue_to_rgb(float p, float q, float t) {
    // The callers shift the hue by a third either way, so one wrap brings it back into 0 to 1.
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0f / 6) return p + (q - p) * 6 * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
    return p;
}
}  // namespace

Hsla to_hsla(Rgba c) {
    float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    float l = (mx + mn) / 2, h = 0, s = 0;
    // Grays skip this block and keep hue and saturation at 0, which avoids dividing by zero. Pure
    // green has d = 1 and h = 2, and 2 / 6 gives a hue of one third.
    if (mx != mn) {
        float d = mx - mn;
        s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
        if (mx == c.r)
            h = (c.g - c.b) / d + (c.g < c.b ? 6 : 0);
        else if (mx == c.g)
            h = (c.b - c.r) / d + 2;
        else
            h = (c.r - c.g) / d + 4;
        h /= 6;
    }
    return {h, s, l, c.a};
}

Rgba to_rgba(Hsla c) {
    if (c.s == 0) return {c.l, c.l, c.l, c.a};
    float q = c.l < 0.5f ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
    float p = 2 * c.l - q;
    return {hue_to_rgb(p, q, c.h + 1.0f / 3), hue_to_rgb(p, q, c.h),
            hue_to_rgb(p, q, c.h - 1.0f / 3), c.a};
}

}  // namespace zevadev::ui
