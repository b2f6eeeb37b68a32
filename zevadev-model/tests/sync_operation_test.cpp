/*
 * Covers copying fields under new ids and the JSON of sync operations. A copy rewrites ids inside
 * the field type's JSON and reads it back, so the remapping rules are tested first and whole
 * fields after them. Sync tests go from single cell values to complete operations, their numbering
 * and the workspace check made on them. The closing tests pin the member lookups and binding
 * readers, including the exact wording of their errors.
 */
#include "zevadev/model/sync_operation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zevadev/model/field_type_copy.hpp"
#include "zevadev/model/input_binding_json.hpp"

namespace zevadev::model {
namespace {

namespace json = platform::json;

TEST(FieldCopyTest, RewritesIdsInStringsAndNames) {
    const FieldIdMap ids = {{"a", "b"}, {"c", "d"}};
    struct Row {
        std::string in;
        std::string out;
    };
    // An id is replaced when it is the whole string, or when it follows an opening brace and is
    // ended by a closing brace, a slash or an exclamation mark. So {a/path} changes, but {a.x} and
    // {ab} stay. An object key changes only if the whole key is an id, so the key {a} stays. If a
    // renamed key meets an existing one, a single member remains: {"b":1,"a":2} becomes {"b":2}.
    const std::vector<Row> rows = {
        {R"("a")", R"("b")"},
        {R"("{a}")", R"("{b}")"},
        {R"("{a/path}")", R"("{b/path}")"},
        {R"("{a!x}")", R"("{b!x}")"},
        {R"("{a.x} and a x")", R"("{a.x} and a x")"},
        {R"("{a} + {c} + {ab}")", R"("{b} + {d} + {ab}")"},
        {R"({"a":"a","{a}":1,"x":[{"c":"{c}"}]})", R"({"b":"b","{a}":1,"x":[{"d":"{d}"}]})"},
        {R"({"b":1,"a":2})", R"({"b":2})"},
        {R"([1,true,null,"c"])", R"([1,true,null,"d"])"},
    };
    for (const Row& row : rows) {
        // Rows must hold valid JSON, because the parse result is dereferenced directly. The value
        // is then rewritten in place.
        json::Value v = *json::parse(row.in);
        remap_field_ids(v, ids);
        EXPECT_EQ(json::to_compact(v), row.out) << row.in;
    }
    json::Value untouched = *json::parse(R"("{a}")");
    remap_field_ids(untouched, {});
    EXPECT_EQ(json::to_compact(untouched), R"("{a}")");
}

TEST(FieldCopyTest, CopiesFieldsUnderNewIds) {
    FormulaDefinition formula;
    formula.expression = "{fld_a} * 2 + {fld_a/x!}";
    // fld_z has no entry in the map, so the copy must keep it as it is.
    formula.referenced_field_ids = {"fld_a", "fld_z"};
    // The map covers fld_a and fld_f but not fld_e, which is copied further down to show how a
    // missing id is handled.
    const FieldIdMap ids = {{"fld_a", "field_new_a"}, {"fld_f", "field_new_f"}};
    // The copy takes its own id from the same map that rewrites references, so fields copied with
    // one map keep pointing at each other. Key and label are carried over.
    auto copy = copy_field_for_fork({"fld_f", "score", "Score", FieldType::formula(formula)}, ids);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->id, "field_new_f");
    EXPECT_EQ(copy->key, "score");
    EXPECT_EQ(copy->label, "Score");
    EXPECT_EQ(copy->field_type.formula_definition().expression,
              "{field_new_a} * 2 + {field_new_a/x!}");
    EXPECT_EQ(copy->field_type.formula_definition().referenced_field_ids,
              (std::vector<std::string>{"field_new_a", "fld_z"}));

    EnrichmentConfig config;
    config.input_map["domain"] = InputBinding::field_id("fld_a");
    // Using the id as an input name as well checks that map keys are rewritten along with the
    // bindings.
    config.input_map["fld_a"] = InputBinding::template_text("{fld_a}");
    auto enriched = copy_field_for_fork({"fld_e", "e", "E", FieldType::enrichment(config)}, ids);
    ASSERT_TRUE(enriched.has_value());
    const InputMap& map = enriched->field_type.enrichment_config().input_map;
    EXPECT_EQ(map.at("domain"), InputBinding::field_id("field_new_a"));
    EXPECT_EQ(map.at("field_new_a"), InputBinding::template_text("{field_new_a}"));
    // fld_e isn't in the map, so a new id is generated: field_ followed by 32 characters.
    EXPECT_EQ(enriched->id.substr(0, 6), "field_");
    EXPECT_EQ(enriched->id.size(), 6u + 32u);

