/*
 * Drives the schema migration chain over SQLite databases and checks the outcome with plain SQL. A
 * starting database is built in one of two ways: legacy scripts run one after another in version
 * order, or migrate_to stops the chain at a chosen version so that rows can be planted before the
 * step under test. The failure cases feed in altered input instead, either a manifest with one
 * more entry at version 68 or a folder callback that serves one changed file. Each test, or each
 * pass of a loop, makes its own database, so no state carries over.
 */
#include "zevadev/storage/migration_runner.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "embedded_files.hpp"
#include "test_db.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"

namespace zevadev::storage {
namespace {

using model::StorageErrorKind;
using testing::TestDb;

// Matches on the zero-padded number alone, so version 5 finds the path that starts with
// "legacy/0005_" whatever name follows. A version without a script is recorded as a test failure
// and gives an empty string, so the calling loop goes on to the next version instead of stopping.
std::string legacy_script(int version) {
    char prefix[8];
    // For the versions used here the text is four digits, an underscore and the terminator, six of
    // the eight bytes. snprintf would cut off a longer number rather than write past the array.
    std::snprintf(prefix, sizeof prefix, "%04d_", version);
    for (const auto& file : detail::embedded_migration_files()) {
        std::string path = file.path;
        // rfind with start position 0 can match only at the very beginning, which makes it a
        // prefix test.
        if (path.rfind(std::string("legacy/") + prefix, 0) == 0) return std::string(file.bytes());
    }
    ADD_FAILURE() << "no legacy script " << version;
    return {};
}

// The numbers depend on each other: versions 14 to 67 without a gap make 67 - 14 + 1 = 54 entries.
// Adding a migration therefore means changing the size, the last name and the last version here,
// and also the 67 and 68 used by the tests below.
TEST(MigrationRunner, EmbeddedManifestVerifiesAndEndsAt67) {
    auto manifest = load_migration_manifest();
    ASSERT_TRUE(manifest.has_value()) << manifest.error().debug();
    ASSERT_EQ(manifest->size(), 54u);
    EXPECT_EQ(manifest->front().name, "wide_records");
    EXPECT_EQ(manifest->front().version, 14u);
    EXPECT_EQ(manifest->back().name, "commit_lineage");
    EXPECT_EQ(latest_schema_version().value(), 67u);
}

TEST(MigrationRunner, EmptyDatabaseReachesNewestCleanly) {
    TestDb db;
    auto report = run_migrations(db.get(), 0);
    ASSERT_TRUE(report.has_value()) << report.error().debug();
    EXPECT_EQ(read_user_version(db.get()).value(), 67u);
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.integer("SELECT count(*) FROM pragma_foreign_key_check"), 0);
    EXPECT_TRUE(check_foreign_keys(db.get()).has_value());
    EXPECT_EQ(db.integer("PRAGMA auto_vacuum"), 2) << "incremental";
    // Enforcement is a setting of the connection and is not stored in the file, so this tells in
    // what state the runner hands the connection back.
    EXPECT_EQ(db.integer("PRAGMA foreign_keys"), 1);
    // A second run at the newest version changes nothing and still succeeds.
    ASSERT_TRUE(run_migrations(db.get(), 67).has_value());
}

// Raising user_version is all it takes to look newer than the newest known schema. The error
// carries the version found first and the supported one second, and the empty sqlite_master shows
// that the refusal came before any table was made.
TEST(MigrationRunner, NewerDatabaseIsRefusedBeforeAnythingRuns) {
    TestDb db;
    db.exec("PRAGMA user_version = 68");
    auto ran = run_migrations(db.get(), 68);
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().kind(), StorageErrorKind::SchemaTooNew);
    EXPECT_EQ(ran.error().schema_versions().first, 68u);
    EXPECT_EQ(ran.error().schema_versions().second, 67u);
    EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master"), 0);
}

