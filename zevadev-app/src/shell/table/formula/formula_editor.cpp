/*
 * Runs the editor sheet of a formula column, from opening and loading through live preview to
 * saving and drawing. The expression input's text is the master copy: the step inputs are split
 * out of it and written back to it, and the preview and save read it after conversion to the
 * stored form. Loads, previews and saves run in the background and come back through functions
 * that first check that the same table and field are still being edited. Drawing reads the shell's
 * state and routes clicks and keys to the functions above it.
 */
#include "shell/table/formula/formula_editor.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "shell/shell.hpp"
#include "shell/table/columns/column_actions.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/formula/field_chip.hpp"
#include "shell/table/grid_columns.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/ui/controls.hpp"
#include "shell/ui/reference_chips.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/desktop_runtime/command/table_column_commands.hpp"
#include "zevadev/formula/eval.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/formula/source.hpp"
#include "zevadev/formula/token.hpp"
#include "zevadev/model/enrichment_template.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/tables/formula_columns.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/view.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

using ui::Element;
using ui::px;
using ui::rems;

// True for an empty text as well. The parameter is an unsigned char because `isspace` is undefined
// for negative values, which bytes of UTF-8 text can have as plain char.
bool blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

// In a text of nothing but spaces the first loop runs to the end, and the result is empty.
std::string trimmed(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

std::string text_of(const ui::Entity<ui::TextInput>& input) {
    return input.read([](const ui::TextInput& t) { return t.text(); });
}

// Only a multiline input grows with its text, between 6 and 16 rows; a single-line one keeps the
// default row options.
ui::Entity<ui::TextInput> make_input(std::string id, std::string placeholder, bool multiline) {
    ui::TextInput::Options options;
    options.id = std::move(id);
    options.placeholder = std::move(placeholder);
    if (multiline) {
        options.multiline = true;
        options.min_rows = 6;
        options.max_rows = 16;
    }
    return ui::make_entity<ui::TextInput>(options);
}

// The chips of every field reference span of the text (never inside a string literal).
std::vector<ui::Chip> chips_of(std::string_view text) {
    // A reference for which no chip can be made stays plain text, and the others still get theirs.
    std::vector<ui::Chip> chips;
    for (const auto& span : formula::tokenize_formula(text)) {
        if (span.kind != formula::FormulaSpanKind::FieldRef) continue;
        if (auto chip = reference_chip_for_span(text, span.start, span.end))
            chips.push_back({span.start, span.end, chip->label});
    }
    return chips;
}

// One uncovered reference becomes a chip per change: the first of `ranges` that no chip of
// the input overlaps, the cursor kept where it was. True when the input took the chip.
bool chip_first_uncovered_range(const ui::Entity<ui::TextInput>& input,
                                const std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
    // A snapshot: `chips` is a copy that is extended below and handed back whole.
    auto [text, cursor, chips] = input.read(
        [](const ui::TextInput& t) { return std::make_tuple(t.text(), t.cursor(), t.chips()); });
    for (const auto& [start, end] : ranges) {
        // Ranges exclude their end, so [3, 8) and [8, 12) only touch and do not count as
        // overlapping.
        const bool covered = std::any_of(chips.begin(), chips.end(), [&](const ui::Chip& c) {
            return c.start < end && start < c.end;
        });
        if (covered) continue;
        auto chip = reference_chip_for_span(text, start, end);
        // The first uncovered range decides the outcome; later ones are not tried when it makes no
        // chip.
        if (!chip) return false;
        chips.push_back({start, end, chip->label});
        // The new chip was appended at the end, so the list is put back into text order before the
        // input gets it.
        std::sort(chips.begin(), chips.end(),
                  [](const ui::Chip& a, const ui::Chip& b) { return a.start < b.start; });
        bool taken = false;
        input.update([&](ui::TextInput& t, ui::EntityContext& cx) {
            t.set_chips(chips);
            t.select(cursor, cursor);
            // The input may turn a chip down, so its count is compared with the one asked for.
            // Callers return early on true, and a wrong true would make them skip their remaining
            // work.
            taken = t.chips().size() == chips.size();
            cx.notify();
        });
        return taken;
    }
    return false;
}

// Tells whether a background result belongs to the editor now open. A new column has no field id,
// so it matches only an editor that has none either.
bool matches(const FormulaEditor& editor, const std::string& table_id,
             const std::optional<std::string>& field_id) {
    return editor.table_id == table_id && editor.editing_field_id() == field_id;
}

// The parse check of the stored form: none for a blank text.
std::optional<std::string> parse_error_of(std::string_view display, const FormulaEditor& editor) {
    // The text is converted first because the parser is given the same form that is previewed and
    // saved, not the one with display names.
    const std::string stored = formula_stored_text(display, editor.sources()).text;
    if (blank(stored)) return std::nullopt;
    auto parsed = formula::parse_formula(stored);
    if (parsed) return std::nullopt;
    return formula::formula_error_message(parsed.error());
}

// None when the grid shows another table, so a view of one table is never used to preview a
// formula of another.
std::optional<std::string> shown_view(Shell& shell, const std::string& table_id) {
    if (!shell.grid || shell.grid_table_id != table_id) return std::nullopt;
    std::string id =
        shell.grid->update([](GridView& g, ui::EntityContext&) { return g.shown_view_id(); });
    // An empty id becomes none, so the preview runs without a view instead of asking for one with
    // an empty name.
    if (id.empty()) return std::nullopt;
    return id;
}

std::expected<desktop_runtime::FormulaPreview, std::string> run_formula_preview(
    const WorkspaceStoreAccess& access, const std::string& table_id,
    const std::optional<std::string>& view_id, const std::string& stored) {
    return read_through_access(access, [&](const storage::StoreHandle& store) {
        storage::QueryStore query(store);
        std::optional<std::string_view> view;
        // The view into `view_id` stays valid because the store read ends before this function
        // returns.
        if (view_id) view = *view_id;
        return desktop_runtime::preview_formula(query, table_id, view, stored,
                                                desktop_runtime::kMaxPreviewRows);
    });
}

// The kind an Output dropdown position stands for: Automatic first, then 0 to 6.
OutputKind kind_at(std::size_t position) {
    // Position 0 is Automatic, position 1 is kind 0 and position 7 is kind 6.
    return position == 0 ? output_kind::Automatic : static_cast<OutputKind>(position - 1);
}
// The inverse of `kind_at`: kind 6 gives position 7.
std::size_t position_of(OutputKind kind) {
    return kind == output_kind::Automatic ? 0 : static_cast<std::size_t>(kind) + 1;
}

// Joins the steps into one call and makes that the expression. The step inputs themselves are not
// touched; callers that change the number or order of steps rebuild them afterwards.
void write_steps(FormulaEditor& editor, const std::vector<std::string>& arguments) {
    set_expression_text(editor, formula::join_first_nonblank_steps(arguments));
}

}  // namespace

