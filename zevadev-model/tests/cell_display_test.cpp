/*
 * Checks how numbers, dates and whole cells are turned into display text, and how the options and
 * regional settings behind that text are validated. A small builder assembles number formats so
 * that each table row states just the options that matter to it. The cell tests then send the same
 * formats through field types, where an empty result means that the field has no special display
 * for the cell. The regional tests cover zone names, the layering of two sets of overrides over
 * defaults, and the JSON form of those overrides.
 */
#include "zevadev/model/cell_display.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zevadev/model/regional_settings.hpp"
#include "zevadev/model/time_zone.hpp"

namespace zevadev::model {
namespace {

// Each setter changes the one format held here and returns the builder, so calls chain in one
// expression. Options that are not named keep the defaults of NumberFormat, which is how rows test
// unset decimals or separators.
struct FormatBuilder {
    NumberFormat f;
    FormatBuilder& thousands() {
        f.thousands = true;
        return *this;
    }
    FormatBuilder& decimals(int d) {
        f.decimals = static_cast<std::uint8_t>(d);
        return *this;
    }
    FormatBuilder& currency(std::string c) {
        f.currency = std::move(c);
        return *this;
    }
    FormatBuilder& after() {
        f.currency_after = true;
        return *this;
    }
    FormatBuilder& period_comma() {
        f.separators = NumberSeparators::PeriodComma;
        return *this;
    }
    FormatBuilder& space_comma() {
        f.separators = NumberSeparators::SpaceComma;
        return *this;
    }
    FormatBuilder& abbreviate() {
        f.abbreviate = true;
        return *this;
    }
    FormatBuilder& percent() {
        f.percent = true;
        return *this;
    }
    FormatBuilder& percent_whole() {
        f.percent_whole = true;
        return *this;
    }
    FormatBuilder& parens() {
        f.negative_parens = true;
        return *this;
    }
    // The implicit conversion lets a chain stand where a NumberFormat is expected. It returns a
    // copy, so the format outlives the temporary builder it came from.
    operator NumberFormat() const { return f; }
};
FormatBuilder fmt() {
    return {};
}

TEST(CellDisplayTest, Numbers) {
    struct Row {
        double value;
        NumberFormat format;
        std::string text;
    };
    const std::string euro = "\xE2\x82\xAC";
    // 1.25 and 2.5 are exact in binary, so "1.3M" and "3B" show ties rounding away from zero;
    // rounding to even would give 1.2 and 2. With percent the value is multiplied by 100, and with
    // percent_whole it is already a percentage. The sign is settled after rounding, so -0.004 at
    // two decimals is "0.00" without a minus. NaN and infinities ignore currency and decimals. A
    // symbol placed after the number is set off by one space, whether or not it brings its own, as
    // "CHF " does.
    const std::vector<Row> rows = {
        {1234.5, fmt().thousands(), "1,234.5"},
        {1234.5, fmt().thousands().decimals(2).period_comma(), "1.234,50"},
        {1234.5, fmt().thousands().currency("$").decimals(2), "$1,234.50"},
        {1234.5, fmt().thousands().decimals(2).currency(euro).after().period_comma(),
         "1.234,50 " + euro},
        {1234567.5, fmt().thousands().space_comma(), "1 234 567,5"},
        {1234.5, fmt(), "1234.5"},
        {999, fmt().abbreviate(), "999"},
        {1000, fmt().abbreviate(), "1.0K"},
        {1'250'000, fmt().abbreviate(), "1.3M"},
        {2'500'000'000, fmt().abbreviate().decimals(0), "3B"},
        {0.125, fmt().percent(), "12.5%"},
        {12.5, fmt().percent_whole(), "12.5%"},
        {1, fmt().percent().decimals(0), "100%"},
        {-5, fmt(), "-5"},
        {-5, fmt().parens(), "(5)"},
        {-0.004, fmt().decimals(2), "0.00"},
        {-2, fmt().currency("$"), "-$2"},
        {std::nan(""), fmt().decimals(2), "NaN"},
        {INFINITY, fmt().currency("$"), "inf"},
        {-INFINITY, fmt(), "-inf"},
        {1e21, fmt(), "1000000000000000000000"},
        {5, fmt().currency("CHF ").after(), "5 CHF"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(format_number_cell(row.value, row.format), row.text) << row.value;
}

// The defaults describe a date without time, on the 12-hour clock and with no zone.
DateOptions date_opts(std::optional<DateFormat> format, bool time = false, bool h24 = false,
                      std::optional<std::string> zone = std::nullopt) {
    DateOptions o;
    o.format = format;
    o.include_time = time;
    o.clock_24h = h24;
    o.time_zone = std::move(zone);
    return o;
}

TEST(CellDisplayTest, Dates) {
    struct Row {
        std::int64_t ms;
        DateOptions options;
        std::string text;
    };
    // Instant 0 is 7 PM of the previous day in New York, but the zone takes effect just when the
    // time is shown; without it the row stays on 1/1/1970. An unknown zone reads as UTC. With no
    // format the text is ISO. From the year 10000 on, the chosen format gives way to ISO too, and
    // the smallest and largest 64-bit values must format without overflow.
    const std::vector<Row> rows = {
        {0, date_opts(DateFormat::Us), "1/1/1970"},
        {0, date_opts(DateFormat::Iso), "1970-01-01"},
        {0, date_opts(DateFormat::Friendly), "January 1, 1970"},
        {0, date_opts(DateFormat::WeekdayShort), "Thu, Jan 1, 1970"},
        {0, date_opts(DateFormat::Weekday), "Thursday, January 1, 1970"},
        {0, date_opts(DateFormat::European), "1/1/1970"},
        {0, date_opts(DateFormat::Us, true), "1/1/1970 12:00 AM"},
        {0, date_opts(DateFormat::Us, true, true), "1/1/1970 00:00"},
        {0, date_opts(DateFormat::Us, true, false, "America/New_York"), "12/31/1969 7:00 PM"},
        {0, date_opts(DateFormat::Us, false, false, "America/New_York"), "1/1/1970"},
        {0, date_opts(DateFormat::Us, true, false, "Nowhere/Zone"), "1/1/1970 12:00 AM"},
        {1'709'634'600'000, date_opts(std::nullopt, true), "2024-03-05T10:30:00Z"},
        {1'709'634'600'000, date_opts(std::nullopt), "2024-03-05"},
        {1'709'634'600'000, date_opts(DateFormat::European, true, true, "Europe/Paris"),
         "5/3/2024 11:30"},
        {253'402'300'800'000, date_opts(DateFormat::Us), "10000-01-01"},
        {std::numeric_limits<std::int64_t>::min(), date_opts(DateFormat::Us), "-292275055-05-16"},
        {std::numeric_limits<std::int64_t>::max(), date_opts(DateFormat::Us, true),
         "292278994-08-17T07:12:55.807Z"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(format_date_cell(row.ms, row.options), row.text) << row.ms;
    // The day follows the zone here, because a format and the time are both set. The next check
    // drops the format, and the same instant then falls on its UTC day.
    EXPECT_EQ(date_cell_day_text(0, date_opts(DateFormat::Us, true, false, "America/New_York")),
              "1969-12-31");
    EXPECT_EQ(date_cell_day_text(0, date_opts(std::nullopt, true, false, "America/New_York")),
              "1970-01-01");
    // One millisecond past the limit there is no local day to give, so the result is empty rather
    // than a wrong date.
    EXPECT_EQ(date_cell_day_text(kMaxLocalUtcMs + 1, date_opts(DateFormat::Us)), std::nullopt);
    // New York is five hours behind at instant 0, so the local time is -18000000 ms. Dividing by
    // 86400000 must round down to -1; cutting toward zero would put it on day 0.
    EXPECT_EQ(local_day_number("America/New_York", 0), -1);
    EXPECT_EQ(local_day_number("Nowhere/Zone", 0), 0);
    EXPECT_EQ(local_day_number("UTC", 86'400'000), 1);
}

TEST(CellDisplayTest, CellsOfFields) {
    const SelectConfig choices{{{ChoiceColor::Red, "r", "Red"}}};
    FormulaDefinition formula;
    formula.expression = "1";
    // The format held by a formula is a number format, so it applies to a numeric result and
    // leaves a date result without display text.
    formula.format = FormulaFormat{fmt().decimals(1)};
    EXPECT_EQ(display_cell_for_field(FieldType::number(fmt().decimals(1)), CellValue::number(2)),
              "2.0");
    // A cell whose kind does not match the field yields no display text, even where its text looks
    // like a number.
    EXPECT_EQ(display_cell_for_field(FieldType::number(), CellValue::text("2")), std::nullopt);
    EXPECT_EQ(display_cell_for_field(FieldType::formula(formula), CellValue::number(2)), "2.0");
    EXPECT_EQ(display_cell_for_field(FieldType::formula(formula), CellValue::date(0)),
              std::nullopt);
    EXPECT_EQ(display_cell_for_field(FieldType::single_select(choices), CellValue::text("r")),
              "Red");
    EXPECT_EQ(
        display_cell_for_field(FieldType::date(date_opts(DateFormat::Iso)), CellValue::date(0)),
        "1970-01-01");
    EXPECT_EQ(display_cell_for_field(FieldType::text(), CellValue::text("x")), std::nullopt);
}

TEST(CellDisplayTest, Toggles) {
    NumberFormat dollars = fmt().currency("$");
    dollars = toggle_currency_decimals(dollars);
    EXPECT_EQ(dollars.decimals, 2);
    // The toggle goes from unset decimals to two and from two to zero. The yen sign and "Fr" below
    // come back unchanged.
    EXPECT_EQ(toggle_currency_decimals(dollars).decimals, 0);
    const NumberFormat yen = fmt().currency("\xC2\xA5");
    EXPECT_EQ(toggle_currency_decimals(yen), yen);
    const NumberFormat other = fmt().currency("Fr");
    EXPECT_EQ(toggle_currency_decimals(other), other);

    // Switching off clears the separators and the symbol position instead of restoring the start.
    // The format that began with space and comma, and the one that began with its symbol after the
    // number, both lose those choices after two toggles.
    for (NumberFormat start : {NumberFormat(fmt()), NumberFormat(fmt().currency("$").after()),
                               NumberFormat(fmt().space_comma())}) {
        const NumberFormat once = toggle_period_comma_style(start);
        EXPECT_EQ(once.separators, NumberSeparators::PeriodComma);
        // The symbol moves behind the number as part of this style, but the flag stays off where
        // there is no currency to place.
        EXPECT_EQ(once.currency_after, start.currency.has_value());
        const NumberFormat twice = toggle_period_comma_style(once);
        EXPECT_EQ(twice.separators, std::nullopt);
        EXPECT_FALSE(twice.currency_after);
    }
}

TEST(CellDisplayTest, OptionChecks) {
    struct Row {
        FieldType type;
        const char* label;  // nullptr: passes
    };
    // Eight decimals are the most allowed. Currency text may end in a space but may not be empty
    // or contain digits or a tab. Choice names must differ by more than case, so "A" and "a" clash
    // although their ids differ.
    const std::vector<Row> rows = {
        {FieldType::number(fmt().currency("CHF ")), nullptr},
        {FieldType::number(fmt().currency("")), "number format"},
        {FieldType::number(fmt().currency("123456789")), "number format"},
        {FieldType::number(fmt().currency("US1")), "number format"},
        {FieldType::number(fmt().currency("a\tb")), "number format"},
        {FieldType::number(fmt().decimals(8)), nullptr},
        {FieldType::number(fmt().decimals(9)), "number format"},
        {FieldType::date(date_opts(std::nullopt, true, false, "Europe/Paris")), nullptr},
        {FieldType::date(date_opts(std::nullopt, true, false, "Mars/Base")), "time zone"},
        {FieldType::single_select({{{ChoiceColor::Red, "a", "A"}, {ChoiceColor::Red, "b", "a"}}}),
         "select choice"},
        {FieldType::email(), nullptr},
    };
    for (const auto& row : rows) {
        const auto result = validate_field_type_options(row.type);
        if (row.label == nullptr) {
            EXPECT_TRUE(result.has_value()) << static_cast<int>(row.type.kind());
        } else {
            ASSERT_FALSE(result.has_value()) << static_cast<int>(row.type.kind());
            EXPECT_EQ(result.error(), StorageError::invalid_value(row.label));
        }
    }
}

TEST(RegionalSettingsTest, ZoneIdsAndOverrides) {
    EXPECT_EQ(validate_time_zone_id("  Europe/Paris "), "Europe/Paris");
    EXPECT_EQ(validate_time_zone_id("UTC"), "UTC");
    // A blank id counts as empty, which is a different error from the one for a name that is not
    // accepted.
    EXPECT_EQ(validate_time_zone_id(" ").error(), StorageError::empty_value("workspace timezone"));
    // Short names such as GMT and EST are refused, and so are the right/ and posix/ prefixes under
    // which some zone databases keep second copies.
    for (std::string_view bad :
         {"GMT", "EST", "Europe/Paris!", "Mars/Base", "right/UTC", "posix/Europe/Paris"}) {
        EXPECT_EQ(validate_time_zone_id(bad).error(),
                  StorageError::invalid_value("IANA timezone id"))
            << bad;
    }
    RegionalOverrides overrides;
    overrides.time_zone = " Asia/Tokyo ";
    overrides.currency = "JPY";
    // The validated copy holds the trimmed zone, so callers should store the result and not the
    // overrides they passed in.
    EXPECT_EQ(validate_regional_overrides(overrides)->time_zone, "Asia/Tokyo");
    // Currency codes are not converted to upper case; lower case is an error.
    overrides.currency = "jpy";
    EXPECT_EQ(validate_regional_overrides(overrides).error(),
              StorageError::invalid_value("currency"));

    RegionalOverrides base;
    base.time_zone = "Europe/Paris";
    base.currency = "EUR";
    base.date_order = DateOrder::Dmy;
    RegionalOverrides over;
    // A bad zone in the upper layer ends in UTC. It does not fall through to Europe/Paris in the
    // base, because the upper layer did set a value. Currency and date order, left unset above,
    // come from the base, and the week start, set in neither, is the default Monday.
    over.time_zone = "Bogus";
    over.number_format = NumberSeparators::SpaceComma;
    const RegionalSettings effective = effective_regional_settings(base, over);
    EXPECT_EQ(effective.time_zone, "UTC");
    EXPECT_EQ(effective.currency, "EUR");
    EXPECT_EQ(effective.date_order, DateOrder::Dmy);
    EXPECT_EQ(effective.week_start, WeekStart::Monday);
    EXPECT_EQ(effective.number_format, NumberSeparators::SpaceComma);
    EXPECT_EQ(effective_regional_settings({}, {}), RegionalSettings{});
}

TEST(RegionalSettingsTest, JsonForm) {
    namespace json = platform::json;
    // Runs the text parser and the overrides reader in one step, so a syntax error and a wrong
    // shape arrive through the same result.
    auto read = [](std::string_view text) {
        return json::read_text(text,
                               [](const json::Reader& r) { return read_regional_overrides(r); });
    };
    const auto all = read(
        "{\"time_zone\":\"UTC\",\"week_start\":\"sunday\",\"date_order\":\"mdy\","
        "\"number_format\":\"period_comma\",\"currency\":\"USD\"}");
    ASSERT_TRUE(all.has_value()) << all.error().text();
    EXPECT_EQ(all->week_start, WeekStart::Sunday);
    EXPECT_EQ(all->date_order, DateOrder::Mdy);
    EXPECT_EQ(all->number_format, NumberSeparators::PeriodComma);
    // Writing back gives the same bytes as the input, which also fixes the order of the keys.
    EXPECT_EQ(json::to_compact(regional_overrides_to_json(*all)),
              "{\"time_zone\":\"UTC\",\"week_start\":\"sunday\",\"date_order\":\"mdy\","
              "\"number_format\":\"period_comma\",\"currency\":\"USD\"}");
    // Missing keys leave their settings unset, so an empty object equals overrides that change
    // nothing.
    EXPECT_EQ(read("{}"), RegionalOverrides{});
    const auto wrong = read("[1]");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_NE(wrong.error().message.find("struct RegionalOverrides"), std::string::npos)
        << wrong.error().message;
    EXPECT_FALSE(read("{\"week_start\":\"friday\"}").has_value());
}

}  // namespace
}  // namespace zevadev::model
