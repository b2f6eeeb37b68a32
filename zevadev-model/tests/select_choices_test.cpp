/*
 * Covers select choices from typed text to stored id and back to display names. Lookups accept an
 * id or a name, and row inputs are rewritten in place so that names become ids. Choice lists are
 * validated as a whole, and edits are merged with an existing list so that known ids survive.
 * Finally, cells holding ids are turned into the names shown to a user.
 */
#include "zevadev/model/select_choices.hpp"

#include <gtest/gtest.h>

namespace zevadev::model {
namespace {

const std::vector<SelectChoice> kChoices = {
    {ChoiceColor::Red, "c_red", "Red"},
    {ChoiceColor::Blue, "c_blue", "Blue"},
    {ChoiceColor::Gray, "c_high", "High"},
    {ChoiceColor::Green, "Red", "Crimson"},  // an id equal to another choice's name
};

TEST(SelectChoicesTest, Lookups) {
    // Red is both the id of the last choice and the name of the first, so this fails if names are
    // tried before ids.
    EXPECT_EQ(choice_id_for_input(kChoices, "Red"), "Red");  // the exact id wins over the name
    // The name match trims the input and ignores case.
    EXPECT_EQ(choice_id_for_input(kChoices, "  high "), "c_high");
    const auto unknown = choice_id_for_input(kChoices, " Green ");
    ASSERT_FALSE(unknown.has_value());
    // The error carries the trimmed input and the choice names in list order, not their ids.
    EXPECT_EQ(unknown.error(),
              StorageError::unknown_choice("Green", {"Red", "Blue", "High", "Crimson"}));
    // Unlike choice_id_for_input, a miss here is an empty optional and not an error.
    EXPECT_EQ(find_choice_id(kChoices, "nothing"), std::nullopt);
    EXPECT_EQ(find_choice_id(kChoices, "BLUE"), "c_blue");
    EXPECT_EQ(choice_name_by_id(kChoices, "c_blue"), "Blue");
    EXPECT_EQ(choice_name_by_id(kChoices, "gone"), std::nullopt);
    EXPECT_EQ(choice_id_by_name(kChoices, " RED ").value(), "c_red");
    // Names compare by Unicode lower-casing.
    const std::vector<SelectChoice> greek = {{ChoiceColor::Red, "g", "\xCE\xA3\xCE\x9F\xCE\xA6"}};
    // The two spellings share no letter byte for byte, so an ASCII-only comparison would miss the
    // match.
    EXPECT_EQ(choice_id_by_name(greek, "\xCF\x83\xCE\xBF\xCF\x86").value(), "g");
}

TEST(SelectChoicesTest, RowInputs) {
    std::vector<Field> fields = {
        {"f_sel", "sel", "Sel", FieldType::multi_select({kChoices})},
        {"f_txt", "txt", "Txt", FieldType::text()},
    };
    // Only select fields are resolved: the text cell keeps its Red. A cell for an unknown field
    // and a select cell holding a number don't make the call fail.
    std::vector<RowCellInput> row = {
        {"f_txt", std::string("Red")},
        {"f_sel", std::vector<std::string>{"red", "blue"}},
        {"f_missing", std::string("Red")},
        {"f_sel", platform::json::Value::from_i64(3)},
    };
    ASSERT_TRUE(resolve_row_choice_inputs(row, fields).has_value());
    EXPECT_EQ(std::get<std::string>(row[0].value), "Red");
    EXPECT_EQ(std::get<std::vector<std::string>>(row[1].value),
              (std::vector<std::string>{"c_red", "c_blue"}));
    // One unknown name among known ones refuses the call. Green is the colour of a choice in this
    // list, but no choice has it as its name.
    std::vector<RowCellInput> bad = {{"f_sel", std::vector<std::string>{"red", "green", "blue"}}};
    EXPECT_EQ(resolve_row_choice_inputs(bad, fields).error().kind(),
              StorageErrorKind::UnknownChoice);
}

// Gives each choice its own id, c0, c1 and so on, so that a refusal can only come from the names
// or their number.
std::vector<SelectChoice> named(std::vector<std::string> names) {
    std::vector<SelectChoice> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out.push_back({ChoiceColor::Blue, "c" + std::to_string(i), names[i]});
    }
    return out;
}

TEST(SelectChoicesTest, ListRules) {
    std::vector<std::string> many;
    // 500 choices pass and 501 are refused. The count error says select choices, while a bad entry
    // says select choice.
    for (int i = 0; i < 500; ++i) many.push_back("n" + std::to_string(i));
    EXPECT_TRUE(validate_select_choices(named(many)).has_value());
    many.push_back("one more");
    EXPECT_EQ(validate_select_choices(named(many)).error(),
              StorageError::invalid_value("select choices"));

    // Each list breaks one rule: names equal apart from case, a trailing space, an empty name, a
    // name of 256 characters, a repeated id, and a hyphen in an id.
    const std::vector<std::vector<SelectChoice>> bad = {
        named({"Red", "red"}),
        named({"Red "}),
        named({""}),
        named({std::string(256, 'x')}),
        {{ChoiceColor::Red, "same", "A"}, {ChoiceColor::Red, "same", "B"}},
        {{ChoiceColor::Red, "with-hyphen", "A"}},
    };
    for (const auto& list : bad) {
        EXPECT_EQ(validate_select_choices(list).error(),
                  StorageError::invalid_value("select choice"));
    }
    // Tests the limit on total size, not on count or single names. Each name has 4 + 251 = 255
    // bytes, so 300 of them make 76,500 bytes and are refused although both other limits are met.
    std::vector<SelectChoice> heavy;
    for (int i = 0; i < 300; ++i) {
        heavy.push_back({ChoiceColor::Red, "c" + std::to_string(i),
                         std::to_string(1000 + i) + std::string(251, 'x')});
    }
    EXPECT_EQ(validate_select_choices(heavy).error(), StorageError::invalid_value("select choice"));
    heavy.resize(257);  // 257 × 255 = 65,535 bytes
    EXPECT_TRUE(validate_select_choices(heavy).has_value());
}

TEST(SelectChoicesTest, BuildFromEdits) {
    const std::vector<SelectChoice> existing = {{ChoiceColor::Red, "c_red", "Red"},
                                                {ChoiceColor::Blue, "c_blue", "Blue"}};
    // An edit with an id keeps that id and takes the new colour, while one without an id gets a
    // fresh one. Blue is missing from the edits, so it drops out of the result.
    auto built = build_select_choices(existing, {{"Red", "c_red", ChoiceColor::Pink},
                                                 {"  Green ", std::nullopt, ChoiceColor::Green}});
    ASSERT_TRUE(built.has_value());
    ASSERT_EQ(built->size(), 2u);
    EXPECT_EQ((*built)[0], (SelectChoice{ChoiceColor::Pink, "c_red", "Red"}));
    EXPECT_EQ((*built)[1].name, "Green");
    EXPECT_TRUE((*built)[1].id.starts_with("choice_"));
    // The prefix choice_ has 7 characters, which leaves 32 for the generated part.
    EXPECT_EQ((*built)[1].id.size(), 39u);
    // Renaming keeps the id, so cells that store c_red still resolve.
    EXPECT_EQ(build_select_choices(existing, {{"Crimson", "c_red", ChoiceColor::Red}})->at(0).id,
              "c_red");
    // An id that isn't in the existing list is refused, not added as a new choice.
    EXPECT_EQ(build_select_choices(existing, {{"X", "c_gone", ChoiceColor::Red}}).error(),
              StorageError::invalid_value("select choice"));
    EXPECT_EQ(build_select_choices(
                  existing, {{"X", "c_red", ChoiceColor::Red}, {"Y", "c_red", ChoiceColor::Red}})
                  .error(),
              StorageError::invalid_value("select choice"));
}

TEST(SelectChoicesTest, CellTextsAndNames) {
    // Content that holds no choice ids gives an empty list, not an error.
    EXPECT_EQ(cell_choice_texts(CellValue::json("[1,2]")), std::vector<std::string>{});
    EXPECT_EQ(cell_choice_texts(CellValue::text("")), std::vector<std::string>{});
    EXPECT_EQ(cell_choice_texts(CellValue::number(1)), std::vector<std::string>{});
    EXPECT_EQ(cell_choice_texts(CellValue::json("[\"a\",\"b\"]")),
              (std::vector<std::string>{"a", "b"}));
    // Names follow the order of the ids in the cell, not the order of the choices, and an id with
    // no choice is skipped.
    EXPECT_EQ(choice_names_text(kChoices, CellValue::json("[\"c_blue\",\"gone\",\"c_red\"]")),
              "Blue, Red");
    // If no id resolves, the result is nullopt and not an empty text.
    EXPECT_EQ(choice_names_text(kChoices, CellValue::json("[\"gone\"]")), std::nullopt);
    EXPECT_EQ(choice_names_text(kChoices, CellValue::null()), std::nullopt);
    EXPECT_EQ(choice_names_text(kChoices, CellValue::text("c_high")), "High");
}

}  // namespace
}  // namespace zevadev::model
