/*
 * Draws the block editor panel from the dashboard's draft and turns every click or pick back into
 * a change of that draft. Each render rebuilds the whole element tree, so the rows shown depend on
 * the draft's kind, operation, chart type and loaded fields at that moment. Handlers hold only a
 * weak dashboard handle; they look the draft up again when they run, change it and notify, which
 * brings the next render. An open menu or popover outlives a render because the dashboard stores
 * it under its trigger's id, and the trigger with that id attaches it again. Text inputs are
 * dashboard entities too, so handlers that replace the draft's texts call show_editor_inputs
 * afterwards.
 */
#include "shell/surfaces/interfaces/editor_view.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "shell/surfaces/interfaces/block.hpp"
#include "shell/surfaces/interfaces/dashboard.hpp"
#include "shell/surfaces/interfaces/pick_popover.hpp"
#include "shell/surfaces/interfaces/sort_form.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "zevadev/storage/integration/result_subfields.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

using ui::Element;
using ui::px;
using ui::rems;
using Weak = ui::WeakEntity<Dashboard>;

// Changes the open editor and redraws; nothing once the editor or the dashboard is gone.
void edit_draft(const Weak& self, const std::function<void(Dashboard&, BlockEditor&)>& f) {
    (void)self.update([&](Dashboard& d, ui::EntityContext& c) {
        if (!d.block_editor) return;
        // The callback gets the dashboard as well as the draft, because some changes must also
        // refresh things the dashboard owns, such as its text inputs after another metric was
        // loaded.
        f(d, *d.block_editor);
        c.notify();
    });
}

// Applies only to the menus of editor_select; the searchable popovers of pick_trigger are sized by
// kPickPopoverWidth and kPickPopoverMaxHeight.
constexpr double kSelectMenuMaxHeight = 320;

// One row of a select's menu.
struct PickRow {
    // Becomes the menu entry's id and also names its swatch mark, so it has to differ between the
    // rows of one menu. Rows for tables, views, fields and targets get there by appending the
    // stored id to a fixed prefix.
    std::string id;
    std::string label;
    std::function<void(Dashboard&, BlockEditor&)> pick;  // none: a disabled row
    // Absent for rows that carry no check state at all, such as the page sizes; false is a row
    // that can be checked but is not now.
    std::optional<bool> checked;
    std::vector<ui::Rgba> swatches;
};

// A select: the trigger shows `shown` and opens `menu_id` with `rows`; a pick closes the menu
// and writes into the draft. The menu is the dashboard's one open editor pick.
Element editor_select(Dashboard& d, const ui::Theme& theme, const Weak& self, std::string id,
                      std::string menu_id, std::string description, const std::string& shown,
                      std::vector<PickRow> rows) {
    auto trigger = button_labeled(theme, id, shown).description(std::move(description)).w_full();
    // The handler copies the rows of this render, and the menu is built from them on the click. A
    // menu that is already open therefore keeps its entries and check marks even if the draft
    // changes beneath it; the next opening shows the new state.
    trigger.on_click([self, id, menu_id, rows](const ui::ClickEvent&, ui::EventContext& ecx) {
        (void)self.update([&](Dashboard& dd, ui::EntityContext& c) {
            // A click on the trigger of the open menu closes it. Without this early return the
            // code below would build a new menu at once, and the trigger could never close its
            // own.
            if (dd.editor_pick && dd.editor_pick->first == id) {
                dd.editor_pick.reset();
                c.notify();
                return;
            }
            // A searchable popover and a menu must not be open together. Another select's menu
            // needs no reset here, since the assignment to editor_pick below replaces it.
            dd.editor_popover.reset();
            std::vector<ui::MenuEntry> entries;
            for (const auto& row : rows) {
                ui::MenuEntry entry;
                entry.id = row.id;
                entry.caption = row.label;
                entry.checked = row.checked;
                // A row without a pick function stays visible but cannot be chosen. The filter
                // section uses this for its message when no target block qualifies.
                entry.enabled = static_cast<bool>(row.pick);
                if (!row.swatches.empty()) entry.mark = ui::swatch_mark(entry.id, row.swatches);
                // The entry's handler runs long after this click, so it goes through the weak
                // handle again instead of using `dd`, which is a reference valid only inside the
                // current update.
                if (row.pick)
                    entry.on_select = [self, pick = row.pick](ui::Window&) {
                        (void)self.update([&](Dashboard& x, ui::EntityContext& xc) {
                            // The pick is cleared before the draft changes, so the redraw that
                            // follows no longer attaches the menu. The draft is tested again
                            // because the editor may have closed since the menu was opened.
                            x.editor_pick.reset();
                            if (x.block_editor) pick(x, *x.block_editor);
                            xc.notify();
                        });
                    };
                entries.push_back(std::move(entry));
            }
            // The last argument is the menu's own way out: it drops the stored pick without
            // touching the draft, so leaving the menu without a choice changes nothing but the
            // display.
            auto menu = ui::make_entity<ui::ContextMenu>(menu_id, std::move(entries), [self] {
                (void)self.update([](Dashboard& x, ui::EntityContext& xc) {
                    x.editor_pick.reset();
                    xc.notify();
                });
            });
            // A long list scrolls; the overlay keeps it at least as wide as its trigger.
            menu.update([](ui::ContextMenu& m, ui::EntityContext&) {
                m.set_max_height(kSelectMenuMaxHeight);
            });
            // Focus moves to the new menu so that it receives the keyboard. This has to happen in
            // the click handler, where the window is at hand; the render that attaches the menu
            // has none.
            ecx.window().focus(menu.read([](const ui::ContextMenu& m) { return m.focus_handle(); }));
            // Storing the menu under the trigger's id is what opens it: the next render compares
            // this id with each select's own and hangs the menu on the one that matches. Trigger
            // ids must therefore stay the same from render to render.
            dd.editor_pick = std::pair{id, std::move(menu)};
            c.notify();
        });
    });
    if (d.editor_pick && d.editor_pick->first == id)
        trigger.overlay(Element::view(d.editor_pick->second),
                        ui::OverlayAnchor{.at_least_trigger_width = true});
    return trigger;
}

