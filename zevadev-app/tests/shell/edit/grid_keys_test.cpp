/*
 * Checks two keyboard decisions of the grid without opening a window: which text a keystroke
 * starts an edit with, and which single thing Escape undoes next. Both functions work from a
 * GridKeyState built by the test and only return an answer, so the Escape test applies each step
 * to its own state before asking again. An empty optional means that the key does not open the
 * editor.
 */
#include "shell/edit/grid_keys.hpp"

#include <gtest/gtest.h>

namespace zevadev::app {
namespace {

ui::Keystroke typed(std::string key, std::string ch, ui::Modifiers m = {}) {
    ui::Keystroke k;
    k.key = std::move(key);
    k.key_char = std::move(ch);
    k.modifiers = m;
    return k;
}

TEST(TypeToEdit, PrintableKeysOverACursorCellOpenTheEditor) {
    // The flags are grid focus, editor open and cursor on a data cell, in that order; the last
    // three cases flip one flag each.
    const GridKeyState ready{true, false, true};
    struct Case {
        const char* name;
        ui::Keystroke key;
        GridKeyState state;
        std::optional<std::string> text;
    };
    // Modifiers are listed as ctrl, alt, shift. The expected text follows key_char, not key: key
    // "a" with character "A" gives "A".
    const std::vector<Case> cases = {
        {"a letter", typed("a", "a"), ready, "a"},
        {"shift gives the capital", typed("a", "A", {false, false, true}), ready, "A"},
        {"alt is allowed", typed("e", "\u00e9", {false, true, false}), ready, "\u00e9"},
        {"ctrl opens nothing", typed("a", "a", {true, false, false}), ready, std::nullopt},
        {"tab character", typed("tab", "\t"), ready, std::nullopt},
        {"newline character", typed("enter", "\n"), ready, std::nullopt},
        {"C1 control", typed("x", "\u0085"), ready, std::nullopt},
        {"space toggles the row instead", typed("space", " "), ready, std::nullopt},
        {"no text", ui::Keystroke{{}, "left", std::nullopt}, ready, std::nullopt},
        {"editor already open", typed("a", "a"), {true, true, true}, std::nullopt},
        {"focus elsewhere", typed("a", "a"), {false, false, true}, std::nullopt},
        {"no cursor cell", typed("a", "a"), {true, false, false}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(type_to_edit_text(c.key, c.state), c.text);
    }
}

TEST(GridEscape, UnwindsOneLevelPerPress) {
    // Editor open on a cursor cell with ticked rows: editor, cursor, selections, outer handler.
    GridKeyState state{true, true, true};
    bool rows = true;
    std::vector<EscapeStep> steps;
    for (int press = 0; press < 4; ++press) {
        const auto step = grid_escape_step(state, true, rows, false);
        steps.push_back(step);
        // The step is only reported, so the loop carries it out; otherwise each press would get
        // CloseEditor again.
        if (step == EscapeStep::CloseEditor) state.editor_open = false;
        if (step == EscapeStep::ClearCursor) state.cursor_on_data = false;
        if (step == EscapeStep::ClearSelections) rows = false;
    }
    EXPECT_EQ(steps, (std::vector<EscapeStep>{EscapeStep::CloseEditor, EscapeStep::ClearCursor,
                                              EscapeStep::ClearSelections, EscapeStep::Propagate}));
    // No rows are ticked here, yet the last argument alone still leaves a selection to clear.
    EXPECT_EQ(grid_escape_step({true, false, false}, true, false, true),
              EscapeStep::ClearSelections);
    // Without focus, or with a false second argument, Escape goes on even though an editor, a
    // cursor and ticked rows are present.
    EXPECT_EQ(grid_escape_step({false, true, true}, true, true, true), EscapeStep::Propagate);
    EXPECT_EQ(grid_escape_step({true, true, true}, false, true, true), EscapeStep::Propagate);
}

}  // namespace
}  // namespace zevadev::app
