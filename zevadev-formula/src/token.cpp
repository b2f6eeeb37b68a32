/*
 * Scans formula text in two ways over the same decoded characters. lex_formula builds the tokens
 * with their unescaped content and stops at the first error, while tokenize_formula returns spans
 * by kind and marks what it cannot read as Invalid instead of failing. Both work on code point
 * indexes but report byte offsets into the source text, and they share the identifier rules and
 * is_valid_decimal_number. A change to the syntax usually has to be made in both scanners. The
 * remaining functions give operator names and symbols and the debug text of tokens and errors.
 */
#include "zevadev/formula/token.hpp"

#include <array>

#include "zevadev/formula/functions.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::formula {
namespace {

// Indexed by the numeric value of FormulaOp, as is kOpSymbols below, so both lists must keep the
// order of the enumerators.
constexpr std::array<std::string_view, 11> kOpNames = {"Add", "Sub", "Mul", "Div", "Gt",    "Lt",
                                                       "Gte", "Lte", "Eq",  "Neq", "Concat"};
constexpr std::array<std::string_view, 11> kOpSymbols = {"+",  "-",  "*",  "/",  ">", "<",
                                                         ">=", "<=", "==", "!=", "&"};

// A code point with the byte offset at which it starts.
struct Char {
    char32_t c;
    std::size_t pos;
};

// Gives the scanners random access by character while keeping byte positions: "é+" becomes é at 0
// and "+" at 2. A code point takes at least one byte, so the text size is enough to reserve.
std::vector<Char> decode(std::string_view text) {
    std::vector<Char> out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        out.push_back({model::next_code_point(text, pos), start});
    }
    return out;
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The model's Unicode tables are asked only from 0x80 up; below that, letters and "_" are the
// whole set. A digit cannot start an identifier, which keeps numbers and names apart.
bool is_ident_start(char32_t c) {
    return is_ascii_letter(c) || c == '_' || (c >= 0x80 && model::is_alphabetic(c));
}
// Digits are allowed after the first character, so "A1" is one identifier, while "1A" lexes as the
// number 1 followed by the identifier A.
bool is_ident_continue(char32_t c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' ||
           (c >= 0x80 && (model::is_alphabetic(c) || model::is_numeric(c)));
}

// A character literal as the debug form writes it: '$', '\'', '\\', '\n', '\u{7}'.
std::string char_literal(char32_t c) {
    std::string out = "'";
    switch (c) {
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0: out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\u{";
                if (c >= 16) out += kHex[(c >> 4) & 15];
                out += kHex[c & 15];
                out += "}";
            } else {
                model::append_utf8(out, c);
            }
    }
    return out + "'";
}

// Copies the bytes from "from" up to but not including "to"; both are byte offsets, not indexes
// into the decoded characters.
std::string text_of(std::string_view text, std::size_t from, std::size_t to) {
    return std::string(text.substr(from, to - from));
}

}  // namespace

std::string_view formula_op_name(FormulaOp op) noexcept {
    return kOpNames[static_cast<std::size_t>(op)];
}
std::string_view formula_op_symbol(FormulaOp op) noexcept {
    return kOpSymbols[static_cast<std::size_t>(op)];
}

// Shows the kind and its payload but not the position, so equal tokens from different places print
// alike.
std::string FormulaToken::debug() const {
    switch (kind) {
        case Kind::Number: return "Number(" + model::debug_quoted(text) + ")";
        case Kind::Text: return "Text(" + model::debug_quoted(text) + ")";
        case Kind::Boolean: return boolean ? "Boolean(true)" : "Boolean(false)";
        case Kind::FieldRef: return "FieldRef(" + model::debug_quoted(text) + ")";
        case Kind::Op: return "Op(" + std::string(formula_op_name(op)) + ")";
        case Kind::Ident: return "Ident(" + model::debug_quoted(text) + ")";
        case Kind::LParen: return "LParen";
        case Kind::RParen: return "RParen";
        case Kind::Comma: return "Comma";
        case Kind::IfEmpty: return "IfEmpty";
    }
    return {};
}

std::string FormulaLexError::debug() const {
    const std::string p = std::to_string(pos);
    switch (kind) {
        case Kind::UnexpectedChar:
            return "UnexpectedChar { pos: " + p + ", ch: " + char_literal(ch) + " }";
        case Kind::UnterminatedString: return "UnterminatedString { pos: " + p + " }";
        case Kind::UnterminatedFieldRef: return "UnterminatedFieldRef { pos: " + p + " }";
        case Kind::MissingFieldId: return "MissingFieldId { pos: " + p + " }";
        case Kind::InvalidNumber: return "InvalidNumber { pos: " + p + " }";
        case Kind::LoneEquals: return "LoneEquals { pos: " + p + " }";
        case Kind::LoneBang: return "LoneBang { pos: " + p + " }";
    }
    return {};
}

