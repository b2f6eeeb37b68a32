/*
 * Applies table versions to an encrypted store with apply_table_schema_change and checks what that
 * leaves in fields, records, view queries, the search index, commits and the sync outbox. The
 * SchemaChange tests load the table as a TableVersion, use it or an edited copy as the target, and
 * in some cases apply the first version again to go back. A target is edited by hand, so its
 * record_ids and records have to be changed together. The two FieldValues tests at the end use a
 * store of their own and check which fields hold cell values and how those values are removed.
 */
#include "zevadev/storage/tables/schema_change.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/field_values.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using model::StorageError;
using testing::EncryptedStore;
using testing::exec;
using testing::make_table;
using testing::one;
using testing::rows;

// A table with Name, Score and a formula field, three records and a view
// filtered and sorted on Score.
class SchemaChange : public ::testing::Test {
protected:
    // The record writers take the bare connection, so the transaction around them is opened and
    // committed by hand; the view calls take the store and come after COMMIT. The view needs the
    // table to exist, and its filter needs the ids of both columns.
    void SetUp() override {
        model::FormulaDefinition formula;
        formula.language_version = 1;
        formula.expression = "{field_score} * 2";
        formula.referenced_field_ids = {"field_score"};
        // make_table puts its own Name column in front, so the order is Name at 0, Score at 1 and
        // Total at 2. The tests rely on this when they erase fields.begin() + 1 to drop Score.
        table = make_table(
            s.store(), "Scores",
            {Field{"field_score", "score", "Score", model::FieldType::number()},
             Field{"field_total", "total", "Total", model::FieldType::formula(formula)}});
        name = table.fields[0].id;
        exec(s.db(), "BEGIN IMMEDIATE");
        for (int i = 0; i < 3; ++i) {
            std::string id = "record_" + std::to_string(i);
            ASSERT_TRUE(insert_record(s.db(), id, table.id, i, 100, true).has_value());
            ids.push_back(id);
        }
        // Total is left out of the set because a formula field stores no values;
        // FormulaFieldsStoreNoValues below checks that rule.
        FieldSet set{table.id, {name, "field_score"}};
        // Cell values are JSON text, so a string carries its own quotes and 1.0 is a number.
        // record_2 gets no Score, which keeps one record with a missing cell in every version the
        // tests compare.
        ASSERT_TRUE(write_record_cells(s.db(), set, table.id,
                                       {{"record_0", {{name, "\"alpha\""}, {"field_score", "1.0"}}},
                                        {"record_1", {{name, "\"beta\""}, {"field_score", "2.0"}}},
                                        {"record_2", {{name, "\"gamma\""}}}},
                                       200)
                        .has_value());
        exec(s.db(), "COMMIT");
        auto commit =
            prepare_desktop_commit(s.store(), false, "Create view", CommitKind::view_changed,
                                   {{table.id}, {}, {}, {}, {}}, {}, true)
                .value();
        view = create_view(s.store(), s.store().workspace_id(), table.id, "Top", commit).value();
        // The filter has one condition on Score and one on Name, so that removing Score must take
        // out the first and leave the second. The sort has Score as its only key and ends up
        // empty.
        json::Value filter =
            json::parse(
                R"({"root":{"combinator":"and","items":[{"field_id":"field_score","operator":"gt","value":{"kind":"number","value":1.0}},{"field_id":")" +
                name + R"(","operator":"is_not_empty","value":{"kind":"none"}}]}})")
                .value();
        json::Value sort =
            json::parse(R"({"keys":[{"field_id":"field_score","direction":"desc"}]})").value();
        ASSERT_TRUE(
            update_view_query(s.store(), s.store().workspace_id(), table.id, view.id, filter, sort)
                .has_value());
    }

    // Adds the stored view queries to the loaded version, because a restore can only bring back a
    // query that its target carries. Just the id, filter and sort come from the row; the other
    // members are left blank.
    TableVersion version_with_views() {
        auto version = load_table_version(s.store(), table.id).value();
        for (const auto& row :
             rows(s.db(), "SELECT id, filter_json, sort_json FROM local_table_views")) {
            version.views.push_back(SnapshotView{row[0], "", false, row[1], row[2], {}});
        }
        return version;
    }
    // Loads the current version right before the change, so a second call starts from what the
    // first one left. It returns the commit id, or an empty string on failure. It uses EXPECT
    // because ASSERT cannot be used in a function that returns a value, and gtest evaluates the
    // streamed error only when the check fails.
    std::string apply(const TableVersion& target, const char* message = "Restored to x") {
        auto current = load_table_version(s.store(), table.id).value();
        auto done = apply_table_schema_change(s.store(), table.id, "desktop_ref", message,
                                              CommitKind::reverted_to_version, current, target);
        EXPECT_TRUE(done.has_value()) << done.error();
        return done.value_or("");
    }
    // The size checks come first because the loops index into b. With equal sizes, at() throwing
    // on an unknown id means both versions hold the same set of records. Views are not compared
    // here; views_text serves for that.
    void expect_equal(const TableVersion& a, const TableVersion& b) {
        ASSERT_EQ(a.fields.size(), b.fields.size());
        for (std::size_t i = 0; i < a.fields.size(); ++i) EXPECT_EQ(a.fields[i], b.fields[i]);
        EXPECT_EQ(a.record_ids, b.record_ids);
        ASSERT_EQ(a.records.size(), b.records.size());
        for (const auto& [id, record] : a.records) {
            EXPECT_EQ(record.fields_text, b.records.at(id).fields_text) << id;
        }
    }
    std::string views_text() {
        std::string out;
        for (const auto& row : rows(s.db(),
                                    "SELECT id, filter_json, sort_json "
                                    "FROM local_table_views ORDER BY id")) {
            out += row[0] + " " + row[1] + " " + row[2] + "\n";
        }
        return out;
    }

    EncryptedStore s;
    TableDefinition table;
    TableView view;
    // Id of the Name column, not its label; filters and cell maps refer to columns by id.
    std::string name;
    std::vector<std::string> ids;
};

