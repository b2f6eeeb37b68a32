/*
 * Decides how a formula field's values are presented and rewrites its definition to match. Each
 * output type belongs to one of four result classes, and differences inside a class, such as
 * currency against plain number, live in the format. The entry point type-checks the expression in
 * Sql and Grid mode, picks a target type from those results and the caller's wishes, then returns
 * a changed copy or an error.
 */
#include "zevadev/formula/output_type.hpp"

#include <array>

#include "zevadev/formula/checker.hpp"

namespace zevadev::formula {
namespace {

using model::FormulaResultType;
using O = FormulaOutputType;

// Position is the enum value: both name functions cast between the two, so the order here must
// follow the declaration of FormulaOutputType.
constexpr std::array<std::string_view, 7> kNames = {"number",   "currency", "percent", "date",
                                                    "datetime", "text",     "boolean"};

FormulaResultType result_of(O o) {
    switch (o) {
        case O::Number:
        case O::Currency:
        case O::Percent: return FormulaResultType::Number;
        case O::Date:
        case O::DateTime: return FormulaResultType::Date;
        case O::Text: return FormulaResultType::Text;
        case O::Boolean: return FormulaResultType::Boolean;
    }
    return FormulaResultType::Text;
}

std::optional<FormulaResultType> sql_class(FormulaType t) {
    switch (t) {
        case FormulaType::Number: return FormulaResultType::Number;
        case FormulaType::Boolean: return FormulaResultType::Boolean;
        case FormulaType::Text: return FormulaResultType::Text;
        case FormulaType::Date:
        case FormulaType::DateTime: return FormulaResultType::Date;
        case FormulaType::Blank: return std::nullopt;
    }
    return std::nullopt;
}

// Checking yields no Currency or Percent, so those two can only come from a request or a previous
// choice.
std::optional<O> derived_of(FormulaType t) {
    switch (t) {
        case FormulaType::Number: return O::Number;
        case FormulaType::Boolean: return O::Boolean;
        case FormulaType::Text: return O::Text;
        case FormulaType::Date: return O::Date;
        case FormulaType::DateTime: return O::DateTime;
        case FormulaType::Blank: return std::nullopt;
    }
    return std::nullopt;
}

// Percent is tested first and wins when a number format carries both marks. A missing result_type
// gives no answer, which differs from any target and so leads to a rewrite.
std::optional<O> current_of(const model::FormulaDefinition& d) {
    if (!d.result_type) return std::nullopt;
    const model::NumberFormat* n = d.format ? d.format->if_number() : nullptr;
    const model::DateOptions* t = d.format ? d.format->if_date() : nullptr;
    switch (*d.result_type) {
        case FormulaResultType::Number:
            if (n != nullptr && n->percent) return O::Percent;
            if (n != nullptr && n->currency) return O::Currency;
            return O::Number;
        case FormulaResultType::Boolean: return O::Boolean;
        case FormulaResultType::Text: return O::Text;
        case FormulaResultType::Date:
            return t != nullptr && t->include_time ? O::DateTime : O::Date;
    }
    return std::nullopt;
}

}  // namespace

std::string_view formula_output_type_name(FormulaOutputType type) noexcept {
    return kNames[static_cast<std::size_t>(type)];
}

std::optional<FormulaOutputType> formula_output_type_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return static_cast<FormulaOutputType>(i);
    return std::nullopt;
}

std::string_view currency_symbol(std::string_view code) noexcept {
    if (code == "USD") return "$";
    if (code == "EUR") return "\xE2\x82\xAC";
    if (code == "GBP") return "\xC2\xA3";
    if (code == "JPY") return "\xC2\xA5";
    if (code == "CAD") return "CA$";
    if (code == "AUD") return "A$";
    if (code == "MXN") return "MX$";
    if (code == "BRL") return "R$";
    if (code == "CHF") return "CHF ";
    if (code == "INR") return "\xE2\x82\xB9";
    return "$";
}

std::expected<model::FormulaDefinition, model::StorageError> apply_formula_output_type(
    const model::FormulaDefinition& definition, std::optional<FormulaOutputType> requested,
    std::optional<FormulaOutputType> previous, std::span<const model::Field> fields,
    std::string_view currency_code) {
    const auto sql = check_formula_text(definition.expression, fields, 0, CheckMode::Sql);
    const std::optional<FormulaResultType> klass = sql ? sql_class(*sql) : std::nullopt;
    const auto grid = check_formula_text(definition.expression, fields, 0, CheckMode::Grid);
    std::optional<O> derived = grid ? derived_of(*grid) : std::nullopt;
    // A definition that already has a result type but gets no class from the Sql check drops the
    // derived guess, so without a request or a previous type it is returned as it stands.
    if (definition.result_type && !klass) derived.reset();
    // A previous type survives only while its class still fits. If it was Currency and the
    // expression now yields text, Text differs from Number and the derived type takes over.
    const bool previous_counts = previous && (!klass || *klass == result_of(*previous));
    const std::optional<O> target = requested ? requested : previous_counts ? previous : derived;
    if (!target) return definition;
    // Returning here keeps format details such as decimals that the rebuild below would reset.
    if (current_of(definition) == target) return definition;

    model::FormulaDefinition out = definition;
    out.result_type = result_of(*target);
    // Clearing first keeps a percent or date format from outliving the type it belonged to.
    out.format.reset();
    if (*target == O::Currency) {
        model::NumberFormat n;
        n.currency = std::string(currency_symbol(currency_code));
        n.decimals = 0;
        n.thousands = true;
        out.format = model::FormulaFormat{n};
    } else if (*target == O::Percent) {
        model::NumberFormat n;
        n.percent = true;
        out.format = model::FormulaFormat{n};
    } else if (*target == O::DateTime) {
        model::DateOptions o;
        o.include_time = true;
        out.format = model::FormulaFormat{o};
    }
    model::FormulaDefinition as_parts = out;
    // Lookups recognised by json_lookup_formula_parts skip the class check. For the rest, asking
    // for Date on a formula that yields numbers fails with "the formula's values are number, not
    // date"; a failed or Blank check raises no objection.
    if (!json_lookup_formula_parts(as_parts)) {
        const auto again = check_formula_text(out.expression, fields, 0, CheckMode::Sql);
        if (again && *again != FormulaType::Blank && sql_class(*again) != out.result_type) {
            const std::string values =
                derived ? std::string(formula_output_type_name(*derived)) : std::string("unknown");
            return std::unexpected(model::StorageError::invalid_argument(
                "output_type", "the formula's values are " + values + ", not " +
                                   std::string(formula_output_type_name(*target))));
        }
    }
    return out;
}

}  // namespace zevadev::formula
