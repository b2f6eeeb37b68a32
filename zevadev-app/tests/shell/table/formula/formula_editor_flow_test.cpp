// A new user writes a formula field from the column menu, on the real store through the
// headless harness: the field picker after an open brace, the preview after a pause, the save,
// and the field opened again with its expression in display form.
#include <gtest/gtest.h>

#include "../cloud_test_store.hpp"
#include "../table_flow_fixture.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/formula/formula_editor.hpp"
#include "shell/table/grid_view.hpp"
#include "store/formulas.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::app {
namespace {

class FormulaEditorFlowTest : public TableFlowTest {
protected:
    // With no editor open this gives a marker text, so a comparison fails with a readable value
    // where reading the empty optional would be undefined.
    std::string expression() {
        return shell_.read([](const Shell& s) {
            return s.formula_editor ? s.formula_editor->expression_input.read(
                                          [](const ui::TextInput& t) { return t.text(); })
                                    : std::string("<closed>");
        });
    }
    // The editor of a new formula field, as the add-column menu opens it.
    void open_new_formula_editor() {
        shell_.update([&](Shell& s, ui::EntityContext& cx) {
            open_formula_editor(s, h_->window(), std::nullopt);
            cx.notify();
        });
        settle();
    }
    bool editor_open() {
        return shell_.read([](const Shell& s) { return s.formula_editor.has_value(); });
    }
    // Waits out the preview's pause on the harness clock.
    void pause() {
        // The clock moves by exactly the preview's delay, so no real time is spent waiting;
        // settle() then lets the work that became due finish.
        h_->advance_clock(kFormulaPreviewDelay);
        settle();
    }
};

// Follows one formula through its whole life: from the column menu through picker, preview and
// save to a second opening. Along the way the expression changes form, with labels in the editor
// and ids in the store.
TEST_F(FormulaEditorFlowTest, WriteWithThePickerSeeThePreviewSaveAndReopen) {
    make_leads({"ann", "bob"});
    open();
    auto fields = grid_fields();
    ASSERT_FALSE(fields.empty());
    // A copy, because the list is read again after the save and a reference into it would not
    // survive that.
    const model::Field name = fields.front();

    menu_on(name.label);
    // The formula item sits in a submenu that opens on hover, so the hover has to settle before
    // the item can be picked.
    ASSERT_TRUE(h_->hover("insert-right"));
    settle();
    pick("insert-right-formula");
    ASSERT_TRUE(h_->find("formula-rail"));
    EXPECT_EQ(text("formula-save"), "Create field");
    EXPECT_TRUE(h_->find("formula-save")->disabled) << "no name and no expression yet";

    // The expression: an open brace opens the picker, its query filters, Enter picks.
    ASSERT_TRUE(h_->click("formula-expression-input"));
    // The first two letters of the label are enough as a query. They come after the open brace,
    // which is what opens the picker.
    h_->type("UPPER({" + name.label.substr(0, 2));
    settle();
    ASSERT_TRUE(h_->find("formula-picker"));
    ASSERT_TRUE(h_->find("formula-option-" + name.id)) << "the query matches the label";
    h_->keystroke("enter");
    settle();
    EXPECT_FALSE(h_->find("formula-picker"));
    // Enter replaced the two typed letters with the full label and added the closing brace. The
    // call's own parenthesis is still missing and is typed below.
    EXPECT_EQ(expression(), "UPPER({" + name.label + "}");
    // The reference is drawn as the field's chip, with the name as its text and tooltip.
    const auto chip = h_->find("field-chip-0");
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->text, name.label);
    EXPECT_EQ(chip->tooltip, name.label);
    h_->type(")");
    settle();
    EXPECT_FALSE(h_->find("formula-diagnostic"));

    // The preview waits for the pause, then shows the first rows.
    EXPECT_FALSE(h_->find("formula-preview"));
    // No preview is there until the clock moves, so typing by itself does not show one.
    pause();
    ASSERT_TRUE(h_->find("formula-preview"));
    EXPECT_EQ(text("formula-preview-value-0"), "ANN");
    EXPECT_EQ(text("formula-preview-value-1"), "BOB");
    EXPECT_EQ(text("formula-output"), "Automatic (Text)");

