/*
 * Maps the one output kind a user picks to the result type and format a formula definition stores,
 * and back again. The two mappings have to agree: a kind turned into settings and read back must
 * give the same kind. The fallback term is separate work: it turns typed text into a piece of
 * formula source, using the tokenizer to tell a reference or a literal from plain text.
 */
#include "shell/table/formula/output_kind.hpp"

#include "shell/table/columns/format_choices.hpp"
#include "zevadev/formula/token.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::app {

std::string_view output_kind_label(OutputKind kind) {
    switch (kind) {
        case output_kind::Number:
            return "Number";
        case output_kind::Currency:
            return "Currency";
        case output_kind::Percent:
            return "Percent";
        case output_kind::Date:
            return "Date";
        case output_kind::DateTime:
            return "Date and time";
        case output_kind::Text:
            return "Text";
        case output_kind::Checkbox:
            return "Checkbox";
        default:
            return "Automatic";
    }
}

OutputKind output_kind_of_definition(const model::FormulaDefinition& d) {
    using R = model::FormulaResultType;
    // A definition without a result type reads as Automatic, whatever its format holds.
    if (!d.result_type) return output_kind::Automatic;
    switch (*d.result_type) {
        case R::Boolean:
            return output_kind::Checkbox;
        case R::Text:
            return output_kind::Text;
        case R::Date: {
            const auto* o = d.format ? d.format->if_date() : nullptr;
            return o && o->include_time ? output_kind::DateTime : output_kind::Date;
        }
        case R::Number: {
            const auto* n = d.format ? d.format->if_number() : nullptr;
            // Percent is tested before currency, so a number format that has both set shows as
            // Percent. A number with neither, or with no format, is a plain Number.
            if (n && n->percent) return output_kind::Percent;
            if (n && n->currency) return output_kind::Currency;
            return output_kind::Number;
        }
    }
    return output_kind::Automatic;
}

std::optional<OutputSettings> output_settings_of_kind(OutputKind kind,
                                                      std::string_view currency_code) {
    using R = model::FormulaResultType;
    switch (kind) {
        case output_kind::Number:
            return OutputSettings{R::Number, std::nullopt};
        case output_kind::Currency: {
            model::NumberFormat f;
            // The first preset's symbol stands until a preset's code equals `currency_code`
            // exactly; an unknown or empty code therefore keeps it.
            f.currency = std::string(CURRENCY_PRESETS.front().symbol);
            for (const auto& p : CURRENCY_PRESETS)
                if (p.code == currency_code) f.currency = std::string(p.symbol);
            f.decimals = 0;
            f.thousands = true;
            return OutputSettings{R::Number, model::FormulaFormat{f}};
        }
        case output_kind::Percent: {
            model::NumberFormat f;
            f.percent = true;
            return OutputSettings{R::Number, model::FormulaFormat{f}};
        }
        case output_kind::Date:
            return OutputSettings{R::Date, std::nullopt};
        case output_kind::DateTime: {
            model::DateOptions o;
            o.include_time = true;
            return OutputSettings{R::Date, model::FormulaFormat{o}};
        }
        case output_kind::Text:
            return OutputSettings{R::Text, std::nullopt};
        case output_kind::Checkbox:
            return OutputSettings{R::Boolean, std::nullopt};
        // Automatic and values outside the known kinds yield no settings, which differs from
        // settings whose format is empty.
        default:
            return std::nullopt;
    }
}

std::string fallback_term(std::string_view fallback, std::string_view value_kind) {
    const std::string_view text = model::trim_white_space(fallback);
    const auto spans = formula::tokenize_formula(text);
    // Only a single span over the whole trimmed text may stay unquoted. "{Name}" passes, while
    // "Dear {Name}" does not and ends up as one string literal.
    if (spans.size() == 1 && spans.front().start == 0 && spans.front().end == text.size()) {
        const auto kind = spans.front().kind;
        if (kind == formula::FormulaSpanKind::FieldRef) return std::string(text);
        if (kind == formula::FormulaSpanKind::Literal) {
            const bool number = formula::is_valid_decimal_number(text);
            const bool boolean =
                model::ascii_iequals(text, "true") || model::ascii_iequals(text, "false");
            // A literal must suit the lookup's kind: 42 stays a number for "number" but becomes
            // "42" in quotes for "text".
            if ((number && value_kind == "number") || (boolean && value_kind == "boolean"))
                return std::string(text);
        }
    }
    std::string out = "\"";
    for (char c : text) {
        // Backslashes and quotes are escaped so that the text cannot end the literal early: a"b is
        // written as "a\"b". An empty text leaves just the two quotes.
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace zevadev::app
