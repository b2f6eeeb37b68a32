/*
 * Turns a tree of views into a drawn frame and routes pointer, key and text input to its elements.
 * draw() expands views into elements, lays them out and records them as a flat node list in paint
 * order, overlays, modals, drag preview and tooltip last. The input handlers search that list: a
 * hit test or the focus gives a node, and parent links lead outward from it to the listeners. Node
 * indices hold for one frame, so what must outlast a redraw (presses, hover, scroll positions) is
 * kept by element path. State changes call request_redraw(), which marks the window dirty for a
 * later draw().
 */
#include "zevadev/ui/window.hpp"

#include <algorithm>
#include <cmath>

#include "text_measure.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/layout.hpp"

namespace zevadev::ui {
namespace {

// Longest gap between two presses that still count as one multiple click; exactly 500 ms still
// counts.
constexpr auto double_click_time = std::chrono::milliseconds(500);
constexpr double double_click_distance = 4;
constexpr auto tooltip_delay = std::chrono::milliseconds(500);

// An element without an id adds no segment and so shares its parent's path: "a" with id "b" gives
// "a/b", "a" with no id stays "a". Siblings that must keep separate state therefore need ids of
// their own.
std::string join_path(const std::string& parent, const ElementId& id) {
    if (id.empty()) return parent;
    if (parent.empty()) return id.text();
    return parent + "/" + id.text();
}

}  // namespace

App& RenderContext::app() { return window_.app(); }
ElementStateStore& RenderContext::element_state_store() { return window_.element_state(); }

// Without given bounds the window starts at 1280 by 820, and either way each side is raised to the
// minimum: a minimum width of 1400 gives 1400 by 820. The code reads options_, since the parameter
// has been moved from.
Window::Window(App& app, WindowOptions options) : app_(app), options_(std::move(options)) {
    bounds_ = options_.bounds.value_or(Bounds{{0, 0}, {1280, 820}});
    bounds_.size.width = std::max(bounds_.size.width, options_.min_size.width);
    bounds_.size.height = std::max(bounds_.size.height, options_.min_size.height);
}

Window::~Window() {
    // Drop the frame before the element state, so listeners never outlive what they point at.
    frame_ = {};
    view_subscriptions_.clear();
}

// Made on first use and then kept, so later frames share one measurer.
TextMeasurer& Window::text_measurer() {
    if (!measurer_) measurer_ = make_text_measurer();
    return *measurer_;
}

// The size is clamped before it is compared, so a request below the minimum costs no redraw when
// the window already has its minimum size.
void Window::resize(Size s) {
    s.width = std::max(s.width, options_.min_size.width);
    s.height = std::max(s.height, options_.min_size.height);
    if (s == bounds_.size) return;
    bounds_.size = s;
    request_redraw();
}

// The title is stored even while there is no native surface; only the call to the surface depends
// on one.
void Window::set_title(std::string t) {
    options_.title = std::move(t);
    if (native_) native_->set_title(options_.title);
}

void Window::set_root(AnyView root) {
    root_ = std::move(root);
    request_redraw();
}

void Window::set_rem_size(double px) {
    if (px == rem_px_) return;
    rem_px_ = px;
    request_redraw();
}

// Does not call draw() itself. The dirty flag stays set until the next draw, and
// draw_pending_focus() reads it to decide whether a frame is due before a key is handled.
void Window::request_redraw() {
    dirty_ = true;
    if (native_) native_->request_update();
}

void Window::set_native(std::unique_ptr<NativeSurface> n) { native_ = std::move(n); }

void Window::minimize() {
    if (native_) native_->minimize();
}

void Window::toggle_zoom() {
    if (native_) native_->toggle_maximized();
}

// Replaces views by what they render, in place, and gives the element and its descendants their
// paths. Parents come before children because a child's path starts with its parent's. Overlay
// content is expanded too, under the path of the element it hangs from.
void Window::expand(Element& e, const std::string& parent_path) {
    // Views turn into the element they render; an id given to the view element itself
    // continues the path above the rendered root.
    std::string base = parent_path;
    // A loop, because a view may render another view as its root; the ids met on the way add up in
    // base.
    while (e.kind() == Element::Kind::View) {
        // A copy: assigning the rendered element to e below replaces the element that held the
        // view.
        AnyView v = *e.view_ref();
        base = join_path(base, e.element_id());
        frame_building_views_.push_back(v.core());
        // Subscribed at once, so that a view changing later in this same frame (during
        // layout) still asks for the next one.
        building_subscriptions_.push_back(v.core()->observe_notify([this] { request_redraw(); }));
        RenderContext rc(*this, base);
        e = v.render(rc);
    }
    std::string path = join_path(base, e.element_id());
    e.layout.path = path;
    // A handle the element already has is kept. The stored one is found by path plus a control
    // character, which keeps its key apart from the path of a child named "scroll", where the
    // separator is "/".
    if (e.wants_scroll() && !e.scroll_handle().valid()) {
        // Scroll positions of identified elements survive frames in element state.
        auto& h = element_state_.get_or_insert<ScrollHandle>(path + "\x1fscroll",
                                                             [] { return ScrollHandle::make(); });
        e.set_scroll_handle(h);
    }
    for (auto& c : e.children_ref()) expand(c, path);
    if (auto* o = e.overlay_part()) expand(o->content, path);
}

// Appends the element and then its subtree, so a parent stands before its descendants and later
// nodes paint above earlier ones. An invisible element leaves out its whole subtree, which then
// gets neither hits nor keys. Opacity multiplies downward: 0.5 inside 0.5 gives 0.25. Overlay
// parts are not followed here; draw() records them on higher layers.
void Window::record(Element& e, int parent, int mouse_parent, int layer, float opacity) {
    if (!e.style_ref().visible) return;
    FrameNode n;
    n.element = &e;
    n.parent = parent;
    n.mouse_parent = mouse_parent;
    n.layer = layer;
    n.opacity = opacity * e.style_ref().opacity;
    int index = static_cast<int>(frame_.nodes.size());
    frame_.nodes.push_back(n);
    for (auto& c : e.children_ref()) record(c, index, index, layer, n.opacity);
}

// Builds the next frame completely: expand, layout, record, then overlays, modals, drag preview
// and tooltip, and last the focus and hover flags, which need the finished node list. A call made
// while a draw is running returns at once.
void Window::draw() {
    if (drawing_) return;
    drawing_ = true;
    // Cleared first: a view that changes during this frame (a table hearing its new visible
    // range, say) asks for the next one.
    dirty_ = false;
    Frame next;
    frame_building_views_.clear();
    LayoutContext lc;
    lc.rem_px = rem_px_;
    lc.measurer = &text_measurer();
    // Children that a parent receives only during layout still need paths and rendered views. The
    // parent's own path must be set by then, as theirs are built on it.
    lc.prepare_children = [this](Element& parent) {
        for (auto& c : parent.children_ref()) expand(c, parent.layout.path);
    };
    Size size = bounds_.size;

    // Without a root view an empty div takes its place, so that layout and recording below have an
    // element to work on.
    if (root_) {
        next.root = std::make_unique<Element>(Element::view(root_));
        expand(*next.root, "");
    } else {
        next.root = std::make_unique<Element>(Element::div());
    }
    // Modals are stacked in the order they were opened, each inside a backdrop as large as the
    // window. The backdrop handles menu::Cancel, so a cancel action that nothing inside the modal
    // handles closes it.
    for (std::size_t i = 0; i < modals_.size(); ++i) {
        auto backdrop = std::make_unique<Element>(
            Element::div()
                .id(ElementId("modal", static_cast<std::int64_t>(i)))
                .absolute()
                .inset(px(0))
                .size_full()
                .bg(app_.theme().color("overlay"))
                .key_context("Modal")
                .on_action<menu::Cancel>(
                    [this](const menu::Cancel&, ActionContext&) { cancel_modal(); })
                .items_center()
                .justify_center()
                .child(Element::view(modals_[i].view)));
        expand(*backdrop, "");
        next.layers.push_back(std::move(backdrop));
    }

    // Swap in the new tree before layout so lazy builders see this frame's element state.
    std::swap(frame_, next);
    layout_tree(*frame_.root, size, lc);
    // A visible root becomes node 0, where keys start when nothing has the focus and which modal
    // backdrops take as their parent.
    record(*frame_.root, -1, -1, 0, 1);

    // Overlays: laid out after the tree they hang from, drawn above it.
    int layer = 1;
    // The size is read again on each pass because record() appends to the list being walked. That
    // is how an overlay inside an overlay is found: a menu recorded on layer 1 is reached later in
    // the loop, and its submenu gets a higher layer.
    for (std::size_t i = 0; i < frame_.nodes.size(); ++i) {
        Element* el = frame_.nodes[i].element;
        if (auto* o = el->overlay_part()) {
            layout_overlay(o->content, o->anchor, el->layout.bounds, size, lc);
            // The anchor is the logical parent but not the mouse parent: keys and actions travel
            // on from the overlay to its anchor, while presses and clicks stop at the overlay.
            // Opacity starts again at 1, so a faded anchor does not fade its menu.
            record(o->content, static_cast<int>(i), -1, layer++, 1);
        }
    }
    modal_roots_.clear();
    // At this point the layers hold just the modals. The drag preview and tooltip are added
    // further down and so do not count as modal roots, which would block hits on the window.
    for (auto& m : frame_.layers) {
        layout_tree(*m, size, lc);
        modal_roots_.push_back(static_cast<int>(frame_.nodes.size()));
        // Node 0 as logical parent lets actions that the modal does not handle reach the root's
        // handlers; without a mouse parent, pointer events end at the backdrop.
        record(*m, 0, -1, layer++, 1);
        // Overlays of this modal are recorded before the next modal, so a modal opened later
        // covers them as well.
        for (std::size_t i = modal_roots_.back(); i < frame_.nodes.size(); ++i) {
            Element* el = frame_.nodes[i].element;
            if (auto* o = el->overlay_part()) {
                layout_overlay(o->content, o->anchor, el->layout.bounds, size, lc);
                record(o->content, static_cast<int>(i), -1, layer++, 1);
            }
        }
    }
    // The preview is drawn 8 to the right of and below the pointer: a drag at (100, 50) anchors it
    // at (108, 58). Its nodes are made passive so that hit tests find the drop target under it.
    if (drag_ && drag_->preview && *drag_->preview) {
        auto preview = std::make_unique<Element>(
            Element::div().id("drag-preview").opacity(0.85f).child(Element::view(*drag_->preview)));
        expand(*preview, "");
        layout_overlay(*preview,
                       {OverlayAnchor::Corner::AtPoint, {drag_->at.x + 8, drag_->at.y + 8}, 0}, {},
                       size, lc);
        std::size_t first = frame_.nodes.size();
        record(*preview, -1, -1, layer++, 1);
        for (std::size_t i = first; i < frame_.nodes.size(); ++i) frame_.nodes[i].passive = true;
        // Moving the pointer into the layers does not move the element, so the nodes recorded
        // above stay valid and the frame now owns what they point at.
        frame_.layers.push_back(std::move(preview));
    }
    if (tooltip_) {
        auto tip = std::make_unique<Element>(Element::div()
                                                 .id("tooltip")
                                                 .px_(rems(0.5))
                                                 .py(rems(0.25))
                                                 .rounded(rems(0.25))
                                                 .bg(app_.theme().color("tooltip_background"))
                                                 .text_color(app_.theme().color("tooltip_text"))
                                                 .text_size(rems(0.75))
                                                 .child(Element::text(*tooltip_)));
        expand(*tip, "");
        Bounds at{tooltip_at_, {0, 0}};
        layout_overlay(*tip, {OverlayAnchor::Corner::BelowLeft, {}, 12}, at, size, lc);
        std::size_t first = frame_.nodes.size();
        record(*tip, -1, -1, layer++, 1);
        // Passive, or a tooltip under the pointer would take the hover from the element it
        // describes.
        for (std::size_t i = first; i < frame_.nodes.size(); ++i) frame_.nodes[i].passive = true;
        frame_.layers.push_back(std::move(tip));
    }

    frame_.views = std::move(frame_building_views_);
    frame_building_views_.clear();
    // The old subscriptions are replaced only after the new ones were made during expansion, so a
    // view in both frames stays observed throughout the draw.
    view_subscriptions_ = std::move(building_subscriptions_);
    building_subscriptions_.clear();

    int f = focused_node();
    for (std::size_t i = 0; i < frame_.nodes.size(); ++i)
        frame_.nodes[i].focused = static_cast<int>(i) == f;
    // hovered_paths_ is left as it was: an element that came under a resting pointer gets its flag
    // now, and its hover listeners hear of it at the next mouse move.
    if (pointer_) {
        // Hover flags of the new frame, without firing listeners for unchanged paths.
        int hit = hit_test(*pointer_);
        for (int n : mouse_path(hit)) frame_.nodes[n].hovered = true;
        // Runs after the hovered flags are complete, since it reads those of ancestors. The climb
        // uses logical parents, so an element in an overlay can react to a group around its
        // anchor.
        for (auto& node : frame_.nodes) {
            if (node.element->group_hover_style()) {
                const auto& g = node.element->group_hover_style()->first;
                for (int a = node.parent; a >= 0; a = frame_.nodes[a].parent)
                    if (frame_.nodes[a].element->group_name() == g && frame_.nodes[a].hovered)
                        node.group_hovered = true;
            }
        }
    }

    // Spinning elements keep frames coming at about 60 per second while they are drawn.
    bool spins = std::any_of(frame_.nodes.begin(), frame_.nodes.end(), [](const FrameNode& n) {
        return n.element->style_ref().spin_period_ms > 0 && !n.element->layout.hidden;
    });
    // The timer is set again by each draw, so frames stop once nothing visible spins.
    if (spins)
        animation_timer_ = app_.executors().foreground().after(std::chrono::milliseconds(16),
                                                               [this] { request_redraw(); });
    else
        animation_timer_.cancel();

    element_state_.end_frame();
    next = {};  // the previous frame and its listeners go only now
    ++frame_count_;
    drawing_ = false;
}

// Returns the topmost node at the point, or -1. Walking backwards meets the nodes painted last
// first. Layers never decrease along the list, so the first node below the top modal's layer ends
// the search. The test uses the clip rectangle rather than the bounds.
int Window::hit_test(Point p) const {
    // Above an open modal nothing below its backdrop can be hit.
    int floor_layer = 0;
    if (!modal_roots_.empty()) floor_layer = frame_.nodes[modal_roots_.back()].layer;
    for (int i = static_cast<int>(frame_.nodes.size()) - 1; i >= 0; --i) {
        const auto& n = frame_.nodes[i];
        if (n.passive) continue;
        if (n.layer < floor_layer) break;
        if (n.element->layout.hidden) continue;
        if (n.element->layout.clip.contains(p)) return i;
    }
    return -1;
}

// The route of pointer events. It ends at the root of an overlay or modal, and a node of -1 gives
// an empty path, so callers can loop over a miss without a check.
std::vector<int> Window::mouse_path(int node) const {
    std::vector<int> out;
    for (int n = node; n >= 0; n = frame_.nodes[n].mouse_parent) out.push_back(n);
    return out;  // target first
}

// The route of keys and actions, target first. Unlike mouse_path() it goes on from an overlay to
// its anchor: from a menu item through the menu to the button that opened it, and on to the root.
std::vector<int> Window::logical_path(int node) const {
    std::vector<int> out;
    for (int n = node; n >= 0; n = frame_.nodes[n].parent) out.push_back(n);
    return out;
}

// Returns -1 both when nothing has the focus and when the focused element is not in the current
// frame, for example because it has not been drawn yet or is invisible.
int Window::focused_node() const {
    if (!focused_.valid()) return -1;
    for (std::size_t i = 0; i < frame_.nodes.size(); ++i)
        if (frame_.nodes[i].element->focus_handle() == focused_) return static_cast<int>(i);
    return -1;
}

// The node where keys and actions start. Without a modal it is the focused node, or node 0 when
// there is none. With one it is the focused node only if that lies inside the top modal, overlays
// hung from it included.
int Window::key_origin() const {
    int f = focused_node();
    if (modal_roots_.empty()) return f >= 0 ? f : (frame_.nodes.empty() ? -1 : 0);
    int modal = modal_roots_.back();
    for (int n = f; n >= 0; n = frame_.nodes[n].parent)
        if (n == modal) return f;
    // The focus is outside the top modal: keys start at the modal.
    int content = modal;
    // The backdrop's first child is the root of the modal's view. Starting there rather than at
    // the backdrop gives the view's own key context and handlers a turn; the backdrop is the
    // fallback when it has no recorded child.
    for (std::size_t i = modal + 1; i < frame_.nodes.size(); ++i)
        if (frame_.nodes[i].parent == modal) {
            content = static_cast<int>(i);
            break;
        }
    return content;
}

// Runs from the outermost context to the innermost, the reverse of logical_path(). A "Panel"
// around an "Editor" gives the empty window context, Panel, Editor. Elements without a context add
// nothing.
std::vector<KeyContext> Window::key_context_chain() const {
    std::vector<KeyContext> chain;
    chain.push_back(KeyContext{});  // the window itself, so that "!Input" matches at the root
    auto path = logical_path(key_origin());
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const auto& ctx = frame_.nodes[*it].element->key_context_text();
        if (!ctx.empty()) chain.push_back(KeyContext::parse(ctx));
    }
    return chain;
}

