/*
 * Checks how a formula definition gets its result type and display format from the expression, an
 * explicitly requested output type, the previous output type, the field list and a currency code.
 * A request that contradicts the values is an error, while a previous type that no longer fits is
 * dropped quietly.
 */
#include "zevadev/formula/output_type.hpp"

#include <gtest/gtest.h>

#include "test_fields.hpp"

namespace zevadev::formula {
namespace {

using model::FieldType;
using model::FormulaResultType;

model::FormulaDefinition def(std::string expr) {
    model::FormulaDefinition d;
    d.expression = std::move(expr);
    return d;
}

TEST(FormulaOutputTypes, DerivedRequestedAndPrevious) {
    const std::vector<model::Field> fields{testing::field("amount", FieldType::number()),
                                           testing::field("payload", FieldType::json())};
    // The currency code only picks the symbol here; the result type remains Number, and money is
    // purely a matter of format.
    auto cur = apply_formula_output_type(def("{amount} * 2"), FormulaOutputType::Currency,
                                         std::nullopt, fields, "EUR");
    ASSERT_TRUE(cur);
    EXPECT_EQ(cur->result_type, FormulaResultType::Number);
    const model::NumberFormat* n = cur->format->if_number();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->currency, "\xE2\x82\xAC");
    EXPECT_EQ(n->decimals, 0);
    EXPECT_TRUE(n->thousands);
    auto text = apply_formula_output_type(def("{amount} * 2"), FormulaOutputType::Text,
                                          std::nullopt, fields, "EUR");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().invalid_argument().reason, "the formula's values are number, not text");
    EXPECT_EQ(text.error().invalid_argument().argument, "output_type");

    // With no request, the previous type is carried over when it suits the values: Percent fits a
    // number, whereas Date below does not and leaves a plain Number without a format.
    auto pct = apply_formula_output_type(def("{amount} * 2"), std::nullopt,
                                         FormulaOutputType::Percent, fields, "USD");
    EXPECT_TRUE(pct->format->if_number()->percent);
    auto derived = apply_formula_output_type(def("{amount} * 2"), std::nullopt,
                                             FormulaOutputType::Date, fields, "USD");
    EXPECT_EQ(derived->result_type, FormulaResultType::Number);
    EXPECT_FALSE(derived->format);

    // An existing currency format already fits: kept as it is, symbol included.
    auto kept = *cur;
    auto again =
        apply_formula_output_type(kept, FormulaOutputType::Currency, std::nullopt, fields, "GBP");
    EXPECT_EQ(*again, kept);

    // A code without a symbol of its own, such as SEK, falls back to the dollar sign. CHF keeps a
    // trailing space so that the amount does not run into the letters.
    for (const char* code : {"SEK", "", "usd"}) EXPECT_EQ(currency_symbol(code), "$") << code;
    EXPECT_EQ(currency_symbol("CHF"), "CHF ");

    // An expression that does not parse has no type to derive, so the definition comes back
    // unchanged instead of failing.
    const auto broken = def("1 +");
    EXPECT_EQ(*apply_formula_output_type(broken, std::nullopt, std::nullopt, fields, "USD"),
              broken);
    // A JSON lookup's type cannot be told from the expression, so the requested type decides it.
    auto lookup =
        apply_formula_output_type(def("JSON_LOOKUP({payload}, \"/ok\")"),
                                  FormulaOutputType::Boolean, std::nullopt, fields, "USD");
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->result_type, FormulaResultType::Boolean);
}

}  // namespace
}  // namespace zevadev::formula
