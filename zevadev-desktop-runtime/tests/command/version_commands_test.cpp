/*
 * Exercises undo, redo, version reading and version restore on an encrypted workspace. Commands
 * report in two layers: an error for input the store rejects, and otherwise an outcome that is
 * applied, refused with a sentence, waiting for confirmation, or a set of rows. The tests make
 * commits, remember the head after each one, and pass those ids back to the commands.
 */
#include "zevadev/desktop_runtime/command/version_commands.hpp"

#include <gtest/gtest.h>

#include "command/encrypted_workspace.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;
namespace vs = storage::version_sentences;

class VersionCommands : public testing::EncryptedWorkspace {
protected:
    // A refusal is a successful result that holds a sentence, so an error here is a test failure.
    // The placeholder return avoids reading an outcome that is not there and makes the caller's
    // comparison fail too.
    std::string refusal(const std::expected<VersionOutcome, CommandError>& outcome) {
        EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().display());
        auto* refused = outcome ? std::get_if<version_outcome::Refused>(&*outcome) : nullptr;
        return refused ? refused->sentence : "<not refused>";
    }
    // Returns the id of the commit that the command wrote, which the tests look up or undo in
    // turn.
    std::string applied(const std::expected<VersionOutcome, CommandError>& outcome) {
        EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().display());
        auto* done = outcome ? std::get_if<version_outcome::Applied>(&*outcome) : nullptr;
        return done ? done->commit_id : "<not applied>";
    }
};

TEST_F(VersionCommands, UndoThenRedoAsTheMember) {
    // No row has been changed yet, so there is nothing to undo or redo.
    auto state = read_undo_state(workspace, access, table_id);
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->undo_commit_id);
    EXPECT_FALSE(state->redo_commit_id);

    add("Ada");
    std::string added = head();
    EXPECT_EQ(read_undo_state(workspace, access, table_id)->undo_commit_id, added);
    // An empty optional inside a successful result means that there is no objection; a refusal
    // would be a sentence.
    EXPECT_EQ(check_undo(workspace, access, table_id, added).value(), std::nullopt);

    // The newest change needs no confirmation.
    std::string undo = applied(undo_change(workspace, access, table_id, added, false));
    EXPECT_TRUE(names(table_id).empty());
    EXPECT_EQ(one("SELECT message || '|' || actor_id || '|' || source_json FROM commits WHERE id "
                  "= '" +
                  undo + "'"),
              "Undo: Add row|user_alice|\"desktop\"");
    // The undo is itself a commit, and its id is what the state offers for redo.
    EXPECT_EQ(read_undo_state(workspace, access, table_id)->redo_commit_id, undo);

    // Redo has no command of its own: undoing the undo commit brings the row back, and the store
    // names that commit Redo.
    std::string redo = applied(undo_change(workspace, access, table_id, undo, false));
    EXPECT_EQ(one("SELECT message FROM commits WHERE id = '" + redo + "'"), "Redo");
    EXPECT_EQ(names(table_id), std::vector<std::string>{"Ada"});
}

TEST_F(VersionCommands, OlderChangeWithCellsSetAgainAsksFirst) {
    std::string ada = add("Ada");
    std::string added = head();
    set(ada, "Ada L.");
    // The row was edited after the commit that added it. Without the confirmation flag the command
    // only reports the conflict and leaves the edited value in place.
    auto ask = undo_change(workspace, access, table_id, added, false);
    ASSERT_TRUE(ask.has_value());
    auto* confirm = std::get_if<version_outcome::NeedsConfirmation>(&*ask);
    ASSERT_NE(confirm, nullptr);
    // The change added the record: the conflict names the record, not one of its cells.
    EXPECT_EQ(confirm->conflicting_cells, (std::vector<storage::CellRef>{{ada, ""}}));
    EXPECT_EQ(names(table_id), std::vector<std::string>{"Ada L."});
    // With the flag set the undo goes ahead, and the later edit disappears together with the row.
    applied(undo_change(workspace, access, table_id, added, true));
    EXPECT_TRUE(names(table_id).empty());
}

TEST_F(VersionCommands, RefusalsAreResultsAndBadIdsAreStoreErrors) {
    add("Ada");
    std::string first = head();
    add("Bob");
    std::string newest = head();
    // Creating a second table moves the head to a commit that does not belong to the first one.
    auto other = storage::create_table(store(), std::string("Other")).value();
    std::string other_commit = head();

    // Bob's commit is no longer the head of the workspace, but it is still the newest for this
    // table, and that is what counts as current.
    EXPECT_EQ(refusal(restore_version(workspace, access, table_id, newest)), vs::kAlreadyCurrent);
    EXPECT_EQ(check_undo(workspace, access, table_id, other_commit).value(),
              std::string(vs::kNotThisTable));
    EXPECT_EQ(refusal(read_version_rows(workspace, access, table_id, other_commit)),
              vs::kNotThisTable);

    struct Case {
        const char* name;
        std::expected<VersionOutcome, CommandError> outcome;
        StorageError error;
    };
    // The commands run while this array is being built, before the loop checks them. A blank
    // commit is an empty value for undo but an invalid one for restore.
    Case cases[] = {
        {"undo blank commit", undo_change(workspace, access, table_id, "", false),
         StorageError::empty_value("commit")},
        {"undo blank table", undo_change(workspace, access, "", first, false),
         StorageError::empty_value("table")},
        {"undo unknown commit", undo_change(workspace, access, table_id, "desktop_x", false),
         StorageError::invalid_value("commit")},
        {"restore blank commit", restore_version(workspace, access, table_id, ""),
         StorageError::invalid_value("commit")},
        {"rows unknown commit", read_version_rows(workspace, access, table_id, "desktop_x"),
         StorageError::invalid_value("commit")},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.outcome.has_value()) << c.name;
        ASSERT_TRUE(c.outcome.error().is_storage()) << c.name;
        EXPECT_EQ(c.outcome.error().storage(), c.error) << c.name;
    }
    // The check answers a blank table id with an ordinary refusal sentence, while undo_change
    // reports the same input as a store error.
    auto blank = check_undo(workspace, access, "", first);
    EXPECT_EQ(blank.value(), std::string(vs::kNotThisTable));
    // A table id made of a single space counts as empty.
    auto state = read_undo_state(workspace, access, " ");
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().storage(), StorageError::empty_value("table"));
}

TEST_F(VersionCommands, VersionRowsAndRestore) {
    add("Ada");
    std::string first = head();
    add("Bob");
    auto rows = read_version_rows(workspace, access, table_id, first);
    ASSERT_TRUE(rows.has_value());
    auto* kept = std::get_if<version_outcome::Rows>(&*rows);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->rows.size(), 1u);
    // Cells are keyed by field id and not by label. Bob is missing because the rows are those of
    // the first commit.
    EXPECT_EQ(platform::json::to_compact(kept->rows[0].cells), "{\"" + name + "\":\"Ada\"}");

    // Restoring adds a new commit of kind reverted_to_version rather than moving the head back, so
    // the version with Bob stays in the history.
    std::string restored = applied(restore_version(workspace, access, table_id, first));
    EXPECT_EQ(names(table_id), std::vector<std::string>{"Ada"});
    EXPECT_EQ(one("SELECT kind_json || '|' || actor_id FROM commits WHERE id = '" + restored + "'"),
              "\"reverted_to_version\"|user_alice");
}

}  // namespace
}  // namespace zevadev::desktop_runtime
