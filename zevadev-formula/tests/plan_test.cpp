/*
 * Exercises evaluation of one record's formula fields. A plan is built once from the field list
 * and can then serve many records; evaluating a row writes computed values back into its cells.
 * Failures become #ERROR! text in the cell, so one bad formula does not stop the others.
 * Single-field calls return the error to the caller instead. Request counting lives in a context
 * passed by the caller.
 */
#include "zevadev/formula/plan.hpp"

#include <gtest/gtest.h>

#include "test_fields.hpp"
#include "zevadev/model/model/cell_override.hpp"

namespace zevadev::formula {
namespace {

using model::CellValue;
using model::FieldType;
using testing::field;
using testing::formula;

std::string shown(const RecordCells& cells, const std::string& id) {
    const auto it = cells.find(id);
    if (it == cells.end()) return "<none>";
    return formula_value_debug(it->second);
}

TEST(FormulaPlan, RowFormulasCyclesAndMissingFields) {
    const std::vector<model::Field> fields{
        field("price", FieldType::number()),
        field("tax", FieldType::number()),
        field("A", formula("{B} + 1")),
        field("B", formula("{A} + 1")),
        field("C", formula("{A} * 2")),
        field("D", formula("1")),
        field("E", formula("{gone}")),
        field("F", formula("1 +")),
        field("G", formula("{price} + {tax}")),
        field("H", formula("{G} * 2")),
        field("J", FieldType::json()),
        field("K", formula("JSON_LOOKUP({J}, \"/x\")")),
        field("L", formula("JSON_LOOKUP({J}, \"/x\") & \"!\"")),
        field("S", testing::select(false)),
        field("M", testing::select(true)),
        field("N", formula("{S} & \"/\" & {M}")),
    };
    const FormulaPlan plan = build_formula_plan(fields);
    EXPECT_TRUE(plan.entry("A")->in_cycle);
    // C is read by nobody in the loop, but it depends on A, which forms a cycle with B, so it can
    // never be computed and is marked as well.
    EXPECT_TRUE(plan.entry("C")->in_cycle);
    EXPECT_FALSE(plan.entry("D")->in_cycle);
    EXPECT_TRUE(plan.entry("K")->json_lookup);
    // The flag needs the lookup to be the entire formula; in L it is merely an operand of &.
    EXPECT_FALSE(plan.entry("L")->json_lookup);
    RecordCells cells{{"price", CellValue::number(10)},
                      {"J", CellValue::json(R"({"x":5})")},
                      {"S", CellValue::text("c1")},
                      {"M", CellValue::json(R"(["c2","gone","c1"])")}};
    evaluate_row_formulas(plan, cells);
    EXPECT_EQ(shown(cells, "A"), "Text(\"#ERROR!cycle\")");
    EXPECT_EQ(shown(cells, "C"), "Text(\"#ERROR!cycle\")");
    EXPECT_EQ(shown(cells, "D"), "Number(1.0)");
    EXPECT_EQ(shown(cells, "E"), "Text(\"#ERROR!missing:gone\")");
    EXPECT_EQ(shown(cells, "F"), "Text(\"#ERROR!unexpected end of expression at position 3\")");
    EXPECT_EQ(shown(cells, "G"), "Null");  // tax has no cell: blank, and blank + 10 is blank
    EXPECT_EQ(shown(cells, "K"), "Number(5.0)");
    EXPECT_EQ(shown(cells, "L"), "Text(\"5!\")");
    // Select cells store choice ids, and formulas see labels: c1 reads as Red. The multi-select
    // gives a JSON array in stored order, with the unknown id "gone" left out.
    EXPECT_EQ(shown(cells, "N"), "Text(\"Red/[\\\"Blue\\\",\\\"Red\\\"]\")");

    RecordCells only{{"price", CellValue::number(2)}, {"tax", CellValue::number(1)}};
    // Limiting the pass to H still computes G on the way, (2 + 1) * 2 = 6, but writes back nothing
    // except H, hence no cell for G below.
    evaluate_row_formulas(plan, only, std::vector<std::string>{"H"});
    EXPECT_EQ(shown(only, "H"), "Number(6.0)");
    EXPECT_EQ(shown(only, "G"), "<none>");

    // Despite the name, the walk goes towards the inputs: the result holds the requested field and
    // everything it reads, directly or through other formulas, in byte order. Asking for price
    // gives price alone, although G reads it.
    EXPECT_EQ(dependent_formula_fields(plan, std::vector<std::string>{"H"}),
              (std::vector<std::string>{"G", "H", "price", "tax"}));
    EXPECT_EQ(dependent_formula_fields(plan, std::vector<std::string>{"price"}),
              (std::vector<std::string>{"price"}));
}

// References are visited in byte order, so a formula reading several failing formulas always
// reports the same one.
TEST(FormulaPlan, FirstFailingReferenceIsStable) {
    const std::vector<model::Field> fields{
        field("z", formula("{gone_z}")), field("a", formula("{gone_a}")),
        field("m", formula("{gone_m} + 1")), field("top", formula("{z} + {m} + {a}"))};
    for (int i = 0; i < 3; ++i) {
        auto r = evaluate_formula_field(fields, RecordCells{}, "top");
        ASSERT_FALSE(r);
        // {z} stands first in the formula, yet a is visited before m and z, so its missing field
        // is the one reported.
        EXPECT_EQ(r.error().cell_text(), "#ERROR!missing:gone_a");
    }
}

TEST(FormulaPlan, BrokenJsonSourceAndEmptyPlan) {
    const std::vector<model::Field> fields{field("J", FieldType::json()),
                                           field("K", formula("JSON_LOOKUP({J}, \"/x\")"))};
    const FormulaPlan plan = build_formula_plan(fields);
    auto r =
        evaluate_formula_field_in_plan(plan, RecordCells{{"J", CellValue::json("{broken")}}, "K");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().cell_text(), "#ERROR!invalid JSON lookup source or path");
    // A missing source cell is blank and gives a blank result; malformed JSON, as above, is an
    // error.
    EXPECT_EQ(evaluate_formula_field_in_plan(plan, RecordCells{}, "K"), FormulaValue::null());