// focused_ changes before the focus-out listeners run, so they already see the new focus. The new
// node is looked up after them, as one of them may move the focus again. An element not yet in the
// frame gets no focus-in call; a later draw just sets its focused flag.
void Window::focus(const FocusHandle& h) {
    if (focused_ == h) return;
    int old = focused_node();
    focused_ = h;
    EventContext cx(*this);
    if (old >= 0)
        for (auto& f : frame_.nodes[old].element->focus_out_listeners()) f(cx);
    int now = focused_node();
    if (now >= 0)
        for (auto& f : frame_.nodes[now].element->focus_in_listeners()) f(cx);
    request_redraw();
}

// An invalid handle matches no node, so focus-out listeners run but no focus-in listeners.
void Window::blur() { focus(FocusHandle{}); }

// Remembers the present focus so that closing can restore it, but does not move it: until
// something in the modal takes the focus, key_origin() sends keys there. The serial is raised
// before use, so the first handle is 1.
ModalHandle Window::push_modal(AnyView view, std::function<void()> on_cancel) {
    ModalHandle handle{++modal_serial_};
    modals_.push_back({std::move(view), std::move(on_cancel), focused_, handle});
    request_redraw();
    return handle;
}

bool Window::is_modal_open(ModalHandle handle) const {
    return std::any_of(modals_.begin(), modals_.end(),
                       [&](const Modal& m) { return m.handle == handle; });
}

