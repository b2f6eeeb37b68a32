/*
 * Checks that forking a table at an earlier version creates a separate table with its own field
 * and record ids. Most tests add rows, note the head commit, change the table again and fork at
 * the noted commit, then query the store directly for what was written. The later change is needed
 * because the newest version is refused as already current. Other tests cover refusals, a failure
 * inside the transaction and the length limit on the new name.
 */
#include "zevadev/desktop_runtime/command/fork.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "command/encrypted_workspace.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/tables/views.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::desktop_runtime {
namespace {

namespace json = platform::json;
using model::StorageError;

class Fork : public testing::EncryptedWorkspace {
protected:
    // For forks that should not return an error. A refusal with a notice still counts as a value
    // here, so tests check new_table_id as well; those that expect an error call
    // fork_table_version directly. After a failure the empty result lets the test go on to its own
    // assertions.
    ForkResult fork(const std::string& commit, ForkRows rows) {
        auto result = fork_table_version(workspace, access, table_id, commit, std::move(rows));
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().display());
        return result.value_or(ForkResult{});
    }
    std::string short_id(const std::string& commit) {
        return one("SELECT short_id FROM commits WHERE id = '" + commit + "'");
    }
};

TEST_F(Fork, AllRowsMakeAnIndependentTable) {
    add("Ada");
    add("Bob");
    std::string version = head();
    add("Cy");  // later change: the fork takes the table right after `version`
    auto result = fork(version, ForkRows::all());
    ASSERT_TRUE(result.new_table_id);
    EXPECT_FALSE(result.notice);
    const std::string& id = *result.new_table_id;
    EXPECT_TRUE(std::any_of(result.tables.begin(), result.tables.end(), [&](const auto& t) {
        return t.id == id && t.name == "People (fork)";
    }));

    auto fields = storage::load_table(store(), id).value()->fields;
    ASSERT_EQ(fields.size(), 1u);
    // `name` is the id of the source's field. The fork gets a new field id under the same label,
    // so the cells have to be stored under the new id, as the check on `cells` confirms.
    EXPECT_NE(fields[0].id, name);
    EXPECT_EQ(fields[0].label, "Name");
    std::string cells;
    for (const auto& row : rows("SELECT r.id, CAST(d.fields AS TEXT) FROM local_records r JOIN "
                                "local_record_data d ON d.record_id = r.id WHERE r.table_id = '" +
                                id + "' ORDER BY r.position")) {
        EXPECT_EQ(row[0].rfind("record_", 0), 0u);
        // A record id must not occur in the source table as well, or the two tables would share
        // rows.
        EXPECT_EQ(one("SELECT COUNT(*) FROM local_records WHERE id = '" + row[0] +
                      "' AND table_id = '" + table_id + "'"),
                  "0");
        cells += row[1] + ";";
    }
    EXPECT_EQ(cells, "{\"" + fields[0].id + "\":\"Ada\"};{\"" + fields[0].id + "\":\"Bob\"};");
    EXPECT_EQ(names(table_id), (std::vector<std::string>{"Ada", "Bob", "Cy"}));  // untouched

    // The two rows take positions 0 and 1, so the next free position is 2.
    EXPECT_EQ(one("SELECT record_count || ',' || next_position FROM local_table_stats WHERE "
                  "table_id = '" +
                  id + "'"),
              "2,2");
    auto provenance = json::parse(one("SELECT value FROM storage_metadata WHERE key = "
                                      "'table_fork:" +
                                      id + "'"))
                          .value();
    // Only the start of the text is compared, since rfind with position 0 matches at the beginning
    // or not at all. The time that follows differs on each run, so it is checked for its type
    // alone.
    EXPECT_EQ(json::to_compact(provenance)
                  .rfind(R"({"source_table_id":")" + table_id + R"(","commit_id":")" + version +
                             R"(","forked_at_utc_ms":)",
                         0),
              0u);
    EXPECT_TRUE(provenance.find("forked_at_utc_ms")->is_integer());
    // In SQL, joining with a NULL gives NULL, so one absent summary value would spoil the whole
    // string. kind_json holds JSON text, which is why table_created appears in quotes.
    EXPECT_EQ(one("SELECT message || '|' || kind_json || '|' || json_extract(summary_json, "
                  "'$.rows_added') || '|' || json_extract(summary_json, '$.fields_added') || '|' "
                  "|| actor_id FROM commits WHERE id = '" +
                  head() + "'"),
              "Forked from People at " + short_id(version) + "|\"table_created\"|2|1|user_alice");

    // Forking again gives a second, separate table.
    auto again = fork(version, ForkRows::all());
    ASSERT_TRUE(again.new_table_id);
    EXPECT_NE(*again.new_table_id, id);
    EXPECT_EQ(one("SELECT COUNT(*) FROM storage_metadata WHERE key LIKE 'table_fork:%'"), "2");
}

