/*
 * Runs the view and column layout commands against a guarded store and checks both the returned
 * view list and the rows left in SQLite. Each test starts from a fresh workspace holding one
 * table, whose default view id is computed from the table id. Commands go through the fixture's
 * run or change helper, and refusals are mostly compared as exact error values. Some tests write
 * rows with raw SQL or drop a table, to reach states the commands themselves would stop. The
 * column tests reuse the same fixture with a second field added.
 */
#include "zevadev/desktop_runtime/table/view_commands.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "command/command_test_support.hpp"
#include "zevadev/desktop_runtime/table/table_commands.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;
namespace vc = view_command;

// Holds the workspace, caller and table that the view tests share; the members are protected so
// that ColumnLayoutTest can build on them.
class ViewCommandsTest : public ::testing::Test {
protected:
    // The order matters: the table can only be created once the workspace has a writer, and the
    // view id is worked out from the new table id. A failed creation throws from value(), so no
    // test body runs on a half-made table.
    void SetUp() override {
        workspace.writer = testing::make_guarded_store();
        access.fields.subject = "user_alice";
        table_id = create_table_command(workspace, access, std::string("Leads")).value().table_id;
        default_id = storage::default_view_id(table_id);
    }
    // Takes the command by value and moves it on, so a test can pass a temporary, while an entry
    // of a const case table is copied and stays intact.
    std::expected<ViewList, CommandError> run(ViewCommand command) {
        return view_command_in_frame(workspace, access, table_id, std::move(command));
    }
    // Keeps the order of the list, so comparing the result checks the order of the views as well
    // as their names.
    static std::vector<std::string> names(const ViewList& list) {
        std::vector<std::string> out;
        for (const auto& v : list.views) out.push_back(v.name);
        return out;
    }
    // Views made in one millisecond list in id order, so a new view is found by its id.
    static std::string active_name(const ViewList& list) {
        for (const auto& v : list.views) {
            if (v.id == list.active_view_id) return v.name;
        }
        // No view carries the active id; the empty name then fails the caller's comparison instead
        // of reading past the list.
        return {};
    }

    OpenWorkspace workspace;
    AccessState access;
    std::string table_id;
    // The view the table gets on creation. It is the shown view at the start of each test, until a
    // command makes another one active.
    std::string default_id;
};

// Takes one view through its whole life. Creating it also makes it the shown view, and the same id
// stays good for the later rename, activation and deletion.
TEST_F(ViewCommandsTest, CreateRenameDeleteAndTheActiveView) {
    auto listed = list_views_command(workspace, access, table_id);
    ASSERT_TRUE(listed.has_value()) << listed.error().display();
    EXPECT_EQ(listed->active_view_id, default_id);

    auto created = run(vc::Create{"Hot"});
    ASSERT_TRUE(created.has_value()) << created.error().display();
    EXPECT_EQ(names(*created), (std::vector<std::string>{"Default", "Hot"}));
    // With only two views the default one lists first, so index 1 is the new view.
    const std::string hot = created->views[1].id;
    EXPECT_EQ(created->active_view_id, hot);

    auto renamed = run(vc::Rename{hot, "Warm"});
    ASSERT_TRUE(renamed.has_value()) << renamed.error().display();
    EXPECT_EQ(names(*renamed), (std::vector<std::string>{"Default", "Warm"}));

    auto chosen = run(vc::SetActive{default_id});
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->active_view_id, default_id);
    // Makes the view active again before it is deleted. Without this step the default view would
    // already be shown, and the fallback check below would prove nothing.
    ASSERT_TRUE(run(vc::SetActive{hot}).has_value());

    auto deleted = run(vc::Delete{hot});
    ASSERT_TRUE(deleted.has_value()) << deleted.error().display();
    EXPECT_EQ(names(*deleted), (std::vector<std::string>{"Default"}));
    EXPECT_EQ(deleted->active_view_id, default_id);  // the deleted active view falls back
}

