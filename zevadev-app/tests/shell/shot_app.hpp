#pragma once

// The app a screenshot child draws with: the desktop platform, the component kit, the theme and
// the key bindings, and the start-up context over the data folder the child seeded.

#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "xvfb_shot.hpp"

#include "zevadev/app/deep_links.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/app/launch.hpp"
#include "zevadev/app/startup.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/platform.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app::testing {

struct ShotApp {
    ui::App* app = nullptr;  // lives until the child process ends
    std::shared_ptr<StartupContext> startup;
};

inline ShotApp start_shot_app(const std::filesystem::path& folder) {
    ShotApp shot;
    shot.app = new ui::App(ui::make_desktop_platform());
    shot.app->init_component_kit();
    apply_theme(*shot.app);
    bind_keys(*shot.app);
    shot.startup = std::make_shared<StartupContext>();
    shot.startup->data_folder = folder;
    shot.startup->links = std::make_shared<LinkHandlerState>();
    return shot;
}

// The child of a screenshot of one view: a window of `size` showing `make()`, a few turns of the
// loop to map and paint it, then the screen saved as `png`.
[[noreturn]] inline void shoot_view_and_exit(const std::filesystem::path& png, std::string title,
                                             ui::Size size, std::function<ui::AnyView()> make) {
    zevadev::testing::TempDir dir;
    auto [app, startup] = start_shot_app(dir.path() / "app.zevadev.desktop");
    app->run([&](ui::App& a) {
        ui::WindowOptions options;
        options.title = title;
        options.bounds = ui::Bounds{{0, 0}, size};
        auto w = a.open_window(options, [&](ui::Window&) { return make(); });
        if (!w) std::_Exit(2);
        auto* poll = new QTimer();
        auto turns = std::make_shared<int>(0);
        QObject::connect(poll, &QTimer::timeout, [png, turns] {
            if (++*turns < 25) return;
            save_screen_and_exit(png);
        });
        poll->start(20);
    });
    std::_Exit(3);
}

}  // namespace zevadev::app::testing
