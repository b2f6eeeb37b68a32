// The cell search index against a rebuild from the cells (search_index_difference): every write
// form must leave exactly the entries a fresh index of the stored cells would hold.

#include "zevadev/storage/tables/search_index.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sql.hpp"
#include "table_store_fixture.hpp"
#include "test_db.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/transaction.hpp"

namespace zevadev::storage {
namespace {

using testing::TestDb;

class SearchIndex : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the schema version, because the INSERTs below name no columns and so depend on the
        // exact layout of each table.
        db.migrate_to(65);
        // All records start with empty fields and the time 1, so there is nothing to index yet. t2
        // has one record of its own to show that work on t1 stays within t1.
        db.exec(R"sql(
            INSERT INTO workspaces VALUES ('ws_1', 'W', NULL, 1);
            INSERT INTO local_tables VALUES ('t1', 'ws_1', 'T', 1, 1), ('t2', 'ws_1', 'U', 1, 1);
            INSERT INTO local_records VALUES ('r1', 't1', 0, 1, 1), ('r2', 't1', 1, 1, 1),
                                             ('r3', 't1', 2, 1, 1), ('u1', 't2', 0, 1, 1);
            INSERT INTO local_record_data VALUES ('r1', 't1', '{}', 1), ('r2', 't1', '{}', 1),
                                                 ('r3', 't1', '{}', 1), ('u1', 't2', '{}', 1);
        )sql");
    }

    sqlite3* h() { return db.get(); }

    // Runs a whole-record write of `fields` (JSON text) through the owner.
    std::expected<std::int64_t, model::StorageError> replace(const std::string& record,
                                                             const std::string& fields) {
        // The source names the records whose cells may change, as a JSON array of ids; the
        // callback does the write itself and returns the number of changed rows.
        return write_fields_with_search_index(
            h(), SearchSource::records("[\"" + record + "\"]"),
            [&]() -> std::expected<std::int64_t, model::StorageError> {
                // json() rejects malformed text and stores the compact form. The update time is
                // left alone, unlike in patch().
                auto st = Statement::prepare(
                    h(), "UPDATE local_record_data SET fields = json(?2) WHERE record_id = ?1");
                if (!st) return std::unexpected(st.error());
                if (auto ok = st->bind_text(1, record); !ok) return std::unexpected(ok.error());
                if (auto ok = st->bind_text(2, fields); !ok) return std::unexpected(ok.error());
                if (auto ok = st->run(); !ok) return std::unexpected(ok.error());
                // Holds the count of the last finished write, so it must be read before another
                // statement changes rows.
                return sqlite3_changes64(h());
            });
    }

    // `pairs` is a JSON array of [record id, fields], where the fields may be an object or the
    // text of one. Changed records get the time 9, which the tests tell apart from the 1 of SetUp.
    void patch(const std::string& table, std::vector<std::string> fields,
               const std::string& pairs) {
        auto ok = apply_record_patches(h(), table, fields, 9, pairs);
        ASSERT_TRUE(ok) << ok.error().debug();
    }

    // Comparing with an empty list, and not just testing for emptiness, makes gtest print the
    // differing rows when a check fails.
    static std::vector<std::vector<std::string>> exact() { return {}; }
    std::vector<std::vector<std::string>> index_drift() {
        return testing::search_index_difference(h());
    }

    // Counts rows of the index vocabulary, which are terms and not cells, so only a result of zero
    // says something exact: the index holds no text at all.
    std::int64_t entries() { return db.integer("SELECT count(*) FROM local_search_cells_vocab"); }

    TestDb db;
};

