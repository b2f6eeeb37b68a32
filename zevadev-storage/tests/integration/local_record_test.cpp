/*
 * Reads records back by id through find_local_record from a store that ReadsStore builds with a
 * chosen set of fields. The answer has two layers: an error for a blank id or malformed data, and
 * inside it an optional that is empty when no record has the id. The table's fields decide which
 * stored members become typed cells.
 */
#include "zevadev/storage/integration/local_record.hpp"

#include <gtest/gtest.h>

#include "../reads/reads_fixture.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::StorageErrorKind;

TEST(FindLocalRecord, ReadsOneRecordWithTypedCells) {
    testing::ReadsStore s({testing::field("f_text", model::FieldType::text()),
                           testing::field("f_num", model::FieldType::number())});
    s.add("rec_1", 7, R"({"f_text":"hello","f_num":3,"f_gone":"x"})");
    s.add("rec_2", 8, R"({"f_num":"not a number"})");

    auto found = find_local_record(s.store(), "rec_1");
    ASSERT_TRUE(found.has_value()) << found.error().debug();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->table_id, s.table_id());
    EXPECT_EQ((*found)->position, 7);
    // A member for a field that no longer exists is lost on reading.
    EXPECT_EQ((*found)->cells, (CellMap{{"f_num", CellValue::number(3)}, {"f_text", CellValue::text("hello")}}));

    // A text stored under a number field gives neither a cell nor an error.
    auto wrong_type = find_local_record(s.store(), "rec_2");
    ASSERT_TRUE(wrong_type && *wrong_type);
    EXPECT_TRUE((*wrong_type)->cells.empty());

    auto missing = find_local_record(s.store(), "rec_none");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    // Bound as given: an id with spaces around it names no record.
    auto padded = find_local_record(s.store(), " rec_1");
    ASSERT_TRUE(padded);
    EXPECT_FALSE(*padded);

    auto blank = find_local_record(s.store(), "   ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), model::StorageError::empty_value("record"));
}

TEST(FindLocalRecord, RecordWithoutDataHasNoCells) {
    testing::ReadsStore s({testing::field("f_text", model::FieldType::text())});
    s.add("rec_1", 1);
    // rec_1 itself stays, so the read must give a record without cells, not a missing one.
    testing::exec(s.db(), "DELETE FROM local_record_data");
    auto found = find_local_record(s.store(), "rec_1");
    ASSERT_TRUE(found && *found);
    EXPECT_TRUE((*found)->cells.empty());

    // An array is valid JSON but not an object of fields, so it is refused, while absent data is
    // not.
    s.add("rec_bad", 2, "[]");
    auto bad = find_local_record(s.store(), "rec_bad");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), model::StorageError::invalid_value("record fields"));
}

}  // namespace
}  // namespace zevadev::storage
