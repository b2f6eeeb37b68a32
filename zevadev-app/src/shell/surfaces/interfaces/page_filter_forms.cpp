/*
 * Makes the filter forms of a dashboard page and carries their changes back into the dashboard.
 * apply_dashboard_filter builds a new form for each filter control and section of the current
 * page, then calls load_page_filter_form, which keeps a single page form from call to call. Forms
 * start without fields, which a background read supplies later. A change returns through the
 * form's subscription, with the dashboard held weakly: control and section changes update the
 * stored choice or the layout draft and then refilter the page, while page changes go through
 * set_page_filter. The render functions place forms that already exist and create none.
 */
#include "shell/surfaces/interfaces/page_filter_forms.hpp"

#include <utility>
#include <vector>

#include "shell/surfaces/interfaces/dashboard.hpp"
#include "shell/surfaces/interfaces/dashboard_grid.hpp"
#include "shell/surfaces/interfaces/local_edit.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/view_queries.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;
using Content = query::InterfaceBlockContent;
using ui::Element;
using ui::px;
using ui::rems;

constexpr const char* kControlFormId = "interface-control-filter";
constexpr const char* kSectionFormId = "interface-section-filter";

// The empty string means the block reads no table; callers take it as a sign to try the next
// block.
std::string block_table(const query::InterfaceBlock& block) {
    if (const auto* chart = std::get_if<Content::Chart>(&block.content.v))
        return chart->query.source.table_id;
    if (const auto* table = std::get_if<Content::Table>(&block.content.v))
        return table->source.table_id;
    return {};
}

// A section's fields: the first chart or table of the section, else of the page.
std::string section_table(const std::vector<query::InterfaceBlock>& blocks,
                          const std::string& section_id) {
    for (const auto& b : blocks)
        if (b.section_id == section_id)
            if (auto t = block_table(b); !t.empty()) return t;
    // This second pass lets a section without a chart or table of its own still offer fields to
    // filter on.
    for (const auto& b : blocks)
        if (auto t = block_table(b); !t.empty()) return t;
    return {};
}

// Reads the table's fields in the background and loads them into the form with its seed. An
// answer for a form that is gone, or that the dashboard no longer holds, is dropped; a failed
// read leaves the form without fields.
void load_filter_form_fields(Dashboard& d, const ui::Entity<FilterForm>& form, std::string table,
                             query::FilterGroup seed) {
    // Without a table, executors or an open handle no read starts, and the form stays as its
    // caller left it.
    if (table.empty() || !d.executors || std::holds_alternative<std::monostate>(d.handle)) return;
    auto weak = form.downgrade();
    // The worker gets its own copies of the handle and table, and the answer goes to the form
    // through a weak handle, so neither step touches the Dashboard, which may have changed or gone
    // by then.
    d.executors
        ->spawn(
            [handle = d.handle, table] {
                return run_workspace_call<std::vector<model::Field>>(
                    handle, dr::WorkspaceCapability::Read, [&](const storage::StoreHandle& store) {
                        return storage::load_table_fields(store.connection(), table);
                    });
            },
            [weak,
             seed = std::move(seed)](std::expected<std::vector<model::Field>, std::string> fields) {
                (void)weak.update([&](FilterForm& f, ui::EntityContext& cx) {
                    if (fields) load_filter_form(f, *fields, seed);
                    cx.notify();
                });
            })
        .detach();
}

// The page's charts computed again and each record list given its block's filters anew; a list
// whose filters no longer work out keeps the ones it has.
void refilter_page(Dashboard& d, const ui::WeakEntity<Dashboard>& self) {
    d.recompute_page(self);
    for (auto& [id, explorer] : d.table_blocks) {
        auto reaching = block_effective_filter(d, id);
        if (!reaching) continue;
        explorer.update([&](Explorer& e, ui::EntityContext& c) {
            e.set_base_filter(std::move(*reaching), explorer.downgrade());
            c.notify();
        });
    }
}

// Finds a block in the layout draft, or null when the dashboard isn't being edited. The pointer
// leads into the draft itself, so writes through it change the draft, and it must not be kept
// across a change to the list of blocks.
query::InterfaceBlock* draft_block(Dashboard& d, const std::string& block_id) {
    if (!d.edit.editing || !d.edit.layout_draft) return nullptr;
    for (auto& b : *d.edit.layout_draft)
        if (b.id == block_id) return &b;
    return nullptr;
}

