/*
 * Checks three readers of numbers typed as text, from strict to lenient. read_plain_decimal takes
 * a bare decimal, is_plain_number decides whether a text looks like an ordinary number, and
 * parse_number_input applies a NumberFormat with separators, currency, percent and sign rules. The
 * tables mix accepted and refused spellings, and values that equality cannot check, such as NaN
 * and negative zero, are tested apart.
 */
#include "zevadev/model/number_input.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zevadev::model {
namespace {

NumberFormat with_separators(NumberSeparators separators) {
    NumberFormat format;
    format.separators = separators;
    return format;
}

TEST(NumberInputTest, PlainDecimalReader) {
    struct Row {
        std::string_view text;
        std::optional<double> value;
    };
    // The whole text must match: a space, a grouping comma, a second sign or an exponent without
    // digits refuses it. A value too small for a double is still accepted and reads as 0.
    for (const Row& row : std::vector<Row>{{"12", 12},
                                           {"-1.5", -1.5},
                                           {"+.5", 0.5},
                                           {"5.", 5},
                                           {"1e5", 1e5},
                                           {"1E-2", 0.01},
                                           {"1e-400", 0},
                                           {".", std::nullopt},
                                           {"1.2.3", std::nullopt},
                                           {"1,5", std::nullopt},
                                           {" 1", std::nullopt},
                                           {"1e", std::nullopt},
                                           {"+-5", std::nullopt},
                                           {"", std::nullopt},
                                           {"0x10", std::nullopt}}) {
        EXPECT_EQ(read_plain_decimal(row.text), row.value) << row.text;
    }
    // Overflow gives infinity, not nothing, so a caller that needs a finite number has to check
    // for it. NaN is tested with isnan because it does not compare equal even to itself.
    EXPECT_TRUE(std::isinf(*read_plain_decimal("1e400")));
    EXPECT_TRUE(std::isinf(*read_plain_decimal("-Infinity")));
    EXPECT_TRUE(std::isnan(*read_plain_decimal("NaN")));
}

TEST(NumberInputTest, PlainNumberLook) {
    struct Row {
        std::string text;
        bool plain;
    };
    // A whole number may have 15 digits at most, and the sign is not counted. The limit does not
    // apply to the text with a fraction, which passes with 16 digits before the point. 1e400 is
    // refused although read_plain_decimal accepts it.
    for (const Row& row : std::vector<Row>{{"+-5", false},
                                           {"1e5", true},
                                           {"0.5.5", false},
                                           {std::string(16, '1'), false},
                                           {std::string(15, '1'), true},
                                           {"-" + std::string(16, '1'), false},
                                           {"1234567890123456.5", true},
                                           {"inf", false},
                                           {"1e400", false},
                                           {"", false}}) {
        EXPECT_EQ(is_plain_number(row.text), row.plain) << row.text;
    }
}

TEST(NumberInputTest, FormattedInput) {
    NumberFormat euro;
    euro.currency = "\xE2\x82\xAC";
    NumberFormat whole;
    whole.percent_whole = true;
    NumberFormat no_negatives;
    no_negatives.no_negatives = true;
    const NumberFormat plain;
    struct Row {
        std::string text;
        NumberFormat format;
        std::optional<double> value;  // nothing: InvalidValue "number"
    };
    // Brackets negate what they hold, so (-12) is 12, but a sign before the bracket is refused.
    // Suffixes combine: 5K% is 5 × 1000 / 100 = 50. With PeriodComma, a period followed by exactly
    // three digits groups them, so 1.234 is 1234, while 1.5 falls back to a decimal point.
    // SpaceComma takes U+00A0 as a grouping space but not U+202F. The currency sign may stand on
    // either side of the number or of the minus, and a different sign is refused.
    const std::vector<Row> rows = {
        {"1,234.5", plain, 1234.5},
        {"12,345,678", plain, 12345678},
        {"(12)", plain, -12},
        {"-(12)", plain, std::nullopt},
        {"(-12)", plain, 12},
        {"12%", plain, 0.12},
        {"3.5K", plain, 3500},
        {"2B", plain, 2e9},
        {"5K%", plain, 50},
        // Grouping marks count only in groups of three.
        {"1,5", plain, std::nullopt},
        {"1.234,5", plain, std::nullopt},
        {"1,23,456", plain, std::nullopt},
        {"1234,567", plain, std::nullopt},
        {"1.234,5", with_separators(NumberSeparators::PeriodComma), 1234.5},
        {"1,5", with_separators(NumberSeparators::PeriodComma), 1.5},
        {"1.234", with_separators(NumberSeparators::PeriodComma), 1234},
        {"1.5", with_separators(NumberSeparators::PeriodComma), 1.5},
        {"1 234,5", with_separators(NumberSeparators::SpaceComma), 1234.5},
        {"1\xC2\xA0"
         "234,5",
         with_separators(NumberSeparators::SpaceComma), 1234.5},
        {"1\xE2\x80\xAF"
         "234,5",
         with_separators(NumberSeparators::SpaceComma), std::nullopt},
        {"12%", whole, 12},
        {"\xE2\x82\xAC 5", euro, 5},
        {"5\xE2\x82\xAC", euro, 5},
        {"5 \xE2\x82\xAC", euro, 5},
        {"-\xE2\x82\xAC"
         "5",
         euro, -5},
        {"\xE2\x82\xAC-5", euro, -5},
        {"$5", euro, std::nullopt},
        {"abc", plain, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto got = parse_number_input(row.text, row.format);
        if (row.value) {
            ASSERT_TRUE(got.has_value()) << row.text;
            // Scaling by a percent or K can round, so the values are compared with a tolerance of
            // a few units in the last place.
            EXPECT_DOUBLE_EQ(*got, *row.value) << row.text;
        } else {
            // The streamed text is evaluated only when the assertion fails, which is when got
            // holds a value to dereference.
            ASSERT_FALSE(got.has_value()) << row.text << " gave " << *got;
            EXPECT_EQ(got.error(), StorageError::invalid_value("number")) << row.text;
        }
    }
    EXPECT_EQ(parse_number_input("-3", no_negatives).error(),
              StorageError::invalid_value("negative number"));
    // Negative zero is not less than zero, so the ban on negatives lets it through with its sign
    // kept. An equality check could not tell it from 0, hence signbit.
    const auto negative_zero = parse_number_input("-0", no_negatives);
    ASSERT_TRUE(negative_zero.has_value());
    EXPECT_TRUE(std::signbit(*negative_zero));
}

}  // namespace
}  // namespace zevadev::model
