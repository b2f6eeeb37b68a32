/*
 * Builds the entries of the column header menus as plain data: one menu for a single column, one
 * for a block of selected columns. What appears depends on the input structs alone; nothing is
 * read from the shell while building. Every leaf entry made here goes through shell_menu_entry,
 * which wraps an action with a weak shell handle, so the work starts only on a click, inside an
 * update of the shell. Those actions hold the column index, field id or counts as they were when
 * the menu was built, and hand over to the column actions, the formula editor or the dialogs.
 */
#include "shell/table/columns/column_menu.hpp"

#include "shell/table/formula/formula_editor.hpp"

#include <algorithm>
#include <utility>

#include "shell/shell.hpp"
#include "shell/table/columns/column_actions.hpp"
#include "shell/table/columns/format_choices.hpp"
#include "shell/table/formula/formula_editor.hpp"
#include "shell/table/select_options.hpp"
#include "shell/table/view_query/value_editors.hpp"
#include "shell/topbar/run_menu.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using Kind = model::FieldType::Kind;

// The rows are shown in this order, both in the insert submenus and under "Change field type". The
// key ends up in entry ids, such as "insert-left-date" or "change-type-date", so it must stay
// unique. Formula and Enrichment have no row, since a column cannot be turned into them by a type
// change; the insert submenus add those two by hand. The array size has to follow any change in
// the number of rows.
const std::array<FieldTypeChoice, 10> FIELD_TYPE_CHOICES = {{
    {"text", "Text", "Plain text", "icons/type.svg", Kind::Text},
    {"number", "Number", "Numeric value", "icons/hash.svg", Kind::Number},
    {"date", "Date", "Calendar date", "icons/calendar.svg", Kind::Date},
    {"url", "URL", "Website or link", "icons/link-2.svg", Kind::Url},
    {"email", "Email", "Email address", "icons/mail.svg", Kind::Email},
    {"phone", "Phone", "Phone number", "icons/phone.svg", Kind::Phone},
    {"single-select", "Single select", "One choice", "icons/circle-check.svg", Kind::SingleSelect},
    {"multi-select", "Multi select", "Several choices", "icons/list-checks.svg", Kind::MultiSelect},
    {"boolean", "Boolean", "True / false", "icons/toggle-left.svg", Kind::Boolean},
    {"json", "JSON", "Objects and lists", "icons/braces.svg", Kind::Json},
}};

// Turns a table row into a full field type with its defaults; both select types start with an
// empty list of options. Text has no case of its own and comes from the default branch, as would
// any kind not listed, so a new row in FIELD_TYPE_CHOICES needs its own case here.
model::FieldType field_type_of_choice(const FieldTypeChoice& choice) {
    using model::FieldType;
    switch (choice.kind) {
        case Kind::Number:
            return FieldType::number();
        case Kind::Date:
            return FieldType::date();
        case Kind::Url:
            return FieldType::url();
        case Kind::Email:
            return FieldType::email();
        case Kind::Phone:
            return FieldType::phone();
        case Kind::SingleSelect:
            return FieldType::single_select({});
        case Kind::MultiSelect:
            return FieldType::multi_select({});
        case Kind::Boolean:
            return FieldType::boolean();
        case Kind::Json:
            return FieldType::json();
        default:
            return FieldType::text();
    }
}

// Wraps an action for a menu entry. The entry keeps a weak handle, so an open menu does not keep
// the shell alive, and the action receives the shell only through update_shell_weak when the entry
// is chosen.
ui::MenuEntry shell_menu_entry(std::string id, std::string label, std::string icon,
                               ui::WeakEntity<Shell> shell,
                               std::function<void(Shell&, ui::Window&)> action) {
    ui::MenuEntry e;
    e.id = std::move(id);
    e.caption = std::move(label);
    e.icon = std::move(icon);
    e.on_select = [shell = std::move(shell), action = std::move(action)](ui::Window& w) {
        update_shell_weak(shell, w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
            action(s, win);
            // Notifying after the action means that a handler which only sets a field, such as
            // action_error, needs no notify of its own.
            cx.notify();
        });
    };
    return e;
}

