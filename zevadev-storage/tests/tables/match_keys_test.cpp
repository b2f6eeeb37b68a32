// The match key index against its invariant, and lookups by match key.

#include "zevadev/storage/tables/match_keys.hpp"

#include <gtest/gtest.h>

#include <string>

#include "table_store_fixture.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::Field;
using model::FieldType;
using model::StorageError;
using testing::EncryptedStore;
using testing::one;
namespace json = platform::json;

// GoogleTest builds a new fixture object for each test, so each test starts with its own store and
// table. The three fields cover a url and a text type, which the tests index, and a number type,
// which LookupRefusals expects to be refused as a lookup target.
class MatchKeys : public ::testing::Test {
protected:
    void SetUp() override {
        table = testing::make_table(s.store(), "Companies",
                                    {Field{"field_site", "site", "Site", FieldType::url()},
                                     Field{"field_name", "title", "Title", FieldType::text()},
                                     Field{"field_size", "size", "Size", FieldType::number()}});
    }
    // Records rec_<from> .. rec_<to - 1> whose fields are `fields_sql` over i.
    void add(int from, int to, const std::string& fields_sql) {
        // The seed row is produced before the bound is tested, so `to` must be greater than
        // `from`. For add(12, 13) the seed is 12, the test 12 < 12 fails, and one row results.
        const std::string range = "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) +
                                  " UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                  std::to_string(to - 1) + ") ";
        // Both inserts repeat the range because a WITH clause belongs to a single statement. The
        // row in local_search_write_owner is there only while local_record_data is written, and
        // the hand-written updates further down are bracketed in the same way. `fields_sql` is
        // spliced in as an SQL expression, so it may refer to i.
        testing::exec(s.db(), range + "INSERT INTO local_records (id, table_id, position, "
                                      "created_at_utc_ms, updated_at_utc_ms) SELECT "
                                      "printf('rec_%05d', i), '" + table.id + "', i, 1, 1 FROM n;"
                                      "INSERT INTO local_search_write_owner VALUES (1);" +
                                  range + "INSERT INTO local_record_data SELECT "
                                          "printf('rec_%05d', i), '" + table.id + "', " +
                                  fields_sql + ", 1 FROM n; DELETE FROM local_search_write_owner");
    }
    // Counts come back as text, which is why the expectations compare against strings such as "0".
    std::string dirty() { return one(s.db(), "SELECT count(*) FROM local_match_dirty"); }
    std::string keys(const std::string& field) {
        return one(s.db(), "SELECT count(*) FROM local_match_keys WHERE field_id = '" + field + "'");
    }
    // The default limit of 10 is the largest one accepted; LookupRefusals checks that 0 and 11 are
    // refused.
    FindRowsInputs by_site(std::uint32_t limit = 10, std::vector<std::string> returns = {}) {
        return FindRowsInputs{table.id, "field_site", std::move(returns), limit};
    }

    EncryptedStore s;
    TableDefinition table;
};

TEST_F(MatchKeys, RefreshKeepsTheIndexExactThroughWritesTypeChangesAndDeletes) {
    // Sites are all different while names repeat over seven values, N0 to N6. Both fields must
    // still end with 12000 keys, so the index holds a row per record and not per distinct value.
    add(0, 12000, "json_object('field_site', 'https://www.c' || i || '.com/', 'field_name', "
                  "'N' || (i % 7))");
    EXPECT_EQ(dirty(), "0");  // no indexed field yet: writes leave no marks
    // The returned number is how many records were worked through. The first call covers the whole
    // table, and the repeat below returns 0 because nothing has changed since.
    auto first = refresh_match_keys(s.store(), table.id, "field_site", FieldType::url());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, 12000u);
    EXPECT_EQ(keys("field_site"), "12000");
    EXPECT_EQ(refresh_match_keys(s.store(), table.id, "field_site", FieldType::url()).value(), 0u);

    // One edit marks one record, whose keys come back for every indexed field.
    ASSERT_TRUE(refresh_match_keys(s.store(), table.id, "field_name", FieldType::text()));
    EXPECT_EQ(keys("field_name"), "12000");
    // Only the site changes here, yet the name keys are counted again after the refresh, since the
    // mark is on the record and not on one field.
    testing::exec(s.db(), "INSERT INTO local_search_write_owner VALUES (1);"
                          "UPDATE local_record_data SET fields = json_set(fields, '$.field_site', "
                          "'https://other.org') WHERE record_id = 'rec_00005';"
                          "DELETE FROM local_search_write_owner");
    EXPECT_EQ(dirty(), "1");
    EXPECT_EQ(refresh_match_keys(s.store(), table.id, "field_site", FieldType::url()).value(), 1u);
    EXPECT_EQ(keys("field_name"), "12000");
    // The lookup goes through the record's own stored key, so the test need not spell out the
    // normalised form. It would fail if the refresh had left the edited record without a key.
    EXPECT_EQ(one(s.db(), "SELECT record_id FROM local_match_keys WHERE field_id = 'field_site' "
                          "AND match_key = (SELECT match_key FROM local_match_keys WHERE "
                          "record_id = 'rec_00005' AND field_id = 'field_site')"),
              "rec_00005");

    // A record deleted while dirty leaves nothing behind.
    testing::exec(s.db(), "INSERT INTO local_search_write_owner VALUES (1);"
                          "UPDATE local_record_data SET fields = '{}' WHERE record_id = "
                          "'rec_00006'; DELETE FROM local_search_write_owner;"
                          "DELETE FROM local_records WHERE id = 'rec_00006'");
    // No refresh runs between the delete and these two checks, so the mark and the keys must both
    // go with the record itself.
    EXPECT_EQ(dirty(), "0");
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_match_keys WHERE record_id = 'rec_00006'"),
              "0");

    // Another type rebuilds the field's keys from every record.
    EXPECT_EQ(refresh_match_keys(s.store(), table.id, "field_site", FieldType::text()).value(),
              11999u);
    // One record of the 12000 was deleted, which leaves 11999. All of them are rebuilt although
    // none is marked dirty, because the type passed in differs from the one the keys were made
    // with.
    EXPECT_EQ(keys("field_site"), "11999");
}

