/*
 * Checks pasting text into the grid, from choosing the target columns to writing the rows and
 * wording the notice afterwards, along with the check that decides whether a cell may be cleared.
 * The column, notice and clearing cases work on plain values. The last test writes through a real
 * test store and reads the cells back.
 */
#include "shell/edit/paste_cells.hpp"

#include <gtest/gtest.h>

#include "edit_test_store.hpp"

namespace zevadev::app {
namespace {

std::vector<model::Field> three_fields() {
    return {{"fld_a", "a", "Name", model::FieldType::text()},
            {"fld_b", "b", "Payload", model::FieldType::text()},
            {"fld_c", "c", "Notes", model::FieldType::text()}};
}

TEST(PasteTargets, FromTheAnchorColumnRightwardInDisplayOrder) {
    const auto fields = three_fields();
    // Display order c, a, b; a stale index 7 is skipped.
    const std::vector<std::size_t> order = {2, 0, 7, 1};
    EXPECT_EQ(paste_target_field_ids(order, 0, fields),
              (std::vector<std::string>{"fld_c", "fld_a", "fld_b"}));
    // The anchor is a position in the display order, not a field index. Position 2 holds the stale
    // 7, so the targets start at the next usable entry, index 1, which is fld_b.
    EXPECT_EQ(paste_target_field_ids(order, 2, fields), (std::vector<std::string>{"fld_b"}));
    const std::vector<std::size_t> plain = {0, 1, 2};
    EXPECT_EQ(paste_target_field_ids(plain, 1, fields),
              (std::vector<std::string>{"fld_b", "fld_c"}));
    EXPECT_TRUE(paste_target_field_ids(plain, 3, fields).empty());
}

TEST(PasteNotice, CountNoteFirstThenTheJsonNote) {
    const auto fields = three_fields();
    struct Case {
        const char* name;
        PasteOutcome outcome;
        std::optional<std::string> notice;
    };
    // An outcome holds the number of values left empty and the ids of the fields that look like
    // JSON. Ids that match no field are dropped before the wording is chosen, so fld_gone alone
    // gives no notice at all, and singular or plural follows the names that remain.
    const std::vector<Case> cases = {
        {"all fit, no JSON", {0, {}}, std::nullopt},
        {"two values and one JSON field",
         {2, {"fld_b"}},
         "Pasted. 2 values didn't fit their fields and were left empty. Payload looks like "
         "JSON: Change field type \u2192 JSON opens each cell as a tree."},
        {"one value", {1, {}}, "Pasted. 1 value didn't fit its field and was left empty."},
        {"several JSON fields, unknown ids skipped",
         {0, {"fld_b", "fld_gone", "fld_c"}},
         "Pasted. Payload, Notes look like JSON: Change field type \u2192 JSON opens each cell "
         "as a tree."},
        {"only unknown ids", {0, {"fld_gone"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paste_notice(c.outcome, fields), c.notice);
    }
}

TEST(ClearCheck, OnlyATextOfAnEditableHeldCellIsCleared) {
    const ClearCheck ok{true, true, true, false, true};
    EXPECT_TRUE(should_clear_cell(ok));
    // Each copy changes one condition of the passing check, so a wrong result points at that
    // condition alone.
    auto empty = ok;
    empty.cell_has_text = false;
    auto locked = ok;
    locked.field_editable = false;
    auto editing = ok;
    editing.editor_open = true;
    auto missing = ok;
    missing.row_held = false;
    for (const auto& c : {empty, locked, editing, missing}) EXPECT_FALSE(should_clear_cell(c));
}

TEST(PasteCells, WritesABlockFromTheAnchorRow) {
    testing::EditTestStore s;
    const auto first = s.add_row("Ada");
    const auto second = s.add_row("Grace");
    const auto third = s.add_row("Linus");
    // The block starts at row 1 and its lines end in CRLF: Hopper replaces Grace, Torvalds
    // replaces Linus, and Ada in row 0 must stay.
    auto pasted = paste_cells(s.connection(), s.table_id, {}, {}, 1, {s.fields[0].id},
                              "Hopper\r\nTorvalds\r\n");
    ASSERT_TRUE(pasted.has_value()) << pasted.error();
    EXPECT_EQ(pasted->values_not_fitting, 0u);
    EXPECT_EQ(s.cell(first, s.fields[0].id), "Ada");
    EXPECT_EQ(s.cell(second, s.fields[0].id), "Hopper");
    EXPECT_EQ(s.cell(third, s.fields[0].id), "Torvalds");

    // A preview connection has no store to write to, so the paste must come back as an error with
    // a message fit for the user.
    auto preview = paste_cells(desktop_runtime::CloudPreviewConnection{}, s.table_id, {}, {}, 0,
                               {s.fields[0].id}, "x");
    ASSERT_FALSE(preview.has_value());
    EXPECT_EQ(preview.error(),
              "This workspace is still opening. Changes are available once it has opened.");
}

}  // namespace
}  // namespace zevadev::app