namespace {

using ShellFn = std::function<void(Shell&, ui::Window&)>;

ui::MenuEntry item(std::string id, std::string label, std::string icon, ui::WeakEntity<Shell> self,
                   ShellFn f) {
    return shell_menu_entry(std::move(id), std::move(label), std::move(icon), std::move(self),
                            std::move(f));
}

// A parent entry has no on_select; only the entries inside it carry actions.
ui::MenuEntry submenu(std::string id, std::string label, std::string icon,
                      std::vector<ui::MenuEntry> entries) {
    ui::MenuEntry e;
    e.id = std::move(id);
    e.caption = std::move(label);
    e.icon = std::move(icon);
    e.submenu = std::move(entries);
    return e;
}

bool one_of(Kind k, std::initializer_list<Kind> kinds) {
    return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

std::string type_icon(const model::FieldType& type) {
    return std::string(field_type_icon("", type));
}

}  // namespace

// Takes the asking route: propose_type_change previews the effect on the stored values and the
// user confirms. The target is copied because the entry stays owned by its menu closure and may be
// run again.
void run_change_type_entry(const ChangeTypeEntry& entry, Shell& shell, ui::Window& window) {
    propose_type_change(shell, entry.column, model::FieldType(entry.target), entry.label, window);
}

// Appends one parent entry with the ten table types followed by Formula and Enrichment, twelve in
// all. The prefix is the parent's id and also starts each child's id, which keeps the right and
// left submenus apart: "insert-right-number" against "insert-left-number".
void insert_column_submenu(std::vector<ui::MenuEntry>& menu, std::size_t column, InsertSide side,
                           std::string label, ui::WeakEntity<Shell> shell) {
    const std::string prefix = side == InsertSide::Right ? "insert-right" : "insert-left";
    std::vector<ui::MenuEntry> entries;
    for (const auto& choice : FIELD_TYPE_CHOICES) {
        entries.push_back(
            item(prefix + "-" + std::string(choice.key), std::string(choice.label),
                 std::string(choice.icon), shell,
                 [column, side, type = field_type_of_choice(choice)](Shell& s, ui::Window& w) {
                     insert_typed_column(s, column, side, type, w.app());
                 }));
    }
    entries.push_back(
        item(prefix + "-formula", "Formula", "icons/sigma.svg", shell,
             [](Shell& s, ui::Window& w) { open_formula_editor(s, w, std::nullopt); }));
    entries.push_back(item(
        prefix + "-enrichment", "Enrichment", "icons/blocks.svg", shell,
        [column, side](Shell& s, ui::Window& w) { open_enrichment_insert(s, column, side, w); }));
    menu.push_back(submenu(prefix, std::move(label), "icons/plus.svg", std::move(entries)));
}

// Builds the menu top to bottom, so the order of the push_back calls is the order on screen.
// Rename, insert, sort, filter, freeze, hide and delete are there for every column; the other
// groups depend on the input. Each optional group after the sort entries brings its own separator,
// so leaving one out leaves no doubled line.
std::vector<ui::MenuEntry> build_column_menu(const ColumnMenuInput& in,
                                             ui::WeakEntity<Shell> shell) {
    const std::size_t c = in.column;
    const Kind kind = in.field_type.kind();
    // Set only for a column that is neither an enrichment nor a formula. It gates the type change,
    // duplicates, options and find and replace entries, which all work on stored values.
    std::optional<model::FieldType> stored_type;
    if (!in.is_enrichment && kind != Kind::Formula && kind != Kind::Enrichment)
        stored_type = in.field_type;
    // Formatting reaches one case further than the stored types: a real formula can change its
    // output format. A source lookup fails the formula_kind test, so it gets no Format submenu.
    std::optional<model::FieldType> format_type = stored_type;
    if (!format_type && !in.is_enrichment && in.formula_kind == ColumnFormulaKind::Formula &&
        kind == Kind::Formula)
        format_type = in.field_type;
    std::vector<FormatChoice> formats;
    if (format_type) formats = format_choices_except_current(*format_type, in.currency);

    std::vector<ui::MenuEntry> menu;
    menu.push_back(item("column-rename", "Rename column", "icons/pencil.svg", shell,
                        [c](Shell& s, ui::Window& w) { start_column_rename(s, c, w); }));
    insert_column_submenu(menu, c, InsertSide::Right, "Insert 1 column right", shell);
    insert_column_submenu(menu, c, InsertSide::Left, "Insert 1 column left", shell);
    if (stored_type) {
        std::vector<ui::MenuEntry> types;
        for (const auto& choice : FIELD_TYPE_CHOICES) {
            // The current type is left out, so a number column is offered the nine others.
            if (choice.kind == stored_type->kind()) continue;
            types.push_back(
                item("change-type-" + std::string(choice.key), std::string(choice.label),
                     std::string(choice.icon), shell,
                     [entry = ChangeTypeEntry{field_type_of_choice(choice),
                                              std::string(choice.label), c}](
                         Shell& s, ui::Window& w) { run_change_type_entry(entry, s, w); }));
        }
        menu.push_back(
            submenu("change-type", "Change field type", "icons/shapes.svg", std::move(types)));
        const Kind st = stored_type->kind();
        // Date, Boolean and Json columns get no duplicate search.
        if (one_of(st, {Kind::Text, Kind::Number, Kind::Url, Kind::Email, Kind::Phone,
                        Kind::SingleSelect, Kind::MultiSelect}))
            menu.push_back(item("column-find-duplicates", "Find duplicates\u2026", "icons/copy.svg",
                                shell, [c](Shell& s, ui::Window& w) {
                                    // The hook is tested on the click, not when the menu is built,
                                    // so the entry shows even when no dialog is installed and the
                                    // click then puts a message in action_error.
                                    if (s.table_bar.actions.open_dedupe_dialog)
                                        s.table_bar.actions.open_dedupe_dialog(s, c, w);
                                    else
                                        s.action_error =
                                            "Finding duplicates isn't available in this "
                                            "version yet.";
                                }));
        if (one_of(st, {Kind::SingleSelect, Kind::MultiSelect}))
            menu.push_back(
                item("column-edit-options", "Edit options\u2026", "icons/list-checks.svg", shell,
                     [c](Shell& s, ui::Window& w) { open_select_options_editor(s, c, w); }));
        // Narrower than the duplicate search above: Number and MultiSelect are left out here.
        if (one_of(st, {Kind::Text, Kind::Url, Kind::Email, Kind::Phone, Kind::SingleSelect}))
            menu.push_back(item("column-find-replace", "Find and replace\u2026", "icons/search.svg",
                                shell, [c](Shell& s, ui::Window& w) {
                                    if (s.table_bar.actions.open_find_replace_dialog)
                                        s.table_bar.actions.open_find_replace_dialog(s, c, w);
                                    else
                                        s.action_error =
                                            "Find and replace isn't available in this version "
                                            "yet.";
                                }));
    }
    if (!formats.empty()) {
        // formats is filled only when format_type has a value, so a non-empty list guarantees that
        // the dereferences in this block are valid.
        const Kind fk = format_type->kind();
        // Number and formula formats get no icon on the individual choices; the parent entry still
        // shows the type's icon.
        const std::string icon =
            fk == Kind::Number || fk == Kind::Formula ? std::string() : type_icon(*format_type);
        std::vector<ui::MenuEntry> entries;
        for (auto& choice : formats) {
            auto conversion = choice.conversion_label;
            entries.push_back(
                item("format-" + choice.key, choice.label, icon, shell,
                     [c, type = choice.field_type, conversion](Shell& s, ui::Window& w) {
                         // A choice with a conversion label alters stored values, so it takes the
                         // previewed and confirmed route. One without a label changes only the
                         // type's format and is applied at once.
                         if (conversion)
                             propose_type_change(s, c, type, *conversion, w);
                         else
                             apply_field_type(s, c, type, w.app());
                     }));
        }
        menu.push_back(submenu("format", "Format", type_icon(*format_type), std::move(entries)));
    }
    append_separator(menu);
    // Both sort entries appear for every column. sort_by_column refuses a column whose values
    // cannot be sorted, and its false result is dropped here, so such a click changes nothing.
    menu.push_back(item("column-sort-asc", "Sort ascending", "icons/arrow-up.svg", shell,
                        [c](Shell& s, ui::Window& w) { sort_by_column(s, c, true, w.app()); }));
    menu.push_back(item("column-sort-desc", "Sort descending", "icons/arrow-down.svg", shell,
                        [c](Shell& s, ui::Window& w) { sort_by_column(s, c, false, w.app()); }));
    menu.push_back(item("column-filter", "Filter on this column", "icons/list-filter.svg", shell,
                        [c](Shell& s, ui::Window& w) { open_filter_on_column(s, c, w); }));
    // The field id is required because the formula editor is opened by id, while the two entries
    // after it go by column index. A lookup opens the same editor under a different label and
    // icon.
    if (in.field_id && (in.formula_kind == ColumnFormulaKind::Formula ||
                        in.formula_kind == ColumnFormulaKind::SourceLookup)) {
        const bool lookup = in.formula_kind == ColumnFormulaKind::SourceLookup;
        append_separator(menu);
        menu.push_back(
            item("column-formula", lookup ? "View source field" : "Edit formula",
                 lookup ? "icons/pencil.svg" : "icons/sigma.svg", shell,
                 [id = *in.field_id](Shell& s, ui::Window& w) { open_formula_editor(s, w, id); }));
        menu.push_back(
            item("column-formula-duplicate", "Duplicate as stored field", "icons/copy.svg", shell,
                 [c](Shell& s, ui::Window& w) { duplicate_as_stored_field(s, c, w.app()); }));
        menu.push_back(
            item("column-formula-store", "Convert to stored field", "icons/database.svg", shell,
                 [c](Shell& s, ui::Window& w) { confirm_convert_to_stored_field(s, c, w); }));
    }
    if (in.is_enrichment) {
        // Only the Run submenu needs the field id; editing works from the column index, so it
        // stays available without one.
        if (in.field_id) {
            append_separator(menu);
            menu.push_back(
                submenu("column-run", "Run", "icons/play.svg",
                        build_column_run_menu("column-run", *in.field_id, in.row_count, shell)));
        }
        append_separator(menu);
        menu.push_back(
            item("column-edit-enrichment", "Edit enrichment", "icons/blocks.svg", shell,
                 [c](Shell& s, ui::Window& w) { edit_enrichment_action(s, c, false, w); }));
    }
    append_separator(menu);
    // The wording follows the frozen count alone, not whether this column is among the frozen
    // ones: 0 gives "Freeze column", 1 "Unfreeze column" and 3 "Unfreeze columns". The action
    // receives the same count, so it does what the label said even if the count changes while the
    // menu is open.
    const std::size_t frozen = in.frozen_count;
    menu.push_back(
        item("column-freeze",
             frozen == 0   ? "Freeze column"
             : frozen == 1 ? "Unfreeze column"
                           : "Unfreeze columns",
             frozen == 0 ? "icons/pin.svg" : "icons/pin-off.svg", shell,
             [c, frozen](Shell& s, ui::Window&) { freeze_column_action(s, c, frozen); }));
    menu.push_back(item("column-hide", "Hide column", "icons/eye-off.svg", shell,
                        [c](Shell& s, ui::Window& w) { hide_column(s, c, w.app()); }));
    // Kept in a local first so that the danger flag can be set before the entry is moved into the
    // menu.
    auto del = item("column-delete", "Delete column", "icons/trash.svg", shell,
                    [c](Shell& s, ui::Window& w) { confirm_delete_column(s, c, w); });
    del.danger = true;
    menu.push_back(std::move(del));
    // Tested apart from is_enrichment, so a column with both flags gets both edit entries. They
    // share one action, told apart by the true passed here and the false passed above.
    if (in.is_waterfall) {
        append_separator(menu);
        menu.push_back(
            item("column-edit-waterfall", "Edit waterfall", "icons/layers.svg", shell,
                 [c](Shell& s, ui::Window& w) { edit_enrichment_action(s, c, true, w); }));
    }
    return menu;
}

// The labels use the selection as it was on opening, but the handlers get no ids or indices, only
// the shell, and so have to find the selected columns from it. Meant for two or more columns; an
// empty selection would pass the leading test below without comparing anything.
std::vector<ui::MenuEntry> build_selection_menu(const SelectionMenuInput& in,
                                                ui::WeakEntity<Shell> shell) {
    const std::size_t n = in.selected.size();
    const std::string count = std::to_string(n);
    std::vector<ui::MenuEntry> menu;
    // Keeps begin() + n within the display list when more ids are selected than are shown.
    if (n <= in.display.size()) {
        // True when the selection is exactly the leftmost block, in whatever order it was picked.
        // With A, B, C, D on display, selecting B and A passes, while A and C fails because B lies
        // between them. Freezing covers a run from the left edge, so other selections get no
        // freeze entry.
        const bool leading =
            std::all_of(in.display.begin(), in.display.begin() + n, [&](const std::string& id) {
                return std::find(in.selected.begin(), in.selected.end(), id) != in.selected.end();
            });
        if (leading) {
            // Unfreeze is offered when the whole block is already frozen: 2 selected with 3 frozen
            // reads "Unfreeze 2 columns", while 3 selected with 2 frozen reads "Freeze 3 columns".
            const bool unfreeze = n <= in.frozen_count;
            menu.push_back(item(unfreeze ? "columns-unfreeze" : "columns-freeze",
                                (unfreeze ? "Unfreeze " : "Freeze ") + count + " columns",
                                unfreeze ? "icons/pin-off.svg" : "icons/pin.svg", shell,
                                [](Shell& s, ui::Window&) { toggle_freeze_selected_columns(s); }));
        }
    }
    // Both move entries are added without checking whether the block already sits at an edge;
    // moved_visible_order is what reports that nothing moves.
    menu.push_back(item("columns-move-left", "Move " + count + " columns left",
                        "icons/arrow-left.svg", shell,
                        [](Shell& s, ui::Window& w) { move_selected_columns(s, true, w.app()); }));
    menu.push_back(item("columns-move-right", "Move " + count + " columns right",
                        "icons/arrow-right.svg", shell,
                        [](Shell& s, ui::Window& w) { move_selected_columns(s, false, w.app()); }));
    menu.push_back(item("columns-hide", "Hide " + count + " columns", "icons/eye-off.svg", shell,
                        [](Shell& s, ui::Window& w) { hide_selected_columns(s, w.app()); }));
    auto del = item("columns-delete", "Delete " + count + " columns\u2026", "icons/trash.svg",
                    shell, [](Shell& s, ui::Window& w) { confirm_delete_selected_columns(s, w); });
    del.danger = true;
    menu.push_back(std::move(del));
    return menu;
}

}  // namespace zevadev::app
