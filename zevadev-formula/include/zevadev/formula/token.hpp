#pragma once

// Formula text into tokens: the strict lexer of the language and the never-failing highlighter
// of the formula editor. Positions are byte offsets into the UTF-8 text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::formula {

// The binary operators, in declaration order.
enum class FormulaOp : std::uint8_t { Add, Sub, Mul, Div, Gt, Lt, Gte, Lte, Eq, Neq, Concat };

// "Add", "Sub", ... (the debug form).
std::string_view formula_op_name(FormulaOp op) noexcept;
// "+", "-", "*", "/", ">", "<", ">=", "<=", "==", "!=", "&".
std::string_view formula_op_symbol(FormulaOp op) noexcept;

struct FormulaToken {
    enum class Kind : std::uint8_t {
        Number,    // text: the number's source text
        Text,      // text: content with escapes resolved
        Boolean,   // boolean
        FieldRef,  // text: the id between the braces, verbatim
        Op,        // op
        Ident,     // text: as typed
        LParen,
        RParen,
        Comma,
        IfEmpty,  // "??"
    };
    Kind kind;
    std::size_t pos = 0;
    std::string text;
    bool boolean = false;
    FormulaOp op = FormulaOp::Add;

    // The structural debug form: Number("1.5"), Op(Add), LParen, ...
    std::string debug() const;
};

struct FormulaLexError {
    enum class Kind : std::uint8_t {
        UnexpectedChar,
        UnterminatedString,
        UnterminatedFieldRef,
        MissingFieldId,
        InvalidNumber,
        LoneEquals,
        LoneBang,
    };
    Kind kind;
    std::size_t pos = 0;
    char32_t ch = 0;  // UnexpectedChar only

    // "UnexpectedChar { pos: 3, ch: '$' }", "UnterminatedString { pos: 0 }".
    std::string debug() const;
    friend bool operator==(const FormulaLexError&, const FormulaLexError&) = default;
};

// The tokens of a formula in text order, or the first lexical error.
std::expected<std::vector<FormulaToken>, FormulaLexError> lex_formula(std::string_view text);

enum class FormulaSpanKind : std::uint8_t {
    FieldRef = 0,
    Function = 1,
    Operator = 2,
    Text = 3,
    Literal = 4,
    Paren = 5,
    Comma = 6,
    Invalid = 7,
};

struct FormulaSpan {
    std::size_t start;
    std::size_t end;  // exclusive
    FormulaSpanKind kind;
    friend bool operator==(const FormulaSpan&, const FormulaSpan&) = default;
};

// Coloured spans for the editor; never fails, unrecognised text becomes Invalid.
std::vector<FormulaSpan> tokenize_formula(std::string_view text);

// Whether the text is a decimal number: digits with at most one point (".5" and "5." count),
// then an optional exponent with at least one digit.
bool is_valid_decimal_number(std::string_view text) noexcept;

}  // namespace zevadev::formula