    // An unfinished expression shows the parser's message under the input.
    h_->type(" +");
    settle();
    EXPECT_TRUE(h_->find("formula-diagnostic"));
    // Two backspaces, one for the plus sign and one for the space before it.
    h_->keystroke("backspace");
    h_->keystroke("backspace");
    settle();
    EXPECT_FALSE(h_->find("formula-diagnostic"));

    ASSERT_TRUE(h_->click("formula-name"));
    h_->type("  Shout ");
    settle();
    ASSERT_FALSE(h_->find("formula-save")->disabled);
    pick("formula-save");
    EXPECT_FALSE(editor_open()) << "a successful save closes the editor";
    fields = grid_fields();
    // The iterator points into this list and is used down to the end of the test, so the list must
    // not be assigned again after this.
    auto shout = std::find_if(fields.begin(), fields.end(),
                              [](const model::Field& f) { return f.label == "Shout"; });
    ASSERT_NE(shout, fields.end()) << "the name is stored trimmed";
    ASSERT_TRUE(shout->field_type.if_formula());
    // Saving turns the label into the id, and opening the editor turns it back, as the check after
    // the reopening shows.
    EXPECT_EQ(shout->field_type.if_formula()->expression, "UPPER({" + name.id + "})")
        << "stored with the field's id";

    // Opened again, the expression shows labels; the edited field is not offered to itself.
    menu_on("Shout");
    pick("column-formula");
    ASSERT_TRUE(editor_open());
    EXPECT_EQ(expression(), "UPPER({" + name.label + "})");
    EXPECT_EQ(text("formula-save"), "Save changes");
    EXPECT_FALSE(h_->find("formula-name")) << "an existing field has no name row";
    ASSERT_TRUE(h_->click("formula-expression-input"));
    // A second reference is begun in the saved formula to see what the picker offers there: the
    // name field, but not the formula itself, which would refer to itself.
    h_->type(" & {");
    settle();
    EXPECT_TRUE(h_->find("formula-option-" + name.id));
    EXPECT_FALSE(h_->find("formula-option-" + shout->id));
    h_->keystroke("escape");
    settle();
    EXPECT_FALSE(h_->find("formula-picker"));
    EXPECT_TRUE(editor_open()) << "Escape closes only the picker";
    // The unfinished text is still in the input here; cancelling closes the editor without asking
    // for it to be completed.
    pick("formula-cancel");
    EXPECT_FALSE(editor_open());
}

// The name passes the form and is refused by the store, so this covers a save that fails after it
// has started.
TEST_F(FormulaEditorFlowTest, AFailedSaveKeepsTheEditorOpenWithItsMessage) {
    make_leads({"ann"});
    open();
    const model::Field name = grid_fields().front();
    open_new_formula_editor();
    ASSERT_TRUE(h_->click("formula-name"));
    h_->type(std::string(81, 'x'));
    ASSERT_TRUE(h_->click("formula-expression-input"));
    // A bare number is a complete expression, which leaves the name as the one thing that can be
    // refused.
    h_->type("1");
    settle();
    pick("formula-save");
    ASSERT_TRUE(editor_open());
    EXPECT_TRUE(h_->find("formula-error")) << "the store's refusal of the label";
    // The saving flag has to come down on the failing path as well, not just when the editor
    // closes.
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.formula_editor->saving; }));
    EXPECT_EQ(text("formula-save"), "Create field");
}

