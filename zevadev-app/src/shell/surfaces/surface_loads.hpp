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

// The catalog's saved keys under a new generation; only the newest answer is installed, and a
// failure after a good load keeps the keys shown.
void load_catalog(Catalog& catalog, const ui::WeakEntity<Catalog>& self);

// The workspace's interfaces under a new generation; the previous list stays on screen until the
// answer arrives. Nothing without a store.
void reload_hub(Hub& hub, const ui::WeakEntity<Hub>& self);
// Creates an untitled workspace-level interface in the background and has the shell open it; a
// failure is kept in `create_error`. Nothing while a creation runs or without a workspace.
void start_hub_create(Hub& hub, const ui::WeakEntity<Hub>& self);

// The interface's outline and stored definition with its block problems; a failure sets the
// notice and keeps a shown definition.
void load_dashboard(Dashboard& dashboard, const ui::WeakEntity<Dashboard>& self);
// Hands the shell the interface's name and its current page's, after the current update; the
// shell takes them only while it still shows that interface.
void publish_open_interface_title(const Dashboard& dashboard);

}  // namespace zevadev::app
