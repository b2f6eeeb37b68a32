/*
 * Tests how an enrichment run goes from its options to rows, then to per-row inputs or skip and
 * fail outcomes, and to the fingerprints that identify a batch or a plan. The selection and plan
 * fingerprint tests run against a ReadsStore fixture, while the planning tests pass hand-built
 * RunRow values and field lists straight to the planner, so no store is involved there. Most tests
 * are tables of named cases whose results are flattened to ids or strings before comparison, so a
 * mismatch prints the case name with readable text. Because those lists are compared whole, the
 * order of rows and outcomes is part of what is checked.
 */
#include "zevadev/storage/integration/run_rows_select.hpp"

#include <gtest/gtest.h>

#include "../reads/reads_fixture.hpp"
#include "zevadev/model/fingerprint.hpp"
#include "zevadev/storage/integration/run_fingerprints.hpp"
#include "zevadev/storage/integration/run_inputs.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
namespace rm = model::run_mode;
using model::CellValue;
using model::EnrichmentRunOptions;
using model::Field;
using model::FieldType;
using model::StorageError;
using testing::field;

// Without ids the record list stays nullopt, which differs from an empty list. Force and the
// predicate id keep their defaults, so tests that need them set them on the returned value.
EnrichmentRunOptions options(model::EnrichmentRunMode mode,
                             std::optional<std::vector<std::string>> ids = std::nullopt) {
    EnrichmentRunOptions o;
    o.mode = std::move(mode);
    o.record_ids = std::move(ids);
    return o;
}

// Keeps the order of the rows, so comparing with an expected list checks the sort order as well as
// which rows were chosen.
std::vector<std::string> ids_of(const std::vector<RunRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.record_id);
    return out;
}

// The records are added out of position order, so the expected order can't come from the order of
// insertion.
TEST(SelectRunRows, ModesTakeTheirRowsInPositionOrder) {
    testing::ReadsStore s({field("f_text", FieldType::text())});
    // Positions with gaps: rows 1..5 are the records at positions 0, 1, 2, 7 and 9.
    const std::vector<std::pair<std::string, int>> records = {
        {"rec_c", 2}, {"rec_a", 0}, {"rec_d", 7}, {"rec_b", 1}, {"rec_e", 9}};
    for (const auto& [id, position] : records) s.add(id, position, R"({"f_text":"x"})");
    testing::ReadsStore other({field("f_text", FieldType::text())});
    s.add_bare("rec_far", 300);  // past every first-n limit below

    struct Case {
        const char* name;
        EnrichmentRunOptions options;
        std::vector<std::string> ids;
    };
    // First counts positions, not rows found: First{5} takes positions 0 to 4, and with the gaps
    // only 0, 1 and 2 exist, so three rows come back. Range is 1-based with both ends included: 2
    // to 8 means positions 1 to 7, which hold rec_b, rec_c and rec_d. A record list wins over the
    // mode, since the last case asks for All yet gets just the listed rows, in the list's order.
    const std::vector<Case> cases = {
        {"first 5 stops at the first position 5 or more", options({rm::First{5}}),
         {"rec_a", "rec_b", "rec_c"}},
        {"range 3 to 3 is the record at position 2", options({rm::Range{3, 3}}), {"rec_c"}},
        {"range 2 to 8", options({rm::Range{2, 8}}), {"rec_b", "rec_c", "rec_d"}},
        {"all", options({rm::All{}}), {"rec_a", "rec_b", "rec_c", "rec_d", "rec_e", "rec_far"}},
        {"one record", options({rm::Record{"rec_d"}}), {"rec_d"}},
        {"a record that does not exist", options({rm::Record{"rec_none"}}), {}},
        {"a record list in its own order, unknown ids left out",
         options({rm::All{}}, std::vector<std::string>{"rec_e", "rec_none", "rec_a"}), {"rec_e", "rec_a"}},
    };
    for (const auto& c : cases) {
        auto rows = select_run_rows(s.store(), s.table_id(), c.options);
        ASSERT_TRUE(rows) << c.name << ": " << rows.error().debug();
        EXPECT_EQ(ids_of(*rows), c.ids) << c.name;
    }
    auto row = select_run_rows(s.store(), s.table_id(), options({rm::Record{"rec_b"}})).value();
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0].position, 1);
    EXPECT_EQ(row[0].cells.at("f_text"), CellValue::text("x"));

    // A record of another table is no row of this one, in either form.
    other.add("rec_other", 0);
    // An unknown or foreign record id gives a successful result with no rows, not an error, so a
    // caller has to look at the size.
    EXPECT_TRUE(select_run_rows(s.store(), s.table_id(), options({rm::Record{"rec_other"}}))->empty());

    // Range numbers start at 1, so a start of 0 is refused as an invalid value instead of being
    // moved up to 1.
    EXPECT_EQ(select_run_rows(s.store(), s.table_id(), options({rm::Range{0, 3}})).error(),
              StorageError::invalid_value("enrichment run range"));
}

