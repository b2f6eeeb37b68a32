/*
 * Follows an output schema from its sources to its use. A schema can come from JSON text, from
 * saved column inputs, from a plain field list or from an input map, and ends up in one strict
 * normal form: objects closed to extra fields, properties listed as required, optional values
 * written as anyOf with null last. compile_output_schema refuses what it cannot normalise,
 * load_saved_output_schema first repairs older spellings, and validate_answer checks answers
 * against the normal form. Tests compare compact JSON text, so the order of members is part of
 * what they fix.
 */
#include "zevadev/model/output_schema.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadev::model {
namespace {

namespace json = platform::json;

json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    // EXPECT is used because the fatal ASSERT macros cannot stand in a function that returns a
    // value. After bad test data the caller goes on with a default Value.
    EXPECT_TRUE(v.has_value()) << text;
    return v ? std::move(*v) : json::Value{};
}

// Reads the invalid-argument part of the error, so it suits errors of that kind.
std::string reason(const StorageError& e) { return e.invalid_argument().reason; }

// Builds an object schema with properties p0 to p(n-1) that share one definition, for probing the
// limits on counts.
std::string props(int n, std::string_view prop) {
    std::string out = R"({"type":"object","properties":{)";
    for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        out += "\"p" + std::to_string(i) + "\":" + std::string(prop);
    }
    return out + "}}";
}

TEST(OutputSchemaTest, CompilesAndNormalises) {
    struct Row {
        std::string schema;
        std::string compiled;
    };
    // Missing additionalProperties and required are appended in that order, in nested objects as
    // well, while members already present keep their place. The second row shows null moved behind
    // the real type.
    const std::vector<Row> rows = {
        {R"({"type":"object","properties":{"city":{"type":"string"}}})",
         R"({"type":"object","properties":{"city":{"type":"string"}},"additionalProperties":false,"required":["city"]})"},
        {R"({"type":"object","properties":{"name":{"anyOf":[{"type":"null"},{"type":"string","enum":["a"]}],"description":"d"}},"required":["name"],"additionalProperties":false})",
         R"({"type":"object","properties":{"name":{"anyOf":[{"type":"string","enum":["a"]},{"type":"null"}],"description":"d"}},"required":["name"],"additionalProperties":false})"},
        {R"({"type":"object","properties":{"a":{"type":"object","properties":{"b":{"type":"array","items":{"type":"integer"}}}}}})",
         R"({"type":"object","properties":{"a":{"type":"object","properties":{"b":{"type":"array","items":{"type":"integer"}}},"additionalProperties":false,"required":["b"]}},"additionalProperties":false,"required":["a"]})"},
    };
    for (const Row& row : rows) {
        auto c = compile_output_schema(parse(row.schema));
        ASSERT_TRUE(c.has_value()) << row.schema << ": " << reason(c.error());
        EXPECT_EQ(json::to_compact(*c), row.compiled);
    }
}

