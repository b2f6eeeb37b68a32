/*
 * Checks the SQL made from formulas, first as exact text and then by running it in SQLite.
 * Statement plays the query engine: its callbacks return the SQL for fields and literals and
 * collect the values to bind. Database registers the formula functions and runs that SQL over JSON
 * records. The differential part draws random rows and formulas from one seeded generator,
 * evaluates each formula both with eval_formula_root and in SQL, and reports any row where the two
 * differ. Placeholders are positional, so SQL has to run with the params of the Statement that
 * compiled it.
 */
#include "zevadev/formula/sql.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <random>

#include "zevadev/formula/eval.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/formula/time_context.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::formula {
namespace {

namespace json = platform::json;

// One value to bind. The alternative held decides which SQLite bind call select uses; booleans
// travel as the int 1 or 0.
struct Param {
    std::variant<std::string, double, int> value;
};

// The query engine's side of the compiler: cells read from the JSON column by bound path.
struct Statement {
    // Filled in the order the callbacks run, which has to match the order of the ? marks in the
    // SQL. A second compile on the same Statement would append to the first one's values, so the
    // tests use a fresh Statement for each formula.
    std::vector<Param> params;
    // Ids for which the is_numeric callback answers yes. The random rows hold dates in both d and
    // e, but only d is listed, so date fields are compiled under both answers.
    std::set<std::string, std::less<>> numeric_fields{"a", "b", "c", "d"};

