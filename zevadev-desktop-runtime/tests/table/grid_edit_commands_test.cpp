/*
 * Runs the grid editing commands for cells and rows against a store behind a LocalConnection, then
 * checks both the returned answer and what SQLite holds afterwards. The fixture creates a table
 * and keeps the id of its first field, and tests read cells and counts back with raw SQL so that a
 * wrong write can't hide behind a correct answer. The connection's change callback feeds a
 * counter, which shows whether a command announced its change. Rows added straight through storage
 * don't move that counter, so they serve as setup or stand for another client. Refusals are
 * checked for stored state as well as for the error.
 */
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "command/command_test_support.hpp"
#include "zevadev/model/cell_json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cell_update.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/row_selections.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::desktop_runtime {
namespace {

// Gives the first column of the first row as text. No row and an SQL NULL both come back as "", so
// a test can't tell a missing record from an empty cell by this alone.
std::string query_text(const storage::StoreHandle& store, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(store.connection(), sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(store.connection());
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // SQLite owns the column text and frees it with the statement, so the copy into out has to be
    // made before this call.
    sqlite3_finalize(st);
    return out;
}

// Refuses every read of the metadata table, where the regional settings live.
int deny_metadata(void*, int action, const char* table, const char*, const char*, const char*) {
    // The action is checked first because the string arguments mean different things for different
    // actions. SQLITE_DENY makes preparing the statement fail, where SQLITE_IGNORE would read the
    // column as NULL and let the caller carry on.
    if (action == SQLITE_READ && table && std::strcmp(table, "storage_metadata") == 0)
        return SQLITE_DENY;
    return SQLITE_OK;
}

// Each test gets its own fixture object, so the store, the table and the change count start fresh.
// Helpers write through storage or plain SQL and leave the commands to the test bodies.
class GridEditCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto workspace =
            OpenWorkspace{testing::make_guarded_store(), nullptr, [this] { ++changes; }};
        access->fields.subject = "user_alice";
        connection = LocalConnection{workspace, access};
        // The table is made through storage and not through a command, so changes is still zero
        // when a test body begins.
        auto table = storage::create_table(store(), std::string("People"));
        ASSERT_TRUE(table.has_value()) << table.error().display();
        table_id = *table;
        auto loaded = storage::load_table(store(), table_id);
        ASSERT_TRUE(loaded.has_value() && loaded->has_value());
        // The first field of a new table takes text, and the tests use it as the one writable cell
        // in a row. Its id is read back from the loaded table instead of being assumed.
        name_field = (*loaded)->fields.front().id;
    }
    // std::get throws if connection holds another alternative. Tests that need a preview
    // connection pass a separate one to the command, so this accessor keeps working while they
    // run.
    const storage::StoreHandle& store() const {
        return std::get<LocalConnection>(connection).workspace.writer->writer;
    }
    std::string add_row(const std::string& name) {
        // A failed insert is recorded as a test failure and gives "" as the id, so the test goes
        // on instead of throwing on an empty result.
        auto id = storage::add_row(store(), table_id, {{name_field, model::CellValue::text(name)}});
        EXPECT_TRUE(id.has_value()) << id.error().display();
        return id.value_or("");
    }
    std::string cell(const std::string& record_id, const std::string& field_id) {
        // The field id goes into the JSON path without quotes and both ids go into the SQL as they
        // are, so they must be plain labels without quotes or dots.
        return query_text(store(), "SELECT json_extract(fields, '$." + field_id +
                                       "') FROM local_record_data WHERE record_id = '" + record_id +
                                       "'");
    }
    std::string count_rows() {
        // The count comes back as text, which is why tests compare it with strings such as "5001".
        return query_text(store(),
                          "SELECT count(*) FROM local_records WHERE table_id = '" + table_id + "'");
    }
    // Appends `n` records with names "Bulk <i>" in one statement.
    void add_bulk_rows(std::size_t n) {
        // The recursion starts at 0 and stops when i + 1 reaches n, so n = 3 gives bulk_000000 to
        // bulk_000002; n must be at least 1, since the first row doesn't depend on it. Only ids
        // and positions are inserted, no cell data. The insert goes around the storage functions,
        // so the second statement sets the table's counters by hand. Using the row count as
        // next_position is right while positions run from 0 without gaps.
        testing::exec_sql(
            store(),
            "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < " +
                std::to_string(n) +
                ") INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
                "updated_at_utc_ms) SELECT printf('bulk_%06d', i), '" +
                table_id + "', i + (SELECT count(*) FROM local_records WHERE table_id = '" +
                table_id +
                "'), 0, 0 FROM k;"
                "UPDATE local_table_stats SET record_count = (SELECT count(*) FROM local_records "
                "WHERE table_id = '" +
                table_id +
                "'), next_position = (SELECT count(*) FROM "
                "local_records WHERE table_id = '" +
                table_id + "') WHERE table_id = '" + table_id + "'");
    }