    auto text = copy_field_for_fork({"fld_a", "k", "L", FieldType::text()}, ids);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(field_type_eq(text->field_type, FieldType::text()));
}

TEST(FieldCopyTest, ARewriteThatBreaksTheTypeIsRefused) {
    // An id map that renames a JSON key of the form itself breaks the read-back.
    const FieldIdMap ids = {{"expression", "x"}};
    // The formula is plain, so the refusal can only come from the renamed member.
    FormulaDefinition formula;
    formula.expression = "1";
    auto copy = copy_field_for_fork({"f", "k", "L", FieldType::formula(formula)}, ids);
    ASSERT_FALSE(copy.has_value());
    // The caller gets a general field type error, not the JSON reader's own message, and no
    // half-converted field.
    EXPECT_EQ(copy.error().display(), "invalid field type");
}

TEST(SyncPayloadTest, TypedCellValues) {
    struct Row {
        CellValue value;
        std::string json;
    };
    // Null is a bare string, and other values are objects with one member that names the type. A
    // whole number keeps a decimal part, so 2 is written 2.0. NaN and infinity have no JSON form
    // and become null under the Number tag, which keeps them distinct from Null. A Json cell holds
    // its document as an escaped string, not as nested JSON.
    const std::vector<Row> rows = {
        {CellValue::null(), R"("Null")"},
        {CellValue::text("abc\"\n"), R"({"Text":"abc\"\n"})"},
        {CellValue::number(2), R"({"Number":2.0})"},
        {CellValue::number(0.1), R"({"Number":0.1})"},
        {CellValue::number(1e300), R"({"Number":1e+300})"},
        {CellValue::number(std::numeric_limits<double>::quiet_NaN()), R"({"Number":null})"},
        {CellValue::number(-std::numeric_limits<double>::infinity()), R"({"Number":null})"},
        {CellValue::boolean(true), R"({"Boolean":true})"},
        {CellValue::date(-1), R"({"Date":-1})"},
        {CellValue::json(R"({"a":1})"), R"({"Json":"{\"a\":1}"})"},
    };
    for (const Row& row : rows) {
        std::string out;
        write_cell_value_json(row.value, out);
        EXPECT_EQ(out, row.json);
    }
    std::string tagged;
    write_tagged_text_value("Text", "q\"", tagged);
    EXPECT_EQ(tagged, R"({"Text":"q\""})");
    // Numbers must keep their spelling: going through a double would lose digits of the long
    // integer and turn 1.50 into 1.5.
    const json::Value big = *json::parse("[12345678901234567890123,1.50]");
    EXPECT_EQ(json::to_compact(content_to_json_value(big)), "[12345678901234567890123,1.50]");
}

// In order: commit id, actor, parent commit and creation time in milliseconds, as the expected
// view operation below shows.
const SyncCommit kCommit{"c1", "actor_1", "c0", 1700};

TEST(SyncOperationTest, BuildersNumberTheirOperations) {
    // The operation id is the commit id, _op and a number counted from 0. It is also the
    // idempotency key, so building the same operation again from the same commit gives the same
    // key.
    const SyncOperation view =
        build_upsert_view_operation("ws_1", kCommit, "t1", "v1", "All", "[]", "[]");
    EXPECT_EQ(view.id, "c1_op0");
    EXPECT_EQ(view.idempotency_key, "c1_op0");
    // Filter and sort stay JSON inside strings. This call passes no column layout, which is then
    // written as an empty object.
    EXPECT_EQ(
        sync_operation_to_json_text(view),
        R"({"id":"c1_op0","idempotency_key":"c1_op0","workspace_id":"ws_1","table_id":"t1","actor_id":"actor_1","parent_commit_id":"c0","created_at_utc_ms":1700,"payload":{"kind":"upsert_view","view_id":"v1","name":"All","filter_json":"[]","sort_json":"[]","column_layout_json":"{}"}})");

    NumberFormat two;
    two.decimals = 2;
    const SyncTable table{"t1",
                          "Leads",
                          {{"f1", "a", "A", FieldType::text()},
                           {"f2", "b", "B", FieldType::number(two)},
                           {"f3", "c", "C", FieldType::email()}}};
    // The table operation comes first, followed by one operation for each field in order: three
    // fields give c2_op0 to c2_op3. This commit has no parent.
    const auto ops =
        build_table_create_operations("ws_1", {"c2", "actor_1", std::nullopt, 5}, table);
    // Stops on a wrong count, because fixed indexes up to 3 are read below.
    ASSERT_EQ(ops.size(), 4u);
    for (std::size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i].id, "c2_op" + std::to_string(i));
    EXPECT_EQ(ops[0].payload.kind(), "upsert_table");
    // Positions count fields only, so they trail the operation number by one: ops[2] carries f2 at
    // position 1.
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(std::get<sync_payload::UpsertField>(ops[i].payload.payload).position, i - 1);
    const std::string field_text = sync_operation_to_json_text(ops[2]);
    EXPECT_NE(field_text.find(R"("field_type":{"Number":{"decimals":2}},"position":1)"),
              std::string::npos)
        << field_text;
    // A missing parent is left out of the JSON entirely, not written as null.
    EXPECT_EQ(field_text.find("parent_commit_id"), std::string::npos);

    // An empty list of fields gives no operations and no error.
    EXPECT_TRUE(build_delete_field_operations("ws_1", kCommit, "t1", {}).empty());
    const std::vector<std::string> gone = {"f1", "f2"};
    const auto deletes = build_delete_field_operations("ws_1", kCommit, "t1", gone);
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(deletes[1].id, "c1_op1");

    const SyncChangeContext context{"ws_1", kCommit, "t1"};
    const std::vector<std::pair<std::string, TypedCellValue>> values = {
        {"r1", CellValue::number(1)}, {"r2", CellValue::null()}};
    // Each record gets its own operation, and a null value still produces one, so an emptied cell
    // is part of the commit too.
    const auto cells = build_field_cells_operations(context, "f1", values);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[1].id, "c1_op1");
    EXPECT_NE(sync_operation_to_json_text(cells[1]).find(
                  R"("records":[{"record_id":"r2","cells":[{"field_id":"f1","value":"Null"}]}])"),
              std::string::npos);
}

