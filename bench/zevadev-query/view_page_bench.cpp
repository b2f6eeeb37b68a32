// A filtered and sorted view of 100,000 records in an in-memory SQLite table: compile plus run of
// the first page, and of keyset pages 10%, 50% and 90% deep. A keyset page costs the same at any
// depth; the last line prints the deepest page's time over the first page's.

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "zevadev/query/cursor.hpp"
#include "zevadev/query/view_query.hpp"

namespace {

using namespace zevadev;
using namespace zevadev::query;

constexpr int kRecords = 100'000;
constexpr int kPage = 50;

// Owns the database connection together with the filter, sort keys and fields that the queries are
// compiled from. The constructor fills them in dependency order, and the benchmarks then only read
// them.
struct Fixture {
    sqlite3* db = nullptr;
    std::vector<model::Field> fields;
    FilterSpec filter;
    std::vector<SortKey> keys;
    std::vector<std::string> order;  // the full view order, for cursors at depth

    Fixture() {
        // An in-memory database lives only as long as its connection, so all queries have to go
        // through this db.
        sqlite3_open(":memory:", &db);
        sqlite3_exec(
            db,
            "CREATE TABLE local_records (id TEXT PRIMARY KEY, table_id TEXT NOT NULL, "
            "position INTEGER NOT NULL, created_at_utc_ms INTEGER NOT NULL, "
            "updated_at_utc_ms INTEGER NOT NULL);"
            "CREATE INDEX local_records_table_idx ON local_records(table_id, position, id);"
            "CREATE TABLE local_record_data (record_id TEXT NOT NULL PRIMARY KEY, "
            "table_id TEXT NOT NULL, fields BLOB NOT NULL, updated_at_utc_ms INTEGER NOT NULL);",
            nullptr, nullptr, nullptr);
        // The choice ids s0 to s2 are the values that the rows below store, picked by a remainder
        // of 3.
        model::SelectConfig status;
        status.choices = {{model::ChoiceColor::Blue, "s0", "Open"},
                          {model::ChoiceColor::Cyan, "s1", "Won"},
                          {model::ChoiceColor::Teal, "s2", "Lost"}};
        fields = {{"name", "name", "Name", model::FieldType::text()},
                  {"score", "score", "Score", model::FieldType::number()},
                  {"due", "due", "Due", model::FieldType::date()},
                  {"status", "status", "Status", model::FieldType::single_select(status)},
                  {"meta", "meta", "Meta", model::FieldType::json()}};
        // One transaction around all 200,000 inserts spares a commit per statement.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* rec = nullptr;
        sqlite3_stmt* data = nullptr;
        // The table id 't' written here is the one that run() selects on.
        sqlite3_prepare_v2(db, "INSERT INTO local_records VALUES (?, 't', ?, 0, 0)", -1, &rec,
                           nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO local_record_data VALUES (?, 't', ?, 0)", -1, &data,
                           nullptr);
        // The fixed seed gives the same rows on every run, and the unsigned arithmetic wraps
        // modulo 2^32 by definition. The first step yields 3429651764, so record 0 becomes
        // "Company 2077" with score 235 and status s2. It passes the score condition below but not
        // the name condition, as its name has no "1".
        std::uint32_t seed = 7;
        for (int i = 0; i < kRecords; ++i) {
            seed = seed * 1103515245u + 12345u;
            const std::string id = "rec_" + std::to_string(i);
            char cells[256];
            // "meta" is a string whose content is itself JSON, hence the escaped quotes. "due"
            // moves in whole days of 86,400,000 ms over 365 days; the LL suffix makes that product
            // 64 bits wide.
            std::snprintf(
                cells, sizeof cells,
                R"({"name":"Company %u","score":%u,"due":%lld,"status":"s%u","meta":"{\"n\":%u}"})",
                (seed >> 8) % 5000, (seed >> 4) % 1000,
                1'700'000'000'000LL + (seed % 365) * 86'400'000LL, (seed >> 12) % 3, seed % 97);
            // Bindings survive sqlite3_reset, while id and cells end with the iteration.
            // SQLITE_TRANSIENT makes SQLite keep its own copy.
            sqlite3_bind_text(rec, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(rec, 2, i);
            sqlite3_step(rec);
            sqlite3_reset(rec);
            sqlite3_bind_text(data, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(data, 2, cells, -1, SQLITE_TRANSIENT);
            sqlite3_step(data);
            sqlite3_reset(data);
        }
        sqlite3_finalize(rec);
        sqlite3_finalize(data);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        // Scores run from 0 to 999, so this condition alone admits 800 of the 1,000 possible
        // values.
        filter.root.conditions.push_back(
            {"score", FilterOperator::Gte, {FilterValue::Number{200}}, {}});
        filter.root.conditions.push_back(
            {"name", FilterOperator::Contains, {FilterValue::Text{"1"}}, {}});
        // At most 5,000 names are spread over 100,000 rows, so names repeat often and the score
        // decides within a name. cursor_at() reads its values in this same order, so the two have
        // to change together.
        keys = {{"name", {}, SortDirection::Ascending}, {"score", {}, SortDirection::Descending}};
        // Has to come last, because run() uses the rows, fields, filter and keys set above.
        order = run(nullptr, 0);
    }
    ~Fixture() { sqlite3_close(db); }

    // One page (limit 0: every row) after the cursor, or the first page without one.
    std::vector<std::string> run(const QueryCursor* cursor, int limit) {
        // Compiling happens on every call, so it is part of each measured page.
        auto q = compile_view_query(filter, keys, fields, RelativeDateContext{});
        SqlFragment sql("SELECT r.id FROM local_records r " + q->join +
                        " WHERE r.table_id = 't' AND (");
        // The parentheses keep an OR inside the filter from escaping the table condition.
        // Parameters are bound by position further down, so fragments are appended in the order in
        // which their text stands in the statement: filter, keyset, sort order.
        sql.append(q->filter);
        sql.append_text(")");
        if (cursor) {
            auto keyset = compile_keyset_condition(keys, *cursor, fields, KeysetDirection::After);
            sql.append_text(" AND ");
            sql.append(*keyset);
        }
        sql.append_text(" ORDER BY ");
        sql.append(SqlFragment(q->order_by, q->order_params));
        if (limit > 0) sql.append_text(" LIMIT " + std::to_string(limit));
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql.sql.c_str(), -1, &stmt, nullptr);
        // SQLite numbers parameters from 1, the vector from 0. A parameter that is neither text
        // nor real has to be an integer, otherwise std::get throws.
        for (std::size_t i = 0; i < sql.params.size(); ++i) {
            const int at = static_cast<int>(i + 1);
            if (const auto* t = std::get_if<SqlText>(&sql.params[i]))
                sqlite3_bind_text(stmt, at, t->value.c_str(), -1, SQLITE_TRANSIENT);
            else if (const auto* r = std::get_if<SqlReal>(&sql.params[i]))
                sqlite3_bind_double(stmt, at, r->value);
            else
                sqlite3_bind_int(stmt, at, std::get<SqlInteger>(sql.params[i]).value);
        }
        std::vector<std::string> ids;
        // SQLite's column text is valid only until the next step, so each id is copied into a
        // string at once.
        while (sqlite3_step(stmt) == SQLITE_ROW)
            ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        return ids;
    }

