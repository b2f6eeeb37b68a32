/*
 * Tests the views of a table: which view is active, their order, names and limit, their stored
 * queries, and the column layouts that belong to them. The fixture makes one table with three
 * fields, and the tests change views through the storage functions or plant rows and metadata
 * directly to reach states such as a stale active view. Creating a view also makes it the active
 * one, and calls that name no view act on the active view or else the default, so the order of
 * calls decides which view a later step touches. Tests of synchronisation switch it on after the
 * table exists, which keeps the table's own creation out of the queue.
 */
#include "zevadev/storage/tables/views.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/store_metadata.hpp"
#include "zevadev/storage/tables/view_columns.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using model::StorageError;
using testing::EncryptedStore;
using testing::exec;
using testing::make_table;
using testing::one;
using testing::rows;

class Views : public ::testing::Test {
protected:
    void SetUp() override {
        table = make_table(s.store(), "People",
                           {Field{"field_first", "first_name", "First", model::FieldType::text()},
                            Field{"field_age", "age", "Age", model::FieldType::number()}});
    }
    // Prepares a new commit for a single edit. Nothing is stored until the view function accepts
    // the edit, so a refused edit leaves no commit row.
    CommitRow commit(const char* message) {
        return prepare_desktop_commit(s.store(), false, message, CommitKind::view_changed,
                                      {{table.id}, {}, {}, {}, {}}, {}, true)
            .value();
    }
    std::expected<TableView, StorageError> create(std::string_view name) {
        return create_view(s.store(), s.store().workspace_id(), table.id, name,
                           commit("Create view"));
    }
    sqlite3* db() { return s.db(); }

    EncryptedStore s;
    TableDefinition table;
};

TEST_F(Views, ResolvingFallsBackToTheDefaultView) {
    std::string def = default_view_id(table.id);
    EXPECT_EQ(resolve_view_id(db(), table.id, std::nullopt).value(), def);
    auto a = create("A").value();
    // No call to set_active_view was needed: creating the view stored its id under the table's
    // active view key.
    EXPECT_EQ(resolve_view_id(db(), table.id, std::nullopt).value(), a.id);
    EXPECT_EQ(active_view_id(db(), table.id).value(), a.id);

    // A stale key: quiet fallback, strict error.
    ASSERT_TRUE(put_metadata(db(), "active_table_view:" + table.id, "view_gone").has_value());
    EXPECT_EQ(resolve_view_id(db(), table.id, std::nullopt).value(), def);
    EXPECT_EQ(active_view_id(db(), table.id).error(), StorageError::invalid_value("view"));

    auto other = make_table(s.store(), "Other");
    // A view id is valid only together with its own table: view A exists, but asking for it
    // through the other table is refused, both for reading and for activating.
    EXPECT_EQ(resolve_view(db(), other.id, a.id).error(), StorageError::invalid_value("view"));
    EXPECT_EQ(set_active_view(db(), other.id, a.id).error(), StorageError::invalid_value("view"));
    EXPECT_EQ(load_view_by_id(db(), "   ").error(), StorageError::empty_value("view"));

    // Without a default row the query is the empty one.
    exec(db(), "DELETE FROM local_table_views WHERE table_id = '" + other.id + "'");
    auto query = resolve_view(db(), other.id, std::nullopt).value();
    EXPECT_EQ(query::filter_spec_to_json(query.filter), kEmptyFilterJson);
    // The default view's id can still be given after its row is gone, because it follows from the
    // table id.
    EXPECT_EQ(resolve_view_id(db(), other.id, std::nullopt).value(), default_view_id(other.id));
}

