/*
 * Works out the type a formula would give against a list of fields, without evaluating it, or
 * stops at the first failure with a labelled StorageError. Checker walks the parsed tree from the
 * leaves up; a reference to another formula field sends the walk back through text() on that
 * field's expression, with the depth carried along. Sql mode visits every operand and argument,
 * while Grid mode skips IF conditions and the call arguments that do not decide the result type.
 * The free functions build a new Checker for each call, and the field-level ones rest on
 * formula_field_result_type, which treats a lone JSON_LOOKUP apart from the walk.
 */
#include "zevadev/formula/checker.hpp"

#include <map>
#include <tuple>

#include "support.hpp"
#include "zevadev/formula/functions.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::formula {
namespace {

using model::FieldType;
using model::FormulaResultType;
using model::StorageError;
using K = FieldType::Kind;

std::unexpected<StorageError> fail(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// Returns a pointer to the element in the list itself, or null when no id matches. With duplicate
// ids the first one wins.
const model::Field* find_field(FieldList fields, std::string_view id) {
    for (const model::Field& f : fields)
        if (f.id == id) return &f;
    return nullptr;
}

// A declared Date accepts a computed DateTime as well. Blank agrees with no declared type, so
// callers test for it first to report it under its own label.
bool agrees(FormulaType t, FormulaResultType declared) {
    switch (declared) {
        case FormulaResultType::Number: return t == FormulaType::Number;
        case FormulaResultType::Boolean: return t == FormulaType::Boolean;
        case FormulaResultType::Text: return t == FormulaType::Text;
        case FormulaResultType::Date: return t == FormulaType::Date || t == FormulaType::DateTime;
    }
    return false;
}

// Gives nullopt for the result kinds that have no fixed type, such as SameAsArguments and
// FormulaOutput. Callers must settle those from the arguments or by a rule of their own.
std::optional<FormulaType> kind_type(ResultKind k) {
    switch (k) {
        case ResultKind::Boolean: return FormulaType::Boolean;
        case ResultKind::Number: return FormulaType::Number;
        case ResultKind::Text: return FormulaType::Text;
        case ResultKind::Date: return FormulaType::Date;
        default: return std::nullopt;
    }
}

// The match is exact: ArgKind::Date refuses a DateTime, although the two types unify elsewhere.
bool arg_kind_matches(ArgKind k, FormulaType t) {
    switch (k) {
        case ArgKind::Boolean: return t == FormulaType::Boolean;
        case ArgKind::Number: return t == FormulaType::Number;
        case ArgKind::Text: return t == FormulaType::Text;
        case ArgKind::Date: return t == FormulaType::Date;
        case ArgKind::Any: return true;
    }
    return false;
}

bool is_comparison(FormulaOp op) {
    return op == FormulaOp::Gt || op == FormulaOp::Lt || op == FormulaOp::Gte ||
           op == FormulaOp::Lte || op == FormulaOp::Eq || op == FormulaOp::Neq;
}
bool is_dateish(FormulaType t) { return t == FormulaType::Date || t == FormulaType::DateTime; }

// One walk over a formula and the formulas it refers to, all in the same mode. Depth counts
// nesting inside an expression and steps into other formulas together, so both use up the same
// allowance.
class Checker {
public:
    Checker(FieldList fields, CheckMode mode) : fields_(fields), mode_(mode) {}

    CheckResult text(std::string_view text, std::uint32_t depth) {
        // This ends circular references. Each reference adds at least one to the depth, so a field
        // whose whole expression is itself is parsed at depths 0 to 12 and fails on entry at 13.
        if (depth > 12) return fail("formula depth");
        auto tree = parse_formula(text);
        if (!tree) return fail("formula expression");
        return expr(*tree, depth);
    }

    // Checks a formula field that another formula uses. The declared type is only a test: the
    // computed type is what comes back, so a formula declared Date that computes a DateTime stays
    // DateTime for the caller. Without a declared type the computed one passes through untested.
    CheckResult referenced(const model::FormulaDefinition& def, std::uint32_t depth) {
        auto t = text(def.expression, depth);
        if (!t || !def.result_type) return t;
        if (*t == FormulaType::Blank) return fail("formula blank");
        if (!agrees(*t, *def.result_type)) return fail("formula result type");
        return t;
    }

    // Relies on the parser for the shape of the tree: two children under a Binary node and three
    // under an If, in the order condition, then, else. The children are indexed without a size
    // check.
    CheckResult expr(const FormulaExpr& e, std::uint32_t depth) {
        switch (e.kind) {
            case FormulaExpr::Kind::FieldRef: return field_ref(e.name, depth);
            case FormulaExpr::Kind::Literal:
                if (e.literal.is_text()) return FormulaType::Text;
                if (e.literal.is_number()) return FormulaType::Number;
                if (e.literal.is_boolean()) return FormulaType::Boolean;
                return fail("formula literal");
            case FormulaExpr::Kind::Binary: return binary(e, depth);
            case FormulaExpr::Kind::If: {
                // In Grid mode the condition is not visited, so neither a non-Boolean type nor an
                // unknown field inside it fails the check.
                if (mode_ == CheckMode::Sql) {
                    auto c = expr(e.children[0], depth + 1);
                    if (!c) return c;
                    if (*c != FormulaType::Boolean) return fail("formula condition");
                }
                auto a = expr(e.children[1], depth + 1);
                if (!a) return a;
                auto b = expr(e.children[2], depth + 1);
                if (!b) return b;
                // A Date branch beside a DateTime branch gives DateTime, and a Blank branch takes
                // the type of the other. Number beside Text has no common type and fails.
                auto u = unify_formula_types(*a, *b);
                if (!u) return fail("formula branches");
                return *u;
            }
            case FormulaExpr::Kind::Call:
                return mode_ == CheckMode::Grid ? grid_call(e, depth) : sql_call(e, depth);
        }
        return fail("formula expression");
    }

private:
    // Maps a stored field to the type its values have in a formula. Json and Enrichment fields
    // fall to the default and fail here; a lone JSON_LOOKUP reads them by the separate route
    // below.
    CheckResult field_ref(const std::string& id, std::uint32_t depth) {
        const model::Field* f = find_field(fields_, id);
        if (f == nullptr) return fail("field");
        switch (f->field_type.kind()) {
            case K::Text:
            case K::Url:
            case K::Email:
            case K::Phone: return FormulaType::Text;
            case K::Number: return FormulaType::Number;
            case K::Boolean: return FormulaType::Boolean;
            case K::Date:
                return f->field_type.date_options().include_time ? FormulaType::DateTime
                                                                 : FormulaType::Date;
            case K::Formula: {
                const model::FormulaDefinition& def = f->field_type.formula_definition();
                // Must come before the ordinary check. The source of a lookup is a Json or
                // Enrichment field, and visiting that reference through expr() would refuse it.
                if (auto parts = json_lookup_formula_parts(def)) {
                    auto col = check_json_lookup_field(*f, fields_);
                    if (!col) return std::unexpected(col.error());
                    return parts->kind == FormulaResultType::Number ? FormulaType::Number
                                                                    : FormulaType::Text;
                }
                // Depth is part of the key because the same formula can pass near the top and fail
                // the depth limit further down. A formula used twice at one depth is walked once.
                const auto key = std::make_tuple(id, depth + 1);
                if (const auto it = memo_.find(key); it != memo_.end()) return it->second;
                CheckResult r = referenced(def, depth + 1);
                // Stored only after the check has finished, so a circular reference finds no entry
                // for itself and runs on to the depth limit. Failures are stored too.
                memo_.emplace(key, r);
                return r;
            }
            default: return fail("formula ref");
        }
    }

    // The left side is checked first, so when both sides are bad the failure of the left one is
    // reported. The operator is judged only once both types are known.
    CheckResult binary(const FormulaExpr& e, std::uint32_t depth) {
        auto l = expr(e.children[0], depth + 1);
        if (!l) return l;
        auto r = expr(e.children[1], depth + 1);
        if (!r) return r;
        const FormulaOp op = e.op;
        // Sql mode refuses an empty text literal directly beside any operator but &. Comparing a
        // text field with "" therefore fails in Sql mode and gives Boolean in Grid mode.
        if (mode_ == CheckMode::Sql && op != FormulaOp::Concat) {
            for (const FormulaExpr& c : e.children)
                if (c.kind == FormulaExpr::Kind::Literal && c.literal.is_text() &&
                    c.literal.as_text().empty())
                    return fail("formula literal");
        }
        const FormulaType a = *l;
        const FormulaType b = *r;
        // Equality needs the same type on both sides. Dates are left to the rule further down,
        // which also lets a Date meet a DateTime, and two Blank operands match no rule and fail.
        if ((op == FormulaOp::Eq || op == FormulaOp::Neq) && a == b &&
            (a == FormulaType::Number || a == FormulaType::Boolean || a == FormulaType::Text))
            return FormulaType::Boolean;
        if (a == FormulaType::Number && b == FormulaType::Number)
            return is_comparison(op) ? FormulaType::Boolean : FormulaType::Number;
        if (op == FormulaOp::Concat && a == FormulaType::Text && b == FormulaType::Text)
            return FormulaType::Text;
        // Dates can be compared with each other in any mix of Date and DateTime, but not
        // calculated with: a Date plus a Number reaches the failure below.
        if (is_comparison(op) && is_dateish(a) && is_dateish(b)) return FormulaType::Boolean;
        return fail("formula operand types");
    }

    // Folds the argument types into one. Blank is the neutral start, so the first argument sets
    // the type and an empty list stays Blank. Date, DateTime gives DateTime; a Number after that
    // fails.
    CheckResult unify_all(std::span<const FormulaExpr> args, std::uint32_t depth) {
        FormulaType acc = FormulaType::Blank;
        for (const FormulaExpr& a : args) {
            auto t = expr(a, depth + 1);
            if (!t) return t;
            auto u = unify_formula_types(acc, *t);
            if (!u) return fail("formula argument types");
            acc = *u;
        }
        return acc;
    }

    // Functions with rules of their own are tested by name before the general result kinds, so
    // those rules win over whatever kind the function table gives.
    CheckResult grid_call(const FormulaExpr& e, std::uint32_t depth) {
        const FormulaFunction* f = find_formula_function(e.name);
        if (f == nullptr) return fail("formula function");
        const auto& args = e.children;
        if (f->name == "NOW") return FormulaType::DateTime;
        if (f->name == "SWITCH") {
            // The last argument of each pair after the value; a lone last argument is the default.
            std::vector<std::size_t> results;
            // Only results and the default decide the type; the value and the match arguments are
            // not visited. With 4 arguments the results are at 2 and 3, the latter being the
            // default; with 5 they are at 2 and 4 and there is no default.
            for (std::size_t i = 2; i < args.size(); i += 2) results.push_back(i);
            // The size test must come first: with no arguments, size() - 1 would wrap to a huge
            // odd number and an index far outside the list would be pushed.
            if (args.size() >= 2 && (args.size() - 1) % 2 == 1) results.push_back(args.size() - 1);
            FormulaType acc = FormulaType::Blank;
            for (const std::size_t at : results) {
                auto t = expr(args[at], depth + 1);
                if (!t) return t;
                auto u = unify_formula_types(acc, *t);
                if (!u) return fail("formula argument types");
                acc = *u;
            }
            return acc;
        }
        if (f->name == "DATEADD") {
            if (args.empty()) return FormulaType::DateTime;
            // Stays false unless the unit is a text literal, because a computed unit is not known
            // until evaluation. The result is then DateTime, the wider of the two types.
            bool day_or_longer = false;
            if (args.size() >= 3 && args[2].kind == FormulaExpr::Kind::Literal &&
                args[2].literal.is_text()) {
                // Case and plural endings are ignored, so "Days" is read as "day" and "HOURS" as
                // "hour".
                std::string unit = model::unicode_lower(args[2].literal.as_text());
                while (!unit.empty() && unit.back() == 's') unit.pop_back();
                day_or_longer = unit != "minute" && unit != "hour";
            }
            auto t = expr(args[0], depth + 1);
            if (!t) return t;
            // Adding days to a Date keeps it a Date. A DateTime keeps its time whatever the unit,
            // and hours or minutes give any start a time.
            return day_or_longer && *t != FormulaType::DateTime ? FormulaType::Date
                                                                : FormulaType::DateTime;
        }
        // The first argument alone decides the type. The size test keeps first(1) from being
        // applied to an empty span, which would be undefined; no arguments gives Blank.
        if (f->name == "EMPTY_IF")
            return unify_all(std::span(args).first(args.empty() ? 0 : 1), depth);
        if (f->result_kind == ResultKind::FormulaOutput) return FormulaType::Text;
        if (f->result_kind == ResultKind::SameAsArguments) return unify_all(args, depth);
        // The type is fixed by the function, so the arguments are not visited and may hold
        // references that field_ref() would refuse.
        if (auto t = kind_type(f->result_kind)) return *t;
        return fail("formula function");
    }

    // Unlike grid_call, this types every argument before looking at the rules of the function, so
    // a bad reference anywhere in the call fails it. Functions outside the two Sql classes are
    // refused even when they exist.
    CheckResult sql_call(const FormulaExpr& e, std::uint32_t depth) {
        const FormulaFunction* f = find_formula_function(e.name);
        if (f == nullptr || (f->function_class != FunctionClass::Sql &&
                             f->function_class != FunctionClass::SqlDate))
            return fail("formula function");
        const auto& args = e.children;
        std::vector<FormulaType> types;
        for (const FormulaExpr& a : args) {
            auto t = expr(a, depth + 1);
            if (!t) return t;
            types.push_back(*t);
        }
        if (f->name == "PERIOD" || f->name == "DATETRUNC") {
            // The unit must be a literal, known at check time. Only case is folded here: "Month"
            // passes and "months" does not.
            bool ok = args.size() >= 2 && args[1].kind == FormulaExpr::Kind::Literal &&
                      args[1].literal.is_text();
            if (ok) {
                const std::string unit = model::ascii_lower(args[1].literal.as_text());
                ok = unit == "day" || unit == "week" || unit == "month" || unit == "quarter" ||
                     unit == "year";
            }
            // Reading types[0] is valid because ok implies at least two arguments, and the ||
            // stops before it otherwise. A DateTime is refused as well as the other types.
            if (!ok || types[0] != FormulaType::Date) return fail("formula period");
        }
        // One kind covers all arguments of a function, so a function that mixes kinds can pass
        // only when it is listed with Any.
        if (f->arg_kind != ArgKind::Any)
            for (const FormulaType t : types)
                if (!arg_kind_matches(f->arg_kind, t)) return fail("formula argument types");
        if (auto t = kind_type(f->result_kind)) return *t;
        if (f->result_kind != ResultKind::SameAsArguments) return fail("formula function");
        // Testing the first argument is enough to keep Text out entirely, since a Text after any
        // other type fails to unify below.
        if (types.empty() || types[0] == FormulaType::Text) return fail("formula argument types");
        FormulaType acc = FormulaType::Blank;
        for (const FormulaType t : types) {
            auto u = unify_formula_types(acc, t);
            if (!u) return fail("formula argument types");
            acc = *u;
        }
        return acc;
    }

    FieldList fields_;
    // Applies to referenced formulas too, which is why the memo key needs no mode.
    CheckMode mode_;
    // Ordered, so the same input always reports the same first failure.
    std::map<std::tuple<std::string, std::uint32_t>, CheckResult> memo_;
};

}  // namespace

// Blank is neutral, Date with DateTime widens to DateTime, and all other unequal pairs have no
// common type. The order of the two arguments makes no difference.
std::optional<FormulaType> unify_formula_types(FormulaType a, FormulaType b) noexcept {
    if (a == b) return a;
    if (a == FormulaType::Blank) return b;
    if (b == FormulaType::Blank) return a;
    if (is_dateish(a) && is_dateish(b)) return FormulaType::DateTime;
    return std::nullopt;
}

// The memo lives only for this call. A caller that is already inside a nested formula passes its
// own depth, which counts towards the limit of 12 for any formula reached from here.
CheckResult check_formula_expr(const FormulaExpr& expr, FieldList fields, std::uint32_t depth,
                               CheckMode mode) {
    return Checker(fields, mode).expr(expr, depth);
}

CheckResult check_formula_text(std::string_view text, FieldList fields, std::uint32_t depth,
                               CheckMode mode) {
    return Checker(fields, mode).text(text, depth);
}

CheckResult check_referenced_formula(const model::FormulaDefinition& definition, FieldList fields,
                                     std::uint32_t depth, CheckMode mode) {
    return Checker(fields, mode).referenced(definition, depth);
}

// Matches only when the whole expression is one JSON_LOOKUP of a field reference and a text
// literal. A lookup inside a larger expression, a computed path or text that does not parse gives
// nullopt, which callers take as "not a lookup" and not as an error. A missing declared type
// counts as Text.
std::optional<JsonLookupParts> json_lookup_formula_parts(
    const model::FormulaDefinition& definition) {
    auto tree = parse_formula(definition.expression);
    if (!tree || tree->kind != FormulaExpr::Kind::Call || tree->name != "JSON_LOOKUP" ||
        tree->children.size() != 2)
        return std::nullopt;
    const FormulaExpr& a = tree->children[0];
    const FormulaExpr& b = tree->children[1];
    if (a.kind != FormulaExpr::Kind::FieldRef || b.kind != FormulaExpr::Kind::Literal ||
        !b.literal.is_text())
        return std::nullopt;
    return JsonLookupParts{a.name, b.literal.as_text(),
                           definition.result_type.value_or(FormulaResultType::Text)};
}

// Checks that a lookup formula can be used as a column: declared Number or Text, reading an
// existing Json or Enrichment field, with a valid path. The returned source points into the field
// list, so it must not outlive those fields.
std::expected<JsonLookupColumn, model::StorageError> check_json_lookup_field(
    const model::Field& field, FieldList fields) {
    const model::FormulaDefinition* def = field.field_type.if_formula();
    if (def == nullptr) return fail("filter field");
    auto parts = json_lookup_formula_parts(*def);
    if (!parts) return fail("filter field");
    if (parts->kind != FormulaResultType::Number && parts->kind != FormulaResultType::Text)
        return fail("filter field");
    const model::Field* source = find_field(fields, parts->source_field_id);
    if (source == nullptr ||
        (source->field_type.kind() != K::Json && source->field_type.kind() != K::Enrichment))
        return fail("filter field");
    if (!detail::validate_json_path(parts->path)) return fail("json path");
    return JsonLookupColumn{
        parts->path, source,
        parts->kind == FormulaResultType::Number ? FieldType::number() : FieldType::text()};
}

// Types a formula field under the Sql rules at depth 0, whatever the field is used for. The lookup
// form is taken first because its Json source would fail the ordinary walk.
CheckResult formula_field_result_type(const model::Field& field, FieldList fields) {
    const model::FormulaDefinition* def = field.field_type.if_formula();
    if (def == nullptr) return fail("formula field");
    if (auto parts = json_lookup_formula_parts(*def)) {
        auto col = check_json_lookup_field(field, fields);
        if (!col) return std::unexpected(col.error());
        return parts->kind == FormulaResultType::Number ? FormulaType::Number : FormulaType::Text;
    }
    auto t = check_formula_text(def->expression, fields, 0, CheckMode::Sql);
    if (!t || !def->result_type) return t;
    if (*t == FormulaType::Blank) return fail("formula blank");
    if (!agrees(*t, *def->result_type)) return fail("formula result type");
    return t;
}

// Turns the checked type into the field type that a stored column of the same values would have.
std::expected<model::FieldType, model::StorageError> formula_field_value_type(
    const model::Field& field, FieldList fields) {
    auto t = formula_field_result_type(field, fields);
    if (!t) return std::unexpected(t.error());
    switch (*t) {
        case FormulaType::Blank: return fail("formula blank");
        case FormulaType::Number: return FieldType::number();
        case FormulaType::Boolean: return FieldType::boolean();
        case FormulaType::Date: return FieldType::date();
        case FormulaType::DateTime: {
            model::DateOptions o;
            // Keeps the time part: field_ref() reads a date field as DateTime only when this
            // option is set.
            o.include_time = true;
            return FieldType::date(o);
        }
        default: return FieldType::text();
    }
}

// Folds DateTime into Date for callers that need only the broad class of the value. Use
// formula_field_value_type where the time part matters.
CheckResult formula_field_value_class(const model::Field& field, FieldList fields) {
    auto t = formula_field_result_type(field, fields);
    if (!t) return t;
    if (*t == FormulaType::DateTime) return FormulaType::Date;
    if (*t == FormulaType::Blank) return fail("formula blank");
    return t;
}

// An unknown field, or a formula that fails its check, gives false and no error.
bool is_numeric_field(FieldList fields, std::string_view field_id) {
    const model::Field* f = find_field(fields, field_id);
    if (f == nullptr) return false;
    switch (f->field_type.kind()) {
        case K::Number:
        case K::Date: return true;
        case K::Formula: {
            const auto t = formula_field_result_type(*f, fields);
            return t && *t == FormulaType::Number;
        }
        default: return false;
    }
}

}  // namespace zevadev::formula
