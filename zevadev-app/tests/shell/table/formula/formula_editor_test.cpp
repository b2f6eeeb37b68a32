// The formula editor's state on its own: the picker's entries, the output kind's pick and the
// text a save writes in the fallback form.
#include "shell/table/formula/formula_editor.hpp"

#include <gtest/gtest.h>

#include "shell/shell.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/ui/test_harness.hpp"

namespace zevadev::app {
namespace {

// Makes a new entity on each call, so the inputs of one editor never share their text. The text
// goes in through update because set_text needs the entity context that update hands over.
ui::Entity<ui::TextInput> input_with(const std::string& text) {
    auto input = ui::make_entity<ui::TextInput>(ui::TextInput::Options{});
    input.update([&](ui::TextInput& t, ui::EntityContext& cx) { t.set_text(text, true, cx); });
    return input;
}

// The result stands for a new field of tbl_1 whose context has loaded: editing_field stays unset,
// and a test sets it to stand for an existing field. The expression argument goes only into the
// loaded context, while expression_input starts empty, so a test that depends on typed text must
// replace that input itself.
FormulaEditor editor_over(std::vector<FormulaSource> sources, std::string expression = {}) {
    FormulaEditor e;
    e.table_id = "tbl_1";
    FormulaContextData data;
    data.sources = std::move(sources);
    data.expression = std::move(expression);
    e.context = std::move(data);
    e.name_input = input_with("");
    e.fallback_input = input_with("");
    e.expression_input = input_with("");
    return e;
}

// Keeps the order of the options, so comparing the result with a list of ids checks the order as
// well as the choice.
std::vector<std::string> option_ids(const FormulaEditor& e) {
    std::vector<std::string> out;
    for (const auto* s : matching_field_options(e)) out.push_back(s->id);
    return out;
}

TEST(FormulaPicker, ListsTheLabelsHoldingTheQueryInOrder) {
    // The labels are not in alphabetical order, so the expected ids show that matches keep the
    // order of the sources. "em" starts "Email", sits in the middle of "Backup email" and is
    // absent from "Company", which tells a match anywhere in the label from a match at its start.
    const std::vector<FormulaSource> sources = {{"fld_e", "Email", {}, {}},
                                                {"fld_c", "Company", {}, {}},
                                                {"fld_b", "Backup email", {}, {}}};
    struct Case {
        const char* name;
        std::string query;
        std::optional<std::string> edited;
        std::vector<std::string> ids;
    };
    for (const auto& c :
         {Case{"lower case", "em", std::nullopt, {"fld_e", "fld_b"}},
          Case{"upper case", "EM", std::nullopt, {"fld_e", "fld_b"}},
          Case{"empty query lists all", "", std::nullopt, {"fld_e", "fld_c", "fld_b"}},
          Case{"no match", "zip", std::nullopt, {}},
          Case{"the edited field is left out", "em", std::string("fld_e"), {"fld_b"}}}) {
        SCOPED_TRACE(c.name);
        // Each case gets its own editor, so an edited field set for one case can't leave a label
        // out of the next.
        auto e = editor_over(sources);
        e.autocomplete = FormulaAutocomplete{c.query, 0};
        if (c.edited) e.editing_field = std::make_pair(*c.edited, std::string("Email"));
        EXPECT_EQ(option_ids(e), c.ids);
    }
    // The sources live in the loaded context, so replacing that context takes them away too. The
    // query is empty, which lists all three labels once loaded, so the empty result here can't
    // come from a failed match.
    auto loading = editor_over(sources);
    loading.context = FormulaContextLoading{};
    loading.autocomplete = FormulaAutocomplete{"", 0};
    EXPECT_TRUE(option_ids(loading).empty()) << "nothing before the context is loaded";
}

TEST(FormulaOutput, PickingAnotherKindClearsTheSaveError) {
    Shell shell(nullptr, UiPrefs{}, std::nullopt);
    shell.formula_editor = editor_over({});
    // Set by hand to stand for a refused save. The checks below then tell a pick that changes the
    // kind, which drops the message, from a pick that changes nothing, which leaves it.
    shell.formula_editor->error = "refused";
    pick_output_kind(shell, 0);  // Automatic, already chosen
    EXPECT_EQ(shell.formula_editor->error, "refused");
    // The index is a position in the list, which runs from 0 to 7. So 8 is the first one out of
    // range, and it must leave the kind as it was.
    pick_output_kind(shell, 8);  // past the list
    EXPECT_EQ(shell.formula_editor->output_kind, output_kind::Automatic);
    // The last valid position. The kind moves from Automatic to Checkbox, a real change, so the
    // error goes with it.
    pick_output_kind(shell, 7);
    EXPECT_EQ(shell.formula_editor->output_kind, output_kind::Checkbox);
    EXPECT_FALSE(shell.formula_editor->error);
    pick_output_kind(shell, 1);
    EXPECT_EQ(shell.formula_editor->output_kind, output_kind::Number);
}

// The fallback form writes the lookup, and the typed fallback as FIRST_NONBLANK's second term:
// text stays text even when it would parse as a number or a boolean.
TEST(FormulaFallbackForm, TheSaveBuildsTheLookupAndItsFallback) {
    // Stored text names these by id and display text by label: {fld_j} in a case's stored text has
    // to come out as {Data}. Alt is there for the case whose fallback is itself a reference.
    const std::vector<FormulaSource> sources = {{"fld_j", "Data", {}, {}},
                                                {"fld_a", "Alt", {}, {}}};
    struct Case {
        const char* name;
        std::string stored;
        std::string kind;
        std::string fallback;
        std::string display;
    };
    const std::string lookup = "JSON_LOOKUP({Data}, \"/zip\")";
    // In the first case the stored text already has the fallback "x" but the typed one is only
    // spaces. The result is the bare lookup, so the old wrapper and its "x" are not carried over.
    // The lookup's kind decides the quoting: 02134 for a text lookup becomes "02134" with its
    // leading zero, while 0 for a number lookup goes in unquoted.
    for (const auto& c : {
             Case{"no fallback: the lookup alone",
                  "FIRST_NONBLANK(JSON_LOOKUP({fld_j}, \"/zip\"), \"x\")", "text", "  ", lookup},
             Case{"leading zeros stay text", "JSON_LOOKUP({fld_j}, \"/zip\")", "text", "02134",
                  "FIRST_NONBLANK(" + lookup + ", \"02134\")"},
             Case{"true stays a word for text", "JSON_LOOKUP({fld_j}, \"/zip\")", "text", "true",
                  "FIRST_NONBLANK(" + lookup + ", \"true\")"},
             Case{"a number for a number lookup", "JSON_LOOKUP({fld_j}, \"/zip\")", "number", "0",
                  "FIRST_NONBLANK(" + lookup + ", 0)"},
             Case{"one reference as it stands", "JSON_LOOKUP({fld_j}, \"/zip\")", "text", "{Alt}",
                  "FIRST_NONBLANK(" + lookup + ", {Alt})"},
             Case{"quotes escaped", "JSON_LOOKUP({fld_j}, \"/zip\")", "text", "Not \"found\"!",
                  "FIRST_NONBLANK(" + lookup + ", \"Not \\\"found\\\"!\")"},
         }) {
        SCOPED_TRACE(c.name);
        auto e = editor_over(sources, c.stored);
        // Having json_lookup set is what puts the editor in the fallback form. std::get throws
        // unless the variant holds FormulaContextData, which editor_over has put there.
        std::get<FormulaContextData>(e.context).json_lookup =
            JsonLookup{"fld_j", "Data", "/zip", c.kind};
        e.fallback_input = input_with(c.fallback);
        // If the save read this input instead of building the text from the lookup, these words
        // would turn up in the result and fail every case.
        e.expression_input = input_with("ignored in the fallback form");
        EXPECT_EQ(formula_save_display_text(e), c.display);
    }
}

TEST(FormulaSave, AllowedOnlyWithALoadedContextAnExpressionAndANewFieldsName) {
    // One editor is changed a step at a time, so each check differs from the one before by a
    // single condition. The order matters: the name is tested only once the expression is there,
    // and saving only once everything else allows it.
    auto e = editor_over({});
    EXPECT_FALSE(formula_save_allowed(e));
    e.expression_input = input_with("1");
    EXPECT_FALSE(formula_save_allowed(e)) << "a new field needs a name";
    // Spaces alone count as no name.
    e.name_input = input_with("  ");
    EXPECT_FALSE(formula_save_allowed(e));
    e.name_input = input_with("Total");
    EXPECT_TRUE(formula_save_allowed(e));
    // A save in progress blocks another one, even with every input filled in.
    e.saving = true;
    EXPECT_FALSE(formula_save_allowed(e));
    // Reset first, so that the failed context is the only thing left that can refuse the save.
    e.saving = false;
    e.context = FormulaContextFailed{"Table not found"};
    EXPECT_FALSE(formula_save_allowed(e));
    // Its name_input is still the empty one from editor_over, and the save is allowed all the
    // same.
    auto existing = editor_over({});
    existing.editing_field = std::make_pair(std::string("fld_1"), std::string("Score"));
    existing.expression_input = input_with("2");
    EXPECT_TRUE(formula_save_allowed(existing)) << "the name plays no part for an existing field";
}

// Loads and previews are not cancelled: a result for another table or field is dropped.
TEST(FormulaResults, ApplyOnlyToTheEditorTheyWereStartedFor) {
    ui::TestHarness h;
    Shell shell(nullptr, UiPrefs{}, std::nullopt);
    shell.formula_editor = editor_over({});
    shell.formula_editor->context = FormulaContextLoading{};
    // Together with tbl_1 from editor_over, this is the identity a result has to match. Both parts
    // count: the right field id with tbl_2 is dropped, and so is the right table with no field id,
    // which stands for a new field.
    shell.formula_editor->editing_field = std::make_pair(std::string("fld_b"), std::string("B"));
    FormulaContextData data;
    data.expression = "1 + 1";
    data.output_kind = output_kind::Percent;
    struct Case {
        const char* name;
        std::string table_id;
        std::optional<std::string> field_id;
        bool applied;
    };
    // All cases share one shell, so the matching one has to come last. Once its result is applied
    // the editor stays loaded with a preview, and a later case that expects a dropped result would
    // fail.
    for (const auto& c : {Case{"another field", "tbl_1", std::string("fld_a"), false},
                          Case{"a new field's load", "tbl_1", std::nullopt, false},
                          Case{"another table", "tbl_2", std::string("fld_b"), false},
                          Case{"the same editor", "tbl_1", std::string("fld_b"), true}}) {
        SCOPED_TRACE(c.name);
        apply_formula_context(shell, data, c.table_id, c.field_id, h.app());
        EXPECT_EQ(shell.formula_editor->loaded() != nullptr, c.applied);
        desktop_runtime::FormulaPreview preview;
        preview.expression = c.name;
        apply_formula_preview(shell, preview, c.table_id, c.field_id);
        EXPECT_EQ(shell.formula_editor->preview.has_value(), c.applied);
    }
    // Applying the context does more than store it: the output kind and the text of the expression
    // input are taken from the loaded data as well.
    EXPECT_EQ(shell.formula_editor->output_kind, output_kind::Percent);
    EXPECT_EQ(shell.formula_editor->expression_input.read(
                  [](const ui::TextInput& t) { return t.text(); }),
              "1 + 1");
    // A failed preview clears the one shown.
    apply_formula_preview(shell, std::unexpected(std::string("invalid table")), "tbl_1",
                          std::string("fld_b"));
    EXPECT_FALSE(shell.formula_editor->preview);
}

}  // namespace
}  // namespace zevadev::app

