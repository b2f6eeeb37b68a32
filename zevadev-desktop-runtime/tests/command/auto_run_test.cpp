/*
 * Exercises the auto-run functions that validate, enable, disable, report and drain table grants.
 * Grants live in a real guarded store and are checked with SQL, while a fake service object
 * records queue clears, audit lines, telemetry events and drained tables in memory. A test sets up
 * its failures on the fake, makes the call, and then compares the returned status with the stored
 * row and the recordings. Enabling writes the grant that later disable, status and drain calls
 * work from, so those tests begin by enabling.
 */
#include "zevadev/desktop_runtime/command/auto_run.hpp"

#include <gtest/gtest.h>

#include "command/command_test_support.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/storage/statement.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;
using telemetry::ColumnKind;

std::string one(const storage::StoreHandle& store, const std::string& sql) {
    auto st = storage::Statement::prepare(store.connection(), sql).value();
    auto row = st.step();
    return row && *row ? st.text(0) : "<none>";
}

// Grants read by the store; the rest recorded.
class FakeAutoRun : public AutoRunServices {
public:
    int queue_clears = 0;
    std::vector<std::string> audits;
    std::vector<telemetry::TelemetryEvent> events;
    std::set<std::string> unavailable_providers;
    // An entry is added before the failure check, so a table whose drain fails is still listed.
    std::vector<std::pair<std::string, std::string>> drained;  // table, attribution source
    // Rows reported per table; a table without an entry reports 0.
    std::map<std::string, std::uint32_t> drain_counts;
    std::set<std::string> drain_fails;

    std::expected<std::optional<storage::AutoRunGrant>, StorageError> load_auto_run_grant(
        const storage::StoreHandle& store, std::string_view table_id) override {
        return storage::load_auto_run_grant(store, table_id);
    }
    std::expected<void, StorageError> check_column_provider_available(const storage::StoreHandle&,
                                                                      std::string_view provider_id,
                                                                      std::string_view,
                                                                      std::uint32_t) override {
        // Availability depends on the provider id alone. The error is a specific one, so a test
        // can tell that it was passed on unchanged.
        if (unavailable_providers.contains(std::string(provider_id))) {
            return std::unexpected(StorageError::cloud_only_credential());
        }
        return {};
    }
    std::expected<AutoRunFingerprints, StorageError> auto_run_fingerprints(
        const storage::StoreHandle&, std::string_view, const AutoRunGrantRequest& r) override {
        // The hashes are fixed 64-character strings, with one config hash per requested field. The
        // result therefore depends only on which field ids the request holds.
        AutoRunFingerprints prints{std::string(64, 'a'), {}};
        for (const auto& id : r.field_ids) prints.field_config_hashes[id] = std::string(64, 'b');
        return prints;
    }
    std::expected<void, StorageError> clear_auto_run_queue(sqlite3*, std::string_view,
                                                           std::int64_t) override {
        ++queue_clears;
        return {};
    }
    std::expected<void, StorageError> record_auto_run_audit_event(
        sqlite3*, std::string_view, std::string_view actor, const std::vector<std::string>&,
        const platform::json::Value& metadata, std::int64_t) override {
        // Stores the actor, a space and the compact JSON as one string. Tests compare the whole
        // text, so the order of the metadata keys matters too.
        audits.push_back(std::string(actor) + " " + platform::json::to_compact(metadata));
        return {};
    }
    std::optional<ColumnKind> describe_enrichment_column(const storage::StoreHandle&,
                                                         std::string_view,
                                                         std::string_view) override {
        // Gives the same kind for any column. A test that sees Single in an event thus knows that
        // the value did not come from here.
        return ColumnKind::Waterfall;
    }
    std::expected<std::uint32_t, StorageError> drain_table_auto_runs(
        OpenWorkspace&, std::string_view table_id) override {
        // Reads the attribution in force at the time of the call, which is how a test learns under
        // which grant the drain was run. A source without text is recorded as an empty string.
        auto source = model::current_attribution().source;
        drained.emplace_back(std::string(table_id), source.text.value_or(""));
        if (drain_fails.contains(std::string(table_id))) {
            return std::unexpected(StorageError::storage_failed());
        }
        return drain_counts[std::string(table_id)];
    }
    void capture(const telemetry::TelemetryEvent& event) override { events.push_back(event); }
};

