/*
 * Exercises the auto-run storage functions against a SQL database and checks both what they return
 * and the rows they leave behind. Each fixture test starts from one active grant of generation 4
 * for the field f_enr, then plants events and batches directly through SQL, so a state can be set
 * up without first running the code that leads to it. The grant limits rows per day and carries
 * the state, events wait in a queue until a batch takes them, and a batch's outcome removes or
 * keeps its events and may change the grant. The remaining tests cover refusal codes, audit rows
 * and the hashes that reveal a changed view or field.
 */
#include "zevadev/storage/enrichment/auto_run.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/storage/tables/fields.hpp"

#include "../integration/run_queue_fixture.hpp"

namespace zevadev::storage {
namespace {

using model::StorageError;
using testing::exec;
using testing::one;
using testing::RunStore;
namespace o = auto_run_outcome;

// A reservation day is the time divided by this length, rounded down, so 4 * kDay is the first
// millisecond of day 4.
constexpr std::int64_t kDay = kAutoRunDayMs;

class AutoRun : public ::testing::Test {
protected:
    // The view id is read from the store and not written as a constant, because the hash tests
    // look that view up again. The columns rows_today, reservation_day and pending_event_count are
    // left to the schema, and tests that depend on them set them first. The 64 letters have the
    // length of a SHA-256 digest in hex but are no real hash, so a test that compares hashes must
    // store computed ones first.
    AutoRun() {
        view_ = one(r.db(), "SELECT id FROM local_table_views WHERE table_id = '" + r.table_id() + "' LIMIT 1");
        exec(r.db(), "INSERT INTO table_auto_run_grants (table_id, workspace_id, grant_id, generation, view_id, "
                     "field_ids_json, max_rows_per_batch, max_credits_per_batch, max_rows_per_day, "
                     "max_credits_per_day, expires_at_utc_ms, state, view_filter_hash, field_config_hashes_json, "
                     "enabled_by, enabled_at_utc_ms) VALUES ('" + r.table_id() + "', '" + r.ws() + "', 'grant_1', 4, '" +
                         view_ + "', '[\"f_enr\"]', 10, 100, 500, 1000, 9999999999999, 'active', '" +
                         std::string(64, 'a') + "', '{}', 'user_1', 1)");
    }
    // The insert names no columns, so the values must stay in the table's column order. Generation
    // is fixed at 4 to match the grant, and an empty batch id becomes SQL NULL, which marks an
    // event that no batch has taken yet.
    void event(const std::string& field, const std::string& record, std::int64_t at,
               const std::string& source = "grant", const std::string& batch = "") {
        exec(r.db(), "INSERT INTO table_auto_run_events VALUES ('" + r.table_id() + "', '" + field + "', '" + record +
                         "', 4, '" + source + "', " + (batch.empty() ? "NULL" : "'" + batch + "'") + ", " +
                         std::to_string(at) + ")");
    }
    // Only a dispatched batch gets a run id. The record list is always rec_0, whichever events a
    // test links to the batch; BatchOutcomes sees rec_1 removed as well, so events are found by
    // their batch id and not through this list.
    void batch(const std::string& id, const std::string& state, int generation = 4,
               const std::string& source = "grant") {
        exec(r.db(), "INSERT INTO table_auto_run_batches VALUES ('" + id + "', '" + r.table_id() + "', 'f_enr', " +
                         std::to_string(generation) + ", '" + source + "', '[\"rec_0\"]', '" + state + "', NULL, " +
                         (state == "dispatched" ? "'run_x'" : "NULL") + ", 1, 1)");
    }
    // There is no WHERE clause, so this relies on the store holding a single grant. It hands back
    // one value, which is why callers join several columns into one string.
    std::string grant(const std::string& columns) {
        return one(r.db(), "SELECT " + columns + " FROM table_auto_run_grants");
    }
    RunStore r;
    std::string view_;
};

// The loader has three answers: an error, success without a grant, and success with one. That is
// why the checks test both g and *g before reading a member.
TEST_F(AutoRun, GrantLoadsWithItsStateAndFields) {
    auto g = load_auto_run_grant(r.store(), r.table_id());
    ASSERT_TRUE(g && *g);
    EXPECT_EQ((*g)->generation, 4);
    EXPECT_EQ((*g)->field_ids, std::vector<std::string>{"f_enr"});
    // A default-constructed state stands for 'active' without a reason, the state the fixture
    // inserted.
    EXPECT_EQ((*g)->state, AutoRunState{});
    EXPECT_EQ((*g)->max_rows_per_day, 500u);

    // An empty field list is valid and loads as such, and the reason column becomes part of the
    // state value.
    exec(r.db(), "UPDATE table_auto_run_grants SET field_ids_json = '[]', state = 'refused', refusal_reason = 'no_key'");
    g = load_auto_run_grant(r.store(), r.table_id());
    ASSERT_TRUE(g && *g);
    EXPECT_TRUE((*g)->field_ids.empty());
    EXPECT_EQ((*g)->state, (AutoRunState{AutoRunStateKind::refused, "no_key"}));

    // This is well-formed JSON, but its element is a number where a field id string is expected,
    // so the load fails instead of skipping the element.
    exec(r.db(), "UPDATE table_auto_run_grants SET field_ids_json = '[1]'");
    EXPECT_EQ(load_auto_run_grant(r.store(), r.table_id()).error(), StorageError::invalid_value("auto-run fields"));
    EXPECT_EQ(load_auto_run_grant(r.store(), "t-1").error(), StorageError::invalid_value("table"));
    // A well-formed id that has no grant is not an error, unlike the malformed id above; the
    // result is present but empty.
    EXPECT_FALSE(*load_auto_run_grant(r.store(), "tbl_none"));
}

// The rows handed out are the smaller of the request and what is left of the day's limit.
// Reserving does not raise rows_today: the row with 480 used gets 20 and still shows 480
// afterwards, so the count has to be advanced elsewhere.
TEST_F(AutoRun, DailyReservation) {
    struct Case {
        const char* name;
        std::int64_t rows_today;
        std::int64_t reservation_day;
        std::string state_before;
        std::uint32_t requested;
        std::uint32_t max_per_day;
        std::int64_t now;
        AutoRunReservation expected;
        std::string grant_after;  // rows_today,reservation_day,state
    };
    // In the first row the stored day 3 is behind day 4, so the count goes back to 0 and the
    // paused grant becomes active before the 50 are granted. With 480 of 500 used, a request for
    // 50 gets 20. In the last row 300 - 500 is negative, which must come out as nothing left and
    // not as a huge unsigned number.
    const std::vector<Case> cases = {
        {"new day resets and resumes", 500, 3, "paused_until_reset", 50, 500, 4 * kDay, {true, 50}, "0,4,active"},
        {"last millisecond of day 0", 10, 0, "active", 50, 500, kDay - 1, {true, 50}, "10,0,active"},
        {"first millisecond of day 1", 10, 0, "active", 50, 500, kDay, {true, 50}, "0,1,active"},
        {"fewer left than asked", 480, 4, "active", 50, 500, 4 * kDay, {true, 20}, "480,4,active"},
        {"day used up", 500, 4, "active", 50, 500, 4 * kDay, {false, 0}, "500,4,paused_until_reset"},
        {"limit lowered below the rows used", 500, 4, "active", 50, 300, 4 * kDay, {false, 0},
         "500,4,paused_until_reset"},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same grant row, so no case depends on what the one before it
        // left.
        exec(r.db(), "UPDATE table_auto_run_grants SET rows_today = " + std::to_string(c.rows_today) +
                         ", reservation_day = " + std::to_string(c.reservation_day) + ", state = '" + c.state_before +
                         "'");
        // The daily limit is taken from the argument and not from the grant row: the last case
        // passes 300 while the row still stores 500.
        auto got = reserve_auto_run_rows(r.db(), r.table_id(), c.requested, c.max_per_day, c.now);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
        EXPECT_EQ(grant("rows_today || ',' || reservation_day || ',' || state"), c.grant_after) << c.name;
    }
    // A refused grant is different from a paused one: even on a later day the call fails, and
    // neither the count of 7 nor the state is reset.
    exec(r.db(), "UPDATE table_auto_run_grants SET state = 'refused', refusal_reason = 'no_key', rows_today = 7");
    auto refused = reserve_auto_run_rows(r.db(), r.table_id(), 5, 500, 9 * kDay);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), model::StorageErrorKind::StorageFailed);
    EXPECT_EQ(grant("rows_today || ',' || state"), "7,refused");
    EXPECT_FALSE(reserve_auto_run_rows(r.db(), "tbl_none", 5, 500, kDay));
}

