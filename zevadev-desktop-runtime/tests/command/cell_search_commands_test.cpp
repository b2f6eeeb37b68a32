/*
 * Drives one search request through the command layer against an in-memory store of three rows: a
 * first page, a second page from its cursor, a bad limit, and a store bound to an instance. The
 * same request object is changed between the steps, and binding the store comes last because
 * searches on it are refused from then on.
 */
#include "zevadev/desktop_runtime/command/cell_search_commands.hpp"

#include <gtest/gtest.h>

#include "command/command_test_support.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::CellValue;

TEST(CellSearchCommand, ReadsAPageAndRefusesAWorkspaceItCannotReach) {
    OpenWorkspace workspace;
    workspace.writer = testing::make_guarded_store();
    AccessState access;
    access.fields.subject = "user_alice";
    const auto& store = workspace.writer->writer;
    const std::string table_id = storage::create_table(store, std::string("Leads")).value();
    const std::string name = storage::load_table(store, table_id).value()->fields.at(0).id;
    for (const char* person : {"Ada", "Bob", "Adam"})
        ASSERT_TRUE(storage::add_row(store, table_id, {{name, CellValue::text(person)}}));

    // The text "ada" matches Ada and Adam without regard to case. With a limit of 1 the page
    // carries one hit, while cell_hits still counts 2 and exceeds_limit is set.
    CellSearchRequest request{table_id, {}, {}, {name}, "ada", 1, std::nullopt};
    auto first = search_cells_command(workspace, access, request);
    ASSERT_TRUE(first.has_value()) << first.error().display();
    ASSERT_EQ(first->hits.size(), 1u);
    EXPECT_EQ(first->cell_hits, 2u);
    EXPECT_TRUE(first->exceeds_limit);
    // The last hit's position is the cursor, and positions run on across pages, so Adam comes back
    // as 2.
    request.cursor = first->hits[0].query_position;
    auto next = search_cells_command(workspace, access, request);
    ASSERT_TRUE(next.has_value()) << next.error().display();
    ASSERT_EQ(next->hits.size(), 1u);
    EXPECT_EQ(next->hits[0].query_position, 2);

    request.limit = 0;
    auto bad = search_cells_command(workspace, access, request);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().storage(), model::StorageError::invalid_value("search limit"));

    // A store bound to a cloud instance is read only through the role fence.
    testing::set_instance(store, "inst_1");
    // A valid limit again, so the refusal below can come just from the instance.
    request.limit = 10;
    auto refused = search_cells_command(workspace, access, request);
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().is_storage());
}

}  // namespace
}  // namespace zevadev::desktop_runtime
