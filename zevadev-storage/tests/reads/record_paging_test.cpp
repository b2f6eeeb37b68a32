/*
 * Checks the text form of record cursors and the pages read in stored order, by position. A page
 * is requested with a size and a start: the top, a position, or after or before a cursor. It
 * returns its rows together with flags and cursors for both directions, and the walking tests feed
 * those cursors back in until the flag for their direction goes off. Further tests cover size
 * limits, which cells are loaded, and a page holding a record that cannot be decoded.
 */
#include "zevadev/storage/reads/record_paging.hpp"

#include <gtest/gtest.h>

#include "reads_fixture.hpp"
#include "zevadev/platform/base64.hpp"
#include "zevadev/platform/bytes.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::FieldType;
using model::StorageError;
using testing::field;
using testing::ReadsStore;

// Wraps any bytes the way a cursor is wrapped, so tests can hand the decoder content that
// encode_record_cursor would not produce.
std::string encoded(std::string_view json) {
    return platform::base64url_encode(platform::as_bytes(json));
}

std::vector<std::string> ids_of(const RecordPage& page) {
    std::vector<std::string> out;
    for (const auto& row : page.rows) out.push_back(row.record.id);
    return out;
}

// The literal pins the exact output. A change of key order or spacing in the encoder would still
// pass a round trip but fails here.
TEST(RecordCursor, FixedTextAndRoundTrip) {
    EXPECT_EQ(encode_record_cursor(0, "abc").value(),
              "eyJ2IjoxLCJhZnRlciI6eyJwb3NpdGlvbiI6MCwiaWQiOiJhYmMifX0");
    auto back = decode_record_cursor("eyJ2IjoxLCJhZnRlciI6eyJwb3NpdGlvbiI6MCwiaWQiOiJhYmMifX0");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->id, "abc");
    EXPECT_EQ(back->position, 0);
    // Other key orders, the array forms, white space and unknown keys read too.
    for (const char* json : {R"({"after":{"id":"abc","position":0},"v":1})", R"([1,[0,"abc"]])",
                             R"( {"v":1,"x":true,"after":{"position":0,"id":"abc"}} )"}) {
        auto c = decode_record_cursor(encoded(json));
        ASSERT_TRUE(c.has_value()) << json;
        EXPECT_EQ(c->id, "abc");
    }
}