    std::expected<std::string, model::StorageError> compile(const FormulaExpr& e,
                                                            bool numeric = false,
                                                            SqlCompileBudget* budget = nullptr) {
        FormulaFieldSql field = [this](std::string_view id, std::optional<std::string_view> path,
                                       bool) -> std::expected<std::string, model::StorageError> {
            // The one id this callback refuses. It shows that a callback's error reaches the
            // caller: "{nope} + 1" ends as "invalid field".
            if (id == "nope") return std::unexpected(model::StorageError::invalid_value("field"));
            // The quotes make the id a single JSON key, whatever characters it contains.
            std::string p = "$.\"" + std::string(id) + "\"";
            if (path) {
                // For id raw and path "/a/b" the loop skips the leading slash and appends a.b,
                // giving $."raw"a.b. The insert then puts the missing dot after the closing quote,
                // at 10 - 4 + 1 = 7, which gives $."raw".a.b. The arithmetic relies on the path
                // starting with one slash.
                for (std::size_t i = 1; i < path->size(); ++i)
                    p += (*path)[i] == '/' ? '.' : (*path)[i];
                p.insert(p.size() - path->size() + 1, ".");
            }
            // The JSON path is bound as a value, so an id never becomes part of the SQL text.
            params.push_back({p});
            return std::string("json_extract(d.fields, ?)");
        };
        FormulaLiteralSql literal =
            [this](const FormulaValue& v) -> std::expected<std::string, model::StorageError> {
            if (v.is_text()) {
                params.push_back({v.as_text()});
            } else if (v.is_number()) {
                params.push_back({v.as_number()});
            } else if (v.is_boolean()) {
                // SQLite has no boolean storage class, so a boolean literal is bound as an
                // integer.
                params.push_back({v.as_boolean() ? 1 : 0});
            } else {
                return std::unexpected(model::StorageError::invalid_value("formula literal"));
            }
            return std::string("?");
        };
        FormulaFieldIsNumeric is_numeric = [this](std::string_view id) {
            return numeric_fields.contains(id);
        };
        return compile_formula_sql(e, field, literal, 0, numeric, is_numeric, budget);
    }
};

// The prefix tells which stage refused the formula: "parse: " for the parser, "error: " for the
// SQL compiler. The bound values are dropped, since the callers look at the SQL text alone.
std::string compiled(std::string_view text, bool numeric = false) {
    auto e = parse_formula(text);
    if (!e) return "parse: " + e.error().display();
    Statement st;
    auto sql = st.compile(*e, numeric);
    if (!sql) return "error: " + sql.error().display();
    return *sql;
}

TEST(FormulaSqlCompiler, ShapesAndRefusals) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // The expected shapes carry rules. CAST AS REAL stops SQLite from dividing integers as
    // integers, and NULLIF turns a zero divisor into NULL. COALESCE settles a comparison with a
    // blank: FALSE for ==, TRUE for !=. MIN selects from VALUES because SQLite's MIN with several
    // arguments returns NULL as soon as one is NULL, while the aggregate skips NULLs.
    const Case cases[] = {
        {"{a} / {b}",
         "(CAST(zevadev_num(json_extract(d.fields, ?)) AS REAL) / "
         "NULLIF(zevadev_num(json_extract(d.fields, ?)), 0))"},
        {"{s} == \"x\"", "COALESCE((json_extract(d.fields, ?) = ?), FALSE)"},
        {"{s} != \"x\"", "COALESCE((json_extract(d.fields, ?) <> ?), TRUE)"},
        {"{s} == \"\"", "error: invalid formula literal"},
        {"{a} + \"x\"", "error: invalid formula literal"},
        {"{a} > \"x\"", "error: invalid formula literal"},
        {"{s} == {t}", "zevadev_eq(json_extract(d.fields, ?), json_extract(d.fields, ?))"},
        {"{s} & \"\"",
         "(zevadev_text(json_extract(d.fields, ?)) || zevadev_text(CAST(NULL AS TEXT)))"},
        {"\"\"", "CAST(NULL AS TEXT)"},
        {"IF({ok}, {a}, \"\")",
         "(CASE WHEN json_extract(d.fields, ?) THEN zevadev_num(json_extract(d.fields, ?)) ELSE "
         "CAST(NULL AS DOUBLE PRECISION) END)"},
        {"JSON_LOOKUP({raw}, \"/a/b\")", "NULLIF(json_extract(d.fields, ?), '')"},
        {"LEFT({s}, 2)", "error: invalid formula function"},
        {"ISERROR({a})", "error: invalid formula function"},
        {"AND({x}, {y})",
         "(COALESCE(json_extract(d.fields, ?), FALSE) AND COALESCE(json_extract(d.fields, ?), "
         "FALSE))"},
        {"NOT({x})", "(NOT COALESCE(json_extract(d.fields, ?), FALSE))"},
        {"MIN({a}, {b})",
         "(SELECT MIN(column1) FROM (VALUES (CAST(zevadev_num(json_extract(d.fields, ?)) AS DOUBLE "
         "PRECISION)), "
         "(CAST(zevadev_num(json_extract(d.fields, ?)) AS DOUBLE PRECISION))) AS formula_args)"},
        {"YEAR({d})", "zevadev_date_part(json_extract(d.fields, ?), 'year')"},
        {"DATETRUNC({d}, \"month\")", "zevadev_date_trunc(json_extract(d.fields, ?), ?)"},
        {"FIRST_NONBLANK({a})", "zevadev_num(json_extract(d.fields, ?))"},
        {"{nope} + 1", "error: invalid field"},
        {"1e999 + 1", "error: invalid formula literal"},
        {"1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+1)))))))))))", "?"},
    };
    for (const Case& c : cases) {
        const std::string out = compiled(c.text);
        // A lone "?" asks only that the compiler does not refuse the formula; its SQL is not
        // compared.
        if (std::string_view(c.expected) == "?") {
            EXPECT_FALSE(out.starts_with("error")) << c.text << " -> " << out;
        } else {
            EXPECT_EQ(out, c.expected) << c.text;
        }
    }
    // One more level of nesting than the table's last case, which still compiles, crosses the
    // depth limit.
    EXPECT_EQ(compiled("1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+1))))))))))))"),
              "error: invalid formula depth");
    // A call of a shape the parser never builds still fails cleanly.
    std::vector<FormulaExpr> one;
    // FIRST_NONBLANK({a}) in the table compiles to its single argument, but a COALESCE node with
    // one argument is refused.
    one.push_back(FormulaExpr::field_ref("a"));
    Statement st;
    auto single = st.compile(FormulaExpr::call("COALESCE", std::move(one)));
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().display(), "invalid formula function");
}

TEST(FormulaSqlCompiler, BudgetCapsNestedCompilations) {
    auto e = parse_formula("{a} + {b} + {c}");
    SqlCompileBudget budget;
    // The formula has five nodes, three fields and two additions, so a cap of four must stop it.
    budget.max_nodes = 4;
    Statement st;
    auto out = st.compile(*e, true, &budget);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "invalid formula size");
    SqlCompileBudget enough;
    EXPECT_TRUE(Statement{}.compile(*e, true, &enough));
}