// The two databases differ in where they start. The one from version 5 passes through the legacy
// range and ends at mode 2, while the one that starts at 14 keeps the mode it had.
TEST(MigrationRunner, AutoVacuumSwitchOnlyWhenPassingLegacyVersions) {
    TestDb from5;
    for (int v = 1; v <= 5; ++v) from5.exec(legacy_script(v));
    ASSERT_TRUE(run_migrations(from5.get(), 5).has_value());
    EXPECT_EQ(from5.integer("PRAGMA auto_vacuum"), 2);

    TestDb from14;
    from14.migrate_to(14);
    from14.exec("PRAGMA auto_vacuum = NONE; VACUUM;");
    ASSERT_TRUE(run_migrations(from14.get(), 14).has_value());
    EXPECT_EQ(from14.integer("PRAGMA auto_vacuum"), 0);
}

// A legacy single-user database with data of every early shape reaches 63 with its rows moved.
TEST(MigrationRunner, LegacyDataIsCarriedThroughTheChain) {
    TestDb db;
    for (int v = 1; v <= 8; ++v) db.exec(legacy_script(v));
    // The rows bring the awkward cases together: the fixed project id 'local', cell values wrapped
    // in a type tag, positions 7, 3 and 3 with both a gap and a tie, a Null cell for record_2 and
    // no cell at all for record_3.
    db.exec(R"sql(
        INSERT INTO commits (id, project_id, parent_id, actor_id, message, changed_object_ids_json,
            created_at_utc_ms, schema_version, source_json)
        VALUES ('c1', 'local', NULL, 'u', 'first', '[]', 10, 1, '"desktop"'),
               ('c2', 'local', 'c1', 'u', 'second', '[]', 20, 1, '"desktop"');
        INSERT INTO project_commit_heads VALUES ('local', 'c2', 20);
        INSERT INTO local_tables VALUES ('table_a', 'local', 'People', 1, 2);
        INSERT INTO local_fields (id, table_id, key, label, field_type_json, position,
            created_at_utc_ms, updated_at_utc_ms)
        VALUES ('field_n', 'table_a', 'name', 'Name', '"Text"', 0, 1, 1),
               ('field_q', 'table_a', 'qty', 'Qty', '"Number"', 1, 1, 1);
        INSERT INTO local_records VALUES ('record_1', 'table_a', 7, 1, 1),
                                         ('record_2', 'table_a', 3, 1, 1),
                                         ('record_3', 'table_a', 3, 1, 1);
        INSERT INTO local_cells VALUES
            ('table_a', 'record_1', 'field_n', '{"Text":"Ada Lovelace"}', 1),
            ('table_a', 'record_1', 'field_q', '{"Number":2.5}', 1),
            ('table_a', 'record_2', 'field_n', '"Null"', 1);
        INSERT INTO local_view_columns VALUES ('table_a', 'field_n', 120, 1, 0, 1);
    )sql");
    ASSERT_TRUE(run_migrations(db.get(), 8).has_value());
    EXPECT_EQ(read_user_version(db.get()).value(), 67u);
    EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");

    // Tenancy: one new workspace took over every 'local' row.
    auto workspace = db.text("SELECT id FROM workspaces");
    // The id is generated, so only its shape can be tested: the prefix of three characters plus 32
    // more make 35.
    EXPECT_EQ(workspace.size(), 35u);
    EXPECT_EQ(workspace.rfind("ws_", 0), 0u);
    EXPECT_EQ(db.text("SELECT name FROM workspaces"), "My Workspace");
    EXPECT_EQ(db.integer("SELECT count(*) FROM commits WHERE workspace_id = '" + workspace + "'"),
              2);
    EXPECT_EQ(db.text("SELECT workspace_id FROM local_tables"), workspace);
    EXPECT_EQ(db.text("SELECT head_commit_id FROM project_commit_heads"), "c2");
    // Dense positions in (position, id) order and statistics.
    EXPECT_EQ(db.texts("SELECT id || ':' || position FROM local_records ORDER BY position"),
              (std::vector<std::string>{"record_2:0", "record_3:1", "record_1:2"}));
    // Sorted by position and then id, the old positions 3, 3 and 7 became 0, 1 and 2. With no gaps
    // left, the next free position equals the number of records, which is why both numbers are 3.
    EXPECT_EQ(db.text("SELECT record_count || '/' || next_position FROM local_table_stats"), "3/3");
    // Wide records: tags unwrapped, Null cells gone, empty records hold the empty object.
    EXPECT_EQ(db.text("SELECT fields FROM local_record_data WHERE record_id = 'record_1'"),
              R"({"field_n":"Ada Lovelace","field_q":2.5})");
    EXPECT_EQ(db.text("SELECT fields FROM local_record_data WHERE record_id = 'record_2'"), "{}");
    // Default view and the view column moved to it.
    EXPECT_EQ(db.text("SELECT view_id FROM local_view_columns"), "view_default_table_a");
    // The default view's id is the table id behind "view_default_". The old database had no filter
    // to carry over, so the view gets an "and" group without items.
    EXPECT_EQ(db.text("SELECT filter_json FROM local_table_views"),
              R"({"root":{"combinator":"and","items":[]}})");
    // Search index built from the cells: trigrams of both values, one slot per field.
    EXPECT_EQ(
        db.integer("SELECT count(*) FROM local_search_field_slots WHERE table_id = 'table_a'"), 2);
    // "ove" occurs only inside "Lovelace", so finding it shows that the index holds pieces of
    // words and not just whole ones.
    EXPECT_GT(db.integer("SELECT count(*) FROM local_search_cells_vocab WHERE term = 'ove'"), 0);
    // Repairs: short ids derived and list metadata written.
    EXPECT_EQ(db.integer("SELECT count(*) FROM commits WHERE length(short_id) = 7"), 2);
    EXPECT_EQ(db.integer("SELECT count(*) FROM commit_list_metadata"), 2);
    // The planted commits name no tables, and the row read here has the word "legacy" where a
    // table id would stand.
    EXPECT_EQ(db.text("SELECT table_id FROM commit_table_scope LIMIT 1"), "legacy");
}

