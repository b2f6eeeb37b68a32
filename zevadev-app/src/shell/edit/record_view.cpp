/*
 * Shows one record as an editable form and writes single cells back. load() runs
 * read_record_values through the executor, and apply_loaded turns the outcome into the state that
 * render() paints. An edit begins in begin_field_edit or begin_choice_edit and ends in
 * commit_field_edit or pick_choice, which spawn a write whose outcome goes to finish_write; a
 * success starts load() again. The saving flag is held from the spawn of a write to finish_write.
 * Spawned work gets copies of what it needs, and results and input events come back to the view
 * through reach.
 */
#include "shell/edit/record_view.hpp"

#include <algorithm>
#include <utility>

#include "shell/edit/cell_writes.hpp"
#include "shell/table/grid_painters.hpp"
#include "shell/table/choice_colors.hpp"
#include "shell/table/grid_page_fetch.hpp"
#include "zevadev/model/select_choices.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/events.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

// Works in two stages: under the store lock it fetches the raw cells with refreshed field types,
// then outside the lock it formats them through compute_grid_page and splits select cells into
// option ids. The returned vectors run parallel, one entry per field in the order passed in. A
// failure comes back as text, which render() shows as it is.
std::expected<RecordValues, std::string> read_record_values(
    const desktop_runtime::WorkspaceConnection& connection, const std::string& table_id,
    const std::vector<model::Field>& fields, const std::string& record_id) {
    const auto* local = std::get_if<desktop_runtime::LocalConnection>(&connection);
    // get_if gives null for another kind of connection; the read needs the local writer, so it
    // ends here with a message.
    if (!local) return std::unexpected(std::string("Workspace store is unavailable."));
    GridPageRecords records;
    std::vector<model::Field> current = fields;
    {
        // One lock spans both the table load and the record read, so code that takes this mutex
        // can't change the options between the two. The block ends before the formatting, which
        // keeps the lock short.
        std::lock_guard lock(local->workspace.writer->mutex);
        const auto& store = local->workspace.writer->writer;
        // Same fields in the same order, with their options as stored now.
        if (auto table = storage::load_table(store, table_id); table && *table) {
            // Types are matched by id, not by position. A field not found in the stored table
            // keeps the type it was passed in with, and so do all fields when the table can't be
            // loaded; the read goes on either way.
            for (auto& field : current)
                for (const auto& stored : (*table)->fields)
                    if (stored.id == field.id) field.field_type = stored.field_type;
        }
        auto read = read_records_by_ids(store, table_id, current, {record_id});
        if (!read) return std::unexpected(read.error());
        records = std::move(*read);
    }
    const auto& fields_now = current;
    if (records.records.empty()) return std::unexpected(std::string("This row was deleted."));
    auto rows = compute_grid_page(records, fields_now);
    if (!rows) return std::unexpected(rows.error());
    // Guards the [0] on rows below, as the earlier check does for the [0] on records.records.
    if (rows->empty()) return std::unexpected(std::string("This row was deleted."));
    RecordValues values;
    values.fields = fields_now;
    values.display_texts = (*rows)[0].row.display_texts;
    // Both vectors are sized to the field count so that index i means the same field throughout;
    // render() and pick_choice index choice_ids without a range check and rely on this.
    values.display_texts.resize(fields_now.size());
    values.choice_ids.resize(fields_now.size());
    const auto& cells = records.records[0].cells;
    for (std::size_t i = 0; i < fields_now.size(); ++i) {
        if (!fields_now[i].field_type.if_select()) continue;
        // A select cell missing from the map keeps an empty id list, so an editable field then
        // shows a strip without chips.
        if (auto it = cells.find(fields_now[i].id); it != cells.end()) {
            // A multi-select cell may come back as the text of its JSON array.
            const auto& cell = it->second;
            // For example, the text ["a","b"] starts with a bracket and is wrapped as JSON first,
            // so it is read as a list, while the plain text a is handed over unchanged.
            values.choice_ids[i] =
                cell.is_text() && cell.as_text().starts_with('[')
                    ? model::cell_choice_texts(model::CellValue::json(cell.as_text()))
                    : model::cell_choice_texts(cell);
        }
        // The form shows chips, not the joined names.
        values.display_texts[i].clear();
    }
    return values;
}

