/*
 * Checks the two-way conversion between a flat list of output fields and JSON schema text.
 * output_schema_text writes a list as a schema or reports why it cannot, and
 * output_fields_of_schema checks a schema text and turns it back into a list when a list can
 * express it. The error texts are compared word for word, so rewording a message means changing
 * these tables too.
 */
#include "zevadev/desktop_runtime/command/output_schema_text.hpp"

#include <gtest/gtest.h>

namespace zevadev::desktop_runtime {
namespace {

using model::SchemaType;
using Fields = std::vector<OutputSchemaField>;

TEST(OutputSchemaText, ListWritesIndentedSchemaThatReadsBack) {
    // The flag after the name says whether a value must be present. With false, employees still
    // appears under "required" in the text, and its type becomes an anyOf of integer and null
    // instead.
    const Fields fields = {{"company", true, SchemaType::String},
                           {"employees", false, SchemaType::Integer}};
    auto text = output_schema_text(fields);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text,
              "{\n"
              "  \"type\": \"object\",\n"
              "  \"properties\": {\n"
              "    \"company\": {\n"
              "      \"type\": \"string\"\n"
              "    },\n"
              "    \"employees\": {\n"
              "      \"anyOf\": [\n"
              "        {\n"
              "          \"type\": \"integer\"\n"
              "        },\n"
              "        {\n"
              "          \"type\": \"null\"\n"
              "        }\n"
              "      ]\n"
              "    }\n"
              "  },\n"
              "  \"required\": [\n"
              "    \"company\",\n"
              "    \"employees\"\n"
              "  ],\n"
              "  \"additionalProperties\": false\n"
              "}");
    auto back = output_fields_of_schema(*text);
    ASSERT_TRUE(back.has_value()) << back.error();
    // The result has two layers: the expected tells whether the schema is valid, the optional
    // inside it whether the schema has a list form. Both are checked before the double dereference
    // below, which would be undefined on an empty layer.
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(**back, fields);
}

TEST(OutputSchemaText, ListErrors) {
    struct Case {
        const char* name;
        Fields fields;
        const char* error;
    };
    // Duplicates are found by name alone: the two "a" fields differ in type and are still refused.
    // Object is a schema type, but a list entry has no place for its nested properties.
    const Case cases[] = {
        {"empty", {}, "add at least one field"},
        {"twice",
         {{"a", true, SchemaType::String}, {"a", true, SchemaType::Number}},
         "field a is listed twice"},
        {"nested kind",
         {{"a", true, SchemaType::Object}},
         "field a: pick text, number, whole number or true/false; write nested fields as JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = output_schema_text(c.fields);
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error(), c.error);
    }
}

TEST(OutputSchemaText, SchemaTextsWithAndWithoutListForm) {
    const Fields company = {{"company", true, SchemaType::String}};
    struct Case {
        const char* name;
        const char* text;
        std::optional<Fields> fields;  // nullopt: valid, no list form
    };
    // The second text leaves out "required" and "additionalProperties", yet both properties come
    // back as required, in the order b, a as written and not sorted. The last three are valid
    // schemas whose arrays, nested objects or descriptions a flat list would lose, so they give
    // nullopt and not an error.
    const Case cases[] = {
        {"one line, reordered",
         R"({"additionalProperties":false,"required":["company"],"properties":{"company":{"type":"string"}},"type":"object"})",
         company},
        {"completed by the check",
         R"({"type":"object","properties":{"b":{"type":"boolean"},"a":{"type":"number"}}})",
         Fields{{"b", true, SchemaType::Boolean}, {"a", true, SchemaType::Number}}},
        {"nullable",
         R"({"type":"object","properties":{"n":{"anyOf":[{"type":"number"},{"type":"null"}]}}})",
         Fields{{"n", false, SchemaType::Number}}},
        {"array property",
         R"({"type":"object","properties":{"tags":{"type":"array","items":{"type":"string"}}}})",
         std::nullopt},
        {"object property",
         R"({"type":"object","properties":{"o":{"type":"object","properties":{"x":{"type":"string"}}}}})",
         std::nullopt},
        {"description added",
         R"({"type":"object","properties":{"company":{"type":"string","description":"Name"}}})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto back = output_fields_of_schema(c.text);
        ASSERT_TRUE(back.has_value()) << back.error();
        // Compares the optional itself, so a row expecting nullopt fails if a list comes back, and
        // the reverse.
        EXPECT_EQ(*back, c.fields);
    }
}

TEST(OutputSchemaText, SchemaTextErrors) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;
    };
    // Leaving "required" out is accepted in the test above, but a partial one is refused: here it
    // names a and misses b. The message points to a nullable type as the way to make a property
    // optional.
    const Case cases[] = {
        {"not json", "{\"type\": ", "the schema is not valid JSON"},
        {"not an object schema", R"({"type":"string"})",
         "the schema must be an object (\"type\": \"object\")"},
        {"required misses one",
         R"({"type":"object","properties":{"a":{"type":"string"},"b":{"type":"string"}},"required":["a"]})",
         "the schema: required must list every property once; make an optional one nullable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto back = output_fields_of_schema(c.text);
        ASSERT_FALSE(back.has_value());
        EXPECT_EQ(back.error(), c.error);
    }
}

TEST(OutputSchemaText, MessagesOfOtherErrorsAreTheirDisplayText) {
    // invalid_argument shows its second text alone, without the name "schema", while invalid_value
    // puts "invalid " before its text.
    EXPECT_EQ(storage_error_message(model::StorageError::invalid_argument("schema", "too big")),
              "too big");
    EXPECT_EQ(storage_error_message(model::StorageError::invalid_value("cell type")),
              "invalid cell type");
}

}  // namespace
}  // namespace zevadev::desktop_runtime
