#include "shell/table/view_tools.hpp"

#include "shell/table/dedupe.hpp"
#include "shell/table/dedupe_form.hpp"
#include "shell/table/find_replace.hpp"
#include "shell/topbar/table_bar_state.hpp"

namespace zevadev::app {

void install_view_tools(TableActionServices& actions) {
    actions.open_find_replace_dialog = [](Shell& shell, std::size_t column, ui::Window& window) {
        open_find_replace_modal(shell, column, window);
    };
    actions.open_dedupe_form = [](Shell& shell, const std::string& table_id, ui::Window& window) {
        open_table_dedupe_form(shell, table_id, window);
    };
    actions.open_dedupe_dialog = [](Shell& shell, std::size_t column, ui::Window& window) {
        open_dedupe_modal(shell, column, window);
    };
}

}  // namespace zevadev::app
