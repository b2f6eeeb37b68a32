/*
 * Turns formula text into an expression tree and parse failures into messages for people. Text is
 * lexed, then a recursive descent parser walks the tokens through one shared cursor:
 * parse_expression calls parse_binary, which calls parse_primary, which re-enters parse_expression
 * for parentheses and call arguments. The first error stops the parse and travels up unchanged.
 * parse_formula applies the limits on size, depth and field references around that walk. The
 * suggestion and message functions work from the error value and the function table, so what they
 * can say depends on what the parser stored.
 */
#include "zevadev/formula/parser.hpp"

#include <algorithm>
#include <cstdlib>

#include "support.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::formula {
namespace {

using PE = FormulaParseError;
using TK = FormulaToken::Kind;

PE error(PE::Kind kind, std::size_t a = 0, std::string text = {}, std::size_t b = 0,
         std::string expected = {}) {
    PE e;
    e.kind = kind;
    e.a = a;
    e.b = b;
    e.text = std::move(text);
    e.expected = std::move(expected);
    return e;
}

// Higher binds tighter. Equality sits below ordering, so a < b == c > d groups as (a < b) == (c >
// d). Each level must stay at 1 or above, since 1 is the lowest power parse_binary is asked for.
int binding_power(FormulaOp op) {
    switch (op) {
        case FormulaOp::Mul:
        case FormulaOp::Div: return 5;
        case FormulaOp::Add:
        case FormulaOp::Sub: return 4;
        case FormulaOp::Concat: return 3;
        case FormulaOp::Gt:
        case FormulaOp::Lt:
        case FormulaOp::Gte:
        case FormulaOp::Lte: return 2;
        case FormulaOp::Eq:
        case FormulaOp::Neq: return 1;
    }
    return 0;
}

// Bounds the parser's own call depth while it runs, before a tree exists to measure. A value
// inside 32 nested parentheses still gets past this guard; the 33rd pair makes recursion_ reach 33
// and fails.
constexpr std::size_t kRecursionGuard = 33;

class FormulaParser {
public:
    FormulaParser(std::vector<FormulaToken> tokens, std::size_t text_len)
        : tokens_(std::move(tokens)), text_len_(text_len) {}

    // The if-empty operator binds loosest: each operand is a whole parse_binary(1) result, and the
    // chain becomes a FIRST_NONBLANK call. Every recorded range runs from the operand's first
    // token to the start of the token after it, so spaces before the next operator fall inside.
    std::expected<FormulaExpr, PE> parse_expression() {
        std::vector<FormulaExpr> operands;
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        std::size_t before = cursor_;
        auto first = parse_binary(1);
        if (!first) return first;
        operands.push_back(std::move(*first));
        ranges.emplace_back(before, cursor_);
        while (peek_kind() == TK::IfEmpty) {
            ++cursor_;
            before = cursor_;
            auto next = parse_binary(1);
            if (!next) return next;
            operands.push_back(std::move(*next));
            ranges.emplace_back(before, cursor_);
        }
        if (operands.size() == 1) return std::move(operands.front());
        IfEmptyChain chain;
        for (const auto& [from, to] : ranges) chain.operands.emplace_back(pos_at(from), pos_at(to));
        // Chains nested in parentheses or arguments were pushed while their operand was parsed, so
        // inner chains come before the outer one.
        chains_.push_back(std::move(chain));
        // With a limit of N, the first N operands are folded into one call that takes their place
        // at the front, keeping left-to-right order. N + 1 operands become 2; the count falls by N
        // - 1 per pass, so the limit must be above 1 for the loop to end.
        while (operands.size() > kMaxFirstNonblankSteps) {
            std::vector<FormulaExpr> head(
                std::make_move_iterator(operands.begin()),
                std::make_move_iterator(operands.begin() + kMaxFirstNonblankSteps));
            operands.erase(operands.begin(), operands.begin() + kMaxFirstNonblankSteps);
            operands.insert(operands.begin(), FormulaExpr::call("FIRST_NONBLANK", std::move(head)));
        }
        return FormulaExpr::call("FIRST_NONBLANK", std::move(operands));
    }

    bool at_end() const { return cursor_ >= tokens_.size(); }
    const FormulaToken& current() const { return tokens_[cursor_]; }
    std::size_t field_refs() const { return field_refs_; }
    std::size_t deepest_paren() const { return deepest_paren_; }
    std::vector<IfEmptyChain> take_chains() { return std::move(chains_); }

private:
    // Empty at the end of input, where it equals no kind, so callers can compare without a
    // separate bounds test.
    std::optional<TK> peek_kind() const {
        if (at_end()) return std::nullopt;
        return tokens_[cursor_].kind;
    }
    std::size_t pos_at(std::size_t index) const {
        return index < tokens_.size() ? tokens_[index].pos : text_len_;
    }