// Both left and right descend from root and have no children, so either could be the head. The
// later creation time decides, 9 against 5, and the head row takes over that time as its own
// update time.
TEST(MigrationRunner, ForkedLegacyHistoryGetsItsNewestLeafAsHead) {
    TestDb db;
    for (int v = 1; v <= 7; ++v) db.exec(legacy_script(v));
    db.exec(R"sql(
        INSERT INTO commits (id, project_id, parent_id, actor_id, message, changed_object_ids_json,
            created_at_utc_ms, schema_version, source_json)
        VALUES ('root', 'p', NULL, 'u', 'm', '[]', 1, 1, '"desktop"'),
               ('left', 'p', 'root', 'u', 'm', '[]', 5, 1, '"desktop"'),
               ('right', 'p', 'root', 'u', 'm', '[]', 9, 1, '"desktop"');
    )sql");
    // Script 8 is held back until the commits exist, because it works out the heads from the rows
    // it finds. Run together with the first seven, it would see an empty table.
    db.exec(legacy_script(8));
    EXPECT_EQ(
        db.text("SELECT head_commit_id || '@' || updated_at_utc_ms FROM project_commit_heads"),
        "right@9");
}

// A database at version 31 may or may not have subject_id already. If it is missing, the chain
// adds it and the old row reads "legacy_unbound"; if it is there, the value already stored must
// survive.
TEST(MigrationRunner, ListImportSubjectColumnIsAddedOnlyWhenMissing) {
    struct Case {
        const char* name;
        bool column_present;
        const char* expected_subject;
    };
    for (const Case& c : {Case{"missing", false, "legacy_unbound"}, Case{"present", true, "s1"}}) {
        SCOPED_TRACE(c.name);
        TestDb db;
        db.migrate_to(31);
        if (c.column_present) {
            // SQLite accepts a new NOT NULL column only with a default that is not null. The
            // insert below leaves subject_id out, so this default is also what puts "s1" in the
            // row.
            db.exec(
                "ALTER TABLE cloud_list_import_mirrors ADD COLUMN subject_id TEXT NOT NULL "
                "DEFAULT 's1'");
        }
        // The 32 bytes of the blob turn into 64 hex digits behind the "fp_" prefix, which saves
        // writing them out here.
        db.exec(R"sql(
            INSERT INTO workspaces VALUES ('ws_1', 'W', NULL, 1);
            INSERT INTO local_tables VALUES ('t', 'ws_1', 'T', 1, 1);
            INSERT INTO cloud_list_import_mirrors (run_id, list_import_job_id, intent_id,
                workspace_id, table_id, provider_id, operation, request_fingerprint, mappings_json,
                origin_field_id, job_json, after_page, created_at_utc_ms, updated_at_utc_ms)
            VALUES ('r', 'j', 'i', 'ws_1', 't', 'p', 'op',
                    'fp_' || lower(hex(zeroblob(32))), '[]', 'f', '{}', 0, 1, 1);
        )sql");
        db.migrate_to(65);
        EXPECT_EQ(db.text("SELECT subject_id FROM cloud_list_import_mirrors"), c.expected_subject);
        EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
    }
}

