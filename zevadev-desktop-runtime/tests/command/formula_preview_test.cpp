/*
 * Runs the formula preview against a small seeded table and checks what comes back for good
 * formulas, faulty formulas and faulty requests. SetUp creates the fields and three records, and
 * the preview helper then reads them through the query store it opened. Results come in layers: a
 * refused request is a StorageError, a formula that cannot be used is a preview with a diagnostic
 * and no rows, and a formula that fails on one record puts the diagnostic in that row's outcome.
 * The final test needs no table and pins how single values are written as text.
 */
#include "zevadev/desktop_runtime/command/formula_preview.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "table/table_test_store.hpp"
#include "zevadev/formula/time_context.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/regional_settings_store.hpp"

namespace zevadev::desktop_runtime {
namespace {

using formula::FormulaValue;
using model::Field;
using model::FieldType;
using model::StorageError;

class FormulaPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        model::FormulaDefinition broken;
        broken.expression = "{fld_word} + 1";  // text plus number fails on every row
        broken.referenced_field_ids = {"fld_word"};
        db.create({Field{"fld_score", "score", "Score", FieldType::number()},
                   Field{"fld_word", "word", "Word", FieldType::text()},
                   Field{"fld_broken", "broken", "Broken", FieldType::formula(broken)}});
        // The seed below stores the names under this id, and the row labels are read back from
        // them.
        name = db.field_id(0);
        // Record 2 has no name, so its label falls back to its id.
        db.add_records(3, "json_object('" + name +
                              "', CASE WHEN i = 2 THEN NULL ELSE 'Name ' || i "
                              "END, 'fld_score', i * 10, 'fld_word', 'w')");
        // Built last, once the fields and records it will read are in place; the optional allows
        // that late construction.
        store.emplace(db.store());
    }
    std::expected<FormulaPreview, StorageError> preview(std::string text, std::uint64_t rows = 12,
                                                        std::optional<std::string> view = {}) {
        // The view's string_view points into the by-value parameter, which lives until
        // preview_formula has returned.
        std::optional<std::string_view> v;
        if (view) v = *view;
        return preview_formula(*store, db.table.id, v, text, rows);
    }
    testing::TableTestStore db;
    std::optional<storage::QueryStore> store;
    std::string name;
};

TEST_F(FormulaPreviewTest, RowsWithLabelsInputsAndOutputType) {
    // The field is named by its label here, while the reference list below gives its id,
    // fld_score.
    auto p = preview("{Score} * 2");
    ASSERT_TRUE(p.has_value()) << p.error().display();
    EXPECT_FALSE(p->diagnostic.has_value());
    EXPECT_EQ(p->expression, "{Score} * 2");  // as passed; evaluated by id
    EXPECT_EQ(p->referenced_field_ids, std::vector<std::string>{"fld_score"});
    EXPECT_EQ(preview_output_type_name(p->output_type), "number");
    ASSERT_EQ(p->rows.size(), 3u);
    EXPECT_EQ(p->rows[0].label, "Name 0");
    // The record with i = 1 has score 1 * 10 = 10, doubled to 20. Comparing the whole variant also
    // proves that the row holds a value and not a diagnostic.
    EXPECT_EQ(p->rows[1].outcome,
              (std::variant<FormulaValue, FormulaDiagnostic>(FormulaValue::number(20))));
    EXPECT_EQ(p->rows[1].inputs.at("fld_score"), FormulaValue::number(10));
    EXPECT_EQ(p->rows[2].label, p->rows[2].record_id);

    // A limit below the three stored records cuts the list. This time the field is written by id,
    // which works as well as the label.
    auto one = preview("{fld_score}", 1);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->rows.size(), 1u);
}

TEST_F(FormulaPreviewTest, RowLimitIsCheckedBeforeAnyRead) {
    // 0 and 13 lie just outside the accepted range, whose top value 12 passes below. The table
    // does not exist either, so getting the row limit error shows that the limit is checked before
    // the table is looked up.
    for (std::uint64_t rows : {0u, 13u}) {
        auto p = preview_formula(*store, "tbl_missing", std::nullopt, "1", rows);
        ASSERT_FALSE(p.has_value());
        EXPECT_EQ(p.error(), StorageError::invalid_value("preview row limit"));
    }
    auto missing = preview_formula(*store, "tbl_missing", std::nullopt, "1", 12);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), StorageError::invalid_value("table"));
    // The table exists this time, so the refusal comes from the view.
    auto view = preview("1", 12, "view_missing");
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(view.error(), StorageError::invalid_value("view"));
}

