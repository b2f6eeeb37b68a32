/*
 * Finds what a provider method costs in credits on the managed key and builds the label, badge and
 * menu entry that show it. managed_price searches the shared list, and credit_price_label gives
 * the wording used by the option content, the menu mark and the key trigger alike. The menu entry
 * also writes back: choosing it sets the step's credential in the open waterfall form.
 */
#include "shell/table/enrichment/managed_prices.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

std::optional<model::CreditPrice> managed_price(const ManagedPrices& prices,
                                                std::string_view provider_id,
                                                std::string_view method_id) {
    // Unknown prices and an unpriced method both come back as none, so a caller that must tell
    // them apart has to check the list itself.
    if (!prices) return std::nullopt;
    for (const auto& p : *prices)
        if (p.provider_id == provider_id && p.method_id == method_id) return p.credits_per_unit;
    return std::nullopt;
}

std::string credit_price_label(model::CreditPrice price) {
    // Prices count in hundredths of a credit: 100 is the one value with the singular, while 50 or
    // 150 takes the plural.
    if (price.hundredths == 100) return "1 credit";
    return model::format_credit_price(price) + " credits";
}

Element badge_pill(std::string id, Element content, const ui::Theme& theme) {
    return Element::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .gap(px(4))
        .h(px(20))
        .px_(px(6))
        .rounded(px(9999))
        .border(1, theme.color("border"))
        .bg(theme.color("surface"))
        .text_size(px(12))
        .text_color(theme.color("muted_text"))
        .child(std::move(content));
}

Element credit_price_badge(std::string id, std::string price_text, const ui::Theme& theme) {
    auto content = Element::div()
                       .flex_row()
                       .items_center()
                       .gap(px(4))
                       .child(Element::icon("coins").size(px(12)))
                       .child(Element::text(std::move(price_text)));
    // Set after badge_pill has applied its own colours, so that these replace them.
    return badge_pill(std::move(id), std::move(content), theme)
        .bg(theme.color("highlight"))
        .border(1, theme.color("highlight"))
        .text_color(theme.color("text"));
}

Element credit_option_content(std::string id, std::string label, model::CreditPrice price,
                              std::string badge_id, const ui::Theme& theme) {
    return Element::div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .gap(px(6))
        .child(Element::text(std::move(label)))
        .child(credit_price_badge(std::move(badge_id), credit_price_label(price), theme));
}

std::optional<SidebarMenuItem> managed_key_menu_item(const WaterfallFormStep& step, std::size_t i) {
    if (!step.managed_price) return std::nullopt;
    SidebarMenuItem item = menu_item(
        "zevadev", "Zevadev credits", step.row.credential.kind == CredentialChoice::Kind::Managed,
        [i](EnrichmentSidebar& s, ui::EntityContext& cx) {
            // The handler keeps just the step's index and looks the form up when clicked. By then
            // another kind of form may be open or the step may be gone, and the click does
            // nothing.
            auto* slot = std::get_if<std::unique_ptr<WaterfallForm>>(&s.form);
            if (!slot || i >= (*slot)->steps.size()) return;
            (*slot)->steps[i].row.credential = {CredentialChoice::Kind::Managed, {}};
            cx.notify();
        });
    // The mark is drawn later, when `step` may no longer exist, so the id and the label are worked
    // out now and captured by value.
    item.mark = [badge = "waterfall-step-key-" + std::to_string(i) + "-zevadev-mark",
                 price = credit_price_label(*step.managed_price)](const ui::Theme& theme) {
        return credit_price_badge(badge, price, theme);
    };
    return item;
}

std::string managed_key_label(const WaterfallFormStep& step) {
    return step.managed_price ? credit_price_label(*step.managed_price) : "Zevadev credits";
}

}  // namespace zevadev::app
