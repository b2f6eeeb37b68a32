#pragma once

// The actions of the sidebar's data notices: the expired cloud copy (export its unsent edits,
// or discard them and reopen), the kept copies (export, or discard and remove) and the dismissal
// of the workspace notice, which clears all three notices.
//
// A discard loses edits, so it takes two clicks: the first only arms the notice, whose button
// then names how many edits go; only a click on an armed button discards. An export never
// touches the armed flag. Every action runs on the UI thread inside an update of the shell; the
// work itself belongs to the cloud views (`Shell::cloud_copy_services`); while they are not
// installed, the notice's message says the action is not available and nothing changes.

#include <cstdint>
#include <string>

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;
struct ExpiredCopyNotice;
struct KeptCopiesNotice;

// "Discard and reopen", armed "Discard 2 unsent edits and reopen".
std::string expired_discard_label(const ExpiredCopyNotice& notice);
// "Discard and remove", armed "Discard 1 unsent change and remove".
std::string kept_discard_label(const KeptCopiesNotice& notice);

// A button of the expired-copy notice: `choice` is kExpiredCopyDiscard or kExpiredCopyExport.
// Nothing without a notice.
void choose_expired_copy_action(Shell& shell, ui::Window& window, std::uint8_t choice);
// "sidebar-kept-export": nothing without a notice.
void start_kept_copy_export(Shell& shell, ui::Window& window);
// "sidebar-kept-discard": arms, or with the notice armed discards.
void start_kept_copy_discard(Shell& shell, ui::Window& window);
// "sidebar-error-dismiss": clears the workspace notice and both copy notices; no failure kind.
void dismiss_workspace_notice(Shell& shell);

}  // namespace zevadev::app
