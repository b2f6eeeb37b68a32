/*
 * Exercises kept table versions on a real store: rows change through the table writers or raw SQL,
 * and the resulting commits are then restored, undone, redone, forked or listed. The version kept
 * with a commit holds the table just before it, so the state right after a commit is read from the
 * version kept with the table's next change. Tests therefore take `head()` directly after a change
 * to name it, and often make one more change so that its result is kept. Snapshot tests also
 * depend on chunks remembered from an earlier call, which `forget_reusable_snapshot_chunks` clears
 * to force a full read.
 */
#include "zevadev/storage/version_store.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tables/table_store_fixture.hpp"
#include "zevadev/storage/tables/cell_update.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/restore.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/row_import.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/vc/snapshot_chunks.hpp"
#include "zevadev/storage/vc/snapshot_format.hpp"
#include "zevadev/storage/vc/table_fork.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
namespace vs = version_sentences;
using testing::EncryptedStore;
using testing::exec;
using testing::make_table;
using testing::one;
using testing::rows;

// An encrypted store with one table of a Name field; helpers that change it through the
// ordinary table writers, so every change keeps its versions as the writers ask.
class VersionStore : public ::testing::Test {
protected:
    // The table's creation is itself a commit, so `head()` has something to return from the first
    // line of a test.
    void SetUp() override {
        table = make_table(s.store(), "People");
        name = table.fields[0].id;
    }
    // This is the head of the workspace, not of the table: after another table is created it names
    // that table's commit. The outer value is the read's success and the inner one the optional
    // head, so a missing head throws.
    std::string head() {
        return read_head_commit(s.db(), s.store().workspace_id()).value().value();
    }
    // Returns the new record's id. A fatal assertion needs a void function, so a failure is only
    // recorded here and the test goes on with an empty id.
    std::string add(const std::string& text) {
        auto id = add_row(s.store(), table.id, {{name, model::CellValue::text(text)}});
        EXPECT_TRUE(id.has_value()) << id.error();
        return id.value_or("");
    }
    void set(const std::string& record, const std::string& text) {
        auto done = update_cell(s.store(), record, name, model::CellInput::text_value(text));
        // A fatal assertion leaves only this helper, not the test that called it, so the caller's
        // next lines still run after a failure.
        ASSERT_TRUE(done.has_value()) << done.error();
    }
    // "id=name" of every record in position order.
    std::vector<std::string> live() {
        std::vector<std::string> out;
        // The field id is quoted inside the JSON path because cells are stored under ids. The
        // inner join leaves out a record that has no data row.
        for (const auto& row :
             rows(s.db(), "SELECT r.id, json_extract(d.fields, '$.\"" + name +
                              "\"') FROM local_records r JOIN local_record_data d ON d.record_id "
                              "= r.id WHERE r.table_id = '" +
                              table.id + "' ORDER BY r.position")) {
            out.push_back(row[0] + "=" + row[1]);
        }
        return out;
    }
    // Turns the check's answer into one comparable string: the refusal sentence if there is one,
    // otherwise "<restorable>". It only asks and restores nothing, so a test can ask about the
    // same commit again after altering the rows around it.
    std::string sentence(const std::string& commit) {
        auto check = check_table_restore(s.store(), table.id, commit);
        EXPECT_TRUE(check.has_value()) << check.error();
        auto* text = check ? std::get_if<std::string>(&*check) : nullptr;
        return text ? *text : "<restorable>";
    }

    EncryptedStore s;
    TableDefinition table;
    // The id of the Name field, not its label. Cell lists and JSON paths both use it as the key.
    std::string name;
};

TEST_F(VersionStore, SnapshotKeptWithCommitIsEncryptedAndReadsBackAfterReopen) {
    std::string first = add("Ada Lovelace");
    std::string c1 = head();
    add("Grace Hopper");
    std::string c2 = head();
    // The reference is derived from the commit's own id, so a commit and its snapshot can be
    // matched by name.
    EXPECT_EQ(one(s.db(), "SELECT snapshot_ref FROM commits WHERE id = '" + c2 + "'"),
              "snap_" + c2);
    // The version kept with the second change contains Ada's row, so her name would show up here
    // if a chunk held plain text. Casting the needle to BLOB makes `instr` compare bytes with the
    // stored blob.
    EXPECT_EQ(one(s.db(),
                  "SELECT COUNT(*) FROM vc_snapshot_chunks WHERE instr(ciphertext, "
                  "CAST('Ada Lovelace' AS BLOB)) > 0"),
              "0");
    // Reopening means the read below must work from what was stored, not from objects the first
    // store held in memory.
    s.reopen();
    auto kept = read_kept_version(s.store(), c2, table.id);
    ASSERT_TRUE(kept.has_value()) << kept.error();
    // Two levels are checked: the read itself succeeded, and a version was found for this commit
    // and table.
    ASSERT_TRUE(kept->has_value());
    // The version kept with a change is the table right before it.
    EXPECT_EQ((*kept)->record_ids, std::vector<std::string>{first});
    EXPECT_EQ((*kept)->fields, table.fields);
    ASSERT_EQ((*kept)->views.size(), 1u);
    EXPECT_TRUE((*kept)->views[0].is_default);
    // A commit id that does not exist is not an error here. The read succeeds and returns an empty
    // optional.
    auto none = read_kept_version(s.store(), c1 + "x", table.id);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

TEST_F(VersionStore, UnchangedChunksAreStoredOnce) {
    exec(s.db(), "BEGIN IMMEDIATE");
    // With 256 records to a page, 600 records fill two pages and leave 88 in a third. They are
    // written in one transaction directly through the connection, ahead of the first counted
    // version.
    for (int i = 0; i < 600; ++i) {  // three row pages
        ASSERT_TRUE(
            insert_record(s.db(), "record_" + std::to_string(i), table.id, i, 1, true).has_value());
    }
    exec(s.db(), "COMMIT");
    add("one");
    // Counted after the first added row, whose kept version holds the 600 records before it. The
    // next version holds 601, so its last page has 89 records instead of 88.
    const std::string before = one(s.db(), "SELECT COUNT(*) FROM vc_snapshot_chunks");
    add("more");  // schema, views and the first two pages are unchanged: only the tail is new
    const int grown =
        std::stoi(one(s.db(), "SELECT COUNT(*) FROM vc_snapshot_chunks")) - std::stoi(before);
    // Exactly one new row shows that equal chunks are shared between versions. Storing each
    // version in full would add five: schema, views and three pages.
    EXPECT_EQ(grown, 1);
}

TEST_F(VersionStore, DamagedChunkIsAStorageFailure) {
    add("a");
    add("b");
    // The blob keeps its length and loses its content, so the read has to notice the damage from
    // the bytes and not from a changed size.
    exec(s.db(), "UPDATE vc_snapshot_chunks SET ciphertext = zeroblob(length(ciphertext))");
    auto kept = read_kept_version(s.store(), head(), table.id);
    // Damage must come back as an error. An empty optional would wrongly say that no version had
    // been kept.
    ASSERT_FALSE(kept.has_value());
    EXPECT_EQ(kept.error().kind(), model::StorageErrorKind::StorageFailed);
}

TEST_F(VersionStore, StoreWithoutKeyKeepsNoVersion) {
    auto memory = open_in_memory_store().value();
    auto t = make_table(memory, "T");
    // The row is still added: having no key to seal with costs the store its versions, not its
    // ability to change tables.
    ASSERT_TRUE(add_row(memory, t.id, {}).has_value());
    EXPECT_EQ(one(memory.connection(), "SELECT COUNT(*) FROM vc_snapshot_manifests"), "0");
}

TEST_F(VersionStore, RestoreCheckRefusals) {
    add("a");
    std::string c1 = head();
    add("b");
    std::string c2 = head();
    auto other = make_table(s.store(), "Other");
    std::string other_commit = head();

    // `c2` is the table's latest change although the workspace head has moved on to the other
    // table, so being current is judged per table.
    EXPECT_EQ(sentence(c2), vs::kAlreadyCurrent);
    EXPECT_EQ(sentence(other_commit), vs::kNotThisTable);
    // The state after `c1` is the version kept with `c2`. That is why deleting the manifest of
    // `c2` in the next step turns this answer into a refusal for `c1`.
    EXPECT_EQ(sentence(c1), "<restorable>");
    exec(s.db(), "DELETE FROM vc_snapshot_manifests WHERE commit_id = '" + c2 + "'");
    EXPECT_EQ(sentence(c1), vs::kAfterNotKept);
    // Adds a run that is still marked running. The manifest of `c2` is still missing, so the
    // changed answer below shows that the check for a writing run comes before the check for a
    // kept version.
    exec(
        s.db(),
        "INSERT INTO run_job_queue (run_id, workspace_id, table_id, field_id, request_fingerprint, "
        "snapshot_fingerprint, run_mode, force, total_items, status, created_at_utc_ms, "
        "updated_at_utc_ms) VALUES ('run_1', '" +
            s.store().workspace_id() + "', '" + table.id + "', '" + name +
            "', 'f', 'f', 'all', 0, 1, 'running', 1, 1)");
    EXPECT_EQ(sentence(c1), vs::kRunWriting);

    // Bad arguments are errors, while refusals are successful answers with a sentence. A table id
    // of one space counts as empty, and an unknown commit id is an invalid value.
    auto blank = check_table_restore(s.store(), " ", c1);
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error(), model::StorageError::empty_value("table"));
    auto unknown = check_table_restore(s.store(), table.id, "desktop_nope");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), model::StorageError::invalid_value("commit"));
}

