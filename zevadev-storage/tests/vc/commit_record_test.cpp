/*
 * Follows a commit from its JSON forms through validation into the database and back. A draft
 * becomes a checked row in prepare_commit_record; storing that row adds the commit, its list row
 * and its table scope, and moves the head of the workspace; load_commit then rebuilds the row from
 * the stored text. Each stored commit must name the current head as its parent, so the writer
 * tests build one only after the previous one is stored. Most refusal tests start from a valid row
 * and spoil as little as the case needs.
 */
#include <gtest/gtest.h>

#include <functional>

#include "commit_forms.hpp"
#include "sql.hpp"
#include "tables/table_store_fixture.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::storage {
namespace {

using model::CommitSource;
using model::StorageError;
using testing::EncryptedStore;
using testing::exec;
using testing::one;

// The smallest draft the tests use. It has no parent, which fits a workspace without commits; the
// fixture's next fills the parent in where there are some.
NewCommit new_commit(std::string id = "c_1") {
    NewCommit n;
    n.id = std::move(id);
    n.actor_id = "user_1";
    n.message = "Delete rows";
    n.scope.table_ids = {"t_1"};
    n.summary.rows_deleted = 1;
    n.created_at_utc_ms = 1000;
    return n;
}

// A prepared row that is never stored. value() throws if the preparation fails, which ends the
// test at once.
CommitRow record(std::string id = "c_1") { return prepare_commit_record(new_commit(std::move(id))).value(); }

// The exact text is compared, so key order and the explicit null note are part of the stored form,
// while an unset run_outcome or duplicates_removed leaves no key behind.
TEST(CommitForms, SummaryKeysAndOptionalMembers) {
    CommitSummary plain;
    plain.rows_added = 2;
    EXPECT_EQ(detail::commit_summary_to_json(plain),
              R"({"rows_added":2,"rows_updated":0,"rows_deleted":0,"fields_added":0,)"
              R"("fields_updated":0,"cells_updated":0,"external_calls":0,"outcomes_found":0,)"
              R"("outcomes_empty":0,"outcomes_skipped":0,"outcomes_needs_review":0,)"
              R"("outcomes_failed":0,"note":null})");
    CommitSummary full = plain;
    full.duplicates_removed = 3;
    full.run_outcome = "completed";
    full.note = "Work email|email";
    const auto text = detail::commit_summary_to_json(full);
    // When set, the two optional members stand between the last outcome counter and the note.
    EXPECT_NE(text.find(R"("outcomes_failed":0,"run_outcome":"completed","duplicates_removed":3,)"
                        R"("note":"Work email|email"})"),
              std::string::npos)
        << text;
    // Writing and reading back must give an equal summary, both with and without the optional
    // members.
    for (const auto& s : {plain, full}) {
        EXPECT_EQ(detail::parse_commit_summary_json(detail::commit_summary_to_json(s)), s);
    }
    // The legacy default: seven counters and a note.
    auto legacy = detail::parse_commit_summary_json(
        R"({"rows_added":0,"rows_updated":0,"rows_deleted":0,"fields_added":0,)"
        R"("fields_updated":0,"cells_updated":0,"external_calls":0,"note":"legacy commit"})");
    // The outcome counters are absent from this text and read as 0; an absent run_outcome stays
    // unset.
    ASSERT_TRUE(legacy.has_value());
    EXPECT_EQ(legacy->outcomes_found, 0u);
    EXPECT_EQ(legacy->run_outcome, std::nullopt);
    // The seven older counters are required, a counter can't be negative, and a run_outcome must
    // be a known one: "paused" is refused while "completed" passes.
    for (const char* bad :
         {R"({"rows_added":0})", R"({"rows_added":-1,"rows_updated":0,"rows_deleted":0,)"
                                 R"("fields_added":0,"fields_updated":0,"cells_updated":0,)"
                                 R"("external_calls":0})",
          R"({"rows_added":0,"rows_updated":0,"rows_deleted":0,"fields_added":0,)"
          R"("fields_updated":0,"cells_updated":0,"external_calls":0,"run_outcome":"paused"})"}) {
        EXPECT_EQ(detail::parse_commit_summary_json(bad), std::nullopt) << bad;
    }
}

TEST(CommitForms, ScopeKindAndSourceTexts) {
    // The members are given by position: tables, fields, record samples, job, provider.
    CommitScope scope{{"t_1"}, {}, {"r_1"}, {}, {}};
    EXPECT_EQ(detail::commit_scope_to_json(scope),
              R"({"table_ids":["t_1"],"field_ids":[],"record_sample_ids":["r_1"],)"
              R"("job_id":null,"provider_id":null})");
    // Leaving out job_id and provider_id reads the same as writing them as null.
    EXPECT_EQ(detail::parse_commit_scope_json(
                  R"({"table_ids":["t_1"],"field_ids":[],"record_sample_ids":["r_1"]})"),
              scope);
    // The result is a JSON string, so the quotation marks belong to it.
    EXPECT_EQ(detail::commit_kind_to_json(CommitKind::list_import_applied),
              "\"list_import_applied\"");
    // Besides the plain string, a kind may be stored as an object whose key is the kind.
    EXPECT_EQ(detail::parse_commit_kind_json("{\"sync_applied\":null}"), CommitKind::sync_applied);
    EXPECT_EQ(detail::parse_commit_kind_json("\"reticulated\""), std::nullopt);

    CommitSource codex{CommitSource::Kind::Agent, model::AgentProviderKind::Codex, {}};
    EXPECT_EQ(detail::commit_source_to_json(codex), R"({"agent":{"provider":"codex"}})");
    // The bare string is accepted as an agent source without details and is written back in the
    // object form, so reading and writing again can change the text.
    auto bare = detail::parse_commit_source_json("\"agent\"");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(detail::commit_source_to_json(*bare), R"({"agent":{}})");
    // An unknown provider name is dropped rather than refused, and the session id next to it
    // survives.
    auto odd = detail::parse_commit_source_json(R"({"agent":{"provider":"someone","session_id":"s1"}})");
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->provider, std::nullopt);
    EXPECT_EQ(odd->session_id, "s1");
    // Refused are a string that is no accepted source, an object without a source, one that names
    // its source twice, and a value that is neither string nor object.
    for (const char* bad : {"\"provider\"", "{}", R"({"agent":{},"agent":{}})", "[1]"}) {
        EXPECT_EQ(detail::parse_commit_source_json(bad), std::nullopt) << bad;
    }
}

