/*
 * Runs the modal that names a webhook table, starts its creation and shows the outcome.
 * open_webhook_table_dialog picks a notice from the workspace's store access, builds the view
 * around a text input, pushes it as a modal and then binds it to its handle. From there
 * WebhookStatus drives the view: render draws the current phase, submit and retry set the busy
 * flag and hand a body to the executor, and the completion writes the new phase and notifies.
 * Callbacks hold the shell and the view weakly, because either may be gone when a result arrives.
 */
#include "shell/tables/webhook_table_dialog.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/tables/webhook_creation.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/platform.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

namespace {

using ui::Element;
using ui::px;

// First alternative of WebhookPhase, so a default-constructed WebhookStatus starts here.
struct Naming {};
struct CreatedPhase {
    std::string url;
};
struct ExistsPhase {
    std::string sentence;
};
struct FailedPhase {
    std::string message;
};
using WebhookPhase = std::variant<Naming, CreatedPhase, ExistsPhase, FailedPhase>;

// The state render draws from. The error goes with Naming, where no table exists yet; a failure
// after the table was made is a FailedPhase instead, and table_id is then what retry works on. The
// one busy flag covers both create and retry, so the two never overlap within a dialog.
struct WebhookStatus {
    WebhookPhase phase;
    std::optional<std::string> table_id;  // the table this dialog made
    std::optional<std::string> error;     // the last creation that made no table
    bool busy = false;
};

// Takes the result by value so that its text can be moved into the phase. Anything that is neither
// Created nor AlreadyExists, thus both Failed and NotCreated, becomes FailedPhase, the phase that
// offers another try.
WebhookPhase phase_of(WebhookCreationResult result) {
    using Kind = WebhookCreationResult::Kind;
    switch (result.kind) {
        case Kind::Created:
            return CreatedPhase{std::move(result.text)};
        case Kind::AlreadyExists:
            return ExistsPhase{std::move(result.text)};
        default:
            return FailedPhase{std::move(result.text)};
    }
}

// Holds the input strongly and the shell and itself weakly. A strong reference to itself would
// keep the view alive after its modal closed.
class WebhookTableDialogView {
public:
    WebhookTableDialogView(ui::WeakEntity<Shell> shell, ui::Entity<ui::TextInput> input,
                           std::optional<std::string> notice, WebhookDialogServices services)
        : shell_(std::move(shell)),
          input_(std::move(input)),
          notice_(std::move(notice)),
          services_(std::move(services)) {}

    // Called once the modal is pushed, since the handle doesn't exist before. render copies self_
    // and modal_ into the click handlers, so the buttons work only in a render that follows this
    // call.
    void bind(ui::WeakEntity<WebhookTableDialogView> self, ui::ModalHandle modal) {
        self_ = std::move(self);
        modal_ = modal;
    }