// Returns false for a handle that is no longer open and does not run on_cancel. If A was opened
// from an editor and B from a field in A, closing A first makes B return the focus to the editor
// instead of to the field that went with A.
bool Window::close_modal(ModalHandle handle) {
    auto it = std::find_if(modals_.begin(), modals_.end(),
                           [&](const Modal& m) { return m.handle == handle; });
    if (it == modals_.end()) return false;
    if (std::next(it) == modals_.end()) {
        pop_modal();
        return true;
    }
    // A modal above it keeps the focus; the one above inherits where focus goes back to.
    std::next(it)->previous_focus = it->previous_focus;
    modals_.erase(it);
    request_redraw();
    return true;
}

// Copies the focus handle before the entry holding it is destroyed. The focus is set directly, so
// no focus listeners run.
void Window::pop_modal() {
    if (modals_.empty()) return;
    FocusHandle previous = modals_.back().previous_focus;
    modals_.pop_back();
    focused_ = previous;
    request_redraw();
}

// The callback is copied out and run after the modal is gone, so it may open another modal without
// that one being popped in its place.
void Window::cancel_modal() {
    if (modals_.empty()) return;
    auto cancel = modals_.back().on_cancel;
    pop_modal();
    if (cancel) cancel();
}

// The hit path is found once, before any listener runs. The order then is: press-outside
// listeners, focus, drag candidate, capture listeners from the outermost inward, bubble listeners
// from the innermost outward.
void Window::mouse_down(const MouseDownEvent& in) {
    MouseDownEvent e = in;
    tooltip_timer_.cancel();
    if (tooltip_) {
        tooltip_.reset();
        request_redraw();
    }
    Instant now = app_.clock().now();
    // Each press is compared with the one before it, not with the first: presses of one button at
    // 0, 400 and 800 ms in one spot count 1, 2, 3, and another at 1400 ms starts again at 1.
    if (last_press_ && last_press_->event.button == e.button &&
        now - last_press_->at <= double_click_time &&
        std::hypot(e.position.x - last_press_->event.position.x,
                   e.position.y - last_press_->event.position.y) <= double_click_distance)
        e.click_count = last_press_->event.click_count + 1;
    else
        e.click_count = 1;

    int hit = hit_test(e.position);
    auto path = mouse_path(hit);
    // The press is remembered by paths because a redraw before the release may renumber the nodes.
    std::vector<std::string> chain;
    for (int n : path) chain.push_back(frame_.nodes[n].element->layout.path);
    press_ = Press{hit >= 0 ? frame_.nodes[hit].element->layout.path : "", chain, e, now};
    // A second copy, since mouse_up() clears press_ and the next press still needs this one to
    // count a double click.
    last_press_ = press_;

    // Press-outside listeners first: a popover closes before the press lands elsewhere.
    // Elements on the hit path are not outside, and neither is a drop-down or popover whose
    // anchor is pressed: the anchor's own click toggles it, and closing it here first would
    // let that click open it again. A menu opened at the pointer still closes.
    {
        EventContext cx(*this);
        // Logical rather than mouse path, so that a press in a submenu does not count as outside
        // the menu it hangs from.
        std::vector<const Element*> on_path;
        for (int n : logical_path(hit)) on_path.push_back(frame_.nodes[n].element);
        auto on_hit_path = [&](const Element* el) {
            return std::find(on_path.begin(), on_path.end(), el) != on_path.end();
        };
        // Climbs from the listening node to the nearest overlay root, recognised by its element
        // being the very content object of its parent's overlay part, then asks whether that
        // parent is on the hit path. A node in no overlay gives false.
        auto anchor_pressed = [&](int node) {
            for (int n = node; frame_.nodes[n].parent >= 0; n = frame_.nodes[n].parent) {
                const Element* anchor = frame_.nodes[frame_.nodes[n].parent].element;
                const auto* o = anchor->overlay_part();
                if (o == nullptr || &o->content != frame_.nodes[n].element) continue;
                return o->anchor.corner != OverlayAnchor::Corner::AtPoint && on_hit_path(anchor);
            }
            return false;
        };
        for (std::size_t i = 0; i < frame_.nodes.size(); ++i) {
            const auto& node = frame_.nodes[i];
            if (node.element->press_outside_listeners().empty()) continue;
            if (on_hit_path(node.element) || anchor_pressed(static_cast<int>(i))) continue;
            for (auto& f : node.element->press_outside_listeners()) f(e, cx);
        }
    }

    // Focus moves to the nearest focusable element under the press.
    for (int n : path) {
        const Element* el = frame_.nodes[n].element;
        // A disabled element is passed over and the search goes on outward. If nothing on the path
        // can take the focus, it stays where it was.
        if (el->focus_handle().valid() && !el->is_disabled()) {
            focus(el->focus_handle());
            break;
        }
    }

    // Only noted here; mouse_move() starts the drag once the pointer has gone far enough, so a
    // press without movement remains a click.
    drag_candidate_.reset();
    if (e.button == MouseButton::Left)
        for (int n : path)
            if (const auto& start = frame_.nodes[n].element->drag_start()) {
                drag_candidate_ = DragCandidate{start, e.position};
                break;
            }

    // One context serves both passes: stopping propagation in the capture pass also keeps the
    // bubble pass from running. A stop takes effect between elements, so the other listeners of
    // the same element still run. Disabled elements are skipped in the bubble pass only.
    EventContext cx(*this);
    for (auto it = path.rbegin(); it != path.rend() && !cx.propagation_stopped(); ++it)
        for (auto& l : frame_.nodes[*it].element->mouse_down_listeners())
            if (l.phase == DispatchPhase::Capture && l.button == e.button) l.f(e, cx);
    for (int n : path) {
        if (cx.propagation_stopped()) break;
        const Element* el = frame_.nodes[n].element;
        if (el->is_disabled()) continue;
        for (auto& l : el->mouse_down_listeners())
            if (l.phase == DispatchPhase::Bubble && l.button == e.button) l.f(e, cx);
    }
}

