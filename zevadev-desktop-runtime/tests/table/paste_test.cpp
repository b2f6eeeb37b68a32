/*
 * Checks pasting in two stages: clipboard text is split into a grid, and the grid is written to
 * records from a start row across a list of fields. The parser tests need no store, while the
 * others run on a TableTestStore and read cells and commits back. Where the reached records matter
 * more than the written values, resolve_paste_targets is called directly. Generated record ids
 * carry their position, so rec_0000001 is row 1 of an unsorted view and expected targets follow
 * from the start row.
 */
#include "zevadev/desktop_runtime/table/paste.hpp"

#include <gtest/gtest.h>

#include "table/table_test_store.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::Field;
using model::FieldType;
using model::StorageError;

TEST(PasteParse, SplitsCellsRowsAndQuotes) {
    struct Case {
        const char* name;
        std::string text;
        PastedGrid grid;
    };
    // A line break ends a row and doesn't open another, so "a\tb\n" is one row, and a second break
    // adds a row with one empty cell. A quote counts only at the start of a cell: x"y keeps it as
    // text. What follows a closing quote joins the cell, so "ab"c becomes abc.
    const Case cases[] = {
        {"one line break", "a\tb\n", {{"a", "b"}}},
        {"two line breaks", "a\tb\n\n", {{"a", "b"}, {""}}},
        {"crlf rows", "a\r\nb\r\n", {{"a"}, {"b"}}},
        {"lone cr kept", "a\rb", {{"a\rb"}}},
        {"quoted tab and line", "\"a\tb\nc\"\td", {{"a\tb\nc", "d"}}},
        {"doubled quotes", "\"say \"\"hi\"\"\"", {{"say \"hi\""}}},
        {"quote inside a cell", "x\"y\t\"", {{"x\"y", ""}}},
        {"text after closing quote", "\"ab\"c\td", {{"abc", "d"}}},
        {"unclosed quote runs to the end", "\"a\tb", {{"a\tb"}}},
        {"empty", "", {}},
        {"only a line break", "\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_pasted_text(c.text), c.grid);
    }
}

class PasteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A computed column can't take pasted values. It sits between two writable fields, so
        // skipping it must not shift the later cells.
        model::FormulaDefinition formula;
        formula.expression = "1 + 1";
        db.create({Field{"fld_score", "score", "Score", FieldType::number()},
                   Field{"fld_calc", "calc", "Calc", FieldType::formula(formula)},
                   Field{"fld_notes", "notes", "Notes", FieldType::text()}});
    }
    // start is the zero-based row in the view and fields gives the target of each pasted column
    // from left to right. The filter is left empty here.
    std::expected<PasteResult, CommandError> paste(std::int64_t start,
                                                   std::vector<std::string> fields,
                                                   std::string text,
                                                   std::vector<query::SortKey> sort = {}) {
        return paste_command(db.workspace, db.access, db.table.id, query::FilterSpec{},
                             std::move(sort), start, std::move(fields), std::move(text));
    }
    // Records from add_records are inserted with plain SQL and make no commit, so this count moves
    // only with the table's creation and successful pastes.
    std::string commits() const {
        return testing::query_text(db.store(), "SELECT count(*) FROM commits");
    }
    testing::TableTestStore db;
};

TEST_F(PasteTest, WritesCellsAsOneCommit) {
    db.add_records(3);
    // Starting at row 1, the two lines land on rec_0000001 and rec_0000002. "extra" is a fourth
    // column with only three fields named, so it is dropped.
    auto pasted = paste(1, {"fld_score", "fld_calc", "fld_notes"},
                        "7\tignored\tfirst\n"
                        "abc\t\tsecond\textra\n");
    ASSERT_TRUE(pasted.has_value()) << pasted.error().display();
    // Two rows of three fields are six cells, less the two formula cells. "abc" still counts among
    // the four, because its cell is written as empty.
    EXPECT_EQ(pasted->cells_written, 4u);  // the formula column is skipped
    EXPECT_EQ(pasted->values_not_fitting, 1u);
    EXPECT_EQ(paste_not_fitting_text(pasted->values_not_fitting),
              "1 value didn't fit its field and was left empty.");
    // The number field stores a floating-point value, so "7" reads back as "7.0".
    EXPECT_EQ(db.cell("rec_0000001", "fld_score"), "7.0");
    EXPECT_EQ(db.cell("rec_0000001", "fld_notes"), "first");
    EXPECT_EQ(db.cell("rec_0000002", "fld_score"), "");  // letters in a number field: empty
    EXPECT_EQ(db.cell("rec_0000002", "fld_notes"), "second");
    EXPECT_EQ(db.cell("rec_0000000", "fld_notes"), "");
    EXPECT_EQ(testing::query_text(db.store(),
                                  "SELECT message || '|' || kind_json FROM commits WHERE "
                                  "id = '" +
                                      pasted->commit_id + "'"),
              "Paste|\"manual_edit_batch\"");
}

