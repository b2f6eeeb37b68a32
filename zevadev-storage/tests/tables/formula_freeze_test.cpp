/*
 * Tests turning a formula column into stored values, either in place with
 * convert_formula_to_stored or as a copy next to it with duplicate_formula_as_stored. The
 * fixture's records hold no value for the formula, so one found there afterwards was computed and
 * written by the command. Around that, the tests follow the column order in the table and its
 * views, the commit note and the entries queued for sync, which needs switching on before the
 * command runs. The choice of the stored type is tested apart, without a store, through
 * stored_type_for_formula.
 */
#include "zevadev/storage/tables/formula_freeze.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/storage/tables/cell_update.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/view_columns.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::FieldType;
using model::StorageError;
using testing::EncryptedStore;
using testing::one;
using testing::rows;
using Rows = std::vector<std::vector<std::string>>;

// The expression is the same for each caller; only the declared result and the format vary. That
// lets a test tell a type taken from the declaration from one worked out from the expression.
model::FormulaDefinition doubled(std::optional<model::FormulaResultType> result,
                                 std::optional<model::FormulaFormat> format = {}) {
    model::FormulaDefinition d;
    d.expression = "{field_amount} * 2";
    d.referenced_field_ids = {"field_amount"};
    d.result_type = result;
    d.format = std::move(format);
    return d;
}

// Name, Amount, Total = Amount * 2, Note; two records, the second without an amount.
class FormulaFreeze : public ::testing::Test {
public:
    void SetUp() override {
        model::NumberFormat euro;
        euro.currency = "EUR";
        table =
            testing::make_table(s.store(), "Orders",
                                {Field{"field_amount", "amount", "Amount", FieldType::number()},
                                 Field{"field_total", "total", "Total",
                                       FieldType::formula(doubled(model::FormulaResultType::Number,
                                                                  model::FormulaFormat{euro}))},
                                 Field{"field_note", "note", "Note", FieldType::text()}});
        // Doubling gives 20 for this record. The next one has no amount, so its result must stay
        // empty rather than become 0.
        first = add_row(s.store(), table.id, {{"field_amount", CellValue::number(10)}}).value();
        second = add_row(s.store(), table.id, {}).value();
    }
    // A missing key and a stored null both read as 'NULL'. The field id goes into the JSON path
    // without quotes, so it must not contain a dot or a bracket.
    std::string cell(const std::string& record, const std::string& field) {
        return one(s.db(), "SELECT coalesce(json_extract(fields, '$." + field +
                               "'), 'NULL') FROM local_record_data WHERE record_id = '" + record +
                               "'");
    }
    // There is no filter on the table, so this works only while the store holds a single table.
    Rows field_order() {
        return rows(s.db(), "SELECT label, position FROM local_fields ORDER BY position");
    }
    EncryptedStore s;
    TableDefinition table;
    std::string first, second;
};

TEST_F(FormulaFreeze, ConvertTurnsTheFormulaIntoAStoredFieldOfItsResultType) {
    testing::enable_sync(s.db());
    auto converted = convert_formula_to_stored(s.store(), table.id, "field_total");
    ASSERT_TRUE(converted) << converted.error();
    s.reopen();
    auto fields = load_table_fields(s.db(), table.id).value();
    ASSERT_EQ(fields[2].id, "field_total");
    EXPECT_EQ(fields[2].label, "Total");
    // The kind is asserted first because the next line reads the number format, which belongs to a
    // Number field.
    ASSERT_EQ(fields[2].field_type.kind(), FieldType::Kind::Number);
    EXPECT_EQ(fields[2].field_type.number_format().currency, "EUR");
    // A number cell holds a real, which SQLite prints as "20.0"; a text copy of the same value
    // reads "20".
    EXPECT_EQ(cell(first, "field_total"), "20.0");
    EXPECT_EQ(cell(second, "field_total"), "NULL");
    // The note joins label, old kind and new kind, and the trailing 1 is the number of cells
    // written: the record without an amount is not counted.
    EXPECT_EQ(one(s.db(),
                  "SELECT json_extract(summary_json, '$.note') || ' ' || "
                  "json_extract(summary_json, '$.cells_updated') FROM commits WHERE id = '" +
                      converted->commit_id + "'"),
              "Total|formula|number 1");
    // A frozen formula sends its new definition, never a conversion, and only the cells it got.
    EXPECT_EQ(rows(s.db(),
                   "SELECT json_extract(payload_json, '$.payload.kind') FROM sync_outbox "
                   "WHERE id LIKE '" +
                       converted->commit_id + "%' ORDER BY rowid"),
              (Rows{{"upsert_field"}, {"upsert_cells"}}));
}

