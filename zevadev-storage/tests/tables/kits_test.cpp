// Kit definitions read strictly, and the statuses of a table's kit instances.

#include "zevadev/storage/tables/kits.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "table_store_fixture.hpp"
#include "zevadev/model/field_type_json.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using model::Field;
using model::FieldType;
using model::StorageError;
using testing::EncryptedStore;

// Gives kit steps a computed type, here a formula that reads no other field, so no step depends on
// columns that a test would have to create.
model::FieldType lookup_type() {
    model::FormulaDefinition d;
    d.expression = "1 + 1";
    return FieldType::formula(d);
}

json::Value input(std::string id, std::string name, std::string type) {
    json::Value v = json::Value::object();
    v.set("id", json::Value::string(std::move(id)));
    v.set("name", json::Value::string(std::move(name)));
    v.set("value_type", json::Value::string(std::move(type)));
    return v;
}

// The field type goes through the model's own writer, so the step has the same JSON form that the
// kit reader parses back.
json::Value step(std::string id, std::string label, const FieldType& type = lookup_type()) {
    json::Value v = json::Value::object();
    v.set("id", json::Value::string(std::move(id)));
    v.set("label", json::Value::string(std::move(label)));
    v.set("field_type", model::write_field_type_value(type));
    return v;
}

// A valid kit: inputs email (text) and size (number), steps score and grade, output grade.
json::Value kit_document(std::string id = "sales_kit") {
    // The output has to name one of the steps, so a test that replaces the steps either keeps one
    // with the id grade or replaces the outputs too. The description is left out, as it is
    // optional.
    json::Value v = json::Value::object();
    v.set("id", json::Value::string(std::move(id)));
    v.set("name", json::Value::string("Sales"));
    v.set("version", json::Value::from_i64(2));
    json::Value inputs = json::Value::array();
    inputs.push_back(input("email", "Email", "text"));
    inputs.push_back(input("size", "Size", "number"));
    v.set("inputs", std::move(inputs));
    json::Value steps = json::Value::array();
    steps.push_back(step("score", "Score"));
    steps.push_back(step("grade", "Grade"));
    v.set("steps", std::move(steps));
    json::Value outputs = json::Value::array();
    outputs.push_back(json::Value::string("grade"));
    v.set("outputs", std::move(outputs));
    return v;
}

// Passes the index to the callback, so a caller can build distinct ids; callers that ignore it get
// n equal elements, which the case with a repeated output uses on purpose.
json::Value array_of(std::size_t n, const std::function<json::Value(std::size_t)>& make) {
    json::Value a = json::Value::array();
    for (std::size_t i = 0; i < n; ++i) a.push_back(make(i));
    return a;
}

