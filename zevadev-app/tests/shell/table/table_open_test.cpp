/*
 * Checks how finished table loads are accepted and how stored columns are put in order. A request
 * carries the generation it was started with, and classify_load_result compares that with the
 * current one before a result may reach the window. The last test runs the whole path with two
 * real loads, where the later request makes the earlier one stale.
 */
#include "shell/table/table_open.hpp"

#include <gtest/gtest.h>

#include "grid_test_store.hpp"

namespace zevadev::app {
namespace {

TEST(TableOpen, OnlyTheLatestLoadInstallsAndAFailureShowsItsText) {
    const TableLoadResult ok = LoadedTableData{};
    const TableLoadResult failed = std::unexpected(std::string("invalid table"));
    struct Case {
        const char* name;
        std::uint64_t current, started;
        const TableLoadResult* result;
        LoadInstall expected;
    };
    // The generation is compared first: with 5 current and 4 started, the result is dropped
    // whether it succeeded or failed.
    const std::vector<Case> cases = {
        {"current success installs", 4, 4, &ok, LoadInstall::Install},
        {"current failure shows its text", 4, 4, &failed, LoadInstall::ShowError},
        {"stale success is dropped", 5, 4, &ok, LoadInstall::Drop},
        {"stale failure sets no error", 5, 4, &failed, LoadInstall::Drop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify_load_result(c.current, {"t", c.started, false}, *c.result), c.expected);
    }
}

TEST(TableOpen, VisibleColumnsFollowTheirStoredPositions) {
    // Sorted by position, b comes first, the hidden c falls out, and a and d share position 2 and
    // keep their list order, which gives the indexes 1, 0, 3.
    const std::vector<ColumnLayoutEntry> columns = {
        {"a", 2, 160, true}, {"b", 0, 160, true}, {"c", 1, 160, false}, {"d", 2, 160, true}};
    EXPECT_EQ(visible_column_order(columns), (std::vector<std::size_t>{1, 0, 3}));
}

TEST(TableOpen, TwoQuickOpensInstallOnlyTheSecond) {
    auto made = testing::make_grid_test_store(10);
    ASSERT_TRUE(made.has_value()) << made.error();
    auto& s = **made;
    ui::Executors executors{std::make_shared<ui::FakeClock>(), 2};
    std::uint64_t generation = 0;
    std::vector<std::uint64_t> installed;
    // generation is captured by reference, so a result is judged by the value at its arrival. Both
    // loads are spawned before the loop runs, so it is 2 by then and the load with 1 is dropped.
    auto done = [&](const TableLoadRequest& request, TableLoadResult result) {
        if (classify_load_result(generation, request, result) == LoadInstall::Install) {
            installed.push_back(request.generation);
        }
    };
    spawn_table_load(executors, local_store_access(s.workspace, s.access),
                     {s.table.id, ++generation, false}, done);
    spawn_table_load(executors, local_store_access(s.workspace, s.access),
                     {s.table.id, ++generation, false}, done);
    executors.run_until_idle();
    EXPECT_EQ(installed, (std::vector<std::uint64_t>{2}));
}

}  // namespace
}  // namespace zevadev::app