TEST_F(Views, ListingFollowsTheStoredOrder) {
    auto a = create("A").value();
    auto b = create("B").value();
    // Equal creation times leave the id to decide between A and B. The order of the ids is not
    // known beforehand, so the expected lists are worked out at run time.
    exec(db(),
         "UPDATE local_table_views SET created_at_utc_ms = 7 WHERE "
         "is_default = 0");
    std::string def = default_view_id(table.id);
    auto ids = [&] {
        std::vector<std::string> out;
        auto views = list_views(db(), table.id).value();
        for (const auto& v : views) out.push_back(v.id);
        return out;
    };
    auto by_id = a.id < b.id ? std::vector<std::string>{def, a.id, b.id}
                             : std::vector<std::string>{def, b.id, a.id};
    EXPECT_EQ(ids(), by_id);
    // The stored order names b twice and a view that does not exist. The duplicate and the unknown
    // id are dropped, and the views it leaves out follow in their usual order, default first.
    ASSERT_TRUE(put_metadata(db(), "table_view_order:" + table.id,
                             "[\"" + b.id + "\",\"view_none\",\"" + b.id + "\"]")
                    .has_value());
    auto rest = a.id < b.id ? std::vector<std::string>{b.id, def, a.id}
                            : std::vector<std::string>{b.id, def, a.id};
    EXPECT_EQ(ids(), rest);
    // An order that cannot be parsed is ignored instead of making the listing fail.
    ASSERT_TRUE(put_metadata(db(), "table_view_order:" + table.id, "not json").has_value());
    EXPECT_EQ(ids(), by_id);
}

TEST_F(Views, NamesAndTheViewLimit) {
    struct Case {
        std::string name;
        bool accepted;
    };
    // The order of the cases matters because accepted views stay. "  Spaced  " is trimmed and
    // stored as "Spaced", so the later "Spaced" is a duplicate, while "spaced" passes because case
    // counts. 64 letters are the longest name allowed. The tab and the bytes C2 85, which are
    // U+0085 in UTF-8, are control characters and are refused inside a name.
    for (const Case& c :
         {Case{"  Spaced  ", true}, Case{"spaced", true}, Case{"Spaced", false},
          Case{std::string(64, 'v'), true}, Case{std::string(65, 'w'), false},
          Case{"tab\there", false}, Case{"nel\xC2\x85here", false}, Case{"   ", false}}) {
        SCOPED_TRACE(c.name);
        auto made = create(c.name);
        EXPECT_EQ(made.has_value(), c.accepted);
        if (!made) {
            EXPECT_EQ(made.error(), StorageError::invalid_value("view name"));
        }
    }
    EXPECT_EQ(one(db(), "SELECT count(*) FROM local_table_views WHERE name = 'Spaced'"), "1");
    // The count is 4 here: the default view and the three accepted names. The loop adds "View 4"
    // to "View 19", which brings the table to its limit of 20 with the default view included.
    int count = std::stoi(one(db(), "SELECT count(*) FROM local_table_views"));
    for (int i = count; i < 20; ++i) ASSERT_TRUE(create("View " + std::to_string(i)).has_value());
    auto commits = one(db(), "SELECT count(*) FROM commits");
    EXPECT_EQ(create("One too many").error(), StorageError::invalid_value("view count"));
    // The commit for the extra view was prepared before the refusal, yet it must not show up in
    // the table.
    EXPECT_EQ(one(db(), "SELECT count(*) FROM commits"), commits);
}

TEST_F(Views, RenameAndDelete) {
    auto a = create("A").value();
    auto b = create("B").value();
    std::string def = default_view_id(table.id);
    // The default view can be neither renamed nor deleted; both give the error for the view, not
    // for the name.
    EXPECT_EQ(
        rename_view(s.store(), s.store().workspace_id(), table.id, def, "X", commit("Rename view"))
            .error(),
        StorageError::invalid_value("view"));
    // Renaming a view to the name it already has is refused like any other taken name.
    EXPECT_EQ(
        rename_view(s.store(), s.store().workspace_id(), table.id, a.id, "A", commit("Rename view"))
            .error(),
        StorageError::invalid_value("view name"));
    EXPECT_EQ(rename_view(s.store(), s.store().workspace_id(), table.id, a.id, " C ",
                          commit("Rename view"))
                  .value()
                  .name,
              "C");
    EXPECT_EQ(delete_view(s.store(), s.store().workspace_id(), table.id, def, commit("Delete view"))
                  .error(),
              StorageError::invalid_value("view"));
    // b is active: deleting a keeps the key, deleting b removes it.
    ASSERT_TRUE(
        delete_view(s.store(), s.store().workspace_id(), table.id, a.id, commit("Delete view")));
    EXPECT_EQ(read_metadata(db(), "active_table_view:" + table.id).value(), b.id);
    ASSERT_TRUE(
        delete_view(s.store(), s.store().workspace_id(), table.id, b.id, commit("Delete view")));
    EXPECT_EQ(read_metadata(db(), "active_table_view:" + table.id).value(), std::nullopt);
    // Deleting a view must take its column rows with it, so the rows left all belong to the
    // default view.
    EXPECT_EQ(one(db(), "SELECT count(*) FROM local_view_columns WHERE view_id <> '" + def + "'"),
              "0");
}