// The stats row must exist with 0,0 even though no rows are copied, and the new table still needs
// its one default view.
TEST_F(Fork, NoRowsTakesFieldsOnly) {
    add("Ada");
    std::string version = head();
    add("Bob");
    auto result = fork(version, ForkRows::no_rows());
    ASSERT_TRUE(result.new_table_id);
    const std::string& id = *result.new_table_id;
    EXPECT_EQ(one("SELECT COUNT(*) FROM local_records WHERE table_id = '" + id + "'"), "0");
    EXPECT_EQ(one("SELECT record_count || ',' || next_position FROM local_table_stats WHERE "
                  "table_id = '" +
                  id + "'"),
              "0,0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM local_table_views WHERE table_id = '" + id +
                  "' AND is_default = 1"),
              "1");
    EXPECT_EQ(one("SELECT json_extract(summary_json, '$.rows_added') FROM commits WHERE id = '" +
                  head() + "'"),
              "0");
}

TEST_F(Fork, RowsInViewFollowTheViewAsKept) {
    add("Ada");
    add("Bob");
    add("Alan");
    std::string version = head();
    // The view is made after `version` was noted, and `version` is not updated, so the fork below
    // depends on the view being part of the state kept for that commit.
    auto commit = storage::prepare_desktop_commit(store(), false, "Create view",
                                                  storage::CommitKind::view_changed,
                                                  {{table_id}, {}, {}, {}, {}}, {}, true)
                      .value();
    auto view =
        storage::create_view(store(), store().workspace_id(), table_id, "A names", commit).value();
    auto filter =
        json::parse(R"({"root":{"combinator":"and","items":[{"field_id":")" + name +
                    R"(","operator":"starts_with","value":{"kind":"text","value":"A"}}]}})")
            .value();
    auto sort =
        json::parse(R"({"keys":[{"field_id":")" + name + R"(","direction":"desc"}]})").value();
    ASSERT_TRUE(
        storage::update_view_query(store(), store().workspace_id(), table_id, view.id, filter, sort)
            .has_value());
    // The view's query was changed after `version` was taken, so the version right after it
    // (kept with the next change) holds the view with that query.
    add("Zed");

    auto result = fork(version, ForkRows::in_view(view.id));
    ASSERT_TRUE(result.new_table_id) << result.notice.value_or("");
    EXPECT_EQ(
        one("SELECT COUNT(*) FROM local_records WHERE table_id = '" + *result.new_table_id + "'"),
        "2");
    // The fork has its own field id, so it is looked up before the cells are read. The id is
    // quoted in the JSON path so that its characters are not taken as path syntax.
    auto field = storage::load_table(store(), *result.new_table_id).value()->fields.at(0).id;
    auto kept = rows("SELECT json_extract(d.fields, '$.\"" + field +
                     "\"'), r.position FROM "
                     "local_records r JOIN local_record_data d ON d.record_id = r.id WHERE "
                     "r.table_id = '" +
                     *result.new_table_id + "' ORDER BY r.position");
    // The filter drops Bob, and descending order puts Alan before Ada because l sorts after d.
    // Positions are numbered anew from 0 in the view's order, not copied from the source.
    EXPECT_EQ(kept, (std::vector<std::vector<std::string>>{{"Alan", "0"}, {"Ada", "1"}}));
    EXPECT_EQ(one("SELECT record_count || ',' || next_position FROM local_table_stats WHERE "
                  "table_id = '" +
                  *result.new_table_id + "'"),
              "2,2");
    EXPECT_EQ(one("SELECT json_extract(summary_json, '$.rows_added') FROM commits WHERE id = '" +
                  head() + "'"),
              "2");
}

