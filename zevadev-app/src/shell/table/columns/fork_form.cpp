/*
 * Shows the dialog that forks a table from one of its versions and carries the fork through to the
 * shell's table list. Opening it builds a shared request, which the dialog, its button handlers
 * and the background work all hold. Submitting locks the form, reads the store access and the
 * table list generation from the shell, and runs the fork off the UI thread. A failure unlocks the
 * form with the error shown; a success closes the dialog and hands the new table to the shell.
 * Shell and form are held weakly, so either may go away while the fork runs.
 */
#include "shell/table/columns/fork_form.hpp"

#include <memory>
#include <utility>

#include "shell/history/history_panel.hpp"
#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/chrome/history_state.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/desktop_runtime/command/fork.hpp"
#include "zevadev/desktop_runtime/table/view_commands.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/view.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

namespace dr = desktop_runtime;
using ui::Element;
using ui::px;

// Everything one opening of the dialog needs after the caller has returned. The strings are filled
// before the dialog is shown and not changed afterwards, so the background work can read them
// through the shared pointer without a lock. The modal handle is read only in click handlers and
// in the completion.
struct ForkRequest {
    std::string table_id, commit_id, label;
    ui::WeakEntity<Shell> shell;
    ui::ModalHandle modal;
};

using ForkOutcome = std::expected<dr::ForkResult, std::string>;

// The fork has no role-fenced form: only a local workspace forks.
ForkOutcome run_fork(const WorkspaceStoreAccess& access, const std::string& table_id,
                     const std::string& commit_id, ForkRowsChoice rows) {
    // Tested first so that a role-fenced workspace gets its own message; whatever else is not
    // local falls through to the read-only one.
    if (std::holds_alternative<desktop_cloud::FencedWorkspace>(access))
        return std::unexpected(std::string("Cloud device credentials are unavailable."));
    const auto* local = std::get_if<LocalStoreAccess>(&access);
    if (!local) return std::unexpected(std::string(dr::user_errors::kCloudPreviewReadOnly.message));
    auto workspace = local->workspace;
    // All rows is the starting scope, and the two tests below narrow it. A choice added to
    // ForkRowsChoice without a test here would therefore fork every row.
    dr::ForkRows scope = dr::ForkRows::all();
    if (rows == ForkRowsChoice::NoRows) scope = dr::ForkRows::no_rows();
    if (rows == ForkRowsChoice::RowsInView) {
        // The view is looked up when the fork runs, not when the dialog opened, so the rows follow
        // the view that the store names as active at that moment. If the lookup fails, the
        // function returns before any fork is attempted.
        auto views = dr::list_views_command(workspace, *local->access, table_id);
        if (!views) return std::unexpected(views.error().display());
        scope = dr::ForkRows::in_view(views->active_view_id);
    }
    auto forked = dr::fork_table_version(workspace, *local->access, table_id, commit_id, scope);
    if (!forked) return std::unexpected(forked.error().display());
    if (forked->notice) return std::unexpected(*forked->notice);
    // Only reached after a fork without error or notice, so the refused paths above announce no
    // change.
    dr::notify_change(workspace);
    return std::move(*forked);
}

// The dialog's view. Its form holds the chosen rows, the last error and the submitting flag, and
// render derives everything from them, so each handler that changes the form must also notify to
// have it redrawn. Handlers reach the view through a weak handle and do nothing once it is gone.
class ForkDialogView {
public:
    explicit ForkDialogView(std::shared_ptr<ForkRequest> request) : request_(std::move(request)) {}

    Element render(ui::ViewContext<ForkDialogView>& cx) {
        const ui::Theme& theme = cx.app().theme();
        auto self = cx.weak();
        const ForkForm& form = form_;
        auto radio = Element::div().id("fork-rows").flex_col().gap(px(6));
        struct Option {
            const char* id;
            const char* label;
            ForkRowsChoice rows;
        };
        for (const Option& o :
             {Option{"fork-rows-all", "All rows", ForkRowsChoice::AllRows},
              Option{"fork-rows-view", "Rows in view, as they were at that version",
                     ForkRowsChoice::RowsInView},
              Option{"fork-rows-none", "No rows, fields only", ForkRowsChoice::NoRows}}) {
            const bool on = form.rows == o.rows;
            radio.child(
                Element::div()
                    .id(o.id)
                    .flex_row()
                    .items_center()
                    .gap(px(8))
                    .checked(on)
                    .disabled(form.submitting)
                    .cursor(ui::CursorStyle::Pointer)
                    .child(Element::icon(on ? "circle-dot" : "circle").size(px(14)))
                    .child(Element::text(o.label))
                    .on_click([self, rows = o.rows](const ui::ClickEvent&, ui::EventContext&) {
                        (void)self.update([&](ForkDialogView& v, ui::EntityContext& c) {
                            // Repeats the disabled state inside the handler, so the marked choice
                            // stays the one the running fork was given.
                            if (v.form_.submitting) return;
                            v.form_.rows = rows;
                            // The error belonged to the previous attempt, so picking another
                            // choice takes it away.
                            v.form_.error.reset();
                            c.notify();
                        });
                    }));
        }
        auto body = Element::div()
                        .id("fork-modal-body")
                        .flex_col()
                        .gap(px(12))
                        .child(Element::text("A new table starts from this version. This table "
                                             "stays as it is.")
                                   .text_color(theme.color("muted_text")))
                        .child(std::move(radio));
        if (form.error)
            body.child(
                Element::text(*form.error).id("fork-error").text_color(theme.color("danger")));
        auto button = [&](std::string id, std::string caption) {
            return button_labeled(theme, std::move(id), std::move(caption));
        };
        auto request = request_;
        auto buttons =
            Element::div()
                .flex_row()
                .gap(px(8))
                .justify(ui::Justify::End)
                .child(button("fork-cancel", "Cancel")
                           .on_click([request](const ui::ClickEvent&, ui::EventContext& ecx) {
                               // Cancel stays enabled during a fork. It closes the dialog but does
                               // not stop the work: a fork that then succeeds still reaches the
                               // shell, while an error has no form left to appear in.
                               ecx.window().close_modal(request->modal);
                           }))
                .child(button("fork-submit", form.submitting ? "Forking\u2026" : "Fork")
                           .disabled(form.submitting)
                           .on_click([request, self](const ui::ClickEvent&, ui::EventContext& ecx) {
                               submit(request, self, ecx.window());
                           }));
        return Element::div()
            .id("fork-modal")
            .size_full()
            .items_center()
            .justify_center()
            .child(dialog_panel(theme, "fork-dialog", 440)
                       .child(Element::text("Fork from " + request_->label).font_weight(600))
                       .child(std::move(body))
                       .child(std::move(buttons)));
    }

