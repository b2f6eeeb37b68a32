/*
 * Checks how a waterfall, a run of provider steps followed by one result column, is turned into
 * table fields. The tests go from creating one in a stored table down to the pieces: binding a
 * step's inputs, building a step's field, and planning the run conditions and the result formula.
 * The code under test is not handed the PackCatalog object, yet changes to that object alter its
 * answers, so a catalog must be alive during the calls and any case that alters it has to restore
 * it before the next one. Refusals are mostly driven by tables that start from a valid request,
 * change one thing and compare the exact error.
 */
#include "zevadev/storage/tables/pack_waterfalls.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "table_store_fixture.hpp"
#include "waterfall_pack_fixture.hpp"

namespace zevadev::storage {
namespace {

using model::FieldType;
using model::StorageError;
using testing::one;
using testing::rows;
using O = OutcomeClass;
using testing::request;
using testing::small_pack;
using Rows = std::vector<std::vector<std::string>>;

// The catalog is declared first, so it is built before the store and outlives it. Tests reach it
// directly to switch the pack off.
class PackWaterfalls : public ::testing::Test {
public:
    // Later checks expect two stored fields before any waterfall exists, although one is named
    // here, so new columns start at position 2.
    void SetUp() override {
        table = testing::make_table(s.store(), "T",
                                    {Field{"field_domain", "domain", "Domain", FieldType::text()}});
    }
    testing::PackCatalog catalog;
    testing::EncryptedStore s;
    TableDefinition table;
};

TEST_F(PackWaterfalls, AddsStepsAndResultAfterTheFieldsAsOneWaterfall) {
    auto created =
        create_pack_waterfall(s.store(), table.id, request({"hunter", "prospeo", "dropcontact"}));
    ASSERT_TRUE(created) << created.error();
    // The group is read back through the reopened store and compared with the one returned at
    // creation, so it must be recoverable from the saved fields alone.
    s.reopen();
    auto loaded = load_table(s.store(), table.id).value().value();
    auto groups = waterfall_groups_of_fields(loaded.fields);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], created->group);
    EXPECT_EQ(groups[0].step_accept,
              (std::vector<AcceptList>(3, AcceptList{O::valid, O::catch_all})));
    // Steps take positions 2 to 4 in request order and the result comes after them at 5. Step
    // labels join the waterfall's label and the provider's name, while the result carries the
    // plain label.
    EXPECT_EQ(rows(s.db(), "SELECT label, position FROM local_fields WHERE table_id = '" +
                               table.id + "' AND position >= 2 ORDER BY position"),
              (Rows{{"Work email · P hunter", "2"},
                    {"Work email · P prospeo", "3"},
                    {"Work email · P dropcontact", "4"},
                    {"Work email", "5"}}));
    EXPECT_EQ(one(s.db(), "SELECT message FROM commits WHERE id = '" + created->commit_id + "'"),
              "Add Email Finder waterfall");
    // Index 2 is the first step, since two fields come before it. It has no run condition because
    // no step precedes it; the next one has a condition that depends on the steps before.
    const auto& first = loaded.fields[2].field_type.enrichment_config();
    EXPECT_EQ(first.output_path, "/_zevadev_result/email");
    EXPECT_EQ(first.credential_source, model::CredentialSource::Byok);
    EXPECT_FALSE(first.run_condition);
    EXPECT_TRUE(loaded.fields[3].field_type.enrichment_config().run_condition);

    // The second waterfall goes into the same table, so creation has to cope with columns that
    // already belong to another one. Strict on the request shows up as valid_only on the group.
    auto strict = request({"hunter", "prospeo"});
    strict.spec.strict = true;
    strict.spec.label = "Strict";
    auto second = create_pack_waterfall(s.store(), table.id, strict);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->group.valid_only);
}