// What a confirmed pick writes into the draft.
using PickSetter = std::function<void(Dashboard&, BlockEditor&, const FieldOption&)>;

// A pick trigger: shows the current row's label (else `placeholder`) and opens the popover
// "<id>-menu" with the searchable rows. A confirm closes it and then writes the row; once the
// dashboard is gone nothing runs.
Element pick_trigger(Dashboard& d, const ui::Theme& theme, const Weak& self, const std::string& id,
                     const std::string& label, std::vector<std::string> labels,
                     std::vector<FieldOption> rows, std::optional<std::size_t> current,
                     const std::string& placeholder, PickSetter set) {
    // An index outside the list counts as no choice, so the placeholder is shown instead of
    // reading past the labels. With nine operations, for example, a stored operation of 9 is
    // dropped here and the trigger reads "Choose".
    if (current && *current >= labels.size()) current.reset();
    // Has to be read before the click handler below takes `labels` by move.
    const std::string shown = current ? labels[*current] : placeholder;
    auto trigger = button_labeled(theme, id, shown).description(label + ": " + shown).w_full();
    trigger.on_click([self, id, labels = std::move(labels), rows = std::move(rows), current,
                      set = std::move(set)](const ui::ClickEvent&, ui::EventContext& ecx) {
        (void)self.update([&](Dashboard& dd, ui::EntityContext& c) {
            // Remembered before both open picks are dropped. Asking after the reset would give
            // false every time, and a second click on the trigger would reopen the popover instead
            // of closing it.
            const bool was_open = dd.editor_popover && dd.editor_popover->trigger_id == id;
            dd.editor_popover.reset();
            dd.editor_pick.reset();
            if (!was_open) {
                auto list = picker_list_state(labels, rows, current, "interface-field-option");
                // The handler refers to the list weakly, so that a subscription on the list does
                // not keep that same list alive. The returned subscription is stored beside the
                // list in the popover, and both go when the popover is reset.
                auto confirm = list.subscribe<ui::ListConfirmed>(
                    [self, weak = list.downgrade(), set](const ui::ListConfirmed& e) {
                        auto l = weak.upgrade();
                        if (!l) return;
                        // The list can be searched, so the confirmed row is a position among the
                        // rows on show, not in `labels`. The delegate translates it to the option,
                        // and this is done while the list is held, before the popover is dropped
                        // below.
                        const auto row =
                            l.read([&](const PickList& pl) { return pl.delegate().option_at(e.row); });
                        (void)self.update([&](Dashboard& x, ui::EntityContext& xc) {
                            x.editor_popover.reset();
                            // A row that gives no option, or an editor closed in the meantime,
                            // writes nothing; the popover is closed and the redraw asked for in
                            // either case.
                            if (row && x.block_editor) set(x, *x.block_editor, *row);
                            xc.notify();
                        });
                    });
                // Focus goes to the search input rather than to the list, so the user can type to
                // narrow the rows as soon as the popover opens.
                ecx.window().focus(list.read([](const PickList& l) {
                    return l.search_input().read([](const ui::TextInput& t) { return t.focus_handle(); });
                }));
                dd.editor_popover = EditorPickPopover{id, std::move(list), std::move(confirm)};
            }
            c.notify();
        });
    });
    // Only the trigger whose id the popover carries draws it. The list entity lives in the
    // dashboard, so its search text and position survive the redraws in between, while this frame
    // around it is built anew each time.
    if (d.editor_popover && d.editor_popover->trigger_id == id) {
        auto body = Element::div()
                        .id("interface-field-options")
                        .flex_col()
                        .w(px(kPickPopoverWidth))
                        .max_h(px(kPickPopoverMaxHeight))
                        .p(px(4))
                        .rounded(px(8))
                        .bg(theme.color("popover"))
                        .border(1, theme.color("border"))
                        .child(Element::view(d.editor_popover->list));
        // The dismiss callback checks the id before it resets anything. If another trigger has
        // opened its own popover meanwhile, a late dismissal of this one would otherwise close the
        // new one.
        trigger.overlay(ui::popover(id + "-menu", std::move(body), d.editor_popover->focus,
                                    [self, id] {
                                        (void)self.update([&](Dashboard& x, ui::EntityContext& xc) {
                                            if (!x.editor_popover ||
                                                x.editor_popover->trigger_id != id)
                                                return;
                                            x.editor_popover.reset();
                                            xc.notify();
                                        });
                                    }));
    }
    return trigger;
}