// Positions run from 0 to 449 without gaps, and the id is 1000 plus the position. First{201}
// therefore ends at position 200, which is rec_1200. Range{400, 999} starts at position 399 and is
// cut off by the end of the table at 449, which leaves 51 rows.
TEST(SelectRunRows, AFirstNRunOfALargeTableStopsAfterTheRowsItNeeds) {
    testing::ReadsStore s({field("f_text", FieldType::text())});
    for (int i = 0; i < 450; ++i) s.add_bare("rec_" + std::to_string(1000 + i), i);
    auto rows = select_run_rows(s.store(), s.table_id(), options({rm::First{201}})).value();
    ASSERT_EQ(rows.size(), 201u);
    EXPECT_EQ(rows.back().record_id, "rec_1200");
    EXPECT_EQ(select_run_rows(s.store(), s.table_id(), options({rm::All{}}))->size(), 450u);
    EXPECT_EQ(select_run_rows(s.store(), s.table_id(), options({rm::Range{400, 999}}))->size(), 51u);
}

TEST(RunOptions, DefaultAndJsonForm) {
    // With no options given the run falls back to First{3} with force off. Options that were given
    // come back equal, record list included, and neither number is applied to them.
    auto fallback = run_options_or_default(std::nullopt, 10, 3);
    EXPECT_EQ(fallback.mode, model::EnrichmentRunMode{rm::First{3}});
    EXPECT_FALSE(fallback.force);
    auto given = options({rm::Range{2, 4}}, std::vector<std::string>{"rec_1"});
    EXPECT_EQ(run_options_or_default(given, 10, 3), given);

    // Two runs that differ only in their record list share one JSON form, so whatever is built on
    // that form can't tell them apart. The batch fingerprint test below relies on the same rule.
    auto listed = options({rm::All{}}, std::vector<std::string>{"rec_1", "rec_2"});
    EXPECT_EQ(json::to_compact(run_options_json(listed)), json::to_compact(run_options_json(options({rm::All{}}))))
        << "the record list is never part of the options' form";
    listed.predicate_id = "pred_1";
    listed.force = true;
    // Compared as text, so this also fixes the order of the keys: mode, force, predicate_id.
    // Reordering them would change the text even though the options mean the same.
    EXPECT_EQ(json::to_compact(run_options_json(listed)),
              R"({"mode":{"kind":"all"},"force":true,"predicate_id":"pred_1"})");
}

TEST(BatchFingerprint, NamesTheColumnTheKeyTheOptionsAndTheCount) {
    model::EnrichmentConfig config;
    config.provider_id = "prov";
    config.method_id = "find";
    const auto all = options({rm::All{}});
    // The baseline for the comparisons below, which vary one argument at a time: the record list
    // leaves the fingerprint as it is, while another count, key or table changes it.
    const auto base = batch_fingerprint("tbl_1", config, all, 3, std::nullopt);
    EXPECT_EQ(base.size(), model::kFingerprintLength);
    EXPECT_EQ(base, batch_fingerprint("tbl_1", config, options({rm::All{}}, std::vector<std::string>{"rec_1"}), 3,
                                      std::nullopt));
    EXPECT_NE(base, batch_fingerprint("tbl_1", config, all, 4, std::nullopt));
    EXPECT_NE(base, batch_fingerprint("tbl_1", config, all, 3, std::string("cred_1")));
    EXPECT_NE(base, batch_fingerprint("tbl_2", config, all, 3, std::nullopt));
    // Setting custom_http is enough to change the fingerprint, even when the config it holds is
    // entirely default.
    auto custom = config;
    custom.custom_http = model::CustomHttpMethodConfig{};
    EXPECT_NE(base, batch_fingerprint("tbl_1", custom, all, 3, std::nullopt));
}

