// The program's auto-run services behind the commands: a grant made through them is checked
// later against the store's own fingerprints, and the workspace drain runs its rows through the
// engine against the in-process fake provider.

#include "zevadev/desktop_runtime/services/local_auto_run.hpp"

#include <gtest/gtest.h>

#include "enrichment/run_executor_fixture.hpp"
#include "zevadev/desktop_runtime/command/auto_run.hpp"
#include "zevadev/storage/tables/records.hpp"

namespace zevadev::desktop_runtime {
namespace {

// Follows one grant from enabling, through a drain that fills three rows, to its end when the
// column's configuration changes. The later checks on events and sent requests are running totals,
// so they depend on the steps before them.
TEST(LocalAutoRun, AGrantMadeThroughTheCommandsRunsNewRowsOnTheNextDrain) {
    testing::RunWorkspace w(3);
    // The aliasing constructor with an empty owner makes a pointer that does not own the engine.
    // The engine belongs to `w`, which is declared first and so outlives everything built on it.
    const auto engine = make_local_run_engine(
        std::shared_ptr<enrichment::EnrichmentEngine>(std::shared_ptr<void>(), &w.engine));
    // Declared before the services because their callback holds a reference to it.
    std::vector<telemetry::TelemetryEvent> captured;
    auto services = make_local_auto_run_services(
        engine, [&](const telemetry::TelemetryEvent& e) { captured.push_back(e); });
    OpenWorkspace workspace{w.d.store, nullptr, {}};
    AccessState access;
    access.fields.subject = "user_alice";

    AutoRunGrantRequest request;
    request.view_id = w.d.text("SELECT id FROM local_table_views WHERE table_id = '" + w.table_id + "' LIMIT 1");
    request.field_ids = {"f_enr"};
    request.max_rows_per_batch = 10;
    request.max_credits_per_batch = 100;
    request.max_rows_per_day = 50;
    request.max_credits_per_day = 500;
    request.expires_at_utc_ms = 9'999'999'999'999;
    auto enabled = enable_auto_run(workspace, access, *services, w.table_id, request);
    ASSERT_TRUE(enabled) << enabled.error().display();
    EXPECT_TRUE(enabled->on);
    EXPECT_EQ(enabled->state, "active");
    ASSERT_EQ(captured.size(), 1u) << "the enabling event";
    {
        // The block limits the lock to these direct store calls, so it is released before the
        // drain works on the same store.
        std::lock_guard lock(w.d.store->mutex);
        // The hashes the command stored are the ones the store compares against.
        EXPECT_FALSE(storage::auto_run_config_changed(w.d.store->writer, w.table_id).value());
        for (const char* record : {"rec_0", "rec_1", "rec_2"})
            ASSERT_TRUE(storage::raise_auto_run_events(w.d.db(), w.table_id, record, 1'000));
    }
    // Queues one answer for each raised row, found0 to found2; the check on rec_0 below expects
    // the first of them.
    for (int i = 0; i < 3; ++i) w.d.sender.answer(200, R"({"data":{"email":"found)" + std::to_string(i) + R"(@x.co"}})");

    auto drained = drain_auto_runs(workspace, access, *services);
    ASSERT_TRUE(drained) << drained.error().display();
    // Three rows yield 1, so the result is not a row count; they fit together under the limit of
    // ten rows per batch.
    EXPECT_EQ(*drained, 1u);
    EXPECT_NE(w.cell("rec_0").find("found0@x.co"), std::string::npos) << w.cell("rec_0");
    EXPECT_EQ(w.d.text("SELECT state FROM table_auto_run_batches"), "accepted");
    // Entry 0 is the enabling event, so the finished run has to be entry 1.
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<telemetry::events::EnrichmentRunFinished>(captured[1]));

    // A changed column configuration ends the grant at its next batch.
    w.exec("UPDATE local_fields SET field_type_json = '" +
           storage::field_type_json_text(model::FieldType::enrichment(testing::lookup_column("fakeprov", "other"))) +
           "' WHERE id = 'f_enr'");
    {
        // Without a fresh event the next drain would have no row to take up, and the changed
        // configuration would not be met.
        std::lock_guard lock(w.d.store->mutex);
        ASSERT_TRUE(storage::raise_auto_run_events(w.d.db(), w.table_id, "rec_1", 2'000));
    }
    // The drain itself still succeeds; that the grant has ended shows only in the status read
    // afterwards.
    ASSERT_TRUE(drain_auto_runs(workspace, access, *services));
    auto status = read_auto_run_status(workspace, access, *services, w.table_id, true);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, "configuration_changed");
    EXPECT_FALSE(status->on);
    // Still the three requests of the first drain: the row raised after the change was never sent
    // to the provider.
    EXPECT_EQ(w.d.sender.sent.size(), 3u);
}

}  // namespace
}  // namespace zevadev::desktop_runtime
