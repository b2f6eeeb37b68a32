/*
 * Builds a modal question whose buttons and whose modal-layer close all work on one shared state
 * object. Opening creates the state, then the view over it, then pushes the modal and stores its
 * handle in the state for the buttons to close with. Whichever way out comes first sets the flag
 * in the state, and the others then do nothing.
 */
#include "shell/edit/confirm_dialog.hpp"

#include <memory>
#include <utility>

#include "shell/ui/shell_widgets.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/button.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

namespace {

using ui::Element;
using ui::px;

// The dialog's actions and its own modal, shared by its buttons and the modal layer's cancel;
// `done` makes sure only one of them acts.
struct DialogState {
    ConfirmDialog dialog;
    // Filled in only when push_modal returns, since the view and the close callback must exist
    // before it. The buttons read it when they are clicked, not when they are drawn.
    ui::ModalHandle modal;
    bool done = false;
};

// Draws from the shared state on each render and keeps nothing else.
class ConfirmDialogView {
public:
    explicit ConfirmDialogView(std::shared_ptr<DialogState> state) : state_(std::move(state)) {}

    Element render(ui::ViewContext<ConfirmDialogView>& cx) {
        const ui::Theme& theme = cx.app().theme();
        const ConfirmDialog& d = state_->dialog;
        auto body =
            dialog_panel(theme, "confirm", 400)
                .child(Element::div()
                           .flex_row()
                           .items_center()
                           .gap(px(8))
                           .child(Element::icon("triangle-alert")
                                      .size(px(18))
                                      .text_color(theme.color("danger")))
                           .child(Element::text(d.message).id("confirm-message").font_weight(600)));
        if (d.body)
            body.child(
                Element::text(*d.body).id("confirm-body").text_color(theme.color("muted_text")));
        auto button = [&](std::string id, std::string caption) {
            return button_labeled(theme, std::move(id), std::move(caption));
        };
        // The click handlers hold this pointer instead of the view, so the state lives as long as
        // any handler does.
        auto state = state_;
        auto buttons = Element::div().flex_row().gap(px(8)).justify(ui::Justify::End);
        buttons.child(button("cancel", "Cancel")
                          .on_click([state](const ui::ClickEvent&, ui::EventContext& ecx) {
                              if (state->done) return;
                              // Set before the callback and before closing, so if either leads to
                              // another button or to the close callback, that one finds the flag
                              // set and returns.
                              state->done = true;
                              auto& window = ecx.window();
                              // The local copy keeps the function alive through its own call; an
                              // empty one is skipped and the dialog just closes.
                              if (auto cancel = state->dialog.on_cancel) cancel(window);
                              window.close_modal(state->modal);
                          }));
        if (d.alternative)
            buttons.child(button("confirm-alternative", d.alternative->label)
                              .on_click([state](const ui::ClickEvent&, ui::EventContext& ecx) {
                                  if (state->done) return;
                                  state->done = true;
                                  auto& window = ecx.window();
                                  // Copied out before closing, so the action does not depend on
                                  // the state afterwards. With the dialog gone first, anything the
                                  // action opens does not stack on it.
                                  auto action = state->dialog.alternative->action;
                                  window.close_modal(state->modal);
                                  if (action) action(window);
                              }));
        // `destructive` changes only the look of the button; the steps on a click are the same.
        buttons.child(ui::button(theme, "ok", d.confirm_label,
                                 d.destructive ? ui::ButtonStyle::Destructive
                                               : ui::ButtonStyle::Outline)
                          .on_click([state](const ui::ClickEvent&, ui::EventContext& ecx) {
                              if (state->done) return;
                              state->done = true;
                              auto& window = ecx.window();
                              if (auto confirm = state->dialog.on_confirm) confirm(window);
                              window.close_modal(state->modal);
                          }));
        body.child(std::move(buttons));
        return Element::div().size_full().items_center().justify_center().child(std::move(body));
    }

private:
    std::shared_ptr<DialogState> state_;
};

}  // namespace

ui::ModalHandle open_confirm_dialog(ui::Window& window, ConfirmDialog dialog) {
    auto state = std::make_shared<DialogState>();
    state->dialog = std::move(dialog);
    auto view = ui::make_entity<ConfirmDialogView>(state);
    // The close callback keeps a plain pointer, so the window must outlive the modal it shows.
    ui::Window* w = &window;
    // The modal layer's own close (Escape) is a cancel.
    state->modal = window.push_modal(view, [state, w] {
        // A button has set the flag before it closes the modal, so a confirmed dialog is never
        // also cancelled from here.
        if (state->done) return;
        state->done = true;
        if (auto cancel = state->dialog.on_cancel) cancel(*w);
    });
    return state->modal;
}

}  // namespace zevadev::app
