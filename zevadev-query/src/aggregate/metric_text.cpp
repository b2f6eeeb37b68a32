/*
 * Turns the text of a calculated metric, such as "SUM(price) / COUNT()", into an expression tree,
 * and prints a tree back as text. parse_metric_text lexes the text, then parse_expression and
 * parse_primary call each other over one shared Parser cursor, and the finished tree goes through
 * the aggregate validator. Failures found while parsing give the same InvalidValue error, and
 * limits on bytes, depth and parentheses bound the work and the recursion.
 */
#include "zevadev/query/metric_text.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "zevadev/formula/token.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::query {
namespace {

using formula::FormulaOp;
using formula::FormulaToken;
using model::StorageError;
using TK = FormulaToken::Kind;
using E = AggregateExpression;

constexpr std::size_t kMaxMetricTextBytes = 4096;
constexpr std::uint32_t kMaxParens = 8;

// Cursor over the lexed tokens. It holds them by reference, so the token vector must outlive it.
// At the end of the tokens peek gives null, and take moves on only when the kind matches.
struct Parser {
    const std::vector<FormulaToken>& tokens;
    FieldList fields;
    std::size_t pos = 0;
    // Grouping parentheses open at this moment. Those of a function call are not counted.
    std::uint32_t parens = 0;

    const FormulaToken* peek() const { return pos < tokens.size() ? &tokens[pos] : nullptr; }
    bool take(TK kind) {
        if (pos < tokens.size() && tokens[pos].kind == kind) {
            ++pos;
            return true;
        }
        return false;
    }
};

std::unexpected<StorageError> bad() {
    return std::unexpected(StorageError::invalid_value("aggregate expression"));
}

std::optional<AggregateBinaryOperator> arithmetic(FormulaOp op) {
    switch (op) {
        case FormulaOp::Add: return AggregateBinaryOperator::Plus;
        case FormulaOp::Sub: return AggregateBinaryOperator::Minus;
        case FormulaOp::Mul: return AggregateBinaryOperator::Times;
        case FormulaOp::Div: return AggregateBinaryOperator::Divide;
        default: return std::nullopt;
    }
}

int precedence(AggregateBinaryOperator op) {
    return op == AggregateBinaryOperator::Plus || op == AggregateBinaryOperator::Minus ? 1 : 2;
}

// Names match in any ASCII case, whatever the locale.
std::optional<MetricOperation> function_of(std::string_view name) {
    const std::string upper = [&] {
        std::string s(name);
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return s;
    }();
    if (upper == "COUNT") return MetricOperation::Count;
    if (upper == "COUNT_NON_EMPTY") return MetricOperation::CountNonEmpty;
    if (upper == "COUNT_DISTINCT") return MetricOperation::CountDistinct;
    if (upper == "SUM") return MetricOperation::Sum;
    if (upper == "AVG" || upper == "AVERAGE") return MetricOperation::Average;
    if (upper == "MIN") return MetricOperation::Min;
    if (upper == "MAX") return MetricOperation::Max;
    if (upper == "MEDIAN") return MetricOperation::Median;
    return std::nullopt;
}

std::expected<E, StorageError> parse_expression(Parser& p, int min_precedence, std::uint32_t depth);

// Reads one operand: a number, a negated operand, a parenthesised expression or a function call.
// It does not look at operators that follow.
std::expected<E, StorageError> parse_primary(Parser& p, std::uint32_t depth) {
    const FormulaToken* t = p.peek();
    if (t == nullptr) return bad();
    switch (t->kind) {
        case TK::Number: {
            ++p.pos;
            double d = 0;
            auto [end, ec] = std::from_chars(t->text.data(), t->text.data() + t->text.size(), d);
            // The whole token has to be consumed, and the value must be finite, so a number too
            // large for a double is refused.
            if (ec != std::errc() || end != t->text.data() + t->text.size() || !std::isfinite(d))
                return bad();
            return E::number(d);
        }
        case TK::Op: {
            // Minus is the only sign allowed before an operand. A run of signs recurses here
            // without passing through parse_expression, so this branch needs its own depth limit.
            if (t->op != FormulaOp::Sub || depth > 15) return bad();
            ++p.pos;
            auto operand = parse_primary(p, depth + 1);
            if (!operand) return operand;
            // A negated number is folded into the constant, so "-5" becomes -5. Anything else
            // becomes 0 minus the operand. The sign binds tighter than "*", because only one
            // primary is read after it.
            if (operand->kind == E::Kind::Number) return E::number(-operand->value);
            return E::binary(AggregateBinaryOperator::Minus, E::number(0), std::move(*operand));
        }
        case TK::LParen: {
            ++p.pos;
            // The count drops again at the closing parenthesis, so the limit is on nesting: eight
            // levels pass and a ninth fails, while any number may stand side by side.
            if (++p.parens > kMaxParens) return bad();
            auto inner = parse_expression(p, 1, depth + 1);
            if (!inner) return inner;
            if (!p.take(TK::RParen)) return bad();
            --p.parens;
            return inner;
        }
        case TK::Ident: {
            ++p.pos;
            auto op = function_of(t->text);
            if (!op || !p.take(TK::LParen)) return bad();
            // COUNT takes no argument. The other functions need exactly one field, with an
            // optional JSON path after a comma.
            if (*op == MetricOperation::Count) {
                if (!p.take(TK::RParen)) return bad();
                return E::aggregate(MetricOperation::Count);
            }
            const FormulaToken* name = p.peek();
            if (name == nullptr || (name->kind != TK::FieldRef && name->kind != TK::Ident))
                return bad();
            ++p.pos;
            std::string field_id;
            // An exact id wins over a key or label of another field that happens to be the same
            // text.
            if (find_field(p.fields, name->text) != nullptr) {
                field_id = name->text;
            } else if (const model::Field* f = resolve_metric_field(p.fields, name->text)) {
                field_id = f->id;
            } else {
                return bad();
            }
            std::optional<std::string> pointer;
            if (p.take(TK::Comma)) {
                const FormulaToken* s = p.peek();
                if (s == nullptr || s->kind != TK::Text) return bad();
                ++p.pos;
                pointer = s->text;
            }
            if (!p.take(TK::RParen)) return bad();
            return E::aggregate(*op, std::move(field_id), std::move(pointer));
        }
        default: return bad();
    }
}

// Precedence climbing. The right operand is read with a minimum one above the current operator,
// which makes equal operators group to the left: in "8 - 3 - 2" the first minus takes only 3,
// giving (8 - 3) - 2. In "1 + 2 * 3" the right side of the plus takes "2 * 3" whole.
std::expected<E, StorageError> parse_expression(Parser& p, int min_precedence,
                                                std::uint32_t depth) {
    if (depth > 16) return bad();
    auto left = parse_primary(p, depth);
    if (!left) return left;
    while (const FormulaToken* t = p.peek()) {
        // A closing parenthesis, or another token that is no operator, is left for the caller to
        // accept or refuse.
        if (t->kind != TK::Op) break;
        auto op = arithmetic(t->op);
        if (!op) return bad();
        // Leaves the operator unread, so the call that handles the lower precedence finds it.
        if (precedence(*op) < min_precedence) break;
        ++p.pos;
        auto right = parse_expression(p, precedence(*op) + 1, depth + 1);
        if (!right) return right;
        left = E::binary(*op, std::move(*left), std::move(*right));
    }
    return left;
}

}  // namespace