// Accepts digits with at most one point, then an optional exponent that needs digits of its own.
// "5.", ".5" and "1e-3" pass; ".", "1e" and "1.2.3" fail. A leading sign fails too, since a sign
// is a separate operator token.
bool is_valid_decimal_number(std::string_view text) noexcept {
    std::size_t i = 0;
    std::size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.') {
            if (point) return false;
            point = true;
        } else {
            break;
        }
    }
    // Covers empty text, a lone point and text that starts with some other character, such as
    // "e5".
    if (digits == 0) return false;
    if (i == text.size()) return true;
    if (text[i] != 'e' && text[i] != 'E') return false;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        ++exp_digits;
    }
    return exp_digits > 0;
}

// Each pass of the loop consumes one token or one space character. In the switch, continue goes to
// the next pass, while the default case breaks out to the number and identifier tests below it.
// Error positions are the byte offset where the offending token begins, not where the scan gave
// up.
std::expected<std::vector<FormulaToken>, FormulaLexError> lex_formula(std::string_view text) {
    using K = FormulaToken::Kind;
    using E = FormulaLexError::Kind;
    const std::vector<Char> cs = decode(text);
    const std::size_t n = cs.size();
    // Gives 0 past the end, so the lookahead for two-character operators needs no bounds check.
    auto at = [&](std::size_t i) -> char32_t { return i < n ? cs[i].c : 0; };
    // Maps the index one past the last character to the text size, so a token that ends the text
    // can be sliced like the others.
    auto offset = [&](std::size_t i) { return i < n ? cs[i].pos : text.size(); };
    std::vector<FormulaToken> out;
    // The returned reference is used at once to fill in the payload; the next push may reallocate
    // the vector and invalidate it. Add is only a filler for tokens that are not operators.
    auto push = [&](K kind, std::size_t pos) -> FormulaToken& {
        out.push_back(FormulaToken{kind, pos, {}, false, FormulaOp::Add});
        return out.back();
    };
    auto push_op = [&](FormulaOp op, std::size_t pos) { push(K::Op, pos).op = op; };

    std::size_t i = 0;
    while (i < n) {
        const char32_t c = cs[i].c;
        const std::size_t pos = cs[i].pos;
        switch (c) {
            // Only these four characters separate tokens here, whereas tokenize_formula skips
            // whatever model::is_white_space accepts.
            case '\t':
            case '\n':
            case '\r':
            case ' ': ++i; continue;
            case '(':
                push(K::LParen, pos);
                ++i;
                continue;
            case ')':
                push(K::RParen, pos);
                ++i;
                continue;
            case ',':
                push(K::Comma, pos);
                ++i;
                continue;
            case '+':
                push_op(FormulaOp::Add, pos);
                ++i;
                continue;
            // A minus is an operator wherever it stands, so "-5" gives Sub and then the number 5;
            // telling a sign from a subtraction is left to whoever reads the tokens.
            case '-':
                push_op(FormulaOp::Sub, pos);
                ++i;
                continue;
            case '*':
                push_op(FormulaOp::Mul, pos);
                ++i;
                continue;
            case '/':
                push_op(FormulaOp::Div, pos);
                ++i;
                continue;
            case '<':
            case '>': {
                // Takes the longer operator when it can: ">=" is one Gte token, while "> =" gives
                // Gt and then fails on the lone "=".
                const bool eq = at(i + 1) == '=';
                push_op(c == '<' ? (eq ? FormulaOp::Lte : FormulaOp::Lt)
                                 : (eq ? FormulaOp::Gte : FormulaOp::Gt),
                        pos);
                i += eq ? 2 : 1;
                continue;
            }
            case '=':
                // Equality is written "==", so a single "=" gets an error kind of its own.
                if (at(i + 1) != '=') return std::unexpected(FormulaLexError{E::LoneEquals, pos});
                push_op(FormulaOp::Eq, pos);
                i += 2;
                continue;
            case '!':
                if (at(i + 1) != '=') return std::unexpected(FormulaLexError{E::LoneBang, pos});
                push_op(FormulaOp::Neq, pos);
                i += 2;
                continue;
            case '&':
                // One "&" joins texts. "&&" is refused at its first character, as otherwise it
                // would pass as two Concat tokens.
                if (at(i + 1) == '&')
                    return std::unexpected(FormulaLexError{E::UnexpectedChar, pos, U'&'});
                push_op(FormulaOp::Concat, pos);
                ++i;
                continue;
            case '?':
                if (at(i + 1) != '?')
                    return std::unexpected(FormulaLexError{E::UnexpectedChar, pos, U'?'});
                push(K::IfEmpty, pos);
                i += 2;
                continue;
            // Collects the unescaped content while j runs ahead of i; i moves only once the
            // closing quote is found.
            case '"': {
                std::string content;
                std::size_t j = i + 1;
                bool closed = false;
                while (j < n) {
                    const char32_t d = cs[j].c;
                    if (d == '"') {
                        closed = true;
                        break;
                    }
                    if (d == '\\') {
                        // A backslash at the very end has nothing to escape; leaving the loop with
                        // closed still false reports the string as unterminated.
                        if (j + 1 >= n) break;
                        const char32_t e = cs[j + 1].c;
                        switch (e) {
                            case '"': content += '"'; break;
                            case '\\': content += '\\'; break;
                            case 'n': content += '\n'; break;
                            case 'r': content += '\r'; break;
                            case 't': content += '\t'; break;
                            // An unknown escape keeps its backslash, so \d stays as the two
                            // characters \d.
                            default: content += '\\'; model::append_utf8(content, e);
                        }
                        // Steps over the backslash and the character after it together, so an
                        // escaped quote does not close the string.
                        j += 2;
                        continue;
                    }
                    // Copies the source bytes of this one character, up to the offset where the
                    // next one starts.
                    content += text_of(text, cs[j].pos, offset(j + 1));
                    ++j;
                }
                if (!closed) return std::unexpected(FormulaLexError{E::UnterminatedString, pos});
                push(K::Text, pos).text = std::move(content);
                i = j + 1;
                continue;
            }
            case '{': {
                std::size_t j = i + 1;
                while (j < n && cs[j].c != '}') ++j;
                // Tested before the empty case, so "{" alone is unterminated and "{}" is a missing
                // id. After this line cs[j] is known to be the closing brace.
                if (j >= n) return std::unexpected(FormulaLexError{E::UnterminatedFieldRef, pos});
                if (j == i + 1) return std::unexpected(FormulaLexError{E::MissingFieldId, pos});
                // The id is taken exactly as written between the braces, spaces included, and has
                // no escapes.
                push(K::FieldRef, pos).text = text_of(text, offset(i + 1), cs[j].pos);
                i = j + 1;
                continue;
            }
            default: break;
        }
        // Takes the whole run of digits and points before judging it, so "1.2.3" is one
        // InvalidNumber and not the two numbers 1.2 and .3.
        if (is_ascii_digit(c) || c == '.') {
            std::size_t j = i;
            while (j < n && (is_ascii_digit(cs[j].c) || cs[j].c == '.')) ++j;
            // An "e" straight after the digits is taken as an exponent, so "2e" is an invalid
            // number and not 2 followed by a name.
            if (j < n && (cs[j].c == 'e' || cs[j].c == 'E')) {
                ++j;
                if (j < n && (cs[j].c == '+' || cs[j].c == '-')) ++j;
                while (j < n && is_ascii_digit(cs[j].c)) ++j;
            }
            std::string number = text_of(text, pos, offset(j));
            if (!is_valid_decimal_number(number))
                return std::unexpected(FormulaLexError{E::InvalidNumber, pos});
            push(K::Number, pos).text = std::move(number);
            i = j;
            continue;
        }
        if (is_ident_start(c)) {
            std::size_t j = i + 1;
            while (j < n && is_ident_continue(cs[j].c)) ++j;
            std::string ident = text_of(text, pos, offset(j));
            // The lowered copy serves only the boolean test: "TRUE" becomes Boolean(true), while
            // other identifiers keep the spelling of the source.
            const std::string lowered = model::unicode_lower(ident);
            if (lowered == "true" || lowered == "false") {
                push(K::Boolean, pos).boolean = lowered == "true";
            } else {
                push(K::Ident, pos).text = std::move(ident);
            }
            i = j;
            continue;
        }
        return std::unexpected(FormulaLexError{E::UnexpectedChar, pos, c});
    }
    return out;
}