TEST(CommitForms, ShortIds) {
    // The ids are drawn at random, so many draws are needed to make a letter outside the alphabet
    // likely to show. The letters i, l, o and u must not occur.
    for (int i = 0; i < 200; ++i) {
        auto id = detail::new_short_id();
        ASSERT_TRUE(detail::is_valid_short_id(id)) << id;
        EXPECT_EQ(id.find_first_of("ilou"), std::string::npos);
    }
    // A short id has exactly seven characters, and letters must be lower case.
    EXPECT_TRUE(detail::is_valid_short_id("0123456"));
    EXPECT_FALSE(detail::is_valid_short_id("012345"));
    EXPECT_FALSE(detail::is_valid_short_id("012345A"));
}

// The first failing check decides the error. The two cases with two faults each pin the order:
// schema version before blank id, and blank id before blank actor.
TEST(CommitRecord, ChecksInOrder) {
    struct Case {
        const char* name;
        std::function<void(CommitRow&)> change;
        StorageError want;
    };
    const std::string long_id(129, 'a');
    // Blank ids, actors, messages and parents are reported as empty, and malformed ones as
    // invalid. Faults inside the scope or the summary are reported for the whole group, so a blank
    // job is an invalid commit scope and not an empty value.
    const Case cases[] = {
        {"schema version", [](CommitRow& c) { c.schema_version = 1; c.id = " "; },
         StorageError::invalid_schema_version(2, 1)},
        {"blank id before blank actor", [](CommitRow& c) { c.id = " "; c.actor_id = ""; },
         StorageError::empty_value("commit id")},
        {"blank actor", [](CommitRow& c) { c.actor_id = " "; }, StorageError::empty_value("actor id")},
        {"blank message", [](CommitRow& c) { c.message = "\t"; },
         StorageError::empty_value("commit message")},
        {"id with a hyphen", [](CommitRow& c) { c.id = "a-b"; }, StorageError::invalid_value("commit")},
        {"id of 129", [&](CommitRow& c) { c.id = long_id; }, StorageError::invalid_value("commit")},
        {"actor", [](CommitRow& c) { c.actor_id = "a b"; }, StorageError::invalid_value("actor")},
        {"blank parent", [](CommitRow& c) { c.parent_id = " "; },
         StorageError::empty_value("commit parent")},
        {"parent", [](CommitRow& c) { c.parent_id = "p.q"; },
         StorageError::invalid_value("commit parent")},
        {"snapshot", [](CommitRow& c) { c.snapshot_ref = "snap-1"; },
         StorageError::invalid_value("commit snapshot")},
        {"short id", [](CommitRow& c) { c.short_id = "ABCDEFG"; },
         StorageError::invalid_value("commit short id")},
        {"message of 241 bytes", [](CommitRow& c) { c.message = std::string(241, 'm'); },
         StorageError::invalid_value("commit message")},
        {"changed object", [](CommitRow& c) { c.changed_object_ids = {"ok", ""}; },
         StorageError::invalid_value("commit changed objects")},
        {"no tables", [](CommitRow& c) { c.scope.table_ids.clear(); },
         StorageError::invalid_value("commit scope")},
        {"33 samples", [](CommitRow& c) { c.scope.record_sample_ids.assign(33, "r"); },
         StorageError::invalid_value("commit scope")},
        {"blank job", [](CommitRow& c) { c.scope.job_id = " "; },
         StorageError::invalid_value("commit scope")},
        {"note of 513 bytes", [](CommitRow& c) { c.summary.note = std::string(513, 'n'); },
         StorageError::invalid_value("commit summary")},
        {"time 0", [](CommitRow& c) { c.created_at_utc_ms = 0; },
         StorageError::invalid_value("utc timestamp millis")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new row for each case, so changes don't add up.
        CommitRow row = record();
        c.change(row);
        auto checked = validate_commit_row(row);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), c.want);
    }
    // The largest accepted sizes: 240, 512 and 32. The table above refuses each of them plus one.
    CommitRow edge = record();
    edge.message = std::string(240, 'm');
    edge.summary.note = std::string(512, 'n');
    edge.scope.record_sample_ids.assign(32, "r");
    EXPECT_TRUE(validate_commit_row(edge).has_value());
    CommitRow view = record();
    // A view change may have no tables, while the same empty list on the default manual edit is
    // refused in the table above.
    view.kind = CommitKind::view_changed;
    view.scope.table_ids.clear();
    EXPECT_TRUE(validate_commit_row(view).has_value());

    // Only parent_id is set here, so it disagrees with the empty expected parent. Preparation
    // compares the two by itself, before any database is involved.
    auto parents = new_commit();
    parents.parent_id = "c_0";
    auto mismatch = prepare_commit_record(parents);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error(), StorageError::parent_mismatch(std::nullopt, "c_0"));
}