TEST_F(FormulaFreeze, RefusedConversions) {
    struct Case {
        const char* name;
        std::string table_id, field_id;
        StorageError error;
    };
    // A blank table id has an error of its own, empty_value. An unknown table is reported as an
    // invalid field, because the conversion looks for the field within the table.
    const Case cases[] = {
        {"blank table", "  ", "field_total", StorageError::empty_value("table")},
        {"not a formula", table.id, "field_note", StorageError::invalid_value("formula field")},
        {"no such field", table.id, "field_none", StorageError::invalid_value("field")},
        {"no such table", "table_none", "field_total", StorageError::invalid_value("field")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert_formula_to_stored(s.store(), c.table_id, c.field_id).error(), c.error);
    }
    // Unlike the conversion, the duplicate command reports the unknown table as the table.
    EXPECT_EQ(
        duplicate_formula_as_stored(s.store(), "table_none", "field_total", kStoredText).error(),
        StorageError::invalid_value("table"));
    // After all the refusals the cell is still empty, so none of them wrote a value.
    EXPECT_EQ(cell(first, "field_total"), "NULL");
}

TEST_F(FormulaFreeze, DuplicateSitsRightAfterTheFormulaInEveryViewsOwnOrder) {
    // "Total 2" is taken, so the copy is "Total 3".
    testing::exec(s.db(), "UPDATE local_fields SET label = 'Total 2' WHERE id = 'field_note'");
    // create_view takes a commit that already exists, so one is prepared for it first.
    auto commit = prepare_desktop_commit(s.store(), false, "View", CommitKind::view_changed,
                                         {{table.id}, {}, {}, {}, {}}, {}, false)
                      .value();
    auto view = create_view(s.store(), s.store().workspace_id(), table.id, "Mine", commit).value();
    // The second view shows Total first and Name last.
    const std::string view_id = view.id;
    // The new view's rows are deleted and written again as Total, Note, Amount, Name. If its order
    // matched the default view, the test could not tell whether the copy is placed separately in
    // each view.
    testing::exec(
        s.db(), "DELETE FROM local_view_columns WHERE view_id = '" + view_id +
                    "';"
                    "INSERT INTO local_view_columns (table_id, view_id, field_id, width_px, "
                    "visible, position, updated_at_utc_ms) VALUES "
                    "('" +
                    table.id + "', '" + view_id +
                    "', 'field_total', 100, 1, 0, 1), "
                    "('" +
                    table.id + "', '" + view_id +
                    "', 'field_note', 100, 1, 1, 1), "
                    "('" +
                    table.id + "', '" + view_id +
                    "', 'field_amount', 100, 1, 2, 1), "
                    "('" +
                    table.id + "', '" + view_id + "', '" + table.fields[0].id + "', 100, 1, 3, 1)");

    auto duplicated = duplicate_formula_as_stored(s.store(), table.id, "field_total", kStoredText);
    ASSERT_TRUE(duplicated) << duplicated.error();
    s.reopen();
    // The stored position follows the view the table opens with (the new one): right after
    // Total there, its second column.
    EXPECT_EQ(
        field_order(),
        (Rows{{"Name", "0"}, {"Total 3", "1"}, {"Amount", "2"}, {"Total", "3"}, {"Total 2", "4"}}));
    // View columns hold field ids only; the join brings in the labels, so the expected orders can
    // be read as text.
    auto column_order = [&](const std::string& id) {
        return rows(s.db(),
                    "SELECT f.label FROM local_view_columns c JOIN local_fields f ON "
                    "f.id = c.field_id AND f.table_id = c.table_id WHERE c.view_id = '" +
                        id + "' ORDER BY c.position");
    };
    // Total is at 2 in this view, so the copy goes to 3 and the note column moves on to 4.
    EXPECT_EQ(column_order(default_view_id(table.id)),
              (Rows{{"Name"}, {"Amount"}, {"Total"}, {"Total 3"}, {"Total 2"}}));
    // Here Total is at 0, so the copy goes to 1 and the three columns behind it move up by one.
    EXPECT_EQ(column_order(view_id),
              (Rows{{"Total"}, {"Total 3"}, {"Total 2"}, {"Amount"}, {"Name"}}));
    // Text copies numbers in their shortest decimal form; the formula stays as it was.
    EXPECT_EQ(cell(first, duplicated->field_id), "20");
    EXPECT_EQ(cell(second, duplicated->field_id), "NULL");
    // The formula is now at index 3 and no longer at 2, because the copy took stored position 1
    // ahead of it.
    EXPECT_EQ(load_table_fields(s.db(), table.id).value()[3].field_type.kind(),
              FieldType::Kind::Formula);
    EXPECT_EQ(one(s.db(), "SELECT json_extract(summary_json, '$.note') FROM commits WHERE id = '" +
                              duplicated->commit_id + "'"),
              "Total 3|text");
}

