/*
 * Keeps one output schema editable in two forms, as rows or as JSON text, and turns whichever form
 * is shown into the text that is saved. A stored binding is first tried as rows and falls back to
 * JSON; from then on the mode flag decides which form is read, and the other may be out of date
 * until the view is switched. Conversions both ways go through the desktop runtime's schema
 * functions, so rows and JSON meet the same rules. Rows made by a change start unwatched, which is
 * why changes from the sidebar run through one function that watches them afterwards.
 */
#include "shell/table/enrichment/ai_schema.hpp"

#include <algorithm>
#include <utility>

#include "shell/table/enrichment/form_frame.hpp"
#include "shell/table/enrichment/method_form/method_form.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/desktop_runtime/command/output_schema_text.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::app {

namespace dr = desktop_runtime;
namespace json = platform::json;

namespace {

model::SchemaType model_type(OutputFieldType type) {
    switch (type) {
        case OutputFieldType::Number:
            return model::SchemaType::Number;
        case OutputFieldType::Integer:
            return model::SchemaType::Integer;
        case OutputFieldType::Boolean:
            return model::SchemaType::Boolean;
        case OutputFieldType::String:
            break;
    }
    return model::SchemaType::String;
}

// The reverse of `model_type`, but partial: a schema type outside the four simple ones gives none,
// and that is what keeps such a schema in JSON mode.
std::optional<OutputFieldType> row_type(model::SchemaType type) {
    switch (type) {
        case model::SchemaType::String:
            return OutputFieldType::String;
        case model::SchemaType::Number:
            return OutputFieldType::Number;
        case model::SchemaType::Integer:
            return OutputFieldType::Integer;
        case model::SchemaType::Boolean:
            return OutputFieldType::Boolean;
        default:
            return std::nullopt;
    }
}

std::string read_text(const ui::Entity<ui::TextInput>& input) {
    return input.read([](const ui::TextInput& t) { return t.text(); });
}

void set_text(const ui::Entity<ui::TextInput>& input, std::string text) {
    input.update(
        [&](ui::TextInput& t, ui::EntityContext& cx) { t.set_text(std::move(text), true, cx); });
}

std::vector<SchemaRow> rows_of(const std::vector<SchemaRowItem>& items) {
    std::vector<SchemaRow> rows;
    rows.reserve(items.size());
    // Rows built from existing schema text count as touched, so a problem in them shows without
    // waiting for the input to lose focus.
    for (const auto& item : items)
        rows.push_back(make_schema_row(item.name, true, item.type, item.required));
    return rows;
}

}  // namespace

std::string_view output_field_type_label(OutputFieldType type) noexcept {
    switch (type) {
        case OutputFieldType::Number:
            return "Number";
        case OutputFieldType::Integer:
            return "Whole number";
        case OutputFieldType::Boolean:
            return "True or false";
        case OutputFieldType::String:
            break;
    }
    return "Text";
}

std::string_view output_field_type_json(OutputFieldType type) noexcept {
    return model::schema_type_name(model_type(type));
}

// The touched flag is written through its pointer rather than replaced, because a watched row's
// event handler holds the same pointer.
SchemaRow make_schema_row(std::string name, bool touched, OutputFieldType type, bool required) {
    ui::TextInput::Options options;
    options.id = "enrichment-schema-name-input";
    options.placeholder = "company_name";
    SchemaRow row{ui::make_entity<ui::TextInput>(options), {}};
    *row.touched = touched;
    row.field_type = type;
    row.required = required;
    if (!name.empty()) set_text(row.name_input, std::move(name));
    return row;
}

SchemaRowItem schema_row_item(const SchemaRow& row) {
    return {std::string(model::trim_white_space(read_text(row.name_input))), row.required,
            row.field_type};
}

std::expected<std::string, std::string> output_schema_text_from_rows(
    const std::vector<SchemaRowItem>& items) {
    std::vector<dr::OutputSchemaField> fields;
    fields.reserve(items.size());
    // Names are trimmed here as well, so callers may pass items that did not come from
    // `schema_row_item`.
    for (const auto& item : items)
        fields.push_back({std::string(model::trim_white_space(item.name)), item.required,
                          model_type(item.type)});
    return dr::output_schema_text(fields);
}

