/*
 * Checks how typed telemetry events turn into the names, properties and durations that are
 * reported. Exact counts become ranges, durations are rounded and capped, and tool names that were
 * not registered as shipped are replaced by a general word. The tool names have to be registered
 * before an event is converted.
 */
#include "zevadev/desktop_runtime/telemetry/events.hpp"

#include <gtest/gtest.h>

namespace zevadev::desktop_runtime::telemetry {
namespace {

using namespace std::chrono_literals;
using Props = std::vector<std::pair<std::string, std::string>>;

TEST(TelemetryEvents, Buckets) {
    // The upper end belongs to the range: 10 is still "1-10", 11 starts "11-100", and 100000 is
    // the last value before "100k+".
    const std::pair<std::uint64_t, const char*> counts[] = {
        {0, "0"},         {1, "1-10"},         {10, "1-10"},         {11, "11-100"},
        {1000, "101-1k"}, {10000, "1k-10k"},   {100000, "10k-100k"}, {100001, "100k+"}};
    for (auto [n, bucket] : counts) EXPECT_EQ(count_bucket(n), bucket) << n;
    // For durations the upper end belongs to the next range, so 60 s gives "1-10m" and 600 s gives
    // "10m+". The range is chosen from the exact value: 9999 ms stays in "1-10s", though rounded
    // to tens it would be 10000.
    const std::pair<std::chrono::nanoseconds, const char*> durations[] = {
        {400ms, "<1s"}, {59900ms, "10-60s"}, {9999ms, "1-10s"}, {60s, "1-10m"}, {600s, "10m+"}};
    for (auto [d, bucket] : durations) EXPECT_EQ(duration_bucket(Duration::of(d)), bucket);

    // Rounding starts from the nanoseconds. This value is just below 12345 ms and goes down to
    // 12340, while exactly 12345 ms goes up to 12350.
    EXPECT_EQ(duration_ms(Duration::of(12'344'999'999ns)), 12340u);
    EXPECT_EQ(duration_ms(Duration::of(12345ms)), 12350u);
    // Durations are capped at 24 hours, which is 86,400,000 ms.
    EXPECT_EQ(duration_ms(Duration::of(48h)), 86'400'000u);
}

TEST(TelemetryEvents, NamesAndProperties) {
    register_shipped_tool_names({"list_tables"});
    // Some values are mapped and not copied: 0 questions is reported as "1" and 7 as "other", and
    // a tool outside the registered list becomes "user_tool". In the formula case 0b10101 sets
    // alternate flags, so boolean, text and any are true.
    const struct {
        TelemetryEvent event;
        const char* name;
        Props properties;
    } cases[] = {
        {events::IntegrationTestFinished{.provider = "acme", .succeeded = true}, "integration_test_finished",
         {{"provider", "acme"}, {"outcome", "succeeded"}}},
        {events::IntegrationTestFinished{.provider = "acme", .succeeded = false,
                                         .error_class = events::IntegrationTestFinished::ErrorClass::Auth},
         "integration_test_finished",
         {{"provider", "acme"}, {"outcome", "failed"}, {"error_class", "auth"}}},
        {events::DesktopRunObserved{SpanName::GroupWatch, RunOutcome::Stopped, std::nullopt},
         "desktop_run_observed",
         {{"operation", "table_run"}, {"stage", "group_watch"}, {"outcome", "stopped"}}},
        {events::DesktopRunObserved{SpanName::Quote, RunOutcome::Partial, "R1"}, "desktop_run_observed",
         {{"operation", "list_import"}, {"stage", "quote"}, {"outcome", "partial"},
          {"error_class", "partial"}, {"code", "R1"}}},
        {events::AgentQuestionAnswered{AgentProvider::Codex, 0, false, true, false, true},
         "agent_question_answered",
         {{"provider", "codex"}, {"questions", "1"}, {"kind", "single"},
          {"picked_recommended", "true"}, {"picked_other", "false"}, {"outcome", "answered"}}},
        {events::AgentQuestionAnswered{AgentProvider::Grok, 7, true, false, false, false},
         "agent_question_answered",
         {{"provider", "grok"}, {"questions", "other"}, {"kind", "multi"},
          {"picked_recommended", "false"}, {"picked_other", "false"}, {"outcome", "dismissed"}}},
        {events::EnrichmentColumnCreated{ColumnKind::Waterfall, 3}, "field_created",
         {{"kind", "enrichment"}, {"enrichment_kind", "waterfall"}, {"waterfall_steps", "1-10"}}},
        {events::EnrichmentColumnCreated{ColumnKind::Http}, "field_created",
         {{"kind", "http"}, {"enrichment_kind", "http"}}},
        {events::FormulaEvaluated{12, 0, 0b10101}, "formula_evaluated",
         {{"formulas", "11-100"}, {"errors", "0"}, {"kind_boolean", "true"}, {"kind_number", "false"},
          {"kind_text", "true"}, {"kind_date", "false"}, {"kind_any", "true"}}},
        {events::AgentToolCall{.tool = "list_tables", .error_class = events::AgentToolCall::ErrorClass::Timeout},
         "agent_tool_call", {{"tool", "list_tables"}, {"error_class", "timeout"}}},
        {events::AgentPermissionCard{"my_private_crm_export", events::AgentPermissionCard::Mode::Ask, true,
                                     events::AgentPermissionCard::Decision::Once},
         "agent_permission_card",
         {{"tool", "user_tool"}, {"mode", "ask"}, {"shown", "true"}, {"decision", "once"}}},
    };
    for (const auto& c : cases) {
        const auto named = event_name_and_properties(c.event);
        EXPECT_EQ(named.name, c.name);
        // Compares ordered lists of pairs, so an optional property that is not set, such as
        // waterfall_steps for an HTTP column, has to be absent and not empty.
        EXPECT_EQ(named.properties, c.properties) << c.name;
    }
    // An event that carries a duration returns it here, and one without gives an empty result,
    // even though both are valid events.
    EXPECT_TRUE(event_duration(events::ExportFinished{Outcome::Failed, 3, Duration::of(2s)}));
    EXPECT_FALSE(event_duration(events::TableCreated{}));
}

}  // namespace
}  // namespace zevadev::desktop_runtime::telemetry