// Events are served oldest first, but an event is held back while the same record still has one
// waiting for an upstream column. Here rec_2 is the oldest for f_enr yet is already in a batch,
// and rec_0 waits for f_up, so rec_1 at 300 is next.
TEST_F(AutoRun, NextEventWaitsForUpstreamColumns) {
    event("f_enr", "rec_1", 300);
    event("f_enr", "rec_0", 200, "import:list_1");
    event("f_up", "rec_0", 100);  // older, of an upstream column
    event("f_enr", "rec_2", 50, "grant", "b_taken");
    auto next = next_auto_run_event(r.db(), r.table_id(), "f_enr", true, R"(["f_up"])");
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->record_id, "rec_1");
    // Without upstream columns nothing holds rec_0 back, and its time of 200 puts it before rec_1.
    next = next_auto_run_event(r.db(), r.table_id(), "f_enr", true, "[]");
    EXPECT_EQ((*next)->record_id, "rec_0");
    EXPECT_EQ((*next)->source, "import:list_1");
    // Only the flag differs from the first call, and it is enough to turn the answer rec_1 into no
    // event at all.
    next = next_auto_run_event(r.db(), r.table_id(), "f_enr", false, R"(["f_up"])");
    EXPECT_FALSE(*next);
    // The fields are distinct: f_enr has two events with the source 'grant' but is listed once.
    // The event already taken by a batch does not get in the way.
    EXPECT_EQ(*auto_run_source_fields(r.store(), r.table_id(), "grant"), (std::vector<std::string>{"f_enr", "f_up"}));
    EXPECT_EQ(*auto_run_source_fields(r.store(), r.table_id(), "import:list_1"), std::vector<std::string>{"f_enr"});
}

