#pragma once

// The formula editor: the sheet in the formula rail in which a formula field of the active
// table is written or changed. Its state lives in the shell (`formula_editor`); opening starts
// the background load of its context, every edit of the expression refreshes the chips, the
// field query and the parse check and, after a pause, the preview; saving runs one field
// change. Background results are applied only while the editor is still open for the same
// table and the same edited field.
//
// The expression input holds the display form (labels between braces); what is previewed and
// saved is the stored form (ids between braces), converted with the loaded sources.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "shell/table/columns/format_choices.hpp"
#include "shell/table/formula/formula_text.hpp"
#include "shell/table/formula/output_kind.hpp"
#include "shell/ui/controls.hpp"
#include "store/formulas.hpp"
#include "zevadev/desktop_runtime/command/formula_preview.hpp"
#include "zevadev/formula/expr.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/text_input.hpp"

namespace zevadev::ui {
class App;
class Window;
template <class V>
class ViewContext;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

inline constexpr std::chrono::milliseconds kFormulaPreviewDelay{250};
inline constexpr std::size_t kMaxFormulaSteps = 8;

struct FormulaAutocomplete {
    std::string query;
    std::size_t start = 0;  // byte offset of the open brace
};

struct FormulaContextLoading {};
struct FormulaContextFailed {
    std::string message;
};
using FormulaContext =
    std::variant<FormulaContextLoading, FormulaContextFailed, FormulaContextData>;

struct FormulaEditor {
    std::string table_id;
    std::optional<std::pair<std::string, std::string>> editing_field;  // id, column name
    FormulaContext context;
    std::optional<desktop_runtime::FormulaPreview> preview;
    std::optional<ui::Task> preview_task;
    std::optional<FormulaAutocomplete> autocomplete;
    std::size_t autocomplete_index = 0;
    std::optional<std::string> expression_error;
    std::optional<std::string> error;  // of a failed save
    bool saving = false;
    OutputKind output_kind = output_kind::Automatic;
    ui::Entity<ui::TextInput> name_input;
    ui::Entity<ui::TextInput> fallback_input;
    ui::Entity<ui::TextInput> expression_input;
    std::vector<ui::Subscription> input_subscriptions;
    std::vector<ui::Entity<ui::TextInput>> steps;  // the stacked form, one per argument
    std::vector<ui::Subscription> step_subscriptions;

    const FormulaContextData* loaded() const { return std::get_if<FormulaContextData>(&context); }
    // The loaded sources; none while the context is loading or failed.
    const std::vector<FormulaSource>& sources() const;
    std::optional<std::string> editing_field_id() const {
        if (!editing_field) return std::nullopt;
        return editing_field->first;
    }
};

// ---- opening and closing

// For the formula field `field_id` of the active table, or a new field; nothing without a
// workspace or an active table, or for a field id that is not one of its columns.
void open_formula_editor(Shell& shell, ui::Window& window, std::optional<std::string> field_id);
// A new field whose expression is one empty FIRST_NONBLANK step.
void open_stacked_formula_editor(Shell& shell, ui::Window& window);
// The "Formula" entry of the enrichment editor's add-column menu: a new field.
void open_plain_formula_editor(Shell& shell, ui::Window& window);
void apply_formula_context(Shell& shell, FormulaContextResult result, const std::string& table_id,
                           const std::optional<std::string>& field_id, ui::App& app);
void close_formula_editor(Shell& shell);

// ---- the expression

// Replaces the expression's text and chips without a change event.
void set_expression_text(FormulaEditor& editor, const std::string& display);
void on_expression_changed(Shell& shell, ui::App& app);
// The field mention being typed in one of the enrichment editor's prompt inputs: the query
// after the "@" before the cursor, and the offset of that "@".
struct PromptMention {
    ui::EntityId input;
    std::string query;
    std::size_t start = 0;
};
using PromptMentionState = std::optional<PromptMention>;

// A change of a prompt input that accepts field references: the first placeholder no chip
// covers becomes one (and that change ends there); otherwise, while the form offers mentions,
// `mention` follows the "@" query at the cursor. The caller redraws its form.
void on_prompt_input_changed(const ui::Entity<ui::TextInput>& input, PromptMentionState& mention,
                             bool offers_mentions);

// Schedules the preview of the current expression after the pause; a blank one clears it.
void refresh_formula_preview(Shell& shell, ui::App& app);
void apply_formula_preview(Shell& shell,
                           std::expected<desktop_runtime::FormulaPreview, std::string> result,
                           const std::string& table_id, const std::optional<std::string>& field_id);

// ---- the field picker

// The sources whose label holds the query (any case), in order; the edited field left out.
std::vector<const FormulaSource*> matching_field_options(const FormulaEditor& editor);
// Puts "{label}" in place of the brace and the query, the cursor after it.
void pick_field_option(Shell& shell, ui::Window& window, const std::string& source_id);

// ---- the stacked form

void rebuild_formula_steps(Shell& shell);
void on_formula_step_changed(Shell& shell);
void add_formula_step(Shell& shell);
// Delta -1 or +1 swaps with the neighbour; 0 removes.
void move_or_remove_formula_step(Shell& shell, std::size_t index, int delta);

// ---- output and saving

// Item `index` of the Output dropdown (0 Automatic, then the kinds 0 to 6).
void pick_output_kind(Shell& shell, std::size_t index);
bool formula_save_allowed(const FormulaEditor& editor);
// The formula in display form that a save writes (the fallback form builds it from the lookup
// and the fallback input).
std::string formula_save_display_text(const FormulaEditor& editor);
void save_formula(Shell& shell, ui::App& app);
void finish_formula_save(Shell& shell, const std::optional<std::string>& error,
                         const std::string& table_id, const std::optional<std::string>& field_id,
                         ui::App& app);

// A stored copy of the formula field next to it; borrows the open editor's saving flag, which
// only the same editor's completion clears. Nothing while a save or another copy runs.
void start_duplicate_as_stored(Shell& shell, ui::App& app, const std::string& field_id,
                               OutputKind kind);

// ---- asking the agent

// "Help me write this formula.\nField: …\nExpression: …\nError: …": the edited field's name,
// or the name typed for a new one ("Untitled field" when blank).
std::string formula_agent_prompt(const FormulaEditor& editor, std::string_view expression,
                                 std::string_view error);
// Opens the agent panel; its next drawing puts the prompt, unsent, in a new chat.
void ask_agent_with_prompt(Shell& shell, std::string prompt);

// ---- the list mode's preview

// The argument of the FIRST_NONBLANK call `call` that gives the row its value, from 1: the
// first whose evaluation over the row's values succeeds with a value that is not blank, not
// NaN and not an enrichment failure. None when every argument is passed over.
std::optional<std::size_t> first_nonblank_winner(const formula::FormulaExpr& call,
                                                 const desktop_runtime::FormulaPreviewRow& row);

// ---- the Format control of an existing formula field

// One item "formula-format-<key>" per choice; each sets column `column` to the choice's type,
// a formula's format at once, through the common completion of a field change.
std::vector<controls::DropdownItem> formula_format_menu(const std::vector<FormatChoice>& choices,
                                                        std::size_t column);

// ---- drawing

// `format_control`: the Format dropdown, which the rail passes only for an existing field.
ui::Element render_formula_sheet(Shell& shell, ui::ViewContext<Shell>& cx,
                                 std::optional<ui::Element> format_control = std::nullopt);

}  // namespace zevadev::app