// Holds one store per test, with helpers that build the next commit, store it and query the
// result.
class CommitWriter : public ::testing::Test {
protected:
    std::string ws() { return s.store().workspace_id(); }
    // Commits the transaction only when storing succeeded; otherwise it ends uncommitted with this
    // function. On success the value is the short id that was stored.
    std::expected<std::string, StorageError> store(const CommitRow& c) {
        auto tx = Transaction::begin_or_join(s.db()).value();
        auto stored = store_commit(s.db(), ws(), c);
        if (stored) {
            EXPECT_TRUE(tx.commit().has_value());
        }
        return stored;
    }
    // Reads the head at the moment of the call. Two rows built before either is stored would name
    // the same parent, and the second would then be refused.
    CommitRow next(std::string id) {
        auto n = new_commit(std::move(id));
        n.parent_id = read_head_commit(s.db(), ws()).value();
        n.expected_parent_id = n.parent_id;
        return prepare_commit_record(std::move(n)).value();
    }
    std::string q(const std::string& sql) { return one(s.db(), sql); }
    EncryptedStore s;
};

TEST_F(CommitWriter, StoresTheRowItsListRowAndTheHead) {
    auto first = next("c_first");
    // Given out of order and with a duplicate, to show that the scope table holds one row per
    // table: t_a and t_b.
    first.scope.table_ids = {"t_b", "t_a", "t_b"};
    first.scope.provider_id = "prov_1";
    ASSERT_EQ(store(first).value(), first.short_id);
    EXPECT_EQ(q("SELECT schema_version FROM commits WHERE id = 'c_first'"), "2");
    // The comparison yields 1 when the list row's append_seq is the rowid of its commit. The list
    // depends on this number to put commits with equal sort values in order.
    EXPECT_EQ(q("SELECT m.append_seq = c.rowid FROM commits c JOIN commit_list_metadata m ON "
                "m.commit_id = c.id WHERE c.id = 'c_first'"),
              "1");
    EXPECT_EQ(q("SELECT kind || ':' || provider_id || ':' || durability_tier FROM "
                "commit_list_metadata WHERE commit_id = 'c_first'"),
              "manual_edit_batch:prov_1:primary");
    EXPECT_EQ(q("SELECT group_concat(table_id) FROM (SELECT table_id FROM commit_table_scope "
                "WHERE commit_id = 'c_first' ORDER BY table_id)"),
              "t_a,t_b");
    // The head takes its time from the commit, 1000 in the draft, and not from the clock.
    EXPECT_EQ(q("SELECT head_commit_id || ':' || updated_at_utc_ms FROM project_commit_heads"),
              "c_first:1000");

    // Both commits carry a job id, but only the list import copies it to list_import_job_id; the
    // plain import leaves that column NULL.
    auto list = next("c_list");
    list.kind = CommitKind::list_import_applied;
    list.scope.job_id = "job_1";
    ASSERT_TRUE(store(list).has_value());
    auto import = next("c_import");
    import.kind = CommitKind::import_applied;
    import.scope.job_id = "job_2";
    ASSERT_TRUE(store(import).has_value());
    EXPECT_EQ(q("SELECT group_concat(id || '=' || COALESCE(list_import_job_id, 'NULL')) FROM "
                "(SELECT id, list_import_job_id FROM commits WHERE id IN ('c_list', 'c_import') "
                "ORDER BY rowid)"),
              "c_list=job_1,c_import=NULL");

    auto view = next("c_view");
    view.kind = CommitKind::view_changed;
    view.message = "Create view";
    // With no tables the commit is still stored and gets no scope rows.
    view.scope.table_ids.clear();
    ASSERT_TRUE(store(view).has_value());
    EXPECT_EQ(q("SELECT count(*) FROM commit_table_scope WHERE commit_id = 'c_view'"), "0");
}