TEST(OutputSchemaTest, RefusedSchemas) {
    // Properties a, b and c use up the three levels, so the string d on the fourth is the one
    // reported.
    const std::string nested4 =
        R"({"type":"object","properties":{"a":{"type":"object","properties":{"b":{"type":"object","properties":{"c":{"type":"object","properties":{"d":{"type":"string"}}}}}}}}})";
    // The choices run from "0" to "50", which is 51, one more than allowed.
    std::string enum51 = R"({"type":"object","properties":{"e":{"type":"string","enum":[)";
    for (int i = 0; i < 51; ++i) enum51 += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    enum51 += "]}}}";
    struct Row {
        std::string schema;
        std::string reason;
    };
    // A message names the place by its path of property names, or says "the schema" for the root.
    // 17 nullable properties stay below the limit of 30 values, so the limit of 16 optional ones
    // is what they hit. The type list refused here is accepted and rewritten when it comes from a
    // saved schema. In the last row a 9,000-byte description takes the text past 8,192 bytes, and
    // the size is what is reported.
    const std::vector<Row> rows = {
        {R"({"type":"array","items":{"type":"string"}})",
         R"(the schema must be an object ("type": "object"))"},
        {R"({"properties":{}})", R"(the schema must be an object ("type": "object"))"},
        {R"({"type":"object","properties":{}})", "the schema needs at least one property"},
        {R"({"type":"object","properties":{"Name":{"type":"string"}}})",
         R"("Name" is not a valid field name: lowercase letters, digits and _, starting with a letter, 40 at most)"},
        {R"({"type":"object","properties":{")" + std::string(41, 'a') + R"(":{"type":"string"}}})",
         "\"" + std::string(41, 'a') +
             R"(" is not a valid field name: lowercase letters, digits and _, starting with a letter, 40 at most)"},
        {R"({"type":"object","properties":{"name":{"type":["string","null"]}}})",
         R"(field /name: write an optional value as anyOf [type, {"type": "null"}], not a type list)"},
        {R"({"type":"object","properties":{"x":{"anyOf":[{"type":"string"},{"type":"null"},{"type":"null"}]}}})",
         R"(field /x: anyOf is only for an optional value, [type, {"type": "null"}])"},
        {R"({"type":"object","properties":{"x":{"anyOf":[{"type":"null"},{"type":"null"}]}}})",
         R"(field /x: anyOf is only for an optional value, [type, {"type": "null"}])"},
        {R"({"type":"object","properties":{"x":{"title":"t","anyOf":[{"type":"string"},{"type":"null"}]}}})",
         R"(field /x: anyOf stands alone, as [type, {"type": "null"}])"},
        {R"({"type":"object","properties":{"x":{"type":"string"}},"additionalProperties":true})",
         "the schema: additionalProperties must be false"},
        {R"({"type":"object","properties":{"a":{"type":"string"},"b":{"type":"string"}},"required":["a"]})",
         "the schema: required must list every property once; make an optional one nullable"},
        {R"({"type":"object","properties":{"a":{"type":"string"},"b":{"type":"string"}},"required":["a","a"]})",
         "the schema: required must list every property once; make an optional one nullable"},
        {R"({"type":"object","properties":{"a":{"type":"string"}},"required":"a"})",
         "the schema: required is a list of names"},
        {nested4, "field /a/b/c/d is nested too deep (3 levels at most)"},
        {props(31, R"({"type":"string"})"), "the schema has more than 30 values"},
        {props(17, R"({"anyOf":[{"type":"string"},{"type":"null"}]})"),
         "the schema has more than 16 optional (nullable) values"},
        {enum51, "field /e: enum has more than 50 choices"},
        {R"({"type":"object","properties":{"e":{"type":"integer","enum":["a"]}}})",
         "field /e: enum is a list of text choices on a string"},
        {R"({"type":"object","properties":{"e":{"type":"string","enum":[]}}})",
         "field /e: enum is a list of text choices on a string"},
        {R"({"type":"object","properties":{"e":{"type":"string","pattern":"x","$ref":"y"}}})",
         R"(field /e: "$ref" is not supported)"},
        {R"({"type":"object","properties":{"e":{"type":"string","title":"x"}}})",
         R"(field /e: "title" is not supported)"},
        {R"({"type":"object","properties":{"e":{"type":"date"}}})",
         R"(field /e: type "date" is not one of string, number, integer, boolean, object, array, null)"},
        {R"({"type":"object","properties":{"e":{}}})", "field /e needs a type"},
        {R"({"type":"object","properties":{"e":3}})", "field /e must be a schema object"},
        {R"({"type":"object","properties":{"e":{"type":"array"}}})",
         "field /e: an array needs one items schema"},
        {R"({"type":"object","properties":{"e":{"type":"string","items":{}}}})",
         "field /e: items belongs on an array"},
        {R"({"type":"object","properties":{"e":{"type":"string","required":[]}}})",
         "field /e: properties belong on an object"},
        {R"({"type":"object","properties":{"e":{"type":"string","description":")" +
             std::string(301, 'x') + R"("}}})",
         "field /e: a description is text of 300 characters at most"},
        {R"({"type":"object","description":")" + std::string(9000, 'x') +
             R"(","properties":{"e":{"type":"string"}}})",
         "the schema is larger than 8 KiB"},
    };
    for (const Row& row : rows) {
        auto c = compile_output_schema(parse(row.schema));
        ASSERT_FALSE(c.has_value()) << row.schema;
        EXPECT_EQ(c.error().invalid_argument().argument, "schema");
        EXPECT_EQ(reason(c.error()), row.reason) << row.schema;
    }
    // 300 three-byte characters are within the description limit.
    std::string desc;
    // The text is 900 bytes long, so a limit counted in bytes would refuse it.
    for (int i = 0; i < 300; ++i) desc += "\u20ac";
    EXPECT_TRUE(compile_output_schema(
        parse(R"({"type":"object","properties":{"e":{"type":"string","description":")" + desc +
              R"("}}})")));
}

