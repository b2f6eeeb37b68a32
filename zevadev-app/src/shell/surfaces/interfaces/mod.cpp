// The dashboard's work off the UI thread and its answers: the shown page's chart reads and
// explorers and the saves of the edit pipeline (the block editor's are in dashboard_editor.cpp).

#include <algorithm>

#include "shell/surfaces/interfaces/dashboard.hpp"
#include "shell/surfaces/interfaces/dashboard_grid.hpp"
#include "shell/surfaces/interfaces/local_edit.hpp"
#include "shell/surfaces/surface_loads.hpp"
#include "zevadev/desktop_cloud/cloud_aggregate.hpp"
#include "zevadev/desktop_cloud/role_fenced_edit.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/command/dashboard_commands.hpp"
#include "zevadev/storage/interfaces/interface_store.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;
using Content = query::InterfaceBlockContent;

// Makes an explorer that is ready to load but has not started: the workspace and executors are
// filled in here, and each caller sets what is particular to its case before calling `reload`.
ui::Entity<Explorer> make_explorer(Dashboard& d, std::string table_id,
                                   std::vector<ExplorerChartEntry> charts,
                                   query::FilterSpec base) {
    auto made = ui::make_entity<Explorer>(std::move(table_id), std::move(charts), std::move(base));
    made.update([&](Explorer& e, ui::EntityContext&) {
        e.workspace = d.handle;
        e.executors = d.executors;
    });
    attach_explorer_forms(made);
    return made;
}

// The shell titles its open dashboard with the interface's name and the current page's.
void tell_shell_title(Dashboard& d);

}  // namespace

// ---- pages and block reads

void Dashboard::show_page(std::size_t index, const ui::WeakEntity<Dashboard>& self) {
    // The working copy comes first, so while one exists the index counts its pages, including
    // changes not yet saved.
    const query::Interface* iface =
        edit.working_copy ? &*edit.working_copy : (edit.loaded ? &*edit.loaded : nullptr);
    if (iface == nullptr || iface->pages.empty()) return;
    // An index past the end shows the last page: 5 with three pages gives index 2. The empty list
    // was ruled out above, so the subtraction cannot wrap.
    select_page(iface->pages[std::min(index, iface->pages.size() - 1)].id, self);
}

void Dashboard::select_page(std::string page_id, const ui::WeakEntity<Dashboard>& self) {
    // The state moves to the new page first, because everything below reads the current page, its
    // blocks and its filter from `edit`.
    app::select_page(edit, std::move(page_id));
    // Whatever the page shown before still reads is stopped; released explorers stop theirs.
    for (auto& [id, block] : table_blocks) block.update([](Explorer& e, auto&) { e.cancel_loads(); });
    if (explorer) explorer->update([](Explorer& e, auto&) { e.cancel_loads(); });
    table_blocks.clear();
    explorer.reset();
    recompute_page(self);
    const query::InterfacePage* page = current_page(edit);
    if (page == nullptr) return;
    const query::FilterSpec base = edit.page_filter.value_or(query::FilterSpec{});
    // A record explorer page is one explorer that also carries the page's charts. It returns
    // early, so no table block views are made and no date field is read for it.
    if (page->page_type == query::InterfacePageType::RecordExplorer) {
        std::vector<ExplorerChartEntry> charts;
        for (const auto& block : page->blocks)
            if (const auto* chart = std::get_if<Content::Chart>(&block.content.v))
                charts.push_back({block.id, block.title, chart->query});
        // The table is the page's own, else the interface's, else the one the first chart reads. A
        // page without a table in an interface without one, whose first chart reads table T,
        // explores T.
        std::string table = page->source_table_id.value_or(
            edit.loaded && edit.loaded->table_id ? *edit.loaded->table_id : std::string());
        if (table.empty() && !charts.empty()) table = charts.front().spec.source.table_id;
        auto made = make_explorer(*this, std::move(table), std::move(charts), base);
        made.update([&](Explorer& e, ui::EntityContext&) {
            // The view and the runner are set before the two reloads, which would otherwise start
            // without them.
            e.view_id = page->source_view_id;
            e.aggregate_runner = aggregate_runner;
            auto weak = made.downgrade();
            e.reload(weak);
            e.reload_explorer_charts(weak);
        });
        explorer = std::move(made);
        return;
    }
    make_table_block_views();
    apply_dashboard_filter(*this, self);
    read_page_date_field(self);
}

