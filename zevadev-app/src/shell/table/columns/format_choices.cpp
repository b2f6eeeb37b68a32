/*
 * Builds the list of display formats a field can switch to, pairing a label with the whole field
 * type that the choice would set. Number and date lists start from the field's current options,
 * because some of their entries are toggles of what is set now. A formula gets both lists, wrapped
 * so that nothing but the format in its definition changes, while URL choices come from fixed
 * options. The last function then drops the choices that would change nothing. No state is kept
 * between calls; the currency table is constant.
 */
#include "shell/table/columns/format_choices.hpp"

#include <algorithm>
#include <utility>

#include "zevadev/model/cell_display.hpp"

namespace zevadev::app {

// A NumberFormat stores the symbol and not the code, so toggle_currency_cents looks a preset up by
// symbol. Keep the symbols distinct, or it will use the digits of the first preset that fits.
const std::array<CurrencyPreset, 10> CURRENCY_PRESETS = {{
    {"USD", "$", 2},
    {"EUR", "\u20ac", 2},
    {"GBP", "\u00a3", 2},
    {"JPY", "\u00a5", 0},
    {"CAD", "CA$", 2},
    {"AUD", "A$", 2},
    {"MXN", "MX$", 2},
    {"BRL", "R$", 2},
    {"CHF", "CHF ", 2},
    {"INR", "\u20b9", 2},
}};

namespace {

constexpr double kNumberSample = 1234.5;
constexpr std::int64_t kDateSample = 1'783'350'300'000;

using model::DateFormat;
using model::DateOptions;
using model::FieldType;
using model::NumberFormat;
using model::NumberSeparators;

std::vector<std::pair<std::string, std::pair<std::string, NumberFormat>>> number_list(
    const NumberFormat& current, std::string_view preferred) {
    std::vector<std::pair<std::string, std::pair<std::string, NumberFormat>>> out;
    auto add = [&](std::string key, std::string label, NumberFormat f) {
        out.push_back({std::move(key), {std::move(label), std::move(f)}});
    };
    add("plain", "1234.5 (as stored)", NumberFormat{});
    NumberFormat decimal;
    decimal.decimals = 2;
    decimal.thousands = true;
    add("decimal", "1,234.50", decimal);
    NumberFormat integer;
    integer.decimals = 0;
    integer.thousands = true;
    add("integer", "1,235", integer);
    // The toggle returns its input when there is nothing to switch, as with no currency or with
    // yen, and the entry is then left out. A dollar format with 0 decimals becomes 2 and reads
    // "Show cents"; one with 2 becomes 0 and reads "Hide cents".
    if (auto cents = toggle_currency_cents(current); !(cents == current)) {
        const bool shows = cents.decimals && *cents.decimals != 0;
        add("cents", shows ? "Show cents" : "Hide cents", cents);
    }
    auto european = toggle_european_notation(current);
    // Tests the toggled format, so the label names the notation the choice leads to and not the
    // one in use.
    const bool is_european = european.separators == NumberSeparators::PeriodComma;
    add("european",
        is_european
            ? "European notation (" + model::format_number_cell(kNumberSample, european) + ")"
            : std::string("Standard notation"),
        european);
    // The preferred code goes first and the rest keep table order: "GBP" gives GBP, USD, EUR, JPY
    // and so on. An empty or unknown code matches no preset and leaves the table order as it is.
    std::vector<const CurrencyPreset*> presets;
    for (const auto& p : CURRENCY_PRESETS)
        if (p.code == preferred) presets.push_back(&p);
    for (const auto& p : CURRENCY_PRESETS)
        if (p.code != preferred) presets.push_back(&p);
    for (const CurrencyPreset* p : presets) {
        // Starts from an empty format, so picking a currency drops the separators and cents the
        // field had; the "cents" entry can bring the decimals back afterwards.
        NumberFormat f;
        f.currency = std::string(p->symbol);
        f.decimals = 0;
        f.thousands = true;
        add(p->code == "USD" ? std::string("currency") : std::string(p->code),
            model::format_number_cell(kNumberSample, f) + " (" + std::string(p->code) + ")", f);
    }
    NumberFormat percent;
    percent.percent = true;
    add("percent", "0.25 \u2192 25%", percent);
    NumberFormat whole;
    whole.percent_whole = true;
    add("percent-whole", "25 \u2192 25%", whole);
    NumberFormat abbreviated;
    abbreviated.abbreviate = true;
    add("abbreviated", "1.2K", abbreviated);
    return out;
}

struct DateEntry {
    std::string key;
    std::string label;
    DateOptions options;
    std::optional<std::string> conversion_label;
};

std::vector<DateEntry> date_list(const DateOptions& current) {
    std::vector<DateEntry> out;
    struct Fmt {
        const char* key;
        std::optional<DateFormat> format;
    };
    // Without a time, ISO is expressed as no format at all; with a time it has to be named. The
    // "date-only" entry below resets Iso for the same reason, so both routes end in equal options.
    const Fmt formats[] = {
        {"iso", current.include_time ? std::optional(DateFormat::Iso) : std::nullopt},
        {"us", DateFormat::Us},
        {"european", DateFormat::European},
        {"friendly", DateFormat::Friendly},
        {"weekday", DateFormat::Weekday},
        {"weekday-short", DateFormat::WeekdayShort},
    };
    for (const auto& f : formats) {
        DateOptions o = current;
        o.format = f.format;
        out.push_back({f.key, model::format_date_cell(kDateSample, o), o, std::nullopt});
    }
    if (current.include_time) {
        if (current.format) {
            DateOptions o = current;
            o.clock_24h = !current.clock_24h;
            out.push_back(
                {"clock", current.clock_24h ? "12-hour clock" : "24-hour clock", o, std::nullopt});
        }
        DateOptions o = current;
        o.include_time = false;
        if (o.format == DateFormat::Iso) o.format.reset();
        out.push_back({"date-only", "Date only", o, std::string("Date only")});
    } else {
        DateOptions o = current;
        o.include_time = true;
        out.push_back({"include-time", "Include time", o, std::nullopt});
    }
    return out;
}

}  // namespace

model::NumberFormat toggle_currency_cents(const model::NumberFormat& format) {
    if (!format.currency) return format;
    for (const auto& p : CURRENCY_PRESETS) {
        if (p.symbol != *format.currency || p.minor_digits == 0) continue;
        NumberFormat out = format;
        // Unset decimals count as hidden cents. For dollars, unset or 0 becomes 2, and any other
        // count becomes 0, so a format with 3 decimals comes back as 2 after two toggles.
        out.decimals = format.decimals && *format.decimals != 0 ? std::uint8_t{0} : p.minor_digits;
        return out;
    }
    return format;
}

model::NumberFormat toggle_european_notation(const model::NumberFormat& format) {
    NumberFormat out = format;
    const bool european = format.separators != NumberSeparators::PeriodComma;
    // Switching off clears the separators instead of restoring an earlier value, and the currency
    // position is recomputed on each call, so it never survives from the input.
    out.separators = european ? std::optional(NumberSeparators::PeriodComma) : std::nullopt;
    out.currency_after = format.currency.has_value() && european;
    return out;
}

std::vector<FormatChoice> field_format_choices(const model::FieldType& type,
                                               std::string_view preferred_currency) {
    std::vector<FormatChoice> out;
    switch (type.kind()) {
        case FieldType::Kind::Number:
            for (auto& [key, lf] : number_list(type.number_format(), preferred_currency))
                out.push_back({key, lf.first, FieldType::number(lf.second), std::nullopt});
            break;
        case FieldType::Kind::Date:
            for (auto& e : date_list(type.date_options()))
                out.push_back({e.key, e.label, FieldType::date(e.options), e.conversion_label});
            break;
        case FieldType::Kind::Url: {
            model::UrlOptions plain, clean, domain, linkedin;
            clean.strip_query = clean.strip_trailing_slash = clean.strip_www = true;
            domain.domain_only = true;
            linkedin.linkedin_canonical = true;
            out.push_back({"url-as-entered", "As entered", FieldType::url(plain),
                           std::string("URL as entered")});
            out.push_back({"url-clean", "Without www or tracking", FieldType::url(clean),
                           std::string("URL without www or tracking")});
            out.push_back({"url-domain", "Domain only", FieldType::url(domain),
                           std::string("URL, domain only")});
            out.push_back({"url-linkedin", "LinkedIn profile or company", FieldType::url(linkedin),
                           std::string("URL, LinkedIn profile or company")});
            break;
        }
        case FieldType::Kind::Formula: {
            const auto& d = type.formula_definition();
            if (d.result_type == model::FormulaResultType::Boolean ||
                d.result_type == model::FormulaResultType::Text)
                break;
            // Both lists are offered whatever format is set, so the kind not in use starts from
            // defaults: a formula formatted as a number gets date choices built on plain
            // DateOptions.
            NumberFormat n;
            DateOptions o;
            if (d.format) {
                if (const auto* nf = d.format->if_number()) n = *nf;
                if (const auto* df = d.format->if_date()) o = *df;
            }
            auto with = [&](std::optional<model::FormulaFormat> f) {
                auto copy = d;
                copy.format = std::move(f);
                return FieldType::formula(std::move(copy));
            };
            out.push_back({"computed", "As computed", with(std::nullopt), std::nullopt});
            for (auto& [key, lf] : number_list(n, preferred_currency)) {
                if (key == "plain") continue;
                out.push_back({key, lf.first, with(model::FormulaFormat{lf.second}), std::nullopt});
            }
            for (auto& e : date_list(o)) {
                // A formula choice replaces the display format alone, so entries that convert
                // stored values are left out.
                if (e.conversion_label) continue;
                // Both lists have an entry keyed "european", and keys must be unique within the
                // combined list.
                out.push_back({e.key == "european" ? std::string("date-european") : e.key, e.label,
                               with(model::FormulaFormat{e.options}), std::nullopt});
            }
            break;
        }
        default:
            break;
    }
    return out;
}

std::vector<FormatChoice> format_choices_except_current(const model::FieldType& type,
                                                        std::string_view preferred_currency) {
    auto all = field_format_choices(type, preferred_currency);
    // Compares the whole field type: a date with no format and no time loses its "iso" choice,
    // while the notation toggle stays because it always differs from the current type.
    std::erase_if(all,
                  [&](const FormatChoice& c) { return model::field_type_eq(c.field_type, type); });
    return all;
}

}  // namespace zevadev::app
