/*
 * Compiles a formula tree into a SQLite expression and supplies the SQL functions that expression
 * calls. The compiler walks the tree recursively, passing down whether a number is wanted, and
 * asks the caller's callbacks for the SQL of fields and literals. Depth, node count and SQL size
 * are checked on the way. The SQL functions convert SQLite values to formula values, run the
 * formula evaluators or operators on many of them, and convert the result back. They must be
 * registered on a connection before compiled SQL that uses them can run there.
 */
#include "zevadev/formula/sql.hpp"

#include <cmath>
#include <sqlite3.h>

#include "library.hpp"
#include "support.hpp"
#include "zevadev/formula/functions.hpp"

namespace zevadev::formula {
namespace {

using model::StorageError;
using SqlResult = std::expected<std::string, StorageError>;

// The operator compiler takes just arithmetic other than division and the ordering comparisons
// from here; it builds the SQL for division, joining and equality itself.
std::string_view op_sql(FormulaOp op) {
    switch (op) {
        case FormulaOp::Add: return "+";
        case FormulaOp::Sub: return "-";
        case FormulaOp::Mul: return "*";
        case FormulaOp::Div: return "/";
        case FormulaOp::Gt: return ">";
        case FormulaOp::Lt: return "<";
        case FormulaOp::Gte: return ">=";
        case FormulaOp::Lte: return "<=";
        case FormulaOp::Eq: return "=";
        case FormulaOp::Neq: return "<>";
        case FormulaOp::Concat: return "||";
    }
    return {};
}

bool is_text_literal(const FormulaExpr& e) {
    return e.kind == FormulaExpr::Kind::Literal && e.literal.is_text();
}
bool is_empty_text_literal(const FormulaExpr& e) {
    return is_text_literal(e) && e.literal.as_text().empty();
}

// SQL has no boolean type: a boolean joined into text reads "true"/"false" as in the grid.
std::string text_operand(const FormulaExpr& e, std::string sql) {
    // This has to happen while the expression is still known to be boolean, since at run time
    // SQLite passes on a plain 0 or 1.
    if (formula_is_boolean(e)) return "zevadev_bool_text(" + sql + ")";
    return sql;
}

class Compiler {
public:
    Compiler(const FormulaFieldSql& field_sql, const FormulaLiteralSql& literal_sql,
             const FormulaFieldIsNumeric& field_is_numeric, SqlCompileBudget& budget)
        : field_sql_(field_sql),
          literal_sql_(literal_sql),
          numeric_(field_is_numeric),
          budget_(budget) {}

    SqlResult compile(const FormulaExpr& e, std::uint32_t depth, bool numeric) {
        // Depth counts from the caller's starting value, so a tree started at 0 may use levels 0
        // to 12.
        if (depth >= 13) return std::unexpected(StorageError::invalid_value("formula depth"));
        // The node is counted before it is compiled, so a tree that is too large stops early
        // instead of after all its SQL has been built.
        if (++budget_.nodes > budget_.max_nodes)
            return std::unexpected(StorageError::invalid_value("formula size"));
        auto out = compile_node(e, depth, numeric);
        // The size is tested on each fragment as it is returned, so an oversized inner expression
        // fails before its parents copy it into longer strings.
        if (out && out->size() > budget_.max_sql_bytes)
            return std::unexpected(StorageError::invalid_value("formula size"));
        return out;
    }

private:
    // A cell read where a number is needed: the grid refuses a text such as "7" there, while
    // SQLite would read it as 7; zevadev_num keeps numbers (as REAL) and makes anything else NULL.
    static SqlResult numeric_read(SqlResult sql, bool numeric) {
        // Errors pass through untouched, and reads in a text context keep the SQL from the
        // callback as it is.
        if (!sql || !numeric) return sql;
        return "zevadev_num(" + *sql + ")";
    }