// Before the context has loaded this refers to a static empty list, so callers can loop without a
// check. Afterwards it refers into the loaded context and must not be kept once the editor or its
// context is replaced.
const std::vector<FormulaSource>& FormulaEditor::sources() const {
    static const std::vector<FormulaSource> none;
    const auto* data = loaded();
    return data ? data->sources : none;
}

// ---- opening and closing

void open_formula_editor(Shell& shell, ui::Window& window, std::optional<std::string> field_id) {
    // Without a workspace store or an active table nothing happens, and an editor that is already
    // open stays as it was.
    auto access = shell_store_access(shell);
    if (std::holds_alternative<std::monostate>(access)) return;
    const std::string* active = active_table_id(shell);
    if (!active) return;
    // Copied, because the background load and its callback use the id after this call has
    // returned.
    const std::string table_id = *active;

    FormulaEditor editor;
    editor.table_id = table_id;
    if (field_id) {
        // The name comes from the grid. When the grid shows another table or does not hold the
        // field, the editor does not open, since there would be no column to edit.
        std::optional<std::string> name;
        if (shell.grid && shell.grid_table_id == table_id)
            shell.grid->read([&](const GridView& g) {
                for (const auto& f : g.fields())
                    if (f.id == *field_id) name = f.label;
            });
        if (!name) return;
        editor.editing_field = std::make_pair(*field_id, *name);
    }
    editor.name_input = make_input("formula-name", "e.g. Annual revenue", false);
    editor.fallback_input =
        make_input("formula-fallback", "A value, or {Field}, when this is empty", false);
    editor.expression_input =
        make_input("formula-expression-input", "IF({Status} == \"valid\", 1, 2)", true);

    // The callbacks below outlive this call, so they hold a pointer to the app and a weak handle
    // to the shell instead of the arguments themselves.
    ui::App* app = &window.app();
    // The name and fallback do not affect the preview, but Save depends on a name being there, so
    // a change of either only asks for a redraw.
    auto redraw = [self = shell.self](const ui::TextInputEvent& e) {
        if (e.kind != ui::TextInputEvent::Kind::Changed) return;
        (void)self.update([](Shell&, ui::EntityContext& cx) { cx.notify(); });
    };
    editor.input_subscriptions.push_back(editor.name_input.subscribe<ui::TextInputEvent>(redraw));
    editor.input_subscriptions.push_back(
        editor.fallback_input.subscribe<ui::TextInputEvent>(redraw));
    editor.input_subscriptions.push_back(editor.expression_input.subscribe<ui::TextInputEvent>(
        [self = shell.self, app](const ui::TextInputEvent& e) {
            if (e.kind != ui::TextInputEvent::Kind::Changed) return;
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                // Chips, picker, parse check and preview all follow from the expression, so its
                // changes take this longer way.
                on_expression_changed(s, *app);
                cx.notify();
            });
        }));
    shell.history_panel_open = false;
    // An editor open before is dropped whole, its pending preview with it.
    shell.formula_editor = std::move(editor);
    // The local editor was moved from, so the focus handle is taken from the one stored in the
    // shell.
    window.focus(shell.formula_editor->expression_input.read(
        [](const ui::TextInput& t) { return t.focus_handle(); }));

    // Loads are not cancelled: the result is matched against the open editor when it arrives.
    app->executors()
        .spawn([access, table_id,
                field_id] { return load_formula_context(access, table_id, field_id); },
               [self = shell.self, app, table_id, field_id](FormulaContextResult result) {
                   (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                       apply_formula_context(s, std::move(result), table_id, field_id, *app);
                       cx.notify();
                   });
               })
        .detach();
}

void open_stacked_formula_editor(Shell& shell, ui::Window& window) {
    open_formula_editor(shell, window, std::nullopt);
    // Opening can decline, for example without an active table, so the editor is tested before it
    // is used.
    if (!shell.formula_editor) return;
    // The step inputs are built from the expression's text, so the text has to be written before
    // the rebuild.
    set_expression_text(*shell.formula_editor, "FIRST_NONBLANK()");
    rebuild_formula_steps(shell);
}

void open_plain_formula_editor(Shell& shell, ui::Window& window) {
    open_formula_editor(shell, window, std::nullopt);
}

// Takes the loaded context into the editor. The sources arrive with it, so the steps and the
// preview are redone at the end, when references can be resolved.
void apply_formula_context(Shell& shell, FormulaContextResult result, const std::string& table_id,
                           const std::optional<std::string>& field_id, ui::App& app) {
    // The load is not cancelled when the editor closes or is replaced, so a result for another
    // table or field is dropped here.
    if (!shell.formula_editor || !matches(*shell.formula_editor, table_id, field_id)) return;
    auto& editor = *shell.formula_editor;
    if (result) {
        auto& data = *result;
        // An empty expression leaves the input alone. This keeps what was typed during the load,
        // and the "FIRST_NONBLANK()" that `open_stacked_formula_editor` put there.
        if (!data.expression.empty())
            set_expression_text(editor, formula_display_text(data.expression, data.sources));
        if (data.json_lookup) {
            // Only the fallback part goes into its input. The lookup part stays in
            // `data.expression`, from which `formula_save_display_text` takes it again when
            // saving.
            const auto split = formula::split_formula_fallback(data.expression);
            const std::string fallback =
                formula_display_text(split.fallback.value_or(""), data.sources);
            editor.fallback_input.update(
                [&](ui::TextInput& t, ui::EntityContext& cx) { t.set_text(fallback, true, cx); });
        }
        editor.output_kind = data.output_kind;
        // `data` refers to the result's own value, so it is moved last, after the texts and the
        // output kind were read from it.
        editor.context = std::move(data);
    } else {
        // The failure takes the context's place; the drawing shows its message from there.
        editor.context = FormulaContextFailed{std::move(result.error())};
    }
    rebuild_formula_steps(shell);
    refresh_formula_preview(shell, app);
}

// Destroying the editor drops its inputs, subscriptions and preview task together. A save already
// queued is not held by the editor: it runs on and reports through `finish_formula_save`.
void close_formula_editor(Shell& shell) { shell.formula_editor.reset(); }

// ---- the expression

void set_expression_text(FormulaEditor& editor, const std::string& display) {
    // The way to replace the whole expression from code. The chips are set after the text because
    // their positions are offsets into it.
    editor.expression_input.update([&](ui::TextInput& t, ui::EntityContext& cx) {
        t.set_text(display, true, cx);
        t.set_chips(chips_of(display));
        cx.notify();
    });
}