// Mouse-up listeners run first; after them the release ends either as a drop or as a click, not
// both. The click count comes from the press, or is 1 if the window has seen none.
void Window::mouse_up(const MouseUpEvent& in) {
    MouseUpEvent e = in;
    e.click_count = press_ ? press_->event.click_count : 1;
    int hit = hit_test(e.position);
    auto path = mouse_path(hit);
    EventContext cx(*this);
    for (int n : path) {
        if (cx.propagation_stopped()) break;
        for (auto& l : frame_.nodes[n].element->mouse_up_listeners())
            if (l.button == e.button) l.f(e, cx);
    }
    drag_candidate_.reset();
    if (drag_) {
        // A drop goes to the innermost element that accepts the payload's type; no click.
        ActiveDrag d = std::move(*drag_);
        // Cleared before the handler runs, with the payload kept in d, so code called from the
        // handler sees the drag as over.
        drag_.reset();
        press_.reset();
        request_redraw();
        EventContext dcx(*this);
        for (int n : path) {
            // Types must match exactly, so a handler for a base class does not receive a derived
            // payload. The first match ends the search; without one the payload is dropped
            // silently.
            for (const auto& h : frame_.nodes[n].element->drop_handlers())
                if (h.type == d.payload.type()) {
                    h.f(d.payload, e.position, dcx);
                    return;
                }
        }
        return;
    }
    if (!press_) return;
    Press press = *press_;
    press_.reset();
    // A click goes to elements under both the press and the release, innermost first.
    EventContext ccx(*this);
    ClickEvent click{press.event, e};
    for (int n : path) {
        if (ccx.propagation_stopped()) break;
        const Element* el = frame_.nodes[n].element;
        if (el->click_listeners().empty()) continue;
        // Pressing "bar/save" and releasing on "bar/open" clicks neither button, but a listener on
        // "bar" gets the click because it was under both.
        if (std::find(press.chain.begin(), press.chain.end(), el->layout.path) == press.chain.end())
            continue;
        // A disabled element that listens for clicks swallows the click instead of passing it to
        // an element around it.
        if (el->is_disabled()) break;
        for (auto& f : el->click_listeners()) f(click, ccx);
        // Clicks stop at the innermost element that listens unless it says otherwise.
        ccx.stop_propagation();
    }
}

