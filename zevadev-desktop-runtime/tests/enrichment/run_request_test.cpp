/*
 * Exercises the code around starting a run: broadcasting events to the listeners held by an
 * engine, registering an intent in the engine's registry, turning storage errors into short codes,
 * and adding one step's counts to a total. Each test builds its own engine or values, so no state
 * passes between them. Expected results are written out as literals.
 */
#include "zevadev/desktop_runtime/enrichment/run_request.hpp"

#include <gtest/gtest.h>

namespace zevadev::desktop_runtime::enrichment {
namespace {

using model::StorageError;

TEST(RunRequestTest, BroadcastDropsGoneListenersAndKeepsTheOrderOfTheRest) {
    EnrichmentEngine engine;
    std::vector<std::string> got;
    bool second_open = true;
    // A listener's return value decides whether it stays registered. The comma expression records
    // the call and then yields true, since push_back itself returns nothing.
    add_run_listener(engine, [&](const RunEvent&) { return got.push_back("first"), true; });
    add_run_listener(engine, [&](const RunEvent&) { return second_open; });
    add_run_listener(engine, [&](const RunEvent& e) {
        got.push_back(std::get<run_event::Finished>(e).run_id);
        return true;
    });

    second_open = false;
    // The second listener returns false in the middle of this broadcast, and the third must still
    // be called: got gains both "first" and "intent_1".
    broadcast_run_event(engine, run_event::Finished{"intent_1", "t1", true});
    EXPECT_EQ(got, (std::vector<std::string>{"first", "intent_1"}));
    EXPECT_EQ(engine.listeners.size(), 2u) << "the closed listener is forgotten";

    second_open = true;  // a dropped listener does not come back
    broadcast_run_event(engine, run_event::Finished{"intent_2", "t1", false});
    EXPECT_EQ(got, (std::vector<std::string>{"first", "intent_1", "first", "intent_2"}));
}

TEST(RunRequestTest, AnIntentIsAQueuedRunOfItsColumn) {
    EnrichmentEngine engine;
    auto id = register_run_intent(engine, "t1", "f1");
    ASSERT_TRUE(id);
    // The 7 characters of "intent_" are followed by 32 more.
    EXPECT_EQ(id->size(), 7u + 32u);
    EXPECT_TRUE(id->starts_with("intent_"));
    auto run = find_active_run(*engine.registry, *id);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, ActiveRunStatus::Queued);
    EXPECT_EQ(run->label, "Queued");
    EXPECT_EQ(run->field_id, "f1");
    EXPECT_FALSE(run->list_import);

    // Same table and column while the first intent is still queued, so registration is refused.
    // Column f2 of the same table is accepted below, so the limit is per column.
    auto second = register_run_intent(engine, "t1", "f1");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().label(), "run already active");
    EXPECT_EQ(engine.registry->snapshot().size(), 1u) << "the refused id is dropped";
    EXPECT_TRUE(register_run_intent(engine, "t1", "f2"));
    EXPECT_FALSE(find_active_run(*engine.registry, "intent_missing"));
}

TEST(RunRequestTest, StorageErrorCodes) {
    using model::ProviderTransportKind;
    // The first three errors yield their own text as the code, others map to a fixed name, and the
    // last two fall back to "other".
    const std::pair<StorageError, const char*> cases[] = {
        {StorageError::invalid_value("preview token"), "preview token"},
        {StorageError::empty_value("config hash"), "config hash"},
        {StorageError::empty_id("table"), "table"},
        {StorageError::storage_failed(5), "storage_failed"},
        {StorageError::provider_transport(ProviderTransportKind::PreDispatchDns),
         "provider_pre_dispatch_dns"},
        {StorageError::integration_spend_cap_exceeded(), "spend_cap_exceeded"},
        {StorageError::authorization_revoked(), "auth_revoked"},
        {StorageError::schema_too_new(70, 65), "schema_too_new"},
        {StorageError::invalid_argument(std::nullopt, "x"), "invalid_argument"},
        {StorageError::entropy_unavailable(), "other"},
        {StorageError::field_label_taken("fld_1"), "other"},
    };
    for (const auto& [error, code] : cases) EXPECT_EQ(storage_error_code(error), code) << code;
}

TEST(RunRequestTest, StepCountsAddSaturating) {
    // Both large counters would overflow: the first sits one below its maximum and gets 5, and
    // 4294967290 + 10 exceeds 4294967295 by 5. Each must stop at its maximum, while the small ones
    // add normally (3 + 2 = 5). The total keeps its own id and status even though the added step
    // is Failed.
    EnrichmentRunResult total{
        "intent_1", std::nullopt, ~0ull - 1, 3, 4'294'967'290u, 1, ActiveRunStatus::Succeeded};
    add_step_counts(total, {"intent_2", "c", 5, 2, 10, 1, ActiveRunStatus::Failed});
    EXPECT_EQ(total, (EnrichmentRunResult{"intent_1", std::nullopt, ~0ull, 5, 4'294'967'295u, 2,
                                          ActiveRunStatus::Succeeded}));
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
