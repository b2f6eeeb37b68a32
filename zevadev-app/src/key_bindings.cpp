/*
 * Holds the default keyboard shortcuts and loads them into the application's keymap. The table is
 * plain text: a keystroke, an action name and a context. bind_keys turns each row into a real
 * binding by looking the name up in the global action registry and parsing the keystroke and
 * context. Because names are only resolved at that point, a misspelled row compiles and shows up
 * as a failed assertion at start-up. Registration therefore has to come before the table is read.
 */
#include "zevadev/app/key_bindings.hpp"

#include "help_actions.hpp"
#include "zevadev/app/actions.hpp"
#include "zevadev/platform/assert.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/keymap.hpp"

namespace zevadev::app {

// Rows with an empty context use the secondary modifier throughout; bare keys such as "up", "tab"
// or "escape" carry a context, so that they do not take ordinary typing everywhere. The same
// keystroke may appear under several contexts: "secondary-enter" saves in the expanded editor,
// adds a row in the filter form and expands a row in the table. Some actions are also listed under
// two spellings of one key, such as "secondary-shift-]" and "secondary-}", and both rows must
// change together. The filter form repeats rows per nested context: "enter" has three.
const std::vector<DefaultBinding>& default_key_bindings() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid and callers share one table.
    static const std::vector<DefaultBinding> table = {
        {"secondary-q", "zevadev::Quit", {}},
        {"secondary-e", "zevadev::ToggleEnrichments", {}},
        {"secondary-i", "zevadev::ToggleIntegrations", {}},
        {"secondary-d", "zevadev::ToggleInterfaces", {}},
        {"secondary-g", "zevadev::ToggleVersionControl", {}},
        {"secondary-j", "zevadev::ToggleAgent", {}},
        {"secondary-,", "zevadev::ToggleSettings", {}},
        {"secondary-b", "zevadev::ToggleSidebar", {}},
        {"secondary-k", "zevadev::ToggleCommandPalette", {}},
        {"secondary-=", "zevadev::ZoomIn", {}},
        {"secondary-+", "zevadev::ZoomIn", {}},
        {"secondary--", "zevadev::ZoomOut", {}},
        {"secondary-0", "zevadev::ResetZoom", {}},
        {"secondary-f", "zevadev::FocusSearch", {}},
        {"secondary-shift-f", "zevadev::OpenFilter", {}},
        {"secondary-shift-s", "zevadev::OpenSort", {}},
        {"secondary-shift-l", "zevadev::OpenFields", {}},
        {"secondary-w", "zevadev::CloseTab", {}},
        {"secondary-shift-]", "zevadev::NextTableTab", {}},
        {"secondary-}", "zevadev::NextTableTab", {}},
        {"secondary-shift-[", "zevadev::PrevTableTab", {}},
        {"secondary-{", "zevadev::PrevTableTab", {}},
        {"secondary-alt-shift-left", "zevadev::MoveAgentTabLeft", {}},
        {"secondary-alt-shift-right", "zevadev::MoveAgentTabRight", {}},
        {"up", "zevadev::CellUp", "DataTable"},
        {"down", "zevadev::CellDown", "DataTable"},
        {"left", "zevadev::CellLeft", "DataTable"},
        {"right", "zevadev::CellRight", "DataTable"},
        {"tab", "zevadev::CellNext", "DataTable"},
        {"shift-tab", "zevadev::CellPrev", "DataTable"},
        {"enter", "zevadev::EditCell", "DataTable"},
        {"secondary-shift-enter", "zevadev::RunCell", "DataTable"},
        {"delete", "zevadev::ClearCell", "DataTable"},
        {"backspace", "zevadev::ClearCell", "DataTable"},
        {"escape", "zevadev::CellEscape", "DataTable"},
        {"secondary-v", "input::Paste", "DataTable"},
        {"secondary-enter", "zevadev::SaveExpandedCell", "ExpandedEditor > Input"},
        {"escape", "zevadev::CancelExpandedCell", "ExpandedEditor > Input"},
        {"escape", "zevadev::CancelTableRename", "TableRename > Input"},
        {"enter", "zevadev::FormEnter", "FilterForm"},
        {"enter", "zevadev::FormEnter", "FilterForm > Input"},
        {"enter", "zevadev::FormEnter", "FilterForm > Popover"},
        {"tab", "zevadev::FormNext", "FilterForm"},
        {"tab", "zevadev::FormNext", "FilterForm > Input"},
        {"shift-tab", "zevadev::FormPrev", "FilterForm"},
        {"shift-tab", "zevadev::FormPrev", "FilterForm > Input"},
        {"secondary-up", "zevadev::FormRowUp", "FilterForm"},
        {"secondary-up", "zevadev::FormRowUp", "FilterForm > Input"},
        {"secondary-down", "zevadev::FormRowDown", "FilterForm"},
        {"secondary-down", "zevadev::FormRowDown", "FilterForm > Input"},
        {"secondary-enter", "zevadev::FormAddRow", "FilterForm"},
        {"secondary-enter", "zevadev::FormAddRow", "FilterForm > Input"},
        {"secondary-enter", "zevadev::FormAddRow", "FilterForm > List"},
        {"secondary-enter", "zevadev::FormAddRow", "FilterForm > Popover"},
        {"+", "zevadev::FormAddRow", "FilterForm && !Input"},
        {"shift-=", "zevadev::FormAddRow", "FilterForm && !Input"},
        {"secondary-backspace", "zevadev::FormDeleteRow", "FilterForm"},
        {"secondary-backspace", "zevadev::FormDeleteRow", "FilterForm > Input"},
        {"secondary-backspace", "zevadev::FormDeleteRow", "FilterForm > List"},
        {"backspace", "zevadev::FormBackspace", "FilterForm > Input"},
        {"backspace", "zevadev::FormBackspace", "FilterForm > Popover"},
        {"up", "zevadev::FormUp", "FilterForm"},
        {"up", "zevadev::FormUp", "FilterForm > Input"},
        {"up", "zevadev::FormUp", "FilterForm > Popover"},
        {"down", "zevadev::FormDown", "FilterForm"},
        {"down", "zevadev::FormDown", "FilterForm > Input"},
        {"down", "zevadev::FormDown", "FilterForm > Popover"},
        {"space", "zevadev::FormSpace", "FilterForm > Input"},
        {"space", "zevadev::FormSpace", "FilterForm > Popover"},
        {"escape", "zevadev::FormEscape", "FilterForm"},
        {"escape", "zevadev::FormEscape", "FilterForm > List"},
        {"space", "zevadev::ToggleRow", "DataTable && !Input"},
        {"shift-space", "zevadev::ExpandRow", "DataTable && !Input"},
        {"secondary-enter", "zevadev::ExpandRow", "DataTable && !Input"},
        {"secondary-shift-a", "zevadev::SelectAllRows", "!Input"},
        {"secondary-z", "zevadev::UndoTableChange", "!Input"},
        {"secondary-shift-z", "zevadev::RedoTableChange", "!Input"},
        {"escape", "zevadev::ClosePanel", "!Input"},
        {"up", "zevadev::SlashUp", "AgentSlash > Input"},
        {"down", "zevadev::SlashDown", "AgentSlash > Input"},
        {"tab", "zevadev::SlashPick", "AgentSlash > Input"},
        {"escape", "zevadev::SlashClose", "AgentSlash > Input"},
        {"secondary-shift-e", "zevadev::EditInterface", "InterfaceDashboard"},
        {"secondary-s", "zevadev::SaveInterface", "InterfaceDashboard"},
        {"secondary-r", "zevadev::RefreshInterface", "InterfaceDashboard"},
        {"escape", "zevadev::CancelInterfaceEdit", "InterfaceDashboard && !Input"},
    };
    return table;
}

