// The prompt that asks for a star on the project's page.
#include "zevadev/desktop_runtime/telemetry/star_prompt.hpp"

#include <functional>

#include "help_actions.hpp"
#include "shell/shell.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;
namespace tm = desktop_runtime::telemetry;

}  // namespace

// Draws the prompt without looking at the shell; whether it should be visible is for the caller to
// decide from show_star_prompt.
Element render_star_prompt(Shell&, ui::ViewContext<Shell>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    // Gives every button the same first step, hiding the prompt, and then its own action. The
    // action is moved into the click handler, which outlives this render.
    auto button = [&](std::string id, std::string label, std::function<void(ui::App&)> act) {
        return small_text_button(theme, std::move(id), std::move(label))
            .on_click([self, act = std::move(act)](const ui::ClickEvent&, ui::EventContext& ecx) {
                update_shell_weak(self, ecx.window(),
                                  [](Shell& s, ui::Window&, ui::EntityContext& c) {
                                      s.show_star_prompt = false;
                                      c.notify();
                                  });
                // Runs after the prompt is hidden and outside the shell's update, so the choice is
                // still carried out if the weak handle no longer finds a shell.
                act(ecx.window().app());
            });
    };
    // Each answer closes the prompt, and they differ in what is remembered: the first records the
    // star action and opens the repository page, the second snoozes the prompt and the third
    // dismisses it.
    auto buttons = Element::div()
                       .flex_row()
                       .gap(px(8))
                       .child(button("star-prompt-star", "Star on GitHub",
                                     [](ui::App& app) {
                                         tm::record_star_prompt_action(tm::StarSurface::Prompt);
                                         app.platform().open_url(kRepositoryUrl);
                                     }))
                       .child(button("star-prompt-later", "Maybe later",
                                     [](ui::App&) { tm::snooze_star_prompt(); }))
                       .child(button("star-prompt-never", "Don't ask again",
                                     [](ui::App&) { tm::dismiss_star_prompt(); }));
    // Placed absolutely, 40 px above the bottom and 16 px from the right edge, so it floats over
    // the content and moves nothing in the layout.
    return Element::div()
        .id("star-prompt")
        .absolute()
        .bottom(px(40))
        .right(px(16))
        .w(px(520))
        .flex_col()
        .gap(px(8))
        .p(px(12))
        .rounded(px(8))
        .bg(theme.color("popover"))
        .border(1, theme.color("border"))
        .child(Element::div()
                   .flex_row()
                   .items_center()
                   .gap(px(8))
                   .child(Element::icon("star").size(px(18)))
                   .child(Element::text("Enjoying Zevadev?").font_weight(600)))
        .child(Element::text("A GitHub star helps a lot."))
        .child(std::move(buttons));
}

}  // namespace zevadev::app