    Element render(ui::ViewContext<WebhookTableDialogView>& cx) {
        const ui::Theme& theme = cx.app().theme();
        auto self = self_;
        auto body = Element::div().id("webhook-table-modal-body").flex_col().gap(px(8));
        auto buttons = Element::div().flex_row().gap(px(8)).justify(ui::Justify::End);
        const bool naming = std::holds_alternative<Naming>(status_.phase);
        // Closing does the same under either label. A body still running finishes, and its
        // completion then has no dialog to update.
        buttons.child(button_labeled(theme, "webhook-table-close", naming ? "Cancel" : "Done")
                          .on_click([modal = modal_](const ui::ClickEvent&, ui::EventContext& ecx) {
                              ecx.window().close_modal(modal);
                          }));
        if (naming) {
            if (notice_)
                body.child(
                    Element::div()
                        .id("webhook-needs-cloud")
                        .flex_col()
                        .gap(px(2))
                        .child(Element::text("Cloud workspace needed").font_weight(600))
                        .child(Element::text(*notice_).text_color(theme.color("muted_text"))));
            // The input is an entity of its own, so the typed name survives the rebuild of the
            // elements around it on each render.
            body.child(Element::view(ui::AnyView(input_)));
            if (status_.error)
                body.child(Element::text(*status_.error)
                               .id("webhook-table-error")
                               .text_color(theme.color("danger")));
            // The notice disables only the button; Enter goes to submit without passing here. The
            // name is read again on each render, which is why a change in the input has to notify
            // the view.
            buttons.child(
                button_labeled(theme, "webhook-table-submit", "Create")
                    .disabled(notice_.has_value() || trimmed_name().empty() || status_.busy)
                    .on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
                        (void)self.update([&](WebhookTableDialogView& v, ui::EntityContext& c) {
                            v.submit(ecx.window(), c);
                        });
                    }));
        } else if (const auto* created = std::get_if<CreatedPhase>(&status_.phase)) {
            body.child(Element::text("Copy this URL now. It will not be shown again.")
                           .id("webhook-url-hint"));
            body.child(url_text_element("webhook-url", created->url, theme));
            // The handler keeps its own copy of the URL, because it runs after this render and
            // `created` points into status_, whose phase may be replaced.
            buttons.child(
                button_labeled(theme, "webhook-url-copy", "Copy")
                    .on_click([url = created->url](const ui::ClickEvent&, ui::EventContext& ecx) {
                        ecx.window().app().platform().write_clipboard(url);
                    }));
        } else if (const auto* exists = std::get_if<ExistsPhase>(&status_.phase)) {
            body.child(Element::text(exists->sentence).id("webhook-exists"));
        } else if (const auto* failed = std::get_if<FailedPhase>(&status_.phase)) {
            body.child(Element::text(failed->message)
                           .id("webhook-error")
                           .text_color(theme.color("danger")));
            // Offered for a table that already exists, so this asks for a source only and never
            // makes a second table.
            buttons.child(button_labeled(theme, "webhook-retry", "Create webhook")
                              .disabled(status_.busy)
                              .on_click([self](const ui::ClickEvent&, ui::EventContext& ecx) {
                                  (void)self.update(
                                      [&](WebhookTableDialogView& v, ui::EntityContext& c) {
                                          v.retry(ecx.window(), c);
                                      });
                              }));
        }
        auto panel = dialog_panel(theme, "webhook-table-modal", 420)
                         .child(Element::text("New table from a webhook")
                                    .id("webhook-table-title")
                                    .font_weight(600))
                         .child(std::move(body))
                         .child(std::move(buttons));
        return Element::div().size_full().items_center().justify_center().child(std::move(panel));
    }

    // The button and the confirm (Enter). The notice is no condition here: a local or opening
    // workspace answers with its sentence, and no table is made.
    void submit(ui::Window& window, ui::EntityContext& cx) {
        // Trimmed here and passed on as is: "  Leads " is created as "Leads", and a name of blanks
        // alone stops at the next check.
        const std::string name = trimmed_name();
        auto shell = shell_.upgrade();
        // Enter can arrive while the button is disabled, so its busy and name conditions are
        // tested again. The phase test keeps a further Enter from making a second table once the
        // first one exists.
        if (!shell || name.empty() || status_.busy ||
            !std::holds_alternative<Naming>(status_.phase))
            return;
        // What the job needs from the shell, read in one go. The generation tells on completion
        // whether the table list has changed hands since the start.
        struct Taken {
            WebhookBodyInput input;
            std::uint64_t generation;
        };
        auto taken = shell.read([&](const Shell& s) -> std::optional<Taken> {
            if (!s.open_workspace) return std::nullopt;
            return Taken{{access_of(s), name, client_of(s)}, s.table_list_generation};
        });
        if (!taken) return;
        status_.busy = true;
        // Clears the message of an earlier attempt, which would otherwise stay on screen during
        // this one.
        status_.error.reset();
        cx.notify();
        ui::Window* w = &window;
        window.app()
            .executors()
            .spawn([input = std::move(taken->input)] { return run_webhook_table_create(input); },
                   [self = self_, weak_shell = shell_, w,
                    generation = taken->generation](WebhookCreationResult result) {
                       // Comes before the dialog's update and outside it, so it doesn't depend on
                       // the view. It moves only the table list out of the result; the id and the
                       // text are still needed below.
                       if (result.table_id) show_new_table(weak_shell, *w, generation, result);
                       (void)self.update([&](WebhookTableDialogView& v, ui::EntityContext& c) {
                           v.status_.busy = false;
                           // An id means the table exists, even if its source failed, so the
                           // dialog leaves Naming for good. Without one it stays in Naming with
                           // the error and the name can be submitted again.
                           if (result.table_id) {
                               // Copied before the result is moved into phase_of on the next line.
                               v.status_.table_id = *result.table_id;
                               v.status_.phase = phase_of(std::move(result));
                           } else {
                               v.status_.error = std::move(result.text);
                           }
                           c.notify();
                       });
                   })
            .detach();
    }

    // Asks for a source for the table that submit made. The sidebar is left alone, because
    // show_new_table has already handled that table.
    void retry(ui::Window& window, ui::EntityContext& cx) {
        auto shell = shell_.upgrade();
        if (!shell || !status_.table_id || status_.busy) return;
        auto input = shell.read([&](const Shell& s) -> std::optional<WebhookBodyInput> {
            if (!s.open_workspace) return std::nullopt;
            // Here the text is the table id, not a name. A new input is built for each retry,
            // since the done flag of a used one would make the body return Failed without doing
            // anything.
            return WebhookBodyInput{access_of(s), *status_.table_id, client_of(s)};
        });
        if (!input) return;
        status_.busy = true;
        cx.notify();
        window.app()
            .executors()
            .spawn([input = std::move(*input)] { return run_webhook_retry(input); },
                   [self = self_](WebhookCreationResult result) {
                       (void)self.update([&](WebhookTableDialogView& v, ui::EntityContext& c) {
                           v.status_.busy = false;
                           // The outcome replaces the phase whatever it is; another failure gives
                           // a new FailedPhase, from which the user can retry again.
                           v.status_.phase = phase_of(std::move(result));
                           c.notify();
                       });
                   })
            .detach();
    }

