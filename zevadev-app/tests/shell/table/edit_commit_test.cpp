/*
 * Checks the decisions behind saving an edited cell, as plain functions on editor state without a
 * window. A take function compares the editor's number, field and text, answers with a step, and
 * marks the editor as pending when that step is a write. The matching finish function receives the
 * result of the write under the same number, and a failure clears the mark so that the user can
 * try again. Two further functions decide how a save result is reported and which text a picked
 * date becomes.
 */
#include "shell/table/edit_commit.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zevadev::app {
namespace {

// The 7 in the origin is the table load the edit came from. The row is patched only after a
// success on that same load. A failure is reported either way, and names the table once another
// load is showing, since the user may no longer be looking at People.
TEST(CellSaveOutcome, FailuresAreAlwaysReportedAndOnlyTheRowPatchIsGuarded) {
    const CellSaveOrigin origin{"tbl_1", "People", 7};
    const std::expected<void, std::string> ok;
    const std::expected<void, std::string> refused =
        std::unexpected(std::string("Access changed before this could run. Try again."));
    struct Case {
        const char* name;
        std::uint64_t current;
        // Points at one of the two results above, which must outlive the table.
        const std::expected<void, std::string>* result;
        std::optional<std::string> error;
        bool patch;
    };
    const std::vector<Case> cases = {
        {"success on the same load", 7, &ok, std::nullopt, true},
        {"success after a switch patches nothing", 8, &ok, std::nullopt, false},
        {"failure on the same load", 7, &refused,
         "Access changed before this could run. Try again.", false},
        {"failure after a switch names the table", 8, &refused,
         "Couldn't save a change in People: Access changed before this could run. Try again.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = cell_save_outcome(origin, c.current, *c.result);
        EXPECT_EQ(outcome.table_error, c.error);
        EXPECT_EQ(outcome.patch_row, c.patch);
    }
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

// Index 0 is a text field and index 1 a select field, so index 2 is the first one outside the
// table.
std::vector<model::Field> edit_fields() {
    model::SelectConfig choices;
    choices.choices = {{model::ChoiceColor::Blue, "choice_a", "Alpha"}};
    return {
        {"fld_name", "name", "Name", model::FieldType::text()},
        {"fld_stage", "stage", "Stage", model::FieldType::single_select(choices)},
    };
}

TEST(InlineEditCommit, OnlyTheOpenIdleEditorWritesAChangedText) {
    const auto fields = edit_fields();
    // Editor number 7 on the name field, opened with the text "Ada".
    const InlineEdit open{7, "rec_1", 3, 0, "Ada", 0, false};
    struct Case {
        const char* name;
        std::optional<InlineEdit> edit;
        // The number of the editor the commit was meant for. With 8 against the open 7, the commit
        // is ignored.
        std::uint64_t committing;
        std::string text;
        CommitStep step;
        // Only a write sets the mark. An ignored commit leaves it as it was, so an editor that was
        // already pending stays pending.
        bool pending_after;
    };
    InlineEdit pending = open;
    pending.commit_pending = true;
    InlineEdit select = open;
    select.field_index = 1;
    InlineEdit outside = open;
    outside.field_index = 2;
    const std::vector<Case> cases = {
        {"changed text writes", open, 7, "Grace", CommitStep::Write, true},
        {"unchanged text only moves", open, 7, "Ada", CommitStep::CloseAndMove, false},
        {"select cell is the choice editor's", select, 7, "Beta", CommitStep::CloseAndMove, false},
        {"another editor", open, 8, "Grace", CommitStep::Ignore, false},
        {"a write already pending", pending, 7, "Grace", CommitStep::Ignore, true},
        {"field outside the table", outside, 7, "Grace", CommitStep::Ignore, false},
        {"no editor", std::nullopt, 7, "Grace", CommitStep::Ignore, false},
    };
    // Copied on purpose: taking the edit changes its pending mark, and the cases are const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        const auto decision = take_inline_edit(c.edit, c.committing, c.text, fields);
        EXPECT_EQ(decision.step, c.step);
        if (c.edit) {
            EXPECT_EQ(c.edit->commit_pending, c.pending_after);
        }
        // The ids and the field type are what the write needs, so they are checked for that step
        // alone.
        if (c.step == CommitStep::Write) {
            EXPECT_EQ(decision.record_id, "rec_1");
            EXPECT_EQ(decision.field_id, "fld_name");
            ASSERT_TRUE(decision.field_type.has_value());
            EXPECT_EQ(decision.field_type->kind(), model::FieldType::Kind::Text);
        }
    }
}

// One editor goes through a failed write, a second try, a late result for another editor, and a
// success. The finish function returns true only when it closes the editor.
TEST(InlineEditCommit, AFailedWriteKeepsTheEditorOpenForAnotherTry) {
    const auto fields = edit_fields();
    std::optional<InlineEdit> edit = InlineEdit{7, "rec_1", 3, 0, "Ada", 0, false};
    ASSERT_EQ(take_inline_edit(edit, 7, "Grace", fields).step, CommitStep::Write);
    // The failure clears the pending mark; if it stayed set, the next Enter would be ignored.
    EXPECT_FALSE(finish_inline_commit(edit, 7, false));
    ASSERT_TRUE(edit.has_value());
    EXPECT_FALSE(edit->commit_pending);
    // Enter again writes again.
    ASSERT_EQ(take_inline_edit(edit, 7, "Grace", fields).step, CommitStep::Write);
    // A result of an older editor leaves this one alone.
    EXPECT_FALSE(finish_inline_commit(edit, 6, true));
    // Success for editor 6 must neither close editor 7 nor end its pending write, which the next
    // line completes.
    EXPECT_TRUE(edit.has_value());
    EXPECT_TRUE(finish_inline_commit(edit, 7, true));
    EXPECT_FALSE(edit.has_value());
}

// A no-write editor closes even when its text differs, and nothing is saved. A field index outside
// the table is ignored instead of closing the editor.
TEST(ExpandedEditSave, NoWriteAndUnchangedTextOnlyClose) {
    const auto fields = edit_fields();
    struct Case {
        const char* name;
        bool no_write;
        std::size_t field_index;
        std::string text;
        CommitStep step;
    };
    const std::vector<Case> cases = {
        {"changed text saves", false, 0, "Long text", CommitStep::Write},
        {"unchanged text closes", false, 0, "Short", CommitStep::CloseAndMove},
        {"no-write editor closes", true, 0, "Long text", CommitStep::CloseAndMove},
        {"field outside the table", false, 5, "Long text", CommitStep::Ignore},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ExpandedEdit> edit =
            ExpandedEdit{3, "rec_1", 0, c.field_index, "Short", false, c.no_write};
        const auto decision = take_expanded_edit(edit, 3, c.text, fields);
        EXPECT_EQ(decision.step, c.step);
        // Unlike the inline editor, this one hands over no field type, not even for a write.
        EXPECT_FALSE(decision.field_type.has_value());
        EXPECT_EQ(edit->save_pending, c.step == CommitStep::Write);
    }
    std::optional<ExpandedEdit> edit = ExpandedEdit{3, "rec_1", 0, 0, "Short", false, false};
    ASSERT_EQ(take_expanded_edit(edit, 3, "Long", fields).step, CommitStep::Write);
    // The first take has marked the save as pending, so a second one before the result arrives
    // must not write again.
    EXPECT_EQ(take_expanded_edit(edit, 3, "Long", fields).step, CommitStep::Ignore);
    EXPECT_FALSE(finish_expanded_save(edit, 3, false));
    EXPECT_FALSE(edit->save_pending);
}

// The picked day is combined with the time the cell already shows in the field's zone, then
// written as UTC. Berlin is one hour ahead on these dates, so 23:30 local on the 12th becomes
// 22:30Z.
TEST(DatePick, KeepsTheTimeOfDayInTheFieldsZone) {
    model::DateOptions day_only;
    model::DateOptions berlin;
    berlin.include_time = true;
    berlin.time_zone = "Europe/Berlin";
    model::DateOptions unknown_zone = berlin;
    unknown_zone.time_zone = "Mars/Olympus";
    // 2024-03-10T22:30:00Z is 23:30 on the 10th in Berlin.
    const std::int64_t evening = 1'710'109'800'000;
    struct Case {
        const char* name;
        int year;
        unsigned month, day;
        model::DateOptions options;
        // No value stands for an empty cell. It has no time to keep, so midnight in Berlin on the
        // 12th is used, which is 23:00Z on the 11th.
        std::optional<std::int64_t> current;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a day alone", 2024, 3, 12, day_only, evening, "2024-03-12"},
        {"another day keeps the local time", 2024, 3, 12, berlin, evening, "2024-03-12T22:30:00Z"},
        {"the same local day keeps the value", 2024, 3, 10, berlin, evening,
         "2024-03-10T22:30:00Z"},
        {"an empty cell takes local midnight", 2024, 3, 12, berlin, std::nullopt,
         "2024-03-11T23:00:00Z"},
        {"an unknown zone counts as UTC", 2024, 3, 12, unknown_zone, evening,
         "2024-03-12T22:30:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(date_pick_text(c.year, c.month, c.day, c.options, c.current), c.text);
    }
}

}  // namespace
}  // namespace zevadev::app