// Compares the paths hovered at the last move with the nodes hit now, and tells listeners only
// about changes. Earlier hover is matched by path because a redraw may have renumbered the nodes.
void Window::update_hover(Point p) {
    int hit = hit_test(p);
    auto path = mouse_path(hit);
    std::vector<std::string> now;
    for (int n : path) now.push_back(frame_.nodes[n].element->layout.path);
    EventContext cx(*this);
    bool changed = false;
    for (auto& node : frame_.nodes) {
        const auto& ls = node.element->hover_listeners();
        bool was = std::find(hovered_paths_.begin(), hovered_paths_.end(),
                             node.element->layout.path) != hovered_paths_.end();
        bool is = std::find(path.begin(), path.end(), &node - frame_.nodes.data()) != path.end();
        // Without a hover style or group name the look does not depend on hover, so no redraw is
        // asked for.
        if (was != is && (node.element->hover_style() || !node.element->group_name().empty()))
            changed = true;
        node.hovered = is;
        if (was != is)
            for (auto& f : ls) f(is, cx);
    }
    hovered_paths_ = std::move(now);
    if (changed) request_redraw();
    // Tooltip of the innermost hovered element that has one.
    int tip = -1;
    for (int n : path)
        if (!frame_.nodes[n].element->tooltip_text().empty()) {
            tip = n;
            break;
        }
    // The node index tells apart elements without ids, which share a path. While the result stays
    // the same the timer runs on, so moving within one element does not delay its tooltip.
    std::string tip_path =
        tip >= 0 ? frame_.nodes[tip].element->layout.path + "#" + std::to_string(tip) : "";
    if (tip_path != tooltip_path_) {
        tooltip_path_ = tip_path;
        if (tooltip_) {
            tooltip_.reset();
            request_redraw();
        }
        tooltip_timer_.cancel();
        if (tip >= 0) start_tooltip(tip);
    }
}

