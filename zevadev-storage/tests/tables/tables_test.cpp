/*
 * Exercises the creating, naming, listing and sync queueing of tables by calling the storage
 * functions and then reading the SQLite rows they leave behind. Every test opens its own
 * EncryptedStore, so no state passes from one to another. Most tables come from make_table, which
 * drafts a definition, prepares a commit and stores the two together; where a test stores the same
 * table again, it prepares the further commit itself. Refused calls are checked twice: by the
 * error returned, and by the rows that must not have appeared.
 */
#include "zevadev/storage/tables/tables.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::storage {
namespace {

using model::StorageErrorKind;
using testing::EncryptedStore;
using testing::make_table;
using testing::one;
using testing::rows;

TEST(Tables, NewTableShowsItsNameFieldAndSurvivesReopening) {
    EncryptedStore s;
    auto table = make_table(s.store());
    EXPECT_EQ(table.name, "Table 1");

    // Reopening destroys the handle and opens the same path with the same key, so the checks below
    // read what reached the disk. A connection pointer taken before this call would dangle, which
    // is why s.db() is asked for again each time.
    s.reopen();
    auto loaded = load_table(s.store(), table.id).value();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->name, "Table 1");
    ASSERT_EQ(loaded->fields.size(), 1u);
    EXPECT_EQ(loaded->fields[0].key, "name");
    EXPECT_EQ(loaded->fields[0].label, "Name");
    EXPECT_EQ(loaded->fields[0].field_type.kind(), model::FieldType::Kind::Text);
    // Creating the table also lays out its one field in the default view: 180 pixels wide,
    // visible, at position 0.
    EXPECT_EQ(
        rows(s.db(),
             "SELECT view_id, width_px, visible, position FROM "
             "local_view_columns"),
        (std::vector<std::vector<std::string>>{{default_view_id(table.id), "180", "1", "0"}}));
    // The view id is worked out from the table id, and the filter and sort are stored as the empty
    // JSON constants instead of NULL.
    EXPECT_EQ(rows(s.db(),
                   "SELECT id, name, is_default, filter_json, sort_json "
                   "FROM local_table_views"),
              (std::vector<std::vector<std::string>>{{default_view_id(table.id), "Default", "1",
                                                      std::string(kEmptyFilterJson),
                                                      std::string(kEmptySortJson)}}));
    EXPECT_EQ(one(s.db(), "SELECT record_count || ',' || next_position FROM local_table_stats"),
              "0,0");
    // The commit row moved the head and carries no snapshot reference.
    EXPECT_EQ(one(s.db(),
                  "SELECT message || ',' || kind_json || ',' || (snapshot_ref IS NULL) "
                  "FROM commits"),
              "Create table,\"table_created\",1");
    // The inner join gives a row just when the head names a commit that exists, so a count of 1
    // rules out both a missing head and a dangling one.
    EXPECT_EQ(one(s.db(),
                  "SELECT count(*) FROM project_commit_heads h JOIN commits c ON "
                  "c.id = h.head_commit_id"),
              "1");
}

// A blank name counts as no name. The calls to new_table_definition only draft a definition; it is
// make_table that stores one and so moves the numbering on.
TEST(Tables, NamesOfNewTables) {
    EncryptedStore s;
    EXPECT_EQ(new_table_definition(s.store(), "   ").value().name, "Table 1");
    make_table(s.store(), "Table 4");
    make_table(s.store());
    make_table(s.store());
    // Three tables are stored here, so the default is number 4 although "Table 4" is already
    // taken. The number follows the count of tables; a search for the first free name would have
    // given "Table 3".
    EXPECT_EQ(new_table_definition(s.store(), std::nullopt).value().name, "Table 4");
    EXPECT_EQ(new_table_definition(s.store(), std::string(80, 'a')).value().name.size(), 80u);
    // The limit on names counts bytes, not characters: 80 ASCII letters pass, while 27 characters
    // of three bytes each make 81 bytes and are refused.
    std::string eighty_one;
    for (int i = 0; i < 27; ++i) eighty_one += "\xE2\x82\xAC";  // 27 three-byte characters
    EXPECT_EQ(new_table_definition(s.store(), eighty_one).error(),
              model::StorageError::invalid_value("table name"));
}