// The version kept with the next change stands for the table right after a commit only when no
// enrichment result landed in between: such results are in neither kept version.
TEST_F(VersionStore, RestoreDistrustsAVersionAcrossLandedEnrichmentResults) {
    std::string record = add("a");
    const std::string c1 = head();
    add("b");
    const std::string c2 = head();
    auto time_of = [&](const std::string& id) {
        return std::stoll(one(s.db(), "SELECT created_at_utc_ms FROM commits WHERE id = '" + id +
                                          "'"));
    };
    // These are the two ends of the window in which a landed result spoils the version. Both ends
    // count, as the cases at `t` and `l` show. The cases still hold if both commits fall in the
    // same millisecond, since `t - 1` and `l + 1` stay outside.
    const std::int64_t t = time_of(c1), l = time_of(c2);
    struct Case {
        const char* status;
        std::int64_t updated;
        std::string want;
    };
    // Only results that were written matter: "succeeded" and "replayed" inside the window refuse
    // the restore, while a "failed" item at the same time leaves it possible.
    const Case cases[] = {
        {"succeeded", t, std::string(vs::kAfterNotKept)},
        {"replayed", l, std::string(vs::kAfterNotKept)},
        {"succeeded", l + 1, "<restorable>"},
        {"succeeded", t - 1, "<restorable>"},
        {"failed", t, "<restorable>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " at " + std::to_string(c.updated - t));
        // A finished run's items cannot change: each case inserts its own and takes it back.
        exec(s.db(), "SAVEPOINT item");
        // The run itself is already finished, so the refusal for a run that is still writing
        // cannot hide the answer this test is after.
        exec(s.db(),
             "INSERT INTO run_job_queue (run_id, workspace_id, table_id, field_id, "
             "request_fingerprint, snapshot_fingerprint, run_mode, force, total_items, status, "
             "created_at_utc_ms, updated_at_utc_ms, finished_at_utc_ms) VALUES ('run_1', '" +
                 s.store().workspace_id() + "', '" + table.id + "', '" + name +
                 "', 'f', 'f', 'all', 0, 1, 'succeeded', 1, 1, 1)");
        exec(s.db(), "INSERT INTO run_job_queue_items (run_id, ordinal, record_id, "
                     "input_fingerprint, attempt_generation, status, created_at_utc_ms, "
                     "updated_at_utc_ms) VALUES ('run_1', 0, '" +
                         record + "', 'f', 1, '" + c.status + "', 1, " +
                         std::to_string(c.updated) + ")");
        EXPECT_EQ(sentence(c1), c.want);
        // `ROLLBACK TO` undoes the inserts but leaves the savepoint open, and `RELEASE` then
        // closes it. The next case can insert 'run_1' again.
        exec(s.db(), "ROLLBACK TO item; RELEASE item");
    }
}

TEST_F(VersionStore, RestoreRebuildsTheTableRightAfterTheChange) {
    std::string a = add("a");
    std::string c1 = head();
    // Read before the restore because the restore's own message quotes the short id, not the full
    // commit id.
    std::string short_id = one(s.db(), "SELECT short_id FROM commits WHERE id = '" + c1 + "'");
    std::string b = add("b");
    set(a, "changed");

    // The state right after `c1` is the version kept with the adding of b. It holds only a with
    // its first text, so the restore must both remove b and take back the later edit.
    auto restored = restore_table_to_version(s.store(), table.id, c1);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    auto* applied = std::get_if<RestoreApplied>(&*restored);
    ASSERT_NE(applied, nullptr);
    EXPECT_EQ(live(), std::vector<std::string>{a + "=a"});
    // The kind is stored as JSON text, which is why the expected string has quotes around it.
    EXPECT_EQ(one(s.db(), "SELECT message || '|' || kind_json FROM commits WHERE id = '" +
                              applied->commit_id + "'"),
              "Restored to " + short_id + "|\"reverted_to_version\"");
    // The restore keeps the state it replaced, so it can be undone in turn.
    auto undone = revert_table_change(s.store(), table.id, applied->commit_id, false);
    // The final argument was false, so this undo went through without a confirmation. Nothing had
    // changed since the restore, which leaves nothing to conflict.
    ASSERT_TRUE(undone.has_value()) << undone.error();
    ASSERT_TRUE(std::holds_alternative<RevertApplied>(*undone));
    EXPECT_EQ(live(), (std::vector<std::string>{a + "=changed", b + "=b"}));
}

TEST_F(VersionStore, UndoStateUndoAndRedo) {
    // The table already has one commit, its creation, yet nothing is offered: creating a table is
    // not an undoable change.
    auto state = table_undo_state(s.store(), table.id).value();
    EXPECT_FALSE(state.undo_commit_id);
    EXPECT_FALSE(state.redo_commit_id);

    std::string a = add("a");
    std::string c1 = head();
    state = table_undo_state(s.store(), table.id).value();
    EXPECT_EQ(state.undo_commit_id, c1);

    // Passing false asks for the undo only if it needs no confirmation. `std::get` throws if the
    // answer is a question instead, so the test cannot go on with a wrong id.
    auto undone = revert_table_change(s.store(), table.id, c1, false).value();
    std::string undo_id = std::get<RevertApplied>(undone).commit_id;
    EXPECT_TRUE(live().empty());
    EXPECT_EQ(one(s.db(), "SELECT message FROM commits WHERE id = '" + undo_id + "'"),
              "Undo: Add row");
    state = table_undo_state(s.store(), table.id).value();
    // A redo is named by the undo commit it would take back, not by the change that was undone.
    EXPECT_EQ(state.redo_commit_id, undo_id);
    EXPECT_FALSE(state.undo_commit_id);  // only the creation is left

    // Redo has no function of its own: reverting an undo commit brings the change back, and the
    // new commit is called "Redo" rather than "Undo: ...".
    auto redone = revert_table_change(s.store(), table.id, undo_id, false).value();
    std::string redo_id = std::get<RevertApplied>(redone).commit_id;
    EXPECT_EQ(one(s.db(), "SELECT message FROM commits WHERE id = '" + redo_id + "'"), "Redo");
    EXPECT_EQ(live(), std::vector<std::string>{a + "=a"});
    // A redo is not redone again; Undo takes back the change it brought back.
    state = table_undo_state(s.store(), table.id).value();
    EXPECT_FALSE(state.redo_commit_id);
    // The offer goes back to the original change `c1`, not to the redo commit, so one change can
    // be undone and redone repeatedly under the same id.
    EXPECT_EQ(state.undo_commit_id, c1);
}

// A change's message may take the whole 240 bytes; its undo's message is cut, on a character
// boundary, to fit behind the prefix. The kept version is found by commit and table, whatever the
// commit's snapshot reference says.
TEST_F(VersionStore, UndoOfAChangeWithALongMessage) {
    add("a");
    const std::string c1 = head();
    // The loop adds two bytes at a time to the single "x", so the sizes are odd and it stops at
    // 239, within the 240 allowed.
    std::string message = "x";
    while (message.size() < 238) message += "\xc3\xa9";  // é, the 234th byte inside one
    exec(s.db(), "UPDATE commits SET message = '" + message + "', snapshot_ref = NULL WHERE id = '" +
                     c1 + "'");
    auto undone = revert_table_change(s.store(), table.id, c1, false);
    ASSERT_TRUE(undone.has_value()) << undone.error();
    ASSERT_TRUE(std::holds_alternative<RevertApplied>(*undone));
    const std::string stored = one(s.db(), "SELECT message FROM commits WHERE id = '" +
                                               std::get<RevertApplied>(*undone).commit_id + "'");
    // "Undo: " takes 6 of the 240 bytes and leaves 234. Byte 1 is the "x" and each é takes an even
    // byte and the odd one after it, so the 234th byte would be half a character. The cut falls
    // back to 233, and the stored message is 239 bytes long.
    EXPECT_EQ(stored, "Undo: " + message.substr(0, 233));
    EXPECT_TRUE(live().empty());
}

TEST_F(VersionStore, UndoStateAfterTwoUndosAndANewChange) {
    add("a");
    const std::string first = head();
    const std::string b = add("b");
    const std::string second = head();
    // Works only for undos that need no confirmation: `std::get` throws on any other answer. It
    // returns the id of the undo commit, which is the id a redo is offered under.
    auto undo = [&](const std::string& id) {
        return std::get<RevertApplied>(revert_table_change(s.store(), table.id, id, false).value())
            .commit_id;
    };
    // The newer change goes first, so neither undo meets a later edit and both apply without
    // asking.
    undo(second);
    auto state = table_undo_state(s.store(), table.id).value();
    EXPECT_EQ(state.undo_commit_id, first) << "the second undo targets the older change";
    const std::string last_undo = undo(first);
    state = table_undo_state(s.store(), table.id).value();
    EXPECT_EQ(state.redo_commit_id, last_undo) << "only the second undo can be redone";
    EXPECT_FALSE(state.undo_commit_id);
    // Moves the offer from redo back to undo: the new row becomes the change to take back, and the
    // earlier undo commits can no longer be redone.
    add("c");
    state = table_undo_state(s.store(), table.id).value();
    EXPECT_FALSE(state.redo_commit_id) << "a new change leaves nothing to redo";
    EXPECT_EQ(state.undo_commit_id, head());
}

TEST_F(VersionStore, UndoStateStopsAtAChangeThatCannotBeUndone) {
    add("a");
    const std::string kept = head();
    struct Case {
        const char* name;
        CommitKind kind;
        bool keep_version;
    };
    // Two reasons block an undo here. The first commit keeps a version but its kind is enrichment
    // results. The second has an ordinary kind but keeps no version.
    for (const auto& c : {Case{"enrichment results", CommitKind::provider_results_applied, true},
                          Case{"no version kept", CommitKind::manual_edit_batch, false}}) {
        SCOPED_TRACE(c.name);
        // The commit is built by hand and names the table in its scope without changing any row.
        // The last argument decides whether the current table is kept with it.
        auto commit = prepare_desktop_commit(s.store(), false, "Later", c.kind,
                                             {{table.id}, {}, {}, {}, {}}, {}, c.keep_version)
                          .value();
        // `write_commit` works on the bare connection, so the caller opens and closes the
        // transaction around it.
        exec(s.db(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(write_commit(s.db(), s.store().workspace_id(), commit).has_value());
        exec(s.db(), "COMMIT");
        auto state = table_undo_state(s.store(), table.id).value();
        // The search for something to undo stops at the newest blocked change. It does not skip
        // past it to the older one, although that one has a version.
        EXPECT_FALSE(state.undo_commit_id) << "the older " << kept << " is not offered instead";
        EXPECT_FALSE(state.redo_commit_id);
    }
}

TEST_F(VersionStore, UndoOfAnOlderChangeMergesOrAsksFirst) {
    std::string a = add("a");
    std::string added = head();
    set(a, "a2");  // the added row's cell was set again later
    std::string b = add("b");

    // The row did not exist before the change, was "a" after it and is "a2" now. Undoing the
    // addition would delete the later edit as well, so the call asks instead of writing.
    auto ask = revert_table_change(s.store(), table.id, added, false).value();
    auto* confirm = std::get_if<RevertNeedsConfirmation>(&ask);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->conflicts, (std::vector<CellRef>{{a, ""}}));  // the record, not a cell
    // The versions on both sides of the change exist, so the merge can name the exact items.
    // Messages of later changes are used only when it cannot.
    EXPECT_TRUE(confirm->later_messages.empty());
    EXPECT_EQ(live(), (std::vector<std::string>{a + "=a2", b + "=b"}));  // nothing written

    // The same call with true is the confirmed one. It removes the edited row and still keeps b,
    // because confirming accepts the listed conflicts and does not discard unrelated later
    // changes.
    ASSERT_TRUE(std::holds_alternative<RevertApplied>(
        revert_table_change(s.store(), table.id, added, true).value()));
    EXPECT_EQ(live(), std::vector<std::string>{b + "=b"});
}

TEST_F(VersionStore, MergedUndoKeepsLaterChangesWithoutAsking) {
    std::string a = add("a");
    set(a, "a2");
    std::string edit = head();
    std::string b = add("b");
    // The cell was "a" before the edit, "a2" after it and is "a2" now, so it goes back to "a". Row
    // b came later and touches nothing the edit did, so no question is needed.
    ASSERT_TRUE(std::holds_alternative<RevertApplied>(
        revert_table_change(s.store(), table.id, edit, false).value()));
    EXPECT_EQ(live(), (std::vector<std::string>{a + "=a", b + "=b"}));
}

TEST_F(VersionStore, UndoWithoutTheVersionAfterListsLaterChanges) {
    std::string a = add("a");
    std::string added = head();
    set(a, "a2");
    // `head()` is the commit of the "a2" edit, and the version kept with it is the table right
    // after the row was added. Without it the merge lacks its middle state.
    exec(s.db(), "DELETE FROM vc_snapshot_manifests WHERE commit_id = '" + head() + "'");

    auto ask = revert_table_change(s.store(), table.id, added, false).value();
    auto* confirm = std::get_if<RevertNeedsConfirmation>(&ask);
    ASSERT_NE(confirm, nullptr);
    // With no state right after the change there is nothing to compare cell by cell, so the
    // question lists the messages of the later changes and leaves the conflicts empty.
    EXPECT_EQ(confirm->later_messages, std::vector<std::string>{"Update cell"});
    EXPECT_TRUE(confirm->conflicts.empty());
    ASSERT_TRUE(std::holds_alternative<RevertApplied>(
        revert_table_change(s.store(), table.id, added, true).value()));
    // The confirmed undo puts the whole earlier version back, here an empty table. Unlike a merged
    // undo, it does not keep later changes.
    EXPECT_TRUE(live().empty());
}

TEST_F(VersionStore, UndoBlockerSentencesInOrder) {
    add("a");
    std::string kept = head();
    auto other = make_table(s.store(), "Other");
    std::string other_commit = head();
    // Writes a commit that names the table but keeps no version (the last argument is false) and
    // returns its id. Failures are only recorded, as a lambda returning a value cannot use a fatal
    // assertion.
    auto write = [&](const char* message, CommitKind kind, CommitSummary summary) {
        auto commit = prepare_desktop_commit(s.store(), false, message, kind,
                                             {{table.id}, {}, {}, {}, {}}, summary, false)
                          .value();
        exec(s.db(), "BEGIN IMMEDIATE");
        EXPECT_TRUE(write_commit(s.db(), s.store().workspace_id(), commit).has_value());
        exec(s.db(), "COMMIT");
        return commit.id;
    };
    std::string renamed = write("Rename column", CommitKind::field_renamed, {});
    std::string results = write("Enrichment", CommitKind::provider_results_applied, {});
    CommitSummary cells;
    // Gives the paste a changed cell to report, while the rename's summary stays empty.
    cells.cells_updated = 1;
    std::string unkept = write("Paste", CommitKind::manual_edit_batch, cells);

    struct Case {
        const char* name;
        std::string commit;
        std::optional<std::string_view> sentence;
    };
    // The rename, the enrichment and the paste all keep no version, yet each gets a different
    // sentence. The reasons are therefore ranked: a missing version is reported only when neither
    // the kind nor the significance of the change already rules the undo out.
    for (const auto& c : std::vector<Case>{
             {"other table", other_commit, vs::kNotThisTable},
             {"enrichment results", results, vs::kEnrichmentNotKept},
             {"kept version", kept, std::nullopt},
             {"minor change", renamed, vs::kNotSignificant},
             {"nothing kept", unkept, vs::kBeforeNotKept},
         }) {
        auto blocker = undo_blocker(s.store(), table.id, c.commit);
        ASSERT_TRUE(blocker.has_value()) << c.name;
        // The outer value says the question could be answered. The inner optional is empty when
        // nothing blocks the undo, as for the first added row.
        EXPECT_EQ(*blocker,
                  c.sentence ? std::optional<std::string>(std::string(*c.sentence)) : std::nullopt)
            << c.name;
    }
    exec(s.db(),
         "UPDATE local_table_stats SET record_count = 100001 WHERE table_id = '" + table.id + "'");
    // Only the statistics row says the table is this large, and the same commit was refused for
    // its missing version a moment ago. The size is therefore read from the statistics and
    // reported first.
    EXPECT_EQ(undo_blocker(s.store(), table.id, unkept).value(), std::string(vs::kTooLarge));
    EXPECT_EQ(undo_blocker(s.store(), table.id, "desktop_none").error(),
              model::StorageError::invalid_value("commit"));
}

TEST_F(VersionStore, VersionRowsAndHistory) {
    std::string a = add("a");
    std::string c1 = head();
    add("b");
    // Rows are those right after the given commit, so the single row a is read from the version
    // kept with the adding of b.
    auto result = version_rows(s.store(), table.id, c1).value();
    auto* kept = std::get_if<std::vector<VersionRow>>(&result);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ((*kept)[0].id, a);
    // Cells are keyed by field id, not by the label "Name".
    EXPECT_EQ(json::to_compact((*kept)[0].cells), "{\"" + name + "\":\"a\"}");

    auto history = list_table_history(s.store(), table.id, 10).value();
    // Two added rows and the creation, newest first. The additions each have a version to go back
    // to and the creation has none.
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].message, "Add row");
    EXPECT_TRUE(history[0].version_kept);
    EXPECT_EQ(history[2].kind, CommitKind::table_created);
    EXPECT_FALSE(history[2].version_kept);
}