    SqlResult compile_node(const FormulaExpr& e, std::uint32_t depth, bool numeric) {
        switch (e.kind) {
            case FormulaExpr::Kind::FieldRef:
                return numeric_read(field_sql_(e.name, std::nullopt, numeric), numeric);
            case FormulaExpr::Kind::Literal:
                // An empty text stands for a blank, so it becomes NULL, cast to the type the
                // surrounding expression expects.
                if (is_empty_text_literal(e))
                    return std::string(numeric ? "CAST(NULL AS DOUBLE PRECISION)"
                                               : "CAST(NULL AS TEXT)");
                // Infinities and NaN are refused here, before the literal callback sees them.
                if (e.literal.is_text() || e.literal.is_boolean() ||
                    (e.literal.is_number() && std::isfinite(e.literal.as_number())))
                    return literal_sql_(e.literal);
                return std::unexpected(StorageError::invalid_value("formula literal"));
            // The requested context is not passed on, because an operator decides from its own
            // kind and operands how they are read.
            case FormulaExpr::Kind::Binary: return compile_binary(e, depth);
            case FormulaExpr::Kind::If: {
                // One numeric branch makes both numeric, so the CASE does not mix numbers with
                // text. With a number field in one branch and a text field in the other, a text
                // cell gives NULL. The condition is compiled without the numeric context.
                const bool branches = numeric || is_numeric_formula_expr(e.children[1], numeric_) ||
                                      is_numeric_formula_expr(e.children[2], numeric_);
                auto c = compile(e.children[0], depth + 1, false);
                if (!c) return c;
                auto t = compile(e.children[1], depth + 1, branches);
                if (!t) return t;
                auto f = compile(e.children[2], depth + 1, branches);
                if (!f) return f;
                return "(CASE WHEN " + *c + " THEN " + *t + " ELSE " + *f + " END)";
            }
            case FormulaExpr::Kind::Call: return compile_call(e, depth, numeric);
        }
        return std::unexpected(StorageError::invalid_value("formula function"));
    }

    SqlResult compile_binary(const FormulaExpr& e, std::uint32_t depth) {
        const FormulaExpr& l = e.children[0];
        const FormulaExpr& r = e.children[1];
        const FormulaOp op = e.op;
        const bool eq = op == FormulaOp::Eq || op == FormulaOp::Neq;
        const bool text_lit = is_text_literal(l) || is_text_literal(r);
        if (text_lit) {
            // A text literal fits just equality and joining; arithmetic and ordering with one are
            // refused at compile time.
            if (!eq && op != FormulaOp::Concat)
                return std::unexpected(StorageError::invalid_value("formula literal"));
            // An empty literal compiles to NULL, and comparing with NULL yields NULL, so the
            // COALESCE below would turn the test into a constant.
            if (eq && (is_empty_text_literal(l) || is_empty_text_literal(r)))
                return std::unexpected(StorageError::invalid_value("formula literal"));
        }
        // Arithmetic and ordering read both sides as numbers, and joining reads neither that way.
        // Equality does so when at least one side is numeric: comparing a number field with a text
        // field turns a text cell "7" into NULL rather than 7.
        bool numeric = true;
        if (eq)
            numeric = is_numeric_formula_expr(l, numeric_) || is_numeric_formula_expr(r, numeric_);
        if (op == FormulaOp::Concat) numeric = false;
        auto a = compile(l, depth + 1, numeric);
        if (!a) return a;
        auto b = compile(r, depth + 1, numeric);
        if (!b) return b;
        // Operator results are parenthesized so they can be nested without relying on SQL
        // precedence. NULLIF makes a zero divisor NULL, so 7 / 0 gives NULL.
        switch (op) {
            // Real division: SQLite divides two integers as integers (7 / 2 = 3).
            case FormulaOp::Div: return "(CAST(" + *a + " AS REAL) / NULLIF(" + *b + ", 0))";
            case FormulaOp::Concat:
                return "(zevadev_text(" + text_operand(l, *a) + ") || zevadev_text(" +
                       text_operand(r, *b) + "))";
            case FormulaOp::Eq:
                // A blank cell makes the plain comparison NULL. COALESCE settles it as not equal,
                // which means FALSE here and TRUE for the opposite operator.
                if (text_lit) return "COALESCE((" + *a + " = " + *b + "), FALSE)";
                // The grid's equality: numbers within 2^-52, blank equals blank, "" equals blank.
                return "zevadev_eq(" + *a + ", " + *b + ")";
            case FormulaOp::Neq:
                if (text_lit) return "COALESCE((" + *a + " <> " + *b + "), TRUE)";
                return "(NOT zevadev_eq(" + *a + ", " + *b + "))";
            default: return "(" + *a + " " + std::string(op_sql(op)) + " " + *b + ")";
        }
    }