// Starts no read: state_ begins as monostate, so loading() is true until a load() has delivered
// its result. The executors are held by reference and must outlive the view.
RecordView::RecordView(ui::Executors& executors, desktop_runtime::WorkspaceConnection connection,
                       RecordViewHost host, Reach reach, std::string record_id)
    : executors_(executors),
      connection_(std::move(connection)),
      host_(std::move(host)),
      reach_(std::move(reach)),
      record_id_(std::move(record_id)) {}

std::string RecordView::input_text(const ui::Entity<ui::TextInput>& input) const {
    return input.update([](ui::TextInput& in, ui::EntityContext&) { return in.text(); });
}

// The work closure owns copies of the connection, table id, fields and record id, so it touches
// neither the view nor host_ while it runs. state_ isn't reset here, so a reread doesn't bring
// back the loading text.
void RecordView::load() {
    using Result = std::expected<RecordValues, std::string>;
    executors_
        .spawn(
            [connection = connection_, table_id = host_.table_id, fields = host_.fields,
             record_id = record_id_]() -> Result {
                return read_record_values(connection, table_id, fields, record_id);
            },
            [reach = reach_, record_id = record_id_](Result result) {
                // The closure holds result by reference, so reach must call it before returning or
                // not at all; a reach that queued it for later would leave it with a dangling
                // reference.
                reach([&](RecordView& view, ui::EntityContext& cx) {
                    // The id captured at the start is compared with that of the view reached now,
                    // since reach may lead to a view opened for another record in the meantime.
                    if (view.record_id_ != record_id) return;
                    view.apply_loaded(std::move(result));
                    cx.notify();
                });
            })
        .detach();
}

// Takes over a read's outcome. A failure replaces even a loaded record, so the form then shows
// only the message, while host_.fields keeps its last good value.
void RecordView::apply_loaded(std::expected<RecordValues, std::string> result) {
    if (result) {
        // Must come before the move below empties the result. The picker and pick_choice look
        // options up in host_.fields, so without this copy an option just created would be unknown
        // there, and its id would be dropped from the next pick.
        host_.fields = result->fields;
        state_ = std::move(*result);
    } else {
        state_ = std::move(result.error());
    }
}

// Opens a text editor on one field, filled with its displayed text. Nothing happens before the
// record is loaded or while a write runs.
void RecordView::begin_field_edit(std::size_t field, ui::Window& window, ui::EntityContext& cx) {
    const auto* values = std::get_if<RecordValues>(&state_);
    if (!values || saving_) return;
    const std::string text =
        field < values->display_texts.size() ? values->display_texts[field] : std::string();
    ui::TextInput::Options options;
    options.id = "record-input-field";
    auto input = ui::make_entity<ui::TextInput>(options);
    input.update([&](ui::TextInput& in, ui::EntityContext& icx) { in.set_text(text, true, icx); });
    // Enter and loss of focus both commit. They may follow each other for one edit, and the second
    // then does nothing, because commit_field_edit returns when a write is running or the editor
    // is gone. The subscription is kept in TextEdit and so goes with the editor.
    auto events =
        input.subscribe<ui::TextInputEvent>([reach = reach_](const ui::TextInputEvent& e) {
            if (e.kind != ui::TextInputEvent::Kind::Enter &&
                e.kind != ui::TextInputEvent::Kind::FocusLost)
                return;
            reach([](RecordView& view, ui::EntityContext& cx) { view.commit_field_edit(cx); });
        });
    // Closing the picker here, as begin_choice_edit closes the text editor, keeps at most one
    // editor open.
    choice_edit_.reset();
    text_edit_ = TextEdit{field, text, input, std::move(events)};
    window.focus(
        input.update([](ui::TextInput& in, ui::EntityContext&) { return in.focus_handle(); }));
    cx.notify();
}

