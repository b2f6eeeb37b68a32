#pragma once

// The tables home: the start page of an open workspace whose tables have no tab. It lists the
// shell's tables, most recently updated first, in the recency groups "Today", "Past 7 days",
// "Past 30 days" and "Older", narrowed by a search text and a recency filter; a click opens the
// table. It owns no table data: every drawing reads the shell's list afresh.
//
// Lifetime: the shell keeps the home in element state under "tables-home", so it lives while
// consecutive frames draw the home; coming back creates a new one with an empty search.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/menu.hpp"
#include "zevadev/ui/text_input.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

class Shell;

inline constexpr const char* kRecencyLabels[] = {"Today", "Past 7 days", "Past 30 days", "Older"};

struct RecencyGroup {
    std::string label;
    std::vector<const storage::TableListEntry*> entries;  // most recent first
};

// The groups the home shows for `tables` at `now_ms`, local midnight being `day0_ms`: entries
// whose lower-cased name contains the trimmed, lower-cased query, sorted by update time (ties
// in list order), empty groups dropped, then only `recency` when one is set.
std::vector<RecencyGroup> group_tables(const std::vector<storage::TableListEntry>& tables,
                                       std::string_view query,
                                       const std::optional<std::string>& recency,
                                       std::int64_t day0_ms);

// "0m", "59m", "1h", "23h", "1d", "400d": the time since the update, truncated.
std::string time_since(std::int64_t now_ms, std::int64_t updated_ms);

// The UTC milliseconds of today's local midnight (the system's zone); `now_ms` itself on a day
// whose midnight does not exist.
std::int64_t local_day_start_ms(std::int64_t now_ms);

class TablesHome {
public:
    TablesHome(ui::WeakEntity<Shell> shell, ui::Entity<ui::TextInput> search);

    ui::Element render(ui::ViewContext<TablesHome>& cx);

    std::string query;
    ui::WeakEntity<Shell> shell;
    ui::Entity<ui::TextInput> search;
    std::optional<std::string> recency;
    std::optional<std::pair<std::string, std::size_t>> hovered;
    std::optional<ui::Entity<ui::ContextMenu>> recency_menu;
    std::vector<ui::Subscription> subscriptions;
};

}  // namespace zevadev::app
