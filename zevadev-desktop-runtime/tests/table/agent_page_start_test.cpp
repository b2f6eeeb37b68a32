/*
 * Checks how loosely typed read arguments become one page start. A usable position comes first,
 * then a non-empty cursor with a known direction, and whatever is left starts at the top. Bad
 * arguments are passed over without an error, so the function returns a start for each case here.
 */
#include "zevadev/desktop_runtime/table/agent_page_start.hpp"

#include <gtest/gtest.h>

namespace zevadev::desktop_runtime {
namespace {

using Kind = storage::PageStart::Kind;

TEST(AgentPageStart, PrecedenceAndLooseArguments) {
    struct Case {
        const char* name;
        std::optional<std::string> direction;
        std::optional<std::string> cursor;
        std::optional<std::string> position_json;
        Kind kind;
        std::string cursor_out;
        std::int64_t position_out;
    };
    // A position counts when it is a JSON integer from 0 to 9223372036854775807. One more than
    // that, a negative, a fraction or quoted text falls back to the cursor, and 1e3 is passed over
    // too although it equals 1000. Directions are matched in lower case.
    const Case cases[] = {
        {"position wins", "forward", "c1", "0", Kind::At, "", 0},
        {"largest position", std::nullopt, std::nullopt, "9223372036854775807", Kind::At, "",
         9'223'372'036'854'775'807},
        {"position past the range", "forward", "c1", "9223372036854775808", Kind::After, "c1", 0},
        {"negative position", "forward", "c1", "-1", Kind::After, "c1", 0},
        {"fraction", "backward", "c2", "2.5", Kind::Before, "c2", 0},
        {"exponent", std::nullopt, std::nullopt, "1e3", Kind::Top, "", 0},
        {"position as text", "forward", "c1", "\"5\"", Kind::After, "c1", 0},
        {"capital direction", "Forward", "c1", std::nullopt, Kind::Top, "", 0},
        {"empty cursor", "backward", "", std::nullopt, Kind::Top, "", 0},
        {"cursor without direction", std::nullopt, "c1", std::nullopt, Kind::Top, "", 0},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, Kind::Top, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<platform::json::Value> position;
        // Each position text must itself be valid JSON, since value() throws on a failed parse. An
        // absent text leaves the optional empty.
        if (c.position_json) position = platform::json::parse(*c.position_json).value();
        const storage::PageStart start =
            page_start_from_read_arguments(c.direction, c.cursor, position);
        EXPECT_EQ(start.kind, c.kind);
        EXPECT_EQ(start.cursor, c.cursor_out);
        EXPECT_EQ(start.position, c.position_out);
    }
}

}  // namespace
}  // namespace zevadev::desktop_runtime
