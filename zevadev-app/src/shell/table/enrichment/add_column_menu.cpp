/*
 * Builds the add-column menu's entries, places the menu against an anchor and opens it in the
 * shell's popup slot. Picking a plain field type adds the column at once, the formula kinds open
 * their editors, and enrichment goes through a callback in the shell's table bar that has to be
 * installed first. One width constant serves both the placement and the opened menu.
 */
#include "shell/table/enrichment/add_column_menu.hpp"

#include "shell/shell.hpp"
#include "shell/table/columns/column_actions.hpp"
#include "shell/table/columns/column_menu.hpp"
#include "shell/table/formula/formula_editor.hpp"
#include "shell/ui/anchored_menu.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

constexpr std::string_view kTrigger = "add-column";

// The callback may be unset, since it is filled in from elsewhere; then the user gets a message in
// place of the catalog.
void open_new_enrichment_column(Shell& shell, ui::Window& window) {
    // No anchor field: the catalog adds the column at the end.
    if (shell.table_bar.actions.open_enrichment_catalog) {
        shell.table_bar.actions.open_enrichment_catalog(shell, "", true, window);
    } else {
        shell.action_error = "Enrichment columns aren't available in this version yet.";
    }
}

}  // namespace

ui::MenuEntry add_column_menu_item(std::string id, std::string label, std::string description,
                                   std::string icon, ui::WeakEntity<Shell> shell,
                                   std::function<void(Shell&, ui::Window&)> action) {
    // The prefix makes the entry's id, so "formula" becomes "add-column-formula"; callers pass the
    // bare id.
    ui::MenuEntry e = shell_menu_entry("add-column-" + id, std::move(label), std::move(icon),
                                       std::move(shell), std::move(action));
    e.hint = std::move(description);
    return e;
}

std::vector<ui::MenuEntry> add_column_menu_entries(ui::WeakEntity<Shell> shell) {
    std::vector<ui::MenuEntry> entries;
    for (const auto& choice : FIELD_TYPE_CHOICES) {
        // The field type is worked out while the menu is built and captured by value, so a later
        // pick does not depend on `choice`.
        entries.push_back(add_column_menu_item(
            std::string(choice.key), std::string(choice.label), std::string(choice.description),
            std::string(choice.icon), shell,
            [type = field_type_of_choice(choice)](Shell& s, ui::Window& w) {
                add_column_of_type(s, type, w.app());
            }));
    }
    entries.push_back(add_column_menu_item("formula", "Formula", "Expression", "icons/sigma.svg",
                                           shell, open_plain_formula_editor));
    entries.push_back(add_column_menu_item("stacked-formula", "Stacked formula",
                                           "First non-blank", "icons/sigma.svg", shell,
                                           open_stacked_formula_editor));
    entries.push_back(add_column_menu_item("enrichment", "Enrichment", "Provider run",
                                           "icons/blocks.svg", shell, open_new_enrichment_column));
    return entries;
}

ui::Point add_column_menu_point(const ui::Bounds& anchor, double window_width) {
    const double y = anchor.top() + anchor.size.height;
    // With a 1000-wide window and a 30-wide anchor at 900, 900 + 240 + 8 is past the edge, so x
    // becomes 900 + 30 - 240 = 690. An anchor at 752 just fits and keeps its left edge.
    if (anchor.left() + kAddColumnMenuWidth + 8 > window_width)
        return {anchor.left() + anchor.size.width - kAddColumnMenuWidth, y};
    return {anchor.left(), y};
}

void open_add_column_menu(Shell& shell, const ui::Bounds& anchor, ui::Window& window) {
    open_anchored_menu(shell, window, std::string(kTrigger), add_column_menu_entries(shell.self),
                       add_column_menu_point(anchor, window.size().width));
    // The menu exists only once it has been opened, so its width is set afterwards. The
    // right-aligned placement counts on this same width.
    if (shell.sidebar_menu)
        shell.sidebar_menu->menu.update(
            [](ui::ContextMenu& m, ui::EntityContext&) { m.set_min_width(kAddColumnMenuWidth); });
}

}  // namespace zevadev::app
