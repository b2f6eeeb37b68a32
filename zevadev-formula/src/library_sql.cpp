// SQL emitters of the function library.

#include "library.hpp"

namespace zevadev::formula::library {
namespace {

using Out = std::optional<std::string>;
using Args = std::span<const std::string>;

// Emits SQL text for the library functions from arguments that are already SQL expressions and are
// inserted unchanged. Small helpers cover the recurring shapes: a wrapped list, a call with one
// argument, an aggregate over the arguments and a date part. An empty optional means that the
// given number of arguments has no SQL form here. Where plain SQL would differ from the grid, the
// output calls a zevadev_ function, which the database connection must provide.
std::string joined(Args args, std::string_view wrap_before, std::string_view wrap_after,
                   std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += sep;
        out += wrap_before;
        out += args[i];
        out += wrap_after;
    }
    return out;
}

Out one(Args args, std::string_view before, std::string_view after) {
    if (args.size() != 1) return std::nullopt;
    return std::string(before) + args[0] + std::string(after);
}

// SQL aggregates work over rows, so each argument becomes a one-column row: SUM of x and y reads
// column1 from VALUES (CAST(x AS DOUBLE PRECISION)), (CAST(y AS DOUBLE PRECISION)). NULL rows are
// ignored, as fold skips nulls. An empty VALUES list is not valid SQL, hence the early exit.
Out aggregate(Args args, std::string_view fn) {
    if (args.empty()) return std::nullopt;
    return "(SELECT " + std::string(fn) + "(column1) FROM (VALUES " +
           joined(args, "(CAST(", " AS DOUBLE PRECISION))", ", ") + ") AS formula_args)";
}

// The part is placed between quotes without escaping, which suits the fixed words passed by the
// callers below.
Out date_part(Args args, std::string_view part) {
    if (args.size() != 1) return std::nullopt;
    return "zevadev_date_part(" + args[0] + ", '" + std::string(part) + "')";
}

}  // namespace

// COALESCE turns NULL into false, as truth_value does for null; otherwise NULL AND TRUE would stay
// NULL.
Out sql_and(Args a) {
    if (a.empty()) return std::nullopt;
    std::string out = "(";
    out += joined(a, "COALESCE(", ", FALSE)", " AND ");
    return out + ")";
}
Out sql_or(Args a) {
    if (a.empty()) return std::nullopt;
    // The outer parentheses keep the OR terms together when the text is placed beside an AND.
    std::string out = "(";
    out += joined(a, "COALESCE(", ", FALSE)", " OR ");
    return out + ")";
}
// NOT NULL is NULL in SQL, while the evaluator gives true for a null argument; the inner COALESCE
// makes the two agree.
Out sql_not(Args a) { return one(a, "(NOT COALESCE(", ", FALSE))"); }
// The grid's blank test: SQL TRIM knows only the space, the grid all Unicode white space.
Out sql_isblank(Args a) { return one(a, "zevadev_isblank(", ")"); }
Out sql_coalesce(Args a) {
    // SQLite's COALESCE needs at least two arguments, so a shorter list has no form here.
    if (a.size() < 2) return std::nullopt;
    return "COALESCE(" + joined(a, "", "", ", ") + ")";
}
Out sql_first_nonblank(Args a) {
    if (a.empty()) return std::nullopt;
    // A single argument is returned bare for the same reason, since COALESCE cannot take it alone.
    if (a.size() == 1) return a[0];
    return "COALESCE(" + joined(a, "", "", ", ") + ")";
}
// The grid's CONCAT: numbers written as 3, not 3.0, and blank pieces (white space too) dropped.
Out sql_concat(Args a) {
    if (a.empty()) return std::nullopt;
    return "zevadev_concat(" + joined(a, "", "", ", ") + ")";
}
// SQL LOWER and LIKE fold ASCII only; the grid folds all of Unicode.
Out sql_contains(Args a) {
    if (a.size() != 2) return std::nullopt;
    return "zevadev_contains(" + a[0] + ", " + a[1] + ")";
}
Out sql_starts_with(Args a) {
    if (a.size() != 2) return std::nullopt;
    return "zevadev_starts_with(" + a[0] + ", " + a[1] + ")";
}
Out sql_lower(Args a) { return one(a, "zevadev_lower(", ")"); }
Out sql_upper(Args a) { return one(a, "zevadev_upper(", ")"); }
// Plain TRIM fits here because eval_trim also removes spaces only.
Out sql_trim(Args a) { return one(a, "TRIM(", ")"); }
Out sql_len(Args a) { return one(a, "LENGTH(zevadev_text(", "))"); }
// The grid rounds the shortest decimal text half away from zero; SQLite's ROUND does not.
Out sql_round(Args a) {
    if (a.size() == 1) return "zevadev_round(" + a[0] + ")";
    if (a.size() == 2) return "zevadev_round(" + a[0] + ", " + a[1] + ")";
    return std::nullopt;
}
Out sql_abs(Args a) { return one(a, "ABS(", ")"); }
Out sql_ceiling(Args a) { return one(a, "CEIL(", ")"); }
Out sql_floor(Args a) { return one(a, "FLOOR(", ")"); }
// Goes through the aggregate form because SQLite's MIN with several arguments returns NULL as soon
// as one of them is NULL.
Out sql_min(Args a) { return aggregate(a, "MIN"); }
Out sql_max(Args a) { return aggregate(a, "MAX"); }
Out sql_sum(Args a) { return aggregate(a, "SUM"); }
Out sql_average(Args a) { return aggregate(a, "AVG"); }
Out sql_year(Args a) { return date_part(a, "year"); }
Out sql_month(Args a) { return date_part(a, "month"); }
Out sql_day(Args a) { return date_part(a, "day"); }
Out sql_quarter(Args a) { return date_part(a, "quarter"); }
Out sql_week(Args a) { return date_part(a, "week"); }
Out sql_datetrunc(Args a) {
    if (a.size() != 2) return std::nullopt;
    // The unit is an SQL expression taken from the arguments, not a quoted word as in date_part.
    return "zevadev_date_trunc(" + a[0] + ", " + a[1] + ")";
}
Out sql_period(Args a) {
    if (a.size() != 2) return std::nullopt;
    return "zevadev_period(" + a[0] + ", " + a[1] + ")";
}

}  // namespace zevadev::formula::library
