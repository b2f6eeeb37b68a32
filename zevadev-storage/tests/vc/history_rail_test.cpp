/*
 * Runs the per-table change list and the workspace-wide one against an encrypted store. A fixture
 * builds one table and records the commit id of each change; tests then add further changes
 * through the table commands, list the result and compare links, order, counts and errors with
 * those ids. Where a state can't be reached through the commands used here, SQL edits the stored
 * commits directly before the list is read. A page is a copy taken at the time of the call, so
 * each test lists again after it changes the table.
 */
#include "zevadev/storage/vc/history_rail.hpp"

#include <gtest/gtest.h>

#include "tables/table_store_fixture.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/storage/tables/enrichment_fields.hpp"
#include "zevadev/storage/tables/field_removal.hpp"
#include "zevadev/storage/tables/restore.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::storage {
namespace {

using testing::drop_commit_lineage_schema;
using testing::EncryptedStore;
using testing::exec;
using testing::make_table;
using testing::one;
using testing::rows;

// A table with the changes create (c0), add a (c1), add b (c2), add c (c3).
class HistoryRail : public ::testing::Test {
protected:
    // After SetUp, `ids[i]` is the commit at which the table holds i rows, so restoring to
    // `ids[1]` leaves just "a". The head is read straight after each change, since the next one
    // moves it.
    void SetUp() override {
        table = make_table(s.store(), "People");
        name = table.fields[0].id;
        ids.push_back(head());
        for (auto text : {"a", "b", "c"}) {
            auto id = add_row(s.store(), table.id, {{name, model::CellValue::text(text)}});
            ASSERT_TRUE(id.has_value()) << id.error();
            ids.push_back(head());
        }
    }
    // The head belongs to the whole workspace, not to `table`: after a change to another table it
    // is that table's commit.
    std::string head() {
        return read_head_commit(s.db(), s.store().workspace_id()).value().value();
    }
    // Read from `commits` by SQL so that the short ids in a page are compared with a source other
    // than the list under test.
    std::string short_id(const std::string& id) {
        return one(s.db(), "SELECT short_id FROM commits WHERE id = '" + id + "'");
    }
    // Returns the restore's own commit, not its target. The check is an EXPECT because a gtest
    // ASSERT can't be used in a function that returns a value.
    std::string restore(const std::string& to) {
        auto done = restore_table_to_version(s.store(), table.id, to);
        EXPECT_TRUE(done && std::holds_alternative<RestoreApplied>(*done));
        return head();
    }
    // The limit of 500 is far above the number of commits made here, so one page holds them all. A
    // failed list is recorded and becomes an empty page.
    TableHistoryPage list(TableHistoryQuery query = {}) {
        auto page = list_table_commits(s.store(), table.id, query, 500);
        EXPECT_TRUE(page.has_value()) << page.error();
        return page.value_or(TableHistoryPage{});
    }
    // The result refers into `page`, so the page must stay alive while it is used. A missing id
    // records a failure and falls back to the first entry, since a reference has to be returned.
    const TableHistoryCommit& entry(const TableHistoryPage& page, const std::string& id) {
        for (const auto& e : page.entries)
            if (e.commit_id == id) return e;
        ADD_FAILURE() << "no entry " << id;
        return page.entries.front();
    }
    // The commit ids of a page, as positions in `ids` ("0" for c0 …) or "?" for others.
    std::string order(const TableHistoryPage& page) {
        std::string out;
        for (const auto& e : page.entries) {
            // Positions are joined without a separator: c3 then c1 reads "31". That stays
            // unambiguous only while `ids` has at most ten entries.
            auto it = std::find(ids.begin(), ids.end(), e.commit_id);
            out += it == ids.end() ? "?" : std::to_string(it - ids.begin());
        }
        return out;
    }

