/*
 * Feeds tables of text, typed inputs and finished cells through the coercion functions and
 * compares either the resulting cell or the exact error. Strict coercion reports text that does
 * not fit as an error, while lenient coercion reports it as an empty optional inside a successful
 * result. Typed input starts from values that already carry a kind, and the fit check judges
 * finished cells without converting them. The last test fills regional defaults into a field type
 * and then passes that type to strict coercion, so number marks chosen by region decide how the
 * text reads.
 */
#include "zevadev/model/cell_coercion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "zevadev/model/model/cell_override.hpp"

namespace zevadev::model {
namespace {

// The ids differ from the names, so a row shows whether a result holds the stored id or the name
// that was typed.
const SelectConfig kColors{
    {{ChoiceColor::Red, "c_red", "Red"}, {ChoiceColor::Blue, "c_blue", "Blue"}}};

// The expression just makes the definition non-empty; the rows that use it test how a formula
// field treats a cell or input.
FormulaDefinition formula() {
    FormulaDefinition definition;
    definition.expression = "1";
    return definition;
}

// nullptr label: the expected value is the result.
struct Row {
    std::string text;
    FieldType type;
    CellValue value;
    const char* label = nullptr;
};

// A failed ASSERT returns from this helper alone: the remaining rows are skipped, but the calling
// test carries on after the call. The row text is streamed into each message because the line
// number is the same for all rows.
void expect_rows(const std::vector<Row>& rows,
                 const std::function<std::expected<CellValue, StorageError>(const Row&)>& run) {
    for (const auto& row : rows) {
        const auto got = run(row);
        if (row.label == nullptr) {
            ASSERT_TRUE(got.has_value()) << row.text << ": " << got.error();
            EXPECT_EQ(*got, row.value) << row.text;
        } else {
            ASSERT_FALSE(got.has_value()) << row.text;
            // The whole error is compared, so a row fails when the input is refused for a
            // different reason than its label says.
            EXPECT_EQ(got.error(), StorageError::invalid_value(row.label)) << row.text;
        }
    }
}

TEST(CellCoercionTest, SanitizedTextDropsInvisibleMarksAndBlanksControls) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    // Literals are split after a hex escape where the next character is itself a hex digit.
    // Written as one literal, \x01b would be read as a single longer escape. The C1 row has two
    // bytes in and one space out, so replacement works on decoded characters, not on bytes.
    const std::vector<Case> cases = {
        {"printable ASCII stays", "Acme, Inc. ~ 42", "Acme, Inc. ~ 42"},
        {"tab, line feed and CR stay", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"ASCII controls and DEL become spaces", "a\x01" "b\x1f" "c\x7f", "a b c "},
        {"a C1 control becomes a space", "a\xc2\x85" "b", "a b"},
        {"zero-width and direction marks go", "a\xe2\x80\x8b" "b\xe2\x80\x8e" "c\xef\xbb\xbf", "abc"},
        {"other text stays", "Zo\xc3\xab \xe2\x82\xac", "Zo\xc3\xab \xe2\x82\xac"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_cell_text(c.in), c.out);
    }
}

TEST(CellCoercionTest, StrictCoercion) {
    // Date options that keep the time of day, set against the plain date type in the rows below.
    DateOptions time_options;
    time_options.include_time = true;
    // Blank text gives a null cell even for a formula field, which refuses other text. The same
    // instant is read twice: a plain date field cuts 10:30 off and stores midnight, 1709596800000,
    // while the timed field stores 37800000 ms more, which is 10.5 hours. Choices match without
    // regard to case, and "red, BLUE, red" keeps one id per choice in order of first appearance.
    // The two long rows pin the text limit: 100000 characters pass and one more is refused.
    const std::vector<Row> rows = {
        {"  Yes ", FieldType::boolean(), CellValue::boolean(true)},
        {"Y", FieldType::boolean(), {}, "boolean"},
        {"1e400", FieldType::number(), {}, "number"},
        {"nan", FieldType::number(), {}, "number"},
        {"1,234.5", FieldType::number(), CellValue::number(1234.5)},
        {std::string(16, '7'), FieldType::number(), CellValue::number(7777777777777777.0)},
        {"   ", FieldType::formula(formula()), CellValue::null()},
        {"", FieldType::number(), CellValue::null()},
        {"x", FieldType::formula(formula()), {}, "cell type"},
        {"a\xE2\x80\x8B"
         "b\xEF\xBB\xBF",
         FieldType::text(), CellValue::text("ab")},
        {"a\tb\x07"
         "c",
         FieldType::text(), CellValue::text("a\tb c")},
        {"4.41234567890E+11", FieldType::phone(), CellValue::text("441234567890")},
        {"+1 (555)  123\xE2\x80\x93"
         "4567",
         FieldType::phone(), CellValue::text("+1 (555) 123-4567")},
        {"( 555 )", FieldType::phone(), CellValue::text("(555)")},
        {"-1.5E+9", FieldType::phone(), CellValue::text("-1.5E+9")},
        {"1.5E+9", FieldType::text(), CellValue::text("1.5E+9")},
        {"MAILTO:Ann.Lee@Example.COM", FieldType::email(), CellValue::text("Ann.Lee@example.com")},
        {"ann@b\xC3\xBC"
         "cher.de",
         FieldType::email(), CellValue::text("ann@xn--bcher-kva.de")},
        {"ann@localhost", FieldType::email(), {}, "email"},
        {"ann@-x.com", FieldType::email(), {}, "email"},
        {"an n@x.com", FieldType::email(), {}, "email"},
        {"@x.com", FieldType::email(), {}, "email"},
        {std::string(100'000, 'a'), FieldType::text(), CellValue::text(std::string(100'000, 'a'))},
        {std::string(100'001, 'a'), FieldType::text(), {}, "cell value"},
        {"[1,2]", FieldType::json(), CellValue::json("[1,2]")},
        {"[1,2", FieldType::json(), {}, "json cell"},
        {"red, BLUE, red", FieldType::multi_select(kColors),
         CellValue::json("[\"c_red\",\"c_blue\"]")},
        {",", FieldType::multi_select(kColors), CellValue::null()},
        {" blue ", FieldType::single_select(kColors), CellValue::text("c_blue")},
        {"2024-03-05T10:30:00Z", FieldType::date(), CellValue::date(1'709'596'800'000)},
        {"2024-03-05T10:30:00Z", FieldType::date(time_options), CellValue::date(1'709'634'600'000)},
        {"soon", FieldType::date(), {}, "date"},
        {"not a url", FieldType::url(), {}, "url"},
    };
    expect_rows(rows, [](const Row& row) { return coerce_cell_value(row.text, row.type); });

    // Checked apart from the table because expect_rows compares with invalid_value errors, while
    // this one carries the name that did not match and the names on offer.
    const auto unknown = coerce_cell_value("red, green", FieldType::multi_select(kColors));
    EXPECT_EQ(unknown.error(), StorageError::unknown_choice("green", {"Red", "Blue"}));
    // With the third argument the digits are expanded even though the field is text. The table row
    // with the same text and no such argument keeps "1.5E+9" unchanged.
    EXPECT_EQ(coerce_cell_value("1.5E+9", FieldType::text(), "mobile_phone"),
              CellValue::text("1500000000"));
}

// Expansion gives nullopt for anything it should leave alone: text without an exponent, an
// exponent without digits, and negative numbers.
TEST(CellCoercionTest, ScientificDigits) {
    struct Digits {
        std::string_view text;
        std::optional<std::string> digits;
    };
    // Fractions round to the nearest whole number: 1.5 gives 2, 1.49 gives 1, 0.999 gives 1 and
    // 0.4 gives 0. The largest value taken is 2^53, 9007199254740992; the next integer up is
    // refused because a double cannot tell it from its neighbour.
    for (const Digits& row : std::vector<Digits>{
             {"4.41234567890E+11", "441234567890"},
             {"1.5e9", "1500000000"},
             {"1.5e0", "2"},
             {"1.49e0", "1"},
             {"9.99e-1", "1"},
             {"4e-1", "0"},
             {"9.007199254740992E15", "9007199254740992"},
             {"9.007199254740993E15", std::nullopt},  // beyond what a double holds exactly
             {"1E30", std::nullopt},
             {"-5e3", std::nullopt},
             {"12345", std::nullopt},
             {"1e", std::nullopt},
         }) {
        EXPECT_EQ(expand_scientific_digits(row.text), row.digits) << row.text;
    }
}

TEST(CellCoercionTest, LenientCoercion) {
    struct Lenient {
        std::string text;
        FieldType type;
        // An empty optional means the text did not fit the field. A null cell is a present value
        // and is what empty text gives, so the two must not be confused.
        std::optional<CellValue> value;
    };
    NumberFormat euro;
    euro.currency = "\xE2\x82\xAC";
    // Lenient reading is narrower than strict reading. Sixteen sevens are refused here and
    // accepted there, while fifteen pass in both styles of number. "1,234" also fails on a plain
    // number field, and the euro sign is accepted because the field's own format names that
    // currency.
    for (const Lenient& row : std::vector<Lenient>{
             {std::string(16, '7'), FieldType::number(), std::nullopt},
             {std::string(15, '7'), FieldType::number(), CellValue::number(777777777777777.0)},
             {"abc", FieldType::number(), std::nullopt},
             {"12 apples", FieldType::number(), std::nullopt},
             {"1,234", FieldType::number(), std::nullopt},  // formatted text needs a format
             {"\xE2\x82\xAC"
              "5",
              FieldType::number(euro), CellValue::number(5)},
             {"", FieldType::number(), CellValue::null()},
             {"maybe", FieldType::boolean(), std::nullopt},
             {"green", FieldType::single_select(kColors), std::nullopt},
         }) {
        const auto got = coerce_input_to_cell(row.text, row.type);
        // The outer result must succeed even for text that does not fit; the refusal shows in the
        // inner optional compared next.
        ASSERT_TRUE(got.has_value()) << row.text;
        EXPECT_EQ(*got, row.value) << row.text;
    }
    // A field that cannot take typed input is a real error in lenient mode too. Empty text does
    // not get round it, unlike strict coercion, where blank text for a formula field gives null.
    EXPECT_EQ(coerce_input_to_cell("", FieldType::formula(formula())).error(),
              StorageError::invalid_value("cell type"));
}

// Raw text that does not fit is reported under the general label "cell", while a bad number, date
// or JSON value names its own kind.
TEST(CellCoercionTest, TypedInput) {
    struct Typed {
        CellInput input;
        FieldType type;
        CellValue value;
        const char* label = nullptr;
    };
    // Raw booleans may have blanks around them but must be lower case, so " true " passes and
    // "True" does not. Text fields keep outer blanks: in the cleaned row the zero-width mark
    // vanishes and \x01 turns into a space, which joins the final blank to give "ab" followed by
    // two spaces. An enrichment field refuses raw text yet accepts the same field's value as JSON
    // text. February 30 is refused rather than rolled over into March.
    const std::vector<Typed> rows = {
        {CellInput::raw_text("True"), FieldType::boolean(), {}, "cell"},
        {CellInput::raw_text(" true "), FieldType::boolean(), CellValue::boolean(true)},
        {CellInput::raw_text("  keep  "), FieldType::text(), CellValue::text("  keep  ")},
        // Raw text is cleaned on every path.
        {CellInput::raw_text(" a\xE2\x80\x8B"
                             "b\x01 "),
         FieldType::text(), CellValue::text(" ab  ")},
        {CellInput::raw_text("[\"x\xE2\x80\xAE\"]"), FieldType::json(), CellValue::json("[\"x\"]")},
        {CellInput::text_value("t\x02"), FieldType::text(), CellValue::text("t ")},
        {CellInput::raw_text("abc"), FieldType::number(), {}, "cell"},
        {CellInput::raw_text("x"), FieldType::enrichment({}), {}, "cell"},
        {CellInput::raw_text("   "), FieldType::number(), CellValue::null()},
        {CellInput::null(), FieldType::number(), CellValue::null()},
        {CellInput::number_value(INFINITY), FieldType::number(), {}, "number"},
        {CellInput::number_value(2), FieldType::number(), CellValue::number(2)},
        {CellInput::boolean_value(true), FieldType::text(), {}, "cell type"},
        {CellInput::date_text("2024-03-05"), FieldType::date(), CellValue::date(1'709'596'800'000)},
        {CellInput::date_text("2024-02-30"), FieldType::date(), {}, "date"},
        {CellInput::json_text("{\"a\":1}"), FieldType::enrichment({}),
         CellValue::json("{\"a\":1}")},
        {CellInput::json_text("{"), FieldType::enrichment({}), {}, "json cell"},
        {CellInput::raw_text("Red"), FieldType::single_select(kColors), CellValue::text("c_red")},
        {CellInput::text_value(std::string(100'001, 'x')), FieldType::text(), {}, "cell value"},
    };
    for (const auto& row : rows) {
        const auto got = coerce_typed_input(row.input, row.type);
        if (row.label == nullptr) {
            ASSERT_TRUE(got.has_value()) << row.input.text << ": " << got.error();
            EXPECT_EQ(*got, row.value) << row.input.text;
        } else {
            ASSERT_FALSE(got.has_value()) << row.input.text;
            EXPECT_EQ(got.error(), StorageError::invalid_value(row.label)) << row.input.text;
        }
    }
}

TEST(CellCoercionTest, FitsField) {
    struct Fit {
        CellValue value;
        FieldType type;
        const char* label;  // nullptr: fits
    };
    // A formula field accepts a cell holding a user's override, so a real wrapper is built here
    // instead of being written out by hand.
    const CellValue override_cell = *make_cell_override(CellValue::text("x"), CellValue::null());
    // Select cells are checked for shape, not for membership: "choice_ab" fits although kColors
    // has no such id, while the hyphen in "choice-ab" is refused. A multi select list must be
    // non-empty, hold strings and repeat none of them. An absent selection is therefore a null
    // cell, not "[]". JSON that does not parse has its own label, "json cell".
    const std::vector<Fit> rows = {
        {CellValue::null(), FieldType::formula(formula()), nullptr},
        {override_cell, FieldType::formula(formula()), nullptr},
        {CellValue::text("x"), FieldType::formula(formula()), "formula cell"},
        {CellValue::date(0), FieldType::enrichment({}), "cell type"},
        {CellValue::number(1), FieldType::text(), "cell type"},
        {CellValue::number(NAN), FieldType::number(), "cell type"},
        {CellValue::number(1), FieldType::enrichment({}), nullptr},
        {CellValue::text("choice_ab"), FieldType::single_select(kColors), nullptr},
        {CellValue::text("choice-ab"), FieldType::single_select(kColors), "cell type"},
        {CellValue::json("[]"), FieldType::multi_select(kColors), "cell type"},
        {CellValue::json("[\"a\",\"a\"]"), FieldType::multi_select(kColors), "cell type"},
        {CellValue::json("[\"a\",1]"), FieldType::multi_select(kColors), "cell type"},
        {CellValue::json("[\"a\",\"b\"]"), FieldType::multi_select(kColors), nullptr},
        {CellValue::boolean(true), FieldType::single_select(kColors), "cell type"},
        {CellValue::json("[1"), FieldType::json(), "json cell"},
        {CellValue::date(0), FieldType::date(), nullptr},
        {CellValue::text("x"), FieldType::phone(), nullptr},
    };
    for (const auto& row : rows) {
        const auto got = check_cell_fits_field(row.value, row.type);
        if (row.label == nullptr) {
            EXPECT_TRUE(got.has_value()) << scalar_to_text(row.value);
        } else {
            ASSERT_FALSE(got.has_value()) << scalar_to_text(row.value);
            EXPECT_EQ(got.error(), StorageError::invalid_value(row.label))
                << scalar_to_text(row.value);
        }
    }
}

// Defaults fill gaps and leave explicit choices alone. The number type that names its separators
// keeps them, and the one without takes the regional pair.
TEST(CellCoercionTest, RegionalDefaults) {
    RegionalSettings settings;
    settings.number_format = NumberSeparators::PeriodComma;
    settings.time_zone = "Europe/Paris";
    NumberFormat set;
    set.separators = NumberSeparators::CommaPeriod;
    EXPECT_EQ(apply_regional_defaults(FieldType::number(set), settings).number_format().separators,
              NumberSeparators::CommaPeriod);
    EXPECT_EQ(apply_regional_defaults(FieldType::number(), settings).number_format().separators,
              NumberSeparators::PeriodComma);
    // A date without a time of day gets no zone, since shifting it could move it to another day.
    EXPECT_EQ(apply_regional_defaults(FieldType::date(), settings).date_options().time_zone,
              std::nullopt);
    DateOptions timed;
    timed.include_time = true;
    timed.clock_24h = true;
    // Once the time is shown, the regional zone is filled in and the option already set, the
    // 24-hour clock, survives.
    const auto zoned = apply_regional_defaults(FieldType::date(timed), settings).date_options();
    EXPECT_EQ(zoned.time_zone, "Europe/Paris");
    EXPECT_TRUE(zoned.clock_24h);
    FormulaDefinition with_format = formula();
    // A formula's number format sits inside its definition, and the defaults have to reach it
    // there as well.
    with_format.format = FormulaFormat{NumberFormat{}};
    const auto f = apply_regional_defaults(FieldType::formula(with_format), settings);
    EXPECT_EQ(f.formula_definition().format->if_number()->separators,
              NumberSeparators::PeriodComma);
    // Regional marks then decide how typed numbers read.
    EXPECT_EQ(coerce_cell_value("1.234,5", apply_regional_defaults(FieldType::number(), settings)),
              CellValue::number(1234.5));
}

}  // namespace
}  // namespace zevadev::model