// The shortcut is looked up in the context chain of the current focus, so the one shown is a
// binding that applies there; without a binding the text stands alone.
std::string Window::tooltip_for(int node) const {
    const Element* el = frame_.nodes[node].element;
    std::string text = el->tooltip_text();
    if (!el->tooltip_action_name().empty()) {
        auto chain = key_context_chain();
        if (auto k = app_.keymap().binding_for_action(el->tooltip_action_name(), chain))
            text += " (" + k->display() + ")";
    }
    return text;
}

// Text and position are fixed when the wait begins, because the node index may be stale when the
// timer fires. The tooltip therefore appears where the pointer was at the start.
void Window::start_tooltip(int node) {
    std::string text = tooltip_for(node);
    Point at = pointer_.value_or(Point{});
    tooltip_timer_ = app_.executors().foreground().after(tooltip_delay, [this, text, at] {
        tooltip_ = text;
        tooltip_at_ = at;
        request_redraw();
    });
}

std::optional<std::string> Window::tooltip_text() const { return tooltip_; }

// Empty unless the focused element takes text. The bounds are those of its descendant with the id
// "caret", or of the whole element when it has none.
std::optional<Bounds> Window::input_caret_bounds() const {
    int f = focused_node();
    if (f < 0 || !frame_.nodes[f].element->text_input_hooks()) return std::nullopt;
    for (std::size_t i = f + 1; i < frame_.nodes.size(); ++i) {
        // Descendants follow their parent in paint order until the subtree ends.
        int a = frame_.nodes[i].parent;
        while (a >= 0 && a != f) a = frame_.nodes[a].parent;
        if (a != f) break;
        if (frame_.nodes[i].element->element_id().text() == "caret")
            return frame_.nodes[i].element->layout.bounds;
    }
    return frame_.nodes[f].element->layout.bounds;
}