// Starts each case from the valid kit and changes one part, so the expected error can be traced to
// that part. Errors in a name or label have a value name of their own, such as "kit name"; counts,
// ids, version and references share "kit".
TEST(KitDefinition, ChecksInOrder) {
    using Change = std::function<void(json::Value&)>;
    struct Case {
        const char* name;
        Change change;
        std::optional<StorageError> error;  // none: valid
    };
    auto set = [](const char* key, json::Value value) {
        // Key and value are captured by copy because the returned function runs in the loop below,
        // long after the call to set has ended.
        return [key, value](json::Value& v) { v.set(key, value); };
    };
    const std::vector<Case> cases = {
        {"valid", [](json::Value&) {}, std::nullopt},
        {"no inputs", set("inputs", json::Value::array()), std::nullopt},
        {"20 steps and inputs",
         [](json::Value& v) {
             // Twenty is the largest count allowed for both lists. The ids begin with different
             // prefixes, in and st, because an input and a step must not share an id, and the
             // output moves to st0 since grade no longer exists.
             v.set("inputs", array_of(20, [](std::size_t i) {
                       return input("in" + std::to_string(i), "In", "any");
                   }));
             v.set("steps", array_of(20, [](std::size_t i) {
                       return step("st" + std::to_string(i), "St");
                   }));
             v.set("outputs", array_of(1, [](std::size_t) { return json::Value::string("st0"); }));
         },
         std::nullopt},
        {"21 steps",
         set("steps", array_of(21, [](std::size_t i) { return step("s" + std::to_string(i), "S"); })),
         StorageError::invalid_value("kit")},
        {"21 inputs",
         set("inputs",
             array_of(21, [](std::size_t i) { return input("i" + std::to_string(i), "I", "any"); })),
         StorageError::invalid_value("kit")},
        {"no steps", set("steps", json::Value::array()), StorageError::invalid_value("kit")},
        {"no outputs", set("outputs", json::Value::array()), StorageError::invalid_value("kit")},
        {"version 0", set("version", json::Value::from_i64(0)), StorageError::invalid_value("kit")},
        {"hyphen in id", set("id", json::Value::string("sales-kit")),
         StorageError::invalid_value("kit")},
        {"name of 80 bytes", set("name", json::Value::string(std::string(80, 'n'))), std::nullopt},
        {"name of spaces", set("name", json::Value::string("   ")),
         StorageError::invalid_value("kit name")},
        {"description with a line break", set("description", json::Value::string("a\nb")),
         StorageError::invalid_value("kit")},
        {"description with a C1 control", set("description", json::Value::string("a\u0085b")),
         StorageError::invalid_value("kit")},
        {"input id with a dot",
         set("inputs", array_of(1, [](std::size_t) { return input("a.b", "A", "any"); })),
         StorageError::invalid_value("kit input")},
        {"input name blank",
         set("inputs", array_of(1, [](std::size_t) { return input("a", " ", "any"); })),
         StorageError::invalid_value("kit input name")},
        {"step label too long",
         set("steps", array_of(1, [](std::size_t) { return step("grade", std::string(81, 'l')); })),
         StorageError::invalid_value("kit step label")},
        {"input and step share an id",
         set("inputs", array_of(1, [](std::size_t) { return input("score", "S", "any"); })),
         StorageError::invalid_value("kit")},
        {"text step", set("steps", array_of(1, [](std::size_t) {
                              return step("grade", "Grade", FieldType::text());
                          })),
         StorageError::invalid_value("kit")},
        {"output naming an input",
         set("outputs", array_of(1, [](std::size_t) { return json::Value::string("email"); })),
         StorageError::invalid_value("kit")},
        {"output listed twice",
         set("outputs", array_of(2, [](std::size_t) { return json::Value::string("grade"); })),
         StorageError::invalid_value("kit")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json::Value doc = kit_document();
        c.change(doc);
        // The document goes through its text form, as a stored kit would. Reading has to succeed
        // in every case, even for the invalid kits: the reader checks the form, and the limits and
        // references belong to validate_kit.
        auto kit = read_kit_definition(json::to_compact(doc));
        ASSERT_TRUE(kit);
        auto ok = validate_kit(*kit);
        if (c.error) {
            ASSERT_FALSE(ok);
            EXPECT_EQ(ok.error(), *c.error);
        } else {
            EXPECT_TRUE(ok) << ok.error();
        }
    }
    // The byte limit of a name counts bytes: 81 bytes of 41 characters fail.
    json::Value doc = kit_document();
    std::string wide;
    // The letter takes two bytes in UTF-8, so 40 of them fill the 80 bytes allowed and the "n"
    // added below is the one byte too many. A limit in characters would accept this name.
    for (int i = 0; i < 40; ++i) wide += "\u00e9";
    doc.set("name", json::Value::string(wide + "n"));
    EXPECT_EQ(validate_kit(*read_kit_definition(json::to_compact(doc))).error(),
              StorageError::invalid_value("kit name"));
}

TEST(KitDefinition, UnreadableDocuments) {
    const std::string good = json::to_compact(kit_document());
    ASSERT_TRUE(read_kit_definition(good));
    // A missing description is no reading error. The empty steps and outputs pass here as well,
    // though validate_kit refuses them.
    EXPECT_EQ(read_kit_definition(R"({"id":"k","name":"K","version":1,"inputs":[],)"
                                  R"("steps":[],"outputs":[]})")
                  ->description,
              "");
    // Takes the new value as JSON text and parses it, so a case can set a number or a list that
    // the typed helpers above would not build.
    auto with = [&](const char* key, const std::string& value) {
        json::Value doc = kit_document();
        doc.set(key, json::parse(value).value());
        return json::to_compact(doc);
    };
    // 4294967296 is 2 to the power 32, one more than an unsigned 32-bit number can hold. A
    // repeated key is refused instead of letting one of the two win, and so is anything that
    // follows the closing brace.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not json", "{"},
        {"an array", "[]"},
        {"negative version", with("version", "-1")},
        {"version past 32 bits", with("version", "4294967296")},
        {"unknown value type", with("inputs", R"([{"id":"a","name":"A","value_type":"string"}])")},
        {"id missing", R"({"name":"K","version":1,"inputs":[],"steps":[],"outputs":[]})"},
        {"key twice", R"({"id":"k","id":"k","name":"K","version":1,"inputs":[],"steps":[],)"
                      R"("outputs":[]})"},
        {"text after the object", good + " x"},
    };
    for (const auto& [name, text] : cases) EXPECT_FALSE(read_kit_definition(text)) << name;
}

