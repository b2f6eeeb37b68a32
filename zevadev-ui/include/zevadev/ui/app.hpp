#pragma once

// The application object: windows, executors, the keymap and app-level action handlers, quit
// hooks, and the platform it talks to.
//
// Design notes
// - States: created -> running (`run`) -> quitting (`quit`: every quit hook's future awaited on
//   the pool) -> stopped. Window-closed observers run after a window is gone from `windows()`.
// - Redraws are coalesced: notifications mark windows dirty, and `flush_redraws` draws each
//   dirty window once (the event loop calls it after running foreground work).

#include "zevadev/ui/action.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/keymap.hpp"
#include "zevadev/ui/platform.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/view.hpp"
#include "zevadev/ui/window.hpp"

#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

namespace zevadev::ui {

// The global theme: named colour slots the program may overwrite.
struct Theme {
    Appearance mode = Appearance::Light;
    std::map<std::string, Hsla, std::less<>> colors;
    Rgba color(std::string_view slot) const;
    void set(std::string slot, Rgba c) { colors[std::move(slot)] = to_hsla(c); }
    static Theme defaults(Appearance mode);
};

class App {
public:
    App(std::unique_ptr<Platform> platform, std::shared_ptr<Clock> clock = {},
        unsigned background_threads = 4);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Platform& platform() { return *platform_; }
    Executors& executors() { return executors_; }
    const Clock& clock() const { return executors_.clock(); }
    Keymap& keymap() { return keymap_; }
    Theme& theme() { return theme_; }

    // Installs the kit's own key bindings (text input, menus, modals). Call before the program's.
    void init_component_kit();

    // Runs the event loop (a QApplication must exist): `on_launched` first, then until quit.
    int run(std::function<void(App&)> on_launched);

    std::expected<Window*, std::string> open_window(WindowOptions options,
                                                    std::function<AnyView(Window&)> build);
    std::vector<Window*> windows() const;
    Window* active_window() const { return active_; }
    void activate(Window* w);
    // The desktop made `w` active: record it and tell the observers, without raising it again.
    void window_became_active(Window* w);
    void close_window(Window* w);
    void on_window_closed(std::function<void(App&)> cb) {
        closed_observers_.push_back(std::move(cb));
    }
    // Runs when a window becomes the active one (by the program or by the desktop).
    void on_window_activated(std::function<void(App&, Window&)> cb) {
        activation_observers_.push_back(std::move(cb));
    }

    void on_reopen(std::function<void(App&)> cb) { reopen_ = std::move(cb); }
    void reopen() {
        if (reopen_) reopen_(*this);
    }
    void on_open_urls(std::function<void(App&, std::vector<std::string>)> cb) {
        open_urls_ = std::move(cb);
    }
    void open_urls(std::vector<std::string> urls) {
        if (open_urls_) open_urls_(*this, std::move(urls));
    }

    // The desktop's appearance changed (the theme mode is updated and windows redrawn first).
    void on_appearance_changed(std::function<void(App&, Appearance)> cb) {
        appearance_observers_.push_back(std::move(cb));
    }
    // The system resumed from sleep.
    void on_resumed(std::function<void(App&)> cb) { resume_observers_.push_back(std::move(cb)); }

    void on_quit(std::function<std::future<void>()> hook) {
        quit_hooks_.push_back(std::move(hook));
    }
    // Runs the quit hooks, awaits their futures, then stops the loop.
    void quit();
    bool quit_finished() const { return quit_finished_; }

    template <class A>
    void on_action(std::function<void(const A&, App&)> f) {
        global_handlers_.push_back({typeid(A), [f = std::move(f)](const Action& a, App& app) {
                                        f(static_cast<const A&>(a), app);
                                    }});
    }
    // Offers the action to the app-level handlers, latest first; true when one took it.
    bool dispatch_global(const Action& a);

    // Hands the application menus to the platform; a picked item comes back through
    // `dispatch_menu_item`.
    void set_menus(std::vector<Menu> menus) { platform_->set_menus(std::move(menus)); }
    // Dispatches the item's action to the active window (or the app-level handlers).
    bool dispatch_menu_item(const MenuItem& item);

    // One application-wide value of type T, made on first use and dropped with the app;
    // `global_if` does not make it.
    template <class T>
    T& global() {
        auto& slot = globals_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }
    template <class T>
    T* global_if() {
        auto it = globals_.find(std::type_index(typeid(T)));
        return it == globals_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // Draws every dirty window once.
    void flush_redraws();
    // Asks every window for a new frame (after a theme change).
    void refresh_windows();

private:
    struct GlobalHandler {
        std::type_index type;
        std::function<void(const Action&, App&)> f;
    };
    void install_waker();

    std::unique_ptr<Platform> platform_;
    Executors executors_;
    Keymap keymap_;
    Theme theme_;
    std::vector<std::unique_ptr<Window>> windows_;
    Window* active_ = nullptr;
    std::vector<std::function<void(App&)>> closed_observers_;
    std::vector<std::function<void(App&, Window&)>> activation_observers_;
    std::function<void(App&)> reopen_;
    std::function<void(App&, std::vector<std::string>)> open_urls_;
    std::vector<std::function<std::future<void>()>> quit_hooks_;
    bool quitting_ = false;
    bool quit_finished_ = false;
    bool running_ = false;
    std::vector<GlobalHandler> global_handlers_;
    std::vector<std::function<void(App&, Appearance)>> appearance_observers_;
    std::vector<std::function<void(App&)>> resume_observers_;
    struct Loop;
    std::unique_ptr<Loop> loop_;
    std::map<std::type_index, std::shared_ptr<void>> globals_;  // dropped first
};

}  // namespace zevadev::ui
