#pragma once

// Headless driving of the toolkit for tests (QT_QPA_PLATFORM=offscreen, a QApplication made by
// the test binary): a fake clock and platform, frames read as records of id path, bounds, text,
// tooltip and flags, and input by element id. No pixels.

#include "zevadev/ui/app.hpp"
#include "zevadev/ui/fake_platform.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::ui {

struct ElementRecord {
    std::string path;  // "shell/grid/row:3"
    std::string id;    // last id of the path
    Bounds bounds;
    std::string text;  // the element's text, or its descendants' texts joined
    std::string tooltip;
    std::string description;  // the element's undrawn descriptive text
    bool disabled = false, selected = false, focused = false, hovered = false, checked = false;
};

class TestHarness {
public:
    TestHarness();
    ~TestHarness();

    App& app() { return *app_; }
    FakePlatform& platform() { return *platform_; }
    FakeClock& clock() { return *clock_; }

    Window& open_window(AnyView root, Size size = {1280, 820});
    Window& window();

    // Draws dirty windows; run_until_idle also runs foreground and background work (and the
    // timers the fake clock has reached) until nothing is left.
    void draw();
    void run_until_idle();
    void advance_clock(Duration d);

    std::vector<ElementRecord> elements() const;
    std::optional<ElementRecord> find(std::string_view id) const;
    std::optional<ElementRecord> find_suffix(std::string_view path_suffix) const;
    std::optional<ElementRecord> find_text(std::string_view text) const;
    std::vector<ElementRecord> find_prefix(std::string_view id_prefix) const;
    // The commands a drawn canvas element recorded this frame; none when no such canvas is drawn.
    std::optional<std::vector<CanvasCommand>> canvas(std::string_view id) const;

    // Input by element id (at the centre of the element); false when no such element is drawn.
    bool click(std::string_view id, MouseButton b = MouseButton::Left, Modifiers m = {});
    bool double_click(std::string_view id);
    void click_at(Point p, MouseButton b = MouseButton::Left, Modifiers m = {});
    bool hover(std::string_view id);
    void move_to(Point p);
    bool drag(std::string_view id, Point to);
    bool scroll(std::string_view id, Point delta);
    // Types each character as its keystroke (so bindings see it), then as text.
    void type(std::string_view text);
    // Sends one keystroke text ("secondary-k") through the keymap as a keyboard would type it
    // ("secondary-+" arrives as Ctrl+Shift+=); true when something took it.
    bool keystroke(std::string_view text);
    bool dispatch(std::string_view action_name);
    // IME composition delivered as Qt input-method events.
    void ime_preedit(const std::string& text);
    void ime_commit(const std::string& text);

private:
    std::shared_ptr<FakeClock> clock_;
    FakePlatform* platform_ = nullptr;
    std::unique_ptr<App> app_;
    Window* window_ = nullptr;
};

}  // namespace zevadev::ui
