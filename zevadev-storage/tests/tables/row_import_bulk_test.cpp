// The import writes its records with the connection's triggers off and writes what the insert
// triggers would have written set-wise afterwards; record patches do the same for the update
// triggers. These tests hold both to the triggers: the side tables after an import (a patch)
// equal those of the same rows inserted (updated) one by one with the triggers on, the rows
// read back as imported, and no insert or update trigger exists that they do not stand in for.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "sql.hpp"
#include "table_store_fixture.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/reads/record_cells.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/dedupe_import.hpp"
#include "zevadev/storage/tables/dedupe_index.hpp"
#include "zevadev/storage/tables/dedupe_settings.hpp"
#include "zevadev/storage/tables/record_fields_json.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/row_import.hpp"
#include "zevadev/storage/tables/search_index.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::FieldType;
using testing::EncryptedStore;
using testing::exec;
using testing::one;
using testing::rows;
using Rows = std::vector<std::vector<std::string>>;

const std::vector<Field> kFields = {
    Field{"field_email", "email", "Email", FieldType::email()},
    Field{"field_score", "score", "Score", FieldType::number()},
    Field{"field_flag", "flag", "Flag", FieldType::boolean()},
    Field{"field_seen", "seen", "Seen", FieldType::date()},
    Field{"field_data", "data", "Data", FieldType::json()},
};

// A table whose every side table is in use: a dedupe rule on e-mail, match keys on e-mail,
// ordered values of three fields, an active auto-run grant; one record stored before, with its
// marks cleared so that a statement reaching past the import's rows shows.
struct SideTables {
    EncryptedStore s;
    TableDefinition table;

    SideTables() {
        table = testing::make_table(s.store(), "Leads", kFields);
        EXPECT_TRUE(save_table_dedupe(s.db(), table.id,
                                      model::TableDedupe{true, {{"field_email"}}, false}));
        const std::string t = "'" + table.id + "'";
        exec(s.db(), "INSERT INTO local_match_fields VALUES (" + t + ", 'field_email', NULL)");
        for (const char* f : {"field_score", "field_flag", "field_email"}) {
            exec(s.db(), "INSERT INTO local_sorted_value_fields (table_id, field_id) VALUES (" + t +
                             ", '" + f + "')");
        }
        exec(s.db(),
             "INSERT INTO table_auto_run_grants (table_id, workspace_id, grant_id, generation, "
             "view_id, field_ids_json, max_rows_per_batch, max_credits_per_batch, "
             "max_rows_per_day, max_credits_per_day, expires_at_utc_ms, state, "
             "view_filter_hash, field_config_hashes_json, pending_event_count, enabled_by, "
             "enabled_at_utc_ms) VALUES (" +
                 t + ", '" + s.store().workspace_id() + "', 'grant_1', 3, '" +
                 default_view_id(table.id) + "', '[\"field_a\",\"field_b\"]', 10, 10, 10, 10, 1, " +
                 "'active', '" + std::string(64, 'a') + "', '{}', 9990, 'local', 1)");
        exec(s.db(), "BEGIN IMMEDIATE");
        EXPECT_TRUE(insert_record(s.db(), "record_0stored", table.id, 0, 5, true));
        exec(s.db(), "COMMIT");
        exec(s.db(),
             "DELETE FROM local_dedupe_dirty; DELETE FROM local_match_dirty; "
             "DELETE FROM local_sorted_values");
    }

    // The trigger-fed tables with the table id written as T and times left out.
    Rows side_rows() {
        const std::string t = "'" + table.id + "'";
        Rows out;
        for (const char* sql : {
                 "SELECT 'sorted', field_id, class, quote(k), quote(v), ty, record_id FROM "
                 "local_sorted_values WHERE table_id = ?T ORDER BY record_id, field_id",
                 "SELECT 'dedupe dirty', record_id FROM local_dedupe_dirty WHERE table_id = ?T "
                 "ORDER BY record_id",
                 "SELECT 'dedupe key', dedupe_key, record_id FROM local_dedupe_keys WHERE "
                 "table_id = ?T ORDER BY dedupe_key, record_id",
                 "SELECT 'match dirty', record_id FROM local_match_dirty WHERE table_id = ?T "
                 "ORDER BY record_id",
                 "SELECT 'match key', field_id, match_key, record_id FROM local_match_keys "
                 "WHERE table_id = ?T ORDER BY 2, 3, 4",
                 "SELECT 'change', record_id, seq FROM local_record_changes WHERE table_id = ?T "
                 "ORDER BY record_id",
                 "SELECT 'auto-run', field_id, record_id, generation, source FROM "
                 "table_auto_run_events WHERE table_id = ?T ORDER BY 2, 3",
                 "SELECT 'pending', pending_event_count FROM table_auto_run_grants WHERE "
                 "table_id = ?T",
                 "SELECT 'stats', record_count, next_position FROM local_table_stats WHERE "
                 "table_id = ?T",
                 "SELECT 'record', r.id, r.position, d.fields FROM local_records AS r JOIN "
                 "local_record_data AS d ON d.record_id = r.id WHERE r.table_id = ?T ORDER BY "
                 "r.position",
             }) {
            std::string query = sql;
            for (auto at = query.find("?T"); at != std::string::npos; at = query.find("?T"))
                query.replace(at, 2, t);
            for (auto& row : rows(s.db(), query)) out.push_back(std::move(row));
        }
        return out;
    }
};

