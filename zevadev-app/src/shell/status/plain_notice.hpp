#pragma once

// Telling the user that a feature is not in this build. A control whose feature is missing is
// drawn disabled with the feature's notice as its tooltip; a key whose feature is missing
// answers with the same notice as a plain line at the window's foot that goes by itself. No
// error banner, nothing left behind. The build that adds a feature drops its notice.

#include <chrono>
#include <string>
#include <string_view>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class Shell;

namespace not_built {
inline constexpr std::string_view kExport = "Exporting rows isn't available in this version yet.";
inline constexpr std::string_view kImport =
    "Importing CSV files isn't available in this version yet.";
inline constexpr std::string_view kDedupe = "Deduplicating isn't available in this version yet.";
inline constexpr std::string_view kRun = "Running enrichments isn't available in this version yet.";
inline constexpr std::string_view kAutoRun = "Auto-run isn't available in this version yet.";
inline constexpr std::string_view kCommandPalette =
    "The command palette isn't available in this version yet.";
}  // namespace not_built

// How long a plain notice stays on screen.
inline constexpr std::chrono::seconds kPlainNoticeShown{4};

// Shows `text` as the window's plain notice (replacing the one shown) for kPlainNoticeShown.
void show_plain_notice(Shell& shell, std::string_view text, ui::App& app);

// The notice "plain-notice" at the window's foot, or nothing.
ui::Element render_plain_notice(Shell& shell, ui::ViewContext<Shell>& cx);

// `control` drawn as unavailable: disabled, dimmed, a not-allowed pointer, and `why` as its
// tooltip.
ui::Element unavailable(ui::Element control, std::string_view why);

}  // namespace zevadev::app
