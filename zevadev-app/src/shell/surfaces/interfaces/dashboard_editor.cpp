// The dashboard's side of the block editor: opening it on a new or stored block, its source
// table's field and view reads, the inputs that write into the draft, and merging a saved block
// into the page being edited.

#include <utility>

#include "shell/surfaces/interfaces/dashboard.hpp"
#include "shell/surfaces/interfaces/local_edit.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/view_queries.hpp"
#include "zevadev/storage/tables/views.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;
using Content = query::InterfaceBlockContent;

}  // namespace

namespace {

// The source table's fields and saved views, read together so that both belong to one table.
struct EditorTableRead {
    std::vector<model::Field> fields;
    // Pairs of view id and name, in that order.
    std::vector<std::pair<std::string, std::string>> views;
};

// Reads the source table's fields and views in the background and brings them into the open draft.
// `generation` is the number the editor gave out when the table was selected; it travels with the
// read and is handed back to the editor, which decides whether the answer still counts.
void read_editor_fields(Dashboard& d, std::uint64_t generation,
                        const ui::WeakEntity<Dashboard>& self) {
    // Nothing is read without an open draft, a chosen table, executors or a workspace handle. The
    // draft then keeps whatever fields it has.
    if (!d.block_editor || d.block_editor->source_table_id.empty() || !d.executors ||
        std::holds_alternative<std::monostate>(d.handle))
        return;
    d.executors
        ->spawn(
            [handle = d.handle, table = d.block_editor->source_table_id] {
                // Both lists are read in one workspace call, and an error in either fails the
                // whole read, so fields never arrive without their views.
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
                    // The editor may have been closed while the read ran.
                    if (!d.block_editor) return;
                    std::vector<std::pair<std::string, std::string>> views;
                    // The type needs a starting state; both branches below replace it, so this one
                    // never reaches the editor.
                    std::expected<std::vector<model::Field>, std::string> fields =
                        std::unexpected(std::string());
                    if (read) {
                        views = std::move(read->views);
                        fields = std::move(read->fields);
                    } else {
                        // A failed read is handed to the draft as well. `views` then stays empty,
                        // so an accepted failure also clears the view list below.
                        fields = std::unexpected(std::move(read.error()));
                    }
                    // A refused answer must stop here, before the views, formula input and forms
                    // are touched, or they would show another table than the draft.
                    if (!d.block_editor->apply_source_fields(generation, std::move(fields))) return;
                    d.block_editor->views = std::move(views);
                    // A formula the user has typed is not overwritten by the one the draft now
                    // holds. The `true` sets the text silently, so it does not come back as typed
                    // input.
                    if (!d.block_editor->formula_edited)
                        d.formula_input.update([&](ui::TextInput& t, ui::EntityContext& c) {
                            t.set_text(d.block_editor->formula_text, true, c);
                        });
                    // The sort form needs the fields to offer, so it is loaded again now that they
                    // are known, with the draft's own keys so that a stored sort is not lost from
                    // view.
                    if (d.block_sort && d.block_editor->fields) {
                        const auto keys = d.block_editor->table_source.sort
                                              ? d.block_editor->table_source.sort->keys
                                              : std::vector<query::SortKey>{};
                        d.block_sort->update([&](SortForm& f, ui::EntityContext& c) {
                            load_sort_form(f, *d.block_editor->fields, keys);
                            c.notify();
                        });
                    }
                    // Runs after the fields are in place, because it reads them from the draft.
                    reset_editor_filter_form(d);
                    cx.notify();
                });
            })
        .detach();
}

}  // namespace

