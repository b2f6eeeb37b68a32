// The small readers adapters use on a call's input, and the required-input rules of declared
// request fields.

#include <gtest/gtest.h>

#include "integration_fixture.hpp"
#include "zevadev/connectors/method_fields.hpp"

namespace zevadev::connectors {
namespace {

using testing::J;

// A JSON boolean or the words true and false count, with case and surrounding spaces ignored.
// Anything else, such as 1, "yes", null, a missing key or an input that is not an object, gives
// nullopt and no error, so a caller cannot tell a bad value from an absent one.
TEST(InputReaders, OptionalBoolInput) {
    struct Case {
        const char* input;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        {R"({"f":true})", true},        {R"({"f":false})", false},
        {R"({"f":" TRUE "})", true},    {R"({"f":"False"})", false},
        {R"({"f":"yes"})", std::nullopt}, {R"({"f":1})", std::nullopt},
        {R"({"f":null})", std::nullopt},  {R"({})", std::nullopt},
        {R"([true])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(optional_bool_input(J(c.input), "f"), c.expected) << c.input;
}

TEST(InputReaders, RequiredInputText) {
    EXPECT_EQ(required_input_text(J(R"({"name":"  Ada "})"), "name").value(), "Ada");
    // Blank text, a number, a missing key and an input that is no object all fail alike, and the
    // error's label is the key that was asked for.
    for (const char* input : {R"({"name":"   "})", R"({"name":3})", R"({})", R"("name")"}) {
        auto r = required_input_text(J(input), "name");
        ASSERT_FALSE(r) << input;
        EXPECT_EQ(r.error().label(), "name") << input;
    }
}

TEST(InputReaders, RequiredFieldInputAndKeys) {
    // The optional note stands between two required inputs, so the checks below can tell declared
    // order from required-first order.
    CatalogInput email;
    email.key = "email";
    email.required = true;
    CatalogInput note;
    note.key = "note";
    CatalogInput domain;
    domain.key = "domain";
    domain.required = true;
    const std::vector<CatalogInput> inputs{email, note, domain};
    EXPECT_EQ(required_input_keys(inputs), (std::vector<std::string>{"email", "domain"}));

    // Inputs no declared field reads become body text fields, required ones first.
    const auto fields = method_request_fields(inputs, {});
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].input, "email");
    EXPECT_EQ(fields[1].input, "domain");
    EXPECT_EQ(fields[2].input, "note");

    // Blank text counts as missing for a required field. An optional field with no value succeeds
    // with an empty optional, so callers have two levels to check before they read the value.
    auto missing = required_field_input(fields[0], J(R"({"email":"  "})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().label(), "email");
    auto optional = required_field_input(fields[2], J(R"({})"));
    ASSERT_TRUE(optional);
    EXPECT_FALSE(optional->has_value());
    auto given = required_field_input(fields[0], J(R"({"email":" a@b.co "})"));
    ASSERT_TRUE(given && given->has_value());
    EXPECT_EQ(json_value_text(**given), "a@b.co");
}

TEST(InputReaders, PathSegmentsAndTheirEncoding) {
    // The slash must be encoded or one value would become two path segments. é is two bytes in
    // UTF-8, hence %C3%A9, while the marks ~ . _ - pass unchanged.
    EXPECT_EQ(percent_encode_segment("a b/é~._-"), "a%20b%2F%C3%A9~._-");
    EXPECT_EQ(json_value_text(J(R"({"a":1})")), R"({"a":1})");
    EXPECT_EQ(json_value_text(J(R"("text")")), "text");
    // The number keeps its written form: a trip through a double would lose the trailing zero.
    EXPECT_EQ(json_value_text(J("12.50")), "12.50");
}

}  // namespace
}  // namespace zevadev::connectors