TEST_F(FormulaFreeze, DuplicateQueuesTheFieldTheMovedFieldsAndTheFilledCells) {
    testing::enable_sync(s.db(), "local_cache");
    auto duplicated = duplicate_formula_as_stored(s.store(), table.id, "field_total", 0);
    ASSERT_TRUE(duplicated) << duplicated.error();
    // Name, Amount, Total and Note start at 0 to 3. The copy takes 3 and pushes the note column to
    // 4, so these two fields are queued; Amount and Total keep their places and are not. The query
    // has no commit filter and relies on sync being off during SetUp.
    EXPECT_EQ(rows(s.db(),
                   "SELECT json_extract(payload_json, '$.payload.kind'), "
                   "coalesce(json_extract(payload_json, '$.payload.field_id'), ''), "
                   "coalesce(json_extract(payload_json, '$.payload.position'), '') "
                   "FROM sync_outbox ORDER BY rowid"),
              (Rows{{"upsert_field", duplicated->field_id, "3"},
                    {"upsert_field", "field_note", "4"},
                    {"upsert_cells", "", ""}}));
    // Kind 0 gives a number column here, hence "20.0", not the "20" of a text copy.
    EXPECT_EQ(cell(first, duplicated->field_id), "20.0");
}

TEST(StoredTypeForFormula, KindsAndDeclaredResults) {
    model::NumberFormat euro;
    euro.currency = "EUR";
    model::DateOptions with_time;
    with_time.include_time = true;
    model::DateOptions date_only;
    // An undeclared result has to be worked out from the expression, which needs the type of the
    // field it reads.
    const std::vector<Field> fields{Field{"field_amount", "amount", "Amount", FieldType::number()}};
    struct Case {
        const char* name;
        model::FormulaDefinition definition;
        StoredKind kind;
        FieldType expected;
    };
    // The expression yields a number in each case, so the date and boolean results show that a
    // declared type, or an explicit kind, outweighs it. In the last case kind 1 falls back to
    // number and still takes the euro format, although no result type is declared.
    const Case cases[] = {
        {"declared number keeps its format", doubled(model::FormulaResultType::Number, {{euro}}),
         kStoredAutomatic, FieldType::number(euro)},
        {"declared date with a date-and-time format",
         doubled(model::FormulaResultType::Date, {{with_time}}), kStoredAutomatic,
         FieldType::date(with_time)},
        {"undeclared number", doubled(std::nullopt), kStoredAutomatic, FieldType::number()},
        {"explicit date and time", doubled(std::nullopt), kStoredDateTime,
         FieldType::date(with_time)},
        {"explicit date", doubled(std::nullopt), kStoredDate, FieldType::date(date_only)},
        {"explicit boolean", doubled(std::nullopt), kStoredBoolean, FieldType::boolean()},
        {"any other byte is number", doubled(std::nullopt, {{euro}}), 1, FieldType::number(euro)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stored_type_for_formula(c.definition, fields, c.kind), c.expected);
    }
}

}  // namespace
}  // namespace zevadev::storage