// Sets up a table whose four fields suit the valid kit: two plain ones for its inputs and two
// formulas for its steps. Kits and instances are written as plain rows, so tests can also store
// states that a normal write might refuse.
class KitInstances : public ::testing::Test {
protected:
    void SetUp() override {
        table = testing::make_table(s.store(), "Leads",
                                    {Field{"field_email", "email", "Email", FieldType::email()},
                                     Field{"field_size", "size", "Size", FieldType::number()},
                                     Field{"field_score", "score", "Score", lookup_type()},
                                     Field{"field_grade", "grade", "Grade", lookup_type()}});
        // The fields are loaded once and handed to each status call, so a later change to the
        // table's fields would not show up unless a test loads them again.
        fields = load_table_fields(s.db(), table.id).value();
    }
    // Without a workspace the kit belongs to the store's own one, where lookups find it. The JSON
    // is put between single quotes in the statement, so a document must not contain one.
    void put_kit(const std::string& id, const json::Value& doc, const std::string& ws = "") {
        testing::exec(s.db(), "INSERT INTO kits (workspace_id, id, name, version, "
                              "definition_json, created_at_utc_ms, updated_at_utc_ms) VALUES ('" +
                                  (ws.empty() ? s.store().workspace_id() : ws) + "', '" + id +
                                  "', 'Sales', 2, '" + json::to_compact(doc) + "', 1, 1)");
    }
    // Each pair in steps is a step id and then a field id, while the row takes the field id first.
    // The kit version is fixed at 2, the same as in kit_document.
    void put_instance(const std::string& id, const std::string& kit, const std::string& mapping,
                      std::int64_t created, const std::vector<std::pair<std::string, std::string>>&
                                                steps) {
        testing::exec(s.db(), "INSERT INTO kit_instances VALUES ('" + id + "', '" + table.id +
                                  "', '" + kit + "', 2, '" + mapping + "', " +
                                  std::to_string(created) + ", 1)");
        for (const auto& [step_id, field_id] : steps) {
            testing::exec(s.db(), "INSERT INTO kit_instance_fields VALUES ('" + field_id +
                                      "', '" + id + "', '" + step_id + "')");
        }
    }
    std::expected<std::vector<KitInstanceStatus>, StorageError> statuses() {
        return load_kit_instance_statuses(s.store(), table.id, fields);
    }

    EncryptedStore s;
    TableDefinition table;
    std::vector<Field> fields;
};

