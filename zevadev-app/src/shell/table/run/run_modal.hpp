#pragma once

// The run views' confirmation modals share one shape: a title, a list of lines, a summary and
// Cancel and Start. The table run modal and the cloud table run modal are this view under their
// id prefix; the run budget modal uses its buttons. Start and Cancel act once: a second click
// before the modal is gone, or the toolkit's own dismissal, does nothing more.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

// A pushed modal's handle and whether one of its buttons already acted.
struct RunModalSlot {
    ui::ModalHandle modal;
    bool done = false;
};

// "{prefix}-cancel" closes the modal; "{prefix}-start", labelled `start_label`, closes it and
// then runs `start` with the window.
ui::Element run_modal_buttons(const ui::Theme& theme, const std::string& prefix,
                              const std::string& start_label, std::shared_ptr<RunModalSlot> slot,
                              std::function<void(ui::Window&)> start);

// Pushes `view` (made with the slot) on the window's root; its dismissal counts as Cancel.
template <class View, class... Args>
void push_run_modal(ui::Window& window, Args&&... args) {
    auto slot = std::make_shared<RunModalSlot>();
    auto view = ui::make_entity<View>(std::forward<Args>(args)..., slot);
    slot->modal = window.push_modal(view, [slot] { slot->done = true; });
}

// "{prefix}-modal": the title ("{prefix}-title"), the lines ("{prefix}-stages", each
// "{prefix}-stage-{i}") and the summary ("{prefix}-summary") in "{prefix}-modal-body", then the
// buttons.
struct RunConfirmTexts {
    std::string prefix;
    std::string title;
    std::vector<std::string> lines;
    std::string summary;
    std::string start_label;
};
void open_run_confirm_modal(ui::Window& window, RunConfirmTexts texts,
                            std::function<void(ui::Window&)> start);

}  // namespace zevadev::app