void RecordView::commit_field_edit(ui::EntityContext& cx) {
    if (!text_edit_ || saving_) return;
    const std::string text = input_text(text_edit_->input);
    // Unchanged text closes the editor without a write, so clicking into a field and out again
    // stores nothing and leaves the history alone.
    if (text == text_edit_->opened_text) {
        text_edit_.reset();
        cx.notify();
        return;
    }
    const std::size_t field = text_edit_->field;
    if (field >= host_.fields.size()) return;
    // Set before the spawn so that a second commit, such as the focus loss after Enter, finds it
    // and returns. finish_write is the one place that clears it.
    saving_ = true;
    using Result = std::expected<CellWriteOutcome, std::string>;
    executors_
        .spawn(
            [connection = connection_, record_id = record_id_, field_id = host_.fields[field].id,
             text, type = host_.fields[field].field_type]() mutable -> Result {
                return write_cell_text(std::move(connection), std::move(record_id),
                                       std::move(field_id), std::move(text), std::move(type));
            },
            [reach = reach_, field](Result result) {
                reach([&](RecordView& view, ui::EntityContext& cx) {
                    // Text writes return an outcome object and choice writes a plain string;
                    // reducing the outcome to its display text lets both end in finish_write.
                    std::expected<std::string, std::string> shown =
                        result ? std::expected<std::string, std::string>(result->display_text)
                               : std::unexpected(result.error());
                    view.finish_write(field, std::move(shown), cx);
                });
            })
        .detach();
    cx.notify();
}

void RecordView::finish_write(std::size_t field, std::expected<std::string, std::string> result,
                              ui::EntityContext& cx) {
    // Cleared on success and failure alike; otherwise one failed write would block further edits.
    // After a failure the text editor is still open, so the next Enter or focus loss tries again.
    saving_ = false;
    if (result) {
        host_.set_table_error(std::nullopt, cx);
        // The grid callback may be left empty, but set_table_error and refresh_history are called
        // unchecked and must be set by the owner.
        if (host_.apply_to_grid) host_.apply_to_grid(record_id_, field, *result);
        host_.refresh_history();
        text_edit_.reset();
        choice_edit_.reset();
        // The written text goes to the grid only; the form gets its new values, and the list of
        // options with any new one, from this read.
        load();
    } else {
        // The editor stays with what the user typed, so nothing is lost.
        host_.set_table_error(result.error(), cx);
    }
    cx.notify();
}

// Opens the option picker with an empty query. Unlike the text editor it doesn't react to loss of
// focus, so leaving the query neither writes nor closes it.
void RecordView::begin_choice_edit(std::size_t field, ui::Window& window, ui::EntityContext& cx) {
    ui::TextInput::Options options;
    options.id = "record-choice-query";
    auto query = ui::make_entity<ui::TextInput>(options);
    auto events =
        query.subscribe<ui::TextInputEvent>([reach = reach_](const ui::TextInputEvent& e) {
            reach([kind = e.kind](RecordView& view, ui::EntityContext& cx) {
                if (kind == ui::TextInputEvent::Kind::Enter) {
                    view.choose_from_query(cx);
                } else if (kind == ui::TextInputEvent::Kind::Changed) {
                    // render() passes the query's current text to the picker, so each change needs
                    // a repaint for the list to follow the typing.
                    cx.notify();
                }
            });
        });
    text_edit_.reset();
    choice_edit_ = ChoiceEdit{field, query, std::move(events)};
    window.focus(
        query.update([](ui::TextInput& in, ui::EntityContext&) { return in.focus_handle(); }));
    cx.notify();
}

void RecordView::choose_from_query(ui::EntityContext& cx) {
    if (!choice_edit_) return;
    const std::size_t field = choice_edit_->field;
    if (field >= host_.fields.size()) return;
    const auto* select = host_.fields[field].field_type.if_select();
    // Each successful read refreshes the field types, so a field that was a select when the picker
    // opened may no longer be one.
    if (!select) return;
    const auto action = choice_for_enter(select->choices, input_text(choice_edit_->query), 0);
    if (!action) return;
    if (action->kind == ChoiceAction::Kind::Create) {
        pick_choice(field, std::nullopt, action->value, cx);
    } else {
        pick_choice(field, action->value, std::nullopt, cx);
    }
}

