#pragma once

// The page date range: all time, a relative preset or a custom pair of days, kept in the page
// filter as its conditions on the page's date field. Read back from the filter for the toolbar's
// trigger and menu marks, and written by a pick of the menu.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/query/filter_spec.hpp"
#include "zevadev/ui/menu.hpp"

namespace zevadev::app {

struct PageDateRange {
    enum class Kind : std::uint8_t { AllTime, Preset, Custom };
    Kind kind = Kind::AllTime;
    std::string token;       // Preset
    std::string start, end;  // Custom, "YYYY-MM-DD"
    friend bool operator==(const PageDateRange&, const PageDateRange&) = default;
};

// The presets the menu offers, in its order.
inline constexpr std::string_view kPageDatePresets[] = {"past_7_days", "past_30_days",
                                                        "past_90_days", "this_month"};

// The range held by `group`'s conditions on `date_field`: an "is" relative date, else a
// "between" of two valid days, else a "gte" and an "lte" of millisecond timestamps; else all
// time. Without a date field, all time.
PageDateRange read_page_date_range(const query::FilterGroup& group,
                                   const std::optional<std::string>& date_field);

// `group` with its range conditions replaced: none for all time, else the preset's one "is"
// condition. The other conditions stay.
query::FilterGroup with_page_date_range(const query::FilterGroup& group,
                                        const std::string& date_field,
                                        const std::optional<std::string>& preset);

// "All time", a preset's label (its token when the vocabulary lacks it), "start – end".
std::string page_date_range_label(const PageDateRange& range);

// The menu rows "<prefix>-all-time" and "<prefix>-preset-<n>", the range in force checked;
// `pick` gets none for all time, else the preset token.
std::vector<ui::MenuEntry> page_date_range_menu(
    const std::string& prefix, const PageDateRange& range,
    std::function<void(std::optional<std::string>, ui::Window&)> pick);

}  // namespace zevadev::app