TEST_F(Views, QueryUpdatesAndTheLostDefaultView) {
    json::Value filter =
        json::parse(
            R"({"root":{"combinator":"and","items":[{"field_id":"field_age","operator":"gt","value":{"kind":"number","value":3.0}}]}})")
            .value();
    // Stored in the writer's form: every condition spells out its JSON path.
    const std::string stored =
        R"({"root":{"combinator":"and","items":[{"field_id":"field_age","operator":"gt","value":{"kind":"number","value":3.0},"json_path":null}]}})";
    json::Value sort = json::parse(R"({"keys":[]})").value();
    auto a = create("A").value();
    // Creating A made it active, and deleting it clears that key. With no view given, the update
    // below therefore goes to the default view, whose row is removed next.
    ASSERT_TRUE(
        delete_view(s.store(), s.store().workspace_id(), table.id, a.id, commit("Delete view")));
    exec(db(), "DELETE FROM local_table_views WHERE is_default = 1");
    ASSERT_TRUE(
        update_view_query(s.store(), s.store().workspace_id(), table.id, std::nullopt, filter, sort)
            .has_value());
    // The update had no row to change, so it must have put the default view back before storing
    // the filter.
    EXPECT_EQ(one(db(), "SELECT filter_json FROM local_table_views WHERE is_default = 1"),
              stored);
    json::Value unknown =
        json::parse(
            R"({"root":{"combinator":"and","items":[{"field_id":"field_x","operator":"is_empty","value":{"kind":"none"}}]}})")
            .value();
    // The filter is checked against the table's fields before anything is written, so the earlier
    // filter is still stored after the refusal.
    auto refused = update_view_query(s.store(), s.store().workspace_id(), table.id, std::nullopt,
                                     unknown, sort);
    EXPECT_FALSE(refused.has_value());
    EXPECT_EQ(one(db(), "SELECT filter_json FROM local_table_views WHERE is_default = 1"),
              stored);
    // A known field with an operator its type does not take is refused by the query rules.
    json::Value misfit =
        json::parse(
            R"({"root":{"combinator":"and","items":[{"field_id":"field_age","operator":"contains","value":{"kind":"text","value":"3"}}]}})")
            .value();
    auto wrong = update_view_query(s.store(), s.store().workspace_id(), table.id, std::nullopt,
                                   misfit, sort);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind(), model::StorageErrorKind::InvalidValue) << wrong.error().display();
    EXPECT_EQ(one(db(), "SELECT filter_json FROM local_table_views WHERE is_default = 1"),
              stored);
}

