/*
 * Reads field type samples through a text reader, a buffered content reader and a value tree
 * reader, then checks the canonical text written back or the error message of that reader. read_as
 * chooses the reader, and parse builds the value for the two that need one. Two large tables cover
 * accepted and refused inputs, and a generated set of types covers round trips through mixed
 * options. The rest checks equality, moved-from types, and the writers for single records, the
 * dedupe setting and a formula on its own.
 */
#include "zevadev/model/field_type_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadev::model {
namespace {

namespace json = platform::json;

// Bad JSON is recorded as a test failure but does not stop the run; the caller then goes on with a
// default Value.
json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? std::move(*v) : json::Value{};
}

// Reads with one of the three sources; the error's message without its position.
std::expected<FieldType, std::string> read_as(json::Source source, std::string_view text) {
    std::expected<FieldType, json::Error> r = std::unexpected(json::Error{});
    if (source == json::Source::Text) {
        r = FieldType::deserialize(text);
    } else {
        const json::Value v = parse(text);
        // These two readers take the same parsed value and differ in leniency and wording: for a
        // 24-digit integer, content reports a floating point and the tree reports a u128.
        r = source == json::Source::Content ? read_field_type_content(v) : read_field_type_value(v);
    }
    if (!r) return std::unexpected(r.error().message);
    return std::move(*r);
}

// RefusedTextsBySource picks its expected message by position in this array, so the order text,
// content, tree has to stay.
constexpr json::Source kAllSources[] = {json::Source::Text, json::Source::Content,
                                        json::Source::Tree};

TEST(FieldTypeJsonTest, EveryReaderGivesTheCanonicalText) {
    struct Row {
        std::string input;
        std::string written;
    };
    // Options at their default are left out, and a number, date or URL type with nothing left
    // shrinks to its bare name. Set optionals count even when zero or empty, so decimals 0 and an
    // empty currency are kept. A number format given as an array is filled in alphabetical field
    // order, so [true,"€",false,255] sets abbreviate, currency, currency_after and decimals.
    // Formulas ignore unknown members and get language_version 1 when it is absent. A choice
    // listed twice stays twice.
    const std::vector<Row> rows = {
        {R"("Text")", R"("Text")"},
        {R"( "Email" )", R"("Email")"},
        {R"({"Text":null})", R"("Text")"},
        {R"("Number")", R"("Number")"},
        {R"({"Number":{}})", R"("Number")"},
        {R"({"Number":[]})", R"("Number")"},
        {R"({"Number":{"decimals":0}})", R"({"Number":{"decimals":0}})"},
        {R"({"Number":{"thousands":true,"decimals":2}})",
         R"({"Number":{"decimals":2,"thousands":true}})"},
        {R"({"Number":{"percent":true,"percent_whole":false,"currency":null}})",
         R"({"Number":{"percent":true}})"},
        {R"({"Number":{"currency":""}})", R"({"Number":{"currency":""}})"},
        {R"({"Number":{"separators":{"space_comma":null}}})",
         R"({"Number":{"separators":"space_comma"}})"},
        {R"({"Number":[true,"€",false,255]})",
         R"({"Number":{"abbreviate":true,"currency":"€","decimals":255}})"},
        {R"({"Date":{"format":"iso","time_zone":"Europe/Paris","clock_24h":true}})",
         R"({"Date":{"clock_24h":true,"format":"iso","time_zone":"Europe/Paris"}})"},
        {R"({"Date":[true]})", R"({"Date":{"clock_24h":true}})"},
        {R"({"Date":{"include_time":false}})", R"("Date")"},
        {R"({"Url":{}})", R"("Url")"},
        {R"({"Url":{"strip_www":false}})", R"("Url")"},
        {R"({"Url":{"strip_www":true,"add_scheme":true}})",
         R"({"Url":{"add_scheme":true,"strip_www":true}})"},
        {R"({"Url":[true]})", R"({"Url":{"add_scheme":true}})"},
        {R"({"SingleSelect":{"choices":[]}})", R"({"SingleSelect":{"choices":[]}})"},
        {R"({"MultiSelect":[[["teal","a","b"],{"name":"d","id":"c","color":{"gray":null}}]]})",
         R"({"MultiSelect":{"choices":[{"color":"teal","id":"a","name":"b"},{"color":"gray","id":"c","name":"d"}]}})"},
        {R"({"SingleSelect":{"choices":[{"color":"red","id":"a","name":"x"},{"color":"red","id":"a","name":"x"}]}})",
         R"({"SingleSelect":{"choices":[{"color":"red","id":"a","name":"x"},{"color":"red","id":"a","name":"x"}]}})"},
        {R"({"Formula":{"expression":"1"}})",
         R"({"Formula":{"expression":"1","language_version":1,"referenced_field_ids":[]}})"},
        {R"({"Formula":{"extra":[1,{"x":2}],"expression":"{a}","result_type":null,"format":null}})",
         R"({"Formula":{"expression":"{a}","language_version":1,"referenced_field_ids":[]}})"},
        {R"({"Formula":{"expression":"x","result_type":{"boolean":null},"format":{"number":{}},"referenced_field_ids":["f1","f2"],"language_version":3}})",
         R"({"Formula":{"expression":"x","language_version":3,"referenced_field_ids":["f1","f2"],"result_type":"boolean","format":{"number":{}}}})"},
        {R"({"Formula":["x",2,[],"date",{"date":{"include_time":true}}]})",
         R"({"Formula":{"expression":"x","language_version":2,"referenced_field_ids":[],"result_type":"date","format":{"date":{"include_time":true}}}})"},
        {R"({"Number":{"currency":"\"€\u0001"}})", R"({"Number":{"currency":"\"€\u0001"}})"},
    };
    for (const Row& row : rows) {
        for (const json::Source source : kAllSources) {
            auto type = read_as(source, row.input);
            ASSERT_TRUE(type.has_value())
                << row.input << " source " << int(source) << ": " << type.error();
            EXPECT_EQ(type->to_json_text(), row.written) << row.input;
            // The tree writer must agree with the text writer byte for byte, in member order as
            // well as in omitted defaults.
            EXPECT_EQ(json::to_compact(type->to_json_value()), row.written);
            // The canonical text has to mean the same as the input did, so an option dropped in
            // writing and read back as its default would fail here.
            auto again = FieldType::deserialize(row.written);
            ASSERT_TRUE(again.has_value()) << row.written;
            EXPECT_TRUE(field_type_eq(*again, *type)) << row.written;
        }
    }
}

