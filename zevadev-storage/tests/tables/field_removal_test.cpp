/*
 * Checks renaming and deleting columns against an encrypted store, including what those changes do
 * to views, stored cells and the sync outbox. The fixture builds a table with a formula field and
 * one record, and its helpers read positions and cells back with SQL so that tests can compare
 * whole rows. Deletion is refused when a remaining formula reads the field or a kit owns it;
 * otherwise it closes the gaps in the table and in its views. Tests that inspect the outbox enable
 * sync before making their changes.
 */
#include "zevadev/storage/tables/field_removal.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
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

// Builds a formula such as "{field_a} + 1". The field is named in the expression and again in
// referenced_field_ids, and the two have to agree for the definition to describe one reader of
// that field.
model::FormulaDefinition reads(const std::string& field_id) {
    model::FormulaDefinition d;
    d.expression = "{" + field_id + "} + 1";
    d.referenced_field_ids = {field_id};
    return d;
}

// Name, A, B, C (numbers) and Sum = A + 1; one record holding A, B and C.
class FieldRemoval : public ::testing::Test {
public:
    void SetUp() override {
        table = testing::make_table(
            s.store(), "T",
            {Field{"field_a", "a", "A", FieldType::number()},
             Field{"field_b", "b", "B", FieldType::number()},
             Field{"field_c", "c", "C", FieldType::number()},
             Field{"field_sum", "sum", "Sum", FieldType::formula(reads("field_a"))}});
        // Sum gets no value because it is computed from A. The stored cells therefore hold A, B
        // and C alone, which the later JSON comparisons rely on.
        record = add_row(s.store(), table.id,
                         {{"field_a", CellValue::number(1)},
                          {"field_b", CellValue::number(2)},
                          {"field_c", CellValue::number(3)}})
                     .value();
    }
    // Filters by table because local_fields holds the fields of all tables, and DeleteLimits
    // creates a second one.
    Rows field_order() {
        return rows(s.db(), "SELECT id, position FROM local_fields WHERE table_id = '" + table.id +
                                "' ORDER BY position");
    }
    Rows view_order(const std::string& view_id) {
        return rows(s.db(), "SELECT field_id, position FROM local_view_columns WHERE view_id = '" +
                                view_id + "' ORDER BY position");
    }
    // Returns the record's cells as raw JSON text, so comparisons depend on key order and on
    // numbers being written like 1.0.
    std::string cells() {
        return one(s.db(),
                   "SELECT fields FROM local_record_data WHERE record_id = '" + record + "'");
    }
    EncryptedStore s;
    TableDefinition table;
    std::string record;
};

TEST_F(FieldRemoval, RenameMakesTheLabelUniqueAmongTheOtherFields) {
    // Comes before the renames so that they are queued in sync_outbox, which is checked below.
    testing::enable_sync(s.db());
    // The label is trimmed to "a" and then clashes with field_a's "A", because case does not
    // count. It is stored as "a 2".
    ASSERT_EQ(rename_column(s.store(), table.id, "field_b", " a ").value(), "field_b");
    EXPECT_EQ(one(s.db(), "SELECT label FROM local_fields WHERE id = 'field_b'"), "a 2");
    // A field's own label is left out of the uniqueness check: "A" becomes "a" without a suffix,
    // and "a 2" on field_b is a different label.
    ASSERT_TRUE(rename_column(s.store(), table.id, "field_a", "a"));
    EXPECT_EQ(one(s.db(), "SELECT label FROM local_fields WHERE id = 'field_a'"), "a");
    // The outbox carries the label as finally stored, not the one requested, so other devices
    // receive "a 2" and not " a ".
    EXPECT_EQ(one(s.db(),
                  "SELECT group_concat(json_extract(payload_json, '$.payload.label'), "
                  "',') FROM sync_outbox"),
              "a 2,a");

    struct Case {
        const char* name;
        std::string table_id, field_id, label;
        StorageError error;
    };
    // The last case uses an id that belongs to no table, and the error names the table, not the
    // field.
    const Case cases[] = {
        {"label too long", table.id, "field_a", std::string(81, 'x'),
         StorageError::invalid_value("field label")},
        {"blank label", table.id, "field_a", "  ", StorageError::invalid_value("field label")},
        {"no such field", table.id, "field_none", "X", StorageError::invalid_value("field")},
        {"bad table id", "t-1", "field_a", "X", StorageError::invalid_value("table")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rename_column(s.store(), c.table_id, c.field_id, c.label).error(), c.error);
    }
}

