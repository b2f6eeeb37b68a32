#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zevadev/storage/statement.hpp"
#include "zevadev/storage/store_connections.hpp"

namespace zevadev::storage {
namespace {

std::optional<std::string> first_text(sqlite3* db, const char* sql) {
    auto st = Statement::prepare(db, sql);
    EXPECT_TRUE(st) << sql;
    if (!st || !st->step().value_or(false)) return std::nullopt;
    return st->optional_text(0);
}

// A store connection hands out its parked statements again: each must come back as a fresh
// one would, whatever the last user left in it.
TEST(StatementCache, ParkedStatementsComeBackResetUnboundAndCurrent) {
    auto store = open_in_memory_store();
    ASSERT_TRUE(store);
    sqlite3* db = store->connection();
    ASSERT_TRUE(exec(db, "CREATE TABLE t(k TEXT PRIMARY KEY, v TEXT)"));
    const char* insert = "INSERT INTO t(k, v) VALUES (?1, ?2)";
    const char* select_v = "SELECT ?1";
    {
        auto st = Statement::prepare(db, insert).value();
        ASSERT_TRUE(st.bind_text(1, "a"));
        ASSERT_TRUE(st.bind_text(2, "secret"));
        ASSERT_TRUE(st.run());
    }
    {
        // Left mid-row: parking resets it, so no read stays open on the connection.
        auto st = Statement::prepare(db, "SELECT k FROM t").value();
        ASSERT_TRUE(st.step().value());
    }
    ASSERT_TRUE(exec(db, "BEGIN IMMEDIATE; COMMIT"));
    {
        // The same text again is the parked statement, with no binding of its last use left.
        auto st = Statement::prepare(db, select_v).value();
        ASSERT_TRUE(st.bind_text(1, "x"));
        ASSERT_TRUE(st.step().value());
    }
    {
        auto st = Statement::prepare(db, select_v).value();
        ASSERT_TRUE(st.step().value());
        EXPECT_TRUE(st.is_null(0));
    }
    {
        // Two users of one text at once get two statements.
        auto outer = Statement::prepare(db, "SELECT v FROM t WHERE k = ?1").value();
        auto inner = Statement::prepare(db, "SELECT v FROM t WHERE k = ?1").value();
        EXPECT_NE(outer.get(), inner.get());
        ASSERT_TRUE(outer.bind_text(1, "a"));
        ASSERT_TRUE(outer.step().value());
        EXPECT_EQ(outer.text(0), "secret");
    }
    // A parked statement follows a schema change.
    EXPECT_EQ(first_text(db, "SELECT v FROM t"), "secret");
    ASSERT_TRUE(exec(db, "DROP TABLE t; CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('new')"));
    EXPECT_EQ(first_text(db, "SELECT v FROM t"), "new");
    // Text past the first statement is run as before.
    EXPECT_EQ(first_text(db, "SELECT 'one'; SELECT 'two'"), "one");
    EXPECT_EQ(first_text(db, "SELECT 'one'; SELECT 'two'"), "one");
}

TEST(StatementCache, ManyDistinctTextsStayBounded) {
    auto store = open_in_memory_store();
    ASSERT_TRUE(store);
    sqlite3* db = store->connection();
    for (int i = 0; i < 1000; ++i) {
        const std::string sql = "SELECT " + std::to_string(i);
        EXPECT_EQ(first_text(db, sql.c_str()), std::to_string(i));
    }
    int live = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s))
        ++live;
    EXPECT_LE(live, 256);
    EXPECT_GT(live, 0) << "the connection keeps statements";
}

}  // namespace
}  // namespace zevadev::storage