TEST_F(SchemaChange, RestoreAfterFieldAndRecordEditsGivesBackTheWholeTable) {
    TableVersion before = version_with_views();
    std::string views_before = views_text();

    // Later changes: Score goes, a record is added, one removed, one cell
    // changed, rows moved.
    TableVersion later = before;
    // Without views in the target, the query that the view has afterwards can only come from
    // taking Score out of the stored one.
    later.views.clear();
    later.fields.erase(later.fields.begin() + 1);
    // The order of record_ids becomes the stored position: record_2 moves from place 2 to 0,
    // record_0 from 0 to 1, and record_new takes 2.
    later.record_ids = {"record_2", "record_0", "record_new"};
    later.records.erase("record_1");
    later.records["record_new"] =
        VersionRecord{{{name, json::Value::string("delta")}}, std::nullopt};
    later.records["record_0"] = VersionRecord{{{name, json::Value::string("ALPHA")}}, std::nullopt};
    apply(later, "Undo: Add rows");
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_fields WHERE id = 'field_score'"), "0");
    // The Name condition survives and the Score one is gone. The stored form spells out json_path
    // as null, although the filter given in SetUp leaves it out.
    EXPECT_EQ(one(s.db(), "SELECT filter_json FROM local_table_views WHERE id = '" + view.id + "'"),
              R"({"root":{"combinator":"and","items":[{"field_id":")" + name +
                  R"(","operator":"is_not_empty","value":{"kind":"none"},"json_path":null}]}})");
    EXPECT_EQ(one(s.db(), "SELECT sort_json FROM local_table_views WHERE id = '" + view.id + "'"),
              R"({"keys":[]})");
    EXPECT_EQ(rows(s.db(), "SELECT id FROM local_records ORDER BY position"),
              (std::vector<std::vector<std::string>>{{"record_2"}, {"record_0"}, {"record_new"}}));
    EXPECT_EQ(one(s.db(),
                  "SELECT count(*) FROM local_search_field_slots WHERE "
                  "field_id = 'field_score'"),
              "0");
    EXPECT_TRUE(testing::search_index_difference(s.db()).empty());

    // Going back must undo every edit at once: Score with its cells, record_1, the old text of
    // record_0, the row order and the view's query.
    apply(before);
    expect_equal(load_table_version(s.store(), table.id).value(), before);
    EXPECT_EQ(views_text(), views_before);
    // Three records at positions 0 to 2 make the count 3 and the next free position 3; the added
    // and removed records must not leave a gap.
    EXPECT_EQ(one(s.db(), "SELECT record_count || ',' || next_position FROM local_table_stats"),
              "3,3");
    EXPECT_TRUE(testing::search_index_difference(s.db()).empty());

    // Opening the store again shows that the restored table was really written and does not live
    // only in the open connection.
    s.reopen();
    expect_equal(load_table_version(s.store(), table.id).value(), before);
    // The newest commit is the restore, so its counts run from the edited table to the first one.
    // record_1 is added, record_new deleted and Score added. record_0 is the one updated row,
    // since record_2 merely changes place and a move is not counted.
    auto summary = one(s.db(), "SELECT summary_json FROM commits ORDER BY rowid DESC LIMIT 1");
    EXPECT_NE(summary.find("\"rows_added\":1,\"rows_updated\":1,\"rows_deleted\":"
                           "1,\"fields_added\":1"),
              std::string::npos)
        << summary;
}

