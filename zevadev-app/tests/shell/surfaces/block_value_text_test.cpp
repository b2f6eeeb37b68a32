/*
 * Checks how numbers become display text in two ways: a fixed table of values, styles and expected
 * strings for format_block_value, and a comparison of group_number_digits with Python's own
 * formatter. The second test writes one Python script covering its whole case list, runs it once,
 * and pairs the output lines with the cases by position, so both loops must walk the list in the
 * same order.
 */
#include "shell/surfaces/block_value_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "process_support.hpp"

namespace zevadev::app {
namespace {

using Style = query::ValueFormat::Style;

query::ValueFormat fmt(Style style, std::optional<std::uint8_t> precision = {},
                       std::string currency = {}) {
    return {style, precision, std::move(currency)};
}

TEST(BlockValueText, FormatsByStyle) {
    struct Case {
        std::optional<double> value;
        query::ValueFormat format;
        std::string text;
    };
    // The rows pin ties to even at zero decimals (999.5 gives 1,000 but 998.5 gives 998) and the
    // differing signs on tiny negatives: -0.004 as a Number reads 0.00, while -0.001 in USD keeps
    // its minus. Milliseconds ignore the precision, so 12.7 with 3 decimals is still 13ms.
    const std::vector<Case> cases = {
        {std::nullopt, fmt(Style::Number, 2), "No data"},
        {std::nullopt, fmt(Style::Currency, 2, "USD"), "No data"},
        {std::nullopt, fmt(Style::DurationMs), "No data"},
        {1234567.891, fmt(Style::Number, 2), "1,234,567.89"},
        {-0.004, fmt(Style::Number, 2), "0.00"},
        {-5, fmt(Style::Number, 2), "-5.00"},
        {999.5, fmt(Style::Number), "1,000"},
        {998.5, fmt(Style::Number), "998"},
        {123, fmt(Style::Number), "123"},
        {0.1234, fmt(Style::Percent, 1), "12.3%"},
        {-0.5, fmt(Style::Percent), "-50%"},
        {-1234.5, fmt(Style::Currency, 2, "USD"), "-$1,234.50"},
        {-0.001, fmt(Style::Currency, 2, "USD"), "-$0.00"},
        {1500, fmt(Style::Currency, 0, "CHF"), "CHF\u00A01,500"},
        {-1500, fmt(Style::Currency, 0, "CHF"), "-CHF\u00A01,500"},
        {1500, fmt(Style::Currency, 0, "usd"), "usd\u00A01,500"},
        {2.5, fmt(Style::Currency, 1, "EUR"), "€2.5"},
        {1000, fmt(Style::Currency, std::nullopt, "GBP"), "£1,000"},
        {1000000, fmt(Style::Currency, std::nullopt, "JPY"), "¥1,000,000"},
        {86400000, fmt(Style::DurationMs), "86,400,000ms"},
        {12.7, fmt(Style::DurationMs), "13ms"},
        {12.7, fmt(Style::DurationMs, 3), "13ms"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_block_value(c.value, c.format), c.text)
            << (c.value ? std::to_string(*c.value) : "none") << " style "
            << static_cast<int>(c.format.style);
    }
}

// Python's format(|v|, ",.Nf") rounds the exact binary value with ties to even, as the grouping
// must; the sign rule (no "-" on a value that shows only zeros) is applied on both sides.
TEST(BlockValueText, GroupingAgreesWithPython) {
    if (std::system("python3 -c 'pass' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not available";
    // The constant seed repeats the same cases on a given standard library, so a failure can be
    // reproduced.
    std::mt19937_64 rng(7);
    std::vector<std::pair<double, int>> cases = {
        {0.0, 0}, {-0.0, 2}, {0.5, 0}, {1.5, 0}, {2.5, 0}, {0.125, 2}, {0.375, 2},
        {1e15, 0}, {123456789012345678.0, 0}, {1e300, 1}, {5e-324, 5}, {-999.9999, 3},
        {1000, 0}, {999999.5, 0}, {-0.0049, 2}, {0.1 + 0.2, 17}};
    std::uniform_real_distribution<double> mantissa(-1, 1);
    std::uniform_int_distribution<int> exponent(-6, 18), digits(0, 6);
    for (int i = 0; i < 300; ++i)
        cases.push_back({mantissa(rng) * std::pow(10.0, exponent(rng)), digits(rng)});

    std::ostringstream script;
    script << "import sys\nfor v, p in [";
    for (const auto& [v, p] : cases) {
        std::array<char, 64> buf{};
        auto end = std::to_chars(buf.data(), buf.data() + buf.size(), v).ptr;
        // to_chars writes the shortest text that parses back to the same double, so both sides
        // round identical bits. Passing it through float('...') also keeps negative zero, which a
        // bare -0 would lose as an integer.
        script << "(float('" << std::string(buf.data(), end) << "')," << p << "),";
    }
    // The str(v) test catches -0.0, for which v < 0 is false. The minus is then printed only if a
    // digit 1 to 9 shows, so -0.0049 at 2 decimals prints 0.00.
    script << "]:\n    t = format(abs(v), ',.%df' % p)\n"
              "    neg = v < 0 or (v == 0 and str(v).startswith('-'))\n"
              "    print(('-' if neg and any(c in '123456789' for c in t) else '') + t)\n";
    const auto result = test::run_command("python3 -c " + test::quoted(script.str()));
    ASSERT_EQ(result.status, 0) << result.output;
    std::istringstream lines(result.output);
    std::string line;
    for (const auto& [v, p] : cases) {
        // Stops at the first absent line, since later comparisons would reuse stale text.
        ASSERT_TRUE(std::getline(lines, line)) << "python3 answered fewer lines";
        EXPECT_EQ(group_number_digits(v, static_cast<std::uint8_t>(p)), line)
            << "value " << v << " precision " << p;
    }
}

}  // namespace
}  // namespace zevadev::app