// A pick of fixed options; the setter gets the picked row's position.
Element option_pick(Dashboard& d, const ui::Theme& theme, const Weak& self, const std::string& id,
                    const std::string& label, std::vector<std::string> labels,
                    std::optional<std::size_t> current,
                    std::function<void(BlockEditor&, std::size_t)> set) {
    // Fixed options have no id to store, so each row carries only its position and the setter
    // works from `index`. The caller's label order therefore decides what gets written, and
    // reordering labels without the matching values changes their meaning.
    std::vector<FieldOption> rows;
    for (std::size_t i = 0; i < labels.size(); ++i) rows.push_back({i, std::nullopt});
    return pick_trigger(d, theme, self, id, label, std::move(labels), std::move(rows), current,
                        "Choose",
                        [set = std::move(set)](Dashboard&, BlockEditor& b, const FieldOption& o) {
                            set(b, o.index);
                        });
}

// A pick of a field with the "none" row first; the setter gets the field id, none for row 0.
Element field_pick(Dashboard& d, const ui::Theme& theme, const Weak& self, const std::string& id,
                   const std::string& label, const std::string& none_text,
                   const std::vector<std::pair<std::string, std::string>>& fields,
                   const std::optional<std::string>& current_id,
                   std::function<void(BlockEditor&, std::optional<std::string>)> set) {
    // Row 0 is the "none" row and has no value, so picking it hands the setter an empty optional,
    // which clears the field. Its text doubles as the placeholder, so no choice and an explicit
    // "none" look the same on the trigger.
    std::vector<std::string> labels{none_text};
    std::vector<FieldOption> rows{{0, std::nullopt}};
    for (const auto& [field_id, field_label] : fields) {
        // The row must be pushed before its label, because labels.size() is then the position the
        // label is about to take. With fields A and B this gives "none" at 0, A at 1 and B at 2.
        rows.push_back({labels.size(), field_id});
        labels.push_back(field_label);
    }
    return pick_trigger(d, theme, self, id, label, std::move(labels), std::move(rows),
                        field_pick_current(fields, current_id), none_text,
                        [set = std::move(set)](Dashboard&, BlockEditor& b, const FieldOption& o) {
                            set(b, o.value);
                        });
}

std::vector<std::pair<std::string, std::string>> field_pairs(const BlockEditor& e) {
    std::vector<std::pair<std::string, std::string>> out;
    // While the fields are loading, or with no table chosen, the list is empty; a field_pick then
    // offers just its "none" row.
    if (e.fields)
        for (const auto& f : *e.fields) out.emplace_back(f.id, f.label);
    return out;
}

// A dropdown select of the table and filter sections, its menu "dropdown-menu:<id>".
Element dropdown_select(Dashboard& d, const ui::Theme& theme, const Weak& self,
                        const std::string& id, std::string description, const std::string& shown,
                        std::vector<PickRow> rows) {
    return editor_select(d, theme, self, id, "dropdown-menu:" + id, std::move(description), shown,
                         std::move(rows));
}

Element labelled_row(const ui::Theme& theme, const std::string& label, Element control) {
    // The label column has a fixed width and does not shrink while the control takes the rest,
    // which lines up the controls of all rows built here.
    return Element::div()
        .flex_row()
        .items_center()
        .gap(rems(0.5))
        .w_full()
        .child(Element::div().w(rems(6)).flex_none().child(
            Element::text(label)
                .id("panel-label-" + label)
                .text_size(rems(0.75))
                .text_color(theme.color("muted_text"))))
        .child(Element::div().grow().child(std::move(control)));
}

Element page_filter_toggle(const ui::Theme& theme, bool on, const Weak& self) {
    return Element::div()
        .flex_col()
        .gap(px(4))
        .child(Element::text("Page filter").id("editor-page-filter-heading").font_weight(600))
        .child(button_labeled(theme, "editor-use-page-filter", "Use page filter")
                   .checked(on)
                   .description("Use page filter")
                   .on_click([self](const ui::ClickEvent&, ui::EventContext&) {
                       // The handler flips the value the draft has at the click, not the `on` it
                       // was drawn with, so two clicks before a redraw cancel out as expected.
                       edit_draft(self, [](Dashboard&, BlockEditor& e) {
                           e.use_page_filter = !e.use_page_filter;
                       });
                   }));
}

// The chart's source table as a searchable pick; the table and filter sections keep the
// dropdown below.
Element source_table_pick(Dashboard& d, const ui::Theme& theme, const Weak& self) {
    const BlockEditor& e = *d.block_editor;
    std::vector<std::string> labels;
    std::vector<FieldOption> rows;
    std::optional<std::size_t> current;
    for (const auto& [id, name] : e.tables) {
        // `current` is the row's position, taken before the row is pushed, and the first match
        // wins. With no source table chosen nothing matches and the trigger falls back to
        // source_table_text.
        if (!current && id == e.source_table_id) current = rows.size();
        rows.push_back({rows.size(), id});
        labels.push_back(name);
    }
    return labelled_row(theme, "Source",
                        pick_trigger(d, theme, self, "editor-table", "Table", std::move(labels),
                                     std::move(rows), current, source_table_text(e),
                                     [self](Dashboard& x, BlockEditor&, const FieldOption& o) {
                                         // The choice goes through select_editor_table rather than
                                         // straight into source_table_id, since the fields, views,
                                         // filter and sort in the draft belong to the old table
                                         // and new fields have to be read.
                                         if (o.value) select_editor_table(x, *o.value, self);
                                     }));
}

