#pragma once

// The inline key entry of the enrichment sidebar: opening it for a provider (one input per
// credential part the catalog declares, then the name and the key) and drawing the block and its
// error line. Saving and cancelling are the key entry's own (shell/surfaces/key_entry).

#include <optional>
#include <string>

#include "shell/surfaces/key_entry.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class App;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class EnrichmentSidebar;

// Enter in `input` submits the sidebar's key entry.
ui::Subscription subscribe_key_input(ui::WeakEntity<EnrichmentSidebar> sidebar,
                                     const ui::Entity<ui::TextInput>& input, ui::App& app);

// Opens (or re-opens) the key entry for `provider_id`: new part inputs in catalog order (a Url
// part's placeholder "label, help", a Secret part masked), the message cleared, the name
// "Default" for a first key and empty otherwise, the key emptied; the focus goes to the name, or
// for a first key to the first part input or else the key. A provider the catalog lacks gets
// the name and key inputs only. No focus move without a window.
void begin_key_entry(EnrichmentSidebar& sidebar, ui::WeakEntity<EnrichmentSidebar> self,
                     const std::string& provider_id, bool first_key, ui::Window* window,
                     ui::App& app);

// The block, ids "{prefix}-entry" and "{prefix}-name", "-part-<name>", "-value", "-save",
// "-cancel"; everything disabled while a save runs. Escape inside it cancels.
ui::Element key_entry_block(const KeyEntryState& entry, ui::ViewContext<EnrichmentSidebar>& cx);

// "{prefix}-error" when the last message belongs to `provider_id`; otherwise nothing.
std::optional<ui::Element> key_entry_error_line(const KeyEntryState& entry,
                                                const std::string& provider_id,
                                                ui::ViewContext<EnrichmentSidebar>& cx);

}  // namespace zevadev::app
