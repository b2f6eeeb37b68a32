// Result columns of an enrichment column whose method answers a structured object: one lookup
// column per property of the configured output schema, added with the column in one commit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../catalog_stub.hpp"
#include "table_store_fixture.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/tables/enrichment_fields.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {
namespace {

using model::EnrichmentConfig;
using model::FieldType;
using model::FormulaResultType;
using model::InputBinding;
using model::StorageError;
using testing::one;
using testing::rows;
using Rows = std::vector<std::vector<std::string>>;
namespace json = platform::json;

// "ai"/"answer" answers a structured object; "ai"/"text" does not. Both take a prompt and a
// schema.
class StructuredCatalog final : public testing::StubCatalog {
public:
    // Looks at the provider only, so "answer" and "text" share one shape. The schema is optional
    // and accepts no field, which is why ai_column binds it as a fixed value and may leave it out.
    std::optional<CatalogMethodShape> method_shape(std::string_view provider, std::string_view) const override {
        if (provider != "ai") return std::nullopt;
        CatalogMethodShape shape;
        CatalogInputShape prompt;
        prompt.key = "prompt";
        prompt.is_template = true;
        CatalogInputShape schema;
        schema.key = "schema";
        schema.type = CatalogInputType::output_schema;
        schema.accepts_field = false;
        shape.inputs = {prompt, schema};
        shape.required_inputs = {"prompt"};
        shape.optional_inputs = {"schema"};
        return shape;
    }
    // The last list holds the output paths. "/json" is in the list of "answer" but not of "text",
    // and WithoutAStructuredAnswerOnlyTheColumnIsAdded depends on that difference.
    std::optional<CatalogMethodEntry> find_method(std::string_view provider,
                                                  std::string_view method) const override {
        if (provider != "ai") return std::nullopt;
        if (method == "answer") return CatalogMethodEntry{"ai", "answer", "Answer", {"json"}, {"/json", "/text"}};
        if (method == "text") return CatalogMethodEntry{"ai", "text", "Text", {"text"}, {"/text"}};
        return std::nullopt;
    }
};

// An empty schema text leaves the input out altogether; it does not bind an empty schema. Any
// other text must parse as JSON, even in the cases where the schema itself is to be refused. The
// prompt reads field_b, which the SchemaColumns table contains.
EnrichmentConfig ai_column(std::string schema, std::string method = "answer", std::string output = "/json") {
    EnrichmentConfig config;
    config.provider_id = "ai";
    config.method_id = std::move(method);
    config.input_map.emplace("prompt", InputBinding::field_id("field_b"));
    if (!schema.empty()) config.input_map.emplace("schema", InputBinding::value(json::parse(schema).value()));
    config.output_path = std::move(output);
    config.scope.first_n = {10, 100'000};
    return config;
}

// There is no "required" list here, so all three properties count, in the order they are written.
// The array gives a lookup without a result type.
const char* kCompanySchema =
    R"({"type":"object","properties":{"company_name":{"type":"string"},)"
    R"("employee_count":{"type":"integer"},"tags":{"type":"array","items":{"type":"string"}}}})";

// Carries no schema input, since result_columns_from_schema is handed the schema as its own
// argument. Its key "col" is the one the tests list as already taken.
Field column(std::string id, std::string label) {
    EnrichmentConfig config = ai_column("");
    return Field{std::move(id), "col", std::move(label), FieldType::enrichment(std::move(config))};
}

// The parts of a ResultColumn that a case can state in advance. Field ids and keys are not among
// them; the keys are checked by their number.
struct Got {
    std::string label;
    std::string path;
    std::string expression;
    std::optional<FormulaResultType> type;
    friend bool operator==(const Got&, const Got&) = default;
};

// A field that is no formula gives an empty expression, so it shows up as a mismatch instead of a
// null dereference. A missing type alone does not mean that, because the lookup of an array has
// none either.
std::vector<Got> summarise(const std::vector<ResultColumn>& columns) {
    std::vector<Got> out;
    for (const auto& c : columns) {
        const auto* formula = c.field.field_type.if_formula();
        out.push_back({c.field.label, c.json_path, formula ? formula->expression : "",
                       formula ? formula->result_type : std::nullopt});
    }
    return out;
}

TEST(SchemaResultColumns, PropertiesBecomeTypedLookupsUnderTheOutputPath) {
    const Field enr = column("field_enr", "Company");
    const auto T = FormulaResultType::Text;
    const auto N = FormulaResultType::Number;
    struct Case {
        const char* name;
        std::string schema;
        std::string output_path;
        std::vector<Got> expected;
    };
    // The lookup path depends on what the column holds. With "/json" it holds the object itself
    // and company_name is read at "/company_name"; with "/" it holds the whole answer and the path
    // becomes "/json/company_name". A "required" list picks the properties and their order: "b",
    // "gone", "a" gives B and A, and an empty list gives none, while a missing list takes all. Of
    // x, y, z and w only w gets a column, because its anyOf joins a string with null.
    const std::vector<Case> cases = {
        {"the structured object itself", kCompanySchema, "/json",
         {{"Company Name", "/company_name", R"(JSON_LOOKUP({field_enr}, "/company_name"))", T},
          {"Employee Count", "/employee_count", R"(JSON_LOOKUP({field_enr}, "/employee_count"))", N},
          {"Tags", "/tags", R"(JSON_LOOKUP({field_enr}, "/tags"))", std::nullopt}}},
        {"the whole answer", kCompanySchema, "/",
         {{"Company Name", "/json/company_name", R"(JSON_LOOKUP({field_enr}, "/json/company_name"))", T},
          {"Employee Count", "/json/employee_count", R"(JSON_LOOKUP({field_enr}, "/json/employee_count"))", N},
          {"Tags", "/json/tags", R"(JSON_LOOKUP({field_enr}, "/json/tags"))", std::nullopt}}},
        {"required order, unknown names dropped",
         R"({"required":["b","gone","a"],"properties":{"a":{"type":"boolean"},"b":{"type":"number"}}})", "/json",
         {{"B", "/b", R"(JSON_LOOKUP({field_enr}, "/b"))", N},
          {"A", "/a", R"(JSON_LOOKUP({field_enr}, "/a"))", FormulaResultType::Boolean}}},
        {"an empty required list", R"({"required":[],"properties":{"a":{"type":"string"}}})", "/json", {}},
        {"type lists and unknown types get no column, optional values do",
         R"({"properties":{"x":{"type":["string","null"]},"y":{"type":"date"},"z":{},)"
         R"("w":{"anyOf":[{"type":"string"},{"type":"null"}]}}})",
         "/json",
         {{"W", "/w", R"(JSON_LOOKUP({field_enr}, "/w"))", T}}},
        {"label words", R"({"properties":{"linkedin_url":{"type":"string"},"id":{"type":"string"},)"
                        R"("apiKeyName":{"type":"string"}}})",
         "/json",
         {{"LinkedIn URL", "/linkedin_url", R"(JSON_LOOKUP({field_enr}, "/linkedin_url"))", T},
          {"ID", "/id", R"(JSON_LOOKUP({field_enr}, "/id"))", T},
          {"API Key Name", "/apiKeyName", R"(JSON_LOOKUP({field_enr}, "/apiKeyName"))", T}}},
        {"a taken label is prefixed with the column's", R"({"properties":{"email":{"type":"string"}}})", "/json",
         {{"Company Email", "/email", R"(JSON_LOOKUP({field_enr}, "/email"))", T}}},
    };
    // The label "Email" is taken here, so the property email in the last case gets the label of
    // the enrichment column in front: "Company Email".
    const std::vector<Field> existing = {Field{"field_email", "email", "Email", FieldType::text()}};
    for (const auto& c : cases) {
        // The list is both input and output, so it is set up afresh for each case. It starts with
        // two keys and grows by one per result column, for example to five with the three company
        // properties.
        std::vector<std::string> keys = {"email", "col"};
        auto got = result_columns_from_schema(existing, enr, json::parse(c.schema).value(), c.output_path, keys);
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ(summarise(*got), c.expected) << c.name;
        EXPECT_EQ(keys.size(), 2 + c.expected.size()) << c.name << ": every new key is taken";
        // The expression names the column only inside its text, so the formula must also list it
        // among its references, and nothing else.
        for (const auto& r : *got) EXPECT_EQ(r.field.field_type.if_formula()->referenced_field_ids,
                                             std::vector<std::string>{"field_enr"}) << c.name;
    }
}

TEST(SchemaResultColumns, RefusesOtherOutputPathsAndMoreThanFortyNineColumns) {
    const Field enr = column("field_enr", "Company");
    // Builds n string properties named p0, p1 and so on, so that the number of columns is the only
    // thing that varies.
    const auto schema_of = [](int n) {
        json::Value properties = json::Value::object();
        for (int i = 0; i < n; ++i) {
            json::Value type = json::Value::object();
            type.set("type", json::Value::string("string"));
            properties.set("p" + std::to_string(i), std::move(type));
        }
        json::Value schema = json::Value::object();
        schema.set("properties", std::move(properties));
        return schema;
    };
    std::vector<std::string> keys;
    EXPECT_EQ(result_columns_from_schema({}, enr, schema_of(1), "/text", keys).error(),
              StorageError::invalid_value("output path"));
    EXPECT_EQ(result_columns_from_schema({}, enr, schema_of(50), "/json", keys).error(),
              StorageError::invalid_value("fields"));
    // Empties the list so that nothing a refused call may have put there counts as taken in the
    // next one.
    keys.clear();
    // The largest number that passes; together with the enrichment column itself it makes 50
    // fields.
    auto most = result_columns_from_schema({}, enr, schema_of(49), "/json", keys);
    ASSERT_TRUE(most) << most.error();
    EXPECT_EQ(most->size(), 49u);
}

class SchemaColumns : public ::testing::Test {
public:
    void SetUp() override {
        install_catalog_view(&catalog);
        table = testing::make_table(s.store(), "T", {Field{"field_b", "b", "B", FieldType::text()}});
    }
    // The installed view is a pointer to a member of the fixture, so it must be taken back before
    // the fixture is destroyed.
    void TearDown() override { install_catalog_view(nullptr); }
    Rows columns() {
        return rows(s.db(), "SELECT label, json_extract(field_type_json, '$.type'), position FROM local_fields "
                            "WHERE table_id = '" + table.id + "' ORDER BY position");
    }
    StructuredCatalog catalog;
    testing::EncryptedStore s;
    TableDefinition table;
};

TEST_F(SchemaColumns, TheColumnAndItsResultColumnsGoInOneCommit) {
    auto added = add_enrichment_column_from_schema(s.store(), table.id, "Company", ai_column(kCompanySchema));
    ASSERT_TRUE(added) << added.error();
    ASSERT_EQ(added->result_field_ids.size(), 3u);
    s.reopen();
    const auto fields = load_table_fields(s.db(), table.id).value();
    ASSERT_EQ(fields.size(), 6u) << "Name, B, the column and its three result columns";
    EXPECT_EQ(fields[2].id, added->field_id);
    EXPECT_TRUE(fields[2].field_type.if_enrichment());
    std::vector<std::string> labels;
    // Three fields come before the result columns, Name at 0, B at 1 and the enrichment column at
    // 2, so field i matches result id i - 3.
    for (std::size_t i = 3; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i].id, added->result_field_ids[i - 3]);
        labels.push_back(fields[i].label);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Company Name", "Employee Count", "Tags"}));
    // json_extract with '$' turns the stored JSON string into plain text, which is why the
    // expected kind has no quotes.
    EXPECT_EQ(rows(s.db(), "SELECT message, json_extract(kind_json, '$') FROM commits WHERE id = '" +
                               added->commit_id + "'"),
              (Rows{{"Add enrichment column", "field_added"}}));
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM commits"), "2") << "the table's and this one";
}

// A schema alone is not enough for result columns: the first case has one, but its method offers
// no "/json" output. In both cases the column is still added with a commit, and the empty result
// list is no error.
TEST_F(SchemaColumns, WithoutAStructuredAnswerOnlyTheColumnIsAdded) {
    struct Case {
        const char* name;
        EnrichmentConfig config;
    };
    const std::vector<Case> cases = {
        {"a method without a /json output", ai_column(kCompanySchema, "text", "/text")},
        {"no schema input", ai_column("")},
    };
    for (const auto& c : cases) {
        auto added = add_enrichment_column_from_schema(s.store(), table.id, c.name, c.config);
        ASSERT_TRUE(added) << c.name << ": " << added.error();
        EXPECT_TRUE(added->result_field_ids.empty()) << c.name;
        EXPECT_FALSE(added->commit_id.empty()) << c.name;
    }
    // Name and B, and one enrichment column from each of the two cases, make 4; a result column
    // would raise the number.
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_fields WHERE table_id = '" + table.id + "'"), "4");
}

TEST_F(SchemaColumns, AFailureWritesNothing) {
    json::Value properties = json::Value::object();
    for (int i = 0; i < 50; ++i) properties.set("p" + std::to_string(i), json::parse(R"({"type":"string"})").value());
    json::Value fifty = json::Value::object();
    fifty.set("type", json::Value::string("object"));
    fifty.set("properties", std::move(properties));
    struct Case {
        const char* name;
        EnrichmentConfig config;
        std::string label;
        std::optional<StorageError> expected;  // none: the schema's own refusal
    };
    // The misspelt type "strin" refuses the whole column, whereas result_columns_from_schema
    // merely skips a type it does not know, such as "date". The "/text" path is an error here
    // because "answer" does offer "/json" and the columns are due; with the method "text" the same
    // path simply gives no result columns.
    const std::vector<Case> cases = {
        // An output schema holds at most 30 values, so 50 columns never get past it.
        {"fifty properties", ai_column(json::to_compact(fifty)), "Company", std::nullopt},
        {"a schema that is no output schema", ai_column(R"({"type":"object","properties":{"a":{"type":"strin"}}})"),
         "Company", std::nullopt},
        {"a label of 81 bytes", ai_column(kCompanySchema), std::string(81, 'a'),
         StorageError::invalid_value("field label")},
        // "Name" is the table's: the column's label goes in front, and 76 + 5 bytes are too many.
        {"a result label over 80 bytes", ai_column(R"({"type":"object","properties":{"name":{"type":"string"}}})"),
         std::string(76, 'a'), StorageError::invalid_value("field label")},
        {"an output path the columns cannot read", ai_column(kCompanySchema, "answer", "/text"), "Company",
         StorageError::invalid_value("output path")},
    };
    // Taken once for all cases: they run on the same table, so a column left behind by any of them
    // shows in the comparison at the end.
    const Rows before = columns();
    for (const auto& c : cases) {
        auto added = add_enrichment_column_from_schema(s.store(), table.id, c.label, c.config);
        ASSERT_FALSE(added) << c.name;
        if (c.expected) {
            EXPECT_EQ(added.error(), *c.expected) << c.name;
        } else {
            // The kind is asserted first because the argument is read from the invalid-argument
            // form of the error.
            ASSERT_EQ(added.error().kind(), model::StorageErrorKind::InvalidArgument) << c.name << ": " << added.error();
            EXPECT_EQ(added.error().invalid_argument().argument, "schema") << c.name;
        }
    }
    EXPECT_EQ(columns(), before);
}

}  // namespace
}  // namespace zevadev::storage
