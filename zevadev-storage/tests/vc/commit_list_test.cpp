/*
 * Runs listing, searching, filtering, counting and paging of commits against a real store, and
 * ends with the lookup of records held by enrichment runs. The fixture appends commits one at a
 * time: each takes the current head as its parent and a time one later than the last, so insertion
 * order is also time order. Most tests then compare a page as a comma-joined string of ids, newest
 * first unless the filter sorts otherwise. Creating a table also appends a commit, which the
 * expected lists have to include.
 */
#include "zevadev/storage/tables/enrichment_holds.hpp"
#include "zevadev/storage/vc/commit_list.hpp"
#include "zevadev/storage/vc/history_rail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "commit_forms.hpp"
#include "tables/table_store_fixture.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/transaction.hpp"

namespace zevadev::storage {
namespace {

using model::StorageError;
using testing::EncryptedStore;
using testing::exec;
using K = CommitKind;

// Input for one commit. The defaults already make a valid, listed commit, so a test names only the
// members it is about.
struct Spec {
    std::string id;
    K kind = K::manual_edit_batch;
    std::string message = "Delete rows";
    std::string actor = "u_1";
    std::vector<std::string> tables = {"t_1"};
    std::optional<std::string> provider = std::nullopt;
    std::optional<std::string> note = std::nullopt;
    model::CommitSource source = {};
};

// GoogleTest builds a new fixture object for each test, so no commits or clock values carry over
// between tests.
class CommitList : public ::testing::Test {
protected:
    std::string ws() { return s.store().workspace_id(); }
    // Prepares and stores one commit on top of the current head. An ASSERT in here returns from
    // this helper only, not from the calling test, and leaves the transaction uncommitted.
    void add(const Spec& spec) {
        NewCommit n;
        n.id = spec.id;
        n.actor_id = spec.actor;
        n.message = spec.message;
        n.kind = spec.kind;
        n.scope.table_ids = spec.tables;
        n.scope.provider_id = spec.provider;
        n.summary.rows_deleted = 1;
        n.summary.note = spec.note;
        n.source = spec.source;
        // Incremented before use, so the first commit of a test gets 1001 and no two added commits
        // share a time. The time range case counts on these numbers.
        n.created_at_utc_ms = ++clock;
        n.parent_id = read_head_commit(s.db(), ws()).value();
        // Both parent members must agree, and both must name the head, or the commit is refused as
        // a parent mismatch.
        n.expected_parent_id = n.parent_id;
        auto row = prepare_commit_record(std::move(n));
        ASSERT_TRUE(row.has_value()) << row.error();
        auto tx = Transaction::begin_or_join(s.db()).value();
        auto stored = store_commit(s.db(), ws(), *row);
        ASSERT_TRUE(stored.has_value()) << stored.error();
        ASSERT_TRUE(tx.commit().has_value());
    }
    // Returns an empty page after recording a failure, so callers can go on to compare ids without
    // unwrapping an error.
    CommitListPage page(CommitListFilter f = {}, std::size_t limit = 100,
                        std::optional<std::string> cursor = {}) {
        auto p = list_commits(s.store(), ws(), limit, std::move(cursor), std::move(f));
        EXPECT_TRUE(p.has_value()) << p.error();
        return p.value_or(CommitListPage{});
    }
    // Ids are joined by bare commas. The facet test counts these commas to get the number of
    // commits.
    std::string ids(const CommitListPage& p) {
        std::string out;
        for (const auto& e : p.entries) out += (out.empty() ? "" : ",") + e.id;
        return out;
    }
    EncryptedStore s;
    std::int64_t clock = 1000;
};

// Three outcomes are told apart: a and b are listed by default, the renamed column needs
// include_minor, and the sync commit stays out even then.
TEST_F(CommitList, TiersAndOrder) {
    add({.id = "a"});
    add({.id = "minor", .kind = K::field_renamed, .message = "Rename column"});
    add({.id = "synced", .kind = K::sync_applied, .message = "Sync"});
    add({.id = "b", .kind = K::import_applied, .message = "Import CSV"});
    EXPECT_EQ(ids(page()), "b,a");
    CommitListFilter minor;
    minor.include_minor = true;
    EXPECT_EQ(ids(page(minor)), "b,minor,a");
    minor.ascending = true;
    EXPECT_EQ(ids(page(minor)), "a,minor,b");
    // A commit without a list row is not listed.
    exec(s.db(), "DELETE FROM commit_list_metadata WHERE commit_id = 'a'");
    EXPECT_EQ(ids(page()), "b");

    // Copied rather than bound to a reference, because the page it comes from is a temporary that
    // dies at the end of the statement.
    const auto entry = page().entries.at(0);
    EXPECT_EQ(entry.kind, K::import_applied);
    EXPECT_EQ(entry.scope.table_ids, std::vector<std::string>{"t_1"});
    EXPECT_EQ(entry.summary.rows_deleted, 1u);
    EXPECT_EQ(entry.short_id.size(), 7u);
}

TEST_F(CommitList, SearchMatchesItsTextLiterally) {
    auto table = testing::make_table(s.store(), "Leads");
    // Creating the table appended a commit of its own. Its id is kept because a search for the
    // table's name finds that commit as well.
    const auto created = read_head_commit(s.db(), ws()).value().value();
    add({.id = "c500", .message = "Got 500"});
    add({.id = "c50p", .message = "Got 50%"});
    add({.id = "cus", .message = "a_b"});
    add({.id = "cux", .message = "axb"});
    add({.id = "cbs", .message = "back\\slash"});
    add({.id = "cnote", .message = "Edit", .note = "Price|number"});
    add({.id = "cprov", .message = "Edit", .provider = "hunter_io"});
    add({.id = "ctable", .message = "Edit", .tables = {table.id}});
    struct Case {
        std::string search;
        std::string want;
    };
    // Message, note, provider and table name are searched, without regard to case. "_" finds cprov
    // through "hunter_io"; the default actor u_1 and table t_1 also hold an underscore, yet their
    // commits don't show up, so those ids are not searched. " Got 5 " is trimmed first, otherwise
    // its last space would match neither "Got 50%" nor "Got 500".
    const Case cases[] = {
        {"50%", "c50p"},     {"_", "cprov,cus"},
        {"\\", "cbs"},       {"PRICE", "cnote"},
        {"hunter", "cprov"}, {"eads", "ctable," + created},
        {" Got 5 ", "c50p,c500"},
    };
    for (const auto& c : cases) {
        CommitListFilter f;
        f.search = c.search;
        EXPECT_EQ(ids(page(f)), c.want) << c.search;
    }
    // The last entry is the oldest commit, the one that created the table. Five characters from
    // the middle of its short id must find it, so a match need not start at the beginning.
    const auto short_id = page().entries.back().short_id;
    CommitListFilter by_short;
    by_short.search = short_id.substr(1, 5);
    // Only containment is checked: short ids are drawn at random, so another one may hold the same
    // five characters.
    EXPECT_NE(ids(page(by_short)).find(page().entries.back().id), std::string::npos);
}

TEST_F(CommitList, FacetsAndConditions) {
    using model::CommitSource;
    // These six commits get the times 1001 to 1006 in this order. A created table counts as a fork
    // only when its message starts with "Forked from", and an added field counts as an enrichment
    // only when it names a provider; notfork and plainfield are the near misses.
    add({.id = "fork", .kind = K::table_created, .message = "Forked from People"});
    add({.id = "notfork", .kind = K::table_created, .message = "A Forked from People"});
    add({.id = "enriched", .kind = K::field_added, .message = "Add column", .provider = "p_1"});
    add({.id = "plainfield", .kind = K::field_added, .message = "Add column"});
    add({.id = "agent", .actor = "u_2", .tables = {"t_2"},
         .source = CommitSource{CommitSource::Kind::Agent, model::AgentProviderKind::Codex, {}}});
    // Touches two tables, which tells the table cases apart: asking for t_2 includes it, while
    // excluding t_1 drops it although t_2 would remain.
    add({.id = "api", .actor = "u_3", .tables = {"t_1", "t_2"},
         .source = CommitSource{CommitSource::Kind::Api, {}, {}}});
    using Op = CommitFilterOperator;
    using F = CommitFilterField;
    struct Case {
        const char* name;
        std::function<void(CommitListFilter&)> set;
        std::string want;
    };
    // Conditions on the same facet are joined by "and": {u_1, u_2} and {u_2, u_3} leave only u_2,
    // hence the agent commit. Excluding a provider keeps commits that have none. Excluding the
    // desktop surface leaves just agent and api, so a commit with a default source counts as
    // desktop.
    const Case cases[] = {
        {"fork type", [](auto& f) { f.action_types = {CommitActionType::fork}; }, "fork"},
        {"schema type", [](auto& f) { f.action_types = {CommitActionType::table_schema}; },
         "plainfield,notfork"},
        {"enrichment type", [](auto& f) { f.action_types = {CommitActionType::enrichment}; },
         "enriched"},
        {"provider list", [](auto& f) { f.provider_ids = {"p_1"}; }, "enriched"},
        {"negated provider keeps commits without one",
         [](auto& f) { f.conditions = {{{"p_1"}, Op::is_none_of, F::enrichment}}; },
         "api,agent,plainfield,notfork,fork"},
        {"two conditions on one facet both hold",
         [](auto& f) {
             f.conditions = {{{"u_1", "u_2"}, Op::is_one_of, F::actor},
                             {{"u_2", "u_3"}, Op::is_one_of, F::actor}};
         },
         "agent"},
        {"surface", [](auto& f) { f.surfaces = {CommitSurface::agent, CommitSurface::api}; },
         "api,agent"},
        {"surface condition",
         [](auto& f) { f.conditions = {{{"desktop"}, Op::is_none_of, F::surface}}; }, "api,agent"},
        {"table list", [](auto& f) { f.table_ids = {"t_2"}; }, "api,agent"},
        {"table condition negated",
         [](auto& f) { f.conditions = {{{"t_1"}, Op::is_none_of, F::table}}; }, "agent"},
        {"kinds", [](auto& f) { f.kinds = {K::field_added}; }, "plainfield,enriched"},
        {"actors", [](auto& f) { f.actor_ids = {"u_3"}; }, "api"},
        {"time range",
         [](auto& f) {
             // Both ends are included: 1002 is notfork and 1003 is enriched.
             f.since_utc_ms = 1002;
             f.until_utc_ms = 1003;
         },
         "enriched,notfork"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommitListFilter f;
        c.set(f);
        EXPECT_EQ(ids(page(f)), c.want);
        // One more than the number of commas gives the number of ids, so "api,agent" is 2. This
        // holds only for a non-empty expected list: an empty one would also give 1.
        EXPECT_EQ(count_commits(s.store(), ws(), f).value(),
                  static_cast<std::uint64_t>(std::count(c.want.begin(), c.want.end(), ',') + 1));
        // One scan counts the total and every facet as a statement per facet does.
        const std::vector<F> facets = {F::actor, F::action_type, F::enrichment, F::surface,
                                       F::table};
        // The results in by_facet follow the order of the facets passed in, which is why the loop
        // below can use one index for both.
        auto together = count_commits_by_facets(s.store(), ws(), f, facets);
        ASSERT_TRUE(together.has_value()) << together.error();
        EXPECT_EQ(together->total, count_commits(s.store(), ws(), f).value());
        for (std::size_t i = 0; i < facets.size(); ++i) {
            auto alone = count_commits_by_facet(s.store(), ws(), f, facets[i]).value();
            auto both = together->by_facet[i];
            // The order of the values within a facet is not part of the comparison, so both copies
            // are sorted first.
            std::ranges::sort(alone);
            std::ranges::sort(both);
            EXPECT_EQ(both, alone) << commit_filter_field_label(facets[i]);
        }
    }
}

// Keyset pages, read one after the other, give exactly the list that one ORDER BY gives.
TEST_F(CommitList, PagesJoinUpToTheWholeList) {
    // Actors, kinds and tables repeat in cycles of five, four and three, so each sort order meets
    // many ties and page borders fall inside them.
    const char* actors[] = {"u_b", "u_a", "u_c", "u_a", "u_b"};
    const K kinds[] = {K::manual_edit_batch, K::import_applied, K::field_added, K::local_undo};
    for (int i = 0; i < 24; ++i) {
        add({.id = "c_" + std::to_string(i), .kind = kinds[i % 4],
             .actor = actors[i % 5], .tables = {i % 3 == 0 ? "t_1" : "t_2"}});
    }
    // The two tables add a commit each, and two more commits refer to them: 24 + 2 + 2 makes the
    // 28 expected below. The names start with an upper-case Z and a lower-case a, which a plain
    // byte comparison would put the other way round.
    auto t1 = testing::make_table(s.store(), "Zebra");
    const auto zebra = read_head_commit(s.db(), ws()).value().value();
    auto t2 = testing::make_table(s.store(), "apple");
    const auto apple = read_head_commit(s.db(), ws()).value().value();
    add({.id = "named_1", .tables = {t1.id}});
    add({.id = "named_2", .tables = {t2.id}});
    for (auto sort : {CommitSortField::time, CommitSortField::actor, CommitSortField::action_type,
                      CommitSortField::table}) {
        for (bool ascending : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(sort)) + (ascending ? " asc" : " desc"));
            CommitListFilter f;
            f.sort = sort;
            f.ascending = ascending;
            // The limit is far above 28, so this page is the complete list that the small pages
            // are measured against.
            const auto whole = page(f, 1000);
            ASSERT_FALSE(whole.has_more);
            ASSERT_EQ(whole.entries.size(), 28u);
            std::string joined;
            std::optional<std::string> cursor;
            int pages = 0;
            for (;;) {
                auto p = page(f, 4, cursor);
                ++pages;
                for (const auto& e : p.entries) joined += (joined.empty() ? "" : ",") + e.id;
                if (!p.has_more) {
                    // The end of the list is marked by has_more being false together with an empty
                    // cursor.
                    EXPECT_EQ(p.next_cursor, std::nullopt);
                    break;
                }
                ASSERT_TRUE(p.next_cursor.has_value());
                cursor = p.next_cursor;
                // Seven pages are expected. The bound ends the test if a cursor fails to move
                // forward, where the loop would otherwise run forever.
                ASSERT_LT(pages, 10);
            }
            EXPECT_EQ(joined, ids(whole));
            EXPECT_EQ(pages, 7) << "28 commits in pages of 4: the last full page says no more";
        }
    }
    CommitListFilter by_actor;
    by_actor.sort = CommitSortField::actor;
    by_actor.ascending = true;
    by_actor.actor_ids = {"u_a"};
    // u_a made the commits with i % 5 equal to 1 or 3, so the newest are 23, 21, 18 and 16.
    // Ascending order applies to the actor, not to commits of the same actor.
    const auto first = page(by_actor, 2);
    // Ties of the sort value list the later-appended commit first.
    EXPECT_EQ(ids(first), "c_23,c_21");
    // The border lies between two commits of the same actor, so the actor alone can't say where to
    // go on; the position of the cursor's commit within the tie counts too.
    EXPECT_EQ(ids(page(by_actor, 2, first.next_cursor)), "c_18,c_16");