    // Precedence climbing: operators at min_power or above are folded into left, and the right
    // side is read at one power higher. For 10 - 4 - 3 the right side is read with 5, stops at the
    // second minus (4), and the loop builds (10 - 4) - 3. For 1 + 2 * 3 it accepts the 5 of the
    // product, giving 1 + (2 * 3).
    std::expected<FormulaExpr, PE> parse_binary(int min_power) {
        if (recursion_ >= kRecursionGuard)
            return std::unexpected(error(PE::Kind::TooDeep, recursion_, {}, kMaxFormulaDepth));
        ++recursion_;
        auto left = parse_primary();
        --recursion_;
        if (!left) return left;
        while (!at_end() && current().kind == TK::Op && binding_power(current().op) >= min_power) {
            const FormulaOp op = current().op;
            ++cursor_;
            auto right = parse_binary(binding_power(op) + 1);
            if (!right) return right;
            left = FormulaExpr::binary(op, std::move(*left), std::move(*right));
        }
        return left;
    }

    std::expected<FormulaExpr, PE> parse_primary() {
        const std::size_t p = pos_at(cursor_);
        if (at_end()) return std::unexpected(error(PE::Kind::UnexpectedEnd, p));
        const FormulaToken& tok = tokens_[cursor_];
        switch (tok.kind) {
            case TK::Number: {
                ++cursor_;
                // The lexer has checked the text; strtod saturates to an infinity on overflow.
                const double v = std::strtod(tok.text.c_str(), nullptr);
                return FormulaExpr::literal_value(FormulaValue::number(v));
            }
            case TK::Text:
                ++cursor_;
                return FormulaExpr::literal_value(FormulaValue::text(tok.text));
            case TK::Boolean:
                ++cursor_;
                return FormulaExpr::literal_value(FormulaValue::boolean(tok.boolean));
            case TK::FieldRef:
                ++cursor_;
                // Counts occurrences, so a field used twice counts twice toward the limit.
                ++field_refs_;
                return FormulaExpr::field_ref(tok.text);
            case TK::Op:
                // Unary minus becomes 0 - operand and takes just one primary, so -2 * 3 is (0 - 2)
                // * 3. It calls parse_primary without passing through parse_binary, hence its own
                // depth guard against a long run of minus signs.
                if (tok.op == FormulaOp::Sub) {
                    ++cursor_;
                    if (recursion_ >= kRecursionGuard)
                        return std::unexpected(
                            error(PE::Kind::TooDeep, recursion_, {}, kMaxFormulaDepth));
                    ++recursion_;
                    auto operand = parse_primary();
                    --recursion_;
                    if (!operand) return operand;
                    return FormulaExpr::binary(FormulaOp::Sub,
                                               FormulaExpr::literal_value(FormulaValue::number(0)),
                                               std::move(*operand));
                }
                [[fallthrough]];
            case TK::Comma:
            case TK::IfEmpty:
                return std::unexpected(error(PE::Kind::Syntax, p, "unexpected " + tok.debug()));
            case TK::RParen: return std::unexpected(error(PE::Kind::UnmatchedRParen, p));
            // Grouping leaves no node in the tree, so its nesting is tracked in deepest_paren_ for
            // the depth limit. On an error paren_depth_ stays raised, which does not matter as the
            // parse ends there.
            case TK::LParen: {
                ++cursor_;
                ++paren_depth_;
                deepest_paren_ = std::max(deepest_paren_, paren_depth_);
                auto inner = parse_expression();
                if (!inner) return inner;
                if (auto e = expect_rparen(p, "')'")) return std::unexpected(std::move(*e));
                --paren_depth_;
                return inner;
            }
            case TK::Ident: {
                ++cursor_;
                // An identifier is only legal as a call. The cursor now rests on the '(' and must
                // stay there, because parse_call reads its position and steps over it.
                if (peek_kind() != TK::LParen)
                    return std::unexpected(error(PE::Kind::UnexpectedIdentifier, p, tok.text));
                const FormulaFunction* f = find_formula_function(tok.text);
                if (f == nullptr)
                    return std::unexpected(error(PE::Kind::UnknownFunction, p, tok.text));
                return parse_call(*f, p);
            }
        }
        return std::unexpected(error(PE::Kind::UnexpectedEnd, p));
    }