// The page's table: the interface's own, else the first a chart or table block of the page reads.
std::string page_table(const Dashboard& d) {
    if (d.edit.loaded && d.edit.loaded->table_id) return *d.edit.loaded->table_id;
    for (const auto& b : current_page_blocks(d.edit))
        if (auto t = block_table(b); !t.empty()) return t;
    return {};
}

// A missing page filter reads as an empty group, so callers can seed and compare without a
// separate case.
query::FilterGroup page_group(const Dashboard& d) {
    return d.edit.page_filter ? d.edit.page_filter->root : query::FilterGroup{};
}

}  // namespace

// The form is created on the first call and reused afterwards. Later calls compare the page's
// table with the one the form was loaded for, and read fields again only when it differs.
void load_page_filter_form(Dashboard& d, const ui::WeakEntity<Dashboard>& self) {
    if (!d.page_form) {
        auto form = ui::make_entity<FilterForm>(std::string("page-filter"), true);
        auto subscription =
            form.subscribe<FilterFormChanged>([self](const FilterFormChanged& changed) {
                (void)self.update([&](Dashboard& x, ui::EntityContext& cx) {
                    x.focus_pending = true;
                    x.set_page_filter(query::FilterSpec{changed.group}, self);
                    cx.notify();
                });
            });
        // The subscription is stored beside the form so that the two are kept and dropped
        // together. The table id starts empty.
        d.page_form = PageFilterForm{std::move(form), {}, std::move(subscription)};
    }
    const std::string table = page_table(d);
    // The fields still fit, so only the conditions are loaded again. A new form on a page without
    // a table also matches, empty against empty, and no read starts.
    if (table == d.page_form->table_id) {
        d.page_form->form.update([&](FilterForm& f, ui::EntityContext& cx) {
            load_filter_form(f, f.fields, page_group(d));
            cx.notify();
        });
        return;
    }
    // Recorded before the read answers, so another call for the same table in the meantime takes
    // the short path above and starts no second read.
    d.page_form->table_id = table;
    d.page_form->form.update([&](FilterForm& f, ui::EntityContext& cx) {
        // Clears the former table's fields at once, so they aren't offered while the new read is
        // under way.
        load_filter_form(f, {}, page_group(d));
        cx.notify();
    });
    // A failed read leaves the form without fields; it still holds the page filter.
    load_filter_form_fields(d, d.page_form->form, table, page_group(d));
}

// Brings the form back in line with the filter in force before showing it, which covers a page
// filter that changed elsewhere or while the fields were being read. Record explorer pages get no
// form.
std::optional<Element> render_page_filter_form(Dashboard& d) {
    const query::InterfacePage* page = current_page(d.edit);
    if (!d.page_form || page == nullptr ||
        page->page_type == query::InterfacePageType::RecordExplorer)
        return std::nullopt;
    const query::FilterGroup in_force = page_group(d);
    d.page_form->form.update([&](FilterForm& f, ui::EntityContext&) {
        // An open form may hold edits in progress, which a reload would overwrite; without fields
        // there is nothing to rebuild the conditions against yet.
        if (f.open || f.fields.empty()) return;
        // Both sides are compared as JSON, so the form is reloaded only when its conditions really
        // differ, not on every render.
        if (query::filter_spec_to_json({build_filter_group(f)}) !=
            query::filter_spec_to_json({in_force}))
            load_filter_form(f, f.fields, in_force);
    });
    return Element::view(d.page_form->form);
}