// Matches key or label exactly. Null also when two fields match, since picking one would silently
// measure the wrong column; a field whose key and label are both the name counts once.
const model::Field* resolve_metric_field(FieldList fields, std::string_view name) {
    const model::Field* found = nullptr;
    for (const auto& f : fields) {
        if (f.key != name && f.label != name) continue;
        if (found != nullptr) return nullptr;
        found = &f;
    }
    return found;
}

std::expected<AggregateExpression, StorageError> parse_metric_text(std::string_view text,
                                                                   FieldList fields) {
    if (text.size() > kMaxMetricTextBytes || model::trim_white_space(text).empty()) return bad();
    auto tokens = formula::lex_formula(text);
    if (!tokens) return bad();
    Parser p{*tokens, fields};
    auto e = parse_expression(p, 1, 0);
    if (!e) return e;
    // The grammar stops at the first token it cannot continue with, so leftovers such as a stray
    // ")" have to be refused here.
    if (p.pos != tokens->size()) return bad();
    std::size_t leaves = 0;
    bool seen = false;
    if (auto ok = validate_aggregate_expression(*e, fields, 0, leaves, seen); !ok)
        return std::unexpected(ok.error());
    if (!seen) return bad();
    return e;
}

// Writes field ids in braces, so renaming a field does not change the text. Each binary node gets
// its own parentheses, which keeps the shape of the tree without relying on precedence.
std::string print_metric_expression(const AggregateExpression& e) {
    switch (e.kind) {
        case E::Kind::Number: return platform::json::double_plain_text(e.value);
        case E::Kind::Aggregate: {
            std::string out(metric_operation_upper_name(e.operation));
            out += '(';
            if (e.field_id) out += "{" + *e.field_id + "}";
            if (e.json_path) {
                out += ", ";
                platform::json::write_string(*e.json_path, out);
            }
            return out + ")";
        }
        case E::Kind::Binary: {
            // Indexed by the operator's numeric value, so the signs must follow the declaration
            // order of AggregateBinaryOperator.
            static constexpr std::string_view kSigns[] = {"+", "-", "*", "/"};
            return "(" + print_metric_expression(e.operands.at(0)) + " " +
                   std::string(kSigns[static_cast<std::size_t>(e.op)]) + " " +
                   print_metric_expression(e.operands.at(1)) + ")";
        }
    }
    return {};
}

}  // namespace zevadev::query
