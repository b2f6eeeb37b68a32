/*
 * Asks for two row numbers and starts a run over that range, for one column or the whole table.
 * The view, its button handlers and the input subscriptions work on one `RunRangeModalState`. Each
 * edit redraws the dialog, which parses both inputs again to decide whether Run is enabled; the
 * Run button and Enter both end in `submit_run_range`, which parses once more, closes the dialog
 * and passes the range on. `done` makes submit, cancel and dismissal exclude one another.
 */
#include "shell/table/run/run_range_modal.hpp"

#include <charconv>
#include <memory>
#include <utility>
#include <vector>

#include "shell/shell.hpp"
#include "shell/table/run/column_run.hpp"
#include "shell/table/run/table_run.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/button.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

using ui::Element;
using ui::px;

struct RunRangeModalState {
    // Nullopt runs the whole table.
    std::optional<std::string> column_id;
    ui::Entity<ui::TextInput> from, to;
    std::vector<ui::Subscription> subscriptions;
    ui::WeakEntity<Shell> shell;
    ui::ModalHandle modal;
    bool done = false;
};

std::string input_text(const ui::Entity<ui::TextInput>& input) {
    return input.read([](const ui::TextInput& in) { return in.text(); });
}

// Gives a range only when both inputs parse. Their order is not compared: 9 and 3 give a range
// from 9 to 3, which the engine is left to refuse.
std::optional<RunScope> typed_range(const RunRangeModalState& state) {
    const auto from = parse_run_row_number(input_text(state.from));
    const auto to = parse_run_row_number(input_text(state.to));
    if (!from || !to) return std::nullopt;
    return RunScope{RunScope::Kind::Range, *from, *to};
}

void submit_run_range(const std::shared_ptr<RunRangeModalState>& state, ui::Window& window) {
    if (state->done) return;
    const auto scope = typed_range(*state);
    // Enter reaches this with incomplete input too; `done` is still false then, so the dialog
    // stays open and can be submitted after a correction.
    if (!scope) return;
    state->done = true;
    window.close_modal(state->modal);
    update_shell_weak(state->shell, window, [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
        if (state->column_id)
            run_column_with_scope(s, *state->column_id, *scope, w);
        else
            start_table_run(s, *scope, w);
        c.notify();
    });
}

class RunRangeModal {
public:
    explicit RunRangeModal(std::shared_ptr<RunRangeModalState> state) : state_(std::move(state)) {}

    Element render(ui::ViewContext<RunRangeModal>& cx) {
        const ui::Theme& theme = cx.app().theme();
        auto state = state_;
        const bool ready = typed_range(*state).has_value();
        auto buttons = Element::div().flex_row().gap(px(8)).justify(ui::Justify::End);
        buttons.child(button_labeled(theme, "run-range-cancel", "Cancel")
                          .on_click([state](const ui::ClickEvent&, ui::EventContext& ecx) {
                              if (std::exchange(state->done, true)) return;
                              ecx.window().close_modal(state->modal);
                          }));
        auto run = ui::button(theme, "run-range-run", "Run", ui::ButtonStyle::Outline);
        // The handler is attached only when both numbers parse, so a disabled button has nothing
        // to call.
        if (ready)
            run.on_click([state](const ui::ClickEvent&, ui::EventContext& ecx) {
                submit_run_range(state, ecx.window());
            });
        else
            run.disabled(true);
        buttons.child(std::move(run));
        auto panel = dialog_panel(theme, "run-range-modal", 360)
                         .child(Element::text("Run rows").id("run-range-title").font_weight(600))
                         .child(Element::div()
                                    .id("run-range-modal-body")
                                    .flex_row()
                                    .gap(px(8))
                                    .child(Element::view(state->from).grow())
                                    .child(Element::view(state->to).grow()))
                         .child(std::move(buttons));
        return Element::div().size_full().items_center().justify_center().child(std::move(panel));
    }

private:
    std::shared_ptr<RunRangeModalState> state_;
};

}  // namespace

std::optional<std::uint64_t> parse_run_row_number(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return std::nullopt;
    // For "  12 " `first` is 2 and the last non-space is at 3, so 3 - 2 + 1 = 2 characters remain.
    // The check above is needed because all-blank text has no such positions.
    text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
    // Refuses signs and inner blanks, such as "-5" or "1 2"; "007" passes and gives 7.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still overflow: 18446744073709551615 is the largest value accepted, and one
    // more sets `error`.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void open_run_range_modal(Shell& shell, const std::optional<std::string>& column_id,
                          ui::Window& window) {
    auto state = std::make_shared<RunRangeModalState>();
    state->column_id = column_id;
    state->shell = shell.self;
    auto make_input = [](std::string id, std::string placeholder) {
        ui::TextInput::Options options;
        options.id = std::move(id);
        options.placeholder = std::move(placeholder);
        return ui::make_entity<ui::TextInput>(options);
    };
    state->from = make_input("run-range-start", "From row");
    state->to = make_input("run-range-end", "To row");
    auto view = ui::make_entity<RunRangeModal>(state);
    // Kept as a plain pointer by the input handlers, so the window must outlive their
    // subscriptions.
    ui::Window* w = &window;
    // The state owns the subscriptions, so a handler holding it strongly would form a cycle that
    // keeps both alive.
    std::weak_ptr<RunRangeModalState> weak = state;
    auto weak_view = view.downgrade();
    for (const auto* input : {&state->from, &state->to}) {
        state->subscriptions.push_back(input->subscribe<ui::TextInputEvent>(
            [weak, weak_view, w](const ui::TextInputEvent& e) {
                // The redraw is what lets Run change between enabled and disabled as the user
                // types.
                if (e.kind == ui::TextInputEvent::Kind::Changed) {
                    (void)weak_view.update([](RunRangeModal&, ui::EntityContext& c) { c.notify(); });
                } else if (e.kind == ui::TextInputEvent::Kind::Enter) {
                    if (auto s = weak.lock()) submit_run_range(s, *w);
                }
            }));
    }
    // A dismissal sets `done`, so an Enter or click that still arrives starts nothing.
    state->modal = window.push_modal(view, [weak] {
        if (auto s = weak.lock()) s->done = true;
    });
    window.focus(state->from.read([](const ui::TextInput& in) { return in.focus_handle(); }));
}

}  // namespace zevadev::app