// Each case alters one aspect of a two-step request that would otherwise be accepted. The single
// field count at the end covers all of them: a refusal that had already written a column would
// raise it.
TEST_F(PackWaterfalls, RefusesBeforeWriting) {
    struct Case {
        const char* name;
        std::function<void(PackWaterfallRequest&)> change;
        StorageError expected;
    };
    // The error names the step by provider and method label and the input by its display label,
    // not by their keys.
    auto missing = StorageError::missing_input("P hunter · Find email", "Company domain");
    const Case cases[] = {
        {"one step", [](auto& r) { r.spec.steps.pop_back(); },
         StorageError::invalid_value("waterfall steps")},
        {"nine steps", [](auto& r) { r.spec.steps.resize(9, r.spec.steps[0]); },
         StorageError::invalid_value("waterfall steps")},
        {"the same method twice", [](auto& r) { r.spec.steps[1] = r.spec.steps[0]; },
         StorageError::invalid_value("waterfall steps")},
        {"label of 81 bytes", [](auto& r) { r.spec.label = std::string(81, 'l'); },
         StorageError::invalid_value("field label")},
        {"managed key in a local workspace",
         [](auto& r) { r.spec.steps[0].credential_choice = CredentialChoice::managed; },
         StorageError::invalid_value("waterfall key")},
        {"no pack", [&](auto&) { catalog.pack_installed = false; },
         StorageError::invalid_value("provider pack")},
        {"capability without a pack entry",
         [](auto& r) { r.spec.capability = ResultCapability::email_validation; },
         StorageError::invalid_value("waterfall capability")},
        {"accept outside the capability",
         [](auto& r) { r.spec.steps[0].accept = AcceptList{O::found}; },
         StorageError::invalid_value("waterfall accept")},
        {"empty accept", [](auto& r) { r.spec.steps[0].accept = AcceptList{}; },
         StorageError::invalid_value("waterfall accept")},
        {"strict without a strict list",
         [](auto& r) {
             // The capability changes together with the flag, because strict is accepted for the
             // email finder and refused only where the capability has no strict list.
             r.spec.capability = ResultCapability::phone_finder;
             r.spec.strict = true;
         },
         StorageError::invalid_value("waterfall strict")},
        {"method of another capability",
         [](auto& r) {
             // Only the second step is swapped, so the first still fits the capability and the
             // refusal must come from checking each step.
             r.spec.steps[1] = {"phoner", "find_phone", {}, {}, CredentialChoice::own_key};
         },
         StorageError::invalid_value("waterfall step")},
        {"unmapped required input", [](auto& r) { r.spec.inputs.clear(); }, missing},
        {"input of no field", [](auto& r) { r.spec.inputs["domain"] = "field_none"; },
         StorageError::invalid_value("waterfall input")},
        {"no such table", [](auto&) {}, StorageError::invalid_value("table")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request({"hunter", "prospeo"});
        c.change(r);
        // The change callbacks see only the request, and the table id is a separate argument, so
        // this case is recognised by its name.
        const std::string target = std::string(c.name) == "no such table" ? "tbl_none" : table.id;
        auto created = create_pack_waterfall(s.store(), target, r);
        // Restored right after the call, because one case switches the pack off and the cases
        // after it need it installed.
        catalog.pack_installed = true;
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error(), c.expected) << created.error();
    }
    // Two is the count the table started with, so none of the refused requests left a field
    // behind.
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_fields WHERE table_id = '" + table.id + "'"),
              "2");
}

// The extra argument lists the providers that may run on managed keys. Without it a managed step
// is refused, as the local workspace case above shows; with it the step also needs a usable credit
// cap.
TEST_F(PackWaterfalls, ManagedStepsNeedTheirProviderAndACap) {
    auto r = request({"hunter", "prospeo"});
    r.spec.steps[0].credential_choice = CredentialChoice::managed;
    // The provider is allowed here, so what remains to be refused is the absent cap. That error
    // carries its own reason text, unlike the plain invalid_value used for a cap of 0.
    auto uncapped =
        create_pack_waterfall(s.store(), table.id, r, std::vector<std::string>{"hunter"});
    ASSERT_FALSE(uncapped);
    EXPECT_EQ(uncapped.error(), StorageError::invalid_argument(std::string("max_credits_per_row"),
                                                               "max_credits_per_row_required"));
    // A cap of 0 is a cap, but no price the column can keep.
    r.spec.max_credits_per_row = 0;
    auto zero = create_pack_waterfall(s.store(), table.id, r, std::vector<std::string>{"hunter"});
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error(), StorageError::invalid_value("credit price"));
    // A positive cap passes, and the managed step's column keeps it unchanged as a credit price of
    // 150.
    r.spec.max_credits_per_row = 150;
    auto created =
        create_pack_waterfall(s.store(), table.id, r, std::vector<std::string>{"hunter"});
    ASSERT_TRUE(created) << created.error();
    auto fields = load_table(s.store(), table.id).value()->fields;
    const auto& managed = fields.at(2).field_type.enrichment_config();
    EXPECT_EQ(managed.credential_source, model::CredentialSource::Managed);
    EXPECT_EQ(managed.max_credits_per_row, model::CreditPrice{150});
    // The accept list is put into a fixed order and duplicates are dropped: invalid, valid, valid
    // becomes valid, invalid. Lists that differ only in order or repeats therefore compare equal.
    EXPECT_EQ(resolve_waterfall_accept(small_pack().capabilities[1], false,
                                       AcceptList{O::invalid, O::valid, O::valid})
                  .value(),
              (AcceptList{O::valid, O::invalid}));
}