TEST(FieldTypeJsonTest, RefusedTextsBySource) {
    struct Row {
        std::string input;
        std::string text;     // JSON text reader
        std::string content;  // buffered payload content ("" = same as text)
        std::string tree;     // value tree ("" = same as content)
    };
    const std::string names =
        "one of `Text`, `Number`, `Boolean`, `Date`, `Json`, `Formula`, `Enrichment`, `Url`, "
        "`Email`, "
        "`Phone`, `SingleSelect`, `MultiSelect`";
    // The expected phrase for a value that is neither a string nor an object, such as null, a
    // number or an array.
    const std::string top = "a field type name or a single-key field type object";
    // Text and content turn 123456789012345678901234 into a floating point, while the tree keeps
    // the integer. For decimals of 256, -1 or 2.5 the tree says just invalid number. An array that
    // is too long gives trailing characters in text, but content and tree report its length, such
    // as five entries for the four date fields. Number, date, URL and choice objects refuse
    // unknown members, unlike formulas.
    const std::vector<Row> rows = {
        {R"("email")", "unknown variant `email`, expected " + names, "", ""},
        {R"({"text":null})", "unknown variant `text`, expected " + names, "", ""},
        {R"("Formula")", "invalid type: unit variant, expected newtype variant", "", ""},
        {R"("SingleSelect")", "invalid type: unit variant, expected newtype variant", "", ""},
        {R"({})", "invalid type: map, expected enum", "", ""},
        {R"([])", "invalid type: sequence, expected " + top, "", ""},
        {R"(null)", "invalid type: unit value, expected " + top, "", ""},
        {R"(true)", "invalid type: boolean `true`, expected " + top, "", ""},
        {R"(7)", "invalid type: integer `7`, expected " + top, "", ""},
        {R"(1.5)", "invalid type: floating point `1.5`, expected " + top, "", ""},
        {R"(123456789012345678901234)",
         "invalid type: floating point `123456789012345690000000.0`, expected " + top, "",
         "invalid type: integer `123456789012345678901234` as u128, expected " + top},
        {R"({"Text":{}})", "invalid type: map, expected unit", "-",
         "invalid type: map, expected unit"},
        {R"({"Text":null,"Json":null})", "invalid length 2, expected fewer elements in map",
         "invalid length 2, expected 1 element in map",
         "invalid length 2, expected fewer elements in map"},
        {R"({"Number":{"decimals":2},"Text":null})",
         "invalid length 2, expected fewer elements in map",
         "invalid length 2, expected 1 element in map",
         "invalid length 2, expected fewer elements in map"},
        {R"({"Number":null})", "invalid type: unit value, expected struct NumberFormat", "", ""},
        {R"({"Number":{"decimals":256}})", "invalid value: integer `256`, expected u8", "",
         "invalid number"},
        {R"({"Number":{"decimals":-1}})", "invalid value: integer `-1`, expected u8", "",
         "invalid number"},
        {R"({"Number":{"decimals":2.5}})", "invalid type: floating point `2.5`, expected u8", "",
         "invalid number"},
        {R"({"Number":{"thousands":null}})", "invalid type: unit value, expected a boolean", "",
         ""},
        {R"({"Number":{"separators":"Space_Comma"}})",
         "unknown variant `Space_Comma`, expected one of `comma_period`, `period_comma`, "
         "`space_comma`",
         "", ""},
        {R"({"Number":{"separators":2}})", "expected value",
         "invalid type: integer `2`, expected string or map",
         "invalid type: number, expected string or map"},
        {R"({"Number":{"separators":{}}})", "expected value",
         "invalid value: map, expected map with a single key", ""},
        {R"({"Number":{"separators":{"space_comma":1}}})",
         "invalid type: integer `1`, expected unit", "", ""},
        {R"({"Number":{"decimals":1,"decimals":2}})", "duplicate field `decimals`", "",
         "duplicate field `decimals`"},
        {R"({"Number":{"colour":true}})",
         "unknown field `colour`, expected one of `abbreviate`, `currency`, `currency_after`, "
         "`decimals`, "
         "`negative_parens`, `no_negatives`, `percent`, `percent_whole`, `separators`, `thousands`",
         "", ""},
        {R"({"Date":{"colour":true}})",
         "unknown field `colour`, expected one of `clock_24h`, `format`, `include_time`, "
         "`time_zone`",
         "", ""},
        {R"({"Date":[true,"iso",false,null,1]})", "trailing characters",
         "invalid length 5, expected 4 elements in sequence",
         "invalid length 5, expected fewer elements in array"},
        {R"({"Url":{"strip_www":1}})", "invalid type: integer `1`, expected a boolean", "",
         "invalid type: number, expected a boolean"},
        {R"({"Url":{"https":true}})",
         "unknown field `https`, expected one of `add_scheme`, `domain_only`, "
         "`linkedin_canonical`, `strip_query`, "
         "`strip_scheme`, `strip_trailing_slash`, `strip_www`",
         "", ""},
        {R"({"Url":[true,true,true,true,true,true,true,true]})", "trailing characters",
         "invalid length 8, expected 7 elements in sequence",
         "invalid length 8, expected fewer elements in array"},
        {R"({"SingleSelect":{}})", "missing field `choices`", "", ""},
        {R"({"SingleSelect":[]})", "invalid length 0, expected struct SelectConfig with 1 element",
         "", ""},
        {R"({"SingleSelect":[[],[]]})", "trailing characters",
         "invalid length 2, expected 1 element in sequence",
         "invalid length 2, expected fewer elements in array"},
        {R"({"SingleSelect":{"choices":null}})", "invalid type: unit value, expected a sequence",
         "", ""},
        {R"({"SingleSelect":{"choices":[{"id":"a","name":"b"}]}})", "missing field `color`", "",
         ""},
        {R"({"SingleSelect":{"choices":[{"color":"red"}]}})", "missing field `id`", "", ""},
        {R"({"SingleSelect":{"choices":[{"color":"grey","id":"a","name":"b"}]}})",
         "unknown variant `grey`, expected one of `blue`, `cyan`, `teal`, `green`, `yellow`, "
         "`orange`, `red`, "
         "`pink`, `purple`, `gray`",
         "", ""},
        {R"({"SingleSelect":{"choices":[{"color":"red","id":"a","name":"b","default":true}]}})",
         "unknown field `default`, expected one of `color`, `id`, `name`", "", ""},
        {R"({"SingleSelect":{"choices":[["teal","a"]]}})",
         "invalid length 2, expected struct SelectChoice with 3 elements", "", ""},
        {R"({"SingleSelect":{"choices":[{"color":"red","id":null,"name":"b"}]}})",
         "invalid type: unit value, expected a string", "", ""},
        {R"({"Formula":{}})", "missing field `expression`", "", ""},
        {R"({"Formula":[]})", "invalid length 0, expected struct FormulaDefinition with 5 elements",
         "", ""},
        {R"({"Formula":["x",1,[],null,null,1]})", "trailing characters",
         "invalid length 6, expected 5 elements in sequence",
         "invalid length 6, expected fewer elements in array"},
        {R"({"Formula":{"expression":"x","expression":"y"}})", "duplicate field `expression`", "",
         ""},
        {R"({"Formula":{"expression":"x","language_version":-1}})",
         "invalid value: integer `-1`, expected u32", "", ""},
        {R"({"Formula":{"expression":"x","language_version":1.5}})",
         "invalid type: floating point `1.5`, expected u32", "", ""},
        {R"({"Formula":{"expression":"x","format":"number"}})",
         "invalid type: unit variant, expected newtype variant", "", ""},
        {R"({"Formula":{"expression":"x","format":{"Number":{}}}})",
         "unknown variant `Number`, expected `number` or `date`", "", ""},
        {R"({"Formula":{"expression":"x","format":{"date":{"decimals":2}}}})",
         "unknown field `decimals`, expected one of `clock_24h`, `format`, `include_time`, "
         "`time_zone`",
         "", ""},
        {R"({"Formula":{"expression":"x","format":{"date":{},"number":{}}}})", "expected value",
         "invalid value: map, expected map with a single key", ""},
        {R"({"Formula":{"expression":"x","result_type":"bool"}})",
         "unknown variant `bool`, expected one of `number`, `boolean`, `text`, `date`", "", ""},
        {R"({"Enrichment":[]})", "invalid type: sequence, expected struct EnrichmentConfig", "",
         ""},
        {R"({"Enrichment":null})", "invalid type: unit value, expected struct EnrichmentConfig", "",
         ""},
        {R"("Text" x)", "trailing characters", "-", "-"},
    };
    for (const Row& row : rows) {
        // Each gap is filled from the column to its left: for decimals 256 content takes the text
        // message, and for separators {} the tree takes the content message.
        const std::string content = row.content.empty() ? row.text : row.content;
        const std::string tree = row.tree.empty() ? content : row.tree;
        const std::string expected[] = {row.text, content, tree};
        for (std::size_t i = 0; i < 3; ++i) {
            // A dash means that the reader accepts the input, as content does for {"Text":{}}, or
            // that no value can be built from it, as for the text with a stray x, where parse
            // would itself record a failure.
            if (expected[i] == "-") continue;
            auto r = read_as(kAllSources[i], row.input);
            ASSERT_FALSE(r.has_value()) << row.input << " source " << i;
            // For these two phrases just the beginning is compared, because more detail may follow
            // them. The other messages must match to the last character.
            if (expected[i] == "expected value" || expected[i] == "trailing characters") {
                EXPECT_EQ(r.error().rfind(expected[i], 0), 0u) << row.input << ": " << r.error();
            } else {
                EXPECT_EQ(r.error(), expected[i]) << row.input << " source " << i;
            }
        }
    }
}

