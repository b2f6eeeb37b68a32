#pragma once

// The tabs of the window's tab strip: their keys, the display order computed from the open
// tabs and the saved order, and the move that rewrites the saved order.
//
// The saved order may name tabs that are not open (closed tabs, deleted tables). Those keys are
// never displayed but keep their place at the end of the order, so a tab reopened later comes
// back where the user put it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::app {

// A table tab (surface 0 and the table's id) or a surface tab (surface 1..5, no id).
struct TabKey {
    std::uint8_t surface = 0;
    std::string table_id;

    static TabKey table(std::string id) { return {0, std::move(id)}; }
    static TabKey of_surface(std::uint8_t code) { return {code, {}}; }
    bool is_table() const { return surface == 0; }
    friend bool operator==(const TabKey&, const TabKey&) = default;
};

// "table:<id>" or "superior:<surface name>", the form kept in the preferences file.
std::string tab_key_text(const TabKey& key);
// The key of a text written by tab_key_text; none for anything else ("table:" alone, the table
// surface's name, names in other letter case).
std::optional<TabKey> parse_tab_key(std::string_view text);

// Open tables in table-list order, then open surfaces in the fixed order version control,
// enrichments, integrations, settings, interfaces.
std::vector<TabKey> natural_tabs(const std::vector<std::string>& table_list_ids,
                                 const std::vector<std::string>& table_tabs,
                                 const std::vector<std::uint8_t>& surface_tabs);

// The saved keys that are open, in saved order, then the open tabs not yet placed.
std::vector<TabKey> ordered_tabs(const std::vector<TabKey>& tab_order,
                                 const std::vector<TabKey>& natural);

// The saved order after moving the displayed tab at `from` to `to`: the new display order
// followed by the saved keys that are not displayed. None when nothing moves.
std::optional<std::vector<TabKey>> moved_tab_order(const std::vector<TabKey>& tab_order,
                                                   const std::vector<TabKey>& display,
                                                   std::size_t from, std::size_t to);

// The table list index that cycling the table tabs by `step` opens: the tabbed tables in
// table-list order (not the tab strip's), from the active one (the first when it has no tab),
// wrapping. None when nothing changes: no tab, or the target is the active table.
std::optional<std::size_t> table_tab_cycle_target(const std::vector<std::string>& table_list_ids,
                                                  const std::vector<std::string>& table_tabs,
                                                  std::size_t active_index, int step);

}  // namespace zevadev::app
