/*
 * Ties the toolkit's foreground queue to Qt's event loop and manages the windows from opening to
 * closing. A wake queues a pump, which runs the ready work, redraws what that work made dirty and
 * sets a timer for the next deadline. Observer lists are copied before they are called, so a
 * callback may add to them during the walk. Actions from menu items go to the active window, or
 * straight to the global handlers when there is none.
 */
#include "zevadev/ui/app.hpp"

#include "native_window.hpp"
#include "zevadev/platform/assert.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace zevadev::ui {

// An unknown slot gives transparent instead of an error, so a misspelt name shows up as something
// not drawn.
Rgba Theme::color(std::string_view slot) const {
    auto it = colors.find(slot);
    return it == colors.end() ? transparent() : to_rgba(it->second);
}

// Slots without a `dark` choice, such as `highlight` and the tooltip pair, have the same colour in
// both modes.
Theme Theme::defaults(Appearance mode) {
    Theme t;
    t.mode = mode;
    bool dark = mode == Appearance::Dark;
    t.set("background", dark ? rgb(19, 20, 18) : rgb(255, 255, 255));
    t.set("surface", dark ? rgb(30, 36, 26) : rgb(241, 242, 239));
    t.set("border", dark ? rgb(45, 46, 44) : rgb(212, 213, 210));
    t.set("text", dark ? rgb(236, 236, 232) : rgb(31, 31, 31));
    t.set("muted_text", dark ? rgb(150, 150, 146) : rgb(110, 110, 106));
    t.set("highlight", rgb(59, 130, 246));
    t.set("danger", rgb(234, 60, 51));
    t.set("danger_button", rgb(220, 38, 38));
    t.set("danger_button.hover", rgb(185, 28, 28));
    t.set("danger_button.foreground", rgb(255, 255, 255));
    t.set("overlay", dark ? rgb(0, 0, 0, 0.65f) : rgb(0, 0, 0, 0.5f));
    t.set("tooltip_background", rgb(31, 31, 31));
    t.set("tooltip_text", rgb(255, 255, 255));
    t.set("popover", dark ? rgb(30, 36, 26) : rgb(255, 255, 255));
    return t;
}

// The Qt side of the event loop: runs foreground work when woken and arms a timer for the next
// due timer.
struct App::Loop {
    // Single-shot, because each pump works out the next deadline afresh. The connection ends with
    // the timer, which is a member, so the captured `this` cannot outlive it.
    explicit Loop(App& a) : app(a) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this] { pump(); });
    }
    // The order matters: work can dirty windows, and both work and drawing can add timers, so the
    // next deadline is read last.
    void pump() {
        app.executors_.foreground().run_ready();
        app.flush_redraws();
        if (auto next = app.executors_.foreground().next_timer()) {
            // An overdue timer gives a negative wait, which is raised to 0 and so fires on the
            // next turn of the loop. The cast drops fractions: 2.7 ms left becomes 2, and the pump
            // that follows arms the timer again for the rest.
            auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(*next - app.clock().now());
            timer.start(static_cast<int>(std::max<long long>(0, wait.count())));
        }
    }
    App& app;
    QTimer timer;
};

// `theme_` is initialised from `platform_`, so the platform must not be null and must be declared
// before the theme in the class. A null clock is replaced by the system clock.
App::App(std::unique_ptr<Platform> platform, std::shared_ptr<Clock> clock, unsigned threads)
    : platform_(std::move(platform)),
      executors_(clock ? clock : std::make_shared<SystemClock>(), threads),
      theme_(Theme::defaults(platform_->appearance())) {
    // Posted, so that observers run from the loop and never inside a platform callback.
    platform_->watch_system(
        [this](Appearance a) {
            executors_.foreground().post([this, a] {
                // Only the mode changes here; the colours stay unless an observer sets them.
                // Windows are refreshed after the observers so that they redraw with the result.
                theme_.mode = a;
                for (auto& cb : std::vector(appearance_observers_)) cb(*this, a);
                refresh_windows();
            });
        },
        [this] {
            executors_.foreground().post([this] {
                for (auto& cb : std::vector(resume_observers_)) cb(*this);
            });
        });
}