TEST_F(VersionStore, UndoOfAnAddedFieldMergesWithLaterRows) {
    std::string a = add("a");
    // Prepared before the column is inserted, so the version kept with it still has Name as its
    // only field. That is the state the undo needs.
    auto commit = prepare_desktop_commit(s.store(), false, "Insert column", CommitKind::field_added,
                                         {{table.id}, {"field_email"}, {}, {}, {}}, {}, true)
                      .value();
    // Index 1 puts the column behind Name, and the prepared commit is passed along to be written
    // with the insertion.
    ASSERT_TRUE(insert_field_at(s.store(), s.store().workspace_id(), table.id,
                                Field{"field_email", "email", "Email", model::FieldType::text()}, 1,
                                commit)
                    .has_value());
    std::string b = add("b");  // a later change the undo keeps

    // The change added only the column, and row b came afterwards. The undo therefore removes the
    // field and keeps both rows.
    auto undone = revert_table_change(s.store(), table.id, commit.id, false);
    ASSERT_TRUE(undone.has_value()) << undone.error();
    ASSERT_TRUE(std::holds_alternative<RevertApplied>(*undone));
    auto fields = load_table_fields(s.db(), table.id).value();
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].id, name);
    EXPECT_EQ(live(), (std::vector<std::string>{a + "=a", b + "=b"}));
}

