#include "zevadev/desktop_runtime/command/run_condition_checks.hpp"

#include <gtest/gtest.h>

#include "table/table_test_store.hpp"
#include "zevadev/formula/compute.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/reads/record_cells.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::Field;
using model::FieldType;
using model::StorageError;

// Runs take records in stored order; the plan evaluates the condition the way a run does: met
// runs, not met is skipped, undecided fails.
class StandInRunServices : public RunConditionServices {
public:
    std::vector<WaterfallGroup> waterfall_groups(std::span<const Field>) override {
        return waterfalls;
    }
    // Works in two passes: first the ids in position order, up to count, then the cells of all
    // those ids in one load. The output is built by walking ids, so it keeps the stored order
    // however the loaded cells are arranged.
    std::expected<std::vector<storage::TableRecord>, StorageError> select_run_rows(
        storage::QueryStore& store, std::string_view table_id, std::uint64_t count) override {
        std::vector<std::string> ids;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(store.connection(),
                           "SELECT id FROM local_records WHERE table_id = ?1 ORDER BY position "
                           "LIMIT ?2",
                           -1, &st, nullptr);
        // The length is passed explicitly because a string_view need not end in a null byte.
        sqlite3_bind_text(st, 1, table_id.data(), static_cast<int>(table_id.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(count));
        while (sqlite3_step(st) == SQLITE_ROW) {
            // SQLite may discard this text at the next step, so it is copied into the list right
            // away.
            ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
        auto fields = storage::load_table_fields(store.connection(), table_id).value();
        auto cells = storage::load_all_record_cells(store.connection(), table_id, ids,
                                                    storage::field_type_map(fields));
        if (!cells) return std::unexpected(cells.error());
        std::vector<storage::TableRecord> out;
        for (const auto& id : ids) {
            out.push_back({id, std::string(table_id), 0, (*cells)[id]});
        }
        return out;
    }
    // Expects a config with a run condition, which it dereferences without checking. Every record
    // ends up in exactly one list: planned when the condition is met, otherwise left out with the
    // reason "skipped" or "failed", which the preview shows as Skipped or Failed.
    std::expected<PlannedRun, StorageError> plan_enrichment_rows(
        std::span<const Field> fields, std::span<const storage::TableRecord> records,
        const model::EnrichmentConfig& config) override {
        // Counted on entry, so an unchanged number proves that planning was not reached at all.
        ++plans;
        PlannedRun out;
        for (const auto& r : records) {
            const model::RecordCells cells(r.cells.begin(), r.cells.end());
            switch (
                formula::evaluate_row_condition(config.run_condition->expression, fields, cells)) {
                case formula::RowConditionOutcome::Met:
                    out.planned_record_ids.push_back(r.id);
                    break;
                case formula::RowConditionOutcome::NotMet:
                    out.left_out.push_back({r.id, "skipped"});
                    break;
                case formula::RowConditionOutcome::Undecided:
                    out.left_out.push_back({r.id, "failed"});
                    break;
            }
        }
        return out;
    }

    // Handed out unchanged by waterfall_groups, so a test alters the grouping by assigning or
    // clearing this.
    std::vector<WaterfallGroup> waterfalls;
    int plans = 0;
};

// The method is the same for all; the provider differs, which lets a test see from the returned
// config which step it came from.
model::EnrichmentConfig enrichment(std::string provider) {
    model::EnrichmentConfig config;
    config.provider_id = std::move(provider);
    config.method_id = "lookup";
    return config;
}

class RunConditionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The first step already has a condition, "TRUE", so the tests also show that a new
        // condition replaces an existing one.
        auto old = enrichment("first");
        old.run_condition = model::RecordPredicate{"TRUE", {}, {}};
        db.create(
            {Field{"fld_email", "email", "Email", FieldType::text()},
             Field{"fld_score", "score", "Score", FieldType::number()},
             Field{"fld_step1", "step1", "Step 1", FieldType::enrichment(old)},
             Field{"fld_step2", "step2", "Step 2", FieldType::enrichment(enrichment("second"))},
             Field{"fld_result", "result", "Result", FieldType::text()}});
        store.emplace(db.store());
        // Names the result field first, then its steps in running order.
        services.waterfalls = {{"fld_result", {"fld_step1", "fld_step2"}}};
    }
    // Record i has an e-mail unless i is a multiple of 3; its score is i.
    void add(std::size_t n) {
        db.add_records(n,
                       "json_object('fld_email', CASE WHEN i % 3 = 0 THEN NULL ELSE 'a' || i || "
                       "'@x.test' END, 'fld_score', i)");
    }
    // Asks for the second step, which the waterfall turns into the first. An error while building
    // the config is returned as it is, and rows limits the rows shown, not the rows counted in the
    // summary.
    std::expected<RunConditionPreview, StorageError> preview(std::string condition,
                                                             std::uint64_t rows = 12) {
        auto config = enrichment_config_with_run_condition(*store, services, db.table.id,
                                                           "fld_step2", condition);
        if (!config) return std::unexpected(config.error());
        return preview_run_condition(*store, services, db.table.id, std::nullopt, *config, rows);
    }
    // The query store is made from this database, so it is declared after it and destroyed before
    // it.
    testing::TableTestStore db;
    std::optional<storage::QueryStore> store;
    StandInRunServices services;
};

