/*
 * Runs real SQLite statements under read_with_deadline and checks which of its three results comes
 * back: index 0 holds the value, 1 the storage error of the body, and 2 means the read was stopped
 * by its deadline or its cancel flag. The queries count generated numbers, so they need no tables,
 * and a 0ns deadline makes the time-outs happen without waiting. The last test goes through
 * run_deadline_read_command, which picks the workspace's reader and puts a command result around
 * the read's own.
 */
#include "zevadev/desktop_runtime/command/read_deadline.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "command/command_test_support.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;
using namespace std::chrono_literals;

// One integer from `sql`, StorageFailed on any failure (an interrupted statement included).
std::expected<std::int64_t, StorageError> scalar(const storage::StoreHandle& store,
                                                 const char* sql) {
    // When preparing fails SQLite leaves this null, so the early return has nothing to finalize.
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(store.connection(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
        return std::unexpected(StorageError::storage_failed());
    }
    const int rc = sqlite3_step(stmt);
    // The value is read before finalize, which ends the row, and rc is examined after it, so the
    // statement is released on success and on failure alike.
    const std::int64_t value = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW) return std::unexpected(StorageError::storage_failed(rc));
    return value;
}

// Counts far beyond what any deadline lets finish.
constexpr const char* kEndless =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";
// Starts at 1 and adds a row while i is below 20000, so the last row is 20000 and the count is
// 20000 too.
constexpr const char* kBounded =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
    "SELECT count(*) FROM n";

class ReadDeadlineTest : public ::testing::Test {
protected:
    storage::StoreHandle store = storage::open_in_memory_store().value();
};

TEST_F(ReadDeadlineTest, OutcomesOfReads) {
    auto done = read_with_deadline(store, [](const auto& s) { return scalar(s, kBounded); });
    ASSERT_EQ(done.index(), 0u);
    EXPECT_EQ(std::get<0>(done), 20000);

    // The table does not exist, so preparing fails at once. With time left, the body's own error
    // is passed on.
    auto failed =
        read_with_deadline(store, [](const auto& s) { return scalar(s, "SELECT nope FROM none"); });
    ASSERT_EQ(failed.index(), 1u);
    EXPECT_EQ(std::get<1>(failed).kind(), model::StorageErrorKind::StorageFailed);

    // The interrupted statement makes scalar return StorageFailed, yet the result is index 2 and
    // not 1: a passed deadline takes precedence over the error it caused.
    auto timed_out = read_with_deadline(
        store, [](const auto& s) { return scalar(s, kEndless); }, 0ns);
    EXPECT_EQ(timed_out.index(), 2u);

    // The connection serves the next read normally.
    auto after = read_with_deadline(store, [](const auto& s) { return scalar(s, kBounded); });
    ASSERT_EQ(after.index(), 0u);
    EXPECT_EQ(std::get<0>(after), 20000);
}

TEST_F(ReadDeadlineTest, LaterStatementsOfATimedOutReadStopToo) {
    int statements = 0;
    auto result = read_with_deadline(
        store,
        [&](const auto& s) -> std::expected<std::int64_t, StorageError> {
            ++statements;
            (void)scalar(s, kEndless);  // a read that shrugs off its first failure
            ++statements;
            return scalar(s, kBounded);
        },
        0ns);
    // Both increments ran, so the body itself went on after its first failure; the read as a whole
    // still counts as timed out.
    EXPECT_EQ(statements, 2);
    EXPECT_EQ(result.index(), 2u);
}

// A cancelled read stops like a timed-out one: set while it runs, the statement stops at the next
// progress check; set before it starts, the body never runs. The connection stays usable.
TEST_F(ReadDeadlineTest, CancelStopsARunningReadAndAQueuedOneNeverStarts) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto running = read_with_deadline(
        store,
        [&](const auto& s) {
            // Set from inside the body, so the read has certainly started before it is cancelled,
            // and no second thread is needed.
            flag->store(true);
            return scalar(s, kEndless);
        },
        kReadDeadline, flag);
    EXPECT_EQ(running.index(), 2u);

    int started = 0;
    // The flag is still true from the first read, which makes this one cancelled before it begins.
    auto queued = read_with_deadline(
        store,
        [&](const auto& s) {
            ++started;
            return scalar(s, kBounded);
        },
        kReadDeadline, flag);
    EXPECT_EQ(queued.index(), 2u);
    EXPECT_EQ(started, 0);

    auto fresh = read_with_deadline(
        store, [](const auto& s) { return scalar(s, kBounded); }, kReadDeadline,
        std::make_shared<std::atomic<bool>>(false));
    ASSERT_EQ(fresh.index(), 0u);
    EXPECT_EQ(std::get<0>(fresh), 20000);
}

TEST_F(ReadDeadlineTest, NoDeadlineInsideAnOpenTransaction) {
    // With a transaction open on the connection, even a 0ns deadline lets the read run to its end
    // and return the full count.
    testing::exec_sql(store, "BEGIN");
    auto result = read_with_deadline(
        store, [](const auto& s) { return scalar(s, kBounded); }, 0ns);
    ASSERT_EQ(result.index(), 0u);
    EXPECT_EQ(std::get<0>(result), 20000);
    testing::exec_sql(store, "COMMIT");
}

TEST(DeadlineReadCommandTest, ReadsOnTheReaderWithTheWorkspaceLockFree) {
    OpenWorkspace workspace;
    workspace.writer = testing::make_guarded_store();
    AccessState access;
    // The workspace has a writer but no reader yet. The command reports the store as unavailable
    // and does not fall back to the writer.
    auto no_reader = run_deadline_read_command(workspace, access, WorkspaceCapability::Read,
                                               [](const auto& s) { return scalar(s, kBounded); });
    ASSERT_FALSE(no_reader.has_value());
    EXPECT_EQ(no_reader.error(), CommandError(user_errors::kStoreUnavailable));

    workspace.reader = std::make_shared<GuardedReader>(storage::open_in_memory_store().value());
    bool writer_free = false;
    auto read = run_deadline_read_command(
        workspace, access, WorkspaceCapability::Read,
        [&](const storage::StoreHandle& s) -> std::expected<std::int64_t, StorageError> {
            EXPECT_EQ(&s, &workspace.reader->reader);
            // Tried while the body runs, to record that the command is not holding the writer's
            // lock during the read. It is released at once.
            writer_free = workspace.writer->mutex.try_lock();
            if (writer_free) workspace.writer->mutex.unlock();
            return scalar(s, kBounded);
        });
    // There are two layers to unpack: the command's own success first, then the index of the
    // read's outcome.
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->index(), 0u);
    EXPECT_EQ(std::get<0>(*read), 20000);
    EXPECT_TRUE(writer_free);
}

}  // namespace
}  // namespace zevadev::desktop_runtime