void Dashboard::read_page_date_field(const ui::WeakEntity<Dashboard>& self) {
    // The interface's own table, else the first table a block of the page reads.
    std::string table = edit.loaded && edit.loaded->table_id ? *edit.loaded->table_id : "";
    for (const auto& block : current_page_blocks(edit)) {
        if (!table.empty()) break;
        if (const auto* chart = std::get_if<Content::Chart>(&block.content.v))
            table = chart->query.source.table_id;
        else if (const auto* t = std::get_if<Content::Table>(&block.content.v))
            table = t->source.table_id;
    }
    // A table already recorded is not read again, so moving between two pages over the same table
    // costs one read.
    if (table.empty() || table == page_fields_table || !executors ||
        std::holds_alternative<std::monostate>(handle))
        return;
    // Recorded before the task starts: it stops a repeated read while this one runs, and lets the
    // answer be checked against the table wanted by then.
    page_fields_table = table;
    executors
        ->spawn(
            [handle = handle, table] {
                return run_workspace_call<std::vector<model::Field>>(
                    handle, dr::WorkspaceCapability::Read, [&](const storage::StoreHandle& store) {
                        return storage::load_table_fields(store.connection(), table);
                    });
            },
            [self, table](std::expected<std::vector<model::Field>, std::string> fields) {
                (void)self.update([&](Dashboard& d, ui::EntityContext& cx) {
                    // An answer for a table the dashboard has since moved away from is dropped; a
                    // failed read changes nothing.
                    if (!fields || d.page_fields_table != table) return;
                    // The first date field in the order read wins, and a table without one leaves
                    // this empty.
                    d.page_date_field.reset();
                    for (const auto& f : *fields)
                        if (f.field_type.kind() == model::FieldType::Kind::Date) {
                            d.page_date_field = f.id;
                            break;
                        }
                    cx.notify();
                });
            })
        .detach();
}

// Passes the new filter to the table views already on the page instead of making them anew, then
// reads the charts again. The filter is stored first because each block's effective filter is
// worked out from the dashboard's state.
void Dashboard::set_page_filter(query::FilterSpec spec, const ui::WeakEntity<Dashboard>& self) {
    edit.page_filter = std::move(spec);
    for (const auto& block : current_page_blocks(edit)) {
        auto it = table_blocks.find(block.id);
        if (it == table_blocks.end()) continue;
        it->second.update([&](Explorer& e, ui::EntityContext& c) {
            e.set_base_filter(block_effective_filter(*this, block.id).value_or(query::FilterSpec{}),
                              it->second.downgrade());
            c.notify();
        });
    }
    recompute_page(self);
}

// Adds only the views that are missing: blocks that already have one, and blocks with a recorded
// problem, are passed over. It can therefore run again after the page's blocks change.
void Dashboard::make_table_block_views() {
    for (const auto& block : current_page_blocks(edit)) {
        const auto* table = std::get_if<Content::Table>(&block.content.v);
        if (!table || edit.block_problems.contains(block.id) || table_blocks.contains(block.id))
            continue;
        auto reaching = block_effective_filter(*this, block.id);
        table_blocks.emplace(block.id, make_block_explorer(table->source, reaching.value_or(
                                                                              query::FilterSpec{})));
    }
}

ui::Entity<Explorer> Dashboard::make_block_explorer(
    const query::TableBlockSource& source, const std::optional<query::FilterSpec>& reaching) {
    auto made = make_explorer(*this, source.table_id, {}, reaching.value_or(query::FilterSpec{}));
    made.update([&](Explorer& e, ui::EntityContext&) {
        // The source must be in place before the reload, since the explorer was made with the
        // table id alone.
        e.block_source = source;
        e.reload(made.downgrade());
    });
    return made;
}

