#pragma once

// The app a screenshot child draws with: the desktop platform, the component kit, the theme and
// the key bindings, and the start-up context over the data folder the child seeded.

#include <filesystem>
#include <memory>

#include "zevadev/app/deep_links.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/app/launch.hpp"
#include "zevadev/app/startup.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/platform.hpp"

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

}  // namespace zevadev::app::testing