// The innermost element that sets a cursor wins; those without one let the search go on outward.
CursorStyle Window::cursor_at(Point p) const {
    for (int n : mouse_path(hit_test(p)))
        if (auto c = frame_.nodes[n].element->style_ref().cursor) return *c;
    return CursorStyle::Default;
}

// Keeps the pointer for draw(), may turn a drag candidate into a drag, then informs drag handlers,
// move listeners and finally hover.
void Window::mouse_move(const MouseMoveEvent& e) {
    pointer_ = e.position;
    // The distance must exceed 4: a move by (3, 2) is about 3.6 and does nothing, one by (4, 3) is
    // 5 and starts the drag. The candidate is then used up even if start() returns nothing, so a
    // refused drag is not tried again during this press.
    if (drag_candidate_ && e.pressed == MouseButton::Left && !drag_ &&
        std::hypot(e.position.x - drag_candidate_->from.x, e.position.y - drag_candidate_->from.y) >
            4) {
        if (auto start = drag_candidate_->start()) {
            drag_ = ActiveDrag{std::move(start->payload), std::move(start->preview), e.position};
            tooltip_timer_.cancel();
            tooltip_.reset();
        }
        drag_candidate_.reset();
    }
    if (drag_) {
        drag_->at = e.position;
        request_redraw();
        EventContext dcx(*this);
        std::any payload = drag_->payload;  // a handler may end the drag
        // Handlers of the matching type are called wherever the pointer is, so they must check the
        // position themselves.
        for (auto& node : frame_.nodes)
            for (const auto& h : node.element->drag_move_handlers())
                if (h.type == payload.type()) h.f(payload, e.position, dcx);
    }
    EventContext cx(*this);
    // Moves go to every element that listens, so drags keep working outside the start box.
    for (auto& node : frame_.nodes)
        for (auto& f : node.element->mouse_move_listeners()) f(e, cx);
    update_hover(e.position);
}