    std::shared_ptr<AccessState> access = std::make_shared<AccessState>();
    WorkspaceConnection connection;
    std::string table_id;
    std::string name_field;
    // Number of times the workspace's change callback ran.
    int changes = 0;
};

TEST_F(GridEditCommandsTest, TextWriteStoresTheValueWithTheSettingsReadFirst) {
    // Added through storage, so the count of 1 further down comes from the command alone.
    const auto record = add_row("Ada");
    auto written = update_cell_from_text_command(connection, record, name_field, "Grace");
    ASSERT_TRUE(written.has_value()) << written.error().display();
    EXPECT_EQ(written->value, model::CellValue::text("Grace"));
    EXPECT_EQ(written->table_id, table_id);
    EXPECT_EQ(cell(record, name_field), "Grace");
    EXPECT_EQ(changes, 1);

    // Settings that cannot be read refuse the write instead of failing after it, so a retry
    // never writes twice.
    sqlite3_set_authorizer(store().connection(), deny_metadata, nullptr);
    auto refused = update_cell_from_text_command(connection, record, name_field, "Hopper");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(cell(record, name_field), "Grace");
    // A refused write must not announce a change either, so the count stays where the first write
    // left it.
    EXPECT_EQ(changes, 1);
    // The fixture leaves the store's write itself working, so only the order above kept it out.
    ASSERT_TRUE(
        storage::update_cell(store(), record, name_field, model::CellInput::raw_text("Hopper")));
    // A null callback removes the authorizer, so later reads on this connection are no longer
    // filtered.
    sqlite3_set_authorizer(store().connection(), nullptr, nullptr);
    EXPECT_EQ(cell(record, name_field), "Hopper");
}

TEST_F(GridEditCommandsTest, RefusalsComeBeforeTheStoreIsTouched) {
    const auto record = add_row("Ada");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // True runs the commands on a CloudPreviewConnection, false on the fixture's own
        // connection.
        bool preview;
        std::string_view sentence;
    };
    // Order matters here. The second case changes the store itself and nothing undoes it, so a
    // case added after it would run against a store that already refuses.
    const std::vector<Case> cases = {
        {"workspace still opening", [] {}, true,
         "This workspace is still opening. Changes are available once it has opened."},
        {"store of a cloud instance", [&] { testing::set_instance(store(), "inst_1"); }, false,
         "Workspace access is unavailable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to run before the commands, since it puts the store into the state they must refuse.
        c.arrange();
        const WorkspaceConnection conn =
            c.preview ? WorkspaceConnection{CloudPreviewConnection{}} : connection;
        auto text = update_cell_from_text_command(conn, record, name_field, "Grace");
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error().view_text(), c.sentence);
        auto cleared = clear_cells_command(conn, table_id, {{record, name_field}});
        ASSERT_FALSE(cleared.has_value());
        EXPECT_EQ(cleared.error().view_text(), c.sentence);
        auto deleted = delete_rows_command(conn, table_id, {RowScope::Rows{{record}}});
        ASSERT_FALSE(deleted.has_value());
        EXPECT_EQ(deleted.error().view_text(), c.sentence);
        // Read through the fixture's connection, so the check on the store also works for the
        // preview case, where the command was given no store at all.
        EXPECT_EQ(cell(record, name_field), "Ada");
        EXPECT_EQ(count_rows(), "1");
    }
    // Two cases with three refused commands each must leave the counter at zero.
    EXPECT_EQ(changes, 0);
}

