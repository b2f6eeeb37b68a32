/*
 * Adds a median() aggregate to SQLite that also works as a window function. Each step stores a
 * number in a heap vector found through the aggregate context, the inverse removes one as a row
 * leaves the window, and the value is computed from a sorted copy. The final call reports the
 * result and frees the vector.
 */
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "sqlite_functions.hpp"

namespace zevadev::platform::detail {
namespace {

// The aggregate context holds only a pointer; the values live in a vector freed at the end.
using Values = std::vector<double>;

Values* values(sqlite3_context* ctx, bool create) {
    // SQLite zero-fills the context on first allocation, so a null slot means no vector yet. Size
    // 0 only looks up an existing context and gives null if no step stored a value.
    auto** slot =
        static_cast<Values**>(sqlite3_aggregate_context(ctx, create ? sizeof(Values*) : 0));
    if (slot == nullptr) return nullptr;
    if (*slot == nullptr && create) *slot = new (std::nothrow) Values();
    return *slot;
}

void median_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_NULL) return;
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
        sqlite3_result_error(ctx, "input to median() is not numeric", -1);
        return;
    }
    double v = sqlite3_value_double(argv[0]);
    // Infinities would break the interpolation, since infinity minus infinity is NaN.
    if (std::isinf(v) || std::isnan(v)) {
        sqlite3_result_error(ctx, "Inf input to median()", -1);
        return;
    }
    Values* vs = values(ctx, true);
    if (vs == nullptr) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    try {
        vs->push_back(v);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(ctx);
    }
}

void median_inverse(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int type = sqlite3_value_type(argv[0]);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return;
    Values* vs = values(ctx, false);
    if (vs == nullptr) return;
    // Removes a single occurrence; equal values are interchangeable, so it does not matter which
    // one.
    auto it = std::find(vs->begin(), vs->end(), sqlite3_value_double(argv[0]));
    if (it != vs->end()) vs->erase(it);
}

void median_result(sqlite3_context* ctx, Values* vs) {
    if (vs == nullptr || vs->empty()) {
        sqlite3_result_null(ctx);
        return;
    }
    Values sorted = *vs;
    std::sort(sorted.begin(), sorted.end());
    std::size_t n = sorted.size();
    // For n = 4 these are indexes 1 and 2, whose midpoint is returned; for n = 5 both are index 2.
    double lo = sorted[(n - 1) / 2];
    double hi = sorted[n / 2];
    // The same interpolation as SQLite's own percentile functions, so results match exactly.
    sqlite3_result_double(ctx, lo + (hi - lo) * (n % 2 == 0 ? 0.5 : 0.0));
}

void median_value(sqlite3_context* ctx) {
    median_result(ctx, values(ctx, false));
}

void median_final(sqlite3_context* ctx) {
    Values* vs = values(ctx, false);
    median_result(ctx, vs);
    // Freed only after the result is computed; deleting null is harmless when no row was stored.
    delete vs;
}

}  // namespace

int register_median(sqlite3* db) {
    return sqlite3_create_window_function(
        db, "median", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
        median_step, median_final, median_value, median_inverse, nullptr);
}

}  // namespace zevadev::platform::detail
