#pragma once

#include <memory>
#include <optional>
#include <string>

#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/regional_settings.hpp"

namespace zevadev::app {

// What every surface receives of the open workspace; empty without one.
struct SurfaceWorkspace {
    std::optional<desktop_runtime::OpenWorkspace> store;  // the shared store handles
    std::shared_ptr<desktop_runtime::AccessState> access;
    std::string name;
    std::string time_zone = "UTC";  // the regional zone that day boundaries follow
    // The regional week start; absent while the shell holds none, when calendars start their
    // weeks on the locale's first day.
    std::optional<model::WeekStart> week_start;
};

}  // namespace zevadev::app