TEST_F(AutoRun, DispatchAndClearingTheQueue) {
    batch("b_pending", "pending");
    batch("b_out", "dispatched");
    event("f_enr", "rec_0", 10, "grant", "b_pending");
    event("f_enr", "rec_1", 10, "grant", "b_out");
    event("f_enr", "rec_2", 10, "import:list_1");
    exec(r.db(), "UPDATE table_auto_run_grants SET pending_event_count = 3");

    // Dispatching works from 'pending' only, so repeating the call for the same batch is an error
    // and cannot attach a second run.
    EXPECT_TRUE(mark_auto_run_batch_dispatched(r.store(), "b_pending", "run_1"));
    EXPECT_EQ(mark_auto_run_batch_dispatched(r.store(), "b_pending", "run_1").error(),
              StorageError::invalid_value("auto-run batch"));
    // The batch b_out is already dispatched and would be refused too; getting the run error shows
    // that the run id is checked first.
    EXPECT_EQ(mark_auto_run_batch_dispatched(r.store(), "b_out", "run-1").error(), StorageError::invalid_value("run"));
    // Puts the batch back to pending, so that clearing the queue meets one waiting batch and one
    // that is already out.
    exec(r.db(), "UPDATE table_auto_run_batches SET state = 'pending', run_id = NULL WHERE batch_id = 'b_pending'");

    // Clearing stops waiting batches and deletes their events together with those no batch has
    // taken. The dispatched batch keeps its state and its event rec_1, since its outcome can still
    // be recorded. The pending count goes from 3 to 0 even though the row for rec_1 remains.
    ASSERT_TRUE(clear_auto_run_queue(r.db(), r.table_id(), 500));
    // The inner select fixes the order in which group_concat sees the rows; without it the joined
    // text could vary.
    EXPECT_EQ(one(r.db(), "SELECT group_concat(batch_id || ':' || state, ' ') FROM (SELECT * FROM "
                          "table_auto_run_batches ORDER BY batch_id)"),
              "b_out:dispatched b_pending:stopped");
    EXPECT_EQ(one(r.db(), "SELECT group_concat(record_id) FROM table_auto_run_events"), "rec_1");
    EXPECT_EQ(grant("pending_event_count"), "0");
    // The caller gives no reason; the function itself writes dependency_cycle. The returned 1
    // matches the single grant row.
    EXPECT_EQ(*refuse_auto_run_grant(r.db(), r.table_id()), 1);
    EXPECT_EQ(grant("state || ',' || refusal_reason"), "refused,dependency_cycle");
}