// Shares the trigger id "editor-table" with source_table_pick. The two never appear together,
// because a chart draws the pick while table and filter blocks draw this one.
Element source_table_select(Dashboard& d, const ui::Theme& theme, const Weak& self) {
    const BlockEditor& e = *d.block_editor;
    std::vector<PickRow> rows;
    for (const auto& [id, name] : e.tables)
        rows.push_back({"editor-table-" + id, name, [id, self](Dashboard& x, BlockEditor&) {
                            select_editor_table(x, id, self);
                        }});
    return labelled_row(theme, "Table",
                        dropdown_select(d, theme, self, "editor-table", "Source table",
                                        source_table_text(e), std::move(rows)));
}

Element input_row(const ui::Theme& theme, const std::string& label,
                  const ui::Entity<ui::TextInput>& input, std::optional<std::string> wrapper = {}) {
    // The optional wrapper id sits on the box around the input, so the row can be addressed by a
    // fixed name whichever label it shows; the precision input uses this under both "Decimals" and
    // "Precision".
    auto control = Element::div().w_full().child(Element::view(input).w_full());
    if (wrapper) control.id(*wrapper);
    return labelled_row(theme, label, std::move(control));
}

Element muted(const ui::Theme& theme, std::string text, std::string id = {}) {
    auto e = Element::text(std::move(text)).text_size(rems(0.75)).text_color(
        theme.color("muted_text"));
    if (!id.empty()) e.id(std::move(id));
    return e;
}

// The loaded field with `id`; none while the fields load or when the table no longer has it.
const model::Field* loaded_field(const BlockEditor& e, const std::optional<std::string>& id) {
    // The result points into the draft's field list. Use it only within the current call, since
    // another table or a new load replaces that list.
    if (!e.fields || !id) return nullptr;
    const auto it = std::ranges::find(*e.fields, *id, &model::Field::id);
    return it == e.fields->end() ? nullptr : &*it;
}

bool field_kind_is(const BlockEditor& e, const std::optional<std::string>& id,
                   model::FieldType::Kind kind) {
    const model::Field* f = loaded_field(e, id);
    // False also covers fields that are not loaded yet, so rows that depend on a kind appear only
    // once the fields have arrived.
    return f != nullptr && f->field_type.kind() == kind;
}

// The metric tabs: one per stored metric of the chart being edited, else "Metric 1".
Element metric_tabs(Dashboard& d, const ui::Theme& theme, const Weak& self) {
    const BlockEditor& e = *d.block_editor;
    std::vector<std::string> labels;
    // The captions come from the existing block, not from the draft's label text. A label just
    // typed therefore reaches its tab only when a metric operation has built the block again.
    if (e.block)
        if (const auto* chart = std::get_if<query::InterfaceBlockContent::Chart>(&e.block->content.v))
            for (const auto& m : chart->query.metrics) labels.push_back(m.label);
    if (labels.empty()) labels.push_back("Metric 1");
    auto row = Element::div().flex_row().items_center().gap(px(4));
    for (std::size_t i = 0; i < labels.size(); ++i)
        row.child(button_labeled(theme, "editor-metric-" + std::to_string(i), labels[i])
                      .description("Metric: " + labels[i])
                      .selected(i == e.metric_index)
                      .on_click([self, i](const ui::ClickEvent&, ui::EventContext&) {
                          edit_draft(self, [i](Dashboard& x, BlockEditor& b) {
                              // Switching tabs first builds the block from the draft to keep the
                              // current edits, and only then loads metric `i`. The inputs are
                              // refreshed after that, because label, formula and path texts now
                              // belong to another metric. If the build fails, the draft stays as
                              // it was with error_text set.
                              b.select_metric(i);
                              show_editor_inputs(x);
                          });
                      }));
    row.child(icon_button(theme, "editor-metric-add", "plus", "Add metric")
                  .on_click([self](const ui::ClickEvent&, ui::EventContext&) {
                      edit_draft(self, [](Dashboard& x, BlockEditor& b) {
                          b.add_metric();
                          show_editor_inputs(x);
                      });
                  }));
    // Disabled with fewer than two tabs, in line with remove_metric, which never removes the last
    // metric.
    row.child(icon_button(theme, "editor-metric-remove", "minus", "Remove metric")
                  .disabled(labels.size() < 2)
                  .on_click([self](const ui::ClickEvent&, ui::EventContext&) {
                      edit_draft(self, [](Dashboard& x, BlockEditor& b) {
                          b.remove_metric();
                          show_editor_inputs(x);
                      });
                  }));
    return row;
}