std::vector<NewRecord> sample_records(const std::string& table_id) {
    std::vector<NewRecord> out;
    const auto ids = model::new_sorted_prefixed_ids("record", 150);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        NewRecord r{ids[i], table_id, {}};
        // Every third row leaves the e-mail out; empty text has no ordered value, a missing
        // cell none either.
        if (i % 3 != 0) r.cells["field_email"] = CellValue::text("p" + std::to_string(i) + "@x.io");
        if (i % 4 != 0) r.cells["field_score"] = CellValue::number(double(i % 7) - 2.5);
        if (i % 2 == 0) r.cells["field_flag"] = CellValue::boolean(i % 4 == 0);
        if (i % 6 == 1) r.cells["field_seen"] = CellValue::date(std::int64_t(i) * 86'400'000);
        if (i % 9 == 2) r.cells["field_data"] = CellValue::json("{\"n\":[1,2]}");
        if (i == 7) r.cells["field_email"] = CellValue::text("");
        out.push_back(std::move(r));
    }
    return out;
}

CommitRow import_commit(EncryptedStore& s, const ImportRequest& request) {
    CommitScope scope;
    scope.table_ids = {request.table_id};
    scope.job_id = "job_1";
    CommitSummary summary;
    summary.rows_added = request.records.size();
    return prepare_desktop_commit(s.store(), false, "Import", CommitKind::import_applied, scope,
                                  summary, false)
        .value();
}

// What the import used to do inside its transaction: each row's two inserts with the triggers
// on and its auto-run events, then the dedupe keys the rule gives.
void insert_row_by_row(SideTables& t, const std::vector<NewRecord>& records) {
    sqlite3* db = t.s.db();
    auto dedupe = plan_import_dedupe(db, t.table.id, records);
    ASSERT_TRUE(dedupe) << dedupe.error();
    ASSERT_TRUE(*dedupe);
    ASSERT_TRUE((*dedupe)->dropped.empty());
    exec(db, "BEGIN IMMEDIATE");
    {
        auto owner = SearchWriteOwner::take(db);
        ASSERT_TRUE(owner) << owner.error();
        std::int64_t position = 1;
        for (const auto& record : records) {
            const std::string fields = cell_map_to_fields_json(record.cells).value();
            exec(db,
                 "INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
                 "updated_at_utc_ms) VALUES ('" +
                     record.id + "', '" + t.table.id + "', " + std::to_string(position++) +
                     ", 7, 7); INSERT INTO local_record_data (record_id, table_id, fields, "
                     "updated_at_utc_ms) VALUES ('" +
                     record.id + "', '" + t.table.id + "', " + detail::sql_quote(fields) + ", 7)");
            ASSERT_TRUE(raise_auto_run_events(db, t.table.id, record.id, 7));
        }
        ASSERT_TRUE(owner->release());
    }
    exec(db, "UPDATE local_table_stats SET record_count = record_count + " +
                 std::to_string(records.size()) + ", next_position = next_position + " +
                 std::to_string(records.size()));
    ASSERT_TRUE(write_dedupe_keys(db, t.table.id, (*dedupe)->keys));
    exec(db, "COMMIT");
}