TEST_F(SearchIndex, IndexedTextOfEachKindOfCell) {
    // The frame {"k":""} takes 8 bytes, so 504 letters give exactly 512 bytes and 505 letters give
    // 513, one on each side of the limit.
    const std::string object512 = "{\"k\":\"" + std::string(512 - 8, 'x') + "\"}";
    const std::string object513 = "{\"k\":\"" + std::string(513 - 8, 'x') + "\"}";
    struct Case {
        const char* name;
        std::string fields;     // the record's fields
        std::string text;       // the entry's text before the separators; "" for no entry
    };
    // Text is cut after 2,048 characters, while an object is indexed whole up to 512 bytes and not
    // at all beyond that. The last case is a string that merely starts with a brace: at 600
    // characters it is over the object limit, but it is indexed as the text it is.
    const std::vector<Case> cases = {
        {"one character", R"({"f":"a"})", "a"},
        {"true", R"({"f":true})", "1"},
        {"false", R"({"f":false})", "0"},
        {"number", R"({"f":12.5})", "12.5"},
        {"json null", R"({"f":null})", ""},
        {"2,049 characters", "{\"f\":\"" + std::string(2049, 'q') + "\"}", std::string(2048, 'q')},
        {"512-byte object", "{\"f\":" + object512 + "}", object512},
        {"513-byte object", "{\"f\":" + object513 + "}", ""},
        {"600 bytes like json but not json",
         "{\"f\":\"{" + std::string(599, 'z') + "\"}", "{" + std::string(599, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same record, so the write must also withdraw the entry of the
        // case before. That is why the index can be expected to be empty when the new cell has no
        // entry.
        ASSERT_TRUE(replace("r1", c.fields));
        if (c.text.empty()) {
            EXPECT_EQ(entries(), 0);
        } else {
            // Handing the expected text back to the contentless index withdraws the entry
            // exactly: any other text would leave terms behind.
            auto id = db.integer(
                "SELECT d.rowid * 1024 + s.slot FROM local_record_data AS d JOIN "
                "local_search_field_slots AS s ON s.table_id = d.table_id WHERE d.record_id = "
                "'r1' AND s.field_id = 'f'");
            auto st = Statement::prepare(
                h(), "INSERT INTO local_search_cells_fts (local_search_cells_fts, rowid, v) "
                     "VALUES ('delete', ?1, ?2 || char(31, 31))");
            ASSERT_TRUE(st);
            ASSERT_TRUE(st->bind_int64(1, id));
            ASSERT_TRUE(st->bind_text(2, c.text));
            ASSERT_TRUE(st->run());
            EXPECT_EQ(entries(), 0);
            // Back in place so that the next case withdraws it through the owner.
            auto again = Statement::prepare(
                h(), "INSERT INTO local_search_cells_fts (rowid, v) VALUES (?1, ?2 || char(31, 31))");
            ASSERT_TRUE(again);
            ASSERT_TRUE(again->bind_int64(1, id));
            ASSERT_TRUE(again->bind_text(2, c.text));
            ASSERT_TRUE(again->run());
        }
        EXPECT_EQ(index_drift(), exact());
    }
}

TEST_F(SearchIndex, PatchesRewriteOnlyChangedEntries) {
    // The fields of r1 come as an object and those of r2 as the text of an object; both forms are
    // accepted.
    patch("t1", {"f", "g"},
          R"([["r1",{"f":"alpha","g":{"a":1}}],["r2","{\"f\":\"beta\"}"]])");
    ASSERT_EQ(index_drift(), exact());
    // Patched in one batch, fields get slots in ascending order of id.
    EXPECT_EQ(db.texts("SELECT field_id || slot FROM local_search_field_slots ORDER BY slot"),
              (std::vector<std::string>{"f0", "g1"}));

    struct Case {
        const char* name;
        std::string pairs;
        std::vector<std::string> fields;
        const char* r1_fields;  // r1 afterwards
        std::int64_t r1_time;   // r1's updated_at_utc_ms afterwards
    };
    // The cases run in this order on one record, and each expected text builds on the one before.
    // Once null has removed f, writing it again puts it at the end, so g comes first from then on.
    // An object merges key by key, giving a and b, while an array replaces the whole value.
    const std::vector<Case> cases = {
        {"same value keeps record and entries", R"([["r1",{"f":"alpha"}]])", {"f"},
         R"({"f":"alpha","g":{"a":1}})", 1},
        {"object merges into the stored object", R"([["r1",{"g":{"b":"two"}}]])", {"g"},
         R"({"f":"alpha","g":{"a":1,"b":"two"}})", 9},
        {"null removes the cell", R"([["r1",{"f":null}]])", {"f"},
         R"({"g":{"a":1,"b":"two"}})", 9},
        {"empty cell gains a value", R"([["r1",{"f":"gamma"}]])", {"f"},
         R"({"g":{"a":1,"b":"two"},"f":"gamma"})", 9},
        {"array replaces the value", R"([["r1",{"g":[1, "x"]}]])", {"g"},
         R"({"g":[1,"x"],"f":"gamma"})", 9},
        {"new field takes the next slot", R"([["r1",{"h":7}]])", {"h"},
         R"({"g":[1,"x"],"f":"gamma","h":7})", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the time back to 1 before each case; otherwise the 9 from an earlier patch would
        // hide whether this one rewrote the record. Only the time changes, so the index needs no
        // update.
        db.exec("INSERT INTO local_search_write_owner VALUES (1);"
                "UPDATE local_record_data SET updated_at_utc_ms = 1 WHERE record_id = 'r1';"
                "DELETE FROM local_search_write_owner;");
        patch("t1", c.fields, c.pairs);
        EXPECT_EQ(db.text("SELECT fields FROM local_record_data WHERE record_id = 'r1'"),
                  c.r1_fields);
        EXPECT_EQ(db.integer("SELECT updated_at_utc_ms FROM local_record_data WHERE record_id = "
                             "'r1'"),
                  c.r1_time);
        EXPECT_EQ(index_drift(), exact());
        EXPECT_EQ(db.integer("SELECT count(*) FROM local_search_write_owner"), 0);
    }
}

TEST_F(SearchIndex, APatchThatChangesNoTextWritesNothingToTheIndex) {
    patch("t1", {"f", "g"}, R"([["r1",{"f":"alpha","g":"beta"}],["r2",{"f":"gamma"}]])");
    // Every write of the index lands as a new segment in its data table at commit.
    auto segments = [&] {
        // The row count and the highest rowid together give a text that changes when a new segment
        // is written.
        return db.text("SELECT count(*) || ':' || max(rowid) FROM local_search_cells_fts_data");
    };
    // The same patch runs once more before the first reading, so both readings follow a repeat in
    // a transaction of its own.
    db.exec("BEGIN");
    patch("t1", {"f", "g"}, R"([["r1",{"f":"alpha","g":"beta"}],["r2",{"f":"gamma"}]])");
    db.exec("COMMIT");
    const std::string unchanged = segments();
    db.exec("BEGIN");
    patch("t1", {"f", "g"}, R"([["r1",{"f":"alpha","g":"beta"}],["r2",{"f":"gamma"}]])");
    db.exec("COMMIT");
    EXPECT_EQ(segments(), unchanged);
    // The counter-check: a patch that does change text must move the reading, or the equality
    // above would prove nothing.
    db.exec("BEGIN");
    patch("t1", {"f"}, R"([["r2",{"f":"delta"}]])");
    db.exec("COMMIT");
    EXPECT_NE(segments(), unchanged);
    EXPECT_EQ(index_drift(), exact());
}

TEST_F(SearchIndex, MarkedEntriesAreWithdrawnWithTheirOldTextAndRewritten) {
    const std::string long_text(2100, 'm');
    // The brackets and quotes bring the 600 letters to 604 bytes, over the 512 allowed for JSON,
    // just as the 2,100 letters above exceed the cap of 2,048 characters.
    const std::string big_json = "[\"" + std::string(600, 'j') + "\"]";
    struct Case {
        const char* name;
        std::string value;  // JSON of the cell
        const char* marks;
        std::string indexed;  // the text the old rule indexed
    };
    // Under the present rules the first text would be cut to 2,048 characters and the second would
    // have no entry. The mark records that the index still holds the full text, which is needed to
    // withdraw it exactly.
    const std::vector<Case> cases = {
        {"uncapped", "\"" + long_text + "\"", "local_search_uncapped", long_text},
        {"unskipped", big_json, "local_search_unskipped", big_json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A cell written under an older rule: its entry holds the old text and a mark.
        db.exec("INSERT OR IGNORE INTO local_search_field_slots (table_id, field_id, slot) "
                "VALUES ('t1', 'f', 0);"
                "INSERT INTO local_search_write_owner VALUES (1);"
                "UPDATE local_record_data SET fields = json_object('f', json('" +
                c.value + "')) WHERE record_id = 'r2';"
                "DELETE FROM local_search_write_owner;");
        // The field has slot 0, so the entry's id is the rowid times 1024 with nothing added. Both
        // the mark and the index entry use this id.
        auto id = db.integer("SELECT rowid * 1024 FROM local_record_data WHERE record_id = 'r2'");
        db.exec(std::string("INSERT INTO ") + c.marks + " VALUES (" + std::to_string(id) + ")");
        db.exec("INSERT INTO local_search_cells_fts (rowid, v) VALUES (" + std::to_string(id) +
                ", '" + c.indexed + "' || char(31, 31))");
        // The comparison takes marks into account: an entry with its old text counts as exact as
        // long as it is marked.
        ASSERT_EQ(index_drift(), exact());

        // The patch writes the value that is already stored, yet the marked entry must still be
        // replaced by what the present rule gives, and the mark must go.
        patch("t1", {"f"}, "[[\"r2\",{\"f\":" + c.value + "}]]");
        EXPECT_EQ(db.integer(std::string("SELECT count(*) FROM ") + c.marks), 0);
        EXPECT_EQ(index_drift(), exact());
        // Deleting the record afterwards leaves nothing behind.
        db.exec("DELETE FROM local_record_data WHERE record_id = 'r2';"
                "INSERT INTO local_record_data VALUES ('r2', 't1', '{}', 1);");
        EXPECT_EQ(index_drift(), exact());
    }
}

TEST_F(SearchIndex, SlotsTakeTheLowestFreeNumberUpTo1023) {
    // Slot 2 is left free between b and d. The call below must give it to c, then 4 to e, while t2
    // counts from 0 because slots belong to a table.
    db.exec("INSERT INTO local_search_field_slots (table_id, field_id, slot) VALUES "
            "('t1', 'a', 0), ('t1', 'b', 1), ('t1', 'd', 3)");
    ASSERT_TRUE(ensure_search_field_slots(h(), {{"t1", "c"}, {"t1", "e"}, {"t2", "c"}}));
    EXPECT_EQ(db.texts("SELECT table_id || field_id || slot FROM local_search_field_slots "
                       "ORDER BY table_id, slot"),
              (std::vector<std::string>{"t1a0", "t1b1", "t1c2", "t1d3", "t1e4", "t2c0"}));
    EXPECT_EQ(read_slotted_field_ids(h(), "t2").value(), std::set<std::string>{"c"});

    // Fills 5 to 1023, so all 1,024 slots of t1 are taken. There can be no slot 1024: in rowid *
    // 1024 + slot it would equal slot 0 of the next rowid.
    db.exec("WITH RECURSIVE n(i) AS (SELECT 5 UNION ALL SELECT i + 1 FROM n WHERE i < 1023) "
            "INSERT INTO local_search_field_slots (table_id, field_id, slot) "
            "SELECT 't1', 'x' || i, i FROM n");
    {
        // The write fails inside a transaction that is never committed, so leaving the block
        // undoes whatever it had done by then.
        auto tx = Transaction::begin_or_join(h());
        ASSERT_TRUE(tx);
        auto full = replace("r1", R"({"fresh":"value"})");
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error(), model::StorageError::invalid_value("search slots"));
    }  // rolled back
    EXPECT_EQ(db.text("SELECT fields FROM local_record_data WHERE record_id = 'r1'"), "{}");
    EXPECT_EQ(db.integer("SELECT count(*) FROM local_search_write_owner"), 0);
}

TEST_F(SearchIndex, GeneralWritesKeepTheOwnerBracketAndSkipKeysThatAreNoFieldIds) {
    // A failing writer still gives the owner row back, and its error wins.
    auto failed = write_fields_with_search_index(
        h(), SearchSource::records(R"(["r1"])"),
        []() -> std::expected<std::int64_t, model::StorageError> {
            return std::unexpected(model::StorageError::invalid_value("writer"));
        });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), model::StorageError::invalid_value("writer"));
    EXPECT_EQ(db.integer("SELECT count(*) FROM local_search_write_owner"), 0);

    // Peer-sent fields may carry any keys: only field ids get slots, and more than 1,024 other
    // keys do not fail the write.
    std::string fields = R"({"good_id":"kept","has\"quote":"q","has space":"s")";
    // 1,100 keys are more than the 1,024 slots of a table. The hyphen keeps them from being field
    // ids, so none of them asks for a slot.
    for (int i = 0; i < 1100; ++i) fields += ",\"bad-" + std::to_string(i) + "\":\"v\"";
    fields += "}";
    auto written = replace("r3", fields);
    ASSERT_TRUE(written) << written.error().debug();
    EXPECT_EQ(*written, 1);
    // The quote, the space and the hyphens keep the other keys out; their values stay in the
    // record but are not indexed.
    EXPECT_EQ(db.texts("SELECT field_id FROM local_search_field_slots WHERE table_id = 't1'"),
              std::vector<std::string>{"good_id"});
    EXPECT_EQ(index_drift(), exact());

    // Field target: the field's cell in every record of the table.
    ASSERT_TRUE(replace("r1", R"({"good_id":"one","other":"x"})"));
    auto cleared = write_fields_with_search_index(
        h(), SearchSource::field("t1", "good_id"),
        [&]() -> std::expected<std::int64_t, model::StorageError> {
            if (auto ok = exec(h(), "UPDATE local_record_data SET fields = json_remove(fields, "
                                    "'$.good_id') WHERE table_id = 't1'");
                !ok) {
                return std::unexpected(ok.error());
            }
            return sqlite3_changes64(h());
        });
    ASSERT_TRUE(cleared);
    // The UPDATE selects by table, so it counts all three records of t1, including r2, which never
    // had the field.
    EXPECT_EQ(*cleared, 3);
    EXPECT_EQ(index_drift(), exact());
}