TEST_F(Views, EditsQueueOneOperationInSynchronisedWorkspaces) {
    exec(db(), "INSERT INTO sync_workspace_state (workspace_id, data_mode) VALUES ('" +
                   s.store().workspace_id() + "', 'local_cache')");
    auto a = create("A").value();
    ASSERT_TRUE(rename_view(s.store(), s.store().workspace_id(), table.id, a.id, "B",
                            commit("Rename view")));
    ASSERT_TRUE(
        delete_view(s.store(), s.store().workspace_id(), table.id, a.id, commit("Delete view")));
    auto outbox = rows(db(),
                       "SELECT o.id, c.id, json_extract(o.payload_json, '$.payload.kind') FROM "
                       "sync_outbox AS o JOIN commits AS c ON c.id = o.local_commit_id "
                       "ORDER BY o.rowid");
    // Creating, renaming and deleting give three rows. Each edit has its own commit with a single
    // operation, which is why all the ids end in "_op0".
    ASSERT_EQ(outbox.size(), 3u);
    for (const auto& row : outbox) EXPECT_EQ(row[0], row[1] + "_op0");
    EXPECT_EQ(outbox[0][2], "upsert_view");
    EXPECT_EQ(outbox[2][2], "delete_view");
}

TEST_F(Views, ColumnLayoutsCopyTheDefaultOnFirstChange) {
    std::string def = default_view_id(table.id);
    auto a = create("A").value();
    // A view whose columns were not changed yet shows the layout of the default view.
    EXPECT_EQ(load_view_columns_or_default(db(), table.id, a.id).value(),
              load_view_columns(db(), table.id, def).value());
    EXPECT_EQ(opening_view_columns(db(), table.id).value().size(), 3u);
    EXPECT_EQ(opening_view_columns(db(), "  ").error(), StorageError::empty_value("table"));

    auto ws = s.store().workspace_id();
    // Widths from 44 to 1200 are allowed. The values 43 and 1201 lie just outside; 1200 is
    // accepted further down.
    EXPECT_EQ(
        set_column_layout(db(), ws, {SetColumnLayout{table.id, "field_age", 0, 43, true}}).error(),
        StorageError::invalid_value("column width"));
    EXPECT_EQ(set_column_layout(db(), ws, {SetColumnLayout{table.id, "field_age", 0, 1201, true}})
                  .error(),
              StorageError::invalid_value("column width"));
    // The batch may hold layout changes and nothing else. One AddField refuses all of it, although
    // the first entry would be valid alone.
    EXPECT_EQ(set_column_layout(db(), ws,
                                {SetColumnLayout{table.id, "field_age", 0, 44, true},
                                 AddField{table.id, table.fields[0]}})
                  .error(),
              StorageError::invalid_value("table mutation"));
    // The change names no view, so it lands in A, which is active since its creation.
    ASSERT_TRUE(
        set_column_layout(db(), ws, {SetColumnLayout{table.id, "field_age", 0, 1200, false}}));
    // Three rows after a change to one column show that the first change copied the whole default
    // layout, not just the column it touched.
    EXPECT_EQ(load_view_columns(db(), table.id, a.id).value().size(), 3u);
    // Equal positions are ordered by field id.
    std::string age = R"({"field_id":"field_age","hidden":true})";
    std::string name = R"({"field_id":")" + table.fields[0].id + R"(","hidden":false})";
    // Name and Age now both stand at position 0, Name by the copied layout and Age by the change.
    // The id of the Name field is generated, so which of them comes first is worked out here.
    std::string first_two = table.fields[0].id < "field_age" ? name + "," + age : age + "," + name;
    EXPECT_EQ(view_layout_json(db(), table.id, a.id).value(),
              "[" + first_two + R"(,{"field_id":"field_first","hidden":false}])");
    // The default view's layout is untouched.
    EXPECT_EQ(one(db(), "SELECT width_px FROM local_view_columns WHERE view_id = '" + def +
                            "' AND field_id = 'field_age'"),
              "180");
}