// Refusals carry the name of the offending part: "view" when the target is unknown or is the
// default view, "view name" when the name cannot be used.
TEST_F(ViewCommandsTest, RefusalsOfTheDefaultViewAndOfNames) {
    const std::string hot = run(vc::Create{"Hot"}).value().views[1].id;
    struct Case {
        const char* name;
        ViewCommand command;
        StorageError error;
    };
    // The third case renames a view to the name it already has, which is refused like any other
    // unusable name and not treated as a change without effect.
    const Case cases[] = {
        {"rename default", vc::Rename{default_id, "Main"}, StorageError::invalid_value("view")},
        {"delete default", vc::Delete{default_id}, StorageError::invalid_value("view")},
        {"own current name", vc::Rename{hot, "Hot"}, StorageError::invalid_value("view name")},
        {"unknown view", vc::Delete{"view_nope"}, StorageError::invalid_value("view")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run(c.command);
        ASSERT_FALSE(result.has_value());
        // Checks the kind of error first, because the next line reads it as a storage error.
        ASSERT_TRUE(result.error().is_storage());
        EXPECT_EQ(result.error().storage(), c.error);
    }
}

TEST_F(ViewCommandsTest, ReorderNeedsEveryViewOnce) {
    // Creating a view makes it active, so the active id is the id of the view just made. An index
    // would not do here, since A and B may list in either order.
    const std::string a = run(vc::Create{"A"}).value().active_view_id;
    const auto made = run(vc::Create{"B"}).value();
    const std::string b = made.active_view_id;
    struct Case {
        const char* name;
        std::vector<std::string> ids;
    };
    // The table has three views: the default, A and B. The third case has four entries and does
    // name all three, so it can only be refused for repeating A.
    const Case refused[] = {
        {"one missing", {b, a}},
        {"unknown id", {b, a, "view_nope"}},
        {"repeated", {b, a, a, default_id}},
        {"empty", {}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto result = run(vc::Reorder{c.ids});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().storage(), StorageError::invalid_value("view order"));
    }
    // Reads the list afresh to show that the four refusals left the order alone. It is compared
    // with the list from B's creation, because the order of A and B is not fixed beforehand.
    auto unchanged = list_views_command(workspace, access, table_id).value();
    EXPECT_EQ(names(unchanged), names(made));

    // The default view has no reserved place: it may stand in the middle, and the returned list
    // follows the given ids exactly.
    auto reordered = run(vc::Reorder{{b, default_id, a}});
    ASSERT_TRUE(reordered.has_value()) << reordered.error().display();
    EXPECT_EQ(names(*reordered), (std::vector<std::string>{"B", "Default", "A"}));
}

// Changes to a view's filter and sort are refused with the code for invalid input when they name
// something that the table does not have.
TEST_F(ViewCommandsTest, ViewQueryChangesAreCheckedByTheStore) {
    namespace json = platform::json;
    const auto sort = json::parse(R"({"keys":[]})").value();
    // Well-formed JSON whose only condition names a field the table lacks, so parsing succeeds and
    // the refusal has to come from the command.
    const auto unknown =
        json::parse(
            R"({"root":{"combinator":"and","items":[{"kind":"condition","field_id":"field_nope",)"
            R"("operator":"is_empty"}]}})")
            .value();
    auto refused =
        update_view_query_command(workspace, access, table_id, std::nullopt, unknown, sort);
    ASSERT_FALSE(refused.has_value());
    ASSERT_TRUE(refused.error().is_storage());
    EXPECT_EQ(storage_error_to_code(refused.error()), "ZEVADEV_INVALID_INPUT");

    const auto empty = json::parse(storage::kEmptyFilterJson).value();
    EXPECT_TRUE(update_view_query_command(workspace, access, table_id, default_id, empty, sort)
                    .has_value());
    // The same filter and sort were accepted for the default view just above, so only the view id
    // can cause this refusal.
    auto unknown_view =
        update_view_query_command(workspace, access, table_id, "view_nope", empty, sort);
    ASSERT_FALSE(unknown_view.has_value());
    EXPECT_EQ(storage_error_to_code(unknown_view.error()), "ZEVADEV_INVALID_INPUT");
}

// Returns the first column of the first row as text, so counts are compared as strings such as
// "20". No row and a NULL value both give an empty string. The prepare check is an EXPECT because
// a GoogleTest ASSERT cannot be used in a function that returns a value; after a failed prepare
// the statement is null, which step rejects and finalize ignores.
std::string one_text(const storage::StoreHandle& store, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(store.connection(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sql;
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
        // The text belongs to the statement, so it has to be copied before finalize frees it.
        out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return out;
}

// Gives the default view a sort and a column width first, so that the copy has something besides
// its name to carry over.
TEST_F(ViewCommandsTest, DuplicateCopiesQueryAndColumnsAndBecomesShown) {
    auto& store = workspace.writer->writer;
    const std::string name_field =
        storage::load_table_fields(store.connection(), table_id).value().front().id;
    testing::exec_sql(
        store, "UPDATE local_table_views SET sort_json = '{\"keys\":[{\"field_id\":\"" +
                   name_field + "\",\"direction\":\"desc\"}]}' WHERE id = '" + default_id + "'");
    ASSERT_TRUE(column_layout_command(workspace, access, table_id, default_id,
                                      column_layout::Widths{{{name_field, 300}}})
                    .has_value());
    // Counted after the set-up commands, so the difference measured later belongs to the
    // duplication alone.
    const std::string commits = one_text(store, "SELECT count(*) FROM commits");

    auto copied = run(vc::Duplicate{default_id});
    ASSERT_TRUE(copied.has_value()) << copied.error().display();
    ASSERT_EQ(names(*copied), (std::vector<std::string>{"Default", "Copy of Default"}));
    const auto& copy = copied->views[1];
    // The source is the default view, yet the copy is an ordinary one, which leaves the table with
    // a single default.
    EXPECT_FALSE(copy.is_default);
    EXPECT_EQ(copied->active_view_id, copy.id);
    EXPECT_EQ(copy.sort_json, copied->views[0].sort_json);
    EXPECT_EQ(one_text(store, "SELECT width_px FROM local_view_columns WHERE view_id = '" +
                                  copy.id + "' AND field_id = '" + name_field + "'"),
              "300");
    // The view and its column rows are copied in one commit, not one commit for each.
    EXPECT_EQ(std::stoi(one_text(store, "SELECT count(*) FROM commits")), std::stoi(commits) + 1);
    EXPECT_EQ(one_text(store, "SELECT message FROM commits ORDER BY rowid DESC LIMIT 1"),
              "Duplicate view");

    auto again = run(vc::Duplicate{default_id});
    ASSERT_TRUE(again.has_value());
    // "Copy of Default" is taken by now, so the name gets the suffix 2. The view is found by its
    // active id because the two copies may list in either order.
    EXPECT_EQ(active_name(*again), "Copy of Default 2");
    // A copy of a copy starts its own series.
    auto nested = run(vc::Duplicate{copy.id});
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(active_name(*nested), "Copy of Copy of Default");
}

// Covers both ends of the search for a free name: a source name too long for the prefix, and a
// source whose candidate names are all in use.
TEST_F(ViewCommandsTest, DuplicateNamesAreCutAndRunOut) {
    auto& store = workspace.writer->writer;
    const std::string sixty(60, 'x');
    const std::string long_view = run(vc::Create{sixty}).value().active_view_id;
    auto cut = run(vc::Duplicate{long_view});
    ASSERT_TRUE(cut.has_value()) << cut.error().display();
    // The prefix has 8 characters and the name 60, which makes 68; the first 61 are kept, that is
    // the prefix and 53 of the x's. With the longest suffix used below, " 20", that would come to
    // 64.
    EXPECT_EQ(active_name(*cut), ("Copy of " + sixty).substr(0, 61));

    // Every candidate taken: rows placed directly, since the view limit stops the commands first.
    const std::string x = run(vc::Create{"X"}).value().active_view_id;
    // Removes the two long-named views, which leaves the default view and X.
    testing::exec_sql(store, "DELETE FROM local_table_views WHERE id IN ('" + long_view + "', '" +
                                 cut->active_view_id + "')");
    for (int n = 1; n <= 20; ++n) {
        // The first candidate has no number, so n = 1 gives "Copy of X", n = 2 gives "Copy of X 2"
        // and n = 20 gives "Copy of X 20".
        const std::string name = n == 1 ? "Copy of X" : "Copy of X " + std::to_string(n);
        testing::exec_sql(store,
                          "INSERT INTO local_table_views (id, table_id, name, is_default, "
                          "filter_json, sort_json, created_at_utc_ms, updated_at_utc_ms) VALUES "
                          "('view_taken_" +
                              std::to_string(n) + "', '" + table_id + "', '" + name +
                              "', 0, '{}', '{}', 1, 1)");
    }
    auto refused = run(vc::Duplicate{x});
    ASSERT_FALSE(refused.has_value());
    // The table now holds 22 views, above the 20 at which DuplicateHonoursTheViewLimit is refused,
    // and the error still concerns the name. The search for a name therefore comes before the
    // count check.
    EXPECT_EQ(refused.error().storage(), StorageError::invalid_value("view name"));

    auto unknown = run(vc::Duplicate{"view_nope"});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().storage(), StorageError::invalid_value("view"));
}

TEST_F(ViewCommandsTest, DuplicateHonoursTheViewLimit) {
    // Nineteen new views and the default one make 20, the number at which the next view is
    // refused.
    for (int i = 1; i < 20; ++i) ASSERT_TRUE(run(vc::Create{"V" + std::to_string(i)}).has_value());
    const std::string views_before =
        one_text(workspace.writer->writer, "SELECT count(*) FROM local_table_views");
    ASSERT_EQ(views_before, "20");
    auto refused = run(vc::Duplicate{default_id});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().storage(), StorageError::invalid_value("view count"));
    // The count is read from the table again, to show that the refused copy left no row behind.
    EXPECT_EQ(one_text(workspace.writer->writer, "SELECT count(*) FROM local_table_views"), "20");
}

// Adds a second field to the fixture, because order and visibility need at least two columns to be
// worth checking.
class ColumnLayoutTest : public ViewCommandsTest {
protected:
    // The base set-up has to run first, since it creates the store and the table used here. The
    // first field is read before Email is saved, so name_field is the one the table was created
    // with.
    void SetUp() override {
        ViewCommandsTest::SetUp();
        auto& store = workspace.writer->writer;
        auto fields = storage::load_table_fields(store.connection(), table_id).value();
        name_field = fields.front().id;
        auto email =
            storage::new_field("fld_email", "email", "Email", model::FieldType::email()).value();
        ASSERT_TRUE(
            storage::save_table_field(store.connection(), table_id, email, 1, 1).has_value());
        email_field = email.id;
    }
    // An empty view id stands for the default view, so just the test that targets another view has
    // to pass one.
    std::expected<void, CommandError> change(ColumnLayoutChange c, std::string view = {}) {
        return column_layout_command(workspace, access, table_id, view.empty() ? default_id : view,
                                     std::move(c));
    }
    // The second argument is pasted into the SQL as a column name. The result is empty when the
    // field has no row for this view.
    std::string column(const std::string& field, const char* what) {
        return one_text(workspace.writer->writer, std::string("SELECT ") + what +
                                                      " FROM local_view_columns WHERE view_id = '" +
                                                      default_id + "' AND field_id = '" + field +
                                                      "'");
    }
    std::string name_field;
    std::string email_field;
};

TEST_F(ColumnLayoutTest, WidthsAreBoundedAndKeepPlacement) {
    struct Case {
        const char* name;
        std::int32_t width;
        bool accepted;
    };
    // Both bounds are inclusive: 44 and 1200 are accepted, 43 and 1201 are not. The cases share
    // one store and run in order, so each accepted width is the starting point of the next.
    const Case cases[] = {
        {"below minimum", 43, false},   {"minimum", 44, true},   {"maximum", 1200, true},
        {"above maximum", 1201, false}, {"negative", -5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before each change so that a refusal can be shown to keep the old width. After 1200
        // is accepted, for example, both 1201 and -5 leave 1200 in place.
        const std::string before = column(email_field, "width_px");
        auto result = change(column_layout::Widths{{{email_field, c.width}}});
        EXPECT_EQ(result.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(column(email_field, "width_px"), std::to_string(c.width));
        } else {
            EXPECT_EQ(result.error().storage(), StorageError::invalid_value("column width"));
            EXPECT_EQ(column(email_field, "width_px"), before);
        }
    }
    // Email is still the second column after all the width changes.
    EXPECT_EQ(column(email_field, "position"), "1");
    // The width 100 is within bounds, so the refusal can only concern the field.
    auto unknown = change(column_layout::Widths{{{"fld_nope", 100}}});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().storage(), StorageError::invalid_value("field"));
}

TEST_F(ColumnLayoutTest, OnlyTheShownViewChanges) {
    const std::string other = run(vc::Create{"Other"}).value().active_view_id;
    // Creating the other view made it active, so the default view has to be shown again before the
    // change to the other one can be refused.
    ASSERT_TRUE(run(vc::SetActive{default_id}).has_value());
    auto refused = change(column_layout::Widths{{{email_field, 100}}}, other);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().storage(), StorageError::invalid_value("view"));

    // Empty lists succeed without touching anything.
    testing::exec_sql(workspace.writer->writer, "DROP TABLE local_view_columns");
    // With local_view_columns dropped, a statement on it would fail, so success shows that both
    // calls return before they reach it.
    EXPECT_TRUE(change(column_layout::Widths{}).has_value());
    EXPECT_TRUE(change(column_layout::Visibility{{}, false}).has_value());
}

