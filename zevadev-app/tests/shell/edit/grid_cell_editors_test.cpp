// The cell editors of the real grid view by field type: a select cell's option picker (the query
// filters, Enter or a click picks or creates, the chips follow the stored value), a long text's
// multi-line editor and a date cell's calendar.
#include <gtest/gtest.h>

#include <functional>

#include "../table/grid_test_store.hpp"
#include "shell/edit/grid_editing.hpp"
#include "shell/edit/grid_view_editing.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/app/key_bindings.hpp"
#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/storage/tables/cell_update.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/table.hpp"
#include "zevadev/ui/test_harness.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

// Becomes field 1, after the Name field, which is why the tests open the picker in column 1 and
// read the choices from fields[1].
model::Field tags_field() {
    model::SelectConfig config;
    config.choices = {{model::ChoiceColor::Blue, "choice_a", "Alpha"},
                      {model::ChoiceColor::Green, "choice_b", "Beta"}};
    return {"fld_tags", "tags", "Tags", model::FieldType::multi_select(config)};
}

// Long enough for the notes cell to open the multi-line editor, while the other row's empty note
// keeps the one-line one.
const std::string kLongNote(130, 'n');

class GridCellEditorsTest : public ::testing::Test {
protected:
    // The rows and the long note are in the store before the view is made, so its first load
    // already shows them and no test has to wait for a later refresh.
    void SetUp() override {
        bind_keys(h.app());
        auto made = testing::make_grid_test_store(
            0, {tags_field(),
                {"fld_notes", "notes", "Notes", model::FieldType::text()},
                {"fld_due", "due", "Due", model::FieldType::date()}});
        ASSERT_TRUE(made.has_value()) << made.error();
        store = std::move(*made);
        for (const char* name : {"Ada", "Grace"}) {
            auto id =
                storage::add_row(store->store(), store->table.id,
                                 {{store->table.fields.front().id, model::CellValue::text(name)}});
            ASSERT_TRUE(id.has_value());
            // Ids are kept in the order the rows were added, which lets a row number in the grid
            // also index this list when the store is queried.
            records.push_back(*id);
        }
        ASSERT_TRUE(storage::update_cell(store->store(), records[0], "fld_notes",
                                         model::CellInput::text_value(kLongNote)));
        view =
            make_grid_view(h.app().executors(), store->workspace, store->access, store->table.id);
        // Failures can arrive as either of two events. Both handlers fill one list, so an empty
        // list means that neither was raised with a failure, and a size of one that nothing was
        // reported twice.
        errors = view.subscribe<GridWriteFailed>(
            [this](const GridWriteFailed& e) { failures.push_back(e.text); });
        // A cell edit's failed save leaves with the edit's answer.
        answers = view.subscribe<CellEditFinished>([this](const CellEditFinished& e) {
            if (e.answer.failure) failures.push_back(*e.answer.failure);
        });
        h.open_window(view);
        settle();
    }
    // Alternates running work and drawing several times, because a draw can start new work whose
    // result then needs another draw. A single round could leave a test looking at a half-updated
    // grid.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            h.run_until_idle();
            h.draw();
        }
    }
    // Opens a cell as a user at the keyboard would: select it, give the grid the focus, press
    // Enter. Without the focus the key would not reach the grid. The column here is the field's
    // place, one less than the column that cursor() reports.
    void edit(std::size_t row, std::size_t column) {
        view.update([&](GridView& v, ui::EntityContext&) {
            v.select_cell(row, column);
            h.window().focus(v.focus_handle());
        });
        settle();
        ASSERT_TRUE(h.keystroke("enter"));
        settle();
    }
    void open_picker() {
        edit(0, 1);
        ASSERT_TRUE(h.find("cell-picker").has_value());
    }
    // Reads the store and not the grid, so it shows what was really written. A multi-select comes
    // back as the JSON text of its id array, such as ["choice_b"], and a cell without a value as
    // an empty string.
    std::string stored(const std::string& field = "fld_tags", int row = 0) {
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT json_extract(fields, '$." + field +
                                "') FROM local_record_data WHERE record_id = '" +
                                records[static_cast<std::size_t>(row)] + "'";
        sqlite3_prepare_v2(store->db(), sql.c_str(), -1, &st, nullptr);
        std::string out;
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return out;
    }
    // Gives the text the grid itself holds, to compare with stored(). A row the delegate doesn't
    // have reads as empty, so a check for an empty text alone does not prove that the row was
    // loaded.
    std::string shown(std::size_t row, std::size_t field) {
        return view.update([&](GridView& v, ui::EntityContext&) {
            return v.table().update([&](ui::Table& t, ui::EntityContext&) {
                const GridRow* r = t.delegate_as<GridDelegate>().row_at(row);
                return r ? r->display_text(field) : std::string();
            });
        });
    }
    // The delegate's column is one higher than the one passed to edit(): editing column 2 leaves
    // the cursor at column 3.
    std::optional<std::pair<std::size_t, std::size_t>> cursor() {
        return view.update([](GridView& v, ui::EntityContext&) {
            return v.table().update([](ui::Table& t, ui::EntityContext&) {
                return t.delegate_as<GridDelegate>().cursor;
            });
        });
    }
    // The chips the grid draws in row 0's select cell.
    std::vector<std::string> chips() {
        std::vector<std::string> out;
        for (const auto& chip : h.find_prefix("select-chip-0-")) out.push_back(chip.text);
        return out;
    }
    std::string text(std::string_view id) {
        auto found = h.find(id);
        // A marker for a missing element makes a comparison fail with a readable message, where
        // dereferencing the empty result would be undefined.
        return found ? found->text : "<none>";
    }

    // Members are destroyed in reverse order, so the harness, declared first, outlasts the view
    // and the store that were built on it.
    ui::TestHarness h;
    std::unique_ptr<testing::GridTestStore> store;
    ui::Entity<GridView> view;
    ui::Subscription errors;
    ui::Subscription answers;
    std::vector<std::string> failures;
    std::vector<std::string> records;
};

