/*
 * Exercises how records are appended and how their cells are checked, merged and stored, using a
 * real encrypted store for the tests that need one. The fixture wraps single appends and cell
 * writes in transactions of their own, because the storage functions expect the caller to hold
 * one. Tests then read back the stored JSON, the record counters of the table and, after cell
 * writes, the state of the search index. The closing test on snapshot copies works on values in
 * memory alone.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/records.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::StorageError;
using testing::EncryptedStore;
using testing::exec;
using testing::make_table;
using testing::one;

// Fixture with one table and shortcuts to its three field ids. field_set has to describe that same
// table, since cell writes are checked against it.
class RecordsAndCells : public ::testing::Test {
protected:
    // make_table places a field of its own before the two listed here, so the name field is at
    // index 0, age at 1 and meta at 2.
    void SetUp() override {
        table = make_table(
            s.store(), "People",
            {Field{model::new_prefixed_id("field"), "age", "Age", model::FieldType::number()},
             Field{model::new_prefixed_id("field"), "meta", "Meta", model::FieldType::json()}});
        name = table.fields[0].id;
        age = table.fields[1].id;
        meta = table.fields[2].id;
        // Collects the ids of the stored fields; a write to an id outside this set is refused as
        // an invalid field.
        for (const auto& f : table.fields) field_set.field_ids.insert(f.id);
        field_set.table_id = table.id;
    }
    // Appends a record inside its own transaction.
    std::string append(std::int64_t position, std::int64_t now = 1000) {
        std::string id = model::new_prefixed_id("record");
        exec(s.db(), "BEGIN IMMEDIATE");
        // The expectation does not stop the helper, so COMMIT still runs after a failure and the
        // next BEGIN does not meet an open transaction.
        auto ok = insert_record(s.db(), id, table.id, position, now, false);
        EXPECT_TRUE(ok.has_value()) << ok.error();
        exec(s.db(), "COMMIT");
        return id;
    }
    // Applies cell writes in one transaction and rolls it back on an error, which undoes earlier
    // records of the same call and lets the next call begin cleanly. The result is passed on for
    // the test to judge.
    std::expected<void, StorageError> write(const std::vector<RecordCellWrites>& writes,
                                            std::int64_t now = 2000) {
        exec(s.db(), "BEGIN IMMEDIATE");
        auto ok = write_record_cells(s.db(), field_set, table.id, writes, now);
        exec(s.db(), ok ? "COMMIT" : "ROLLBACK");
        return ok;
    }
    // Returns the raw JSON text, so comparisons also depend on key order and on spelling such as
    // 3.0.
    std::string fields_of(const std::string& record) {
        return one(s.db(),
                   "SELECT CAST(fields AS TEXT) FROM local_record_data "
                   "WHERE record_id = '" +
                       record + "'");
    }
    // Joins the record count and the next free position, for example 1,1 after one append. The
    // query has no table condition because the fixture creates a single table.
    std::string stats() {
        return one(s.db(), "SELECT record_count || ',' || next_position FROM local_table_stats");
    }

    EncryptedStore s;
    TableDefinition table;
    std::string name, age, meta;
    FieldSet field_set;
};

// Appends must use the next position, and the counters must move with them and survive reopening
// the store.
TEST_F(RecordsAndCells, AppendsTakeTheNextPosition) {
    EXPECT_EQ(stats(), "0,0");
    auto first = append(0);
    EXPECT_EQ(stats(), "1,1");
    EXPECT_EQ(fields_of(first), "{}");

    // Inserting an existing id at its own position counts as an update: the change time becomes
    // 5000 and the counters stay at 1,1. Another id at the taken position 0, or at -1, is refused.
    exec(s.db(), "BEGIN IMMEDIATE");
    EXPECT_TRUE(insert_record(s.db(), first, table.id, 0, 5000, false).has_value());
    EXPECT_EQ(insert_record(s.db(), "record_other", table.id, 0, 5000, false).error(),
              StorageError::invalid_value("record position"));
    EXPECT_EQ(insert_record(s.db(), "record_other", table.id, -1, 5000, false).error(),
              StorageError::invalid_value("record position"));
    exec(s.db(), "COMMIT");
    EXPECT_EQ(one(s.db(), "SELECT updated_at_utc_ms FROM local_records"), "5000");
    EXPECT_EQ(stats(), "1,1");

    // After reopening, the counters come from disk, and the following append at position 1 shows
    // that numbering continues from them.
    s.reopen();
    EXPECT_EQ(stats(), "1,1");
    append(1);
    EXPECT_EQ(one(s.db(), "SELECT group_concat(position) FROM local_records ORDER BY position"),
              "0,1");
}

// An append raises one event for each field listed in the grant, unless the grant is disabled. A
// paused grant still collects events.
TEST_F(RecordsAndCells, AppendsRaiseAutoRunEventsOfActiveGrants) {
    struct Case {
        const char* state;
        int pending_before;
        const char* events;
        const char* pending_after;
    };
    // The middle case starts at 9999 pending events and adds three, which would make 10002; the
    // expected 10000 shows that the counter is capped while all three event rows are still
    // written.
    for (const Case& c :
         {Case{"active", 0, "3", "3"}, Case{"paused_until_reset", 9999, "3", "10000"},
          Case{"disabled", 0, "0", "0"}}) {
        SCOPED_TRACE(c.state);
        // Removes the grant of the previous case, so each append meets exactly one grant in the
        // state being tested.
        exec(s.db(),
             "DELETE FROM table_auto_run_events; DELETE FROM "
             "table_auto_run_grants;");
        // The three ids in field_ids_json decide the expected number of events; they do not have
        // to be fields of the table for this test.
        exec(s.db(),
             "INSERT INTO table_auto_run_grants (table_id, workspace_id, grant_id, "
             "generation, "
             "view_id, field_ids_json, max_rows_per_batch, max_credits_per_batch, "
             "max_rows_per_day, "
             "max_credits_per_day, expires_at_utc_ms, state, view_filter_hash, "
             "field_config_hashes_json, pending_event_count, enabled_by, "
             "enabled_at_utc_ms) VALUES ('" +
                 table.id + "', '" + s.store().workspace_id() + "', 'grant_1', 1, '" +
                 default_view_id(table.id) + "', '[\"f1\",\"f2\",\"f3\"]', 10, 10, 10, 10, 1, '" +
                 c.state + "', '" + std::string(64, 'a') + "', '{}', " +
                 std::to_string(c.pending_before) + ", 'local', 1)");
        // Records of earlier cases remain, so the position is read from the counters instead of
        // being fixed.
        auto id = append(std::stoll(one(s.db(), "SELECT next_position FROM local_table_stats")));
        EXPECT_EQ(one(s.db(),
                      "SELECT count(*) FROM table_auto_run_events WHERE record_id = '" + id + "'"),
                  c.events);
        EXPECT_EQ(one(s.db(), "SELECT pending_event_count FROM table_auto_run_grants"),
                  c.pending_after);
    }
}

// Validation works on the record and the field list without storing anything, which is why the
// same record id can serve in several cases.
TEST_F(RecordsAndCells, NewRecordChecks) {
    struct Case {
        const char* name;
        NewRecord record;
        std::optional<StorageError> error;
    };
    // The text limit is tested on both sides: 100000 characters pass and 100001 are refused. The
    // hyphen in record-a makes the id invalid, and an infinite number is refused because JSON has
    // no form for it.
    std::vector<Case> cases = {
        {"no cells", {"record_a", table.id, {}}, std::nullopt},
        {"largest text",
         {"record_a", table.id, {{name, CellValue::text(std::string(100'000, 'x'))}}},
         std::nullopt},
        {"text too long",
         {"record_a", table.id, {{name, CellValue::text(std::string(100'001, 'x'))}}},
         StorageError::invalid_value("cell value")},
        {"bad record id", {"record-a", table.id, {}}, StorageError::invalid_value("record")},
        {"unknown field",
         {"record_a", table.id, {{"field_x", CellValue::text("a")}}},
         StorageError::invalid_value("field")},
        {"infinite number",
         {"record_a", table.id, {{age, CellValue::number(INFINITY)}}},
         StorageError::invalid_value("number")},
        {"text in a number field",
         {"record_a", table.id, {{age, CellValue::text("x")}}},
         StorageError::invalid_value("cell type")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = validate_new_record(c.record, table.fields);
        if (c.error) {
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result.has_value()) << result.error();
        }
    }
    // A record without cells needs no fields to be checked against, so an empty field list is
    // accepted.
    EXPECT_TRUE(validate_new_record({"record_a", table.id, {}}, {}).has_value());
}

// Shows the JSON text that each kind of value is stored as. Numbers keep a fraction or an exponent
// (3 becomes 3.0), dates stay whole milliseconds, and a JSON cell is encoded once more as a
// string. An empty value has no stored form.
TEST_F(RecordsAndCells, StoredFormsOfCellValues) {
    struct Case {
        const char* name;
        CellValue value;
        std::optional<std::string> stored;
    };
    for (const Case& c : {Case{"integral number", CellValue::number(3), "3.0"},
                          Case{"zero", CellValue::number(0), "0.0"},
                          Case{"large number", CellValue::number(1e16), "1e+16"},
                          Case{"date", CellValue::date(1700000000123), "1700000000123"},
                          Case{"json cell", CellValue::json("{\"a\":1}"), "\"{\\\"a\\\":1}\""},
                          Case{"text", CellValue::text("hi"), "\"hi\""},
                          Case{"empty", CellValue::null(), std::nullopt}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validate_cell_value(c.value).value(), c.stored);
    }
    // NaN cannot be written as JSON, so it yields an error and not an absent value.
    EXPECT_EQ(validate_cell_value(CellValue::number(NAN)).error(),
              StorageError::invalid_value("number cell"));
}

// Cell writes act as a merge patch on the stored object: keys that are not named stay, equal
// values cause no update, and null removes a key.
TEST_F(RecordsAndCells, MergePatchesChangeOnlyWhatDiffers) {
    auto a = append(0);
    auto b = append(1);
    // Converts typed values into their stored JSON text first, which is why age appears below as
    // 3.0 although 3 was given.
    auto writes = cell_writes_from_cells({{name, CellValue::text("Ada")},
                                          {age, CellValue::number(3)},
                                          {meta, CellValue::json("[1]")}})
                      .value();
    ASSERT_TRUE(write({{a, writes}, {b, {{name, "\"Bob\""}}}}).has_value());
    EXPECT_EQ(fields_of(b), "{\"" + name + "\":\"Bob\"}");
    EXPECT_NE(fields_of(a).find("\"" + age + "\":3.0"), std::string::npos);

    // The same value again leaves the row and its change time alone.
    ASSERT_TRUE(write({{b, {{name, "\"Bob\""}}}}, 9000).has_value());
    EXPECT_EQ(one(s.db(),
                  "SELECT updated_at_utc_ms FROM local_record_data WHERE "
                  "record_id = '" +
                      b + "'"),
              "2000");
    // Clearing, and null, remove the key; the later of two changes of one field
    // wins.
    ASSERT_TRUE(
        write({{a, {{age, std::nullopt}, {meta, "null"}, {name, "\"x\""}, {name, "\"Ann\""}}}})
            .has_value());
    EXPECT_EQ(fields_of(a), "{\"" + name + "\":\"Ann\"}");
    // An object merges into an object key by key.
    ASSERT_TRUE(write({{b, {{meta, "{\"x\":1,\"y\":2}"}}}}).has_value());
    ASSERT_TRUE(write({{b, {{meta, "{\"y\":3}"}}}}).has_value());
    EXPECT_EQ(one(s.db(), "SELECT json_extract(fields, '$.\"" + meta +
                              "\"') FROM local_record_data "
                              "WHERE record_id = '" +
                              b + "'"),
              "{\"x\":1,\"y\":3}");
    // Makes sure the index holds terms at all; otherwise the comparison below could pass on an
    // empty index.
    EXPECT_NE(one(s.db(), "SELECT count(*) FROM local_search_cells_vocab"), "0");
    EXPECT_TRUE(testing::search_index_difference(s.db()).empty());
}

// Each refused call must leave the cell of the first record at Ada, including calls whose first
// item was valid.
TEST_F(RecordsAndCells, RefusedWritesChangeNothing) {
    auto a = append(0);
    ASSERT_TRUE(write({{a, {{name, "\"Ada\""}}}}).has_value());
    struct Case {
        const char* name;
        std::vector<RecordCellWrites> writes;
        StorageError error;
    };
    // In the first case the write to the known record comes before the missing one, so only a
    // rollback can restore it. A record listed twice is refused even though its first entry has no
    // changes. The bare x lacks the quotes that would make it a JSON text.
    std::vector<Case> cases = {
        {"record of no table",
         {{a, {{name, "\"x\""}}}, {"record_missing", {{name, "\"y\""}}}},
         StorageError::storage_failed()},
        {"same record twice",
         {{a, {}}, {a, {{name, "\"x\""}}}},
         StorageError::invalid_value("record")},
        {"field of another table",
         {{a, {{"field_other", "\"x\""}}}},
         StorageError::invalid_value("field")},
        {"not JSON", {{a, {{name, "x"}}}}, StorageError::invalid_value("cell value")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = write(c.writes);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), c.error.kind());
        EXPECT_EQ(result.error().label(), c.error.label());
        EXPECT_EQ(fields_of(a), "{\"" + name + "\":\"Ada\"}");
    }
    // Items without changes run no SQL, even with a field set of another table.
    FieldSet other{"table_other", {}};
    EXPECT_TRUE(write_record_cells(s.db(), other, table.id, {{a, {}}}, 1).has_value());
    EXPECT_TRUE(testing::search_index_difference(s.db()).empty());
}

TEST_F(RecordsAndCells, CellsOutsideTheOwnerBracketAreRefusedByTheSchema) {
    auto a = append(0);
    char* message = nullptr;
    // Runs the update directly, without the owner row, so the schema itself has to stop it. SQLite
    // sets the message only when the statement fails.
    sqlite3_exec(
        s.db(),
        ("UPDATE local_record_data SET fields = '{\"a\":1}' WHERE record_id = '" + a + "'").c_str(),
        nullptr, nullptr, &message);
    ASSERT_NE(message, nullptr);
    EXPECT_NE(
        std::string(message).find("record fields are written only through the search index owner"),
        std::string::npos);
    // SQLite allocated the message text, and the caller has to release it with this function.
    sqlite3_free(message);
}

// Copies get new record ids and renamed field keys, while their values stay the same.
TEST(RecordCopies, SnapshotRecordsAreCopiedWithMappedFieldIds) {
    namespace json = platform::json;
    // record_a has one field with a mapping and one without, and record_b has no cells, which must
    // still give an empty object.
    std::map<std::string, std::vector<std::pair<std::string, json::Value>>> records = {
        {"record_a",
         {{"field_old", json::Value::string("x")}, {"field_kept", json::Value::from_i64(2)}}},
        {"record_b", {}}};
    // The ids are requested in the reverse of the map's order, so the results show that copies
    // follow the request. field_old becomes field_new, and field_kept, which has no mapping, keeps
    // its name.
    auto copies =
        copy_records_from_snapshot({"record_b", "record_a"}, records, {{"field_old", "field_new"}})
            .value();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].second, "{}");
    EXPECT_EQ(copies[1].second, R"({"field_new":"x","field_kept":2})");
    EXPECT_NE(copies[0].first, copies[1].first);
    // rfind with start 0 can match only at the beginning, so this checks that the new id starts
    // with record_.
    EXPECT_EQ(copies[0].first.rfind("record_", 0), 0u);
    // An id that the snapshot does not contain fails the call instead of being skipped.
    EXPECT_EQ(copy_records_from_snapshot({"record_c"}, records, {}).error().kind(),
              model::StorageErrorKind::StorageFailed);
}

}  // namespace
}  // namespace zevadev::storage
