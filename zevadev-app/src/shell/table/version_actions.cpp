/*
 * Hands a table version to the fork dialog, moving its three strings out of the target it received
 * by value.
 */
#include "shell/table/version_actions.hpp"

#include "shell/table/columns/fork_form.hpp"

namespace zevadev::app {

void open_fork_form(const ui::WeakEntity<Shell>& shell, ui::Window& window, VersionTarget target) {
    open_fork_dialog(shell, window, std::move(target.table_id), std::move(target.commit_id),
                     std::move(target.label));
}

}  // namespace zevadev::app