TEST_F(PasteTest, RowsBeyondTheViewAndTheLimitAreIgnored) {
    db.add_records(10'000);
    // 6,000 pasted lines reach 5,000 records at most (the targets are what the write covers).
    auto targets =
        resolve_paste_targets(db.store(), db.table.id, query::FilterSpec{}, {}, 0, 6'000);
    ASSERT_TRUE(targets.has_value()) << targets.error().display();
    ASSERT_EQ(targets->size(), 5'000u);
    EXPECT_EQ(targets->back(), "rec_0004999");

    // Row 9,999 is the last of 10,000, so only "x" has a record to go to. The other two lines are
    // dropped without an error and without adding rows.
    auto tail = paste(9'999, {"fld_notes"}, "x\ny\nz\n");
    ASSERT_TRUE(tail.has_value()) << tail.error().display();
    EXPECT_EQ(tail->cells_written, 1u);
    EXPECT_EQ(db.cell("rec_0009999", "fld_notes"), "x");
    EXPECT_EQ(db.cell("rec_0009998", "fld_notes"), "");
}

TEST_F(PasteTest, SortedViewOrderDecidesTheTargets) {
    db.add_records(3);
    // Field 0 is "Name", holding "Name 0" to "Name 2". The start row counts in the sorted view, so
    // row 0 is the record stored last.
    query::SortKey by_name{db.field_id(0), std::nullopt, query::SortDirection::Descending};
    auto pasted = paste(0, {"fld_notes"}, "top\n", {by_name});
    ASSERT_TRUE(pasted.has_value()) << pasted.error().display();
    EXPECT_EQ(db.cell("rec_0000002", "fld_notes"), "top");  // "Name 2" sorts first descending
    EXPECT_EQ(db.cell("rec_0000000", "fld_notes"), "");
}

TEST_F(PasteTest, FilteredTargetsContinueAcrossPages) {
    db.add_records(450);
    // Each generated record has a name, so the filter keeps all 450 but still sends the lookup
    // through the filtered path. Start 100 with 300 rows must then give rec_0000100 to
    // rec_0000399, with no gap or repeat.
    query::FilterSpec named;
    named.root.conditions.push_back(
        query::FilterCondition{db.field_id(0), query::FilterOperator::IsNotEmpty, {}, {}});
    auto targets = resolve_paste_targets(db.store(), db.table.id, named, {}, 100, 300);
    ASSERT_TRUE(targets.has_value()) << targets.error().display();
    ASSERT_EQ(targets->size(), 300u);
    for (std::size_t i = 0; i < targets->size(); ++i) {
        char expected[16];
        // Uses the same seven-digit padding as add_records. The result takes 12 bytes with its
        // terminator, so it fits the buffer.
        std::snprintf(expected, sizeof expected, "rec_%07zu", i + 100);
        ASSERT_EQ((*targets)[i], expected) << i;
    }
}

TEST_F(PasteTest, RefusalsWriteNothing) {
    db.add_records(3);
    struct Case {
        const char* name;
        std::int64_t start;
        std::vector<std::string> fields;
        std::string text;
        StorageError error;
    };
    // The unknown field stands next to a valid one to show that one bad column refuses the whole
    // paste. A paste with no writable column or no cells is an error too, not a success with zero
    // cells.
    const Case cases[] = {
        {"negative start", -1, {"fld_notes"}, "a", StorageError::invalid_value("offset")},
        {"unknown field",
         0,
         {"fld_notes", "fld_nope"},
         "a\tb",
         StorageError::invalid_value("field")},
        {"only a formula column", 0, {"fld_calc"}, "a\nb", StorageError::invalid_value("paste")},
        {"nothing pasted", 0, {"fld_notes"}, "\r\n", StorageError::invalid_value("paste")},
    };
    // Taken after the setup, so the comparison after the loop covers just the four refused pastes.
    const std::string before = commits();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = paste(c.start, c.fields, c.text);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().storage(), c.error);
        EXPECT_EQ(db.cell("rec_0000000", "fld_notes"), "");
    }
    EXPECT_EQ(commits(), before);
}

TEST(PasteCellLimit, TenThousandCellsAtMost) {
    std::vector<Field> fields;
    for (int j = 0; j < 100; ++j) {
        fields.push_back(Field{"fld_c" + std::to_string(j), "c" + std::to_string(j),
                               "C" + std::to_string(j), FieldType::text()});
    }
    testing::TableTestStore db;
    db.create(fields);
    // One record for each pasted line, so a lack of records can't be what brings the cell count
    // down.
    db.add_records(101);
    std::vector<std::string> ids;
    for (const auto& f : fields) ids.push_back(f.id);
    std::string row;
    for (int j = 0; j < 100; ++j) row += (j ? "\tv" : "v") + std::to_string(j);
    std::string text;
    // 101 rows of 100 cells are 10,100, just over the limit of 10,000.
    for (int i = 0; i < 101; ++i) text += row + "\n";

    auto refused = paste_command(db.workspace, db.access, db.table.id, {}, {}, 0, ids, text);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().storage(), StorageError::invalid_value("paste"));
    EXPECT_EQ(db.cell("rec_0000000", "fld_c0"), "");

    // Removes the last row and its line break, leaving 100 x 100 = 10,000 cells, which is exactly
    // the limit and must pass.
    text.resize(text.size() - row.size() - 1);  // 100 rows
    auto accepted = paste_command(db.workspace, db.access, db.table.id, {}, {}, 0, ids, text);
    ASSERT_TRUE(accepted.has_value()) << accepted.error().display();
    EXPECT_EQ(accepted->cells_written, 10'000u);
    EXPECT_EQ(db.cell("rec_0000099", "fld_c99"), "v99");
}

}  // namespace
}  // namespace zevadev::desktop_runtime