TEST(ForkHelpers, FieldIdsAreRemappedEverywhere) {
    // `field_gone` is missing from the map on purpose: a field without a new id is dropped, which
    // is why two of the three fields come back.
    FieldIdMap map{{"field_a", "field_x"}, {"field_b", "field_y"}};
    model::FormulaDefinition formula;
    formula.expression = "{A} + 1";
    formula.referenced_field_ids = {"field_a"};
    auto fields =
        convert_version_fields({Field{"field_a", "a", "A", model::FieldType::number()},
                                Field{"field_b", "b", "B", model::FieldType::formula(formula)},
                                Field{"field_gone", "g", "G", model::FieldType::text()}},
                               map)
            .value();
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1].id, "field_y");
    // A formula refers to other fields by id. Leaving "field_a" here would make the copied formula
    // point at the source table.
    EXPECT_EQ(fields[1].field_type.formula_definition().referenced_field_ids,
              std::vector<std::string>{"field_x"});

    std::map<std::string, VersionRecord> records;
    // Covers a cell whose field the map does not know. It is carried over under its old id and not
    // lost, unlike a field definition without a mapping.
    records["record_1"] = VersionRecord{
        {{"field_a", json::Value::from_i64(1)}, {"field_unknown", json::Value::string("kept")}},
        std::nullopt};
    auto built = build_fork_rows({"record_1"}, records, map).value();
    ASSERT_EQ(built.size(), 1u);
    // Records get new ids in the fork, so the copy cannot clash with the source rows.
    EXPECT_NE(built[0].id, "record_1");
    EXPECT_EQ(json::to_compact(built[0].cells), R"({"field_x":1,"field_unknown":"kept"})");
    // An id that is listed but has no record means the version is incomplete, so the build fails
    // instead of leaving the row out.
    EXPECT_EQ(build_fork_rows({"record_missing"}, records, map).error().kind(),
              model::StorageErrorKind::StorageFailed);

    // Saved view settings name fields inside JSON text, so the ids must be replaced there too
    // while the rest of the text stays the same.
    EXPECT_EQ(
        remap_query_json(R"({"keys":[{"field_id":"field_b","direction":"asc"}]})", map).value(),
        R"({"keys":[{"field_id":"field_y","direction":"asc"}]})");
    EXPECT_EQ(fork_provenance_json("table_1", "desktop_1", 42),
              R"({"source_table_id":"table_1","commit_id":"desktop_1","forked_at_utc_ms":42})");
}

}  // namespace
}  // namespace zevadev::storage

