#include "zevadev/formula/source.hpp"

#include <gtest/gtest.h>

#include "test_fields.hpp"

namespace zevadev::formula {
namespace {

using model::FieldType;
using testing::field;

// Folds both outcomes into one string, so a single comparison can check either the id found or the
// error message.
std::string resolved(std::span<const model::Field> fields, std::string_view name) {
    auto f = resolve_field_name(fields, name);
    return f ? (*f)->id : f.error();
}

TEST(FieldNames, Resolution) {
    // The labels differ only in case, so an exact match has to win before case is ignored.
    // "COMPANY" matches neither exactly and both loosely, hence the ambiguity message.
    const std::vector<model::Field> fields{field("field_a", FieldType::text(), "Company"),
                                           field("field_b", FieldType::text(), "company")};
    EXPECT_EQ(resolved(fields, "Company"), "field_a");
    EXPECT_EQ(resolved(fields, "  Company  "), "field_a");
    EXPECT_EQ(resolved(fields, "COMPANY"),
              "two fields are named \"COMPANY\"; rename one or use the exact name");
    EXPECT_EQ(resolved(fields, "field_b"), "field_b");
    // Outer blanks are forgiven around a label, as with "  Company  " above, but not around an id.
    EXPECT_NE(resolved(fields, " field_a"), "field_a");

    const std::vector<model::Field> single{field("f1", FieldType::text(), "Full Name")};
    EXPECT_EQ(resolved(single, "full name"), "f1");
    EXPECT_EQ(resolved(single, "zzzzqqq"), "no field is named \"zzzzqqq\"");

    std::vector<model::Field> many;
    // Sixty fields are more than the cap of 50 candidates that an unresolved name carries.
    for (int i = 0; i < 60; ++i)
        many.push_back(field("id" + std::to_string(i), FieldType::text(), "L" + std::to_string(i)));
    auto err = resolve_field_id_by_name(many, "qqqqqqqqqqqq");
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().unresolved_name().candidates.size(), 50u);
    EXPECT_EQ(err.error().unresolved_name().name, "qqqqqqqqqqqq");
}

TEST(FormulaSource, SpansAndSteps) {
    auto spans = formula_field_ref_spans("{Full name} & {B}");
    ASSERT_TRUE(spans);
    // Spans are half open and include the braces, while the name leaves them out: "{Full name}"
    // covers 0 to 11, and " & " puts the next brace at 14.
    EXPECT_EQ(*spans, (std::vector<FieldRefSpan>{{0, 11, "Full name"}, {14, 17, "B"}}));
    EXPECT_EQ(formula_field_ref_spans("{a} & \"x").error().display(),
              "invalid formula expression: UnterminatedString { pos: 6 }");

    EXPECT_EQ(split_formula_fallback("FIRST_NONBLANK({A}, \"n/a\")"), (SplitFormula{"{A}", "n/a"}));
    EXPECT_EQ(split_first_nonblank_steps("first_nonblank( {A} , {B} )  "),
              (std::vector<std::string>{"{A}", "{B}"}));
    // The call must span the whole formula. With text after it, nothing is split and there is no
    // fallback.
    EXPECT_EQ(split_formula_fallback("FIRST_NONBLANK({A}, {B}) & \"x\""),
              (SplitFormula{"FIRST_NONBLANK({A}, {B}) & \"x\"", std::nullopt}));
    // Commas inside the nested call and inside "a,b" do not separate steps, and a number can be a
    // fallback just as a quoted text can.
    EXPECT_EQ(split_formula_fallback("FIRST_NONBLANK(IF({A} > 1, \"a,b\", \"c\"), 0)"),
              (SplitFormula{"IF({A} > 1, \"a,b\", \"c\")", "0"}));
    EXPECT_EQ(split_first_nonblank_steps("FIRST_NONBLANK({A}, {B}, {C})")->size(), 3u);
    EXPECT_EQ(split_formula_fallback("FIRST_NONBLANK({A}, {B}, {C})").fallback, std::nullopt);
    // The parenthesis sits inside an unclosed string, so it does not end the call.
    EXPECT_EQ(split_first_nonblank_steps("FIRST_NONBLANK({A}, \"x)"), std::nullopt);
    EXPECT_EQ(split_first_nonblank_steps("FIRST_NONBLANK(a,,b)"),
              (std::vector<std::string>{"a", "", "b"}));
    const std::string steps[] = {"{A}", "\"x\""};
    EXPECT_EQ(join_first_nonblank_steps(steps), "FIRST_NONBLANK({A}, \"x\")");
}

TEST(FormulaSource, IfEmptyChainsRewritten) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"{a} ?? {b} ?? 0", "FIRST_NONBLANK({a}, {b}, 0)"},
        {"ROUND({a} ?? 0, 2)", "ROUND(FIRST_NONBLANK({a}, 0), 2)"},
        {"IF({a} ?? {b}, 1, {c} ?? 2)", "IF(FIRST_NONBLANK({a}, {b}), 1, FIRST_NONBLANK({c}, 2))"},
        {"({a} ?? {b}) ?? {c}", "FIRST_NONBLANK((FIRST_NONBLANK({a}, {b})), {c})"},
        {"1??2??3??4??5??6??7??8??9??10",
         "FIRST_NONBLANK(FIRST_NONBLANK(1, 2, 3, 4, 5, 6, 7, 8), 9, 10)"},
        {"{a} ??", "{a} ??"},
        {"{a} + 1", "{a} + 1"},
        {"({a} ?? {b}  ) & {c}", "(FIRST_NONBLANK({a}, {b})  ) & {c}"},
        {"{a} ?? {b}  & {c}", "FIRST_NONBLANK({a}, {b}  & {c})"},
    };
    for (const Case& c : cases) EXPECT_EQ(rewrite_if_empty_chains(c.text), c.expected) << c.text;
}

