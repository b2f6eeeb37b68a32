/*
 * Runs the reads behind the catalog, the hub and the dashboard off the UI thread and installs
 * their answers. Each load copies what it needs into a background task, and its second callback
 * updates the surface through a weak handle. The catalog and the hub number their loads with
 * `load_generation`, so an answer overtaken by a newer load is dropped. Creating an interface and
 * loading a dashboard also reach the shell, the first to open the new interface and the second to
 * set its title.
 */
#include "shell/surfaces/surface_loads.hpp"

#include <charconv>
#include <chrono>
#include <expected>
#include <utility>
#include <vector>

#include "shell/background/link_tasks.hpp"
#include "shell/shell.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/surfaces/interfaces/frame_reads.hpp"
#include "shell/surfaces/interfaces/recent.hpp"
#include "shell/surfaces/surface_views.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/command/dashboard_commands.hpp"
#include "zevadev/model/time_zone.hpp"
#include "zevadev/query/relative_date.hpp"
#include "zevadev/storage/interfaces/interface_store.hpp"
#include "zevadev/storage/surface_reads.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;

// Hands `apply(shell)` to the shell after the current update, when the shell still lives.
template <class F>
void tell_shell(ui::Executors& executors, const ui::WeakEntity<Shell>& shell, F apply) {
    // Posting delays the call until the running update has returned, so the shell is not updated
    // from inside a surface's update. `apply` is moved into the task and must own whatever it
    // uses; its result says whether the shell changed and needs a redraw.
    executors.foreground().post([shell, apply = std::move(apply)]() mutable {
        (void)shell.update([&](Shell& s, ui::EntityContext& cx) {
            if (apply(s)) cx.notify();
        });
    });
}

}  // namespace

// The shell titles its open dashboard with the interface's name and the current page's, only
// while it still shows that interface.
void publish_open_interface_title(const Dashboard& d) {
    if (!d.outline || !d.executors) return;
    std::string page;
    // Without a current page in the edit state, as when only the outline has loaded, the first
    // page of the outline gives the title. An interface with no pages leaves `page` empty.
    if (const query::InterfacePage* current = current_page(d.edit))
        page = current->name;
    else if (!d.outline->pages.empty())
        page = d.outline->pages.front().name;
    // The id and names are captured by value because the dashboard may have changed or gone by the
    // time the callback runs. The id goes along so that the shell can tell which interface the
    // title belongs to.
    tell_shell(*d.executors, d.shell,
               [id = d.interface_id, name = d.outline->name, page = std::move(page)](Shell& s) {
                   return set_open_interface_title(s, id, name, page);
               });
}

void load_catalog(Catalog& catalog, const ui::WeakEntity<Catalog>& self) {
    if (!catalog.workspace.store || !catalog.workspace.access || !catalog.executors) return;
    // Raised on the UI thread before the task starts, and the task's answer carries the value. If
    // load 5 starts while load 4 is running, the answer of 4 no longer matches and is dropped,
    // even if it arrives last.
    const std::uint64_t generation = ++catalog.load_generation;
    catalog.executors
        ->spawn(
            [workspace = *catalog.workspace.store, access = catalog.workspace.access]() mutable {
                return read_through_frame(workspace, *access, [](const storage::StoreHandle& s) {
                    return storage::list_saved_keys(s);
                });
            },
            [self, generation](std::expected<std::vector<storage::SavedKey>, std::string> result) {
                (void)self.update([&](Catalog& c, ui::EntityContext& cx) {
                    if (c.load_generation != generation) return;
                    if (result) {
                        c.saved_keys = std::move(*result);
                        c.keys_state = ListState::Loaded;
                    } else if (c.keys_state != ListState::Loaded) {
                        // Reached only when no load has succeeded yet. After a good one the state
                        // stays `Loaded`, and a failed refresh changes neither the keys nor the
                        // state.
                        c.keys_state = ListState::Failed;
                    }
                    cx.notify();
                });
            })
        .detach();
}

namespace {

// Both results of one hub load, carried together so that they are installed in a single update
// under one generation check.
struct HubAnswer {
    bool can_create = false;
    std::expected<std::vector<storage::InterfaceSummary>, std::string> list;
};

}  // namespace

void reload_hub(Hub& hub, const ui::WeakEntity<Hub>& self) {
    if (!hub.workspace.store || !hub.workspace.access || !hub.executors) return;
    const std::uint64_t generation = ++hub.load_generation;
    hub.executors
        ->spawn(
            [workspace = *hub.workspace.store, access = hub.workspace.access]() mutable {
                // A failed check only means no creating; the list still loads.
                const bool can_create = dr::probe_edit_access(workspace);
                return HubAnswer{
                    can_create,
                    read_through_frame(workspace, *access, [](const storage::StoreHandle& s) {
                        return storage::list_interface_summaries(s);
                    })};
            },
            [self, generation](HubAnswer answer) {
                (void)self.update([&](Hub& h, ui::EntityContext& cx) {
                    // Checked before `can_create` is touched, so an outdated answer changes
                    // neither the permission nor the list.
                    if (h.load_generation != generation) return;
                    h.can_create = answer.can_create;
                    if (answer.list) {
                        h.interfaces = std::move(*answer.list);
                        h.list_state = ListState::Loaded;
                    } else {
                        h.list_error = std::move(answer.list.error());
                        // Unlike in the catalog, a failure shows as `Failed` even after a good
                        // load. `interfaces` itself is not emptied.
                        h.list_state = ListState::Failed;
                    }
                    cx.notify();
                });
            })
        .detach();
}