TEST(OutputSchemaTest, SavedSchemasAreRepaired) {
    // Wraps the schema the way column inputs hold it, under the key "schema". The value may be an
    // object or a string that itself contains JSON text.
    auto saved = [](std::string_view schema_json) {
        return parse(std::string(R"({"schema":)") + std::string(schema_json) + "}");
    };
    struct Row {
        std::string schema;
        std::string result;  // compact compiled schema, or "!reason"
    };
    // The repairs drop keywords such as maxLength and title, turn a type list into anyOf and a
    // const into an enum with one choice. A property left out of required, like b in the second
    // row, becomes nullable and is then listed. A $ref is replaced by a copy of its definition,
    // with the description beside it carried over, and $defs disappears. A reference to itself or
    // to an undefined name cannot be inlined and is refused.
    const std::vector<Row> rows = {
        {R"({"type":"object","properties":{"name":{"type":["string","null"],"description":"n","maxLength":3}},"required":["name"]})",
         R"({"type":"object","properties":{"name":{"anyOf":[{"type":"string"},{"type":"null"}],"description":"n"}},"required":["name"],"additionalProperties":false})"},
        {R"({"type":"object","properties":{"a":{"type":"string"},"b":{"const":"x"}},"required":["a"],"additionalProperties":true,"title":"T"})",
         R"({"type":"object","properties":{"a":{"type":"string"},"b":{"anyOf":[{"enum":["x"],"type":"string"},{"type":"null"}]}},"required":["a","b"],"additionalProperties":false})"},
        {R"({"type":"object","$defs":{"addr":{"type":"object","properties":{"city":{"type":"string"}},"required":["city"]}},"properties":{"home":{"$ref":"#/$defs/addr","description":"where"}},"required":["home"]})",
         R"({"type":"object","properties":{"home":{"type":"object","properties":{"city":{"type":"string"}},"required":["city"],"description":"where","additionalProperties":false}},"required":["home"],"additionalProperties":false})"},
        {R"({"type":"object","$defs":{"addr":{"type":"object","properties":{"next":{"$ref":"#/$defs/addr"}}}},"properties":{"home":{"$ref":"#/$defs/addr"}}})",
         R"(!this column's saved schema cannot run ("#/$defs/addr" refers to itself); edit this column's fields)"},
        {R"({"type":"object","properties":{"home":{"$ref":"#/definitions/nope"}}})",
         R"(!this column's saved schema cannot run ("#/definitions/nope" is not defined in the schema); edit this column's fields)"},
        {R"("{")", "!the schema is not valid JSON"},
        {R"(5)", "!the schema must be a JSON object"},
    };
    for (const Row& row : rows) {
        auto r = load_saved_output_schema(saved(row.schema));
        if (row.result[0] == '!') {
            ASSERT_FALSE(r.has_value()) << row.schema;
            EXPECT_EQ(reason(r.error()), row.result.substr(1));
        } else {
            ASSERT_TRUE(r.has_value()) << row.schema << ": " << reason(r.error());
            // The result has two layers: the outer one holds an error or success, the inner one is
            // empty when no schema was saved. That is why the value is read with two dereferences.
            ASSERT_TRUE(r->has_value());
            EXPECT_EQ(json::to_compact(**r), row.result);
        }
    }
    // A blank string and a missing key both count as success with no schema, not as an error.
    EXPECT_FALSE(load_saved_output_schema(parse(R"({"schema":"  "})"))->has_value());
    EXPECT_FALSE(load_saved_output_schema(parse(R"({"other":1})"))->has_value());
}

TEST(OutputSchemaTest, ReferenceGraphsCannotExplode) {
    // Each definition refers to the next one twice: inlining naively would make 2^30 copies.
    std::string defs;
    // Definitions d0 to d29 each point twice at the next, so every step down the chain doubles the
    // number of copies.
    for (int i = 0; i < 30; ++i) {
        if (i) defs += ',';
        const std::string next = "#/$defs/d" + std::to_string(i + 1);
        defs += "\"d" + std::to_string(i) + R"(":{"type":"object","properties":{"a":{"$ref":")" +
                next + R"("},"b":{"$ref":")" + next + R"("}}})";
    }
    // The last definition ends the chain, so no name is undefined and there is no cycle. Size is
    // then the one reason left to refuse the schema, and the check has to act while references are
    // being expanded, not after.
    defs += R"(,"d30":{"type":"string"})";
    const json::Value inputs = parse(R"({"schema":{"type":"object","$defs":{)" + defs +
                                     R"(},"properties":{"root":{"$ref":"#/$defs/d0"}}}})");
    auto r = load_saved_output_schema(inputs);
    ASSERT_FALSE(r.has_value());
    // The compile reason is placed in brackets inside the message for saved columns.
    EXPECT_EQ(reason(r.error()),
              "this column's saved schema cannot run (the schema is larger than 8 KiB); edit this "
              "column's fields");
}

TEST(OutputSchemaTest, FieldListForm) {
    using T = SchemaType;
    // The second member says whether a value is required. An optional field still appears in the
    // schema's required list and is made nullable instead, as n shows.
    const std::vector<OutputField> fields = {{"a", true, T::String}, {"n", false, T::Integer}};
    auto s = schema_from_fields(fields);
    ASSERT_TRUE(s.has_value()) << reason(s.error());
    EXPECT_EQ(
        json::to_compact(*s),
        R"({"type":"object","properties":{"a":{"type":"string"},"n":{"anyOf":[{"type":"integer"},{"type":"null"}]}},"required":["a","n"],"additionalProperties":false})");
    const std::vector<std::string> names = {"a", "n"};
    // Reading the schema back gives the same fields, so the two conversions must change together.
    EXPECT_EQ(schema_field_list(*s, names), fields);
    // One unknown name makes schema_field_list give up on the whole list, whereas
    // schema_field_types below skips it and returns the rest. The latter takes the properties
    // object, not the schema around it.
    EXPECT_EQ(schema_field_list(*s, std::vector<std::string>{"a", "zz"}), std::nullopt);
    EXPECT_EQ(schema_field_types(*s->find("properties"), std::vector<std::string>{"zz", "n"}),
              (std::vector<std::pair<std::string, SchemaType>>{{"n", T::Integer}}));
    EXPECT_EQ(reason(schema_from_fields({}).error()), "add at least one field");
    // Duplicates have to be caught in the list itself, since a second property of the same name
    // has no place of its own in an object.
    const std::vector<OutputField> twice = {{"a", true, T::String}, {"a", true, T::Number}};
    EXPECT_EQ(reason(schema_from_fields(twice).error()), "field a is listed twice");
    // The field list is flat, so an object type is refused with a hint to write the schema as
    // JSON.
    const std::vector<OutputField> nested = {{"o", true, T::Object}};
    EXPECT_EQ(
        reason(schema_from_fields(nested).error()),
        "field o: pick text, number, whole number or true/false; write nested fields as JSON");
    const std::vector<OutputField> bad_name = {{"A", true, T::String}};
    EXPECT_FALSE(schema_from_fields(bad_name).has_value());
}

TEST(OutputSchemaTest, ChecksAnswers) {
    // The schema is compiled first because validate_answer expects the normal form.
    auto schema = compile_output_schema(parse(
        R"({"type":"object","properties":{"n":{"type":"integer"},"x":{"anyOf":[{"type":"string","enum":["a","b"]},{"type":"null"}]},"l":{"type":"array","items":{"type":"boolean"}}}})"));
    ASSERT_TRUE(schema.has_value());
    struct Row {
        std::string answer;
        std::string reason;  // "" = passes
    };
    const std::vector<Row> rows = {
        {R"({"n":3.0,"x":null,"l":[]})", ""},
        {R"({"n":1e2,"x":"a","l":[true]})", ""},
        {R"({"n":2.5,"x":null,"l":[]})", "answer field /n should be a whole number"},
        {R"({"n":1,"x":"c","l":[]})", "answer field /x is not one of its choices"},
        {R"({"n":1,"l":[]})", "the answer is missing field /x"},
        {R"({"n":1,"x":null,"l":[],"y":1})", "the answer has an extra field /y"},
        {R"({"n":1,"x":null,"l":[1]})", "answer field /l/* should be true or false"},
        {R"({"n":1,"x":null,"l":{}})", "answer field /l should be a list"},
        {R"([1])", "the answer should be an object"},
    };
    for (const Row& row : rows) {
        auto r = validate_answer(*schema, parse(row.answer), "");
        // An empty reason marks a row that must pass. The other rows must blame the answer and not
        // the schema.
        if (row.reason.empty()) {
            EXPECT_TRUE(r.has_value()) << row.answer << ": " << reason(r.error());
        } else {
            ASSERT_FALSE(r.has_value()) << row.answer;
            EXPECT_EQ(r.error().invalid_argument().argument, "answer");
            EXPECT_EQ(reason(r.error()), row.reason);
        }
    }
    // A type outside the supported set is reported as a problem of the schema, even though an
    // answer is being checked.
    EXPECT_EQ(reason(validate_answer(parse(R"({"type":"date"})"), json::Value::null(), "").error()),
              "the schema is not v1");
}

TEST(OutputSchemaTest, SchemaFromInputMap) {
    InputMap map;
    // An input map without a schema entry is valid and yields no schema.
    EXPECT_FALSE(input_schema_from_map(map)->has_value());
    map["schema"] = InputBinding::value(
        json::Value::string(R"({"type":"object","properties":{"a":{"type":"number"}}})"));
    auto s = input_schema_from_map(map);
    ASSERT_TRUE(s.has_value() && s->has_value());
    // The text given had no required list, so finding one shows that the schema went through
    // normalisation.
    EXPECT_NE(json::to_compact(**s).find(R"("required":["a"])"), std::string::npos);
    // A schema bound to a field has no fixed text to compile, so the result is again success
    // without a schema.
    map["schema"] = InputBinding::field_id("f");
    EXPECT_FALSE(input_schema_from_map(map)->has_value());
}

}  // namespace
}  // namespace zevadev::model