    // Entered with the cursor on '('. p is the position of the name, used for argument errors,
    // while a missing ')' is reported against the '(' itself.
    std::expected<FormulaExpr, PE> parse_call(const FormulaFunction& f, std::size_t p) {
        const std::size_t open = pos_at(cursor_);
        ++cursor_;
        std::vector<FormulaExpr> args;
        if (peek_kind() == TK::RParen) {
            ++cursor_;
        } else {
            while (true) {
                auto arg = parse_expression();
                if (!arg) return arg;
                args.push_back(std::move(*arg));
                if (peek_kind() == TK::Comma) {
                    ++cursor_;
                    // After a comma another argument is required: F(1,) reaches parse_primary on
                    // the ')' and fails as unmatched.
                    continue;
                }
                if (auto e = expect_rparen(open, "',' or ')'"))
                    return std::unexpected(std::move(*e));
                break;
            }
        }
        // Must come before the special cases, which index args directly: IF reads three and
        // JSON_LOOKUP two, relying on the minimum counts in the function table.
        if (args.size() < f.min_args || args.size() > f.max_args)
            return std::unexpected(error(PE::Kind::ArgumentCount, p, std::string(f.name),
                                         args.size(), formula_arity_text(f)));
        if (f.name == "IF")
            return FormulaExpr::if_node(std::move(args[0]), std::move(args[1]), std::move(args[2]));
        // Field and path have to be written out literally, so a malformed path is caught at parse
        // time and the plan can read both straight from the tree.
        if (f.name == "JSON_LOOKUP") {
            const bool ok = args[0].kind == FormulaExpr::Kind::FieldRef &&
                            args[1].kind == FormulaExpr::Kind::Literal &&
                            args[1].literal.is_text() &&
                            detail::validate_json_path(args[1].literal.as_text());
            if (!ok)
                return std::unexpected(error(PE::Kind::Syntax, p,
                                             "JSON_LOOKUP requires a field reference and a JSON "
                                             "pointer string"));
        }
        return FormulaExpr::call(std::string(f.name), std::move(args));
    }

    // An empty result means success. A wrong token is consumed before the error is returned; at
    // the end of input the error carries the end position in a and the opening one in b.
    std::optional<PE> expect_rparen(std::size_t open, const char* expected) {
        const std::size_t q = pos_at(cursor_);
        if (at_end()) return error(PE::Kind::MissingRParen, q, {}, open);
        const TK kind = current().kind;
        ++cursor_;
        if (kind == TK::RParen) return std::nullopt;
        return error(PE::Kind::Expected, q, expected);
    }