// Copies the draft's texts into the inputs, silently, so that follow_dashboard_inputs does not
// write them back as edits. The formula input is not among them; show_editor_formula and the field
// read take care of it.
void show_editor_inputs(Dashboard& d) {
    if (!d.block_editor) return;
    const BlockEditor& e = *d.block_editor;
    const auto show = [](ui::Entity<ui::TextInput>& input, const std::string& text) {
        input.update([&](ui::TextInput& t, ui::EntityContext& c) {
            t.set_text(text, true, c);
            c.notify();
        });
    };
    // The header input is shared: a chart shows its title there, other kinds their label. The
    // subscription in follow_dashboard_inputs makes the same choice when it writes, and the two
    // must agree.
    show(d.title_input, e.kind == BlockEditorKind::Chart ? e.title_text : e.label_text);
    show(d.body_input, e.body_text);
    show(d.limit_input, e.limit_text);
    show(d.label_input, e.label_text);
    show(d.precision_input, e.precision_text);
    show(d.currency_input, e.currency_text);
    show(d.metric_path_input, e.metric_path_text);
    show(d.group_path_input, e.group_path_text);
}

namespace {

// The table block's sort form, made once per dashboard; "Apply" and "Clear" write the draft's
// sort keys.
void ensure_block_sort(Dashboard& d, const ui::WeakEntity<Dashboard>& self) {
    // The form outlives each block editor, and a second one would add a second subscription, so
    // later calls return here.
    if (d.block_sort) return;
    auto form = ui::make_entity<SortForm>(std::string("block-sort"));
    d.subscriptions.push_back(form.subscribe<SortFormChanged>([self](const SortFormChanged& e) {
        (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
            // The form stays after the editor closes, so a change can arrive with no draft to
            // write to.
            if (!x.block_editor) return;
            // No keys are stored as no sort at all, not as a sort with an empty list.
            if (e.keys.empty())
                x.block_editor->table_source.sort.reset();
            else
                x.block_editor->table_source.sort = query::SortSpec{e.keys};
            c.notify();
        });
    }));
    d.block_sort = std::move(form);
}

// The record filter form, made once per dashboard; "Apply" and "Clear" write the draft's record
// filter (a group without conditions stores none).
void ensure_block_filter(Dashboard& d, const ui::WeakEntity<Dashboard>& self) {
    if (d.block_filter) return;
    auto form = ui::make_entity<FilterForm>(std::string("block-filter"), false);
    d.subscriptions.push_back(
        form.subscribe<FilterFormChanged>([self](const FilterFormChanged& e) {
            (void)self.update([&](Dashboard& x, ui::EntityContext& c) {
                if (!x.block_editor) return;
                // Counts conditions instead of testing for a group, since a group can exist and
                // still hold no condition.
                if (storage::filter_condition_count(e.group) != 0)
                    x.block_editor->custom_filter = query::FilterSpec{e.group};
                else
                    x.block_editor->custom_filter.reset();
                c.notify();
            });
        }));
    d.block_filter = std::move(form);
}


}  // namespace

// Starts a fresh draft on the default table, replacing any draft already open. The forms are made
// and emptied before the read starts, and read_editor_fields fills them once the fields arrive.
void open_block_editor(Dashboard& d, const ui::WeakEntity<Dashboard>& self) {
    BlockEditor editor(d.tables);
    // Chart and table blocks of the shown page are the ones a filter block can be pointed at; each
    // entry carries block id, table id and title. While editing they come from the layout draft,
    // so unsaved blocks are included.
    for (const auto& block : current_page_blocks(d.edit)) {
        if (const auto* chart = std::get_if<Content::Chart>(&block.content.v))
            editor.filter_targets.push_back({block.id, chart->query.source.table_id, block.title});
        else if (const auto* table = std::get_if<Content::Table>(&block.content.v))
            editor.filter_targets.push_back({block.id, table->source.table_id, block.title});
    }
    // The interface's own table comes first, then the first known table. With neither, the id
    // stays empty and read_editor_fields returns without reading.
    std::string table;
    if (d.edit.loaded && d.edit.loaded->table_id)
        table = *d.edit.loaded->table_id;
    else if (!d.tables.empty())
        table = d.tables.front().first;
    // Taken before the editor is moved into the dashboard; the number stays valid for the moved
    // draft and is what the read below must carry.
    const auto generation = editor.select_source_table(std::move(table));
    d.block_editor = std::move(editor);
    d.editor_pick.reset();
    d.editor_popover.reset();
    ensure_block_sort(d, self);
    ensure_block_filter(d, self);
    reset_editor_sort_form(d);
    reset_editor_filter_form(d);
    show_editor_inputs(d);
    read_editor_fields(d, generation, self);
}