namespace zevadev::storage {
namespace {

// The chunks a snapshot lists, which a snapshot read whole must equal (the manifests' texts
// differ in their capture time).
std::vector<ManifestChunk> listed_chunks(const PreparedSnapshot& snapshot) {
    auto manifest = parse_snapshot_manifest(snapshot.manifest_json);
    EXPECT_TRUE(manifest.has_value());
    // A manifest that does not parse has already been recorded as a failure, and the empty list
    // lets the calling test continue.
    return manifest ? manifest->chunks : std::vector<ManifestChunk>{};
}

// Snapshots of a table of 1,100 records (pages of 256 and a last one of 76 after the schema and
// views). After each change the next snapshot reseals only the pages the change touched, takes
// the others as sealed before, and equals a snapshot read whole.
TEST_F(VersionStore, ANewSnapshotReadsOnlyTheChunksAChangeTouched) {
    ImportRequest request{table.id, {}, {}};
    for (int i = 0; i < 1100; ++i) {
        request.records.push_back(
            NewRecord{"record_" + std::to_string(10000 + i),
                      table.id,
                      {{name, model::CellValue::text("P" + std::to_string(i))}}});
    }
    CommitScope scope;
    scope.table_ids = {table.id};
    scope.job_id = "job_1";
    CommitSummary summary;
    summary.rows_added = request.records.size();
    // The last argument is false, so the import itself keeps no version. The first snapshot is the
    // one taken explicitly further down.
    auto commit = prepare_desktop_commit(s.store(), false, "Import", CommitKind::import_applied,
                                         scope, summary, false);
    ASSERT_TRUE(commit) << commit.error();
    ASSERT_TRUE(
        import_rows(s.store(), s.store().workspace_id(), request, *commit, std::nullopt, {}, true));
    ASSERT_EQ(drain_search_backlog(s.store(), kSearchBacklogBatchRows).value(), 0);

    // Only prepares a snapshot and writes no commit, so it can be called repeatedly with the same
    // two ids. The result is copied out so that two snapshots can be compared later.
    auto snapshot = [&]() {
        auto prepared = prepare_table_snapshot(s.store(), table.id, "desktop_x", "snap_x");
        EXPECT_TRUE(prepared && *prepared);
        return prepared && *prepared ? **prepared : PreparedSnapshot{};
    };
    auto id_at = [&](int position) {
        return one(s.db(), "SELECT id FROM local_records WHERE table_id = '" + table.id +
                               "' AND position = " + std::to_string(position));
    };
    // Cell data written by raw SQL is bracketed by a row in `local_search_write_owner`. The row is
    // removed again at once, so each use starts with the owner table empty.
    auto raw_cells = [&](const std::string& sql) {
        exec(s.db(), "INSERT INTO local_search_write_owner (id) VALUES (1)");
        exec(s.db(), sql);
        exec(s.db(), "DELETE FROM local_search_write_owner");
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        std::size_t resealed;  // record chunks sealed afresh
    };
    // The cases run in order on one table, and each count is measured against the state the
    // previous case left. Position 600 falls in the third page of 256, 50 in the first and 1050 in
    // the last, so each of these changes touches a single page.
    const Case cases[] = {
        {"a cell edit", [&] { set(id_at(600), "Changed"); }, 1},
        {"cells written outside the table commands",
         [&] {
             raw_cells("UPDATE local_record_data SET fields = json_set(fields, '$.\"" + name +
                       "\"', 'Raw') WHERE record_id = '" + id_at(50) + "'");
         },
         1},
        {"a row added at the end", [&] { add("Last"); }, 1},
        {"a row deleted near the end",
         [&] { exec(s.db(), "DELETE FROM local_records WHERE id = '" + id_at(1050) + "'"); }, 1},
        {"two rows swapped",
         [&] {
             const std::string a = id_at(10), b = id_at(20);
             // One row is parked at position 5000 so that the two never share a position midway.
             // Both 10 and 20 lie in the first page, so the swap reseals just that one.
             exec(s.db(), "UPDATE local_records SET position = 5000 WHERE id = '" + a +
                              "'; UPDATE local_records SET position = 10 WHERE id = '" + b +
                              "'; UPDATE local_records SET position = 20 WHERE id = '" + a + "'");
         },
         1},
        {"a record deleted and written again under its id",
         [&] {
             const std::string id = id_at(700);
             // Deletion and reinsertion share one transaction, and the record returns at position
             // 700 under its old id. Only its content differs, so a check by id and position alone
             // would miss the change.
             exec(s.db(), "BEGIN IMMEDIATE; DELETE FROM local_records WHERE id = '" + id +
                              "'; INSERT INTO local_records (id, table_id, position, "
                              "created_at_utc_ms, updated_at_utc_ms) VALUES ('" +
                              id + "', '" + table.id + "', 700, 1, 1)");
             raw_cells(
                 "INSERT INTO local_record_data (record_id, table_id, fields, "
                 "updated_at_utc_ms) VALUES ('" +
                 id + "', '" + table.id + "', json_object('" + name + "', 'Again'), 1)");
             exec(s.db(), "COMMIT");
         },
         1},
        {"a change rolled back after a snapshot inside its transaction",
         [&] {
             exec(s.db(), "BEGIN IMMEDIATE");
             raw_cells("UPDATE local_record_data SET fields = json_object('" + name +
                       "', 'Gone') WHERE record_id = '" + id_at(900) + "'");
             // This snapshot sees the text 'Gone', which the rollback then removes. If its chunks
             // were remembered, the next snapshot would repeat a state that was never committed.
             // The expected count of 0 shows the earlier chunks are used instead.
             snapshot();
             exec(s.db(), "ROLLBACK");
         },
         0},
        {"a row deleted at the top",
         [&] { exec(s.db(), "DELETE FROM local_records WHERE id = '" + id_at(0) + "'"); }, 5},
    };
    PreparedSnapshot before = snapshot();
    // 1,100 records make four pages of 256 and one of 76. With the schema and views chunks in
    // front, that is seven.
    ASSERT_EQ(before.chunks.size(), 7u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        PreparedSnapshot reused = snapshot();
        std::size_t resealed = 0;
        // Starts at 2 because the schema and views chunks come first and are not record pages.
        for (std::size_t i = 2; i < reused.chunks.size(); ++i) {
            // A chunk taken over from the earlier snapshot keeps its nonce, so a different nonce
            // marks one sealed afresh. A page beyond the earlier count is new and counts too.
            if (i >= before.chunks.size() || reused.chunks[i].nonce != before.chunks[i].nonce) {
                ++resealed;
            }
        }
        EXPECT_EQ(resealed, c.resealed);
        // Forgetting the chunks makes the next snapshot read the whole table, which gives an
        // independent result to hold the reused one against.
        forget_reusable_snapshot_chunks();
        PreparedSnapshot whole = snapshot();
        EXPECT_EQ(listed_chunks(reused), listed_chunks(whole));
        EXPECT_EQ(reused.row_count, whole.row_count);
        // The full read is now the latest snapshot, so its chunks are the ones the next case can
        // reuse and must be compared with.
        before = std::move(whole);
    }
}

// Rows of deleted records leave the change list once a kept version covers them, so cycles of
// adding and deleting rows leave it as small as the rows changed since the last version.
TEST_F(VersionStore, ChangeRowsOfDeletedRecordsGoWithTheNextKeptVersion) {
    auto changes = [&] {
        return std::stoi(one(s.db(), "SELECT count(*) FROM local_record_changes"));
    };
    const std::string kept = add("Kept");
    for (int cycle = 0; cycle < 40; ++cycle) {
        std::vector<std::string> ids;
        for (int i = 0; i < 3; ++i) ids.push_back(add("Row " + std::to_string(i)));
        set(kept, "Kept " + std::to_string(cycle));
        auto deleted = delete_rows(s.store(), table.id, ids);
        ASSERT_TRUE(deleted.has_value()) << deleted.error();
        // At most three deleted rows and the edited one may be listed after a cycle. If rows of
        // deleted records stayed, 40 cycles would leave 120 of them.
        EXPECT_LE(changes(), 4) << "cycle " << cycle;
    }
    EXPECT_EQ(live(), std::vector<std::string>{kept + "=Kept 39"});
    // The versions kept along the way still read back and restore.
    auto history = list_table_history(s.store(), table.id, 400).value();
    // Each cycle makes five commits: three additions, one edit and one deletion. 40 cycles give
    // 200, so the list is well past 100 and still within the limit of 400.
    ASSERT_GT(history.size(), 100u);
    // Entry 0 is the last deletion and entry 1 the edit just before it. The state after that edit
    // still has the three rows of the last cycle, which gives four rows with the kept one.
    const std::string before_last_delete = history[1].commit_id;
    auto restored = restore_table_to_version(s.store(), table.id, before_last_delete);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    ASSERT_TRUE(std::holds_alternative<RestoreApplied>(*restored));
    const auto now = live();
    ASSERT_EQ(now.size(), 4u);
    EXPECT_EQ(now.front(), kept + "=Kept 39");
}

// A version prepared inside a caller's transaction is not kept for reuse, so the reusable chunks
// may be older than the change rows a later version deleted; the next version then reads the
// table whole instead of missing the changes between.
TEST_F(VersionStore, ReuseOlderThanTheDeletedChangeRowsReadsTheTableWhole) {
    for (int i = 0; i < 600; ++i) add("P" + std::to_string(i));
    const std::string target = one(s.db(), "SELECT id FROM local_records WHERE table_id = '" +
                                               table.id + "' ORDER BY position LIMIT 1");
    auto snapshot = [&] {
        auto prepared = prepare_table_snapshot(s.store(), table.id, "desktop_x", "snap_x");
        EXPECT_TRUE(prepared && *prepared);
        return prepared && *prepared ? **prepared : PreparedSnapshot{};
    };
    // Taken outside a transaction, so these chunks become the reusable ones. They hold the
    // target's old text.
    snapshot();  // kept for reuse
    exec(s.db(), "BEGIN IMMEDIATE; INSERT INTO local_search_write_owner (id) VALUES (1)");
    exec(s.db(), "UPDATE local_record_data SET fields = json_object('" + name +
                     "', 'Inside') WHERE record_id = '" + target + "'");
    exec(s.db(), "DELETE FROM local_search_write_owner");
    CommitScope scope;
    scope.table_ids = {table.id};
    // Preparing inside the open transaction reads the table with the text 'Inside'. The version
    // kept with this commit covers the edit, although the remembered chunks do not.
    auto commit = prepare_desktop_commit(s.store(), false, "Edit", CommitKind::manual_edit_batch,
                                         scope, CommitSummary{}, true);
    ASSERT_TRUE(commit.has_value()) << commit.error();
    ASSERT_FALSE(commit->kept_versions.empty());
    ASSERT_TRUE(write_commit(s.db(), s.store().workspace_id(), *commit).has_value());
    exec(s.db(), "COMMIT");
    // The kept version covers the edit, so writing the commit removed its change row. Nothing in
    // the list now tells a later snapshot that the target's page is out of date.
    EXPECT_EQ(
        one(s.db(), "SELECT count(*) FROM local_record_changes WHERE record_id = '" + target + "'"),
        "0");

    const PreparedSnapshot reused = snapshot();
    forget_reusable_snapshot_chunks();
    const PreparedSnapshot whole = snapshot();
    // Reusing the first page here would bring back the old text. Equality with the full read shows
    // that the gap was noticed.
    EXPECT_EQ(listed_chunks(reused), listed_chunks(whole));
}

// A table no version is kept of (too many records, by its statistics here) has no use for its
// change rows: the upkeep deletes them and raises the table's floor, so that a version read
// before is not reused once the table is small enough again.
TEST_F(VersionStore, ChangeRowsOfTablesWithoutKeptVersionsAreDropped) {
    for (int i = 0; i < 600; ++i) add("P" + std::to_string(i));
    auto snapshot = [&] {
        auto prepared = prepare_table_snapshot(s.store(), table.id, "desktop_x", "snap_x");
        EXPECT_TRUE(prepared && *prepared);
        return prepared && *prepared ? **prepared : PreparedSnapshot{};
    };
    auto first_ids = rows(s.db(), "SELECT id FROM local_records WHERE table_id = '" + table.id +
                                      "' ORDER BY position LIMIT 2");
    ASSERT_EQ(first_ids.size(), 2u);
    snapshot();  // kept for reuse
    exec(s.db(), "INSERT INTO local_search_write_owner (id) VALUES (1)");
    // One raw edit and one raw deletion leave change rows behind without a commit whose kept
    // version would cover them.
    exec(s.db(), "UPDATE local_record_data SET fields = json_object('" + name +
                     "', 'Edited') WHERE record_id = '" + first_ids[0][0] + "'");
    exec(s.db(), "DELETE FROM local_search_write_owner");
    exec(s.db(), "DELETE FROM local_records WHERE id = '" + first_ids[1][0] + "'");
    const std::string changes = "SELECT count(*) FROM local_record_changes";
    const std::int64_t listed = std::stoll(one(s.db(), changes));
    ASSERT_GE(listed, 2);

    // The table is still within the size limit, so its change rows are needed and none may be
    // dropped.
    EXPECT_EQ(drop_unversioned_change_rows(s.store()).value(), 0) << "versions are kept";
    const std::string stats = "UPDATE local_table_stats SET record_count = ";
    // Only the statistics row is raised past the limit, which avoids inserting that many records.
    // The upkeep then returns the number of rows it deleted, here all that were listed.
    exec(s.db(),
         stats + std::to_string(kMaxVersionedRecords + 1) + " WHERE table_id = '" + table.id + "'");
    EXPECT_EQ(drop_unversioned_change_rows(s.store()).value(), listed);
    EXPECT_EQ(one(s.db(), changes), "0");

    // 599 is the true count again, 600 rows less the one deleted, so versions are possible once
    // more. The remembered chunks still show both old rows and no change row contradicts them.
    exec(s.db(), stats + "599 WHERE table_id = '" + table.id + "'");
    const PreparedSnapshot reused = snapshot();
    forget_reusable_snapshot_chunks();
    const PreparedSnapshot whole = snapshot();
    // Without the raised floor the first page would be taken as unchanged, and the edited and the
    // deleted row would both reappear.
    EXPECT_EQ(listed_chunks(reused), listed_chunks(whole));
}

// A table's history lists exactly the commits whose scope names the table, newest first, as the
// scope text was read before the index: commits of several tables, commits of no table and
// scopes naming a table twice, before and after a reopen repairs the commit list.
TEST_F(VersionStore, TableHistoryListsTheCommitsItsScopeNames) {
    const TableDefinition other = make_table(s.store(), "Places");
    add("a");
    auto other_row = add_row(s.store(), other.id, {});
    ASSERT_TRUE(other_row.has_value()) << other_row.error();
    auto commit_of = [&](std::vector<std::string> table_ids, const char* message,
                         CommitKind kind = CommitKind::manual_edit_batch) {
        CommitScope scope;
        scope.table_ids = std::move(table_ids);
        CommitSummary summary;
        summary.cells_updated = 1;
        auto commit =
            prepare_desktop_commit(s.store(), false, message, kind, scope, summary, false);
        // A fatal assertion in this lambda ends only the lambda. The counts checked before the
        // comparison would then reveal the missing commit.
        ASSERT_TRUE(commit.has_value()) << commit.error();
        auto written = write_commit(s.db(), s.store().workspace_id(), *commit);
        ASSERT_TRUE(written.has_value()) << written.error();
    };
    commit_of({table.id, other.id}, "Both tables");
    // Only a view change may name no table.
    commit_of({}, "Create view", CommitKind::view_changed);
    commit_of({other.id, other.id}, "Places twice");
    add("b");
    // A commit written without the commit writer, naming the table twice.
    exec(s.db(),
         "INSERT INTO commits (id, workspace_id, parent_id, actor_id, message, "
         "changed_object_ids_json, kind_json, scope_json, summary_json, created_at_utc_ms, "
         "schema_version, source_json) SELECT 'desktop_raw', workspace_id, NULL, actor_id, 'Raw', "
         "changed_object_ids_json, kind_json, '{\"table_ids\":[\"" +
             table.id + "\",\"" + table.id +
             "\"],\"field_ids\":[],\"record_sample_ids\":[]}', summary_json, 1, schema_version, "
             "source_json FROM commits "
             "ORDER BY rowid DESC LIMIT 1");
    // The reference answer, read straight from each commit's scope text. `EXISTS` returns a commit
    // once even if its scope names the table twice, which a join on the JSON list would not do.
    auto scope_text_read = [&](const std::string& table_id, int limit) {
        std::vector<std::string> out;
        for (const auto& row :
             rows(s.db(), "SELECT id FROM commits WHERE workspace_id = '" +
                              s.store().workspace_id() +
                              "' AND EXISTS (SELECT 1 FROM json_each(scope_json, '$.table_ids') "
                              "WHERE value = '" +
                              table_id + "') ORDER BY rowid DESC LIMIT " + std::to_string(limit))) {
            out.push_back(row[0]);
        }
        return out;
    };
    auto compare = [&](const std::string& when) {
        // "tbl_none" is named by no commit, so both readings must be empty for it. The limits 1
        // and 2 check that a short list holds the newest commits, and 100 that nothing is missing
        // or repeated.
        for (const std::string& id : {table.id, other.id, std::string("tbl_none")}) {
            for (int limit : {1, 2, 100}) {
                auto history = list_table_history(s.store(), id, limit);
                ASSERT_TRUE(history.has_value()) << history.error();
                std::vector<std::string> ids;
                for (const auto& entry : *history) ids.push_back(entry.commit_id);
                EXPECT_EQ(ids, scope_text_read(id, limit)) << when << ", " << id << ", " << limit;
            }
        }
    };
    // The first table has its creation, two added rows, the shared commit and the raw one. The
    // other has its creation, one added row, the shared commit and the one naming it twice. Fixed
    // counts keep the comparison from passing on two empty lists.
    ASSERT_EQ(scope_text_read(table.id, 100).size(), 5u);
    ASSERT_EQ(scope_text_read(other.id, 100).size(), 4u);
    compare("as written");
    s.reopen();
    compare("reopened");
}

}  // namespace
}  // namespace zevadev::storage