// Fits the views to changed blocks without starting over, unlike `select_page`. If tables A and B
// become A and C, the explorer of A is kept, that of B is cancelled and dropped, and C gets a new
// one.
void Dashboard::rebuild_page_views(const ui::WeakEntity<Dashboard>& self) {
    const auto blocks = current_page_blocks(edit);
    std::erase_if(table_blocks, [&](auto& entry) {
        const bool kept = std::ranges::any_of(blocks, [&](const auto& b) {
            return b.id == entry.first && std::holds_alternative<Content::Table>(b.content.v);
        });
        // The loads are stopped before the entry is erased, while the explorer can still be
        // reached through it.
        if (!kept) entry.second.update([](Explorer& e, auto&) { e.cancel_loads(); });
        return !kept;
    });
    make_table_block_views();
    apply_dashboard_filter(*this, self);
    recompute_page(self);
}

void Dashboard::recompute_block(const query::InterfaceBlock& block,
                                const ui::WeakEntity<Dashboard>& self) {
    // The old result goes first, so a block that now has a problem or is no longer a chart does
    // not keep showing it.
    edit.block_results.erase(block.id);
    if (edit.block_problems.contains(block.id) ||
        !std::holds_alternative<Content::Chart>(block.content.v))
        return;
    read_charts({block}, self);
}

void Dashboard::recompute_page(const ui::WeakEntity<Dashboard>& self) {
    // Tasks already started hold this flag themselves; setting it makes their answers count for
    // nothing. The pointer is then dropped so that `read_charts` makes a fresh flag. Setting the
    // old one back to false would revive those answers.
    if (chart_cancel_) chart_cancel_->store(true);
    chart_cancel_.reset();
    read_charts(recompute_page_blocks(edit), self);
}

void Dashboard::read_charts(std::vector<query::InterfaceBlock> blocks,
                            const ui::WeakEntity<Dashboard>& self) {
    if (!executors || blocks.empty()) return;
    // The local runner is only the fallback for a dashboard that has none yet;
    // `set_dashboard_sources` installs the cloud one.
    if (!aggregate_runner) aggregate_runner = local_aggregate_runner(handle);
    // A single block's refresh joins the reads of the page under way.
    if (!chart_cancel_) chart_cancel_ = std::make_shared<std::atomic<bool>>(false);
    // Each task shares ownership of the flag it started with, so a later reset of `chart_cancel_`
    // neither frees the flag nor swaps it for a newer one.
    auto cancel = chart_cancel_;
    for (const auto& block : blocks) {
        // `std::get` throws on any other content, so callers must pass chart blocks only;
        // `recompute_block` checks this before it calls.
        const auto& chart = std::get<Content::Chart>(block.content.v);
        // The filters that reach the block; one that cannot be worked out is the block's error.
        auto extra = block_effective_filter(*this, block.id);
        if (!extra) {
            (void)accept_block_result(
                edit, edit.block_generation, block.id,
                {ChartBlockState::Failed{{}, extra.error(), "Could not apply this filter"}});
            continue;
        }
        // One task runs per chart, so charts appear as their answers arrive. The block generation
        // is captured now and handed back with the result, and a result that is not accepted
        // causes no redraw.
        executors
            ->spawn([runner = aggregate_runner, spec = chart.query, extra = std::move(extra->root),
                     cancel] { return (*runner)(spec, extra, cancel); },
                    [self, id = block.id, generation = edit.block_generation,
                     cancel](ChartBlockState state) {
                        if (cancel->load()) return;  // the page changed: dropped silently
                        (void)self.update([&](Dashboard& d, ui::EntityContext& cx) {
                            if (accept_block_result(d.edit, generation, id, std::move(state)))
                                cx.notify();
                        });
                    })
            .detach();
    }
}