TEST_F(FormulaEditorFlowTest, TheContextLoaderSaysWhatItCouldNotFind) {
    make_leads({"ann"});
    open();
    const model::Field name = grid_fields().front();
    // The loader is called directly with the shell's own access, without an editor, so its result
    // and its messages can be checked by themselves.
    auto access = shell_.read([](const Shell& s) { return shell_store_access(s); });
    auto loaded = load_formula_context(access, table_id_, std::nullopt);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_FALSE(loaded->sources.empty());
    EXPECT_EQ(loaded->sources.front().id, name.id);
    EXPECT_EQ(loaded->output_kind, output_kind::Automatic);

    struct Case {
        const char* name;
        std::optional<std::string> field_id;
        std::string table_id;
        std::string error;
    };
    // The first case names no field, so the table alone decides it. The last uses a field that
    // exists but is plain text, which gives a different message from a field that is missing.
    for (const auto& c :
         {Case{"no table", std::nullopt, "tbl_missing", "Table not found"},
          Case{"no field", std::string("fld_missing"), table_id_, "Field not found"},
          Case{"a text field", name.id, table_id_, "Not a formula field"}}) {
        SCOPED_TRACE(c.name);
        auto r = load_formula_context(access, c.table_id, c.field_id);
        // The error may be read just when there is no value, so this check has to stop the test
        // first.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
}

// The list form is a view of the arguments of one FIRST_NONBLANK call. Each change of a step is
// checked against the full expression, which is what the editor keeps.
TEST_F(FormulaEditorFlowTest, TheStackedFormEditsTheArgumentsOfFirstNonblank) {
    make_leads({"ann", ""});
    open();
    const model::Field name = grid_fields().front();
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        open_stacked_formula_editor(s, h_->window());
        cx.notify();
    });
    settle();
    ASSERT_TRUE(h_->find("formula-steps"));
    ASSERT_TRUE(h_->find("formula-step-input-0"));
    EXPECT_FALSE(h_->find("formula-step-input-1"));
    EXPECT_TRUE(h_->find("formula-step-remove-0")->disabled) << "one step cannot be removed";
    EXPECT_TRUE(h_->find("formula-step-up-0")->disabled);
    EXPECT_TRUE(h_->find("formula-step-down-0")->disabled);

    // Typing in a step rewrites the whole expression; the steps survive the context's arrival.
    ASSERT_TRUE(h_->click("formula-step-input-0"));
    h_->type("{" + name.label + "}");
    settle();
    // The step holds just the reference; the call around it is added when the expression is put
    // together.
    EXPECT_EQ(expression(), "FIRST_NONBLANK({" + name.label + "})");
    pick("formula-step-add");
    ASSERT_TRUE(h_->find("formula-step-input-1"));
    // An empty step is kept as an empty argument, so the text ends in ", )" until something is
    // typed there.
    EXPECT_EQ(expression(), "FIRST_NONBLANK({" + name.label + "}, )");
    ASSERT_TRUE(h_->click("formula-step-input-1"));
    h_->type("\"none\"");
    settle();
    EXPECT_EQ(expression(), "FIRST_NONBLANK({" + name.label + "}, \"none\")");
    EXPECT_FALSE(h_->find("formula-step-error-1"));

    // An unfinished step shows its own error.
    ASSERT_TRUE(h_->click("formula-step-input-0"));
    h_->type(" +");
    settle();
    EXPECT_TRUE(h_->find("formula-step-error-0"));
    h_->keystroke("backspace");
    h_->keystroke("backspace");
    settle();
    EXPECT_FALSE(h_->find("formula-step-error-0"));

    // Moving the first step down swaps it with the second, so "none" comes first.
    pick("formula-step-down-0");
    EXPECT_EQ(expression(), "FIRST_NONBLANK(\"none\", {" + name.label + "})");
    // After the move, step 0 is the "none" step, so removing it leaves the reference alone.
    pick("formula-step-remove-0");
    EXPECT_EQ(expression(), "FIRST_NONBLANK({" + name.label + "})");
    EXPECT_FALSE(h_->find("formula-step-input-1"));

    // Eight steps at most.
    for (int i = 0; i < 7; ++i) pick("formula-step-add");
    EXPECT_TRUE(h_->find("formula-step-input-7"));
    EXPECT_TRUE(h_->find("formula-step-add")->disabled);
}

// The field is saved first and opened again by its id, because the duplicate button is offered for
// a stored field and not for a new one.
TEST_F(FormulaEditorFlowTest, DuplicateFromTheEditorAddsAStoredCopyAndKeepsTheEditorOpen) {
    make_leads({"ann"});
    open();
    const model::Field name = grid_fields().front();
    open_new_formula_editor();
    ASSERT_TRUE(h_->click("formula-name"));
    h_->type("Loud");
    ASSERT_TRUE(h_->click("formula-expression-input"));
    h_->type("UPPER({" + name.label + "})");
    settle();
    EXPECT_FALSE(h_->find("formula-duplicate")) << "a new field has nothing to copy";
    pick("formula-save");
    auto fields = grid_fields();
    auto loud = std::find_if(fields.begin(), fields.end(),
                             [](const model::Field& f) { return f.label == "Loud"; });
    ASSERT_NE(loud, fields.end());
    // The id is copied out because the list that the iterator points into is read again below.
    const std::string loud_id = loud->id;

    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        open_formula_editor(s, h_->window(), loud_id);
        cx.notify();
    });
    settle();
    ASSERT_TRUE(h_->find("formula-duplicate"));
    pick("formula-duplicate");
    EXPECT_TRUE(editor_open());
    EXPECT_FALSE(shell_.read([](const Shell& s) { return s.formula_editor->saving; }));
    fields = grid_fields();
    // The copy takes the first free-looking name, "Loud 2", next to the existing "Loud".
    auto copy = std::find_if(fields.begin(), fields.end(),
                             [](const model::Field& f) { return f.label == "Loud 2"; });
    ASSERT_NE(copy, fields.end());
    // The copy of this text formula is a plain text field, not a second formula.
    EXPECT_EQ(copy->field_type.kind(), model::FieldType::Kind::Text);
}

