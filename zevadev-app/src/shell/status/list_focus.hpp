#pragma once

// The window's one focused list row: a row registers so that the pointer moving over it focuses
// it (outside a drag), and its list's container registers so that leaving it or scrolling over
// it clears that list's focus, never another list's.

#include <cstddef>
#include <string>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"

namespace zevadev::app {

class Shell;

// `row` as row `position` of list `list`; the shell redraws only when the focus changed.
ui::Element list_focus_row(ui::Element row, std::string list, std::size_t position,
                           ui::WeakEntity<Shell> self);
// `container` as the container of list `list`.
ui::Element list_focus_container(ui::Element container, std::string list,
                                 ui::WeakEntity<Shell> self);

}  // namespace zevadev::app
