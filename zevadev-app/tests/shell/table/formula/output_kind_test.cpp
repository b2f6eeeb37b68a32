/*
 * Checks how an output kind becomes the result type and format of a formula definition, how a
 * stored definition is read back as a kind, and how a typed fallback becomes a term of formula
 * text. The two mappings are also run against each other: each kind below Automatic is written as
 * settings and must read back as itself. Automatic stands apart, since it has no settings to write
 * and is what a definition without a result type reads as.
 */
#include "shell/table/formula/output_kind.hpp"

#include <gtest/gtest.h>

namespace zevadev::app {
namespace {

using model::FormulaResultType;

model::FormulaDefinition definition(std::optional<FormulaResultType> result,
                                    std::optional<model::FormulaFormat> format = std::nullopt) {
    model::FormulaDefinition d;
    d.expression = "1";
    d.result_type = result;
    d.format = std::move(format);
    return d;
}

// Takes a plain function pointer, so the lambdas passed in must capture nothing. Their auto&
// parameter is deduced as NumberFormat from this signature.
model::FormulaFormat number(void (*set)(model::NumberFormat&)) {
    model::NumberFormat f;
    set(f);
    return {f};
}

TEST(OutputKindOfDefinition, MapsTheStoredDefinitionBack) {
    model::DateOptions timed;
    timed.include_time = true;
    struct Case {
        const char* name;
        model::FormulaDefinition d;
        OutputKind kind;
    };
    // The result type is looked at before the format: a text result stays Text even with a percent
    // format, and a number result with date options is a plain Number. Among number formats
    // percent wins over currency when both are set, and decimals alone don't change the kind.
    const Case cases[] = {
        {"no result type", definition(std::nullopt), output_kind::Automatic},
        {"boolean", definition(FormulaResultType::Boolean), output_kind::Checkbox},
        {"text with a format",
         definition(FormulaResultType::Text, number([](auto& f) { f.percent = true; })),
         output_kind::Text},
        {"date", definition(FormulaResultType::Date), output_kind::Date},
        {"date and time", definition(FormulaResultType::Date, model::FormulaFormat{timed}),
         output_kind::DateTime},
        {"percent", definition(FormulaResultType::Number, number([](auto& f) {
                                   f.percent = true;
                                   f.currency = "$";
                               })),
         output_kind::Percent},
        {"currency", definition(FormulaResultType::Number, number([](auto& f) {
                                    f.currency = "\u20ac";
                                    f.separators = model::NumberSeparators::PeriodComma;
                                })),
         output_kind::Currency},
        {"number with decimals",
         definition(FormulaResultType::Number, number([](auto& f) { f.decimals = 2; })),
         output_kind::Number},
        {"number with date options",
         definition(FormulaResultType::Number, model::FormulaFormat{timed}), output_kind::Number},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(output_kind_of_definition(c.d), c.kind);
    }
}

TEST(OutputSettingsOfKind, WriteWhatTheKindMeansAndReadBackAsIt) {
    // Relies on the kinds being numbered from 0 without gaps and on Automatic having the highest
    // number. A kind numbered above it would not be tested here.
    for (OutputKind k = 0; k < output_kind::Automatic; ++k) {
        SCOPED_TRACE(output_kind_label(k));
        auto settings = output_settings_of_kind(k, "EUR");
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(output_kind_of_definition(definition(settings->result_type, settings->format)),
                  k);
    }
    EXPECT_FALSE(output_settings_of_kind(output_kind::Automatic, "USD").has_value());
    const auto euro_settings = output_settings_of_kind(output_kind::Currency, "EUR");
    // Points into euro_settings, which therefore has to stay a named local for as long as euro is
    // used.
    const auto* euro = euro_settings->format->if_number();
    EXPECT_EQ(euro->currency, std::optional<std::string>("\u20ac"));
    EXPECT_EQ(euro->decimals, std::optional<std::uint8_t>(0));
    EXPECT_TRUE(euro->thousands);
    // A code that has no symbol of its own in the mapping, such as SEK, gets the dollar sign.
    for (const char* code : {"", "SEK"}) {
        const auto settings = output_settings_of_kind(output_kind::Currency, code);
        EXPECT_EQ(settings->format->if_number()->currency, std::optional<std::string>("$")) << code;
    }
}

TEST(FallbackTerm, IsTextUnlessItIsALiteralOfTheLookupsKindOrOneReference) {
    struct Case {
        const char* name;
        const char* typed;
        const char* kind;
        const char* term;
    };
    // A literal goes in bare only if it fits the lookup's kind: " 0 " is trimmed to 0 for a
    // number, and FALSE keeps its typed case for a boolean. 1 + 2 is no literal, so even a number
    // lookup gets it as quoted text. Inside the quotes each quote and backslash gains a backslash,
    // so \o/ becomes \\o/.
    const Case cases[] = {
        {"a zip code of a text lookup stays text", "02134", "text", "\"02134\""},
        {"a number for a number lookup", " 0 ", "number", "0"},
        {"the word true of a text lookup", "true", "text", "\"true\""},
        {"a boolean for a boolean lookup", "FALSE", "boolean", "FALSE"},
        {"one field reference", "{Company}", "text", "{Company}"},
        {"an expression is text", "1 + 2", "number", "\"1 + 2\""},
        {"quotes and backslashes are escaped", "Say \"hi\" \\o/", "text",
         "\"Say \\\"hi\\\" \\\\o/\""},
        {"plain words", "Not found!", "unknown", "\"Not found!\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fallback_term(c.typed, c.kind), c.term);
    }
}

}  // namespace
}  // namespace zevadev::app