namespace zevadev::storage {
namespace {

// Rows in view needs the view's hidden fields kept with the version: versions of format 2 kept
// none, so forking their rows in view is refused while all rows still fork.
TEST_F(VersionStore, RowsInViewOfAVersionWithoutHiddenListsAreRefused) {
    add("b");
    add("a");
    const std::string forked = head();
    add("c");  // the version right after `forked` is kept with this change
    const std::string later = head();
    const std::string view_id =
        one(s.db(), "SELECT id FROM local_table_views WHERE table_id = '" + table.id + "'");
    // A refusal is a successful result that carries a notice and no table id, so only a real
    // storage error is recorded as a failure here.
    auto fork = [&](const ForkRows& rows) {
        auto made = fork_table_from_version(s.store(), table.id, forked, rows);
        EXPECT_TRUE(made.has_value()) << made.error();
        return made.value_or(TableFork{});
    };
    auto in_view = fork(ForkRows::in_view(view_id));
    ASSERT_TRUE(in_view.new_table_id.has_value()) << in_view.notice.value_or("");
    // Row c was added after the forked commit, so the copy has the two rows that existed then.
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_records WHERE table_id = '" +
                              *in_view.new_table_id + "'"),
              "2");

    const std::string manifest_of =
        "FROM vc_snapshot_manifests WHERE commit_id = '" + later + "'";
    std::string text = one(s.db(), "SELECT manifest_json " + manifest_of);
    const std::string three = R"({"format_version":3,)";
    // Guards the replacement below, which overwrites exactly this prefix. If the text began
    // otherwise, the edit would damage the manifest and not just lower its version.
    ASSERT_TRUE(text.starts_with(three)) << text;
    text.replace(0, three.size(), R"({"format_version":2,)");
    // The hash is computed again from the edited text. Otherwise the read could fail on a mismatch
    // before the format version had any say.
    exec(s.db(), "UPDATE vc_snapshot_manifests SET manifest_json = '" + text +
                     "', manifest_hash = '" + snapshot_chunk_hash(platform::as_bytes(text)) +
                     "' WHERE commit_id = '" + later + "'");
    auto refused = fork(ForkRows::in_view(view_id));
    EXPECT_FALSE(refused.new_table_id.has_value());
    EXPECT_EQ(refused.notice.value_or(""), kForkViewNotKept);
    // The same altered version still forks in full, so the refusal above concerns the missing view
    // details and not the version as a whole.
    auto all = fork(ForkRows::all());
    ASSERT_TRUE(all.new_table_id.has_value()) << all.notice.value_or("");
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_records WHERE table_id = '" +
                              *all.new_table_id + "'"),
              "2");
}

}  // namespace
}  // namespace zevadev::storage