// Brings everything derived from the expression up to date, in this order: one missing chip, the
// picker, the parse note and the preview.
void on_expression_changed(Shell& shell, ui::App& app) {
    if (!shell.formula_editor) return;
    auto& editor = *shell.formula_editor;
    const auto [text, cursor] = editor.expression_input.read(
        [](const ui::TextInput& t) { return std::make_pair(t.text(), t.cursor()); });
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const auto& span : formula::tokenize_formula(text))
        if (span.kind == formula::FormulaSpanKind::FieldRef) ranges.emplace_back(span.start, span.end);
    // When a chip was added, this call ends here; the picker, the parse check and the preview are
    // left to a change that adds none.
    if (chip_first_uncovered_range(editor.expression_input, ranges)) return;
    // An unfinished reference at the cursor opens the picker with the text typed since the brace.
    // Without one the picker closes.
    if (auto query = field_query_at_cursor(text, cursor, '{'))
        editor.autocomplete = FormulaAutocomplete{std::move(query->first), query->second};
    else
        editor.autocomplete.reset();
    // The list depends on the query, so an index from the previous list could point at another
    // field or past the end.
    editor.autocomplete_index = 0;
    editor.expression_error = parse_error_of(text, editor);
    refresh_formula_preview(shell, app);
}

// The counterpart for prompt inputs. References are found by the template's own rules instead of
// the formula tokenizer, and the sign that opens the picker is "@".
void on_prompt_input_changed(const ui::Entity<ui::TextInput>& input, PromptMentionState& mention,
                             bool offers_mentions) {
    const auto [text, cursor] =
        input.read([](const ui::TextInput& t) { return std::make_pair(t.text(), t.cursor()); });
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const auto& field : model::input_template_fields(text))
        ranges.emplace_back(field.start, field.end);
    if (chip_first_uncovered_range(input, ranges)) return;
    // Such an input still gets its chips, but must leave `mention` alone, as that state may belong
    // to another input.
    if (!offers_mentions) return;
    // The input's id is stored with the query, so the shared state tells which input the mention
    // is being typed in.
    if (auto query = field_query_at_cursor(text, cursor, '@'))
        mention = PromptMention{input.id(), std::move(query->first), query->second};
    else
        mention.reset();
}

// Works in two stages that share one task slot: first a wait, then the query that replaces it.
// Whatever replaces or resets `preview_task`, or closes the editor, therefore drops whichever
// stage is under way.
void refresh_formula_preview(Shell& shell, ui::App& app) {
    auto access = shell_store_access(shell);
    if (std::holds_alternative<std::monostate>(access)) return;
    if (!shell.formula_editor) return;
    auto& editor = *shell.formula_editor;
    const std::string text = text_of(editor.expression_input);
    // Nothing to evaluate: the old rows go, and resetting the task keeps a waiting or running
    // preview from bringing them back.
    if (blank(text)) {
        editor.preview.reset();
        editor.preview_task.reset();
        return;
    }
    // Converted now and captured by value, so the query uses the text of this change and needs no
    // access to the editor in the background.
    const std::string stored = formula_stored_text(text, editor.sources()).text;
    const auto view_id = shown_view(shell, editor.table_id);
    ui::Executors* executors = &app.executors();
    // Each keystroke replaces (and so cancels) the waiting task: only a pause starts a query.
    editor.preview_task = executors->foreground().after(
        kFormulaPreviewDelay, [self = shell.self, executors, access, view_id, stored,
                               table_id = editor.table_id, field_id = editor.editing_field_id()] {
            (void)self.update([&](Shell& s, ui::EntityContext&) {
                // The editor may have been closed or replaced during the delay. Without this check
                // a query for the old formula would take the new editor's task slot.
                if (!s.formula_editor || !matches(*s.formula_editor, table_id, field_id)) return;
                s.formula_editor->preview_task = executors->spawn(
                    [access, table_id, view_id, stored] {
                        return run_formula_preview(access, table_id, view_id, stored);
                    },
                    [self, table_id,
                     field_id](std::expected<desktop_runtime::FormulaPreview, std::string> result) {
                        (void)self.update([&](Shell& s2, ui::EntityContext& cx) {
                            apply_formula_preview(s2, std::move(result), table_id, field_id);
                            cx.notify();
                        });
                    });
            });
        });
}

void apply_formula_preview(Shell& shell,
                           std::expected<desktop_runtime::FormulaPreview, std::string> result,
                           const std::string& table_id,
                           const std::optional<std::string>& field_id) {
    // Checked once more, since the editor can also change while the query runs.
    if (!shell.formula_editor || !matches(*shell.formula_editor, table_id, field_id)) return;
    // A failed run removes the previous rows, which belonged to another text. Its message is not
    // kept; what the drawing shows as a preview error is the diagnostic inside a successful
    // result.
    if (result)
        shell.formula_editor->preview = std::move(*result);
    else
        shell.formula_editor->preview.reset();
}

// ---- the field picker

