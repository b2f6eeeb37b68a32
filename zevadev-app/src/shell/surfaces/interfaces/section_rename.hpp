#pragma once

// The section header's "Rename" dialog, on the window's modal layer: an input holding the
// section's title; "Rename" (or Enter) hands the trimmed text, the empty text included, to the
// dashboard's rename and closes the dialog whatever the rename's outcome; "Cancel" or Escape
// close it with no change.
//
// Element ids: "interface-section-rename", "interface-section-rename-body",
// "interface-section-rename-name", "interface-section-rename-cancel",
// "interface-section-rename-save".

#include <functional>
#include <string>

#include "zevadev/ui/window.hpp"

namespace zevadev::app {

struct DashboardEdit;

// Runs the rename on the dashboard (through its weak handle: nothing once it is gone).
using SectionRename = std::function<void(const std::string& section_id, std::string title)>;

// Opens the dialog for the section of the page on screen; nothing when no block has that id.
void open_section_rename(const DashboardEdit& d, const std::string& section_id,
                         ui::Window& window, SectionRename rename);

}  // namespace zevadev::app
