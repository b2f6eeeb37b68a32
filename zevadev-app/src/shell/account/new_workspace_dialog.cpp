/*
 * Shows a modal that asks for a workspace name and creates the workspace on the background
 * executor. Submitting copies the data folder and the access subject out of the shell, marks the
 * dialog's CreateStatus busy and spawns the creation. The completion goes back through weak
 * handles: a success installs the new list, closes the modal and starts the switch, a failure
 * becomes a message. Whether the status can still be locked tells the completion if the dialog is
 * there to show it.
 */
#include "shell/account/new_workspace_dialog.hpp"

#include <memory>
#include <utility>

#include "shell/account/workspace_switch.hpp"
#include "shell/shell.hpp"
#include "shell/tables/new_table_dialog.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/desktop_runtime/command/access_state.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/registry_operations.hpp"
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

// Runs inside the shell's update once the creation has ended. An expired `weak_status` means the
// dialog is gone, which changes where a message goes and whether a modal is left to close, but not
// whether the switch is attempted.
void finish_new_workspace(Shell& shell, NewWorkspaceOutcome outcome,
                          const std::weak_ptr<CreateStatus>& weak_status, ui::ModalHandle modal,
                          ui::Window& window) {
    auto status = weak_status.lock();
    if (auto* failed = std::get_if<NewWorkspaceFailed>(&outcome)) {
        if (status) {
            set_create_error(*status, std::move(failed->message));
        } else {
            shell.sidebar_error = std::move(failed->message);
        }
        return;
    }
    auto& created = std::get<NewWorkspaceCreated>(outcome);
    // Installed before the switch starts, so the new workspace is listed while it is still being
    // opened. If another workspace is open, the current mark stays on that one until the switch
    // ends and installs a list of its own.
    if (shell.workspace_list.data_folder)
        install_workspace_list(shell, std::move(created.entries),
                               *shell.workspace_list.data_folder);
    // The handle is used only while the dialog's status is alive, so a modal that the user closed
    // earlier is not closed a second time.
    if (status) window.close_modal(modal);
    // Also when the dialog was closed meanwhile; skipped while another switch runs.
    switch_to_local_workspace(shell, created.workspace_id, window.app());
}

// The click handlers copy `modal_` and `self_` while rendering, so both setters have to run before
// the first render. With an empty `self_`, a press of the submit button would reach no view and do
// nothing.
class NewWorkspaceDialogView {
public:
    NewWorkspaceDialogView(ui::WeakEntity<Shell> shell, ui::Entity<ui::TextInput> input)
        : shell_(std::move(shell)),
          input_(std::move(input)),
          status_(std::make_shared<CreateStatus>()) {}

    void set_modal(ui::ModalHandle modal) { modal_ = modal; }
    void set_self(ui::WeakEntity<NewWorkspaceDialogView> self) { self_ = std::move(self); }

    Element render(ui::ViewContext<NewWorkspaceDialogView>& cx) {
        const ui::Theme& theme = cx.app().theme();
        const std::string name = trimmed_input_text(input_);
        // One flag disables the name field, Cancel and the submit button together, so the name on
        // screen stays the one being created.
        const bool busy = status_->busy;
        auto body = Element::div()
                        .id("new-workspace-modal-body")
                        .flex_col()
                        .gap(px(6))
                        .child(Element::text("Workspaces keep separate tables and databases on "
                                             "this device.")
                                   .text_color(theme.color("muted_text")))
                        .child(Element::div()
                                   .id("create-workspace-name-field")
                                   .disabled(busy)
                                   .child(Element::view(ui::AnyView(input_))));
        if (status_->error)
            body.child(
                Element::div()
                    .id("create-workspace-error")
                    .flex_row()
                    .items_center()
                    .gap(px(6))
                    .child(Element::icon("circle-alert").text_color(theme.color("danger")))
                    .child(Element::text(*status_->error).text_color(theme.color("danger"))));
        // Copied for the click handler, which outlives this call. It holds a weak handle instead
        // of `this`, so a click that arrives after the view is released does nothing.
        auto self = self_;
        auto buttons = Element::div().flex_row().gap(px(8)).justify(ui::Justify::End);
        buttons.child(button_labeled(theme, "create-workspace-cancel", "Cancel")
                          .disabled(busy)
                          .on_click([modal = modal_](const ui::ClickEvent&, ui::EventContext& ecx) {
                              ecx.window().close_modal(modal);
                          }));
        buttons.child(button_labeled(theme, "create-workspace-submit",
                                     busy ? "Creating\u2026" : "Create workspace")
                          .disabled(name.empty() || busy)
                          .on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
                              submit(self, ecx.window());
                          }));
        auto panel = dialog_panel(theme, "new-workspace-modal", 400)
                         .child(Element::text("New workspace").font_weight(600))
                         .child(std::move(body))
                         .child(std::move(buttons));
        return Element::div().size_full().items_center().justify_center().child(std::move(panel));
    }

    // From the button and from Enter in the name; repeats the button's checks, so two quick
    // presses start one creation.
    static void submit(const ui::WeakEntity<NewWorkspaceDialogView>& self, ui::Window& window) {
        (void)self.update(
            [&](NewWorkspaceDialogView& view, ui::EntityContext& cx) { view.start(window, cx); });
    }