// A finder whose inputs are all optional and that needs the domain or the whole name.
WaterfallMethod one_of_finder() {
    // The false in each input marks it as not required, so the pack entry alone would let the
    // method run with nothing bound. The rule that one group must be complete comes from the
    // descriptor added in the next test.
    return {"either", "find_email", "Either", "Find email", ResultCapability::email_finder,
            {{"domain", "domain", false},
             {"first_name", "first_name", false},
             {"last_name", "last_name", false},
             {"company", "company", false}}};
}

TEST(WaterfallStepInputs, BoundThroughTheSharedInputsAndTheMethodsDescriptor) {
    testing::PackCatalog catalog;
    // A method has to be known in three places before a step can use it: the pack's list, its
    // declared capability and its shape.
    catalog.pack.methods.push_back(one_of_finder());
    catalog.capabilities["either/find_email"] = ResultCapability::email_finder;
    // The last member holds the alternative groups: either the domain alone, or first name, last
    // name and company together.
    catalog.shapes["either/find_email"] =
        CatalogMethodShape{{}, {}, {"domain", "first_name", "last_name", "company"},
                           {{"domain"}, {"first_name", "last_name", "company"}}};
    // No last name field exists here, so the name group cannot be completed and the domain is the
    // only way to satisfy the method.
    const std::set<std::string> ids{"f_domain", "f_first", "f_company"};
    struct Case {
        const char* name;
        const char* provider;
        const char* method;
        SharedInputs inputs;
        std::function<void()> change;
        std::optional<StorageError> error;
    };
    // The `change` lambdas only capture the catalog by reference while this table is built. They
    // run one at a time in the loop, so a case does not disturb those listed after it.
    const Case cases[] = {
        {"the domain group", "either", "find_email",
         {{"first_name", "f_first"}, {"domain", "f_domain"}}, {}, std::nullopt},
        {"no group complete", "either", "find_email",
         {{"first_name", "f_first"}, {"company", "f_company"}}, {},
         StorageError::invalid_value("waterfall input")},
        {"no shared inputs, none required", "either", "find_email", {}, {},
         StorageError::invalid_value("waterfall input")},
        {"no shared inputs, one required", "hunter", "find_email", {}, {},
         StorageError::missing_input("P hunter · Find email", "Company domain")},
        {"a shared input naming no field", "hunter", "find_email", {{"domain", "f_gone"}}, {},
         StorageError::invalid_value("waterfall input")},
        {"a method outside the pack's list", "hunter", "verify", {{"domain", "f_domain"}}, {},
         StorageError::invalid_value("waterfall step")},
        {"a method without a descriptor", "hunter", "find_email", {{"domain", "f_domain"}},
         [&] { catalog.shapes.erase("hunter/find_email"); },
         StorageError::invalid_value("waterfall step")},
        {"a key the descriptor requires", "hunter", "find_email", {{"domain", "f_domain"}},
         [&] { catalog.shapes["hunter/find_email"].required_inputs.push_back("name"); },
         StorageError::invalid_value("waterfall input")},
        {"no pack", "hunter", "find_email", {{"domain", "f_domain"}},
         [&] { catalog.pack_installed = false; }, StorageError::invalid_value("provider pack")},
    };
    // Copied before any case runs, as two of them alter the shapes: one erases a descriptor and
    // one adds a required key.
    const auto shapes = catalog.shapes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Most cases leave `change` empty, and calling an empty std::function throws.
        if (c.change) c.change();
        WaterfallStepSpec step{c.provider, c.method, {}, {}, CredentialChoice::own_key};
        auto bound =
            bind_waterfall_step_inputs(step, ResultCapability::email_finder, c.inputs, ids);
        // Both settings are put back before the assertions, so each case starts from the full
        // catalog whatever the previous one did.
        catalog.shapes = shapes;
        catalog.pack_installed = true;
        if (c.error) {
            ASSERT_FALSE(bound);
            EXPECT_EQ(bound.error(), *c.error) << bound.error();
        } else {
            ASSERT_TRUE(bound) << bound.error();
            // Both supplied inputs are bound, not just the group that was satisfied: the domain
            // completes its group, and the first name is passed along although its own group is
            // incomplete.
            EXPECT_EQ(bound->size(), 2u);
            EXPECT_EQ(bound->at("domain"), model::InputBinding::field_id("f_domain"));
        }
    }
}