// The two layers of the result mean different things: an error is a refused text, while an empty
// optional is an accepted schema that rows would lose part of. An empty vector is still a row
// form.
std::expected<std::optional<std::vector<SchemaRowItem>>, std::string> output_schema_rows_from_text(
    std::string_view text) {
    auto fields = dr::output_fields_of_schema(text);
    if (!fields) return std::unexpected(std::move(fields.error()));
    if (!*fields) return std::nullopt;
    std::vector<SchemaRowItem> items;
    for (const auto& f : **fields) {
        const auto type = row_type(f.kind);
        // One field without a row type gives up the whole conversion, so a caller cannot receive a
        // partial list and save it over the full schema.
        if (!type) return std::nullopt;  // nested values have no row
        items.push_back({f.name, f.required, *type});
    }
    return items;
}

void create_schema_editor(MethodForm& form, const model::InputBinding* stored) {
    ui::TextInput::Options options;
    options.id = "enrichment-schema-text-input";
    options.placeholder = "{\"type\": \"object\", \"properties\": {\u2026}}";
    options.multiline = true;
    options.min_rows = 6;
    options.max_rows = 16;
    form.schema_text = ui::make_entity<ui::TextInput>(options);
    // Presence of the rows, even with none in the list, is what marks the form as having an
    // editor; the other functions test for it.
    form.schema_rows.emplace();
    form.schema_json_mode = false;
    form.schema_error.reset();
    const auto* value = stored ? stored->if_value() : nullptr;
    // A missing binding, one that is not a literal value and a literal that is not a string all
    // leave an empty editor in Fields mode.
    if (!value || !value->value.is_string()) return;
    const std::string text(value->value.as_string());
    if (model::is_blank(text)) return;
    auto items = output_schema_rows_from_text(text);
    // Both layers are tested: the first for a refused text, the second for one without a row form.
    if (items && *items) {
        *form.schema_rows = rows_of(**items);
        return;
    }
    // Not JSON, refused, or richer than rows: kept as written.
    form.schema_json_mode = true;
    set_text(*form.schema_text, text);
}

// The result reflects the shown form only. In Fields mode a single refused row turns the whole
// result into an error.
SchemaResult current_schema_result(const MethodForm& form) {
    if (!form.schema_rows) return {};
    if (form.schema_json_mode) {
        const std::string text(model::trim_white_space(read_text(*form.schema_text)));
        if (text.empty()) return {};
        // The parse only checks the text. A schema too rich for rows passes too, and the result is
        // the user's own trimmed text, not a rewritten one.
        auto items = output_schema_rows_from_text(text);
        if (!items) return {SchemaResult::Kind::Error, std::move(items.error())};
        return {SchemaResult::Kind::Text, text};
    }
    if (form.schema_rows->empty()) return {};
    std::vector<SchemaRowItem> items;
    for (const auto& row : *form.schema_rows) items.push_back(schema_row_item(row));
    auto text = output_schema_text_from_rows(items);
    if (!text) return {SchemaResult::Kind::Error, std::move(text.error())};
    return {SchemaResult::Kind::Text, std::move(*text)};
}

std::optional<std::string> schema_row_error(const SchemaRow& row) {
    const SchemaRowItem item = schema_row_item(row);
    if (item.name.empty() && !*row.touched) return std::nullopt;
    // The row is converted as a list of one, so a conflict between two rows cannot show here. A
    // blank row that has been touched gets the conversion's own message.
    auto text = output_schema_text_from_rows({item});
    if (text) return std::nullopt;
    return std::move(text.error());
}

void schema_input_value(const MethodForm& form, model::InputMap& values) {
    if (!form.schema_rows) return;
    // The old binding goes first, so a refused schema leaves no binding, just as an empty one
    // does. Only `current_schema_result` tells the two cases apart.
    values.erase("schema");
    SchemaResult result = current_schema_result(form);
    if (result.kind == SchemaResult::Kind::Text)
        values.insert_or_assign(
            "schema", model::InputBinding::value(json::Value::string(std::move(result.text))));
}