// Takes either an existing option's id or the name of one to create; with both given the name
// wins, and with neither nothing is written. The new cell content is worked out from the ids last
// loaded, not from the store.
void RecordView::pick_choice(std::size_t field, std::optional<std::string> choice_id,
                             std::optional<std::string> create_name, ui::EntityContext& cx) {
    const auto* values = std::get_if<RecordValues>(&state_);
    if (!values || saving_ || field >= host_.fields.size()) return;
    const auto& type = host_.fields[field].field_type;
    const auto* select = type.if_select();
    if (!select) return;
    // Only ids of the field's choices count as the cell's current ones.
    std::vector<std::string> current;
    // With options a and b and a cell holding a and x, current becomes just a, so the id of a
    // removed option isn't carried into the next write.
    for (const auto& id : values->choice_ids[field])
        if (std::any_of(select->choices.begin(), select->choices.end(),
                        [&](const model::SelectChoice& c) { return c.id == id; }))
            current.push_back(id);
    ChoiceAction action;
    if (create_name) {
        action = {ChoiceAction::Kind::Create, *create_name};
    } else if (choice_id) {
        action = {ChoiceAction::Kind::Pick, *choice_id};
    } else {
        return;
    }
    const bool multi = type.kind() == model::FieldType::Kind::MultiSelect;
    auto next = next_choice_ids(current, action, multi);
    // From here until finish_write a further pick returns early. Two picks based on the same
    // loaded ids could otherwise overwrite each other.
    saving_ = true;
    using Result = std::expected<std::string, std::string>;
    executors_
        .spawn(
            [connection = connection_, record_id = record_id_, field_id = host_.fields[field].id,
             next = std::move(next), type]() mutable -> Result {
                return write_cell_choices(std::move(connection), std::move(record_id),
                                          std::move(field_id), std::move(next.choice_ids),
                                          std::move(next.create_name), std::move(type));
            },
            [reach = reach_, field](Result result) {
                reach([&](RecordView& view, ui::EntityContext& cx) {
                    view.finish_write(field, std::move(result), cx);
                });
            })
        .detach();
    cx.notify();
}