TEST(WaterfallStepFields, LabelsKeysAndChecks) {
    testing::PackCatalog catalog;
    const SharedInputs inputs{{"domain", "f_domain"}};
    const std::set<std::string> ids{"f_domain"};
    // The list is both input and output. Each successful build adds the key it chose, so one list
    // must be passed through all the builds of a table to keep keys distinct.
    std::vector<std::string> keys{"domain"};
    WaterfallStepSpec hunter{"hunter", "find_email", {}, {}, CredentialChoice::own_key};
    auto first = build_waterfall_step_field(hunter, ResultCapability::email_finder, "  Mail  ",
                                            inputs, ids, keys, 2, std::nullopt);
    // Same step and same label as the first apart from the surrounding spaces, which are trimmed.
    // Only the shared key list keeps the two keys from colliding.
    auto second = build_waterfall_step_field(hunter, ResultCapability::email_finder, "Mail",
                                             inputs, ids, keys, 3, std::nullopt);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(first->label, "Mail · P hunter");
    EXPECT_NE(first->key, second->key);
    // One key at the start plus one for each of the two fields built makes three.
    EXPECT_EQ(keys.size(), 3u);
    const auto& config = first->field_type.enrichment_config();
    EXPECT_EQ(config.output_path, "/_zevadev_result/email");
    EXPECT_EQ(config.credential_source, model::CredentialSource::Byok);
    EXPECT_FALSE(config.run_condition);

    struct Case {
        const char* name;
        WaterfallStepSpec step;
        std::string label;
        StorageError error;
    };
    // The length check applies to the finished label. The separator takes 4 bytes, because its dot
    // is two bytes in UTF-8, and the provider's name 8, so 70 bytes grow to 82, and a label of 81
    // is already refused.
    const Case cases[] = {
        {"a label too long with the provider's name", hunter, std::string(70, 'l'),
         StorageError::invalid_value("field label")},
        {"a method declaring another capability",
         {"phoner", "find_phone", {}, {}, CredentialChoice::own_key}, "Mail",
         StorageError::invalid_value("waterfall step")},
        {"a managed step naming a saved key",
         {"hunter", "find_email", "cred_1", {}, CredentialChoice::managed}, "Mail",
         StorageError::invalid_value("waterfall key")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto built = build_waterfall_step_field(c.step, ResultCapability::email_finder, c.label,
                                                inputs, ids, keys, 4, std::nullopt);
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error(), c.error) << built.error();
    }
    // The declared capability decides, not the pack's own entry.
    catalog.capabilities["hunter/find_email"] = ResultCapability::email_validation;
    EXPECT_EQ(build_waterfall_step_field(hunter, ResultCapability::email_finder, "Mail", inputs,
                                         ids, keys, 5, std::nullopt)
                  .error(),
              StorageError::invalid_value("waterfall step"));
    // A managed step passes only if its provider is in the list, and this list names a different
    // one. A step with its own key needs no list, so the check below passes std::nullopt.
    EXPECT_FALSE(check_waterfall_step_key(
        {"hunter", "find_email", {}, {}, CredentialChoice::managed}, std::vector<std::string>{
                                                                         "prospeo"}));
    EXPECT_TRUE(check_waterfall_step_key({"hunter", "find_email", {}, {}, CredentialChoice::own_key},
                                         std::nullopt));
}