App::~App() {
    // Windows hold a reference to this App, so they go first, while its other members still exist.
    windows_.clear();
    // Work still queued may point at windows; drop it unrun.
    executors_.foreground().set_waker(nullptr);
}

// The queued call runs the pump on the timer's thread whichever thread wakes it, and a wake during
// a pump does not re-enter it. With the timer as context object, Qt drops calls still queued once
// the timer is destroyed.
void App::install_waker() {
    loop_ = std::make_unique<Loop>(*this);
    executors_.foreground().set_waker([this] {
        QMetaObject::invokeMethod(
            &loop_->timer, [this] { loop_->pump(); }, Qt::QueuedConnection);
    });
}

int App::run(std::function<void(App&)> on_launched) {
    running_ = true;
    install_waker();
    if (on_launched) on_launched(*this);
    // Picks up work posted before the waker was installed, which would otherwise wait for some
    // later wake.
    loop_->pump();
    int status = QCoreApplication::exec();
    running_ = false;
    return status;
}

// Collects the built-in bindings and adds them to the keymap in one call. The key texts are
// constants, so one that does not parse is a programming error and asserts.
void App::init_component_kit() {
    std::vector<KeyBinding> kit;
    auto add = [&](std::string_view keys, std::unique_ptr<Action> a, std::string_view ctx) {
        auto b = KeyBinding::make(keys, std::move(a), ctx);
        ZV_ASSERT(b.has_value(), "kit key binding does not parse");
        kit.push_back(std::move(*b));
    };
    using namespace input;
    // The same key may appear under several contexts: "enter" is `Enter` in "Input" but
    // `menu::Confirm` in "Menu".
    add("backspace", std::make_unique<Backspace>(), "Input");
    add("delete", std::make_unique<Delete>(), "Input");
    add("left", std::make_unique<Left>(), "Input");
    add("right", std::make_unique<Right>(), "Input");
    add("shift-left", std::make_unique<SelectLeft>(), "Input");
    add("shift-right", std::make_unique<SelectRight>(), "Input");
    add("home", std::make_unique<Home>(), "Input");
    add("end", std::make_unique<End>(), "Input");
    add("up", std::make_unique<Up>(), "Input");
    add("down", std::make_unique<Down>(), "Input");
    add("secondary-a", std::make_unique<SelectAll>(), "Input");
    add("secondary-c", std::make_unique<Copy>(), "Input");
    add("secondary-x", std::make_unique<Cut>(), "Input");
    add("secondary-v", std::make_unique<Paste>(), "Input");
    add("secondary-z", std::make_unique<Undo>(), "Input");
    add("secondary-shift-z", std::make_unique<Redo>(), "Input");
    add("enter", std::make_unique<Enter>(), "Input");
    add("shift-enter", std::make_unique<Newline>(), "Input");
    add("escape", std::make_unique<menu::Cancel>(), "Modal");
    add("escape", std::make_unique<menu::Cancel>(), "Menu");
    add("escape", std::make_unique<menu::Cancel>(), "Popover");
    add("up", std::make_unique<menu::SelectPrev>(), "Menu");
    add("down", std::make_unique<menu::SelectNext>(), "Menu");
    add("enter", std::make_unique<menu::Confirm>(), "Menu");
    add("right", std::make_unique<menu::SelectChild>(), "Menu");
    add("left", std::make_unique<menu::SelectParent>(), "Menu");
    keymap_.add_bindings(std::move(kit));
}

