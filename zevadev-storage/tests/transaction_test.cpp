/*
 * Checks that a transaction keeps its writes only when committed, that a joined transaction leaves
 * the outer one open, and that a failed rollback makes the connection refuse writes. The tests
 * write one metadata row through the fixture's connection, reopen the database file and read the
 * row again, so the result comes from what reached the file and not from the old connection's
 * view.
 */
#include "zevadev/storage/transaction.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "zevadev/storage/statement.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_metadata.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage {
namespace {

// Fails every ROLLBACK while it lives.
struct RollbackFault {
    RollbackFault() { fault_hooks::set_rollback_fails(true); }
    ~RollbackFault() { fault_hooks::set_rollback_fails(false); }
};

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }
    void reopen() {
        // The old connection is closed before the new one opens. Without the reset, make_unique
        // would open the second connection while the first still held the file.
        store.reset();
        store = std::make_unique<StoreHandle>(open_workspace_database(path(), key.view()).value());
    }
    std::filesystem::path path() const {
        return dir.path() / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3";
    }
    sqlite3* db() const { return store->connection(); }
    std::optional<std::string> probe() { return read_metadata(db(), "probe").value(); }

    zevadev::testing::TempDir dir;
    platform::SecretBytes key = platform::SecretBytes(32);
    std::unique_ptr<StoreHandle> store;
};

TEST_F(TransactionTest, KeepsOnlyWhatWasCommitted) {
    struct Case {
        const char* name;
        bool commit;
        std::optional<std::string> after_reopen;
    };
    // The order matters because both cases share one file: the dropped case expects no row, which
    // would fail if "kept" had already been committed.
    for (const Case& c : {Case{"dropped rolls back", false, std::nullopt},
                          Case{"committed stays", true, std::string("kept")}}) {
        {
            auto tx = Transaction::begin(db()).value();
            ASSERT_TRUE(put_metadata(db(), "probe", "kept")) << c.name;
            if (c.commit) {
                ASSERT_TRUE(tx.commit()) << c.name;
            }
        }
        EXPECT_FALSE(in_transaction(db())) << c.name;
        reopen();
        EXPECT_EQ(probe(), c.after_reopen) << c.name;
    }
}

TEST_F(TransactionTest, JoinsAnOpenTransactionWithoutEndingIt) {
    auto outer = Transaction::begin(db()).value();
    EXPECT_FALSE(Transaction::begin(db())) << "BEGIN inside a transaction";
    {
        auto inner = Transaction::begin_or_join(db()).value();
        ASSERT_TRUE(put_metadata(db(), "probe", "joined"));
        ASSERT_TRUE(inner.commit());
    }
    // The inner commit must not end the transaction; only the outer one does.
    EXPECT_TRUE(in_transaction(db()));
    ASSERT_TRUE(outer.commit());
    reopen();
    EXPECT_EQ(probe(), "joined");
}

TEST_F(TransactionTest, FailedRollbackLeavesTheHandleRefusingWritesUntilReopened) {
    {
        // Prepared while the connection is sound; it must not write once it is not.
        auto earlier = Statement::prepare(
                           db(), "INSERT INTO storage_metadata (key, value) VALUES ('early', '1')")
                           .value();
        {
            // Declared before tx, so tx is destroyed first and its rollback runs while the fault
            // is still on.
            RollbackFault fault;
            auto tx = Transaction::begin(db()).value();
            ASSERT_TRUE(put_metadata(db(), "probe", "half written"));
        }
        ASSERT_TRUE(connection_failed(db()));

        EXPECT_FALSE(Transaction::begin(db())) << "a new transaction";
        EXPECT_FALSE(Transaction::begin_or_join(db())) << "joining the unknown one";
        EXPECT_FALSE(put_metadata(db(), "other", "x")) << "a plain write";
        EXPECT_FALSE(earlier.run()) << "a statement prepared before";
        // The failed rollback leaves "half written" in the open transaction, so a COMMIT let
        // through here would make it permanent.
        EXPECT_FALSE(exec(db(), "COMMIT")) << "keeping the half-written work";
        EXPECT_TRUE(read_metadata(db(), "other")) << "reads still run";
    }  // the statement goes first: a connection closes only when its statements are gone
    reopen();
    EXPECT_FALSE(connection_failed(db()));
    EXPECT_EQ(probe(), std::nullopt) << "the half-written transaction never landed";
    // Confirms that the refused run of the earlier statement wrote nothing.
    EXPECT_EQ(read_metadata(db(), "early").value(), std::nullopt);
    {
        auto tx = Transaction::begin(db()).value();
        ASSERT_TRUE(put_metadata(db(), "probe", "after reopen"));
        ASSERT_TRUE(tx.commit());
    }
    reopen();
    EXPECT_EQ(probe(), "after reopen");
}

}  // namespace
}  // namespace zevadev::storage
