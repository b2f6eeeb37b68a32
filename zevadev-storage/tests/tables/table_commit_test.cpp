/*
 * Covers the two steps of recording a change: prepare_desktop_commit builds a commit row from the
 * current head and attribution, and write_commit stores it if the head is still the expected one.
 * The tests check the row's identity and parent, how its source is chosen, and which commits are
 * refused at the writing step.
 */
#include "zevadev/storage/tables/table_commit.hpp"

#include <gtest/gtest.h>

#include "sql.hpp"
#include "table_store_fixture.hpp"
#include "zevadev/model/attribution.hpp"

namespace zevadev::storage {
namespace {

using model::AttributionSource;
using model::CommitSource;
using model::StorageError;
using testing::EncryptedStore;
using testing::one;

// Preparing stores nothing, so calling this repeatedly leaves the head where it was. The last
// argument is false, which makes the commit one that may be written.
CommitRow prepare(EncryptedStore& s, bool agent,
                  CommitScope scope = {{"table_a"}, {}, {}, {}, {}}) {
    return prepare_desktop_commit(s.store(), agent, "Rename column", CommitKind::field_renamed,
                                  std::move(scope), {}, false)
        .value();
}

TEST(TableCommit, IdentityParentAndChangedObjects) {
    EncryptedStore s;
    auto first = prepare(s, false);
    EXPECT_EQ(first.id.rfind("desktop_", 0), 0u);
    // The prefix "desktop_" has 8 characters and 32 more follow it, 40 in all.
    EXPECT_EQ(first.id.size(), 8u + 32u);
    EXPECT_EQ(first.short_id.size(), 7u);
    EXPECT_EQ(first.parent_id, std::nullopt);
    EXPECT_EQ(first.expected_parent_id, std::nullopt);
    EXPECT_NE(prepare(s, false).id, first.id);

    CommitScope wide;
    for (int i = 0; i < 50; ++i) wide.table_ids.push_back("table_" + std::to_string(i));
    for (int i = 0; i < 30; ++i) wide.field_ids.push_back("field_" + std::to_string(i));
    auto many = prepare(s, false, wide);
    // The 80 ids are cut to 64, tables first: all 50 tables fit, leaving room for 14 fields, so
    // index 63 holds field_13.
    ASSERT_EQ(many.changed_object_ids.size(), 64u);
    EXPECT_EQ(many.changed_object_ids[49], "table_49");
    EXPECT_EQ(many.changed_object_ids[63], "field_13");

    auto tx = Transaction::begin_or_join(s.db()).value();
    ASSERT_TRUE(write_commit(s.db(), s.store().workspace_id(), first).has_value());
    ASSERT_TRUE(tx.commit().has_value());
    EXPECT_EQ(prepare(s, false).parent_id, first.id);
    // A commit prepared against the old head is refused once the head moved.
    auto stale = prepare(s, false);
    // Clearing both parents imitates a commit prepared while the history was empty, although the
    // head is now first.
    stale.expected_parent_id = std::nullopt;
    stale.parent_id = std::nullopt;
    auto refused = write_commit(s.db(), s.store().workspace_id(), stale);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), model::StorageErrorKind::ParentMismatch);
    // A workspace id made only of a space counts as empty.
    EXPECT_EQ(write_commit(s.db(), " ", first).error(), StorageError::empty_value("project"));
    // The refused writes must not have moved the head.
    EXPECT_EQ(read_head_commit(s.db(), s.store().workspace_id()).value(), first.id);
}

TEST(TableCommit, SourcesOfAgentChanges) {
    EncryptedStore s;
    struct Case {
        const char* name;
        AttributionSource source;
        bool agent_change;
        CommitSource::Kind expected;
    };
    // The flag and the attribution decide together: an agent change is recorded as Agent under
    // desktop but as Mcp under mcp, and without the flag desktop stays Desktop.
    for (const Case& c :
         {Case{"agent tool under desktop", AttributionSource::desktop(), true,
               CommitSource::Kind::Agent},
          Case{"agent tool under mcp", AttributionSource::mcp(), true, CommitSource::Kind::Mcp},
          Case{"desktop edit", AttributionSource::desktop(), false, CommitSource::Kind::Desktop}}) {
        SCOPED_TRACE(c.name);
        // prepare isn't passed the attribution; it picks up the one this object puts in force. The
        // object must therefore outlive the call, and it ends with each loop turn so that the next
        // case sets its own.
        model::AttributionScope scope(model::Attribution::make("user_1", c.source));
        auto commit = prepare(s, c.agent_change);
        EXPECT_EQ(commit.source.kind, c.expected);
        EXPECT_EQ(commit.source.provider, std::nullopt);
        EXPECT_EQ(commit.actor_id, "user_1");
    }
}

TEST(TableCommit, EphemeralLayoutCommitsAreNotWritten) {
    EncryptedStore s;
    auto resize =
        prepare_desktop_commit(s.store(), false, "Resize column", CommitKind::view_changed,
                               {{"table_a"}, {}, {}, {}, {}}, {}, true)
            .value();
    // The final true in the call above marks the commit as ephemeral. Preparing it still succeeds;
    // the refusal comes from write_commit, before any row is stored.
    EXPECT_EQ(write_commit(s.db(), s.store().workspace_id(), resize).error(),
              StorageError::invalid_value("commit"));
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM commits"), "0");
}

}  // namespace
}  // namespace zevadev::storage
