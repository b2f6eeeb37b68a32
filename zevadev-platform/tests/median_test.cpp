/*
 * Runs SQL against in-memory databases to check the median function that
 * register_program_functions adds, and the build check that depends on it. SQLite keeps
 * application functions per connection, so a test must register them on its own Db before calling
 * median. Results are compared as text, which also shows whether a number came back as a real. The
 * last test runs the build check before and after registration.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "sqlite_test_db.hpp"
#include "zevadev/platform/sqlite_crypto.hpp"

namespace zevadev::platform {
namespace {

using testing::Db;

TEST(MedianTest, AggregatesLikeSqlitesOwnMedian) {
    Db db(":memory:");
    ASSERT_TRUE(register_program_functions(db.get()));
    struct Case {
        const char* name;
        const char* values;  // a VALUES list, or empty for no rows
        const char* expected;
    };
    // An even count averages the two middle values after sorting: 1, 2, 3, 4 gives 2.5. Nulls are
    // left out of the count, so 10 and 20 among two nulls give 15.0, and nothing but nulls gives
    // NULL.
    const Case cases[] = {
        {"odd count", "(3), (1), (2)", "2.0"},
        {"even count averages the middle two", "(4), (1), (3), (2)", "2.5"},
        {"integers give a real", "(7)", "7.0"},
        {"nulls are ignored", "(NULL), (10), (NULL), (20)", "15.0"},
        {"only nulls", "(NULL), (NULL)", "NULL"},
        {"no rows", "", "NULL"},
        {"negative and real", "(-1.5), (2.5), (-3.0)", "-1.5"},
        {"duplicates", "(5), (5), (1), (5)", "5.0"},
        {"huge values", "(9.0e300), (1.0e300)", "5.0e+300"},
    };
    for (const auto& c : cases) {
        // VALUES needs at least one row, so the empty case filters out a single row with WHERE 0.
        // An aggregate without GROUP BY still returns one row then, which is where the NULL comes
        // from.
        std::string sql =
            std::string(c.values).empty()
                ? "SELECT median(x) FROM (SELECT 1 AS x) WHERE 0"
                : std::string("SELECT median(column1) FROM (VALUES ") + c.values + ")";
        auto result = db.exec(sql);
        ASSERT_TRUE(result.ok()) << c.name << ": " << result.error;
        EXPECT_EQ(result.first(), c.expected) << c.name;
    }
}

TEST(MedianTest, RefusesValuesThatAreNotFiniteNumbers) {
    Db db(":memory:");
    ASSERT_TRUE(register_program_functions(db.get()));
    struct Case {
        const char* name;
        const char* sql;
        const char* message;
    };
    // Text is refused even when it looks like a number, as '2' does. The literal 9e999 is too
    // large for a double, and SQLite reads it as infinity.
    const Case cases[] = {
        {"text", "SELECT median(column1) FROM (VALUES (1), ('2'))", "is not numeric"},
        {"blob", "SELECT median(column1) FROM (VALUES (x'01'))", "is not numeric"},
        {"infinity", "SELECT median(column1) FROM (VALUES (1), (9e999))", "Inf input"},
        {"negative infinity", "SELECT median(-9e999)", "Inf input"},
    };
    for (const auto& c : cases) {
        auto result = db.exec(c.sql);
        EXPECT_FALSE(result.ok()) << c.name;
        // Matches part of the message, so text around it may vary.
        EXPECT_NE(result.error.find(c.message), std::string::npos)
            << c.name << ": " << result.error;
    }
}

TEST(MedianTest, WorksAsAWindowFunction) {
    Db db(":memory:");
    ASSERT_TRUE(register_program_functions(db.get()));
    // Every frame holds the current row and the one before it: {1}, {1,3}, {3,5} and {5,11}, with
    // medians 1, 2, 4 and 8. As the frame start moves, SQLite has to remove rows from the running
    // state, which a plain aggregate cannot do. group_concat joins the results so that one value
    // covers the four frames.
    auto result = db.exec(
        "SELECT group_concat(m, ' ') FROM (SELECT median(column1) OVER (ORDER BY column1 "
        "ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) AS m FROM (VALUES (1), (3), (5), (11)))");
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.first(), "1.0 2.0 4.0 8.0");
}

TEST(CipherBuildTest, ReportsWhatThisBuildHas) {
    ASSERT_TRUE(register_encrypted_vfs(false));
    Db db(":memory:");
    // Called before registration on purpose: the check must fail and name median as the missing
    // function. The same call passes once the functions are registered on this connection.
    auto without_functions = check_cipher_build(db.get(), false);
    ASSERT_FALSE(without_functions);
    EXPECT_NE(without_functions.error().message.find("median"), std::string::npos);
    ASSERT_TRUE(register_program_functions(db.get()));
    EXPECT_TRUE(check_cipher_build(db.get(), false));
    // cipher_version reaches the VFS only through a file.
    EXPECT_FALSE(check_cipher_build(db.get(), true));
}

}  // namespace
}  // namespace zevadev::platform