TEST(SyncOperationTest, DashboardPayloads) {
    struct Case {
        SyncOperationPayload payload;
        const char* kind;
        const char* json;  // the payload member of the operation
    };
    // The interface text is embedded as nested JSON, unlike a view's filter, which stays a string.
    const Case cases[] = {
        {{sync_payload::UpsertInterface{R"({"id":"if_1","pages":[{"blocks":[]}]})"}},
         "upsert_interface",
         R"({"kind":"upsert_interface","interface":{"id":"if_1","pages":[{"blocks":[]}]}})"},
        {{sync_payload::DeleteInterface{"if_1"}}, "delete_interface",
         R"({"kind":"delete_interface","interface_id":"if_1"})"},
    };
    for (const auto& c : cases) {
        // The operation is filled by hand, so only the payload writer is tested and not a builder.
        SyncOperation op;
        op.id = "c1_op0";
        op.payload = c.payload;
        EXPECT_EQ(op.payload.kind(), c.kind);
        const std::string text = sync_operation_to_json_text(op);
        // The search text includes the member name, so the payload must start directly after it.
        EXPECT_NE(text.find(std::string(R"("payload":)") + c.json), std::string::npos) << text;
    }
}

TEST(SyncOperationTest, WorkspaceChecks) {
    SyncOperation op = build_upsert_table_operation("ws_1", kCommit, "t1", "T");
    int store_checks = 0;
    // Counts its calls and accepts everything, so a refusal below can only come from the workspace
    // rules. It captures store_checks by reference, which therefore has to outlive it.
    const SyncOperationCheck check =
        [&](const SyncOperation&,
            std::optional<std::string_view>) -> std::expected<void, StorageError> {
        ++store_checks;
        return {};
    };
    EXPECT_TRUE(check_operation_for_workspace(op, "ws_1", check).has_value());
    // A different workspace is reported as revoked authorization, not as an invalid workspace.
    EXPECT_EQ(check_operation_for_workspace(op, "ws_2", check).error().display(),
              "authorization revoked");
    // Both sides match here, so it is the length of 65 characters that is refused.
    op.workspace_id = std::string(65, 'w');
    EXPECT_EQ(check_operation_for_workspace(op, std::string(65, 'w'), check).error().display(),
              "invalid workspace");
    // The two checks differ in strictness: ws-1 passes when compared with an expected workspace,
    // but is refused when the operation is checked on its own.
    op.workspace_id = "ws-1";
    EXPECT_TRUE(check_operation_for_workspace(op, "ws-1", check).has_value());
    EXPECT_EQ(check_operation_workspace(op, check).error().display(), "invalid workspace");
    op.workspace_id = "ws_1";
    EXPECT_TRUE(check_operation_workspace(op, check).has_value());
    // Three calls succeeded and three were refused, so a count of 3 proves that a refused
    // operation doesn't reach the callback.
    EXPECT_EQ(store_checks, 3);
}

}  // namespace
}  // namespace zevadev::model

