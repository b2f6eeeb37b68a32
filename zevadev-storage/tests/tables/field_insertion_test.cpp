/*
 * Exercises inserting, batching, ordering and reading fields of a table against a real encrypted
 * store. Each test starts from a small table built by the fixture, calls the storage functions
 * directly, then compares either the returned value or error, or the rows read back with SQL.
 * Changes that insert a field need a prepared commit whose kind and field scope match the
 * insertion, so the fixture prepares one before it inserts. Positions count from zero and exist
 * twice: once for the field in its table and once for its column in a view.
 */
#include "zevadev/storage/tables/field_insertion.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/storage/tables/record_scan.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::storage {
namespace {

using model::FieldType;
using model::StorageError;
using testing::EncryptedStore;
using testing::exec;
using testing::make_table;
using testing::one;
using testing::rows;

// GoogleTest builds a new fixture for each test, so store and table never carry over. The table
// starts with three fields: a "Name" field that make_table puts at position 0 under its own id
// (reached as table.fields[0].id), then field_b at 1 and field_c at 2.
class FieldInsertion : public ::testing::Test {
protected:
    void SetUp() override {
        table = make_table(s.store(), "T",
                           {Field{"field_b", "b", "B", FieldType::text()},
                            Field{"field_c", "c", "C", FieldType::text()}});
    }
    // Scopes the commit to the fixture table plus the given field ids. Calling value() on a failed
    // preparation throws, so a broken set-up fails the test here instead of showing up later as a
    // wrong insertion error.
    CommitRow commit(CommitKind kind, std::vector<std::string> field_ids) {
        return prepare_desktop_commit(s.store(), false, "Insert column", kind,
                                      {{table.id}, std::move(field_ids), {}, {}, {}}, {}, true)
            .value();
    }
    std::expected<void, StorageError> insert(Field f, std::int64_t position) {
        // The commit has to be prepared first, because it reads f.id and the next statement moves
        // f away.
        auto c = commit(CommitKind::field_added, {f.id});
        return insert_field_at(s.store(), s.store().workspace_id(), table.id, std::move(f),
                               position, c);
    }
    EncryptedStore s;
    TableDefinition table;
};

TEST_F(FieldInsertion, InsertingShiftsFieldsAndEveryViewsColumns) {
    auto view = create_view(s.store(), s.store().workspace_id(), table.id, "V",
                            commit(CommitKind::view_changed, {}))
                    .value();
    // Puts field_c first among the columns while it stays last in the table, so the two orders
    // differ. A shift that used table positions for views would then give wrong numbers below.
    ASSERT_TRUE(set_column_layout(s.db(), s.store().workspace_id(),
                                  {SetColumnLayout{table.id, "field_c", 0, 200, true}}));
    // Position 0 pushes the three existing fields to 1, 2 and 3. The label "Name" is already
    // taken, so the new field is stored as "Name 2".
    ASSERT_TRUE(insert(Field{"field_new", "n", "Name", FieldType::text()}, 0).has_value());
    EXPECT_EQ(rows(s.db(),
                   "SELECT id || ':' || position || ':' || label FROM "
                   "local_fields ORDER BY position"),
              (std::vector<std::vector<std::string>>{{"field_new:0:Name 2"},
                                                     {table.fields[0].id + ":1:Name"},
                                                     {"field_b:2:B"},
                                                     {"field_c:3:C"}}));
    EXPECT_EQ(one(s.db(), "SELECT position FROM local_view_columns WHERE view_id = '" +
                              default_view_id(table.id) + "' AND field_id = 'field_new'"),
              "0");
    EXPECT_EQ(one(s.db(), "SELECT position FROM local_view_columns WHERE view_id = '" + view.id +
                              "' AND field_id = 'field_c'"),
              "1");
    // The pair holds the table position first and the column position second. field_c went from 2
    // to 3 in the table, but from 0 to 1 among the columns.
    EXPECT_EQ(field_view_position(s.db(), table.id, "field_c").value(),
              (std::pair<std::int64_t, std::int64_t>{3, 1}));
    EXPECT_EQ(field_view_position(s.db(), table.id, "field_new").value(),
              (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_EQ(field_view_position(s.db(), table.id, "field_none").error(),
              StorageError::invalid_value("field"));

    // With four fields at 0 to 3, position 4 is still valid and appends. "Name" and "Name 2" are
    // both in use, so the suffix moves on to 3.
    ASSERT_TRUE(insert(Field{"field_end", "e", "Name", FieldType::text()}, 4).has_value());
    EXPECT_EQ(one(s.db(), "SELECT label FROM local_fields WHERE id = 'field_end'"), "Name 3");
}

TEST_F(FieldInsertion, RefusedInsertions) {
    // Three fields accept positions 0 to 3, so 4 would leave a gap and -1 lies before the start.
    EXPECT_EQ(insert(Field{"field_x", "x", "X", FieldType::text()}, 4).error(),
              StorageError::invalid_value("field position"));
    EXPECT_EQ(insert(Field{"field_x", "x", "X", FieldType::text()}, -1).error(),
              StorageError::invalid_value("field position"));
    // The scope names field_x correctly here, so the wrong commit kind is the sole reason for the
    // refusal.
    auto renamed = commit(CommitKind::field_renamed, {"field_x"});
    EXPECT_EQ(insert_field_at(s.store(), s.store().workspace_id(), table.id,
                              Field{"field_x", "x", "X", FieldType::text()}, 0, renamed)
                  .error(),
              StorageError::invalid_value("commit kind"));
    // Now the kind is right, but the commit covers field_y while field_x is being inserted.
    auto other_scope = commit(CommitKind::field_added, {"field_y"});
    EXPECT_EQ(insert_field_at(s.store(), s.store().workspace_id(), table.id,
                              Field{"field_x", "x", "X", FieldType::text()}, 0, other_scope)
                  .error(),
              StorageError::invalid_value("commit scope"));
    // Still the three starting fields: none of the refused calls left a row behind.
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_fields"), "3");
}

TEST_F(FieldInsertion, BatchesPlaceEveryFieldWhereItMustStand) {
    auto changed = table.fields[1];
    changed.label = "B2";
    // Pairs every field with its final position, mixing one changed field with two new ones. The
    // number 2 matches the new fields, field_d and field_e; field_b already exists. C is not
    // listed and keeps position 2.
    FieldBatch batch{{{changed, 1},
                      {Field{"field_d", "d", "D", FieldType::text()}, 3},
                      {Field{"field_e", "e", "E", FieldType::text()}, 4}},
                     "Save fields",
                     2,
                     CommitKind::field_added,
                     std::string("group")};
    // field_d and field_e now both claim position 3, and a batch with a clash is refused as a
    // whole. The correct batch below still finds the table unchanged.
    auto wrong = batch;
    wrong.entries[2].second = 3;
    EXPECT_EQ(save_field_batch(s.store(), table.id, wrong).error(),
              StorageError::invalid_value("field position"));
    // The group travels as a std::any and comes back as it was handed in; any_cast throws if the
    // held type is not std::string.
    auto group = save_field_batch(s.store(), table.id, batch).value();
    EXPECT_EQ(std::any_cast<std::string>(group), "group");
    EXPECT_EQ(one(s.db(),
                  "SELECT group_concat(label, ',') FROM (SELECT label "
                  "FROM local_fields ORDER BY position)"),
              "Name,B2,C,D,E");
    EXPECT_EQ(
        save_field_batch(s.store(), table.id, FieldBatch{{}, "x", 0, CommitKind::field_added, {}})
            .error(),
        StorageError::invalid_value("fields"));
    // The table has five fields by now, so positions 5 to 25 follow on without a gap and the count
    // of 21 is what gets refused.
    FieldBatch too_many{{}, "x", 21, CommitKind::field_added, {}};
    for (int i = 0; i < 21; ++i) {
        too_many.entries.push_back(
            {Field{"field_m" + std::to_string(i), "m" + std::to_string(i), "M", FieldType::text()},
             5 + i});
    }
    EXPECT_EQ(save_field_batch(s.store(), table.id, too_many).error(),
              StorageError::invalid_value("fields"));

    exec(s.db(),
         "INSERT INTO kit_instances (id, table_id, kit_id, kit_version, "
         "mapping_json, "
         "created_at_utc_ms, updated_at_utc_ms) VALUES ('inst', '" +
             table.id +
             "', 'kit_1', 1, '{}', 1, 1); INSERT INTO "
             "kit_instance_fields (field_id, "
             "instance_id, step_id) VALUES ('field_c', 'inst', 's')");
    // Saves field_c unchanged at the position it already has. Belonging to a kit instance is
    // enough to refuse it, even when nothing would move.
    auto kit =
        save_field_batch(s.store(), table.id,
                         FieldBatch{{{table.fields[2], 2}}, "x", 0, CommitKind::field_added, {}});
    // Must stop the test on success, since error() may not be called on an expected that holds a
    // value.
    ASSERT_FALSE(kit.has_value());
    EXPECT_EQ(kit.error().kind(), model::StorageErrorKind::Kit);
    EXPECT_STREQ(kit.error().kit().reason, kKitFieldSentence);
}

TEST_F(FieldInsertion, FieldOrdersAndDisplayPositions) {
    std::string n = table.fields[0].id;
    // The order must list the table's fields exactly once each. Without stored layouts in the
    // second argument, a move falls back to width 180 and visible.
    auto moves = field_order_mutations(table, {}, {"field_c", n, "field_b"}).value();
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(std::get<SetColumnLayout>(moves[0]),
              (SetColumnLayout{table.id, "field_c", 0, 180, true}));
    struct Case {
        const char* name;
        std::vector<std::string> ids;
    };
    // The last case has the right number of ids and all of them are known, so neither a count nor
    // a lookup would catch that field_b is missing.
    for (const Case& c :
         {Case{"one missing", {"field_c", n}}, Case{"not a field", {"field_c", n, "field_x"}},
          Case{"one twice", {"field_c", n, n}}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(field_order_mutations(table, {}, c.ids).error(),
                  StorageError::invalid_value("field order"));
    }
    TableDefinition abc{
        table.id,
        "T",
        {Field{"A", "a", "A", {}}, Field{"B", "b", "B", {}}, Field{"C", "c", "C", {}}}};
    // B has no layout and falls back to its index in the table, 1. A keeps 5 although the table
    // has just three fields, so positions are passed through and not closed up.
    auto positions = field_display_positions(
        abc, {{table.id, "C", 180, true, 0}, {table.id, "A", 180, true, 5}});
    EXPECT_EQ(positions,
              (std::vector<std::pair<std::string, std::int64_t>>{{"A", 5}, {"B", 1}, {"C", 0}}));
    EXPECT_TRUE(field_display_positions(TableDefinition{}, {}).empty());
}

TEST_F(FieldInsertion, ScansVisitRecordsInPositionOrder) {
    exec(s.db(), "BEGIN IMMEDIATE");
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(insert_record(s.db(), "record_" + std::to_string(i), table.id, i, 1, true));
    }
    exec(s.db(), "COMMIT");
    exec(s.db(),
         "PRAGMA foreign_keys = OFF; DELETE FROM local_record_data WHERE "
         "record_id = 'record_1'; "
         "PRAGMA foreign_keys = ON;");
    std::vector<std::string> seen;
    auto stop = scan_table_records(
        s.db(), table.id, [&](const ScannedRecord& r) -> std::expected<void, StorageError> {
            seen.push_back(r.id + ":" + std::to_string(r.cells.size()));
            // An error from the callback ends the scan and becomes its result, so record_3 is not
            // visited. record_1 was still visited, with zero cells, despite its lost data row.
            if (seen.size() == 3) return std::unexpected(StorageError::invalid_value("stop"));
            return {};
        });
    EXPECT_EQ(stop.error(), StorageError::invalid_value("stop"));
    EXPECT_EQ(seen, (std::vector<std::string>{"record_0:0", "record_1:0", "record_2:0"}));
    EXPECT_EQ(scan_table_records(s.db(), "  ", {}).error(), StorageError::empty_value("table"));
}

TEST_F(FieldInsertion, PagePlansShowTheVisibleColumnsInColumnOrder) {
    namespace json = platform::json;
    auto ws = s.store().workspace_id();
    std::string n = table.fields[0].id;
    // With no view, filter or sort given, the plan takes all columns in order and a page size of
    // 200.
    auto plan =
        plan_view_page(s.store(), ws, table.id, std::nullopt, std::nullopt, std::nullopt).value();
    EXPECT_EQ(plan.field_ids, (std::vector<std::string>{n, "field_b", "field_c"}));
    EXPECT_EQ(plan.page_size, 200u);

    auto view =
        create_view(s.store(), ws, table.id, "V", commit(CommitKind::view_changed, {})).value();
    // Hides two of the three columns, which leaves field_c as the whole plan for the view.
    ASSERT_TRUE(set_column_layout(s.db(), ws,
                                  {SetColumnLayout{table.id, n, 4, 180, false},
                                   SetColumnLayout{table.id, "field_b", 1, 180, false},
                                   SetColumnLayout{table.id, "field_c", 0, 180, true}}));
    json::Value extra =
        json::parse(
            R"({"root":{"combinator":"or","items":[{"field_id":"field_b","operator":"is_empty","value":{"kind":"none"}}]}})")
            .value();
    // The filter tests field_b, which the view hides, so filtering does not depend on a column
    // being visible. The new view has no filter of its own, and the extra one comes through
    // unchanged.
    plan = plan_view_page(s.store(), ws, table.id, view.id, extra, json::Value::array()).value();
    EXPECT_EQ(plan.field_ids, (std::vector<std::string>{"field_c"}));
    EXPECT_EQ(json::to_compact(plan.filter), json::to_compact(extra));
    EXPECT_EQ(plan.sort_keys.size(), 0u);
    // The table id is real but belongs to another workspace, and is reported like an invalid
    // table.
    EXPECT_EQ(
        plan_view_page(s.store(), "ws_other", table.id, std::nullopt, std::nullopt, std::nullopt)
            .error(),
        StorageError::invalid_value("table"));
}

}  // namespace
}  // namespace zevadev::storage
