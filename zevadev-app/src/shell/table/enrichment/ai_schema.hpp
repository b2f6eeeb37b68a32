#pragma once

// The output fields editor of a method with a "schema" input: the answer's fields as rows (name,
// type, required) or the schema's JSON text, and the one schema text the form saves.
//
// Design notes
// - Two modes: Fields (`schema_json_mode` false) and JSON. Only `switch_schema_view` changes the
//   mode. Fields → JSON always succeeds; JSON → Fields succeeds for a blank text or one that rows
//   can write exactly, otherwise the mode stays and `schema_error` says why.
// - Rows are at most 30. A row made from a stored schema starts touched; a row added by "Add
//   field" is not touched until its name input loses focus, so a fresh blank row shows no error.
// - The editor exists exactly while `MethodForm::schema_rows` is present.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/input_binding.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"

namespace zevadev::app {

class EnrichmentSidebar;
struct MethodForm;

enum class OutputFieldType : std::uint8_t { String, Number, Integer, Boolean };

inline constexpr OutputFieldType kOutputFieldTypes[] = {
    OutputFieldType::String, OutputFieldType::Number, OutputFieldType::Integer,
    OutputFieldType::Boolean};
inline constexpr std::size_t kMaxSchemaRows = 30;

// "Text", "Number", "Whole number", "True or false"; "Text" for any other value.
std::string_view output_field_type_label(OutputFieldType type) noexcept;
// "string", "number", "integer", "boolean".
std::string_view output_field_type_json(OutputFieldType type) noexcept;

// One editable output field; owns its name input and the subscription to it.
struct SchemaRow {
    ui::Entity<ui::TextInput> name_input;
    ui::Subscription name_subscription;  // none until the sidebar watches the row
    bool watched = false;
    std::shared_ptr<bool> touched = std::make_shared<bool>(false);
    OutputFieldType field_type = OutputFieldType::String;
    bool required = true;
};

// A row as the conversions take it: the name trimmed.
struct SchemaRowItem {
    std::string name;
    bool required = true;
    OutputFieldType type = OutputFieldType::String;
    friend bool operator==(const SchemaRowItem&, const SchemaRowItem&) = default;
};

SchemaRow make_schema_row(std::string name, bool touched, OutputFieldType type, bool required);
SchemaRowItem schema_row_item(const SchemaRow& row);

// The schema text of the items, or the sentence that refuses them.
std::expected<std::string, std::string> output_schema_text_from_rows(
    const std::vector<SchemaRowItem>& items);
// The items of a schema text; none when the schema is valid but rows cannot write it; the
// sentence for a text that is not JSON or breaks the schema rules.
std::expected<std::optional<std::vector<SchemaRowItem>>, std::string> output_schema_rows_from_text(
    std::string_view text);

// None, the schema text, or an error message.
struct SchemaResult {
    enum class Kind : std::uint8_t { None, Text, Error } kind = Kind::None;
    std::string text;  // the schema text or the message
    friend bool operator==(const SchemaResult&, const SchemaResult&) = default;
};

// Sets up the editor from the column's stored "schema" binding (a literal JSON string, or none):
// rows when the text has a row form, the text itself in JSON mode otherwise.
void create_schema_editor(MethodForm& form, const model::InputBinding* stored);

// JSON mode: the trimmed text (blank: none; a refused text: its message). Fields mode: the rows'
// schema text (no rows: none) or its message.
SchemaResult current_schema_result(const MethodForm& form);

// The message of one row checked alone; none for a blank row that was never left.
std::optional<std::string> schema_row_error(const SchemaRow& row);

// Drops any "schema" binding of `values` and binds the editor's schema text as a JSON string
// when there is one. Nothing without an editor.
void schema_input_value(const MethodForm& form, model::InputMap& values);

// The controls of the editor, as pure changes of the form; each is a no-op without an editor or
// for an index outside the rows.
void add_schema_row(MethodForm& form);
void remove_schema_row(MethodForm& form, std::size_t index);
void set_schema_row_required(MethodForm& form, std::size_t index, bool required);
void set_schema_row_type(MethodForm& form, std::size_t index, OutputFieldType type);
// The Fields/JSON switch (0 Fields, 1 JSON); nothing when that view is already shown.
void switch_schema_view(MethodForm& form, std::size_t option);

// Redraws the sidebar on every event of the row's name input; losing focus marks it touched.
void watch_schema_row(SchemaRow& row, const ui::WeakEntity<EnrichmentSidebar>& self);
// Watches every row not yet watched.
void watch_schema_rows(MethodForm& form, const ui::WeakEntity<EnrichmentSidebar>& self);

// Runs `change` on the sidebar's method form when it has an editor, then watches new rows and
// redraws; nothing otherwise.
void update_schema_editor(EnrichmentSidebar& sidebar, const ui::WeakEntity<EnrichmentSidebar>& self,
                          const std::function<void(MethodForm&)>& change);

}  // namespace zevadev::app
