/*
 * Checks turning one value inside a JSON cell into a column of its own. A plan reads the value at
 * a path in a sample record and reports the column type and a sample text without writing; the
 * promote command checks the same item and then adds a formula column that looks the path up. The
 * tests run against a real store holding one table, with a filled and an empty JSON cell.
 */
#include "zevadev/desktop_runtime/command/promote_columns.hpp"

#include <gtest/gtest.h>

#include "command/command_test_support.hpp"
#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/storage/statement.hpp"
#include "zevadev/storage/tables/cell_update.hpp"
#include "zevadev/storage/tables/column_commands.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::desktop_runtime {
namespace {

// Gives each test a fresh store with a Payload column of JSON and a Notes column of text after it.
// Notes matters for order: a column placed at the end of the table would land behind it, so the
// tests can tell "after the source" from "last".
class PromoteColumns : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.writer = testing::make_guarded_store();
        access.fields.subject = "user_alice";
        table_id = storage::create_table(store(), std::string("Leads")).value();
        payload =
            storage::add_column(store(), table_id, std::string("Payload"), model::FieldType::json())
                .value()
                .id;
        notes =
            storage::add_column(store(), table_id, std::string("Notes"), model::FieldType::text())
                .value()
                .id;
        // 130 characters is longer than the 120 a sample shows, so the "/long" value exercises the
        // shortening.
        const std::string long_text(130, 'x');
        // The row is created with just a note; the JSON goes in through update_cell below, as text
        // that the store parses.
        auto added = storage::add_row(store(), table_id, {{notes, model::CellValue::text("n")}});
        ASSERT_TRUE(added.has_value()) << added.error().display();
        record = *added;
        auto written = storage::update_cell(
            store(), record, payload,
            model::CellInput::json_text(R"({"company": {"name": "Acme"}, "staff": 12,)"
                                        R"( "active": true, "tags": ["a", "b"],)"
                                        R"( "gone": null, "long": ")" +
                                        long_text + R"("})"));
        ASSERT_TRUE(written.has_value()) << written.error().display();
        // This row has a note but no payload, so its source cell is empty while the record itself
        // exists. That keeps "invalid cell" apart from "invalid record" in the refusal test.
        auto empty = storage::add_row(store(), table_id, {{notes, model::CellValue::text("m")}});
        ASSERT_TRUE(empty.has_value()) << empty.error().display();
        empty_record = *empty;
    }
    const storage::StoreHandle& store() { return workspace.writer->writer; }
    // Loads the table again on each call, so a comparison after a command sees what was stored and
    // not an earlier copy.
    std::vector<model::Field> fields() {
        return storage::load_table(store(), table_id).value()->fields;
    }
    std::string newest_commit() {
        auto st = storage::Statement::prepare(
                      store().connection(),
                      "SELECT message || '|' || actor_id FROM commits ORDER BY rowid "
                      "DESC LIMIT 1")
                      .value();
        return st.step().value_or(false) ? st.text(0) : "<none>";
    }
    // Builds an item that is valid apart from the path and label given, aimed at the record with
    // the filled payload.
    PromoteItem item(std::string path, std::string label = "Company") {
        return PromoteItem{table_id, payload, "", std::move(path), std::move(label), record};
    }

    OpenWorkspace workspace;
    AccessState access;
    std::string table_id, payload, notes, record, empty_record;
};