TEST_F(GridCellEditorsTest, QueryFiltersAndEnterPicksTheHighlightedOption) {
    open_picker();
    EXPECT_FALSE(h.find("cell-editor-input").has_value()) << "select cells get no text editor";
    EXPECT_EQ(text("cell-choice:0"), "Alpha");
    EXPECT_EQ(text("cell-choice:1"), "Beta");

    // Enter on an empty query picks nothing.
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    EXPECT_TRUE(h.find("cell-picker").has_value());
    EXPECT_EQ(stored(), "");

    // "beta" contains "et" and "alpha" doesn't, so one row is left. Row ids count positions in the
    // filtered list, which is why Beta is now number 0.
    h.type("ET");
    settle();
    EXPECT_EQ(text("cell-choice:0"), "Beta") << "case-insensitive containment";
    EXPECT_FALSE(h.find("cell-choice:1").has_value());
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    EXPECT_FALSE(h.find("cell-picker").has_value()) << "a written pick closes the editor";
    EXPECT_EQ(stored(), R"(["choice_b"])");
    EXPECT_EQ(chips(), (std::vector<std::string>{"Beta"}));

    // Down moves the highlight; picking a held option of a multi-select removes it.
    open_picker();
    EXPECT_TRUE(h.find("cell-choice:1")->selected == false);
    // Both names contain an "a", so the filter drops neither and the highlight starts on row 0.
    // One Down then reaches Beta, the option the cell already holds.
    h.type("a");
    settle();
    ASSERT_TRUE(h.keystroke("down"));
    settle();
    EXPECT_TRUE(h.find("cell-choice:1")->selected);
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    EXPECT_EQ(stored(), "") << "the last option removed empties the cell";
    EXPECT_TRUE(chips().empty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(GridCellEditorsTest, ArrowKeysAndThePointerReachTheCreateRow) {
    open_picker();
    // "Al" matches Alpha without being its full name, so the picker offers both the match and a
    // create row. The highlight moves through them in that order.
    h.type("Al");
    settle();
    ASSERT_EQ(text("cell-choice:0"), "Alpha");
    ASSERT_EQ(text("cell-create"), "Create 'Al'");
    auto selected = [&](std::string_view id) {
        auto found = h.find(id);
        return found && found->selected;
    };
    struct Step {
        const char* what;
        std::function<bool()> act;
        const char* highlighted;
    };
    // The steps build on each other: each one starts from the highlight the last one left. The
    // second Down therefore begins on the create row and proves that the highlight doesn't wrap
    // around.
    const std::vector<Step> steps = {
        {"up stops at the first row", [&] { return h.keystroke("up"); }, "cell-choice:0"},
        {"down reaches the create row", [&] { return h.keystroke("down"); }, "cell-create"},
        {"down stops at the create row", [&] { return h.keystroke("down"); }, "cell-create"},
        {"the pointer over a choice", [&] { return h.hover("cell-choice:0"); }, "cell-choice:0"},
        {"the pointer over the create row", [&] { return h.hover("cell-create"); }, "cell-create"},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(step.act()) << step.what;
        settle();
        EXPECT_TRUE(selected(step.highlighted)) << step.what;
        // With only two rows on show, checking the other one as well proves that the highlight
        // moved and was not merely added.
        const char* other =
            std::string_view(step.highlighted) == "cell-create" ? "cell-choice:0" : "cell-create";
        EXPECT_FALSE(selected(other)) << step.what;
    }
    // Enter on the highlighted create row makes the option rather than picking the match.
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    EXPECT_FALSE(h.find("cell-picker").has_value());
    const auto fields = view.update([](GridView& v, ui::EntityContext&) { return v.fields(); });
    const auto& choices = fields[1].field_type.if_select()->choices;
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[2].name, "Al");
    // The new option's id is generated, so the expected array is put together from the id found in
    // the field's choices. This also ties the stored value to the option that was created.
    EXPECT_EQ(stored(), R"([")" + choices[2].id + R"("])");
}

TEST_F(GridCellEditorsTest, ANewNameCreatesTheOptionAndAFailureKeepsThePicker) {
    open_picker();
    h.type("Gamma");
    settle();
    EXPECT_EQ(text("cell-create"), "Create 'Gamma'");
    ASSERT_TRUE(h.click("cell-create"));
    settle();
    EXPECT_FALSE(h.find("cell-picker").has_value());
    const std::string value = stored();
    // Only the prefix of the generated id can be known in advance.
    EXPECT_TRUE(value.starts_with(R"(["choice_)")) << value;
    // The grid read the table again: the new option is a choice of the field and shows.
    const auto fields = view.update([](GridView& v, ui::EntityContext&) { return v.fields(); });
    // Still Name, Tags, Notes and Due: the new option went into the existing field's choices.
    ASSERT_EQ(fields.size(), 4u);
    const auto& choices = fields[1].field_type.if_select()->choices;
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[2].name, "Gamma");
    EXPECT_EQ(chips().size(), 1u);

    // A refused write leaves the picker open with the typed query.
    open_picker();
    // The change comes after the picker has opened, so opening works as usual and only the write
    // is refused.
    ASSERT_EQ(testing::exec_sql(store->db(), "UPDATE workspaces SET instance_id = 'inst_1'"), "");
    h.type("Alp");
    settle();
    // The highlight is on Alpha, the first match, so this Enter tries a pick and not a create.
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    ASSERT_TRUE(h.find("cell-picker").has_value());
    EXPECT_EQ(text("cell-choice-query"), "Alp");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "Workspace access is unavailable.");
}