TEST(FieldTypeJsonTest, ContentReaderTakesEmptyObjectsForUnitValues) {
    // The second text shows that the leniency also holds for a nested unit variant, the separators
    // value, and not just for the type itself. The tree reader refuses both.
    for (const char* text : {R"({"Text":{}})", R"({"Number":{"separators":{"space_comma":{}}}})"}) {
        EXPECT_TRUE(read_as(json::Source::Content, text).has_value()) << text;
        EXPECT_FALSE(read_as(json::Source::Tree, text).has_value()) << text;
    }
}

TEST(FieldTypeJsonTest, TextErrorsCarryTheirPosition) {
    auto r = FieldType::deserialize("{\"Number\":\n {\"decimals\": 300}}");
    ASSERT_FALSE(r.has_value());
    // text() adds the position that the message member, used by read_as, leaves out.
    EXPECT_EQ(r.error().text(), "invalid value: integer `300`, expected u8 at line 2 column 15");
    auto comma = FieldType::deserialize(R"({"Number":{"decimals":2},"Text":null})");
    ASSERT_FALSE(comma.has_value());
    ASSERT_TRUE(comma.error().position.has_value());
    EXPECT_EQ(comma.error().position->column, 25u);  // the comma after the first entry
}

TEST(FieldTypeJsonTest, EqualityComparesEveryOption) {
    NumberFormat zero;
    // Zero decimals is not the same as no decimals: an optional that holds 0 differs from an empty
    // one.
    zero.decimals = 0;
    NumberFormat usd;
    usd.currency = "USD";
    NumberFormat usd_lower;
    usd_lower.currency = "usd";
    DateOptions paris{false, std::nullopt, true, "Europe/Paris"};
    DateOptions london{false, std::nullopt, true, "Europe/London"};
    // ab and ba hold the same two choices in a different order, and order is part of equality.
    // renamed keeps the ids and colours and changes a single name.
    SelectConfig ab{{{ChoiceColor::Red, "a", "A"}, {ChoiceColor::Blue, "b", "B"}}};
    SelectConfig ba{{{ChoiceColor::Blue, "b", "B"}, {ChoiceColor::Red, "a", "A"}}};
    SelectConfig renamed{{{ChoiceColor::Red, "a", "A2"}, {ChoiceColor::Blue, "b", "B"}}};
    EXPECT_FALSE(field_type_eq(FieldType::number(zero), FieldType::number()));
    EXPECT_FALSE(field_type_eq(FieldType::number(usd), FieldType::number(usd_lower)));
    EXPECT_FALSE(field_type_eq(FieldType::date(paris), FieldType::date(london)));
    EXPECT_FALSE(field_type_eq(FieldType::single_select(ab), FieldType::single_select(ba)));
    EXPECT_FALSE(field_type_eq(FieldType::single_select(ab), FieldType::single_select(renamed)));
    EXPECT_FALSE(field_type_eq(FieldType::single_select(ab), FieldType::multi_select(ab)));
    EXPECT_TRUE(field_type_eq(FieldType::single_select(ab), FieldType::single_select(ab)));
    // Options with the time part on change the name to datetime, while the default options below
    // give date.
    EXPECT_EQ(field_type_name(FieldType::date(paris)), "datetime");
    EXPECT_EQ(field_type_name(FieldType::date()), "date");
    EXPECT_EQ(field_type_name(FieldType::multi_select({})), "multi_select");
}