Element chart_data_section(Dashboard& d, const ui::Theme& theme, const Weak& self) {
    const BlockEditor& e = *d.block_editor;
    using FK = model::FieldType::Kind;
    auto section = Element::div().flex_col().gap(px(8));
    if (e.tables.empty()) section.child(muted(theme, "Add a table to this workspace."));
    section.child(Element::text("Data").id("editor-data-heading").font_weight(600));
    section.child(source_table_pick(d, theme, self));
    // The filter control is an entity of the dashboard and may not exist yet; its row is left out
    // until it does.
    if (d.block_filter) section.child(labelled_row(theme, "Records", Element::view(*d.block_filter)));
    section.child(labelled_row(theme, "Metric", metric_tabs(d, theme, self)));
    // The position in this list is stored directly as `operation`, so the order must follow
    // MetricOperation: "Count" is 0, "Sum" is 3 and "Calculation" is 8. The range checks further
    // down rely on the same numbers.
    static constexpr const char* kOperations[] = {"Count",   "Non-empty count", "Distinct count",
                                                  "Sum",     "Average",         "Min",
                                                  "Max",     "Median",          "Calculation"};
    section.child(labelled_row(
        theme, "Operation",
        option_pick(d, theme, self, "editor-operation", "Operation",
                    {std::begin(kOperations), std::end(kOperations)}, e.operation,
                    [](BlockEditor& b, std::size_t i) {
                        if (i < std::size(kOperations)) b.operation = static_cast<std::uint8_t>(i);
                    })));
    const auto fields = field_pairs(e);
    // Operations 1 to 7 read a field. "Count" (0) needs none and "Calculation" (8) takes its input
    // from the formula. Changing the operation leaves metric_field_id alone, so the chosen field
    // is back when the user returns to one of these.
    if (e.operation >= 1 && e.operation <= 7) {
        std::vector<std::string> labels;
        std::vector<FieldOption> rows;
        std::optional<std::size_t> current;
        for (const auto& [id, label] : fields) {
            // An empty metric_field_id equals no id, so nothing is marked. There is no "none" row
            // here, unlike the grouping: the field can be exchanged for another but not cleared.
            if (!current && e.metric_field_id == id) current = rows.size();
            rows.push_back({rows.size(), id});
            labels.push_back(label);
        }
        section.child(labelled_row(
            theme, "Field",
            pick_trigger(d, theme, self, "editor-field", "Metric field", std::move(labels),
                         std::move(rows), current,
                         e.fields ? "Choose a field" : "Loading fields\u2026",
                         [](Dashboard&, BlockEditor& b, const FieldOption& o) {
                             if (o.value) b.metric_field_id = *o.value;
                         })));
    }
    // A JSON value needs a path to say which part of it the metric reads. The row waits for the
    // loaded fields, as the kind is unknown before.
    if (e.operation >= 1 && e.operation <= 7 && field_kind_is(e, e.metric_field_id, FK::Json))
        section.child(input_row(theme, "Path", d.metric_path_input));
    if (e.operation == 8)
        section.child(labelled_row(theme, "Formula", Element::view(d.formula_input).w_full()));
    // Picking a Date field while the bucket is 5 (none) sets it to 2, Month; a bucket already
    // chosen, say 0 for Day, is kept. The bucket is also kept when the grouping is cleared, and
    // the check runs before `id` is moved into the draft.
    section.child(labelled_row(
        theme, "Group by",
        field_pick(d, theme, self, "editor-group", "Group by", "No grouping", fields,
                   e.group_field_id, [](BlockEditor& b, std::optional<std::string> id) {
                       // A date grouping without a bucket would give one group per instant.
                       if (id && field_kind_is(b, id, FK::Date) && b.time_bucket == 5)
                           b.time_bucket = 2;
                       b.group_field_id = std::move(id);
                   })));
    // Null while the fields load, even when group_field_id is set. The path, part and bucket rows
    // need the field's type and so wait for it, whereas Order and Limit below depend on the id
    // alone and stay in view.
    const model::Field* group_field = loaded_field(e, e.group_field_id);
    if (group_field != nullptr && group_field->field_type.kind() == FK::Json)
        section.child(input_row(theme, "Path", d.group_path_input));
    if (group_field != nullptr) {
        // Only field types that have subfields get a "Part" row; for others the list is empty and
        // the row is left out. A part is picked by title but stored as its path, in the same
        // group_path_text the path input edits.
        if (auto parts = storage::enrichment_subfields(group_field->field_type); !parts.empty()) {
            std::vector<std::string> labels;
            std::vector<FieldOption> rows;
            std::size_t current = 0;
            for (auto& part : parts) {
                // The comparison has to come before the next line, which moves the path out of
                // `part`.
                if (part.path == e.group_path_text) current = rows.size();
                rows.push_back({rows.size(), std::move(part.path)});
                labels.push_back(std::move(part.title));
            }
            section.child(
                labelled_row(theme, "Part",
                             pick_trigger(d, theme, self, "editor-group-part", "Group by part",
                                          std::move(labels), std::move(rows), current, "Choose",
                                          [](Dashboard& x, BlockEditor& b, const FieldOption& o) {
                                              // The popover may have been open while the source
                                              // table or its fields changed. A path without a
                                              // loaded grouping field would belong to nothing, so
                                              // the pick is dropped.
                                              if (!o.value || !loaded_field(b, b.group_field_id))
                                                  return;
                                              b.group_path_text = *o.value;
                                              show_editor_inputs(x);
                                          })));
        }
    }
    // `e.fields` is sure to hold a value here, because loaded_field returns a field only from a
    // loaded list. The whole list is passed along since a formula's result type can depend on
    // other fields.
    if (group_field != nullptr && takes_time_bucket(*group_field, *e.fields)) {
        // Rows are in reading order, with "No time grouping" first, while the stored codes start
        // at Day. The code beside each label does the translation in both directions: picking row
        // 3, "Month", stores 2, and a stored 5 marks row 0.
        static constexpr std::pair<const char*, std::uint8_t> kBuckets[] = {
            {"No time grouping", 5}, {"Day", 0}, {"Week", 1}, {"Month", 2}, {"Quarter", 3},
            {"Year", 4}};
        std::vector<std::string> labels;
        std::size_t current = 0;
        for (std::size_t i = 0; i < std::size(kBuckets); ++i) {
            if (kBuckets[i].second == e.time_bucket) current = i;
            labels.push_back(kBuckets[i].first);
        }
        section.child(labelled_row(
            theme, "Bucket",
            option_pick(d, theme, self, "editor-bucket", "Time bucket", std::move(labels), current,
                        [](BlockEditor& b, std::size_t i) {
                            if (i < std::size(kBuckets)) b.time_bucket = kBuckets[i].second;
                        })));
    }
    // Bar, line and area charts can be split; a KPI card and a pie cannot, so the row is hidden
    // for them. The chart type pick does not clear series_field_id, so the choice reappears on
    // switching back.
    if (e.chart_type >= 1 && e.chart_type <= 3) {
        section.child(labelled_row(
            theme, "Split by",
            field_pick(d, theme, self, "editor-series", "Split by", "None",
                       split_by_fields(e.fields.value_or(std::vector<model::Field>{})),
                       e.series_field_id, [](BlockEditor& b, std::optional<std::string> id) {
                           b.series_field_id = std::move(id);
                       })));
        section.child(muted(theme, "Splits each bar into one series per value", "editor-series-hint"));
    }
    // Order and limit act on groups, so both rows need a grouping. The order row is a single pick
    // over two draft values: row 3, "High to low", stands for order key 1 with descending 1, as
    // listed in kOrderRows.
    if (e.group_field_id) {
        static constexpr const char* kOrders[] = {"Default", "A to Z", "Z to A", "High to low",
                                                  "Low to high"};
        section.child(labelled_row(
            theme, "Order",
            option_pick(d, theme, self, "editor-order", "Order",
                        {std::begin(kOrders), std::end(kOrders)}, order_row(e),
                        [](BlockEditor& b, std::size_t i) { choose_order_row(b, i); })));
        section.child(input_row(theme, "Limit", d.limit_input));
    }
    return section;
}

