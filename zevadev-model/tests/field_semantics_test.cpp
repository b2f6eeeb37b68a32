/*
 * Covers splitting a field label into words, classifying it by meaning, choosing the best name
 * match among candidate fields, and edit distance. The classification test sets one classifier
 * against a second one that works on phrases and can answer differently for the same label.
 * Matching ends in one of three outcomes, a match, an ambiguous list or no match, and the tests
 * also read the score and the reason behind it.
 */
#include "zevadev/model/field_semantics.hpp"

#include <gtest/gtest.h>

namespace zevadev::model {
namespace {

using K = FieldSemantic;

TEST(FieldSemanticsTest, LabelWords) {
    struct Row {
        std::string label;
        std::vector<std::string> words;
    };
    // A capital after a lowercase letter starts a new word, while a run of capitals does not
    // split, so URLPrefix stays one word. The accented literal is cut in two because a hex escape
    // takes in the hex digits that follow it, and the d would otherwise join the escape.
    const std::vector<Row> rows = {
        {"", {}},
        {"a__b", {"a", "b"}},
        {"companyName", {"company", "name"}},
        {"URLPrefix", {"urlprefix"}},
        {"2ndLine", {"2nd", "line"}},
        {"LinkedIn URL", {"linked", "in", "url"}},
        {"C\xC3\xB3"
         "digo Postal",
         {"c\xC3\xB3"
          "digo",
          "postal"}},
    };
    for (const auto& row : rows) EXPECT_EQ(split_label_words(row.label), row.words) << row.label;
}

TEST(FieldSemanticsTest, Classification) {
    struct Row {
        std::string label;
        std::optional<K> kind;
    };
    const std::vector<Row> rows = {
        {"Name", K::PersonName},
        {"Company Size", K::Headcount},
        {"Shoe Size", std::nullopt},
        {"ZIP code", K::Zip},
        {"C\xC3\xB3"
         "digo Postal",
         K::Zip},
        {"Work Email", K::Email},
        {"Primary Contact Phone", K::Phone},
        {"Company Name", K::CompanyName},
        {"Account Owner Name", std::nullopt},
        {"Pa\xC3\xADs", K::Country},
    };
    for (const auto& row : rows)
        EXPECT_EQ(classify_field_semantics(row.label), row.kind) << row.label;
    EXPECT_EQ(classify_label_phrases("Email of the lead"), K::Email);
    // The suffix rule runs first: the last word "person" decides before any window.
    EXPECT_EQ(classify_label_phrases("Email of contact person"), K::PersonName);
    // The same label gets no meaning from classify_field_semantics above; the phrase classifier
    // does find the company meaning in it.
    EXPECT_EQ(classify_label_phrases("Account Owner Name"), K::CompanyName);
    EXPECT_EQ(classify_label_phrases("name of thing"), std::nullopt);  // weak words never decide
}

TEST(FieldSemanticsTest, NameMatching) {
    const std::vector<NameCandidate> emails = {{"f1", "Email", K::Email},
                                               {"f2", "Work Email", K::Email}};
    auto outcome = best_name_match("email", emails);
    ASSERT_TRUE(std::holds_alternative<NameMatched>(outcome));
    EXPECT_EQ(std::get<NameMatched>(outcome).match.id, "f1");
    EXPECT_EQ(std::get<NameMatched>(outcome).match.reason, "same name");
    // The second field means the same but has another name, which earns 0.85 and loses to the
    // field with the same name.
    EXPECT_EQ(score_name_candidate("email", emails[1])->score, 0.85);
    EXPECT_EQ(score_name_candidate("email", emails[1])->reason,
              "\"email\" means email; this field holds email");

    const std::vector<NameCandidate> first = {{"f1", "First Name", K::FirstName}};
    EXPECT_TRUE(std::holds_alternative<NameMatched>(best_name_match("first", first)));
    // With no kind given, first is not matched to the longer word firstname, although that word
    // begins with it.
    const std::vector<NameCandidate> legal = {{"f1", "Firstname Legal", std::nullopt}};
    EXPECT_TRUE(std::holds_alternative<NoNameMatch>(best_name_match("first", legal)));

    // Shared words score 0.52 here, too weak for a match, so even a single candidate is returned
    // as ambiguous. The reason lists the words in the order of the searched name, not of the
    // label.
    const std::vector<NameCandidate> address = {{"f1", "Email Work Address", K::Location}};
    outcome = best_name_match("Work Email", address);
    ASSERT_TRUE(std::holds_alternative<NameAmbiguous>(outcome));
    const auto& only = std::get<NameAmbiguous>(outcome).matches.at(0);
    EXPECT_EQ(only.score, 0.52);
    EXPECT_EQ(only.reason, "shares the words \"work\", \"email\"");

    // Neither name equals the searched one and both fields hold email, so no winner is chosen.
    // Mail comes first in the result although it was given second.
    const std::vector<NameCandidate> ties = {{"b", "Work Mail", K::Email}, {"a", "Mail", K::Email}};
    outcome = best_name_match("email address", ties);
    ASSERT_TRUE(std::holds_alternative<NameAmbiguous>(outcome));
    const auto& both = std::get<NameAmbiguous>(outcome).matches;
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].name, "Mail");

    const std::vector<NameCandidate> parts = {{"c", "City", K::City}};
    EXPECT_EQ(score_name_candidate("Location", parts[0])->reason,
              "location is split into parts; this field holds the city");
    const std::vector<NameCandidate> phrase = {{"x", "Revenue", std::nullopt}};
    EXPECT_EQ(score_name_candidate("annualrevenue", phrase[0])->reason,
              "name is part of the phrase");
    EXPECT_TRUE(std::holds_alternative<NoNameMatch>(best_name_match("--", phrase)));
}

TEST(FieldSemanticsTest, EditDistance) {
    // flaw becomes lawn by dropping f and adding n, which is two edits.
    EXPECT_EQ(edit_distance("flaw", "lawn"), 2u);
    EXPECT_EQ(edit_distance("", "abc"), 3u);
    EXPECT_EQ(edit_distance("abc", ""), 3u);
    // The accented letter is two bytes but one character; a distance of 1 shows that characters
    // are counted, since by bytes it would be 2.
    EXPECT_EQ(edit_distance("\xC3\xA9", "e"), 1u);
}

}  // namespace
}  // namespace zevadev::model