namespace zevadev::model {
namespace {

// The json alias declared earlier still applies, since an unnamed namespace reopened in the same
// translation unit is the same namespace.
TEST(PayloadLookupsTest, NamesAndMembers) {
    // The result is the name's place in the list the error prints, counted from 0: Text is 0 and
    // MultiSelect is 11. Reordering the names would change these numbers.
    EXPECT_EQ(read_field_type_variant_name("MultiSelect"), 11u);
    EXPECT_EQ(read_field_type_variant_name("text").error().message,
              "unknown variant `text`, expected one of `Text`, `Number`, `Boolean`, `Date`, "
              "`Json`, `Formula`, "
              "`Enrichment`, `Url`, `Email`, `Phone`, `SingleSelect`, `MultiSelect`");
    // An unknown formula member gets an index of its own, 5, instead of an error. Field conversion
    // does the same with 7, while the URL options refuse an unknown name.
    EXPECT_EQ(read_formula_definition_member("format"), 4u);
    EXPECT_EQ(read_formula_definition_member("other"), 5u);
    EXPECT_EQ(read_url_options_member("strip_www"), 6u);
    EXPECT_FALSE(read_url_options_member("www").has_value());
    EXPECT_EQ(convert_field_member_index("converter_version"), 6u);
    EXPECT_EQ(convert_field_member_index("extra"), 7u);
    EXPECT_EQ(match_custom_http_key("rateLimit"), 8u);
    // Matching is case-sensitive, so one wrong letter case is refused with the full list of names.
    EXPECT_EQ(match_custom_http_key("ratelimit").error().message,
              "unknown field `ratelimit`, expected one of `methodId`, `label`, `credentialId`, "
              "`httpMethod`, "
              "`endpoint`, `bindings`, `timeoutMs`, `maxRetries`, `rateLimit`");
    EXPECT_EQ(match_binding_key("required"), 3u);
    EXPECT_EQ(match_http_method_word("PATCH"), HttpMethod::Patch);
    EXPECT_EQ(match_http_method_word("get").error().message,
              "unknown variant `get`, expected one of `GET`, `POST`, `PUT`, `PATCH`, `DELETE`");
    // 4294967295 is the largest value that fits. One more is refused, not wrapped to 0. Integers
    // out of range are an invalid value, while a string is an invalid type even if it holds
    // digits.
    EXPECT_EQ(content_to_u32(json::Value::from_u64(4294967295u)), 4294967295u);
    EXPECT_EQ(content_to_u32(json::Value::from_u64(4294967296u)).error().message,
              "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(content_to_u32(json::Value::from_i64(-1)).error().message,
              "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(content_to_u32(json::Value::string("1")).error().message,
              "invalid type: string \"1\", expected u32");
}

TEST(PayloadLookupsTest, BindingFormsWithTheirOwnTexts) {
    // Runs the given reader on parsed text and returns ok or the error's message, so forms with
    // different result types can be compared as strings.
    auto read = [](auto reader_fn, std::string_view text) -> std::string {
        const json::Value v = *json::parse(text);
        auto r = reader_fn(json::Reader(v, json::Source::Content));
        return r ? std::string("ok") : r.error().message;
    };
    EXPECT_EQ(read(read_json_path_binding, R"({"field_id":"f"})"), "missing field `json_path`");
    EXPECT_EQ(read(read_json_path_binding, R"({"field_id":"f","json_path":"/a","x":1})"),
              "unknown field `x`, expected `field_id` or `json_path`");
    // json_path is missing here too, but the repeated member is reported first.
    EXPECT_EQ(read(read_json_path_binding, R"({"field_id":"f","field_id":"g"})"),
              "duplicate field `field_id`");
    // An explicit null counts as a value. Only a missing member is refused, as the empty object
    // below shows.
    EXPECT_EQ(read(read_value_binding, R"({"value":null})"), "ok");
    EXPECT_EQ(read(read_value_binding, R"({"template":"x"})"),
              "unknown field `template`, expected `value`");
    EXPECT_EQ(read(read_value_binding, R"({})"), "missing field `value`");
    EXPECT_EQ(read(read_template_binding, R"({"template":1})"),
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(read(read_column_source, R"({"json_path":"/a"})"),
              "unknown field `json_path`, expected `field_id`");
    // The array form is accepted by position but must have exactly two elements.
    EXPECT_EQ(read(read_json_source, R"(["f"])"),
              "invalid length 1, expected struct variant BindingSource::Json with 2 elements");
    // A literal may hold nested JSON, not just a single value.
    EXPECT_EQ(read(read_literal_source, R"({"value":[1.50]})"), "ok");
}

}  // namespace
}  // namespace zevadev::model
