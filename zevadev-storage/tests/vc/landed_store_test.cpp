// A workspace written by the previous release: commits carrying the database's schema version
// (65) in their record version, no commit-list rows written with them, kept versions in the
// first snapshot format. It must open, list, undo and restore.

#include <gtest/gtest.h>

#include "tables/table_store_fixture.hpp"
#include "zevadev/storage/migration_runner.hpp"
#include "zevadev/storage/tables/restore.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/vc/commit_list.hpp"
#include "zevadev/storage/vc/history_rail.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::storage {
namespace {

using testing::EncryptedStore;
using testing::exec;
using testing::make_table;
using testing::one;

TEST(LandedStore, OpensListsUndoesAndRestores) {
    EncryptedStore s;
    auto table = make_table(s.store(), "People");
    const std::string name = table.fields[0].id;
    std::vector<std::string> commits;
    for (const char* text : {"a", "b", "c"}) {
        ASSERT_TRUE(add_row(s.store(), table.id, {{name, model::CellValue::text(text)}}));
        commits.push_back(read_head_commit(s.db(), s.store().workspace_id()).value().value());
    }
    exec(s.db(),
         "UPDATE commits SET schema_version = 65; DELETE FROM commit_list_metadata; "
         "DROP INDEX commits_short_id_missing_idx; PRAGMA user_version = 65");
    ASSERT_EQ(one(s.db(), "SELECT count(*) FROM vc_snapshot_manifests WHERE manifest_json LIKE "
                          "'{\"format\":1,%'"),
              "3");
    s.reopen();
    EXPECT_EQ(read_user_version(s.db()).value(), latest_schema_version().value());
    EXPECT_EQ(one(s.db(), "SELECT group_concat(DISTINCT schema_version) FROM commits"), "2");

    auto listed = list_commits(s.store(), s.store().workspace_id(), 10, {}, {});
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_EQ(listed->entries.size(), 4u);
    EXPECT_EQ(listed->entries.front().id, commits.back());
    auto rail = list_table_commits(s.store(), table.id, {}, 10);
    ASSERT_TRUE(rail.has_value()) << rail.error();
    EXPECT_EQ(rail->total, 4u);

    auto undone = revert_table_change(s.store(), table.id, commits.back(), false);
    ASSERT_TRUE(undone.has_value()) << undone.error();
    ASSERT_TRUE(std::holds_alternative<RevertApplied>(*undone));
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_records WHERE table_id = '" + table.id + "'"),
              "2");

    auto restored = restore_table_to_version(s.store(), table.id, commits.front());
    ASSERT_TRUE(restored.has_value()) << restored.error();
    ASSERT_TRUE(std::holds_alternative<RestoreApplied>(*restored));
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_records WHERE table_id = '" + table.id + "'"),
              "1");
    EXPECT_EQ(list_commits(s.store(), s.store().workspace_id(), 10, {}, {})->entries.size(), 6u);
}

}  // namespace
}  // namespace zevadev::storage