void start_hub_create(Hub& hub, const ui::WeakEntity<Hub>& self) {
    if (!hub.workspace.store || !hub.workspace.access || !hub.executors || hub.creating) return;
    // Set on the UI thread before the task is spawned, so a second click finds it set and starts
    // no second interface. The callback lowers it on success and on failure.
    hub.creating = true;
    hub.create_error.reset();
    hub.executors
        ->spawn(
            [workspace = *hub.workspace.store, access = hub.workspace.access]() mutable
            -> std::expected<std::string, std::string> {
                auto made = dr::create_dashboard_command(workspace, *access, std::nullopt);
                if (!made) return std::unexpected(made.error().display());
                return *made;
            },
            [self](std::expected<std::string, std::string> made) {
                // Filled inside the hub's update and used after it, so the shell is updated once
                // the hub's own update has ended. If the hub is gone, its update does not run,
                // `opened` stays empty and the shell is not asked to open anything, though the
                // interface has been created.
                ui::WeakEntity<Shell> shell;
                std::optional<std::string> opened;
                (void)self.update([&](Hub& h, ui::EntityContext& cx) {
                    h.creating = false;
                    if (made) {
                        opened = *made;
                        shell = h.shell;
                    } else {
                        h.create_error = made.error();
                    }
                    cx.notify();
                });
                // The list changes only through a later load; the shell opens the new one.
                if (opened) {
                    (void)shell.update([&](Shell& s, ui::EntityContext& cx) {
                        open_interface(s, *opened);
                        cx.notify();
                    });
                }
            })
        .detach();
}

void load_dashboard(Dashboard& dashboard, const ui::WeakEntity<Dashboard>& self) {
    if (!dashboard.workspace.store || !dashboard.workspace.access || !dashboard.executors) return;
    // A message from an earlier load goes away as soon as a new one starts, not when its answer
    // arrives.
    dashboard.edit.notice.reset();
    // The outline names the pages even when the whole definition does not load here.
    struct Loaded {
        storage::InterfaceOutline outline;
        // An error here is separate from a failure of the whole read: the outline is still
        // delivered, with the reason the definition is missing.
        std::expected<storage::LoadedInterface, std::string> definition;
    };
    dashboard.executors
        ->spawn(
            [workspace = *dashboard.workspace.store, access = dashboard.workspace.access,
             id = dashboard.interface_id]() mutable {
                return read_through_frame(
                    workspace, *access,
                    [&](const storage::StoreHandle& s) -> std::expected<Loaded, model::StorageError> {
                        auto outline = storage::read_interface_outline(s, id);
                        // Without an outline there is nothing to show, so this fails the whole
                        // read, whereas a definition that does not load below is packed into
                        // `Loaded` as an error.
                        if (!outline) return std::unexpected(std::move(outline.error()));
                        auto checked = storage::load_interface_checked(s, s.workspace_id(), id);
                        if (!checked)
                            return Loaded{std::move(*outline),
                                          std::unexpected(checked.error().display())};
                        return Loaded{std::move(*outline), std::move(*checked)};
                    });
            },
            [self](std::expected<Loaded, std::string> result) {
                (void)self.update([&](Dashboard& d, ui::EntityContext& cx) {
                    if (result) {
                        d.outline = std::move(result->outline);
                        if (result->definition) {
                            // Has to come first: the lines below read `d.edit.loaded` for the name
                            // input and the current page id from the same edit state.
                            take_loaded_interface(d.edit, std::move(*result->definition));
                            d.focus_pending = true;
                            d.input.update([&](ui::TextInput& t, ui::EntityContext& tc) {
                                t.set_text(d.edit.loaded->name, true, tc);
                            });
                            // A cloud workspace still opening is read-only; a member's role is
                            // checked again by every save.
                            d.edit.editable =
                                std::holds_alternative<LocalStoreAccess>(d.handle) ||
                                std::holds_alternative<desktop_cloud::FencedWorkspace>(d.handle);
                            // `value_or` makes a copy, so `select_page` may change
                            // `current_page_id` while it uses its argument. With no current page
                            // it receives an empty id.
                            d.select_page(d.edit.current_page_id.value_or(std::string()), self);
                        } else {
                            // The new outline is already in place, but the edit state keeps the
                            // definition it had, if there was one.
                            d.edit.notice = std::move(result->definition.error());
                        }
                        // Runs after the page has been selected, so the title names the page now
                        // shown. It also runs when the definition failed, since the outline alone
                        // is enough for a title.
                        publish_open_interface_title(d);
                    } else {
                        // A definition already shown stays; the notice says why it is old.
                        d.edit.notice = std::move(result.error());
                    }
                    cx.notify();
                });
            })
        .detach();
}

}  // namespace zevadev::app