// The error tells the stage that refused the text. Bad encoding, length or version gives the
// cursor error, content of the wrong structure gives the general storage failure, and well-formed
// content with an unusable value names that value.
TEST(RecordCursor, RefusedTexts) {
    const auto cursor = StorageError::invalid_value("cursor");
    const auto failed = StorageError::storage_failed();
    struct Case {
        const char* name;
        std::string text;
        StorageError error;
    };
    // Versions 2 and 256 differ on purpose: 2 is read as a number and then refused as a version,
    // while 256, one above the largest 8-bit value, fails like malformed content. The padding case
    // takes a valid cursor and adds a single "=", so only the padding can be the cause.
    const Case cases[] = {
        {"padding", encode_record_cursor(0, "a").value() + "=", cursor},
        {"too long", std::string(4097, 'A'), cursor},
        {"not utf-8", encoded("\xff\xfe"), cursor},
        {"empty", "", failed},
        {"version 2", encoded(R"({"v":2,"after":{"position":0,"id":"a"}})"), cursor},
        {"version 256", encoded(R"({"v":256,"after":{"position":0,"id":"a"}})"), failed},
        {"repeated key", encoded(R"({"v":1,"v":1,"after":{"position":0,"id":"a"}})"), failed},
        {"missing id", encoded(R"({"v":1,"after":{"position":0}})"), failed},
        {"trailing text", encoded(R"({"v":1,"after":{"position":0,"id":"a"}}x)"), failed},
        {"blank id", encoded(R"({"v":1,"after":{"position":0,"id":"   "}})"),
         StorageError::empty_value("cursor id")},
        {"negative position", encoded(R"({"v":1,"after":{"position":-1,"id":"a"}})"),
         StorageError::invalid_value("cursor position")},
    };
    for (const auto& c : cases) {
        auto r = decode_record_cursor(c.text);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

class StoredOrder : public ::testing::Test {
protected:
    // The fields are one text and one JSON field, so that tests can tell reading all cells from
    // reading the JSON ones only.
    StoredOrder() : s({field("t", FieldType::text()), field("j", FieldType::json())}) {}
    ReadsStore s;
};

// With pages of two the forward walk reads a b, c d, e f and g. Positions 2, 5, 7 and 8 are
// unused, so a walk that computed the next start by adding the page size to a position would skip
// or repeat rows.
TEST_F(StoredOrder, WalksBothWaysOverGapsWithoutRepeats) {
    const std::vector<std::pair<std::string, std::int64_t>> records{
        {"r_a", 0}, {"r_b", 1}, {"r_c", 3}, {"r_d", 4}, {"r_e", 6}, {"r_f", 9}, {"r_g", 10}};
    for (const auto& [id, pos] : records) s.add(id, pos, R"({"t":")" + id + R"("})");
    const std::vector<std::string> order{"r_a", "r_b", "r_c", "r_d", "r_e", "r_f", "r_g"};
    std::vector<std::string> seen;
    PageStart start = PageStart::top();
    // The bound ends the loop if has_next stays on; four pages are enough for seven records.
    for (int guard = 0; guard < 10; ++guard) {
        auto page =
            page_records_by_position(s.reads(), s.table_id(), 2, start, std::nullopt, std::nullopt);
        ASSERT_TRUE(page.has_value()) << page.error();
        for (auto& id : ids_of(*page)) seen.push_back(id);
        // Only the first page has nothing before it, and the previous cursor must be present
        // exactly when the flag is on.
        EXPECT_EQ(page->has_previous, guard > 0);
        EXPECT_EQ(page->previous_cursor.has_value(), page->has_previous);
        if (!page->has_next) break;
        start = PageStart::after(*page->next_cursor);
    }
    EXPECT_EQ(seen, order);
    // Backwards from the cursor of the last row.
    auto last = encode_record_cursor(10, "r_g").value();
    std::vector<std::string> back;
    // The cursor names r_g itself and a page before it excludes that row, so the walk collects e
    // f, then c d, then a b.
    start = PageStart::before(last);
    for (int guard = 0; guard < 10; ++guard) {
        auto page =
            page_records_by_position(s.reads(), s.table_id(), 2, start, std::nullopt, std::nullopt);
        ASSERT_TRUE(page.has_value()) << page.error();
        auto ids = ids_of(*page);
        // Pages arrive from last to first, but the rows inside each are in ascending order, so
        // each whole page goes in front of what was collected.
        back.insert(back.begin(), ids.begin(), ids.end());
        // Holds on each page of this walk, because at least r_g lies after it.
        EXPECT_TRUE(page->has_next);
        if (!page->has_previous) break;
        start = PageStart::before(*page->previous_cursor);
    }
    EXPECT_EQ(back, std::vector<std::string>(order.begin(), order.end() - 1));
}

TEST_F(StoredOrder, PageSizesFlagsAndStarts) {
    // The positions are 7, 8 and 9, so a position cannot be mistaken for a row's index in the
    // page.
    for (int i = 0; i < 3; ++i) s.add("r_" + std::to_string(i), 7 + i);
    auto top = page_records_by_position(s.reads(), s.table_id(), 3, PageStart::top(), std::nullopt,
                                        std::nullopt);
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->rows.size(), 3u);
    // The page is exactly full and still reports nothing after it, so a full page alone must not
    // count as a sign of more rows.
    EXPECT_FALSE(top->has_next);
    EXPECT_FALSE(top->next_cursor);
    EXPECT_EQ(top->first_position, 7);
    // The end is one past the last row: 9 + 1 = 10.
    EXPECT_EQ(top->end_position, 10);
    auto two = page_records_by_position(s.reads(), s.table_id(), 2, PageStart::top(), std::nullopt,
                                        std::nullopt);
    EXPECT_TRUE(two->has_next);
    // The next cursor names the last row of this page, r_1 at position 8, and not the first row of
    // the next page.
    EXPECT_EQ(two->next_cursor, encode_record_cursor(8, "r_1").value());

    // A size of 0 selects the default of 50, and a size above the maximum is lowered to 200
    // without an error.
    EXPECT_EQ(page_records_by_position(s.reads(), s.table_id(), 0, PageStart::top(), std::nullopt,
                                       std::nullopt)
                  ->page_size,
              50u);
    EXPECT_EQ(page_records_by_position(s.reads(), s.table_id(), 1000, PageStart::top(),
                                       std::nullopt, std::nullopt)
                  ->page_size,
              200u);
    // At a position below the first stored one still reports rows before it.
    auto at = page_records_by_position(s.reads(), s.table_id(), 0, PageStart::at(5), std::nullopt,
                                       std::nullopt);
    EXPECT_EQ(ids_of(*at), (std::vector<std::string>{"r_0", "r_1", "r_2"}));
    EXPECT_TRUE(at->has_previous);
    // After the last record and before the first: empty pages with both flags off.
    for (const PageStart& start : {PageStart::after(encode_record_cursor(9, "r_2").value()),
                                   PageStart::before(encode_record_cursor(7, "r_0").value())}) {
        auto empty =
            page_records_by_position(s.reads(), s.table_id(), 0, start, std::nullopt, std::nullopt);
        ASSERT_TRUE(empty.has_value());
        EXPECT_TRUE(empty->rows.empty());
        EXPECT_FALSE(empty->has_previous || empty->has_next);
        // An empty page reports 0 for both positions and does not echo the position in the cursor.
        EXPECT_EQ(empty->first_position, 0);
        EXPECT_EQ(empty->end_position, 0);
    }
    EXPECT_EQ(page_records_by_position(s.reads(), s.table_id(), 0, PageStart::at(-1), std::nullopt,
                                       std::nullopt)
                  .error(),
              StorageError::invalid_value("record position"));
    EXPECT_EQ(
        page_records_by_position(s.reads(), "  ", 0, PageStart::top(), std::nullopt, std::nullopt)
            .error(),
        StorageError::empty_value("table"));
}

TEST_F(StoredOrder, CellsAsRequestedAndFieldListReads) {
    s.add("r_0", 0, R"({"t":"x","j":"[1]"})");
    s.add_bare("r_1", 1);
    auto all = page_records_by_position(s.reads(), s.table_id(), 0, PageStart::top(), std::nullopt,
                                        std::nullopt);
    ASSERT_TRUE(all.has_value()) << all.error();
    EXPECT_EQ(all->rows[0].record.cells,
              (CellMap{{"j", CellValue::json("[1]")}, {"t", CellValue::text("x")}}));
    // A record without a data row still takes its place in the page, with no cells and no error.
    EXPECT_TRUE(all->rows[1].record.cells.empty());
    // Reading all cells needs the field list once. The counter must still be 1 after the next
    // call, which asks for no cells and so has no use for the types.
    EXPECT_EQ(s.reads().field_list_reads(), 1u);

    // An empty list means no cells, while a missing list means all of them; the two must not be
    // treated alike.
    auto none = page_records_by_position(s.reads(), s.table_id(), 0, PageStart::top(),
                                         std::vector<std::string>{}, std::nullopt);
    EXPECT_TRUE(none->rows[0].record.cells.empty());
    EXPECT_EQ(s.reads().field_list_reads(), 1u);

    auto samples = sample_json_records(s.reads(), s.table_id(), s.fields());
    ASSERT_TRUE(samples.has_value());
    // The bare record counts as a sample too; the text cell of r_0 is filtered out because only
    // JSON fields are wanted.
    ASSERT_EQ(samples->size(), 2u);
    EXPECT_EQ((*samples)[0].cells, (CellMap{{"j", CellValue::json("[1]")}}));
    const std::vector<model::Field> plain{field("t", FieldType::text())};
    // Without a JSON field there is nothing to sample, so the result holds no records at all.
    EXPECT_TRUE(sample_json_records(s.reads(), s.table_id(), plain)->empty());
}

// A page holding a record whose stored data does not read still comes back whole: that row
// without cells and named, every other row with its cells.
TEST(PageRecordsByPosition, AnUndecodableRecordIsReportedNotThePage) {
    ReadsStore s({field("f1", FieldType::text())});
    s.add("rec_a", 0, R"({"f1":"first"})");
    s.add("rec_bad", 1, "{\"f1\":\"\xff\xfe\"}");
    s.add("rec_c", 2, R"({"f1":"third"})");
    // Runs once with all cells and once with f1 named, because the damaged record must be reported
    // the same way for both kinds of request.
    for (const auto& requested :
         {std::optional<std::vector<std::string>>{}, std::optional(std::vector<std::string>{"f1"})}) {
        auto page = page_records_by_position(s.reads(), s.table_id(), 10, PageStart::top(),
                                             requested, std::nullopt);
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(ids_of(*page), (std::vector<std::string>{"rec_a", "rec_bad", "rec_c"}));
        EXPECT_EQ(page->undecodable_record_ids, std::vector<std::string>{"rec_bad"});
        EXPECT_EQ(page->rows[0].record.cells, (CellMap{{"f1", CellValue::text("first")}}));
        EXPECT_TRUE(page->rows[1].record.cells.empty());
        EXPECT_EQ(page->rows[2].record.cells, (CellMap{{"f1", CellValue::text("third")}}));
    }
}

}  // namespace
}  // namespace zevadev::storage
