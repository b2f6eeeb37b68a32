// The output fields editor: rows and JSON text turn into one another only where rows can say
// exactly what the text says, a refused switch keeps the user's text, and a save carries the
// schema the editor shows (or none while it is refused).
#include "shell/table/enrichment/ai_schema.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/table/enrichment/column_save.hpp"
#include "shell/table/enrichment/method_form/input_rows.hpp"
#include "shell/table/enrichment/method_form/method_form.hpp"
#include "shell/table/enrichment/method_form/output_fields.hpp"
#include "zevadev/connectors/provider_pack.hpp"

namespace zevadev::app {
namespace {

namespace json = platform::json;
using T = OutputFieldType;

std::string text_of(const ui::Entity<ui::TextInput>& input) {
    return input.read([](const ui::TextInput& t) { return t.text(); });
}
void type_into(const ui::Entity<ui::TextInput>& input, const std::string& text) {
    input.update([&](ui::TextInput& t, ui::EntityContext& cx) { t.set_text(text, true, cx); });
}

// A form with an editor, as a new column of a schema method opens.
MethodForm editor_form(const model::InputBinding* stored = nullptr) {
    MethodForm form;
    create_schema_editor(form, stored);
    return form;
}

std::vector<SchemaRowItem> items_of(const MethodForm& form) {
    std::vector<SchemaRowItem> out;
    for (const auto& row : *form.schema_rows) out.push_back(schema_row_item(row));
    return out;
}

const char* kEmailScore = R"({
  "type": "object",
  "properties": {
    "email": {
      "type": "string"
    },
    "score": {
      "anyOf": [
        {
          "type": "integer"
        },
        {
          "type": "null"
        }
      ]
    }
  },
  "required": [
    "email",
    "score"
  ],
  "additionalProperties": false
})";

TEST(OutputSchemaConversions, RowsToTextAndBack) {
    const std::vector<SchemaRowItem> rows = {{"email", true, T::String},
                                             {"score", false, T::Integer}};
    auto text = output_schema_text_from_rows(rows);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, kEmailScore);
    auto back = output_schema_rows_from_text(*text);
    ASSERT_TRUE(back.has_value() && back->has_value());
    EXPECT_EQ(**back, rows);

    // "required" gives the order of the rows.
    auto reordered = output_schema_rows_from_text(
        R"({"type":"object","properties":{"a":{"type":"string"},"b":{"type":"boolean"}},)"
        R"("required":["b","a"],"additionalProperties":false})");
    ASSERT_TRUE(reordered.has_value() && reordered->has_value());
    EXPECT_EQ(**reordered,
              (std::vector<SchemaRowItem>{{"b", true, T::Boolean}, {"a", true, T::String}}));

    struct Refused {
        const char* name;
        std::vector<SchemaRowItem> rows;
        const char* message;
    };
    std::vector<SchemaRowItem> seventeen(17, {"", false, T::Number});
    for (std::size_t i = 0; i < seventeen.size(); ++i) seventeen[i].name = "f" + std::to_string(i);
    std::vector<SchemaRowItem> sixteen(seventeen.begin(), seventeen.begin() + 16);
    const Refused refused[] = {
        {"no rows", {}, "add at least one field"},
        {"a name twice after trimming",
         {{"email", true, T::String}, {" email ", true, T::String}},
         "field email is listed twice"},
        {"a bad name",
         {{"Email", true, T::String}},
         "\"Email\" is not a valid field name: lowercase letters, digits and _, starting with a "
         "letter, 40 at most"},
        {"seventeen optional", seventeen, "the schema has more than 16 optional (nullable) values"},
    };
    for (const auto& c : refused) {
        auto got = output_schema_text_from_rows(c.rows);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), c.message) << c.name;
    }
    EXPECT_TRUE(output_schema_text_from_rows(sixteen).has_value());
}

