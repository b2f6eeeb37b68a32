/*
 * Carries an undo or a restore from the click on a history row to the reloaded table. A click goes
 * through dispatch_history_action, which starts an undo at once but asks before a restore; both
 * reach start_table_revert, which sets Shell::revert_in_flight and runs run_table_revert in the
 * background. The outcome returns through the shell's weak handle to apply_table_revert_result,
 * which clears the flag and then shows an error, asks about a conflict or reloads the table. A
 * confirmed conflict enters start_table_revert again with force set, so the flag has to be down
 * before that prompt is answered.
 */
#include "shell/table/undo/table_revert.hpp"

#include "shell/chrome/history_state.hpp"
#include "shell/edit/confirm_dialog.hpp"
#include "shell/history/history_actions.hpp"
#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/version_actions.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

namespace rt = desktop_runtime;
namespace tm = desktop_runtime::telemetry;
using ui::Element;
using ui::px;
using ui::rems;

constexpr const char* kWaitingForRevert = "Waiting for the last change to finish.";

// Compares addresses among the app's open windows and does not dereference `window`, so it can be
// asked about a window that is already destroyed.
bool window_alive(ui::App& app, ui::Window* window) {
    const auto all = app.windows();
    return std::find(all.begin(), all.end(), window) != all.end();
}

// The confirm callback runs after this call has returned, so it owns copies of both ids and holds
// the shell weakly instead of keeping the references passed in.
void confirm_forced_revert(const ui::WeakEntity<Shell>& shell, ui::Window& window,
                           const std::string& table_id, const std::string& commit_id,
                           std::string message) {
    ConfirmDialog confirm;
    confirm.message = "Restore this version anyway?";
    confirm.body = std::move(message);
    confirm.confirm_label = "Restore this version anyway";
    // The same one change undone with force, not a restore of the version.
    confirm.on_confirm = [shell, table_id, commit_id](ui::Window& w) {
        update_shell_weak(shell, w, [&](Shell& s, ui::Window& win, ui::EntityContext& c) {
            start_table_revert(s, table_id, commit_id, false, true, win);
            c.notify();
        });
    };
    open_confirm_dialog(window, std::move(confirm));
}

}  // namespace

std::optional<std::string> history_action_disabled_reason(HistoryActionKind kind,
                                                          const HistoryRowContext& row) {
    // Tested before the blocker, so while a revert runs the Undo button shows the waiting sentence
    // even when its own change cannot be undone.
    if (row.revert_in_flight) return std::string(kWaitingForRevert);
    // Three states are told apart: a null pointer is a check without an answer yet, a pointer to
    // an empty optional means the undo is possible, and a pointer to a text is the reason against
    // it. The first two leave Undo enabled.
    if (kind == HistoryActionKind::Undo && row.undo_blocker && *row.undo_blocker)
        return **row.undo_blocker;
    return std::nullopt;
}

Element history_action_button(const ui::Theme& theme, std::string element_id, std::string icon,
                              std::string label, HistoryActionKind kind,
                              const HistoryRowContext& row) {
    // The one reason decides the cursor, the disabled state and the tooltip, so the button's look
    // and its behaviour cannot disagree.
    const auto reason = history_action_disabled_reason(kind, row);
    auto button =
        Element::div()
            .id(ui::ElementId(element_id))
            .flex_row()
            .items_center()
            .gap(px(8))
            .h(px(30))
            .px_(px(8))
            .rounded(px(6))
            .cursor(reason ? ui::CursorStyle::NotAllowed : ui::CursorStyle::Pointer)
            .disabled(reason.has_value())
            .hover(ui::StyleRefinement{theme.color("surface"), std::nullopt, std::nullopt,
                                       std::nullopt})
            .child(Element::icon(std::move(icon)).size(px(14)).text_color(theme.color("muted_text")))
            .child(Element::text(std::move(label)).text_size(rems(0.875)));
    // A disabled button returns before a click handler is attached, so it has nothing to dispatch.
    if (reason) {
        button.tooltip(*reason).opacity(0.5f);
        return button;
    }
    // The handler keeps its own copy of the row. The `undo_blocker` in that copy is a plain
    // pointer whose target may have changed by the time of the click; dispatch_history_action does
    // not read it and should stay that way.
    button.on_click([row, kind, element_id](const ui::ClickEvent&, ui::EventContext& ecx) {
        // Keeps the click from also reaching the handlers of the elements around the button.
        ecx.stop_propagation();
        dispatch_history_action(row, kind, element_id, ecx.window());
    });
    return button;
}

