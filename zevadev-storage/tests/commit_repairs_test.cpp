/*
 * Runs the repairs that fill in what older commits lack, short ids and list metadata, against a
 * test database migrated to schema version 62. Each test inserts commits with plain SQL, calls a
 * repair on the raw connection and reads the tables back. Several tests run the rebuild twice,
 * since it has to leave correct rows alone and rewrite those that disagree with their commit.
 * Commits that can't be read are returned as a list of skipped ids rather than as an error.
 */
#include "zevadev/storage/commit_repairs.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_db.hpp"

namespace zevadev::storage {
namespace {

using testing::TestDb;

// Commits as an older writer left them: no short id and no list metadata.
class CommitRepairs : public ::testing::Test {
protected:
    void SetUp() override { db.migrate_to(62); }

    // The defaults describe an ordinary manual edit that lists cleanly, so a test passes just the
    // parts it cares about. Each commit gets the same creation time, 1, so time can't decide the
    // order of append_seq.
    void add_commit(
        const std::string& id, const std::string& message = "Edit",
        const std::string& kind = "\"manual_edit_batch\"",
        const std::string& scope =
            R"({"table_ids":["t"],"field_ids":[],"record_sample_ids":[],"job_id":null,"provider_id":null})",
        const std::string& summary =
            R"({"rows_added":1,"rows_updated":0,"rows_deleted":0,"fields_added":0,"fields_updated":0,"cells_updated":0,"external_calls":0,"note":null})") {
        // Doubles single quotes, as SQL string literals require: it's becomes 'it''s'.
        auto quote = [](const std::string& s) {
            std::string out = "'";
            for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
            return out + "'";
        };
        db.exec(
            "INSERT INTO commits (id, workspace_id, actor_id, message, changed_object_ids_json, "
            "created_at_utc_ms, schema_version, source_json, kind_json, scope_json, "
            "summary_json) VALUES (" +
            quote(id) + ", 'ws_1', 'u', " + quote(message) + ", '[]', 1, 62, '\"desktop\"', " +
            quote(kind) + ", " + quote(scope) + ", " + quote(summary) + ")");
    }