// A member whose access changed reads nothing; a viewer may read; a workspace still opening
// is read under its own lock.
TEST(FormulaContextAccess, ReadsPassTheRoleFence) {
    // The arrange step runs after the store is set up and before the read, so it acts as a change
    // that happens while the user is working. The viewer case has none, and an empty function must
    // not be called, hence the test before the call.
    struct Case {
        const char* name;
        const char* role;
        std::function<void(testing::CloudStore&)> arrange;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"viewer may read", "viewer", nullptr, std::nullopt},
        {"access revoked", "editor",
         [](testing::CloudStore& c) { c.account->fields.account_epoch += 1; },
         "Access changed before this could run. Try again."},
        {"signed out", "viewer", [](testing::CloudStore& c) { c.account->fields.subject.reset(); },
         "Sign in required."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case keeps one case's changed account from reaching the next.
        auto cloud = testing::cloud_store(2, c.role);
        ASSERT_TRUE(cloud.s);
        testing::serve_role_policy(cloud);
        if (c.arrange) c.arrange(cloud);
        auto loaded = load_formula_context(cloud.fenced(), cloud.s->table.id, std::nullopt);
        if (c.error) {
            ASSERT_FALSE(loaded.has_value());
            EXPECT_EQ(loaded.error(), *c.error);
        } else {
            ASSERT_TRUE(loaded.has_value()) << loaded.error();
            // Each field of the table is offered as one source here, so the two counts match.
            EXPECT_EQ(loaded->sources.size(), cloud.s->table.fields.size());
        }
    }
    auto opening = testing::cloud_store(1, "editor");
    ASSERT_TRUE(opening.s);
    // This access is made from the workspace's writer alone, without the role fence used above.
    auto read = load_formula_context(PreviewStoreAccess{opening.s->workspace.writer},
                                     opening.s->table.id, std::nullopt);
    EXPECT_TRUE(read.has_value());
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

TEST_F(FormulaEditorFlowTest, AskTheAgentPutsThePromptUnsentInANewChat) {
    make_leads({"ann"});
    open({1900, 1000});  // room for the rail and the agent panel side by side
    open_new_formula_editor();
    ASSERT_TRUE(h_->click("formula-name"));
    h_->type("Shout");
    ASSERT_TRUE(h_->click("formula-expression-input"));
    // The open call is left unfinished on purpose: the ask button belongs to the parser's message,
    // so there has to be one.
    h_->type("UPPER(");
    settle();
    ASSERT_TRUE(h_->find("formula-diagnostic"));
    // The message is read from the screen, so the test holds whatever the parser's wording is;
    // what matters is that the prompt repeats it unchanged.
    const std::string error = text("formula-diagnostic");
    pick("formula-diagnostic-ask");
    ASSERT_TRUE(h_->find("agent-draft")) << "the panel opened on a new chat";
    EXPECT_EQ(text("agent-draft"),
              "Help me write this formula.\nField: Shout\nExpression: UPPER(\nError: " + error);
    // The prompt passes through the shell's state on its way to the panel. It must be gone
    // afterwards, and the single tab made for it must be the active one.
    shell_.read([](const Shell& s) {
        EXPECT_TRUE(s.agent_panel_open);
        EXPECT_FALSE(s.pending_agent_prompt.has_value()) << "taken by the panel";
        ASSERT_EQ(s.agent_tabs.size(), 1u);
        EXPECT_EQ(s.active_agent_tab, s.agent_tabs.front().key);
    });
    EXPECT_TRUE(editor_open()) << "asking leaves the editor as it is";

    // A step of the list form has its own note and button.
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        // The text is set directly, not typed, so the steps have to be rebuilt from it by hand.
        // The first argument, 1, is complete; the second, LEN("a" +), is not, which is why the
        // note appears at step 1.
        set_expression_text(*s.formula_editor, "FIRST_NONBLANK(1, LEN(\"a\" +))");
        rebuild_formula_steps(s);
        cx.notify();
    });
    settle();
    ASSERT_TRUE(h_->find("formula-step-error-1"));
    pick("formula-step-error-1-ask");
    // Asking again opens a second chat and does not reuse the first one.
    shell_.read([](const Shell& s) { EXPECT_EQ(s.agent_tabs.size(), 2u); });
    // The prompt carries the text of the failing step alone, without the FIRST_NONBLANK call
    // around it.
    EXPECT_NE(text("agent-draft").find("\nExpression: LEN(\"a\" +)\n"), std::string::npos)
        << text("agent-draft");
}