TEST_F(ColumnLayoutTest, OrderAndVisibility) {
    // One change sets the order and a width together. Positions count from 0 in the order of the
    // list, so Email gets 0 and Name gets 1.
    auto ordered =
        change(column_layout::FieldOrder{{email_field, name_field}, {{name_field, 250}}});
    ASSERT_TRUE(ordered.has_value()) << ordered.error().display();
    EXPECT_EQ(column(email_field, "position"), "0");
    EXPECT_EQ(column(name_field, "position"), "1");
    EXPECT_EQ(column(name_field, "width_px"), "250");

    // An order has to name each field exactly once. The second list has the right length but
    // repeats Email, so checking the length alone would let it through.
    for (const auto& refused : std::vector<std::vector<std::string>>{
             {email_field}, {email_field, email_field}, {email_field, name_field, "fld_nope"}}) {
        auto result = change(column_layout::FieldOrder{refused, {}});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().storage(), StorageError::invalid_value("field order"));
    }
    EXPECT_EQ(column(email_field, "position"), "0");

    ASSERT_TRUE(change(column_layout::Visibility{{email_field}, false}).has_value());
    EXPECT_EQ(column(email_field, "visible"), "0");
    // Email is already hidden, which makes Name the last visible column; hiding it is refused and
    // its row stays visible.
    auto last = change(column_layout::Visibility{{name_field}, false});
    ASSERT_FALSE(last.has_value());
    EXPECT_EQ(last.error().storage(), StorageError::invalid_value("column visibility"));
    EXPECT_EQ(column(name_field, "visible"), "1");
}

// This refusal is a user error with its own code and a sentence to display, unlike the storage
// errors checked in the tests above.
TEST_F(ViewCommandsTest, WebhookTablesNeedTheCloud) {
    auto refused = webhook_table_command(workspace, access);
    ASSERT_FALSE(refused.has_value());
    ASSERT_TRUE(refused.error().is_user());
    EXPECT_EQ(refused.error().user().code, "ZEVADEV_WEBHOOK_NEEDS_CLOUD");
    EXPECT_EQ(refused.error().display(),
              "Sync this workspace to Cloud to add rows from a webhook.");
}

}  // namespace
}  // namespace zevadev::desktop_runtime