// ----- running compiled SQL -------------------------------------------------------------------

class Database {
public:
    // SQLite registers functions per connection, so this has to happen before any compiled SQL
    // that calls zevadev_num and the like is prepared. The checks are EXPECT because a fatal
    // assertion cannot be used in a constructor.
    Database() {
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        EXPECT_EQ(register_formula_sql_functions(db_), SQLITE_OK);
        exec("CREATE TABLE records (id INTEGER PRIMARY KEY, fields TEXT NOT NULL)");
    }
    // The object owns the connection, so pass it by reference: a copy would close the same handle
    // twice. SQLite does not close a connection that still has open statements, which is why the
    // methods finalize theirs.
    ~Database() { sqlite3_close(db_); }

    void exec(const std::string& sql) {
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db_);
    }

    void insert(int id, const std::string& fields_json) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, "INSERT INTO records (id, fields) VALUES (?, ?)", -1, &st, nullptr);
        sqlite3_bind_int(st, 1, id);
        // SQLITE_TRANSIENT makes SQLite copy the text during the call. The id is the primary key,
        // so a duplicate fails the step check below.
        sqlite3_bind_text(st, 2, fields_json.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
    }

    // A result value with its SQLite storage class. Look at type first: number is 0 for NULL, and
    // text is filled for SQLITE_TEXT alone, so the other fields cannot tell a NULL from a real
    // zero or an empty text.
    struct Cell {
        int type;
        double number;
        std::string text;
    };

    // One value per record in id order.
    std::vector<Cell> select(const std::string& expr, const std::vector<Param>& params) {
        // The alias d has to match the d.fields that the field callback writes. The ordering lets
        // callers pair the nth cell with the nth inserted row.
        const std::string sql = "SELECT " + expr + " FROM records AS d ORDER BY id";
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db_) << "\n" << sql;
            // A failed prepare leaves no statement to finalize. The empty result then trips the
            // size check in callers that have one.
            return {};
        }
        for (std::size_t i = 0; i < params.size(); ++i) {
            // SQLite numbers parameters from 1, so params[0] goes to the first ?.
            const int n = static_cast<int>(i + 1);
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::string>) {
                        sqlite3_bind_text(st, n, v.c_str(), -1, SQLITE_TRANSIENT);
                    } else if constexpr (std::is_same_v<T, double>) {
                        sqlite3_bind_double(st, n, v);
                    } else {
                        sqlite3_bind_int(st, n, v);
                    }
                },
                params[i].value);
        }
        std::vector<Cell> out;
        int rc = 0;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            // The type is read before the number, since braces evaluate left to right and SQLite
            // leaves the column type undefined once a conversion has taken place.
            Cell c{sqlite3_column_type(st, 0), sqlite3_column_double(st, 0), {}};
            if (c.type == SQLITE_TEXT)
                c.text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            out.push_back(std::move(c));
        }
        // The loop ends on anything that is not a row, so this check separates the normal end from
        // an error while running.
        EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_) << "\n" << sql;
        sqlite3_finalize(st);
        return out;
    }

    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Compiles a formula and runs it over all records. The formula must parse and compile, because
// both results are dereferenced after non-fatal checks.
std::vector<Database::Cell> run_one(Database& db, std::string_view formula, bool numeric = false) {
    auto e = parse_formula(formula);
    EXPECT_TRUE(e) << formula;
    Statement st;
    auto sql = st.compile(*e, numeric);
    EXPECT_TRUE(sql) << formula << ": " << (sql ? "" : sql.error().display());
    return db.select(*sql, st.params);
}