TEST(ImportBulkWrites, SideTablesEqualRowByRowInserts) {
    SideTables imported;
    SideTables reference;
    // The same table id in both, so their rows compare whole.
    const auto records = sample_records(imported.table.id);
    ImportRequest request{imported.table.id, {}, records};
    auto outcome = import_rows(imported.s.store(), imported.s.store().workspace_id(), request,
                               import_commit(imported.s, request), std::nullopt, {}, false);
    ASSERT_TRUE(outcome) << outcome.error();
    auto reference_records = sample_records(reference.table.id);
    for (std::size_t i = 0; i < records.size(); ++i) {
        reference_records[i].id = records[i].id;
        reference_records[i].cells = records[i].cells;
    }
    insert_row_by_row(reference, reference_records);

    auto strip = [](SideTables& t) {
        Rows out = t.side_rows();
        for (auto& row : out)
            for (auto& cell : row)
                for (auto at = cell.find(t.table.id); at != std::string::npos;
                     at = cell.find(t.table.id))
                    cell.replace(at, t.table.id.size(), "T");
        return out;
    };
    const Rows got = strip(imported);
    EXPECT_EQ(got, strip(reference));
    // The comparison covers every side table: each holds rows here.
    std::set<std::string> kinds;
    for (const auto& row : got) kinds.insert(row[0]);
    EXPECT_EQ(kinds, (std::set<std::string>{"sorted", "dedupe key", "match dirty", "auto-run",
                                            "pending", "stats", "record"}));
    // The grant's pending count stops at its cap, as row by row.
    EXPECT_EQ(one(imported.s.db(), "SELECT pending_event_count FROM table_auto_run_grants"),
              "10000");
    // The connection's triggers are on again after the import.
    int triggers = 0;
    sqlite3_db_config(imported.s.db(), SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &triggers);
    EXPECT_EQ(triggers, 1);
}

TEST(ImportBulkWrites, TriggersAreOnAgainAfterAFailedImport) {
    SideTables t;
    auto records = sample_records(t.table.id);
    records[100].id = "record_0stored";  // already stored: refused inside the transaction
    ImportRequest request{t.table.id, {}, records};
    const Rows before = t.side_rows();
    auto outcome = import_rows(t.s.store(), t.s.store().workspace_id(), request,
                               import_commit(t.s, request), std::nullopt, {}, false);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().label(), "record");
    EXPECT_EQ(t.side_rows(), before);
    int triggers = 0;
    sqlite3_db_config(t.s.db(), SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &triggers);
    EXPECT_EQ(triggers, 1);
    // A write after it runs the triggers as always.
    auto added = add_row(t.s.store(), t.table.id, {{"field_score", CellValue::number(4)}});
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(one(t.s.db(),
                  "SELECT count(*) FROM local_sorted_values WHERE record_id = '" + *added + "'"),
              "1");
}

// The import stands in for exactly these insert triggers; a new one must be mirrored in the
// import's set-wise statements (and added here).
TEST(ImportBulkWrites, EveryInsertTriggerOfTheRecordTablesIsMirrored) {
    EncryptedStore s;
    EXPECT_EQ(rows(s.db(),
                   "SELECT tbl_name, name FROM sqlite_master WHERE type = 'trigger' AND "
                   "tbl_name IN ('local_records', 'local_record_data') AND "
                   "upper(sql) GLOB '*INSERT ON*' ORDER BY 1, 2"),
              (Rows{{"local_record_data", "local_dedupe_dirty_on_insert"},
                    {"local_record_data", "local_match_dirty_on_insert"},
                    {"local_record_data", "local_record_data_search_owner_bi"},
                    {"local_record_data", "local_sorted_values_ai"}}));
}

// Patches of the sample's records: new e-mails and scores (marks, ordered values), a cell
// removed, a patch that changes nothing, a record of no table, and the stored record.
std::string sample_patches(const std::vector<NewRecord>& records) {
    std::string out = "[";
    auto add = [&](const std::string& id, const std::string& patch) {
        if (out.size() > 1) out += ",";
        out += "[\"" + id + "\"," + patch + "]";
    };
    for (std::size_t i = 0; i < records.size(); i += 5)
        add(records[i].id, "{\"field_email\":\"n" + std::to_string(i) +
                               "@x.io\",\"field_score\":" + std::to_string(i) + "}");
    add(records[1].id, "{\"field_score\":null}");
    add(records[4].id, "{\"field_flag\":true}");  // it holds true already
    add("record_nowhere", "{\"field_score\":1}");
    add("record_0stored", "{\"field_flag\":false}");
    return out + "]";
}

const std::vector<std::string> kPatchedFields = {"field_email", "field_score", "field_flag"};

// What a patch used to do: one update per record with the triggers on.
void patch_row_by_row(SideTables& t, const std::string& patches) {
    sqlite3* db = t.s.db();
    exec(db, "BEGIN IMMEDIATE");
    {
        auto owner = SearchWriteOwner::take(db);
        ASSERT_TRUE(owner) << owner.error();
        for (const auto& pair : rows(db, "SELECT value ->> 0, value -> 1 FROM json_each(" +
                                             detail::sql_quote(patches) + ")")) {
            const std::string patch = detail::sql_quote(pair[1]);
            exec(db,
                 "UPDATE local_record_data SET fields = json_patch(fields, " + patch +
                     "), updated_at_utc_ms = 9 WHERE record_id = " + detail::sql_quote(pair[0]) +
                     " AND json_patch(fields, " + patch + ") IS NOT fields");
        }
        ASSERT_TRUE(owner->release());
    }
    exec(db, "COMMIT");
}