Element chart_style_section(Dashboard& d, const ui::Theme& theme, const Weak& self) {
    const BlockEditor& e = *d.block_editor;
    auto section = Element::div().flex_col().gap(px(8));
    section.child(Element::text("Style").id("editor-style-heading").font_weight(600));
    // As with the operations, the position is the stored chart_type: 0 is the KPI card and 4 the
    // pie. The checks for types 1 to 3 in this section and the data section depend on this order.
    static constexpr const char* kCharts[] = {"KPI card", "Bar chart", "Line chart", "Area chart",
                                              "Pie chart"};
    section.child(labelled_row(
        theme, "Chart",
        option_pick(d, theme, self, "editor-chart", "Chart type",
                    {std::begin(kCharts), std::end(kCharts)}, e.chart_type,
                    [](BlockEditor& b, std::size_t i) {
                        if (i < std::size(kCharts)) b.chart_type = static_cast<std::uint8_t>(i);
                    })));

    static constexpr std::pair<const char*, const char*> kColors[] = {
        {"zevadev", "Zevadev"}, {"greens", "Greens"}, {"yellows", "Yellows"}, {"reds", "Reds"},
        {"blues", "Blues"}};
    // Each style shows its first five series colours in the current theme mode.
    const bool dark = theme.mode == ui::Appearance::Dark;
    std::vector<PickRow> colors;
    // The index serves both as position in kColors and as ColorStyle value, so the names must stay
    // in the enum's order; otherwise a row would show one palette's swatches under another's name.
    for (std::uint8_t i = 0; i < 5; ++i) {
        std::vector<ui::Rgba> swatches;
        for (std::uint64_t k = 0; k < 5; ++k)
            swatches.push_back(
                ui::to_rgba(chart_palette_color(k, static_cast<query::ColorStyle>(i), dark)));
        colors.push_back({std::string("editor-color-") + kColors[i].first, kColors[i].second,
                          [i](Dashboard&, BlockEditor& b) { b.color_style = i; },
                          e.color_style == i, std::move(swatches)});
    }
    // Clamped so that a style outside the table cannot read past its end. A value of 7, for
    // instance, shows "Blues" on the trigger, while no row in the menu is checked because that
    // test uses the exact value.
    const std::string color = kColors[std::min<std::uint8_t>(e.color_style, 4)].second;
    section.child(labelled_row(theme, "Color",
                               dropdown_select(d, theme, self, "editor-color", "Color: " + color,
                                               color, std::move(colors))));
    if (e.chart_type >= 1 && e.chart_type <= 3) {
        static constexpr std::pair<const char*, const char*> kAxes[] = {
            {"auto", "Auto"}, {"left", "Left"}, {"right", "Right"}};
        // Translates the display order Auto, Left, Right to the stored codes 2, 0 and 1. It must
        // be kept parallel to kAxes: picking the second row, "Left", writes 0.
        static constexpr std::uint8_t kAxisValues[] = {2, 0, 1};
        std::vector<PickRow> axes;
        std::string shown = "Auto";
        for (std::size_t i = 0; i < 3; ++i) {
            const auto value = kAxisValues[i];
            if (e.axis == value) shown = kAxes[i].second;
            axes.push_back({std::string("editor-axis-") + kAxes[i].first, kAxes[i].second,
                            [value](Dashboard&, BlockEditor& b) { b.axis = value; },
                            e.axis == value});
        }
        section.child(labelled_row(theme, "Axis",
                                   dropdown_select(d, theme, self, "editor-axis", "Axis: " + shown,
                                                   shown, std::move(axes))));
    }
    using Style = query::ValueFormat::Style;
    static constexpr std::tuple<const char*, const char*, Style> kFormats[] = {
        {"number", "Number", Style::Number},
        {"percent", "Percent", Style::Percent},
        {"currency", "Currency", Style::Currency},
        {"duration", "Duration", Style::DurationMs}};
    std::vector<PickRow> formats;
    // The rows carry no check mark; the trigger alone tells the current style. Each pick goes
    // through choose_value_format, which applies the decimals and currency texts again, so what
    // was typed survives a change of style.
    for (const auto& [key, label, style] : kFormats)
        formats.push_back({std::string("editor-format-") + key, label,
                           [style](Dashboard&, BlockEditor& b) { choose_value_format(b, style); }});
    const std::string format = value_format_text(e);
    section.child(labelled_row(theme, "Format",
                               dropdown_select(d, theme, self, "editor-format", "Format: " + format,
                                               format, std::move(formats))));
    // Without a chosen format the draft counts as a plain number and gets the "Decimals" row. Both
    // branches show the same precision input, only its label differs, so a typed number stays when
    // the currency row comes or goes.
    const bool currency = e.value_format && e.value_format->style == Style::Currency;
    if (currency) {
        section.child(input_row(theme, "Precision", d.precision_input, "editor-precision"));
        section.child(input_row(theme, "Currency", d.currency_input, "editor-currency"));
    } else {
        section.child(input_row(theme, "Decimals", d.precision_input, "editor-precision"));
    }
    section.child(input_row(theme, "Label", d.label_input));
    section.child(page_filter_toggle(theme, e.use_page_filter, self));
    if (e.error_text)
        section.child(Element::text(*e.error_text)
                          .id("interface-field-error")
                          .text_color(theme.color("danger")));
    // Absent fields mean loading only when a table is chosen. A failed load leaves an empty list
    // rather than none, so this line disappears then and the error above remains.
    if (!e.fields && !e.source_table_id.empty())
        section.child(Element::div().flex_row().items_center().gap(px(6)).child(
            muted(theme, "Loading fields\u2026")));
    return section;
}

