#pragma once

// The element tree. A view's `render` returns a fresh tree on every frame; listeners, action
// handlers and key contexts attached to it live for that frame only. Layout fills in each
// element's bounds; the window paints the tree and routes input through it.

#include "zevadev/ui/action.hpp"
#include "zevadev/ui/canvas.hpp"
#include "zevadev/ui/element_id.hpp"
#include "zevadev/ui/events.hpp"
#include "zevadev/ui/style.hpp"

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace zevadev::ui {

class AnyView;
class Element;

// Where an overlay sits relative to the element that carries it.
struct OverlayAnchor {
    enum class Corner : std::uint8_t { BelowLeft, BelowRight, AboveLeft, RightTop, AtPoint };
    Corner corner = Corner::BelowLeft;
    Point point;        // window position for AtPoint
    double offset = 4;  // gap between the trigger and the overlay
    // The overlay is at least as wide as its trigger (a dropdown under a wide select).
    bool at_least_trigger_width = false;
};

struct ResolvedText {
    double size_px = 16;
    int weight = 400;
    bool monospace = false;
    Rgba color = rgb(31, 31, 31);
    double line_height = 1.3;  // factor of the size
};

// Filled by layout; read by painting, hit testing and the test harness.
struct LayoutBox {
    Bounds bounds;             // border box in window coordinates, after scrolling
    Bounds clip;               // visible part, after every clipping ancestor
    Bounds paint_clip;         // what the clipping ancestors leave for drawing
    Size content;              // for scroll containers: the extent of the children
    ResolvedText text;         // resolved text style of this element
    std::string display_text;  // text after truncation
    std::string path;          // id path text of the nearest identified element
    bool hidden = false;       // entirely clipped away
    double radius = 0;         // corner radius in px
    double text_width = -1;    // measured once per frame
    double min_content = -1;   // min-content width of the content box, once per frame
    // A text on several lines (wrapped, or with line breaks of its own): the lines as drawn,
    // top to bottom, for the width `wrap_width`; empty for a text on one line.
    std::vector<std::string> lines;
    double wrap_width = -1;
    Point text_offset;  // where the text starts inside the box (border and padding)
    // A canvas element's commands of this frame, in element coordinates.
    std::shared_ptr<const std::vector<CanvasCommand>> canvas;
};

class Element {
public:
    struct MouseDownListener {
        MouseButton button;
        DispatchPhase phase;
        std::function<void(const MouseDownEvent&, EventContext&)> f;
    };
    struct MouseUpListener {
        MouseButton button;
        std::function<void(const MouseUpEvent&, EventContext&)> f;
    };
    struct ActionHandler {
        std::type_index type;
        std::function<void(const Action&, ActionContext&)> f;
    };
    // A drag in progress carries a typed payload and draws a preview view at the pointer.
    struct DragStart {
        std::any payload;
        std::shared_ptr<AnyView> preview;
    };
    struct DropHandler {
        std::type_index type;
        std::function<void(const std::any&, Point, EventContext&)> f;
    };
    struct Listeners {
        std::vector<MouseDownListener> mouse_down;
        std::vector<MouseUpListener> mouse_up;
        std::vector<std::function<void(const ClickEvent&, EventContext&)>> click;
        std::vector<std::function<void(const MouseMoveEvent&, EventContext&)>> mouse_move;
        std::vector<std::function<void(bool, EventContext&)>> hover;
        std::vector<std::function<void(const ScrollWheelEvent&, EventContext&)>> wheel;
        std::vector<std::function<void(const MouseDownEvent&, EventContext&)>> press_outside;
        std::vector<std::function<void(const KeyDownEvent&, EventContext&)>> key_down;
        std::vector<std::function<void(const KeyDownEvent&, EventContext&)>> key_down_capture;
        std::vector<std::function<void(EventContext&)>> focus_in, focus_out;
        std::vector<ActionHandler> actions;
        std::function<std::optional<DragStart>()> drag_start;
        std::vector<DropHandler> drops;
        std::vector<DropHandler> drag_moves;
    };

    enum class Kind : std::uint8_t { Div, Text, Icon, View, Lazy };
    // Builds the children of a lazy element once its own box is known (virtual lists).
    using LazyBuild = std::function<void(Element& self, const Bounds& box)>;
    // Builds the element that ends an overflowing row from the children that left it.
    using OverflowBuild = std::function<Element(std::vector<Element> overflowed)>;

    static Element div() { return Element(Kind::Div); }
    static Element text(std::string t) {
        Element e(Kind::Text);
        e.text_ = std::move(t);
        return e;
    }
    static Element icon(std::string lucide_name) {
        Element e(Kind::Icon);
        e.ex().icon = std::move(lucide_name);
        e.style_.width = px(16);
        e.style_.height = px(16);
        e.style_.shrink = 0;
        return e;
    }
    static Element view(const AnyView& v);
    static Element lazy(LazyBuild build) {
        Element e(Kind::Lazy);
        e.ex().lazy = std::move(build);
        return e;
    }

    Element(Element&&) noexcept;
    Element& operator=(Element&&) noexcept;
    ~Element();

#define ZV_EL(name, params, ...) \
    Element& name params& {      \
        __VA_ARGS__;             \
        return *this;            \
    }                            \
    Element&& name params&& {    \
        __VA_ARGS__;             \
        return std::move(*this); \
    }

    ZV_EL(id, (ElementId v), id_ = std::move(v))
    ZV_EL(child, (Element && c), children_.push_back(std::move(c)))
    ZV_EL(children, (std::vector<Element> cs), for (auto& c : cs) children_.push_back(std::move(c)))
    ZV_EL(flex_row, (), style_.direction = FlexDirection::Row)
    ZV_EL(flex_col, (), style_.direction = FlexDirection::Column)
    ZV_EL(flex_wrap, (), style_.wrap = true)
    ZV_EL(gap, (Length l), style_.gap_x = l; style_.gap_y = l)
    ZV_EL(gap_x, (Length l), style_.gap_x = l)
    ZV_EL(gap_y, (Length l), style_.gap_y = l)
    ZV_EL(p, (Length l), style_.padding = {l, l, l, l})
    ZV_EL(px_, (Length l), style_.padding.left = l; style_.padding.right = l)
    ZV_EL(py, (Length l), style_.padding.top = l; style_.padding.bottom = l)
    ZV_EL(pt, (Length l), style_.padding.top = l)
    ZV_EL(pb, (Length l), style_.padding.bottom = l)
    ZV_EL(pl, (Length l), style_.padding.left = l)
    ZV_EL(pr, (Length l), style_.padding.right = l)
    ZV_EL(m, (Length l), style_.margin = {l, l, l, l})
    ZV_EL(mt, (Length l), style_.margin.top = l)
    ZV_EL(mb, (Length l), style_.margin.bottom = l)
    ZV_EL(ml, (Length l), style_.margin.left = l)
    ZV_EL(mr, (Length l), style_.margin.right = l)
    ZV_EL(w, (Length l), style_.width = l)
    ZV_EL(h, (Length l), style_.height = l)
    ZV_EL(size, (Length l), style_.width = l; style_.height = l)
    ZV_EL(size_full, (), style_.width = full(); style_.height = full())
    ZV_EL(w_full, (), style_.width = full())
    ZV_EL(h_full, (), style_.height = full())
    ZV_EL(min_w, (Length l), style_.min_width = l)
    ZV_EL(min_h, (Length l), style_.min_height = l)
    ZV_EL(max_w, (Length l), style_.max_width = l)
    ZV_EL(max_h, (Length l), style_.max_height = l)
    ZV_EL(grow, (double g = 1), style_.grow = g)
    ZV_EL(shrink, (double s = 1), style_.shrink = s)
    ZV_EL(flex_none, (), style_.grow = 0; style_.shrink = 0)
    ZV_EL(basis, (Length l), style_.basis = l)
    ZV_EL(items, (Align a), style_.align_items = a)
    ZV_EL(items_center, (), style_.align_items = Align::Center)
    ZV_EL(self_align, (Align a), style_.align_self = a)
    ZV_EL(justify, (Justify j), style_.justify = j)
    ZV_EL(justify_center, (), style_.justify = Justify::Center)
    ZV_EL(justify_between, (), style_.justify = Justify::SpaceBetween)
    ZV_EL(absolute, (), style_.position = Position::Absolute)
    ZV_EL(top, (Length l), style_.inset.top = l)
    ZV_EL(right, (Length l), style_.inset.right = l)
    ZV_EL(bottom, (Length l), style_.inset.bottom = l)
    ZV_EL(left, (Length l), style_.inset.left = l)
    ZV_EL(inset, (Length l), style_.inset = {l, l, l, l})
    ZV_EL(overflow_hidden, (), style_.overflow_x = Overflow::Hidden;
          style_.overflow_y = Overflow::Hidden)
    ZV_EL(overflow_x_scroll, (), style_.overflow_x = Overflow::Scroll)
    ZV_EL(overflow_y_scroll, (), style_.overflow_y = Overflow::Scroll)
    ZV_EL(border, (double width, Rgba c), style_.border_widths = {width, width, width, width};
          style_.border_color = c)
    ZV_EL(border_r, (double width, Rgba c), style_.border_widths.right = width;
          style_.border_color = c)
    ZV_EL(border_b, (double width, Rgba c), style_.border_widths.bottom = width;
          style_.border_color = c)
    ZV_EL(border_t, (double width, Rgba c), style_.border_widths.top = width;
          style_.border_color = c)
    ZV_EL(rounded, (Length l), style_.corner_radius = l)
    ZV_EL(bg, (Rgba c), style_.background = c)
    ZV_EL(opacity, (float o), style_.opacity = o)
    ZV_EL(shadow, (std::vector<Shadow> s), style_.shadows = std::move(s))
    ZV_EL(text_size, (Length l), style_.text.size = l)
    ZV_EL(font_weight, (int w), style_.text.weight = w)
    ZV_EL(text_color, (Rgba c), style_.text.color = c)
    ZV_EL(monospace, (), style_.text.monospace = true)
    ZV_EL(truncate, (), style_.truncate = true)
    ZV_EL(cursor, (CursorStyle c), style_.cursor = c)
    // Turns the element round once per period, for as long as it is drawn.
    ZV_EL(spin, (double period_ms), style_.spin_period_ms = period_ms)
    // The same, each turn eased in and out.
    ZV_EL(spin_eased, (double period_ms), style_.spin_period_ms = period_ms;
          style_.spin_eased = true)
    ZV_EL(hidden, (bool h = true), style_.visible = !h)
    ZV_EL(style, (Style s), style_ = std::move(s))
    ZV_EL(hover, (StyleRefinement r), ex().hover = std::move(r))
    ZV_EL(group, (std::string g), ex().group = std::move(g))
    ZV_EL(group_hover, (std::string g, StyleRefinement r),
          ex().group_hover = {std::move(g), std::move(r)})
    ZV_EL(key_context, (std::string c), ex().key_context = std::move(c))
    ZV_EL(track_focus, (FocusHandle h), ex().focus = std::move(h))
    ZV_EL(track_scroll, (ScrollHandle h), ex().scroll = std::move(h))
    ZV_EL(tooltip, (std::string t), ex().tooltip = std::move(t))
    // A text the element carries without drawing it (what a chart or a figure shows, in words).
    ZV_EL(description, (std::string t), ex().description = std::move(t))
    // Paints by commands once the element's box is known (canvas.hpp).
    ZV_EL(canvas, (CanvasPaint f), ex().canvas = std::move(f))
    // A tooltip that ends with the action's key binding, as "Text (Ctrl+K)".
    ZV_EL(tooltip_action, (std::string t, std::string action_name), ex().tooltip = std::move(t);
          ex().tooltip_action = std::move(action_name))
    ZV_EL(disabled, (bool v = true), disabled_ = v)
    ZV_EL(selected, (bool v = true), selected_ = v)
    ZV_EL(checked, (bool v = true), checked_ = v)
    ZV_EL(on_mouse_down,
          (MouseButton b, std::function<void(const MouseDownEvent&, EventContext&)> f,
           DispatchPhase ph = DispatchPhase::Bubble),
          ls().mouse_down.push_back({b, ph, std::move(f)}))
    ZV_EL(on_mouse_up, (MouseButton b, std::function<void(const MouseUpEvent&, EventContext&)> f),
          ls().mouse_up.push_back({b, std::move(f)}))
    ZV_EL(on_click, (std::function<void(const ClickEvent&, EventContext&)> f),
          ls().click.push_back(std::move(f)))
    ZV_EL(on_mouse_move, (std::function<void(const MouseMoveEvent&, EventContext&)> f),
          ls().mouse_move.push_back(std::move(f)))
    ZV_EL(on_hover, (std::function<void(bool, EventContext&)> f),
          ls().hover.push_back(std::move(f)))
    ZV_EL(on_scroll_wheel, (std::function<void(const ScrollWheelEvent&, EventContext&)> f),
          ls().wheel.push_back(std::move(f)))
    // Called when a mouse button goes down anywhere outside this element's box.
    ZV_EL(on_press_outside, (std::function<void(const MouseDownEvent&, EventContext&)> f),
          ls().press_outside.push_back(std::move(f)))
    ZV_EL(on_key_down, (std::function<void(const KeyDownEvent&, EventContext&)> f),
          ls().key_down.push_back(std::move(f)))
    // Hears a keystroke before the key bindings and before any element nearer the focus, from
    // the root inwards; stopping propagation takes the keystroke.
    ZV_EL(capture_key_down, (std::function<void(const KeyDownEvent&, EventContext&)> f),
          ls().key_down_capture.push_back(std::move(f)))
    ZV_EL(on_focus_in, (std::function<void(EventContext&)> f),
          ls().focus_in.push_back(std::move(f)))
    ZV_EL(on_focus_out, (std::function<void(EventContext&)> f),
          ls().focus_out.push_back(std::move(f)))
    // Makes a row keep to its width: when its children cannot all fit at their minimum sizes,
    // the last ones leave the row (ids, listeners and overlays with them) and `build` makes
    // the element that takes their place at the row's end, typically a "more" button whose
    // menu holds them. Called during layout, only on frames where something overflows.
    ZV_EL(overflow_menu, (OverflowBuild build), ex().overflow = std::move(build))
    // Draws `content` above everything else, placed by `anchor` against this element's box.
    Element& overlay(Element content, OverlayAnchor anchor = {}) &;
    Element&& overlay(Element content, OverlayAnchor anchor = {}) &&;
#undef ZV_EL

    // Makes the element a drag source: `start` gives the payload and preview (or none to refuse)
    // once the pointer moved a few pixels with the button held.
    template <class T>
    Element& on_drag(std::function<std::pair<T, AnyView>()> start) & {
        ls().drag_start = [start = std::move(start)]() -> std::optional<DragStart> {
            auto [payload, preview] = start();
            return DragStart{std::any(std::move(payload)),
                             std::make_shared<AnyView>(std::move(preview))};
        };
        return *this;
    }
    template <class T>
    Element&& on_drag(std::function<std::pair<T, AnyView>()> start) && {
        on_drag<T>(std::move(start));
        return std::move(*this);
    }
    // Accepts drops of payloads of type T released over this element.
    template <class T>
    Element& on_drop(std::function<void(const T&, Point, EventContext&)> f) & {
        ls().drops.push_back(
            {typeid(T), [f = std::move(f)](const std::any& a, Point p, EventContext& cx) {
                 f(*std::any_cast<T>(&a), p, cx);
             }});
        return *this;
    }
    template <class T>
    Element&& on_drop(std::function<void(const T&, Point, EventContext&)> f) && {
        on_drop<T>(std::move(f));
        return std::move(*this);
    }

    // Sees every pointer move while a drag of payload type T is in progress (resize handles).
    template <class T>
    Element& on_drag_move(std::function<void(const T&, Point, EventContext&)> f) & {
        ls().drag_moves.push_back(
            {typeid(T), [f = std::move(f)](const std::any& a, Point p, EventContext& cx) {
                 f(*std::any_cast<T>(&a), p, cx);
             }});
        return *this;
    }
    template <class T>
    Element&& on_drag_move(std::function<void(const T&, Point, EventContext&)> f) && {
        on_drag_move<T>(std::move(f));
        return std::move(*this);
    }

    template <class A>
    Element& on_action(std::function<void(const A&, ActionContext&)> f) & {
        ls().actions.push_back({typeid(A), [f = std::move(f)](const Action& a, ActionContext& cx) {
                                    f(static_cast<const A&>(a), cx);
                                }});
        return *this;
    }
    template <class A>
    Element&& on_action(std::function<void(const A&, ActionContext&)> f) && {
        on_action<A>(std::move(f));
        return std::move(*this);
    }

    struct TextInputHooks;  // defined with the text input
    Element& input_hooks(std::shared_ptr<TextInputHooks> h) & {
        ex().input = std::move(h);
        return *this;
    }
    Element&& input_hooks(std::shared_ptr<TextInputHooks> h) && {
        ex().input = std::move(h);
        return std::move(*this);
    }

    // ---- read by layout, painting and dispatch ----
    struct OverlayPart;

    Kind kind() const { return kind_; }
    const ElementId& element_id() const { return id_; }
    Style& style_ref() { return style_; }
    const Style& style_ref() const { return style_; }
    const std::string& text_content() const { return text_; }
    const std::string& icon_name() const { return exc().icon; }
    std::vector<Element>& children_ref() { return children_; }
    const std::vector<Element>& children_ref() const { return children_; }
    const std::optional<StyleRefinement>& hover_style() const { return exc().hover; }
    const std::string& group_name() const { return exc().group; }
    const std::optional<std::pair<std::string, StyleRefinement>>& group_hover_style() const {
        return exc().group_hover;
    }
    const std::string& key_context_text() const { return exc().key_context; }
    const FocusHandle& focus_handle() const { return exc().focus; }
    const ScrollHandle& scroll_handle() const { return exc().scroll; }
    void set_scroll_handle(ScrollHandle h) { ex().scroll = std::move(h); }
    const std::string& tooltip_text() const { return exc().tooltip; }
    const std::string& description_text() const { return exc().description; }
    const CanvasPaint& canvas_paint() const { return exc().canvas; }
    const std::string& tooltip_action_name() const { return exc().tooltip_action; }
    bool is_disabled() const { return disabled_; }
    bool is_selected() const { return selected_; }
    bool is_checked() const { return checked_; }
    const std::vector<MouseDownListener>& mouse_down_listeners() const { return lsc().mouse_down; }
    const std::vector<MouseUpListener>& mouse_up_listeners() const { return lsc().mouse_up; }
    const auto& click_listeners() const { return lsc().click; }
    const auto& mouse_move_listeners() const { return lsc().mouse_move; }
    const auto& hover_listeners() const { return lsc().hover; }
    const auto& wheel_listeners() const { return lsc().wheel; }
    const auto& press_outside_listeners() const { return lsc().press_outside; }
    const auto& key_down_listeners() const { return lsc().key_down; }
    const auto& key_down_capture_listeners() const { return lsc().key_down_capture; }
    const auto& focus_in_listeners() const { return lsc().focus_in; }
    const auto& focus_out_listeners() const { return lsc().focus_out; }
    const std::vector<ActionHandler>& action_handlers() const { return lsc().actions; }
    const auto& drag_start() const { return lsc().drag_start; }
    const std::vector<DropHandler>& drop_handlers() const { return lsc().drops; }
    const std::vector<DropHandler>& drag_move_handlers() const { return lsc().drag_moves; }
    OverlayPart* overlay_part() const { return exc().overlay.get(); }
    const std::shared_ptr<TextInputHooks>& text_input_hooks() const { return exc().input; }
    const AnyView* view_ref() const { return exc().view.get(); }
    const LazyBuild& lazy_build() const { return exc().lazy; }
    const OverflowBuild& overflow_build() const { return exc().overflow; }
    bool wants_scroll() const {
        return style_.overflow_x == Overflow::Scroll || style_.overflow_y == Overflow::Scroll;
    }

    LayoutBox layout;

private:
    // Properties few elements carry, kept out of line so that elements stay small to build
    // and move.
    struct Extras {
        std::optional<StyleRefinement> hover;
        std::string group;
        std::optional<std::pair<std::string, StyleRefinement>> group_hover;
        std::string icon;
        std::string key_context;
        FocusHandle focus;
        ScrollHandle scroll;
        std::string tooltip;
        std::string tooltip_action;
        std::string description;
        CanvasPaint canvas;
        std::unique_ptr<OverlayPart> overlay;
        std::shared_ptr<TextInputHooks> input;
        std::unique_ptr<AnyView> view;
        LazyBuild lazy;
        OverflowBuild overflow;
    };
    std::unique_ptr<Extras> extras_;
    Extras& ex();
    const Extras& exc() const;

public:
private:
    explicit Element(Kind k);

    Kind kind_;
    ElementId id_;
    Style style_;
    std::string text_;
    bool disabled_ = false, selected_ = false, checked_ = false;
    std::vector<Element> children_;
    // Most elements listen to nothing; their listener lists are made on first use.
    std::unique_ptr<Listeners> listeners_;
    Listeners& ls() {
        if (!listeners_) listeners_ = std::make_unique<Listeners>();
        return *listeners_;
    }
    const Listeners& lsc() const {
        static const Listeners none;
        return listeners_ ? *listeners_ : none;
    }
};

struct Element::OverlayPart {
    Element content;
    OverlayAnchor anchor;
};

inline Element& Element::overlay(Element content, OverlayAnchor anchor) & {
    ex().overlay = std::make_unique<OverlayPart>(OverlayPart{std::move(content), anchor});
    return *this;
}
inline Element&& Element::overlay(Element content, OverlayAnchor anchor) && {
    overlay(std::move(content), anchor);
    return std::move(*this);
}

// What a focused text input needs from the window: typed text and IME composition.
struct Element::TextInputHooks {
    std::function<void(const std::string& text)> insert_text;
    // Pre-edit text (may be empty to clear) with its cursor as a UTF-8 byte offset.
    std::function<void(const std::string& preedit, std::size_t cursor)> set_preedit;
    std::function<void(const std::string& commit)> commit;
};

}  // namespace zevadev::ui