    TestDb db;
};

// The short id is computed from the commit id alone, which is why the second database, with
// another workspace id, gives the same result.
TEST_F(CommitRepairs, ShortIdsAreDerivedFromTheCommitId) {
    add_commit("desktop_1");
    ASSERT_TRUE(backfill_commit_short_ids(db.get()).has_value());
    EXPECT_EQ(db.text("SELECT short_id FROM commits"), derived_short_id("desktop_1"));
    // The same id in another database derives the same short id.
    TestDb other;
    other.migrate_to(62);
    other.exec(
        "INSERT INTO commits (id, workspace_id, actor_id, message, changed_object_ids_json, "
        "created_at_utc_ms, schema_version, source_json) VALUES ('desktop_1', 'ws_9', 'u', "
        "'m', '[]', 1, 62, '\"desktop\"')");
    ASSERT_TRUE(backfill_commit_short_ids(other.get()).has_value());
    EXPECT_EQ(other.text("SELECT short_id FROM commits"), derived_short_id("desktop_1"));
    // Short ids leave out the letters i, l, o and u.
    for (char c : derived_short_id("desktop_1")) {
        EXPECT_EQ(std::string("ilou").find(c), std::string::npos);
    }
}

// Commit a is given the short id that b would derive, so the backfill finds it taken and must give
// b a different one of 7 characters.
TEST_F(CommitRepairs, TakenShortIdLeadsToARandomOne) {
    add_commit("a");
    add_commit("b");
    db.exec("UPDATE commits SET short_id = '" + derived_short_id("b") + "' WHERE id = 'a'");
    ASSERT_TRUE(backfill_commit_short_ids(db.get()).has_value());
    auto b = db.text("SELECT short_id FROM commits WHERE id = 'b'");
    EXPECT_EQ(b.size(), 7u);
    EXPECT_NE(b, derived_short_id("b"));
}

// The tier "minor" serves as a marker: a rewritten row gets its computed tier, primary, back, so a
// surviving "minor" shows that the row was not touched. The marker itself does not count as a
// disagreement.
TEST_F(CommitRepairs, HealthyMetadataIsLeftAlone) {
    for (const char* id : {"a", "b", "c"}) add_commit(id);
    ASSERT_TRUE(rebuild_commit_list_metadata(db.get()).has_value());
    db.exec("UPDATE commit_list_metadata SET durability_tier = 'minor'");
    ASSERT_TRUE(rebuild_commit_list_metadata(db.get()).has_value());
    EXPECT_EQ(db.integer("SELECT count(*) FROM commit_list_metadata WHERE durability_tier = "
                         "'minor'"),
              3)
        << "nothing disagreed, so nothing was rewritten";
    // A wrong append_seq is a disagreement. Row c is rewritten, losing the marker and returning to
    // position 3, while a and b keep theirs.
    db.exec("UPDATE commit_list_metadata SET append_seq = 99 WHERE commit_id = 'c'");
    ASSERT_TRUE(rebuild_commit_list_metadata(db.get()).has_value());
    EXPECT_EQ(db.texts("SELECT commit_id || ':' || durability_tier FROM commit_list_metadata "
                       "ORDER BY commit_id"),
              (std::vector<std::string>{"a:minor", "b:minor", "c:primary"}))
        << "only the row that disagreed is rewritten";
    EXPECT_EQ(db.integer("SELECT append_seq FROM commit_list_metadata WHERE commit_id = 'c'"), 3);
}

// The three commits cover how the list columns are derived from the stored JSON: tables, provider,
// kind and tier.
TEST_F(CommitRepairs, RebuildWritesSortedDistinctTablesAndTiers) {
    add_commit(
        "scoped", "Edit", "\"manual_edit_batch\"",
        R"({"table_ids":["b","a","b"],"field_ids":[],"record_sample_ids":[],"provider_id":"prov"})");
    add_commit("layout", "Resize column", "\"view_changed\"");
    add_commit("synced", "x", "{\"sync_applied\":null}");
    ASSERT_TRUE(rebuild_commit_list_metadata(db.get()).has_value());
    // Reading by rowid shows the order of insertion. The tables b, a, b are written as a, b:
    // sorted, with the repeat dropped.
    EXPECT_EQ(db.texts("SELECT table_id FROM commit_table_scope WHERE commit_id = 'scoped' "
                       "ORDER BY rowid"),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(db.text("SELECT provider_id FROM commit_list_metadata WHERE commit_id = 'scoped'"),
              "prov");
    // append_seq follows the order in which commits were added; by id, layout would come before
    // scoped. A kind stored as an object, like {"sync_applied":null}, is listed by its key.
    EXPECT_EQ(db.texts("SELECT commit_id || ':' || kind || ':' || durability_tier "
                       "FROM commit_list_metadata ORDER BY append_seq"),
              (std::vector<std::string>{"scoped:manual_edit_batch:primary",
                                        "layout:view_changed:ephemeral",
                                        "synced:sync_applied:machinery"}));
}

// Both commits apply results for job J, and the later one covers r1 again along with r2. The
// earlier one is listed as machinery and the later one stays primary.
TEST_F(CommitRepairs, RepeatedProviderResultsBecomeMachinery) {
    const std::string summary =
        R"({"rows_added":0,"rows_updated":1,"rows_deleted":0,"fields_added":0,"fields_updated":0,"cells_updated":1,"external_calls":1,"note":null})";
    add_commit(
        "first", "Results", "\"provider_results_applied\"",
        R"({"table_ids":["t"],"field_ids":[],"record_sample_ids":["r1"],"job_id":"J","provider_id":null})",
        summary);
    add_commit(
        "second", "Results", "\"provider_results_applied\"",
        R"({"table_ids":["t"],"field_ids":[],"record_sample_ids":["r1","r2"],"job_id":"J","provider_id":null})",
        summary);
    ASSERT_TRUE(rebuild_commit_list_metadata(db.get()).has_value());
    EXPECT_EQ(db.texts("SELECT durability_tier FROM commit_list_metadata ORDER BY append_seq"),
              (std::vector<std::string>{"machinery", "primary"}));
}

// An unreadable or oversized stored commit would otherwise fail every open of the workspace.
TEST_F(CommitRepairs, BadRowsAreSkippedAndReported) {
    struct Case {
        const char* name;
        std::string message;
        std::string kind;
        std::string scope;
    };
    // A scope that lists cleanly, used where the message or the kind is the part that must be
    // refused.
    const std::string scope =
        R"({"table_ids":["t"],"field_ids":[],"record_sample_ids":[],"job_id":null,"provider_id":null})";
    // Each case breaks one rule. A repeated key is refused even though both values are the same.
    const Case cases[] = {
        {"message of 241 bytes", std::string(241, 'm'), "\"manual_edit_batch\"", scope},
        {"unknown kind", "m", "\"reticulated\"", scope},
        {"scope without tables", "m", "\"manual_edit_batch\"",
         R"({"table_ids":[],"field_ids":[],"record_sample_ids":[]})"},
        {"table id with a dash", "m", "\"manual_edit_batch\"",
         R"({"table_ids":["a-b"],"field_ids":[],"record_sample_ids":[]})"},
        {"scope key given twice", "m", "\"manual_edit_batch\"",
         R"({"table_ids":["t"],"table_ids":["t"],"field_ids":[],"record_sample_ids":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the commits of the previous case, because good and bad are inserted under the
        // same ids each time.
        db.exec("DELETE FROM commits");
        add_commit("good");
        add_commit("bad", c.message, c.kind, c.scope);
        // The call succeeds although one commit is unusable. The bad id comes back to the caller,
        // and the good commit still gets its row.
        auto skipped = rebuild_commit_list_metadata(db.get());
        ASSERT_TRUE(skipped.has_value()) << skipped.error().debug();
        EXPECT_EQ(*skipped, std::vector<std::string>{"bad"});
        EXPECT_EQ(db.texts("SELECT commit_id FROM commit_list_metadata"),
                  std::vector<std::string>{"good"});
        // The next open goes through the same walk and succeeds again.
        ASSERT_TRUE(rebuild_commit_list_metadata(db.get()).has_value());
    }
}

// SQL can't bind a table name as a parameter, so the name has to be checked against known ones
// before it becomes part of a statement. Anything added after a known name makes it unknown.
TEST_F(CommitRepairs, CountAcceptsOnlyTheTwoTables) {
    EXPECT_TRUE(count_commit_rows(db.get(), "commits").has_value());
    EXPECT_FALSE(count_commit_rows(db.get(), "commits; DROP TABLE commits").has_value());
}

}  // namespace
}  // namespace zevadev::storage