TEST_F(FieldRemoval, DeletingClosesEachViewsColumnsByItsOwnOrder) {
    auto commit = prepare_desktop_commit(s.store(), false, "View", CommitKind::view_changed,
                                         {{table.id}, {}, {}, {}, {}}, {}, false)
                      .value();
    auto view = create_view(s.store(), s.store().workspace_id(), table.id, "Reversed", commit);
    ASSERT_TRUE(view) << view.error();
    // The second view shows the columns in reverse: Sum, C, B, A, Name.
    const std::string name_id = table.fields[0].id;
    // Drops the columns the view was created with, so the reversed ones can be inserted without
    // duplicates.
    testing::exec(s.db(), "DELETE FROM local_view_columns WHERE view_id = '" + view->id + "'");
    int position = 0;
    // name_id goes in through c_str() because a braced list in a range-for needs one element type,
    // here const char*. The string outlives the loop, so the pointer stays valid.
    for (const std::string id : {"field_sum", "field_c", "field_b", "field_a", name_id.c_str()}) {
        testing::exec(s.db(),
                      "INSERT INTO local_view_columns (table_id, view_id, field_id, "
                      "width_px, visible, position, updated_at_utc_ms) VALUES ('" +
                          table.id + "', '" + view->id + "', '" + id + "', 100, 1, " +
                          std::to_string(position++) + ", 1)");
    }
    // field_b sits at 2 in both orders, but different columns follow it. In the table C and Sum
    // move up, while in the reversed view A goes from 3 to 2 and Name from 4 to 3. Shifting the
    // view by table order would move the wrong columns.
    ASSERT_EQ(delete_column(s.store(), table.id, "field_b").value(), "field_b");
    // Reopens the store so that the following checks prove the result was written and survives a
    // restart.
    s.reopen();
    EXPECT_EQ(field_order(),
              (Rows{{name_id, "0"}, {"field_a", "1"}, {"field_c", "2"}, {"field_sum", "3"}}));
    EXPECT_EQ(view_order(default_view_id(table.id)),
              (Rows{{name_id, "0"}, {"field_a", "1"}, {"field_c", "2"}, {"field_sum", "3"}}));
    EXPECT_EQ(view_order(view->id),
              (Rows{{"field_sum", "0"}, {"field_c", "1"}, {"field_a", "2"}, {name_id, "3"}}));
    // The deleted field's value is also removed from the record, not just its column.
    EXPECT_EQ(cells(), R"({"field_a":1.0,"field_c":3.0})");
}

TEST_F(FieldRemoval, DeleteSeveralLeavesDensePositions) {
    testing::enable_sync(s.db());
    // field_sum reads field_a, which is allowed here because both go in the same call. The two
    // survivors are renumbered to 0 and 1, so field_b drops from 2 to 1.
    auto deleted = delete_columns(s.store(), table.id, {"field_a", "field_c", "field_sum"});
    ASSERT_TRUE(deleted) << deleted.error();
    s.reopen();
    EXPECT_EQ(field_order(), (Rows{{table.fields[0].id, "0"}, {"field_b", "1"}}));
    EXPECT_EQ(cells(), R"({"field_b":2.0})");
    // On success delete_columns returns an id that prefixes the queued operations, whereas
    // delete_column returns the field's id. There is one operation per field, in the order the ids
    // were given.
    EXPECT_EQ(rows(s.db(),
                   "SELECT id, json_extract(payload_json, '$.payload.field_id') FROM "
                   "sync_outbox ORDER BY rowid"),
              (Rows{{*deleted + "_op0", "field_a"},
                    {*deleted + "_op1", "field_c"},
                    {*deleted + "_op2", "field_sum"}}));
    // The operations form a chain: the third names the second as its parent, so a receiver can
    // apply them in sequence.
    EXPECT_EQ(one(s.db(),
                  "SELECT json_extract(payload_json, '$.parent_commit_id') FROM "
                  "sync_outbox WHERE id = '" +
                      *deleted + "_op2'"),
              *deleted + "_op1");
}

// A formula has no stored cell, so deleting it must leave the record's JSON identical.
TEST_F(FieldRemoval, AFormulaFieldGoesWithoutTouchingTheCells) {
    const std::string before = cells();
    ASSERT_TRUE(delete_column(s.store(), table.id, "field_sum"));
    EXPECT_EQ(cells(), before);
}

TEST_F(FieldRemoval, ReadersGuardTheFieldsTheyRead) {
    // Sum is computed from field_a and would lose its input. The error lists the reader by id and
    // label, so a caller can say what blocks the deletion.
    auto in_use = delete_column(s.store(), table.id, "field_a");
    ASSERT_FALSE(in_use);
    EXPECT_EQ(in_use.error(), StorageError::field_in_use({model::ErrorColumn{"field_sum", "Sum"}}));
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_fields WHERE id = 'field_a'"), "1");
    // Deleted together with its reader, the field goes.
    EXPECT_TRUE(delete_columns(s.store(), table.id, {"field_a", "field_sum"}));

    // Nothing reads field_b, so ownership by the kit is the one reason for this refusal.
    testing::attach_kit(s.db(), s.store().workspace_id(), table.id, "field_b", "Outreach");
    auto owned = delete_column(s.store(), table.id, "field_b");
    ASSERT_FALSE(owned);
    EXPECT_EQ(owned.error().kind(), model::StorageErrorKind::Kit);
    EXPECT_STREQ(owned.error().kit().reason, kKitFieldSentence);
}

