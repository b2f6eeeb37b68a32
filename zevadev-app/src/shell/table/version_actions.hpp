#pragma once

// A version of a table as the history's actions name it, and Fork of it: the fork dialog asks
// which rows the new table takes (`fork_form.hpp`). Restore is a revert (`undo/table_revert`).

#include <string>

#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

struct VersionTarget {
    std::string table_id;
    std::string commit_id;
    std::string label;
};

void open_fork_form(const ui::WeakEntity<Shell>& shell, ui::Window& window, VersionTarget target);

}  // namespace zevadev::app