// Called from on_launched before the menus are set and the main window is opened, so shortcuts and
// handlers are in place when the first window appears.
void bind_keys(ui::App& app) {
    // This must stay ahead of the loop below, which finds actions by name in the registry.
    register_program_actions();
    install_app_action_handlers(app);

    std::vector<ui::KeyBinding> bindings;
    // The size is known, since each row yields exactly one binding, so the vector never has to
    // grow.
    bindings.reserve(default_key_bindings().size());
    for (const auto& b : default_key_bindings()) {
        // The result is optional: a name the registry does not know gives no action. A renamed
        // action therefore has to be renamed in the table as well.
        auto action = ui::ActionRegistry::global().build(b.action);
        // The check must precede the dereference below, because reading an empty optional is
        // undefined.
        ZV_ASSERT(action.has_value(), "default key binding names an unknown action");
        // The action is moved into the binding and must not be used after this line. Building a
        // fresh one per row lets two rows name the same action, as the two ZoomIn rows do.
        auto binding = ui::KeyBinding::make(b.keystroke, std::move(*action), b.context);
        // An unparsable keystroke or context is treated as a programming error, not as a row to
        // skip, because the table is fixed in the code.
        ZV_ASSERT(binding.has_value(), "default key binding does not parse");
        bindings.push_back(std::move(*binding));
    }
    // The keymap receives the finished list in one call and in table order, so moving rows in the
    // table changes the order it sees.
    app.keymap().add_bindings(std::move(bindings));
}

}  // namespace zevadev::app