std::vector<const FormulaSource*> matching_field_options(const FormulaEditor& editor) {
    // The pointers refer into the editor's sources, so the list is for immediate use and must not
    // be kept across a reload of the context.
    std::vector<const FormulaSource*> out;
    if (!editor.loaded() || !editor.autocomplete) return out;
    auto lower = [](std::string s) {
        // Works byte by byte, so a letter that takes several bytes in UTF-8, such as "É", matches
        // only in the same case.
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string query = lower(editor.autocomplete->query);
    const auto edited = editor.editing_field_id();
    for (const auto& source : editor.sources()) {
        // The column being edited is not offered, as its formula would then refer to itself.
        if (edited && source.id == *edited) continue;
        // Matches anywhere in the label. An empty query, right after the brace, is found in each
        // label and lists all remaining sources.
        if (lower(source.label).find(query) != std::string::npos) out.push_back(&source);
    }
    return out;
}

// Replaces the unfinished reference at the cursor with a complete one. In "1 + {Re" the brace is
// at 4 and the query has 2 characters, so 4 to 7 is replaced and the text becomes "1 + {Revenue}"
// with the cursor at 13.
void pick_field_option(Shell& shell, ui::Window& window, const std::string& source_id) {
    if (!shell.formula_editor) return;
    auto& editor = *shell.formula_editor;
    // Taken out and cleared first, so the picker is closed whichever way this function ends. A
    // moved-from optional still counts as filled, hence the reset.
    auto autocomplete = std::move(editor.autocomplete);
    editor.autocomplete.reset();
    const auto& sources = editor.sources();
    auto source = std::find_if(sources.begin(), sources.end(),
                               [&](const FormulaSource& s) { return s.id == source_id; });
    if (source == sources.end() || !autocomplete) return;
    const std::string name = source_reference_name(*source);
    const std::string text = text_of(editor.expression_input);
    // Both ends are limited to the text's length, in case the text got shorter since the picker
    // state was set; `substr` would throw on a start past the end.
    const std::size_t s = std::min(autocomplete->start, text.size());
    const std::size_t after = std::min(s + 1 + autocomplete->query.size(), text.size());
    const std::string replaced = text.substr(0, s) + "{" + name + "}" + text.substr(after);
    set_expression_text(editor, replaced);
    // The 2 counts the braces, so the cursor lands right behind the closing one.
    const std::size_t cursor = s + name.size() + 2;
    editor.expression_input.update(
        [&](ui::TextInput& t, ui::EntityContext&) { t.select(cursor, cursor); });
    // Picking with the mouse may have moved the focus, so it is put back for typing to go on.
    window.focus(
        editor.expression_input.read([](const ui::TextInput& t) { return t.focus_handle(); }));
}

// ---- the stacked form

void rebuild_formula_steps(Shell& shell) {
    // Makes new step inputs from the expression. It is called when the number, order or source of
    // the steps changes, not while typing in one, because replacing the inputs would take the
    // focus and cursor away.
    if (!shell.formula_editor) return;
    auto& editor = *shell.formula_editor;
    std::vector<ui::Entity<ui::TextInput>> steps;
    std::vector<ui::Subscription> subscriptions;
    const auto* data = editor.loaded();
    // A lookup is edited through its fallback input, so it gets no steps even when its expression
    // is a FIRST_NONBLANK call.
    const bool fallback_form = data && data->json_lookup;
    // None when the expression is not such a call. The step list then ends up empty, which makes
    // the sheet show the plain expression input.
    auto arguments = formula::split_first_nonblank_steps(text_of(editor.expression_input));
    if (arguments && !fallback_form) {
        for (std::size_t i = 0; i < arguments->size(); ++i) {
            auto input = make_input("formula-step-input-" + std::to_string(i),
                                    "{Field}, or IF({Field} == \"\", 0, 1)", false);
            // Filled before the subscription is made. A change event at this point would write the
            // steps back while only some of them exist, and lose the rest.
            input.update([&](ui::TextInput& t, ui::EntityContext& cx) {
                t.set_text((*arguments)[i], true, cx);
            });
            subscriptions.push_back(input.subscribe<ui::TextInputEvent>(
                [self = shell.self](const ui::TextInputEvent& e) {
                    if (e.kind != ui::TextInputEvent::Kind::Changed) return;
                    (void)self.update([](Shell& s, ui::EntityContext& cx) {
                        on_formula_step_changed(s);
                        cx.notify();
                    });
                }));
            steps.push_back(std::move(input));
        }
    }
    // The old subscriptions are replaced before the old inputs, so none of them outlives the input
    // it listens to.
    editor.step_subscriptions = std::move(subscriptions);
    editor.steps = std::move(steps);
}

// Writes the steps back without rebuilding them, so the input being typed in stays the same
// object. Spaces around a step are dropped from the expression but stay visible in its input.
void on_formula_step_changed(Shell& shell) {
    if (!shell.formula_editor) return;
    auto& editor = *shell.formula_editor;
    std::vector<std::string> arguments;
    for (const auto& step : editor.steps) arguments.push_back(trimmed(text_of(step)));
    write_steps(editor, arguments);
}

void add_formula_step(Shell& shell) {
    if (!shell.formula_editor) return;
    // Counted from the expression and not from `editor.steps`, so the result is right even if the
    // inputs lag behind the text.
    auto arguments =
        formula::split_first_nonblank_steps(text_of(shell.formula_editor->expression_input));
    if (!arguments || arguments->size() >= kMaxFormulaSteps) return;
    // The new step is an empty argument at the end. It has to be in the text before the rebuild,
    // which reads it back from there.
    arguments->emplace_back();
    write_steps(*shell.formula_editor, *arguments);
    rebuild_formula_steps(shell);
}

// `delta` selects the action: -1 moves the step up, 1 moves it down and 0 removes it. For example,
// index 2 with -1 swaps the third step with the second.
void move_or_remove_formula_step(Shell& shell, std::size_t index, int delta) {
    if (!shell.formula_editor) return;
    auto arguments =
        formula::split_first_nonblank_steps(text_of(shell.formula_editor->expression_input));
    if (!arguments) return;
    if (index < arguments->size()) {
        if (delta == 0) {
            arguments->erase(arguments->begin() + static_cast<std::ptrdiff_t>(index));
        } else {
            // Signed on purpose: index 0 with -1 gives -1 and fails the range check, where an
            // unsigned value would wrap around to a huge index.
            const auto other = static_cast<std::ptrdiff_t>(index) + delta;
            if (other >= 0 && static_cast<std::size_t>(other) < arguments->size())
                std::swap((*arguments)[index], (*arguments)[static_cast<std::size_t>(other)]);
        }
    }
    write_steps(*shell.formula_editor, *arguments);
    rebuild_formula_steps(shell);
}

// ---- output and saving

void pick_output_kind(Shell& shell, std::size_t index) {
    // The dropdown has 8 positions, 0 to 7: Automatic and the seven fixed kinds.
    if (!shell.formula_editor || index >= 8) return;
    auto& editor = *shell.formula_editor;
    // Picking the current kind again changes nothing, so a save error stays on display.
    if (index == position_of(editor.output_kind)) return;
    editor.output_kind = kind_at(index);
    // The message belongs to a save with the previous kind.
    editor.error.reset();
}

// Gates both the Save button and its key. A loaded context is required because names are turned
// into field references with its sources.
bool formula_save_allowed(const FormulaEditor& editor) {
    if (!editor.loaded() || editor.saving) return false;
    if (blank(text_of(editor.expression_input))) return false;
    // Only a new column needs a name here; an existing one has its own, and the sheet does not
    // offer the input.
    if (!editor.editing_field && blank(text_of(editor.name_input))) return false;
    return true;
}

// For a lookup the saved text is put together from the loaded expression and the fallback input,
// because the sheet does not show the expression input then. An empty fallback saves the main part
// alone; otherwise the result is "FIRST_NONBLANK(main, fallback)".
std::string formula_save_display_text(const FormulaEditor& editor) {
    const auto* data = editor.loaded();
    if (!data || !data->json_lookup) return text_of(editor.expression_input);
    // Split again from the loaded expression, so a fallback saved earlier is replaced by the new
    // one and not nested inside it.
    const auto split = formula::split_formula_fallback(data->expression);
    const std::string primary = formula_display_text(split.main, data->sources);
    const std::string fallback = trimmed(text_of(editor.fallback_input));
    if (fallback.empty()) return primary;
    // The fallback is plain user text; `fallback_term` turns it into a term of the formula with
    // the lookup's value kind in mind.
    return "FIRST_NONBLANK(" + trimmed(primary) + ", " +
           fallback_term(fallback, data->json_lookup->value_kind) + ")";
}

void save_formula(Shell& shell, ui::App& app) {
    auto access = shell_store_access(shell);
    if (std::holds_alternative<std::monostate>(access)) return;
    // The key and the button can both get here, so a second request is ignored until the first has
    // reported back.
    if (!shell.formula_editor || shell.formula_editor->saving) return;
    auto& editor = *shell.formula_editor;
    // Gathers everything the background run needs by value, so that run never reads the editor,
    // which may be gone by then.
    desktop_runtime::FormulaColumnSave request;
    request.table_id = editor.table_id;
    request.field_id = editor.editing_field_id();
    request.label = trimmed(text_of(editor.name_input));
    // The text and the ids of the fields it refers to come from one conversion, so they cannot
    // disagree.
    auto stored = formula_stored_text(formula_save_display_text(editor), editor.sources());
    request.expression = std::move(stored.text);
    request.referenced_field_ids = std::move(stored.referenced_field_ids);
    request.result_kind = editor.output_kind;
    editor.error.reset();
    // Set before the run is queued. `finish_formula_save` clears it on failure, and on success
    // drops the whole editor.
    editor.saving = true;

    using Outcome = std::optional<std::string>;
    // The first function does the store work and the second takes its outcome back to the shell.
    // An empty outcome means success, a filled one is the error to show.
    enqueue_field_change<Outcome>(
        app, std::move(access),
        [request](const WorkspaceStoreAccess& a) -> Outcome {
            auto result =
                run_field_change(a, FieldChangeKind::Edit, [&](const storage::StoreHandle& store) {
                    // The field id decides between changing and creating. The label goes only to
                    // the creation, so saving an existing column does not rename it.
                    if (request.field_id)
                        return storage::update_formula_column(
                            store, request.table_id, *request.field_id, request.expression,
                            request.referenced_field_ids, request.result_kind);
                    return storage::create_formula_column(
                        store, request.table_id, request.label, request.expression,
                        request.referenced_field_ids, request.result_kind);
                });
            // Counts only new columns that were really made, not changes to existing ones.
            if (result && !request.field_id)
                record_field_created(
                    a, desktop_runtime::telemetry::events::FieldCreated::Kind::Formula);
            if (result) return std::nullopt;
            return std::move(result.error());
        },
        [self = shell.self, app = &app, table_id = request.table_id,
         field_id = request.field_id](Outcome error) {
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                finish_formula_save(s, error, table_id, field_id, *app);
                cx.notify();
            });
        });
}