TEST(PlanFingerprint, EmptyPlanAndForcedRuns) {
    testing::ReadsStore s;
    const auto all = options({rm::All{}});
    auto empty = plan_fingerprint(s.store(), s.store().workspace_id(), "prov", "fp_cfg", {}, all, std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->estimated_new_credits, 0u);
    // Rebuilds the hashed document by hand: rows, estimated_new_credits, options, under the plan
    // tag. Neither "prov" nor "fp_cfg" appears in it, so for a plan without rows the fingerprint
    // rests on the options alone. A change to this shape changes the fingerprints of plans.
    json::Value expected = json::Value::object();
    expected.append("rows", json::Value::array());
    expected.append("estimated_new_credits", json::Value::from_u64(0));
    expected.append("options", run_options_json(all));
    EXPECT_EQ(empty->fingerprint, model::fingerprint_json(expected, model::kEnrichmentPlanTag));

    // One input is estimated at one new credit, both in a plain run and when an intent id is
    // passed.
    const std::vector<RowInput> inputs = {{"rec_1", json::parse(R"({"email":"a@b.co"})").value()}};
    auto one = plan_fingerprint(s.store(), s.store().workspace_id(), "prov", "fp_cfg", inputs, all, std::nullopt);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->estimated_new_credits, 1u);
    auto forced = plan_fingerprint(s.store(), s.store().workspace_id(), "prov", "fp_cfg", inputs, all,
                                   std::string("intent_1"));
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->estimated_new_credits, 1u);
    // An empty provider id is refused with an error that names the provider, before any
    // fingerprint is returned.
    EXPECT_EQ(plan_fingerprint(s.store(), s.store().workspace_id(), "", "fp_cfg", inputs, all, std::nullopt).error(),
              StorageError::empty_value("provider"));
}

// ---- plans

RunRow row(std::string id, model::RecordCells cells) { return RunRow{std::move(id), "tbl", 0, std::move(cells)}; }

// The only input is "email", read from f_email, so a row without that cell has nothing to send and
// is planned as skipped. The condition is optional because several tests need the planner's other
// skip rules to act alone.
model::EnrichmentConfig lookup_config(std::optional<std::string> condition = std::nullopt) {
    model::EnrichmentConfig config;
    config.provider_id = "prov";
    config.method_id = "find";
    config.input_map.emplace("email", model::InputBinding::field_id("f_email"));
    if (condition) config.run_condition = model::RecordPredicate{*condition, {}, {}};
    return config;
}

// Flattens a plan to lines, inputs first and then outcomes, such as "rec_1 {...}", "rec_2 skipped"
// or "rec_3 failed condition_evaluation". Order inside both groups is kept, but how inputs and
// outcomes were interleaved in the source rows is not visible.
std::vector<std::string> shown(const RowPlan& plan) {
    std::vector<std::string> out;
    for (const auto& input : plan.inputs) out.push_back(input.record_id + " " + json::to_compact(input.input));
    for (const auto& o : plan.outcomes) out.push_back(o.record_id + " " + o.status + (o.error_code ? " " + *o.error_code : ""));
    return out;
}

