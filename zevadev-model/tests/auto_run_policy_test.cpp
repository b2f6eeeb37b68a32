#include "zevadev/model/auto_run_policy.hpp"

#include <gtest/gtest.h>

namespace zevadev::model {
namespace {

TEST(AutoRunState, OnlyExactStoredPairsParse) {
    struct Case {
        const char* state;
        std::optional<std::string_view> reason;
        int index;  // -1: none
    };
    const Case cases[] = {
        {"active", std::nullopt, 0},
        {"disabled", std::nullopt, 1},
        {"expired", std::nullopt, 2},
        {"backlog_exceeded", std::nullopt, 3},
        {"configuration_changed", std::nullopt, 4},
        {"paused_until_reset", std::nullopt, 5},
        {"refused", "over budget", 6},
        {"refused", "", 6},
        {"refused", std::nullopt, -1},
        {"active", "why", -1},
        {"Active", std::nullopt, -1},
        {"paused", std::nullopt, -1},
        {"active ", std::nullopt, -1},
        {"", std::nullopt, -1},
    };
    for (const Case& c : cases) {
        auto state = parse_auto_run_state(c.state, c.reason);
        EXPECT_EQ(state ? static_cast<int>(state->index()) : -1, c.index) << c.state;
        if (state && c.index == 6) {
            EXPECT_EQ(std::get<auto_run_state::Refused>(*state).reason, *c.reason);
        }
    }
}

AutoRunPolicy valid_policy() {
    return AutoRunPolicy{"view_1", {"fld_a", "fld_b"}, 10, 100, 50, 1000};
}

TEST(AutoRunPolicy, BoundsOfEveryLimit) {
    using Edit = void (*)(AutoRunPolicy&);
    struct Case {
        const char* name;
        Edit edit;
        std::size_t min_columns;
        bool ok;
    };
    const Case cases[] = {
        {"valid", [](AutoRunPolicy&) {}, 1, true},
        {"no columns, minimum 0", [](AutoRunPolicy& p) { p.field_ids.clear(); }, 0, true},
        {"no columns, minimum 1", [](AutoRunPolicy& p) { p.field_ids.clear(); }, 1, false},
        {"60 columns",
         [](AutoRunPolicy& p) {
             p.field_ids.clear();
             for (int i = 0; i < 60; ++i) p.field_ids.push_back("f" + std::to_string(i));
         },
         1, true},
        {"61 columns",
         [](AutoRunPolicy& p) {
             p.field_ids.clear();
             for (int i = 0; i < 61; ++i) p.field_ids.push_back("f" + std::to_string(i));
         },
         1, false},
        {"column id of 64", [](AutoRunPolicy& p) { p.field_ids = {std::string(64, 'a')}; }, 1, true},
        {"column id of 65", [](AutoRunPolicy& p) { p.field_ids = {std::string(65, 'a')}; }, 1, false},
        {"column id with hyphen", [](AutoRunPolicy& p) { p.field_ids = {"fld-a"}; }, 1, false},
        {"column id not ASCII", [](AutoRunPolicy& p) { p.field_ids = {"fld_\xc3\xa9"}; }, 1, false},
        {"column twice", [](AutoRunPolicy& p) { p.field_ids = {"fld_a", "fld_a"}; }, 1, false},
        {"rows per batch 0", [](AutoRunPolicy& p) { p.max_rows_per_batch = 0; }, 1, false},
        {"rows per batch 101",
         [](AutoRunPolicy& p) {
             p.max_rows_per_batch = 101;
             p.max_rows_per_day = 1000;
         },
         1, false},
        {"rows 100 and 100 a day",
         [](AutoRunPolicy& p) {
             p.max_rows_per_batch = 100;
             p.max_rows_per_day = 100;
         },
         1, true},
        {"rows per day below batch", [](AutoRunPolicy& p) { p.max_rows_per_day = 9; }, 1, false},
        {"rows per day 1000001", [](AutoRunPolicy& p) { p.max_rows_per_day = 1'000'001; }, 1, false},
        {"credits 0 and 0",
         [](AutoRunPolicy& p) {
             p.max_credits_per_batch = 0;
             p.max_credits_per_day = 0;
         },
         1, true},
        {"credits per batch 10000001",
         [](AutoRunPolicy& p) {
             p.max_credits_per_batch = 10'000'001;
             p.max_credits_per_day = 20'000'000;
         },
         1, false},
        {"credits per day 100000000", [](AutoRunPolicy& p) { p.max_credits_per_day = 100'000'000; }, 1, true},
        {"credits per day 100000001", [](AutoRunPolicy& p) { p.max_credits_per_day = 100'000'001; }, 1, false},
        {"credits per day below batch", [](AutoRunPolicy& p) { p.max_credits_per_day = 99; }, 1, false},
        {"empty view", [](AutoRunPolicy& p) { p.view_id.clear(); }, 1, false},
        {"view of 65", [](AutoRunPolicy& p) { p.view_id = std::string(65, 'v'); }, 1, false},
    };
    for (const Case& c : cases) {
        AutoRunPolicy policy = valid_policy();
        c.edit(policy);
        auto result = validate_auto_run_policy(policy, c.min_columns);
        EXPECT_EQ(result.has_value(), c.ok) << c.name;
        if (!result) {
            EXPECT_EQ(result.error().label(), "auto-run policy") << c.name;
        }
    }
}

}  // namespace
}  // namespace zevadev::model