TEST_F(RunConditionTest, ConditionLandsOnTheWaterfallsFirstStep) {
    // The result field, the second step and the first step itself must all lead to the first
    // step's config, recognised by its provider "first".
    for (const char* field : {"fld_result", "fld_step2", "fld_step1"}) {
        SCOPED_TRACE(field);
        auto config = enrichment_config_with_run_condition(*store, services, db.table.id, field,
                                                           "ISBLANK({Email})");
        ASSERT_TRUE(config.has_value()) << config.error().display();
        EXPECT_EQ(config->provider_id, "first");
        ASSERT_TRUE(config->run_condition.has_value());
        EXPECT_EQ(config->run_condition->expression, "ISBLANK({Email})");  // as given
    }
    // With no waterfall to lead to a step, the field has to be an enrichment itself. A text field
    // and an unknown id are refused with different messages.
    services.waterfalls.clear();
    struct Case {
        const char* field;
        StorageError error;
    };
    const Case refused[] = {
        {"fld_email", StorageError::invalid_value("field is not an enrichment")},
        {"fld_nope", StorageError::invalid_value("field")}};
    for (const auto& c : refused) {
        auto config =
            enrichment_config_with_run_condition(*store, services, db.table.id, c.field, "TRUE");
        ASSERT_FALSE(config.has_value());
        EXPECT_EQ(config.error(), c.error) << c.field;
    }
    // One call may read the field list once and no more, even though it has to look up both the
    // field and its waterfall.
    const std::uint64_t before = store->field_list_reads();
    (void)enrichment_config_with_run_condition(*store, services, db.table.id, "fld_step1", "TRUE");
    EXPECT_EQ(store->field_list_reads(), before + 1);
}

TEST_F(RunConditionTest, PreviewOutcomesAndSummaryOfASmallTable) {
    add(3);
    auto p = preview("ISBLANK({Email})");
    ASSERT_TRUE(p.has_value()) << p.error().display();
    EXPECT_FALSE(p->preview.diagnostic.has_value());
    ASSERT_EQ(p->preview.rows.size(), 3u);
    EXPECT_EQ(p->row_outcomes, (std::vector<RunOutcome>{RunOutcome::WouldRun, RunOutcome::Skipped,
                                                        RunOutcome::Skipped}));
    // In order: would run 1, skipped 2, failed 0, counted 3, rows in the table 3. Just record 0
    // has a blank e-mail.
    EXPECT_EQ(p->summary, (RunConditionSummary{1, 2, 0, 3, 3}));
    EXPECT_EQ(run_condition_summary_text(p->summary), "Would run on 1 of 3 rows");
}