// Every written text reads back to an equal field type, through each of the three readers.
TEST(FieldTypeJsonTest, WrittenTypesReadBackEqual) {
    // With these eight plain types, four types for each of the 28 values of bits and two selects,
    // the loop at the end takes 122 types through three sources.
    std::vector<FieldType> types = {FieldType::text(),  FieldType::boolean(), FieldType::json(),
                                    FieldType::email(), FieldType::phone(),   FieldType::number(),
                                    FieldType::date(),  FieldType::url()};
    // The step 37 is odd, so the lowest bit flips each time and the combinations stay mixed
    // without running all 1024. For example 37 is 32 + 4 + 1, which sets abbreviate,
    // negative_parens and percent_whole.
    for (int bits = 0; bits < 1024; bits += 37) {
        NumberFormat f;
        f.abbreviate = bits & 1;
        f.currency_after = bits & 2;
        f.negative_parens = bits & 4;
        f.no_negatives = bits & 8;
        f.percent = bits & 16;
        f.percent_whole = bits & 32;
        f.thousands = bits & 64;
        // A quote, a multi-byte character, a backslash and a control character in one string make
        // the round trip depend on correct escaping.
        if (bits & 128) f.currency = "\"€\\\x01";
        // The modulo drops the bits from 256 up and leaves a value that fits in eight bits: 259
        // gives 3.
        if (bits & 256) f.decimals = static_cast<std::uint8_t>(bits % 256);
        // Modulo 3 stays within the three separator names listed in the refusal messages; 518
        // gives 2.
        if (bits & 512) f.separators = static_cast<NumberSeparators>(bits % 3);
        types.push_back(FieldType::number(f));
        DateOptions d{bool(bits & 1),
                      bits & 2 ? std::optional(static_cast<DateFormat>(bits % 7)) : std::nullopt,
                      bool(bits & 4),
                      bits & 8 ? std::optional<std::string>("America/New_York") : std::nullopt};
        types.push_back(FieldType::date(d));
        UrlOptions u{bool(bits & 1),  bool(bits & 2),  bool(bits & 4), bool(bits & 8),
                     bool(bits & 16), bool(bits & 32), bool(bits & 64)};
        types.push_back(FieldType::url(u));
        // The language version is bits itself, so 0 is covered and the text of a failing formula
        // shows which round made it.
        FormulaDefinition formula{"{a} & \"x\"",
                                  static_cast<std::uint32_t>(bits),
                                  {"a", "b"},
                                  std::nullopt,
                                  std::nullopt};
        if (bits & 1) formula.result_type = static_cast<FormulaResultType>(bits % 4);
        if (bits & 2) formula.format = FormulaFormat{f};
        // Tested after bit 2, so it overwrites the number format when both bits are set: for 111
        // the formula ends up with the date options.
        if (bits & 4) formula.format = FormulaFormat{d};
        types.push_back(FieldType::formula(formula));
    }
    types.push_back(FieldType::single_select({}));
    types.push_back(FieldType::multi_select(
        {{{ChoiceColor::Gray, "", ""}, {ChoiceColor::Blue, "a", "\u00e9"}}}));
    for (const FieldType& type : types) {
        const std::string text = type.to_json_text();
        for (const json::Source source : kAllSources) {
            auto back = read_as(source, text);
            ASSERT_TRUE(back.has_value()) << text << ": " << back.error();
            EXPECT_TRUE(field_type_eq(*back, type)) << text;
            // The canonical text is stable: writing what was read gives the same bytes, whichever
            // source read it.
            EXPECT_EQ(back->to_json_text(), text);
        }
    }
}