// Each case starts with b_1 dispatched and holding rec_0 and rec_1, b_other pending, and rec_2 in
// no batch. Recording an outcome must touch b_1 and its events alone, except for Stopped, which
// also clears the rest of the table's queue.
TEST_F(AutoRun, BatchOutcomes) {
    struct Case {
        const char* name;
        AutoRunBatchOutcome outcome;
        int batch_generation;
        std::string result;       // "requeued", "final" or the error
        std::string batch_after;  // state,reason,run
        std::string grant_after;  // state,reason
        std::string events_left;
    };
    // A refusal reaches the grant only if the batch has the grant's generation: a batch of
    // generation 3 is refused while the grant of generation 4 stays active. A changed
    // configuration is stored as a refusal reason on the batch but as a state of its own on the
    // grant. Requeue drops the run id along with the dispatched state, and a reason of 65
    // characters is rejected before anything is written.
    const std::vector<Case> cases = {
        {"accepted", o::Accepted{}, 4, "final", "accepted,-,run_x", "active,-", "rec_2"},
        {"skipped", o::Skipped{}, 4, "final", "skipped,-,run_x", "active,-", "rec_2"},
        {"refused", o::Refused{"no_key"}, 4, "final", "refused,no_key,run_x", "refused,no_key", "rec_2"},
        {"refused, older generation", o::Refused{"no_key"}, 3, "final", "refused,no_key,run_x", "active,-", "rec_2"},
        {"configuration changed", o::ConfigurationChanged{}, 4, "final", "refused,configuration_changed,run_x",
         "configuration_changed,-", "rec_2"},
        {"requeue keeps its events", o::Requeue{}, 4, "requeued", "pending,-,-", "active,-", "rec_0,rec_1,rec_2"},
        {"reason too long", o::Refused{std::string(65, 'x')}, 4, "invalid auto-run refusal", "dispatched,-,run_x",
         "active,-", "rec_0,rec_1,rec_2"},
        {"stopped clears the table's queue", o::Stopped{}, 4, "final", "stopped,-,run_x", "active,-", ""},
    };
    for (const auto& c : cases) {
        // The batches must go as well as the events, because b_1 and b_other are inserted again
        // under the same ids.
        exec(r.db(), "DELETE FROM table_auto_run_events; DELETE FROM table_auto_run_batches; "
                     "UPDATE table_auto_run_grants SET state = 'active', refusal_reason = NULL");
        batch("b_1", "dispatched", c.batch_generation);
        batch("b_other", "pending");
        // These events carry generation 4 even when the batch has 3, and they are still removed
        // with it.
        event("f_enr", "rec_0", 10, "grant", "b_1");
        event("f_enr", "rec_1", 10, "grant", "b_1");
        event("f_enr", "rec_2", 10, "import:list_1");
        auto got = record_auto_run_batch_outcome(r.store(), {"b_1", r.table_id()}, c.outcome);
        // Success carries a bool: true means the batch went back to the queue, false that it is
        // finished.
        EXPECT_EQ(got ? (*got ? "requeued" : "final") : got.error().display(), c.result) << c.name;
        EXPECT_EQ(one(r.db(), "SELECT state || ',' || COALESCE(refusal_reason, '-') || ',' || COALESCE(run_id, '-') "
                              "FROM table_auto_run_batches WHERE batch_id = 'b_1'"),
                  c.batch_after)
            << c.name;
        EXPECT_EQ(grant("state || ',' || COALESCE(refusal_reason, '-')"), c.grant_after) << c.name;
        EXPECT_EQ(one(r.db(), "SELECT COALESCE(group_concat(record_id), '') FROM (SELECT record_id FROM "
                              "table_auto_run_events ORDER BY record_id)"),
                  c.events_left)
            << c.name;
        const bool stopped = std::holds_alternative<o::Stopped>(c.outcome);
        EXPECT_EQ(one(r.db(), "SELECT state FROM table_auto_run_batches WHERE batch_id = 'b_other'"),
                  stopped ? "stopped" : "pending")
            << c.name;
    }
    // This relies on the last case leaving b_1 stopped. A batch that is no longer dispatched takes
    // no further outcome, so a late or repeated report cannot overwrite the first.
    auto again = record_auto_run_batch_outcome(r.store(), {"b_1", r.table_id()}, o::Accepted{});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), StorageError::invalid_value("auto-run batch"));
}

