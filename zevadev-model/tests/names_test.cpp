/*
 * Pins down the text rules for names: which display names are valid, how labels and keys are
 * derived and made unique, how names are folded for matching, and how the header of an imported
 * CSV is read. The functions differ on purpose-relevant details that the rows record, such as
 * whether a limit counts bytes or characters and whether a clash ignores case. Expected strings
 * are spelled as UTF-8 bytes so that those limits can be checked by hand.
 */
#include <gtest/gtest.h>

#include "zevadev/model/import/aliases.hpp"
#include "zevadev/model/validation.hpp"

namespace zevadev::model {
namespace {

std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(DisplayNameTest, CharacterAndLengthRules) {
    struct Row {
        std::string name;
        bool ok;
    };
    // The length limit counts characters: 255 euro signs are 765 bytes and pass. A trailing space
    // is not trimmed before counting, so 255 letters plus a space are 256 characters and fail.
    const std::vector<Row> rows = {
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {std::string(255, 'a') + " ", false},
        {repeat("\xE2\x82\xAC", 255), true},  // 255 three-byte characters
        {" leading", true},
        {"tab\t", false},
        {"   ", false},
        {"", false},
        {"emoji\xE2\x80\x8D"
         "x",
         false},  // U+200D
        {"soft\xC2\xAD"
         "hyphen",
         false},
        {"line\xE2\x80\xA8sep", true},  // U+2028 is allowed
        {"bom\xEF\xBB\xBF", false},
        {"del\x7F", false},
    };
    for (const auto& row : rows) {
        const auto result = validate_display_name("field label", row.name);
        EXPECT_EQ(result.has_value(), row.ok) << row.name;
        if (!row.ok) {
            // The error carries the label passed in, not the refused name.
            EXPECT_EQ(result.error(), StorageError::invalid_value("field label"));
        }
    }
}

TEST(FieldLabelTest, UniqueLabels) {
    const std::vector<std::string> revenue = {"revenue"};
    // The label is trimmed first, then compared without regard to case, so "revenue" blocks
    // "Revenue" and the first free number is 2.
    EXPECT_EQ(unique_field_label("  Revenue ", revenue), "Revenue 2");
    EXPECT_EQ(unique_field_label("Revenue", {}), "Revenue");
    const std::vector<std::string> two = {"revenue", "REVENUE 2"};
    EXPECT_EQ(unique_field_label("Revenue", two), "Revenue 3");
    const std::string long_base(85, 'x');
    const std::vector<std::string> taken = {long_base};
    // The result is held to 80 bytes including the suffix: 78 letters plus the two bytes of " 2".
    EXPECT_EQ(unique_field_label(long_base, taken), std::string(78, 'x') + " 2");
    // A cut never splits a character.
    const std::string accents = repeat("\xC3\xA9", 40);  // 80 bytes
    const std::vector<std::string> taken_accents = {accents};
    // The limit is in bytes here too: 39 two-byte characters are 78 bytes, and the suffix brings
    // them to 80.
    EXPECT_EQ(unique_field_label(accents, taken_accents), repeat("\xC3\xA9", 39) + " 2");
}

TEST(FieldKeyTest, KeysFromLabels) {
    struct Row {
        std::string label;
        std::string key;
    };
    // A run of characters other than ASCII letters and digits becomes one underscore, and
    // underscores at the ends are dropped. If nothing is left, the key is built from the number
    // passed in, here 7. In the last row the cut at 64 leaves a trailing underscore, which goes
    // too, so 63 letters remain. The split literal keeps the hex escape from swallowing the letter
    // e.
    const std::vector<Row> rows = {
        {"Company Name", "company_name"},
        {"  E-mail (work) ", "e_mail_work"},
        {"Gr\xC3\xB6\xC3\x9F"
         "e",
         "gr_e"},
        {"__A__B__", "a_b"},
        {"!!!", "field_7"},
        {"\xE5\x90\x8D\xE5\x89\x8D", "field_7"},
        {std::string(70, 'a'), std::string(64, 'a')},
        {std::string(63, 'a') + "_b", std::string(63, 'a')},
    };
    for (const auto& row : rows)
        EXPECT_EQ(field_key_from_label(row.label, 7), row.key) << row.label;
}

TEST(FieldKeyTest, UniqueKeys) {
    const std::vector<std::string> existing = {"name", "name_2", "NAME_3"};
    const auto made = unique_field_key("Name", existing, 3);
    ASSERT_TRUE(made.has_value());
    // Keys clash by exact spelling, unlike labels: name and name_2 are taken, but NAME_3 does not
    // block name_3.
    EXPECT_EQ(made->key, "name_3");
    EXPECT_TRUE(made->id.starts_with("field_"));
    // The id is the 6 characters of the prefix plus 32 more.
    EXPECT_EQ(made->id.size(), 38u);
    const std::vector<std::string> upper = {"NAME"};
    EXPECT_EQ(unique_field_key("Name", upper, 1)->key, "name");
}

TEST(MatchKeyTest, Keys) {
    struct Row {
        std::string name;
        std::string key;
    };
    // Marks are dropped from the input, not from the lowered result: the dot that lowering U+0130
    // adds stays, while a typed U+0301 goes. Precomposed letters are not decomposed, so é written
    // as one character and as e plus a mark give different keys.
    const std::vector<Row> rows = {
        {"", ""},
        {"--", ""},
        {"First-Name", "firstname"},
        {"first_name", "firstname"},
        {"Caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xC4\xB0", "i\xCC\x87"},  // İ
        {"Stra\xC3\x9F"
         "e",
         "stra\xC3\x9F"
         "e"},  // ß has no single lower form to change
        {"\xC2\xAA"
         "x",
         "\xC2\xAA"
         "x"},               // ª kept as it is
        {"e\xCC\x81", "e"},  // combining marks are dropped
    };
    for (const auto& row : rows) EXPECT_EQ(normalize_match_key(row.name), row.key) << row.name;
}

TEST(ImportHeaderTest, Delimiters) {
    struct Row {
        std::string text;
        char delimiter;
        bool from_sep;
        std::size_t body_start = 0;
    };
    const std::vector<Row> rows = {
        {"sep=;\na,b,c,d\n", ';', true, 6},
        {"SEP=|\r\n", '|', true, 7},
        {"sep=;", ';', true, 5},  // no line feed: nothing follows
        {"\n\r\n  \nsep=;\na;b", ';', true, 12},  // blank lines before the sep line
        {"sep=\na;b;c", ',', false},  // four bytes: counted like any line (no delimiters)
        {"a,b,\"x;y;z\"\n", ',', false},
        {"a;b,c", ',', false},
        {"a|b|c,d", '|', false},
        {"\n  \r\n\ta;b;c\n", ';', false},
        {"\n \n", ',', false},
        {"a\tb\tc;d,e", '\t', false},
        {"a;b;c,d", ';', false},
        // A sep= line naming a quote or a non-ASCII character is not a delimiter line.
        {"sep=\"\na,b", ',', false},
        {"sep=\xC2\xA7;;\n", ';', false},
    };
    for (const auto& row : rows) {
        const auto got = detect_csv_delimiter(row.text);
        EXPECT_EQ(got.delimiter, row.delimiter) << row.text;
        EXPECT_EQ(got.from_sep_line, row.from_sep) << row.text;
        EXPECT_EQ(got.body_start, row.body_start) << row.text;
    }
}

TEST(ImportHeaderTest, LabelsAndKeys) {
    EXPECT_EQ(clean_import_header("  a\tb  "), "a b");
    EXPECT_EQ(clean_import_header(std::string(100, 'h')), std::string(80, 'h'));
    // The two-byte letter would end at byte 81, so it is dropped whole rather than cut in half.
    EXPECT_EQ(clean_import_header(std::string(79, 'h') + "\xC3\xA9"), std::string(79, 'h'));
    // The cut at 80 leaves a trailing space, which is trimmed afterwards.
    EXPECT_EQ(clean_import_header(std::string(79, 'h') + " x"), std::string(79, 'h'));

    EXPECT_EQ(import_header_key("First Name"), "first_name");
    EXPECT_EQ(import_header_key("E-Mail  Address"), "e_mail_address");
    // Parentheses survive in an import header key, whereas field_key_from_label turns them into
    // underscores.
    EXPECT_EQ(import_header_key("Company (HQ)"), "company_(hq)");
    EXPECT_EQ(import_header_key("__Zip-Code "), "zip_code");
}

TEST(ImportHeaderTest, UniqueLabelsAcrossThePlan) {
    // Entries whose first member is false keep their label. The others avoid the existing labels
    // and those already given out in the plan: the first becomes "Email 2", so the third, which
    // clashes with both "email" and "Email 2", gets 3. A target name that is set is rewritten
    // along with the label.
    std::vector<ImportColumnLabel> plan = {
        {true, "Email", std::string("Email")},
        {false, "Email", std::nullopt},
        {true, "email", std::nullopt},
    };
    const std::vector<std::string> existing = {"email"};
    make_import_labels_unique(plan, existing);
    EXPECT_EQ(plan[0].new_field_label, "Email 2");
    EXPECT_EQ(plan[0].target_name, "Email 2");
    EXPECT_EQ(plan[1].new_field_label, "Email");
    EXPECT_EQ(plan[2].new_field_label, "email 3");
}

}  // namespace
}  // namespace zevadev::model
