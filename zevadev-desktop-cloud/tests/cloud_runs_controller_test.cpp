/*
 * Pins down the snake_case spelling of refusal kinds and of plain identifiers, and when a set of
 * run changes counts as empty.
 */
#include "zevadev/desktop_cloud/cloud_runs_controller.hpp"

#include <gtest/gtest.h>

namespace zevadev::desktop_cloud {
namespace {

TEST(RunRefusalNames, AreWrittenInSnakeCase) {
    struct Case {
        RunRefusalKind kind;
        std::string_view name;
    };
    const Case cases[] = {
        {RunRefusalKind::ChangesNotSynced, "changes_not_synced"},
        {RunRefusalKind::Forbidden, "forbidden"},
        {RunRefusalKind::CustomHttpKeyReentryRequired, "custom_http_key_reentry_required"},
        {RunRefusalKind::EstimateUnavailable, "estimate_unavailable"},
        {RunRefusalKind::InvalidRequest, "invalid_request"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_name_snake_case(c.kind), c.name);
}

TEST(RunRefusalNames, SnakeCaseOfIdentifiers) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"A", "a"}, {"Ab", "ab"}, {"AB", "a_b"}, {"aB", "a_b"}, {"Run2Go", "run2_go"},
    };
    // An underscore goes before each capital except a leading one, so neighbouring capitals split
    // too: AB gives a_b. A digit stays with the word before it, so Run2Go gives run2_go.
    for (const auto& [in, out] : cases) EXPECT_EQ(debug_name_snake_case(in), out) << in;
}

TEST(RunChanges, IsEmptyOnlyWithNoTableAndTheFlagClear) {
    RunChanges changes;
    EXPECT_TRUE(changes.empty());
    changes.all_tables = true;
    EXPECT_FALSE(changes.empty());
    changes.all_tables = false;
    // operator[] inserts an entry without records for t1. The flag was cleared just before, so
    // this entry alone decides the result.
    changes.tables["t1"];
    EXPECT_FALSE(changes.empty()) << "a named table with no records still counts";
}

}  // namespace
}  // namespace zevadev::desktop_cloud