Element table_section(Dashboard& d, const ui::Theme& theme, const Weak& self) {
    const BlockEditor& e = *d.block_editor;
    auto section = Element::div().flex_col().gap(px(8));
    section.child(source_table_select(d, theme, self));

    // The first row leads back from a saved view to the block's own field list, so it is offered
    // even when the table has no views.
    std::vector<PickRow> views{{"editor-table-view-inline", "Inline fields",
                                [](Dashboard&, BlockEditor& b) { choose_inline_fields(b); }}};
    for (const auto& [id, name] : e.views)
        views.push_back({"editor-table-view-" + id, name, [id](Dashboard& x, BlockEditor& b) {
                             // Choosing a saved view drops the block's own filter and sort, so the
                             // sort form is reset afterwards; it would otherwise still show the
                             // sort that was just discarded.
                             choose_saved_view(b, id);
                             reset_editor_sort_form(x);
                         }});
    section.child(labelled_row(theme, "View",
                               dropdown_select(d, theme, self, "editor-table-view",
                                               "Table saved view", saved_view_text(e),
                                               std::move(views))));

    std::vector<PickRow> fields{{"editor-table-fields-all", "Show all fields",
                                 [](Dashboard&, BlockEditor& b) { show_all_fields(b); }}};
    // An empty list stands for every field, so all rows are checked then. With five fields and an
    // empty list, unticking one makes toggle_visible_field write out all five and take that one
    // away, which leaves four ids and four checks.
    const auto& visible = e.table_source.field_ids;
    if (e.fields)
        for (const auto& f : *e.fields)
            fields.push_back({"editor-table-field-" + f.id, f.label,
                              [id = f.id](Dashboard&, BlockEditor& b) { toggle_visible_field(b, id); },
                              visible.empty() || std::ranges::find(visible, f.id) != visible.end()});
    section.child(labelled_row(theme, "Fields",
                               dropdown_select(d, theme, self, "editor-table-fields",
                                               "Table visible fields", visible_fields_text(e),
                                               std::move(fields))));

    // Filter and sort share one "Records" row. Either is skipped while the dashboard has not
    // created it, and the row itself stays so the layout does not jump.
    auto records = Element::div().flex_row().items_center().gap(rems(0.25));
    if (d.block_filter) records.child(Element::view(*d.block_filter));
    if (d.block_sort) records.child(Element::view(*d.block_sort));
    section.child(labelled_row(theme, "Records", std::move(records)));

    // The trigger prints the stored page size itself rather than a matching row, so a block saved
    // with a size outside this list, such as 30, still shows its true value until another is
    // picked.
    std::vector<PickRow> sizes;
    for (const std::uint32_t size : kTablePageSizes)
        sizes.push_back({"editor-table-page-size-" + std::to_string(size), std::to_string(size),
                         [size](Dashboard&, BlockEditor& b) { b.table_source.page_size = size; }});
    section.child(labelled_row(theme, "Page size",
                               dropdown_select(d, theme, self, "editor-table-page-size",
                                               "Table page size",
                                               std::to_string(e.table_source.page_size),
                                               std::move(sizes))));
    section.child(page_filter_toggle(theme, e.use_page_filter, self));
    return section;
}

