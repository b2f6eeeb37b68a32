#pragma once

// The SQL compiler of formulas, and the SQL functions through which compiled formulas run the
// grid's own evaluators inside the database so that both roads give the same values.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/formula/expr.hpp"
#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::formula {

// Reads a field of the current record: (field id, JSON path or none, numeric context).
using FormulaFieldSql = std::function<std::expected<std::string, model::StorageError>(
    std::string_view field_id, std::optional<std::string_view> json_path, bool numeric)>;
// Binds a text, number or boolean literal and returns its placeholder.
using FormulaLiteralSql =
    std::function<std::expected<std::string, model::StorageError>(const FormulaValue& value)>;
using FormulaFieldIsNumeric = std::function<bool(std::string_view field_id)>;

// Caps one compilation, shared by the nested compilations of referenced formula fields so that
// a chain of formulas that each read another many times cannot grow without bound.
struct SqlCompileBudget {
    std::size_t max_nodes = 20'000;
    std::size_t max_sql_bytes = 1'000'000;
    std::size_t nodes = 0;
};

// One SQL expression for the formula. Depth 13 or more fails with "formula depth"; a literal
// that cannot be bound with "formula literal"; a call without an SQL form with "formula
// function"; more nodes or SQL text than the budget allows with "formula size".
std::expected<std::string, model::StorageError> compile_formula_sql(
    const FormulaExpr& expr, const FormulaFieldSql& field_sql, const FormulaLiteralSql& literal_sql,
    std::uint32_t depth, bool numeric, const FormulaFieldIsNumeric& field_is_numeric,
    SqlCompileBudget* budget = nullptr);

// The typing rule that chooses numeric contexts.
bool is_numeric_formula_expr(const FormulaExpr& expr,
                             const FormulaFieldIsNumeric& field_is_numeric);

// Registers zevadev_date_part, zevadev_date_trunc and zevadev_period and the helper functions
// the compiled forms call, as deterministic UTF-8 functions; the SQLite result code on failure.
int register_formula_sql_functions(sqlite3* db);

}  // namespace zevadev::formula