TEST(AutoRunRefusalCode, ByErrorKindAndLabel) {
    // Labels must match exactly: 'not allowed' has its own code, but with a trailing space it
    // falls back to run_refused. An empty optional is a separate answer from that fallback and
    // means the error yields no refusal code, as with a run that is already active or a storage
    // failure.
    const std::vector<std::pair<StorageError, std::optional<std::string>>> cases = {
        {StorageError::invalid_value("not allowed"), "not_allowed"},
        {StorageError::invalid_value("approval required"), "approval_required"},
        {StorageError::invalid_value("run already active"), std::nullopt},
        {StorageError::invalid_value("upstream run active"), std::nullopt},
        {StorageError::invalid_value("provider credential"), "no_key"},
        {StorageError::invalid_value("provider cloud only"), "cloud_only_provider"},
        {StorageError::invalid_value("provider coming soon"), "cloud_only_provider"},
        {StorageError::invalid_value("provider_http_cloud_mode_no_local_egress"), "cloud_workspace"},
        {StorageError::invalid_value("not allowed "), "run_refused"},
        {StorageError::storage_failed(), std::nullopt},
        {StorageError::integration_parameter_mismatch(), std::nullopt},
        {StorageError::integration_spend_cap_exceeded(), std::nullopt},
        {StorageError::authorization_revoked(), "cloud_workspace"},
        {StorageError::cloud_only_credential(), "no_key"},
        {StorageError::upstream_not_run({}), "upstream_not_run"},
        {StorageError::empty_value("x"), "run_refused"},
    };
    for (const auto& [error, code] : cases) EXPECT_EQ(auto_run_refusal_code(error), code) << error.display();
}

TEST_F(AutoRun, AuditEventOfAChange) {
    auto details = platform::json::parse(R"({"change":"enabled","rows":3})").value();
    ASSERT_TRUE(record_auto_run_audit_event(r.db(), r.ws(), "user_1", {r.table_id()}, 1234, details));
    // Only the time differs from the call before, yet both rows must be kept under different
    // request ids.
    ASSERT_TRUE(record_auto_run_audit_event(r.db(), r.ws(), "user_1", {r.table_id()}, 1235, details));
    EXPECT_EQ(one(r.db(), "SELECT count(DISTINCT request_id) FROM audit_events WHERE action_json = "
                          "'\"AutoRunChanged\"'"),
              "2");
    const auto request = one(r.db(), "SELECT request_id FROM audit_events WHERE created_at_utc_ms = 1234");
    // The id is the eight characters of 'autorun_' followed by 32 lowercase hex digits.
    ASSERT_EQ(request.size(), 8u + 32u);
    EXPECT_EQ(request.substr(0, 8), "autorun_");
    EXPECT_EQ(request.find_first_not_of("0123456789abcdef", 8), std::string::npos);
    // The columns are joined without separators. Each IS NULL test yields 1, so the final 11 says
    // that neither an approval nor a commit is attached.
    EXPECT_EQ(one(r.db(), "SELECT capability_json || decision_json || object_ids_json || "
                          "redacted_metadata_json || (approval_id IS NULL) || (commit_id IS NULL) FROM "
                          "audit_events WHERE created_at_utc_ms = 1234"),
              "\"ProviderCall\"\"Approved\"[\"" + r.table_id() + "\"]{\"change\":\"enabled\",\"rows\":3}11");
    // The store's checks come first: a bad actor or another workspace writes nothing.
    EXPECT_FALSE(record_auto_run_audit_event(r.db(), r.ws(), "", {r.table_id()}, 1, details));
    EXPECT_FALSE(record_auto_run_audit_event(r.db(), "ws other", "user_1", {r.table_id()}, 1, details));
    EXPECT_EQ(one(r.db(), "SELECT count(*) FROM audit_events WHERE action_json = '\"AutoRunChanged\"'"), "2");
}

