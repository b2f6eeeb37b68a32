#pragma once

// The surfaces' loads. Each copies the surface's store handles and access, runs its read through
// the command frame on the background executor and hands the answer back to the UI thread with
// only a weak handle of the surface: a surface released meanwhile drops it silently. A surface
// without a workspace (no store) starts nothing.

#include <cstdint>
#include <optional>
#include <string>

#include "zevadev/ui/entity.hpp"

namespace zevadev::app {

class Catalog;
class Hub;
class Dashboard;
class VersionControl;

// The catalog's saved keys under a new generation; only the newest answer is installed, and a
// failure after a good load keeps the keys shown.
void load_catalog(Catalog& catalog, const ui::WeakEntity<Catalog>& self);

// The workspace's interfaces under a new generation; the previous list stays on screen until the
// answer arrives. Nothing without a store.
void reload_hub(Hub& hub, const ui::WeakEntity<Hub>& self);

// The interface's name and pages; a failure sets the notice and keeps a shown definition.
void load_dashboard(Dashboard& dashboard, const ui::WeakEntity<Dashboard>& self);

// The first page of activity for the surface's date range and search.
void reload_activity(VersionControl& vc, const ui::WeakEntity<VersionControl>& self);
// Drops the loaded activity, raises the generation and loads again (the load error stays).
void reset_activity(VersionControl& vc, const ui::WeakEntity<VersionControl>& self);

// The first instant (UTC milliseconds) of a preset's range in the named zone (UTC for a name the
// database does not know), counted back from `reference_utc_ms`; none when the key does not
// resolve to a first day. Presets are open towards the present.
std::optional<std::int64_t> preset_start_utc_ms(const std::string& preset,
                                                std::int64_t reference_utc_ms,
                                                const std::string& time_zone);

}  // namespace zevadev::app