TEST(PlanRows, RunConditionAndMissingInputs) {
    const std::vector<Field> fields = {field("f_email", FieldType::text()), field("f_score", FieldType::number()),
                                       field("f_enr", FieldType::enrichment(lookup_config()))};
    // A lambda, so that every case plans a fresh set of rows.
    auto rows = [] {
        return std::vector<RunRow>{
            row("rec_yes", {{"f_email", CellValue::text("a@b.co")}, {"f_score", CellValue::number(9)}}),
            row("rec_no", {{"f_email", CellValue::text("c@d.co")}, {"f_score", CellValue::number(1)}}),
            row("rec_none", {{"f_score", CellValue::number(8)}}),
            row("rec_blank", {{"f_email", CellValue::text("e@f.co")}}),
        };
    };
    struct Case {
        const char* name;
        std::optional<std::string> condition;
        std::vector<std::string> plan;
    };
    // The condition is judged before the inputs. With {f_score} > 5, 9 passes, 1 is not met, and
    // rec_blank has no score, which counts as not met. rec_none passes with 8 but lacks an email,
    // so its skip comes last. With {f_score} alone the result is a number instead of true or
    // false, so rec_none fails although it also has no input, while the blank result of rec_blank
    // still skips.
    const std::vector<Case> cases = {
        {"no condition: the row without an input is skipped",
         std::nullopt,
         {R"(rec_yes {"email":"a@b.co"})", R"(rec_no {"email":"c@d.co"})", R"(rec_blank {"email":"e@f.co"})",
          "rec_none skipped"}},
        {"a condition: not met and blank skip, before the rows without input",
         "{f_score} > 5",
         {R"(rec_yes {"email":"a@b.co"})", "rec_no skipped", "rec_blank skipped", "rec_none skipped"}},
        {"a condition giving a number or a text fails its rows",
         "{f_score}",
         {"rec_yes failed condition_evaluation", "rec_no failed condition_evaluation",
          "rec_none failed condition_evaluation", "rec_blank skipped"}},
        {"a condition that does not parse fails every row",
         "{f_score} >",
         {"rec_yes failed condition_evaluation", "rec_no failed condition_evaluation",
          "rec_none failed condition_evaluation", "rec_blank failed condition_evaluation"}},
    };
    for (const auto& c : cases) {
        // The condition that acts is the one in the config passed here; the config stored in the
        // f_enr field has none. A condition that can't be parsed still gives a successful plan,
        // with the failure recorded on the rows.
        auto plan = plan_enrichment_rows(fields, rows(), "f_enr", lookup_config(c.condition), false);
        ASSERT_TRUE(plan) << c.name;
        EXPECT_EQ(shown(*plan), c.plan) << c.name;
    }
    auto empty = plan_enrichment_rows(fields, {}, "f_enr", lookup_config(), false);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->inputs.empty());
    EXPECT_TRUE(empty->outcomes.empty());
}

TEST(PlanRows, WaterfallStepsSkipRowsAlreadyAnsweredUnlessForced) {
    const std::vector<std::string> steps = {"s1", "s2"};
    // One accept list per step, both taking only the valid outcome. This is why the catch_all cell
    // below does not count as an answer for the waterfall.
    const std::vector<AcceptList> accept(2, AcceptList{OutcomeClass::valid});
    auto texts = waterfall_formula_texts(steps, ResultCapability::email_finder, accept, {});
    std::vector<Field> fields = {field("f_email", FieldType::text())};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto config = lookup_config(texts.guards[i]);
        config.output_path = "/_zevadev_result/email";
        fields.push_back(Field{steps[i], steps[i], steps[i], FieldType::enrichment(config)});
    }
    // The result column ties the steps together: its formula comes from the same generated texts
    // as the guards, and it references both steps.
    model::FormulaDefinition result;
    result.expression = texts.result_formula;
    result.referenced_field_ids = steps;
    fields.push_back(Field{"result", "result", "Result", FieldType::formula(result)});
    // Guards the rest of the test: if the fields were not recognised as a waterfall, the cases
    // below would only exercise unrelated columns.
    ASSERT_TRUE(find_waterfall_of_field(fields, "s2"));

    const auto found = CellValue::json(R"({"_zevadev_outcome":"valid","_zevadev_result":{"email":"x@y.co"}})");
    const auto catch_all =
        CellValue::json(R"({"_zevadev_outcome":"catch_all","_zevadev_result":{"email":"x@y.co"}})");
    const auto not_found = CellValue::json(R"({"_zevadev_outcome":"not_found","_zevadev_result":{}})");
    const auto failed =
        CellValue::json(R"({"_zevadev_error":{"class":"provider_error","label":"Failed","message":"x"}})");
    struct Case {
        const char* name;
        const char* step;
        model::RecordCells cells;
        bool planned;  // without force; a forced run plans every case
    };
    // A row is skipped when any step, earlier or later, holds an accepted answer, or when this
    // step already has an outcome of its own such as catch_all, accepted or not. It is planned
    // when this step is empty, said not_found or failed, and no other step answered. An old text
    // value in s2 does not change the skip that s1 causes.
    const std::vector<Case> cases = {
        {"an earlier step answered, this step's cell empty", "s2", {{"s1", found}}, false},
        {"an earlier step answered, this step holds an old value", "s2", {{"s1", found}, {"s2", CellValue::text("old")}},
         false},
        {"a later step answered (steps reordered), this step's cell empty", "s1", {{"s2", found}}, false},
        {"this step answered the row itself", "s2", {{"s1", not_found}, {"s2", found}}, false},
        {"this step's own answer, not accepted", "s2", {{"s1", not_found}, {"s2", catch_all}}, false},
        {"no step answered, this step not run", "s2", {{"s1", not_found}}, true},
        {"no step answered, this step said not found", "s2", {{"s1", not_found}, {"s2", not_found}}, true},
        {"no step answered, this step failed", "s2", {{"s1", not_found}, {"s2", failed}}, true},
        {"a step added in front of a row nobody answered", "s1", {{"s2", not_found}}, true},
        {"an untouched row", "s1", {}, true},
    };
    for (const bool force : {false, true}) {
        for (const auto& c : cases) {
            auto cells = c.cells;
            // Supplies the email in all cases, so a skip can't be caused by a missing input.
            cells.emplace("f_email", CellValue::text("a@b.co"));
            std::vector<RunRow> rows{row("rec", cells)};
            // The config passed here has no run condition, unlike the ones stored in the step
            // fields. A skip must therefore come from the planner's own look at the waterfall's
            // cells, not from the guard formula.
            auto plan = plan_enrichment_rows(fields, std::move(rows), c.step, lookup_config(), force);
            ASSERT_TRUE(plan) << c.name;
            const std::vector<std::string> expected{force || c.planned ? std::string(R"(rec {"email":"a@b.co"})")
                                                                       : std::string("rec skipped")};
            EXPECT_EQ(shown(*plan), expected) << c.name << (force ? " (forced)" : "");
        }
    }

    // Waterfall outcomes follow the condition's, which force keeps.
    auto rows = [&] {
        return std::vector<RunRow>{
            row("rec_settled", {{"f_email", CellValue::text("a@b.co")}, {"s1", found}}),
            row("rec_open", {{"f_email", CellValue::text("c@d.co")}}),
            row("rec_unmet", {{"f_email", CellValue::text("e@f.co")}}),
        };
    };
    const auto condition = lookup_config(std::string("{f_email} != \"e@f.co\""));
    // rec_settled comes first in the rows but last in the result, because its waterfall skip is
    // recorded after the condition skip of rec_unmet.
    auto plan = plan_enrichment_rows(fields, rows(), "s2", condition, false);
    ASSERT_TRUE(plan);
    EXPECT_EQ(shown(*plan), (std::vector<std::string>{R"(rec_open {"email":"c@d.co"})", "rec_unmet skipped",
                                                      "rec_settled skipped"}));
    // Force lifts only the waterfall skip: rec_settled is planned again, in its original row
    // order, while rec_unmet stays skipped because its condition is still not met.
    auto forced = plan_enrichment_rows(fields, rows(), "s2", condition, true);
    ASSERT_TRUE(forced);
    EXPECT_EQ(shown(*forced), (std::vector<std::string>{R"(rec_settled {"email":"a@b.co"})",
                                                        R"(rec_open {"email":"c@d.co"})", "rec_unmet skipped"}));
}

