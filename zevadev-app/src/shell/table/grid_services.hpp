#pragma once

// What the grid's own background jobs (select all, boolean toggles, row refreshes) need: the
// executors, the open workspace and the access they run under. Set by the view that owns the
// grid; copied into each job, so a job keeps what it uses alive.

#include <memory>

#include "zevadev/desktop_runtime/command/command_frame.hpp"

namespace zevadev::ui {
class Executors;
}

namespace zevadev::app {

struct GridServices {
    ui::Executors* executors = nullptr;  // the App's, which outlives every grid
    desktop_runtime::OpenWorkspace workspace;
    std::shared_ptr<const desktop_runtime::AccessState> access;
};

}  // namespace zevadev::app