// Each test gets its own store, fake and request. The request is a valid baseline that tests copy
// or adjust: its daily limits are above its batch limits, and it lists no fields.
class AutoRun : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.writer = testing::make_guarded_store();
        // The callback captures the fixture and counts change signals, so a test can tell one
        // signal per drain from one per table.
        workspace.on_change = [this] { ++changes; };
        access.fields.subject = "user_alice";
        table_id = storage::create_table(store(), std::string("Leads")).value();
        // The view id is derived from the table id, so a request for another table needs its own
        // view id.
        request.view_id = "view_default_" + table_id;
        request.max_rows_per_batch = 10;
        request.max_credits_per_batch = 100;
        request.max_rows_per_day = 50;
        request.max_credits_per_day = 500;
        request.expires_at_utc_ms = 4102444800000;
    }
    const storage::StoreHandle& store() { return workspace.writer->writer; }
    // Takes any SQL expression, such as COUNT(*) or several columns joined with ||. There is no
    // WHERE clause, so use it for single values only while the table holds at most one grant.
    std::string grant_column(const std::string& column) {
        return one(store(), "SELECT " + column + " FROM table_auto_run_grants");
    }
    // Inserts the column with SQL and returns its id, which is built from the provider: "prospeo"
    // gives "field_enrich_prospeo". Because of that, a provider can be added only once per test.
    // The type is serialized by the storage library, so it can be loaded like a normal field.
    std::string add_enrichment_field(const std::string& provider) {
        model::EnrichmentConfig config;
        config.provider_id = provider;
        config.method_id = "find_email";
        std::string id = "field_enrich_" + provider;
        testing::exec_sql(store(),
                          "INSERT INTO local_fields (id, table_id, key, label, field_type_json, "
                          "position, created_at_utc_ms, updated_at_utc_ms) VALUES ('" +
                              id + "', '" + table_id + "', '" + id + "', 'Email " + provider +
                              "', '" +
                              storage::field_type_json_text(model::FieldType::enrichment(config)) +
                              "', 5, 1, 1)");
        return id;
    }

    OpenWorkspace workspace;
    AccessState access;
    FakeAutoRun services;
    std::string table_id;
    AutoRunGrantRequest request;
    int changes = 0;
};

TEST_F(AutoRun, PolicyViolationsWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(AutoRunGrantRequest&)> change;
    };
    // The limits are tested just past their edge. With the baseline of 10 rows and 100 credits per
    // batch, 9 rows or 99 credits per day are too few, since a day must allow at least one full
    // batch.
    for (const auto& c : std::vector<Case>{
             {"0 rows per batch", [](auto& r) { r.max_rows_per_batch = 0; }},
             {"101 rows per batch", [](auto& r) { r.max_rows_per_batch = 101; }},
             {"rows per day below batch", [](auto& r) { r.max_rows_per_day = 9; }},
             {"rows per day above cap", [](auto& r) { r.max_rows_per_day = 1000001; }},
             {"credits per batch above cap", [](auto& r) { r.max_credits_per_batch = 10000001; }},
             {"credits per day below batch", [](auto& r) { r.max_credits_per_day = 99; }},
             {"credits per day above cap", [](auto& r) { r.max_credits_per_day = 100000001; }},
             {"61 fields", [](auto& r) { r.field_ids.assign(61, "f"); }},
             {"repeated field",
              [](auto& r) {
                  r.field_ids = {"field_a", "field_a"};
              }},
             {"field id of 65", [](auto& r) { r.field_ids = {std::string(65, 'f')}; }},
             {"view id of 65", [](auto& r) { r.view_id = std::string(65, 'v'); }},
         }) {
        // Starts again from the valid request, so changes from one case do not carry over to the
        // next.
        AutoRunGrantRequest bad = request;
        c.change(bad);
        EXPECT_EQ(validate_auto_run_policy(bad, 0).error(),
                  StorageError::invalid_value("auto-run policy"))
            << c.name;
    }
    // Sends one bad policy through the full enable path, to show that it is stopped before a grant
    // row or an audit line is written.
    AutoRunGrantRequest bad = request;
    bad.max_rows_per_batch = 0;
    auto result = enable_auto_run(workspace, access, services, table_id, bad);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().storage(), StorageError::invalid_value("auto-run policy"));
    EXPECT_EQ(grant_column("COUNT(*)"), "0");
    EXPECT_TRUE(services.audits.empty());
}