// Tells every explorer on the page which tables changed and leaves the choice of what to reload to
// it. Charts outside an explorer are read again as a whole page, and only when at least one of
// them reads a changed table.
void Dashboard::tables_changed(const std::vector<std::string>& table_ids,
                               const ui::WeakEntity<Dashboard>& self) {
    const query::InterfacePage* page = current_page(edit);
    if (page == nullptr) return;
    for (auto& [id, block] : table_blocks)
        block.update([&](Explorer& e, ui::EntityContext& cx) {
            e.tables_changed(table_ids, block.downgrade());
            cx.notify();
        });
    if (explorer)
        explorer->update([&](Explorer& e, ui::EntityContext& cx) {
            e.tables_changed(table_ids, explorer->downgrade());
            cx.notify();
        });
    // On a record explorer page the charts belong to the explorer, which was told just above.
    if (page->page_type == query::InterfacePageType::RecordExplorer) return;
    const auto blocks = current_page_blocks(edit);
    const bool charts_reached = std::ranges::any_of(blocks, [&](const auto& block) {
        const auto* chart = std::get_if<Content::Chart>(&block.content.v);
        return chart &&
               std::ranges::find(table_ids, chart->query.source.table_id) != table_ids.end();
    });
    if (charts_reached) recompute_page(self);
}

// Switches the dashboard between cloud and local chart reads and passes the same context to the
// share links. Returns true when the runner or the share links changed, and false when the call
// left both as they were.
bool set_dashboard_sources(Dashboard& d,
                           std::shared_ptr<desktop_cloud::CloudWorkspaceContext> context,
                           const ui::WeakEntity<Dashboard>& self) {
    bool share_changed = false;
    d.share_links.update([&](ShareLinks& view, ui::EntityContext& c) {
        // Whether the share links changed is read off their generation counter, compared before
        // and after the call.
        const auto generation = view.generation;
        set_share_link_cloud(view, context ? context->share_links : nullptr, context.get());
        share_changed = view.generation != generation;
        if (share_changed) c.notify();
    });
    if (context) {
        // The context is recognised by its address. The same context with a runner in place needs
        // no new runner and no new chart reads.
        if (d.aggregate_runner && d.runner_cloud == context.get()) return share_changed;
        // Must come before the move below, after which `context` is null.
        d.runner_cloud = context.get();
        d.aggregate_runner = cloud_aggregate_runner(std::move(context));
    } else {
        // A null `runner_cloud` stands both for a local runner and for none made yet, so the
        // runner itself is checked too.
        if (d.aggregate_runner && d.runner_cloud == nullptr) return share_changed;
        d.runner_cloud = nullptr;
        d.aggregate_runner = local_aggregate_runner(d.handle);
    }
    if (d.explorer)
        d.explorer->update([&](Explorer& e, ui::EntityContext& cx) {
            e.set_explorer_runner(d.aggregate_runner, d.explorer->downgrade());
            cx.notify();
        });
    // Reads still running on the previous runner are cancelled by this call, so their answers do
    // not mix with the new ones.
    d.recompute_page(self);
    return true;
}

// ---- edit mode and saves

void begin_dashboard_edit(Dashboard& d) {
    // When edit mode is refused, an open block editor is left as it is.
    if (!app::begin_dashboard_edit(d.edit)) return;
    d.block_editor.reset();
}