TEST(FormulaSqlFunctions, DatePartsRunTheGridEvaluators) {
    Database db;
    // Dates are milliseconds since 1970. This one is 6 July 2026, which lies in week 28, and
    // truncating it to the month goes back five days, or 432,000,000 ms.
    db.insert(1, R"({"d":1783296000000})");
    db.insert(2, R"({"d":null})");
    auto year = run_one(db, "YEAR({d})");
    ASSERT_EQ(year.size(), 2u);
    EXPECT_EQ(year[0].type, SQLITE_FLOAT);
    EXPECT_EQ(year[0].number, 2026.0);
    EXPECT_EQ(year[1].type, SQLITE_NULL);
    EXPECT_EQ(run_one(db, "PERIOD({d}, \"week\")")[0].text, "2026-W28");
    EXPECT_EQ(run_one(db, "DATETRUNC({d}, \"month\")")[0].number, 1'782'864'000'000.0);

    struct Direct {
        const char* sql;
        int type;
        const char* text;
    };
    // Calls the functions directly with arguments that formulas may not produce. A real number
    // passes as a date if it is whole, so .0 works and .5 gives NULL; 1e16 is whole but too large.
    // Unit names are matched with case, so 'Year' gives NULL. Bad arguments yield NULL and not an
    // SQL error, so one odd cell cannot abort a whole query.
    const Direct direct[] = {
        {"zevadev_date_part(1783296000000, 'Year')", SQLITE_NULL, ""},
        {"zevadev_date_part(1783296000000, '')", SQLITE_NULL, ""},
        {"zevadev_date_part(1783296000000.0, 'month')", SQLITE_FLOAT, "7.0"},
        {"zevadev_date_part(1783296000000.5, 'month')", SQLITE_NULL, ""},
        {"zevadev_date_part(1e16, 'month')", SQLITE_NULL, ""},
        {"zevadev_period('2026-07-06', 'day')", SQLITE_NULL, ""},
        {"zevadev_period(1783296000000, 'day')", SQLITE_TEXT, "2026-07-06"},
        {"zevadev_period(1783296000000, 3)", SQLITE_NULL, ""},
        {"zevadev_period(1783296000000, 'fortnight')", SQLITE_NULL, ""},
        {"zevadev_date_trunc(1783296000000, 'year')", SQLITE_INTEGER, "1767225600000"},
    };
    for (const Direct& d : direct) {
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.handle(), (std::string("SELECT ") + d.sql).c_str(), -1, &st,
                                     nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_type(st, 0), d.type) << d.sql;
        // For NULL, sqlite3_column_text returns a null pointer, which must not be compared as a
        // string.
        if (d.type != SQLITE_NULL) {
            EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                      std::string(d.text))
                << d.sql;
        }
        sqlite3_finalize(st);
    }
}

// A text where a number is needed: the grid refuses it, so SQL must not read "7" as 7.
TEST(FormulaSqlFunctions, TextIsNoNumberInNumericContexts) {
    Database db;
    db.insert(1, R"({"a":"7","b":2})");
    db.insert(2, R"({"a":7,"b":2})");
    const auto sum = run_one(db, "{a} + {b}");
    ASSERT_EQ(sum.size(), 2u);
    // NULL from the refused text carries through the addition. The second row holds real numbers
    // and gives 7 + 2 = 9.
    EXPECT_EQ(sum[0].type, SQLITE_NULL);
    EXPECT_EQ(sum[1].number, 9.0);
    EXPECT_EQ(run_one(db, "{a} / {b}")[1].number, 3.5);
    // An ordering comparison stays NULL for the refused text, unlike ==, which COALESCE settles to
    // a definite answer.
    EXPECT_EQ(run_one(db, "{a} > 5")[0].type, SQLITE_NULL);
}

// ----- the differential test ------------------------------------------------------------------
//
// Random formulas of the compilable subset over random rows: every value the grid evaluator
// computes must come back from the compiled SQL, so that a filter selects what the grid shows.

class FormulaGenerator {
public:
    // A fixed seed repeats the same draws, so a failing formula can be reproduced. The three
    // methods number, text and boolean call one another with depth - 1 and build formula text of
    // the kind they are named after.
    explicit FormulaGenerator(std::uint32_t seed) : rng_(seed) {}

