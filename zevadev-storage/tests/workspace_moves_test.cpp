/*
 * Checks how a local workspace is picked for a move to a cloud account, and which audit and commit
 * records describe that move. A test adds registry entries, opens them through fill so that their
 * databases exist, and then asks for a summary, a choice or a record. Opening a workspace also
 * makes it the active one, which changes the registry on disk, so tests load the registry again
 * before they add another entry.
 */
#include "zevadev/storage/workspace_moves.hpp"

#include <gtest/gtest.h>

#include "native_copy_fixture.hpp"
#include "tables/table_store_fixture.hpp"
#include "zevadev/storage/local_workspace_open.hpp"
#include "zevadev/storage/tables/row_commands.hpp"

namespace zevadev::storage {
namespace {

namespace fs = std::filesystem;
using model::StorageErrorKind;

class WorkspaceMoves : public testing::NativeCopyFixture {
protected:
    // Opens the workspace once (making its file) and adds tables with these record counts.
    void fill(const std::string& id, const std::vector<int>& records) {
        // Opening needs an entry with this id in the registry on disk, so add the workspace before
        // filling it. With an empty list the call still opens the workspace, which is enough to
        // make its file and mark it active.
        auto opened = open_local_workspace(data, id);
        ASSERT_TRUE(opened.has_value()) << opened.error().debug();
        for (int count : records) {
            auto table = testing::make_table(opened->writer);
            for (int i = 0; i < count; ++i) {
                ASSERT_TRUE(add_row(opened->writer, table.id, {}).has_value());
            }
        }
    }
    std::string first_id() { return load_workspace_registry(data).value().entries[0].id; }
    WorkspaceEntry add_local(const std::string& name, std::optional<std::string> owner) {
        // Load afresh because a save is refused when the file has changed since the registry was
        // loaded, and an earlier fill may have changed it.
        registry = load_workspace_registry(data).value();
        return add_workspace_entry(registry, data, name, std::move(owner), std::nullopt).value();
    }
};

TEST_F(WorkspaceMoves, SummaryCountsTablesAndTheirRecords) {
    // The table without records still counts as a table: 3 tables, and 10 + 0 + 5 = 15 records.
    fill(first_id(), {10, 0, 5});
    auto entry = load_workspace_registry(data).value().entries[0];
    auto summary = workspace_summary(entry).value();
    EXPECT_EQ(summary, (WorkspaceSummary{entry.id, entry.name, entry.path.string(), 3, 15}));
}

TEST_F(WorkspaceMoves, ChoosingAmongTheAccountsWorkspaces) {
    const std::string active = first_id();
    auto second = add_local("Second", std::string("sub1"));
    auto others = add_local("Others", std::string("sub2"));
    // Never filled, so it has no database content when the choice is made, although its missing
    // owner would let it move.
    auto empty = add_local("Empty", std::nullopt);
    fill(active, {1});
    fill(second.id, {2});
    // Opened without tables so that its file exists; the refusal below then comes from the owner
    // sub2 and not from a missing database.
    fill(others.id, {});
    ::truncate(empty.path.c_str(), 0);
    registry = load_workspace_registry(data).value();
    auto linked = add_workspace_entry(registry, data, "Linked", std::string("sub1"),
                                      CloudBinding{"cw7", std::nullopt, std::nullopt})
                      .value();
    fill(linked.id, {});
    // Open the first workspace last so that it is the active one.
    fill(active, {});

    // Of the five entries two remain for sub1: the first one, which has no owner, and Second,
    // which sub1 owns. Others belongs to sub2, Empty has no content and Linked is already bound to
    // a cloud workspace.
    auto choice = choose_workspace_to_move(data, {}, std::string("sub1")).value();
    auto several = std::get_if<SeveralCandidates>(&choice);
    ASSERT_NE(several, nullptr);
    ASSERT_EQ(several->summaries.size(), 2u);
    EXPECT_EQ(several->summaries[0].id, active) << "the active workspace first";
    EXPECT_EQ(several->summaries[1].id, second.id);
    EXPECT_EQ(several->summaries[1].record_count, 2);

    // A given id narrows the choice to that entry, so the other candidate no longer leads to
    // SeveralCandidates.
    auto single = choose_workspace_to_move(data, second.id, std::string("sub1")).value();
    ASSERT_TRUE(std::holds_alternative<SingleCandidate>(single));
    EXPECT_EQ(std::get<SingleCandidate>(single).summary.id, second.id);
    // Asking for an entry that is no candidate is an error, whereas the search without an id just
    // leaves such entries out.
    for (const auto& id : {linked.id, empty.id, others.id}) {
        EXPECT_EQ(choose_workspace_to_move(data, id, std::string("sub1")).error().label(),
                  "the chosen workspace cannot move")
            << id;
    }
    // Without an account, owned workspaces are no candidates.
    auto unowned = choose_workspace_to_move(data, {}, std::nullopt).value();
    ASSERT_TRUE(std::holds_alternative<SingleCandidate>(unowned));
    EXPECT_EQ(std::get<SingleCandidate>(unowned).summary.id, active);

    // A folder without workspaces gives NoCandidate when no id is asked for, but the same error as
    // above when one is.
    const fs::path nowhere = dir.path() / "nowhere";
    EXPECT_TRUE(std::holds_alternative<NoCandidate>(
        choose_workspace_to_move(nowhere, {}, std::string("sub1")).value()));
    EXPECT_EQ(choose_workspace_to_move(nowhere, active, std::string("sub1")).error().label(),
              "the chosen workspace cannot move");
}

TEST_F(WorkspaceMoves, CloudCopySummaryOfTheLinkedEntry) {
    // The outer value is the result of the call and the inner one the optional summary: a missing
    // link is a success without a summary, not a failure.
    EXPECT_FALSE(cloud_copy_summary(data, "cw7").value().has_value());
    registry = load_workspace_registry(data).value();
    auto linked = add_workspace_entry(registry, data, "Linked", std::string("sub1"),
                                      CloudBinding{"cw7", std::nullopt, std::nullopt})
                      .value();
    fill(linked.id, {4});
    auto summary = cloud_copy_summary(data, "cw7").value();
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->id, linked.id);
    EXPECT_EQ(summary->record_count, 4);
}

TEST_F(WorkspaceMoves, SeedRecords) {
    // The default scope has the subject sub1 and the cloud workspace cw1, which the event takes as
    // its actor and as both its workspace and its object.
    auto scope = scope_for();
    auto requested =
        cloud_seed_audit_event(scope, "activate_x", AuditAction::CloudSeedRequested, std::nullopt)
            .value();
    EXPECT_EQ(requested.actor_id, "sub1");
    EXPECT_EQ(requested.workspace_id, "cw1");
    EXPECT_EQ(requested.object_ids, (std::vector<std::string>{"cw1"}));
    EXPECT_EQ(requested.capability, AuditCapability::Sync);
    EXPECT_EQ(requested.decision, AuditDecision::Approved);
    EXPECT_FALSE(requested.commit_id.has_value());
    EXPECT_GT(requested.created_at_utc_ms, 0);
    // A subject with a dash is not used as the actor id; the event falls back to "local" instead
    // of failing.
    auto dashed = scope_for("cw1", "inst1", "sub-1");
    EXPECT_EQ(cloud_seed_audit_event(dashed, "activate_x", AuditAction::CloudSeedCompleted, "c1")
                  .value()
                  .actor_id,
              "local");

    const std::string id = first_id();
    // 70 tables are more than the 64 ids that a commit scope takes, so the cut can be seen below.
    fill(id, std::vector<int>(70, 0));
    auto opened = open_local_workspace(data, id).value();
    auto tables = list_tables(opened.writer, opened.writer.workspace_id()).value();
    auto commit = activation_commit_record(opened.writer, "Moved this workspace to the cloud",
                                           "cloud_activate", "activate_x")
                      .value();
    EXPECT_EQ(commit.kind, CommitKind::sync_applied);
    EXPECT_EQ(commit.message, "Moved this workspace to the cloud");
    ASSERT_EQ(commit.scope.table_ids.size(), 64u);
    EXPECT_EQ(commit.scope.table_ids.front(), tables.front().id);
    // The ids are the first 64 in the order of list_tables, so the last one kept has index 63 and
    // the final six tables are left out.
    EXPECT_EQ(commit.scope.table_ids.back(), tables[63].id);
    EXPECT_EQ(commit.scope.job_id, "activate_x");
    EXPECT_EQ(commit.summary.note, "cloud_activate");
    EXPECT_EQ(commit.summary.rows_added, 0u);
}

}  // namespace
}  // namespace zevadev::storage