namespace zevadev::app {
namespace {

using formula::FormulaValue;

// The outcome is the same blank value in every row, so the different winners expected below can
// only come from the inputs.
desktop_runtime::FormulaPreviewRow row_with(std::map<std::string, FormulaValue> inputs) {
    desktop_runtime::FormulaPreviewRow row;
    row.outcome = FormulaValue{};
    row.inputs = std::move(inputs);
    return row;
}

TEST(FormulaListPreview, TheWinnerIsTheFirstArgumentWithAValue) {
    // The third argument, 0 / 0, needs no input and never gives a usable value, so each row has to
    // get past it to reach {spare}.
    const auto call = formula::parse_formula("FIRST_NONBLANK({email}, {backup}, 0 / 0, {spare})");
    ASSERT_TRUE(call.has_value());
    const FormulaValue blank{};
    const FormulaValue spaces = model::CellValue::text("  ");
    const FormulaValue mail = model::CellValue::text("b@x.io");
    // An object under the _zevadev_error key is how a failed enrichment appears as a cell value.
    // It is not empty, yet it has to be passed over like a blank.
    const FormulaValue failed = model::CellValue::json(R"({"_zevadev_error":{"message":"x"}})");
    struct Case {
        const char* name;
        std::map<std::string, FormulaValue> inputs;
        std::optional<std::size_t> winner;
    };
    // The winner is a position counted from 1 that includes the arguments passed over. With email
    // and backup blank and 0 / 0 unusable, a filled spare gives 4. With email missing from the
    // map, that argument alone fails and backup gives 2.
    for (const auto& c : {
             Case{"the first", {{"email", mail}, {"backup", mail}, {"spare", mail}}, 1},
             Case{"a blank first passes to the second",
                  {{"email", blank}, {"backup", mail}, {"spare", blank}},
                  2},
             Case{"white space is blank", {{"email", spaces}, {"backup", mail}}, 2},
             Case{"an enrichment failure counts as blank",
                  {{"email", failed}, {"backup", blank}, {"spare", mail}},
                  4},
             Case{"NaN and a failed evaluation are passed over",
                  {{"email", blank}, {"backup", blank}, {"spare", mail}},
                  4},
             Case{"a missing field fails its argument only", {{"backup", mail}}, 2},
             Case{"all blank: no note", {{"email", blank}, {"backup", blank}, {"spare", blank}},
                  std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first_nonblank_winner(*call, row_with(c.inputs)), c.winner);
    }
    const auto other = formula::parse_formula("UPPER({email})");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(first_nonblank_winner(*other, row_with({{"email", mail}})), std::nullopt)
        << "only a FIRST_NONBLANK call has a winner";
}

TEST(FormulaAskAgent, ThePromptNamesTheFieldTheExpressionAndTheError) {
    struct Case {
        const char* name;
        std::optional<std::string> column;  // an existing field's name
        std::string typed_name;
        std::string field_line;
    };
    // The name of an existing field wins over whatever is in the name input. For a new field the
    // typed name is trimmed, so "  Revenue " becomes "Revenue", and a name of spaces only is
    // replaced by "Untitled field".
    for (const auto& c : {Case{"an existing field", std::string("Score"), "ignored", "Score"},
                          Case{"a new field's typed name, trimmed", std::nullopt, "  Revenue ",
                               "Revenue"},
                          Case{"a blank name", std::nullopt, "   ", "Untitled field"}}) {
        SCOPED_TRACE(c.name);
        auto e = editor_over({});
        e.name_input = input_with(c.typed_name);
        if (c.column) e.editing_field = std::make_pair(std::string("fld_s"), *c.column);
        // The expression and the error come from the arguments: the editor's own expression input
        // is empty here.
        EXPECT_EQ(formula_agent_prompt(e, "UPPER({Name}", "expected )"),
                  "Help me write this formula.\nField: " + c.field_line +
                      "\nExpression: UPPER({Name}\nError: expected )");
    }
}

TEST(FormulaFormatMenu, OneItemPerChoiceInOrder) {
    model::FormulaDefinition definition;
    definition.expression = "{a} * 2";
    definition.result_type = model::FormulaResultType::Number;
    const auto type = model::FieldType::formula(definition);
    const auto choices = field_format_choices(type, "EUR");
    // Without this an empty list of choices would pass, because the loop below would have nothing
    // to check.
    ASSERT_FALSE(choices.empty());
    const auto items = formula_format_menu(choices, 3);
    // Stops the test on a mismatch, since the loop indexes choices by the positions of items.
    ASSERT_EQ(items.size(), choices.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].id, "formula-format-" + choices[i].key);
        EXPECT_EQ(items[i].label, choices[i].label);
        EXPECT_TRUE(items[i].icon.empty());
        EXPECT_TRUE(static_cast<bool>(items[i].action));
    }
    EXPECT_TRUE(formula_format_menu({}, 0).empty());
}

TEST(PromptInput, APlaceholderBecomesAChipAndAnAtQueryAMention) {
    ui::TestHarness h;
    auto input = input_with("");
    PromptMentionState mention;
    // Calls the change handler by hand after each insert, with mentions turned on. Each call of
    // type therefore counts as one change, and mention carries over from one to the next.
    auto type = [&](std::string_view s) {
        input.update([&](ui::TextInput& t, ui::EntityContext& cx) { t.insert(s, cx); });
        on_prompt_input_changed(input, mention, true);
    };
    type("Write to @em");
    ASSERT_TRUE(mention.has_value());
    EXPECT_EQ(mention->query, "em");
    // The offset of the @ itself: "Write to " takes up offsets 0 to 8. The query starts one
    // further on.
    EXPECT_EQ(mention->start, 9u);
    EXPECT_EQ(mention->input, input.id());

    // The text was 12 long and " about " adds 7, so the opening brace lands at 19. The placeholder
    // takes 10 characters, which puts the end of the chip at 29, one past the closing brace.
    type(" about {Company!}");
    const auto chips = input.read([](const ui::TextInput& t) { return t.chips(); });
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0].start, 19u);
    EXPECT_EQ(chips[0].end, 29u);
    EXPECT_EQ(input.read([](const ui::TextInput& t) { return t.cursor(); }), 29u)
        << "the cursor stays after the brace";
    EXPECT_EQ(mention->query, "em") << "the change that made a chip ends there";

    // This change makes no chip, so the mention is worked out again. The text after the @ now
    // holds the placeholder's braces, which ends the mention.
    type(".");
    EXPECT_FALSE(mention.has_value()) << "a query holding a brace is none";

    // The same kind of text that opened a mention above, but with the last argument false, so the
    // state must stay empty.
    PromptMentionState untouched;
    auto plain = input_with("");
    plain.update([](ui::TextInput& t, ui::EntityContext& cx) { t.insert("@a", cx); });
    on_prompt_input_changed(plain, untouched, false);
    EXPECT_FALSE(untouched.has_value()) << "a form without mentions keeps none";
}

}  // namespace
}  // namespace zevadev::app
