#pragma once

// Prices of provider methods run on the product's own (managed) keys, paid in credits, and the
// pieces that show them: the price label, the credit price badge, and the "Zevadev credits" entry
// of a waterfall step's key menu.
//
// The prices come with a cloud workspace's served catalog; the shell keeps them for the open
// workspace (none in a local workspace, and none until a cloud catalog reply brought them), so
// a step without a price offers no managed key.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/table/enrichment/form_frame.hpp"
#include "zevadev/model/credit_price.hpp"
#include "zevadev/ui/element.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

struct WaterfallFormStep;

// One method's price per unit on the managed key.
struct ManagedPrice {
    std::string provider_id, method_id;
    model::CreditPrice credits_per_unit;
    friend bool operator==(const ManagedPrice&, const ManagedPrice&) = default;
};

// Null: no prices are known (a local workspace); an empty list: no method is priced. Shared and
// never changed once made.
using ManagedPrices = std::shared_ptr<const std::vector<ManagedPrice>>;

// The first price listed for the method, or none.
std::optional<model::CreditPrice> managed_price(const ManagedPrices& prices,
                                                std::string_view provider_id,
                                                std::string_view method_id);

// "1 credit" for exactly one credit, else "{} credits" with the price's shortest text.
std::string credit_price_label(model::CreditPrice price);

// A fully rounded pill around `content`, carrying `id`.
ui::Element badge_pill(std::string id, ui::Element content, const ui::Theme& theme);
// The pill with the coins icon and the price text, in the badge's own colours.
ui::Element credit_price_badge(std::string id, std::string price_text, const ui::Theme& theme);
// The label followed by the price badge (`badge_id`) for the price.
ui::Element credit_option_content(std::string id, std::string label, model::CreditPrice price,
                                  std::string badge_id, const ui::Theme& theme);

// The key menu's "Zevadev credits" entry of step `i` ("{menu}-zevadev", its price badge as the
// mark "{menu}-zevadev-mark"),
// checked while the step runs on the managed key; none for a step without a managed price.
std::optional<SidebarMenuItem> managed_key_menu_item(const WaterfallFormStep& step, std::size_t i);

// The key trigger's text of a step on the managed key: its price, or "Zevadev credits".
std::string managed_key_label(const WaterfallFormStep& step);

}  // namespace zevadev::app
