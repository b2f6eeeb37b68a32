/*
 * Tests creating, updating and reformatting formula columns on a table whose formulas form a
 * chain: field_b reads field_a, which reads field_amount. The chain is what lets an update close a
 * loop, either directly or through another formula. Definitions are read back from the database
 * through load_table_fields, because the fixture's table is filled once in SetUp and does not
 * follow later commands. Refused calls are checked by their error and by what must stay the same,
 * such as the commit count or the old expression.
 */
#include "zevadev/storage/tables/formula_columns.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"

namespace zevadev::storage {
namespace {

using model::FieldType;
using model::FormulaResultType;
using model::StorageError;
using testing::one;

// The expression and the reference list are built from the same id because the two must agree; a
// mismatch is an error on creation. No result type is set here.
model::FormulaDefinition reading(const std::string& field_id) {
    model::FormulaDefinition d;
    d.expression = "{" + field_id + "} + 1";
    d.referenced_field_ids = {field_id};
    return d;
}

// Name, Amount, A = Amount + 1, B = A + 1.
class FormulaColumns : public ::testing::Test {
public:
    void SetUp() override {
        table = testing::make_table(
            s.store(), "T",
            {Field{"field_amount", "amount", "Amount", FieldType::number()},
             Field{"field_a", "a", "A", FieldType::formula(reading("field_amount"))},
             Field{"field_b", "b", "B", FieldType::formula(reading("field_a"))}});
    }
    // Loads the fields anew on each call, so it sees the latest command. An unknown id fails the
    // test and yields an empty definition, which lets the caller run on.
    model::FormulaDefinition stored(const std::string& id) {
        const auto fields = load_table_fields(s.db(), table.id).value();
        for (const auto& f : fields) {
            if (f.id == id) return f.field_type.formula_definition();
        }
        ADD_FAILURE() << "no field " << id;
        return {};
    }
    testing::EncryptedStore s;
    TableDefinition table;
};

TEST_F(FormulaColumns, CreateAppendsASettledFormula) {
    auto created = create_formula_column(s.store(), table.id, "Double", "{field_amount} * 2",
                                         {"field_amount"}, 0);
    ASSERT_TRUE(created) << created.error();
    s.reopen();
    auto fields = load_table_fields(s.db(), table.id).value();
    // Name, Amount, A and B take indexes 0 to 3, so the new column is appended at index 4.
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[4].id, created->field_id);
    EXPECT_EQ(fields[4].label, "Double");
    // Kind 0 makes the command settle the result type itself: a number times 2 is a Number.
    EXPECT_EQ(fields[4].field_type.formula_definition().result_type, FormulaResultType::Number);
    EXPECT_EQ(one(s.db(),
                  "SELECT message || '|' || json_extract(summary_json, '$.note') FROM "
                  "commits WHERE id = '" +
                      created->commit_id + "'"),
              "Create formula column|Double|formula");