TEST_F(PromoteColumns, ThePlanTypesTheColumnAfterItsSample) {
    struct Case {
        const char* path;
        model::FieldType::Kind kind;
        std::string sample;
    };
    // Scalars and text appear bare in the sample, while arrays and objects appear as compact JSON:
    // the stored ["a", "b"] loses its space. The 130 x's are cut to 120 and followed by an
    // ellipsis character.
    const std::vector<Case> cases = {
        {"/company/name", model::FieldType::Kind::Text, "Acme"},
        {"/staff", model::FieldType::Kind::Number, "12"},
        {"/active", model::FieldType::Kind::Boolean, "true"},
        {"/tags", model::FieldType::Kind::Json, R"(["a","b"])"},
        {"/company", model::FieldType::Kind::Json, R"({"name":"Acme"})"},
        {"/long", model::FieldType::Kind::Text, std::string(120, 'x') + "\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto plan = plan_promote_columns_command(workspace, access, item(c.path));
        ASSERT_TRUE(plan.has_value()) << plan.error().display();
        EXPECT_EQ(plan->field_type.kind(), c.kind);
        EXPECT_EQ(plan->samples, std::vector<std::string>{c.sample});
    }
    // Three is the column that came with the new table plus Payload and Notes.
    EXPECT_EQ(fields().size(), 3u) << "a plan writes nothing";
}

TEST_F(PromoteColumns, UnpromotableValuesAndBadItemsAreRefused) {
    struct Case {
        const char* name;
        PromoteItem item;
        const char* error;
    };
    // Starts from an item that would be accepted and changes one thing, so the expected error can
    // come from that change alone.
    auto with = [&](auto change) {
        PromoteItem i = item("/company/name");
        change(i);
        return i;
    };
    // A missing key and a path without its leading slash share one error, but a path that leads to
    // null has a different one: the path is good and the value gives no type to choose. The label
    // row uses 81 characters, one over the limit.
    const std::vector<Case> cases = {
        {"a path that names nothing", item("/company/city"), "invalid json path"},
        {"a malformed path", item("company"), "invalid json path"},
        {"a null value", item("/gone"), "invalid promote path value"},
        {"an empty cell", with([&](PromoteItem& i) { i.record_id = empty_record; }),
         "invalid cell"},
        {"a record that does not exist", with([](PromoteItem& i) { i.record_id = "record_x"; }),
         "invalid record"},
        {"no record at all", with([](PromoteItem& i) { i.record_id = " "; }), "invalid record"},
        {"an attempt that is not stored", with([](PromoteItem& i) { i.attempt_id = "attempt_1"; }),
         "invalid attempt id"},
        {"a label over 80 bytes", item("/staff", std::string(81, 'L')), "invalid field label"},
        {"a source that is no field", with([](PromoteItem& i) { i.source_field_id = "field_x"; }),
         "invalid source field"},
        {"a table that does not exist", with([](PromoteItem& i) { i.table_id = "table_x"; }),
         "invalid table"},
        {"a table id with a quote", with([](PromoteItem& i) { i.table_id = "t'"; }),
         "invalid table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The plan and the command must refuse with the same text, so a caller that plans first
        // learns of the same problem the command would report.
        auto plan = plan_promote_columns_command(workspace, access, c.item);
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error().display(), c.error);
        auto promoted = promote_json_path_command(workspace, access, c.item);
        ASSERT_FALSE(promoted.has_value());
        EXPECT_EQ(promoted.error().display(), c.error);
    }
    EXPECT_EQ(fields().size(), 3u);
}

TEST_F(PromoteColumns, PromoteAddsALookupRightAfterTheSourceInOneCommit) {
    auto added = promote_json_path_command(workspace, access, item("/company/name", "Company"));
    ASSERT_TRUE(added.has_value()) << added.error().display();
    const auto now = fields();
    ASSERT_EQ(now.size(), 4u);
    // Index 0 is the column that came with the table and index 1 is Payload, so the new column
    // takes index 2 and pushes Notes to 3.
    EXPECT_EQ(now[2].id, added->id) << "placed after the source, before Notes";
    EXPECT_EQ(now[3].id, notes);
    EXPECT_EQ(now[2].label, "Company");
    const auto& formula = now[2].field_type.formula_definition();
    // The formula names its source by field id in braces, not by label, and the same id must be
    // listed among the referenced fields. The result type is Text because the sampled value is
    // "Acme".
    EXPECT_EQ(formula.expression, "JSON_LOOKUP({" + payload + "}, \"/company/name\")");
    EXPECT_EQ(formula.referenced_field_ids, std::vector<std::string>{payload});
    EXPECT_EQ(formula.result_type, model::FormulaResultType::Text);
    // The actor is the subject that SetUp put into the access state.
    EXPECT_EQ(newest_commit(), "Add column|user_alice");

    // A second column of the same name gets a key of its own; a JSON value has no result type.
    auto again = promote_json_path_command(workspace, access, item("/tags", "Company"));
    ASSERT_TRUE(again.has_value()) << again.error().display();
    EXPECT_NE(again->key, added->key);
    EXPECT_FALSE(again->field_type.formula_definition().result_type.has_value());
}

TEST_F(PromoteColumns, EscapedKeysStayEscapedInTheFormula) {
    // Replaces the payload with keys that contain the two characters JSON Pointer reserves. In a
    // path "~1" stands for "/" and "~0" for "~", so "/a~1b" names the key "a/b".
    ASSERT_TRUE(storage::update_cell(store(), record, payload,
                                     model::CellInput::json_text(R"({"a/b": "s", "t~x": "t"})")));
    for (const std::string path : {"/a~1b", "/t~0x"}) {
        SCOPED_TRACE(path);
        auto added = promote_json_path_command(workspace, access, item(path, "Key " + path));
        ASSERT_TRUE(added.has_value()) << added.error().display();
        // The path must enter the formula as given. Unescaped, "/a/b" would mean the key b inside
        // a, and the lookup would miss the value.
        EXPECT_EQ(added->field_type.formula_definition().expression,
                  "JSON_LOOKUP({" + payload + "}, \"" + path + "\")");
    }
}

}  // namespace
}  // namespace zevadev::desktop_runtime
