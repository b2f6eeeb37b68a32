#pragma once

// The table's run drop-down: which rows a run of the open table's enrichment columns covers,
// the captions of those choices, and the entries of the menu for one column or for several.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/topbar/table_bar_state.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/menu.hpp"

namespace zevadev::app {

// A grid column that carries an enrichment, in display order.
struct EnrichmentColumn {
    std::string field_id;
    std::string name;
    friend bool operator==(const EnrichmentColumn&, const EnrichmentColumn&) = default;
};

// "first-10", "all", "force-all"; "range" for a range.
std::string_view run_scope_key(TableRunScope::Kind kind);

// "Run first 7" (1 to 9 rows, else "Run first 10"), "Run all rows · 12,345" ("Run all rows"
// without rows), "Force run all · 7" ("Force run all" without rows), "Run rows 3–9".
std::string run_scope_caption(const TableRunScope& scope, std::uint64_t row_count);

using ui::append_separator;

// One column's run menu: "<prefix>-first-10", "<prefix>-all", "<prefix>-range" ("Run rows…"),
// a separator, "<prefix>-force-all"; each runs that column.
std::vector<ui::MenuEntry> build_column_run_menu(const std::string& prefix,
                                                 const std::string& field_id,
                                                 std::uint64_t row_count,
                                                 ui::WeakEntity<Shell> shell);

// The run button's menu: a single column's menu under the prefix "run", else the entries
// "run-table-first-10", "run-table-all", "run-table-range", a separator and
// "run-table-force-all", which run every enrichment column of the open table.
std::vector<ui::MenuEntry> build_table_run_menu(const std::vector<EnrichmentColumn>& columns,
                                                std::uint64_t row_count,
                                                ui::WeakEntity<Shell> shell);

// Clears the run error and hands the run to the table run service; nothing without an open
// workspace and table. Without the service the shell shows that runs are not available.
void start_table_run(Shell& shell, const TableRunScope& scope,
                     const std::optional<std::string>& column, ui::Window& window);
void open_run_range_dialog(Shell& shell, const std::optional<std::string>& column,
                           ui::Window& window);

}  // namespace zevadev::app
