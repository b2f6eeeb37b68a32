/*
 * Turns clicks on the two copy notices into changes of the shell's state and words their discard
 * buttons. The first discard click sets discard_armed, which the label functions read at the next
 * drawing; a later one goes through run_or_report to the installed service. The notice is looked
 * up again on each call, so a click that arrives after it was dismissed does nothing.
 */
#include "shell/sidebar/data_notices.hpp"

#include "shell/shell.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/sidebar/sidebar_state.hpp"

namespace zevadev::app {
namespace {

// "Discard 2 unsent edits and reopen": the count says what the second click loses.
std::string armed_label(std::uint64_t count, const char* singular, const char* plural,
                        const char* tail) {
    // Only a count of exactly 1 takes the singular: 1 gives "Discard 1 unsent edit and reopen",
    // while 0 and 2 both read "edits".
    return "Discard " + format_count_grouped(count) + " unsent " +
           (count == 1 ? singular : plural) + " " + tail;
}

// Runs the installed action, or says in the notice that it cannot run here.
void run_or_report(const std::function<void(Shell&, ui::Window&)>& action, Shell& shell,
                   ui::Window& window, std::optional<std::string>& message,
                   const char* unavailable) {
    // Calling an empty std::function would throw, hence the test. `message` refers into a notice
    // owned by `shell`, so it must not be touched after the action, which may have reset that
    // notice.
    if (action) {
        action(shell, window);
    } else {
        message = unavailable;
    }
}

}  // namespace

std::string expired_discard_label(const ExpiredCopyNotice& notice) {
    if (!notice.discard_armed) return "Discard and reopen";
    return armed_label(notice.unsent_count, "edit", "edits", "and reopen");
}

std::string kept_discard_label(const KeptCopiesNotice& notice) {
    if (!notice.discard_armed) return "Discard and remove";
    return armed_label(notice.unsent_count, "change", "changes", "and remove");
}

void choose_expired_copy_action(Shell& shell, ui::Window& window, std::uint8_t choice) {
    if (!shell.expired_copy_notice) return;
    auto& notice = *shell.expired_copy_notice;
    if (choice == kExpiredCopyDiscard) {
        if (!notice.discard_armed) {
            notice.discard_armed = true;
            return;
        }
        run_or_report(shell.cloud_copy_services.discard_expired_and_reopen, shell, window,
                      notice.message,
                      "Discarding and reopening isn't available in this version yet.");
        return;
    }
    // Any choice other than kExpiredCopyDiscard ends up here, so a third kind of button would
    // export until it gets its own branch.
    run_or_report(shell.cloud_copy_services.export_expired_unsent_edits, shell, window,
                  notice.message, "Exporting unsent edits isn't available in this version yet.");
}

void start_kept_copy_export(Shell& shell, ui::Window& window) {
    if (!shell.kept_copies_notice) return;
    run_or_report(shell.cloud_copy_services.export_kept_unsent_changes, shell, window,
                  shell.kept_copies_notice->message,
                  "Exporting unsent changes isn't available in this version yet.");
}

void start_kept_copy_discard(Shell& shell, ui::Window& window) {
    if (!shell.kept_copies_notice) return;
    auto& notice = *shell.kept_copies_notice;
    if (!notice.discard_armed) {
        notice.discard_armed = true;
        return;
    }
    // The flag stays set: after a refused discard the next click tries again at once.
    run_or_report(shell.cloud_copy_services.discard_kept_copies, shell, window, notice.message,
                  "Discarding kept copies isn't available in this version yet.");
}

void dismiss_workspace_notice(Shell& shell) {
    shell.sidebar_error.reset();
    shell.expired_copy_notice.reset();
    shell.kept_copies_notice.reset();
    // The sidebar's "Sign in" button depends on this kind and not on sidebar_error, so it would
    // outlast the dismissed notice without this reset.
    shell.open_failure_kind = Shell::OpenFailureKind::None;
}

}  // namespace zevadev::app