private:
    // Returns without a message when the shell is gone, its list is not loaded, the name is empty
    // or a creation is already running. Everything the background task needs is gathered before
    // the spawn.
    void start(ui::Window& window, ui::EntityContext& cx) {
        const std::string name = trimmed_input_text(input_);
        auto shell = shell_.upgrade();
        if (!shell) return;
        struct Start {
            std::string data_folder;
            std::optional<std::string> subject;
        };
        // Copies the values out under the read, so the task works on its own strings and does not
        // touch the shell from another thread. An empty result means that the folder is unknown or
        // the list has not been loaded yet.
        auto start = shell.read([](const Shell& s) -> std::optional<Start> {
            if (!s.workspace_list.data_folder || !s.workspace_list.loaded) return std::nullopt;
            std::optional<std::string> subject;
            // Without an access state the subject stays empty, which the registry calls take as
            // nobody being signed in.
            if (s.access) subject = desktop_runtime::snapshot_workspace_access(*s.access).subject;
            return Start{*s.workspace_list.data_folder, std::move(subject)};
        });
        if (!start || name.empty() || status_->busy) return;
        // Marked and notified before the spawn, so the next render already shows the busy label
        // and a second press stops at the check above.
        mark_create_busy(*status_);
        cx.notify();
        // The completion gets a weak pointer on purpose. A shared one would keep the status alive
        // after the dialog closed, and a late failure would be written where nobody sees it
        // instead of going to the sidebar.
        std::weak_ptr<CreateStatus> status = status_;
        ui::Window* w = &window;
        window.app()
            .executors()
            .spawn(
                [folder = std::filesystem::path(start->data_folder), name,
                 subject = start->subject] {
                    return create_workspace_in_background(folder, name, subject);
                },
                [weak_shell = shell_, status, self = self_, w,
                 modal = modal_](NewWorkspaceOutcome outcome) {
                    (void)weak_shell.update([&](Shell& s, ui::EntityContext& c) {
                        // Comes before the dialog's own update below, because this call writes the
                        // error that the dialog then draws. The shell and the dialog are separate
                        // entities, so each is notified for itself.
                        finish_new_workspace(s, std::move(outcome), status, modal, *w);
                        c.notify();
                    });
                    (void)self.update(
                        [](NewWorkspaceDialogView&, ui::EntityContext& c) { c.notify(); });
                })
            .detach();
    }

    // Weak, so an open dialog does not keep the shell alive; `start` upgrades it and gives up when
    // that fails.
    ui::WeakEntity<Shell> shell_;
    ui::WeakEntity<NewWorkspaceDialogView> self_;
    ui::Entity<ui::TextInput> input_;
    // Held only by the dialog: the background step sees the dialog gone when it cannot lock it.
    std::shared_ptr<CreateStatus> status_;
    ui::ModalHandle modal_;
};

}  // namespace

NewWorkspaceOutcome create_workspace_in_background(const std::filesystem::path& data_folder,
                                                   const std::string& name,
                                                   const std::optional<std::string>& subject) {
    auto created =
        storage::create_local_workspace(data_folder, name, subject, [](std::string_view) {
            // The event is given only the kind Local; the string handed to the callback is
            // ignored.
            desktop_runtime::telemetry::capture_event_if_enabled(
                desktop_runtime::telemetry::events::WorkspaceCreated{
                    desktop_runtime::telemetry::WorkspaceKind::Local});
        });
    if (!created) {
        // Two error kinds mean that the registry turned the value down, and they get the sentence
        // about the name and the limit. Any other kind gets the general one.
        const auto kind = created.error().kind();
        const bool refused = kind == model::StorageErrorKind::EmptyValue ||
                             kind == model::StorageErrorKind::InvalidValue;
        return NewWorkspaceFailed{refused ? kWorkspaceNameRefused : kWorkspaceNotCreated};
    }
    // Read after the creation so that the new entry is in the list. If this read fails the outcome
    // is a failure with the storage error's own text, and no switch follows although the entry
    // exists.
    auto entries = read_workspace_menu_entries(data_folder, subject);
    if (!entries) return NewWorkspaceFailed{entries.error().display()};
    return NewWorkspaceCreated{created->id, std::move(*entries)};
}

// Chooses only the input's id and placeholder; the view type goes to `open_create_dialog` as a
// template argument.
void open_new_workspace_dialog(const ui::WeakEntity<Shell>& shell, ui::Window& window) {
    ui::TextInput::Options options;
    options.id = "create-workspace-name";
    options.placeholder = "Workspace name";
    open_create_dialog<NewWorkspaceDialogView>(shell, window, std::move(options));
}

}  // namespace zevadev::app