TEST_F(KitInstances, StatusesListFieldsAndMappingProblems) {
    // A table without instances gives an empty list and not an error.
    EXPECT_TRUE(statuses().value().empty());
    put_kit("sales_kit", kit_document());
    put_kit("other_ws_kit", kit_document("other_ws_kit"), "ws_elsewhere");
    // Created later but listed by time: b before a; c's kit exists only in another workspace.
    put_instance("inst_a", "sales_kit", R"({"email":"field_email","size":"field_email"})", 5,
                 {{"grade", "field_grade"}, {"score", "field_score"}});
    put_instance("inst_b", "sales_kit", R"({"size":"field_gone"})", 3, {});
    // The earliest instance of all, but no field row belongs to it, so it does not appear in the
    // result: three of the four instances are listed.
    testing::exec(s.db(), "INSERT INTO kit_instances VALUES ('inst_empty', '" + table.id +
                              "', 'sales_kit', 2, '{}', 1, 1)");
    put_instance("inst_c", "other_ws_kit", "{}", 5, {{"score", "field_size"}});
    // This row keeps inst_b in the list, as an instance needs at least one field. Its step id is
    // not in the kit, so the field itself is not shown.
    testing::exec(s.db(), "INSERT INTO kit_instance_fields VALUES ('field_email', 'inst_b', "
                          "'stray')");

    auto got = statuses();
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 3u);
    const auto& b = (*got)[0];
    EXPECT_EQ(b.instance.id, "inst_b");
    EXPECT_EQ(b.kit_name, "Sales");
    EXPECT_TRUE(b.fields.empty());  // a step id the kit does not have is left out
    using P = KitProblem;
    // Problems follow the order of the kit's inputs: email has no entry in the mapping, and size
    // points to a field that the table does not have.
    EXPECT_EQ(b.problems, (std::vector<P>{P{P::InputUnmapped{"email"}},
                                          P{P::FieldMissing{"size", "field_gone"}}}));
    const auto& a = (*got)[1];
    EXPECT_EQ(a.instance.id, "inst_a");
    // Fields come in the order of the kit's steps, score before grade, although they were inserted
    // the other way round. The flag is true for grade because the kit lists it as an output.
    EXPECT_EQ(a.fields, (std::vector<KitInstanceField>{{"score", "field_score", false},
                                                        {"grade", "field_grade", true}}));
    // One field serves both inputs. An email field is accepted for the text input, so only size,
    // which wants a number, is reported.
    EXPECT_EQ(a.problems, (std::vector<P>{P{P::ValueTypeMismatch{"size", "field_email"}}}));
    const auto& c = (*got)[2];
    EXPECT_EQ(c.kit_name, "");
    // A kit of another workspace counts as missing, and that is the only problem given, since
    // without the kit there are no inputs to check the mapping against.
    EXPECT_EQ(c.problems, (std::vector<P>{P{P::KitMissing{}}}));
    // Without the kit's steps the stored field rows are listed as they are, and none can be marked
    // as an output.
    EXPECT_EQ(c.fields, (std::vector<KitInstanceField>{{"score", "field_size", false}}));

    // A fully mapped instance has no problems at all, not an empty list.
    testing::exec(s.db(), "UPDATE kit_instances SET mapping_json = "
                          "'{\"email\":\"field_email\",\"size\":\"field_size\"}' WHERE id = "
                          "'inst_a'");
    // The creation times are unchanged, so inst_a is still at index 1.
    EXPECT_FALSE(statuses().value()[1].problems.has_value());
}

TEST_F(KitInstances, OneBrokenInstanceFailsTheWholeCall) {
    put_kit("sales_kit", kit_document());
    put_instance("inst_a", "sales_kit", "{}", 1, {{"grade", "field_grade"}});
    // An empty mapping is readable: its unmapped inputs are problems of the instance and do not
    // fail the call. The loop below shows what does.
    ASSERT_TRUE(statuses());
    // The mapping has to be an object whose values are strings. A list, a number as value and text
    // that is no JSON all fail the call as a storage failure.
    for (const char* mapping : {"[]", R"({"email":1})", "nope"}) {
        SCOPED_TRACE(mapping);
        testing::exec(s.db(), std::string("UPDATE kit_instances SET mapping_json = '") + mapping +
                                  "'");
        EXPECT_EQ(statuses().error().kind(), StorageError::storage_failed().kind());
    }
    // The mapping is made readable again first, so that the next failure can come only from the
    // kit.
    testing::exec(s.db(), "UPDATE kit_instances SET mapping_json = '{}'");
    json::Value bad = kit_document();
    bad.set("version", json::Value::from_i64(0));
    testing::exec(s.db(), "UPDATE kits SET definition_json = '" + json::to_compact(bad) + "'");
    // Version 0 can be read but breaks a kit rule, so the stored definition is validated on
    // loading too, and the error is the validator's own and not a storage failure.
    EXPECT_EQ(statuses().error(), StorageError::invalid_value("kit"));
    EXPECT_EQ(load_kit(s.store(), std::string(129, 'k')).error(),
              StorageError::invalid_value("kit"));
    // 128 characters is the longest id accepted. No such kit exists, so the call succeeds with an
    // empty result, which differs from the error for 129.
    EXPECT_FALSE(load_kit(s.store(), std::string(128, 'k')).value().has_value());
}

}  // namespace
}  // namespace zevadev::storage