TEST(PatchBulkWrites, SideTablesEqualRowByRowUpdates) {
    SideTables patched;
    SideTables reference;
    const auto records = sample_records(patched.table.id);
    for (SideTables* t : {&patched, &reference}) {
        auto mine = records;
        for (auto& r : mine) r.table_id = t->table.id;
        ImportRequest request{t->table.id, {}, mine};
        ASSERT_TRUE(import_rows(t->s.store(), t->s.store().workspace_id(), request,
                                import_commit(t->s, request), std::nullopt, {}, true));
        exec(t->s.db(), "DELETE FROM local_dedupe_dirty; DELETE FROM local_match_dirty");
    }
    const std::string patches = sample_patches(records);
    exec(patched.s.db(), "BEGIN IMMEDIATE");
    auto applied =
        apply_record_patches(patched.s.db(), patched.table.id, kPatchedFields, 9, patches);
    ASSERT_TRUE(applied) << applied.error();
    exec(patched.s.db(), "COMMIT");
    patch_row_by_row(reference, patches);

    auto strip = [](SideTables& t) {
        Rows out = t.side_rows();
        for (auto& row : out)
            for (auto& cell : row)
                for (auto at = cell.find(t.table.id); at != std::string::npos;
                     at = cell.find(t.table.id))
                    cell.replace(at, t.table.id.size(), "T");
        return out;
    };
    const Rows got = strip(patched);
    EXPECT_EQ(got, strip(reference));
    std::set<std::string> kinds;
    for (const auto& row : got) kinds.insert(row[0]);
    for (const char* kind : {"sorted", "dedupe dirty", "match dirty", "change", "record"})
        EXPECT_TRUE(kinds.contains(kind)) << kind;
    EXPECT_EQ(one(patched.s.db(), "SELECT seq FROM local_record_change_clock"),
              one(reference.s.db(), "SELECT seq FROM local_record_change_clock"));
    // Only changed records are marked and stamped.
    EXPECT_EQ(one(patched.s.db(),
                  "SELECT count(*) FROM local_record_data WHERE "
                  "updated_at_utc_ms = 9"),
              std::to_string(records.size() / 5 + 2));
    int triggers = 0;
    sqlite3_db_config(patched.s.db(), SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &triggers);
    EXPECT_EQ(triggers, 1);
}

TEST(PatchBulkWrites, AFailedPatchLeavesTheTriggersOn) {
    SideTables t;
    exec(t.s.db(), "BEGIN IMMEDIATE");
    // A null patch empties the record's cells text, which the table refuses, after the
    // triggers went off.
    auto applied = apply_record_patches(t.s.db(), t.table.id, kPatchedFields, 9,
                                        "[[\"record_0stored\", null]]");
    exec(t.s.db(), "ROLLBACK");
    EXPECT_FALSE(applied);
    int triggers = 0;
    sqlite3_db_config(t.s.db(), SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &triggers);
    EXPECT_EQ(triggers, 1);
}

// Patches stand in for exactly these update triggers of the record data; a new one must be
// mirrored in their set-wise statements (and added here).
TEST(PatchBulkWrites, EveryUpdateTriggerOfTheRecordDataIsMirrored) {
    EncryptedStore s;
    EXPECT_EQ(rows(s.db(),
                   "SELECT name FROM sqlite_master WHERE type = 'trigger' AND "
                   "tbl_name = 'local_record_data' AND upper(sql) GLOB '*UPDATE OF*' "
                   "ORDER BY 1"),
              (Rows{{"local_dedupe_dirty_on_update"},
                    {"local_match_dirty_on_update"},
                    {"local_record_changes_au"},
                    {"local_record_data_search_owner_bu"},
                    {"local_sorted_values_au"}}));
}