TEST_F(GridCellEditorsTest, ALongTextOpensTheMultiLineEditorThatSavesOrCancels) {
    edit(0, 2);
    ASSERT_TRUE(h.find("expanded-editor").has_value());
    EXPECT_FALSE(h.find("cell-editor").has_value());
    // The editor opens with the stored note and the caret at its end, so typed text is appended;
    // the saved value further down depends on this.
    h.type("!");
    ASSERT_TRUE(h.keystroke("escape"));
    settle();
    EXPECT_FALSE(h.find("expanded-editor").has_value()) << "cancelled";
    EXPECT_EQ(stored("fld_notes"), kLongNote);

    edit(0, 2);
    h.type("!");
    // Here Enter with Shift breaks the line and Enter with the secondary key saves. The saved text
    // must hold the break exactly where it was typed.
    ASSERT_TRUE(h.keystroke("shift-enter"));
    h.type("end");
    settle();
    EXPECT_TRUE(h.find("expanded-editor").has_value());
    ASSERT_TRUE(h.keystroke("secondary-enter"));
    settle();
    EXPECT_FALSE(h.find("expanded-editor").has_value());
    EXPECT_EQ(stored("fld_notes"), kLongNote + "!\nend");
    EXPECT_EQ(shown(0, 2), kLongNote + "!\nend");
    EXPECT_EQ(cursor(), (std::pair<std::size_t, std::size_t>{0, 3})) << "back on the cell";

    // A short text keeps the one-line editor.
    edit(1, 2);
    EXPECT_TRUE(h.find("cell-editor-input").has_value());
    EXPECT_FALSE(h.find("expanded-editor").has_value());
    EXPECT_TRUE(failures.empty());
}

TEST_F(GridCellEditorsTest, APickedDayIsWrittenAsTheTypedDayWouldBe) {
    // Row 1 gets its day typed, row 0 the day picked from the calendar.
    edit(1, 3);
    h.type("2024-03-14");
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    ASSERT_FALSE(shown(1, 3).empty());

    edit(0, 3);
    // A known day is stored first so that the calendar opens on March 2024. With an empty cell the
    // day to click might not be in the month shown, depending on the day the test runs.
    h.type("2024-03-10");
    ASSERT_TRUE(h.keystroke("enter"));
    settle();
    edit(0, 3);
    ASSERT_TRUE(h.find("calendar-day-2024-03-14").has_value()) << "the cell's month shows";
    // One click on a day both writes the value and closes the editor; no Enter follows.
    ASSERT_TRUE(h.click("calendar-day-2024-03-14"));
    settle();
    EXPECT_FALSE(h.find("cell-editor").has_value());
    // The two rows are compared with each other, not with a fixed value, so the test states that
    // both ways agree whatever form a date is stored in.
    EXPECT_EQ(stored("fld_due", 0), stored("fld_due", 1));
    EXPECT_EQ(shown(0, 3), shown(1, 3));
    EXPECT_EQ(cursor(), (std::pair<std::size_t, std::size_t>{0, 4})) << "a pick stays on the cell";
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace zevadev::app