    SqlResult compile_call(const FormulaExpr& e, std::uint32_t depth, bool numeric) {
        const auto& args = e.children;
        // Handled ahead of the function table because the path is not compiled as a value: it goes
        // to the field callback together with the field name. That is why the arguments must be a
        // direct field reference and a text literal.
        if (e.name == "JSON_LOOKUP") {
            if (args.size() != 2 || args[0].kind != FormulaExpr::Kind::FieldRef ||
                !is_text_literal(args[1]))
                return std::unexpected(StorageError::invalid_value("formula function"));
            const std::string& path = args[1].literal.as_text();
            // The path is checked before the callback receives it for building SQL.
            if (!detail::validate_json_path(path))
                return std::unexpected(StorageError::invalid_value("json path"));
            if (numeric) return numeric_read(field_sql_(args[0].name, path, true), true);
            auto inner = field_sql_(args[0].name, path, false);
            if (!inner) return inner;
            // An empty looked-up text reads as blank, in line with how an empty literal is
            // compiled.
            return "NULLIF(" + *inner + ", '')";
        }
        const FormulaFunction* f = find_formula_function(e.name);
        if (f == nullptr || args.size() < f->min_args || args.size() > f->max_args ||
            (f->function_class != FunctionClass::Sql &&
             f->function_class != FunctionClass::SqlDate))
            return std::unexpected(StorageError::invalid_value("formula function"));
        // Decides how all arguments are read. Functions over numbers force the numeric context.
        // Those whose result follows their arguments use it if the caller wants a number or one
        // argument is numeric, so a single number field turns text cells in the other arguments
        // into NULL.
        bool ctx = false;
        if (f->arg_kind == ArgKind::Number) {
            ctx = true;
        } else if (f->result_kind == ResultKind::SameAsArguments) {
            ctx = numeric;
            for (std::size_t i = 0; !ctx && i < args.size(); ++i)
                ctx = is_numeric_formula_expr(args[i], numeric_);
        }
        std::vector<std::string> texts;
        texts.reserve(args.size());
        for (const FormulaExpr& a : args) {
            // Text literals skip the compile step, so an empty one stays an empty text instead of
            // becoming NULL. In a numeric context an empty literal does go through it and becomes
            // a typed NULL. Literals rendered directly are not counted as nodes, but their length
            // still counts in the size of the finished call.
            SqlResult s = is_text_literal(a) && (!ctx || !a.literal.as_text().empty())
                              ? literal_sql_(a.literal)
                              : compile(a, depth + 1, ctx);
            if (!s) return s;
            // Booleans must become words before the arguments are joined, as with the joining
            // operator.
            if (f->name == "CONCAT") *s = text_operand(a, std::move(*s));
            texts.push_back(std::move(*s));
        }
        auto out = f->to_sql(texts);
        if (!out) return std::unexpected(StorageError::invalid_value("formula function"));
        return std::move(*out);
    }

    // These are references, so the callbacks and the budget must outlive the compiler. Node counts
    // are written straight into the caller's budget.
    const FormulaFieldSql& field_sql_;
    const FormulaLiteralSql& literal_sql_;
    const FormulaFieldIsNumeric& numeric_;
    SqlCompileBudget& budget_;
};

// ----- SQL functions -------------------------------------------------------------------------

std::optional<std::string> utf8_text(sqlite3_value* v) {
    // The text is fetched before the length because the fetch may convert the value and change its
    // byte count. Using that length keeps embedded zero bytes. SQL NULL and invalid UTF-8 both
    // give nullopt, so callers test the type first to tell them apart.
    const unsigned char* t = sqlite3_value_text(v);
    const int n = sqlite3_value_bytes(v);
    if (t == nullptr) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n));
    if (!platform::json::is_valid_utf8(s)) return std::nullopt;
    return s;
}

// An SQL value as the grid sees it: NULL, a number or a text (booleans arrive as 0 and 1).
FormulaValue sql_to_value(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER:
            // Formula numbers are doubles, so integers beyond 2^53 in magnitude may be rounded.
            return FormulaValue::number(static_cast<double>(sqlite3_value_int64(v)));
        case SQLITE_FLOAT: return FormulaValue::number(sqlite3_value_double(v));
        case SQLITE_TEXT: {
            const unsigned char* t = sqlite3_value_text(v);
            return FormulaValue::text(
                std::string(reinterpret_cast<const char*>(t),
                            static_cast<std::size_t>(sqlite3_value_bytes(v))));
        }
        default: return FormulaValue::null();
    }
}