model::Binding binding(model::BindingLocation location, std::string key, model::BindingSource source,
                       bool required = false) {
    return model::Binding{location, std::move(key), std::move(source), required};
}

TEST(CustomHttpInputs, BindingsByLocationAndMissingValues) {
    using L = model::BindingLocation;
    using S = model::BindingSource;
    // Three ways to have no value: f_blank holds only spaces, f_bad holds text that is not JSON,
    // and f_none, used by the bindings below, has no cell at all.
    const model::RecordCells cells = {{"f_text", CellValue::text("Ada")},    {"f_blank", CellValue::text("  ")},
                                      {"f_num", CellValue::number(42)},      {"f_flag", CellValue::boolean(true)},
                                      {"f_json", CellValue::json(R"({"a":{"b":[1,2]}})")},
                                      {"f_bad", CellValue::json("{not json")}};
    struct Case {
        const char* name;
        std::vector<model::Binding> bindings;
        std::string result;
    };
    // Body values keep their JSON type, while query and header values become text: 42 stays 42 in
    // the body but is "42" in the query, and an object becomes its compact JSON. A literal null
    // counts as a value, unlike a blank cell. For k, z, k the second k overwrites the first but
    // keeps its place before z. With two required values absent, the reported key is X-Key, the
    // earlier binding.
    const std::vector<Case> cases = {
        {"no bindings", {}, R"({"body":{},"query":{},"extra_headers":{}})"},
        {"a number in the body stays a number, in the query it is its text",
         {binding(L::Body, "n", S::column("f_num")), binding(L::Query, "n", S::column("f_num")),
          binding(L::Header, "X-Flag", S::column("f_flag"))},
         R"({"body":{"n":42},"query":{"n":"42"},"extra_headers":{"X-Flag":"true"}})"},
        {"optional bindings without a value are left out",
         {binding(L::Query, "q", S::column("f_blank")), binding(L::Query, "missing", S::column("f_none")),
          binding(L::Body, "bad", S::column("f_bad"))},
         R"({"body":{},"query":{},"extra_headers":{}})"},
        {"a literal null is kept; a later body key replaces the earlier in its place",
         {binding(L::Body, "k", S::column("f_text")), binding(L::Body, "z", S::literal(json::Value::null())),
          binding(L::Body, "k", S::literal(json::Value::string("later")))},
         R"({"body":{"k":"later","z":null},"query":{},"extra_headers":{}})"},
        {"json paths and object texts",
         {binding(L::Body, "b", S::json("f_json", "/a/b")), binding(L::Query, "obj", S::column("f_json"))},
         R"({"body":{"b":[1,2]},"query":{"obj":"{\"a\":{\"b\":[1,2]}}"},"extra_headers":{}})"},
        {"a required blank header names its key",
         {binding(L::Body, "k", S::column("f_text")), binding(L::Header, "X-Key", S::column("f_blank"), true),
          binding(L::Header, "X-Later", S::column("f_none"), true)},
         "missing X-Key"},
        {"a required invalid JSON cell names its key", {binding(L::Body, "doc", S::column("f_bad"), true)},
         "missing doc"},
    };
    for (const auto& c : cases) {
        auto item = build_custom_http_input("rec_1", cells, c.bindings);
        EXPECT_EQ(item.record_id, "rec_1");
        // Without an input, missing_key says which required binding had no value; folding both
        // results into one string lets a single table cover them.
        EXPECT_EQ(item.input ? json::to_compact(*item.input) : "missing " + item.missing_key, c.result) << c.name;
    }
}