void select_editor_table(Dashboard& d, std::string table_id,
                         const ui::WeakEntity<Dashboard>& self) {
    if (!d.block_editor) return;
    // Selecting the table yields a new generation, and the read below is started under it. The
    // forms are reset in between, so they do not go on showing the previous table's state while
    // the read runs.
    const auto generation = d.block_editor->select_source_table(std::move(table_id));
    reset_editor_sort_form(d);
    reset_editor_filter_form(d);
    read_editor_fields(d, generation, self);
}

// Loads the form without keys. Callers that want the draft's keys shown load them separately, as
// edit_block_in_editor and the finished field read do.
void reset_editor_sort_form(Dashboard& d) {
    if (!d.block_sort || !d.block_editor) return;
    const auto fields = d.block_editor->fields.value_or(std::vector<model::Field>{});
    d.block_sort->update([&](SortForm& f, ui::EntityContext& c) {
        load_sort_form(f, fields, {});
        c.notify();
    });
}

void reset_editor_filter_form(Dashboard& d) {
    if (!d.block_filter || !d.block_editor) return;
    // Fields not read yet count as an empty list; the form is loaded again when they arrive.
    const auto fields = d.block_editor->fields.value_or(std::vector<model::Field>{});
    // The conditions come from the draft, so reloading the form, unlike the sort reset, keeps the
    // record filter in view.
    const query::FilterGroup group =
        d.block_editor->custom_filter ? d.block_editor->custom_filter->root : query::FilterGroup{};
    d.block_filter->update([&](FilterForm& f, ui::EntityContext& c) {
        load_filter_form(f, fields, group);
        c.notify();
    });
}

// Closes the editor only: edit mode and the layout draft remain. Changes not submitted go with the
// draft, and a field read still running finds no editor and ends without effect.
void close_block_editor(Dashboard& d) {
    d.edit.editor_open = false;
    d.editor_pick.reset();
    d.editor_popover.reset();
    d.block_editor.reset();
}

void start_new_block(Dashboard& d, BlockEditorKind kind, std::optional<std::uint8_t> chart_type,
                     const ui::WeakEntity<Dashboard>& self) {
    if (!d.edit.editing) begin_dashboard_edit(d);
    open_block_editor(d, self);
    // The kind is set first and the chart type after it, so that a type the caller asked for has
    // the last word.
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
    // Outside edit mode there is no draft to merge the result into, so the request is ignored, as
    // it is for an id not on the page.
    if (!d.edit.editing) return;
    // The list is a copy that lives as long as the loop, so `block` stays valid while the editor
    // is opened and loaded.
    for (const auto& block : current_page_blocks(d.edit)) {
        if (block.id != block_id) continue;
        // An editor already open is reused. A new one starts a read for its default table, which
        // may be followed by a second read for the block's own table; each carries its generation.
        if (!d.block_editor) open_block_editor(d, self);
        // Fields are read again only when loading the block yields a generation. Without one the
        // fields already held are used, and the sort form below can be filled at once.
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
        reset_editor_filter_form(d);
        d.edit.editor_open = true;
        return;
    }
}

