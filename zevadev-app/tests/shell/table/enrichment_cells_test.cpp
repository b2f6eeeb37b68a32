// Enrichment cells prepared with their row: the stored outcome's run state and badge, and the
// live marks that count for drawing.
#include "shell/table/enrichment_cells.hpp"

#include <gtest/gtest.h>

#include "shell/table/grid_row_compute.hpp"

namespace zevadev::app {
namespace {

using model::CellValue;
using model::Field;
using model::FieldType;

// The cases share one context, in which column 0 is a plain text field and column 1 an enrichment;
// each case prepares a new row from its own cells and asks both columns. Run state and badge are
// checked apart because a state need not bring a badge: Filled and NotRun carry none.
TEST(EnrichmentCells, StoredOutcomesGiveTheRunStateAndBadge) {
    const std::vector<Field> fields = {
        Field{"fld_name", "name", "Name", FieldType::text()},
        Field{"fld_email", "email", "Email", FieldType::enrichment({})},
    };
    // The column numbers passed to cell_run_state and badge below follow the order of this list,
    // so moving a field means changing them too.
    const auto context = make_row_compute_context(fields, {});
    // A state of nullopt is not the same as NotRun: it says the cell has no run state at all. The
    // "result lost" case expects that although its JSON has the same shape as the failure above
    // it; just the class differs.
    struct Case {
        const char* name;
        std::optional<CellValue> stored;
        std::optional<EnrichmentCellState> state;
        std::optional<std::string> badge;
    } cases[] = {
        {"empty cell", std::nullopt, EnrichmentCellState::NotRun, std::nullopt},
        {"null cell", CellValue::null(), EnrichmentCellState::NotRun, std::nullopt},
        {"a found value", CellValue::text("ada@example.com"), EnrichmentCellState::Filled,
         std::nullopt},
        {"a failure", CellValue::json(R"({"_zevadev_error":{"class":"provider_error"}})"),
         EnrichmentCellState::Failed, "Failed"},
        {"condition not met", CellValue::json(R"({"skipped":"condition_false"})"),
         EnrichmentCellState::Skipped, "Condition not met"},
        {"missing input", CellValue::json(R"({"skipped":"missing_input"})"),
         EnrichmentCellState::Skipped, "Missing input"},
        {"result lost", CellValue::json(R"({"_zevadev_error":{"class":"provider_response_lost"}})"),
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        std::map<std::string, CellValue> cells = {{"fld_name", CellValue::text("Ada")}};
        // The empty case leaves the key out of the map, while the null case stores a null under
        // it. The two must read alike, as NotRun.
        if (c.stored) cells.emplace("fld_email", *c.stored);
        const GridRow row = compute_grid_row("rec_1", cells, context);
        EXPECT_EQ(cell_run_state(row, 1), c.state) << c.name;
        EXPECT_FALSE(cell_run_state(row, 0).has_value()) << c.name << ": not an enrichment";
        const RunMark* badge = row.badge(1);
        EXPECT_EQ(badge ? std::optional(badge->label) : std::nullopt, c.badge) << c.name;
    }
}

TEST(EnrichmentCells, OnlyMarksOfTheShownPagesWithoutAResultArePending) {
    RowPageCache pages;
    EXPECT_EQ(run_mark_for(pages, "fld_email", "rec_1"), nullptr);
    // The marks are stamped with the pages' current generation, which the lookup needs in order to
    // return them.
    pages.run_marks()["fld_email"] =
        RunMarkSet{pages.page_generation(),
                   {{"rec_1", RunMark{"Queued", 0, false}}, {"rec_2", RunMark{"Found", 1, true}}},
                   "run_1",
                   true,
                   nullptr};
    EXPECT_TRUE(is_enrichment_pending(run_mark_for(pages, "fld_email", "rec_1")));
    EXPECT_FALSE(is_enrichment_pending(run_mark_for(pages, "fld_email", "rec_2")));
    // rec_3 has no mark in the set, and the lookup's result for it can still be passed on and
    // counts as not pending.
    EXPECT_FALSE(is_enrichment_pending(run_mark_for(pages, "fld_email", "rec_3")));
    // Marks of an older set of pages are not drawn.
    pages.run_marks()["fld_email"].generation = pages.page_generation() + 1;
    // The same record was found a moment ago. Moving the set's stamp one step off the pages'
    // generation is enough to hide its mark, though the mark itself is still stored.
    EXPECT_EQ(run_mark_for(pages, "fld_email", "rec_1"), nullptr);
}

}  // namespace
}  // namespace zevadev::app
