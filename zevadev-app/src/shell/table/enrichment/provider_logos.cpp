/*
 * Finds the monogram for a provider key and draws it as a tinted, rounded square with one letter.
 * Theme-dependent keys are first mapped to the name of a concrete asset, then looked up by exact
 * match in the asset table. A key without an asset ends in the generic icon.
 */
#include "shell/table/enrichment/provider_logos.hpp"

#include "shell/table/enrichment/picks.hpp"
#include "shell/table/enrichment/provider_logo_data.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

namespace {

const MonogramAsset* asset_of(std::string_view key) {
    for (const MonogramAsset& a : monogram_assets())
        if (a.key == key) return &a;
    return nullptr;
}

ui::Rgba colour(std::uint32_t rgb) {
    // The colour is packed as 0xRRGGBB: 0x3366cc gives 51, 102 and 204.
    return ui::rgb(static_cast<int>(rgb >> 16 & 0xff), static_cast<int>(rgb >> 8 & 0xff),
                   static_cast<int>(rgb & 0xff));
}

}  // namespace

std::optional<ProviderLogo> provider_icon(std::string_view key, bool dark) {
    // This test has to come before the renaming below, which produces these same names as lookup
    // keys.
    if (key == "openai_dark" || key == "openai_light" || key == "app_dark" || key == "app_light")
        return std::nullopt;
    if (key == "openai") key = dark ? "openai_light" : "openai_dark";
    if (key == kProductProviderKey || key == "custom_http") key = dark ? "app_dark" : "app_light";
    const MonogramAsset* asset = asset_of(key);
    if (!asset) return std::nullopt;
    return ProviderLogo{asset};
}

std::string_view provider_logo_key(const ProviderLogo& logo) {
    return logo.asset ? logo.asset->key : std::string_view();
}

Element provider_logo_image(const ProviderLogo& logo, double factor) {
    const double side = 16 * factor;
    // A factor of 1.25 gives 20 pixels and still names the small image; 1.5 gives 24 and names the
    // "-40.png" one.
    const bool small = side <= 20;
    // The logo must carry an asset, as those from provider_icon do; a default-constructed one is
    // accepted by provider_logo_key but not here.
    const MonogramAsset& a = *logo.asset;
    return Element::div()
        .size(px(side))
        .flex_none()
        .rounded(px(4 * factor))
        .items_center()
        .justify_center()
        .bg(colour(a.tint))
        .description(std::string(a.key) + (small ? "-16.png" : "-40.png"))
        .child(Element::text(std::string(1, a.initial))
                   .text_size(px(side * 0.6))
                   .font_weight(600)
                   .text_color(colour(a.ink)));
}

Element provider_icon_element(std::string_view key, const ui::Theme& theme) {
    if (auto logo = provider_icon(key, theme.mode == ui::Appearance::Dark))
        return provider_logo_image(*logo, 1.0);
    return Element::icon("blocks").size(px(14)).text_color(theme.color("muted_text"));
}

}  // namespace zevadev::app
