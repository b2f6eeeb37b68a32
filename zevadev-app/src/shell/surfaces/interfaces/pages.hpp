#pragma once

// A dashboard's page actions: rename, duplicate, move up or down, delete. Each has one shape:
// in edit mode it changes the editing copy (saved later with the rest of the edit); outside it,
// it changes a copy of the loaded interface that the dashboard saves at once. The page-change
// rules themselves (limits, ids, renumbering, what a copy holds) are the interface model's.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/surfaces/interfaces/dashboard_edit.hpp"
#include "zevadev/query/interface.hpp"

namespace zevadev::app {

struct PageCommand {
    struct Rename {
        std::string page_id;
        std::string name;  // already trimmed
    };
    struct Duplicate {
        std::string page_id;
    };
    struct Move {
        std::string page_id;
        int delta = 0;  // -1 up, +1 down
    };
    struct Delete {
        std::string page_id;
    };
    std::variant<Rename, Duplicate, Move, Delete> v;
};

// The pages by position, then id byte by byte: the order the page list shows and every page
// change renumbers to.
std::vector<const query::InterfacePage*> pages_in_order(const query::Interface& iface);

// What a page command left for the dashboard view to do.
struct PageCommandOutcome {
    // Edit mode: the page to show now (the editing copy already changed).
    std::optional<std::string> select_page;
    // Outside edit mode: the copy to save, `saving` already set, and the page to show after.
    std::optional<PageToStore> save;
};

// Nothing while not editable or saving, or without a current page; a refusal goes to `notice`.
PageCommandOutcome apply_page_command(DashboardEdit& d, const PageCommand& command);

}  // namespace zevadev::app