    // Two things differ from the first creation. The label "double" clashes with "Double" although
    // the case differs, so it becomes "double 2", and kStoredAutomatic leaves the result type
    // unset.
    auto automatic = create_formula_column(s.store(), table.id, "double", "{field_amount} * 2",
                                           {"field_amount"}, kStoredAutomatic);
    ASSERT_TRUE(automatic) << automatic.error();
    EXPECT_EQ(stored(automatic->field_id).result_type, std::nullopt);
    EXPECT_EQ(
        one(s.db(), "SELECT label FROM local_fields WHERE id = '" + automatic->field_id + "'"),
        "double 2");
}

TEST_F(FormulaColumns, RefusedCreations) {
    // Taken before the attempts and compared at the end, so commits made while setting up the
    // table do not matter.
    const std::string commits = one(s.db(), "SELECT count(*) FROM commits");
    struct Case {
        const char* name;
        std::string label, expression;
        std::vector<std::string> refs;
        StoredKind kind;
        StorageError error;
    };
    // The first case also carries an unparsable expression, yet the label error is returned, which
    // fixes the order of the checks. The third has matching references and parses, so only the
    // declared text type is at odds with its number result.
    const Case cases[] = {
        {"label of 81 bytes",
         std::string(81, 'x'),
         "(",
         {},
         0,
         StorageError::invalid_value("field label")},
        {"references that do not match",
         "X",
         "{field_amount} + 1",
         {},
         0,
         StorageError::invalid_value("formula references")},
        {"text declared over a number",
         "X",
         "{field_amount} + 1",
         {"field_amount"},
         kStoredText,
         StorageError::invalid_value("formula result type")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(create_formula_column(s.store(), table.id, c.label, c.expression, c.refs, c.kind)
                      .error(),
                  c.error);
    }
    // Kept out of the table above because only the kind of this error is compared, not its
    // message.
    auto unparsable = create_formula_column(s.store(), table.id, "X", "(", {}, 0);
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().kind(), model::StorageErrorKind::InvalidFormulaExpression);
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM commits"), commits);
}

TEST_F(FormulaColumns, AFormulaThatWouldReadItselfIsRefused) {
    struct Case {
        const char* name;
        std::string expression;
        std::vector<std::string> refs;
        std::string reason;
    };
    // The reason starts and ends with the column being updated and gives labels, not ids. Pointing
    // A at B, which already reads A, yields A, B, A; pointing A at itself yields A, A.
    const Case cases[] = {
        {"through another formula",
         "{field_b} + 1",
         {"field_b"},
         "the formula would read itself: {A} -> {B} -> {A}"},
        {"directly", "{field_a} + 1", {"field_a"}, "the formula would read itself: {A} -> {A}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused =
            update_formula_column(s.store(), table.id, "field_a", c.expression, c.refs, 0);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), StorageError::invalid_formula_expression(c.reason));
    }
    EXPECT_EQ(stored("field_a").expression, "{field_amount} + 1");

    // Cutting B loose from A closes no loop and is accepted. Its position stays 3, counted from
    // zero after Name, Amount and A.
    auto updated = update_formula_column(s.store(), table.id, "field_b", "{field_amount} * 3",
                                         {"field_amount"}, 0);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(stored("field_b").expression, "{field_amount} * 3");
    EXPECT_EQ(one(s.db(), "SELECT position FROM local_fields WHERE id = 'field_b'"), "3");
}

TEST_F(FormulaColumns, FormattingKeepsTheExpressionAndItsResultType) {
    // SetUp stored this formula without a result type. This update settles it as Number, so the
    // check further down shows that formatting did not clear it.
    ASSERT_TRUE(update_formula_column(s.store(), table.id, "field_a", "{field_amount} + 2",
                                      {"field_amount"}, 0));
    model::NumberFormat euro;
    euro.currency = "EUR";
    auto formatted =
        format_formula_column(s.store(), table.id, "field_a", model::FormulaFormat{euro});
    ASSERT_TRUE(formatted) << formatted.error();
    const auto definition = stored("field_a");
    EXPECT_EQ(definition.expression, "{field_amount} + 2");
    EXPECT_EQ(definition.referenced_field_ids, (std::vector<std::string>{"field_amount"}));
    EXPECT_EQ(definition.result_type, FormulaResultType::Number);
    // Stops the test before the next line reads through a format that is absent or is not a number
    // format.
    ASSERT_TRUE(definition.format && definition.format->if_number());
    EXPECT_EQ(definition.format->if_number()->currency, "EUR");

    EXPECT_EQ(format_formula_column(s.store(), table.id, "field_amount", std::nullopt).error(),
              StorageError::invalid_value("formula field"));
    // The same column took an update at the top of this test; once a kit is attached to it, an
    // update with matching references is refused.
    testing::attach_kit(s.db(), s.store().workspace_id(), table.id, "field_a", "Outreach");
    auto kit = update_formula_column(s.store(), table.id, "field_a", "{field_amount}",
                                     {"field_amount"}, 0);
    ASSERT_FALSE(kit);
    EXPECT_EQ(kit.error().kind(), model::StorageErrorKind::Kit);
}

}  // namespace
}  // namespace zevadev::storage