private:
    std::string trimmed_name() const {
        return std::string(model::trim_white_space(
            input_.read([](const ui::TextInput& in) { return in.text(); })));
    }
    WorkspaceStoreAccess access_of(const Shell& s) const {
        return services_.access ? services_.access(s) : shell_store_access(s);
    }
    // Null when no client service was given. submit and retry pass the null on, so the body has to
    // deal with it.
    std::shared_ptr<WebhookSourceClient> client_of(const Shell& s) const {
        return services_.client ? services_.client(s) : nullptr;
    }

    // The table is shown whether or not the dialog is still open.
    static void show_new_table(const ui::WeakEntity<Shell>& weak, ui::Window& window,
                               std::uint64_t generation, WebhookCreationResult& result) {
        (void)weak.update([&](Shell& s, ui::EntityContext& cx) {
            s.sidebar_error.reset();
            // Set before the list is applied or refreshed, so that the id is in place when the new
            // list arrives.
            s.pending_table_id = *result.table_id;
            // The list in the result was read by the job. If the generation was 4 at the start and
            // is still 4, that list is applied; if it is 5 by now, the list may be older than the
            // shell's, so a new one is requested instead.
            if (s.table_list_generation == generation) {
                s.apply_table_list(std::move(result.tables), window.app());
            } else {
                s.refresh_table_list(window.app(), weak);
            }
            cx.notify();
        });
    }

    ui::WeakEntity<Shell> shell_;
    ui::WeakEntity<WebhookTableDialogView> self_;
    ui::Entity<ui::TextInput> input_;
    std::optional<std::string> notice_;
    WebhookDialogServices services_;
    ui::ModalHandle modal_;
    WebhookStatus status_;
};

}  // namespace

Element url_text_element(std::string id, std::string url, const ui::Theme& theme) {
    return Element::text(std::move(url))
        .id(std::move(id))
        .monospace()
        .text_size(ui::rems(0.75))
        .text_color(theme.color("muted_text"));
}

// Reads the access once to decide whether to open and with which notice; submit and retry read it
// again when they run. Access that is still std::monostate opens nothing.
void open_webhook_table_dialog(const ui::WeakEntity<Shell>& shell, ui::Window& window,
                               WebhookDialogServices services) {
    auto strong = shell.upgrade();
    if (!strong) return;
    auto access = strong.read([&](const Shell& s) -> std::optional<WorkspaceStoreAccess> {
        if (!s.open_workspace) return std::nullopt;
        return services.access ? services.access(s) : shell_store_access(s);
    });
    if (!access || std::holds_alternative<std::monostate>(*access)) return;
    std::optional<std::string> notice;
    // Local and preview access still open the dialog, with the notice shown and the Create button
    // disabled.
    if (std::holds_alternative<LocalStoreAccess>(*access)) notice = kWebhookNeedsCloud;
    if (std::holds_alternative<PreviewStoreAccess>(*access))
        notice = std::string(desktop_runtime::user_errors::kCloudPreviewReadOnly.message);
    ui::TextInput::Options options;
    options.id = "webhook-table-name";
    options.placeholder = "Table name";
    auto input = ui::make_entity<ui::TextInput>(options);
    auto view = ui::make_entity<WebhookTableDialogView>(shell, input, std::move(notice),
                                                        std::move(services));
    auto weak = view.downgrade();
    ui::Window* w = &window;
    // The view owns the input, so the subscription holds the view weakly; a strong reference would
    // tie the two into a cycle.
    input
        .subscribe<ui::TextInputEvent>([weak, w](const ui::TextInputEvent& e) {
            (void)weak.update([&](WebhookTableDialogView& v, ui::EntityContext& cx) {
                if (e.kind == ui::TextInputEvent::Kind::Enter) {
                    v.submit(*w, cx);
                } else if (e.kind == ui::TextInputEvent::Kind::Changed) {
                    // Redraws the view so that the Create button follows the name between empty
                    // and filled.
                    cx.notify();
                }
            });
        })
        .detach();
    const ui::ModalHandle modal = window.push_modal(view);
    // The push returns the handle that bind stores for the close button, so this order can't be
    // swapped.
    view.update([&](WebhookTableDialogView& v, ui::EntityContext&) { v.bind(weak, modal); });
    window.focus(input.read([](const ui::TextInput& in) { return in.focus_handle(); }));
}

}  // namespace zevadev::app