    EncryptedStore s;
    TableDefinition table;
    // The id of the table's first field, used as the key of a cell, not the field's label.
    std::string name;
    // Filled only in SetUp. Commits a test makes later are kept in its own locals.
    std::vector<std::string> ids;
};

// `restored_to` leads from a restore to its target, and `undone_by` from a commit to the restore
// that took it out of the table. The second describes the present state, so it can change or
// vanish with a later restore.
TEST_F(HistoryRail, RestoreLinksFollowTheTablesLineage) {
    // Back to the version after c1: c2 and c3 leave the table.
    const std::string r1 = restore(ids[1]);
    auto page = list();
    // A restore adds a commit and removes none from the list: the four of the fixture plus r1.
    ASSERT_EQ(page.entries.size(), 5u);
    EXPECT_EQ(entry(page, r1).restored_to->short_id, short_id(ids[1]));
    EXPECT_EQ(entry(page, r1).action_type, CommitActionType::restore);
    for (int i : {2, 3}) {
        ASSERT_TRUE(entry(page, ids[i]).undone_by) << i;
        EXPECT_EQ(entry(page, ids[i]).undone_by->id, r1);
    }
    // The target itself stays in the table, so c1 is not undone by a restore to c1.
    for (int i : {0, 1}) EXPECT_FALSE(entry(page, ids[i]).undone_by) << i;

    // Forward again to the version after c3: c2 and c3 are back, the first restore is undone.
    const std::string r2 = restore(ids[3]);
    page = list();
    EXPECT_EQ(entry(page, r2).restored_to->id, ids[3]);
    EXPECT_FALSE(entry(page, r2).undone_by);
    // A restore is a change like the others and can be undone in turn: r1 comes after c3, the
    // version that r2 goes back to.
    ASSERT_TRUE(entry(page, r1).undone_by);
    EXPECT_EQ(entry(page, r1).undone_by->short_id, short_id(r2));
    for (int i : {0, 1, 2, 3}) EXPECT_FALSE(entry(page, ids[i]).undone_by) << i;
}

TEST_F(HistoryRail, ARestoreToAnUndoneVersionTakesOutEverythingAfterIt) {
    // The lineage runs c0 c1 r1 after this restore, c0 c1 r1 d after the new row, and c0 c1 c2 r2
    // after the second restore.
    const std::string r1 = restore(ids[1]);
    auto added = add_row(s.store(), table.id, {{name, model::CellValue::text("d")}});
    ASSERT_TRUE(added.has_value()) << added.error();
    const std::string d = head();
    // Back to c2, which r1 had taken out: the table holds c0, c1, c2 and r2 now.
    const std::string r2 = restore(ids[2]);
    const auto page = list();
    EXPECT_EQ(entry(page, r2).restored_to->id, ids[2]);
    // Being undone doesn't cost r1 its own target link.
    EXPECT_EQ(entry(page, r1).restored_to->id, ids[1]);
    for (const auto& id : {ids[0], ids[1], ids[2], r2})
        EXPECT_FALSE(entry(page, id).undone_by) << id;
    // r1 had already taken c3 out, yet its link must now name r2: the latest restore that leaves a
    // commit out is the one shown.
    for (const auto& id : {ids[3], r1, d}) {
        ASSERT_TRUE(entry(page, id).undone_by) << id;
        EXPECT_EQ(entry(page, id).undone_by->id, r2) << id;
        EXPECT_EQ(entry(page, id).undone_by->short_id, short_id(r2)) << id;
    }
}

TEST_F(HistoryRail, AFieldsChangesNameItAsItIsNow) {
    model::EnrichmentConfig config;
    config.provider_id = "leadmagic";
    config.method_id = "email_finder";
    config.input_map.emplace("domain", model::InputBinding::field_id(name));
    config.output_path = "/_zevadev_result/email";
    config.scope.first_n = {10, 100'000};
    auto added = add_enrichment_column(s.store(), table.id, "Work email", config);
    ASSERT_TRUE(added) << added.error();
    // Two columns from the same config give the two cases: one is renamed and still exists, the
    // other is deleted.
    auto doomed = add_enrichment_column(s.store(), table.id, "Phone", config);
    ASSERT_TRUE(doomed) << doomed.error();
    ASSERT_TRUE(rename_column(s.store(), table.id, added->field_id, "Email"));
    ASSERT_TRUE(delete_column(s.store(), table.id, doomed->field_id));
    // Stored as if written without its provider: the column still knows it.
    exec(s.db(), "UPDATE commits SET scope_json = json_remove(scope_json, '$.provider_id') WHERE id = '" +
                     added->commit_id + "'");
    exec(s.db(), "UPDATE commit_list_metadata SET provider_id = NULL WHERE commit_id = '" +
                     added->commit_id + "'");

    const auto page = list();
    const auto& add = entry(page, added->commit_id);
    // The note is the field's label and its kind, joined by "|". Only the label follows the
    // rename.
    EXPECT_EQ(add.summary.note, "Email|enrichment") << "renamed after it was added";
    EXPECT_EQ(add.provider_id, "leadmagic");
    EXPECT_EQ(add.action_type, CommitActionType::table_schema) << "the stored commit decides";
    // A deleted field keeps what its commits stored.
    EXPECT_EQ(entry(page, doomed->commit_id).summary.note, "Phone|enrichment");
}

TEST_F(HistoryRail, FiltersAndSortsTheTablesChanges) {
    // c2 becomes the one commit by another actor and from another surface, while it remains a
    // change of rows like c1 and c3.
    exec(s.db(),
         "UPDATE commits SET actor_id = 'agent_codex', source_json = "
         "'{\"agent\":{\"provider\":\"codex\"}}' WHERE id = '" +
             ids[2] + "'");
    using F = CommitFilterField;
    using Op = CommitFilterOperator;
    // A query is its conditions, then its sort as {ascending, field}; a condition is its values,
    // operator and field. In the AND case, "rows" leaves c3, c2 and c1, and "desktop" then drops
    // the agent's c2, giving "31". For actor descending, "local" comes before "agent_codex", so
    // c3, c1 and c0 precede c2: "3102".
    struct Case {
        const char* name;
        TableHistoryQuery query;
        const char* order;
    } cases[] = {
        {"newest first by default", {}, "3210"},
        {"oldest first", {{}, {true, CommitSortField::time}}, "0123"},
        {"actor is one of", {{{{"agent_codex"}, Op::is_one_of, F::actor}}, {}}, "2"},
        {"actor is none of", {{{{"agent_codex"}, Op::is_none_of, F::actor}}, {}}, "310"},
        {"conditions combine with AND",
         {{{{"rows"}, Op::is_one_of, F::action_type}, {{"desktop"}, Op::is_one_of, F::surface}},
          {}},
         "31"},
        {"a condition without values filters nothing",
         {{{{}, Op::is_one_of, F::actor}}, {}},
         "3210"},
        // Ties keep newest first whichever way the field runs.
        {"action type ascending", {{}, {true, CommitSortField::action_type}}, "3210"},
        {"actor descending", {{}, {false, CommitSortField::actor}}, "3102"},
        {"actor ascending", {{}, {true, CommitSortField::actor}}, "2310"},
    };
    for (const auto& c : cases) {
        auto page = list(c.query);
        EXPECT_EQ(order(page), c.order) << c.name;
        // Each commit is one digit in the expected order, so the string's length is also the
        // expected total.
        EXPECT_EQ(page.total, std::string(c.order).size()) << c.name;
    }

    // The agent commit reads as one, and its surface is the agent's.
    auto all = list();
    EXPECT_EQ(entry(all, ids[2]).source.kind, model::CommitSource::Kind::Agent);
    // Creating the table counts as a schema change, which is why c0 is missing from the "rows"
    // case and comes last by action type.
    EXPECT_EQ(entry(all, ids[0]).action_type, CommitActionType::table_schema);
}

TEST_F(HistoryRail, PagesContinueAfterTheirCursor) {
    TableHistoryQuery query;
    query.sort = {true, CommitSortField::time};
    // Three of the four commits fit, so the first page ends at c2 and the cursor has to lead to c3
    // alone.
    auto page = list_table_commits(s.store(), table.id, query, 3).value();
    EXPECT_EQ(order(page), "012");
    // The total counts all matching commits, not those on the page.
    EXPECT_EQ(page.total, 4u);
    ASSERT_TRUE(page.has_more);
    // Only the cursor changes between the calls; the sort and the limit stay the same, so the
    // second page continues the same order.
    query.cursor = page.next_cursor;
    page = list_table_commits(s.store(), table.id, query, 3).value();
    EXPECT_EQ(order(page), "3");
    EXPECT_FALSE(page.has_more);
    EXPECT_EQ(page.next_cursor, std::nullopt);
    // A cursor that names no known commit is an error. Falling back to the first page would make a
    // caller that follows cursors see commits twice.
    query.cursor = "desktop_unknown";
    EXPECT_EQ(list_table_commits(s.store(), table.id, query, 3).error(),
              model::StorageError::invalid_value("commit cursor"));
}

TEST_F(HistoryRail, FacetCountsLeaveTheirOwnFieldOut) {
    exec(s.db(), "UPDATE commits SET actor_id = 'agent_codex' WHERE id = '" + ids[2] + "'");
    TableHistoryQuery query;
    // Only c2 matches, because the second value belongs to no commit. It is there to show that a
    // ticked option stays in the facet with a count of 0.
    query.conditions = {
        {{"agent_codex", "gone_actor"}, CommitFilterOperator::is_one_of, CommitFilterField::actor}};
    auto page = list(query);
    std::string actors, actions;
    for (const auto& o : page.facets) {
        // `out` falls to `actions` for every field but actor, so the check below must skip the
        // other facets before anything is appended.
        auto& out = o.field == CommitFilterField::actor ? actors : actions;
        if (o.field != CommitFilterField::actor && o.field != CommitFilterField::action_type)
            continue;
        out += o.value + "=" + o.label + ":" + std::to_string(o.count) + " ";
    }
    // Actors count every commit (their own condition left out), a ticked value that no commit
    // has is still offered, and options sort by label ("Local user" among the L's).
    EXPECT_EQ(actors, "agent_codex=Agent Codex:1 gone_actor=Gone Actor:0 local=Local user:3 ");
    // Action types count only what the actor condition lets through.
    EXPECT_EQ(actions, "rows=Rows:1 ");
}

// A value that its field can't hold fails the whole list instead of matching nothing. For actors
// the form decides: "gone_actor" in the facet test is accepted although no commit has it, while
// "bad-id" is refused here.
TEST_F(HistoryRail, RefusesValuesOutsideTheirField) {
    struct Case {
        CommitFilterCondition condition;
        const char* label;
    } cases[] = {
        {{{"bad-id"}, CommitFilterOperator::is_one_of, CommitFilterField::actor}, "commit actor"},
        {{{"sideways"}, CommitFilterOperator::is_one_of, CommitFilterField::surface},
         "commit surface"},
        {{{"stuff"}, CommitFilterOperator::is_none_of, CommitFilterField::action_type},
         "commit action type"},
    };
    for (const auto& c : cases) {
        auto page = list_table_commits(s.store(), table.id, {{c.condition}, {}}, 10);
        ASSERT_FALSE(page.has_value()) << c.label;
        EXPECT_EQ(page.error(), model::StorageError::invalid_value(c.label)) << c.label;
    }
    // A table id made only of spaces counts as empty and gets a different error from a malformed
    // value.
    auto blank = list_table_commits(s.store(), " ", {}, 10);
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error(), model::StorageError::empty_value("table"));
}

// The workspace list spans every table: its table facet names them, its search and time range
// narrow it, and each change links restores within its own table.
TEST_F(HistoryRail, TheWorkspaceListSpansEveryTable) {
    // The name contains both SQL LIKE wildcards, so the searches below can tell a literal match
    // from a pattern match.
    auto leads = make_table(s.store(), "Leads_%");
    ASSERT_TRUE(add_row(s.store(), leads.id, {{leads.fields[0].id, model::CellValue::text("x")}}));
    // Must be read before the restore, which moves the workspace's head to a commit of People.
    const std::string lead_row = head();
    const std::string r1 = restore(ids[1]);
    auto all = [&](WorkspaceHistoryQuery q) {
        auto page = list_workspace_commits(s.store(), q, 500);
        EXPECT_TRUE(page.has_value()) << page.error();
        return page.value_or(TableHistoryPage{});
    };
    auto page = all({});
    EXPECT_EQ(page.total, page.entries.size());
    EXPECT_EQ(page.total, 7u) << "four of People, two of Leads, the restore";
    EXPECT_EQ(entry(page, lead_row).table_id, leads.id);
    EXPECT_EQ(entry(page, r1).restored_to->id, ids[1]);
    EXPECT_EQ(entry(page, ids[3]).undone_by->id, r1);
    EXPECT_FALSE(entry(page, lead_row).undone_by) << "a restore of People leaves Leads alone";

    // Table options carry the tables' names; a ticked table that is gone is still offered.
    WorkspaceHistoryQuery ticked;
    // The table facet leaves its own condition out, so Leads still shows its 2 commits although
    // only People is ticked. People has 5: its first four and the restore.
    ticked.conditions = {
        {{table.id, "tbl_gone"}, CommitFilterOperator::is_one_of, CommitFilterField::table}};
    page = all(ticked);
    std::string tables;
    for (const auto& o : page.facets)
        if (o.field == CommitFilterField::table)
            tables += o.label + ":" + std::to_string(o.count) + " ";
    EXPECT_EQ(tables, "Deleted table:0 Leads_%:2 People:5 ");
    // The total does apply the condition, unlike the table facet's counts.
    EXPECT_EQ(page.total, 5u);

    // "e_p" would match the "eop" in "People" if "_" stood for any character; the expected 0 shows
    // that it doesn't. "s_%" finds the two commits of Leads by the end of the table's name.
    struct Case {
        const char* name;
        std::string search;
        std::size_t total;
    } searches[] = {
        {"a table's name, literally", "s_%", 2},
        {"a pattern character is no wildcard", "e_p", 0},
        {"only spaces is no search", "   ", 7},
        {"a short id", short_id(r1), 1},
    };
    for (const auto& c : searches) {
        WorkspaceHistoryQuery q;
        q.search = c.search;
        EXPECT_EQ(all(q).total, c.total) << c.name;
    }

    // Both bounds are inclusive.
    exec(s.db(), "UPDATE commits SET created_at_utc_ms = 1000 WHERE id = '" + lead_row + "'");
    WorkspaceHistoryQuery range;
    // Equal bounds make a range of one millisecond, which still has to include the commit at
    // exactly 1000. The others keep their real clock times and fall outside.
    range.since_utc_ms = 1000;
    range.until_utc_ms = 1000;
    page = all(range);
    ASSERT_EQ(page.entries.size(), 1u);
    EXPECT_EQ(page.entries[0].commit_id, lead_row);
    // A range that ends before it starts is refused, not answered with an empty page.
    range.until_utc_ms = 999;
    EXPECT_EQ(list_workspace_commits(s.store(), range, 50).error(),
              model::StorageError::invalid_value("commit time range"));
}

// A search looks in the titles the rows show as well as in the stored messages.
TEST_F(HistoryRail, ASearchFindsTheShownTitles) {
    auto record = add_row(s.store(), table.id, {{name, model::CellValue::text("d")}});
    ASSERT_TRUE(record.has_value()) << record.error();
    auto deleted = delete_rows(s.store(), table.id, {*record});
    ASSERT_TRUE(deleted.has_value()) << deleted.error();
    auto undone = revert_table_change(s.store(), table.id, deleted->commit_id, false);
    // The outcome is a variant, so the applied case is asserted before `std::get`, which throws
    // for any other alternative.
    ASSERT_TRUE(undone && std::holds_alternative<RevertApplied>(*undone));
    const std::string undo = std::get<RevertApplied>(*undone).commit_id;

    struct Case {
        const char* search;
        std::vector<std::string> found;
    } cases[] = {
        {"undid", {undo}},                             // "Undid "Rows deleted"" only
        {"rows deleted", {undo, deleted->commit_id}},  // both titles
        {"Delete rows", {undo, deleted->commit_id}},   // both messages
        {"ROWS DEL", {undo, deleted->commit_id}},      // letter case aside
        {"deleted\"", {undo}},                         // a quote of the title, literally
        {"rows_deleted", {}},                          // "_" is no wildcard
    };
    for (const auto& c : cases) {
        WorkspaceHistoryQuery q;
        q.search = c.search;
        auto page = list_workspace_commits(s.store(), q, 50);
        ASSERT_TRUE(page.has_value()) << page.error();
        std::vector<std::string> found;
        for (const auto& e : page->entries) found.push_back(e.commit_id);
        // Compares order as well as content: the undo is newer than the deletion and comes first.
        EXPECT_EQ(found, c.found) << c.search;
        EXPECT_EQ(page->total, c.found.size()) << c.search;
    }
}

// A workspace from before the list rows kept their copies, titles and each table's lineage
// (schema 66) lists the same pages once it is opened again and migrated.
TEST_F(HistoryRail, AnOlderWorkspaceListsTheSamePagesOnceMigrated) {
    const std::string r1 = restore(ids[1]);
    ASSERT_TRUE(add_row(s.store(), table.id, {{name, model::CellValue::text("d")}}));
    // c2 was already out through r1, so this lineage can't be rebuilt by simply cutting commits
    // off the end.
    restore(ids[2]);
    auto leads = make_table(s.store(), "Leads");
    auto record = add_row(s.store(), leads.id, {{leads.fields[0].id, model::CellValue::text("x")}});
    ASSERT_TRUE(record.has_value()) << record.error();
    auto deleted = delete_rows(s.store(), leads.id, {*record});
    ASSERT_TRUE(deleted.has_value()) << deleted.error();
    ASSERT_TRUE(revert_table_change(s.store(), leads.id, deleted->commit_id, false).has_value());

    auto related = [](const std::optional<RelatedCommit>& r) {
        return r ? r->id + "/" + r->short_id : std::string("-");
    };
    // Flattens a page into text, so that a single string comparison covers the total, each entry
    // with its links, and the facets with their order and counts.
    auto describe = [&](const TableHistoryPage& page) {
        std::string out = "total " + std::to_string(page.total) + "\n";
        for (const auto& e : page.entries)
            out += e.commit_id + " " + e.short_id + " " + e.actor_id + " " +
                   std::to_string(static_cast<int>(e.action_type)) + " " +
                   e.table_id.value_or("-") + " " + related(e.restored_to) + " " +
                   related(e.undone_by) + "\n";
        for (const auto& f : page.facets)
            out += std::to_string(static_cast<int>(f.field)) + ":" + f.value + ":" + f.label + ":" +
                   std::to_string(f.count) + "\n";
        return out;
    };
    // Every page of a few queries, three commits a page, through the cursors.
    auto shown = [&] {
        std::string out;
        std::vector<WorkspaceHistoryQuery> queries(4);
        queries[1].sort.field = CommitSortField::actor;
        queries[2].sort.field = CommitSortField::action_type;
        queries[2].sort.ascending = true;
        queries[3].search = "undid";
        // `q` is a copy because its cursor moves on with each page. The workspace has 11 commits,
        // seven of People and four of Leads, so an unfiltered query takes four pages: 3, 3, 3 and
        // 2.
        for (auto q : queries) {
            // Limits the walk to 20 pages, so a cursor that never runs out ends in a failed
            // comparison and not in an endless loop.
            for (int guard = 0; guard < 20; ++guard) {
                auto page = list_workspace_commits(s.store(), q, 3);
                if (!page) return "failed: " + page.error().display();
                out += describe(*page);
                if (!page->next_cursor) break;
                q.cursor = page->next_cursor;
            }
            out += "--\n";
        }
        TableHistoryQuery rail;
        rail.conditions = {
            {{"restore"}, CommitFilterOperator::is_none_of, CommitFilterField::action_type}};
        out += describe(list(rail));
        return out;
    };
    const std::string before = shown();
    const std::string titles_sql =
        "SELECT commit_id, title FROM commit_list_metadata ORDER BY append_seq";
    const auto titles = rows(s.db(), titles_sql);
    // A failed list is returned as text too, and two equal failures would pass the comparison
    // below. Finding r1 shows that real pages were captured.
    ASSERT_NE(before.find(r1), std::string::npos);

    // The captures above have to come first: this drops the lineage schema, and reopening the
    // store migrates it again.
    drop_commit_lineage_schema(s.db());
    s.reopen();
    EXPECT_EQ(one(s.db(), "PRAGMA user_version"), "67");
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(rows(s.db(), titles_sql), titles);
}

}  // namespace
}  // namespace zevadev::storage