// Ends a save. With its editor still open, a failure is shown there, and a success closes it and
// reloads the table.
void finish_formula_save(Shell& shell, const std::optional<std::string>& error,
                         const std::string& table_id, const std::optional<std::string>& field_id,
                         ui::App& app) {
    if (!shell.formula_editor || !matches(*shell.formula_editor, table_id, field_id)) {
        // The editor closed meanwhile: a failure must not pass for a save.
        if (error) finish_field_change(shell, table_id, error, app);
        return;
    }
    if (error) {
        // The editor stays open with its text, and clearing the flag lets the user correct it and
        // save again.
        shell.formula_editor->error = *error;
        shell.formula_editor->saving = false;
        return;
    }
    shell.formula_editor.reset();
    const std::string* active = active_table_id(shell);
    // The user may have switched tables during the save, and reloading is of use only for the
    // table on display.
    if (active && *active == table_id) reload_active_table(shell, app);
}

// Works with or without an open editor, since the column is given by id. With one, its `saving`
// flag is borrowed to keep a save and a duplication from overlapping.
void start_duplicate_as_stored(Shell& shell, ui::App& app, const std::string& field_id,
                               OutputKind kind) {
    auto access = shell_store_access(shell);
    if (std::holds_alternative<std::monostate>(access)) return;
    const std::string* active = active_table_id(shell);
    if (!active) return;
    const std::string table_id = *active;
    if (shell.formula_editor && shell.formula_editor->saving) return;
    std::optional<ui::EntityId> editor_input;
    if (shell.formula_editor) {
        shell.formula_editor->saving = true;
        // Remembers which editor was marked busy. Table and field would not do: the same column
        // may be closed and opened again meanwhile, while the input's id belongs to one opening.
        editor_input = shell.formula_editor->expression_input.id();
    }
    using Outcome = std::optional<std::string>;
    enqueue_field_change<Outcome>(
        app, std::move(access),
        [table_id, field_id, kind](const WorkspaceStoreAccess& a) -> Outcome {
            auto result =
                run_field_change(a, FieldChangeKind::Edit, [&](const storage::StoreHandle& store) {
                    return storage::duplicate_formula_as_stored(store, table_id, field_id, kind);
                });
            if (result) return std::nullopt;
            return std::move(result.error());
        },
        [self = shell.self, app = &app, table_id, editor_input](Outcome error) {
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                // The flag is cleared only on the editor that was marked, so a save running in a
                // later one keeps its guard.
                if (s.formula_editor && editor_input &&
                    s.formula_editor->expression_input.id() == *editor_input)
                    s.formula_editor->saving = false;
                finish_field_change(s, table_id, error, *app);
                cx.notify();
            });
        });
}

// ---- asking the agent

std::string formula_agent_prompt(const FormulaEditor& editor, std::string_view expression,
                                 std::string_view error) {
    // An existing column gives its own name, a new one whatever stands in the name input so far.
    std::string field =
        trimmed(editor.editing_field ? editor.editing_field->second : text_of(editor.name_input));
    // Keeps the "Field:" line from ending empty while the new column has no name.
    if (field.empty()) field = "Untitled field";
    std::string prompt = "Help me write this formula.\nField: ";
    prompt += field;
    prompt += "\nExpression: ";
    prompt += expression;
    prompt += "\nError: ";
    prompt += error;
    return prompt;
}

// Only leaves the prompt in the shell and opens the panel. A prompt still waiting there is
// replaced.
void ask_agent_with_prompt(Shell& shell, std::string prompt) {
    shell.pending_agent_prompt = std::move(prompt);
    shell.agent_panel_open = true;
}

// ---- the list mode's preview

std::optional<std::size_t> first_nonblank_winner(const formula::FormulaExpr& call,
                                                 const desktop_runtime::FormulaPreviewRow& row) {
    // Evaluates the arguments in order with the row's own inputs, because the preview holds the
    // end value but not where it came from. Returns a position counted from 1, or none when the
    // expression is not this call or no argument gives a value.
    if (call.kind != formula::FormulaExpr::Kind::Call || call.name != "FIRST_NONBLANK")
        return std::nullopt;
    const formula::FormulaValues values(row.inputs.begin(), row.inputs.end());
    for (std::size_t i = 0; i < call.children.size(); ++i) {
        auto value = formula::eval_formula_expr(call.children[i], values);
        // An argument that fails to evaluate is passed over, like a blank one.
        if (!value) continue;
        // NaN is a number and would not be caught by the blank test, so it is skipped separately.
        if (value->is_number() && std::isnan(value->as_number())) continue;
        if (formula::is_enrichment_error_value(*value) || formula::is_blank_value(*value))
            continue;
        // Counted from 1 to agree with the numbers `render_steps` puts in front of the steps: a
        // blank first argument and 5 in the second give 2.
        return i + 1;
    }
    return std::nullopt;
}

// ---- the Format control

