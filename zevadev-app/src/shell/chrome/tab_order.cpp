/*
 * Works out the order of the tab strip from plain lists, without touching the shell. Open tabs are
 * first put in a natural order, then a stored order is laid over it; a drag yields a new stored
 * order, and cycling picks the next open table. Keys also convert to text and back through one
 * shared table of prefixes and names.
 */
#include "shell/chrome/tab_order.hpp"

#include <algorithm>
#include <array>

namespace zevadev::app {
namespace {

constexpr std::string_view kTablePrefix = "table:";
constexpr std::string_view kSurfacePrefix = "superior:";

// Indexed by surface code and used for both writing and parsing, so renaming or moving an entry
// changes what text written earlier means.
constexpr std::array<std::string_view, 6> kSurfaceNames = {
    "table", "enrichments", "integrations", "dashboards", "version_control", "settings"};

// Surface codes in strip order: version_control, enrichments, integrations, settings, dashboards.
// A code left out here would never get a tab from natural_tabs.
constexpr std::array<std::uint8_t, 5> kSurfaceTabOrder = {4, 1, 2, 5, 3};

bool contains(const std::vector<TabKey>& keys, const TabKey& k) {
    return std::find(keys.begin(), keys.end(), k) != keys.end();
}

}  // namespace

std::string tab_key_text(const TabKey& key) {
    if (key.is_table()) return std::string(kTablePrefix) + key.table_id;
    // A code past the end of the names is written as settings: 9 becomes 5.
    const std::size_t code = key.surface < kSurfaceNames.size() ? key.surface : 5;
    return std::string(kSurfacePrefix) + std::string(kSurfaceNames[code]);
}

std::optional<TabKey> parse_tab_key(std::string_view text) {
    if (text.starts_with(kTablePrefix)) {
        // The bare prefix names no table, so it is refused instead of giving a key with an empty
        // id.
        if (text.size() == kTablePrefix.size()) return std::nullopt;
        return TabKey::table(std::string(text.substr(kTablePrefix.size())));
    }
    if (text.starts_with(kSurfacePrefix)) {
        const auto name = text.substr(kSurfacePrefix.size());
        // Index 0 is the table surface, which never has a tab of its own.
        for (std::uint8_t code = 1; code < kSurfaceNames.size(); ++code)
            if (kSurfaceNames[code] == name) return TabKey::of_surface(code);
    }
    return std::nullopt;
}

// Tables follow the workspace's list, not the order they were opened in, and an open id missing
// from that list gets no tab. Surfaces come after all tables.
std::vector<TabKey> natural_tabs(const std::vector<std::string>& table_list_ids,
                                 const std::vector<std::string>& table_tabs,
                                 const std::vector<std::uint8_t>& surface_tabs) {
    std::vector<TabKey> out;
    for (const auto& id : table_list_ids)
        if (std::find(table_tabs.begin(), table_tabs.end(), id) != table_tabs.end())
            out.push_back(TabKey::table(id));
    for (std::uint8_t code : kSurfaceTabOrder)
        if (std::find(surface_tabs.begin(), surface_tabs.end(), code) != surface_tabs.end())
            out.push_back(TabKey::of_surface(code));
    return out;
}

// Stored keys that are open come first, then the remaining open tabs in natural order. A stored
// order C, X, A over the open tabs A, B, C gives C, A, B; X is closed and skipped.
std::vector<TabKey> ordered_tabs(const std::vector<TabKey>& tab_order,
                                 const std::vector<TabKey>& natural) {
    std::vector<TabKey> out;
    for (const auto& k : tab_order)
        if (contains(natural, k) && !contains(out, k)) out.push_back(k);
    for (const auto& k : natural)
        if (!contains(out, k)) out.push_back(k);
    return out;
}

std::optional<std::vector<TabKey>> moved_tab_order(const std::vector<TabKey>& tab_order,
                                                   const std::vector<TabKey>& display,
                                                   std::size_t from, std::size_t to) {
    if (from == to || from >= display.size() || to >= display.size()) return std::nullopt;
    std::vector<TabKey> order = display;
    TabKey moved = std::move(order[from]);
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
    // The target is the tab's final position, counted after its removal: moving 0 to 2 in A, B, C,
    // D leaves B, C, D and then gives B, C, A, D.
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    // Stored keys of tabs not on display are kept at the end, so a tab that is closed now still
    // has a place in the order when it is opened again.
    for (const auto& k : tab_order)
        if (!contains(order, k)) order.push_back(k);
    return order;
}

std::optional<std::size_t> table_tab_cycle_target(const std::vector<std::string>& table_list_ids,
                                                  const std::vector<std::string>& table_tabs,
                                                  std::size_t active_index, int step) {
    if (active_index >= table_list_ids.size()) return std::nullopt;
    std::vector<std::size_t> cycle;
    for (std::size_t i = 0; i < table_list_ids.size(); ++i)
        if (std::find(table_tabs.begin(), table_tabs.end(), table_list_ids[i]) != table_tabs.end())
            cycle.push_back(i);
    if (cycle.empty()) return std::nullopt;
    const auto found = std::find(cycle.begin(), cycle.end(), active_index);
    // An active table without a tab counts as standing at the first one.
    const long current = found == cycle.end() ? 0 : found - cycle.begin();
    const long n = static_cast<long>(cycle.size());
    // The remainder of a negative number is negative in C++, so n is added and the remainder taken
    // again. With tables 0, 2 and 3 open and 0 active, step -1 gives (-1 + 3) % 3 = 2, which is
    // table 3.
    const std::size_t target = cycle[static_cast<std::size_t>(((current + step) % n + n) % n)];
    if (target == active_index) return std::nullopt;
    return target;
}

}  // namespace zevadev::app