TEST(Tables, CreatingAgainUpdatesAndOtherWorkspacesAreRefused) {
    EncryptedStore s;
    auto table = make_table(s.store(), "First");
    auto created = one(s.db(), "SELECT created_at_utc_ms FROM local_tables");
    table.name = "Second";
    auto commit =
        prepare_desktop_commit(s.store(), false, "Create table", CommitKind::table_created,
                               {{table.id}, {}, {}, {}, {}}, {}, false)
            .value();
    // A second create with a known table id acts as an update: the name changes, the creation time
    // stays, and the default view and the stats row are not doubled.
    ASSERT_TRUE(create_table(s.store(), s.store().workspace_id(), table, commit).has_value());
    EXPECT_EQ(one(s.db(), "SELECT name || ',' || created_at_utc_ms FROM local_tables"),
              "Second," + created);
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_table_views"), "1");
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_table_stats"), "1");

    auto renamed_field = table;
    // A new id on the first field makes it a different field that carries the same key and label
    // as the stored one, so the create must fail instead of adding a second "Name" field.
    renamed_field.fields[0].id = model::new_prefixed_id("field");
    auto again = prepare_desktop_commit(s.store(), false, "Create table", CommitKind::table_created,
                                        {{table.id}, {}, {}, {}, {}}, {}, false)
                     .value();
    auto refused = create_table(s.store(), s.store().workspace_id(), renamed_field, again);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), StorageErrorKind::FieldLabelTaken);

    // The prepared commit can be used again because the refused create did not store it. This
    // attempt fails as well, since the workspace id is not that of the open store.
    auto elsewhere = create_table(s.store(), "ws_ffffffffffffffffffffffffffffffff", table, again);
    EXPECT_EQ(elsewhere.error(), model::StorageError::invalid_value("table"));
    // Nothing of the refused attempts remains.
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM commits"), "2");
    // The two commits are those of make_table and of the successful update. Preparing a commit
    // writes no row, so a refused create has to leave both counts as they were.
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_fields"), "1");
}

TEST(Tables, ListingOrderAndForkMarker) {
    EncryptedStore s;
    auto a = make_table(s.store(), "A");
    auto b = make_table(s.store(), "B");
    // The same creation time keeps insertion order.
    testing::exec(s.db(), "UPDATE local_tables SET created_at_utc_ms = 5");
    // The fork flag comes from a metadata key that ends in the table id; the value 'x' is enough
    // to set it.
    testing::exec(s.db(), "INSERT INTO storage_metadata (key, value) VALUES ('table_fork:" + b.id +
                              "', 'x')");
    auto listed = list_tables(s.store(), s.store().workspace_id()).value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, a.id);
    EXPECT_EQ(listed[0].position, 0);
    EXPECT_FALSE(listed[0].is_fork);
    EXPECT_EQ(listed[1].id, b.id);
    EXPECT_EQ(listed[1].position, 1);
    EXPECT_TRUE(listed[1].is_fork);
    // A blank workspace id is reported as an empty "project", a different error from the invalid
    // "table" given for a table that belongs to another workspace.
    EXPECT_EQ(list_tables(s.store(), " ").error(), model::StorageError::empty_value("project"));
    EXPECT_EQ(check_table_in_workspace(s.db(), "ws_other", a.id).error(),
              model::StorageError::invalid_value("table"));
}

TEST(Tables, SynchronisedWorkspacesQueueTheTableAndEachField) {
    struct Case {
        const char* name;
        std::optional<const char*> mode;
        std::size_t queued;
    };
    // Four operations are one for the table and one for each of its three fields: the built-in
    // Name plus Email and Phone. Without a state row, or with local_only, nothing is queued.
    for (const Case& c :
         {Case{"no sync state", std::nullopt, 0}, Case{"local only", "local_only", 0},
          Case{"local cache", "local_cache", 4}, Case{"cloud primary", "cloud_primary", 4}}) {
        SCOPED_TRACE(c.name);
        EncryptedStore s;
        if (c.mode) {
            testing::exec(s.db(),
                          "INSERT INTO sync_workspace_state (workspace_id, "
                          "data_mode) VALUES ('" +
                              s.store().workspace_id() + "', '" + *c.mode + "')");
        }
        std::vector<Field> extra;
        for (const char* label : {"Email", "Phone"}) {
            extra.push_back(Field{model::new_prefixed_id("field"), model::ascii_lower(label), label,
                                  model::FieldType::text()});
        }
        make_table(s.store(), "Leads", extra);
        auto outbox = rows(s.db(),
                           "SELECT id, idempotency_key, local_commit_id, "
                           "json_extract(payload_json, '$.parent_commit_id') FROM sync_outbox "
                           "ORDER BY rowid");
        ASSERT_EQ(outbox.size(), c.queued);
        // Operations of one commit are numbered from 0 in queue order, as in "<commit>_op0" to
        // "<commit>_op3", and the id doubles as the idempotency key. From the second on, the
        // parent is the operation before it, not a commit, so the four form a chain that fixes
        // their order.
        for (std::size_t i = 0; i < outbox.size(); ++i) {
            EXPECT_EQ(outbox[i][0], outbox[i][2] + "_op" + std::to_string(i));
            EXPECT_EQ(outbox[i][1], outbox[i][0]);
            if (i > 0) {
                EXPECT_EQ(outbox[i][3], outbox[i - 1][0]);
            }
        }
    }
}

}  // namespace
}  // namespace zevadev::storage
