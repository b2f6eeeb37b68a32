/*
 * Keeps one short notice in the shell, draws it, and dims controls that can't be used. The text
 * and its timer are stored together in the shell: showing sets both, the timer clears both, and
 * rendering only reads the text.
 */
#include "shell/status/plain_notice.hpp"

#include "shell/shell.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;
using ui::rems;

// Sets state without asking for a redraw; that is left to the caller. Only the timer's own update
// notifies, when the text goes.
void show_plain_notice(Shell& shell, std::string_view text, ui::App& app) {
    shell.plain_notice = std::string(text);
    // The newest notice owns the timer: replacing the task cancels the older one's.
    shell.plain_notice_timer =
        app.executors().foreground().after(kPlainNoticeShown, [self = shell.self] {
            (void)self.update([](Shell& s, ui::EntityContext& cx) {
                s.plain_notice.reset();
                s.plain_notice_timer.reset();
                cx.notify();
            });
        });
}

Element render_plain_notice(Shell& shell, ui::ViewContext<Shell>& cx) {
    // An empty element stands for no notice, so the caller can add the result without testing it.
    if (!shell.plain_notice) return Element::div();
    const ui::Theme& theme = cx.app().theme();
    // Pinned to both side edges so that justify_center can centre the box whatever the length of
    // its text.
    return Element::div()
        .absolute()
        .bottom(px(40))
        .left(px(0))
        .right(px(0))
        .flex_row()
        .justify_center()
        .child(Element::div()
                   .id("plain-notice")
                   .flex_row()
                   .items_center()
                   .gap(px(8))
                   .px_(px(12))
                   .py(px(8))
                   .rounded(px(8))
                   .bg(theme.color("popover"))
                   .border(1, theme.color("border"))
                   .text_size(rems(0.875))
                   .child(Element::icon("info").size(px(16)).text_color(theme.color("muted_text")))
                   .child(Element::text(*shell.plain_notice).id("plain-notice-text")));
}

// `why` is copied into a string, so the tooltip does not depend on the lifetime of the view passed
// in.
Element unavailable(Element control, std::string_view why) {
    return std::move(control)
        .disabled()
        .opacity(0.5f)
        .cursor(ui::CursorStyle::NotAllowed)
        .tooltip(std::string(why));
}

}  // namespace zevadev::app
