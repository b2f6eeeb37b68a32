/*
 * Covers the waterfall as formulas: the texts that guard each step and pick the result, the
 * recognition of a waterfall from those texts, and the trace that explains one row.
 * waterfall_fields writes columns with waterfall_formula_texts and combine_run_conditions, and
 * waterfall_groups_of_fields has to find the group again from the columns alone. The trace tests
 * pass that group and a row's cells to trace_waterfall_row. Most of this works in memory; only the
 * last test goes through a store, where waterfall_answer_of_record does the loading and tracing.
 */
#include "zevadev/storage/tables/waterfalls.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "waterfall_pack_fixture.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/row_commands.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::EnrichmentConfig;
using model::FieldType;
using model::StorageError;
using O = OutcomeClass;

// The error class that stops a waterfall by default: after it, the later steps must not run.
const std::string kLost = "provider_response_lost";

// Writes one stored cell the way the store's writers do.
void put_cell(testing::EncryptedStore& s, const std::string& table_id, const std::string& record_id,
              const std::string& field_id, const std::string& json_text) {
    FieldSet set{table_id, {}};
    const auto fields = load_table_fields(s.db(), table_id).value();
    // Names every column of the table as known, so that a step's cell can be written as well as a
    // plain one.
    for (const auto& field : fields) set.field_ids.insert(field.id);
    // Takes the write lock at the start, before any cell is written.
    testing::exec(s.db(), "BEGIN IMMEDIATE");
    auto ok = write_record_cells(
        s.db(), set, table_id, {RecordCellWrites{record_id, {CellWrite{field_id, json_text}}}}, 5);
    EXPECT_TRUE(ok) << ok.error();
    // The transaction is closed on failure too; otherwise the connection would stay inside it and
    // the next BEGIN would fail.
    testing::exec(s.db(), ok ? "COMMIT" : "ROLLBACK");
}

