// The dashboard's work off the UI thread and its answers: the shown page's chart reads and
// explorers, the saves of the edit pipeline and the block editor's field reads.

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
#include "zevadev/storage/tables/views.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;
using Content = query::InterfaceBlockContent;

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
    const query::Interface* iface =
        edit.working_copy ? &*edit.working_copy : (edit.loaded ? &*edit.loaded : nullptr);
    if (iface == nullptr || iface->pages.empty()) return;
    select_page(iface->pages[std::min(index, iface->pages.size() - 1)].id, self);
}

void Dashboard::select_page(std::string page_id, const ui::WeakEntity<Dashboard>& self) {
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
    if (page->page_type == query::InterfacePageType::RecordExplorer) {
        std::vector<ExplorerChartEntry> charts;
        for (const auto& block : page->blocks)
            if (const auto* chart = std::get_if<Content::Chart>(&block.content.v))
                charts.push_back({block.id, block.title, chart->query});
        std::string table = page->source_table_id.value_or(
            edit.loaded && edit.loaded->table_id ? *edit.loaded->table_id : std::string());
        if (table.empty() && !charts.empty()) table = charts.front().spec.source.table_id;
        auto made = make_explorer(*this, std::move(table), std::move(charts), base);
        made.update([&](Explorer& e, ui::EntityContext&) {
            e.view_id = page->source_view_id;
            auto weak = made.downgrade();
            e.reload(weak);
            e.reload_explorer_charts(weak);
        });
        explorer = std::move(made);
        return;
    }
    make_table_block_views();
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
    if (table.empty() || table == page_fields_table || !executors ||
        std::holds_alternative<std::monostate>(handle))
        return;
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
                    if (!fields || d.page_fields_table != table) return;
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
        e.block_source = source;
        e.reload(made.downgrade());
    });
    return made;
}

void Dashboard::rebuild_page_views(const ui::WeakEntity<Dashboard>& self) {
    const auto blocks = current_page_blocks(edit);
    std::erase_if(table_blocks, [&](auto& entry) {
        const bool kept = std::ranges::any_of(blocks, [&](const auto& b) {
            return b.id == entry.first && std::holds_alternative<Content::Table>(b.content.v);
        });
        if (!kept) entry.second.update([](Explorer& e, auto&) { e.cancel_loads(); });
        return !kept;
    });
    make_table_block_views();
    recompute_page(self);
}

void Dashboard::recompute_block(const query::InterfaceBlock& block,
                                const ui::WeakEntity<Dashboard>& self) {
    edit.block_results.erase(block.id);
    if (edit.block_problems.contains(block.id) ||
        !std::holds_alternative<Content::Chart>(block.content.v))
        return;
    read_charts({block}, self);
}

void Dashboard::recompute_page(const ui::WeakEntity<Dashboard>& self) {
    if (chart_cancel_) chart_cancel_->store(true);
    chart_cancel_.reset();
    read_charts(recompute_page_blocks(edit), self);
}

