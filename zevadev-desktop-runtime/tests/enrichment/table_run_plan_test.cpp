/*
 * Checks how a run mode and a table's kept row count turn into a plan of columns and calls. The
 * row arithmetic and the mode checks are tested on plain values first. The fixture then creates a
 * table, sets its count and inserts enrichment columns by SQL, so a plan can cover 1000 rows
 * without any record being added. Columns have to be in place before a plan is asked for, since a
 * table without them is refused.
 */
#include "zevadev/desktop_runtime/enrichment/table_run_plan.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "enrichment/dispatch_fixture.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/table_commands.hpp"

namespace zevadev::desktop_runtime::enrichment {
namespace {

using model::StorageError;
enum class Kind { FirstN, Range, All, Record };

// For FirstN, a is the number of rows; for Range, a and b are the first and last row, counted from
// one and both included. The id matters only for Record.
EnrichmentRunMode mode(Kind kind, std::uint64_t a = 0, std::uint64_t b = 0, std::string id = {}) {
    switch (kind) {
        case Kind::FirstN: return {model::run_mode::First{a}};
        case Kind::Range: return {model::run_mode::Range{a, b}};
        case Kind::All: return {model::run_mode::All{}};
        case Kind::Record: return {model::run_mode::Record{std::move(id)}};
    }
    // Each enumerator returns above, so this is reached only by a value outside the enum.
    return {};
}

// The rows are cut to what the table holds: 240 to 400 of 250 rows covers 240 to 250, which is 11,
// and a range starting past the end covers none. A record counts as one row unless the table is
// empty. In the last case the end plus one is held at the maximum, so the difference from 1 is max
// - 1.
TEST(TableRunRows, ModesCoverTheirRows) {
    struct Case {
        const char* name;
        std::uint64_t records;
        EnrichmentRunMode mode;
        std::uint64_t rows;
    };
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::vector<Case> cases = {
        {"range inside", 250, mode(Kind::Range, 1, 10), 10},
        {"range past the end", 250, mode(Kind::Range, 300, 400), 0},
        {"range over the end", 250, mode(Kind::Range, 240, 400), 11},
        {"first beyond", 250, mode(Kind::FirstN, 500), 250},
        {"first within", 250, mode(Kind::FirstN, 3), 3},
        {"record", 250, mode(Kind::Record, 0, 0, "rec_1"), 1},
        {"all", 250, mode(Kind::All), 250},
        {"empty all", 0, mode(Kind::All), 0},
        {"empty record", 0, mode(Kind::Record, 0, 0, "rec_1"), 0},
        {"empty range", 0, mode(Kind::Range, 1, 10), 0},
        {"range to the largest row (the +1 saturates)", max, mode(Kind::Range, 1, max), max - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(rows_covered_by_run_mode(c.records, c.mode), c.rows) << c.name;

    // Rows count from one, so a first row or a count of 0 is refused, as is a range whose end
    // comes before its start. The record id fails on its form alone, without a table to look in.
    EXPECT_EQ(validate_table_run_mode(mode(Kind::FirstN, 0)).error(),
              StorageError::invalid_value("enrichment run range"));
    EXPECT_EQ(validate_table_run_mode(mode(Kind::Range, 0, 5)).error(),
              StorageError::invalid_value("enrichment run range"));
    EXPECT_EQ(validate_table_run_mode(mode(Kind::Range, 5, 4)).error(),
              StorageError::invalid_value("enrichment run range"));
    EXPECT_EQ(validate_table_run_mode(mode(Kind::Record, 0, 0, "rec-1")).error(),
              StorageError::invalid_value("record"));
}

// A table of `records` rows (its kept count) over the fake provider's catalog.
class TableRunPlanning : public ::testing::Test {
protected:
    // Only the kept count is changed and no records are inserted, so the 1000 rows in the plans
    // come from local_table_stats.
    TableRunPlanning() {
        table_id = storage::create_table(d.store->writer, std::string("Leads")).value();
        exec("UPDATE local_table_stats SET record_count = 1000 WHERE table_id = '" + table_id + "'");
    }
    // SQLite allocates the message when a statement fails, so it is freed here after being
    // printed; freeing null does nothing.
    void exec(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(d.db(), sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "") << " in " << sql;
        sqlite3_free(message);
    }
    // Inserts the column directly, so a provider that the catalog does not know can be stored too.
    // The position decides the column's place in the plan.
    std::string column(const std::string& id, const std::string& provider, int position) {
        model::EnrichmentConfig config;
        config.provider_id = provider;
        config.method_id = "lookup";
        exec("INSERT INTO local_fields (id, table_id, key, label, field_type_json, position, "
             "created_at_utc_ms, updated_at_utc_ms) VALUES ('" + id + "', '" + table_id + "', '" +
             id + "', 'Label " + id + "', '" +
             storage::field_type_json_text(model::FieldType::enrichment(config)) + "', " +
             std::to_string(position) + ", 1, 1)");
        return id;
    }
    std::expected<TableRunPlan, StorageError> plan(std::optional<std::string> focus = std::nullopt,
                                                   EnrichmentRunMode m = mode(Kind::All)) {
        return plan_table_run(*d.store, d.catalog, table_id, focus, m, true);
    }
    desktop_runtime::testing::DispatchStore d;
    std::string table_id;
};

TEST_F(TableRunPlanning, ColumnsInFieldOrderWithTheirCalls) {
    // A table without enrichment columns is an error and not an empty plan, for a normal run and
    // for an import alike.
    EXPECT_EQ(plan().error(), StorageError::invalid_value("enrichment column"));
    EXPECT_EQ(plan_import_run_columns(d.store->writer, d.catalog, table_id, 10).error(),
              StorageError::invalid_value("enrichment column"));

    // The positions run against the alphabetical order of the ids, so a plan sorted by id would
    // put fld_a first and fail.
    column("fld_b", "fakeprov", 7);
    column("fld_a", "fakeprov", 8);
    auto whole = plan();
    ASSERT_TRUE(whole.has_value()) << whole.error().debug();
    ASSERT_EQ(whole->columns.size(), 2u);
    EXPECT_EQ(whole->columns[0].column_id, "fld_b");
    EXPECT_EQ(whole->columns[0].label, "Label fld_b");
    EXPECT_EQ(whole->columns[0].rows, 1000u);
    EXPECT_EQ(whole->columns[0].configuration_fingerprint.rfind("fp_", 0), 0u);
    // Each of the two columns covers 1000 rows, which makes 2000 calls.
    EXPECT_EQ(whole->total, 2000u);
    EXPECT_TRUE(whole->force);

    // The focus limits the plan to one column, and rows 991 to 2000 are cut at 1000, which leaves
    // 10.
    auto focused = plan(std::string("fld_a"), mode(Kind::Range, 991, 2000));
    ASSERT_TRUE(focused.has_value()) << focused.error().debug();
    ASSERT_EQ(focused->columns.size(), 1u);
    EXPECT_EQ(focused->total, 10u);

    // An import of 0 rows still lists the columns, in the same field order.
    EXPECT_EQ(plan_import_run_columns(d.store->writer, d.catalog, table_id, 0).value(),
              (std::vector<std::string>{"fld_b", "fld_a"}));
}

// The errors of the mode, the table and the provider reach the caller unchanged, without a
// wrapping error of the planner.
TEST_F(TableRunPlanning, RefusalsComeBackAsTheyAre) {
    column("fld_a", "fakeprov", 7);
    EXPECT_EQ(plan(std::nullopt, mode(Kind::FirstN, 0)).error(),
              StorageError::invalid_value("enrichment run range"));
    EXPECT_EQ(plan_table_run(*d.store, d.catalog, "tbl_missing", std::nullopt, mode(Kind::All), false)
                  .error(),
              StorageError::invalid_value("table"));
    // One column with an unknown provider refuses the plan for the whole table, but a plan focused
    // on fld_a does not look at it and succeeds.
    column("fld_other", "otherprov", 8);
    EXPECT_EQ(plan().error(), StorageError::invalid_value("provider"));
    EXPECT_TRUE(plan(std::string("fld_a")).has_value());
}

}  // namespace
}  // namespace zevadev::desktop_runtime::enrichment
