// Cost of the formula columns of a table: evaluating 20 mixed formula fields per record over
// 100,000 records, and a filter on a formula run as compiled SQL against row-by-row evaluation.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "zevadev/formula/eval.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/formula/plan.hpp"
#include "zevadev/formula/sql.hpp"
#include "zevadev/platform/json.hpp"

namespace {

using namespace zevadev;
using formula::RecordCells;
using model::CellValue;
using model::FieldType;

// Sizes the generated data, the per-row counter and the printed summary, so they change together.
constexpr int kRows = 100'000;

// Id and label hold the same text, so a reference such as {a} fits either of them.
model::Field make_field(std::string id, FieldType type) {
    model::Field f;
    f.id = id;
    f.label = id;
    f.field_type = std::move(type);
    return f;
}

// Returns 27 fields: seven stored columns, then the formulas f0 to f19. Some formulas read others,
// so they form a dependency graph: f19 needs f1, f5 and f15, f1 needs f0, and f15 needs f14.
std::vector<model::Field> table_fields() {
    std::vector<model::Field> fields{
        make_field("a", FieldType::number()), make_field("b", FieldType::number()),
        make_field("c", FieldType::number()), make_field("s", FieldType::text()),
        make_field("t", FieldType::text()),   make_field("d", FieldType::date()),
        make_field("j", FieldType::json())};
    // The position in this array becomes the field id, so a formula inserted in the middle shifts
    // every {fN} reference after it. New ones belong at the end.
    const char* formulas[] = {
        "{a} * 1.2 + {b}",
        "ROUND({f0} / ({c} + 1), 2)",
        "IF({a} > {b}, \"high\", \"low\")",
        "UPPER({s}) & \" \" & LOWER({t})",
        "CONCAT({s}, \"-\", {a}, \"-\", {f2})",
        "LEN({f3}) + LEN({t})",
        "YEAR({d}) * 100 + MONTH({d})",
        "PERIOD({d}, \"quarter\")",
        "DATEADD({d}, {c}, \"days\")",
        "CONTAINS({s}, \"ac\") || \"\"",
        "SUM({a}, {b}, {c}) / 3",
        "MAX({a}, {b}) - MIN({b}, {c})",
        "REGEX_EXTRACT({t}, \"[0-9]+\")",
        "SUBSTITUTE({s}, \"a\", \"4\")",
        "JSON_LOOKUP({j}, \"/score\")",
        "{f14} * 2 ?? 0",
        "IF(ISBLANK({t}), \"none\", LEFT({t}, 3))",
        "SWITCH({f2}, \"high\", 1, \"low\", 0, -1)",
        "FIRST_NONBLANK({s}, {t}, \"?\")",
        "{f1} + {f5} + {f15}",
    };
    // The bound has to match the length of the array above.
    for (int i = 0; i < 20; ++i) {
        model::FormulaDefinition d;
        d.expression = formulas[i];
        std::string id = "f";
        id += std::to_string(i);
        fields.push_back(make_field(std::move(id), FieldType::formula(d)));
    }
    // One formula above uses "||", which the language refuses: it shows the parse error per
    // cell, as a broken formula does in a real table.
    return fields;
}

// The test table in two forms under the same index: rows for the evaluator and row_json for
// SQLite. Both must describe the same values, or the two filters in main would count different
// rows.
struct Data {
    std::vector<model::Field> fields = table_fields();
    std::vector<RecordCells> rows;
    std::vector<std::string> row_json;

