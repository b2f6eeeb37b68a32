#pragma once

// A table's interfaces menu: the popover of the table toolbar's interfaces button. It lists the
// interfaces that belong to the table and creates an untitled one for it. Its state lives while
// the popover draws it (keyed by the table), so each opening reads the list afresh and a result
// that arrives after the popover closed is dropped with the state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/surfaces/interfaces/hub_rows.hpp"
#include "shell/surfaces/surface_views.hpp"
#include "zevadev/storage/surface_reads.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::ui {
class Executors;
}

namespace zevadev::app {

class Shell;

class TableMenu {
public:
    TableMenu(SurfaceWorkspace workspace, std::string table_id, ui::WeakEntity<Shell> shell,
              ui::Executors* executors);
    ui::Element render(ui::ViewContext<TableMenu>& cx);

    SurfaceWorkspace workspace;
    std::string table_id;
    // The table's interfaces in the order read; absent until the one load succeeds.
    std::optional<std::vector<storage::InterfaceSummary>> interfaces;
    std::optional<std::string> error;  // the last failed load or creation
    ui::WeakEntity<Shell> shell;
    std::optional<HoveredRow> hovered_row;  // group "table-interfaces"; "New interface" is last
    bool creating = false;
    ui::Executors* executors = nullptr;
};

// The one read of the table's interfaces, started when the menu is made; no load counter.
void load_table_menu(TableMenu& menu, const ui::WeakEntity<TableMenu>& self);
// Creates an untitled interface for the table; once it exists the popover closes and the shell
// opens it. Nothing while a creation runs.
void start_table_menu_create(TableMenu& menu, const ui::WeakEntity<TableMenu>& self);
// Closes the shell's interfaces popover when it is open and opens interface `id`; nothing once
// the shell is gone.
void open_from_table_menu(const std::string& id, const ui::WeakEntity<Shell>& shell);

// The popover's content for table `table_id`: the menu kept under "table-interfaces-{id}", made
// and loaded on the first drawing since the popover opened.
ui::Element render_table_interfaces_menu(Shell& shell, ui::ViewContext<Shell>& cx,
                                         const std::string& table_id);

}  // namespace zevadev::app
