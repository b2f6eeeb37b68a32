/*
 * Runs save_field_with_commit against an encrypted store and reads the outcome back with SQL. A
 * successful save has to leave two matching traces, the row in local_fields and the operation in
 * sync_outbox, both carrying the label as finally chosen. A refused save has to leave neither a
 * field nor a commit row. Each call gets its own commit from add_column_commit, which must be
 * prepared for the table before the save.
 */
#include "zevadev/storage/tables/field_save.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"

namespace zevadev::storage {
namespace {

using model::FieldType;
using testing::EncryptedStore;
using testing::one;
using testing::rows;

// Prepares a commit scoped to one table and leaves storing it to the save. Preparing adds no row
// to commits, which the refusal test relies on: it prepares five and still expects the old count.
// A failed preparation throws from value().
CommitRow add_column_commit(EncryptedStore& s, const std::string& table_id) {
    CommitScope scope;
    scope.table_ids = {table_id};
    return prepare_desktop_commit(s.store(), false, "Add column", CommitKind::field_added, scope,
                                  {}, false)
        .value();
}

TEST(FieldSave, TakenLabelsGetANumberAndTheFieldLandsWithItsOperation) {
    EncryptedStore s;
    testing::exec(s.db(),
                  "INSERT INTO sync_workspace_state (workspace_id, data_mode) VALUES "
                  "('cw1', 'local_cache')");
    auto table = testing::make_table(s.store(), "Leads");
    const std::string ws = s.store().workspace_id();
    // Trimmed, this label is "name", which the table's first field already uses when case is
    // ignored, so the save has to pick "name 2".
    Field email{"field_email", "email", " name ", FieldType::email()};
    auto commit = add_column_commit(s, table.id);
    ASSERT_TRUE(save_field_with_commit(s.store(), ws, table.id, email, 1, commit));
    // Reopening first means the checks read what was really stored.
    s.reopen();
    EXPECT_EQ(
        one(s.db(), "SELECT label || '|' || position FROM local_fields WHERE id = 'field_email'"),
        "name 2|1");
    // The queued operation must carry the adjusted label, not the typed one, or other copies of
    // the table would end up with a different name.
    EXPECT_EQ(one(s.db(),
                  "SELECT json_extract(payload_json, '$.payload.label') FROM sync_outbox "
                  "WHERE id = '" +
                      commit.id + "_op0'"),
              "name 2");

    // Rewriting the field keeps its own label: only other fields' labels count.
    email.label = "name 2";
    email.field_type = FieldType::text();
    ASSERT_TRUE(
        save_field_with_commit(s.store(), ws, table.id, email, 1, add_column_commit(s, table.id)));
    EXPECT_EQ(one(s.db(), "SELECT label FROM local_fields WHERE id = 'field_email'"), "name 2");
}

TEST(FieldSave, RefusesKitFieldsAndForeignTables) {
    EncryptedStore s;
    auto table = testing::make_table(s.store(), "Leads");
    const std::string ws = s.store().workspace_id();
    const Field name = table.fields[0];
    // The refusal depends on a chain of three rows: the kit, its instance on this table, and the
    // link from the field to that instance. The error's kit name, Outreach, comes from the first
    // of them.
    testing::exec(s.db(),
                  "INSERT INTO kits (workspace_id, id, name, version, definition_json, "
                  "created_at_utc_ms, updated_at_utc_ms) VALUES ('" +
                      ws +
                      "', 'kit_1', 'Outreach', 1, '{}', 1, 1);"
                      "INSERT INTO kit_instances (id, table_id, kit_id, kit_version, "
                      "mapping_json, created_at_utc_ms, updated_at_utc_ms) VALUES ('inst', '" +
                      table.id +
                      "', 'kit_1', 1, '{}', 1, 1);"
                      "INSERT INTO kit_instance_fields (field_id, instance_id, step_id) "
                      "VALUES ('" +
                      name.id + "', 'inst', 's')");
    const std::string commits = one(s.db(), "SELECT COUNT(*) FROM commits");
    auto kit =
        save_field_with_commit(s.store(), ws, table.id, name, 0, add_column_commit(s, table.id));
    ASSERT_FALSE(kit);
    EXPECT_EQ(kit.error().kind(), model::StorageErrorKind::Kit);
    EXPECT_EQ(kit.error().kit().kit, "Outreach");
    EXPECT_STREQ(kit.error().kit().reason, kKitFieldSentence);

    Field fresh{"field_x", "x", "X", FieldType::text()};
    struct Case {
        const char* name;
        std::string workspace;
        std::string table;
        const char* label;
    };
    // An existing table asked for under another workspace gives the same "table" error as an
    // unknown one; a blank workspace is reported as "project".
    for (const auto& c :
         {Case{"blank workspace", " ", table.id, "project"}, Case{"blank table", ws, "", "table"},
          Case{"unknown table", ws, "table_nothere", "table"},
          Case{"other workspace", "ws_other", table.id, "table"}}) {
        SCOPED_TRACE(c.name);
        auto result = save_field_with_commit(s.store(), c.workspace, c.table, fresh, 1,
                                             add_column_commit(s, table.id));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().label(), c.label);
    }
    EXPECT_EQ(one(s.db(), "SELECT COUNT(*) FROM commits"), commits);
    EXPECT_EQ(one(s.db(), "SELECT COUNT(*) FROM local_fields WHERE id = 'field_x'"), "0");
}

}  // namespace
}  // namespace zevadev::storage
