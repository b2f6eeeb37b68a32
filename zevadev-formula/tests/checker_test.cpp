/*
 * Pins down what the formula checker answers for a text in Sql and in Grid mode, and which formula
 * definitions and reference graphs are accepted. A shared set of fields feeds the checker tests: a
 * text is checked against it, and the resulting type or error is turned into one string that a
 * table row can state. The definition tests need no fields, since they compare the expression, its
 * declared references and its display format with each other. Error wording is compared literally,
 * so changing a message in the checker means changing the rows here.
 */
#include "zevadev/formula/checker.hpp"

#include <gtest/gtest.h>

#include "test_fields.hpp"
#include "zevadev/formula/definition.hpp"

namespace zevadev::formula {
namespace {

using model::FieldType;
using model::FormulaResultType;
using testing::field;
using testing::formula;

// Order matters: FieldQuestions picks entries by position, so fields[10] must stay price,
// fields[15] double and fields[16] when. Append new fields at the end. Some entries are wrong on
// purpose: loop_a and loop_b refer to each other, and as_text declares Text over an expression
// that yields a number.
std::vector<model::Field> table() {
    return {
        field("amount", FieldType::number()),
        field("name", FieldType::text()),
        field("first", FieldType::text()),
        field("status", FieldType::text()),
        field("ok", FieldType::boolean()),
        field("created", FieldType::date()),
        field("due", testing::date_time()),
        field("tags", testing::select(true)),
        field("payload", FieldType::json()),
        field("unit", FieldType::text()),
        field("price", formula("JSON_LOOKUP({payload}, \"/price\")", FormulaResultType::Number)),
        field("flagged", formula("JSON_LOOKUP({payload}, \"/flag\")", FormulaResultType::Boolean)),
        field("as_text", formula("{amount} + 1", FormulaResultType::Text)),
        field("loop_a", formula("{loop_b} + 1")),
        field("loop_b", formula("{loop_a} + 1")),
        field("double", formula("{amount} * 2", FormulaResultType::Number)),
        field("when", formula("DATEADD({created}, 1, \"days\")")),
    };
}

std::string checked(std::string_view text, CheckMode mode) {
    const auto fields = table();
    auto t = check_formula_text(text, fields, 0, mode);
    if (!t) return t.error().display();
    // Indexed by the numeric value of the FormulaType, so the names must stand in the order of its
    // enumerators; a reordered or extended enum needs the same change here.
    static const char* names[] = {"Number", "Boolean", "Text", "Date", "DateTime", "Blank"};
    return names[static_cast<int>(*t)];
}

TEST(FormulaChecker, BothModes) {
    struct Case {
        const char* text;
        const char* sql;
        const char* grid;
    };
    // In these rows a text that has a type in Sql mode has the same type in Grid mode, while Grid
    // also takes texts that Sql refuses. For example, IF({amount}, 1, 2) fails in Sql because the
    // condition is a number, yet is a Number in Grid. Grid does not resolve the field inside
    // LEFT({missing}, 2) and answers Text, whereas a bare {missing} fails in both modes. An &
    // between two numbers stays a Number, but a number joined to a text is an error.
    const Case cases[] = {
        {"{amount} * 2", "Number", "Number"},
        {"{name} & \"x\"", "Text", "Text"},
        {"{amount} & 2", "Number", "Number"},
        {"{amount} & \"x\"", "invalid formula operand types", "invalid formula operand types"},
        {"{status} == \"\"", "invalid formula literal", "Boolean"},
        {"{first} & \"\"", "Text", "Text"},
        {"{created} > {due}", "Boolean", "Boolean"},
        {"{created} + 1", "invalid formula operand types", "invalid formula operand types"},
        {"IF({amount}, 1, 2)", "invalid formula condition", "Number"},
        {"IF({ok}, 1, \"a\")", "invalid formula branches", "invalid formula branches"},
        {"IF({ok}, BLANK(), 1)", "invalid formula function", "Number"},
        {"YEAR({created})", "Number", "Number"},
        {"YEAR({due})", "invalid formula argument types", "Number"},
        {"PERIOD({created}, \"Month\")", "Text", "Text"},
        {"PERIOD({created}, \"fortnight\")", "invalid formula period", "Text"},
        {"PERIOD({created}, {unit})", "invalid formula period", "Text"},
        {"COALESCE({amount}, {amount})", "Number", "Number"},
        {"COALESCE({name}, {first})", "invalid formula argument types", "Text"},
        {"UPPER({name})", "Text", "Text"},
        {"LEFT({name}, 2)", "invalid formula function", "Text"},
        {"LEFT({missing}, 2)", "invalid formula function", "Text"},
        {"{missing}", "invalid field", "invalid field"},
        {"{tags}", "invalid formula ref", "invalid formula ref"},
        {"DATEADD({created}, 1, \"months\")", "invalid formula function", "Date"},
        {"DATEADD({due}, 1, \"months\")", "invalid formula function", "DateTime"},
        {"DATEADD({created}, 1, \"Hours\")", "invalid formula function", "DateTime"},
        {"DATEADD({created}, 1, {unit})", "invalid formula function", "DateTime"},
        {"SWITCH({name}, \"a\", 1, \"b\", 2)", "invalid formula function", "Number"},
        {"SWITCH({name}, \"a\", 1, \"b\", \"two\")", "invalid formula function",
         "invalid formula argument types"},
        {"SWITCH({name}, \"a\", 1, \"x\")", "invalid formula function",
         "invalid formula argument types"},
        {"{loop_a}", "invalid formula depth", "invalid formula depth"},
        {"{as_text}", "invalid formula result type", "invalid formula result type"},
        {"{price} * 2", "Number", "Number"},
        {"{flagged}", "invalid filter field", "invalid filter field"},
        {"{double} + {when} ", "invalid formula function", "invalid formula operand types"},
        {"NOW()", "invalid formula function", "DateTime"},
        {"EMPTY_IF({amount}, \"0\")", "invalid formula function", "Number"},
        {"1 +", "invalid formula expression", "invalid formula expression"},
    };
    for (const Case& c : cases) {
        // The same text goes through both modes, so a change meant for one of them shows up if it
        // leaks into the other.
        EXPECT_EQ(checked(c.text, CheckMode::Sql), c.sql) << c.text;
        EXPECT_EQ(checked(c.text, CheckMode::Grid), c.grid) << c.text;
    }
}

TEST(FormulaChecker, FieldQuestions) {
    const auto fields = table();
    // A plain date field counts as numeric, but the formula field "when", which yields a date,
    // does not. An unknown id gives false rather than an error.
    EXPECT_TRUE(is_numeric_field(fields, "created"));
    EXPECT_TRUE(is_numeric_field(fields, "amount"));
    EXPECT_TRUE(is_numeric_field(fields, "double"));
    EXPECT_FALSE(is_numeric_field(fields, "when"));
    EXPECT_FALSE(is_numeric_field(fields, "name"));
    EXPECT_FALSE(is_numeric_field(fields, "nope"));
    // The lookup is split into its source column, its path and a value type taken from the
    // declared result type: Number here becomes FieldType::number().
    auto col = check_json_lookup_field(fields[10], fields);
    ASSERT_TRUE(col);
    EXPECT_EQ(col->path, "/price");
    EXPECT_EQ(col->source_field->id, "payload");
    EXPECT_EQ(col->value_type, FieldType::number());
    EXPECT_EQ(formula_field_result_type(fields[10], fields), FormulaType::Number);
    EXPECT_EQ(formula_field_result_type(fields[0], fields).error().display(),
              "invalid formula field");
    // DATEADD is refused here with the same error that Sql mode gives, although Grid mode accepts
    // it.
    EXPECT_EQ(formula_field_value_type(fields[16], fields).error().display(),
              "invalid formula function");
    EXPECT_EQ(formula_field_value_class(fields[15], fields), FormulaType::Number);
}

// 64 references per formula over a chain of formula fields: each field is checked once per
// depth, not once per path, so this finishes at once instead of after 64^6 steps.
TEST(FormulaChecker, ReferencedFormulasAreCheckedOncePerDepth) {
    // Builds f0 to f5, where f0 sums 64 references to base and every later field sums 64
    // references to the one before it. No time is measured: if the checker lost its memory of
    // fields already checked, the test would seem to hang instead of failing an assertion.
    std::vector<model::Field> fields{field("base", FieldType::number())};
    std::string previous = "base";
    for (int level = 0; level < 6; ++level) {
        std::string text = "SUM(";
        for (int i = 0; i < 64; ++i) text += (i ? ", {" : "{") + previous + "}";
        text += ")";
        const std::string id = "f" + std::to_string(level);
        fields.push_back(field(id, formula(text)));
        previous = id;
    }
    EXPECT_EQ(check_formula_text("{f5}", fields, 0, CheckMode::Sql), FormulaType::Number);
    EXPECT_EQ(check_formula_text("{f5}", fields, 0, CheckMode::Grid), FormulaType::Number);
}

TEST(FormulaDefinitions, Validation) {
    auto def = [](std::string expr, std::vector<std::string> refs, std::uint32_t version = 1) {
        model::FormulaDefinition d;
        d.expression = std::move(expr);
        d.referenced_field_ids = std::move(refs);
        d.language_version = version;
        return d;
    };
    // Folds success into "ok" so that accepted and refused definitions can be compared the same
    // way.
    auto err = [](const model::FormulaDefinition& d) {
        auto r = validate_formula_definition(d);
        return r ? std::string("ok") : r.error().display();
    };
    EXPECT_EQ(err(def("{a}", {"a"}, 2)), "invalid formula language_version");
    // Compares just the start, because the message goes on after the position. Position 3 is the
    // end of the three-character text, where an operand was expected.
    EXPECT_TRUE(
        err(def("1 +", {}))
            .starts_with(
                "invalid formula expression: unexpected end of expression at position 3. "));
    // Declared references are compared with the used ones as sets: order and repeats are ignored,
    // but leaving out b or adding an unused c is an error.
    EXPECT_EQ(err(def("{a} + {a} + {b}", {"b", "a"})), "ok");
    EXPECT_EQ(err(def("{a} + {a} + {b}", {"a", "b", "a"})), "ok");
    EXPECT_EQ(err(def("{a} + {a} + {b}", {"a"})), "invalid formula references");
    EXPECT_EQ(err(def("{a} + {a} + {b}", {"a", "b", "c"})), "invalid formula references");
    EXPECT_EQ(err(def("1", {})), "ok");
    struct Currency {
        const char* currency;
        std::optional<std::uint8_t> decimals;
        const char* expected;
    };
    // Each row changes the currency text or the decimals and leaves the expression valid, so an
    // error can come from the format alone. Eight decimals pass and nine fail; leaving them unset
    // is allowed, while an empty currency is not.
    const Currency currencies[] = {
        {"\xE2\x82\xAC", std::nullopt, "ok"},
        {"US$1", std::nullopt, "invalid number format"},
        {"ABCDEFGHI", std::nullopt, "invalid number format"},
        {"", std::nullopt, "invalid number format"},
        {"$", 8, "ok"},
        {"$", 9, "invalid number format"},
    };
    for (const Currency& c : currencies) {
        auto d = def("1", {});
        model::NumberFormat n;
        n.currency = c.currency;
        n.decimals = c.decimals;
        d.format = model::FormulaFormat{n};
        EXPECT_EQ(err(d), c.expected) << c.currency;
    }
    // The expression is the number 1, yet a date format with a known zone passes: validation
    // checks the zone name and does not match the format to the expression's type.
    for (const auto& [zone, expected] :
         {std::pair{"Europe/Paris", "ok"}, std::pair{"Mars/Base", "invalid time zone"}}) {
        auto d = def("1", {});
        model::DateOptions o;
        o.time_zone = zone;
        d.format = model::FormulaFormat{o};
        EXPECT_EQ(err(d), expected);
    }
    // A text that does not parse yields no references at all, not even the {a} read before the
    // error.
    EXPECT_TRUE(formula_text_field_refs("{a} &").empty());
    EXPECT_EQ(formula_text_field_refs("IF({x}, {y}, 1)"), (std::set<std::string>{"x", "y"}));
}

TEST(FormulaDefinitions, Cycles) {
    // The graph holds references already in place, and the candidate's own are passed separately,
    // so A need not be in it. With B referring to A, giving A a reference to B closes the loop A,
    // B; the path starts at the candidate and does not repeat it at the end. C has no entry, which
    // ends the walk without a cycle.
    const FormulaRefGraph graph{{"B", {"A"}}};
    EXPECT_EQ(find_formula_cycle("A", {"B"}, graph)->second, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(find_formula_cycle("A", {"A"}, graph)->second, (std::vector<std::string>{"A"}));
    EXPECT_FALSE(find_formula_cycle("A", {"B"}, FormulaRefGraph{{"B", {"C"}}}));
    EXPECT_EQ(graph.at("B"), (std::set<std::string>{"A"}));
}

}  // namespace
}  // namespace zevadev::formula
