#pragma once

// Input events as elements see them, and the handles that tie state to elements across frames
// (focus, scrolling).

#include "zevadev/ui/geometry.hpp"
#include "zevadev/ui/keystroke.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zevadev::ui {

class Window;
class App;

enum class MouseButton : std::uint8_t { Left, Right, Middle };
enum class DispatchPhase : std::uint8_t { Capture, Bubble };

struct MouseDownEvent {
    Point position;
    MouseButton button = MouseButton::Left;
    Modifiers modifiers;
    int click_count = 1;
};
struct MouseUpEvent {
    Point position;
    MouseButton button = MouseButton::Left;
    Modifiers modifiers;
    int click_count = 1;
};
// A press and release on the same element.
struct ClickEvent {
    MouseDownEvent down;
    MouseUpEvent up;
    int click_count() const { return up.click_count; }
};
struct MouseMoveEvent {
    Point position;
    std::optional<MouseButton> pressed;
    Modifiers modifiers;
};
struct ScrollWheelEvent {
    Point position;
    Point delta;  // pixels; positive y scrolls the content up (towards its end)
    Modifiers modifiers;
};
struct KeyDownEvent {
    Keystroke keystroke;
};

class EventContext {
public:
    explicit EventContext(Window& w) : window_(w) {}
    Window& window() { return window_; }
    void stop_propagation() { stopped_ = true; }
    bool propagation_stopped() const { return stopped_; }

private:
    Window& window_;
    bool stopped_ = false;
};

// Given to action handlers. A handler that does not act calls propagate(), so that handlers
// further out (and then the next matching binding) see the action.
class ActionContext {
public:
    ActionContext(Window& w, App& a) : window_(w), app_(a) {}
    Window& window() { return window_; }
    App& app() { return app_; }
    void propagate() { propagate_ = true; }
    bool propagating() const { return propagate_; }
    void reset() { propagate_ = false; }

private:
    Window& window_;
    App& app_;
    bool propagate_ = false;
};

// Identifies a focusable element across frames. Copies name the same focus target.
class FocusHandle {
public:
    static FocusHandle make() {
        FocusHandle h;
        h.id_ = std::make_shared<int>(0);
        return h;
    }
    bool valid() const { return id_ != nullptr; }
    const void* id() const { return id_.get(); }
    friend bool operator==(const FocusHandle& a, const FocusHandle& b) { return a.id_ == b.id_; }

private:
    std::shared_ptr<int> id_;
};

// The scroll position of a scrolling element, shared with whoever wants to move it.
class ScrollHandle {
public:
    struct State {
        Point offset;     // how far the content is scrolled, >= 0
        Size content;     // size of the content as last laid out
        Bounds viewport;  // the element's box as last laid out
        std::optional<double> pending_reveal_top, pending_reveal_bottom;
    };
    static ScrollHandle make() {
        ScrollHandle h;
        h.state_ = std::make_shared<State>();
        return h;
    }
    bool valid() const { return state_ != nullptr; }
    Point offset() const { return state_->offset; }
    Size content_size() const { return state_->content; }
    Bounds viewport() const { return state_->viewport; }
    void set_offset(Point p) {
        state_->offset = p;
        clamp();
    }
    // Scrolls the least so that the vertical span [top, bottom) of the content is visible.
    void reveal_y(double top, double bottom) {
        double h = state_->viewport.size.height;
        if (top < state_->offset.y)
            state_->offset.y = top;
        else if (bottom > state_->offset.y + h)
            state_->offset.y = bottom - h;
        clamp();
    }
    void reveal_x(double left, double right, double leading = 0) {
        double w = state_->viewport.size.width - leading;
        if (left < state_->offset.x)
            state_->offset.x = left;
        else if (right > state_->offset.x + w)
            state_->offset.x = right - w;
        clamp();
    }
    void clamp() {
        double mx = std::max(0.0, state_->content.width - state_->viewport.size.width);
        double my = std::max(0.0, state_->content.height - state_->viewport.size.height);
        state_->offset.x = std::clamp(state_->offset.x, 0.0, mx);
        state_->offset.y = std::clamp(state_->offset.y, 0.0, my);
    }
    State& state() const { return *state_; }
    friend bool operator==(const ScrollHandle& a, const ScrollHandle& b) {
        return a.state_ == b.state_;
    }

private:
    std::shared_ptr<State> state_;
};

}  // namespace zevadev::ui