namespace zevadev::storage {
namespace {

// Later changes come oldest first and recent ones newest first, each with the version kept with
// it (found by commit and table, as table commits carry no snapshot reference) and, for an
// undo, the undone change as its job.
TEST_F(VersionStore, LaterAndRecentChangesOfTheTable) {
    add("a");
    const std::string a = head();
    add("b");
    const std::string b = head();
    add("c");
    const std::string c = head();
    // The newest change is undone, so the undo is itself the table's latest change and must show
    // up in both lists.
    auto undone = revert_table_change(s.store(), table.id, c, false);
    ASSERT_TRUE(undone.has_value()) << undone.error();
    const std::string undo = std::get<RevertApplied>(*undone).commit_id;

    auto later = list_later_table_changes(s.store(), table.id, a);
    ASSERT_TRUE(later.has_value()) << later.error();
    ASSERT_TRUE(later->has_value());
    std::vector<std::string> ids, manifests;
    for (const auto& change : **later) {
        ids.push_back(change.commit_id);
        manifests.push_back(change.manifest_id.value_or("none"));
    }
    // The starting commit is left out, and an undone change stays in the list along with the undo
    // that took it back.
    EXPECT_EQ(ids, (std::vector<std::string>{b, c, undo}));
    EXPECT_EQ(manifests, (std::vector<std::string>{"snap_" + b, "snap_" + c, "snap_" + undo}));
    // For the table's latest change the list is present but empty. An unknown commit is an error
    // instead.
    EXPECT_TRUE(list_later_table_changes(s.store(), table.id, undo).value()->empty());
    EXPECT_EQ(list_later_table_changes(s.store(), table.id, "desktop_none").error().display(),
              "invalid commit");

    auto recent = list_recent_table_changes(s.store(), table.id);
    ASSERT_TRUE(recent.has_value()) << recent.error();
    ASSERT_GE(recent->size(), 4u);
    EXPECT_EQ((*recent)[0].commit_id, undo);
    EXPECT_EQ((*recent)[0].kind, CommitKind::local_undo);
    // The undo points to the change it took back through its job id, which links the two entries
    // without reading the message.
    EXPECT_EQ((*recent)[0].job_id, c);
    EXPECT_EQ((*recent)[1].commit_id, c);
    EXPECT_EQ((*recent)[1].manifest_id, "snap_" + c);
    // From newest to oldest the entries are the undo, c, b and a. The table's creation may follow,
    // so the size is only checked from below.
    EXPECT_EQ((*recent)[3].commit_id, a);
    EXPECT_TRUE(list_recent_table_changes(s.store(), "table_other").value().empty());
}

}  // namespace
}  // namespace zevadev::storage