    std::string number(int depth) {
        // At depth 0 just the first four cases can come up, and none of them recurses, so
        // generation ends. Otherwise 16 and 17 fall to the default, which makes plain fields three
        // of the 18 outcomes.
        const int pick = depth <= 0 ? roll(4) : roll(18);
        switch (pick) {
            case 0: return field({"{a}", "{b}", "{c}"});
            case 1: return std::to_string(roll(20) - 5);
            // Gives -5 to 14. With the unary minus of case 12 this can produce "--5", which the
            // parser has to accept.
            case 2: return field({"2.5", "0.1", "0.2", "0.3", "7", "2", "0", "1.005"});
            case 3: return "YEAR({d})";
            case 4:
                return "(" + number(depth - 1) + " " + field({"+", "-", "*", "/"}) + " " +
                       number(depth - 1) + ")";
            case 5: return "ROUND(" + number(depth - 1) + ", " + std::to_string(roll(3)) + ")";
            case 6:
                return field({"ABS", "CEILING", "FLOOR", "INT"}) + "(" + number(depth - 1) + ")";
            case 7:
                return field({"MIN", "MAX", "SUM", "AVERAGE"}) + "(" + number(depth - 1) + ", " +
                       number(depth - 1) + ")";
            case 8: return "LEN(" + text(depth - 1) + ")";
            case 9:
                return "IF(" + boolean(depth - 1) + ", " + number(depth - 1) + ", " +
                       number(depth - 1) + ")";
            case 10: return "COALESCE(" + number(depth - 1) + ", " + number(depth - 1) + ")";
            case 11:
                return field({"MONTH", "DAY", "QUARTER", "WEEK", "YEAR"}) + "(" +
                       field({"{d}", "{e}"}) + ")";
            case 12: return "-" + number(depth - 1);
            case 13: return "ROUND(" + number(depth - 1) + ")";
            // Written without parentheses, so it regroups with an operator before it: x * {a} /
            // {b} divides the product. Rows can hold 0 in b, which tests division by zero.
            case 14: return "{a} / {b}";
            case 15: return "FIRST_NONBLANK(" + number(depth - 1) + ", " + number(depth - 1) + ")";
            default: return field({"{a}", "{b}", "{c}"});
        }
    }

    std::string text(int depth) {
        const int pick = depth <= 0 ? roll(3) : roll(11);
        switch (pick) {
            case 0: return field({"{s}", "{t}"});
            case 1:
                // The last literal is split after \x9F because the following e is a hex digit and
                // would be read as part of the escape.
                return field({"\"x\"", "\"Ab\"", "\"\"", "\" \"", "\"50%\"",
                              "\"stra\xC3\x9F"
                              "e\""});
            case 2: return field({"{s}", "{t}"});
            case 3: return text(depth - 1) + " & " + text(depth - 1);
            case 4: return text(depth - 1) + " & " + number(depth - 1);
            case 5: return field({"LOWER", "UPPER", "TRIM"}) + "(" + text(depth - 1) + ")";
            case 6:
                // Mixes the three kinds of value, so the conversion of numbers and booleans to
                // text is compared as well.
                return "CONCAT(" + text(depth - 1) + ", " + number(depth - 1) + ", " +
                       boolean(depth - 1) + ")";
            case 7:
                return "IF(" + boolean(depth - 1) + ", " + text(depth - 1) + ", " +
                       text(depth - 1) + ")";
            case 8:
                return "PERIOD(" + field({"{d}", "{e}"}) + ", " +
                       field({"\"month\"", "\"week\"", "\"Quarter\"", "\"year\"", "\"day\""}) + ")";
            // The parentheses keep the whole boolean expression as the left operand of &.
            case 9: return "(" + boolean(depth - 1) + ") & \"!\"";
            default: return field({"{s}", "{t}"});
        }
    }

    std::string boolean(int depth) {
        // At depth 0 this leaves a constant or a comparison of two number(0) leaves, so recursion
        // ends here too.
        const int pick = depth <= 0 ? roll(2) : roll(12);
        switch (pick) {
            case 0: return field({"true", "false"});
            case 1:
                return number(0) + " " + field({">", "<", ">=", "<=", "==", "!="}) + " " +
                       number(0);
            case 2:
                return number(depth - 1) + " " + field({">", "<", ">=", "<=", "==", "!="}) + " " +
                       number(depth - 1);
            case 3:
                return text(depth - 1) + " " + field({"==", "!="}) + " " +
                       field({"\"x\"", "\"Ab\"", "\"ab\""});
            case 4: return text(depth - 1) + " == " + text(depth - 1);
            case 5:
                return field({"AND", "OR"}) + "(" + boolean(depth - 1) + ", " + boolean(depth - 1) +
                       ")";
            case 6: return "NOT(" + boolean(depth - 1) + ")";
            case 7:
                // % and _ are wildcards in SQL LIKE and must match as plain characters. STRASSE
                // and the sharp s test whether both sides fold case alike beyond ASCII.
                return field({"CONTAINS", "STARTS_WITH"}) + "(" + text(depth - 1) + ", " +
                       field({"\"a\"", "\"STRASSE\"", "\"%\"", "\"_\"", "\"\xC3\x9F\""}) + ")";
            case 8: return "ISBLANK(" + (roll(2) == 0 ? text(depth - 1) : number(depth - 1)) + ")";
            case 9:
                return field({"({d} > {e})", "({d} == {e})", "(DATETRUNC({d}, \"month\") <= {e})",
                              "(DATETRUNC({e}, \"week\") == DATETRUNC({d}, \"week\"))"});
            case 10: return "(" + boolean(depth - 1) + ") == (" + boolean(depth - 1) + ")";
            default: return "ISBLANK(" + text(depth - 1) + ")";
        }
    }