Element RecordView::render(const ui::Theme& theme, std::function<void(ui::Window&)> on_close) {
    const auto muted = theme.color("muted_text");
    // The header is built whatever the state, so the panel can be closed while loading or after a
    // failure.
    auto header = Element::div()
                      .flex_row()
                      .items_center()
                      .h(px(40))
                      .px_(px(12))
                      .border_b(1, theme.color("border"))
                      .child(Element::text("Record").grow().font_weight(600))
                      .child(Element::div()
                                 .id("record-view-close")
                                 .tooltip("Close")
                                 .child(Element::icon("x").size(px(14)))
                                 .on_click([on_close = std::move(on_close)](
                                               const ui::ClickEvent&, ui::EventContext& ecx) {
                                     if (on_close) on_close(ecx.window());
                                 }));
    auto list = Element::div()
                    .id("record-view-fields")
                    .flex_col()
                    .gap(px(12))
                    .p(px(12))
                    .grow()
                    .overflow_y_scroll();
    if (state_.index() == 0) {
        list.child(Element::text("Loading\u2026").text_color(muted));
    } else if (const auto* failure = std::get_if<std::string>(&state_)) {
        list.child(paint_muted_text(*failure, theme).id("record-view-error"));
    } else {
        const auto& values = std::get<RecordValues>(state_);
        for (const std::size_t c : host_.field_order) {
            // The order holds field indexes and may name one beyond the current fields, which is
            // skipped. Element ids use this index, not the place on screen, so reordering doesn't
            // change them.
            if (c >= host_.fields.size()) continue;
            const auto& field = host_.fields[c];
            const std::string index = std::to_string(c);
            const std::string value =
                c < values.display_texts.size() ? values.display_texts[c] : std::string();
            // A field beyond the end of the editable list counts as read-only.
            const bool editable = c < host_.editable.size() && host_.editable[c];
            const auto* select = field.field_type.if_select();
            auto row = Element::div()
                           .id("record-field:" + index)
                           .flex_col()
                           .gap(px(4))
                           .child(Element::text(field.label).text_color(muted));
            // The handlers below capture this copy and the field index instead of the view, so a
            // click doesn't depend on a raw pointer to it.
            auto reach = reach_;
            if (select && editable) {
                if (choice_edit_ && choice_edit_->field == c) {
                    ChoicePickerProps picker;
                    picker.id_prefix = "record";
                    // Points into host_.fields, which the next successful read overwrites, so it
                    // holds for this paint only.
                    picker.choices = &select->choices;
                    picker.current_ids = values.choice_ids[c];
                    picker.query = input_text(choice_edit_->query);
                    picker.query_input = ui::AnyView(choice_edit_->query);
                    picker.dark_theme = host_.dark_theme;
                    picker.on_choose = [reach, c](ChoiceAction action) {
                        reach([&](RecordView& v, ui::EntityContext& cx) {
                            // The action's kind decides which of the two arguments is filled, so
                            // pick_choice gets exactly one of id and name.
                            const bool create = action.kind == ChoiceAction::Kind::Create;
                            v.pick_choice(c, create ? std::nullopt : std::optional(action.value),
                                          create ? std::optional(action.value) : std::nullopt, cx);
                        });
                    };
                    row.child(render_choice_picker(theme, picker));
                } else {
                    // The minimum height leaves an empty cell something to click, since the whole
                    // strip opens the picker.
                    auto chips = Element::div()
                                     .id("record-select:" + index)
                                     .flex_row()
                                     .gap(px(4))
                                     .min_h(px(28))
                                     .px_(px(8))
                                     .items_center()
                                     .cursor(ui::CursorStyle::Pointer)
                                     .border(1, theme.color("border"));
                    for (const auto& id : values.choice_ids[c]) {
                        auto it =
                            std::find_if(select->choices.begin(), select->choices.end(),
                                         [&](const model::SelectChoice& s) { return s.id == id; });
                        // An id without a matching option gets no chip; pick_choice leaves out the
                        // same ids when it writes.
                        if (it == select->choices.end()) continue;
                        const auto colors = choice_chip_colors(it->color, host_.dark_theme);
                        chips.child(Element::text(it->name)
                                        .px_(px(6))
                                        .rounded(px(4))
                                        .bg(ui::to_rgba(colors.background))
                                        .text_color(ui::to_rgba(colors.text)));
                    }
                    chips.on_click([reach, c](const ui::ClickEvent&, ui::EventContext& ecx) {
                        reach([&](RecordView& v, ui::EntityContext& cx) {
                            v.begin_choice_edit(c, ecx.window(), cx);
                        });
                    });
                    row.child(std::move(chips));
                }
            } else if (editable) {
                if (text_edit_ && text_edit_->field == c) {
                    row.child(Element::div()
                                  .id("record-input:" + index)
                                  .min_h(px(28))
                                  .child(Element::view(ui::AnyView(text_edit_->input))));
                } else {
                    row.child(
                        Element::div()
                            .id("record-value:" + index)
                            .min_h(px(28))
                            .px_(px(8))
                            .items_center()
                            .cursor(ui::CursorStyle::Text)
                            .border(1, theme.color("border"))
                            .child(Element::text(value))
                            .on_click([reach, c](const ui::ClickEvent&, ui::EventContext& ecx) {
                                reach([&](RecordView& v, ui::EntityContext& cx) {
                                    v.begin_field_edit(c, ecx.window(), cx);
                                });
                            }));
                }
            } else {
                row.child(value.empty() ? Element::text("\u2014").text_color(muted)
                                        : Element::text(value));
            }
            list.child(std::move(row));
        }
    }
    return Element::div()
        .id("record-view")
        .flex_col()
        .w(px(320))
        .h_full()
        .flex_none()
        .bg(theme.color("surface"))
        .border(1, theme.color("border"))
        .child(std::move(header))
        .child(std::move(list));
}

}  // namespace zevadev::app
