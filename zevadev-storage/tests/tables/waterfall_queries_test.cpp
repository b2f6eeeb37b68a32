/*
 * Checks the read-only questions asked about waterfalls: which note a step shows, whether a column
 * may be edited on its own, which inputs the steps share and which methods could still be added.
 * table_with_waterfall builds the columns in memory through the step, result and planning
 * functions, so no store is involved. The queries get their groups from
 * waterfall_groups_of_fields, which finds them in those columns. A PackCatalog must be alive while
 * they run, as the shared inputs and addable steps come from the pack.
 */
#include "zevadev/storage/tables/waterfall_queries.hpp"

#include <gtest/gtest.h>

#include "waterfall_pack_fixture.hpp"

namespace zevadev::storage {
namespace {

using model::Field;
using model::FieldType;
using model::StorageError;

// Domain and name columns, then a waterfall of the given finders over `inputs`, planned as the
// commands plan it.
std::vector<Field> table_with_waterfall(std::vector<std::string> providers,
                                        const SharedInputs& inputs,
                                        std::optional<std::string> condition = std::nullopt,
                                        std::vector<Field> table = {}) {
    // Passing the fields of an earlier call adds a second waterfall to the same table.
    if (table.empty()) {
        table = {Field{"f_domain", "domain", "Domain", FieldType::text()},
                 Field{"f_name", "name", "Name", FieldType::text()}};
    }
    const std::set<std::string> ids = field_id_set(table);
    std::vector<std::string> keys = field_keys_of(table);
    std::vector<Field> records;
    std::vector<std::string> steps;
    for (const auto& provider : providers) {
        auto step = build_waterfall_step_field(
            {provider, "find_email", {}, {}, CredentialChoice::own_key},
            ResultCapability::email_finder, "Mail", inputs, ids, keys, table.size() + 1,
            std::nullopt);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has to
        // return one.
        EXPECT_TRUE(step) << step.error();
        // The id is copied before the next line moves the field away.
        steps.push_back(step->id);
        records.push_back(std::move(*step));
    }
    // The table's size keeps result ids apart: with two columns the id is f_result_2, and after
    // two steps and a result have joined them the next is f_result_5.
    const std::string result_id = "f_result_" + std::to_string(table.size());
    records.push_back(build_waterfall_result_field(result_id, result_id, "Mail", FieldType::text())
                          .value());
    WaterfallPlanInput in;
    in.table_fields = table;
    in.records = number_new_fields(std::move(records), static_cast<std::int64_t>(table.size()));
    in.result_field_id = result_id;
    in.step_field_ids = steps;
    // The plan takes one accept list for each step, in step order.
    in.step_accept.assign(steps.size(), AcceptList{OutcomeClass::valid});
    in.run_condition = std::move(condition);
    auto plan = plan_waterfall_columns(std::move(in));
    EXPECT_TRUE(plan) << plan.error();
    // Steps come first and the result last, so the tests can address columns by index.
    for (auto& [field, position] : plan->records) table.push_back(std::move(field));
    return table;
}

TEST(WaterfallQueries, StepsNotesAndTheColumnGuard) {
    testing::PackCatalog catalog;
    auto fields = table_with_waterfall({"hunter", "prospeo"}, {{"domain", "f_domain"}});
    // The columns are now domain 0, name 1, hunter 2, prospeo 3, result 4, dropcontact 5, hunter 6
    // and result 7. The same finder may serve in both waterfalls.
    fields = table_with_waterfall({"dropcontact", "hunter"}, {{"domain", "f_domain"}},
                                  std::string("NOT(ISBLANK({f_name}))"), fields);
    ASSERT_EQ(waterfall_groups_of_fields(fields).size(), 2u);
    const std::string own =
        "this column belongs to a waterfall: change it with Edit waterfall";
    // The group is the result column's id, or null where the column is no step. Result columns are
    // guarded too, but have neither note nor group.
    struct Case {
        std::size_t index;  // into the fields
        std::optional<std::string_view> note;
        bool guarded;
        const char* group;
    };
    const Case cases[] = {
        {0, std::nullopt, false, nullptr},
        {2, "Runs first, on every row.", true, "f_result_2"},
        {3, "Runs only for rows the earlier steps didn't answer.", true, "f_result_2"},
        {4, std::nullopt, true, nullptr},  // a result column is no step
        {5, "Runs first, on rows that pass the waterfall's run condition.", true, "f_result_5"},
        {6, "Runs only for rows the earlier steps didn't answer.", true, "f_result_5"},
    };
    for (const auto& c : cases) {
        const std::string& id = fields[c.index].id;
        SCOPED_TRACE(id);
        EXPECT_EQ(waterfall_step_note(fields, id), c.note);
        auto guard = guard_waterfall_column_edit(fields, id);
        EXPECT_EQ(guard.has_value(), !c.guarded);
        if (c.guarded) {
            EXPECT_EQ(guard.error(),
                      StorageError::invalid_argument(std::string("field_id"), own));
        }
        auto group = find_waterfall_of_field(fields, id);
        EXPECT_EQ(group ? std::optional<std::string>(group->result_field_id) : std::nullopt,
                  c.group ? std::optional<std::string>(c.group) : std::nullopt);
        // The last argument decides what happens when the column is no step: unknown stays
        // unknown. A step turns unknown into yes.
        EXPECT_EQ(is_waterfall_step(fields, id, TriState::unknown),
                  c.group ? TriState::yes : TriState::unknown);
        // A given no is final, even for columns that are steps.
        EXPECT_EQ(is_waterfall_step(fields, id, TriState::no), TriState::no);
    }
}

TEST(WaterfallQueries, SharedInputsAndAddableSteps) {
    testing::PackCatalog catalog;
    // A finder that needs the name as well.
    catalog.pack.methods.push_back({"namer", "find_email", "Namer", "Find email",
                                    ResultCapability::email_finder,
                                    {{"domain", "domain", true}, {"name", "full_name", true}}});
    // An entry in the pack is not enough to be offered: "silent" has one but is missing from this
    // map, and so it appears in none of the lists below.
    catalog.capabilities["namer/find_email"] = ResultCapability::email_finder;
    catalog.shapes["namer/find_email"] = CatalogMethodShape{{}, {"domain", "name"}, {}, {}};
    // Mapped in the pack, but declaring no result.
    catalog.pack.methods.push_back({"silent", "find_email", "Silent", "Find email",
                                    ResultCapability::email_finder,
                                    {{"domain", "domain", true}}});

    auto by_domain = table_with_waterfall({"hunter", "prospeo"}, {{"domain", "f_domain"}});
    auto group = waterfall_groups_of_fields(by_domain).at(0);
    // The finders' optional name input was not bound, so it is absent here rather than listed as
    // empty.
    EXPECT_EQ(waterfall_shared_inputs(by_domain, group).value(),
              (SharedInputs{{"domain", "f_domain"}}));
    using Pairs = std::vector<ProviderMethod>;
    EXPECT_EQ(waterfall_methods_for_capability(ResultCapability::email_finder).value(),
              (Pairs{{"hunter", "find_email"},
                     {"prospeo", "find_email"},
                     {"dropcontact", "find_email"},
                     {"namer", "find_email"}}));
    // The name is bound by no step, so the finder needing it is not offered.
    EXPECT_EQ(addable_waterfall_steps(by_domain, group).value(),
              (Pairs{{"dropcontact", "find_email"}}));

    // Now both inputs are bound, so namer can be a step itself.
    auto with_name = table_with_waterfall({"hunter", "namer"},
                                          {{"domain", "f_domain"}, {"full_name", "f_name"}});
    auto named = waterfall_groups_of_fields(with_name).at(0);
    EXPECT_EQ(waterfall_shared_inputs(with_name, named).value(),
              (SharedInputs{{"domain", "f_domain"}, {"full_name", "f_name"}}));
    // Hunter and namer are already in use, which leaves the two others; their name input is
    // optional.
    EXPECT_EQ(addable_waterfall_steps(with_name, named).value(),
              (Pairs{{"prospeo", "find_email"}, {"dropcontact", "find_email"}}));

    // Without a pack both queries report an error instead of an empty list, which would read as
    // "nothing to add".
    catalog.pack_installed = false;
    EXPECT_EQ(waterfall_shared_inputs(by_domain, group).error(),
              StorageError::invalid_value("provider pack"));
    EXPECT_EQ(addable_waterfall_steps(by_domain, group).error(),
              StorageError::invalid_value("provider pack"));
}

}  // namespace
}  // namespace zevadev::storage
