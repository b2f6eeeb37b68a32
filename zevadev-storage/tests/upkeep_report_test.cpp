/*
 * Builds one workspace store and asks for the formula survey twice: first with no formula columns,
 * then with two, one of them damaged by SQL. The result is compared as a whole list, so the order
 * of the properties counts too.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "native_copy_fixture.hpp"
#include "tables/table_store_fixture.hpp"
#include "zevadev/formula/expr.hpp"
#include "zevadev/storage/maintenance_sweeps.hpp"

namespace zevadev::storage {
namespace {

using Properties = std::vector<std::pair<std::string, std::string>>;

TEST(UpkeepReport, FormulaSurveyCountsFormulasErrorsAndKinds) {
    zevadev::testing::TempDir dir;
    platform::SecretBytes key(32);
    auto store = open_workspace_database(dir.path() / "projects" / "w.sqlite3", key.view()).value();
    // Returns a bit mask of kinds. 2 | 8 is 10, and those two bits come out as kind_number and
    // kind_date. The first survey uses the same callback and reports them false, since there is no
    // formula to ask about.
    auto kinds = [](const formula::FormulaExpr&) -> std::uint8_t { return 2 | 8; };
    EXPECT_EQ(formula_survey_properties(store, kinds).value(),
              (Properties{{"formulas", "0"},
                          {"errors", "0"},
                          {"kind_boolean", "false"},
                          {"kind_number", "false"},
                          {"kind_text", "false"},
                          {"kind_date", "false"},
                          {"kind_any", "false"}}));

    // The two texts differ so that the SQL replace below can change one by its content.
    model::FormulaDefinition good, broken;
    good.expression = "1 + 1";
    broken.expression = "2 + 2";
    auto table = testing::make_table(
        store, "Sums",
        {model::Field{"field_good", "good", "Good", model::FieldType::formula(good)},
         model::Field{"field_broken", "broken", "Broken", model::FieldType::formula(broken)}});
    // A stored expression that no longer parses counts as an error.
    ASSERT_EQ(testing::exec_sql(store.connection(),
                                "UPDATE local_fields SET formula_json = replace(formula_json, "
                                "'2 + 2', '2 +'), field_type_json = replace(field_type_json, "
                                "'2 + 2', '2 +') WHERE id = 'field_broken'"),
              "");
    // The damaged formula still counts under formulas: 2 in total, 1 of them an error.
    EXPECT_EQ(formula_survey_properties(store, kinds).value(),
              (Properties{{"formulas", "2"},
                          {"errors", "1"},
                          {"kind_boolean", "false"},
                          {"kind_number", "true"},
                          {"kind_text", "false"},
                          {"kind_date", "true"},
                          {"kind_any", "false"}}));
}

}  // namespace
}  // namespace zevadev::storage
