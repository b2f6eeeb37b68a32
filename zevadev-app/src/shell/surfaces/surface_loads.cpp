#include "shell/surfaces/surface_loads.hpp"

#include <charconv>
#include <chrono>
#include <expected>
#include <utility>
#include <vector>

#include "shell/shell.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/surfaces/surface_views.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/time_zone.hpp"
#include "zevadev/query/relative_date.hpp"
#include "zevadev/storage/interfaces/interface_store.hpp"
#include "zevadev/storage/surface_reads.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;

// The activity list holds at most this many changes.
constexpr std::size_t kActivityLimit = 500;

// Runs `read(store)` through the command frame with read capability; the error as its text.
template <class Read>
auto read_through_frame(dr::OpenWorkspace& workspace, const dr::AccessState& access, Read read)
    -> std::expected<typename dr::CommandResult<Read>::value_type, std::string> {
    auto result = dr::run_command(workspace, access, dr::WorkspaceCapability::Read, read);
    if (!result) return std::unexpected(result.error().display());
    return std::move(*result);
}

// Milliseconds since 1970-01-01 local of the start of a "YYYY-MM-DD" day.
std::optional<std::int64_t> local_day_ms(std::string_view day) {
    if (day.size() < 10 || day[day.size() - 3] != '-' || day[day.size() - 6] != '-')
        return std::nullopt;
    const std::size_t y_end = day.size() - 6;
    int year = 0;
    unsigned month = 0, dom = 0;
    const char* b = day.data();
    if (std::from_chars(b, b + y_end, year).ec != std::errc() ||
        std::from_chars(b + y_end + 1, b + y_end + 3, month).ec != std::errc() ||
        std::from_chars(b + y_end + 4, b + y_end + 6, dom).ec != std::errc())
        return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month),
                                          std::chrono::day(dom)};
    if (!ymd.ok()) return std::nullopt;
    const auto days = std::chrono::sys_days(ymd).time_since_epoch().count();
    return static_cast<std::int64_t>(days) * 86'400'000;
}

// Hands `apply(shell)` to the shell after the current update, when the shell still lives.
template <class F>
void tell_shell(ui::Executors& executors, const ui::WeakEntity<Shell>& shell, F apply) {
    executors.foreground().post([shell, apply = std::move(apply)]() mutable {
        (void)shell.update([&](Shell& s, ui::EntityContext& cx) {
            if (apply(s)) cx.notify();
        });
    });
}

// The shell titles its open dashboard with the interface's name and its first page, only while
// it still shows that interface.
void publish_open_interface_title(const Dashboard& d) {
    if (!d.loaded) return;
    std::string page = d.loaded->pages.empty() ? std::string() : d.loaded->pages.front().name;
    tell_shell(*d.executors, d.shell,
               [id = d.interface_id, name = d.loaded->name, page = std::move(page)](Shell& s) {
                   if (s.open_dashboard != id) return false;
                   s.open_interface_name = name;
                   s.open_interface_page_name = page;
                   return true;
               });
}

// The shell's status bar counts the listed changes while version control is shown; it redraws
// only when the caption changed.
void publish_activity_count(const VersionControl& v) {
    tell_shell(*v.executors, v.shell,
               [caption = count_noun(v.entries.size(), "change", "changes")](Shell& s) {
                   if (s.version_control_summary == caption) return false;
                   s.version_control_summary = caption;
                   return true;
               });
}

}  // namespace

std::optional<std::int64_t> preset_start_utc_ms(const std::string& preset,
                                                std::int64_t reference_utc_ms,
                                                const std::string& time_zone) {
    query::RelativeDateContext context;
    context.now_utc_ms = reference_utc_ms;
    context.zone = model::find_time_zone(time_zone).value_or(model::TimeZone());
    auto range = query::resolve_relative_date(preset, context);
    if (!range || range->start.empty()) return std::nullopt;
    const auto local = local_day_ms(range->start);
    if (!local) return std::nullopt;
    return model::local_to_utc_ms(context.zone, *local);
}

