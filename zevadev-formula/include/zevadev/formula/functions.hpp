#pragma once

// The constant table of the 74 functions of the language: identity, arity, kinds, the texts
// shown to users and agents, and each function's evaluator and SQL emitter.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevadev/formula/value.hpp"

namespace zevadev::formula {

enum class FunctionClass : std::uint8_t { SpecialForm = 0, Sql = 1, SqlDate = 2, GridOnly = 3 };
enum class ArgKind : std::uint8_t { Boolean = 0, Number = 1, Text = 2, Date = 3, Any = 4 };
enum class ResultKind : std::uint8_t {
    Boolean = 0,
    Number = 1,
    Text = 2,
    Date = 3,
    Any = 4,
    SameAsArguments = 5,
    FormulaOutput = 6,
};

// Receives the evaluated arguments in source order.
using FormulaEvaluator = EvalResult (*)(std::span<const FormulaValue> args);
// Receives the SQL texts of the compiled arguments; nothing when it cannot take that count.
using FormulaSqlEmitter = std::optional<std::string> (*)(std::span<const std::string> args);

struct FormulaExample {
    std::string_view expression;
    std::string_view result;
};

inline constexpr std::uint32_t kUnboundedArgs = UINT32_MAX;

struct FormulaFunction {
    FunctionClass function_class;
    FormulaEvaluator evaluate;  // null exactly for SpecialForm
    FormulaSqlEmitter to_sql;   // present exactly for Sql and SqlDate
    std::string_view name;
    std::string_view signature;
    std::string_view description;
    std::string_view blank_note;
    std::span<const FormulaExample> examples;
    std::span<const std::string_view> other_names;
    std::uint32_t min_args;
    std::uint32_t max_args;  // kUnboundedArgs for variadic functions
    ArgKind arg_kind;
    ResultKind result_kind;
};

// The whole table in its fixed order.
std::span<const FormulaFunction> formula_functions() noexcept;
// ASCII case-insensitive lookup by canonical name; ISEMPTY and ISNULL resolve to ISBLANK.
const FormulaFunction* find_formula_function(std::string_view name) noexcept;
// SpecialForm or GridOnly, except IF.
bool is_grid_only(const FormulaFunction& entry) noexcept;
// "boolean", "number", "text", "date", "any", "the arguments' type", "the formula's output type".
std::string_view result_kind_word(ResultKind kind) noexcept;
// "{signature} -> {kind}. {description}" plus the first example and the grid-only sentence.
std::string describe_formula_function(const FormulaFunction& entry);
// The one-sentence guide to the language ending with every accepted function name.
const std::string& formula_language_summary();
// The expected-count text of an entry: "3", "1 or more", "1 to 2".
std::string formula_arity_text(const FormulaFunction& entry);

}  // namespace zevadev::formula