    // Draws from 0 to n - 1, so n must be at least 1 and a switch over roll(18) sees 0 to 17.
    int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    // Picks one of the given texts; the list must not be empty.
    std::string field(std::initializer_list<const char*> options) {
        return *(options.begin() + roll(static_cast<int>(options.size())));
    }

private:
    // Rows and formulas draw from this one engine, so adding a draw anywhere changes everything
    // generated after it.
    std::mt19937 rng_;
};

// The same record in two forms: values for the grid evaluator and json for the SQL side. Both must
// be filled from the same source, or a difference would mean nothing.
struct Row {
    FormulaValues values;
    std::string json;
};

std::vector<Row> random_rows(FormulaGenerator& g, int count) {
    const char* numbers[] = {"null", "0",   "7",   "2",       "-3",   "2.5",
                             "0.1",  "0.2", "1e3", "3.14159", "-0.5", "100"};
    const char* texts[] = {"null",
                           "\"\"",
                           "\"  \"",
                           "\"\\t\"",
                           "\"x\"",
                           "\"Ab\"",
                           "\"ab\"",
                           "\"stra\xC3\x9F"
                           "e\"",
                           "\"50%\"",
                           "\"a_b\"",
                           "\"\xC3\x89t\xC3\xA9\"",
                           "\"x \""};
    // Date-only values and dates with a time (read in the installed zone).
    const char* dates[] = {
        "null",      "1783296000000", "1798761600000", "1735516800000", "0",
        "-86400000", "1782871200000", "1773021600000", "1798757999000", "1735689599999"};
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) {
        Row r;
        json::Value doc = json::Value::object();
        // Parses a literal once and stores it in both forms. Null is tested first because any
        // column can be blank, and the date flag before the number test because a date is a JSON
        // number too.
        auto put = [&](const char* id, const char* literal, bool is_date) {
            auto v = json::parse(literal);
            doc.append(id, *v);
            if (v->is_null())
                r.values[id] = FormulaValue::null();
            else if (is_date)
                r.values[id] = FormulaValue::date(*v->as_i64());
            else if (v->is_number())
                r.values[id] = FormulaValue::number(v->as_double());
            else
                r.values[id] = FormulaValue::text(v->as_string());
        };
        // The roll sizes 12, 12 and 10 are the lengths of the three tables above; change them
        // together.
        for (const char* id : {"a", "b", "c"}) put(id, numbers[g.roll(12)], false);
        for (const char* id : {"s", "t"}) put(id, texts[g.roll(12)], false);
        for (const char* id : {"d", "e"}) put(id, dates[g.roll(10)], true);
        r.json = json::to_compact(doc);
        rows.push_back(std::move(r));
    }
    return rows;
}