// Spans come out in text order without overlap, as half-open byte ranges, and white space leaves
// gaps between them. A bad character or word gets an Invalid span and the scan goes on, but an
// unclosed string or a bad field reference makes the rest of the text Invalid.
std::vector<FormulaSpan> tokenize_formula(std::string_view text) {
    using S = FormulaSpanKind;
    const std::vector<Char> cs = decode(text);
    const std::size_t n = cs.size();
    auto at = [&](std::size_t i) -> char32_t { return i < n ? cs[i].c : 0; };
    auto offset = [&](std::size_t i) { return i < n ? cs[i].pos : text.size(); };
    std::vector<FormulaSpan> out;
    // Takes character indexes and stores byte offsets; "to" is the index after the last character.
    auto span = [&](std::size_t from, std::size_t to, S kind) {
        out.push_back({offset(from), offset(to), kind});
    };
    std::size_t i = 0;
    while (i < n) {
        const char32_t c = cs[i].c;
        if (model::is_white_space(c)) {
            ++i;
            continue;
        }
        switch (c) {
            case '!':
            case '=':
                // Both characters are operators only when "=" follows. Alone they take an Invalid
                // span of one character, so the next one is still read on its own.
                if (at(i + 1) == '=') {
                    span(i, i + 2, S::Operator);
                    i += 2;
                } else {
                    span(i, i + 1, S::Invalid);
                    ++i;
                }
                continue;
            case '?':
                if (at(i + 1) == '?') {
                    span(i, i + 2, S::Operator);
                    i += 2;
                } else {
                    span(i, i + 1, S::Invalid);
                    ++i;
                }
                continue;
            case '&':
            case '*':
            case '+':
            case '-':
            case '/':
                span(i, i + 1, S::Operator);
                ++i;
                continue;
            case '<':
            case '>': {
                const std::size_t len = at(i + 1) == '=' ? 2 : 1;
                span(i, i + len, S::Operator);
                i += len;
                continue;
            }
            case '(':
            case ')':
                span(i, i + 1, S::Paren);
                ++i;
                continue;
            case ',':
                span(i, i + 1, S::Comma);
                ++i;
                continue;
            case '"': {
                std::size_t j = i + 1;
                while (j < n && cs[j].c != '"') j += cs[j].c == '\\' ? 2 : 1;
                // A backslash moves j by two and can carry it one past n, as in a text that ends
                // in a backslash inside a string, so the test must be >= and not ==.
                if (j >= n) {
                    span(i, n, S::Invalid);
                    return out;
                }
                span(i, j + 1, S::Text);
                i = j + 1;
                continue;
            }
            case '{': {
                std::size_t j = i + 1;
                while (j < n && cs[j].c != '}') ++j;
                // Without a closing brace, or with nothing between the braces, the scan ends here
                // and the span covers everything from "{" on.
                if (j >= n || j == i + 1) {
                    span(i, n, S::Invalid);
                    return out;
                }
                span(i, j + 1, S::FieldRef);
                i = j + 1;
                continue;
            }
            default: break;
        }
        if (is_ascii_digit(c) || c == '.') {
            std::size_t j = i;
            while (j < n && (is_ascii_digit(cs[j].c) || cs[j].c == '.')) ++j;
            // As in the lexer, the whole run is judged at once, so "1.2.3" is one Invalid span.
            const bool ok = is_valid_decimal_number(text.substr(offset(i), offset(j) - offset(i)));
            span(i, j, ok ? S::Literal : S::Invalid);
            i = j;
            continue;
        }
        if (is_ident_start(c)) {
            std::size_t j = i + 1;
            while (j < n && is_ident_continue(cs[j].c)) ++j;
            const std::string_view ident = text.substr(offset(i), offset(j) - offset(i));
            // A word stays Invalid unless it is true or false in either case, or a known function
            // name with "(" after it; a function name that is still missing its parenthesis is
            // therefore Invalid.
            S kind = S::Invalid;
            if (model::ascii_iequals(ident, "true") || model::ascii_iequals(ident, "false")) {
                kind = S::Literal;
            } else {
                // Looks past white space for the "(" with a separate index, so the span still ends
                // at the last character of the name.
                std::size_t k = j;
                while (k < n && model::is_white_space(cs[k].c)) ++k;
                if (at(k) == '(' && k < n && find_formula_function(ident) != nullptr)
                    kind = S::Function;
            }
            span(i, j, kind);
            i = j;
            continue;
        }
        span(i, i + 1, S::Invalid);
        ++i;
    }
    return out;
}

}  // namespace zevadev::formula