std::vector<controls::DropdownItem> formula_format_menu(const std::vector<FormatChoice>& choices,
                                                        std::size_t column) {
    // Each item takes its own copy of the field type, so the menu does not depend on `choices`
    // staying alive until the click.
    std::vector<controls::DropdownItem> items;
    items.reserve(choices.size());
    for (const auto& choice : choices)
        items.push_back({"formula-format-" + choice.key, choice.label, false,
                         [column, type = choice.field_type](Shell& s, ui::Window& w) {
                             apply_field_type(s, column, type, w.app());
                         },
                         ""});
    return items;
}

// ---- drawing

namespace {

Element form_label(const ui::Theme& theme, std::string text) {
    return Element::text(std::move(text))
        .text_size(rems(0.75))
        .font_weight(600)
        .text_color(theme.color("muted_text"));
}

Element alert_note(const ui::Theme& theme, std::string id, std::string text) {
    return Element::div()
        .id(std::move(id))
        .flex_row()
        .gap(rems(0.375))
        .child(Element::icon("circle-alert").size(px(12)).text_color(theme.color("danger")))
        .child(
            Element::text(std::move(text)).text_size(rems(0.75)).text_color(theme.color("danger")));
}

// `height` is in rems; 0 sets none and lets the box grow with its input, as the multiline
// expression needs.
Element input_box(const ui::Theme& theme, const ui::Entity<ui::TextInput>& input, double height) {
    Element box = Element::div()
                      .border(1, theme.color("border"))
                      .rounded(rems(0.375))
                      .px_(px(6))
                      .child(Element::view(ui::AnyView(input)));
    if (height > 0) box.h(rems(height));
    return box;
}

template <class F>
std::function<void(const ui::ClickEvent&, ui::EventContext&)> on_click(ui::WeakEntity<Shell> self,
                                                                       F f) {
    return on_shell_click(std::move(self), std::move(f));
}

// An error note with its "Ask the agent" button ("<note id>-ask").
Element error_with_ask(const ui::Theme& theme, const FormulaEditor& editor, std::string note_id,
                       std::string_view expression, const std::string& error,
                       const ui::WeakEntity<Shell>& self) {
    // Reads `note_id` for the button's id first, as the note takes it over by move further down.
    Element ask = button_labeled(theme, note_id + "-ask", "Ask the agent");
    // The prompt is built while drawing, so the agent gets the expression and error that were on
    // display with the button.
    ask.on_click(on_click(self, [prompt = formula_agent_prompt(editor, expression, error)](
                                    Shell& s, ui::Window&) { ask_agent_with_prompt(s, prompt); }));
    // The parser's messages can be long: the note takes the whole width, the button sits
    // under it.
    return Element::div()
        .flex_col()
        .items(ui::Align::Start)
        .gap(rems(0.25))
        .child(alert_note(theme, std::move(note_id), error))
        .child(std::move(ask));
}

Element render_picker(const FormulaEditor& editor, const ui::Theme& theme,
                      const ui::WeakEntity<Shell>& self) {
    Element list = Element::div()
                       .id("formula-picker")
                       .flex_col()
                       .max_h(px(192))
                       .overflow_y_scroll()
                       .border(1, theme.color("border"))
                       .rounded(rems(0.375))
                       .p(rems(0.25));
    const auto options = matching_field_options(editor);
    if (options.empty())
        list.child(Element::text("No matching fields")
                       .text_size(rems(0.875))
                       .text_color(theme.color("muted_text")));
    for (std::size_t k = 0; k < options.size(); ++k) {
        Element entry = Element::div()
                            .id("formula-option-" + options[k]->id)
                            .px_(rems(0.5))
                            .py(rems(0.375))
                            .rounded(rems(0.25))
                            .cursor(ui::CursorStyle::Pointer)
                            .child(Element::text(options[k]->label).text_size(rems(0.875)));
        if (k == editor.autocomplete_index) entry.bg(theme.color("hover"));
        entry.on_click(on_click(
            self, [id = options[k]->id](Shell& s, ui::Window& w) { pick_field_option(s, w, id); }));
        // Pointer and arrow keys move the same index, so only one entry is highlighted at a time
        // and Enter picks that one.
        entry.on_hover([self, k](bool inside, ui::EventContext& ecx) {
            if (!inside) return;
            update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window&, ui::EntityContext& c) {
                // Nothing is redrawn when the entry is already the highlighted one.
                if (!s.formula_editor || s.formula_editor->autocomplete_index == k) return;
                s.formula_editor->autocomplete_index = k;
                c.notify();
            });
        });
        list.child(std::move(entry));
    }
    return list;
}

// The section's keys, taken before the input sees them.
void add_expression_keys(Element& section, const FormulaEditor& editor,
                         const ui::WeakEntity<Shell>& self) {
    // Both flags are taken at drawing time, so the handler goes by what the user sees. This relies
    // on a redraw after each change of the expression.
    const bool allowed = formula_save_allowed(editor);
    const bool picker = editor.autocomplete.has_value();
    section.capture_key_down([self, allowed, picker](const ui::KeyDownEvent& e,
                                                     ui::EventContext& ecx) {
        const auto& key = e.keystroke.key;
        const bool secondary = e.keystroke.modifiers.secondary;
        if (key == "enter" && secondary) {
            // Stopped even when saving is not allowed, so the shortcut never puts a line break
            // into the expression.
            ecx.stop_propagation();
            if (!allowed) return;
            update_shell_weak(self, ecx.window(),
                              [](Shell& s, ui::Window& w, ui::EntityContext& c) {
                                  save_formula(s, w.app());
                                  c.notify();
                              });
            return;
        }
        // Without a picker the arrows, Enter and Escape belong to the text input.
        if (!picker || secondary) return;
        if (key == "escape") {
            // Escape closes just the picker and goes no further, so nothing around the input
            // reacts to it as well.
            ecx.stop_propagation();
            update_shell_weak(self, ecx.window(), [](Shell& s, ui::Window&, ui::EntityContext& c) {
                if (s.formula_editor) s.formula_editor->autocomplete.reset();
                c.notify();
            });
            return;
        }
        if (key != "up" && key != "down" && key != "enter") return;
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
            if (!s.formula_editor) return;
            auto& ed = *s.formula_editor;
            // Worked out anew from the current state, since the list may have changed after the
            // drawing.
            const auto options = matching_field_options(ed);
            // With no match the event is not stopped, so the key still does its normal work in the
            // input.
            if (options.empty()) return;
            ecx.stop_propagation();
            const std::size_t n = options.size();
            // Adding n before subtracting keeps the unsigned value from going below zero: from 0
            // of 3 entries, (0 + 3 - 1) % 3 gives 2, the last one.
            if (key == "up") ed.autocomplete_index = (ed.autocomplete_index + n - 1) % n;
            // Wraps the other way: from 2 of 3 entries, (2 + 1) % 3 gives 0.
            if (key == "down") ed.autocomplete_index = (ed.autocomplete_index + 1) % n;
            // The index may come from a longer list, so it is checked before use.
            if (key == "enter" && ed.autocomplete_index < n)
                pick_field_option(s, w, options[ed.autocomplete_index]->id);
            c.notify();
        });
    });
}

