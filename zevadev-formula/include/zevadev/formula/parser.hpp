#pragma once

// Formula text into a FormulaExpr, the parse errors with their texts, and the help built on
// them (suggestion, editor hint, full message for agents).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/formula/expr.hpp"
#include "zevadev/formula/functions.hpp"

namespace zevadev::formula {

inline constexpr std::size_t kMaxFormulaBytes = 4096;
inline constexpr std::uint32_t kMaxFormulaDepth = 32;
inline constexpr std::size_t kMaxFormulaFieldRefs = 64;
inline constexpr std::size_t kMaxFirstNonblankSteps = 8;

struct FormulaParseError {
    enum class Kind : std::uint8_t {
        Empty,
        TooLong,           // a: length, b: maximum
        TooDeep,           // a: depth, b: maximum
        TooManyFieldRefs,  // a: count, b: maximum
        UnexpectedChar,    // text: the character, a: position
        Syntax,            // a: position, text: message
        Expected,          // text: expected text, a: position
        UnterminatedString,
        UnterminatedFieldRef,
        EmptyFieldRef,
        InvalidNumber,
        UnexpectedEnd,
        UnknownFunction,       // text: name as typed, a: position
        UnexpectedIdentifier,  // text: name as typed, a: position
        LoneEquals,
        ArgumentCount,  // text: canonical name, expected: count text, b: given, a: position
        MissingRParen,  // a: end position, b: the "(" position
        UnmatchedRParen,
    };
    Kind kind = Kind::Empty;
    std::size_t a = 0;  // the position, for every variant that has one
    std::size_t b = 0;
    std::string text;
    std::string expected;

    // The display text ("unexpected character '$' at position 3").
    std::string display() const;
    friend bool operator==(const FormulaParseError&, const FormulaParseError&) = default;
};

// One "??" chain: the byte spans of its operands, each running to the next token.
struct IfEmptyChain {
    std::vector<std::pair<std::size_t, std::size_t>> operands;
};

// The tree of a formula, or the first error.
std::expected<FormulaExpr, FormulaParseError> parse_formula(std::string_view text);

// Parses without the length, depth and reference limits, keeping the "??" chains in the
// order they finished (inner chains first).
struct ParseWithChains {
    FormulaExpr expr;
    std::vector<IfEmptyChain> chains;
};
std::optional<ParseWithChains> parse_formula_chains(std::string_view text);

std::optional<std::string> formula_error_suggestion(const FormulaParseError& error);
// One short hint for the editor; never empty.
std::string formula_error_hint(const FormulaParseError& error);
// The display text, the suggestion when there is one, and the language summary.
std::string formula_error_message(FormulaParseError error);
// A function whose other name is the name, or the nearest canonical name within distance 2.
const FormulaFunction* find_function_for_unknown_name(std::string_view name);
// Levenshtein distance counted in Unicode scalar values.
std::size_t name_edit_distance(std::string_view a, std::string_view b);

}  // namespace zevadev::formula