TEST_F(RunConditionTest, CountsTheFirstTenThousandRows) {
    add(10'050);
    auto p = preview("ISBLANK({Email})", 2);
    ASSERT_TRUE(p.has_value()) << p.error().display();
    EXPECT_EQ(p->row_outcomes.size(), 2u);
    // Counting stops at 10,000 of the 10,050 rows. Records 0 to 9,999 hold 3,334 multiples of 3
    // (0, 3, up to 9,999), whose e-mail is blank, and the other 6,666 are skipped. The limit of 2
    // affects the row outcomes alone.
    EXPECT_EQ(p->summary, (RunConditionSummary{3'334, 6'666, 0, 10'000, 10'050}));
    EXPECT_EQ(run_condition_summary_text(p->summary),
              "Would run on 3,334 of the first 10,000 rows (10,050 in the table)");
}

TEST_F(RunConditionTest, ConditionsThatAreNotTrueOrFalse) {
    add(3);
    struct Case {
        const char* condition;
        const char* code;  // "" when the condition is accepted
    };
    // An IF is accepted when both branches are true or false: a text branch makes it not_boolean
    // even beside FALSE. Function names work in lower case too, and an unknown field has its own
    // code.
    const Case cases[] = {
        {"{Score}", "not_boolean"},
        {"LEN({Email})", "not_boolean"},
        {"IF({Score} > 1, {Email}, FALSE)", "not_boolean"},
        {"IF({Score} > 1, TRUE, ISBLANK({Email}))", ""},
        {"isblank({Email})", ""},
        {"{fld_nope} > 1", "unknown_field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.condition);
        const int plans = services.plans;
        auto p = preview(c.condition);
        // A condition that cannot be used is still a successful preview: the problem is reported
        // as a diagnostic, with no rows and an empty summary.
        ASSERT_TRUE(p.has_value()) << p.error().display();
        if (*c.code == '\0') {
            EXPECT_FALSE(p->preview.diagnostic.has_value());
            EXPECT_EQ(p->row_outcomes.size(), 3u);
            continue;
        }
        ASSERT_TRUE(p->preview.diagnostic.has_value());
        EXPECT_EQ(p->preview.diagnostic->code, c.code);
        EXPECT_TRUE(p->preview.rows.empty());
        EXPECT_TRUE(p->row_outcomes.empty());
        EXPECT_EQ(p->summary, RunConditionSummary{});
        // The condition was turned down before any record was evaluated.
        EXPECT_EQ(services.plans, plans);
    }
    // A config with no condition at all is a wrong call, so it gives an error here and not a
    // diagnostic.
    auto none =
        preview_run_condition(*store, services, db.table.id, std::nullopt, enrichment("x"), 12);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), StorageError::invalid_value("run condition"));
}

TEST_F(RunConditionTest, FailedEvaluationsCountAsFailed) {
    add(3);
    // Text compared with a number cannot be decided.
    auto p = preview("{Email} > 1");
    ASSERT_TRUE(p.has_value()) << p.error().display();
    EXPECT_EQ(p->row_outcomes[1], RunOutcome::Failed);
    EXPECT_GT(p->summary.failed, 0u);
}

TEST(GroupThousands, Forms) {
    struct Case {
        std::uint64_t n;
        const char* text;
    };
    // 999 and 1,000 lie on either side of the first separator. The last value is the largest a
    // 64-bit unsigned integer holds: 20 digits, so its leading group has two.
    const Case cases[] = {{0, "0"},
                          {999, "999"},
                          {1'000, "1,000"},
                          {1'234'567, "1,234,567"},
                          {18'446'744'073'709'551'615u, "18,446,744,073,709,551,615"}};
    for (const auto& c : cases) EXPECT_EQ(group_thousands(c.n), c.text);
}

}  // namespace
}  // namespace zevadev::desktop_runtime