Element filter_section(Dashboard& d, const ui::Theme& theme, const Weak& self) {
    const BlockEditor& e = *d.block_editor;
    auto section = Element::div().flex_col().gap(px(8));
    section.child(source_table_select(d, theme, self));
    if (d.block_filter) section.child(Element::view(*d.block_filter));
    std::vector<PickRow> targets;
    // The candidates are worked out again on each render, so they follow the source table. The row
    // stores the target's block id, not its position, and so still means the same block if the
    // list changes while the menu is open.
    for (const auto& target : next_target_candidate(e))
        targets.push_back({"editor-filter-target-" + target.block_id, target.title,
                           [id = target.block_id](Dashboard&, BlockEditor& b) {
                               b.filter_target = id;
                           }});
    // Keeps the menu from opening empty. The empty braces leave `pick` unset, which makes
    // editor_select show the row as disabled.
    if (targets.empty()) targets.push_back({"editor-filter-target-empty", empty_target_text(e), {}});
    section.child(labelled_row(theme, "Target block",
                               dropdown_select(d, theme, self, "editor-filter-target",
                                               "Filter target block", filter_target_text(e),
                                               std::move(targets))));
    return section;
}

Element text_section(Dashboard& d, const ui::Theme& theme) {
    return labelled_row(theme, "Text",
                        Element::div().id("editor-text").w_full().child(
                            Element::view(d.body_input).w_full()));
}

Element editor_header(Dashboard& d, const ui::Theme& theme, const Weak& self) {
    const BlockEditor& e = *d.block_editor;
    // The position is cast to BlockEditorKind, so the tabs must stay in the enum's order: Chart 0,
    // Table 1, Text 2, Filter 3.
    static constexpr std::pair<const char*, const char*> kKinds[] = {
        {"chart", "Chart"}, {"table", "Table"}, {"text", "Text"}, {"filter", "Filter"}};
    auto tabs = Element::div().id("editor-kind").flex_row().gap(px(4));
    for (std::uint8_t i = 0; i < 4; ++i) {
        const auto kind = static_cast<BlockEditorKind>(i);
        tabs.child(button_labeled(theme, std::string("editor-kind-") + kKinds[i].first,
                                  kKinds[i].second)
                       .selected(e.kind == kind)
                       .on_click([self, kind](const ui::ClickEvent&, ui::EventContext&) {
                           edit_draft(self, [kind](Dashboard& x, BlockEditor& b) {
                               // Changing the kind keeps the other settings in the draft, so a
                               // user can look at another tab and return without loss. The inputs
                               // are refreshed afterwards because different ones are on screen.
                               set_block_kind(b, kind);
                               show_editor_inputs(x);
                           });
                       }));
    }
    return Element::div()
        .flex_col()
        .gap(px(8))
        .child(Element::div()
                   .flex_row()
                   .items_center()
                   .gap(px(4))
                   .child(Element::view(d.title_input).description("Block title").grow())
                   .child(icon_button(theme, "block-editor-close", "x", "Close block editor")
                              .on_click([self](const ui::ClickEvent&, ui::EventContext&) {
                                  (void)self.update([](Dashboard& x, ui::EntityContext& c) {
                                      // Goes to the dashboard directly instead of through
                                      // edit_draft, since closing acts on the editor as a whole
                                      // and not on a value in the draft.
                                      close_block_editor(x);
                                      c.notify();
                                  });
                              })))
        .child(std::move(tabs));
}

}  // namespace

// The caller must make sure an editor is open: block_editor is dereferenced here and in the
// section builders without a test.
Element render_block_editor(Dashboard& d, const ui::Theme& theme, const Weak& self) {
    const BlockEditor& editor = *d.block_editor;
    // Only this form scrolls. The header and the add button are placed outside it, so the title,
    // the kind tabs and the button stay in reach however many rows a chart needs.
    auto body = Element::div().id("block-editor-form").flex_col().gap(px(8)).overflow_y_scroll();
    // A chart's error line closes its style rows; the other kinds show it first.
    if (editor.error_text && editor.kind != BlockEditorKind::Chart)
        body.child(Element::text(*editor.error_text)
                       .id("interface-field-error")
                       .text_color(theme.color("danger")));
    switch (editor.kind) {
        case BlockEditorKind::Chart:
            body.child(chart_data_section(d, theme, self));
            body.child(chart_style_section(d, theme, self));
            break;
        case BlockEditorKind::Table: body.child(table_section(d, theme, self)); break;
        case BlockEditorKind::Text: body.child(text_section(d, theme)); break;
        case BlockEditorKind::Filter: body.child(filter_section(d, theme, self)); break;
    }
    // The button is enabled from block_draft_can_save at each render, so anything that changes the
    // draft must notify for it to follow. Its caption depends on whether the draft holds an
    // existing block.
    return Element::div()
        .id("block-editor")
        .description("Block editor")
        .flex_col()
        .gap(px(8))
        .p(px(12))
        .w(px(320))
        .flex_none()
        .border(1, theme.color("border"))
        .rounded(px(8))
        .child(editor_header(d, theme, self))
        .child(std::move(body))
        .child(button_labeled(theme, "block-editor-add", editor.block ? "Update block" : "Add block")
                   .disabled(!block_draft_can_save(editor))
                   .on_click([self](const ui::ClickEvent&, ui::EventContext&) {
                       (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
                           // Submitting needs the dashboard, as the draft itself never touches the
                           // store. The redraw is requested whatever the outcome, so a sentence
                           // left in error_text becomes visible.
                           submit_block_editor(x, self);
                           c.notify();
                       });
                   }));
}

}  // namespace zevadev::app
