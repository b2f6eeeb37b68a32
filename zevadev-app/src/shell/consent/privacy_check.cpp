/*
 * Asks the user, in a modal with two buttons, whether usage analytics may be shared, and passes
 * the answer to a ConsentService. The deferred entry point posts the check to the foreground
 * executor; the check pushes the dialog once the window, its root view and the open question are
 * all confirmed. Telemetry is reached just through the service's two callbacks, so the dialog and
 * the check work with any implementation of them.
 */
#include "shell/consent/privacy_check.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/view.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

namespace tm = desktop_runtime::telemetry;
using ui::Element;
using ui::px;

// Holds its own copy of the service, because the check receives it by reference and the dialog can
// stay open after that call has returned.
class PrivacyDialog {
public:
    explicit PrivacyDialog(ConsentService service) : service_(std::move(service)) {}

    Element render(ui::ViewContext<PrivacyDialog>& cx) {
        const ui::Theme& theme = cx.app().theme();
        // Both buttons share this builder and differ in id, caption and the allow flag. The click
        // handler captures service and flag by value, since it runs after render has returned.
        auto button = [&](std::string id, std::string caption, bool allow) {
            return Element::div()
                .id(std::move(id))
                .px_(px(12))
                .py(px(6))
                .rounded(px(6))
                .border(1, theme.color("border"))
                .cursor(ui::CursorStyle::Pointer)
                .child(Element::text(std::move(caption)))
                .on_click(
                    [service = service_, allow](const ui::ClickEvent&, ui::EventContext& ecx) {
                        // The user is not told about a failed save; the service notes it.
                        if (service.set_consent) (void)service.set_consent(allow);
                        // Reached whether or not the save worked, so one click on either button
                        // ends the dialog.
                        ecx.window().pop_modal();
                    });
        };
        auto body =
            Element::div()
                .id("privacy-modal")
                .flex_col()
                .gap(px(12))
                .p(px(20))
                .w(px(420))
                .rounded(px(8))
                .bg(theme.color("popover"))
                .border(1, theme.color("border"))
                .child(Element::text("Share anonymous usage analytics?").font_weight(600))
                .child(Element::text("Zevadev can send which features you use, with counts in "
                                     "ranges. Never table data, names, files or your email. You "
                                     "can change this in Settings, Preferences.")
                           .id("privacy-modal-body")
                           .text_color(theme.color("muted_text")))
                .child(Element::div()
                           .flex_row()
                           .gap(px(8))
                           .justify(ui::Justify::End)
                           .child(button("privacy-decline", "Don't share", false))
                           .child(button("privacy-allow", "Share", true)));
        return Element::div().size_full().items_center().justify_center().child(std::move(body));
    }

private:
    ConsentService service_;
};

}  // namespace

// Both callbacks go to telemetry when they are called, not when the service is built, so a check
// that runs later sees the status of that moment.
ConsentService telemetry_consent_service() {
    return ConsentService{
        [] { return tm::telemetry_status().consent_prompt_needed; },
        [](bool allow) { return tm::set_telemetry_consent(allow); },
    };
}

void privacy_check(ui::App& app, ui::Window* window, const ConsentService& service) {
    // The window may have closed before the deferred check ran: nothing to ask on.
    const auto windows = app.windows();
    // The pointer is only compared here, never followed; a closed window must be ruled out before
    // root() is called on it.
    if (!window || std::find(windows.begin(), windows.end(), window) == windows.end()) return;
    if (!window->root()) return;
    // A service without the callback counts as having no question to ask.
    if (!service.question_open || !service.question_open()) return;
    window->push_modal(ui::make_entity<PrivacyDialog>(service));
}

// The closure keeps a reference to the app, which must outlive the queued task, but just the
// address of the window, which need not.
void defer_privacy_check(ui::App& app, ui::Window& window, ConsentService service) {
    app.executors().foreground().post(
        [&app, w = &window, service = std::move(service)] { privacy_check(app, w, service); });
}

}  // namespace zevadev::app