void dispatch_history_action(const HistoryRowContext& row, HistoryActionKind kind,
                             const std::string& element_id, ui::Window& window) {
    // The row's action menu closes first; dialogs and reads start after that update.
    if (row.in_menu)
        update_shell_weak(row.shell, window, [](Shell& s, ui::Window&, ui::EntityContext& c) {
            s.history.open_menu.reset();
            c.notify();
        });
    const VersionTarget target{row.table_id, row.commit_id, row.version_label};
    switch (kind) {
        case HistoryActionKind::Undo:
            // Undo starts without a question. Force is false, so a clash with later changes comes
            // back as NeedsConfirmation and is asked about then.
            update_shell_weak(row.shell, window, [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                start_table_revert(s, row.table_id, row.commit_id, false, false, w);
                c.notify();
            });
            return;
        case HistoryActionKind::Restore:
            // Nothing runs yet: the revert starts from the dialog's confirm callback.
            confirm_restore_version(row.shell, window, target);
            return;
        case HistoryActionKind::Other:
            // Fork and opening a version share the kind Other and differ only in the element id. A
            // changed id on the fork button would make it open the version instead, with no
            // compile error.
            if (element_id == "history-fork")
                open_fork_form(row.shell, window, target);
            else
                open_history_version(row.shell, window, row.table_id, row.commit_id,
                                     row.version_label);
            return;
    }
}

// Sets the in-flight flag before the task is spawned and leaves clearing it to
// apply_table_revert_result, so a started task has to end there. Without an open workspace, or
// with a revert already running, the request returns with no state changed and no message.
void start_table_revert(Shell& shell, const std::string& table_id, const std::string& commit_id,
                        bool restore, bool force, ui::Window& window) {
    if (!shell.open_workspace || shell.revert_in_flight) return;
    shell.revert_in_flight = true;
    ui::App& app = window.app();
    // Kept as an address to look up later: the window may close while the store works, so the
    // completion asks window_alive before it uses the pointer.
    ui::Window* origin = &window;
    // The background lambda works on copies and does not touch the shell. The shell is reached
    // again in the completion, through its weak handle, and the result of that update is
    // deliberately ignored.
    app.executors()
        .spawn(
            [access = shell_store_access(shell), table_id, commit_id, restore, force] {
                return run_table_revert(access, table_id, commit_id, restore, force);
            },
            [self = shell.self, table_id, commit_id, &app,
             origin](std::expected<rt::VersionOutcome, std::string> result) {
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    // A closed window is passed on as null: the shell's fields are still updated,
                    // but no prompt opens and no reload starts.
                    apply_table_revert_result(s, result, table_id, commit_id,
                                              window_alive(app, origin) ? origin : nullptr);
                    cx.notify();
                });
            })
        .detach();
}

