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

class PackWaterfalls : public ::testing::Test {
public:
    void SetUp() override {
        table = testing::make_table(s.store(), "T",
                                    {Field{"field_domain", "domain", "Domain", FieldType::text()}});
    }
    testing::EncryptedStore s;
    TableDefinition table;
};

TEST_F(PackWaterfalls, AddsStepsAndResultAfterTheFieldsAsOneWaterfall) {
    auto created =
        create_pack_waterfall(s.store(), table.id, request({"hunter", "prospeo", "dropcontact"}));
    ASSERT_TRUE(created) << created.error();
    s.reopen();
    auto loaded = load_table(s.store(), table.id).value().value();
    auto groups = waterfall_groups_of_fields(loaded.fields);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], created->group);
    EXPECT_EQ(groups[0].step_accept,
              (std::vector<AcceptList>(3, AcceptList{O::valid, O::catch_all})));
    EXPECT_EQ(rows(s.db(), "SELECT label, position FROM local_fields WHERE table_id = '" +
                               table.id + "' AND position >= 2 ORDER BY position"),
              (Rows{{"Work email · P hunter", "2"},
                    {"Work email · P prospeo", "3"},
                    {"Work email · P dropcontact", "4"},
                    {"Work email", "5"}}));
    EXPECT_EQ(one(s.db(), "SELECT message FROM commits WHERE id = '" + created->commit_id + "'"),
              "Add Email Finder waterfall");
    const auto& first = loaded.fields[2].field_type.enrichment_config();
    EXPECT_EQ(first.output_path, "/_zevadev_result/email");
    EXPECT_EQ(first.credential_source, model::CredentialSource::Byok);
    EXPECT_FALSE(first.run_condition);
    EXPECT_TRUE(loaded.fields[3].field_type.enrichment_config().run_condition);

    auto strict = request({"hunter", "prospeo"});
    strict.spec.strict = true;
    strict.spec.label = "Strict";
    auto second = create_pack_waterfall(s.store(), table.id, strict);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->group.valid_only);
}

TEST_F(PackWaterfalls, RefusesBeforeWriting) {
    struct Case {
        const char* name;
        std::function<void(PackWaterfallRequest&)> change;
        StorageError expected;
    };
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
        {"no pack", [](auto& r) { r.pack.reset(); }, StorageError::invalid_value("provider pack")},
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
             r.spec.capability = ResultCapability::phone_finder;
             r.spec.strict = true;
         },
         StorageError::invalid_value("waterfall strict")},
        {"method of another capability",
         [](auto& r) {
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
        const std::string target = std::string(c.name) == "no such table" ? "tbl_none" : table.id;
        auto created = create_pack_waterfall(s.store(), target, r);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error(), c.expected) << created.error();
    }
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_fields WHERE table_id = '" + table.id + "'"),
              "2");
}

TEST_F(PackWaterfalls, ManagedStepsNeedTheirProviderAndACap) {
    auto r = request({"hunter", "prospeo"});
    r.spec.steps[0].credential_choice = CredentialChoice::managed;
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
    r.spec.max_credits_per_row = 150;
    auto created =
        create_pack_waterfall(s.store(), table.id, r, std::vector<std::string>{"hunter"});
    ASSERT_TRUE(created) << created.error();
    auto fields = load_table(s.store(), table.id).value()->fields;
    const auto& managed = fields.at(2).field_type.enrichment_config();
    EXPECT_EQ(managed.credential_source, model::CredentialSource::Managed);
    EXPECT_EQ(managed.max_credits_per_row, model::CreditPrice{150});
    EXPECT_EQ(resolve_waterfall_accept(small_pack().capabilities[1], false,
                                       AcceptList{O::invalid, O::valid, O::valid})
                  .value(),
              (AcceptList{O::valid, O::invalid}));
}

}  // namespace
}  // namespace zevadev::storage
