/*
 * Asks for a table name, creates the table on a background executor and passes it on to the CSV
 * import. A submit from the button or the Enter key runs start, which marks the shared
 * CreateStatus busy and spawns the job; finish then updates the shell with the result and closes
 * the dialog. The job may outlive both the dialog and the open workspace, so finish reaches them
 * through weak handles and compares the store's writer before it changes anything. The status and
 * import helpers at the end stand outside the class so that they can be called on their own.
 */
#include "shell/tables/new_table_dialog.hpp"

#include <memory>
#include <utility>

#include "shell/shell.hpp"
#include "shell/status/plain_notice.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/quick_create.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/button.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

namespace {

using ui::Element;
using ui::px;

// The dialog's view. It fits open_create_dialog, which constructs it from a shell and an input,
// calls set_self before the modal is pushed and set_modal after it.
class NewTableDialogView {
public:
    NewTableDialogView(ui::WeakEntity<Shell> shell, ui::Entity<ui::TextInput> input)
        : shell_(std::move(shell)),
          input_(std::move(input)),
          status_(std::make_shared<CreateStatus>()) {}

    void set_modal(ui::ModalHandle modal) { modal_ = modal; }
    // The view's own handle exists only once the entity has been made, so it cannot be a
    // constructor argument. It is weak, so the view does not keep itself alive.
    void set_self(ui::WeakEntity<NewTableDialogView> self) { self_ = std::move(self); }
    const ui::Entity<ui::TextInput>& input() const { return input_; }

    Element render(ui::ViewContext<NewTableDialogView>& cx) {
        const ui::Theme& theme = cx.app().theme();
        // Read again on each render, so the Create button follows the text; a name of spaces alone
        // trims to empty and leaves it disabled.
        const std::string name = trimmed_input_text(input_);
        auto body = Element::div()
                        .id("new-table-modal-body")
                        .flex_col()
                        .gap(px(6))
                        .child(Element::view(ui::AnyView(input_)));
        if (status_->error)
            body.child(Element::text(*status_->error)
                           .id("create-table-error")
                           .text_color(theme.color("danger")));
        // A local copy for the click handler to capture by value, so the handler holds no pointer
        // to this view.
        auto self = self_;
        auto buttons = Element::div().flex_row().gap(px(8)).justify(ui::Justify::End);
        buttons.child(button_labeled(theme, "create-table-cancel", "Cancel")
                          .on_click([modal = modal_](const ui::ClickEvent&, ui::EventContext& ecx) {
                              ecx.window().close_modal(modal);
                          }));
        buttons.child(button_labeled(theme, "create-table-submit", "Create")
                          .disabled(name.empty() || status_->busy)
                          .on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
                              submit(self, ecx.window());
                          }));
        auto panel = dialog_panel(theme, "new-table-modal", 400)
                         .child(Element::text("New table").font_weight(600))
                         .child(std::move(body))
                         .child(std::move(buttons));
        return Element::div().size_full().items_center().justify_center().child(std::move(panel));
    }

    // From the Create button and from Enter in the name; repeats the button's checks.
    static void submit(const ui::WeakEntity<NewTableDialogView>& self, ui::Window& window) {
        (void)self.update([&](NewTableDialogView& view, ui::EntityContext& cx) {
            view.start(window, cx);
        });
    }