TEST(PlanRows, CustomHttpRowsComputeFormulaInputsAndSkipMissingRequiredValues) {
    using L = model::BindingLocation;
    using S = model::BindingSource;
    model::FormulaDefinition upper;
    upper.expression = "UPPER({f_name})";
    upper.referenced_field_ids = {"f_name"};
    model::FormulaDefinition broken;
    broken.expression = "UPPER({f_gone})";
    broken.referenced_field_ids = {"f_gone"};
    // The rows below carry only f_name, so f_upper has to be computed while planning. f_broken
    // refers to a field that is not in this list, which does no harm until a binding uses it.
    const std::vector<Field> fields = {field("f_name", FieldType::text()), field("f_upper", FieldType::formula(upper)),
                                       field("f_broken", FieldType::formula(broken))};
    model::EnrichmentConfig config;
    config.provider_id = "custom_http";
    config.method_id = "m_1";
    config.custom_http = model::CustomHttpMethodConfig{};
    config.custom_http->bindings = {binding(L::Body, "name", S::column("f_upper"), true)};
    config.run_condition = model::RecordPredicate{"{f_name} != \"skip\"", {}, {}};
    auto rows = [] {
        return std::vector<RunRow>{row("rec_1", {{"f_name", CellValue::text("ada")}}),
                                   row("rec_2", {}),
                                   row("rec_3", {{"f_name", CellValue::text("skip")}})};
    };
    // rec_1 gets "ADA" from the formula. rec_3 fails the condition, so its skip is listed first.
    // rec_2 has no name, which still satisfies the condition, but it leaves the required body
    // value empty, so its skip follows.
    auto plan = plan_enrichment_rows(fields, rows(), "f_enr", config, false);
    ASSERT_TRUE(plan) << plan.error().debug();
    EXPECT_EQ(shown(*plan), (std::vector<std::string>{R"(rec_1 {"body":{"name":"ADA"},"query":{},"extra_headers":{}})",
                                                      "rec_3 skipped", "rec_2 skipped"}));

    // Even an optional binding fails the whole plan when its formula can't be computed. That
    // differs from an optional binding whose cell is blank, which is simply left out of the
    // request.
    config.custom_http->bindings = {binding(L::Query, "q", S::column("f_broken"))};
    EXPECT_EQ(plan_enrichment_rows(fields, {row("rec_1", {{"f_name", CellValue::text("ada")}})}, "f_enr", config, false)
                  .error(),
              StorageError::invalid_value("formula input"));
}

}  // namespace
}  // namespace zevadev::storage