void start_interface_save(Dashboard& d, query::Interface edited, AfterSave after,
                          const ui::WeakEntity<Dashboard>& self) {
    if (std::holds_alternative<std::monostate>(d.handle) || !d.edit.loaded || !d.executors) {
        // Callers may have set `saving` before coming here, as the layout commands do. With no
        // task to clear it later, it has to be cleared now or further direct edits would stay
        // blocked.
        d.edit.saving = false;
        return;
    }
    // The revision is captured together with the edited interface, so the save is checked against
    // the revision loaded when it was started. The task needs nothing from the dashboard and runs
    // to its end even if the dashboard closes.
    d.executors
        ->spawn(
            [handle = d.handle, edited = std::move(edited), revision = d.edit.revision,
             id = d.interface_id]() -> SaveOutcome {
                // The stored definition is read back right after, so its problems are those
                // of what was just written.
                const auto read_back = [&](const storage::StoreHandle& store) {
                    return storage::load_interface_checked(store, store.workspace_id(), id);
                };
                // A local save runs as a command of its own, followed by a second call with read
                // capability. The cloud branch below saves and reads back inside one fenced body.
                if (const auto* local = std::get_if<LocalStoreAccess>(&handle)) {
                    auto open = local->workspace;
                    auto saved = dr::save_dashboard_command(open, *local->access, edited, revision);
                    if (!saved) return std::unexpected(saved.error().display());
                    return run_workspace_call<storage::LoadedInterface>(
                        handle, dr::WorkspaceCapability::Read, read_back);
                }
                return run_workspace_call<storage::LoadedInterface>(
                    handle, dr::WorkspaceCapability::Edit,
                    [&](const storage::StoreHandle& store)
                        -> std::expected<storage::LoadedInterface, model::StorageError> {
                        auto saved = dr::save_dashboard(store, edited, revision);
                        // A refused save returns before the read back, so the caller gets the
                        // error and not the definition still stored.
                        if (!saved) return std::unexpected(std::move(saved.error()));
                        return read_back(store);
                    });
            },
            [self, after](SaveOutcome outcome) {
                (void)self.update([&](Dashboard& d, ui::EntityContext& cx) {
                    // The edit state is settled first, because the page selection and the title
                    // below read from it.
                    const auto finish = finish_interface_save(d.edit, std::move(outcome), after);
                    // After a failure the page, its views and any open block editor stay as they
                    // are.
                    if (!finish.failed) {
                        if (after.kind == AfterSave::Kind::LeaveEditMode) d.block_editor.reset();
                        // The page shows what the store holds now: blocks the save repaired are
                        // computed, blocks it broke are skipped.
                        d.select_page(finish.select_page.value_or(
                                          d.edit.current_page_id.value_or(std::string())),
                                      self);
                        tell_shell_title(d);
                    }
                    // Checked outside the success branch, so a failed save can also put the loaded
                    // name back into the text field.
                    if (finish.restore_name && d.edit.loaded)
                        d.input.update([&](ui::TextInput& t, ui::EntityContext& tc) {
                            t.set_text(d.edit.loaded->name, true, tc);
                            tc.notify();
                        });
                    cx.notify();
                });
            })
        .detach();
}

void save_dashboard_edits(Dashboard& d, const ui::WeakEntity<Dashboard>& self) {
    auto edited = start_dashboard_save(d.edit);
    // Without an edited interface to store there is nothing to start, and the state is left as
    // `start_dashboard_save` set it.
    if (!edited) return;
    start_interface_save(d, std::move(*edited), AfterSave::leave_edit_mode(), self);
}

void add_dashboard_page(Dashboard& d, const ui::WeakEntity<Dashboard>& self) {
    // Remembered before the call, which works on the same state. A returned interface is saved at
    // once and its new page selected afterwards; in edit mode without a notice nothing is stored
    // and the current page is simply shown.
    const bool editing = d.edit.editing;
    auto to_store = app::add_dashboard_page(d.edit);
    if (to_store) {
        start_interface_save(d, std::move(to_store->edited),
                             AfterSave::select_page(std::move(to_store->page_id)), self);
    } else if (editing && d.edit.notice == std::nullopt) {
        d.select_page(d.edit.current_page_id.value_or(std::string()), self);
    }
}

namespace {

void tell_shell_title(Dashboard& d) {
    // The outline carries the name the shell shows; keep it in step with the stored one.
    if (d.outline && d.edit.loaded) d.outline->name = d.edit.loaded->name;
    // Published last, so that the outline already carries the stored name.
    publish_open_interface_title(d);
}

}  // namespace

}  // namespace zevadev::app