TEST(OutputSchemaEditor, OpensFromTheStoredSchema) {
    struct Case {
        const char* name;
        std::optional<model::InputBinding> stored;
        bool json_mode;
        std::vector<SchemaRowItem> rows;
        std::string text;  // the text area's
        SchemaResult::Kind result;
    };
    const std::string described =
        R"({"type":"object","properties":{"a":{"type":"string","description":"The a"}},)"
        R"("required":["a"],"additionalProperties":false})";
    const Case cases[] = {
        {"new column", std::nullopt, false, {}, "", SchemaResult::Kind::None},
        {"blank text",
         model::InputBinding::value(json::Value::string("  ")),
         false,
         {},
         "",
         SchemaResult::Kind::None},
        {"not a string",
         model::InputBinding::value(json::Value::boolean(true)),
         false,
         {},
         "",
         SchemaResult::Kind::None},
        {"rows",
         model::InputBinding::value(json::Value::string(kEmailScore)),
         false,
         {{"email", true, T::String}, {"score", false, T::Integer}},
         "",
         SchemaResult::Kind::Text},
        {"with a description",
         model::InputBinding::value(json::Value::string(described)),
         true,
         {},
         described,
         SchemaResult::Kind::Text},
        {"not JSON",
         model::InputBinding::value(json::Value::string("{nope")),
         true,
         {},
         "{nope",
         SchemaResult::Kind::Error},
    };
    for (const auto& c : cases) {
        MethodForm form = editor_form(c.stored ? &*c.stored : nullptr);
        ASSERT_TRUE(form.schema_rows.has_value()) << c.name;
        EXPECT_EQ(form.schema_json_mode, c.json_mode) << c.name;
        EXPECT_EQ(items_of(form), c.rows) << c.name;
        EXPECT_EQ(text_of(*form.schema_text), c.text) << c.name;
        EXPECT_FALSE(form.schema_error.has_value()) << c.name;
        EXPECT_EQ(current_schema_result(form).kind, c.result) << c.name;
        for (const auto& row : *form.schema_rows) EXPECT_TRUE(*row.touched) << c.name;
    }
    MethodForm broken = editor_form(&*cases[5].stored);
    EXPECT_EQ(current_schema_result(broken).text, "the schema is not valid JSON");
    EXPECT_EQ(schema_section_error(broken), "the schema is not valid JSON");
}

TEST(OutputSchemaEditor, SwitchingViewsKeepsWhatRowsCannotSay) {
    // Fields → JSON with a valid row fills the text area; back again gives the same row.
    MethodForm form = editor_form();
    add_schema_row(form);
    type_into((*form.schema_rows)[0].name_input, "email");
    switch_schema_view(form, 1);
    EXPECT_TRUE(form.schema_json_mode);
    EXPECT_EQ(text_of(*form.schema_text),
              "{\n  \"type\": \"object\",\n  \"properties\": {\n    \"email\": {\n      \"type\": "
              "\"string\"\n    }\n  },\n  \"required\": [\n    \"email\"\n  ],\n  "
              "\"additionalProperties\": false\n}");
    switch_schema_view(form, 0);
    EXPECT_FALSE(form.schema_json_mode);
    EXPECT_EQ(items_of(form), (std::vector<SchemaRowItem>{{"email", true, T::String}}));

    // A text with a description stays JSON and says why; the selected option changes nothing,
    // not even the refusal.
    switch_schema_view(form, 1);
    const std::string described =
        R"({"type":"object","properties":{"a":{"type":"string","enum":["x","y"]}},)"
        R"("required":["a"],"additionalProperties":false})";
    type_into(*form.schema_text, described);
    switch_schema_view(form, 0);
    EXPECT_TRUE(form.schema_json_mode);
    EXPECT_EQ(form.schema_error,
              "Nested fields, choices and descriptions can only be edited as JSON.");
    EXPECT_EQ(text_of(*form.schema_text), described);
    switch_schema_view(form, 1);
    EXPECT_TRUE(form.schema_error.has_value());
    type_into(*form.schema_text, "[1,");
    switch_schema_view(form, 0);
    EXPECT_EQ(form.schema_error, "the schema is not valid JSON");
    EXPECT_EQ(schema_section_error(form), "the schema is not valid JSON");

    // Rows with a bad name leave the text area as it was; a blank text gives Fields, no rows.
    MethodForm fresh = editor_form();
    add_schema_row(fresh);
    type_into((*fresh.schema_rows)[0].name_input, "Bad Name");
    switch_schema_view(fresh, 1);
    EXPECT_TRUE(fresh.schema_json_mode);
    EXPECT_EQ(text_of(*fresh.schema_text), "");
    switch_schema_view(fresh, 0);
    EXPECT_FALSE(fresh.schema_json_mode);
    EXPECT_TRUE(fresh.schema_rows->empty());
    EXPECT_FALSE(fresh.schema_error.has_value());
}