    std::vector<FormulaToken> tokens_;
    std::size_t text_len_;
    std::size_t cursor_ = 0;
    std::size_t field_refs_ = 0;
    std::size_t paren_depth_ = 0;
    std::size_t deepest_paren_ = 0;
    std::size_t recursion_ = 0;
    std::vector<IfEmptyChain> chains_;
};

PE from_lex_error(const FormulaLexError& e) {
    using L = FormulaLexError::Kind;
    switch (e.kind) {
        case L::UnexpectedChar: {
            // Encoded back to UTF-8 so a non-ASCII character is shown whole, and so
            // formula_error_suggestion can compare it with one-character strings.
            std::string ch;
            model::append_utf8(ch, e.ch);
            return error(PE::Kind::UnexpectedChar, e.pos, std::move(ch));
        }
        case L::UnterminatedString: return error(PE::Kind::UnterminatedString, e.pos);
        case L::UnterminatedFieldRef: return error(PE::Kind::UnterminatedFieldRef, e.pos);
        case L::MissingFieldId: return error(PE::Kind::EmptyFieldRef, e.pos);
        case L::InvalidNumber: return error(PE::Kind::InvalidNumber, e.pos);
        case L::LoneEquals: return error(PE::Kind::LoneEquals, e.pos);
        case L::LoneBang:
            return error(PE::Kind::Syntax, e.pos, "expected '!=' for inequality, found '!'");
    }
    return error(PE::Kind::Empty);
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

// What a and b hold depends on the kind. a is mostly a position, but for TooLong, TooDeep and
// TooManyFieldRefs it is the measured amount and b the limit. For ArgumentCount b is the number
// given, for MissingRParen the place of the '('. Kind::Expected prints text, not the expected
// member.
std::string FormulaParseError::display() const {
    const std::string pa = std::to_string(a);
    switch (kind) {
        case Kind::Empty: return "formula expression is empty";
        case Kind::TooLong:
            return "expression too long (" + pa + " bytes, max " + std::to_string(b) + ")";
        case Kind::TooDeep: return "expression depth " + pa + " exceeds max " + std::to_string(b);
        case Kind::TooManyFieldRefs: return pa + " field refs exceeds max " + std::to_string(b);
        case Kind::UnexpectedChar: return "unexpected character '" + text + "' at position " + pa;
        case Kind::Syntax: return "syntax error at position " + pa + ": " + text;
        case Kind::Expected: return "expected " + text + " at position " + pa;
        case Kind::UnterminatedString: return "unterminated string at position " + pa;
        case Kind::UnterminatedFieldRef: return "unterminated field reference at position " + pa;
        case Kind::EmptyFieldRef: return "empty field reference at position " + pa;
        case Kind::InvalidNumber: return "invalid number at position " + pa;
        case Kind::UnexpectedEnd: return "unexpected end of expression at position " + pa;
        case Kind::UnknownFunction: return "unknown function '" + text + "' at position " + pa;
        case Kind::UnexpectedIdentifier:
            return "unexpected identifier '" + text + "' at position " + pa;
        case Kind::LoneEquals:
            return "syntax error at position " + pa + ": expected '==' for equality, found '='";
        case Kind::ArgumentCount:
            return text + " takes " + expected + " argument(s), got " + std::to_string(b) +
                   " at position " + pa;
        case Kind::MissingRParen:
            return "missing ')' at position " + pa + " for the '(' at position " +
                   std::to_string(b);
        case Kind::UnmatchedRParen: return "unmatched ')' at position " + pa;
    }
    return {};
}

std::expected<FormulaExpr, FormulaParseError> parse_formula(std::string_view text) {
    if (model::trim_white_space(text).empty()) return std::unexpected(error(PE::Kind::Empty));
    if (text.size() > kMaxFormulaBytes)
        return std::unexpected(error(PE::Kind::TooLong, text.size(), {}, kMaxFormulaBytes));
    auto tokens = lex_formula(text);
    if (!tokens) return std::unexpected(from_lex_error(tokens.error()));
    FormulaParser parser(std::move(*tokens), text.size());
    auto expr = parser.parse_expression();
    if (!expr) return expr;
    // Parsing stops at the first token that cannot continue an expression: 1) reports the stray
    // parenthesis, 1 2 reports trailing input.
    if (!parser.at_end()) {
        const FormulaToken& t = parser.current();
        if (t.kind == TK::RParen) return std::unexpected(error(PE::Kind::UnmatchedRParen, t.pos));
        return std::unexpected(error(PE::Kind::Syntax, t.pos, "trailing input"));
    }
    // The recursion guard does not see left-nested trees: 1 + 1 + 1 deepens the tree in a loop
    // without deeper calls. Conversely ((1)) is nested without deepening the tree, so the larger
    // of the two measures counts.
    const std::size_t depth = std::max(formula_expr_depth(*expr), parser.deepest_paren());
    if (depth > kMaxFormulaDepth)
        return std::unexpected(error(PE::Kind::TooDeep, depth, {}, kMaxFormulaDepth));
    if (parser.field_refs() > kMaxFormulaFieldRefs)
        return std::unexpected(
            error(PE::Kind::TooManyFieldRefs, parser.field_refs(), {}, kMaxFormulaFieldRefs));
    return expr;
}

// Gives up on any error without saying which, and applies none of the byte, tree depth or field
// reference limits; only the recursion guard still holds. take_chains() moves the list out of the
// parser, so it is called once, after the parse is complete.
std::optional<ParseWithChains> parse_formula_chains(std::string_view text) {
    auto tokens = lex_formula(text);
    if (!tokens) return std::nullopt;
    FormulaParser parser(std::move(*tokens), text.size());
    auto expr = parser.parse_expression();
    if (!expr || !parser.at_end()) return std::nullopt;
    return ParseWithChains{std::move(*expr), parser.take_chains()};
}

// Levenshtein distance over code points, so a letter encoded in several bytes is one edit. One row
// is reused: before row[j] is overwritten its old value is kept as the next column's diagonal. For
// SUN and SUM the first two letters match at 0 and the last adds 1. An empty name gives the length
// of the other.
std::size_t name_edit_distance(std::string_view a, std::string_view b) {
    std::vector<char32_t> x;
    std::vector<char32_t> y;
    for (std::size_t i = 0; i < a.size();) x.push_back(model::next_code_point(a, i));
    for (std::size_t i = 0; i < b.size();) y.push_back(model::next_code_point(b, i));
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[y.size()];
}

// An exact match in other_names across the whole table wins before any spelling guess is tried.
// Distances below 3 qualify and the comparison is strict, so the earliest function wins a tie.
// Swapped letters cost two edits: MXA against MAX gives 2 and still counts. Null means nothing was
// close.
const FormulaFunction* find_function_for_unknown_name(std::string_view name) {
    const std::string upper = ascii_upper(name);
    for (const FormulaFunction& f : formula_functions())
        for (std::string_view other : f.other_names)
            if (other == upper) return &f;
    const FormulaFunction* best = nullptr;
    std::size_t best_distance = 3;
    for (const FormulaFunction& f : formula_functions()) {
        const std::size_t d = name_edit_distance(upper, f.name);
        if (d < best_distance) {
            best_distance = d;
            best = &f;
        }
    }
    return best;
}

std::optional<std::string> formula_error_suggestion(const FormulaParseError& e) {
    switch (e.kind) {
        case PE::Kind::UnexpectedChar:
            if (e.text == "$" || e.text == "[" || e.text == "]")
                return "Reference a field by id in braces, for example {field_email}.";
            if (e.text == "&") return "Combine conditions with AND(a, b); a single & joins text.";
            if (e.text == "'") return "Quote text with double quotes, for example \"won\".";
            if (e.text == "|") return "Combine conditions with OR(a, b).";
            return std::nullopt;
        case PE::Kind::UnterminatedString: return "Close the text with a double quote.";
        case PE::Kind::UnterminatedFieldRef: return "Close the field reference with }.";
        case PE::Kind::UnknownFunction: {
            if (model::ascii_iequals(e.text, "field"))
                return "Reference a field by id in braces, for example {field_email}, not "
                       "field(\"x\").";
            if (const FormulaFunction* f = find_function_for_unknown_name(e.text))
                return "Did you mean " + std::string(f->signature) + "?";
            // Reached when nothing lies within two edits. The stable sort keeps table order among
            // equal distances, and the loop reads three entries, so the table must hold at least
            // three functions.
            const std::string upper = ascii_upper(e.text);
            std::vector<std::pair<std::size_t, std::string_view>> scored;
            for (const FormulaFunction& f : formula_functions())
                scored.emplace_back(name_edit_distance(upper, f.name), f.name);
            std::stable_sort(scored.begin(), scored.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
            std::string names;
            for (std::size_t i = 0; i < 3; ++i) {
                if (i > 0) names += ", ";
                names += scored[i].second;
            }
            return "Closest functions: " + names + ".";
        }
        case PE::Kind::UnexpectedIdentifier:
            return "Reference a field by id in braces, for example {" + e.text +
                   "}, and quote text as \"" + e.text + "\".";
        case PE::Kind::LoneEquals: return "Compare with ==, for example {status} == \"won\".";
        case PE::Kind::ArgumentCount:
            if (const FormulaFunction* f = find_formula_function(e.text))
                return "Use " + std::string(f->signature) + ".";
            return std::nullopt;
        case PE::Kind::MissingRParen:
            return "Add ')' to close the '(' at position " + std::to_string(e.b) + ".";
        case PE::Kind::UnmatchedRParen: return "Remove this ')' or add the '(' it should close.";
        default: return std::nullopt;
    }
}

// Shorter wording for the same errors. Kinds without a line of their own use the suggestion and,
// failing that, the display text.
std::string formula_error_hint(const FormulaParseError& e) {
    switch (e.kind) {
        case PE::Kind::UnexpectedChar: return "Check the character '" + e.text + "'.";
        case PE::Kind::UnexpectedEnd: return "Add a value after the operator.";
        case PE::Kind::UnknownFunction: return "Check the function name " + e.text + ".";
        case PE::Kind::UnexpectedIdentifier:
            return "Use {" + e.text + "} for a field or \"" + e.text + "\" for text.";
        case PE::Kind::LoneEquals: return "Use == to compare two values.";
        case PE::Kind::ArgumentCount:
            if (e.text == "FIRST_NONBLANK" && e.b == 0)
                return "Give FIRST_NONBLANK at least one value.";
            return "Give " + e.text + " " + e.expected + " values.";
        case PE::Kind::MissingRParen: return "Add a closing parenthesis.";
        case PE::Kind::UnmatchedRParen: return "Remove the extra closing parenthesis.";
        default: return formula_error_suggestion(e).value_or(e.display());
    }
}

// The language summary ends the message in both cases; only the suggestion is optional.
std::string formula_error_message(FormulaParseError e) {
    const auto suggestion = formula_error_suggestion(e);
    if (!suggestion) return e.display() + ". " + formula_language_summary();
    return e.display() + ". " + *suggestion + " " + formula_language_summary();
}

}  // namespace zevadev::formula
