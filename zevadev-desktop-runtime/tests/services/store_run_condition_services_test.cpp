// The run-condition check over the real store services: the condition decides each sample row
// and the counts, the column's missing inputs do not, and a table's waterfall is recognised.
#include "zevadev/desktop_runtime/services/store_run_condition_services.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "table/table_test_store.hpp"
#include "zevadev/storage/reads/query_store.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::Field;
using model::FieldType;

// Each test gets a fresh table of six records with scores 0, 1, 2, none, 4 and 5, and an
// enrichment column to hold the condition under test. The domain column stays blank in all six
// rows, so an outcome that depended on the mapped input would show up as a wrong count.
class StoreRunConditionTest : public ::testing::Test {
protected:
    void SetUp() override {
        model::EnrichmentConfig config;
        config.provider_id = "findymail";
        config.method_id = "email_finder";
        // An input the rows never fill: the check still counts by the condition alone.
        config.input_map.emplace("domain", model::InputBinding::field_id("fld_domain"));
        db.create({Field{"fld_score", "score", "Score", FieldType::number()},
                   Field{"fld_domain", "domain", "Domain", FieldType::text()},
                   Field{"fld_email", "email", "Email", FieldType::enrichment(config)}});
        // Score i for record i, none for record 3.
        db.add_records(6,
                       "CASE WHEN i = 3 THEN json_object() ELSE json_object('fld_score', i) END");
        store.emplace(db.store());
        services = make_store_run_condition_services();
    }
    // Works in two steps: the condition is first combined with the stored config of fld_email,
    // then that config is previewed against the table. The default of 12 rows is more than the six
    // records, so a caller that gives no limit gets an outcome for each row.
    RunConditionPreview preview(const std::string& condition, std::uint64_t rows = 12) {
        auto config = enrichment_config_with_run_condition(*store, *services, db.table.id,
                                                           "fld_email", condition);
        EXPECT_TRUE(config.has_value()) << config.error().display();
        auto out =
            preview_run_condition(*store, *services, db.table.id, std::nullopt, *config, rows);
        EXPECT_TRUE(out.has_value()) << out.error().display();
        return out ? std::move(*out) : RunConditionPreview{};
    }
    // Declared before the store that is opened from it, because members are destroyed in reverse
    // order and the table store must go last.
    testing::TableTestStore db;
    std::optional<storage::QueryStore> store;
    std::unique_ptr<RunConditionServices> services;
};

TEST_F(StoreRunConditionTest, TheConditionAloneDecidesEachRow) {
    using O = RunOutcome;
    struct Case {
        const char* condition;
        std::vector<O> outcomes;
        RunConditionSummary summary;
    };
    // The blank score of record 3 is not above 2, so that row is skipped like 0, 1 and 2, which
    // leaves records 4 and 5 to run: 2 run, 4 skipped. ISBLANK turns this round and picks record 3
    // alone.
    const Case cases[] = {
        {"{Score} > 2",
         {O::Skipped, O::Skipped, O::Skipped, O::Skipped, O::WouldRun, O::WouldRun},
         {2, 4, 0, 6, 6}},
        {"ISBLANK({Score})",
         {O::Skipped, O::Skipped, O::Skipped, O::WouldRun, O::Skipped, O::Skipped},
         {1, 5, 0, 6, 6}},
        {"TRUE", std::vector<O>(6, O::WouldRun), {6, 0, 0, 6, 6}},
    };
    for (const auto& c : cases) {
        const auto p = preview(c.condition);
        EXPECT_EQ(p.row_outcomes, c.outcomes) << c.condition;
        EXPECT_EQ(p.summary, c.summary) << c.condition;
        EXPECT_EQ(p.preview.rows.size(), 6u) << c.condition;
    }
}

TEST_F(StoreRunConditionTest, FewerPreviewRowsStillCountTheTable) {
    // The limit of 2 cuts the listed outcomes but not the counts, which still cover six rows.
    // Scores 0, 1, 2, 4 and 5 pass and the blank one does not, giving 5; a blank read as 0 would
    // give 6.
    const auto p = preview("{Score} >= 0", 2);
    EXPECT_EQ(p.row_outcomes.size(), 2u);
    EXPECT_EQ(p.summary.rows_considered, 6u);
    EXPECT_EQ(p.summary.would_run, 5u);
    EXPECT_EQ(run_condition_summary_text(p.summary), "Would run on 5 of 6 rows");
}

TEST_F(StoreRunConditionTest, AConditionThatIsNoYesOrNoGivesItsDiagnostic) {
    // The sum is a number, not a yes or no. The preview call still succeeds and carries the
    // problem as a diagnostic with no row outcomes, so callers must look at the diagnostic and not
    // just at the error.
    const auto p = preview("{Score} + 1");
    ASSERT_TRUE(p.preview.diagnostic.has_value());
    EXPECT_EQ(p.preview.diagnostic->code, "not_boolean");
    EXPECT_TRUE(p.row_outcomes.empty());
}

TEST_F(StoreRunConditionTest, WithoutWaterfallsTheColumnItselfIsChecked) {
    EXPECT_TRUE(services->waterfall_groups(db.table.fields).empty());
    // fld_score is a plain number column, so it has no config to put a condition into, and the
    // call is refused although the condition itself is valid.
    auto config =
        enrichment_config_with_run_condition(*store, *services, db.table.id, "fld_score", "TRUE");
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), model::StorageError::invalid_value("field is not an enrichment"));
}

}  // namespace
}  // namespace zevadev::desktop_runtime
