/*
 * Checks the process-wide record of operation timings: which durations count as slow, how many a
 * label keeps, and how details and labels attach. The tests feed durations by hand through
 * record_op_timing, so no test sleeps, then read the table and the slow log back. Details collect
 * on the thread until the next recorded timing takes or discards them.
 */
#include "zevadev/desktop_runtime/command/op_timing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace zevadev::desktop_runtime {
namespace {

// The table and the log are process-wide: each test uses labels of its own.
std::size_t slow_entries_for(std::string_view label) {
    const auto log = slow_operation_log();
    return static_cast<std::size_t>(std::count_if(
        log.begin(), log.end(), [&](const SlowOperation& op) { return op.label == label; }));
}

TEST(OpTimingTest, OnlyStrictlySlowerThan250MsIsLogged) {
    // The two numbers are nanosecond start and end marks: 250'000'000 - 0 gives exactly 250.0 ms,
    // and the next call is one microsecond longer. Both land in the table, but just the second
    // reaches the slow log.
    record_op_timing("t_exact_250", 0, 250'000'000);
    record_op_timing("t_over_250", 0, 250'001'000);
    const auto table = op_timing_table();
    ASSERT_EQ(table.at("t_exact_250").size(), 1u);
    EXPECT_DOUBLE_EQ(table.at("t_exact_250")[0], 250.0);
    EXPECT_EQ(table.at("t_over_250").size(), 1u);
    EXPECT_EQ(slow_entries_for("t_exact_250"), 0u);
    EXPECT_EQ(slow_entries_for("t_over_250"), 1u);
}

TEST(OpTimingTest, FullLabelDropsLaterDurationsWhileOthersRecord) {
    // The bound is inclusive, so the loop records kMaxTimingsPerLabel + 1 times and its last call
    // meets a full label.
    for (std::size_t i = 0; i <= kMaxTimingsPerLabel; ++i) record_op_timing("t_full", 0, 1000);
    record_op_timing("t_after_full", std::chrono::milliseconds(3));
    const auto table = op_timing_table();
    EXPECT_EQ(table.at("t_full").size(), kMaxTimingsPerLabel);
    ASSERT_EQ(table.at("t_after_full").size(), 1u);
    EXPECT_DOUBLE_EQ(table.at("t_after_full")[0], 3.0);
}

TEST(OpTimingTest, DetailsGoWithTheNextTimingOfTheThread) {
    add_op_detail("ops", 1);
    add_op_detail("cells", 2);
    record_op_timing("t_fast_with_details", std::chrono::milliseconds(10));
    EXPECT_EQ(pending_op_detail_count(), 0u);  // discarded with a fast operation

    // The values run from 0 to kMaxOpDetails, one more than fits. The last one is dropped, which
    // is why the newest kept value is kMaxOpDetails - 1.
    for (std::uint64_t i = 0; i < kMaxOpDetails + 1; ++i) add_op_detail("bytes", i);
    EXPECT_EQ(pending_op_detail_count(), kMaxOpDetails);
    record_op_timing("t_slow_with_details", std::chrono::seconds(1));
    const auto log = slow_operation_log();
    auto it = std::find_if(log.begin(), log.end(), [](const SlowOperation& op) {
        return op.label == "t_slow_with_details";
    });
    ASSERT_NE(it, log.end());
    ASSERT_EQ(it->details.size(), kMaxOpDetails);
    EXPECT_EQ(it->details.back().second, kMaxOpDetails - 1);
}

TEST(OpTimingTest, LabelScopesNest) {
    EXPECT_FALSE(current_op_label().has_value());
    {
        OpLabelScope outer("push");
        {
            OpLabelScope inner("snapshot_import");
            EXPECT_EQ(current_op_label(), "snapshot_import");
        }
        EXPECT_EQ(current_op_label(), "push");
    }
    EXPECT_FALSE(current_op_label().has_value());
}

}  // namespace
}  // namespace zevadev::desktop_runtime