    CommitListFilter by_table;
    by_table.sort = CommitSortField::table;
    by_table.ascending = true;
    // No table name sorts first (""), then "apple" before "Zebra" (names lower-cased).
    auto all = page(by_table, 1000);
    ASSERT_EQ(all.entries.size(), 28u);
    // The 24 commits on t_1 and t_2 have no table name and fill the positions 0 to 23, which
    // leaves the four named ones. Within one name the later commit comes first, so named_2 stands
    // before the commit that created its table.
    std::string last_four;
    for (std::size_t i = 24; i < 28; ++i) last_four += all.entries[i].id + " ";
    EXPECT_EQ(last_four, "named_2 " + apple + " named_1 " + zebra + " ");
}

TEST_F(CommitList, LimitsCursorsAndUnreadableRows) {
    add({.id = "a"});
    add({.id = "b"});
    // A limit of 0 still reports that more commits exist, but there is no entry from which a
    // cursor could be made.
    auto none = page({}, 0);
    EXPECT_TRUE(none.entries.empty());
    EXPECT_TRUE(none.has_more);
    EXPECT_EQ(none.next_cursor, std::nullopt);
    EXPECT_EQ(none.limit, 0u);
    // A page that is exactly full doesn't promise a further one.
    auto exact = page({}, 2);
    EXPECT_FALSE(exact.has_more);
    EXPECT_EQ(exact.next_cursor, std::nullopt);

    struct Case {
        const char* name;
        std::string workspace;
        std::optional<std::string> cursor;
        StorageError want;
    };
    // A cursor is the id of a commit. Blank, malformed and unknown cursors give three different
    // errors, and an id that exists here is unknown when asked for under another workspace.
    const Case cases[] = {
        {"blank workspace", " ", {}, StorageError::empty_value("project")},
        {"blank cursor", ws(), " ", StorageError::empty_value("commit")},
        {"cursor with a hyphen", ws(), "a-b", StorageError::invalid_value("commit")},
        {"cursor of 129", ws(), std::string(129, 'a'), StorageError::invalid_value("commit")},
        {"cursor of no commit", ws(), "zzz", StorageError::invalid_value("commit cursor")},
        {"cursor of another workspace", "ws_other", "a",
         StorageError::invalid_value("commit cursor")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = list_commits(s.store(), c.workspace, 10, c.cursor, {});
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.want);
    }
    CommitListFilter bad;
    bad.search = std::string(201, 'x');
    EXPECT_EQ(list_commits(s.store(), ws(), 10, {}, bad).error(),
              StorageError::invalid_value("commit search"));

    // The error carries the supported version first, then the one found: 2 and 65.
    exec(s.db(), "UPDATE commits SET schema_version = 65 WHERE id = 'a'");
    EXPECT_EQ(list_commits(s.store(), ws(), 10, {}, {}).error(),
              StorageError::invalid_schema_version(2, 65));
    // The version is set back to 2 so that the summary, which lacks its required counters, is what
    // fails. One such row within the page fails the whole call rather than being left out.
    exec(s.db(), "UPDATE commits SET schema_version = 2, summary_json = '{}' WHERE id = 'a'");
    EXPECT_EQ(list_commits(s.store(), ws(), 10, {}, {}).error().kind(),
              model::StorageErrorKind::StorageFailed);
    // The unreadable row is beyond a page of one.
    EXPECT_EQ(ids(page({}, 1)), "b");
}

// Records held by enrichment runs: the queued and dispatched items of active local runs.
TEST_F(CommitList, RecordsHeldByActiveRuns) {
    auto table = testing::make_table(s.store(), "People");
    const std::string field = table.fields[0].id;
    std::vector<std::string> records;
    for (int i = 0; i < 10; ++i) records.push_back(add_row(s.store(), table.id, {}).value());
    // Writes the held record ids in the order returned, each followed by a space. The text also
    // stays empty when the result covers the whole table.
    auto held = [&]() {
        auto got = active_enrichment_records(s.store(), table.id);
        EXPECT_TRUE(got.has_value()) << got.error();
        std::string out;
        if (got && !got->whole_table)
            for (const auto& id : got->record_ids) out += id + " ";
        return out;
    };
    EXPECT_EQ(held(), "");
    // Inserts the queue row directly, so a run can be put into any status without being executed.
    // Only a succeeded run gets a finish time.
    auto run = [&](const std::string& id, const std::string& status) {
        const bool finished = status == "succeeded";
        exec(s.db(),
             "INSERT INTO run_job_queue (run_id, workspace_id, table_id, field_id, "
             "request_fingerprint, snapshot_fingerprint, run_mode, force, total_items, status, "
             "created_at_utc_ms, updated_at_utc_ms, finished_at_utc_ms) VALUES ('" + id + "', '" +
                 ws() + "', '" + table.id + "', '" + field + "', 'f', 'f', 'all', 0, 1, '" +
                 status + "', 1, 1, " + (finished ? "1" : "NULL") + ")");
    };
    // The ordinal is also the index into records, so it must stay below 10. Queued and skipped
    // items have attempt generation 0, the others 1.
    auto item = [&](const std::string& run_id, int ordinal, const std::string& status) {
        exec(s.db(), "INSERT INTO run_job_queue_items (run_id, ordinal, record_id, "
                     "input_fingerprint, attempt_generation, status, created_at_utc_ms, "
                     "updated_at_utc_ms) VALUES ('" + run_id + "', " + std::to_string(ordinal) +
                         ", '" + records[static_cast<std::size_t>(ordinal)] + "', 'f', " +
                         (status == "queued" || status == "skipped" ? "0" : "1") + ", '" +
                         status + "', 1, 1)");
    };
    run("done", "succeeded");
    item("done", 9, "succeeded");
    run("live", "planned");
    const char* statuses[] = {"queued", "dispatched", "failed", "skipped"};
    // Records 0 to 3 get one status each, in the order of the array; only the first two statuses
    // hold a record.
    for (int i = 0; i < 4; ++i) item("live", i, statuses[i]);
    std::vector<std::string> want{records[0], records[1]};
    // Record ids are generated, so creation order need not be sorted order, and the lookup is
    // expected to return them sorted.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(held(), want[0] + " " + want[1] + " ");
}

}  // namespace
}  // namespace zevadev::storage