// Two kinds of refusal are kept apart. The newest version and a well-formed but unknown view id
// give a result with a notice and no new table; a malformed view id or an unknown commit gives an
// error. None of them may add a table.
TEST_F(Fork, RefusalsAndBadViewIds) {
    add("Ada");
    std::string version = head();
    const std::string tables_before = one("SELECT COUNT(*) FROM local_tables");

    auto newest = fork(version, ForkRows::all());
    EXPECT_FALSE(newest.new_table_id);
    EXPECT_EQ(newest.notice, std::string(storage::version_sentences::kAlreadyCurrent));
    EXPECT_FALSE(newest.tables.empty());

    add("Bob");
    auto unknown = fork(version, ForkRows::in_view("view_unknown"));
    EXPECT_FALSE(unknown.new_table_id);
    EXPECT_EQ(unknown.notice, std::string(kForkViewMissing));

    // Both ids fail on their form, one through its hyphen and the other through its 129
    // characters, before it matters whether such a view exists.
    for (const std::string& bad : {std::string("view-1"), std::string(129, 'v')}) {
        auto result =
            fork_table_version(workspace, access, table_id, version, ForkRows::in_view(bad));
        ASSERT_FALSE(result.has_value()) << bad;
        EXPECT_EQ(result.error().storage(), StorageError::invalid_value("view"));
    }
    auto missing = fork_table_version(workspace, access, table_id, "desktop_x", ForkRows::all());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().storage(), StorageError::invalid_value("commit"));
    EXPECT_EQ(one("SELECT COUNT(*) FROM local_tables"), tables_before);
}

TEST_F(Fork, AFailureLateInTheTransactionLeavesNothingBehind) {
    add("Ada");
    std::string version = head();
    add("Bob");
    // The trigger blocks only the provenance entry, so the fork fails after other writes have been
    // made. RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so the
    // earlier inserts vanish only if the command rolls back itself.
    testing::exec_sql(store(),
                      "CREATE TRIGGER fail_provenance BEFORE INSERT ON storage_metadata "
                      "WHEN new.key LIKE 'table_fork:%' BEGIN SELECT RAISE(ABORT, 'no'); END");
    auto count = [&](const std::string& table) { return one("SELECT COUNT(*) FROM " + table); };
    const std::string tables = count("local_tables"), fields = count("local_fields"),
                      records = count("local_records"), commits = count("commits"),
                      views = count("local_table_views");
    auto result = fork_table_version(workspace, access, table_id, version, ForkRows::all());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().storage().kind(), model::StorageErrorKind::StorageFailed);
    EXPECT_EQ(count("local_tables"), tables);
    EXPECT_EQ(count("local_fields"), fields);
    EXPECT_EQ(count("local_records"), records);
    EXPECT_EQ(count("commits"), commits);
    EXPECT_EQ(count("local_table_views"), views);
    // The head must still name the last commit in the table, not one that was rolled back.
    EXPECT_EQ(head(), one("SELECT id FROM commits ORDER BY rowid DESC LIMIT 1"));
}

// Names are limited to 80 bytes and the suffix takes 7, which leaves 73 for the source. With 72
// letters and a two-byte character the cut falls inside that character, so it is dropped whole and
// the result has 79 bytes. With 70 letters and five spaces the cut leaves three spaces, which are
// trimmed, giving 77.
TEST(ForkName, CutAtACharacterBoundaryWithoutTrailingSpaces) {
    struct Case {
        const char* name;
        std::string source;
        std::string expected;
    };
    const std::string a73(73, 'a');
    const std::string a72(72, 'a');
    for (const auto& c : std::vector<Case>{
             {"73 bytes stay whole", a73, a73 + " (fork)"},
             {"split two-byte character dropped", a72 + "\xc3\xa9", a72 + " (fork)"},
             {"spaces before the cut removed", std::string(70, 'a') + "     tail",
              std::string(70, 'a') + " (fork)"},
             {"short name", "People", "People (fork)"},
         }) {
        EXPECT_EQ(fork_table_name(c.source), c.expected) << c.name;
        EXPECT_LE(fork_table_name(c.source).size(), 80u) << c.name;
    }
}

}  // namespace
}  // namespace zevadev::desktop_runtime