TEST(FormulaSource, Normalization) {
    const std::vector<model::Field> fields{field("fld_1", FieldType::text(), "Full Name"),
                                           field("b", FieldType::number(), "Bee")};
    auto n = normalize_formula_source("UPPER( {Full Name} ) & \"x\" & {fld_1}", {}, fields);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->text, "UPPER( {fld_1} ) & \"x\" & {fld_1}");
    EXPECT_EQ(n->referenced_field_ids, (std::vector<std::string>{"fld_1"}));
    // Ids passed in by the caller are returned as given, with order and duplicates kept, instead
    // of being collected from the text.
    const std::string given[] = {"b", "fld_1", "b"};
    auto same = normalize_formula_source("{fld_1} & {b}", given, fields);
    EXPECT_EQ(same->referenced_field_ids, (std::vector<std::string>{"b", "fld_1", "b"}));
    auto chain = normalize_formula_source("{Bee} ?? {Full Name}", {}, fields);
    EXPECT_EQ(chain->text, "FIRST_NONBLANK({b}, {fld_1})");
    EXPECT_EQ(chain->referenced_field_ids, (std::vector<std::string>{"b", "fld_1"}));
    // No field is called "a" here, yet the lone equals sign is what gets reported.
    EXPECT_EQ(normalize_formula_source("{a} = 1", {}, fields).error().display(),
              "invalid formula expression: LoneEquals { pos: 4 }");
    EXPECT_EQ(normalize_formula_source("{Nobody}", {}, fields).error().kind(),
              model::StorageErrorKind::InvalidFormulaExpression);
    // The trailing + does not parse. Names are still replaced by ids, but the chain stays as
    // written and no ids are collected.
    auto broken = normalize_formula_source("{Bee} ?? {Bee} +", {}, fields);
    EXPECT_EQ(broken->text, "{b} ?? {b} +");
    EXPECT_TRUE(broken->referenced_field_ids.empty());
}

TEST(FormulaSource, UnknownFieldIssue) {
    const std::vector<std::string> names{"Company", "Email", "Emails"};
    auto issue = unknown_field_issue("LOWER({compnay})", "compnay", names);
    EXPECT_STREQ(issue.code, "unknown_field");
    EXPECT_EQ(issue.message, "this table has no field 'compnay'");
    EXPECT_EQ(issue.hint, "Did you mean {Company}? Fields: {Company}, {Email}, {Emails}.");
    // The position is that of the opening brace, after the six characters of "LOWER(".
    EXPECT_EQ(issue.position, 6u);
    EXPECT_TRUE(
        unknown_field_issue("{x}", " EMAIL ", names).hint.starts_with("Did you mean {Email}?"));
    EXPECT_EQ(unknown_field_issue("1", "x", {}).hint, "Fields: .");
    EXPECT_EQ(unknown_field_issue("1", "x", {}).position, std::nullopt);
    std::vector<std::string> many;
    // Of 45 names the hint lists the first 40, F0 to F39, and counts the other 5.
    for (int i = 0; i < 45; ++i) many.push_back("F" + std::to_string(i));
    EXPECT_TRUE(unknown_field_issue("1", "zzzzzz", many).hint.ends_with("{F39}, and 5 more."));
}

}  // namespace
}  // namespace zevadev::formula
