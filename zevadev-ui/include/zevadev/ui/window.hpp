#pragma once

// A window: its root view, the frame last drawn, focus, hover, the modal stack, overlays and
// the routing of input through the frame.
//
// Design notes
// - Frame cycle: `draw` renders the root view (and every embedded view) into a fresh element
//   tree, lays it out, lays out overlays and modals above it, records a flat node list in paint
//   order, then ends the element-state generation. The old frame (with its listeners) is
//   dropped only after the new one is complete, so handlers never see a half-built frame.
// - Any drawn view that notifies marks the window dirty; the app draws dirty windows when the
//   foreground queue is empty (the harness after every step). The dirty flag is cleared when a
//   frame starts and views are observed as soon as they render, so a change made while the
//   frame lays out (a table hearing its visible range) still gets a frame of its own.
// - Pointer states: idle -> pressed (`mouse_down`, a drag source remembered) -> dragging (moved
//   more than 4 px with a source whose start gave a payload) -> idle on release: a drop to the
//   innermost element accepting the payload's type, or a click when no drag started.
// - Node parents: `parent` is the logical parent (an overlay's is its trigger, a modal's is the
//   root) and carries key contexts, action handlers and focus; `mouse_parent` stops at overlay
//   and modal roots so that a press inside a popover does not reach the trigger.
// - Modal stack: the top modal takes the keyboard: while the focus is outside it, keystrokes
//   and actions start at the modal's root. Escape there dispatches `menu::Cancel`, which runs
//   the modal's cancel and pops it.

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/element_state.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/key_context.hpp"
#include "zevadev/ui/view.hpp"

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zevadev::ui {

class App;
class TextMeasurer;

struct WindowOptions {
    std::string app_id;
    std::string title;
    std::optional<Bounds> bounds;
    Size min_size;
    bool transparent_titlebar = false;
    Point window_controls_position;
    bool focus = true, show = true, movable = true, resizable = true, minimizable = true;
};

// One pushed modal; never reused within a window.
struct ModalHandle {
    std::uint64_t id = 0;
    friend bool operator==(const ModalHandle&, const ModalHandle&) = default;
};

struct FrameNode {
    Element* element = nullptr;
    int parent = -1;
    int mouse_parent = -1;
    int layer = 0;  // 0 main tree, then overlays, modals and the tooltip
    float opacity = 1;
    bool hovered = false;
    bool group_hovered = false;
    bool focused = false;
    bool passive = false;  // drawn but never hit (tooltip, drag preview)
};

struct Frame {
    std::unique_ptr<Element> root;
    std::vector<std::unique_ptr<Element>> layers;            // modal backdrops and the tooltip
    std::vector<FrameNode> nodes;                            // paint order
    std::vector<std::shared_ptr<detail::EntityCore>> views;  // drawn this frame
};

class Window {
public:
    Window(App& app, WindowOptions options);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    App& app() { return app_; }
    const WindowOptions& options() const { return options_; }
    Bounds bounds() const { return bounds_; }
    Size size() const { return bounds_.size; }
    // Resizes, never below the minimum size.
    void resize(Size s);
    void set_title(std::string t);
    // Minimises, or maximises and restores, the native window (nothing headless).
    void minimize();
    void toggle_zoom();

    void set_root(AnyView root);
    const AnyView& root() const { return root_; }

    // rem size in px (16 × zoom / 10); a change redraws.
    void set_rem_size(double px);
    double rem_size() const { return rem_px_; }

    void request_redraw();
    bool dirty() const { return dirty_; }
    void draw();
    const Frame& frame() const { return frame_; }
    std::uint64_t frame_count() const { return frame_count_; }
    // Whether the last frame drew a spinning element (and so asked for the next frame).
    bool animating() const { return animation_timer_.valid(); }
    ElementStateStore& element_state() { return element_state_; }

    // ---- focus ----
    void focus(const FocusHandle& h);
    void blur();
    const FocusHandle& focused() const { return focused_; }
    bool is_focused(const FocusHandle& h) const { return focused_.valid() && focused_ == h; }
    // Key contexts from the root to the focused element (or the top modal's root).
    std::vector<KeyContext> key_context_chain() const;

    // ---- modal stack ----
    // The handle names this modal alone, so an owner that finishes late closes only its own.
    ModalHandle push_modal(AnyView view, std::function<void()> on_cancel = {});
    bool is_modal_open(ModalHandle handle) const;
    // Removes that modal (without running its cancel) wherever it is in the stack; false when
    // it is no longer open.
    bool close_modal(ModalHandle handle);
    // Runs the top modal's cancel and removes it.
    void cancel_modal();
    void pop_modal();
    std::size_t modal_count() const { return modals_.size(); }

    // ---- input ----
    void mouse_down(const MouseDownEvent& e);
    void mouse_up(const MouseUpEvent& e);
    void mouse_move(const MouseMoveEvent& e);
    void scroll_wheel(const ScrollWheelEvent& e);
    // Bindings first (most preferred first, moving on while every handler propagates), then
    // key-down listeners, then the typed character into the focused text input.
    bool key_down(const Keystroke& typed);
    bool dispatch_action(const Action& a);
    void insert_text(const std::string& text);
    void ime_preedit(const std::string& text, std::size_t cursor);
    void ime_commit(const std::string& text);

    std::optional<std::string> tooltip_text() const;
    // Where the focused text input's caret is (for the input method's candidate window).
    std::optional<Bounds> input_caret_bounds() const;
    // The cursor of the innermost element under the point that sets one.
    CursorStyle cursor_at(Point p) const;
    // The payload of the drag in progress, if any.
    const std::any* drag_payload() const { return drag_ ? &drag_->payload : nullptr; }

    void set_native(std::unique_ptr<class NativeSurface> n);
    NativeSurface* native() const { return native_.get(); }
    TextMeasurer& text_measurer();

private:
    void record(Element& e, int parent, int mouse_parent, int layer, float opacity);
    void expand(Element& e, const std::string& path);
    int hit_test(Point p) const;
    std::vector<int> mouse_path(int node) const;
    std::vector<int> logical_path(int node) const;
    int focused_node() const;
    void draw_pending_focus();
    int key_origin() const;
    void update_hover(Point p);
    void start_tooltip(int node);
    std::string tooltip_for(int node) const;

    App& app_;
    WindowOptions options_;
    Bounds bounds_;
    AnyView root_;
    double rem_px_ = 16;
    bool dirty_ = true;
    bool drawing_ = false;
    Frame frame_;
    std::uint64_t frame_count_ = 0;
    ElementStateStore element_state_;
    std::vector<Subscription> view_subscriptions_, building_subscriptions_;
    std::vector<std::shared_ptr<detail::EntityCore>> frame_building_views_;
    FocusHandle focused_;

    struct Modal {
        AnyView view;
        std::function<void()> on_cancel;
        FocusHandle previous_focus;
        ModalHandle handle;
    };
    std::vector<Modal> modals_;
    std::uint64_t modal_serial_ = 0;
    std::vector<int> modal_roots_;

    struct Press {
        std::string path;
        std::vector<std::string> chain;
        MouseDownEvent event;
        Instant at{};
    };
    std::optional<Press> press_;
    std::optional<Press> last_press_;
    std::optional<Point> pointer_;
    std::vector<std::string> hovered_paths_;

    struct DragCandidate {
        std::function<std::optional<Element::DragStart>()> start;
        Point from;
    };
    std::optional<DragCandidate> drag_candidate_;
    struct ActiveDrag {
        std::any payload;
        std::shared_ptr<AnyView> preview;
        Point at;
    };
    std::optional<ActiveDrag> drag_;

    std::string tooltip_path_;
    std::optional<std::string> tooltip_;
    Point tooltip_at_;
    Task tooltip_timer_;
    Task animation_timer_;

    std::unique_ptr<NativeSurface> native_;
    std::unique_ptr<TextMeasurer> measurer_;
};

// The native side of a window (a Qt window in the desktop build).
class NativeSurface {
public:
    virtual ~NativeSurface() = default;
    virtual void request_update() = 0;
    virtual void set_title(const std::string& t) = 0;
    virtual void activate() = 0;
    virtual void minimize() = 0;
    virtual void toggle_maximized() = 0;
    virtual void close() = 0;
};

}  // namespace zevadev::ui