void add_schema_row(MethodForm& form) {
    if (!form.schema_rows || form.schema_rows->size() >= kMaxSchemaRows) return;
    // The new row has no subscription yet; `watch_schema_rows` has to run before its input can
    // trigger a redraw.
    form.schema_rows->push_back(make_schema_row({}, false, OutputFieldType::String, true));
}

void remove_schema_row(MethodForm& form, std::size_t index) {
    if (!form.schema_rows || index >= form.schema_rows->size()) return;
    // Later rows move down by one, so an index taken before the removal may name another row
    // afterwards.
    form.schema_rows->erase(form.schema_rows->begin() + static_cast<std::ptrdiff_t>(index));
}

void set_schema_row_required(MethodForm& form, std::size_t index, bool required) {
    if (!form.schema_rows || index >= form.schema_rows->size()) return;
    (*form.schema_rows)[index].required = required;
}

void set_schema_row_type(MethodForm& form, std::size_t index, OutputFieldType type) {
    if (!form.schema_rows || index >= form.schema_rows->size()) return;
    (*form.schema_rows)[index].field_type = type;
}

void switch_schema_view(MethodForm& form, std::size_t option) {
    if (!form.schema_rows) return;
    // Any option other than 1 counts as Fields.
    const bool to_json = option == 1;
    if (to_json == form.schema_json_mode) return;
    form.schema_error.reset();
    if (to_json) {
        // The text area keeps what it held when the rows do not make a schema.
        SchemaResult result = current_schema_result(form);
        // With a half-filled row the result is an error, so the earlier JSON text is shown
        // instead; an empty row list likewise leaves it alone.
        if (result.kind == SchemaResult::Kind::Text)
            set_text(*form.schema_text, std::move(result.text));
        form.schema_json_mode = true;
        return;
    }
    const std::string text(model::trim_white_space(read_text(*form.schema_text)));
    // Clearing the JSON text and switching back means no fields, so the old rows are dropped
    // rather than brought back.
    if (text.empty()) {
        form.schema_rows->clear();
        form.schema_json_mode = false;
        return;
    }
    auto items = output_schema_rows_from_text(text);
    // On a refusal the mode and the typed text stay as they are, and the rows are not touched.
    if (!items) {
        form.schema_error = std::move(items.error());
        return;
    }
    if (!*items) {
        form.schema_error = "Nested fields, choices and descriptions can only be edited as JSON.";
        return;
    }
    *form.schema_rows = rows_of(**items);
    form.schema_json_mode = false;
}

void watch_schema_row(SchemaRow& row, const ui::WeakEntity<EnrichmentSidebar>& self) {
    // The handler captures the shared flag and not the row, because rows live in a vector and may
    // move when it grows or shrinks.
    row.name_subscription = row.name_input.subscribe<ui::TextInputEvent>(
        [self, touched = row.touched](const ui::TextInputEvent& e) {
            if (e.kind == ui::TextInputEvent::Kind::FocusLost) *touched = true;
            update_enrichment_sidebar(self,
                                      [](EnrichmentSidebar&, ui::EntityContext& c) { c.notify(); });
        });
}

void watch_schema_rows(MethodForm& form, const ui::WeakEntity<EnrichmentSidebar>& self) {
    if (!form.schema_rows) return;
    for (auto& row : *form.schema_rows)
        if (!row.watched) {
            watch_schema_row(row, self);
            row.watched = true;
        }
}

void update_schema_editor(EnrichmentSidebar& sidebar, const ui::WeakEntity<EnrichmentSidebar>& self,
                          const std::function<void(MethodForm&)>& change) {
    // The sidebar can hold another kind of form, in which case the change is not run.
    auto* slot = std::get_if<std::unique_ptr<MethodForm>>(&sidebar.form);
    if (!slot || !(*slot)->schema_rows) return;
    change(**slot);
    // Must follow the change, since adding a row or switching the view can create rows without a
    // subscription.
    watch_schema_rows(**slot, self);
}

}  // namespace zevadev::app
