/*
 * Checks page and chart reads that run on the workspace's reader under a deadline. The commands
 * answer in two layers: an outer error when the read cannot start, and otherwise a variant holding
 * the result (index 0), a storage error (index 1) or a stop by deadline or cancellation (index 2).
 * The fixture joins two stores, one that authorises and one whose filled table is read, and the
 * tests tell the outcomes apart by that index.
 */
#include "zevadev/desktop_runtime/command/explorer_reads.hpp"

#include <gtest/gtest.h>

#include "table/table_test_store.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;
using namespace std::chrono_literals;

// The frame authorises on the writer; the pages come from the reader, which here holds its own
// table (an in-memory store has no second connection).
class ExplorerReadsTest : public ::testing::Test {
protected:
    // The order matters: the table id is copied and the records are added while `data` still has
    // its connection. The last step moves that connection into the frame's reader, so tests must
    // reach the filled table through reader() and not through `data`'s writer.
    void SetUp() override {
        frame.create();
        data.create();
        data.add_records(2'000);  // enough work for the deadline's checks to run
        source.table_id = data.table.id;
        source.page_size = 2;
        frame.workspace.reader =
            std::make_shared<GuardedReader>(std::move(data.workspace.writer->writer));
    }
    const storage::StoreHandle& reader() { return frame.workspace.reader->reader; }
    testing::TableTestStore frame;
    testing::TableTestStore data;
    storage::TableBlockSource source;
};

// With a page size of 2 and start position 2, the page skips rec_0000000 and rec_0000001 and
// begins at rec_0000002. total_count covers the whole table, not the page.
TEST_F(ExplorerReadsTest, BlockAndRecordPagesOnTheReader) {
    auto block = explorer_block_page_command(frame.workspace, frame.access, source, std::nullopt,
                                             std::nullopt, 2);
    ASSERT_TRUE(block.has_value()) << block.error().display();
    ASSERT_EQ(block->index(), 0u);
    const auto& page = std::get<0>(*block);
    EXPECT_EQ(page.total_count, 2'000);
    ASSERT_EQ(page.records.size(), 2u);
    EXPECT_EQ(page.records[0].id, "rec_0000002");

    auto records =
        explorer_records_page_command(frame.workspace, frame.access, data.table.id, std::nullopt,
                                      std::nullopt, std::nullopt, storage::PageStart::top());
    ASSERT_TRUE(records.has_value()) << records.error().display();
    ASSERT_EQ(records->index(), 0u);
    EXPECT_EQ(std::get<0>(*records).records.size(), 200u);  // one page
}

// An unknown table and a negative position both give index 1 with the storage error, so a caller
// can tell a bad request from a slow read. The second call goes below the command layer and
// returns the bare variant, with no outer error to unwrap.
TEST_F(ExplorerReadsTest, FailuresAreNotTimeOuts) {
    source.table_id = "tbl_nope";
    auto failed = explorer_block_page_command(frame.workspace, frame.access, source, std::nullopt,
                                              std::nullopt, 0);
    ASSERT_TRUE(failed.has_value());
    ASSERT_EQ(failed->index(), 1u);
    EXPECT_EQ(std::get<1>(*failed), StorageError::invalid_value("table"));

    auto negative = read_table_block_page_with_deadline(
        reader(), storage::TableBlockSource{data.table.id, {}, {}, {}, {}, 2}, std::nullopt,
        std::nullopt, -1);
    ASSERT_EQ(negative.index(), 1u);
    EXPECT_EQ(std::get<1>(negative), StorageError::invalid_value("query position"));
}

// A deadline of 0ns has passed before the read begins, so the first call ends with index 2.
// Reading again on the same connection must return a full page, which shows that the interruption
// does not linger into the next statement.
TEST_F(ExplorerReadsTest, DeadlineStopsTheReadAndTheReaderStaysUsable) {
    auto stopped =
        explorer_records_page_command(frame.workspace, frame.access, data.table.id, std::nullopt,
                                      std::nullopt, std::nullopt, storage::PageStart::top(), 0ns);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->index(), 2u);
    auto again =
        read_view_records_page_with_deadline(reader(), data.table.id, std::nullopt, std::nullopt,
                                             std::nullopt, storage::PageStart::top());
    ASSERT_EQ(again.index(), 0u);
    EXPECT_EQ(std::get<0>(again).records.size(), 200u);

    // Inside an open transaction nothing is interrupted.
    testing::exec_sql(reader(), "BEGIN");
    auto in_transaction =
        read_view_records_page_with_deadline(reader(), data.table.id, std::nullopt, std::nullopt,
                                             std::nullopt, storage::PageStart::top(), 0ns);
    EXPECT_EQ(in_transaction.index(), 0u);
    testing::exec_sql(reader(), "COMMIT");
}

TEST_F(ExplorerReadsTest, ChartAggregateOnTheReaderAndCancelled) {
    query::AggregateSpec spec;
    spec.source.table_id = data.table.id;
    // A count without any grouping gives one row with one value, 2000.0 for the 2,000 records
    // added in SetUp.
    spec.metrics.push_back({"Records", query::MetricOperation::Count, {}, {}, {}});
    auto chart = explorer_chart_command(frame.workspace, frame.access, spec);
    ASSERT_TRUE(chart.has_value()) << chart.error().display();
    ASSERT_EQ(chart->index(), 0u);
    const auto& rows = std::get<0>(*chart).rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].values, (std::vector<std::optional<double>>{2000.0}));

    // A load its owner gave up on before the reader was free never reads.
    auto cancelled = explorer_chart_command(frame.workspace, frame.access, spec, kReadDeadline,
                                            std::make_shared<std::atomic<bool>>(true));
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->index(), 2u);
    // Block pages follow the same rule as charts: a flag that is already set gives index 2 even
    // though the deadline has not passed.
    auto page = explorer_block_page_command(frame.workspace, frame.access, source, std::nullopt,
                                            std::nullopt, 0, kReadDeadline,
                                            std::make_shared<std::atomic<bool>>(true));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->index(), 2u);

    spec.source.table_id = "tbl_nope";
    auto failed = explorer_chart_command(frame.workspace, frame.access, spec);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->index(), 1u);
}

// Without a reader the command fails in the outer layer, so there is no variant to inspect.
TEST_F(ExplorerReadsTest, RefusedWithoutAReaderOrAccess) {
    frame.workspace.reader.reset();
    auto none = explorer_block_page_command(frame.workspace, frame.access, source, std::nullopt,
                                            std::nullopt, 0);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), CommandError(user_errors::kStoreUnavailable));
}

}  // namespace
}  // namespace zevadev::desktop_runtime