// Wheel listeners come first and can consume the event. Otherwise the innermost scrolling element
// whose offset really changes takes it.
void Window::scroll_wheel(const ScrollWheelEvent& e) {
    int hit = hit_test(e.position);
    auto path = mouse_path(hit);
    EventContext cx(*this);
    for (int n : path) {
        if (cx.propagation_stopped()) return;
        for (auto& f : frame_.nodes[n].element->wheel_listeners()) f(e, cx);
    }
    if (cx.propagation_stopped()) return;
    for (int n : path) {
        const Element* el = frame_.nodes[n].element;
        if (!el->wants_scroll() || !el->scroll_handle().valid()) continue;
        auto h = el->scroll_handle();
        Point o = h.offset();
        bool sx = el->style_ref().overflow_x == Overflow::Scroll;
        bool sy = el->style_ref().overflow_y == Overflow::Scroll;
        h.set_offset({sx ? o.x + e.delta.x : o.x, sy ? o.y + e.delta.y : o.y});
        // An offset that reads back unchanged means this element did not move, so the next one
        // outward gets its turn.
        if (!(h.offset() == o)) {
            request_redraw();
            return;
        }
    }
}

// A handler consumes the action unless it asks for propagation; the reset before each call keeps
// an earlier handler's wish from counting for the next. Actions that no element consumes go to the
// global handlers.
bool Window::dispatch_action(const Action& a) {
    ActionContext cx(*this, app_);
    for (int n : logical_path(key_origin())) {
        for (auto& h : frame_.nodes[n].element->action_handlers()) {
            if (h.type != a.type()) continue;
            cx.reset();
            h.f(a, cx);
            if (!cx.propagating()) return true;
        }
    }
    return app_.dispatch_global(a);
}

void Window::draw_pending_focus() {
    // Focus handed to an element that the next frame draws for the first time (an editor opened
    // by the previous key): draw it now, or the keys typed before that frame reach nothing.
    if (dirty_ && focused_.valid() && focused_node() < 0) draw();
}

// Tries four stages in order: capture listeners from the root inward, key bindings, key-down
// listeners outward, then plain text input. The first to take the key returns true; false means
// that nothing used it.
bool Window::key_down(const Keystroke& typed) {
    draw_pending_focus();
    {
        EventContext cx(*this);
        KeyDownEvent ev{typed};
        auto path = logical_path(key_origin());
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            for (auto& f : frame_.nodes[*it].element->key_down_capture_listeners()) f(ev, cx);
            if (cx.propagation_stopped()) return true;
        }
    }
    auto chain = key_context_chain();
    // A binding whose action nobody handles does not use up the key; the next resolved binding is
    // tried.
    for (const KeyBinding* b : app_.keymap().resolve(typed, chain))
        if (dispatch_action(*b->action)) return true;
    EventContext cx(*this);
    KeyDownEvent ev{typed};
    // The path is worked out again because the listeners and actions before may have moved the
    // focus.
    for (int n : logical_path(key_origin())) {
        for (auto& f : frame_.nodes[n].element->key_down_listeners()) f(ev, cx);
        if (cx.propagation_stopped()) return true;
    }
    // Characters typed with the secondary or Alt modifier are not inserted as text; Shift is not
    // tested, so capitals get through.
    if (typed.key_char && !typed.modifiers.secondary && !typed.modifiers.alt) {
        int f = focused_node();
        if (f >= 0 && frame_.nodes[f].element->text_input_hooks()) {
            frame_.nodes[f].element->text_input_hooks()->insert_text(*typed.key_char);
            return true;
        }
    }
    return false;
}

// Goes straight to the focused input, past bindings and key listeners. Without a focused text
// input the text is dropped.
void Window::insert_text(const std::string& text) {
    draw_pending_focus();
    int f = focused_node();
    if (f >= 0 && frame_.nodes[f].element->text_input_hooks())
        frame_.nodes[f].element->text_input_hooks()->insert_text(text);
}

void Window::ime_preedit(const std::string& text, std::size_t cursor) {
    draw_pending_focus();
    int f = focused_node();
    if (f >= 0 && frame_.nodes[f].element->text_input_hooks())
        frame_.nodes[f].element->text_input_hooks()->set_preedit(text, cursor);
}

// Uses the commit hook, not insert_text, so the input can tell the end of a composition from plain
// typing.
void Window::ime_commit(const std::string& text) {
    draw_pending_focus();
    int f = focused_node();
    if (f >= 0 && frame_.nodes[f].element->text_input_hooks())
        frame_.nodes[f].element->text_input_hooks()->commit(text);
}

}  // namespace zevadev::ui