// Two of the three columns are put in by hand at version 50, so the chain has just
// preview_fingerprint left to add. Adding one of the others again would fail in SQLite as a
// duplicate column name.
TEST(MigrationRunner, ApprovalColumnsAreAddedOnlyWhereMissing) {
    TestDb db;
    db.migrate_to(50);
    db.exec(
        "ALTER TABLE agent_approval_requests ADD COLUMN kind TEXT NOT NULL "
        "DEFAULT 'agent_request'");
    db.exec("ALTER TABLE agent_approval_requests ADD COLUMN note TEXT");
    db.migrate_to(65);
    // ADD COLUMN appends at the end and cid counts from the left, so descending order lists the
    // newest column first. The hand-made pair, kind and then note, comes out reversed behind the
    // column from the chain.
    EXPECT_EQ(db.texts("SELECT name FROM pragma_table_info('agent_approval_requests') "
                       "ORDER BY cid DESC LIMIT 3"),
              (std::vector<std::string>{"preview_fingerprint", "note", "kind"}));
}

TEST(MigrationRunner, FailedMigrationLeavesNoTraceAndNoVersionChange) {
    TestDb db;
    db.migrate_to(67);
    auto manifest = load_migration_manifest().value();
    // The first statement works and the second calls a function that does not exist, so the
    // failure comes when half_done has already been created. Its absence afterwards can then only
    // be due to a rollback. The entry has to be numbered 68 to follow on from 67.
    manifest.push_back(
        MigrationEntry{"broken", "CREATE TABLE half_done (x);\nSELECT no_such_fn();", 68});
    auto ran = run_migrations(db.get(), 67, manifest);
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().kind(), StorageErrorKind::StorageFailed);
    EXPECT_EQ(read_user_version(db.get()).value(), 67u);
    EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master WHERE name = 'half_done'"), 0);
    EXPECT_EQ(db.integer("PRAGMA foreign_keys"), 1);
    // sqlite3_get_autocommit returns 1 only while no transaction is open. A runner that returned
    // from the failure without ending its transaction would leave 0 here, and the caller's next
    // statements would join it.
    EXPECT_EQ(sqlite3_get_autocommit(db.get()), 1);
}

TEST(MigrationRunner, ForeignKeyViolationLeftByAMigrationFailsTheRun) {
    TestDb db;
    db.migrate_to(67);
    auto manifest = load_migration_manifest().value();
    // The statement is well formed, but its field belongs to table 'nope', which has no row. The
    // run must end in the same error kind as a statement that cannot be executed.
    manifest.push_back(MigrationEntry{
        "dangling",
        "INSERT INTO local_fields VALUES ('f', 'nope', 'k', 'l', '\"Text\"', NULL, 0, 1, 1);", 68});
    auto ran = run_migrations(db.get(), 67, manifest);
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().kind(), StorageErrorKind::StorageFailed);
}