// One id serves as id, key and label. Provider and method together give names such as "p1/find",
// under which the capability test declares its steps.
Field step_field(const std::string& id, const std::string& provider,
                 std::optional<std::string> condition = std::nullopt) {
    EnrichmentConfig config;
    config.provider_id = provider;
    config.method_id = "find";
    config.input_map.emplace("domain", model::InputBinding::field_id("field_domain"));
    config.output_path = "/_zevadev_result/email";
    config.scope.first_n = {10, 100'000};
    // Without a condition the field is left unset, which is different from holding an empty
    // expression.
    if (condition) config.run_condition = model::RecordPredicate{*condition, {}, {}};
    return Field{id, id, id, FieldType::enrichment(config)};
}

// Domain, the steps s1..sN (providers p1..pN) with the conditions a waterfall gives them, and
// the result column "result".
std::vector<Field> waterfall_fields(std::size_t steps, std::vector<AcceptList> accept,
                                    ResultCapability capability = ResultCapability::email_finder,
                                    std::optional<std::string> condition = std::nullopt,
                                    std::vector<std::string> excluded = {kLost}) {
    // Column 0 is the domain, steps s1 to sN sit at indexes 1 to N, and the result is last. Tests
    // that replace a column rely on this: index 2 is s2.
    std::vector<std::string> ids;
    for (std::size_t i = 1; i <= steps; ++i) ids.push_back("s" + std::to_string(i));
    auto texts = waterfall_formula_texts(ids, capability, accept, excluded);
    // The guards cover only the order of the steps; this call joins the waterfall's own condition
    // to them.
    auto conditions = combine_run_conditions(condition, texts.guards);
    std::vector<Field> fields{Field{"field_domain", "domain", "Domain", FieldType::text()}};
    for (std::size_t i = 0; i < steps; ++i)
        fields.push_back(step_field(ids[i], "p" + std::to_string(i + 1), conditions[i]));
    model::FormulaDefinition definition;
    definition.expression = texts.result_formula;
    definition.referenced_field_ids = ids;
    fields.push_back(Field{"result", "result", "Result", FieldType::formula(definition)});
    return fields;
}

// Parentheses, not braces, so the first argument is a count of lists.
std::vector<AcceptList> valid_only(std::size_t steps) {
    return std::vector<AcceptList>(steps, AcceptList{O::valid});
}

TEST(WaterfallTexts, CanonicalFormsOfTwoAndThreeSteps) {
    const std::vector<std::string> ids{"F1", "F2", "F3"};
    // A step's value: its answer if the outcome is an accepted one, otherwise an empty text, which
    // the later guards see as blank.
    auto v = [](const char* id) {
        return std::string("IF(JSON_LOOKUP({") + id +
               "}, \"/_zevadev_outcome\") == \"valid\", JSON_LOOKUP({" + id +
               "}, \"/_zevadev_result/email\"), \"\")";
    };
    // The test for one excluded error class on one step.
    auto lost = [](const char* id) {
        return std::string("JSON_LOOKUP({") + id +
               "}, \"/_zevadev_error/class\") == \"provider_response_lost\"";
    };
    auto texts = waterfall_formula_texts(ids, ResultCapability::email_finder, valid_only(3),
                                         std::vector<std::string>{kLost});
    EXPECT_EQ(texts.result_formula,
              "FIRST_NONBLANK(" + v("F1") + ", " + v("F2") + ", " + v("F3") + ")");
    // Nothing comes before the first step, so it has no guard.
    EXPECT_EQ(texts.guards[0], std::nullopt);
    // With one earlier step the value and the error test stand bare; with two, as below, they are
    // wrapped in FIRST_NONBLANK and OR. The texts are compared exactly, so this difference is part
    // of the form.
    EXPECT_EQ(texts.guards[1], "AND(ISBLANK(" + v("F1") + "), NOT(" + lost("F1") + "))");
    EXPECT_EQ(texts.guards[2], "AND(ISBLANK(FIRST_NONBLANK(" + v("F1") + ", " + v("F2") +
                                   ")), NOT(OR(" + lost("F1") + ", " + lost("F2") + ")))");
    // Two accepted classes are joined with OR, while a single one stays a plain comparison. The
    // capability chooses the answer key: a validation reads "verdict", a finder "email".
    EXPECT_EQ(waterfall_value_expression("F1", {O::valid, O::catch_all},
                                         ResultCapability::email_validation),
              "IF(OR(JSON_LOOKUP({F1}, \"/_zevadev_outcome\") == \"valid\", JSON_LOOKUP({F1}, "
              "\"/_zevadev_outcome\") == \"catch_all\"), JSON_LOOKUP({F1}, "
              "\"/_zevadev_result/verdict\"), \"\")");
    // A step without a guard takes the waterfall's condition as it is; the others get both inside
    // AND, condition first.
    auto combined = combine_run_conditions(std::string("R"), texts.guards);
    EXPECT_EQ(combined[0], "R");
    EXPECT_EQ(combined[1], "AND(R, " + *texts.guards[1] + ")");
}

TEST(WaterfallGroups, RecognisedOnlyInTheCanonicalForm) {
    struct Case {
        const char* name;
        std::vector<Field> fields;
        bool group;
    };
    auto spaced = waterfall_fields(2, valid_only(2));
    {
        auto definition = spaced.back().field_type.formula_definition();
        // Two more spaces leave the formula's meaning alone but change its text, and recognition
        // goes by the text.
        definition.expression.replace(definition.expression.find(", IF"), 4, ",   IF");
        spaced.back().field_type = FieldType::formula(definition);
    }
    auto wrong_condition = waterfall_fields(2, valid_only(2));
    // Replaces the guard of s2 with a condition that waterfall texts never produce.
    wrong_condition[2] = step_field("s2", "p2", std::string("TRUE()"));
    auto text_step = waterfall_fields(2, valid_only(2));
    text_step[2] = Field{"s2", "s2", "s2", FieldType::text()};
    // The step count is tested on both sides of its limits: two and eight are accepted, one and
    // nine are not. Different lists of excluded errors, even an empty one, still give a waterfall,
    // but accepted classes must be in canonical order, so {catch_all, valid} fails where {valid,
    // catch_all} passes.
    const Case cases[] = {
        {"two steps", waterfall_fields(2, valid_only(2)), true},
        {"eight steps", waterfall_fields(8, valid_only(8)), true},
        {"nine steps", waterfall_fields(9, valid_only(9)), false},
        {"one step", waterfall_fields(1, valid_only(1)), false},
        {"phone finder, any subset",
         waterfall_fields(2, {{O::valid, O::unknown}, {O::not_found}},
                          ResultCapability::phone_finder),
         true},
        {"rate limits also excluded",
         waterfall_fields(3, valid_only(3), ResultCapability::email_finder, std::nullopt,
                          {kLost, "rate_limited"}),
         true},
        {"no error tests",
         waterfall_fields(2, valid_only(2), ResultCapability::email_finder, std::nullopt, {}),
         true},
        {"with the waterfall's condition",
         waterfall_fields(2, valid_only(2), ResultCapability::email_finder,
                          std::string("NOT(ISBLANK({field_domain}))")),
         true},
        {"record capability",
         waterfall_fields(2, {{O::found}, {O::found}}, ResultCapability::record), false},
        {"classes out of canonical order",
         waterfall_fields(2, {{O::catch_all, O::valid}, {O::valid}}), false},
        {"extra spaces between arguments", spaced, false},
        {"a step with its own condition", wrong_condition, false},
        {"a step that is no enrichment", text_step, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto groups = waterfall_groups_of_fields(c.fields);
        ASSERT_EQ(groups.size(), c.group ? 1u : 0u);
        if (c.group) {
            EXPECT_EQ(groups[0].result_field_id, "result");
        }
    }
    auto groups =
        waterfall_groups_of_fields(waterfall_fields(2, {{O::valid}, {O::valid, O::catch_all}}));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].step_field_ids, (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(groups[0].step_accept,
              (std::vector<AcceptList>{{O::valid}, {O::valid, O::catch_all}}));
    // One step that also accepts catch_all is enough to make this false.
    EXPECT_FALSE(groups[0].valid_only);
    EXPECT_TRUE(waterfall_groups_of_fields(waterfall_fields(2, valid_only(2)))[0].valid_only);
    // Both steps accept only valid here, yet the flag stays false because the waterfall validates
    // addresses instead of finding them.
    EXPECT_FALSE(waterfall_groups_of_fields(
                     waterfall_fields(2, valid_only(2), ResultCapability::email_validation))[0]
                     .valid_only);
    EXPECT_EQ(find_waterfall_of_field(waterfall_fields(2, valid_only(2)), "s2")->result_field_id,
              "result");
    // The column the steps read from does not belong to the waterfall.
    EXPECT_FALSE(find_waterfall_of_field(waterfall_fields(2, valid_only(2)), "field_domain"));
}

// With a catalog installed, a waterfall's capability is its steps' declared one, not the answer
// key its formula reads.
TEST(WaterfallGroups, CapabilityIsTheStepsDeclaredOne) {
    using C = ResultCapability;
    // Declared is what the catalog says about each method, written is the capability the formulas
    // are built for, and group is the capability expected, or nothing when no waterfall may be
    // found.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, C>> declared;
        C written;
        std::optional<C> group;
    };
    // The two sides must agree. Steps declared as validation should read "verdict", so formulas
    // that read "email" match nothing. One undeclared step, or two steps of different
    // capabilities, also rules out the group.
    const Case cases[] = {
        {"both find e-mails", {{"p1/find", C::email_finder}, {"p2/find", C::email_finder}},
         C::email_finder, C::email_finder},
        {"both verify", {{"p1/find", C::email_validation}, {"p2/find", C::email_validation}},
         C::email_validation, C::email_validation},
        {"declared verify, written as finder",
         {{"p1/find", C::email_validation}, {"p2/find", C::email_validation}}, C::email_finder,
         std::nullopt},
        {"second provider no longer registered", {{"p1/find", C::email_finder}},
         C::email_finder, std::nullopt},
        {"steps of two capabilities", {{"p1/find", C::email_finder}, {"p2/find", C::phone_finder}},
         C::email_finder, std::nullopt},
        {"record steps", {{"p1/find", C::record}, {"p2/find", C::record}}, C::record,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::PackCatalog catalog;
        // Drops the declarations the small pack brings, leaving only those of the case. The
        // catalog itself is new in each round.
        catalog.capabilities.clear();
        for (const auto& [id, capability] : c.declared) catalog.capabilities[id] = capability;
        const AcceptList accept =
            c.written == C::record ? AcceptList{O::found} : AcceptList{O::valid};
        auto groups =
            waterfall_groups_of_fields(waterfall_fields(2, {accept, accept}, c.written));
        ASSERT_EQ(groups.size(), c.group ? 1u : 0u);
        if (c.group) {
            EXPECT_EQ(groups[0].capability, *c.group);
        }
    }
}

TEST(WaterfallTexts, ResultDefinitionReadsTheStepsInOrder) {
    // Deliberately not in sorted order, so the definition must keep the order it is given.
    const std::vector<std::string> ids{"s2", "s1"};
    auto definition =
        waterfall_formula_definition(ids, ResultCapability::phone_finder, valid_only(2));
    // An empty list of excluded errors will do here, since those errors appear only in the guards
    // and never in the result formula.
    EXPECT_EQ(definition.expression,
              waterfall_formula_texts(ids, ResultCapability::phone_finder, valid_only(2), {})
                  .result_formula);
    EXPECT_EQ(definition.referenced_field_ids, ids);
    EXPECT_EQ(definition.language_version, 1u);
    EXPECT_FALSE(definition.result_type);
    EXPECT_FALSE(definition.format);
}

TEST(WaterfallInputs, BoundBySemanticsThenByMatchKey) {
    const Field work{"f_work", "work", "Work Email", FieldType::text()};
    const Field personal{"f_personal", "personal", "Personal Email", FieldType::text()};
    const Field domain{"f_domain", "domain", "Company Domain", FieldType::text()};
    using Bindings = std::vector<std::optional<std::string>>;
    // Before and after run parallel to the inputs: slot i belongs to input i, and an empty slot is
    // still to be bound.
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        std::vector<Field> fields;
        Bindings before;
        Bindings after;
    };
    // A field is bound once at most. With work and personal mail columns, "work_email" and
    // "personal_email" each find theirs by name, but plain "email" fits both equally and stays
    // unbound. If f_personal is already taken by a set binding, one mail column is left, and
    // "email" gets f_work. An input of no known kind stays empty, and inputs beyond the number of
    // slots are ignored.
    const Case cases[] = {
        {"two of a kind by match key", {"personal_email", "work_email"}, {work, personal},
         {{}, {}}, {"f_personal", "f_work"}},
        {"one field of the kind goes to the first input", {"work_email", "personal_email"},
         {work, domain}, {{}, {}}, {"f_work", std::nullopt}},
        {"several, none by match key", {"email"}, {work, personal}, {{}}, {std::nullopt}},
        {"set bindings stay and are not taken again", {"work_email", "email"},
         {work, personal}, {"f_personal", {}}, {"f_personal", "f_work"}},
        {"an input without a kind", {"payload", "domain"}, {work, domain}, {{}, {}},
         {std::nullopt, "f_domain"}},
        {"only as many inputs as slots", {"domain", "work_email"}, {work, domain}, {{}},
         {"f_domain"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Worked on as a copy, because the function fills the slots in place and the cases are
        // const.
        Bindings bindings = c.before;
        bind_inputs_by_semantics(c.inputs, c.fields, bindings);
        EXPECT_EQ(bindings, c.after);
    }
}

TEST(WaterfallTexts, RunConditionOfAField) {
    auto fields = waterfall_fields(2, valid_only(2), ResultCapability::email_finder,
                                   std::string("NOT(ISBLANK({field_domain}))"));
    // The first step carries the waterfall's condition unchanged, so the whole text comes back;
    // the same step asked with 0 as last argument gives nothing.
    EXPECT_EQ(enrichment_field_run_condition(fields, "s1", 2), "NOT(ISBLANK({field_domain}))");
    EXPECT_EQ(enrichment_field_run_condition(fields, "s1", 0), std::nullopt);
    // A formula column and an unknown id give nothing either, without an error.
    EXPECT_EQ(enrichment_field_run_condition(fields, "result", 2), std::nullopt);
    EXPECT_EQ(enrichment_field_run_condition(fields, "missing", 2), std::nullopt);
    EXPECT_EQ(enrichment_field_run_condition(waterfall_fields(2, valid_only(2)), "s1", 2),
              std::nullopt);
}

// Builds the cell of a step that got a reply, with the outcome and the e-mail at the paths the
// value formula reads. Both texts go in unescaped, so they must not contain quotes.
CellValue answered(const char* outcome, const char* email = "a@b.co") {
    return CellValue::json(std::string("{\"_zevadev_outcome\":\"") + outcome +
                           "\",\"_zevadev_result\":{\"email\":\"" + email + "\"}}");
}
// Builds the cell of a failed step. The class is what the guards test, the label what the status
// shows.
CellValue failed(const char* error_class, const char* label = "Rate limited") {
    return CellValue::json(std::string("{\"error\":\"x\",\"_zevadev_error\":{\"class\":\"") +
                           error_class + "\",\"label\":\"" + label + "\",\"message\":\"m\"}}");
}

TEST(WaterfallTrace, StepStatusesOfOneRow) {
    using K = StepStatus::Kind;
    // The position in answered_by counts from 0 and is not looked at when the row has no answer.
    struct Case {
        const char* name;
        std::size_t steps;
        formula::RecordCells cells;
        bool answered;
        std::size_t answered_by;
        std::vector<std::string> labels;
    };
    // A valid outcome with a blank e-mail does not answer, so s2 takes over, though s1 still reads
    // "Valid". After rate_limited, which is not excluded, s2's guard holds: without a cell it
    // reads "Failed", and a third step "Not run". After a lost response both later guards are
    // false, hence "Condition not met" twice. An error class that cannot be read gives "Failed"
    // with no label, and a plain text cell in s1 does not stop s2 from answering.
    const Case cases[] = {
        {"second step's valid answer",
         2,
         {{"s1", answered("not_found")}, {"s2", answered("valid")}},
         true,
         1,
         {"Not found", "Valid"}},
        {"valid but blank answer",
         2,
         {{"s1", answered("valid", "  ")}, {"s2", answered("valid")}},
         true,
         1,
         {"Valid", "Valid"}},
        {"first answered, second never ran",
         2,
         {{"s1", answered("valid")}},
         true,
         0,
         {"Valid", "Condition not met"}},
        {"labelled failure then nothing",
         2,
         {{"s1", failed("rate_limited")}},
         false,
         0,
         {"Failed · Rate limited", "Failed"}},
        {"labelled failure, two steps without cells",
         3,
         {{"s1", failed("rate_limited")}},
         false,
         0,
         {"Failed · Rate limited", "Failed", "Not run"}},
        {"nothing ran", 3, {}, false, 0, {"Not run", "Not run", "Not run"}},
        {"lost answer",
         3,
         {{"s1", failed("provider_response_lost", "Lost")}},
         false,
         0,
         {"Failed · Lost", "Condition not met", "Condition not met"}},
        {"unreadable error",
         2,
         {{"s1", CellValue::json("{\"_zevadev_error\":{\"class\":\"BAD CLASS\"}}")}},
         false,
         0,
         {"Failed", "Failed"}},
        {"not JSON",
         2,
         {{"s1", CellValue::text("plain")}, {"s2", answered("valid")}},
         true,
         1,
         {"Condition not met", "Valid"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built for the step count of the case, so that the guards cover just the steps it has.
        auto fields = waterfall_fields(c.steps, valid_only(c.steps));
        auto group = waterfall_groups_of_fields(fields).at(0);
        auto trace = trace_waterfall_row(fields, group, c.cells);
        ASSERT_TRUE(trace) << trace.error();
        EXPECT_EQ(trace->answered, c.answered);
        if (c.answered) {
            EXPECT_EQ(trace->answered_by, c.answered_by);
            // Answering cases share the helper's default address, so a blank first answer cannot
            // pass for the real one.
            EXPECT_EQ(trace->answer, std::optional<std::string>("a@b.co"));
        }
        std::vector<std::string> labels;
        for (const auto& step : trace->steps)
            labels.push_back(waterfall_step_status_label(step.status));
        EXPECT_EQ(labels, c.labels);
    }
    auto fields = waterfall_fields(2, valid_only(2));
    auto group = waterfall_groups_of_fields(fields).at(0);
    auto trace = trace_waterfall_row(fields, group, {{"s1", answered("valid")}});
    // The status of the step that was held back names p1, the provider whose answer made it
    // unnecessary.
    EXPECT_EQ(trace->steps[1].status, (StepStatus{K::condition_not_met, "p1"}));
    EXPECT_EQ(trace->steps[0].provider_id, "p1");
    EXPECT_EQ(trace->steps[0].outcome_class, O::valid);
}

TEST(WaterfallTrace, TheWaterfallsConditionDecidesRowsNoStepRanOn) {
    auto fields = waterfall_fields(2, valid_only(2), ResultCapability::email_finder,
                                   std::string("NOT(ISBLANK({field_domain}))"));
    auto group = waterfall_groups_of_fields(fields).at(0);
    // With no cells the domain is blank, so the waterfall's condition fails and it, rather than a
    // missing run, explains every step.
    auto excluded = trace_waterfall_row(fields, group, {});
    ASSERT_TRUE(excluded) << excluded.error();
    for (const auto& step : excluded->steps)
        EXPECT_EQ(step.status.kind, StepStatus::Kind::condition_not_met);
    // With a domain the condition holds, and the same empty steps now count as not run.
    auto included = trace_waterfall_row(fields, group, {{"field_domain", CellValue::text("a.co")}});
    ASSERT_TRUE(included);
    EXPECT_EQ(included->steps[0].status.kind, StepStatus::Kind::not_run);

    auto broken = group;
    // Leaves two steps with one accept list. The trace must answer with an error instead of
    // reading past the shorter list.
    broken.step_accept.pop_back();
    EXPECT_EQ(trace_waterfall_row(fields, broken, {}).error(),
              StorageError::invalid_value("waterfall step"));
}

TEST(WaterfallTrace, ReadForOneRecordOfTheStore) {
    testing::EncryptedStore s;
    auto fields = waterfall_fields(2, valid_only(2));
    auto table = testing::make_table(s.store(), "T", fields);
    auto other = testing::make_table(s.store(), "U");
    auto record = add_row(s.store(), table.id, {{"field_domain", CellValue::text("a.co")}});
    auto stranger = add_row(s.store(), other.id, {});
    ASSERT_TRUE(record && stranger);
    // The stored text is a JSON string that itself contains the JSON answer, hence the two layers
    // of quotes. The answered() helper skips this layer because it builds the cell value directly.
    put_cell(s, table.id, *record, "s1",
             "\"{\\\"_zevadev_outcome\\\":\\\"valid\\\",\\\"_zevadev_result\\\":{\\\"email\\\":"
             "\\\"x@a.co\\\"}}\"");

    // Takes the id of the result column, which stands for the whole waterfall; a step's id is
    // refused below.
    auto trace = waterfall_answer_of_record(s.store(), table.id, "result", *record);
    ASSERT_TRUE(trace) << trace.error();
    EXPECT_TRUE(trace->answered);
    EXPECT_EQ(trace->answer, std::optional<std::string>("x@a.co"));

    struct Case {
        const char* name;
        std::string table_id, waterfall_id, record_id;
        StorageError expected;
    };
    // A record that exists in another table gets the same error as one that does not exist at all.
    const Case cases[] = {
        {"no such table", "tbl_none", "result", *record, StorageError::invalid_value("table")},
        {"a step instead of the result", table.id, "s1", *record,
         StorageError::invalid_value("waterfall")},
        {"a record of another table", table.id, "result", *stranger,
         StorageError::invalid_value("record")},
        {"no such record", table.id, "result", "rec_none", StorageError::invalid_value("record")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = waterfall_answer_of_record(s.store(), c.table_id, c.waterfall_id, c.record_id);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.expected) << read.error();
    }
}

}  // namespace
}  // namespace zevadev::storage