    Data() {
        // A fixed seed gives the same rows on every run with the same standard library, so timings
        // can be compared.
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> n(0, 100);
        const char* words[] = {"Acme", "zevac", "Beta 12", "", "gamma 7", "Delta"};
        rows.reserve(kRows);
        for (int i = 0; i < kRows; ++i) {
            RecordCells r;
            r["a"] = CellValue::number(n(rng));
            r["b"] = CellValue::number(n(rng) / 4.0);
            // Rows 0, 7, 14 and so on have no "c" at all, so the formulas that use it also meet a
            // missing cell.
            if (i % 7) r["c"] = CellValue::number(n(rng));
            // The draw runs from 0 to 100 and is reduced to an index from 0 to 5. Index 3 is the
            // empty string, which gives some rows an empty text.
            r["s"] = CellValue::text(words[n(rng) % 6]);
            r["t"] = CellValue::text(words[n(rng) % 6]);
            // Adds 0 to 100 whole days of 86,400,000 ms to the base date. The multiplication is
            // done in 64 bits, since 100 days do not fit into 32.
            r["d"] =
                CellValue::date(1'767'225'600'000 + static_cast<std::int64_t>(n(rng)) * 86'400'000);
            r["j"] = CellValue::json("{\"score\":" + std::to_string(n(rng)) + ",\"tags\":[1,2]}");
            // Only a, b and s are written, which is enough because the SQL filter reads just a and
            // s. This has to happen before r is moved into rows below.
            platform::json::Value doc = platform::json::Value::object();
            doc.append("a", platform::json::Value::from_double(r["a"].as_number()));
            doc.append("b", platform::json::Value::from_double(r["b"].as_number()));
            doc.append("s", platform::json::Value::string(r["s"].as_text()));
            row_json.push_back(platform::json::to_compact(doc));
            rows.push_back(std::move(r));
        }
    }
};

// Built on the first call and then shared by the benchmark and main, so the costly generation
// happens once.
const Data& data() {
    static const Data d;
    return d;
}

void BM_EvaluateRowFormulas(benchmark::State& state) {
    const Data& d = data();
    // The plan depends on the fields and not on the rows, so one plan serves all records and its
    // cost stays out of the timing.
    const formula::FormulaPlan plan = formula::build_formula_plan(d.fields);
    for (auto _ : state) {
        for (const RecordCells& row : d.rows) {
            // The shared rows are const, so each one is evaluated on its own copy. The copy is
            // part of the measured time.
            RecordCells cells = row;
            formula::evaluate_row_formulas(plan, cells);
            benchmark::DoNotOptimize(cells);
        }
    }
    // The flags multiply kRows by the iterations, divide by the time and invert the result, which
    // gives seconds per row. Three iterations in 0.6 s are 300,000 rows, so 2 microseconds each,
    // shown with a unit prefix on the console.
    state.counters["ns_per_row"] = benchmark::Counter(
        static_cast<double>(kRows),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvaluateRowFormulas)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps rows with a of 42 or more, since 42 * 1.2 is 50.4 while 41 gives 49.2, and with s being
// "Acme" or "zevac", the two words that contain AC in upper case.
constexpr const char* kFilter = "AND(ROUND({a} * 1.2, 2) > 50, CONTAINS(UPPER({s}), \"AC\"))";

// The reference result for the SQL filter. One map is reused for all rows, and both of its keys
// are overwritten each time, so nothing carries over from the row before.
std::size_t filter_by_rows(const Data& d, const formula::FormulaExpr& e) {
    std::size_t hits = 0;
    formula::FormulaValues values;
    for (const RecordCells& row : d.rows) {
        values["a"] = row.at("a");
        values["s"] = row.at("s");
        auto v = formula::eval_formula_root(e, values);
        // An evaluation error or a result that is not a boolean counts as no match, and a true
        // result adds 1.
        hits += v && v->is_boolean() && v->as_boolean();
    }
    return hits;
}

// An in-memory SQLite table with the filter compiled into a prepared statement. The constructor
// does the loading, compiling and binding, so count() measures only the query.
struct SqlTable {
    sqlite3* db = nullptr;
    sqlite3_stmt* query = nullptr;
    explicit SqlTable(const Data& d, const formula::FormulaExpr& e) {
        sqlite3_open(":memory:", &db);
        // SQLite resolves function names when a statement is prepared, so this must come before
        // the filter query is prepared on this connection.
        formula::register_formula_sql_functions(db);
        sqlite3_exec(db, "CREATE TABLE records (id INTEGER PRIMARY KEY, fields TEXT)", nullptr,
                     nullptr, nullptr);
        // One transaction around all inserts, so SQLite does not open and commit one for each row.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO records (fields) VALUES (?)", -1, &ins, nullptr);
        for (const std::string& j : d.row_json) {
            // SQLITE_STATIC makes SQLite use the string without copying it, which works because
            // the text belongs to d and outlives the step.
            sqlite3_bind_text(ins, 1, j.c_str(), -1, SQLITE_STATIC);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        // Collects the values in the order in which the compiler calls the two callbacks. That
        // order has to match the order of the question marks in the SQL text.
        std::vector<std::pair<bool, std::string>> params;
        formula::FormulaFieldSql field =
            [&](std::string_view id, std::optional<std::string_view>,
                bool) -> std::expected<std::string, model::StorageError> {
            // The id becomes a quoted JSON path, so field a is bound as $."a". The alias d in the
            // returned text must match the FROM clause of the query.
            params.emplace_back(true, "$.\"" + std::string(id) + "\"");
            return std::string("json_extract(d.fields, ?)");
        };
        std::vector<double> numbers;
        formula::FormulaLiteralSql literal =
            [&](const formula::FormulaValue& v) -> std::expected<std::string, model::StorageError> {
            // Every parameter is bound as text, so a number literal such as 1.2 travels as
            // "1.200000" and is cast back to REAL inside the SQL.
            params.emplace_back(false, v.is_text() ? v.as_text() : std::to_string(v.as_number()));
            return std::string(v.is_text() ? "?" : "CAST(? AS REAL)");
        };
        // Tells the compiler that a holds numbers. The other filter field, s, is text.
        formula::FormulaFieldIsNumeric numeric = [](std::string_view id) { return id == "a"; };
        auto sql = formula::compile_formula_sql(e, field, literal, 0, false, numeric);
        const std::string text = "SELECT count(*) FROM records AS d WHERE " + *sql;
        sqlite3_prepare_v2(db, text.c_str(), -1, &query, nullptr);
        // SQLite numbers parameters from 1, so params[0] goes to index 1. The texts are copied
        // because params dies with the constructor.
        for (std::size_t i = 0; i < params.size(); ++i)
            sqlite3_bind_text(query, static_cast<int>(i + 1), params[i].second.c_str(), -1,
                              SQLITE_TRANSIENT);
    }
    // The statement has to be finalized first, as sqlite3_close refuses a connection that still
    // has open statements.
    ~SqlTable() {
        sqlite3_finalize(query);
        sqlite3_close(db);
    }
    // The reset lets the query run again and keeps the bound values. A count(*) yields exactly one
    // row, so one step is enough.
    std::size_t count() {
        sqlite3_reset(query);
        sqlite3_step(query);
        return static_cast<std::size_t>(sqlite3_column_int64(query, 0));
    }
};

// Returns the duration only. The work hands back its own result through captured variables.
double seconds_of(auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const Data& d = data();
    const auto e = *formula::parse_formula(kFilter);
    // Loading and compiling happen here, outside both measurements.
    SqlTable table(d, e);
    std::size_t sql_hits = 0;
    std::size_t grid_hits = 0;
    const double sql_s = seconds_of([&] { sql_hits = table.count(); });
    const double grid_s = seconds_of([&] { grid_hits = filter_by_rows(d, e); });
    std::printf(
        "filter over %d rows: compiled SQL %.1f ms (%zu rows), row by row %.1f ms (%zu rows)\n",
        kRows, sql_s * 1e3, sql_hits, grid_s * 1e3, grid_hits);
    std::printf("compiled filter / row-by-row time ratio: %.2f\n", sql_s / grid_s);
    // The exit code is 1 when the two filters disagree on the number of rows, so the run also
    // checks the compiled SQL against the evaluator.
    return sql_hits == grid_hits ? 0 : 1;
}
