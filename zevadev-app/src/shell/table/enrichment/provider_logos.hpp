#pragma once

// Provider logos: the monogram of a provider for the current theme, drawn at a size factor, with
// the generic "blocks" icon for a provider without one.
//
// The toolkit draws no raster images yet, so a logo element paints its monogram (the tint and
// the initial the PNGs carry) and names the PNG it stands for in its description.

#include <optional>
#include <string>
#include <string_view>

#include "zevadev/ui/element.hpp"

namespace zevadev::ui {
struct Theme;
}

namespace zevadev::app {

struct MonogramAsset;

// Both images of one logo; they live as long as the program.
struct ProviderLogo {
    const MonogramAsset* asset = nullptr;
    friend bool operator==(const ProviderLogo&, const ProviderLogo&) = default;
};

// "openai" follows the theme (its light logo in a dark theme); "openai_dark" and "openai_light"
// asked for directly have none; the product's own key and "custom_http" give the application's
// logo of the theme; other keys are matched exactly.
std::optional<ProviderLogo> provider_icon(std::string_view key, bool dark);
// The key of the logo's asset ("prospeo").
std::string_view provider_logo_key(const ProviderLogo& logo);
// 16 x factor pixels square with a 4 x factor radius; the small image up to 20 pixels.
ui::Element provider_logo_image(const ProviderLogo& logo, double factor);
// The 16-pixel logo of the key, or the muted "blocks" icon.
ui::Element provider_icon_element(std::string_view key, const ui::Theme& theme);

}  // namespace zevadev::app