TEST_F(AutoRun, EnableTwiceKeepsOneRowWithANewGrant) {
    auto first = enable_auto_run(workspace, access, services, table_id, request);
    ASSERT_TRUE(first.has_value()) << first.error().display();
    EXPECT_TRUE(first->on);
    EXPECT_TRUE(first->can_change);
    // The returned status describes the new grant, so a caller need not read it again.
    EXPECT_EQ(first->state, "active");
    const std::string first_grant = grant_column("grant_id");
    // rfind with position 0 looks for the prefix at the very start only, so a result of 0 means
    // that the id begins with "autorun_".
    EXPECT_EQ(first_grant.rfind("autorun_", 0), 0u);
    EXPECT_EQ(grant_column("generation"), "1");

    // Enabling again replaces the grant in place: still one row, but the generation goes from 1 to
    // 2 and the grant id is new.
    ASSERT_TRUE(enable_auto_run(workspace, access, services, table_id, request).has_value());
    EXPECT_EQ(grant_column("COUNT(*)"), "1");
    EXPECT_EQ(grant_column("generation"), "2");
    EXPECT_NE(grant_column("grant_id"), first_grant);
    EXPECT_EQ(grant_column("enabled_by"), "user_alice");
    // The queue is cleared on each enable, the first included.
    EXPECT_EQ(services.queue_clears, 2);
    ASSERT_EQ(services.audits.size(), 2u);
    // The whole line is compared, so the limits must reach the audit unchanged. "fields" is a
    // count, 0 here because the request names none.
    EXPECT_EQ(services.audits[0],
              "user_alice {\"enabled\":true,\"fields\":0,\"maxRowsPerBatch\":10,"
              "\"maxCreditsPerBatch\":100,\"maxRowsPerDay\":50,\"maxCreditsPerDay\":500,"
              "\"expiresAtUtcMs\":4102444800000}");
    ASSERT_EQ(services.events.size(), 2u);
    // With no fields in the request the kind is Single, although the fake would answer Waterfall
    // for any column it was asked about.
    EXPECT_EQ(std::get<telemetry::events::AutoRunEnabled>(services.events[0]).column_kind,
              ColumnKind::Single);
}

TEST_F(AutoRun, GrantOfAnotherWorkspaceIsNotReportedAsEnabled) {
    testing::exec_sql(store(),
                      "INSERT INTO workspaces (id, name, created_at_utc_ms) VALUES "
                      "('ws_other', 'Other', 1)");
    // The trigger is dropped so that a grant can be stored under a workspace other than the one
    // this store belongs to.
    testing::exec_sql(store(), "DROP TRIGGER table_auto_run_grants_scope_guard_insert");
    // The row uses this test's table id, so enabling the table runs into it. Its generation 3 and
    // state disabled are values that an overwrite would change.
    testing::exec_sql(store(),
                      "INSERT INTO table_auto_run_grants (table_id, workspace_id, grant_id, "
                      "generation, view_id, field_ids_json, max_rows_per_batch, "
                      "max_credits_per_batch, max_rows_per_day, max_credits_per_day, "
                      "expires_at_utc_ms, state, view_filter_hash, field_config_hashes_json, "
                      "enabled_by, enabled_at_utc_ms) VALUES ('" +
                          table_id + "', 'ws_other', 'autorun_old', 3, 'view_default_" + table_id +
                          "', '[]', 1, 0, 1, 0, 1, 'disabled', '" + std::string(64, 'a') +
                          "', '{}', 'someone', 1)");
    auto result = enable_auto_run(workspace, access, services, table_id, request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().storage(), StorageError::invalid_value("auto-run grant"));
    // The foreign row must come through as it was inserted, and the failed call must add neither
    // an audit line nor an event.
    EXPECT_EQ(grant_column("grant_id || ',' || generation || ',' || state"),
              "autorun_old,3,disabled");
    EXPECT_TRUE(services.audits.empty());
    EXPECT_TRUE(services.events.empty());
}

