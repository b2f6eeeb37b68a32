#pragma once

#include "zevadev/ui/window.hpp"

#include <memory>

namespace zevadev::ui {

// A Qt window showing a toolkit window: paints its frame and turns Qt input into its events.
std::unique_ptr<NativeSurface> make_native_window(Window& window);

}  // namespace zevadev::ui