TEST_F(FieldRemoval, AKitReadingTheFieldWinsOverOtherReaders) {
    // The commit has to name field_kit_sum in its scope and be of kind field_added, or
    // insert_field_at refuses it.
    auto commit = prepare_desktop_commit(s.store(), false, "Add", CommitKind::field_added,
                                         {{table.id}, {"field_kit_sum"}, {}, {}, {}}, {}, false)
                      .value();
    // Position 5 appends after the five fields at 0 to 4. field_a now has two readers: the
    // ordinary Sum and this one, which the kit takes over below.
    ASSERT_TRUE(insert_field_at(
        s.store(), s.store().workspace_id(), table.id,
        Field{"field_kit_sum", "kit_sum", "Kit sum", FieldType::formula(reads("field_a"))}, 5,
        commit));
    testing::attach_kit(s.db(), s.store().workspace_id(), table.id, "field_kit_sum", "Outreach");
    auto refused = delete_column(s.store(), table.id, "field_a");
    ASSERT_FALSE(refused);
    // Both readers block the deletion, but the kit's error is reported instead of field_in_use,
    // and it carries the kit name given to attach_kit.
    EXPECT_EQ(refused.error(), StorageError::kit(kKitReaderSentence, "Outreach"));
}

TEST_F(FieldRemoval, DeleteLimits) {
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        StorageError error;
    };
    // The twenty-one ids are all the same, yet the error is "fields" and not the "field" given for
    // repeats, so the count is checked first. Deleting all five is refused because a table must
    // keep a field.
    const Case cases[] = {
        {"none", {}, StorageError::invalid_value("fields")},
        {"twenty-one", std::vector<std::string>(21, "field_a"),
         StorageError::invalid_value("fields")},
        {"repeated", {"field_b", "field_b"}, StorageError::invalid_value("field")},
        {"every field",
         {table.fields[0].id, "field_a", "field_b", "field_c", "field_sum"},
         StorageError::invalid_value("fields")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(delete_columns(s.store(), table.id, c.ids).error(), c.error);
    }
    // A table's sole field is protected in the single-field call too, but there the error names
    // "field" instead of "fields".
    auto single = testing::make_table(s.store(), "Single");
    EXPECT_EQ(delete_column(s.store(), single.id, single.fields[0].id).error(),
              StorageError::invalid_value("field"));
    // The first table still has its five fields, so the refused calls removed nothing.
    EXPECT_EQ(field_order().size(), 5u);
}

TEST_F(FieldRemoval, ViewsLoseTheConditionsAndSortsOfTheDeletedField) {
    testing::enable_sync(s.db());
    // Writes the view's filter and sort directly: two conditions, on field_b and field_c, and a
    // single sort key on field_b.
    testing::exec(s.db(),
                  "UPDATE local_table_views SET filter_json = '{\"root\":{\"combinator\":\"and\","
                  "\"items\":[{\"field_id\":\"field_b\",\"operator\":\"eq\",\"value\":{\"kind\":"
                  "\"number\",\"value\":2}},{\"field_id\":\"field_c\",\"operator\":\"eq\","
                  "\"value\":{\"kind\":\"number\",\"value\":3}}]}}', sort_json = "
                  "'{\"keys\":[{\"field_id\":\"field_b\",\"direction\":\"asc\"}]}' WHERE id = '" +
                      default_view_id(table.id) + "'");
    auto deleted = delete_column(s.store(), table.id, "field_b");
    ASSERT_TRUE(deleted) << deleted.error();
    // Reading the filter through the query parser also shows that what is left is still a valid
    // filter, with field_c's condition intact.
    auto filter = query::parse_filter_spec_json(
                      one(s.db(), "SELECT filter_json FROM local_table_views WHERE id = '" +
                                      default_view_id(table.id) + "'"))
                      .value();
    // Guards the index below, which would read past the end if both conditions had been dropped.
    ASSERT_EQ(filter.root.conditions.size(), 1u);
    EXPECT_EQ(filter.root.conditions[0].field_id, "field_c");
    EXPECT_EQ(one(s.db(),
                  "SELECT json_extract(sort_json, '$.keys') FROM local_table_views "
                  "WHERE id = '" +
                      default_view_id(table.id) + "'"),
              "[]");
    // Filter and sort both changed, but the view is queued for sync once and not once per change.
    EXPECT_EQ(one(s.db(),
                  "SELECT count(*) FROM sync_outbox WHERE "
                  "json_extract(payload_json, '$.payload.kind') = 'upsert_view'"),
              "1");
}

}  // namespace
}  // namespace zevadev::storage