TEST_F(SearchIndex, OneCellWritesAndClears) {
    // The id with a quote is part of the scope on purpose, so that its refusal below comes from
    // the check of the id and not from the scope.
    const FieldSet scope{"t1", {"f_a", "f_b", "we\"ird"}};
    const auto time_of = [&](const char* record) {
        return db.integer(std::string("SELECT updated_at_utc_ms FROM local_record_data WHERE record_id = '") +
                          record + "'");
    };
    // Names one cell in the form that patches take; the null only fills the place of a value.
    EXPECT_EQ(touched_cells_json("r1", "f_a"), R"([["r1","{\"f_a\":null}"]])");

    // The first value of a field anywhere in the table gives it a slot before it is indexed.
    ASSERT_TRUE(write_cell_value(h(), scope, "t1", "r1", "f_a", R"("alpha one")", 5));
    EXPECT_EQ(db.texts("SELECT field_id FROM local_search_field_slots WHERE table_id = 't1'"),
              std::vector<std::string>{"f_a"});
    EXPECT_EQ(db.text("SELECT fields FROM local_record_data WHERE record_id = 'r1'"), R"({"f_a":"alpha one"})");
    EXPECT_EQ(time_of("r1"), 5);
    EXPECT_EQ(index_drift(), exact());

    // An equal value changes no row and keeps the record's time; numbers keep their stored form.
    ASSERT_TRUE(write_cell_value(h(), scope, "t1", "r1", "f_a", R"( "alpha one" )", 6));
    // The time stays 5 and not 6, because the spaces around the string are not part of the JSON
    // value.
    EXPECT_EQ(time_of("r1"), 5);
    ASSERT_TRUE(write_cell_value(h(), scope, "t1", "r1", "f_b", "2.0", 7));
    EXPECT_EQ(db.text("SELECT fields FROM local_record_data WHERE record_id = 'r1'"),
              R"({"f_a":"alpha one","f_b":2.0})");
    ASSERT_TRUE(write_cell_value(h(), scope, "t1", "r1", "f_a", R"("beta")", 8));
    EXPECT_EQ(time_of("r1"), 8);
    EXPECT_EQ(index_drift(), exact());

    struct Case {
        const char* name;
        std::string table, record, field;
        model::StorageError error;
    };
    // In each case one thing is wrong and the rest is valid: u1 does exist in t2, and f_a is in
    // the scope for the missing record. This way each error belongs to its own check.
    const Case refusals[] = {
        {"a scope of another table", "t2", "u1", "f_a", model::StorageError::invalid_value("field table")},
        {"a field outside the scope", "t1", "r1", "f_c", model::StorageError::invalid_value("field")},
        {"a quote in the field id", "t1", "r1", "we\"ird", model::StorageError::invalid_value("field id")},
        {"no such record", "t1", "r_none", "f_a", model::StorageError::storage_failed()},
    };
    for (const auto& c : refusals) {
        auto ok = write_cell_value(h(), scope, c.table, c.record, c.field, R"("x")", 9);
        ASSERT_FALSE(ok) << c.name;
        EXPECT_EQ(ok.error(), c.error) << c.name;
    }
    EXPECT_EQ(db.integer("SELECT count(*) FROM local_search_write_owner"), 0);

    // Clearing: the cell goes, an empty cell may be cleared again, the time changes each time.
    ASSERT_TRUE(clear_cell_value(h(), "r1", "f_a"));
    EXPECT_EQ(db.text("SELECT fields FROM local_record_data WHERE record_id = 'r1'"), R"({"f_b":2.0})");
    // clear_cell_value is given no time, so the test can only check that the old one is gone.
    EXPECT_NE(time_of("r1"), 8);
    db.exec("INSERT INTO local_search_write_owner (id) VALUES (1); UPDATE local_record_data SET "
            "updated_at_utc_ms = 1 WHERE record_id = 'r2'; DELETE FROM local_search_write_owner");
    ASSERT_TRUE(clear_cell_value(h(), "r2", "f_a"));
    EXPECT_NE(time_of("r2"), 1);
    EXPECT_EQ(index_drift(), exact());
    // A missing record is an error, while an empty cell in an existing record, as in r2 above, is
    // not.
    EXPECT_EQ(clear_cell_value(h(), "r_none", "f_a").error(), model::StorageError::storage_failed());
    EXPECT_EQ(clear_cell_value(h(), "r1", "back\\slash").error(), model::StorageError::invalid_value("field id"));
}

