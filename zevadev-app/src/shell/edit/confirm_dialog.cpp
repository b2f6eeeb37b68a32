#include "shell/edit/confirm_dialog.hpp"

#include <memory>
#include <utility>

#include "zevadev/ui/app.hpp"
#include "zevadev/ui/button.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/view.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

using ui::Element;
using ui::px;

class ConfirmDialog {
public:
    explicit ConfirmDialog(std::shared_ptr<ConfirmRequest> request)
        : request_(std::move(request)) {}

    Element render(ui::ViewContext<ConfirmDialog>& cx) {
        const ui::Theme& theme = cx.app().theme();
        auto request = request_;
        auto body = Element::div()
                        .id("confirm")
                        .flex_col()
                        .gap(px(12))
                        .p(px(20))
                        .w(px(380))
                        .rounded(px(8))
                        .bg(theme.color("popover"))
                        .border(1, theme.color("border"))
                        .child(Element::text(request->title).id("confirm-title").font_weight(600));
        if (request->message)
            body.child(Element::text(*request->message)
                           .id("confirm-message")
                           .text_color(theme.color("muted_text")));
        const auto confirm_style =
            request->destructive ? ui::ButtonStyle::Destructive : ui::ButtonStyle::Outline;
        body.child(
            Element::div()
                .flex_row()
                .gap(px(8))
                .justify(ui::Justify::End)
                .child(ui::button(theme, "confirm-cancel", "Cancel")
                           .on_click([](const ui::ClickEvent&, ui::EventContext& ecx) {
                               ecx.window().cancel_modal();
                           }))
                .child(ui::button(theme, "confirm-ok", request->confirm_caption, confirm_style)
                           .on_click([request](const ui::ClickEvent&, ui::EventContext& ecx) {
                               auto& window = ecx.window();
                               auto confirm = request->on_confirm;
                               request->on_cancel = nullptr;
                               window.pop_modal();
                               if (confirm) confirm(window);
                           })));
        return Element::div().size_full().items_center().justify_center().child(std::move(body));
    }

private:
    std::shared_ptr<ConfirmRequest> request_;
};

}  // namespace

void open_confirm_dialog(ui::Window& window, ConfirmRequest request) {
    auto shared = std::make_shared<ConfirmRequest>(std::move(request));
    auto dialog = ui::make_entity<ConfirmDialog>(shared);
    window.push_modal(dialog, [shared] {
        if (shared->on_cancel) shared->on_cancel();
    });
}

}  // namespace zevadev::app
