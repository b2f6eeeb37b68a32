/*
 * Builds the confirmation dialog from texts and a start callback, and the Cancel and Start pair
 * that other run dialogs can use alone. `push_run_modal` creates the slot, hands it to the view
 * and then stores the modal's handle in it, so the buttons find the handle at click time. The
 * slot's `done` flag is shared by both buttons and the dismissal callback; whichever comes first
 * sets it, and a button clicked later does nothing.
 */
#include "shell/table/run/run_modal.hpp"

#include <utility>

#include "shell/ui/shell_widgets.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/button.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

namespace {

class RunConfirmModal {
public:
    // `slot` comes last because `push_run_modal` appends it after the forwarded arguments.
    RunConfirmModal(RunConfirmTexts texts, std::function<void(ui::Window&)> start,
                    std::shared_ptr<RunModalSlot> slot)
        : texts_(std::move(texts)), start_(std::move(start)), slot_(std::move(slot)) {}

    Element render(ui::ViewContext<RunConfirmModal>& cx) {
        const ui::Theme& theme = cx.app().theme();
        const std::string& p = texts_.prefix;
        auto lines = Element::div().id(p + "-stages").flex_col().gap(px(4));
        // Ids count from 0: with the prefix "run" the second line is "run-stage-1".
        for (std::size_t i = 0; i < texts_.lines.size(); ++i)
            lines.child(Element::text(texts_.lines[i]).id(p + "-stage-" + std::to_string(i)));
        // `start_` is copied into the buttons rather than moved, since a later render has to build
        // them again; `slot_` is shared, so `done` survives a redraw.
        auto panel = dialog_panel(theme, p + "-modal", 420)
                         .child(Element::text(texts_.title).id(p + "-title").font_weight(600))
                         .child(Element::div()
                                    .id(p + "-modal-body")
                                    .flex_col()
                                    .gap(px(8))
                                    .child(std::move(lines))
                                    .child(Element::text(texts_.summary)
                                               .id(p + "-summary")
                                               .text_color(theme.color("muted_text"))))
                         .child(run_modal_buttons(theme, p, texts_.start_label, slot_, start_));
        return Element::div().size_full().items_center().justify_center().child(std::move(panel));
    }

private:
    RunConfirmTexts texts_;
    std::function<void(ui::Window&)> start_;
    std::shared_ptr<RunModalSlot> slot_;
};

}  // namespace

Element run_modal_buttons(const ui::Theme& theme, const std::string& prefix,
                          const std::string& start_label, std::shared_ptr<RunModalSlot> slot,
                          std::function<void(ui::Window&)> start) {
    auto buttons = Element::div().flex_row().gap(px(8)).justify(ui::Justify::End);
    buttons.child(button_labeled(theme, prefix + "-cancel", "Cancel")
                      .on_click([slot](const ui::ClickEvent&, ui::EventContext& ecx) {
                          // `exchange` tests and sets the flag in one step, so `close_modal` is
                          // not called for a modal already dismissed.
                          if (std::exchange(slot->done, true)) return;
                          ecx.window().close_modal(slot->modal);
                      }));
    buttons.child(ui::button(theme, prefix + "-start", start_label)
                      .on_click([slot, start = std::move(start)](const ui::ClickEvent&,
                                                                 ui::EventContext& ecx) {
                          // `done` is set before the close, so a second click cannot start the run
                          // twice.
                          if (std::exchange(slot->done, true)) return;
                          auto& window = ecx.window();
                          window.close_modal(slot->modal);
                          start(window);
                      }));
    return buttons;
}

void open_run_confirm_modal(ui::Window& window, RunConfirmTexts texts,
                            std::function<void(ui::Window&)> start) {
    push_run_modal<RunConfirmModal>(window, std::move(texts), std::move(start));
}

}  // namespace zevadev::app