// Draws one numbered row per step, with its move and remove buttons and its own parse note.
Element render_steps(const FormulaEditor& editor, const ui::Theme& theme,
                     const ui::WeakEntity<Shell>& self) {
    Element list = Element::div().id("formula-steps").flex_col().gap(rems(0.5));
    list.child(form_label(theme, "Expressions, first non-blank wins"));
    const std::size_t n = editor.steps.size();
    // `delta` is passed on to `move_or_remove_formula_step`, where 0 means remove.
    struct Button {
        const char* action;
        const char* icon;
        const char* tooltip;
        int delta;
    };
    for (std::size_t i = 0; i < n; ++i) {
        Element row = Element::div().flex_row().items_center().gap(rems(0.25));
        row.child(Element::text(std::to_string(i + 1) + ".")
                      .w(px(18))
                      .text_size(rems(0.75))
                      .text_color(theme.color("muted_text")));
        row.child(input_box(theme, editor.steps[i], 1.75).grow());
        for (const Button b :
             {Button{"up", "arrow-up", "Move up", -1}, Button{"down", "arrow-down", "Move down", 1},
              Button{"remove", "x", "Remove expression", 0}}) {
            // The first step cannot go up, the last cannot go down, and a single step cannot be
            // removed, so the buttons never empty the list.
            const bool disabled =
                (b.delta < 0 && i == 0) || (b.delta > 0 && i + 1 == n) || (b.delta == 0 && n == 1);
            Element button = icon_button(
                theme, std::string("formula-step-") + b.action + "-" + std::to_string(i), b.icon,
                b.tooltip);
            button.disabled(disabled);
            if (!disabled)
                button.on_click(on_click(self, [i, delta = b.delta](Shell& s, ui::Window&) {
                    move_or_remove_formula_step(s, i, delta);
                }));
            row.child(std::move(button));
        }
        Element block = Element::div().flex_col().gap(rems(0.25)).child(std::move(row));
        const std::string step_text = text_of(editor.steps[i]);
        // Each step is parsed by itself, so the note stands under the one that has the error. A
        // blank step gives no note.
        if (auto err = parse_error_of(step_text, editor))
            block.child(error_with_ask(theme, editor, "formula-step-error-" + std::to_string(i),
                                       step_text, *err, self));
        list.child(std::move(block));
    }
    Element add = small_text_button(theme, "formula-step-add", "Add expression");
    add.disabled(n >= kMaxFormulaSteps);
    // At the limit the button gets no handler; `add_formula_step` checks the same limit again.
    if (n < kMaxFormulaSteps)
        add.on_click(on_click(self, [](Shell& s, ui::Window&) { add_formula_step(s); }));
    list.child(std::move(add));
    return list;
}

// `list_mode`: the steps are shown, so a line names the expression that gave its value.
Element render_preview(const desktop_runtime::FormulaPreview& preview, bool list_mode,
                       const ui::Theme& theme) {
    std::optional<formula::FormulaExpr> call;
    // Parsed once for all rows. If it does not parse, the rows are still listed, only without the
    // expression numbers.
    if (list_mode)
        if (auto parsed = formula::parse_formula(preview.expression)) call = std::move(*parsed);
    Element section = Element::div().id("formula-preview").flex_col().gap(rems(0.25));
    section.child(form_label(theme, "Preview"));
    if (preview.rows.empty())
        section.child(Element::text("No rows to preview")
                          .text_size(rems(0.875))
                          .text_color(theme.color("muted_text")));
    for (std::size_t i = 0; i < preview.rows.size(); ++i) {
        const auto& row = preview.rows[i];
        std::string value;
        bool failed = false;
        // A row holds either a value or a diagnostic, so one failing row shows its message in red
        // while the others keep their values.
        if (const auto* v = std::get_if<formula::FormulaValue>(&row.outcome)) {
            value = desktop_runtime::preview_value_text(*v);
            if (call)
                if (auto k = first_nonblank_winner(*call, row))
                    value += "  (expression " + std::to_string(*k) + ")";
        } else {
            value = "#ERROR " + std::get<desktop_runtime::FormulaDiagnostic>(row.outcome).message;
            failed = true;
        }
        Element text = Element::text(value)
                           .id("formula-preview-value-" + std::to_string(i))
                           .text_size(rems(0.875))
                           .truncate();
        if (failed) text.text_color(theme.color("danger"));
        section.child(Element::div()
                          .flex_row()
                          .gap(rems(0.5))
                          .child(Element::text(row.label)
                                     .w(px(176))
                                     .flex_none()
                                     .text_size(rems(0.875))
                                     .text_color(theme.color("muted_text"))
                                     .truncate())
                          .child(std::move(text)));
    }
    return section;
}

// Each field's type icon, from the grid when it shows the editor's table.
FieldTypeIcons field_type_icons(Shell& shell, const std::string& table_id) {
    // Stays empty when the grid shows another table; the chips then fall back to their default
    // icon.
    auto icons = std::make_shared<std::map<std::string, std::string>>();
    if (shell.grid && shell.grid_table_id == table_id)
        shell.grid->read([&](const GridView& grid) {
            for (const auto& f : grid.fields())
                icons->emplace(f.id, std::string(field_type_icon(f.label, f.field_type)));
        });
    return icons;
}

// The inputs draw their chips with the sources and icons of this drawing.
void renew_chip_renderers(Shell& shell, FormulaEditor& editor) {
    // Renewed with each drawing, because the sources arrive only with the context and the step
    // inputs are replaced by rebuilds. One renderer serves the expression and all steps.
    const auto renderer = field_chip_renderer(chip_label_heads(editor.sources()),
                                              field_type_icons(shell, editor.table_id));
    auto renew = [&](const ui::Entity<ui::TextInput>& input) {
        input.update([&](ui::TextInput& t, ui::EntityContext&) { t.set_chip_renderer(renderer); });
    };
    renew(editor.expression_input);
    for (const auto& step : editor.steps) renew(step);
}

}  // namespace

