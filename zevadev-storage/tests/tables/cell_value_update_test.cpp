/*
 * Checks that update_cell_value stores a ready-made CellValue in a record without converting it,
 * and that refused writes leave the record alone. One test runs both halves in order: two accepted
 * writes fill the record, a reopen proves that they reached the database, then a table of bad
 * calls aims at the same store. The last query expects the same JSON as the first, so the accepted
 * writes are the baseline for the refusals.
 */
#include "zevadev/storage/tables/cell_value_update.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "table_store_fixture.hpp"
#include "zevadev/storage/tables/row_commands.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::FieldType;
using model::StorageError;
using testing::one;

TEST(UpdateCellValue, StoresTheValueAsGivenWithItsCommit) {
    testing::EncryptedStore s;
    auto table = testing::make_table(s.store(), "T",
                                     {Field{"field_n", "n", "N", FieldType::number()},
                                      Field{"field_d", "d", "D", FieldType::date()}});
    // The record starts without cells, so the JSON read later holds just the two values written
    // below.
    auto record = add_row(s.store(), table.id, {}).value();
    auto done = update_cell_value(s.store(), record, "field_n", CellValue::number(2.5));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->table_id, table.id);
    ASSERT_TRUE(update_cell_value(s.store(), record, "field_d", CellValue::date(86'400'000)));
    s.reopen();
    EXPECT_EQ(
        one(s.db(), "SELECT fields FROM local_record_data WHERE record_id = '" + record + "'"),
        "{\"field_n\":2.5,\"field_d\":86400000}");
    // A second write has followed by now, so the id returned by the first one must still lead to
    // its own commit.
    EXPECT_EQ(one(s.db(), "SELECT message FROM commits WHERE id = '" + done->commit_id + "'"),
              "Update cell");

    struct Case {
        const char* name;
        std::string record_id, field_id;
        CellValue value;
        std::optional<StorageError> expected;  // none: the field's own check refuses
    };
    // One byte past kMaxCellTextBytes is the shortest text that must be refused. The last two rows
    // name no error value, so for them the test asks just that the write fails.
    const Case cases[] = {
        {"bad record id", "rec-1", "field_n", CellValue::number(1),
         StorageError::invalid_value("record")},
        {"unknown record", "rec_none", "field_n", CellValue::number(1),
         StorageError::invalid_value("record")},
        {"unknown field", record, "field_none", CellValue::number(1),
         StorageError::invalid_value("field")},
        {"text over the limit", record, table.fields[0].id,
         CellValue::text(std::string(model::kMaxCellTextBytes + 1, 'x')),
         StorageError::invalid_value("cell value")},
        {"text into a number", record, "field_n", CellValue::text("many"), std::nullopt},
        {"not a number", record, "field_n", CellValue::number(std::nan("")), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto failed = update_cell_value(s.store(), c.record_id, c.field_id, c.value);
        ASSERT_FALSE(failed);
        if (c.expected) {
            EXPECT_EQ(failed.error(), *c.expected) << failed.error();
        }
    }
    EXPECT_EQ(
        one(s.db(), "SELECT fields FROM local_record_data WHERE record_id = '" + record + "'"),
        "{\"field_n\":2.5,\"field_d\":86400000}");
}

}  // namespace
}  // namespace zevadev::storage