// Connects the inputs to the dashboard. The subscriptions are stored in the dashboard itself, so
// their callbacks hold weak handles; strong ones would keep it alive through its own members.
void follow_dashboard_inputs(const ui::Entity<Dashboard>& dashboard) {
    auto weak = dashboard.downgrade();
    dashboard.update([&](Dashboard& d, ui::EntityContext&) {
        // A rename is stored when the name input lets go of the focus (Enter included).
        d.subscriptions.push_back(d.input.subscribe<ui::TextInputEvent>(
            [weak, input = d.input.downgrade()](const ui::TextInputEvent& e) {
                // Other events, such as each typed change, must not start a save.
                if (e.kind != ui::TextInputEvent::Kind::FocusLost &&
                    e.kind != ui::TextInputEvent::Kind::Enter)
                    return;
                auto in = input.upgrade();
                if (!in) return;
                std::string text = in.read([](const ui::TextInput& t) { return t.text(); });
                (void)weak.update([&](Dashboard& x, ui::EntityContext& c) {
                    // The flag is read and cleared in one step, so a cancelled rename discards one
                    // commit and the next one counts again.
                    const bool cancelled = std::exchange(x.discard_rename, false);
                    if (auto renamed = commit_interface_rename(x.edit, text, cancelled)) {
                        // KeepDraftTakeName leaves an edit in progress open and takes over just
                        // the stored name.
                        start_interface_save(x, std::move(*renamed),
                                             AfterSave::keep_draft_take_name(), weak);
                    } else if (x.edit.loaded && text != x.edit.loaded->name) {
                        // Nothing is to be stored, yet the input differs from the loaded name, so
                        // the loaded name is put back, silently.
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
            // `write` is a plain function pointer, copied into the callback, so the writers passed
            // below cannot capture anything and get the draft as an argument.
            d.subscriptions.push_back(entity.subscribe<ui::TextInputEvent>(
                [weak, write, input = entity.downgrade()](const ui::TextInputEvent& e) {
                    if (e.kind != ui::TextInputEvent::Kind::Changed) return;
                    auto in = input.upgrade();
                    if (!in) return;
                    std::string text = in.read([](const ui::TextInput& t) { return t.text(); });
                    (void)weak.update([&](Dashboard& x, ui::EntityContext& c) {
                        // The inputs belong to the dashboard and exist without an open editor;
                        // typing then has nowhere to go.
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
        // Goes through a method instead of a plain assignment, unlike its neighbours. Programmatic
        // updates are silent and so do not pass through here.
        follow_editor_input(d.formula_input, [](BlockEditor& b, std::string text) {
            b.set_formula_text(std::move(text));
        });
        follow_editor_input(d.limit_input,
                            [](BlockEditor& b, std::string text) { b.limit_text = std::move(text); });
        follow_editor_input(d.label_input,
                            [](BlockEditor& b, std::string text) { b.label_text = std::move(text); });
        follow_editor_input(d.metric_path_input, [](BlockEditor& b, std::string text) {
            b.metric_path_text = std::move(text);
        });
        follow_editor_input(d.group_path_input, [](BlockEditor& b, std::string text) {
            b.group_path_text = std::move(text);
        });
        follow_editor_input(d.precision_input, [](BlockEditor& b, std::string text) {
            b.precision_text = std::move(text);
            // The text must be stored first, because apply_format_inputs is given only the draft
            // and has to find the new text there.
            apply_format_inputs(b);
        });
        follow_editor_input(d.currency_input, [](BlockEditor& b, std::string text) {
            b.currency_text = std::move(text);
            apply_format_inputs(b);
        });
    });
}

// Turns the draft into a block and merges it into the layout draft; nothing is stored until the
// dashboard itself is saved. A draft that yields no block leaves everything as it was.
void submit_block_editor(Dashboard& d, const ui::WeakEntity<Dashboard>& self) {
    if (!d.block_editor || !d.edit.editing) return;
    auto saved = save_block_draft(*d.block_editor);
    if (!saved) return;
    // A control's chosen value belongs to the control as it was; the saved one starts afresh.
    d.control_filters.erase(saved->id);
    // Passed as a copy, because `saved` is loaded back into the editor next, with the same metric
    // selected, so editing can go on.
    apply_edited_block(d.edit, *saved);
    (void)d.block_editor->load_block(*saved, d.block_editor->metric_index);
    // Comes last, so that the views are rebuilt from the layout draft that already holds the
    // block.
    d.rebuild_page_views(self);
}

}  // namespace zevadev::app