// The two commits stored first give the counts and the head that must be unchanged after the
// refusals.
TEST_F(CommitWriter, RefusalsWriteNothing) {
    ASSERT_TRUE(store(next("c_1")).has_value());
    ASSERT_TRUE(store(next("c_2")).has_value());
    struct Case {
        const char* name;
        // Called inside the loop, so the row is built on the head as it is when its case runs.
        std::function<CommitRow()> make;
        std::string workspace;
        StorageError want;
    };
    const Case cases[] = {
        {"blank workspace", [&] { return next("x_1"); }, "  ", StorageError::empty_value("project")},
        {"layout only",
         [&] {
             // This row is well formed: it is the view kind together with a message about layout
             // that gets it refused. "Create view" with the same kind is stored in the test above.
             auto c = next("x_2");
             c.kind = CommitKind::view_changed;
             c.message = "Resize column";
             return c;
         },
         ws(), StorageError::invalid_value("commit")},
        {"stale parent",
         [&] {
             auto c = next("x_3");
             // Both members are changed alike, so they agree with each other and only the
             // comparison with the real head, c_2, can refuse the row.
             c.parent_id = c.expected_parent_id = "c_1";
             return c;
         },
         ws(), StorageError::parent_mismatch("c_2", "c_1")},
        {"first commit naming a parent in a new workspace",
         [&] {
             // The row names this workspace's head as its parent, but it is stored under a
             // workspace that has no commits, where the parent must be unset.
             auto c = next("x_4");
             return c;
         },
         "ws_other", StorageError::parent_mismatch(std::nullopt, "c_2")},
        {"unchecked record",
         [&] {
             // The message is made too long after preparation, so the refusal shows that storing
             // validates the row again.
             auto c = next("x_5");
             c.message = std::string(241, 'm');
             return c;
         },
         ws(), StorageError::invalid_value("commit message")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = store_commit(s.db(), c.workspace, c.make());
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.want);
    }
    // No refused commit left a row in either table, and the head still points to the last stored
    // one.
    EXPECT_EQ(q("SELECT count(*) FROM commits"), "2");
    EXPECT_EQ(q("SELECT count(*) FROM commit_list_metadata"), "2");
    EXPECT_EQ(q("SELECT head_commit_id FROM project_commit_heads"), "c_2");
}