void set_result(sqlite3_context* ctx, const EvalResult& r) {
    // An evaluation error becomes NULL for that row instead of failing the whole statement.
    if (!r) {
        sqlite3_result_null(ctx);
        return;
    }
    switch (r->kind()) {
        // Dates leave as INTEGER milliseconds, a form the date functions accept as input, so their
        // results can be nested.
        case FormulaValue::Kind::Date: sqlite3_result_int64(ctx, r->as_date()); return;
        case FormulaValue::Kind::Number: sqlite3_result_double(ctx, r->as_number()); return;
        case FormulaValue::Kind::Boolean: sqlite3_result_int(ctx, r->as_boolean() ? 1 : 0); return;
        case FormulaValue::Kind::Text: {
            const std::string& t = r->as_text();
            // SQLite has to take its own copy, because the text belongs to a result that is gone
            // once the SQL function returns.
            sqlite3_result_text64(ctx, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            return;
        }
        default: sqlite3_result_null(ctx);
    }
}

// The date argument of the three date functions: INTEGER milliseconds, or a whole REAL below
// 10^15 in magnitude.
std::optional<std::int64_t> sql_date_ms(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER: return sqlite3_value_int64(v);
        case SQLITE_FLOAT: {
            const double d = sqlite3_value_double(v);
            // Below this bound a double holds whole numbers exactly and the cast fits 64 bits. A
            // fractional value such as 1.5 is not a date.
            if (std::fabs(d) < 1e15 && std::floor(d) == d) return static_cast<std::int64_t>(d);
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

// Selects the variant at compile time, which gives each one its own plain function pointer for
// SQLite.
enum class DateFn { Part, Trunc, Period };

template <DateFn kFn>
void sql_date_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc != 2) {
        sqlite3_result_null(ctx);
        return;
    }
    // A text date ends as NULL further down, since just numbers are read as dates, but malformed
    // UTF-8 raises an SQL error first.
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT && !utf8_text(argv[0])) {
        sqlite3_result_error(ctx, "invalid UTF-8 in date argument", -1);
        return;
    }
    if (sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto unit = utf8_text(argv[1]);
    if (!unit) {
        sqlite3_result_error(ctx, "invalid UTF-8 in unit argument", -1);
        return;
    }
    const auto ms = sql_date_ms(argv[0]);
    if (!ms) {
        sqlite3_result_null(ctx);
        return;
    }
    const FormulaValue date = FormulaValue::date(*ms);
    if constexpr (kFn == DateFn::Part) {
        const FormulaValue a[] = {date};
        // Starts as an error, so a unit that matches none of the names below ends as NULL. The
        // comparison is case-sensitive: "Year" is not "year".
        EvalResult r = std::unexpected(FormulaEvalError::unknown_function(*unit));
        if (*unit == "year")
            r = library::eval_year(a);
        else if (*unit == "month")
            r = library::eval_month(a);
        else if (*unit == "day")
            r = library::eval_day(a);
        else if (*unit == "quarter")
            r = library::eval_quarter(a);
        else if (*unit == "week")
            r = library::eval_week(a);
        set_result(ctx, r);
    } else {
        // Here the unit goes to the evaluator as its second argument, so the evaluator decides
        // which units it accepts.
        const FormulaValue a[] = {date, FormulaValue::text(*unit)};
        set_result(ctx,
                   kFn == DateFn::Trunc ? library::eval_datetrunc(a) : library::eval_period(a));
    }
}

// Runs a grid evaluator over the SQL arguments.
template <EvalResult (*kEval)(std::span<const FormulaValue>)>
void sql_grid_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // The evaluator is a template argument because SQLite's callback has a fixed signature. Each
    // instantiation matches it and needs no user data.
    std::vector<FormulaValue> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(sql_to_value(argv[i]));
    set_result(ctx, kEval(args));
}

void sql_text(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // Formats numbers by the formula rules rather than SQLite's own conversion, which would write
    // the REAL 3 as "3.0".
    set_result(ctx, FormulaValue::text(formula_value_text(sql_to_value(argv[0]))));
}

void sql_bool_text(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // A blank boolean stays NULL instead of reading as "false".
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_result_text(ctx, sqlite3_value_double(argv[0]) != 0 ? "true" : "false", -1,
                        SQLITE_STATIC);
}