TEST(OutputSchemaEditor, RowsAndTheErrorsTheySectionShows) {
    MethodForm form = editor_form();
    EXPECT_FALSE(schema_section_error(form).has_value());  // no rows: none
    add_schema_row(form);
    SchemaRow& first = (*form.schema_rows)[0];
    // A fresh blank row shows nothing, neither its own error nor the section's.
    EXPECT_FALSE(schema_row_error(first).has_value());
    EXPECT_EQ(current_schema_result(form).kind, SchemaResult::Kind::Error);
    EXPECT_FALSE(schema_section_error(form).has_value());
    // Left blank, it names the empty name.
    *first.touched = true;
    EXPECT_EQ(schema_row_error(first),
              "\"\" is not a valid field name: lowercase letters, digits and _, starting with a "
              "letter, 40 at most");
    // A row error hides the section's conversion error in Fields mode, not in JSON mode.
    EXPECT_FALSE(schema_section_error(form).has_value());
    type_into(first.name_input, "email");
    add_schema_row(form);
    type_into((*form.schema_rows)[1].name_input, "email");
    EXPECT_EQ(schema_section_error(form), "field email is listed twice");

    // Type, required and removal by index; indexes outside the rows change nothing.
    set_schema_row_type(form, 1, T::Boolean);
    set_schema_row_required(form, 1, false);
    set_schema_row_type(form, 7, T::Number);
    remove_schema_row(form, 9);
    EXPECT_EQ(items_of(form), (std::vector<SchemaRowItem>{{"email", true, T::String},
                                                          {"email", false, T::Boolean}}));
    remove_schema_row(form, 0);
    EXPECT_EQ(items_of(form), (std::vector<SchemaRowItem>{{"email", false, T::Boolean}}));

    // 29 rows still take a 30th; 30 take no more.
    while (form.schema_rows->size() < 29) add_schema_row(form);
    add_schema_row(form);
    EXPECT_EQ(form.schema_rows->size(), 30u);
    add_schema_row(form);
    EXPECT_EQ(form.schema_rows->size(), 30u);

    EXPECT_EQ(output_field_type_label(static_cast<T>(9)), "Text");
}

TEST(OutputSchemaEditor, TheSaveCarriesTheSchemaOrNone) {
    ASSERT_TRUE(connectors::start_provider_pack().has_value());
    model::EnrichmentConfig stored;
    stored.provider_id = "anthropic";
    stored.method_id = "extract";
    stored.output_path = "/";
    stored.input_map.emplace("input", model::InputBinding::template_text("Find {fld_co}"));
    stored.input_map.emplace("model",
                             model::InputBinding::value(json::Value::string("claude-haiku-4-5")));
    stored.input_map.emplace("schema",
                             model::InputBinding::value(json::Value::string(kEmailScore)));
    MethodForm form = build_method_form(std::nullopt, std::make_pair(std::string("Facts"), stored),
                                        {{"k", "Key", true}}, {{"fld_co", "Company"}});
    ASSERT_TRUE(form.schema_rows.has_value());
    EXPECT_EQ(input_row_kind(form, "schema"), InputRowKind::Schema);
    EXPECT_EQ(items_of(form).size(), 2u);
    EXPECT_TRUE(can_create_method_column(form));
    auto saved = build_method_enrichment_config(form, std::nullopt).input_map;
    ASSERT_TRUE(saved.contains("schema"));
    EXPECT_EQ(saved.at("schema").if_value()->value.as_string(), kEmailScore);

    // A refused schema keeps the column from saving; an empty editor saves no "schema".
    type_into((*form.schema_rows)[0].name_input, "Bad");
    EXPECT_FALSE(can_create_method_column(form));
    EXPECT_FALSE(build_method_enrichment_config(form, std::nullopt).input_map.contains("schema"));
    remove_schema_row(form, 1);
    remove_schema_row(form, 0);
    EXPECT_TRUE(can_create_method_column(form));
    EXPECT_FALSE(build_method_enrichment_config(form, std::nullopt).input_map.contains("schema"));

    // A typed value is saved trimmed; white space alone is no value.
    form.typed_inputs.insert("max_tokens");
    type_into(form.text_inputs.at("max_tokens"), "  512 ");
    EXPECT_EQ(build_method_enrichment_config(form, std::nullopt).input_map.at("max_tokens"),
              model::InputBinding::value(json::Value::string("512")));
    type_into(form.text_inputs.at("max_tokens"), "   ");
    EXPECT_FALSE(
        build_method_enrichment_config(form, std::nullopt).input_map.contains("max_tokens"));

    // Without an editor "schema" is an ordinary input.
    MethodForm plain;
    EXPECT_EQ(input_row_kind(plain, "schema"), InputRowKind::Source);
}

}  // namespace
}  // namespace zevadev::app
