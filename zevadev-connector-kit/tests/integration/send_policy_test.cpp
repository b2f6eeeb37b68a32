#include "zevadev/connector_kit/integration/send_policy.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zevadev::connector_kit {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// 1994-11-06T08:49:37Z
constexpr std::int64_t kSunday = 784'111'777'000;

TEST(ClassifyHttpStatus, TableOfOutcomesStatusesAndAttempts) {
    struct Case {
        std::uint64_t outcome;
        std::uint16_t status;
        std::uint8_t attempt;
        std::uint64_t random;
        RetryDecision expected;
    };
    for (const Case& c : {
             Case{0, 503, 2, 4'001, {RetryClass::Retry, 0}},
             Case{0, 503, 3, 4'001, {RetryClass::Final, std::nullopt}},
             Case{1, 408, 0, 2'500, {RetryClass::Retry, 498}},
             Case{0, 500, 1, 2'000, {RetryClass::Retry, 2'000}},
             Case{0, 599, 0, 1'000, {RetryClass::Retry, 1'000}},
             Case{0, 404, 0, 7, {RetryClass::Final, std::nullopt}},
             Case{0, 299, 0, 0, {RetryClass::Success, 299}},
             Case{0, 200, 9, 0, {RetryClass::Success, 200}},
             Case{0, 300, 0, 0, {RetryClass::Final, std::nullopt}},
             Case{0, 400, 0, 0, {RetryClass::Final, std::nullopt}},
             Case{0, 401, 0, 0, {RetryClass::Auth, 401}},
             Case{0, 402, 0, 0, {RetryClass::Auth, 402}},
             Case{0, 403, 0, 0, {RetryClass::Auth, 403}},
             Case{0, 429, 0, 0, {RetryClass::RateLimited, 429}},
             Case{0, 429, 7, 0, {RetryClass::RateLimited, 429}},
             Case{0, 600, 0, 0, {RetryClass::Final, std::nullopt}},
             Case{0, 100, 0, 0, {RetryClass::Final, std::nullopt}},
             Case{2, 200, 0, 0, {RetryClass::Final, std::nullopt}},
             Case{4, 200, 0, 0, {RetryClass::Transport, 200}},
             Case{3, 0, 0, 0, {RetryClass::Transport, 0}},
         }) {
        EXPECT_EQ(classify_http_status(c.outcome, c.status, c.attempt, c.random), c.expected)
            << "outcome " << c.outcome << " status " << c.status << " attempt " << int(c.attempt);
    }
}

TEST(ClassifyHttpStatus, RetryDelayNeverExceedsItsCeiling) {
    for (std::uint8_t attempt = 0; attempt < 3; ++attempt) {
        for (std::uint64_t random : std::initializer_list<std::uint64_t>{0, 1, 999, 1'000, 4'000, kMax, kMax - 1}) {
            auto decision = classify_http_status(0, 502, attempt, random);
            ASSERT_EQ(decision.retry_class, RetryClass::Retry);
            EXPECT_LE(*decision.value, 1000ull << attempt);
        }
    }
}

TEST(ParseRetryAfterMs, SecondsAndHttpDates) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> expected;
    };
    for (const Case& c : {
             Case{"120", 120'000},
             Case{"  7 ", 7'000},
             Case{"0", 0},
             Case{"18446744073709551616", kMax},
             Case{"18446744073709552", kMax},  // seconds fit, milliseconds do not
             Case{"+5", std::nullopt},
             Case{"1.5", std::nullopt},
             Case{"", std::nullopt},
             Case{"soon", std::nullopt},
             Case{"Sun, 06 Nov 1994 08:51:07 GMT", 90'000},
             Case{"Sunday, 06-Nov-94 08:51:07 GMT", 90'000},
             Case{"Sun Nov  6 08:51:07 1994", 90'000},
             Case{"Sun, 06 Nov 1994 08:00:00 GMT", 0},
             Case{"Sun, 06 Nov 1994 08:51:07 UTC", std::nullopt},
             Case{"Sun, 31 Nov 1994 08:51:07 GMT", std::nullopt},
             Case{"Wed, 31 Dec 1969 23:59:59 GMT", std::nullopt},
         }) {
        EXPECT_EQ(parse_retry_after_ms(c.value, kSunday), c.expected) << c.value;
    }
}

TEST(ParseDecimalScaled, DigitsWithAFractionRoundedUp) {
    struct Case {
        const char* text;
        std::uint64_t scale;
        std::optional<std::uint64_t> expected;
    };
    for (const Case& c : {
             Case{"1.5", 1'000, 1'500},
             Case{"0.0001", 1'000, 1},
             Case{"1.", 1'000, 1'000},
             Case{"1.2345678912", 1'000, 1'235},
             Case{"42", 1, 42},
             Case{"18446744073709551616", 1, kMax},
             Case{"99999999999999999999999", 0, 0},
             Case{".5", 1'000, std::nullopt},
             Case{"-1", 1'000, std::nullopt},
             Case{"1e3", 1'000, std::nullopt},
             Case{" 1", 1'000, std::nullopt},
             Case{"", 1'000, std::nullopt},
             Case{"1.2.3", 1'000, std::nullopt},
         }) {
        EXPECT_EQ(parse_decimal_scaled(c.text, c.scale), c.expected) << c.text;
    }
}

TEST(ParseRateLimitResetMs, DateTimesSecondsAndUnits) {
    struct Case {
        const char* value;
        std::int64_t now;
        std::optional<std::uint64_t> expected;
    };
    for (const Case& c : {
             Case{"6m0s", 0, 360'000},
             Case{"1.5s", 0, 1'500},
             Case{"250ms", 0, 250},
             Case{"2h", 0, 7'200'000},
             Case{"1h30m", 0, 5'400'000},
             Case{"1m 30s", 0, std::nullopt},
             Case{"30x", 0, std::nullopt},
             Case{"s", 0, std::nullopt},
             Case{"30", 0, 30'000},
             Case{"1000000000", 0, 1'000'000'000'000},
             Case{"1000000001", 1'000'000'000'500, 500},
             Case{"1000000001", 2'000'000'000'000, 0},
             Case{"1000000001", -1, 1'000'000'001'000},
             Case{"1994-11-06T08:49:47Z", kSunday, 10'000},
             Case{"1994-11-06T09:49:47.250+01:00", kSunday, 10'250},
             Case{"1994-11-06T08:49:27Z", kSunday, 0},
             Case{"1994-11-06T08:49:47", kSunday, std::nullopt},
             Case{"T", kSunday, std::nullopt},
         }) {
        EXPECT_EQ(parse_rate_limit_reset_ms(c.value, c.now), c.expected) << c.value;
    }
}

TEST(TakeChars, CountsWholeCharacters) {
    EXPECT_EQ(take_chars("añb", 2), "añ");
    EXPECT_EQ(take_chars("añb", 0), "");
    EXPECT_EQ(take_chars("añb", 9), "añb");
    EXPECT_EQ(take_chars("€x", 1), "€");
}

}  // namespace
}  // namespace zevadev::connector_kit