private:
    // Checks, marks busy, then spawns. Everything the job and its callback need is copied or moved
    // into them, because the view may be gone before they run.
    void start(ui::Window& window, ui::EntityContext& cx) {
        const std::string name = trimmed_input_text(input_);
        auto shell = shell_.upgrade();
        // The busy test keeps a second Enter from creating a second table while the first creation
        // runs.
        if (name.empty() || !shell || status_->busy) return;
        struct Start {
            WorkspaceStoreAccess access;
            std::uint64_t generation;
        };
        // Access and list generation are read in one step, so they describe the same state of the
        // shell. No open workspace gives nullopt, and the submit ends without marking the dialog
        // busy.
        auto start = shell.read([](const Shell& s) -> std::optional<Start> {
            if (!s.open_workspace) return std::nullopt;
            return Start{shell_store_access(s), s.table_list_generation};
        });
        if (!start) return;
        mark_create_busy(*status_);
        cx.notify();
        std::weak_ptr<CreateStatus> status = status_;
        auto weak_shell = shell_;
        auto self = self_;
        ui::Window* w = &window;
        // Must be taken before the access is moved into the job below. It identifies the
        // workspace's store, and finish compares it with the one open by then.
        const auto writer = access_store(start->access);
        const std::uint64_t generation = start->generation;
        window.app()
            .executors()
            .spawn([access = std::move(start->access),
                    name] { return run_table_create_job(access, name); },
                   [weak_shell, status, self, w, writer, generation,
                    modal = modal_](std::expected<TableCreateResult, std::string> result) {
                       finish(weak_shell, status, self, *w, writer, generation, modal,
                              std::move(result));
                   })
            .detach();
    }

    // Runs when the job has ended, with the dialog perhaps closed and another workspace perhaps
    // open. The status tells whether the dialog is still there, and the weak shell update does
    // nothing if the shell is gone.
    static void finish(const ui::WeakEntity<Shell>& weak_shell,
                       const std::weak_ptr<CreateStatus>& weak_status,
                       const ui::WeakEntity<NewTableDialogView>& self, ui::Window& window,
                       const std::shared_ptr<storage::GuardedStore>& writer,
                       std::uint64_t generation, ui::ModalHandle modal,
                       std::expected<TableCreateResult, std::string> result) {
        auto status = weak_status.lock();
        bool created = false;
        (void)weak_shell.update([&](Shell& s, ui::EntityContext& cx) {
            // The workspace the table was made in is no longer the open one: nothing to show.
            if (!s.open_workspace || s.open_workspace->workspace.writer != writer) return;
            if (!result) {
                // A live dialog shows the error under its input and allows another try; otherwise
                // the sidebar is the place left to show it.
                if (status) {
                    set_create_error(*status, std::move(result.error()));
                } else {
                    s.sidebar_error = std::move(result.error());
                }
                cx.notify();
                return;
            }
            created = true;
            s.sidebar_error.reset();
            // Set before the list is applied or refreshed, so the new table is already marked as
            // pending when its entry arrives.
            s.pending_table_id = result->table_id;
            // The job's list is used only if no other list change came in between. Started at
            // generation 7 and still at 7, it is applied as it is; at 8 it may be older than what
            // is shown, so the list is read anew.
            if (s.table_list_generation == generation) {
                s.apply_table_list(std::move(result->tables), window.app());
            } else {
                s.refresh_table_list(window.app(), weak_shell);
            }
            // The import starts even when the user closed the dialog during the creation, since
            // the table exists by now.
            start_csv_import(s, result->table_id, window);
            cx.notify();
        });
        // After a failure the dialog stays open with its message, and a dialog already closed has
        // no modal left to close.
        if (created && status) window.close_modal(modal);
        (void)self.update([](NewTableDialogView&, ui::EntityContext& cx) { cx.notify(); });
    }

    // Weak, so an open dialog does not keep the shell alive.
    ui::WeakEntity<Shell> shell_;
    ui::WeakEntity<NewTableDialogView> self_;
    ui::Entity<ui::TextInput> input_;
    // Held only by the dialog: the background step sees the dialog gone when it cannot lock it.
    std::shared_ptr<CreateStatus> status_;
    ui::ModalHandle modal_;
};

}  // namespace

void mark_create_busy(CreateStatus& status) {
    // The old message goes as the new attempt starts, so an error and a running creation are not
    // shown together.
    status.error.reset();
    status.busy = true;
}

void set_create_error(CreateStatus& status, std::string message) {
    status.error = std::move(message);
    // Clearing busy is what enables the Create button and submit again after a failure.
    status.busy = false;
}

void start_csv_import(Shell& shell, const std::string& table_id, ui::Window& window) {
    // An unset slot tests false and falls through to the notice; the table has been created in
    // either case.
    if (const auto& open = shell.table_bar.actions.open_csv_import) {
        open(shell, table_id, window);
        return;
    }
    show_plain_notice(shell, not_built::kImport, window.app());
}

std::string trimmed_input_text(const ui::Entity<ui::TextInput>& input) {
    // Returns an owned string, so the result stays valid when the input's text changes later.
    return std::string(
        model::trim_white_space(input.read([](const ui::TextInput& in) { return in.text(); })));
}

void open_new_table_dialog(const ui::WeakEntity<Shell>& shell, ui::Window& window) {
    ui::TextInput::Options options;
    options.id = "create-table-name";
    options.placeholder = "Table name";
    open_create_dialog<NewTableDialogView>(shell, window, std::move(options));
}

}  // namespace zevadev::app
