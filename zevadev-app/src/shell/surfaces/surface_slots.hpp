#pragma once

// The surface slot of the shell's content area. The surface chosen by the shell's state lives
// in the window's element state under the slot's id ("enrichments-page", "integrations-page",
// "interfaces-hub", "interface-<id>", "version-control-page", "settings-page"): it is made from
// the shell's current state the first time the slot is drawn, handed back on later frames and
// released by the first frame drawn without it, so coming back starts afresh. While it lives,
// every change of the surface redraws the shell.

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

class Shell;
struct SurfaceWorkspace;

// What a surface receives of the shell's open workspace (empty without one).
SurfaceWorkspace surface_workspace(const Shell& shell);

// The element of the active surface (any code other than 0 to 4 is settings).
ui::Element render_surface_slot(Shell& shell, ui::ViewContext<Shell>& cx);

}  // namespace zevadev::app
