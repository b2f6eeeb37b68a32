/*
 * Points the table bar's run callbacks at the run views, so that code holding only
 * `TableActionServices` can start a run or open the range dialog. Without a run integration
 * service it returns before touching either callback.
 */
#include "shell/table/run/run_actions.hpp"

#include "shell/table/run/column_run.hpp"
#include "shell/table/run/run_range_modal.hpp"
#include "shell/table/run/run_service.hpp"
#include "shell/table/run/table_run.hpp"
#include "shell/topbar/table_bar_state.hpp"

namespace zevadev::app {

void install_run_actions(TableActionServices& actions) {
    // Without a run engine the bar's run controls stay disabled and say so.
    if (!run_integration_service()) return;
    actions.start_table_run = [](Shell& shell, const TableRunScope& scope,
                                 const std::optional<std::string>& column, ui::Window& window) {
        // A column id runs that column alone; nullopt runs the whole table over the same scope.
        if (column)
            run_column_with_scope(shell, *column, scope, window);
        else
            start_table_run(shell, scope, window);
    };
    actions.open_run_range_dialog = [](Shell& shell, const std::optional<std::string>& column,
                                       ui::Window& window) {
        open_run_range_modal(shell, column, window);
    };
}

}  // namespace zevadev::app