    // The cursor of the row at a place of the view order.
    QueryCursor cursor_at(std::size_t place) {
        // at() throws when the place lies beyond the view, for example when the filter leaves no
        // rows.
        const std::string& id = order.at(place);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT json_extract(fields, '$.name'), json_extract(fields, '$.score') "
                           "FROM local_record_data WHERE record_id = ?",
                           -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        QueryCursor c;
        c.query_position = static_cast<std::int64_t>(place);
        c.record_id = id;
        // One value per sort key, name and then score, with the types those keys have. They are
        // read before finalize, which ends the life of the column text.
        c.sort_values = {CursorValue{CursorValue::Text{
                             reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))}},
                         CursorValue{CursorValue::Number{sqlite3_column_double(stmt, 1)}}};
        sqlite3_finalize(stmt);
        return c;
    }
};

// Built on first use and kept until exit. Callers fetch it before their timed section, so filling
// the tables is not measured.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_FirstPage(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.run(nullptr, kPage));
}

void BM_KeysetPage(benchmark::State& state) {
    auto& f = fixture();
    // The argument is a percentage of the filtered view, not of all records. Multiplying first
    // keeps the integer division exact enough: 50 of 30,000 rows gives place 15,000.
    const QueryCursor cursor = f.cursor_at(f.order.size() * state.range(0) / 100);
    for (auto _ : state) benchmark::DoNotOptimize(f.run(&cursor, kPage));
}

BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeysetPage)->Arg(10)->Arg(50)->Arg(90)->Unit(benchmark::kMillisecond);

// Gives the mean of five runs, compile included. A null cursor means the first page.
double seconds_per_page(const QueryCursor* cursor) {
    auto& f = fixture();
    const int rounds = 5;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(f.run(cursor, kPage));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& f = fixture();
    // The same place as the 90 percent benchmark, so the printed ratio can be set beside its
    // result.
    const QueryCursor deep = f.cursor_at(f.order.size() * 9 / 10);
    const double first = seconds_per_page(nullptr);
    const double deepest = seconds_per_page(&deep);
    std::printf(
        "view rows %zu of %d; first page %.1f ms, keyset page 90%% deep %.1f ms, ratio %.2f\n",
        f.order.size(), kRecords, first * 1e3, deepest * 1e3, deepest / first);
    return 0;
}