TEST_F(AutoRun, ConfigHashesOfViewAndFields) {
    auto hashes = auto_run_config_hashes(r.store(), r.table_id(), view_, {"f_enr"});
    ASSERT_TRUE(hashes) << hashes.error().display();
    // The view's hash covers the filter's JSON text exactly as stored, so a different spelling of
    // the same filter also gives a different hash.
    const auto filter = one(r.db(), "SELECT filter_json FROM local_table_views WHERE id = '" + view_ + "'");
    auto digest = platform::sha256(platform::as_bytes(filter));
    EXPECT_EQ(hashes->view_filter_hash, platform::to_hex(platform::ByteView(digest.data(), digest.size())));
    ASSERT_EQ(hashes->field_config_hashes.size(), 1u);
    EXPECT_EQ(hashes->field_config_hashes.at("f_enr"), field_config_hash(testing::run_config()));
    EXPECT_EQ(auto_run_field_hashes_json(hashes->field_config_hashes),
              "{\"f_enr\":\"" + field_config_hash(testing::run_config()) + "\"}");

    struct Case {
        std::string view;
        std::vector<std::string> fields;
        const char* label;
    };
    // One unusable field fails the whole call, even next to the valid f_enr; no partial set of
    // hashes is returned.
    const Case refusals[] = {
        {"view_none", {"f_enr"}, "auto-run view"},
        {"", {"f_enr"}, "auto-run view"},
        {view_, {"f_enr", "f_text"}, "auto-run field"},  // not an enrichment field
        {view_, {"f_gone"}, "auto-run field"},
    };
    for (const auto& c : refusals) {
        EXPECT_EQ(auto_run_config_hashes(r.store(), r.table_id(), c.view, c.fields).error(),
                  StorageError::invalid_value(c.label))
            << c.view << " " << c.fields.back();
    }
    // The view exists but belongs to another table, so the lookup must use both ids. The empty
    // field list leaves the view as the only thing that can fail.
    EXPECT_EQ(auto_run_config_hashes(r.store(), "tbl_other", view_, {}).error(),
              StorageError::invalid_value("auto-run view"));
}

TEST_F(AutoRun, ConfigChangedAgainstTheStoredHashes) {
    // Replaces the fixture's made-up hashes with computed ones; otherwise even the case 'nothing'
    // would be reported as changed.
    const auto stored = [&] {
        auto h = auto_run_config_hashes(r.store(), r.table_id(), view_, {"f_enr"}).value();
        exec(r.db(), "UPDATE table_auto_run_grants SET view_filter_hash = '" + h.view_filter_hash +
                         "', field_config_hashes_json = '" + auto_run_field_hashes_json(h.field_config_hashes) + "'");
    };
    const auto on_view = [&](const std::string& set) {
        exec(r.db(), "UPDATE local_table_views SET " + set + " WHERE id = '" + view_ + "'");
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        bool changed;
    };
    // Sorting is not part of the hash, so a new sort order leaves the grant valid. A deleted view
    // or field makes the hash function itself fail, but the comparison has to report that as a
    // change and not as an error. Emptying the field list also counts, because the stored hashes
    // still name f_enr.
    const Case cases[] = {
        {"nothing", [] {}, false},
        {"the view's sort", [&] { on_view("sort_json = '{\"keys\":[{\"field\":\"f_text\",\"direction\":\"desc\"}]}'"); }, false},
        {"the view's filter", [&] { on_view("filter_json = replace(filter_json, '\"and\"', '\"or\"')"); }, true},
        {"the granted field's configuration",
         [&] { exec(r.db(), "UPDATE local_fields SET field_type_json = replace(field_type_json, '\"find\"', "
                            "'\"look\"') WHERE id = 'f_enr'");
             // still an enrichment field, with another method
             EXPECT_TRUE(auto_run_config_hashes(r.store(), r.table_id(), view_, {"f_enr"}));
         },
         true},
        {"the granted field list", [&] { exec(r.db(), "UPDATE table_auto_run_grants SET field_ids_json = '[]'"); }, true},
        {"the granted field deleted", [&] { exec(r.db(), "DELETE FROM local_fields WHERE id = 'f_enr'"); }, true},
        {"the view deleted", [&] { exec(r.db(), "DELETE FROM local_table_views WHERE id = '" + view_ + "'"); }, true},
    };
    for (const auto& c : cases) {
        // Some cases delete the view or the field, so each runs inside a savepoint. ROLLBACK TO
        // undoes the changes but leaves the savepoint open, which is why RELEASE follows.
        exec(r.db(), "SAVEPOINT c");
        stored();
        c.change();
        auto changed = auto_run_config_changed(r.store(), r.table_id());
        ASSERT_TRUE(changed) << c.name << ": " << changed.error().display();
        EXPECT_EQ(*changed, c.changed) << c.name;
        exec(r.db(), "ROLLBACK TO c");
        exec(r.db(), "RELEASE c");
    }
    // Without a grant there are no stored hashes to differ from, so the answer is false and not an
    // error.
    exec(r.db(), "DELETE FROM table_auto_run_grants");
    EXPECT_EQ(auto_run_config_changed(r.store(), r.table_id()), false);
}

}  // namespace
}  // namespace zevadev::storage
