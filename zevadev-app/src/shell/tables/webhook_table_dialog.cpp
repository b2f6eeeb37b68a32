#include "shell/tables/webhook_table_dialog.hpp"

#include <optional>
#include <string>
#include <utility>

#include "shell/shell.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

namespace {

using ui::Element;
using ui::px;

class WebhookTableDialogView {
public:
    WebhookTableDialogView(ui::WeakEntity<Shell> shell, ui::Entity<ui::TextInput> input)
        : shell_(std::move(shell)), input_(std::move(input)) {}

    void bind(ui::WeakEntity<WebhookTableDialogView> self, ui::ModalHandle modal) {
        self_ = std::move(self);
        modal_ = modal;
    }

    Element render(ui::ViewContext<WebhookTableDialogView>& cx) {
        const ui::Theme& theme = cx.app().theme();
        // Every workspace this program opens is local: the notice always stands, and with it
        // Create stays disabled.
        auto body = Element::div()
                        .id("webhook-table-modal-body")
                        .flex_col()
                        .gap(px(8))
                        .child(Element::div()
                                   .id("webhook-needs-cloud")
                                   .flex_col()
                                   .gap(px(2))
                                   .child(Element::text("Cloud workspace needed").font_weight(600))
                                   .child(Element::text(kWebhookNeedsCloud)
                                              .text_color(theme.color("muted_text"))))
                        .child(Element::view(ui::AnyView(input_)));
        if (error_)
            body.child(
                Element::text(*error_).id("webhook-table-error").text_color(theme.color("danger")));
        auto self = self_;
        auto buttons = Element::div().flex_row().gap(px(8)).justify(ui::Justify::End);
        buttons.child(button_labeled(theme, "webhook-table-close", "Cancel")
                          .on_click([modal = modal_](const ui::ClickEvent&, ui::EventContext& ecx) {
                              ecx.window().close_modal(modal);
                          }));
        buttons.child(button_labeled(theme, "webhook-table-submit", "Create").disabled(true));
        auto panel = dialog_panel(theme, "webhook-table-modal", 420)
                         .child(Element::text("New table from a webhook")
                                    .id("webhook-table-title")
                                    .font_weight(600))
                         .child(std::move(body))
                         .child(std::move(buttons));
        return Element::div().size_full().items_center().justify_center().child(std::move(panel));
    }

    // The confirm (Enter) still submits: a local workspace refuses, and no table is made.
    void submit(ui::EntityContext& cx) {
        const std::string name(model::trim_white_space(
            input_.read([](const ui::TextInput& in) { return in.text(); })));
        auto shell = shell_.upgrade();
        if (name.empty() || !shell) return;
        if (!shell.read([](const Shell& s) { return s.open_workspace.has_value(); })) return;
        error_ = kWebhookNeedsCloud;
        cx.notify();
    }

private:
    ui::WeakEntity<Shell> shell_;
    ui::WeakEntity<WebhookTableDialogView> self_;
    ui::Entity<ui::TextInput> input_;
    ui::ModalHandle modal_;
    std::optional<std::string> error_;
};

}  // namespace

void open_webhook_table_dialog(const ui::WeakEntity<Shell>& shell, ui::Window& window) {
    auto strong = shell.upgrade();
    if (!strong || !strong.read([](const Shell& s) { return s.open_workspace.has_value(); })) return;
    ui::TextInput::Options options;
    options.id = "webhook-table-name";
    options.placeholder = "Table name";
    auto input = ui::make_entity<ui::TextInput>(options);
    auto view = ui::make_entity<WebhookTableDialogView>(shell, input);
    auto weak = view.downgrade();
    input
        .subscribe<ui::TextInputEvent>([weak](const ui::TextInputEvent& e) {
            (void)weak.update([&](WebhookTableDialogView& v, ui::EntityContext& cx) {
                if (e.kind == ui::TextInputEvent::Kind::Enter) {
                    v.submit(cx);
                } else if (e.kind == ui::TextInputEvent::Kind::Changed) {
                    cx.notify();
                }
            });
        })
        .detach();
    const ui::ModalHandle modal = window.push_modal(view);
    view.update([&](WebhookTableDialogView& v, ui::EntityContext&) { v.bind(weak, modal); });
    window.focus(input.read([](const ui::TextInput& in) { return in.focus_handle(); }));
}

}  // namespace zevadev::app
