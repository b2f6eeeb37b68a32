/*
 * Fills slots of the table action services with small forwarding functions, so the menus that call
 * the slots need not know the dialogs, the dedupe form or the export behind them.
 */
#include "shell/table/view_tools.hpp"

#include "shell/table/controls/export.hpp"

#include "shell/table/dedupe.hpp"
#include "shell/table/dedupe_form.hpp"
#include "shell/table/find_replace.hpp"
#include "shell/topbar/table_bar_state.hpp"

namespace zevadev::app {

void install_view_tools(TableActionServices& actions) {
    // The lambdas capture nothing; shell, table or column, and window come with each call, so the
    // installed services keep no reference to them.
    actions.open_find_replace_dialog = [](Shell& shell, std::size_t column, ui::Window& window) {
        open_find_replace_modal(shell, column, window);
    };
    actions.open_dedupe_form = [](Shell& shell, const std::string& table_id, ui::Window& window) {
        open_table_dedupe_form(shell, table_id, window);
    };
    actions.open_dedupe_dialog = [](Shell& shell, std::size_t column, ui::Window& window) {
        open_dedupe_modal(shell, column, window);
    };
    // Offered while the shell has the export subsystem; without it the entries say so.
    actions.spawn_table_export = [](Shell& shell, const std::string& table_id,
                                    const ExportScope& scope, ui::Window& window) {
        spawn_table_export(shell, table_export_request(table_id, scope), window);
    };
}

}  // namespace zevadev::app