TEST_F(SearchIndex, RandomWritesOfEveryFormMatchARebuild) {
    // The fixed seed makes a failing step come up again at the same place in the next run.
    std::mt19937 random(26);
    const std::vector<std::string> records = {"r1", "r2", "r3"};
    const std::vector<std::string> fields = {"fa", "fb", "fc"};
    // The values touch each indexing rule: 2,050 letters exceed the text cap, the last object
    // exceeds 512 bytes and gets no entry, and null removes a cell in a patch but is stored in a
    // whole-record write.
    const std::vector<std::string> values = {
        "\"alpha\"", "\"beta gamma\"", "12", "true", "null", "{\"n\":\"obj\"}", "[1,2]",
        "\"" + std::string(2050, 'w') + "\"", "{\"big\":\"" + std::string(600, 'b') + "\"}"};
    auto pick = [&](const auto& list) { return list[random() % list.size()]; };
    for (int step = 0; step < 200; ++step) {
        SCOPED_TRACE(step);
        const std::string record = pick(records);
        switch (random() % 4) {
            case 0: {
                // Two distinct fields: a batch names each cell once.
                const std::size_t first = random() % fields.size();
                // The offset is 1 or 2 in a list of three, so the second field always differs from
                // the first: from index 2 it goes to 0 or 1.
                const std::size_t second = (first + 1 + random() % 2) % fields.size();
                std::string pairs = "[[\"" + record + "\",{\"" + fields[first] + "\":" +
                                    pick(values) + ",\"" + fields[second] + "\":" +
                                    pick(values) + "}]]";
                patch("t1", fields, pairs);
                break;
            }
            case 1: {
                // Replaces the whole record with a single cell, so the entries of its other fields
                // must be withdrawn as well.
                std::string whole = "{\"" + pick(fields) + "\":" + pick(values) + "}";
                ASSERT_TRUE(replace(record, whole));
                break;
            }
            case 2: {
                const std::string field = pick(fields);
                // The patch source only says which cell the writer will touch. Its value 1 is
                // never stored; the callback writes 'enriched', and the index must follow the
                // stored cell.
                ASSERT_TRUE(write_fields_with_search_index(
                    h(), SearchSource::patches("[[\"" + record + "\",{\"" + field + "\":1}]]"),
                    [&]() -> std::expected<std::int64_t, model::StorageError> {
                        if (auto ok = exec(h(), "UPDATE local_record_data SET fields = "
                                                "json_set(fields, '$." + field +
                                                    "', 'enriched') WHERE record_id = '" +
                                                    record + "'");
                            !ok) {
                            return std::unexpected(ok.error());
                        }
                        return sqlite3_changes64(h());
                    }));
                break;
            }
            default:
                db.exec("DELETE FROM local_record_data WHERE record_id = '" + record +
                        "'; INSERT INTO local_record_data VALUES ('" + record +
                        "', 't1', '{}', 1);");
        }
        // Stops at the first step that leaves a difference, since the steps after it would start
        // from an index that is already wrong.
        ASSERT_EQ(index_drift(), exact());
    }
}

}  // namespace
}  // namespace zevadev::storage