    const std::vector<model::Field> plain{field("a", FieldType::text())};
    RecordCells cells{{"a", CellValue::text("x")}};
    const RecordCells before = cells;
    evaluate_row_formulas(build_formula_plan(plain), cells);
    EXPECT_EQ(cells, before);
}

TEST(FormulaPlan, BudgetCountsEveryFieldRequest) {
    const std::vector<model::Field> fields{field("a", FieldType::number()),
                                           field("f", formula("{a} + 1"))};
    const FormulaPlan plan = build_formula_plan(fields);
    const RecordCells cells{{"a", CellValue::number(1)}};
    // The context carries the step count from call to call, so all requests in this test draw on
    // one budget.
    RowEvalContext context;
    // Even a plain stored field costs a step each time, and asking again for the same one is not
    // free. These 99,999 requests plus the next use up the 100,000, so f is refused although its
    // formula is trivial.
    for (int i = 0; i < 99'999; ++i) ASSERT_TRUE(formula_field_value(plan, cells, "a", context));
    EXPECT_TRUE(formula_field_value(plan, cells, "a", context));  // the 100,000th
    auto refused = formula_field_value(plan, cells, "f", context);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().cell_text(), "#ERROR!row formula budget exceeded after 100000 steps");
}

// An override wrapper stays in force while its recorded source still equals the computed value,
// and computing the row never reads a cell this very pass has already replaced.
TEST(FormulaPlan, OverridesAreReadFromTheRecordAsHandedIn) {
    const std::vector<model::Field> fields{field("a", FieldType::number()),
                                           field("f", formula("{a} + 1")),
                                           field("g", formula("{f} * 10"))};
    const FormulaPlan plan = build_formula_plan(fields);
    // The first argument is the value to show, the second the computed value it was recorded
    // against. With a = 1, f computes 1 + 1 = 2, which matches, so 100 stands.
    auto wrapper = model::make_cell_override(CellValue::number(100), CellValue::number(2));
    ASSERT_TRUE(wrapper);
    RecordCells cells{{"a", CellValue::number(1)}, {"f", *wrapper}};
    const RecordCells original = cells;
    evaluate_row_formulas(plan, cells);
    EXPECT_EQ(shown(cells, "f"), "Number(100.0)");
    // g builds on the overridden value, 100 * 10, not on the computed 2.
    EXPECT_EQ(shown(cells, "g"), "Number(1000.0)");
    // Recomputing from the same input gives the same row.
    RecordCells again = original;
    evaluate_row_formulas(plan, again, std::vector<std::string>{"g"});
    EXPECT_EQ(shown(again, "g"), "Number(1000.0)");
    // f was not requested, so its cell must still hold the wrapper. Replacing it with a plain 100
    // would lose the recorded source and with it the means to notice a stale override.
    EXPECT_EQ(again.at("f"), original.at("f"));
    // A stale override (the source changed) gives way to the computed value.
    RecordCells stale = original;
    // f now computes 5 + 1 = 6, which differs from the recorded 2.
    stale["a"] = CellValue::number(5);
    evaluate_row_formulas(plan, stale);
    EXPECT_EQ(shown(stale, "f"), "Number(6.0)");
}

}  // namespace
}  // namespace zevadev::formula