std::expected<rt::VersionOutcome, std::string> run_table_revert(const WorkspaceStoreAccess& access,
                                                                const std::string& table_id,
                                                                const std::string& commit_id,
                                                                bool restore, bool force) {
    // `restore` picks the store call. `force` goes to the undo call alone, so it has no effect on
    // a restore.
    auto result = run_field_change(access, FieldChangeKind::Edit,
                                   [&](const storage::StoreHandle& store) {
                                       return restore ? rt::restore_version_in_store(
                                                            store, table_id, commit_id)
                                                      : rt::undo_change_in_store(
                                                            store, table_id, commit_id, force);
                                   });
    // An event needs a call that succeeded, an Applied outcome and local store access. An undo
    // that first meets a conflict and is then forced is counted once, by the second run, because
    // the first one returned NeedsConfirmation.
    if (result && std::holds_alternative<rt::version_outcome::Applied>(*result) &&
        std::holds_alternative<LocalStoreAccess>(access)) {
        using Kind = tm::events::VersionRestored::Kind;
        tm::capture_event_if_enabled(
            tm::events::VersionRestored{restore ? Kind::Restore : Kind::Undo});
    }
    return result;
}

void apply_table_revert_result(Shell& shell,
                               const std::expected<rt::VersionOutcome, std::string>& result,
                               const std::string& table_id, const std::string& commit_id,
                               ui::Window* window) {
    // Cleared before the first return. An outcome that left it set would keep the history buttons
    // disabled and drop later reverts.
    shell.revert_in_flight = false;
    if (!result) {
        shell.table_error = result.error();
        return;
    }
    if (const auto* refused = std::get_if<rt::version_outcome::Refused>(&*result)) {
        shell.table_error = refused->sentence;
        return;
    }
    // A conflict is a question, not an error, so table_error is left alone. Without a live window
    // nobody can be asked, and the request ends here with the change still in place.
    if (const auto* ask = std::get_if<rt::version_outcome::NeedsConfirmation>(&*result)) {
        if (window)
            confirm_forced_revert(shell.self, *window, table_id, commit_id,
                                  revert_conflict_message(*ask));
        return;
    }
    // The remaining outcome counts as applied. The old error and the open version preview belong
    // to the time before the revert, so both are dropped, even when the window is gone.
    shell.table_error.reset();
    shell.version_preview.reset();
    if (window) {
        reload_active_table(shell, window->app());
        refresh_history_state(shell, window->app());
    }
}

std::string revert_conflict_message(const rt::version_outcome::NeedsConfirmation& c) {
    std::string lines;
    auto add = [&lines](const std::string& line) {
        if (!lines.empty()) lines += '\n';
        lines += line;
    };
    // The store's own lines win; the cells are spelled out when there are none.
    if (!c.later_changes.empty()) {
        for (const auto& line : c.later_changes) add(line);
    } else {
        // A cell with record id "r7" and field id "f2" gives "row r7, field f2". With an empty
        // field id it gives "row r7", and with an empty record id "field f2".
        for (const auto& cell : c.conflicting_cells) {
            if (cell.field_id.empty())
                add("row " + cell.record_id);
            else if (cell.record_id.empty())
                add("field " + cell.field_id);
            else
                add("row " + cell.record_id + ", field " + cell.field_id);
        }
    }
    return "Later changes touched the same cells, so this was not undone:\n" + lines;
}

void confirm_restore_version(const ui::WeakEntity<Shell>& shell, ui::Window& window,
                             const VersionTarget& target) {
    ConfirmDialog request;
    request.message = "Restore to " + target.label + "?";
    request.body =
        "Your later changes stay in history and can be restored.\nRestore changes this table. "
        "Fork keeps this table and starts a new one from that version.";
    request.confirm_label = "Restore";
    // Both callbacks capture the target by value, since the dialog calls them after this function
    // has returned.
    request.on_confirm = [shell, target](ui::Window& w) {
        update_shell_weak(shell, w, [&](Shell& s, ui::Window& win, ui::EntityContext& c) {
            start_table_revert(s, target.table_id, target.commit_id, true, false, win);
            c.notify();
        });
    };
    request.alternative = ConfirmAlternative{
        "Open at this version", [shell, target](ui::Window& w) {
            open_history_version(shell, w, target.table_id, target.commit_id, target.label);
        }};
    open_confirm_dialog(window, std::move(request));
}

}  // namespace zevadev::app
