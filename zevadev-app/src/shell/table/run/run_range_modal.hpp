#pragma once

// The "Run rows…" dialog: the first and last row typed by the user, run as a range of one
// column or of the whole table. Any two whole numbers are accepted here; the engine refuses a
// range that starts below 1 or ends before it starts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

// The row number typed, white space at both ends ignored: digits only, within 64 bits.
std::optional<std::uint64_t> parse_run_row_number(std::string_view text);

// "run-range-modal" with "run-range-start" ("From row", focused), "run-range-end" ("To row"),
// "run-range-cancel" and "run-range-run" (disabled until both hold a row number; Enter in an
// input submits the same way).
void open_run_range_modal(Shell& shell, const std::optional<std::string>& column_id,
                          ui::Window& window);

}  // namespace zevadev::app
