/*
 * Finds a section's title among the current page's blocks, opens the name dialog with it and
 * passes the entered title on together with the section's id.
 */
#include "shell/surfaces/interfaces/section_rename.hpp"

#include <utility>

#include "shell/surfaces/interfaces/dashboard_edit.hpp"
#include "shell/surfaces/interfaces/name_dialog.hpp"

namespace zevadev::app {

void open_section_rename(const DashboardEdit& d, const std::string& section_id,
                         ui::Window& window, SectionRename rename) {
    // Held in a local because `found` points into it until the dialog has been opened.
    const auto blocks = current_page_blocks(d);
    const query::InterfaceBlock* found = nullptr;
    for (const auto& b : blocks)
        if (b.id == section_id) found = &b;
    if (!found) return;
    // The callback owns its id and rename, as it can run after this function has returned.
    open_name_dialog(window,
                     {"interface-section-rename", "Rename section", "Section name", found->title},
                     [section_id, rename = std::move(rename)](std::string title) {
                         if (rename) rename(section_id, std::move(title));
                     });
}

}  // namespace zevadev::app