TEST_F(MatchKeys, FindRowsMatchesNormalisedValues) {
    // The CASE has no ELSE, so records with an odd i get a null name. The even ones get 'Acme 0',
    // 'Acme 2' and so on.
    add(0, 12, "json_object('field_site', 'https://www.acme.com/', 'field_name', "
               "CASE WHEN i % 2 = 0 THEN 'Acme ' || i END)");
    // This record has a different scheme, no www and no name field at all, which later gives a
    // match with empty fields.
    add(12, 13, "json_object('field_site', 'http://beta.io')");
    // Results line up with the values by position. The repeated first value is therefore answered
    // again in slot 4, and the null and the blank value keep their slots as not found.
    auto got = find_rows_by_match_key(
        s.store(), s.store().workspace_id(), by_site(10, {"field_name"}),
        {CellValue::text("acme.com"), CellValue::text("beta.io"), CellValue::null(),
         CellValue::text("  "), CellValue::text("acme.com")});
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 5u);
    // `count` is the full number of matching records, 12, while the list stops at the limit of 10.
    // The matches kept are those with the lowest positions, 0 to 9.
    EXPECT_EQ((*got)[0].count, 12u);
    ASSERT_EQ((*got)[0].matches.size(), 10u);
    EXPECT_EQ((*got)[0].matches.front().record_id, "rec_00000");
    EXPECT_EQ((*got)[0].matches.back().record_id, "rec_00009");
    EXPECT_EQ((*got)[0].matches[0].cells.size(), 1u);
    EXPECT_TRUE((*got)[0].matches[1].cells.empty());  // an empty return cell is left out
    EXPECT_EQ((*got)[1].count, 1u);
    EXPECT_FALSE((*got)[2].found);
    EXPECT_FALSE((*got)[3].found);
    EXPECT_EQ((*got)[4].count, 12u);

    // An unknown id is skipped without an error, so three ids give two records, in the order asked
    // for and not in table order.
    auto records = read_records_by_ids(s.store(), table.id, {"rec_00012", "rec_00002", "nope"},
                                       {"field_site"});
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2u);
    // Answers pair records and results by index: the first record gets the single-match result,
    // the second a default one, which must serialise as not found.
    auto answers = build_find_rows_answers(
        *records, {(*got)[1], FindRowsResult{}});
    EXPECT_EQ(answers[0].first, "rec_00012");
    EXPECT_EQ(json::to_compact(answers[0].second),
              R"({"found":true,"count":1,"matches":[{"record_id":"rec_00012","fields":{}}]})");
    EXPECT_EQ(json::to_compact(answers[1].second), R"({"found":false,"count":0,"matches":[]})");
}

TEST_F(MatchKeys, LookupRefusals) {
    struct Case {
        const char* name;
        FindRowsInputs inputs;
        StorageError error;
    };
    const std::vector<Case> cases = {
        {"limit 0", by_site(0), StorageError::invalid_value("inputs.limit")},
        {"limit 11", by_site(11), StorageError::invalid_value("inputs.limit")},
        {"blank table", {" ", "field_site", {}, 1}, StorageError::empty_value("table")},
        {"unknown table", {"table_x", "field_site", {}, 1}, StorageError::invalid_value("table")},
        {"number target", {table.id, "field_size", {}, 1},
         StorageError::invalid_value("inputs.target_field")},
        {"unknown return field", by_site(1, {"field_x"}),
         StorageError::invalid_value("inputs.return_fields")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The value list is empty, so these refusals come from the inputs alone and do not depend
        // on there being anything to look up.
        auto got = find_rows_by_match_key(s.store(), s.store().workspace_id(), c.inputs, {});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
    }
    // The same empty list succeeds with valid inputs at the upper limit, which shows that the list
    // was not what caused the refusals above.
    EXPECT_TRUE(find_rows_by_match_key(s.store(), s.store().workspace_id(), by_site(10), {}));
    // A workspace that does not own the table gets the same error as an unknown table.
    EXPECT_EQ(find_rows_by_match_key(s.store(), "ws_other", by_site(10), {}).error(),
              StorageError::invalid_value("table"));
}

TEST_F(MatchKeys, RecordsAreReadBackInBatchesInTheGivenOrder) {
    add(0, 1200, "json_object('field_name', 'N' || i)");
    std::vector<std::string> ids;
    // Ids run from high to low, against the stored positions, so a result sorted by position or
    // reordered between batches would fail the checks on the first record.
    for (int i = 1199; i >= 0; --i) {
        char id[16];
        std::snprintf(id, sizeof id, "rec_%05d", i);
        ids.emplace_back(id);
    }
    auto records = read_records_by_ids(s.store(), table.id, ids, {"field_name"});
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1200u);
    EXPECT_EQ(records->front().id, "rec_01199");
    EXPECT_EQ(records->front().position, 1199);
    EXPECT_EQ(records->front().cells.at("field_name").as_text(), "N1199");
    // A blank id is an error, unlike an unknown one, which is left out of the result.
    EXPECT_EQ(read_records_by_ids(s.store(), table.id, {" "}, {}).error(),
              StorageError::empty_value("record"));
}

}  // namespace
}  // namespace zevadev::storage