// Short ids collide by chance; the writer draws again and hands back the stored one.
TEST_F(CommitWriter, ShortIdCollisionsAreRetriedAndReported) {
    auto first = next("c_1");
    ASSERT_TRUE(store(first).has_value());
    auto second = next("c_2");
    // Forces the collision that would otherwise happen only by chance.
    second.short_id = first.short_id;
    auto tx = Transaction::begin_or_join(s.db()).value();
    // Called directly rather than through the store helper, because write_commit puts the newly
    // drawn short id into the row it is given, and the helper takes a const row.
    ASSERT_TRUE(write_commit(s.db(), ws(), second).has_value());
    ASSERT_TRUE(tx.commit().has_value());
    EXPECT_NE(second.short_id, first.short_id);
    // The id in the caller's row and the one in the table must be the same, or the caller would go
    // on to show an id that finds nothing.
    EXPECT_EQ(q("SELECT short_id FROM commits WHERE id = 'c_2'"), second.short_id);

    // Every drawn id taken: a unique index on short ids alone stands in for a full alphabet.
    exec(s.db(), "CREATE TEMP TRIGGER every_short_id_taken BEFORE INSERT ON commits BEGIN "
                 "SELECT RAISE(ABORT, 'UNIQUE constraint failed: commits.workspace_id, "
                 "commits.short_id'); END");
    // The trigger fails each insert with the text SQLite gives for a duplicate short id in a
    // workspace, so each new draw collides too. The writer must give up after some attempts with a
    // storage error and not loop.
    auto third = next("c_3");
    auto failed = store(third);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), model::StorageErrorKind::StorageFailed);
    // Removed so that the next insert fails on the table's own constraint.
    exec(s.db(), "DROP TRIGGER every_short_id_taken");
    // Another constraint is not retried.
    auto again = next("c_1");
    // The id c_1 is taken, and a new short id could not help, so the error comes back as a storage
    // failure.
    auto duplicate = store(again);
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error().kind(), model::StorageErrorKind::StorageFailed);
}