// The App owns the new window; the returned pointer is good until that window is closed.
std::expected<Window*, std::string> App::open_window(WindowOptions options,
                                                     std::function<AnyView(Window&)> build) {
    auto w = std::make_unique<Window>(*this, std::move(options));
    Window* raw = w.get();
    if (platform_->native_windows()) {
        auto native = make_native_window(*raw);
        // The window is not in `windows_` yet, so a failure here destroys it and leaves the App as
        // it was.
        if (!native) return std::unexpected(std::string("the platform could not create a window"));
        raw->set_native(std::move(native));
    }
    // Listed before `build` runs, so the builder already finds it in `windows()`. Moving the owner
    // does not move the window, so `raw` stays valid.
    windows_.push_back(std::move(w));
    if (build) raw->set_root(build(*raw));
    if (raw->options().focus) activate(raw);
    raw->draw();
    if (raw->native()) raw->native()->request_update();
    return raw;
}

std::vector<Window*> App::windows() const {
    std::vector<Window*> out;
    for (const auto& w : windows_) out.push_back(w.get());
    return out;
}

void App::activate(Window* w) {
    if (w && w->native()) w->native()->activate();
    window_became_active(w);
}

// Reporting the window that is already active does nothing, so observers hear only real changes.
void App::window_became_active(Window* w) {
    if (!w || active_ == w) return;
    active_ = w;
    for (auto& cb : std::vector(activation_observers_)) cb(*this, *w);
}

// A pointer that is not in the list is ignored. The window leaves the list and `active_` before it
// is destroyed, and the observers run last, when `windows()` no longer shows it. With A, B and C
// open and C active, closing C makes B active.
void App::close_window(Window* w) {
    auto it =
        std::find_if(windows_.begin(), windows_.end(), [w](const auto& p) { return p.get() == w; });
    if (it == windows_.end()) return;
    std::unique_ptr<Window> closing = std::move(*it);
    windows_.erase(it);
    if (active_ == w) active_ = windows_.empty() ? nullptr : windows_.back().get();
    if (closing->native()) closing->native()->close();
    closing.reset();
    for (auto& cb : std::vector(closed_observers_)) cb(*this);
}

// Only the first call starts the hooks. Futures are shared because a plain one cannot be copied
// into the pool task.
void App::quit() {
    if (quitting_) return;
    quitting_ = true;
    std::vector<std::shared_future<void>> futures;
    for (auto& hook : quit_hooks_) futures.push_back(hook().share());
    // Await the hooks on the pool so the UI thread keeps running their foreground parts.
    executors_
        .spawn(
            [futures] {
                // `wait` does not rethrow, so a hook that failed does not stop the others from
                // being awaited.
                for (const auto& f : futures) f.wait();
            },
            [this] {
                quit_finished_ = true;
                if (running_) QCoreApplication::quit();
            })
        .detach();
}

bool App::dispatch_global(const Action& a) {
    // Searched from the newest, so the last handler registered for a type hides earlier ones, and
    // just one runs.
    for (auto it = global_handlers_.rbegin(); it != global_handlers_.rend(); ++it)
        if (it->type == a.type()) {
            it->f(a, *this);
            return true;
        }
    return false;
}

bool App::dispatch_menu_item(const MenuItem& item) {
    if (item.separator || item.action.empty()) return false;
    auto action = ActionRegistry::global().build(item.action);
    if (!action) return false;
    bool handled = active_ ? active_->dispatch_action(**action) : dispatch_global(**action);
    // Draws the handler's changes now instead of at the next pump.
    flush_redraws();
    return handled;
}

void App::flush_redraws() {
    // `windows()` returns a copy, so a window opened while another draws does not upset this loop.
    // Native windows are asked to update; headless ones draw on the spot.
    for (auto* w : windows())
        if (w->dirty()) {
            if (w->native())
                w->native()->request_update();
            else
                w->draw();
        }
}

void App::refresh_windows() {
    for (auto* w : windows()) w->request_redraw();
}

}  // namespace zevadev::ui