// Rebuilds the block forms from the current page, so filters typed into the old forms survive only
// where their change handlers have stored them.
void apply_dashboard_filter(Dashboard& d, const ui::WeakEntity<Dashboard>& self) {
    const auto blocks = current_page_blocks(d.edit);
    BlockFilterForms made;
    for (const auto& block : blocks) {
        const auto* control = std::get_if<Content::FilterControl>(&block.content.v);
        const auto* section = std::get_if<Content::Section>(&block.content.v);
        if (!control && !section) continue;
        std::string table;
        query::FilterGroup seed;
        if (control) {
            // The first binding's table supplies the fields; a control without bindings gets a
            // form without fields.
            if (!control->bindings.empty()) table = control->bindings.front().table_id;
            auto chosen = d.control_filters.find(block.id);
            // A choice already made in this dashboard wins over the filter saved in the block, so
            // rebuilding the forms doesn't undo it.
            seed = chosen != d.control_filters.end() ? chosen->second.root : control->filter.root;
        } else {
            table = section_table(blocks, block.id);
            if (section->filter) seed = section->filter->root;
        }
        auto form = ui::make_entity<FilterForm>(control ? kControlFormId : kSectionFormId, false);
        // The handler runs long after this loop, so it keeps the id by value and the block is
        // looked up again when a change arrives.
        const std::string id = block.id;
        const bool is_control = control != nullptr;
        auto subscription = form.subscribe<FilterFormChanged>(
            [self, id, is_control](const FilterFormChanged& changed) {
                (void)self.update([&](Dashboard& x, ui::EntityContext& cx) {
                    // The panel closed: the dashboard's keys work again.
                    x.focus_pending = true;
                    if (is_control)
                        on_control_filter_changed(x, id, changed.group, self);
                    else
                        on_section_filter_changed(x, id, changed.group, self);
                    cx.notify();
                });
            });
        // Must come before the form is moved into the map on the next line.
        load_filter_form_fields(d, form, table, seed);
        made.emplace(block.id, BlockFilterForm{std::move(form), table, std::move(subscription)});
    }
    // Replacing the whole map drops the old forms along with their subscriptions.
    d.filter_forms = std::move(made);
    load_page_filter_form(d, self);
}

void on_control_filter_changed(Dashboard& d, const std::string& block_id,
                               const query::FilterGroup& group,
                               const ui::WeakEntity<Dashboard>& self) {
    // The choice is stored whether or not the dashboard is being edited. During an edit it is also
    // written to the draft block, where it becomes the control's own filter.
    d.control_filters[block_id] = query::FilterSpec{group};
    if (auto* block = draft_block(d, block_id))
        if (auto* control = std::get_if<Content::FilterControl>(&block->content.v))
            control->filter = query::FilterSpec{group};
    refilter_page(d, self);
}

void on_section_filter_changed(Dashboard& d, const std::string& block_id,
                               const query::FilterGroup& group,
                               const ui::WeakEntity<Dashboard>& self) {
    // Section filters live in the layout draft alone, so outside an edit the change is ignored and
    // nothing is recomputed.
    auto* block = draft_block(d, block_id);
    if (block == nullptr) return;
    auto* section = std::get_if<Content::Section>(&block->content.v);
    if (section == nullptr) return;
    // A group without conditions is stored as no filter at all, so an emptied section looks the
    // same as one that never had a filter.
    if (storage::filter_condition_count(group) == 0)
        section->filter.reset();
    else
        section->filter = query::FilterSpec{group};
    refilter_page(d, self);
}

std::optional<Element> render_filter_control_block(Dashboard& d, const query::InterfaceBlock& block,
                                                   const ui::Theme& theme) {
    if (!std::holds_alternative<Content::FilterControl>(block.content.v)) return std::nullopt;
    auto card = Element::div()
                    .id("block-" + block.id)
                    .flex_col()
                    .w_full()
                    .gap(rems(0.5))
                    .p(rems(0.75))
                    .min_w(px(0))
                    .border(1, theme.color("border"))
                    .rounded(px(8))
                    .description(block.title)
                    .child(Element::text(block.title)
                               .id("block-title-" + block.id)
                               .truncate()
                               .font_weight(600)
                               .pr(px(120)));
    // Until apply_dashboard_filter has made a form for this block, the card shows its title alone.
    if (auto form = d.filter_forms.find(block.id); form != d.filter_forms.end())
        card.child(Element::div().flex_row().child(Element::view(form->second.form)));
    return card;
}

std::optional<Element> render_section_filter_form(Dashboard& d, const std::string& block_id) {
    // Matches on_section_filter_changed, which can store a change only while editing; the form
    // itself exists in either mode.
    if (!d.edit.editing) return std::nullopt;
    auto form = d.filter_forms.find(block_id);
    if (form == d.filter_forms.end()) return std::nullopt;
    return Element::div().flex_row().child(Element::view(form->second.form));
}

}  // namespace zevadev::app
