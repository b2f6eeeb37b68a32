/*
 * Tests how enrichment columns are ordered before a run and how a row's run condition is decided.
 * Dependencies are followed through formula fields, so a column can wait for another one that it
 * never names. The condition tests feed cells straight to the evaluator and expect one of three
 * outcomes.
 */
#include "zevadev/formula/compute.hpp"

#include <gtest/gtest.h>

#include "test_fields.hpp"

namespace zevadev::formula {
namespace {

using model::CellValue;
using model::FieldType;
using testing::field;
using testing::formula;

model::FieldType enrichment(std::vector<std::pair<std::string, model::InputBinding>> inputs,
                            std::optional<std::string> condition = std::nullopt) {
    model::EnrichmentConfig c;
    c.provider_id = "p";
    c.method_id = "m";
    // The bindings can be moved out because the vector was taken by value.
    for (auto& [k, v] : inputs) c.input_map.emplace(k, std::move(v));
    if (condition) c.run_condition = model::RecordPredicate{*condition, {}, {}};
    return FieldType::enrichment(std::move(c));
}

using B = model::InputBinding;

TEST(EnrichmentRuns, DependenciesUpstreamAndOrder) {
    const std::vector<model::Field> fields{
        field("name", FieldType::text()),
        field("B", enrichment({{"q", B::field_id("name")}})),
        field("F", formula("{B} & \"!\"")),
        field("C", enrichment({{"q", B::field_id("F")}}, "ISBLANK({C})")),
        field("X", enrichment({{"q", B::template_text("{name!} {F}")}})),
        field("Y", enrichment({{"q", B::field_id("Z")}})),
        field("Z", enrichment({{"q", B::field_id("Y")}})),
    };
    // C reads the formula F, which reads B, so both are dependencies. Plain fields such as name
    // are left out, and so is C itself although its own condition mentions it; otherwise it would
    // be a cycle.
    EXPECT_EQ(enrichment_run_dependencies(fields, "C"), (std::set<std::string>{"B", "F"}));
    EXPECT_EQ(enrichment_run_dependencies(fields, "name"), std::set<std::string>{});
    EXPECT_EQ(upstream_enrichment_columns(fields, "C"), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(upstream_enrichment_columns(fields, "nope"), (std::vector<std::string>{"nope"}));

    const std::string request[] = {"C", "X", "B", "C", "ghost"};
    // B moves ahead of C, the repeated C is dropped, and the unknown "ghost" is kept as a step. In
    // depends_on the formula F is replaced by the enrichment behind it, B.
    auto order = plan_enrichment_run_order(fields, request);
    ASSERT_TRUE(order);
    std::vector<std::string> ids;
    for (const RunOrderStep& s : *order) ids.push_back(s.column_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"B", "C", "X", "ghost"}));
    EXPECT_EQ((*order)[1].depends_on, (std::vector<std::string>{"B"}));
    EXPECT_EQ((*order)[2].depends_on, (std::vector<std::string>{"B"}));

    const std::string cycle[] = {"Y", "Z"};
    EXPECT_EQ(plan_enrichment_run_order(fields, cycle).error().display(),
              "invalid run dependency cycle");
    // Y still reads Z, but Z was not requested, so there is no cycle within this run.
    const std::string alone[] = {"Y"};
    EXPECT_TRUE(plan_enrichment_run_order(fields, alone));
    EXPECT_TRUE(plan_enrichment_run_order(fields, {})->empty());

    const FormulaPlan plan = build_formula_plan(fields);
    // The template of X also mentions F, yet only the reference marked with "!" is reported. C is
    // bound to F directly and resolves to B.
    EXPECT_EQ(stored_input_field_ids(fields[4].field_type.enrichment_config(), plan),
              (std::vector<std::string>{"name"}));
    EXPECT_EQ(stored_input_field_ids(fields[3].field_type.enrichment_config(), plan),
              (std::vector<std::string>{"B"}));
}

TEST(RunConditions, Outcomes) {
    const std::vector<model::Field> fields{
        field("Score", FieldType::number()), field("Flag", FieldType::boolean()),
        field("T", FieldType::text()), field("Double", formula("{Score} * 2"))};
    struct Case {
        const char* condition;
        RecordCells cells;
        RowConditionOutcome expected;
    };
    using O = RowConditionOutcome;
    // A missing cell makes the condition NotMet, not Undecided. Undecided covers results that are
    // not boolean, unknown fields, and parse or evaluation errors. Double is computed afresh:
    // Score 5 gives 10, which is above 8, although the stored cell says 0.
    const Case cases[] = {
        {"{Score} > 3", {{"Score", CellValue::number(5)}}, O::Met},
        {"{Score} > 3", {{"Score", CellValue::number(2)}}, O::NotMet},
        {"{Score} > 3", {}, O::NotMet},
        {"{Flag}", {{"Flag", CellValue::boolean(false)}}, O::NotMet},
        {"{Flag}", {}, O::NotMet},
        {"{T}", {{"T", CellValue::text("x")}}, O::Undecided},
        {"{Score} + 1", {{"Score", CellValue::number(1)}}, O::Undecided},
        {"{Gone} > 1", {{"Gone", CellValue::number(5)}}, O::Undecided},
        {"{Double} > 8",
         {{"Score", CellValue::number(5)}, {"Double", CellValue::number(0)}},
         O::Met},
        {"{Score} >", {}, O::Undecided},
        {"{T} + 1 > 0", {{"T", CellValue::text("x")}}, O::Undecided},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluate_row_condition(c.condition, fields, c.cells), c.expected) << c.condition;
}

}  // namespace
}  // namespace zevadev::formula