TEST(FieldTypeJsonTest, TaggedRecordWriters) {
    NumberFormat f;
    f.percent = true;
    std::string out;
    // The three writers append to one string and add no separator, so their outputs stand side by
    // side. Each wraps its record in an object under the given tag, and empty options come out as
    // {} there, not as the bare name that a field type would use.
    write_number_format(out, "number", f);
    write_date_options(out, "Date", {});
    write_select_config(out, "MultiSelect", {{{ChoiceColor::Pink, "p", "P"}}});
    EXPECT_EQ(
        out,
        R"({"number":{"percent":true}}{"Date":{}}{"MultiSelect":{"choices":[{"color":"pink","id":"p","name":"P"}]}})");
}

TEST(FieldTypeJsonTest, MovedFromFieldTypesAreText) {
    FieldType a = FieldType::enrichment({});
    // Moving leaves a as a valid field type of kind Text, so it can still be compared below while
    // b holds the enrichment.
    FieldType b = std::move(a);
    EXPECT_EQ(b.kind(), FieldType::Kind::Enrichment);
    EXPECT_EQ(a.kind(), FieldType::Kind::Text);  // NOLINT: checking the moved-from state
    EXPECT_FALSE(field_type_eq(a, b));
}

TEST(FieldTypeJsonTest, DedupeSettingForm) {
    std::string out;
    // The values are enabled, the tiers and keep_newest, in that order. Each tier becomes an array
    // of its own, and the quote in the last entry is escaped.
    write_table_dedupe({true, {{"e"}, {"n", "c\""}}, false}, out);
    EXPECT_EQ(out, R"({"enabled":true,"tiers":[["e"],["n","c\""]],"keep_newest":false})");
    out.clear();
    // An empty tier list is written as [] and not left out.
    write_table_dedupe({false, {}, true}, out);
    EXPECT_EQ(out, R"({"enabled":false,"tiers":[],"keep_newest":true})");
}

TEST(FieldTypeJsonTest, FormulaColumnReadsAlone) {
    // Blank space before the object and a newline after it are accepted, but the text at the end
    // of this test is refused because more JSON follows its object.
    auto d = FormulaDefinition::deserialize(
        " {\"expression\":\"{a} + 1\",\"referenced_field_ids\":[\"a\"]}\n");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->referenced_field_ids, std::vector<std::string>{"a"});
    std::string out;
    // language_version was absent in the input and is written as its default of 1, while the
    // absent result type and format are left out.
    d->serialize(out);
    EXPECT_EQ(out, R"({"expression":"{a} + 1","language_version":1,"referenced_field_ids":["a"]})");
    EXPECT_FALSE(FormulaDefinition::deserialize(R"({"expression":"x"} 1)").has_value());
}

}  // namespace
}  // namespace zevadev::model