// Domain, a formula reading the domain, and a waterfall of two steps whose first step and
// result are new; `reader` reads the first step.
struct PlanFixture {
    // Being a member, the catalog lives as long as the fixture, so it is in place both when
    // input() builds the steps and when a test plans them.
    testing::PackCatalog catalog;
    // Three existing fields occupy positions 0 to 2. The formula reads the domain, which lets a
    // case check that a run condition may depend on an input column indirectly.
    std::vector<Field> table{Field{"f_domain", "domain", "Domain", FieldType::text()},
                             Field{"f_upper", "upper", "Upper",
                                   FieldType::formula({"UPPER({f_domain})", 1, {"f_domain"}, {}, {}})},
                             Field{"f_old", "old", "Old", FieldType::text()}};
    // Builds the input for a new two-step waterfall. Step ids come from the fields as built, so
    // callers read them from step_field_ids, while the result's id is fixed and can be written
    // straight into a condition.
    WaterfallPlanInput input(std::optional<std::string> condition) {
        const SharedInputs inputs{{"domain", "f_domain"}};
        const std::set<std::string> ids = field_id_set(table);
        // Starts from the keys already in the table, so the step keys avoid those as well as each
        // other.
        std::vector<std::string> keys = field_keys_of(table);
        std::vector<Field> records;
        for (const char* provider : {"hunter", "prospeo"}) {
            // value() throws if a step cannot be built, so the pack must be installed whenever
            // input() is called.
            records.push_back(build_waterfall_step_field(
                                  {provider, "find_email", {}, {}, CredentialChoice::own_key},
                                  ResultCapability::email_finder, "Mail", inputs, ids, keys,
                                  records.size() + 4, std::nullopt)
                                  .value());
        }
        records.push_back(
            build_waterfall_result_field("f_result", "mail", "Mail", FieldType::text()).value());
        WaterfallPlanInput in;
        // A copy is taken, so fields added to the fixture's table later reach only inputs made
        // afterwards or assigned again by hand.
        in.table_fields = table;
        // The ids must be read before the next line moves the records away.
        in.step_field_ids = {records[0].id, records[1].id};
        // Numbering continues after the three existing fields: the steps get 3 and 4, and the
        // result gets 5.
        in.records = number_new_fields(std::move(records), 3);
        in.result_field_id = "f_result";
        // One accept list per step, in step order. Accepting nothing but valid in both is what
        // makes the email finder plan valid-only.
        in.step_accept = {AcceptList{OutcomeClass::valid}, AcceptList{OutcomeClass::valid}};
        in.run_condition = std::move(condition);
        return in;
    }
};

