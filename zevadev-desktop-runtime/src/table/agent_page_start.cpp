/*
 * Turns the read arguments of an agent into a page start: a usable row position wins, then a
 * cursor with a direction, then the top of the table.
 */
#include "zevadev/desktop_runtime/table/agent_page_start.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

namespace zevadev::desktop_runtime {
namespace {

// Digits only: a sign, a fraction or an exponent does not name a row.
std::optional<std::int64_t> row_position(const platform::json::Value& value) {
    if (!value.is_number()) return std::nullopt;
    const std::string& text = value.number_text();
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    // Parsed unsigned and then bounded, so 9223372036854775807 passes while 9223372036854775808 is
    // refused instead of turning negative in the cast.
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() ||
        n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(n);
}

}  // namespace

storage::PageStart page_start_from_read_arguments(
    std::optional<std::string> direction, std::optional<std::string> cursor,
    const std::optional<platform::json::Value>& position) {
    if (position) {
        // A position such as 1.5 or -3 is not an error; it is ignored and the cursor gets its
        // turn.
        if (auto at = row_position(*position)) return storage::PageStart::at(*at);
    }
    // A cursor without a direction, an empty cursor or an unknown direction falls through to the
    // top.
    if (direction && cursor && !cursor->empty()) {
        if (*direction == "forward") return storage::PageStart::after(std::move(*cursor));
        if (*direction == "backward") return storage::PageStart::before(std::move(*cursor));
    }
    return storage::PageStart::top();
}

}  // namespace zevadev::desktop_runtime
