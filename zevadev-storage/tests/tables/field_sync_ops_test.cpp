/*
 * Checks that queue_field_delete_operations adds one outbox operation per deleted field when the
 * workspace syncs, and none when it has no sync row or is local only. The operations must form a
 * chain in which each names the one before it as its parent.
 */
#include "zevadev/storage/tables/field_sync_ops.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"

namespace zevadev::storage {
namespace {

using testing::EncryptedStore;
using testing::rows;

TEST(FieldSyncOps, DeleteOperationsAreNumberedAndChainedOnlyWhenSyncing) {
    struct Case {
        const char* name;
        const char* mode;
        std::size_t queued;
    };
    for (const auto& c : {Case{"no sync row", nullptr, 0}, Case{"local only", "local_only", 0},
                          Case{"cloud primary", "cloud_primary", 3}}) {
        SCOPED_TRACE(c.name);
        EncryptedStore s;
        if (c.mode) {
            testing::exec(s.db(), std::string("INSERT INTO sync_workspace_state (workspace_id, "
                                              "data_mode) VALUES ('cw1', '") +
                                      c.mode + "')");
        }
        auto table = testing::make_table(s.store(), "Leads");
        // Creating the table may already have queued operations, so the test measures growth from
        // here and not the total.
        const std::size_t before = rows(s.db(), "SELECT id FROM sync_outbox").size();
        CommitScope scope;
        scope.table_ids = {table.id};
        auto commit = prepare_desktop_commit(s.store(), false, "Delete columns",
                                             CommitKind::field_deleted, scope, {}, false)
                          .value();
        // The function gets the bare connection, so the caller opens and commits the transaction
        // around it.
        testing::exec(s.db(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(queue_field_delete_operations(s.db(), commit, table.id,
                                                  {"field_a", "field_b", "field_c"}));
        testing::exec(s.db(), "COMMIT");
        auto outbox = rows(s.db(),
                           "SELECT id, json_extract(payload_json, '$.parent_commit_id'), "
                           "json_extract(payload_json, '$.payload.field_id') FROM "
                           "sync_outbox ORDER BY rowid");
        ASSERT_EQ(outbox.size() - before, c.queued);
        // The table creation queued its own operations first: the chain continues from them.
        if (c.queued > 0) {
            ASSERT_GT(before, 0u);
        }
        for (std::size_t i = 0; i < c.queued; ++i) {
            const auto& row = outbox[before + i];
            EXPECT_EQ(row[0], commit.id + "_op" + std::to_string(i));
            // For i = 0 the parent is the last operation of the table creation; for i = 1 it is
            // this commit's _op0, and so on.
            EXPECT_EQ(row[1], outbox[before + i - 1][0]);
            // The order of the ids passed in is kept: field_a, field_b, field_c.
            EXPECT_EQ(row[2], std::string("field_") + char('a' + i));
        }
    }
}

}  // namespace
}  // namespace zevadev::storage