    // Starts at most one fork at a time from this form. It runs on the UI thread, takes copies of
    // what the work needs, and leaves the rest to the completion.
    static void submit(const std::shared_ptr<ForkRequest>& request,
                       const ui::WeakEntity<ForkDialogView>& form, ui::Window& window) {
        auto shell = request->shell.upgrade();
        if (!shell) return;
        ForkRowsChoice rows = ForkRowsChoice::AllRows;
        // Starts as true so that a form that no longer exists, for which the update below does not
        // run, counts as busy and starts nothing.
        bool busy = true;
        (void)form.update([&](ForkDialogView& v, ui::EntityContext& c) {
            // The old flag is read before it is set, in the same update. On a double click the
            // first call sees false and goes on; the second sees true and returns.
            busy = v.form_.submitting;
            rows = v.form_.rows;
            v.form_.submitting = true;
            c.notify();
        });
        if (busy) return;
        std::uint64_t generation = 0;
        WorkspaceStoreAccess access;
        shell.update([&](Shell& s, ui::EntityContext&) {
            // Remembers which table list the fork started from, for comparison when the result
            // arrives.
            generation = s.table_list_generation;
            access = shell_store_access(s);
        });
        ui::App* app = &window.app();
        ui::Window* origin = &window;
        app->executors()
            .spawn([access, request,
                    rows] { return run_fork(access, request->table_id, request->commit_id, rows); },
                   [request, form, generation, app, origin](ForkOutcome result) {
                       auto open = app->windows();
                       // The window may have been closed while the fork ran, so its pointer is
                       // only compared with the open windows and not used before a match is found.
                       // Without a match the outcome is dropped.
                       if (std::find(open.begin(), open.end(), origin) == open.end()) return;
                       if (!result) {
                           (void)form.update([&](ForkDialogView& v, ui::EntityContext& c) {
                               v.form_.error = result.error();
                               // Unlocks the form, so the user can change the rows or press Fork
                               // again.
                               v.form_.submitting = false;
                               c.notify();
                           });
                           return;
                       }
                       // Only this dialog closes, and only while it is still open.
                       origin->close_modal(request->modal);
                       (void)request->shell.update([&](Shell& s, ui::EntityContext& c) {
                           // The result carries a whole table list, which is applied only if the
                           // shell's list has not moved on since the submit. With generation 7 at
                           // both ends it is applied directly; if the shell is at 8 by now, that
                           // list could undo a newer one, so a fresh list is requested instead.
                           if (s.table_list_generation == generation) {
                               s.pending_table_id = result->new_table_id;
                               s.apply_table_list(std::move(result->tables), *app);
                           } else {
                               // Set in this branch too, before the refresh starts, so the new
                               // table's id is already in place when the fresh list arrives.
                               s.pending_table_id = result->new_table_id;
                               s.refresh_table_list(*app, request->shell);
                           }
                           refresh_history_state(s, *app);
                           c.notify();
                       });
                   })
            .detach();
    }

private:
    std::shared_ptr<ForkRequest> request_;
    ForkForm form_;
};

}  // namespace

void open_fork_dialog(const ui::WeakEntity<Shell>& shell, ui::Window& window, std::string table_id,
                      std::string commit_id, std::string label) {
    auto request = std::make_shared<ForkRequest>();
    request->table_id = std::move(table_id);
    request->commit_id = std::move(commit_id);
    request->label = std::move(label);
    request->shell = shell;
    // The handle exists only after the view has been built with the request, so it is stored
    // afterwards. The view shares the same request object, which is how its buttons find the
    // handle at click time.
    request->modal = window.push_modal(ui::make_entity<ForkDialogView>(request));
}

}  // namespace zevadev::app