TEST_F(Views, OnlyOrderAndVisibilityChangesQueueLayoutUpdates) {
    exec(db(), "INSERT INTO sync_workspace_state (workspace_id, data_mode) VALUES ('" +
                   s.store().workspace_id() + "', 'local_cache')");
    auto ws = s.store().workspace_id();
    auto count = [&] { return one(db(), "SELECT count(*) FROM sync_outbox"); };
    auto before = count();
    // Age already stands at position 2 and is visible, so this changes the width alone, from 180
    // to 300. Widths stay on the device, and nothing is queued.
    ASSERT_TRUE(
        set_column_layout(db(), ws, {SetColumnLayout{table.id, "field_age", 2, 300, true}}));
    EXPECT_EQ(count(), before);
    // Moving Age from position 2 to 0 changes the order, which does queue an update.
    ASSERT_TRUE(
        set_column_layout(db(), ws, {SetColumnLayout{table.id, "field_age", 0, 300, true}}));
    ASSERT_TRUE(
        set_column_layout(db(), ws, {SetColumnLayout{table.id, "field_age", 0, 300, false}}));
    // Both updates of the same view travel as one pending row with the newest
    // layout.
    EXPECT_EQ(std::stoi(count()), std::stoi(before) + 1);
    // The pending row has to carry the later state, with Age hidden, and not the layout from when
    // it was first queued.
    EXPECT_NE(one(db(),
                  "SELECT json_extract(payload_json, "
                  "'$.payload.column_layout_json') FROM "
                  "sync_outbox ORDER BY rowid DESC LIMIT 1")
                  .find(R"({"field_id":"field_age","hidden":true})"),
              std::string::npos);
}

TEST_F(Views, VisibilityOrderAndPlacementOfColumns) {
    // A ViewColumn lists width, visibility and position, whereas a SetColumnLayout lists position,
    // width and visibility, so the 250 and the 7 change places in the checks below.
    std::vector<ViewColumn> columns = {{table.id, "field_age", 250, true, 7}};
    std::string name = table.fields[0].id;
    auto hide =
        column_visibility_changes(table, columns, {"field_age", "field_first"}, false).value();
    EXPECT_EQ(std::get<SetColumnLayout>(hide[0]),
              (SetColumnLayout{table.id, "field_age", 7, 250, false}));
    // The First field has no stored column, so it takes its index in the table, 1, as position and
    // 180 as width. Age keeps its stored 7 and 250.
    EXPECT_EQ(std::get<SetColumnLayout>(hide[1]),
              (SetColumnLayout{table.id, "field_first", 1, 180, false}));
    // At least one column must stay visible: hiding two of the three is fine, hiding all three is
    // refused, and showing all three is allowed.
    EXPECT_EQ(column_visibility_changes(table, columns, {"field_age", "field_first", name}, false)
                  .error(),
              StorageError::invalid_value("column visibility"));
    EXPECT_TRUE(
        column_visibility_changes(table, columns, {"field_age", "field_first", name}, true));
    EXPECT_EQ(column_visibility_changes(table, columns, {"field_age", "field_age"}, true).error(),
              StorageError::invalid_value("field"));
    // The 121 ids are unknown and repeated as well, but the error says "fields" and not "field",
    // so the size of the list is checked before its entries.
    EXPECT_EQ(
        column_visibility_changes(table, columns, std::vector<std::string>(121, "x"), true).error(),
        StorageError::invalid_value("fields"));

    auto placed = merge_fields_with_columns(table.fields, columns);
    // Fields without a stored column are placed by their index and marked false in the third
    // member; Age has a stored column and keeps its values. The fallback width here is 160, or 220
    // for the key "first_name", not the 180 used for visibility changes.
    EXPECT_EQ(placed[0], (ColumnPlacement{0, 160, false, true}));
    EXPECT_EQ(placed[1], (ColumnPlacement{1, 220, false, true}));  // "first_name"
    EXPECT_EQ(placed[2], (ColumnPlacement{7, 250, true, true}));
    auto upper = table.fields;
    upper[1].key = "First_Name";
    // The wider fallback needs the key in exact lower case: "First_Name" gets the ordinary 160.
    EXPECT_EQ(merge_fields_with_columns(upper, {})[1].width_px, 160u);
    // Filtering keeps the order and the repeats of the first list, so "a" comes back twice.
    EXPECT_EQ(keep_listed_ids({"a", "b", "a"}, {"a"}), (std::vector<std::string>{"a", "a"}));
}

}  // namespace
}  // namespace zevadev::storage