TEST_F(FormulaEditorFlowTest, TheFormatRowChangesAnExistingFormulasFormatAtOnce) {
    make_leads({"ann"});
    open();
    open_new_formula_editor();
    ASSERT_TRUE(h_->click("formula-name"));
    h_->type("Twice");
    ASSERT_TRUE(h_->click("formula-expression-input"));
    // The length times 1000 makes the result a number: "ann" gives 3000.
    h_->type("LEN({" + grid_fields().front().label + "}) * 1000");
    settle();
    EXPECT_FALSE(h_->find("formula-format")) << "a new field has no Format row";
    pick("formula-save");
    ASSERT_FALSE(editor_open());

    menu_on("Twice");
    pick("column-formula");
    ASSERT_TRUE(h_->find("formula-format"));
    pick("formula-format");
    // The trailing hyphen in the prefix matters: it matches the menu's items and leaves out the
    // button, whose id is "formula-format" without one.
    const auto items = h_->find_prefix("formula-format-");
    ASSERT_FALSE(items.empty());
    const std::string item_id = items.back().id;
    pick(item_id);
    // The fields are read with the editor still open and no save picked, so a format found here
    // can have come from the menu choice alone.
    const auto fields = grid_fields();
    auto twice = std::find_if(fields.begin(), fields.end(),
                              [](const model::Field& f) { return f.label == "Twice"; });
    ASSERT_NE(twice, fields.end());
    ASSERT_TRUE(twice->field_type.if_formula());
    EXPECT_TRUE(twice->field_type.if_formula()->format.has_value())
        << "the picked format is stored without a save of the editor";
    EXPECT_TRUE(editor_open());
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

// Uses one filled and one blank row, so that two different arguments supply the values and the
// notes can be told apart.
TEST_F(FormulaEditorFlowTest, TheListFormsPreviewNamesTheExpressionThatGaveTheValue) {
    make_leads({"ann", ""});
    open();
    const model::Field name = grid_fields().front();
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        open_stacked_formula_editor(s, h_->window());
        cx.notify();
    });
    settle();
    // Setting the text by code is followed by rebuilding the steps and then refreshing the
    // preview, so that both are made from the new expression before the clock is moved.
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        set_expression_text(*s.formula_editor,
                            "FIRST_NONBLANK({" + name.label + "}, \"none\", \"never\")");
        rebuild_formula_steps(s);
        refresh_formula_preview(s, h_->app());
        cx.notify();
    });
    pause();
    ASSERT_TRUE(h_->find("formula-preview"));
    // Row 0 has a name, so the first argument gives its value. Row 1 is blank, so the second,
    // "none", does; the third argument is not needed for either.
    EXPECT_EQ(text("formula-preview-value-0"), "ann  (expression 1)");
    EXPECT_EQ(text("formula-preview-value-1"), "none  (expression 2)");

    // The single form never adds the note.
    shell_.update([&](Shell& s, ui::EntityContext& cx) {
        // UPPER is not a list of fallbacks, so rebuilding takes the steps away, and with them the
        // note after the value: "ann" shows simply as "ANN".
        set_expression_text(*s.formula_editor, "UPPER({" + name.label + "})");
        rebuild_formula_steps(s);
        refresh_formula_preview(s, h_->app());
        cx.notify();
    });
    pause();
    EXPECT_FALSE(h_->find("formula-steps"));
    EXPECT_EQ(text("formula-preview-value-0"), "ANN");
}

}  // namespace
}  // namespace zevadev::app
