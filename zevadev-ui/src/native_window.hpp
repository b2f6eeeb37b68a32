#pragma once

#include "zevadev/ui/window.hpp"

#include <memory>

namespace zevadev::ui {

// A Qt window showing a toolkit window: paints its frame and turns Qt input into its events.
std::unique_ptr<NativeSurface> make_native_window(Window& window);

}  // namespace zevadev::ui

class QImage;
namespace zevadev::ui {
// The window's pixels as the display server shows them (for screenshot checks); a null image
// for windows without a native surface.
QImage grab_native_window(Window& window);
}  // namespace zevadev::ui