TEST(WaterfallPlans, RunConditionsAndResultFormula) {
    PlanFixture f;
    auto plain = plan_waterfall_columns(f.input(std::nullopt));
    ASSERT_TRUE(plain) << plain.error();
    // Two steps and the result are absent from the table, so all three count as new.
    EXPECT_EQ(plain->new_column_count, 3u);
    EXPECT_TRUE(plain->valid_only);
    EXPECT_EQ(plain->records[2].second, 5);
    const auto& steps = plain->step_field_ids;
    // The result column's formula must equal the one derived from the step ids, the capability and
    // the accept lists, so it can be rebuilt from those alone.
    EXPECT_EQ(plain->records[2].first.field_type.formula_definition(),
              waterfall_formula_definition(steps, ResultCapability::email_finder,
                                           plain->step_accept));
    // Without a condition from the user the first step has none. The second carries just its
    // guard, the formula that decides from the step before it whether it should run.
    EXPECT_FALSE(plain->records[0].first.field_type.enrichment_config().run_condition);
    const auto guards =
        waterfall_formula_texts(steps, ResultCapability::email_finder, plain->step_accept,
                                std::vector<std::string>{"provider_response_lost"})
            .guards;
    EXPECT_EQ(plain->records[1].first.field_type.enrichment_config().run_condition->expression,
              *guards[1]);

    const std::string own_columns =
        "a waterfall's run condition cannot read the waterfall's own columns";
    // The condition is a function of the step ids because those are known only once the input has
    // been built. An empty `error` normally means the plan must succeed.
    struct Case {
        const char* name;
        std::function<std::string(const std::vector<std::string>&)> condition;
        std::optional<StorageError> error;
    };
    const Case cases[] = {
        {"an input column", [](auto&) { return std::string("NOT(ISBLANK({f_domain}))"); },
         std::nullopt},
        {"a formula over an input column", [](auto&) { return std::string("{f_upper} == \"A\""); },
         std::nullopt},
        {"the result column", [](auto&) { return std::string("ISBLANK({f_result})"); },
         StorageError::invalid_argument(std::string("run_condition"), own_columns)},
        {"a step column",
         [](auto& ids) { return "ISBLANK({" + ids[1] + "})"; },
         StorageError::invalid_argument(std::string("run_condition"), own_columns)},
        {"no formula", [](auto&) { return std::string("AND(("); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The input is built without a condition first, since the condition text may need its step
        // ids. They are copied because the input is moved into the planner before the checks use
        // them.
        auto in = f.input(std::nullopt);
        const auto ids = in.step_field_ids;
        in.run_condition = c.condition(ids);
        auto plan = plan_waterfall_columns(std::move(in));
        // For text that does not parse only the kind of error is compared, so this case leaves its
        // table without an expected error and skips the success checks below.
        if (std::string(c.name) == "no formula") {
            ASSERT_FALSE(plan);
            EXPECT_EQ(plan.error().kind_name(), "InvalidFormulaExpression");
            continue;
        }
        if (c.error) {
            ASSERT_FALSE(plan);
            EXPECT_EQ(plan.error(), *c.error) << plan.error();
            continue;
        }
        ASSERT_TRUE(plan) << plan.error();
        const auto& first = plan->records[0].first.field_type.enrichment_config();
        // The first step has no guard to combine with, so it takes the user's condition word for
        // word.
        EXPECT_EQ(first.run_condition->expression, c.condition(ids));
        const auto guard =
            waterfall_formula_texts(ids, ResultCapability::email_finder, plan->step_accept,
                                    std::vector<std::string>{"provider_response_lost"})
                .guards[1];
        // Later steps need both the condition and their guard. For the first case the text is
        // AND(NOT(ISBLANK({f_domain})), guard).
        EXPECT_EQ(plan->records[1].first.field_type.enrichment_config().run_condition->expression,
                  "AND(" + c.condition(ids) + ", " + *guard + ")");
    }
}

TEST(WaterfallPlans, ReleasedStepsAndRefusals) {
    PlanFixture f;
    {
        // An edit whose records all exist: the old step is released and loses its condition.
        auto in = f.input(std::nullopt);
        // The released step is a copy of the first one under another id, given a condition so that
        // its removal can be seen.
        auto old = in.records[0].first;
        old.id = "f_released";
        auto config = old.field_type.enrichment_config();
        config.run_condition = model::RecordPredicate{"TRUE()", {}, {}};
        old.field_type = FieldType::enrichment(config);
        // Adding every record to the table is what makes this an edit: none of them counts as new,
        // so new_column_count must be 0. The longer table stays in the fixture for the rest of the
        // test.
        for (auto& [record, position] : in.records) f.table.push_back(record);
        f.table.push_back(old);
        // Assigned again because the input still holds the table as it was before these fields
        // were added.
        in.table_fields = f.table;
        in.records.emplace_back(old, 7);
        // Without this entry the extra record would be neither a step nor released, which the
        // first case below shows is refused.
        in.released_step_ids = {"f_released"};
        auto plan = plan_waterfall_columns(std::move(in));
        ASSERT_TRUE(plan) << plan.error();
        EXPECT_EQ(plan->new_column_count, 0u);
        // The planner keeps the order of the records, so the released step is still last.
        EXPECT_FALSE(plan->records.back().first.field_type.enrichment_config().run_condition);
    }
    struct Case {
        const char* name;
        std::function<void(WaterfallPlanInput&)> change;
        StorageError error;
    };
    // Dropping the last step id leaves its record in place but unclaimed. The text field is
    // refused because the records besides the result have to be enrichments.
    const Case cases[] = {
        {"a record neither step nor released",
         [](auto& in) { in.step_field_ids.pop_back(); },
         StorageError::invalid_value("waterfall step")},
        {"a record that is no enrichment",
         [](auto& in) { in.records.emplace_back(Field{"f_text", "t", "T", FieldType::text()}, 9); },
         StorageError::invalid_value("waterfall step")},
        {"no pack entry for the capability",
         [](auto& in) { in.capability = ResultCapability::email_validation; },
         StorageError::invalid_value("waterfall capability")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = f.input(std::nullopt);
        c.change(in);
        auto plan = plan_waterfall_columns(std::move(in));
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error(), c.error) << plan.error();
    }
    // The input is made while the pack is still installed, because input() itself builds steps
    // from it. Only the planner then meets the missing pack.
    auto in = f.input(std::nullopt);
    f.catalog.pack_installed = false;
    EXPECT_EQ(plan_waterfall_columns(std::move(in)).error(),
              StorageError::invalid_value("provider pack"));
    // Needed again before the next input() call.
    f.catalog.pack_installed = true;
    // Only the finder's strict lists make a waterfall valid-only.
    auto phone = f.input(std::nullopt);
    // The accept lists still hold nothing but valid, so the capability alone accounts for the
    // different result.
    phone.capability = ResultCapability::phone_finder;
    auto phone_plan = plan_waterfall_columns(std::move(phone));
    ASSERT_TRUE(phone_plan) << phone_plan.error();
    EXPECT_FALSE(phone_plan->valid_only);
}

}  // namespace
}  // namespace zevadev::storage