TEST_F(FormulaPreviewTest, WholeFormulaDiagnostics) {
    struct Case {
        const char* name;
        std::string text;
        std::string code;
        std::optional<std::uint64_t> position;
        std::vector<std::string> refs;
    };
    // Positions count from 0 in the text. In "1 + score" the bare word starts at 4; in "(1 + 2"
    // the missing parenthesis is reported at 6, the end of the text; in "{y} + {x}" 6 is the brace
    // before x, although y comes earlier in the formula.
    const Case cases[] = {
        {"empty", "", "empty_expression", std::nullopt, {}},
        {"bare word", "1 + score", "bare_identifier", 4u, {}},
        {"unclosed", "(1 + 2", "mismatched_paren", 6u, {}},
        {"unknown fields", "{y} + {x}", "unknown_field", 6u, {"x", "y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = preview(c.text);
        // A faulty formula is not a failed call: the preview has a value, carries the diagnostic
        // and evaluates no rows.
        ASSERT_TRUE(p.has_value()) << p.error().display();
        ASSERT_TRUE(p->diagnostic.has_value());
        EXPECT_EQ(p->diagnostic->code, c.code);
        EXPECT_EQ(p->diagnostic->position, c.position) << p->diagnostic->message;
        EXPECT_TRUE(p->rows.empty());
        // Unknown fields are listed too, in sorted order and not in the order they are written.
        EXPECT_EQ(p->referenced_field_ids, c.refs);
    }
    auto unknown = preview("{y} + {x}");
    EXPECT_NE(unknown->diagnostic->message.find("'x'"), std::string::npos)
        << unknown->diagnostic->message;  // the first unknown id in byte order
}

TEST_F(FormulaPreviewTest, RowDiagnostics) {
    // fld_word holds the text "w", which is no boolean. The formula parses and its field exists,
    // so the error belongs to the row.
    auto not_boolean = preview("IF({fld_word}, 1, 2)");
    ASSERT_TRUE(not_boolean.has_value());
    const auto* d = std::get_if<FormulaDiagnostic>(&not_boolean->rows.at(0).outcome);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->code, "type_error");
    EXPECT_EQ(d->hint, "Make the IF condition a comparison, for example {score} > 50.");

    // fld_broken adds 1 to a text and so fails on this record, which makes the formula that refers
    // to it fail in turn.
    auto dependency = preview("{fld_broken} & {fld_score}");
    ASSERT_TRUE(dependency.has_value());
    const auto& row = dependency->rows.at(1);
    d = std::get_if<FormulaDiagnostic>(&row.outcome);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->code, "dependency_failed");
    EXPECT_EQ(d->message, "referenced formula field 'fld_broken' has an error on this row");
    EXPECT_EQ(row.inputs.at("fld_score"), FormulaValue::number(10));  // other inputs still filled
    // A failed input is left out of the map, so it cannot be mistaken for a null value.
    EXPECT_FALSE(row.inputs.contains("fld_broken"));
}

TEST_F(FormulaPreviewTest, EvaluatesInTheWorkspaceZoneAndRestoresTheThread) {
    model::RegionalOverrides zone;
    zone.time_zone = "Pacific/Kiritimati";  // UTC+14: its day differs from UTC's for most hours
    ASSERT_TRUE(storage::write_regional_settings(db.store(), zone).has_value());
    // Checked before and after the call: a time context left behind on this thread would change
    // later formulas that run on it.
    ASSERT_EQ(formula::current_formula_time_context(), nullptr);
    auto p = preview("TODAY()", 1);
    ASSERT_TRUE(p.has_value()) << p.error().display();
    EXPECT_EQ(formula::current_formula_time_context(), nullptr);
    const auto* value = std::get_if<FormulaValue>(&p->rows.at(0).outcome);
    ASSERT_NE(value, nullptr);
    ASSERT_TRUE(value->is_date());
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Shifting by 14 * 3,600,000 = 50,400,000 ms and dividing by the length of a day leaves the
    // local day number. At 12:00 UTC the local time is 26 hours into the UTC day, so the result is
    // one day ahead.
    const std::int64_t kiritimati_day = (now + 14 * 3'600'000) / model::kMillisPerDay;
    EXPECT_EQ(value->as_date() / model::kMillisPerDay, kiritimati_day);
}

TEST(PreviewValueText, Forms) {
    struct Case {
        FormulaValue value;
        const char* text;
    };
    // Null gives empty text and NaN gives an error mark, yet infinity is still printed as a
    // number. A date comes out as its raw count, so -5 stays "-5", and JSON text passes through
    // unchanged.
    const Case cases[] = {
        {FormulaValue::null(), ""},
        {FormulaValue::text("a b"), "a b"},
        {FormulaValue::number(1), "1"},
        {FormulaValue::number(0.5), "0.5"},
        {FormulaValue::number(std::nan("")), "#ERROR!"},
        {FormulaValue::number(-std::numeric_limits<double>::infinity()), "-inf"},
        {FormulaValue::boolean(true), "true"},
        {FormulaValue::date(-5), "-5"},
        {FormulaValue::json("[1,2]"), "[1,2]"},
    };
    for (const auto& c : cases) EXPECT_EQ(preview_value_text(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace zevadev::desktop_runtime