TEST(ImportBulkWrites, RowsReadBackAsImported) {
    EncryptedStore s;
    auto table = testing::make_table(s.store(), "Leads", kFields);
    const std::string name = table.fields[0].id;
    exec(s.db(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(insert_record(s.db(), "record_ffstored", table.id, 0, 5, true));
    exec(s.db(), "COMMIT");
    ImportRequest request{table.id, {}, {}};
    const std::size_t count = 700;  // more than one insert statement, and a partial one
    auto ids = model::new_sorted_prefixed_ids("record", count);
    for (std::size_t i = 0; i < count; ++i) {
        NewRecord r{ids[i], table.id, {}};
        r.cells[name] = CellValue::text("Zoë \"" + std::to_string(i) + "\"\n\t\\");
        if (i % 2) r.cells["field_score"] = CellValue::number(double(i) / 8);
        r.cells["field_flag"] = CellValue::boolean(i % 3 == 0);
        r.cells["field_seen"] = CellValue::date(-std::int64_t(i) * 86'400'000);
        if (i % 5 == 0) r.cells["field_data"] = CellValue::json("\xEF\xBB\xBF{\"i\":[1]}");
        request.records.push_back(std::move(r));
    }
    auto outcome = import_rows(s.store(), s.store().workspace_id(), request,
                               import_commit(s, request), std::nullopt, {}, true);
    ASSERT_TRUE(outcome) << outcome.error();
    s.reopen();

    const Rows stored = rows(s.db(),
                             "SELECT id, position FROM local_records WHERE id <> 'record_ffstored' "
                             "ORDER BY position");
    ASSERT_EQ(stored.size(), count);
    std::set<std::string> unique;
    std::vector<std::string> read_ids;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& id = stored[i][0];
        EXPECT_EQ(stored[i][1], std::to_string(i + 1));
        EXPECT_EQ(id, request.records[i].id);
        ASSERT_EQ(id.size(), 39u);
        EXPECT_EQ(id.substr(0, 7), "record_");
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 7), std::string::npos) << id;
        unique.insert(id);
        read_ids.push_back(id);
    }
    EXPECT_EQ(unique.size(), count);
    EXPECT_TRUE(std::is_sorted(read_ids.begin(), read_ids.end()));
    EXPECT_EQ(outcome->inserted_record_ids, read_ids);

    const auto fields = load_table_fields(s.db(), table.id).value();
    auto cells = load_all_record_cells(s.db(), table.id, read_ids, field_type_map(fields));
    ASSERT_TRUE(cells) << cells.error();
    for (std::size_t i = 0; i < count; ++i) {
        auto expected = request.records[i].cells;
        // A JSON cell is stored without its byte-order mark.
        if (auto it = expected.find("field_data"); it != expected.end())
            it->second = CellValue::json("{\"i\":[1]}");
        EXPECT_EQ(cells->at(read_ids[i]), expected) << i;
    }
    EXPECT_EQ(one(s.db(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(one(s.db(), "SELECT record_count || ',' || next_position FROM local_table_stats"),
              "701,701");
}

// Text that is not UTF-8 is refused by every write path with the same error, the import too,
// and nothing of the import is written.
TEST(ImportBulkWrites, TextThatIsNotUtf8IsRefusedLikeAddRow) {
    EncryptedStore s;
    auto table = testing::make_table(s.store(), "Leads", kFields);
    const std::string name = table.fields[0].id;
    for (const char* bad : {"\xff", "caf\xc3", "\xed\xa0\x80", "ok\xc0\xafok"}) {
        SCOPED_TRACE(testing::one(s.db(), "SELECT hex(" + detail::sql_quote(bad) + ")"));
        auto added = add_row(s.store(), table.id, {{name, CellValue::text(bad)}});
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().label(), "cell value");
        ImportRequest request{table.id, {}, sample_records(table.id)};
        request.records[42].cells[name] = CellValue::text(bad);
        auto outcome = import_rows(s.store(), s.store().workspace_id(), request,
                                   import_commit(s, request), std::nullopt, {}, true);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), added.error());
    }
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_records"), "0");
}

TEST(ImportBulkWrites, FieldsTextEqualsTheStoredValueForm) {
    const std::map<std::string, CellValue> cells = {
        {"a", CellValue::text("x\"\\\n\x01é")},
        {"b", CellValue::number(0.1)},
        {"c", CellValue::number(-0.0)},
        {"d", CellValue::number(1e21)},
        {"e", CellValue::boolean(false)},
        {"f", CellValue::date(-86'400'000)},
        {"g", CellValue::json("[1, {\"k\":null}]")},
        {"h", CellValue::null()},
    };
    std::string expected = "{";
    for (const auto& [id, value] : cells) {
        auto stored = validate_cell_value(value).value();
        if (!stored) continue;
        if (expected.size() > 1) expected += ",";
        expected += "\"" + id + "\":" + *stored;
    }
    expected += "}";
    EXPECT_EQ(cell_map_to_fields_json(cells).value(), expected);
    std::string reused = "left over";
    ASSERT_TRUE(write_fields_json(cells, reused));
    EXPECT_EQ(reused, expected);
}

}  // namespace
}  // namespace zevadev::storage