TEST_F(AutoRun, RequestedFieldsMustBeAvailableEnrichmentColumns) {
    // The first field of a new table is a plain one, so naming it in the request is refused before
    // provider availability matters.
    std::string name_field = storage::load_table(store(), table_id).value()->fields.at(0).id;
    request.field_ids = {name_field};
    EXPECT_EQ(enable_auto_run(workspace, access, services, table_id, request).error().storage(),
              StorageError::invalid_value("auto-run field"));

    // The column now has the right type, so what stops the call is the provider check. The fake's
    // own error must come back and not a general policy error.
    request.field_ids = {add_enrichment_field("prospeo")};
    services.unavailable_providers = {"prospeo"};
    EXPECT_EQ(enable_auto_run(workspace, access, services, table_id, request).error().storage(),
              StorageError::cloud_only_credential());
    services.unavailable_providers.clear();
    ASSERT_TRUE(enable_auto_run(workspace, access, services, table_id, request).has_value());
    // The two refused calls leave no grant behind, and this third call with the same field list
    // succeeds. Here the kind does come from the fake, because a field was requested.
    EXPECT_EQ(std::get<telemetry::events::AutoRunEnabled>(services.events.back()).column_kind,
              ColumnKind::Waterfall);
    EXPECT_EQ(grant_column("field_ids_json"), "[\"field_enrich_prospeo\"]");
}

TEST_F(AutoRun, DisableOnlyChangesAnEnabledGrant) {
    // Disabling a table that has no grant is a success, not an error.
    ASSERT_TRUE(disable_auto_run(workspace, access, services, table_id).has_value());
    EXPECT_TRUE(services.events.empty());  // never granted: no event

    ASSERT_TRUE(enable_auto_run(workspace, access, services, table_id, request).has_value());
    auto off = disable_auto_run(workspace, access, services, table_id);
    ASSERT_TRUE(off.has_value());
    EXPECT_FALSE(off->on);
    EXPECT_EQ(off->state, "disabled");
    // The audit line for switching off carries only the flag, without the limits that are listed
    // when switching on.
    EXPECT_EQ(services.audits.back(), "user_alice {\"enabled\":false}");
    // Snapshots taken after the first disable, so that the next one can be shown to add nothing to
    // either.
    const auto audits = services.audits.size();
    const auto clears = services.queue_clears;

    // Repeating the disable leaves the audit and the queue alone, yet it still sends an event
    // because a grant row exists.
    ASSERT_TRUE(disable_auto_run(workspace, access, services, table_id).has_value());
    EXPECT_EQ(services.audits.size(), audits);
    EXPECT_EQ(services.queue_clears, clears);
    EXPECT_TRUE(std::holds_alternative<telemetry::events::AutoRunDisabled>(services.events.back()));
    EXPECT_EQ(services.events.size(), 3u);  // enabled, disabled, disabled again
}

