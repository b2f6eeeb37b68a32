/*
 * Trims search text and moves a list selection one step at a time, stopping at both ends instead
 * of wrapping.
 */
#include "zevadev/ui/searchable_list.hpp"

namespace zevadev::ui {

std::string trimmed_search_text(const std::string& text) {
    constexpr const char* kSpace = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

std::optional<std::size_t> step_list_selection(std::optional<std::size_t> selected,
                                               std::size_t count, bool down) {
    if (count == 0) return std::nullopt;
    // With no selection, or one left past the end of a shortened list, down starts at 0 and up at
    // count - 1.
    if (!selected || *selected >= count) return down ? 0 : count - 1;
    if (down) return *selected + 1 < count ? *selected + 1 : *selected;
    return *selected == 0 ? 0 : *selected - 1;
}

}  // namespace zevadev::ui
