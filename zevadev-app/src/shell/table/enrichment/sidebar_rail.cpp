// The sidebar's outer drawing: the collapsed rail, the panel, the load-error row of the saved
// HTTP lists, and the body by the form the load gave.
#include <utility>

#include "shell/table/enrichment/form_frame.hpp"
#include "shell/table/enrichment/method_form/method_body.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "shell/table/enrichment/waterfall_form/view.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

namespace {

inline constexpr double kRailWidth = 384;
inline constexpr double kCollapsedWidth = 40;

// Both the loading and the failed state use this one element under the same id, so only its text
// tells them apart.
Element body_line(const ui::Theme& theme, std::string text) {
    return Element::text(std::move(text))
        .id("enrichment-body-message")
        .p(px(16))
        .text_size(px(14))
        .text_color(theme.color("muted_text"));
}

}  // namespace

Element EnrichmentSidebar::render(ui::ViewContext<EnrichmentSidebar>& cx) {
    const ui::Theme& theme = cx.app().theme();
    auto self = cx.weak();
    auto rail = Element::div()
                    .id("enrichment-rail")
                    .flex_col()
                    .flex_none()
                    .h_full()
                    .bg(theme.color("surface"))
                    .border(1, theme.color("border"));
    // The collapsed rail returns before the form is looked at, so a saved-HTTP error or a finished
    // load stays unseen until expanding. The form itself is untouched, and what was typed is still
    // there afterwards.
    if (collapsed) {
        auto expand = icon_button(theme, "enrichment-expand", "panel-right-open", "Expand");
        expand.on_click(sidebar_click(self, [](EnrichmentSidebar& s, ui::EntityContext& c) {
            s.collapsed = false;
            c.notify();
        }));
        return std::move(rail)
            .w(px(kCollapsedWidth))
            .items_center()
            .py(px(8))
            .child(std::move(expand));
    }
    // The hidden text carries the form kind, such as "Waterfall", or an empty text while no form
    // is applied.
    rail.w(px(kRailWidth))
        .child(Element::text(std::string(sidebar_form_kind(form)))
                   .id("enrichment-sidebar-kind")
                   .hidden());
    // Drawn above the body and not instead of it, so the form stays usable when only the saved
    // HTTP lists failed.
    if (http_message) {
        auto retry = button_labeled(theme, "http-load-retry", "Retry");
        // The handler outlives this draw, so it captures the application's address and not `cx`.
        retry.on_click(sidebar_click(
            self, [self, app = &cx.app()](EnrichmentSidebar& s, ui::EntityContext& c) {
                retry_sidebar_load(s, self, *app);
                c.notify();
            }));
        rail.child(Element::div()
                       .flex_row()
                       .items_center()
                       .gap(px(8))
                       .p(px(12))
                       .child(Element::text(*http_message)
                                  .id("enrichment-error")
                                  .grow()
                                  .text_color(theme.color("danger")))
                       .child(std::move(retry)));
    }
    // The cases are positions in SidebarForm, so reordering its alternatives must be matched here.
    // Each form pointer is dereferenced unchecked and must not be null.
    switch (form.index()) {
        case 0:
            // No form means either still loading or failed; load_error alone decides which.
            rail.child(
                body_line(theme, load_error ? "Could not load enrichment settings." : "Loading…"));
            break;
        case 1:
            rail.child(method_body(*this, *std::get<1>(form), cx));
            break;
        case 2:
            rail.child(http_form_body(*this, *std::get<2>(form), cx));
            break;
        default:
            rail.child(waterfall_body(*this, *std::get<3>(form), cx));
            break;
    }
    return rail;
}

}  // namespace zevadev::app