// Commits stored before their tables were indexed get them from their scope: the text members of
// its table ids, once each; a scope without tables, or one that is not JSON, names none.
TEST(MigrationRunner, CommitTablesAreFilledInFromTheirScope) {
    TestDb db;
    // The step to 65 fills commit_table_scope from the commits it finds, so the rows have to be
    // stored while the database is still at 64.
    db.migrate_to(64);
    db.exec(R"sql(
        INSERT INTO commits (id, workspace_id, parent_id, actor_id, message,
            changed_object_ids_json, created_at_utc_ms, schema_version, source_json, scope_json)
        VALUES ('a', 'ws_1', NULL, 'u', 'm', '[]', 1, 64, '"desktop"', '{"table_ids":["t1"]}'),
               ('b', 'ws_1', 'a', 'u', 'm', '[]', 2, 64, '"desktop"',
                '{"table_ids":["t2","t1","t2"],"job_id":"j"}'),
               ('c', 'ws_1', 'b', 'u', 'm', '[]', 3, 64, '"desktop"', '{"table_ids":[]}'),
               ('d', 'ws_1', 'c', 'u', 'm', '[]', 4, 64, '"desktop"', '{}'),
               ('e', 'ws_1', 'd', 'u', 'm', '[]', 5, 64, '"desktop"', 'not json'),
               ('f', 'ws_1', 'e', 'u', 'm', '[]', 6, 64, '"desktop"', '{"table_ids":[7,"t3"]}');
    )sql");
    db.migrate_to(65);
    // Commit b lists t2, t1 and t2 and gets two rows. Commits c, d and e get none, for an empty
    // list, a missing list and text that does not parse. Commit f loses the number 7 and keeps t3.
    EXPECT_EQ(db.texts("SELECT commit_id || ':' || table_id FROM commit_table_scope "
                       "ORDER BY commit_id, table_id"),
              (std::vector<std::string>{"a:t1", "b:t1", "b:t2", "f:t3"}));
    // From now on every commit brings its own rows, and they go with it.
    db.exec(R"sql(
        INSERT INTO commits (id, workspace_id, parent_id, actor_id, message,
            changed_object_ids_json, created_at_utc_ms, schema_version, source_json, scope_json)
        VALUES ('g', 'ws_1', 'f', 'u', 'm', '[]', 7, 65, '"desktop"', '{"table_ids":["t4","t4"]}');
    )sql");
    // No migration runs after this insert, so the row comes from the schema itself reacting to the
    // new commit. The scope names t4 twice, and one row results.
    EXPECT_EQ(db.texts("SELECT table_id FROM commit_table_scope WHERE commit_id = 'g'"),
              std::vector<std::string>{"t4"});
    // Deleting the commit is the only statement issued, so its scope rows must disappear as a
    // consequence of it.
    db.exec("DELETE FROM commits WHERE id = 'g'");
    EXPECT_EQ(db.integer("SELECT count(*) FROM commit_table_scope WHERE commit_id = 'g'"), 0);
    EXPECT_EQ(db.integer("SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

// The manifest checks, each against a folder that differs from the embedded one in one way.
TEST(MigrationRunner, ManifestDefectsAreReportedInOrder) {
    // The folder is a callback from a file name to the file's bytes. The manifest and the first
    // script are copied into strings, so each case can edit a copy while the embedded data stays
    // as it is.
    auto real = embedded_migration_folder();
    std::string manifest(*real("manifest.json"));
    std::string first_sql(*real("0001_wide_records.sql"));
    // Changes the first occurrence only. The expectation matters because the patterns depend on
    // the exact spacing of the embedded manifest: if that changes, the missing pattern is named in
    // the output before text.replace throws on the npos position.
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // The manifest stores the SHA-256 of a script as lower-case hex. Computing it here gives the
    // exact text to look for in the manifest, so the test needs no copied digest that would go out
    // of date.
    std::string first_checksum = platform::to_hex(platform::sha256(platform::as_bytes(first_sql)));
    // The same digest with the letters a to f raised. Its value is equal, but the spelling is not,
    // and the loader is expected to insist on lower case.
    std::string upper = first_checksum;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    struct Case {
        const char* name;
        std::map<std::string, std::string> overrides;  // file -> bytes ("" removes the file)
        StorageErrorKind kind;
        std::string label;
    };
    // Several cases share InvalidValue, so the label tells which check refused the folder. The
    // repeated key has the same value both times and must still be refused. The gap turns 14, 15
    // into 14, 16. The changed byte leaves the SQL valid, since keywords ignore case, so nothing
    // but the checksum can notice it.
    std::vector<Case> cases{
        {"manifest missing",
         {{"manifest.json", ""}},
         StorageErrorKind::InvalidValue,
         "migration manifest"},
        {"not an array",
         {{"manifest.json", "{}"}},
         StorageErrorKind::InvalidValue,
         "migration manifest"},
        {"repeated key",
         {{"manifest.json",
           replace(manifest, "\"version\": 14,", "\"version\": 14, \"version\": 14,")}},
         StorageErrorKind::InvalidValue,
         "migration manifest"},
        {"version gap",
         {{"manifest.json", replace(manifest, "\"version\": 15,", "\"version\": 16,")}},
         StorageErrorKind::InvalidSchemaVersion,
         ""},
        {"empty name",
         {{"manifest.json", replace(manifest, "\"name\": \"wide_records\"", "\"name\": \"\"")}},
         StorageErrorKind::EmptyValue,
         "migration name"},
        {"file missing",
         {{"0001_wide_records.sql", ""}},
         StorageErrorKind::InvalidValue,
         "migration file"},
        {"changed byte",
         {{"0001_wide_records.sql", replace(first_sql, "CREATE", "CREATe")}},
         StorageErrorKind::InvalidValue,
         "migration checksum"},
        {"upper-case checksum",
         {{"manifest.json", replace(manifest, first_checksum, upper)}},
         StorageErrorKind::InvalidValue,
         "migration checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file without an override comes from the embedded folder, an empty override acts as a
        // missing file, and other text is served in place of the original. The returned views
        // point into c.overrides, which stays alive for the whole load.
        MigrationFolder folder = [&](std::string_view file) -> std::optional<std::string_view> {
            auto it = c.overrides.find(std::string(file));
            if (it == c.overrides.end()) return real(file);
            if (it->second.empty()) return std::nullopt;
            return std::string_view(it->second);
        };
        auto loaded = load_migration_manifest(folder);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().kind(), c.kind);
        EXPECT_EQ(loaded.error().label(), c.label);
    }
}

TEST(MigrationRunner, ManifestWithNonUtf8FileIsRefused) {
    // The byte 0xff cannot occur in UTF-8. The checksum is computed over these same bytes, so it
    // matches, and the refusal has to come from the encoding check.
    std::string bad = "SELECT '\xff';";
    std::string checksum = platform::to_hex(platform::sha256(platform::as_bytes(bad)));
    std::string manifest =
        "[{\"version\": 14, \"name\": \"x\", \"file\": \"x.sql\", \"checksum\": \"" + checksum +
        "\", \"extra\": 1}]";
    MigrationFolder folder = [&](std::string_view file) -> std::optional<std::string_view> {
        if (file == "manifest.json") return std::string_view(manifest);
        if (file == "x.sql") return std::string_view(bad);
        return std::nullopt;
    };
    auto loaded = load_migration_manifest(folder);
    ASSERT_FALSE(loaded.has_value());
    // This label, and not "migration manifest", shows that the loader got past the manifest, so
    // the unknown "extra" key did not stop it.
    EXPECT_EQ(loaded.error().label(), "migration file");
}

}  // namespace
}  // namespace zevadev::storage