TEST_F(CommitWriter, LoadReadsBackWhatWasStored) {
    // Sets the members that are stored as JSON or may be absent, since these are the ones a round
    // trip could lose.
    auto c = next("c_1");
    c.summary.note = "Status|single_select";
    c.summary.run_outcome = "completed";
    c.scope.job_id = "job_1";
    c.source = CommitSource{CommitSource::Kind::Agent, model::AgentProviderKind::Codex, "s_1"};
    c.changed_object_ids = {"t_1", "f_1"};
    ASSERT_TRUE(store(c).has_value());
    auto loaded = load_commit(s.db(), "c_1");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    // Two layers are unwrapped: the outer one holds a failure, the inner one is empty when no
    // commit has the id.
    const CommitRow& got = **loaded;
    EXPECT_EQ(got.short_id, c.short_id);
    EXPECT_EQ(got.summary, c.summary);
    EXPECT_EQ(got.scope, c.scope);
    EXPECT_EQ(got.source, c.source);
    EXPECT_EQ(got.changed_object_ids, c.changed_object_ids);
    EXPECT_EQ(got.message, c.message);

    // An unknown id is a successful, empty answer, while a blank id is an error.
    EXPECT_EQ(load_commit(s.db(), "c_none").value(), std::nullopt);
    EXPECT_EQ(load_commit(s.db(), "  ").error(), StorageError::empty_value("commit"));
    struct Case {
        const char* name;
        const char* update;
        StorageError want;
    };
    // Each entry is the SET part of an UPDATE that spoils one column of the stored commit.
    const Case cases[] = {
        {"schema version 1", "schema_version = 1", StorageError::invalid_schema_version(2, 1)},
        {"no short id", "short_id = NULL", StorageError::storage_failed()},
        {"unknown kind", "kind_json = '\"reticulated\"'", StorageError::storage_failed()},
        {"unreadable source", "source_json = '\"provider\"'", StorageError::storage_failed()},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The savepoint limits the damage to one case, so the next one starts from the intact row
        // again.
        exec(s.db(), "SAVEPOINT k; UPDATE commits SET " + std::string(k.update) +
                         " WHERE id = 'c_1'");
        auto bad = load_commit(s.db(), "c_1");
        // ROLLBACK TO undoes the update but keeps the savepoint open; RELEASE then closes it. Both
        // run before the assertions, so a failing one doesn't leave the savepoint behind.
        exec(s.db(), "ROLLBACK TO k; RELEASE k");
        ASSERT_FALSE(bad.has_value());
        // Only the kind is compared for each case. The full error is compared for the schema
        // version alone, where the two numbers matter.
        EXPECT_EQ(bad.error().kind(), k.want.kind());
        if (k.want.kind() == model::StorageErrorKind::InvalidSchemaVersion) {
            EXPECT_EQ(bad.error(), k.want);
        }
    }
}

// A newer results commit of a job that covers the sampled records of an older one leaves the
// older one in the history as machinery.
TEST_F(CommitWriter, NewerJobResultsDemoteTheOlderOnes) {
    // Builds a results commit on the current head; only the id, the samples and the job differ
    // between the calls.
    auto results = [&](std::string id, std::vector<std::string> samples, std::string job) {
        auto c = next(std::move(id));
        c.kind = CommitKind::provider_results_applied;
        c.message = "Enrich email (LeadMagic)";
        c.scope.job_id = std::move(job);
        c.scope.record_sample_ids = std::move(samples);
        return c;
    };
    // c_4 samples r_1 and r_2 for job_a, which covers c_1 with r_1 and c_3 with r_2, so both
    // become machinery. c_2 belongs to job_b and stays primary. The calls are nested so that each
    // commit is built after the one before it has become the head.
    ASSERT_TRUE(store(results("c_1", {"r_1"}, "job_a")).has_value());
    ASSERT_TRUE(store(results("c_2", {"r_9"}, "job_b")).has_value());
    ASSERT_TRUE(store(results("c_3", {"r_2"}, "job_a")).has_value());
    ASSERT_TRUE(store(results("c_4", {"r_1", "r_2"}, "job_a")).has_value());
    // Reads the tiers in the order of appending. The older commits keep their rows; only their
    // tier has changed.
    EXPECT_EQ(q("SELECT group_concat(commit_id || ':' || durability_tier) FROM (SELECT * FROM "
                "commit_list_metadata ORDER BY append_seq)"),
              "c_1:machinery,c_2:primary,c_3:machinery,c_4:primary");
}

}  // namespace
}  // namespace zevadev::storage