void load_catalog(Catalog& catalog, const ui::WeakEntity<Catalog>& self) {
    if (!catalog.workspace.store || !catalog.workspace.access || !catalog.executors) return;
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
                        c.keys_state = ListState::Failed;
                    }
                    cx.notify();
                });
            })
        .detach();
}

namespace {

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
                    if (h.load_generation != generation) return;
                    h.can_create = answer.can_create;
                    if (answer.list) {
                        h.interfaces = std::move(*answer.list);
                        h.list_state = ListState::Loaded;
                    } else {
                        h.list_error = std::move(answer.list.error());
                        h.list_state = ListState::Failed;
                    }
                    cx.notify();
                });
            })
        .detach();
}

void load_dashboard(Dashboard& dashboard, const ui::WeakEntity<Dashboard>& self) {
    if (!dashboard.workspace.store || !dashboard.workspace.access || !dashboard.executors) return;
    dashboard.notice.reset();
    // The outline names the pages even when the whole definition does not load here.
    struct Loaded {
        storage::InterfaceOutline outline;
        std::expected<query::Interface, std::string> definition;
    };
    dashboard.executors
        ->spawn(
            [workspace = *dashboard.workspace.store, access = dashboard.workspace.access,
             id = dashboard.interface_id]() mutable {
                return read_through_frame(
                    workspace, *access,
                    [&](const storage::StoreHandle& s) -> std::expected<Loaded, model::StorageError> {
                        auto outline = storage::read_interface_outline(s, id);
                        if (!outline) return std::unexpected(std::move(outline.error()));
                        auto checked = storage::load_interface_checked(s, s.workspace_id(), id);
                        if (!checked)
                            return Loaded{std::move(*outline),
                                          std::unexpected(checked.error().display())};
                        return Loaded{std::move(*outline), std::move(checked->interface)};
                    });
            },
            [self](std::expected<Loaded, std::string> result) {
                (void)self.update([&](Dashboard& d, ui::EntityContext& cx) {
                    if (result) {
                        d.loaded = std::move(result->outline);
                        publish_open_interface_title(d);
                        if (result->definition) {
                            d.definition = std::move(*result->definition);
                            d.show_page(d.page_index, self);
                        } else {
                            d.notice = std::move(result->definition.error());
                        }
                    } else {
                        // A definition already shown stays; the notice says why it is old.
                        d.notice = std::move(result.error());
                    }
                    cx.notify();
                });
            })
        .detach();
}

void reload_activity(VersionControl& vc, const ui::WeakEntity<VersionControl>& self) {
    if (!vc.workspace.store || !vc.workspace.access || !vc.executors) return;
    std::optional<std::int64_t> since;
    if (vc.date_preset)
        since = preset_start_utc_ms(*vc.date_preset, vc.reference_utc_ms, vc.workspace.time_zone);
    vc.loading = true;
    const std::uint64_t generation = vc.generation;
    vc.executors
        ->spawn(
            [workspace = *vc.workspace.store, access = vc.workspace.access, ids = vc.table_ids,
             since, search = vc.search_text]() mutable {
                return read_through_frame(workspace, *access, [&](const storage::StoreHandle& s) {
                    return storage::list_workspace_activity(s, ids, since, search, kActivityLimit);
                });
            },
            [self,
             generation](std::expected<std::vector<storage::ActivityEntry>, std::string> result) {
                (void)self.update([&](VersionControl& v, ui::EntityContext& cx) {
                    // A newer load owns the loading flag.
                    if (v.generation != generation) return;
                    v.loading = false;
                    if (result) {
                        for (auto& entry : *result) v.entries.push_back(std::move(entry));
                        v.load_error.reset();
                        publish_activity_count(v);
                    } else {
                        v.load_error = std::move(result.error());
                    }
                    cx.notify();
                });
            })
        .detach();
}

void reset_activity(VersionControl& vc, const ui::WeakEntity<VersionControl>& self) {
    ++vc.generation;
    vc.entries.clear();
    reload_activity(vc, self);
}

}  // namespace zevadev::app