TEST_F(GridEditCommandsTest, ChoicesArePickedAndCreatedOnce) {
    const auto record = add_row("Ada");
    model::SelectConfig config;
    // The existing option has the id "choice_a" and the name "Alpha". Cells hold the ids, which is
    // why the expected values below never mention "Alpha".
    config.choices = {{model::ChoiceColor::Blue, "choice_a", "Alpha"}};
    auto field =
        storage::new_field("fld_tags", "tags", "Tags", model::FieldType::multi_select(config));
    ASSERT_TRUE(field.has_value()) << field.error().display();
    auto loaded = storage::load_table(store(), table_id);
    // The field is added by editing a copy of the loaded definition and storing that whole
    // definition again under the same table id, with a commit prepared for it.
    auto table = **loaded;
    table.fields.push_back(*field);
    storage::CommitScope scope;
    scope.table_ids = {table_id};
    auto commit = storage::prepare_desktop_commit(
        store(), false, "Add field", storage::CommitKind::field_added, scope, {}, true);
    ASSERT_TRUE(commit.has_value());
    ASSERT_TRUE(storage::create_table(store(), store().workspace_id(), table, *commit));

    // The fourth argument lists the ids to pick and the last one names an option to create. Left
    // empty, it creates none.
    auto picked = update_cell_choices_command(connection, record, "fld_tags", {"choice_a"}, {});
    ASSERT_TRUE(picked.has_value()) << picked.error().display();
    EXPECT_EQ(picked->value, model::cell_value_from_texts({"choice_a"}));

    // The picked ids are the whole new selection, so "choice_a" is passed again to keep it. The
    // new name is trimmed to "Beta", and its id follows the picked ones in the value.
    auto created =
        update_cell_choices_command(connection, record, "fld_tags", {"choice_a"}, "  Beta ");
    ASSERT_TRUE(created.has_value()) << created.error().display();
    // This reference points into created, which must stay alive and unchanged because the id of
    // choices[1] is needed again for the reuse check.
    const auto& choices = created->field_type.select_config().choices;
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[1].name, "Beta");
    EXPECT_EQ(choices[1].color, model::ChoiceColor::Cyan);
    EXPECT_EQ(created->value, model::cell_value_from_texts({"choice_a", choices[1].id}));

    // The same name in another case reuses the option.
    auto reused = update_cell_choices_command(connection, record, "fld_tags", {}, "beta");
    ASSERT_TRUE(reused.has_value()) << reused.error().display();
    EXPECT_EQ(reused->field_type.select_config().choices.size(), 2u);
    // With no ids picked, "choice_a" drops out of the cell and only the reused option remains.
    EXPECT_EQ(reused->value, model::cell_value_from_texts({choices[1].id}));

    // The name field is text and has no options, so the command refuses it instead of turning it
    // into a select field.
    auto not_select = update_cell_choices_command(connection, record, name_field, {}, "x");
    ASSERT_FALSE(not_select.has_value());
    EXPECT_EQ(not_select.error().display(), "invalid field");
}