void sql_num(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // The storage type is tested first because reading a text as a double would make SQLite parse
    // it.
    switch (sqlite3_value_type(argv[0])) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT: sqlite3_result_double(ctx, sqlite3_value_double(argv[0])); return;
        default: sqlite3_result_null(ctx);
    }
}

void sql_eq(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // Uses the evaluator's own operator, so equality in SQL and in evaluated formulas follows one
    // definition. The boolean comes back as 0 or 1.
    set_result(ctx, apply_formula_op(FormulaOp::Eq, sql_to_value(argv[0]), sql_to_value(argv[1])));
}

struct SqlFunction {
    const char* name;
    // The argument count SQLite enforces for calls; -1 accepts a varying number.
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
};

// SQLite tells functions apart by name and argument count, so rounding has one entry for each
// count it accepts. Names must match those written by the compiler and the function table.
constexpr SqlFunction kSqlFunctions[] = {
    {"zevadev_date_part", 2, sql_date_function<DateFn::Part>},
    {"zevadev_date_trunc", 2, sql_date_function<DateFn::Trunc>},
    {"zevadev_period", 2, sql_date_function<DateFn::Period>},
    {"zevadev_text", 1, sql_text},
    {"zevadev_bool_text", 1, sql_bool_text},
    {"zevadev_eq", 2, sql_eq},
    {"zevadev_num", 1, sql_num},
    {"zevadev_isblank", 1, sql_grid_function<library::eval_isblank>},
    {"zevadev_lower", 1, sql_grid_function<library::eval_lower>},
    {"zevadev_upper", 1, sql_grid_function<library::eval_upper>},
    {"zevadev_contains", 2, sql_grid_function<library::eval_contains>},
    {"zevadev_starts_with", 2, sql_grid_function<library::eval_starts_with>},
    {"zevadev_round", 1, sql_grid_function<library::eval_round>},
    {"zevadev_round", 2, sql_grid_function<library::eval_round>},
    {"zevadev_concat", -1, sql_grid_function<library::eval_concat>},
};

}  // namespace

// Judges from the tree alone, without cell values. One numeric branch or argument is enough for an
// if or for a function whose result follows its arguments; comparisons and joins are not numeric.
// An unknown function counts as not numeric here, and compiling it reports the error.
bool is_numeric_formula_expr(const FormulaExpr& e, const FormulaFieldIsNumeric& field_is_numeric) {
    switch (e.kind) {
        case FormulaExpr::Kind::FieldRef: return field_is_numeric(e.name);
        case FormulaExpr::Kind::Literal: return e.literal.is_number();
        case FormulaExpr::Kind::Binary:
            return e.op == FormulaOp::Add || e.op == FormulaOp::Sub || e.op == FormulaOp::Mul ||
                   e.op == FormulaOp::Div;
        case FormulaExpr::Kind::If:
            return is_numeric_formula_expr(e.children[1], field_is_numeric) ||
                   is_numeric_formula_expr(e.children[2], field_is_numeric);
        case FormulaExpr::Kind::Call: {
            const FormulaFunction* f = find_formula_function(e.name);
            if (f == nullptr) return false;
            if (f->result_kind == ResultKind::Number) return true;
            if (f->result_kind != ResultKind::SameAsArguments) return false;
            for (const FormulaExpr& a : e.children)
                if (is_numeric_formula_expr(a, field_is_numeric)) return true;
            return false;
        }
    }
    return false;
}

std::expected<std::string, model::StorageError> compile_formula_sql(
    const FormulaExpr& expr, const FormulaFieldSql& field_sql, const FormulaLiteralSql& literal_sql,
    std::uint32_t depth, bool numeric, const FormulaFieldIsNumeric& field_is_numeric,
    SqlCompileBudget* budget) {
    // Without a caller's budget each call starts a fresh one. Passing the same budget to several
    // calls adds up their node counts, while the byte limit still applies to each fragment
    // separately.
    SqlCompileBudget local;
    Compiler compiler(field_sql, literal_sql, field_is_numeric,
                      budget != nullptr ? *budget : local);
    return compiler.compile(expr, depth, numeric);
}

int register_formula_sql_functions(sqlite3* db) {
    for (const SqlFunction& f : kSqlFunctions) {
        const int rc =
            sqlite3_create_function_v2(db, f.name, f.args, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                       nullptr, f.fn, nullptr, nullptr, nullptr);
        // Stops at the first failure and returns its code; functions registered before it stay on
        // the connection.
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

}  // namespace zevadev::formula