TEST_F(AutoRun, OnOnlyForActiveAndPausedGrants) {
    ASSERT_TRUE(enable_auto_run(workspace, access, services, table_id, request).has_value());
    // Both values that count as on are states in which the grant still stands; a pause until the
    // reset does not switch it off. The other four must read as off.
    for (auto [state, on] :
         std::vector<std::pair<std::string, bool>>{{"active", true},
                                                   {"paused_until_reset", true},
                                                   {"expired", false},
                                                   {"backlog_exceeded", false},
                                                   {"configuration_changed", false},
                                                   {"disabled", false}}) {
        // The state is written straight into the row, since several of these states are not
        // reached by enabling or disabling.
        testing::exec_sql(store(), "UPDATE table_auto_run_grants SET state = '" + state + "'");
        EXPECT_EQ(is_auto_run_on(workspace, access, services, table_id).value(), on) << state;
    }
    // The loop leaves the grant disabled, and the final argument false takes away the right to
    // change it. The settings are still returned, so the stored view id can be shown for a grant
    // that is off.
    auto status = read_auto_run_status(workspace, access, services, table_id, false).value();
    EXPECT_FALSE(status.can_change);
    EXPECT_FALSE(status.can_edit);
    EXPECT_EQ(status.settings->view_id, request.view_id);
}

TEST_F(AutoRun, DrainStopsAtTheFirstFailureAndKeepsEarlierDrains) {
    // With no grants there is nothing to drain: the total is 0, no table is visited and no change
    // is signalled.
    EXPECT_EQ(drain_auto_runs(workspace, access, services).value(), 0u);
    EXPECT_TRUE(services.drained.empty());
    EXPECT_EQ(changes, 0);

    std::vector<std::string> tables{table_id};
    for (const char* name : {"B", "C"}) {
        tables.push_back(storage::create_table(store(), std::string(name)).value());
    }
    // Sorted by id so that tables[0], tables[1] and tables[2] match the order in which the drain
    // visits them. The checks below depend on this.
    std::sort(tables.begin(), tables.end());
    for (const auto& t : tables) {
        AutoRunGrantRequest r = request;
        // The shared request names the first table's view, so each table is given its own.
        r.view_id = "view_default_" + t;
        ASSERT_TRUE(enable_auto_run(workspace, access, services, t, r).has_value());
        services.drain_counts[t] = 2;
    }
    // Three tables at 2 each give 6. The change callback fires once for the whole drain and not
    // once per table.
    EXPECT_EQ(drain_auto_runs(workspace, access, services).value(), 6u);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(services.drained.size(), 3u);
    // The attribution source recorded during the drain must be that table's own grant id. The
    // query has a WHERE clause because there are three grants by now.
    EXPECT_EQ(services.drained[0].second,
              one(store(), "SELECT grant_id FROM table_auto_run_grants WHERE table_id = '" +
                               tables[0] + "'"));

    services.drained.clear();
    // The middle table fails. The fake lists it before failing, so two entries mean that the first
    // was drained, the second was tried and the third was not reached.
    services.drain_fails = {tables[1]};
    auto failed = drain_auto_runs(workspace, access, services);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().storage(), StorageError::storage_failed());
    ASSERT_EQ(services.drained.size(), 2u);  // the third table is not drained
    EXPECT_EQ(services.drained[0].first, tables[0]);
}

// One table has a queued import event and no grant, the other a grant and no event inserted here.
// Both must be picked up by the same drain.
TEST_F(AutoRun, DrainTakesTablesWithOnlyImportEventsWithoutAGrant) {
    const std::string other = storage::create_table(store(), std::string("Imported")).value();
    testing::exec_sql(store(),
                      "INSERT INTO table_auto_run_events (table_id, field_id, record_id, "
                      "generation, source, created_at_utc_ms) VALUES ('" +
                          other + "', 'field_email', 'rec_1', 0, 'import:job_1', 1)");
    ASSERT_TRUE(enable_auto_run(workspace, access, services, table_id, request).has_value());
    services.drain_counts[other] = 1;
    services.drain_counts[table_id] = 2;

    // 1 from the import table plus 2 from the granted one. A table visited twice would raise the
    // sum, since the fake reports its number on every call.
    EXPECT_EQ(drain_auto_runs(workspace, access, services).value(), 3u);
    // Collected into a map by table id, so the check does not depend on which table is drained
    // first.
    std::map<std::string, std::string> sources(services.drained.begin(), services.drained.end());
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources.at(other), "");  // no grant: drained under a bare auto-run source
    EXPECT_EQ(sources.at(table_id), grant_column("grant_id"));
}

}  // namespace
}  // namespace zevadev::desktop_runtime