TEST_F(GridEditCommandsTest, ExplicitRowsAreCappedAtFiveThousand) {
    add_bulk_rows(5'001);
    // Reads 5,000 of the 5,001 ids. Numbering starts at 0, so the last row is bulk_005000, and
    // adding it by hand makes the list one longer than the cap.
    auto all = storage::read_record_ids_page(store(), table_id, {}, {}, 5'000, 0);
    ASSERT_TRUE(all.has_value()) << all.error().display();
    auto ids = all->record_ids;
    ids.push_back("bulk_005000");
    ASSERT_EQ(ids.size(), 5'001u);

    auto too_many = delete_rows_command(connection, table_id, {RowScope::Rows{ids}});
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error().view_text(), "invalid records");
    // The refusal covers the whole request: the list isn't cut down to 5,000 and no row is
    // deleted.
    EXPECT_EQ(count_rows(), "5001");

    // Exactly 5,000 ids are left, which shows that the cap itself is still accepted. One of the
    // 5,001 rows remains afterwards.
    ids.pop_back();
    auto deleted = delete_rows_command(connection, table_id, {RowScope::Rows{ids}});
    ASSERT_TRUE(deleted.has_value()) << deleted.error().display();
    EXPECT_EQ(*deleted, 5'000u);
    EXPECT_EQ(count_rows(), "1");
}

TEST_F(GridEditCommandsTest, SelectAllDeletesOnlyTheRowsItShowed) {
    // More rows than the 5,000 an explicit list may name, so the delete at the end can only pass
    // as a select-all.
    add_bulk_rows(6'000);
    auto shown = storage::select_all_rows(store(), table_id, {}, {});
    ASSERT_TRUE(shown.has_value()) << shown.error().display();
    ASSERT_EQ(shown->expected_count, 6'000u);
    // The two empty arguments repeat those given to select_all_rows, so the scope describes the
    // same set of rows that the snapshot was taken from.
    const RowScope scope{RowScope::AllMatching{{}, {}, *shown}};

    // Another client swaps one row for another: the count is the same, the rows are not.
    ASSERT_TRUE(storage::delete_rows(store(), table_id, {"bulk_000000"}).has_value());
    // 6,000 - 1 + 1 is 6,000 again, so comparing expected_count alone would let this delete
    // through and remove a row the user never saw.
    add_row("Newcomer");
    auto swapped = delete_rows_command(connection, table_id, scope);
    ASSERT_FALSE(swapped.has_value());
    EXPECT_EQ(swapped.error().view_text(), "invalid selection: rows changed since select all");
    EXPECT_EQ(count_rows(), "6000");

    // Shown again, the whole set goes in one change, past the explicit-row cap.
    auto again = storage::select_all_rows(store(), table_id, {}, {});
    ASSERT_TRUE(again.has_value());
    auto deleted =
        delete_rows_command(connection, table_id, {RowScope::AllMatching{{}, {}, *again}});
    ASSERT_TRUE(deleted.has_value()) << deleted.error().display();
    EXPECT_EQ(*deleted, 6'000u);
    EXPECT_EQ(count_rows(), "0");
    // Commits made within the same millisecond share a timestamp, so rowid decides which one is
    // newest.
    EXPECT_EQ(query_text(store(),
                         "SELECT message FROM commits ORDER BY created_at_utc_ms DESC, "
                         "rowid DESC LIMIT 1"),
              "Delete rows");
}

TEST_F(GridEditCommandsTest, RowCountsFollowTheFilter) {
    add_row("Ada");
    add_row("Grace");
    // The repeated name makes the filtered count 2 while the total is 3, so the two numbers can't
    // be mixed up unnoticed.
    add_row("Ada");
    query::FilterSpec filter;
    query::FilterCondition condition;
    condition.field_id = name_field;
    condition.op = query::FilterOperator::Is;
    condition.value.v = query::FilterValue::Text{"Ada"};
    filter.root.conditions.push_back(condition);
    auto counts = count_table_rows(connection, table_id, filter);
    ASSERT_TRUE(counts.has_value()) << counts.error().display();
    EXPECT_EQ(counts->matching, 2u);
    EXPECT_EQ(counts->total, 3u);
    auto unfiltered = count_table_rows(connection, table_id, {});
    ASSERT_TRUE(unfiltered.has_value());
    EXPECT_EQ(unfiltered->matching, 3u);
    // A preview connection has no local store to count in, so the answer is an error and not a
    // count of zero.
    EXPECT_FALSE(count_table_rows(CloudPreviewConnection{}, table_id, {}).has_value());
}

TEST_F(GridEditCommandsTest, NewRowsTakeWhatTheFilterPinsAndSayWhetherTheyShow) {
    // Builds a filter with one condition on the name field. Operator and value are what decide
    // whether a new row can be filled in to match.
    auto condition = [&](query::FilterOperator op, std::string value) {
        query::FilterSpec filter;
        query::FilterCondition c;
        c.field_id = name_field;
        c.op = op;
        c.value.v = query::FilterValue::Text{std::move(value)};
        filter.root.conditions.push_back(c);
        return filter;
    };
    struct Case {
        const char* name;
        query::FilterSpec filter;
        // Text expected in the new row's name cell; "" means the filter supplied no value.
        std::string stored;
        bool in_view;
    };
    // "Is Open" leaves one possible value, so the new row takes it and shows. "Contains x" is met
    // by many texts, so nothing is filled in, and the empty row falls outside the view.
    const std::vector<Case> cases = {
        {"no filter", {}, "", true},
        {"pinned to one value", condition(query::FilterOperator::Is, "Open"), "Open", true},
        {"not pinned, not matched by an empty row", condition(query::FilterOperator::Contains, "x"),
         "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto added = add_row_command(connection, table_id, c.filter);
        ASSERT_TRUE(added.has_value()) << added.error().display();
        EXPECT_EQ(cell(added->record_id, name_field), c.stored);
        EXPECT_EQ(added->in_view, c.in_view);
    }
    // The three cases share one table and each adds a row and announces one change, so both totals
    // are 3. The two refused calls below must not raise the row count.
    EXPECT_EQ(count_rows(), "3");
    EXPECT_EQ(changes, 3);
    auto preview = add_row_command(CloudPreviewConnection{}, table_id, {});
    ASSERT_FALSE(preview.has_value());
    auto missing = add_row_command(connection, "table_missing", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(count_rows(), "3");
}

}  // namespace
}  // namespace zevadev::desktop_runtime