namespace zevadev::storage {
namespace {

TEST_F(VersionStore, SnapshotLimitFollowsTheStatisticsRow) {
    struct Case {
        const char* name;
        std::string sql;
        bool exceeds;
    };
    const std::string stats = "UPDATE local_table_stats SET record_count = ";
    const std::string of_table = " WHERE table_id = '" + table.id + "'";
    // The limit itself is still allowed and the first count above it is not. Without a statistics
    // row the size is unknown, and the table is not held to exceed the limit.
    const Case cases[] = {
        {"at the limit", stats + std::to_string(kMaxVersionedRecords) + of_table, false},
        {"one past it", stats + std::to_string(kMaxVersionedRecords + 1) + of_table, true},
        {"no statistics row", "DELETE FROM local_table_stats" + of_table, false},
    };
    // The order matters: the last case deletes the statistics row, and an update placed after it
    // would find no row to change.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec(s.db(), c.sql);
        auto exceeds = table_exceeds_snapshot_limit(s.store(), table.id);
        ASSERT_TRUE(exceeds.has_value()) << exceeds.error();
        EXPECT_EQ(*exceeds, c.exceeds);
    }
}

}  // namespace
}  // namespace zevadev::storage

namespace zevadev::storage {
namespace {

// The rows a fork queues carry each cell as its field's type reads it, and only cells of fields.
TEST_F(VersionStore, AForkQueuesItsRowsReadByTheirFieldsTypes) {
    auto typed = make_table(s.store(), "Typed",
                            {Field{"field_when", "when", "When", model::FieldType::date()},
                             Field{"field_doc", "doc", "Doc", model::FieldType::json()}});
    const std::string record =
        add_row(s.store(), typed.id,
                {{"field_when", model::CellValue::date(86'400'000)},
                 {"field_doc", model::CellValue::json(R"({"a":[1]})")}})
            .value();
    // Adds a cell under a key that is no field of the table. It is written before the next row is
    // added, so the version kept with that addition contains it.
    exec(s.db(), "INSERT INTO local_search_write_owner VALUES (1);"
                 "UPDATE local_record_data SET fields = json_set(fields, '$.stray', 5) WHERE "
                 "record_id = '" + record + "'; DELETE FROM local_search_write_owner");
    const std::string version = head();
    // This second row only serves to keep the state before it, which is what the fork reads for
    // the commit named above.
    add_row(s.store(), typed.id, {{"field_when", model::CellValue::date(0)}}).value();
    // Sync is turned on after the source table is finished, and its state is then pointed at this
    // store's workspace so that the fork's rows are queued.
    testing::enable_sync(s.db());
    exec(s.db(), "UPDATE sync_workspace_state SET workspace_id = '" + s.store().workspace_id() + "'");

    auto forked = fork_table_from_version(s.store(), typed.id, version, ForkRows::all());
    ASSERT_TRUE(forked) << forked.error();
    ASSERT_TRUE(forked->new_table_id) << forked->notice.value_or("");
    auto fields = load_table_fields(s.db(), *forked->new_table_id).value();
    ASSERT_EQ(fields.size(), typed.fields.size());
    // A single id is enough, because the forked version holds only the first record.
    const std::string new_record =
        one(s.db(), "SELECT id FROM local_records WHERE table_id = '" + *forked->new_table_id + "'");
    const std::string payload =
        one(s.db(), "SELECT payload_json FROM sync_outbox WHERE payload_json LIKE '%" +
                        new_record + "%'");
    // Stops the test if no queued payload mentions the new record. The searches and the parsing
    // below would otherwise work on a placeholder text.
    ASSERT_NE(payload, "<none>");
    EXPECT_EQ(payload.find("stray"), std::string::npos) << payload;  // no field: stays local
    // The same cells as an edit of those fields would queue.
    model::SyncChangeContext context{"cw1", {}, *forked->new_table_id};
    model::sync_payload::RecordCells change{new_record, {}};
    // The fork gives its fields new ids, so they are found by label, which the copy keeps.
    auto id_of = [&](const std::string& label) {
        for (const auto& f : fields) {
            if (f.label == label) return f.id;
        }
        return std::string();
    };
    change.cells.push_back({id_of("When"), model::CellValue::date(86'400'000)});
    change.cells.push_back({id_of("Doc"), model::CellValue::json(R"({"a":[1]})")});
    // The new ids have no predictable order, and the comparison below is made on text. Sorting by
    // field id puts the expected cells in the order of the queued ones.
    std::sort(change.cells.begin(), change.cells.end(),
              [](const auto& a, const auto& b) { return a.field_id < b.field_id; });
    auto expected = model::build_record_cells_operation(context, change);
    ASSERT_EQ(expected.size(), 1u);
    // Only the "payload" member is compared, so other parts of the two operations may differ
    // without failing the test.
    const std::string expected_cells =
        json::to_compact(*json::parse(model::sync_operation_to_json_text(expected[0]))
                              .value()
                              .find("payload"));
    auto queued = json::parse(payload).value();
    ASSERT_NE(queued.find("payload"), nullptr) << payload;
    EXPECT_EQ(json::to_compact(*queued.find("payload")), expected_cells);
}

}  // namespace
}  // namespace zevadev::storage