// Removing Score rewrites the view's query, and a restore puts the old query back only while
// nobody has edited the view since. The new filter has an "or" root, which the removal could not
// have produced from the "and" filter of SetUp, so finding it afterwards proves that the edit was
// kept.
TEST_F(SchemaChange, AViewEditedAfterTheFieldWentKeepsItsQuery) {
    TableVersion before = version_with_views();
    TableVersion later = before;
    later.fields.erase(later.fields.begin() + 1);
    apply(later);
    json::Value filter = json::parse(R"({"root":{"combinator":"or","items":[]}})").value();
    json::Value sort = json::parse(R"({"keys":[]})").value();
    ASSERT_TRUE(
        update_view_query(s.store(), s.store().workspace_id(), table.id, view.id, filter, sort)
            .has_value());
    apply(before);
    EXPECT_EQ(one(s.db(), "SELECT filter_json FROM local_table_views WHERE id = '" + view.id + "'"),
              R"({"root":{"combinator":"or","items":[]}})");
}

TEST_F(SchemaChange, IdenticalVersionsStillWriteACommitAndQueueNothing) {
    // This is the state row under which SynchronisedChangesQueueTheirOperationsInOrder sees
    // operations queued, so an unchanged outbox here is due to the lack of changes.
    exec(s.db(), "INSERT INTO sync_workspace_state (workspace_id, data_mode) VALUES ('" +
                     s.store().workspace_id() + "', 'local_cache')");
    auto outbox = one(s.db(), "SELECT count(*) FROM sync_outbox");
    // Joins the update times of all records into one text, so that a single record rewritten with
    // a new time would change it.
    auto stamps = one(s.db(), "SELECT group_concat(updated_at_utc_ms) FROM local_record_data");
    auto version = version_with_views();
    auto commit = apply(version);
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM sync_outbox"), outbox);
    EXPECT_EQ(one(s.db(), "SELECT group_concat(updated_at_utc_ms) FROM local_record_data"), stamps);
    // The sum is 0 only if all six counts are zero, as counts are not negative. A missing key
    // would make json_extract give NULL and the whole sum NULL, so the query also proves that each
    // count is present.
    EXPECT_EQ(one(s.db(),
                  "SELECT j.rows_added + j.rows_updated + j.rows_deleted + "
                  "j.fields_added + "
                  "j.fields_updated + j.cells_updated FROM (SELECT "
                  "json_extract(summary_json, "
                  "'$.rows_added') AS rows_added, json_extract(summary_json, "
                  "'$.rows_updated') "
                  "AS rows_updated, json_extract(summary_json, '$.rows_deleted') AS "
                  "rows_deleted, json_extract(summary_json, '$.fields_added') AS "
                  "fields_added, "
                  "json_extract(summary_json, '$.fields_updated') AS fields_updated, "
                  "json_extract(summary_json, '$.cells_updated') AS cells_updated FROM "
                  "commits WHERE id = '" +
                      commit + "') AS j"),
              "0");
    EXPECT_EQ(one(s.db(),
                  "SELECT json_extract(scope_json, '$.job_id') FROM "
                  "commits WHERE id = '" +
                      commit + "'"),
              "desktop_ref");
}

TEST_F(SchemaChange, ARefusedRecordIdRollsEverythingBack) {
    auto before = load_table_version(s.store(), table.id).value();
    auto commits = one(s.db(), "SELECT count(*) FROM commits");
    TableVersion target = before;
    // Dropping Score is a valid change placed beside the refused id, so there is something to roll
    // back. The id is refused with a hyphen where the accepted ones have an underscore.
    target.fields.erase(target.fields.begin() + 1);
    target.record_ids.push_back("record-bad");
    target.records["record-bad"] = VersionRecord{};
    auto current = load_table_version(s.store(), table.id).value();
    // Called directly and not through apply(), which expects success. The fields, the commit count
    // and the search write owner row must all be as they were before the call.
    auto refused = apply_table_schema_change(s.store(), table.id, "desktop_ref", "Restored to x",
                                             CommitKind::reverted_to_version, current, target);
    EXPECT_EQ(refused.error(), StorageError::invalid_value("record"));
    expect_equal(load_table_version(s.store(), table.id).value(), before);
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM commits"), commits);
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_search_write_owner"), "0");
}