// Needs an open editor: `shell.formula_editor` is used without a check, so the caller must test it
// before. The middle part has three forms, for a lookup, a list of steps or a plain expression;
// output, format, preview and buttons follow for all of them.
ui::Element render_formula_sheet(Shell& shell, ui::ViewContext<Shell>& cx,
                                 std::optional<ui::Element> format_control) {
    const auto& theme = cx.app().theme();
    const auto self = cx.weak();
    auto& editor = *shell.formula_editor;
    const bool existing = editor.editing_field.has_value();
    const auto* data = editor.loaded();
    renew_chip_renderers(shell, editor);

    Element body = Element::div()
                       .id("formula-editor-body")
                       .flex_col()
                       .gap(rems(1))
                       .p(rems(1))
                       .grow()
                       .min_h(px(0))
                       .overflow_y_scroll();
    if (data && data->json_lookup) {
        // The fallback form: the lookup reads a value of another field; only the fallback and
        // the value type are edited.
        const auto& lookup = *data->json_lookup;
        body.child(form_label(theme, "Source field"))
            .child(Element::text(lookup.source_label).id("formula-source-field"))
            .child(form_label(theme, "JSON path"))
            .child(Element::text(lookup.path).id("formula-json-path").monospace())
            .child(form_label(theme, "When empty"))
            .child(input_box(theme, editor.fallback_input, 1.75));
    } else {
        // An existing column's name is not edited here, so the input appears only for a new one.
        if (!existing)
            body.child(Element::div()
                           .flex_col()
                           .gap(rems(0.25))
                           .child(form_label(theme, "Field name"))
                           .child(input_box(theme, editor.name_input, 1.75)));
        // The steps stand in for the expression input, which keeps the joined text but is not
        // drawn.
        if (!editor.steps.empty()) {
            body.child(render_steps(editor, theme, self));
        } else {
            Element section = Element::div().id("formula-expression").flex_col().gap(rems(0.5));
            section.child(form_label(theme, "Expression"));
            section.child(Element::div()
                              .id("formula-expression-editor")
                              .child(input_box(theme, editor.expression_input, 0)));
            // The picker stands right under the input, above the parser's note: while a
            // reference is typed the text does not parse, and the note can be long.
            if (editor.autocomplete) section.child(render_picker(editor, theme, self));
            // This is the error of the last change handled by `on_expression_changed`, not a new
            // parse on each drawing.
            if (editor.expression_error)
                section.child(error_with_ask(theme, editor, "formula-diagnostic",
                                             text_of(editor.expression_input),
                                             *editor.expression_error, self));
            // The save shortcut and the picker keys are attached to this section, so they work
            // only in the plain form.
            add_expression_keys(section, editor, self);
            body.child(std::move(section));
        }
    }

    // Output: Automatic (with the kind the preview inferred), then the fixed kinds.
    std::string automatic = "Automatic";
    // The kind in brackets appears only once a preview has inferred one, and shows what Automatic
    // stands for at present.
    if (editor.preview && editor.preview->output_type)
        automatic +=
            " (" +
            std::string(output_kind_label(static_cast<OutputKind>(*editor.preview->output_type))) +
            ")";
    std::vector<controls::SelectChoice> choices;
    // The same 8 positions that `pick_output_kind` accepts, in the order of `kind_at`.
    for (std::size_t i = 0; i < 8; ++i)
        choices.push_back({i == 0 ? automatic : std::string(output_kind_label(kind_at(i))), "",
                           [i](Shell& s, ui::Window&) { pick_output_kind(s, i); }});
    Element output_row =
        Element::div()
            .flex_row()
            .items_center()
            .gap(rems(0.5))
            .child(form_label(theme, data && data->json_lookup ? "Value type" : "Output"))
            .child(Element::div().w(px(224)).child(
                controls::select(shell, theme, "formula-output", std::move(choices),
                                 position_of(editor.output_kind), false, 160)));
    // Duplicating copies a column that is already stored, so a new one does not offer it.
    if (editor.editing_field) {
        Element duplicate =
            small_text_button(theme, "formula-duplicate", "Duplicate as stored field");
        duplicate.disabled(editor.saving);
        if (!editor.saving)
            duplicate.on_click(
                on_click(self, [id = editor.editing_field->first](Shell& s, ui::Window& w) {
                    if (!s.formula_editor) return;
                    // The output kind is read at the click, so it is the one now selected, even if
                    // it was not saved yet.
                    start_duplicate_as_stored(s, w.app(), id, s.formula_editor->output_kind);
                }));
        output_row.child(std::move(duplicate));
    }
    body.child(std::move(output_row));
    if (format_control)
        body.child(Element::div()
                       .flex_row()
                       .items_center()
                       .gap(rems(0.5))
                       .child(form_label(theme, "Format"))
                       .child(std::move(*format_control)));

    if (editor.preview) {
        if (editor.preview->diagnostic) {
            // A text that does not parse already has its note at the expression, and the preview's
            // diagnostic would only say so again.
            if (!editor.expression_error) {
                const auto& d = *editor.preview->diagnostic;
                body.child(alert_note(theme, "formula-preview-error",
                                      d.hint ? d.message + " " + *d.hint : d.message));
            }
        } else {
            // The rows name the winning expression only while the steps are shown, as their
            // numbers refer to those.
            body.child(render_preview(*editor.preview, !editor.steps.empty(), theme));
        }
    }
    // A save error is held back while the expression has a parse error, but a failed load is shown
    // in both cases, since nothing can be saved then. A save error takes precedence over it.
    if (!editor.expression_error) {
        if (editor.error)
            body.child(alert_note(theme, "formula-error", *editor.error));
        else if (const auto* failed = std::get_if<FormulaContextFailed>(&editor.context))
            body.child(alert_note(theme, "formula-error", failed->message));
    } else if (const auto* failed = std::get_if<FormulaContextFailed>(&editor.context)) {
        body.child(alert_note(theme, "formula-error", failed->message));
    }

    const bool allowed = formula_save_allowed(editor);
    const std::string save_label = existing ? (editor.saving ? "Saving\u2026" : "Save changes")
                                            : (editor.saving ? "Creating\u2026" : "Create field");
    Element save = Element::div()
                       .id("formula-save")
                       .flex_row()
                       .items_center()
                       .px_(px(12))
                       .py(px(6))
                       .rounded(px(6))
                       .bg(theme.color("text"))
                       .text_color(theme.color("background"))
                       .child(Element::text(save_label));
    save.disabled(!allowed);
    // Without permission the button has neither pointer nor handler, so it cannot reach
    // `save_formula`.
    if (allowed) {
        save.cursor(ui::CursorStyle::Pointer);
        save.on_click(on_click(self, [](Shell& s, ui::Window& w) { save_formula(s, w.app()); }));
    }
    Element cancel = button_labeled(theme, "formula-cancel", "Cancel");
    cancel.on_click(on_click(self, [](Shell& s, ui::Window&) { close_formula_editor(s); }));

    // Only the body scrolls; the buttons sit outside it and stay in view however long the preview
    // gets.
    return Element::div()
        .id("formula-editor")
        .flex_col()
        .grow()
        .min_h(px(0))
        .child(std::move(body))
        .child(Element::div()
                   .flex_row()
                   .justify(ui::Justify::End)
                   .gap(rems(0.5))
                   .px_(rems(1))
                   .pb(rems(1))
                   .child(std::move(cancel))
                   .child(std::move(save)));
}

}  // namespace zevadev::app