// Whether the grid's value and the SQL value agree. The empty text and NULL are the same blank.
std::optional<std::string> disagreement(const EvalResult& grid, const Database::Cell& sql) {
    const std::string sql_text = sql.type == SQLITE_NULL   ? "NULL"
                                 : sql.type == SQLITE_TEXT ? "'" + sql.text + "'"
                                                           : std::to_string(sql.number);
    // A grid error counts as a disagreement whatever SQL returned, so the generator must stick to
    // formulas the grid can evaluate.
    if (!grid) return "grid error " + grid.error().display() + " vs " + sql_text;
    const FormulaValue& v = *grid;
    bool same = false;
    switch (v.kind()) {
        case FormulaValue::Kind::Null:
            same = sql.type == SQLITE_NULL || (sql.type == SQLITE_TEXT && sql.text.empty());
            break;
        case FormulaValue::Kind::Text:
            same = (sql.type == SQLITE_TEXT && sql.text == v.as_text()) ||
                   (v.as_text().empty() && sql.type == SQLITE_NULL);
            break;
        case FormulaValue::Kind::Number:
            // The tolerance is relative above 1 and absolute below it: 1e-6 for a value of 1000,
            // 1e-9 for 0.1. It allows for rounding that differs when sums are done in another
            // order.
            same = (sql.type == SQLITE_FLOAT || sql.type == SQLITE_INTEGER) &&
                   std::fabs(sql.number - v.as_number()) <=
                       1e-9 * std::max(1.0, std::fabs(v.as_number()));
            break;
        case FormulaValue::Kind::Boolean:
            same = sql.type == SQLITE_INTEGER && sql.number == (v.as_boolean() ? 1 : 0);
            break;
        case FormulaValue::Kind::Date:
            // Compared exactly, because millisecond dates of this size fit in a double without
            // loss.
            same = sql.type == SQLITE_INTEGER && sql.number == static_cast<double>(v.as_date());
            break;
        default: same = false;
    }
    if (same) return std::nullopt;
    return "grid " + formula_value_debug(v) + " vs sql " + sql_text;
}

// Draws the rows first and then the formulas from one generator, and runs each formula once in SQL
// over all rows before evaluating it row by row. Ten failing formulas end the loop, which keeps
// the output of a broad breakage readable.
void differential_run(std::uint32_t seed) {
    FormulaGenerator g(seed);
    Database db;
    const std::vector<Row> rows = random_rows(g, 40);
    // Ids follow the row index, so select returns cells[i] for rows[i].
    for (std::size_t i = 0; i < rows.size(); ++i) db.insert(static_cast<int>(i), rows[i].json);
    int compared = 0;
    int failures = 0;
    for (int n = 0; n < 1500 && failures < 10; ++n) {
        const int kind = g.roll(3);
        const std::string formula = kind == 0 ? g.number(3) : kind == 1 ? g.text(3) : g.boolean(3);
        auto expr = parse_formula(formula);
        // A generated text that does not parse stops the run, so mistakes in the generator are not
        // passed over as skipped formulas.
        ASSERT_TRUE(expr) << formula << ": " << expr.error().display();
        Statement st;
        auto sql = st.compile(*expr, false);
        if (!sql) continue;  // e.g. an empty text literal compared: refused for SQL
        const auto cells = db.select(*sql, st.params);
        ASSERT_EQ(cells.size(), rows.size()) << formula;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const EvalResult grid = eval_formula_root(*expr, rows[i].values);
            if (auto d = disagreement(grid, cells[i])) {
                ADD_FAILURE() << formula << "\nrow " << rows[i].json << "\n"
                              << *d << "\nsql " << *sql;
                ++failures;
                // One report per formula is enough; its remaining rows would mostly repeat it.
                break;
            }
            ++compared;
        }
    }
    // The full run could compare 1500 * 40 = 60,000 values. Refused formulas add nothing, so this
    // floor fails the test if too many of them are skipped.
    EXPECT_GT(compared, 20'000);
}

TEST(FormulaSqlDifferential, CompiledSqlAgreesWithTheGrid) { differential_run(20260706); }

// The SQL date functions read the time context of the querying thread, as the grid does.
TEST(FormulaSqlDifferential, AgreesInANamedZoneAcrossDaylightSaving) {
    // The zone moves some sample dates across a boundary: 1782871200000 is 02:00 on 1 July 2026 in
    // UTC but 22:00 on 30 June in New York, so month and quarter differ. 1773021600000 falls on
    // the evening of 8 March 2026 there, the day the clocks go forward.
    const FormulaTimeContext zone = lookup_time_zone("America/New_York");
    // The whole run happens inside the callback, so the grid evaluator and the SQL functions both
    // work under the same zone.
    with_formula_time_context(zone, [] { differential_run(7); });
}

}  // namespace
}  // namespace zevadev::formula
