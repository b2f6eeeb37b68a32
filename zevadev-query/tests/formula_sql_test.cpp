/*
 * Checks formula fields by running their SQL on three records of a test database. query_value_sql
 * turns a field into a fragment with bound parameters, and the filter and view compilers accept
 * the same formula fields in conditions and sort keys. The fixture registers the formula SQL
 * functions on the connection before it adds records. Results are compared as text, with NULL for
 * a missing value.
 */
#include "zevadev/query/formula_sql.hpp"

#include <gtest/gtest.h>

#include "test_db.hpp"
#include "zevadev/formula/sql.hpp"
#include "zevadev/query/filter.hpp"
#include "zevadev/query/view_query.hpp"

namespace zevadev::query {
namespace {

using model::Field;
using model::FieldType;

// One id fills the first three members of the field, so the names in braces match the ids used for
// lookup. The refs are stored as given and not derived from the expression.
Field formula_field(std::string id, std::string expression, std::vector<std::string> refs,
                    std::optional<model::FormulaResultType> result = std::nullopt) {
    model::FormulaDefinition d;
    d.expression = std::move(expression);
    d.referenced_field_ids = std::move(refs);
    d.result_type = result;
    return {id, id, id, FieldType::formula(d)};
}

// The formula a builds on b, which builds on c. The fields self, x and y form cycles, and broken
// lacks its right operand. The whole list goes into each query, so bad formulas must not disturb
// the good ones.
std::vector<Field> fields() {
    return {
        {"c", "c", "C", FieldType::number()},
        {"j", "j", "J", FieldType::json()},
        {"t", "t", "T", FieldType::text()},
        formula_field("b", "{c} * 2", {"c"}),
        formula_field("a", "{b} + 1", {"b"}),
        formula_field("twice", "{b} + {b}", {"b"}),
        formula_field("greet", "{t} & \"!\"", {"t"}),
        formula_field("lookup", "JSON_LOOKUP({j}, \"/n\")", {"j"},
                      model::FormulaResultType::Number),
        formula_field("self", "{self} + 1", {"self"}),
        formula_field("x", "{y} + 1", {"y"}),
        formula_field("y", "{x} + 1", {"x"}),
        formula_field("broken", "{c} +", {"c"}),
    };
}

class FormulaQueries : public ::testing::Test {
protected:
    void SetUp() override {
        // SQLite keeps such functions per connection, so they are registered on the handle that
        // later runs the queries.
        ASSERT_EQ(formula::register_formula_sql_functions(db.handle()), SQLITE_OK);
        // The j cell is a string that itself holds JSON. Its n is the number 5 in r1 and the
        // string "5" in r2; r3 has neither c nor j.
        db.add_record("r1", 0, R"({"c":3,"t":"hi","j":"{\"n\":5}"})");
        db.add_record("r2", 1, R"({"c":10,"t":"yo","j":"{\"n\":\"5\"}"})");
        db.add_record("r3", 2, R"({"t":"zz"})");
    }

    std::vector<std::string> values(const std::string& id) {
        const auto fs = fields();
        auto v = query_value_sql(*find_field(fs, id), fs);
        EXPECT_TRUE(v.has_value()) << v.error().debug();
        // ASSERT cannot be used in a function that returns a value, so a failure is recorded above
        // and an empty list returned here.
        if (!v) return {};
        SqlFragment sql = sql_format(
            "SELECT {} FROM local_records r " + std::string(kCellJoin) + " ORDER BY r.position",
            {&*v});
        return db.column(sql);
    }

    testing::TestDb db;
};

// With c = 3, b is 6, a is 7 and twice is 12; with c = 10 they are 20, 21 and 40. The lookup wants
// a number, so the string "5" gives NULL.
TEST_F(FormulaQueries, FormulasOverFormulasInlineIntoOneExpression) {
    EXPECT_EQ(values("a"), (std::vector<std::string>{"7.0", "21.0", "NULL"}));
    EXPECT_EQ(values("twice"), (std::vector<std::string>{"12.0", "40.0", "NULL"}));
    EXPECT_EQ(values("lookup"), (std::vector<std::string>{"5.0", "NULL", "NULL"}));
    const auto fs = fields();
    auto a = query_value_sql(*find_field(fs, "a"), fs);
    ASSERT_TRUE(a.has_value());
    // The parameters show the inlining: the SQL for a carries the path of c, two formulas down,
    // and the literal 1 of its own expression.
    EXPECT_NE(std::find(a->params.begin(), a->params.end(), SqlParam{SqlText{"$.\"c\""}}),
              a->params.end());
    EXPECT_NE(std::find(a->params.begin(), a->params.end(), SqlParam{SqlReal{1}}), a->params.end());
}

TEST_F(FormulaQueries, CyclesAndBrokenFormulasAreRefused) {
    const auto fs = fields();
    for (const char* id : {"self", "x"}) {
        auto r = query_value_sql(*find_field(fs, id), fs);
        ASSERT_FALSE(r.has_value()) << id;
        EXPECT_EQ(r.error().label(), "formula cycle") << id;
    }
    auto broken = query_value_sql(*find_field(fs, "broken"), fs);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().label(), "formula expression");
}

TEST_F(FormulaQueries, FilterAndSortOnFormulaFields) {
    const auto fs = fields();
    // The values of a are 7, 21 and NULL, so a filter above 10 leaves r2 alone.
    FilterSpec spec;
    spec.root.conditions.push_back({"a", FilterOperator::Gt, {FilterValue::Number{10}}, {}});
    auto clause = compile_filter_clause(spec, fs, {});
    ASSERT_TRUE(clause.has_value()) << clause.error().debug();
    SqlFragment sql("SELECT r.id FROM local_records r " + clause->join + " WHERE ");
    sql.append(clause->filter);
    EXPECT_EQ(db.column(sql), std::vector<std::string>{"r2"});

    // The stored text gives "hi!", so a match on "HI!" shows that case is ignored.
    FilterSpec text;
    text.root.conditions.push_back({"greet", FilterOperator::Is, {FilterValue::Text{"HI!"}}, {}});
    auto text_clause = compile_filter_clause(text, fs, {});
    ASSERT_TRUE(text_clause.has_value()) << text_clause.error().debug();
    SqlFragment text_sql("SELECT r.id FROM local_records r " + text_clause->join + " WHERE ");
    text_sql.append(text_clause->filter);
    EXPECT_EQ(db.column(text_sql), std::vector<std::string>{"r1"});

    const std::vector<SortKey> keys = {{"a", {}, SortDirection::Descending}};
    auto q = compile_view_query({}, keys, fs, {});
    ASSERT_TRUE(q.has_value()) << q.error().debug();
    // The order text may hold placeholders, so its parameters have to travel with it. Descending
    // gives 21, then 7, then the record without a value.
    SqlFragment ordered("SELECT r.id FROM local_records r " + q->join + " ORDER BY " + q->order_by,
                        q->order_params);
    EXPECT_EQ(db.column(ordered), (std::vector<std::string>{"r2", "r1", "r3"}));
}

}  // namespace
}  // namespace zevadev::query