void Dashboard::read_charts(std::vector<query::InterfaceBlock> blocks,
                            const ui::WeakEntity<Dashboard>& self) {
    if (!executors || blocks.empty()) return;
    if (!aggregate_runner) aggregate_runner = local_aggregate_runner(handle);
    // A single block's refresh joins the reads of the page under way.
    if (!chart_cancel_) chart_cancel_ = std::make_shared<std::atomic<bool>>(false);
    auto cancel = chart_cancel_;
    for (const auto& block : blocks) {
        const auto& chart = std::get<Content::Chart>(block.content.v);
        // The filters that reach the block; one that cannot be worked out is the block's error.
        auto extra = block_effective_filter(*this, block.id);
        if (!extra) {
            (void)accept_block_result(edit, edit.block_generation, block.id,
                                      {ChartBlockState::Failed{"ZEVADEV_INVALID_VALUE", extra.error()}});
            continue;
        }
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
    if (page->page_type == query::InterfacePageType::RecordExplorer) return;
    const auto blocks = current_page_blocks(edit);
    const bool charts_reached = std::ranges::any_of(blocks, [&](const auto& block) {
        const auto* chart = std::get_if<Content::Chart>(&block.content.v);
        return chart &&
               std::ranges::find(table_ids, chart->query.source.table_id) != table_ids.end();
    });
    if (charts_reached) recompute_page(self);
}

bool set_dashboard_sources(Dashboard& d,
                           std::shared_ptr<desktop_cloud::CloudWorkspaceContext> context,
                           const ui::WeakEntity<Dashboard>& self) {
    bool share_changed = false;
    d.share_links.update([&](ShareLinks& view, ui::EntityContext& c) {
        const auto generation = view.generation;
        set_share_link_cloud(view, context ? context->share_links : nullptr, context.get());
        share_changed = view.generation != generation;
        if (share_changed) c.notify();
    });
    if (context) {
        if (d.aggregate_runner && d.runner_cloud == context.get()) return share_changed;
        d.runner_cloud = context.get();
        d.aggregate_runner = cloud_aggregate_runner(std::move(context));
    } else {
        if (d.aggregate_runner && d.runner_cloud == nullptr) return share_changed;
        d.runner_cloud = nullptr;
        d.aggregate_runner = local_aggregate_runner(d.handle);
    }
    d.recompute_page(self);
    return true;
}

// ---- edit mode and saves

void begin_dashboard_edit(Dashboard& d) {
    if (!app::begin_dashboard_edit(d.edit)) return;
    d.block_editor.reset();
}

void start_interface_save(Dashboard& d, query::Interface edited, AfterSave after,
                          const ui::WeakEntity<Dashboard>& self) {
    if (std::holds_alternative<std::monostate>(d.handle) || !d.edit.loaded || !d.executors) {
        d.edit.saving = false;
        return;
    }
    d.executors
        ->spawn(
            [handle = d.handle, edited = std::move(edited), revision = d.edit.revision,
             id = d.interface_id]() -> SaveOutcome {
                // The stored definition is read back right after, so its problems are those
                // of what was just written.
                const auto read_back = [&](const storage::StoreHandle& store) {
                    return storage::load_interface_checked(store, store.workspace_id(), id);
                };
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
                        if (!saved) return std::unexpected(std::move(saved.error()));
                        return read_back(store);
                    });
            },
            [self, after](SaveOutcome outcome) {
                (void)self.update([&](Dashboard& d, ui::EntityContext& cx) {
                    const auto finish = finish_interface_save(d.edit, std::move(outcome), after);
                    if (!finish.failed) {
                        if (after.kind == AfterSave::Kind::LeaveEditMode) d.block_editor.reset();
                        // The page shows what the store holds now: blocks the save repaired are
                        // computed, blocks it broke are skipped.
                        d.select_page(finish.select_page.value_or(
                                          d.edit.current_page_id.value_or(std::string())),
                                      self);
                        tell_shell_title(d);
                    }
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
    if (!edited) return;
    start_interface_save(d, std::move(*edited), AfterSave::leave_edit_mode(), self);
}

void add_dashboard_page(Dashboard& d, const ui::WeakEntity<Dashboard>& self) {
    const bool editing = d.edit.editing;
    auto to_store = app::add_dashboard_page(d.edit);
    if (to_store) {
        start_interface_save(d, std::move(to_store->edited),
                             AfterSave::select_page(std::move(to_store->page_id)), self);
    } else if (editing && d.edit.notice == std::nullopt) {
        d.select_page(d.edit.current_page_id.value_or(std::string()), self);
    }
}

// ---- the block editor

namespace {

// The source table's fields and saved views, read together so that both belong to one table.
struct EditorTableRead {
    std::vector<model::Field> fields;
    std::vector<std::pair<std::string, std::string>> views;
};

void read_editor_fields(Dashboard& d, std::uint64_t generation,
                        const ui::WeakEntity<Dashboard>& self) {
    if (!d.block_editor || d.block_editor->source_table_id.empty() || !d.executors ||
        std::holds_alternative<std::monostate>(d.handle))
        return;
    d.executors
        ->spawn(
            [handle = d.handle, table = d.block_editor->source_table_id] {
                return run_workspace_call<EditorTableRead>(
                    handle, dr::WorkspaceCapability::Read,
                    [&](const storage::StoreHandle& store)
                        -> std::expected<EditorTableRead, model::StorageError> {
                        auto fields = storage::load_table_fields(store.connection(), table);
                        if (!fields) return std::unexpected(std::move(fields.error()));
                        auto views = storage::list_views(store.connection(), table);
                        if (!views) return std::unexpected(std::move(views.error()));
                        EditorTableRead read{std::move(*fields), {}};
                        for (auto& view : *views)
                            read.views.emplace_back(std::move(view.id), std::move(view.name));
                        return read;
                    });
            },
            [self, generation](std::expected<EditorTableRead, std::string> read) {
                (void)self.update([&](Dashboard& d, ui::EntityContext& cx) {
                    if (!d.block_editor) return;
                    std::vector<std::pair<std::string, std::string>> views;
                    std::expected<std::vector<model::Field>, std::string> fields =
                        std::unexpected(std::string());
                    if (read) {
                        views = std::move(read->views);
                        fields = std::move(read->fields);
                    } else {
                        fields = std::unexpected(std::move(read.error()));
                    }
                    if (!d.block_editor->apply_source_fields(generation, std::move(fields))) return;
                    d.block_editor->views = std::move(views);
                    if (!d.block_editor->formula_edited)
                        d.formula_input.update([&](ui::TextInput& t, ui::EntityContext& c) {
                            t.set_text(d.block_editor->formula_text, true, c);
                        });
                    if (d.block_sort && d.block_editor->fields) {
                        const auto keys = d.block_editor->table_source.sort
                                              ? d.block_editor->table_source.sort->keys
                                              : std::vector<query::SortKey>{};
                        d.block_sort->update([&](SortForm& f, ui::EntityContext& c) {
                            load_sort_form(f, *d.block_editor->fields, keys);
                            c.notify();
                        });
                    }
                    cx.notify();
                });
            })
        .detach();
}

}  // namespace

void show_editor_inputs(Dashboard& d) {
    if (!d.block_editor) return;
    const BlockEditor& e = *d.block_editor;
    const auto show = [](ui::Entity<ui::TextInput>& input, const std::string& text) {
        input.update([&](ui::TextInput& t, ui::EntityContext& c) {
            t.set_text(text, true, c);
            c.notify();
        });
    };
    show(d.title_input, e.kind == BlockEditorKind::Chart ? e.title_text : e.label_text);
    show(d.body_input, e.body_text);
    show(d.limit_input, e.limit_text);
    show(d.label_input, e.label_text);
    show(d.precision_input, e.precision_text);
    show(d.currency_input, e.currency_text);
}

namespace {

// The table block's sort form, made once per dashboard; "Apply" and "Clear" write the draft's
// sort keys.
void ensure_block_sort(Dashboard& d, const ui::WeakEntity<Dashboard>& self) {
    if (d.block_sort) return;
    auto form = ui::make_entity<SortForm>(std::string("block-sort"));
    d.subscriptions.push_back(form.subscribe<SortFormChanged>([self](const SortFormChanged& e) {
        (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
            if (!x.block_editor) return;
            if (e.keys.empty())
                x.block_editor->table_source.sort.reset();
            else
                x.block_editor->table_source.sort = query::SortSpec{e.keys};
            c.notify();
        });
    }));
    d.block_sort = std::move(form);
}

void tell_shell_title(Dashboard& d) {
    // The outline carries the name the shell shows; keep it in step with the stored one.
    if (d.outline && d.edit.loaded) d.outline->name = d.edit.loaded->name;
    publish_open_interface_title(d);
}

}  // namespace

void open_block_editor(Dashboard& d, const ui::WeakEntity<Dashboard>& self) {
    BlockEditor editor(d.tables);
    for (const auto& block : current_page_blocks(d.edit)) {
        if (const auto* chart = std::get_if<Content::Chart>(&block.content.v))
            editor.filter_targets.push_back({block.id, chart->query.source.table_id, block.title});
        else if (const auto* table = std::get_if<Content::Table>(&block.content.v))
            editor.filter_targets.push_back({block.id, table->source.table_id, block.title});
    }
    std::string table;
    if (d.edit.loaded && d.edit.loaded->table_id)
        table = *d.edit.loaded->table_id;
    else if (!d.tables.empty())
        table = d.tables.front().first;
    const auto generation = editor.select_source_table(std::move(table));
    d.block_editor = std::move(editor);
    d.editor_pick.reset();
    ensure_block_sort(d, self);
    reset_editor_sort_form(d);
    show_editor_inputs(d);
    read_editor_fields(d, generation, self);
}

void select_editor_table(Dashboard& d, std::string table_id,
                         const ui::WeakEntity<Dashboard>& self) {
    if (!d.block_editor) return;
    const auto generation = d.block_editor->select_source_table(std::move(table_id));
    reset_editor_sort_form(d);
    read_editor_fields(d, generation, self);
}

void reset_editor_sort_form(Dashboard& d) {
    if (!d.block_sort || !d.block_editor) return;
    const auto fields = d.block_editor->fields.value_or(std::vector<model::Field>{});
    d.block_sort->update([&](SortForm& f, ui::EntityContext& c) {
        load_sort_form(f, fields, {});
        c.notify();
    });
}

void close_block_editor(Dashboard& d) {
    d.edit.editor_open = false;
    d.editor_pick.reset();
    d.block_editor.reset();
}

void start_new_block(Dashboard& d, BlockEditorKind kind, std::optional<std::uint8_t> chart_type,
                     const ui::WeakEntity<Dashboard>& self) {
    if (!d.edit.editing) begin_dashboard_edit(d);
    open_block_editor(d, self);
    set_block_kind(*d.block_editor, kind);
    if (chart_type) d.block_editor->chart_type = *chart_type;
    d.edit.editor_open = true;
}

namespace {

// The formula input shows the editor's formula; silently, so it is not taken as typed.
void show_editor_formula(Dashboard& d) {
    if (!d.block_editor) return;
    d.formula_input.update([&](ui::TextInput& t, ui::EntityContext& c) {
        t.set_text(d.block_editor->formula_text, true, c);
        c.notify();
    });
}

}  // namespace

void edit_block_in_editor(Dashboard& d, const std::string& block_id,
                          const ui::WeakEntity<Dashboard>& self) {
    if (!d.edit.editing) return;
    for (const auto& block : current_page_blocks(d.edit)) {
        if (block.id != block_id) continue;
        if (!d.block_editor) open_block_editor(d, self);
        if (auto generation = d.block_editor->load_block(block, 0))
            read_editor_fields(d, *generation, self);
        show_editor_formula(d);
        show_editor_inputs(d);
        if (d.block_sort && d.block_editor->fields) {
            const auto keys = d.block_editor->table_source.sort
                                  ? d.block_editor->table_source.sort->keys
                                  : std::vector<query::SortKey>{};
            d.block_sort->update([&](SortForm& f, ui::EntityContext& c) {
                load_sort_form(f, *d.block_editor->fields, keys);
                c.notify();
            });
        }
        d.edit.editor_open = true;
        return;
    }
}

void follow_dashboard_inputs(const ui::Entity<Dashboard>& dashboard) {
    auto weak = dashboard.downgrade();
    dashboard.update([&](Dashboard& d, ui::EntityContext&) {
        // A rename is stored when the name input lets go of the focus (Enter included).
        d.subscriptions.push_back(d.input.subscribe<ui::TextInputEvent>(
            [weak, input = d.input.downgrade()](const ui::TextInputEvent& e) {
                if (e.kind != ui::TextInputEvent::Kind::FocusLost &&
                    e.kind != ui::TextInputEvent::Kind::Enter)
                    return;
                auto in = input.upgrade();
                if (!in) return;
                std::string text = in.read([](const ui::TextInput& t) { return t.text(); });
                (void)weak.update([&](Dashboard& x, ui::EntityContext& c) {
                    const bool cancelled = std::exchange(x.discard_rename, false);
                    if (auto renamed = commit_interface_rename(x.edit, text, cancelled)) {
                        start_interface_save(x, std::move(*renamed),
                                             AfterSave::keep_draft_take_name(), weak);
                    } else if (x.edit.loaded && text != x.edit.loaded->name) {
                        x.input.update([&](ui::TextInput& t, ui::EntityContext& tc) {
                            t.set_text(x.edit.loaded->name, true, tc);
                        });
                    }
                    c.notify();
                });
            }));
        // The editor's inputs write their text into the open draft as it is typed.
        const auto follow_editor_input = [&](const ui::Entity<ui::TextInput>& entity,
                                             void (*write)(BlockEditor&, std::string)) {
            d.subscriptions.push_back(entity.subscribe<ui::TextInputEvent>(
                [weak, write, input = entity.downgrade()](const ui::TextInputEvent& e) {
                    if (e.kind != ui::TextInputEvent::Kind::Changed) return;
                    auto in = input.upgrade();
                    if (!in) return;
                    std::string text = in.read([](const ui::TextInput& t) { return t.text(); });
                    (void)weak.update([&](Dashboard& x, ui::EntityContext& c) {
                        if (!x.block_editor) return;
                        write(*x.block_editor, std::move(text));
                        c.notify();
                    });
                }));
        };
        // The header input holds a chart's title and the other kinds' label.
        follow_editor_input(d.title_input, [](BlockEditor& b, std::string text) {
            (b.kind == BlockEditorKind::Chart ? b.title_text : b.label_text) = std::move(text);
        });
        follow_editor_input(d.body_input,
                            [](BlockEditor& b, std::string text) { b.body_text = std::move(text); });
        follow_editor_input(d.formula_input, [](BlockEditor& b, std::string text) {
            b.set_formula_text(std::move(text));
        });
        follow_editor_input(d.limit_input,
                            [](BlockEditor& b, std::string text) { b.limit_text = std::move(text); });
        follow_editor_input(d.label_input,
                            [](BlockEditor& b, std::string text) { b.label_text = std::move(text); });
        follow_editor_input(d.precision_input, [](BlockEditor& b, std::string text) {
            b.precision_text = std::move(text);
            apply_format_inputs(b);
        });
        follow_editor_input(d.currency_input, [](BlockEditor& b, std::string text) {
            b.currency_text = std::move(text);
            apply_format_inputs(b);
        });
    });
}

void submit_block_editor(Dashboard& d, const ui::WeakEntity<Dashboard>& self) {
    if (!d.block_editor || !d.edit.editing) return;
    auto saved = save_block_draft(*d.block_editor);
    if (!saved) return;
    // A control's chosen value belongs to the control as it was; the saved one starts afresh.
    d.control_filters.erase(saved->id);
    apply_edited_block(d.edit, *saved);
    (void)d.block_editor->load_block(*saved, d.block_editor->metric_index);
    d.rebuild_page_views(self);
}

}  // namespace zevadev::app