TEST_F(SchemaChange, SynchronisedChangesQueueTheirOperationsInOrder) {
    exec(s.db(), "INSERT INTO sync_workspace_state (workspace_id, data_mode) VALUES ('" +
                     s.store().workspace_id() + "', 'local_cache')");
    TableVersion before = version_with_views();
    TableVersion later = before;
    later.fields.erase(later.fields.begin() + 1);
    later.record_ids.pop_back();
    later.records.erase("record_2");
    auto commit = apply(later);
    // rowid gives the order of queueing. The operation ids are the commit id with _op and a number
    // counted from 0, and the field goes before the records.
    auto ops = rows(s.db(),
                    "SELECT id, json_extract(payload_json, "
                    "'$.payload.kind') FROM sync_outbox "
                    "WHERE local_commit_id = '" +
                        commit + "' ORDER BY rowid");
    // Fields that only move up a place are rewritten locally but queue nothing.
    std::vector<std::vector<std::string>> expected = {{commit + "_op0", "delete_field"},
                                                      {commit + "_op1", "delete_records"}};
    EXPECT_EQ(ops, expected);
    // The view that lost its Score condition travels as a commit-less update.
    EXPECT_EQ(one(s.db(),
                  "SELECT json_extract(payload_json, "
                  "'$.payload.view_id') FROM sync_outbox "
                  "ORDER BY rowid DESC LIMIT 1"),
              view.id);
}

TEST(FieldValues, FormulaFieldsStoreNoValues) {
    EncryptedStore s;
    auto table = make_table(s.store());
    exec(s.db(),
         "INSERT INTO local_fields (id, table_id, key, label, "
         "field_type_json, position, "
         "created_at_utc_ms, updated_at_utc_ms) VALUES ('field_f', '" +
             table.id + "', 'f', 'F', '\"Formula\"', 1, 1, 1)");
    EXPECT_FALSE(field_stores_values(s.db(), table.id, "field_f").value());
    EXPECT_TRUE(field_stores_values(s.db(), table.id, table.fields[0].id).value());
    // An unknown field is an error and not false, so a caller can tell it from a formula field.
    EXPECT_EQ(field_stores_values(s.db(), table.id, "field_none").error(),
              StorageError::invalid_value("field"));
}

TEST(FieldValues, NullValuesAndMissingKeysAreNotRewritten) {
    EncryptedStore s;
    auto table = make_table(s.store());
    std::string f = table.fields[0].id;
    exec(s.db(), "BEGIN IMMEDIATE");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(
            insert_record(s.db(), "record_" + std::to_string(i), table.id, i, 1, true).has_value());
    }
    ASSERT_TRUE(
        write_record_cells(s.db(), {table.id, {f}}, table.id, {{"record_0", {{f, "\"kept?\""}}}}, 2)
            .has_value());
    // The direct UPDATE runs while the owner row exists, and the row is deleted right after. It
    // bypasses the index without harm, because a JSON null has no index entry, just like the
    // missing key it replaces.
    exec(s.db(),
         "INSERT INTO local_search_write_owner (id) VALUES (1); UPDATE "
         "local_record_data SET "
         "fields = '{\"" +
             f +
             "\":null}' WHERE record_id = 'record_1'; DELETE FROM "
             "local_search_write_owner;");
    ASSERT_TRUE(remove_field_values(s.db(), table.id, f, 50).has_value());
    exec(s.db(), "COMMIT");
    // record_0 loses its value and gets the time 50. record_1 holds only a null and record_2 has
    // no such key, so both keep their text and the time 1 from their insertion. The cast makes the
    // stored fields comparable as text.
    EXPECT_EQ(rows(s.db(),
                   "SELECT CAST(fields AS TEXT), updated_at_utc_ms FROM "
                   "local_record_data ORDER BY record_id"),
              (std::vector<std::vector<std::string>>{
                  {"{}", "50"}, {"{\"" + f + "\":null}", "1"}, {"{}", "1"}}));
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_search_field_slots"), "0");
    EXPECT_TRUE(testing::search_index_difference(s.db()).empty());
}

}  // namespace
}  // namespace zevadev::storage
